/*
 * Starts a program with fork and execv, waits for it with wait4 and turns the kernel's accounting
 * for that one child into a ChildRun. spreadOf and spreadJson then condense the figures of several
 * runs into median, minimum and maximum.
 */
#include "childrun.h"

#include <QElapsedTimer>
#include <QFile>

#include <algorithm>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

ChildRun runChild(const QString &program, const QStringList &arguments, const QString &logPath)
{
    ChildRun run;
    std::vector<QByteArray> storage;
    storage.push_back(QFile::encodeName(program));
    for (const QString &argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    // The pointers lead into storage, which is complete by now and must not grow afterwards; execv
    // needs the null at the end.
    std::vector<char *> argv;
    for (QByteArray &a : storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const QByteArray log = QFile::encodeName(logPath);
    const QByteArray input = QFile::encodeName(logPath + QLatin1String(".in"));
    QElapsedTimer timer;
    timer.start();
    const pid_t pid = fork();
    if (pid < 0) {
        run.error = QStringLiteral("cannot fork");
        return run;
    }
    // The child only opens, redirects and executes, with everything it needs prepared before the
    // fork. Exit code 126 means a file could not be opened, 127 that the program could not be
    // executed.
    if (pid == 0) {
        const int in = ::open(input.constData(), O_RDONLY | O_CREAT, 0600); // empty input, never a terminal
        const int out = ::open(log.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0)
            _exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage = {};
    if (wait4(pid, &status, 0, &usage) != pid) {
        run.error = QStringLiteral("lost the child");
        return run;
    }
    run.waited = true;
    run.seconds = timer.nsecsElapsed() / 1e9;
    run.peakMb = usage.ru_maxrss / 1024.0; // kilobytes on Linux
    run.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // A child killed by signal 9 gives 128 + 9 = 137.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

Spread spreadOf(std::vector<double> values)
{
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // {1, 2, 3, 10} gives (2 + 3) / 2 = 2.5.
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

QJsonObject spreadJson(const Spread &spread)
{
    return {{QStringLiteral("median"), spread.median}, {QStringLiteral("min"), spread.min},
            {QStringLiteral("max"), spread.max}};
}
