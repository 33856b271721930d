#ifndef KESTRUNE_BENCH_CHILDRUN_H
#define KESTRUNE_BENCH_CHILDRUN_H

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <vector>

// One run of a program as a child of its own, for the benchmarks that time whole processes.
struct ChildRun {
    bool waited = false; // false: it could not be started or waited for (error says why)
    int exitCode = -1;   // 128 and the signal's number for a killed child
    double seconds = 0;  // wall time, from outside
    double peakMb = 0;   // the kernel's peak resident size of the child or one it waited for (wait4)
    double cpuSeconds = 0; // user and system time of the child and of every process it waited for
    QString error;
};

// Runs @p program with an empty standard input and its output in @p logPath, and waits for it.
ChildRun runChild(const QString &program, const QStringList &arguments, const QString &logPath);

// A median with its spread.
struct Spread {
    double median = 0;
    double min = 0;
    double max = 0;
};

Spread spreadOf(std::vector<double> values);
QJsonObject spreadJson(const Spread &spread);

#endif // KESTRUNE_BENCH_CHILDRUN_H
