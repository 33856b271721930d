#ifndef KESTRUNE_CLI_FLEET_H
#define KESTRUNE_CLI_FLEET_H

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

#include "cli.h"
#include "inventory.h"
#include "safefiles.h"

namespace KestruneCli {

// One camera's run.
struct FleetJob {
    InventoryCamera camera;
    Options options;          // the camera's own: its address, login, trust and files
    QString optionsProblem;   // why they cannot be used (a pin=, say), said as the camera fails
    // The password is the one read for all cameras.
    bool sharedPassword = false;
    // The camera's file in a folder of many (capture --into, backup): written only as a
    // regular file there, never through a link.
    QString output;
    // Not run: the camera has no file in the folder of wanted states; why, for the table.
    bool skipped = false;
    QString skipReason;
};

struct FleetResult {
    InventoryCamera camera;
    int status = -1;
    QJsonObject report; // the child's --json document; empty when it printed none
    QString standardError;
    QString summary; // one line for the result table
    // Left out: the camera has no file in the folder of wanted states (counts neither way).
    bool skipped = false;
    // Never started: the rollout stopped after too many failures (counts as failed).
    bool notStarted = false;
};

// Runs the jobs of a fleet, at most a given number at a time, and reports each camera's
// result as it ends.
class FleetRunner : public QObject
{
    Q_OBJECT

public:
    explicit FleetRunner(QObject *parent = nullptr);

    // Returns when every job has ended, the results in the order of the jobs.
    virtual QList<FleetResult> run() = 0;

    // Stops the running cameras and starts no other.
    virtual void interrupt(int signalNumber) = 0;
    int interruptSignal() const { return m_signal; }

    // A staged rollout over @p cameras: batches of these sizes, the last repeating (a
    // negative size is a percentage of the cameras), each begun once the one before has
    // ended; and no camera started once @p maxFail failed (negative: a percentage; 0: no limit).
    void setRollout(const QList<int> &batches, int maxFail, int cameras);

Q_SIGNALS:
    void cameraFinished(const KestruneCli::FleetResult &result, int done, int total);
    void allFinished();

protected:
    // Whether the camera @p next may start now, @p running cameras being under way: not
    // once too many failed, nor before the batch before its own has ended.
    bool mayStart(int next, int running);
    // The failures that stopped the rollout, 0 while it goes on.
    int stoppedAfter() const { return m_maxFailures > 0 && m_failures >= m_maxFailures ? m_failures : 0; }
    // Marks @p result as not started after the failures that stopped the rollout.
    static void notStarted(FleetResult *result, int failures);

    int m_signal = 0;

private:
    QList<int> m_batches;
    int m_batch = 0;
    int m_batchEnd = -1; // the end of the batch under way; -1: every camera is in one
    int m_maxFailures = 0;
    int m_failures = 0;
};

// One line for the result table, from the camera's own report.
QString fleetSummary(const QString &command, const FleetResult &result);

// The status of a fleet run: 0 when every camera succeeded, ExitSomeCamerasFailed or
// ExitNoCameraSucceeded otherwise, 128 and the signal's number after an interrupt.
int fleetStatus(const QList<FleetResult> &results, int signalNumber = 0);

// capture, reset or replay on every camera of --inventory.
int fleetCommand(Options &options);
// rollback on every camera of --inventory, each to its own newest backup.
int rollbackFleetCommand(Options &options);

// The jobs of @p command for every camera of the inventory, after the checks and the
// confirmation a single run would make; false (after saying why) when it cannot go on.
// @p outputFor gives capture's output file for a camera.
bool prepareFleet(Options &options, const QList<InventoryCamera> &cameras, const QString &command,
                  const std::function<QString(const InventoryCamera &)> &outputFor, QList<FleetJob> *jobs);

// Runs the jobs, printing a line per finished camera on stderr. After SIGINT or SIGTERM
// the running cameras stop after their request in flight and the others are not
// started; @p signalNumber then tells which signal came.
QList<FleetResult> runFleet(const Options &options, const QList<FleetJob> &jobs, int *signalNumber = nullptr);

// The per-camera table on stdout and the cameras in the --json report.
void reportFleet(const Options &options, const QList<FleetResult> &results);

// Whether @p directory can take the cameras' files, made when missing; prints why not.
bool checkOutputDirectory(const Options &options, const QString &directory);

// Reads --inventory; prints why and returns false when it cannot be used.
bool loadInventory(const Options &options, QList<InventoryCamera> *cameras);

} // namespace KestruneCli

#endif // KESTRUNE_CLI_FLEET_H
