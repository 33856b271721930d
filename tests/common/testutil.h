#ifndef KESTRUNE_TESTS_TESTUTIL_H
#define KESTRUNE_TESTS_TESTUTIL_H

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class QProcess;

// Dotted parameter names and their values, in the camera's order.
using Parameters = QList<QPair<QString, QString>>;

QByteArray readFile(const QString &path);
bool writeFile(const QString &path, const QByteArray &content);

// The simulated camera's state file holding exactly these parameters.
QByteArray cameraState(const Parameters &parameters);
bool writeCameraState(const QString &path, const Parameters &parameters);

// A loopback port that refuses every connection until the test process ends: bound,
// never listened on, so no server of a test running alongside can be given it. 0 if no
// port could be bound.
quint16 closedPort();
// "127.0.0.1:<port>" of such a port; empty if none could be bound.
QString closedAddress();
// A socket bound to a free loopback port (in @p port) and never listened on, to be closed
// by the caller; -1 if none could be bound. With @p shared, a server of the same user
// that asks for SO_REUSEPORT may listen on the port meanwhile: once it ends, the socket
// keeps the port refusing connections.
int bindLoopbackPort(bool shared, quint16 *port);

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
    // Standard output as a JSON document; empty when it is none.
    QJsonObject json() const;
};
ProgramRun runProgram(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
                      const QString &workingDirectory = QString(), int timeoutMs = 180000);

// The run of a @p process already started: @p input on its stdin, which is then closed,
// and at most @p timeoutMs to end, or it is killed.
ProgramRun finishProgram(QProcess &process, int timeoutMs = 120000, const QByteArray &input = QByteArray());

// Its status and both outputs, for the message of a failed check.
QString describe(const ProgramRun &run);

// The environment a test runs the tool in: the system's, without anything the user may
// have set for the tool (password, user, folders, known cameras, colour) or Qt's logging;
// the backups it takes before a change in @p backups, where given.
QProcessEnvironment toolEnvironment(const QString &backups = QString());

// HOME at @p home, and git reading no settings but @p home/gitconfig.
void setTestHome(QProcessEnvironment &environment, const QString &home);

// git in @p directory with the settings of @p home only.
ProgramRun runGit(const QString &directory, const QStringList &arguments, const QString &home);
// The same: its status, and its standard output in @p output.
int git(const QString &directory, const QStringList &arguments, const QString &home, QString *output = nullptr);

// The simulated camera's realistic sample state.
QString realisticSamplePath();

#endif // KESTRUNE_TESTS_TESTUTIL_H
