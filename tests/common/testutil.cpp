/*
 * Gives tests raw file access, the JSON state for a simulated camera, a loopback address that
 * refuses connections, a log of Qt messages and a bounded run of another program. Failures come
 * back as plain values, such as an empty array, false, an empty string or status -1, so callers
 * have to check the result. The log is one list for the whole process: the handler fills it once
 * installed, and tests read or clear it through the same reference.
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
    // A file that cannot be opened gives the same empty array as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    // A short write, or -1 on error, differs from the size and so counts as failure.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

QByteArray cameraState(const Parameters &parameters)
{
    QJsonArray list;
    for (const auto &parameter : parameters)
        list.append(QJsonObject{{"name", parameter.first}, {"value", parameter.second}});
    return QJsonDocument(QJsonObject{{"parameters", list}}).toJson();
}

bool writeCameraState(const QString &path, const Parameters &parameters)
{
    return writeFile(path, cameraState(parameters));
}

QString closedAddress()
{
    // Left open on purpose: the kernel frees the port when the process ends.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return QString();
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname() below reads back which one.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ::close(fd);
        return QString();
    }
    return QStringLiteral("127.0.0.1:%1").arg(ntohs(address.sin_port));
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
    qInstallMessageHandler(recordingHandler);
}

ProgramRun runProgram(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
                      const QString &workingDirectory, int timeoutMs)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    ProgramRun run;
    // A failed start keeps the default status of -1 and empty output.
    if (!process.waitForStarted(10000))
        return run;
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        // Output printed before the time-out is dropped; the caller sees only -1.
        process.kill();
        process.waitForFinished(5000);
        return run;
    }
    // exitCode() means nothing after a crash, hence the -1.
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}
