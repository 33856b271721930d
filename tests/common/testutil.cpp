/*
 * Helpers shared by the tests: small file access, camera state as JSON, loopback ports that refuse
 * connections, recorded log messages, and programs run with a controlled environment. Program
 * runs, git included, end in finishProgram(), which turns the outcome into a ProgramRun. The
 * recorded messages are one list for the whole process.
 */
#include "testutil.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads the same as an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

QByteArray cameraState(const Parameters &parameters)
{
    // An array keeps the given order and repeated names, which an object keyed by name would lose.
    QJsonArray list;
    for (const auto &parameter : parameters)
        list.append(QJsonObject{{"name", parameter.first}, {"value", parameter.second}});
    return QJsonDocument(QJsonObject{{"parameters", list}}).toJson();
}

bool writeCameraState(const QString &path, const Parameters &parameters)
{
    return writeFile(path, cameraState(parameters));
}

int bindLoopbackPort(bool shared, quint16 *port)
{
    // With SOCK_CLOEXEC the programs a test starts do not inherit the socket; a child holding it
    // would keep the port bound after it is closed here.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // No SO_REUSEADDR: with it, a server binding the port by its number could still take it.
    const int on = 1;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname() then reads back which one.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    // SO_REUSEPORT only counts when set before bind(), so the order matters. The first step that
    // fails ends the chain, the socket is closed and the caller's port is left as it was.
    if ((shared && ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on)) != 0)
        || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

quint16 closedPort()
{
    // Left open on purpose: the kernel frees the port when the process ends.
    quint16 port = 0;
    return bindLoopbackPort(false, &port) < 0 ? 0 : port;
}

QString closedAddress()
{
    const quint16 port = closedPort();
    return port == 0 ? QString() : QStringLiteral("127.0.0.1:%1").arg(port);
}

QStringList &recordedMessages()
{
    static QStringList messages;
    return messages;
}

static void recordingHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    recordedMessages().append(message);
    if (type != QtDebugMsg)
        fprintf(stderr, "%s\n", qPrintable(message));
}

void installRecordingHandler()
{
    // Replaces the handler for the whole process and does not keep the earlier one.
    qInstallMessageHandler(recordingHandler);
}

QJsonObject ProgramRun::json() const
{
    // Text that is not JSON, or whose top level is an array, gives an empty object.
    return QJsonDocument::fromJson(out.toUtf8()).object();
}

ProgramRun finishProgram(QProcess &process, int timeoutMs, const QByteArray &input)
{
    ProgramRun run;
    // The early returns leave the status at its initial -1 and put a note in place of the error
    // output.
    if (!process.waitForStarted(10000)) {
        run.err = QStringLiteral("(did not start)");
        return run;
    }
    if (!input.isEmpty())
        process.write(input);
    // A program that reads its input to the end would otherwise wait until the timeout. Input
    // written above is still delivered before the channel closes.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        run.err = QStringLiteral("(did not finish)");
        return run;
    }
    // An exit code means something only after a normal exit, so a crash is reported as -1.
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

ProgramRun runProgram(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
                      const QString &workingDirectory, int timeoutMs)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    return finishProgram(process, timeoutMs);
}

QString describe(const ProgramRun &run)
{
    // Both outputs go in through one arg() call, so a "%3" printed by the program is not taken for
    // a place marker.
    return QStringLiteral("status %1\n--- stdout\n%2--- stderr\n%3").arg(run.status).arg(run.out, run.err);
}

QProcessEnvironment toolEnvironment(const QString &backups)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"KESTRUNE_PASSWORD", "KESTRUNE_USER", "KESTRUNE_BACKUP_DIR", "KESTRUNE_KNOWN_CAMERAS", "NO_COLOR",
                             "QT_LOGGING_RULES", "XDG_STATE_HOME"})
        environment.remove(QLatin1String(name));
    // Set after the loop, which removes this same variable.
    if (!backups.isEmpty())
        environment.insert(QStringLiteral("KESTRUNE_BACKUP_DIR"), backups);
    return environment;
}

void setTestHome(QProcessEnvironment &environment, const QString &home)
{
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("GIT_CONFIG_NOSYSTEM"), QStringLiteral("1"));
    // Replaces the usual per-user git files. A home of /tmp/h means /tmp/h/gitconfig, without a
    // leading dot.
    environment.insert(QStringLiteral("GIT_CONFIG_GLOBAL"), home + QLatin1String("/gitconfig"));
}

ProgramRun runGit(const QString &directory, const QStringList &arguments, const QString &home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    setTestHome(environment, home);
    return runProgram(QStringLiteral("git"), arguments, environment, directory, 60000);
}

int git(const QString &directory, const QStringList &arguments, const QString &home, QString *output)
{
    const ProgramRun run = runGit(directory, arguments, home);
    // Error output is dropped here; a caller that needs it uses runGit().
    if (output)
        *output = run.out;
    return run.status;
}

QString realisticSamplePath()
{
    return QStringLiteral(KESTRUNE_TEST_DATA "/../../src/tools/kestrune-camera/samples/realistic-camera.json");
}
