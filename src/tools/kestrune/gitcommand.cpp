/*
 * Runs git as a child process and blocks until it ends, turning the outcome into a GitResult whose
 * error is set just when ok is false. The check for a work tree's top goes through the same
 * runner, so it shares its environment and time limits. No state is kept between calls.
 */
#include "gitcommand.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace KestruneCli {

GitResult git(const QString &directory, const QStringList &arguments, const QByteArray &input)
{
    GitResult result;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Camera names are file names, never patterns.
    environment.insert(QStringLiteral("GIT_LITERAL_PATHSPECS"), QStringLiteral("1"));
    environment.insert(QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0"));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(directory);
    process.start(QStringLiteral("git"), arguments);
    if (!process.waitForStarted(10000)) {
        result.error = QStringLiteral("git cannot be run: %1").arg(process.errorString());
        return result;
    }
    process.write(input);
    // Closing stdin gives git its end of input even when input is empty; a command that reads
    // stdin would otherwise wait until the two-minute limit.
    process.closeWriteChannel();
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished(5000);
        result.error = QStringLiteral("git %1 did not finish in two minutes").arg(arguments.value(0));
        return result;
    }
    result.output = process.readAllStandardOutput();
    result.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!result.ok) {
        const QString message = QString::fromUtf8(process.readAllStandardError()).trimmed();
        result.error = QStringLiteral("git %1: %2").arg(arguments.value(0), message.isEmpty() ? QStringLiteral("failed") : message);
    }
    return result;
}

bool isGitTop(const QString &directory)
{
    if (!QFileInfo::exists(QDir(directory).filePath(QStringLiteral(".git"))))
        return false;
    const GitResult top = git(directory, {QStringLiteral("rev-parse"), QStringLiteral("--show-toplevel")});
    // Both paths are made canonical so that symbolic links do not make one directory look like
    // two; from a subdirectory the printed top differs and the answer is false.
    return top.ok
        && QFileInfo(QString::fromUtf8(top.output).trimmed()).canonicalFilePath() == QFileInfo(directory).canonicalFilePath();
}

} // namespace KestruneCli
