// rollback over an inventory, in the tool's one process: each camera put back to its own
// newest backup as its own run of rollback --camera does it (rollBack() in changes.cpp):
// the backup applied with prune, the camera saved as a new backup first, read back.

#include "fleetcaptures.h"

#include <QFileInfo>
#include <QJsonObject>

#include <Kestrune/camera.h>

#include "camerasession.h"
#include "changes.h"
#include "jsonreport.h"

namespace KestruneCli {

// One camera's rollback: planned (the camera saved as a new backup), sent, read back.
struct RollbackRun {
    enum class Phase { Plan, Send, ReadBack } phase = Phase::Plan;
    QString file;         // the backup rolled back to, as found
    QJsonObject report;   // what the rollback adds to the camera's document
    QJsonObject rollback; // its "rollback": the backup, what was sent, how it ended
    QStringList errors;
    QStringList planned;
    SentRequests sent;
    QString failed; // the first request that failed, and why
    QString failure;
    int status = -1; // decided once planned, when nothing is sent
};

bool FleetCaptures::findRollbackFile(Running *running, QString *problem)
{
    auto run = std::make_shared<RollbackRun>();
    QStringList notes;
    QJsonArray skipped;
    run->file = findNewestBackup(running->options, &notes, &skipped, problem);
    if (run->file.isEmpty())
        return false;
    if (const QString bad = configFileProblem(run->file); !bad.isEmpty()) {
        *problem = bad;
        return false;
    }
    if (!skipped.isEmpty())
        run->report.insert(QStringLiteral("skipped"), skipped);
    running->notes += notes;
    running->rolled = run;
    running->wanted = readWanted(QFileInfo(run->file).absoluteFilePath());
    return true;
}

Kestrune::Job *FleetCaptures::startRollbackRun(Running *running)
{
    RollbackRun *run = running->rolled.get();
    run->rollback.insert(QStringLiteral("backup"), running->wanted->path);
    Kestrune::ApplyJob *job = running->camera->apply(running->wanted->configuration, Kestrune::ApplyMode::Prune);
    job->setAddsWithoutSecrets(running->options.withoutSecrets);
    // Direct: the camera is saved, or the job stopped, before its first request goes.
    connect(job, &Kestrune::ApplyJob::planned, this,
            [this, running](Kestrune::ApplyJob *planned) { rollbackPlanned(running, planned); }, Qt::DirectConnection);
    watchSent(job, &run->sent, &run->failed, &run->failure);
    return job;
}

void FleetCaptures::rollbackPlanned(Running *running, Kestrune::ApplyJob *job)
{
    RollbackRun *run = running->rolled.get();
    const QString camera = running->options.camera;
    run->planned = job->requests();
    run->report.insert(QStringLiteral("changed"), !run->planned.isEmpty());
    if (m_signal != 0) {
        job->cancel();
        run->errors.append(QStringLiteral("interrupted: nothing sent to %1").arg(camera));
        run->status = ExitInterrupted + m_signal;
        return;
    }
    if (run->planned.isEmpty()) {
        run->rollback.insert(QStringLiteral("sent"), QJsonArray());
        run->rollback.insert(QStringLiteral("result"), QStringLiteral("ok"));
        running->notes.append(QStringLiteral("%1 already holds %2: no change sent").arg(camera, printable(run->file)));
        run->status = ExitOk;
        return;
    }
    // What the camera holds now is kept too: the rollback can be undone.
    const QString saved = backUpBeforeSending(running, job, QStringLiteral("rollback"), &run->errors);
    if (saved.isEmpty()) {
        run->status = ExitBadInput;
        return;
    }
    run->report.insert(QStringLiteral("backup"), saved);
    running->withoutSecrets = job->unknownSecrets();
    run->phase = RollbackRun::Phase::Send;
}

void FleetCaptures::rollbackRunStep(int index, Running *running)
{
    using Phase = RollbackRun::Phase;
    RollbackRun *run = running->rolled.get();
    Kestrune::Job *job = running->job;
    const QString camera = running->options.camera;
    const QString command = rollbackCommand(running->options, run->file);
    // The status of the camera's own run by its session's rule, or @p otherwise when nothing failed.
    const auto status = [&](int otherwise) {
        if (running->interrupted)
            return ExitInterrupted + m_signal;
        if (running->failures.isEmpty())
            return otherwise;
        return stopsTheCamera(job->error()) ? int(ExitCameraProblem) : int(ExitRequestsFailed);
    };
    const auto failed = [&](const QStringList &errors, int otherwise) {
        run->errors += errors;
        run->rollback.insert(QStringLiteral("result"), QStringLiteral("failed"));
        rollbackRunEnded(index, running, status(otherwise));
    };
    switch (run->phase) {
    case Phase::Plan: {
        if (run->status >= 0) {
            rollbackRunEnded(index, running, run->status);
            return;
        }
        if (running->interrupted) {
            run->errors.append(QStringLiteral("interrupted: nothing sent to %1").arg(camera));
            rollbackRunEnded(index, running, ExitInterrupted + m_signal);
            return;
        }
        // The camera could not be read for the plan.
        QStringList errors = failureErrors(running->failures, job->error(), job->errorString(), running->access, m_probes);
        errors.append(QStringLiteral("rollback failed: %1")
                          .arg(running->failures.isEmpty() ? printable(job->errorString()) : readWholeError(running->failures)));
        failed(errors, ExitBadInput);
        return;
    }
    case Phase::Send:
        run->rollback.insert(QStringLiteral("sent"), QJsonArray::fromStringList(run->sent.urls));
        if (!run->failed.isEmpty() || run->sent.count != run->planned.size()) {
            QStringList errors;
            errors.append(!run->failed.isEmpty()
                              ? QStringLiteral("rollback failed: %1").arg(failureLine(run->failed, run->failure))
                              : QStringLiteral("rollback stopped after %1 of %2 requests").arg(run->sent.count).arg(run->planned.size()));
            errors.append(QStringLiteral("to try again: %1").arg(command));
            failed(errors, ExitRequestsFailed);
            return;
        }
        run->phase = Phase::ReadBack;
        running->job = running->camera->compare(running->wanted->configuration);
        watchJob(index, running, running->job, true);
        running->job->start();
        return;
    case Phase::ReadBack: {
        QStringList errors;
        if (!rolledBack(running, job, running->failures, run->file, run->sent.count, &errors)) {
            errors.append(QStringLiteral("to try again: %1").arg(command));
            failed(errors, ExitRequestsFailed);
            return;
        }
        run->rollback.insert(QStringLiteral("result"), QStringLiteral("ok"));
        rollbackRunEnded(index, running, ExitOk);
        return;
    }
    }
}

QString FleetCaptures::backUpBeforeSending(Running *running, Kestrune::ApplyJob *job, const QString &change, QStringList *errors)
{
    const Kestrune::Configuration captured = job->camera();
    QString problem;
    const QString saved = writeBackupFile(
        running->options, [&captured](const QString &path) { return captured.save(path); }, &problem);
    if (saved.isEmpty()) {
        job->cancel();
        *errors += QStringList {problem, QStringLiteral("nothing sent")};
        return QString();
    }
    running->notes.append(QStringLiteral("backup of %1 before the %2: %3").arg(running->options.camera, change, printable(saved)));
    return saved;
}

bool FleetCaptures::rolledBack(Running *running, Kestrune::Job *job, const QJsonArray &failures, const QString &file, int sent,
                               QStringList *errors)
{
    const QString camera = running->options.camera;
    const bool read = job->error() == Kestrune::Job::Error::NoError && !running->interrupted;
    const QList<Kestrune::ObjectDifference> left =
        read ? stillDiffering(static_cast<Kestrune::CompareJob *>(job)->differences(), true) : QList<Kestrune::ObjectDifference>();
    if (!read) {
        errors->append(QStringLiteral("rollback sent, but the camera could not be read back: %1")
                           .arg(failures.isEmpty() ? QStringLiteral("capture cancelled") : readWholeError(failures)));
        return false;
    }
    if (!left.isEmpty()) {
        errors->append(QStringLiteral("rollback sent, but %1 does not hold %2: %3 still differ")
                           .arg(camera, printable(file), counted(int(left.size()), "object", "objects")));
        *errors += stillDifferingLines(left);
        return false;
    }
    running->notes.append(QStringLiteral("rolled back: %1 holds %2 again (%3)").arg(camera, printable(file), counted(sent, "request", "requests")));
    return true;
}

void FleetCaptures::rollbackRunEnded(int index, Running *done, int status)
{
    const std::unique_ptr<Running> running(m_running.take(index));
    Q_ASSERT(running.get() == done);
    running->camera->deleteLater();
    const RollbackRun &run = *running->rolled;

    // The camera's report, as its own run of rollback --camera writes it with --json.
    QJsonObject report = cameraReport(*running, QStringLiteral("rollback"), run.report);
    report.insert(QStringLiteral("file"), running->wanted->path);
    report.insert(QStringLiteral("rollback"), run.rollback);
    changeEnded(index, *running, report, running->wanted->errors + running->warnings + run.errors, status);
}

void FleetCaptures::interruptRollback(Running *running)
{
    // A change's request in flight finishes, so that what reached the camera is known;
    // a reading changes nothing and stops at once.
    if (running->rolled->phase == RollbackRun::Phase::Send)
        running->job->stop();
    else
        running->job->cancel();
}

} // namespace KestruneCli
