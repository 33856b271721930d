/*
 * Runs git as a child process with a filtered environment and turns how it ended into a GitResult.
 * The plain run blocks in QProcess's own timed waits; the interruptible one spins a local event
 * loop that git's end, a deadline or a signal can leave. Both hand a process that ended by itself
 * to the same helper, which reads its output and exit code. The file reader and the work tree
 * check are built on the plain run and parse what git prints. Failures travel back as error text
 * rather than as exceptions.
 */
#include "gitcommand.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <signal.h>
#include <unistd.h>

#include "terminal.h"

namespace KestruneCli {

namespace {

// git, its hooks and whatever they start (a remote's hooks, ssh) never see a camera's
// password: the variables that may hold one are not passed on.
QProcessEnvironment gitEnvironment(const QStringList &arguments = {})
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QStringList names = environment.keys();
    for (const QString &name : names) {
        // Matches by prefix and content: KESTRUNE_PASSWORD is dropped, while
        // KESTRUNE_PASSWORD_FILE stays because of its ending.
        if (name.startsWith(QLatin1String("KESTRUNE_")) && name.contains(QLatin1String("PASSWORD"))
            && !name.endsWith(QLatin1String("_FILE")))
            environment.remove(name);
    }
    // Camera names are file names, never patterns (check-ignore takes paths, and refuses the setting).
    if (arguments.value(0) != QLatin1String("check-ignore"))
        environment.insert(QStringLiteral("GIT_LITERAL_PATHSPECS"), QStringLiteral("1"));
    // With prompting off, git fails when it lacks credentials instead of waiting for someone to
    // type them.
    environment.insert(QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0"));
    return environment;
}

// Call only once the process has ended, as the exit status means nothing before. After a crash
// exitCode keeps its -1, so ok comes out false without a case of its own.
void finishedResult(QProcess &process, const QStringList &arguments, GitResult *result)
{
    result->output = process.readAllStandardOutput();
    if (process.exitStatus() == QProcess::NormalExit)
        result->exitCode = process.exitCode();
    result->ok = result->exitCode == 0;
    if (!result->ok) {
        const QString message = QString::fromUtf8(process.readAllStandardError()).trimmed();
        result->error = QStringLiteral("git %1: %2").arg(arguments.value(0), message.isEmpty() ? QStringLiteral("failed") : message);
    }
}

} // namespace

GitResult git(const QString &directory, const QStringList &arguments, const QByteArray &input)
{
    GitResult result;
    QProcess process;
    process.setProcessEnvironment(gitEnvironment(arguments));
    process.setWorkingDirectory(directory);
    process.start(QStringLiteral("git"), arguments);
    if (!process.waitForStarted(10000)) {
        result.error = QStringLiteral("git cannot be run: %1").arg(process.errorString());
        return result;
    }
    process.write(input);
    // Closing takes effect after the buffered input is written. A command that reads to the end of
    // its input, such as cat-file --batch, would otherwise wait until the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished(5000);
        result.error = QStringLiteral("git %1 did not finish in two minutes").arg(arguments.value(0));
        return result;
    }
    finishedResult(process, arguments, &result);
    return result;
}

