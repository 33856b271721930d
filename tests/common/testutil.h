#ifndef KESTRUNE_TESTS_TESTUTIL_H
#define KESTRUNE_TESTS_TESTUTIL_H

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// Dotted parameter names and their values, in the camera's order.
using Parameters = QList<QPair<QString, QString>>;

QByteArray readFile(const QString &path);
bool writeFile(const QString &path, const QByteArray &content);

// The simulated camera's state file holding exactly these parameters.
QByteArray cameraState(const Parameters &parameters);
bool writeCameraState(const QString &path, const Parameters &parameters);

// "127.0.0.1:<port>" of a loopback port that refuses every connection until the test
// process ends: bound, never listened on, so no server of a test running alongside can
// be given it. Empty if no port could be bound.
QString closedAddress();

// Records every message and prints all but debug ones: the library's "Request sent" per
// request would bury a test's own output.
void installRecordingHandler();
QStringList &recordedMessages();

#endif // KESTRUNE_TESTS_TESTUTIL_H
