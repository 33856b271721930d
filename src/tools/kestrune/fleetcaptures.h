#ifndef KESTRUNE_CLI_FLEETCAPTURES_H
#define KESTRUNE_CLI_FLEETCAPTURES_H

#include <QHash>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QSet>

#include <memory>

#include <Kestrune/configuration.h>
#include <Kestrune/difference.h>
#include <Kestrune/job.h>

#include "cameraaccess.h"
#include "cli.h"
#include "fleet.h"

namespace Kestrune {
class ApplyJob;
class Camera;
class Job;
} // namespace Kestrune

namespace KestruneCli {

struct CaptureSaved;
struct ApplyRun;
struct RollbackRun;
struct SentRequests;

// The file a camera's diff, plan or apply holds it against, read with its secrets filled
// in as the camera's own run reads it: one for every camera, or each camera's own.
struct WantedFile {
    QString path; // absolute
    Kestrune::Configuration configuration;
    QString problem;       // why it cannot be used
    QStringList errors;    // what the camera's run says of it before any request
    bool refusesFirst = false; // of the first format: refused as the camera's own run refuses it
};

// Whether the run holds each camera against a file of its own in the folder it was given
// (apply, plan or diff over an inventory with a folder in place of FILE).
bool wantedFolder(const Options &options);

// What stops a camera's own run of a change (a time-out does not).
bool stopsTheCamera(Kestrune::Job::Error error);
// What a camera's own run says of its failed requests, and what to check.
// With @p probe, a camera that could not be reached is asked whether it speaks the other scheme.
QStringList failureErrors(const QJsonArray &failures, Kestrune::Job::Error error, const QString &errorString,
                          const CameraAccess &access, bool probe);
// "the camera could not be read whole: ...", of the failures of one reading.
QString readWholeError(const QJsonArray &failures);

// Captures of many cameras as the library's jobs, side by side in this process, on a few
// shared network managers, each camera's connection closed when its requests are done: for capture and backup each camera's file staged and put in place as a
// camera's own run does; for diff and plan each camera compared with the one file, read
// once, or its apply planned. A
// camera's failure ends its job only; an interrupt cancels the running jobs at once (they
// change nothing on a camera) and starts no other.
// For reset each camera is captured (its counts and backup, as a camera's own run takes
// them), then reset, and read back when the reset failed; an interrupt lets a reset's
// request in flight finish and sends nothing more. A reset's dry run reads each camera and
// plans its reset; an interrupt cancels it as a capture. For apply (fleetapply.cpp) each
// camera is planned, backed up, changed and read back, and rolled back when asked; an
// interrupt lets its request in flight finish, as a reset's.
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
        CameraAccess access; // how the camera is reached, and what to tell when it cannot be
        Kestrune::Camera *camera = nullptr;
        Kestrune::Job *job = nullptr;
        std::unique_ptr<StagedFile> output;
        QJsonArray failures;
        QStringList warnings; // said before the camera's other messages
        bool interrupted = false;
        // reset: captured for the backup, then reset, then read back when it failed.
        // replay: captured to count what is there, then restored.
        enum class Phase { Capture, Reset, ReadBack, Restore } phase = Phase::Capture;
        int before[3] = {}; // motion windows, TCP event servers, events
        QString backup;
        QStringList notes; // what the camera's own run says on stderr beside its errors
        Kestrune::Job *reset = nullptr;
        int failedBefore = 0; // replay: the failures before its own requests
        Kestrune::Job::Error stopped = Kestrune::Job::Error::NoError; // what stopped the camera before
        QString notReplayed; // replay: why nothing was sent, said after the failures
        std::shared_ptr<ApplyRun> applied; // apply: its phases and what it tells
        std::shared_ptr<RollbackRun> rolled; // rollback: its phases and what it tells
        std::shared_ptr<const WantedFile> wanted; // diff, plan, apply
        QStringList withoutSecrets; // replay, apply: secrets of objects added without them
    };

    // diff, plan, apply: the file at @p path, read for a camera.
    std::shared_ptr<const WantedFile> readWanted(const QString &path) const;

    void startNext();
    // The camera of a run, on one of a few network managers shared by all, or on one of
    // its own when another name of the inventory has its address.
    Kestrune::Camera *newCamera(const Options &options);
    // Sets the camera up and starts its capture; false when it ended before that.
    bool start(int index, Running *running);
    void captureFinished(int index);
    // The camera's report and result, once its capture ended (@p saved null) or was saved.
    void report(int index, Running *running, const CaptureSaved *saved);
    void finish(int index, int status);

    // diff, plan: the camera's report once its comparison or plan ended.
    void compared(int index, Running *running);
    // plan of the replay: the camera's report, read from the file alone; false, as it is done.
    bool replayPlanned(int index, const Options &options);

    // The camera's job: its failures recorded (@p recordFailures), its progress shown.
    void watchJob(int index, Running *running, Kestrune::Job *job, bool recordFailures);
    // reset: the next phase once the camera's job of this one ended.
    void resetStep(int index, Running *running);
    // The camera's report of its reset, @p more beside the keys every reset reports.
    void resetEnded(int index, int status, const QStringList &errors, bool withObjects, const QJsonObject &more = {});
    // reset --dry-run: the report once the camera's reset was planned.
    void resetPlanned(int index);
    // replay: the restore once the camera was counted; the report once it ended.
    void replayStep(int index, Running *running);
    void replayEnded(int index, Kestrune::Job *restore);
    // reset, replay: the camera's report ends with @p errors and @p status, its notes and
    // errors are its messages.
    void changeEnded(int index, const Running &running, QJsonObject report, const QStringList &errors, int status);
    // What every camera's report begins with, as its own run of @p command writes it with
    // --json, added to @p report.
    QJsonObject cameraReport(const Running &running, const QString &command, QJsonObject report = QJsonObject()) const;

    // apply (fleetapply.cpp): the camera's apply job, planned, sent, read back and, on a
    // failure and when asked, rolled back.
    Kestrune::Job *startApply(int index, Running *running);
    void applyPlanned(Running *running, Kestrune::ApplyJob *job);
    void watchSent(Kestrune::Job *job, SentRequests *sent, QString *failed, QString *failure);
    void applyStep(int index, Running *running);
    void applyStopped(int index, Running *running);
    void readBackEnded(int index, Running *running, bool read, const QString &error,
                       const QList<Kestrune::ObjectDifference> &left);
    void startRollback(int index, Running *running);
    void rollbackStep(int index, Running *running);
    void applyEnded(int index, Running *running, int status);
    void interruptApply(Running *running);
    // The status of the camera's own run by the session's rule, or @p otherwise when nothing failed.
    int applyStatus(const Running &running, int otherwise) const;

    // rollback (fleetrollback.cpp): the camera's newest backup found (false, with why in
    // @p problem, when there is none to use), applied with prune once the camera is saved
    // as a new backup, and read back.
    bool findRollbackFile(Running *running, QString *problem);
    Kestrune::Job *startRollbackRun(Running *running);
    void rollbackPlanned(Running *running, Kestrune::ApplyJob *job);
    void rollbackRunStep(int index, Running *running);
    void rollbackRunEnded(int index, Running *running, int status);
    void interruptRollback(Running *running);
    // Shared by apply's rollback and rollback: the camera saved as a new backup before @p job
    // sends its @p change (its path, or empty with why in @p errors, the job cancelled); the
    // camera read back after a rollback to @p file (true, with the note, when it holds it again).
    QString backUpBeforeSending(Running *running, Kestrune::ApplyJob *job, const QString &change, QStringList *errors);
    bool rolledBack(Running *running, Kestrune::Job *job, const QJsonArray &failures, const QString &file, int sent,
                    QStringList *errors);

    QList<FleetJob> m_jobs;
    bool m_withFile = false; // diff or plan: each camera against one file
    bool m_plan = false;
    bool m_reset = false;
    bool m_dryRun = false; // reset --dry-run: each camera's reset planned, nothing removed
    bool m_replay = false;
    bool m_resetFirst = false; // replay --reset-first: the reset's phases, then the restore
    bool m_apply = false;
    bool m_rollback = false; // rollback: each camera to its own newest backup
    bool m_replayPlan = false;   // plan --replay, or of a file not of format 2: read from the file alone
    bool m_folder = false;       // diff, plan, apply: each camera against its own file in a folder
    std::shared_ptr<const WantedFile> m_file; // diff, plan, apply: the one file of every camera
    int m_replayTotal = 0; // the requests of the file's replay
    Kestrune::Configuration m_wanted; // replay: the file, its secrets filled in
    // replay: the file's format, which says how it is replayed, and its objects as counted
    Kestrune::Configuration::FileFormat m_fileFormat = Kestrune::Configuration::FileFormat::Faithful;
    QJsonObject m_fileObjects;
    QString m_fileProblem;            // replay: why the file cannot be used
    QStringList m_fileErrors;         // replay: what each camera's run would say of the file
    QList<FleetResult> m_results;
    const Options &m_options;
    // A hint may wait for a probe of its own: only in a run of one camera, which holds up no other.
    bool m_probes = false;
    QHash<int, Running *> m_running;
    int m_parallel;
    int m_next = 0;
    int m_done = 0;
    int m_saving = 0; // captures being written on a worker thread
    QList<QNetworkAccessManager *> m_managers; // children, made as cameras start
    int m_managerTurn = 0;
    QSet<QString> m_sharedAddresses; // host:port of more than one camera; "" once looked for
};

} // namespace KestruneCli

#endif // KESTRUNE_CLI_FLEETCAPTURES_H
