#ifndef KESTRUNE_BENCH_PARTS_H
#define KESTRUNE_BENCH_PARTS_H

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include "workload.h"

// The measurements. Each part of a row runs in its own child process, so that the
// process's peak resident memory is that part's own peak.
namespace Parts {

struct Options
{
    QString workDir;
    QString cameraProgram;
    QString curlProgram;
    Workload::ReplayKind replayKind = Workload::ReplayKind::Image;
    int repetitions = 0; // 0: as many as the row needs
};

struct Result
{
    bool ok = true;
    QString error;
    double seconds = 0;   // the median of the repetitions (extra: runs_s, min_s, max_s)
    int repetitions = 0;
    qint64 requests = 0;  // requests (or objects) of one repetition
    qint64 failures = 0;  // failed requests of all repetitions
    qint64 peakRssKb = 0; // of the whole part process
    QJsonObject extra;    // part-specific details, such as memory samples

    QJsonObject toJson() const;
    static Result fromJson(const QJsonObject &object);
};

// "urls" harvests the request list a library run sends; the baselines need it.
// "library" times the library; "qnam" and "curl", or "qdom", time the baselines.
QStringList partsOf(Workload::Family family);
// How often a row's timed parts run inside one part process.
int repetitionsFor(const Workload::Row &row);
// Sets @p result's time to the median of @p runs and keeps every run and the spread in its extra.
void takeMedian(Result *result, QList<double> runs);

Result run(const Workload::Row &row, const QString &part, const Options &options);

qint64 currentRssKb();
qint64 peakRssKb();

} // namespace Parts

#endif // KESTRUNE_BENCH_PARTS_H
