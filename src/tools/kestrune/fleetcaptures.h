#ifndef KESTRUNE_CLI_FLEETCAPTURES_H
#define KESTRUNE_CLI_FLEETCAPTURES_H

#include <QHash>
#include <QJsonArray>
#include <QNetworkAccessManager>

#include <memory>

#include "cli.h"
#include "fleet.h"

namespace Kestrune {
class Camera;
class CaptureJob;
} // namespace Kestrune

namespace KestruneCli {

struct CaptureSaved;

// Whether the jobs are captures that FleetCaptures runs: files of format 2.
bool capturesInProcess(const Options &options, const QList<FleetJob> &jobs);

// Captures of many cameras as the library's jobs, side by side in this process on one
// network manager, each camera's file staged and put in place as a camera's own run
// does. A camera's failure ends its capture only; an interrupt cancels the running
// captures at once (a capture changes nothing on a camera) and starts no other.
class FleetCaptures : public FleetRunner
{
    Q_OBJECT

public:
    FleetCaptures(const QList<FleetJob> &jobs, int parallel, const Options &options, QObject *parent = nullptr);
    ~FleetCaptures() override;

    QList<FleetResult> run() override;
    void interrupt(int signalNumber) override;

private:
    struct Running {
        Options options;
        Kestrune::Camera *camera = nullptr;
        Kestrune::CaptureJob *job = nullptr;
        std::unique_ptr<StagedFile> output;
        QJsonArray failures;
        QStringList warnings; // said before the camera's other messages
        bool interrupted = false;
    };

    void startNext();
    // Sets the camera up and starts its capture; false when it ended before that.
    bool start(int index, Running *running);
    void captureFinished(int index);
    // The camera's report and result, once its capture ended (@p saved null) or was saved.
    void report(int index, Running *running, const CaptureSaved *saved);
    void finish(int index, int status);

    QList<FleetJob> m_jobs;
    QList<FleetResult> m_results;
    const Options &m_options;
    QNetworkAccessManager m_manager;
    QHash<int, Running *> m_running;
    int m_parallel;
    int m_next = 0;
    int m_done = 0;
    int m_saving = 0; // captures being written on a worker thread
};

} // namespace KestruneCli

#endif // KESTRUNE_CLI_FLEETCAPTURES_H
