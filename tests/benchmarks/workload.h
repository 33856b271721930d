#ifndef KESTRUNE_BENCH_WORKLOAD_H
#define KESTRUNE_BENCH_WORKLOAD_H

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The rows of the benchmark and the files each one works on. The files are made once
// per row in the work directory and shared by every part (library and baselines).
namespace Workload {

enum class Family { Capture, Reset, Replay, Load, Save };

// What a replay file holds: motion windows (one add per object, the camera searches a
// free index for each), or image settings (one update per object, constant work on the
// camera, so only the client side grows).
enum class ReplayKind { Image, Motion };

struct Row
{
    QString name; // "capture-100", or "capture-100@20ms" for a camera that answers in 20 ms
    Family family = Family::Capture;
    int size = 0; // objects per kind (capture, reset) or objects in the file
    int delayMs = 0; // how long the camera takes for each answer
};

QList<Row> rows(bool quick);
std::optional<Row> findRow(const QString &name);
QString familyName(Family family);
bool isNetworkFamily(Family family);

bool parseReplayKind(const QString &text, ReplayKind *kind);
QString replayKindName(ReplayKind kind);

// The camera's starting state: for capture and reset @p size windows, TCP servers and
// events, and @p size actions all on event E0 (where a replay puts every action); for a
// replay just the image settings.
QString cameraState(const Row &row, const QString &workDir);
// A configuration file of @p row.size objects: motion windows for load and save, the
// replay kind's objects for a replay.
QString configFile(const Row &row, ReplayKind kind, const QString &workDir);
// Where the row's request list (path and query, one a line) is kept.
QString urlFile(const Row &row, const QString &workDir);

bool writeLines(const QString &path, const QStringList &lines);
QStringList readLines(const QString &path);
// "http://host:port/path?query" without scheme and authority: baselines send the same
// requests to a camera on another port.
QString pathAndQuery(const QString &url);

} // namespace Workload

#endif // KESTRUNE_BENCH_WORKLOAD_H
