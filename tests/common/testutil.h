#ifndef KESTRUNE_TESTS_TESTUTIL_H
#define KESTRUNE_TESTS_TESTUTIL_H

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcessEnvironment>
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

// What a program run by a test did: its exit status (-1 when it did not start, did not
// end within @p timeoutMs, or crashed) and its output, with stdin closed at once.
struct ProgramRun {
    int status = -1;
    QString out;
    QString err;
};
ProgramRun runProgram(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
                      const QString &workingDirectory = QString(), int timeoutMs = 180000);

#endif // KESTRUNE_TESTS_TESTUTIL_H
