#include "fleetcaptures.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QSslCertificate>
#include <QThreadPool>
#include <QUrl>

#include <sys/resource.h>

#include <Kestrune/camera.h>
#include <Kestrune/objectkinds.h>

#include "cameraaccess.h"
#include "cameraprobe.h"
#include "camerasession.h"
#include "changes.h"
#include "jsonreport.h"
#include "knowncameras.h"
#include "secrets.h"

namespace KestruneCli {

namespace {

// Running cameras side by side on one network manager.
constexpr int CamerasPerManager = 16;

// A running camera holds a connection, and the run a few more descriptors: with --jobs at
// its highest that can pass the usual soft limit of 1024.
void raiseDescriptorLimit()
{
    // Lifts the soft limit to the hard one, which a process may do without privileges: from 1024
    // to 4096 where those are the two limits. A failure is passed over, and the run goes on with
    // the limit it has.
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// The camera's errors as its own run prints them, but for the warnings it printed already.
void addStandardError(FleetResult *result, const QStringList &errors, const QStringList &said)
{
    for (const QString &line : errors) {
        if (!said.contains(line))
            result->standardError += QLatin1String("kestrune: ") + line + QLatin1Char('\n');
    }
}

// Chooses the exit status. It differs from stopsTheCamera() in CameraDidNotAnswer: that counts as
// the camera's trouble, but does not by itself keep a replay from sending its requests.
bool isCameraProblem(Kestrune::Job::Error error)
{
    using Error = Kestrune::Job::Error;
    return error == Error::CameraUnreachable || error == Error::CameraDidNotAnswer || error == Error::LoginRefused
        || error == Error::CertificateRefused;
}

} // namespace

// Tells whether sending anything more to the camera is pointless. CameraDidNotAnswer is left out
// on purpose of the sequence: replayStep() goes on to the restore after a capture that ended with
// it, and the apply counts it among failed requests.
bool stopsTheCamera(Kestrune::Job::Error error)
{
    using Error = Kestrune::Job::Error;
    return error == Error::CameraUnreachable || error == Error::LoginRefused || error == Error::CertificateRefused;
}

QStringList failureErrors(const QJsonArray &failures, Kestrune::Job::Error error, const QString &errorString,
                          const CameraAccess &access, bool probe)
{
    QStringList errors;
    const qsizetype failed = failures.size();
    const auto firstFailure = [&failures] {
        const QJsonObject first = failures.at(0).toObject();
        return failureLine(first.value(QStringLiteral("request")).toString(), first.value(QStringLiteral("error")).toString());
    };
    if (failed == 0 && error != Kestrune::Job::Error::NoError && error != Kestrune::Job::Error::Cancelled)
        errors.append(printable(errorString));
    else if (failed == 1)
        errors.append(QLatin1String("request failed: ") + firstFailure());
    else if (failed > 1)
        errors += QStringList {QStringLiteral("%1 requests failed").arg(failed), QLatin1String("first failure: ") + firstFailure()};
    using Error = Kestrune::Job::Error;
    if (error == Error::LoginRefused || error == Error::CameraUnreachable || error == Error::CameraDidNotAnswer
        || error == Error::CertificateRefused) {
        const QString text = failed > 0 ? failures.at(0).toObject().value(QStringLiteral("error")).toString() : errorString;
        if (const QString hint = access.hint(error, text, probe); !hint.isEmpty())
            errors.append(hint);
    }
    return errors;
}

// Empty when nothing failed, so callers ask for it only with failures or put a text of their own
// in its place. Reading entry 0 of an empty list does no harm here: it gives an undefined value
// and from that empty strings.
QString readWholeError(const QJsonArray &failures)
{
    const qsizetype failed = failures.size();
    const QJsonObject first = failures.at(0).toObject();
    const QString url = first.value(QStringLiteral("request")).toString();
    const QString error = first.value(QStringLiteral("error")).toString();
    if (failed == 1)
        return printable(QStringLiteral("the camera could not be read whole: 1 request failed: %1: %2").arg(url, error));
    // The number is filled in first, by itself, and the two texts together in one call. arg() with
    // several strings replaces them in one pass, so a "%20" inside the address is not taken for a
    // place to fill with the error.
    if (failed > 1)
        return printable(QStringLiteral("the camera could not be read whole: %1 requests failed, the first: %2: %3")
                             .arg(failed)
                             .arg(url, error));
    return QString();
}

bool wantedFolder(const Options &options)
{
    const QString &command = options.command;
    return !options.inventory.isEmpty() && options.positional.size() == 1
        && (command == QLatin1String("apply") || command == QLatin1String("plan") || command == QLatin1String("diff"))
        && QFileInfo(options.positional.first()).isDir();
}

FleetCaptures::FleetCaptures(const QList<FleetJob> &jobs, int parallel, const Options &options, QObject *parent)
    : FleetRunner(parent)
    , m_jobs(jobs)
    , m_withFile(!jobs.isEmpty()
                 && (jobs.first().options.command == QLatin1String("diff") || jobs.first().options.command == QLatin1String("plan")
                     || jobs.first().options.command == QLatin1String("replay")
                     || jobs.first().options.command == QLatin1String("apply")))
    , m_plan(!jobs.isEmpty() && jobs.first().options.command == QLatin1String("plan"))
    , m_reset(!jobs.isEmpty() && jobs.first().options.command == QLatin1String("reset"))
    , m_dryRun(m_reset && options.dryRun)
    , m_replay(!jobs.isEmpty() && jobs.first().options.command == QLatin1String("replay"))
    , m_resetFirst(m_replay && options.resetFirst)
    , m_apply(!jobs.isEmpty() && jobs.first().options.command == QLatin1String("apply"))
    , m_rollback(!jobs.isEmpty() && jobs.first().options.command == QLatin1String("rollback"))
    , m_replayPlan(m_plan
                   && (options.replayPlan
                       || (!wantedFolder(options)
                           && Kestrune::Configuration::formatOfFile(options.positional.value(0))
                               != Kestrune::Configuration::FileFormat::Faithful)))
    , m_folder(m_withFile && !m_replay && wantedFolder(options))
    , m_options(options)
    , m_probes(jobs.size() == 1)
    , m_parallel(qMax(1, parallel))
{
}

FleetCaptures::~FleetCaptures()
{
    // run() returns only once every file is saved; a save still queued would use this.
    Q_ASSERT(m_saving == 0);
    // The cameras before the managers they borrow, and before the runs that point at them.
    qDeleteAll(findChildren<Kestrune::Camera *>(QString(), Qt::FindDirectChildrenOnly));
    // After the cameras, whose jobs go with them: the jobs' handlers hold bare pointers to these
    // records.
    qDeleteAll(m_running);
}

QList<FleetResult> FleetCaptures::run()
{
    m_results.clear();
    for (const FleetJob &job : std::as_const(m_jobs)) {
        FleetResult result;
        result.camera = job.camera;
        m_results.append(result);
    }
    if (m_jobs.isEmpty())
        return m_results;
    raiseDescriptorLimit();
    if (m_withFile && !m_replayPlan && !m_replay && !m_folder)
        m_file = readWanted(QFileInfo(m_options.positional.first()).absoluteFilePath());
    if (m_replay) {
        // Read once for all cameras, with its secrets filled in as each camera's run would.
        const QString file = QFileInfo(m_options.positional.first()).absoluteFilePath();
        const ResolvedFile resolved(file, m_options.secretsFile);
        QString error;
        if (!resolved.error().isEmpty())
            m_fileProblem = printable(resolved.error());
        else if (!m_wanted.load(resolved.path(), &error))
            m_fileProblem = printable(error);
        else
            m_fileFormat = Kestrune::Configuration::formatOfFile(resolved.path());
        // Counted as a camera's own replay counts them: in the text of a file of the first format.
        if (m_fileProblem.isEmpty())
            m_fileObjects = m_fileFormat == Kestrune::Configuration::FileFormat::First || m_wanted.isEmpty()
                ? objectCountsOfFile(resolved.path())
                : objectCounts(m_wanted);
        if (!resolved.filled().isEmpty())
            printNote(m_options, QStringLiteral("%1 taken from %2")
                                     .arg(printable(resolved.filled().join(QLatin1String(", "))),
                                          printable(resolved.sourceOf(resolved.filled().constFirst()))));
        // Only where a camera's object stays is that true; an apply job refuses to add one
        // without its secret.
        for (const QString &name : resolved.missing())
            m_fileErrors.append(QStringLiteral("%1: no secret for %2: not sent where the camera keeps its own")
                                    .arg(printable(file), printable(name)));
    }
    if (m_replay && m_fileProblem.isEmpty()) {
        // The replay's requests, planned once: reported also for a camera that got none.
        QNetworkAccessManager manager;
        Kestrune::Camera planner(&manager);
        const std::unique_ptr<Kestrune::RestoreJob> restore(planner.restore(m_wanted, m_fileFormat));
        m_replayTotal = int(restore->totalAmount());
        // A replay adds every object anew: refused before any camera is reset or sent to.
        if (!restore->unknownSecrets().isEmpty() && !m_options.withoutSecrets)
            m_fileProblem = QStringLiteral("%1: no secret for %2, whose object must be added anew; nothing sent: give "
                                           "them in %3 or with --secrets FILE, or add the objects without them with "
                                           "--without-secrets")
                                .arg(printable(m_options.positional.first()),
                                     printable(restore->unknownSecrets().join(QLatin1String(", "))),
                                     printable(secretsFileOf(m_options.positional.first())));
    }
    QEventLoop loop;
    connect(this, &FleetRunner::allFinished, &loop, &QEventLoop::quit);
    startNext();
    if (m_done < m_jobs.size())
        loop.exec();
    return m_results;
}

std::shared_ptr<const WantedFile> FleetCaptures::readWanted(const QString &path) const
{
    auto wanted = std::make_shared<WantedFile>();
    wanted->path = path;
    wanted->refusesFirst = !m_replayPlan
        && Kestrune::Configuration::formatOfFile(path) == Kestrune::Configuration::FileFormat::First;
    const ResolvedFile resolved(path, m_options.secretsFile);
    QString error;
    if (!resolved.error().isEmpty())
        wanted->problem = printable(resolved.error());
    else if (m_replayPlan ? !wanted->configuration.load(resolved.path(), &error)
                          : !loadWanted(resolved.path(), &wanted->configuration, &error))
        wanted->problem = printable(error); // as each camera's own run is refused it, the same words
    if (!resolved.filled().isEmpty())
        printNote(m_options, QStringLiteral("%1 taken from %2")
                                 .arg(printable(resolved.filled().join(QLatin1String(", "))),
                                      printable(resolved.sourceOf(resolved.filled().constFirst()))));
    // Only where a camera's object stays is that true; an apply job refuses to add one
    // without its secret.
    for (const QString &name : resolved.missing())
        wanted->errors.append(QStringLiteral("%1: no secret for %2: not sent where the camera keeps its own")
                                  .arg(printable(path), printable(name)));
    return wanted;
}

void FleetCaptures::interrupt(int signalNumber)
{
    if (m_signal != 0)
        return;
    m_signal = signalNumber;
    // A capture changes nothing: the request in flight is aborted and nothing more is sent.
    // A reset's request in flight finishes, so that what reached the camera is known.
    for (Running *running : std::as_const(m_running)) {
        running->interrupted = true;
        if (running->applied) {
            interruptApply(running);
            continue;
        }
        if (running->rolled) {
            interruptRollback(running);
            continue;
        }
        if (running->phase == Running::Phase::Reset || running->phase == Running::Phase::Restore)
            running->job->stop();
        else
            running->job->cancel();
    }
    startNext();
}

void FleetCaptures::startNext()
{
    while (m_signal != 0 && m_next < m_jobs.size()) {
        FleetResult &result = m_results[m_next++];
        result.status = ExitInterrupted + m_signal;
        result.summary = QStringLiteral("not started: interrupted");
        ++m_done;
        Q_EMIT cameraFinished(result, m_done, int(m_jobs.size()));
    }
    while (m_signal == 0 && stoppedAfter() > 0 && m_next < m_jobs.size()) {
        FleetResult &result = m_results[m_next++];
        notStarted(&result, stoppedAfter());
        ++m_done;
        Q_EMIT cameraFinished(result, m_done, int(m_jobs.size()));
    }
    // A capture being saved still counts: --jobs bounds what the run holds, files included.
    while (m_running.size() + m_saving < m_parallel && m_next < m_jobs.size()
           && mayStart(m_next, int(m_running.size()) + m_saving)) {
        const int index = m_next++;
        auto running = std::make_unique<Running>();
        if (start(index, running.get())) {
            m_running.insert(index, running.release());
            continue;
        }
        FleetResult &result = m_results[index];
        result.summary = fleetSummary(m_jobs.at(index).options.command, result);
        ++m_done;
        Q_EMIT cameraFinished(result, m_done, int(m_jobs.size()));
    }
    if (m_done == m_jobs.size())
        Q_EMIT allFinished();
}

// The connection's key in a network manager: the host and the port.
static QString connectionKey(const Options &options)
{
    const QUrl url(QStringLiteral("x://") + options.address);
    return url.host().toLower() + QLatin1Char(':') + QString::number(url.port(options.https ? 443 : 80));
}

Kestrune::Camera *FleetCaptures::newCamera(const Options &options)
{
    if (m_sharedAddresses.isEmpty() && !m_jobs.isEmpty()) {
        QHash<QString, int> names;
        for (const FleetJob &job : std::as_const(m_jobs))
            ++names[connectionKey(job.options)];
        for (auto name = names.cbegin(); name != names.cend(); ++name) {
            if (name.value() > 1)
                m_sharedAddresses.insert(name.key());
        }
        m_sharedAddresses.insert(QString()); // looked for once
    }
    QNetworkAccessManager *manager = nullptr;
    if (m_sharedAddresses.contains(connectionKey(options))) {
        // Names of one address each on a manager of their own, gone with the camera: on a
        // shared one, a connection another name opened, its certificate judged by that
        // name's trust, could carry this one's requests.
        manager = new QNetworkAccessManager;
    } else {
        // A manager reads its replies on a thread of its own: a few, made once and shared in
        // turn, spread the fleet's replies over as many threads without one per camera.
        const int wanted = (m_parallel + CamerasPerManager - 1) / CamerasPerManager;
        const int turn = m_managerTurn++ % wanted;
        if (turn == m_managers.size())
            m_managers.append(new QNetworkAccessManager(this));
        manager = m_managers.at(turn);
    }
    auto *camera = new Kestrune::Camera(manager, this);
    if (!manager->parent())
        manager->setParent(camera);
    // The camera's connection closes when its last request is done: a fleet holds a
    // connection per running camera, not one per camera it has reached.
    camera->setKeepsConnection(false);
    return camera;
}

bool FleetCaptures::start(int index, Running *running)
{
    const FleetJob &job = m_jobs.at(index);
    FleetResult &result = m_results[index];
    // What the camera's own run would have said and reported before sending anything.
    const auto fail = [this, &result, &job](int status, const QString &why, const QStringList &before = {}) {
        const QStringList errors = before + QStringList {why};
        result.status = status;
        result.standardError = QStringLiteral("kestrune: ") + errors.join(QLatin1String("\nkestrune: "));
        result.report = QJsonObject {{QStringLiteral("command"), job.options.command},
                                     {QStringLiteral("camera"), job.camera.address},
                                     {QStringLiteral("format_version"), JsonFormatVersion},
                                     {QStringLiteral("errors"), QJsonArray::fromStringList(errors)},
                                     {QStringLiteral("failed_requests"), 0},
                                     {QStringLiteral("failures"), QJsonArray()},
                                     {QStringLiteral("status"), status},
                                     {QStringLiteral("result"), Report::resultName(status)}};
        if (m_withFile && !m_replay)
            result.report.insert(QStringLiteral("file"), QFileInfo(job.options.positional.value(job.options.positional.size() - 1)).absoluteFilePath());
        if (m_plan)
            result.report.insert(QStringLiteral("planned"), QJsonArray());
        return false;
    };
    QString problem;
    Options &options = running->options;
    options = job.options;
    if (!m_withFile && !m_reset && !m_rollback) {
        problem = notARegularFile(job.output);
        if (!problem.isEmpty()) {
            // Found before the camera's own run would have started: no report of it.
            result.status = ExitBadInput;
            result.standardError = QStringLiteral("kestrune: not started: %1: %2").arg(job.output, problem);
            return false;
        }
        // The new file is made where it is written, on the worker: made here, beside the
        // workers' renames in the same folder, it would hold up every camera's run.
        running->output = std::make_unique<StagedFile>(job.output);
        options.output = job.output;
    }
    if (!job.optionsProblem.isEmpty())
        return fail(ExitBadInput, job.optionsProblem);
    options.secretsBeside = m_options.secretsBeside; // the backup's, no option of the camera's run
    // Read from the file alone, as the camera's own run plans a replay: no login, no request.
    if (m_replayPlan)
        return replayPlanned(index, options);
    if (m_folder) {
        // The camera's own file, as its own run of the command on it would read it.
        const QString file = options.positional.value(0);
        if (m_plan && Kestrune::Configuration::formatOfFile(file) != Kestrune::Configuration::FileFormat::Faithful)
            return replayPlanned(index, options);
        running->wanted = readWanted(file);
    } else if (m_withFile && !m_replay) {
        running->wanted = m_file;
    } else if (m_rollback && !findRollbackFile(running, &problem)) {
        return fail(ExitBadInput, problem);
    }
    if (job.sharedPassword)
        options.password = m_options.password;
    else if (!options.passwordFile.isEmpty() && !(problem = readPasswordFile(options.passwordFile, &options.password)).isEmpty())
        return fail(ExitBadInput, problem);

    auto *camera = newCamera(options);
    running->camera = camera;
    QString note;
    if (const int status = running->access.setUp(options, &problem, &note); status != ExitOk) {
        delete camera;
        running->camera = nullptr;
        return fail(status, problem);
    }
    running->access.configure(camera);
    // What the camera gives new objects, learned by its own apply: compared and planned
    // with as the camera's own run does.
    if (running->wanted)
        camera->setCameraDefaults(cameraDefaults(options));
    if (!note.isEmpty() && m_options.verbose)
        printNote(m_options, QStringLiteral("%1: %2").arg(job.camera.name, note));

    // Said on stderr as the camera asks, before the password goes out readable, as a
    // camera's own run says it, and kept in its report.
    connect(camera, &Kestrune::Camera::authenticationSchemeChanged, this,
            [running](Kestrune::Job *, Kestrune::AuthenticationScheme scheme) {
                const QString warning = running->access.basicWarning(scheme);
                if (warning.isEmpty() || !running->warnings.isEmpty())
                    return;
                running->warnings.append(warning);
                printCameraError(warning);
            });
    if (m_replay && !m_fileProblem.isEmpty()) {
        delete camera;
        running->camera = nullptr;
        return fail(ExitBadInput, m_fileProblem);
    }
    if (running->wanted && !running->wanted->problem.isEmpty()) {
        delete camera;
        running->camera = nullptr;
        // The file's missing secrets are said before it is refused, as its own diff or apply says them.
        return fail(ExitBadInput, running->wanted->problem, running->wanted->refusesFirst ? running->wanted->errors : QStringList());
    }
    Kestrune::Job *capture = nullptr;
    if (m_apply)
        capture = startApply(index, running);
    else if (m_rollback)
        capture = startRollbackRun(running);
    else if (m_plan)
        capture = camera->plan(running->wanted->configuration, options.replace ? Kestrune::ApplyMode::Replace
                                         : options.prune ? Kestrune::ApplyMode::Prune
                                                         : Kestrune::ApplyMode::Merge);
    else if (m_replay && m_replayTotal == 0 && !m_resetFirst)
        capture = camera->restore(m_wanted, m_fileFormat), running->phase = Running::Phase::Restore,
        capture->setAddsWithoutSecrets(options.withoutSecrets);
    else if (m_replay) {
        Kestrune::CaptureJob *reading = camera->capture(); // what is there already, to warn of doubling it
        reading->setReadsLimits(m_resetFirst); // and what the emptied camera can hold
        capture = reading;
    }
    else if (m_withFile)
        capture = camera->compare(running->wanted->configuration);
    else if (m_dryRun)
        capture = camera->planReset(); // read, and nothing removed
    else if (m_reset)
        capture = camera->capture(); // a reset's first, for its counts and backup
    else
        capture = camera->capture(options.format == 1 ? Kestrune::Configuration::FileFormat::First
                                                      : Kestrune::Configuration::FileFormat::Faithful);
    running->job = capture;
    watchJob(index, running, capture, true);
    capture->start();
    return true;
}

// What saving a capture gave: done on a worker thread, so that the cameras' files are
// written and flushed to disk side by side, as the cameras' own runs would.
struct CaptureSaved {
    QJsonObject counts;
    QStringList possible;
    QStringList omitted;
    // At most one of the two is set, since commit() is tried only after a write that worked.
    // report() tells them apart: after a failed write the camera still has its report, after a
    // failed commit it has none.
    QString writeError;  // the file could not be written
    QString commitError; // it could not be put in place
};

static CaptureSaved saveCapture(const Kestrune::Configuration &configuration, const Options &options, StagedFile *output)
{
    CaptureSaved saved;
    QString error;
    if (!output->create(&error)) {
        saved.commitError = error;
        return saved;
    }
    if (options.format == 1) {
        // Counted in the file's text, as the camera's own run counts a file of this format;
        // the format keeps no references, and leaves out what it cannot store without a word.
        saved.counts = objectCountsOfText(QString::fromUtf8(configuration.toFirstFormatFile()));
        if (!configuration.save(output->stagingPath(), Kestrune::Configuration::FileFormat::First, &error))
            saved.writeError = error.isEmpty() ? QStringLiteral("not written") : error;
        else if (!output->commit(&error))
            saved.commitError = error;
        return saved;
    }
    const bool redact = options.redact || options.secretsBeside;
    for (const Kestrune::KindName &kind : Kestrune::KindNames)
        saved.counts.insert(QLatin1String(kind.element),
                            int(configuration.objects(Kestrune::ConfigurationObject::Kind(int(kind.kind))).size()));
    saved.possible = configuration.possibleReferences();
    saved.omitted = configuration.omissions();
    bool written = false;
    if (redact) {
        QList<Secret> secrets;
        const QString text = redactSecrets(QString::fromUtf8(configuration.toFaithfulFile()), &secrets);
        // The secrets file first, and the camera's file only ever with placeholders: a run
        // stopped anywhere leaves no readable secret in the camera's file.
        if (options.secretsBeside && !writeSecretsFile(secretsFileOf(output->path()), secrets, &error)) {
            saved.writeError = QStringLiteral("secrets not separated: %1").arg(error);
            return saved;
        }
        written = writeFileInPlace(output->stagingPath(), text.toUtf8(), false, &error);
    } else {
        written = configuration.save(output->stagingPath(), &error);
    }
    if (!written)
        saved.writeError = error.isEmpty() ? QStringLiteral("not written") : error;
    else if (!output->commit(&error))
        saved.commitError = error;
    return saved;
}

// Used for every job that a camera is given. Failures are added up over all of them, which is why
// later steps note how many there were before their own. @p recordFailures is false for the
// read-back after a failed reset, whose failures would otherwise count as the reset's.
void FleetCaptures::watchJob(int index, Running *running, Kestrune::Job *job, bool recordFailures)
{
    const QString name = m_jobs.at(index).camera.name;
    connect(job, &Kestrune::Job::requestFailed, this,
            [this, running, name, recordFailures](const QString &url, const QString &error) {
                if (recordFailures)
                    running->failures.append(QJsonObject {{QStringLiteral("request"), url}, {QStringLiteral("error"), error}});
                if (m_options.verbose)
                    printNote(m_options, QStringLiteral("%1: request failed: %2").arg(name, failureLine(url, error)));
            });
    if (m_options.verbose) {
        connect(job, &Kestrune::Job::progress, this, [this, name](Kestrune::Job *, qint64 processed, qint64 total) {
            printNote(m_options, QStringLiteral("%1: Request sent (%2 of %3 done)").arg(name).arg(processed).arg(total));
        });
    }
    // Hands on the index and not the pointer, so that captureFinished() looks the camera up and
    // finds nothing if it has already been taken out.
    connect(job, &Kestrune::Job::finished, this, [this, index] { captureFinished(index); });
}

void FleetCaptures::captureFinished(int index)
{
    if (m_dryRun) {
        resetPlanned(index);
        return;
    }
    if (m_apply) {
        if (Running *running = m_running.value(index))
            applyStep(index, running);
        return;
    }
    if (m_rollback) {
        if (Running *running = m_running.value(index))
            rollbackRunStep(index, running);
        return;
    }
    if (m_reset || m_replay) {
        if (Running *running = m_running.value(index))
            (m_reset || (m_resetFirst && running->phase != Running::Phase::Restore)) ? resetStep(index, running)
                                                                                     : replayStep(index, running);
        return;
    }
    Running *running = m_running.take(index);
    if (!running)
        return;
    if (m_withFile) {
        compared(index, running);
        return;
    }
    auto *capture = static_cast<Kestrune::CaptureJob *>(running->job);
    if (running->interrupted || capture->error() != Kestrune::Job::Error::NoError) {
        report(index, running, nullptr);
        return;
    }
    // The configuration goes to the worker whole; nothing here touches it meanwhile. The
    // job goes with its camera now, its connection already closed: a camera waiting for its
    // file to be written holds neither.
    const Kestrune::Configuration configuration = capture->configuration();
    running->job = nullptr;
    running->camera->deleteLater();
    running->camera = nullptr;
    ++m_saving;
    QThreadPool::globalInstance()->start([this, index, running, configuration] {
        auto *saved = new CaptureSaved(saveCapture(configuration, running->options, running->output.get()));
        QMetaObject::invokeMethod(
            this,
            [this, index, running, saved] {
                --m_saving;
                report(index, running, saved);
                delete saved;
            },
            Qt::QueuedConnection);
    });
}

void FleetCaptures::report(int index, Running *done, const CaptureSaved *saved)
{
    const std::unique_ptr<Running> running(done);
    // The camera of a failed capture, and with it its job, goes once this report is
    // written: its job is read here. A saved capture's went before it was saved.
    if (running->camera)
        running->camera->deleteLater();
    const FleetJob &job = m_jobs.at(index);
    FleetResult &result = m_results[index];
    // The job, when the capture failed; gone with its camera once it was saved.
    Kestrune::Job *capture = running->job;
    const QString file = job.output;

    // The camera's report, as its own run writes it with --json.
    QJsonObject report = cameraReport(*running, QStringLiteral("capture"));
    QStringList errors = running->warnings;
    int status = ExitOk;
    if (!saved && running->interrupted) {
        status = ExitInterrupted + m_signal;
        errors.append(QStringLiteral("capture interrupted: %1 not written").arg(printable(file)));
    } else if (!saved) {
        status = isCameraProblem(capture->error()) ? ExitCameraProblem : ExitRequestsFailed;
        errors += failureErrors(running->failures, capture->error(), capture->errorString(), running->access, m_probes);
        errors.append(QStringLiteral("capture incomplete: %1 not written").arg(printable(file)));
    } else if (!saved->commitError.isEmpty()) {
        // As a camera's own run that could not be put in place: no report of it.
        result.report = QJsonObject();
        result.standardError = QStringLiteral("kestrune: not saved: ") + saved->commitError;
        finish(index, ExitBadInput);
        return;
    } else {
        report.insert(QStringLiteral("objects"), saved->counts);
        for (const QString &line : saved->possible)
            errors.append(printable(line));
        if (!saved->possible.isEmpty())
            report.insert(QStringLiteral("possible_references"), QJsonArray::fromStringList(saved->possible));
        if (!saved->writeError.isEmpty()) {
            status = ExitBadInput;
            errors.append(QStringLiteral("%1; the capture is not saved").arg(printable(saved->writeError)));
        } else {
            report.insert(QStringLiteral("file"), file);
            if (!saved->omitted.isEmpty()) {
                for (const QString &line : saved->omitted)
                    errors.append(QLatin1String("not kept: ") + printable(line));
                errors.append(QStringLiteral("capture incomplete: %1 %2 not kept (listed in the file too)")
                                  .arg(saved->omitted.size())
                                  .arg(saved->omitted.size() == 1 ? QLatin1String("parameter") : QLatin1String("parameters")));
                report.insert(QStringLiteral("not_kept"), QJsonArray::fromStringList(saved->omitted));
                status = ExitCaptureIncomplete;
            }
        }
    }
    report.insert(QStringLiteral("errors"), QJsonArray::fromStringList(errors));
    report.insert(QStringLiteral("status"), status);
    report.insert(QStringLiteral("result"), Report::resultName(status));
    result.report = report;
    addStandardError(&result, errors, running->warnings);
    finish(index, status);
}

void FleetCaptures::compared(int index, Running *done)
{
    const std::unique_ptr<Running> running(done);
    running->camera->deleteLater();
    FleetResult &result = m_results[index];
    auto *compare = static_cast<Kestrune::CompareJob *>(running->job);

    // The camera's report, as its own run of diff or plan FILE --camera writes it with --json.
    QJsonObject report = cameraReport(*running, m_plan ? QStringLiteral("plan") : QStringLiteral("diff"));
    report.insert(QStringLiteral("file"), running->wanted->path);
    QStringList errors = running->warnings + running->wanted->errors;
    int status = ExitOk;
    QString resultName;
    // The file as the camera's run was given it.
    const QString file = running->options.positional.value(running->options.positional.size() - 1);
    const qsizetype failed = running->failures.size();
    if (running->interrupted) {
        status = ExitInterrupted + m_signal;
        errors.append(QStringLiteral("capture cancelled"));
    } else if (compare->error() != Kestrune::Job::Error::NoError) {
        errors += failureErrors(running->failures, compare->error(), compare->errorString(), running->access, m_probes);
        if (failed > 0)
            errors.append(readWholeError(running->failures));
        // A plan says how the camera failed; a diff that could not compare, that it could not.
        status = !m_plan ? ExitBadInput
            : isCameraProblem(compare->error()) ? ExitCameraProblem
            : failed > 0 ? ExitRequestsFailed
                         : ExitBadInput;
    } else if (m_plan) {
        const auto *plan = static_cast<Kestrune::PlanJob *>(compare);
        const QStringList requests = plan->requests();
        report.insert(QStringLiteral("planned"), QJsonArray::fromStringList(requests));
        // What the camera's own plan says beside its requests.
        for (const QString &name : plan->unknownSecrets())
            running->notes.append(QStringLiteral("%1: no secret for %2, whose object would be added anew: an apply "
                                                 "refuses it unless given one (or --without-secrets)")
                                      .arg(printable(file), printable(name)));
        running->notes += reasonNotes(plan->steps());
        if (!requests.filter(QStringLiteral("{")).isEmpty())
            running->notes.append(QStringLiteral("{X}: the token the camera gives the object of the file with the token X"));
        if (requests.isEmpty())
            running->notes.append(QStringLiteral("%1 already holds %2: an apply would send nothing")
                                      .arg(running->options.camera, printable(file)));
        else
            running->notes.append(QStringLiteral("an apply would send %1 (%2)")
                                      .arg(counted(int(requests.size()), "request", "requests"), requestKinds(plan->steps())));
    } else {
        const QList<Kestrune::ObjectDifference> differences = compare->differences();
        QJsonArray list;
        for (const Kestrune::ObjectDifference &difference : differences)
            list.append(differenceJson(difference));
        report.insert(QStringLiteral("differences"), list);
        report.insert(QStringLiteral("stat"), differenceStat(differences));
        status = differences.isEmpty() ? ExitOk : ExitRequestsFailed;
        resultName = differences.isEmpty() ? QStringLiteral("no differences") : QStringLiteral("differences");
        running->notes.append(differenceSummary(differences, QStringLiteral("camera ") + running->options.camera, file));
    }
    if (m_plan && !report.contains(QStringLiteral("planned")))
        report.insert(QStringLiteral("planned"), QJsonArray());
    report.insert(QStringLiteral("errors"), QJsonArray::fromStringList(errors));
    report.insert(QStringLiteral("status"), status);
    report.insert(QStringLiteral("result"), resultName.isEmpty() ? Report::resultName(status) : resultName);
    result.report = report;
    if (!running->options.quiet) {
        for (const QString &line : std::as_const(running->notes))
            result.standardError += line + QLatin1Char('\n');
    }
    addStandardError(&result, errors, running->warnings);
    finish(index, status);
}

void FleetCaptures::finish(int index, int status)
{
    FleetResult &result = m_results[index];
    result.status = status;
    result.summary = fleetSummary(m_jobs.at(index).options.command, result);
    ++m_done;
    Q_EMIT cameraFinished(result, m_done, int(m_jobs.size()));
    startNext();
}

// A reset of one camera, as its own run makes it (resetCommand): the camera captured for
// its counts and its backup, then reset; a reset that failed is read back to say what it
// removed.
void FleetCaptures::resetStep(int index, Running *running)
{
    using Phase = Running::Phase;
    Kestrune::Job *job = running->job;
    const QString camera = running->options.camera;
    // replay --reset-first: what its own run adds to what went wrong in the reset.
    const QString notReplayed = m_resetFirst ? QStringLiteral("; %1 not replayed").arg(printable(QFileInfo(m_options.positional.first()).absoluteFilePath()))
                                             : QString();
    ResetCounts before;
    before.windows = running->before[0];
    before.servers = running->before[1];
    before.events = running->before[2];
    const auto status = [this, running](Kestrune::Job::Error error) -> int {
        if (running->interrupted)
            return ExitInterrupted + m_signal;
        return isCameraProblem(error) ? ExitCameraProblem : ExitRequestsFailed;
    };
    switch (running->phase) {
    case Phase::Capture: {
        if (running->interrupted || job->error() != Kestrune::Job::Error::NoError) {
            QStringList errors = failureErrors(running->failures, job->error(), job->errorString(), running->access, m_probes);
            errors.append(QStringLiteral("nothing removed from %1").arg(camera) + notReplayed);
            resetEnded(index, status(job->error()), errors, false);
            return;
        }
        // Refused before the reset, which would otherwise leave the camera empty.
        if (m_resetFirst) {
            if (const QString charset = m_wanted.charsetProblem(running->camera->cameraCharset()); !charset.isEmpty()) {
                resetEnded(index, ExitBadInput, {printable(charset), QStringLiteral("nothing removed from %1").arg(camera) + notReplayed},
                           false);
                return;
            }
        }
        using Object = Kestrune::ConfigurationObject;
        const Kestrune::Configuration captured = static_cast<Kestrune::CaptureJob *>(job)->configuration();
        if (m_resetFirst) {
            if (const QString limit = m_wanted.limitProblem(captured); !limit.isEmpty()) {
                resetEnded(index, ExitBadInput, {printable(limit), QStringLiteral("nothing removed from %1").arg(camera) + notReplayed},
                           false);
                return;
            }
        }
        running->before[0] = before.windows = captured.count(Object::Kind::Motion);
        running->before[1] = before.servers = captured.count(Object::Kind::EventServer);
        running->before[2] = before.events = captured.count(Object::Kind::Event);
        if (before.total() == 0 && m_resetFirst) {
            // Nothing to back up or remove: on to the replay.
            running->notes.append(QStringLiteral("removed %1 from %2").arg(before.text(), camera));
            replayStep(index, running);
            return;
        }
        if (before.total() == 0) {
            running->notes.append(QStringLiteral("%1 has no motion window, TCP event server or event: nothing to remove").arg(camera));
            resetEnded(index, ExitOk, {}, false);
            return;
        }
        // Kept before anything goes: the way back.
        QString problem;
        running->backup = writeBackupFile(
            running->options, [&captured](const QString &path) { return captured.save(path); }, &problem);
        if (running->backup.isEmpty()) {
            resetEnded(index, ExitBadInput, {problem, QStringLiteral("nothing removed")}, false);
            return;
        }
        running->notes.append(QStringLiteral("backup of %1 before the reset: %2").arg(camera, printable(running->backup)));
        if (m_signal != 0) {
            resetEnded(index, ExitInterrupted + m_signal, {QStringLiteral("interrupted: nothing removed from %1").arg(camera) + notReplayed},
                       true);
            return;
        }
        running->phase = Phase::Reset;
        running->reset = running->job = running->camera->reset();
        watchJob(index, running, running->job, true);
        running->job->start();
        return;
    }
    case Phase::Reset: {
        if (job->error() == Kestrune::Job::Error::NoError && m_resetFirst) {
            running->notes.append(QStringLiteral("removed %1 from %2").arg(before.text(), camera));
            if (m_replayTotal == 0)
                resetEnded(index, ExitOk, {}, false);
            else
                replayStep(index, running);
            return;
        }
        if (job->error() == Kestrune::Job::Error::NoError) {
            resetEnded(index, ExitOk, {}, true);
            return;
        }
        QStringList errors = failureErrors(running->failures, job->error(), job->errorString(), running->access, m_probes);
        if (running->interrupted || isCameraProblem(job->error())) {
            errors.append(QStringLiteral("reset stopped%1: what is left on %2 is unknown; it had %3")
                              .arg(running->interrupted ? QStringLiteral(" by the interrupt") : QString(), camera, before.text())
                          + notReplayed);
            resetEnded(index, status(job->error()), errors, true);
            return;
        }
        // Read back: what the reset removed, before saying how it ended.
        running->phase = Phase::ReadBack;
        running->job = running->camera->capture();
        watchJob(index, running, running->job, false);
        running->job->start();
        return;
    }
    case Phase::Restore: // a replay's
        return;
    case Phase::ReadBack: {
        Kestrune::Job *reset = running->reset;
        QStringList errors = failureErrors(running->failures, reset->error(), reset->errorString(), running->access, m_probes);
        if (running->interrupted || job->error() != Kestrune::Job::Error::NoError) {
            errors.append(QStringLiteral("reset incomplete: what is left on %1 is unknown; it had %2").arg(camera, before.text())
                          + notReplayed);
        } else {
            const ResetCounts after = ResetCounts::of(static_cast<Kestrune::CaptureJob *>(job)->configuration());
            errors.append(QStringLiteral("reset incomplete: removed %1 from %2").arg(after.removedText(before), camera) + notReplayed);
        }
        resetEnded(index, status(reset->error()), errors, true);
        return;
    }
    }
}

// reset --dry-run of one camera, as its own run makes it: the requests a reset of what
// the camera holds would send, and how many objects it would remove.
void FleetCaptures::resetPlanned(int index)
{
    Running *running = m_running.value(index);
    if (!running)
        return;
    auto *plan = static_cast<Kestrune::PlanJob *>(running->job);
    const QString camera = running->options.camera;
    if (running->interrupted || plan->error() != Kestrune::Job::Error::NoError) {
        QStringList errors = failureErrors(running->failures, plan->error(), plan->errorString(), running->access, m_probes);
        errors.append(QStringLiteral("nothing removed from %1").arg(camera));
        const int status = running->interrupted            ? ExitInterrupted + m_signal
            : isCameraProblem(plan->error()) ? ExitCameraProblem
                                             : ExitRequestsFailed;
        resetEnded(index, status, errors, false);
        return;
    }
    const ResetCounts counts = ResetCounts::of(plan->camera());
    const QStringList requests = plan->requests();
    QJsonObject planned {{QStringLiteral("would_remove"), counts.total()}};
    if (!requests.isEmpty())
        planned.insert(QStringLiteral("planned"), QJsonArray::fromStringList(requests));
    running->notes.append(QStringLiteral("a reset would remove %1 from %2: %3")
                              .arg(counted(counts.total(), "object", "objects"), camera, counts.text()));
    resetEnded(index, ExitOk, {}, false, planned);
}

void FleetCaptures::resetEnded(int index, int status, const QStringList &errors, bool withObjects, const QJsonObject &more)
{
    const std::unique_ptr<Running> running(m_running.take(index));
    running->camera->deleteLater();

    // The camera's report, as its own run of reset writes it with --json.
    QJsonObject report = cameraReport(*running, m_replay ? QStringLiteral("replay") : QStringLiteral("reset"), more);
    if (!running->backup.isEmpty())
        report.insert(QStringLiteral("backup"), running->backup);
    if (withObjects && !m_replay)
        report.insert(QStringLiteral("objects"), QJsonObject {{QStringLiteral("Motion"), running->before[0]},
                                                              {QStringLiteral("EventServer"), running->before[1]},
                                                              {QStringLiteral("Event"), running->before[2]}});
    changeEnded(index, *running, report, running->warnings + errors, status);
}

QJsonObject FleetCaptures::cameraReport(const Running &running, const QString &command, QJsonObject report) const
{
    report.insert(QStringLiteral("command"), command);
    report.insert(QStringLiteral("camera"), running.options.camera);
    report.insert(QStringLiteral("format_version"), JsonFormatVersion);
    report.insert(QStringLiteral("failures"), running.failures);
    report.insert(QStringLiteral("failed_requests"), int(running.failures.size()));
    return report;
}

void FleetCaptures::changeEnded(int index, const Running &running, QJsonObject report, const QStringList &errors, int status)
{
    FleetResult &result = m_results[index];
    // Added without their secrets, as told: done, and said, as the camera's own run ends.
    QStringList allErrors = errors;
    if (status == ExitOk && !running.withoutSecrets.isEmpty()) {
        const QString file = printable(running.wanted ? running.wanted->path : m_options.positional.value(0));
        for (const QString &name : running.withoutSecrets)
            allErrors.append(QStringLiteral("%1: %2 is added without its secret (--without-secrets)").arg(file, printable(name)));
        report.insert(QStringLiteral("without_secrets"), QJsonArray::fromStringList(running.withoutSecrets));
        status = ExitSecretsLeftOut;
    }
    report.insert(QStringLiteral("errors"), QJsonArray::fromStringList(allErrors));
    report.insert(QStringLiteral("status"), status);
    report.insert(QStringLiteral("result"), Report::resultName(status));
    result.report = report;
    if (!running.options.quiet) {
        for (const QString &line : std::as_const(running.notes))
            result.standardError += line + QLatin1Char('\n');
    }
    addStandardError(&result, allErrors, running.warnings);
    finish(index, status);
}

// A replay of one camera, as its own run makes it (replayCommand): what the camera holds
// counted first, to warn that the replay adds beside it, then the file restored.
void FleetCaptures::replayStep(int index, Running *running)
{
    Kestrune::Job *job = running->job;
    if (running->phase == Running::Phase::Restore) {
        replayEnded(index, job);
        return;
    }
    if (!m_resetFirst && job->error() == Kestrune::Job::Error::NoError && !running->interrupted) {
        const ResetCounts counts = ResetCounts::of(static_cast<Kestrune::CaptureJob *>(job)->configuration());
        const QString file = printable(QFileInfo(m_options.positional.first()).absoluteFilePath());
        if (counts.total() > 0)
            running->notes.append(doublingWarning(running->options.camera, counts, file));
    }
    // The failures before the replay's own requests.
    running->failedBefore = int(running->failures.size());
    // A camera that cannot be used, or an interrupt, sends nothing; nor does one whose
    // reading failed: the check for doubling would not have seen what is there.
    if (job->error() != Kestrune::Job::Error::NoError || running->interrupted) {
        running->stopped = job->error();
        if (!running->interrupted && job->error() != Kestrune::Job::Error::Cancelled && !stopsTheCamera(job->error()))
            running->notReplayed = QStringLiteral("reading %1 failed: nothing replayed")
                                       .arg(running->options.camera);
        replayEnded(index, nullptr);
        return;
    }
    running->phase = Running::Phase::Restore;
    running->job = running->camera->restore(m_wanted, m_fileFormat);
    running->job->setAddsWithoutSecrets(running->options.withoutSecrets);
    watchJob(index, running, running->job, true);
    running->job->start();
}

void FleetCaptures::replayEnded(int index, Kestrune::Job *restore)
{
    const std::unique_ptr<Running> running(m_running.take(index));
    running->camera->deleteLater();
    const qsizetype failed = running->failures.size();
    const Kestrune::Job::Error error = running->stopped != Kestrune::Job::Error::NoError || !restore ? running->stopped
                                                                                                    : restore->error();
    const bool cameraProblem = stopsTheCamera(error);
    const int status = running->interrupted ? ExitInterrupted + m_signal
        : failed == 0                       ? ExitOk
        : cameraProblem                     ? ExitCameraProblem
                                            : ExitRequestsFailed;
    const int sent = restore ? int(restore->processedAmount()) : 0;
    if (restore && sent > 0)
        running->withoutSecrets = restore->unknownSecrets();

    // The camera's report, as its own run of replay FILE --camera writes it with --json.
    QJsonObject report = cameraReport(*running, QStringLiteral("replay"));
    report.insert(QStringLiteral("file"), QFileInfo(m_options.positional.first()).absoluteFilePath());
    report.insert(QStringLiteral("objects"), m_fileObjects);
    if (!running->backup.isEmpty())
        report.insert(QStringLiteral("backup"), running->backup);
    report.insert(QStringLiteral("requests"),
                  QJsonObject {{QStringLiteral("total"), m_replayTotal},
                               {QStringLiteral("sent"), sent},
                               {QStringLiteral("succeeded"), sent - (int(failed) - running->failedBefore)}});
    // The file's missing secrets are said before any request.
    QStringList errors = m_fileErrors + running->warnings;
    errors += failureErrors(running->failures, cameraProblem ? error : Kestrune::Job::Error::NoError, QString(),
                            running->access, m_probes);
    if (!running->notReplayed.isEmpty())
        errors.append(running->notReplayed);
    changeEnded(index, *running, report, errors, status);
}


// plan FILE of a file not of format 2, or with --replay: the replay's requests for the
// camera's address, as its own run lists them from the file.
bool FleetCaptures::replayPlanned(int index, const Options &options)
{
    // Makes no camera and no job: the result is complete when this returns, whether the plan
    // worked or not. It returns false in both cases, which start() hands on as "nothing under
    // way", and startNext() then counts the camera as done.
    FleetResult &result = m_results[index];
    QStringList requests;
    QStringList notes;
    QString problem;
    const int status = replayPlan(options, &requests, &notes, &problem);
    QJsonObject report {{QStringLiteral("command"), QStringLiteral("plan")},
                        {QStringLiteral("camera"), options.camera},
                        {QStringLiteral("format_version"), JsonFormatVersion},
                        {QStringLiteral("failures"), QJsonArray()},
                        {QStringLiteral("failed_requests"), 0},
                        {QStringLiteral("planned"), QJsonArray::fromStringList(requests)},
                        {QStringLiteral("errors"), status == ExitOk ? QJsonArray() : QJsonArray {problem}},
                        {QStringLiteral("status"), status},
                        {QStringLiteral("result"), Report::resultName(status)}};
    // Unlike the plan of a format 2 file, a plan that failed here does not name its file in the
    // report.
    if (status == ExitOk)
        report.insert(QStringLiteral("file"), QFileInfo(options.positional.first()).absoluteFilePath());
    result.report = report;
    result.status = status;
    // A failure is told even in a quiet run; the notes of a plan that worked are not.
    if (status != ExitOk)
        result.standardError = QStringLiteral("kestrune: ") + problem + QLatin1Char('\n');
    else if (!options.quiet)
        result.standardError = notes.isEmpty() ? QString() : notes.join(QLatin1Char('\n')) + QLatin1Char('\n');
    return false;
}

} // namespace KestruneCli