GitResult gitUntilInterrupted(const QString &directory, const QStringList &arguments, int seconds)
{
    GitResult result;
    // A signal that came before this call starts no process at all; the caller sees it in
    // signalNumber as if git had been stopped.
    if (interruptSignal() != 0) {
        result.signalNumber = interruptSignal();
        result.error = QStringLiteral("git %1: not started: interrupted").arg(arguments.value(0));
        return result;
    }
    QProcess process;
    process.setProcessEnvironment(gitEnvironment());
    process.setWorkingDirectory(directory);
    // A group of its own, so that what git starts (ssh, hooks) ends with it.
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&loop](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            loop.quit();
    });
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    const InterruptWatcher interrupts([&](int received) {
        result.signalNumber = received;
        loop.quit();
    });
    process.start(QStringLiteral("git"), arguments);
    process.closeWriteChannel();
    deadline.start(seconds * 1000);
    // A start that fails at once emits its error before the loop runs, and a quit() given then is
    // lost. Entering the loop anyway would sit out the whole deadline.
    if (process.state() != QProcess::NotRunning || process.error() != QProcess::FailedToStart)
        loop.exec();
    if (process.error() == QProcess::FailedToStart) {
        result.error = QStringLiteral("git cannot be run: %1").arg(process.errorString());
        return result;
    }
    // Still running here means that the deadline or a signal ended the loop, not git.
    if (process.state() != QProcess::NotRunning) {
        // Asked to end, then made to.
        const qint64 pid = process.processId();
        // The negative number addresses the process group, whose id is git's pid because of
        // setpgid() in the child. The guard matters: with a pid of 0, kill() would signal this
        // tool's own group.
        if (pid > 0)
            ::kill(-pid_t(pid), SIGTERM);
        if (!process.waitForFinished(5000)) {
            if (pid > 0)
                ::kill(-pid_t(pid), SIGKILL);
            process.waitForFinished(5000);
        }
        result.ok = false;
        result.error = result.signalNumber != 0
            ? QStringLiteral("git %1: stopped: interrupted").arg(arguments.value(0))
            : QStringLiteral("git %1 did not finish in %2 seconds").arg(arguments.value(0)).arg(seconds);
        return result;
    }
    finishedResult(process, arguments, &result);
    return result;
}

bool gitFilesAt(const QString &directory, const QString &revision, const QStringList &paths,
                QHash<QString, QByteArray> *files, QString *error)
{
    files->clear();
    if (paths.isEmpty())
        return true;
    QByteArray input;
    for (const QString &path : paths)
        input += (revision + QLatin1Char(':') + path).toUtf8() + '\n';
    const GitResult batch = git(directory, {QStringLiteral("cat-file"), QStringLiteral("--batch")}, input);
    if (!batch.ok) {
        *error = batch.error;
        return false;
    }
    // Each answer in the order asked: "OID TYPE SIZE", the object and a line break; or
    // "NAME missing" for a path the commit does not hold.
    const QByteArray &output = batch.output;
    // For "OID blob 5\nhello\n" the header ends at 10, so the content starts at 11; 11 + 5 + 1 is
    // 17, exactly the output's size, and the next answer would start there.
    qsizetype at = 0;
    for (const QString &path : paths) {
        const qsizetype end = output.indexOf('\n', at);
        if (end < 0) {
            *error = QStringLiteral("git cat-file: its answer ends early");
            return false;
        }
        const QList<QByteArray> header = output.mid(at, end - at).split(' ');
        at = end + 1;
        if (header.size() == 2 && header.at(1) == "missing")
            continue;
        bool ok = false;
        const qsizetype size = header.size() == 3 ? header.at(2).toLongLong(&ok) : -1;
        // The extra 1 is the line break after the object, so a cut-off answer is refused before
        // anything is copied from it.
        if (!ok || size < 0 || at + size + 1 > output.size()) {
            *error = QStringLiteral("git cat-file: an answer it cannot read for %1").arg(path);
            return false;
        }
        // Another kind of object, such as a tree when the path is a directory, is stepped over and
        // left out of the result.
        if (header.at(1) == "blob")
            files->insert(path, output.mid(at, size));
        at += size + 1;
    }
    return true;
}

// The look for .git spares starting a process in an ordinary folder. Git is still asked, since it
// may settle on a repository further up; canonical paths make a symbolic link to the top compare
// equal.
bool isGitTop(const QString &directory)
{
    if (!QFileInfo::exists(QDir(directory).filePath(QStringLiteral(".git"))))
        return false;
    const GitResult top = git(directory, {QStringLiteral("rev-parse"), QStringLiteral("--show-toplevel")});
    return top.ok
        && QFileInfo(QString::fromUtf8(top.output).trimmed()).canonicalFilePath() == QFileInfo(directory).canonicalFilePath();
}

} // namespace KestruneCli
