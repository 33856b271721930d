// apply over an inventory, in the tool's one process: each camera as its own run of
// apply FILE --camera changes it (applyCommand).

#include "fleetcaptures.h"

#include <QFileInfo>
#include <QJsonObject>

#include <Kestrune/camera.h>

#include "camerasession.h"
#include "changes.h"
#include "jsonreport.h"
#include "secrets.h"

namespace KestruneCli {

// One camera's apply: planned, its backup written, sent, read back; after a failure,
// rolled back when asked.
struct ApplyRun {
    enum class Phase { Plan, Send, ReadBack, RollbackPlan, RollbackSend, RollbackReadBack } phase = Phase::Plan;
    QJsonObject report; // what the apply adds to the camera's document
    QStringList errors;
    QStringList planned;
    SentRequests sent; // of the phase that sends
    QString failed;    // the first request of that phase that failed, and why
    QString failure;
    QString backup;
    Kestrune::Configuration rollbackTo; // the backup, as the rollback reads it
    int status = -1;                    // decided once planned, when nothing is sent
    // The apply's own session: its failures and whether the camera could not be used;
    // a rollback's are reported, not counted.
    int failures = 0;
    bool cameraProblem = false;
    int rollbackFrom = 0; // the first failure of the rollback
    bool refusedForSecrets = false; // nothing sent: objects to add had secrets nobody knew
    QJsonObject rollback;
};

Kestrune::Job *FleetCaptures::startApply(int index, Running *running)
{
    Q_UNUSED(index);
    running->applied = std::make_shared<ApplyRun>();
    ApplyRun *run = running->applied.get();
    Kestrune::ApplyJob *job = running->camera->apply(running->wanted->configuration, applyMode(running->options));
    job->setAddsWithoutSecrets(running->options.withoutSecrets);
    // Direct: the backup is written, or the job stopped, before its first request goes.
    connect(job, &Kestrune::ApplyJob::planned, this, [this, running](Kestrune::ApplyJob *planned) { applyPlanned(running, planned); },
            Qt::DirectConnection);
    watchSent(job, &run->sent, &run->failed, &run->failure);
    return job;
}

void FleetCaptures::watchSent(Kestrune::Job *job, SentRequests *sent, QString *failed, QString *failure)
{
    connect(job, &Kestrune::Job::requestSent, this, [sent](const QString &url) {
        ++sent->count;
        sent->last = url;
        sent->urls.append(url);
    });
    connect(job, &Kestrune::Job::requestFailed, this, [failed, failure](const QString &url, const QString &error) {
        if (failed->isEmpty()) {
            *failed = url;
            *failure = error;
        }
    });
}

void FleetCaptures::applyPlanned(Running *running, Kestrune::ApplyJob *job)
{
    ApplyRun *run = running->applied.get();
    const QString camera = running->options.camera;
    run->planned = job->requests();
    if (!run->planned.isEmpty())
        run->report.insert(QStringLiteral("planned"), QJsonArray::fromStringList(run->planned));
    run->report.insert(QStringLiteral("changed"), !run->planned.isEmpty());
    if (m_signal != 0) {
        job->cancel();
        run->errors.append(QStringLiteral("interrupted: nothing sent to %1").arg(camera));
        run->status = ExitInterrupted + m_signal;
        return;
    }
    if (run->planned.isEmpty()) {
        run->report.insert(QStringLiteral("sent"), QJsonArray());
        run->status = ExitOk;
        return;
    }
    run->backup = backUpBeforeSending(running, job, QStringLiteral("change"), &run->errors);
    if (run->backup.isEmpty()) {
        run->status = ExitBadInput;
        return;
    }
    run->report.insert(QStringLiteral("backup"), run->backup);
    running->withoutSecrets = job->unknownSecrets();
    run->phase = ApplyRun::Phase::Send;
}

// An interrupt outranks failures, and failures outrank @p otherwise, which is the status when no
// request failed and something is still wrong, such as objects that differ after the read-back. An
// interrupted camera with 2 failed requests gives ExitInterrupted plus the signal's number. The
// failures are those of the change: the rollback's are not in run.failures.
int FleetCaptures::applyStatus(const Running &running, int otherwise) const
{
    const ApplyRun &run = *running.applied;
    if (running.interrupted)
        return ExitInterrupted + m_signal;
    if (run.failures == 0)
        return otherwise;
    return run.cameraProblem ? ExitCameraProblem : ExitRequestsFailed;
}

void FleetCaptures::applyStep(int index, Running *running)
{
    using Phase = ApplyRun::Phase;
    ApplyRun *run = running->applied.get();
    Kestrune::Job *job = running->job;
    const QString camera = running->options.camera;
    switch (run->phase) {
    case Phase::Plan: {
        // Nothing sent: the plan was empty, the backup not written, or an interrupt came.
        if (run->status >= 0) {
            applyEnded(index, running, run->status);
            return;
        }
        if (running->interrupted) {
            run->errors.append(QStringLiteral("interrupted: nothing sent to %1").arg(camera));
            applyEnded(index, running, ExitInterrupted + m_signal);
            return;
        }
        // The camera could not be read for the plan.
        run->failures = int(running->failures.size());
        run->cameraProblem = stopsTheCamera(job->error());
        run->refusedForSecrets = job->error() == Kestrune::Job::Error::SecretUnknown;
        run->errors += failureErrors(running->failures, job->error(), job->errorString(), running->access, m_probes);
        if (run->failures > 0)
            run->errors.append(readWholeError(running->failures));
        applyEnded(index, running, applyStatus(*running, ExitBadInput));
        return;
    }
    case Phase::Send: {
        run->failures = int(running->failures.size());
        run->cameraProblem = stopsTheCamera(job->error());
        run->report.insert(QStringLiteral("sent"), QJsonArray::fromStringList(run->sent.urls));
        run->report.insert(QStringLiteral("requests"),
                           QJsonObject {{QStringLiteral("total"), int(run->planned.size())},
                                        {QStringLiteral("sent"), run->sent.count},
                                        {QStringLiteral("succeeded"), run->sent.count - run->failures}});
        if (!run->failed.isEmpty() || run->sent.count != run->planned.size()) {
            applyStopped(index, running);
            return;
        }
        // Accepted is not yet done: the camera is read back and compared with the file.
        if (running->interrupted) {
            readBackEnded(index, running, false, QStringLiteral("capture cancelled"), {});
            return;
        }
        run->phase = Phase::ReadBack;
        if (running->options.replace)
            running->job = running->camera->plan(running->wanted->configuration, Kestrune::ApplyMode::Replace);
        else
            running->job = running->camera->compare(running->wanted->configuration);
        watchJob(index, running, running->job, true);
        running->job->start();
        return;
    }
    case Phase::ReadBack: {
        run->failures = int(running->failures.size());
        run->cameraProblem = run->cameraProblem || stopsTheCamera(job->error());
        if (running->interrupted || job->error() != Kestrune::Job::Error::NoError) {
            const QString error = run->failures > 0 ? readWholeError(running->failures) : QStringLiteral("capture cancelled");
            run->errors += failureErrors(running->failures, job->error(), job->errorString(), running->access, m_probes);
            readBackEnded(index, running, false, error, {});
            return;
        }
        const auto *compare = static_cast<Kestrune::CompareJob *>(job);
        readBackEnded(index, running, true, QString(),
                      running->options.replace
                          ? stillReplaced(compare->differences(), static_cast<Kestrune::PlanJob *>(job)->steps())
                          : stillDiffering(compare->differences(), running->options.prune));
        return;
    }
    case Phase::RollbackPlan:
    case Phase::RollbackSend:
    case Phase::RollbackReadBack:
        rollbackStep(index, running);
        return;
    }
}

// Every request was accepted: what the camera holds now, as the apply's read-back tells it.
void FleetCaptures::readBackEnded(int index, Running *running, bool read, const QString &error,
                                  const QList<Kestrune::ObjectDifference> &left)
{
    ApplyRun *run = running->applied.get();
    const QString camera = running->options.camera;
    run->report.insert(QStringLiteral("verified"), read && left.isEmpty());
    if (read && left.isEmpty()) {
        applyEnded(index, running, ExitOk);
        return;
    }
    if (!read) {
        run->errors.append(QStringLiteral("every request was accepted, but %1 could not be read back: %2").arg(camera, printable(error)));
    } else {
        run->errors.append(QStringLiteral("every request was accepted, but %1 does not hold %2: %3 still differ")
                               .arg(camera, printable(running->wanted->path),
                                    counted(int(left.size()), "object", "objects")));
        run->errors += stillDifferingLines(left);
        QJsonArray differing;
        for (const Kestrune::ObjectDifference &difference : left)
            differing.append(differenceJson(difference));
        run->report.insert(QStringLiteral("still_differs"), differing);
    }
    const QString command = rollbackCommand(running->options, run->backup);
    run->report.insert(QStringLiteral("rollback_command"), command);
    run->errors.append(QStringLiteral("to roll back: %1").arg(command));
    applyEnded(index, running, applyStatus(*running, ExitRequestsFailed));
}

// The change stopped before its end: what was applied, what failed and what was not sent.
void FleetCaptures::applyStopped(int index, Running *running)
{
    ApplyRun *run = running->applied.get();
    const QJsonArray notSent = stoppedChange(run->planned, run->sent, run->failed, run->failure,
                                             [run, running](bool isError, const QString &line) {
                                                 // Errors get their "kestrune: " from changeEnded(),
                                                 // notes do not; so the prefix is put on here for
                                                 // notes only. Notes are also dropped when the run is
                                                 // quiet, errors are not.
                                                 if (isError)
                                                     run->errors.append(line);
                                                 else
                                                     running->notes.append(QLatin1String("kestrune: ") + line);
                                             });
    run->report.insert(QStringLiteral("not_sent"), notSent);
    const QString command = rollbackCommand(running->options, run->backup);
    run->report.insert(QStringLiteral("rollback_command"), command);
    if (running->options.rollbackOnFailure) {
        running->notes.append(QStringLiteral("rolling back: %1").arg(command));
        // The camera does not end here: startRollback() either ends it or hands it to the next
        // job, so nothing may follow but the return.
        startRollback(index, running);
        return;
    }
    run->errors.append(QStringLiteral("to roll back: %1").arg(command));
    applyEnded(index, running, applyStatus(*running, ExitRequestsFailed));
}

// Back to the backup, as rollBack() does it: an apply of it with prune, then read back.
void FleetCaptures::startRollback(int index, Running *running)
{
    ApplyRun *run = running->applied.get();
    const QString command = rollbackCommand(running->options, run->backup);
    // Nothing is sent after an interrupt, a rollback neither.
    if (running->interrupted) {
        run->errors.append(QStringLiteral("interrupted: not rolled back; to roll back: %1").arg(command));
        applyEnded(index, running, applyStatus(*running, ExitRequestsFailed));
        return;
    }
    run->rollback.insert(QStringLiteral("backup"), QFileInfo(run->backup).absoluteFilePath());
    const ResolvedFile resolved(run->backup, running->options.secretsFile);
    QString error = resolved.error();
    if (!error.isEmpty() || !run->rollbackTo.load(resolved.path(), &error)) {
        run->errors.append(QStringLiteral("rollback failed: %1").arg(printable(error)));
        run->rollback.insert(QStringLiteral("result"), QStringLiteral("failed"));
        applyEnded(index, running, applyStatus(*running, ExitRequestsFailed));
        return;
    }
    run->phase = ApplyRun::Phase::RollbackPlan;
    run->sent = SentRequests();
    run->failed.clear();
    run->failure.clear();
    run->rollbackFrom = int(running->failures.size());
    Kestrune::ApplyJob *job = running->camera->apply(run->rollbackTo, Kestrune::ApplyMode::Prune);
    job->setAddsWithoutSecrets(running->options.withoutSecrets);
    connect(job, &Kestrune::ApplyJob::planned, this, [run] { run->phase = ApplyRun::Phase::RollbackSend; },
            Qt::DirectConnection);
    watchSent(job, &run->sent, &run->failed, &run->failure);
    running->job = job;
    watchJob(index, running, job, true);
    job->start();
}

void FleetCaptures::rollbackStep(int index, Running *running)
{
    using Phase = ApplyRun::Phase;
    ApplyRun *run = running->applied.get();
    Kestrune::Job *job = running->job;
    const QString command = rollbackCommand(running->options, run->backup);
    // Its own failures, as its own session counts them.
    const QJsonArray failures = QJsonArray::fromVariantList(
        running->failures.toVariantList().mid(run->rollbackFrom));
    const auto failed = [&](const QStringList &errors) {
        run->errors += errors;
        run->rollback.insert(QStringLiteral("result"), QStringLiteral("failed"));
        applyEnded(index, running, applyStatus(*running, ExitRequestsFailed));
    };
    switch (run->phase) {
    case Phase::RollbackPlan:
        failed({QStringLiteral("rollback failed: %1")
                    .arg(failures.isEmpty() ? QStringLiteral("capture cancelled") : readWholeError(failures))});
        return;
    case Phase::RollbackSend:
        run->rollback.insert(QStringLiteral("sent"), QJsonArray::fromStringList(run->sent.urls));
        if (!run->failed.isEmpty()) {
            failed({QStringLiteral("rollback failed: %1").arg(failureLine(run->failed, run->failure)),
                    QStringLiteral("to try again: %1").arg(command)});
            return;
        }
        run->phase = Phase::RollbackReadBack;
        running->job = running->camera->compare(run->rollbackTo);
        watchJob(index, running, running->job, true);
        running->job->start();
        return;
    case Phase::RollbackReadBack: {
        QStringList errors;
        if (!rolledBack(running, job, failures, run->backup, run->sent.count, &errors)) {
            errors.append(QStringLiteral("to try again: %1").arg(command));
            failed(errors);
            return;
        }
        run->rollback.insert(QStringLiteral("result"), QStringLiteral("ok"));
        applyEnded(index, running, applyStatus(*running, ExitRequestsFailed));
        return;
    }
    default:
        return;
    }
}

void FleetCaptures::applyEnded(int index, Running *done, int status)
{
    const std::unique_ptr<Running> running(m_running.take(index));
    Q_ASSERT(running.get() == done);
    running->camera->deleteLater();
    const ApplyRun &run = *running->applied;

    // The camera's report, as its own run of apply FILE --camera writes it with --json.
    QJsonObject report = cameraReport(*running, QStringLiteral("apply"), run.report);
    report.insert(QStringLiteral("file"), running->wanted->path);
    if (!run.rollback.isEmpty())
        report.insert(QStringLiteral("rollback"), run.rollback);
    // The file's missing secrets are said before any request; a refusal for want of one
    // first of all, as it is why nothing was sent.
    const QStringList before = running->wanted->errors + running->warnings;
    changeEnded(index, *running, report, run.refusedForSecrets ? run.errors + before : before + run.errors, status);
}

// The phase and not the kind of job decides, as one ApplyJob is still reading in Plan and already
// changing the camera in Send.
void FleetCaptures::interruptApply(Running *running)
{
    using Phase = ApplyRun::Phase;
    const ApplyRun &run = *running->applied;
    // A change's request in flight finishes, so that what reached the camera is known;
    // a reading changes nothing and stops at once.
    if (run.phase == Phase::Send || run.phase == Phase::RollbackSend)
        running->job->stop();
    else
        running->job->cancel();
}

} // namespace KestruneCli
