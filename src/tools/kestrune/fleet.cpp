/*
 * Runs one command over the cameras of an inventory, side by side in this process, and boils each
 * run down to a status, a one-line summary and a share of the exit status. The path is
 * loadInventory(), prepareFleet(), runFleet(), reportFleet() and fleetStatus(), with lists of
 * cameras, jobs and results handed on in the same order. Input and questions are dealt with in the
 * first two, before a job is started. FleetRunner holds back the start of further cameras by batch
 * and by number of failures. s_diffRun is shared by the functions that name, report and count
 * results, so it has to be set before the run begins.
 */
#include "fleet.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include "cameraaddress.h"
#include "cli.h"
#include "fleetcaptures.h"
#include "jsonreport.h"
#include "knowncameras.h"
#include "terminal.h"

namespace KestruneCli {

namespace {

// Adds up the counts held under the keys of the object: 2 and 1 give "3 objects". A value that is
// no number counts as 0, and an empty object gives "0 objects".
QString objectCountText(const QJsonObject &objects)
{
    int total = 0;
    for (auto it = objects.constBegin(); it != objects.constEnd(); ++it)
        total += it.value().toInt();
    return QStringLiteral("%1 %2").arg(total).arg(total == 1 ? QLatin1String("object") : QLatin1String("objects"));
}

// Done, as told, but objects added without secrets nobody knew: no failure, but said.
bool addedWithoutSecrets(const FleetResult &result)
{
    // Both halves are needed: with the same status but no such list in the report, the result is
    // handled as an ordinary failure.
    return result.status == ExitSecretsLeftOut && result.report.contains(QStringLiteral("without_secrets"));
}

} // namespace

// Tries the cases from the most specific to the least: no report at all, success by command, the
// statuses that are no plain failure, and last the reason of a failure. A new command that needs
// its own words on success belongs in the ExitOk block, or it ends as "done".
QString fleetSummary(const QString &command, const FleetResult &result)
{
    const QJsonObject &report = result.report;
    if (report.isEmpty()) {
        // Without a report the last line of stderr has to serve. The text is trimmed first, as a
        // closing line break would make that last line empty. The prefix "kestrune: " is 10
        // characters long, so "kestrune: no route" becomes "no route".
        QString last = result.standardError.trimmed().section(QLatin1Char('\n'), -1);
        if (last.startsWith(QLatin1String("kestrune: ")))
            last.remove(0, 10);
        return last.isEmpty() ? QStringLiteral("no report (exit status %1)").arg(result.status) : printable(last);
    }
    if (result.status == ExitOk) {
        if (command == QLatin1String("capture"))
            return QStringLiteral("%1 saved to %2")
                .arg(objectCountText(report.value(QStringLiteral("objects")).toObject()),
                     printable(report.value(QStringLiteral("file")).toString()));
        if (command == QLatin1String("replay")) {
            const QJsonObject requests = report.value(QStringLiteral("requests")).toObject();
            return QStringLiteral("replayed %1 of %2 requests")
                .arg(requests.value(QStringLiteral("succeeded")).toInt())
                .arg(requests.value(QStringLiteral("total")).toInt());
        }
        // Has to come before the plain reset below, which matches the same command and would say
        // "removed" of a run that removed nothing. The value here is one number, not an object of
        // counts.
        if (command == QLatin1String("reset") && report.contains(QStringLiteral("would_remove"))) {
            const int objects = report.value(QStringLiteral("would_remove")).toInt();
            return QStringLiteral("would remove %1 %2").arg(objects).arg(objects == 1 ? QLatin1String("object") : QLatin1String("objects"));
        }
        if (command == QLatin1String("reset"))
            return QStringLiteral("removed %1").arg(objectCountText(report.value(QStringLiteral("objects")).toObject()));
        if (command == QLatin1String("plan")) {
            const int planned = int(report.value(QStringLiteral("planned")).toArray().size());
            return QStringLiteral("%1 %2 planned").arg(planned).arg(planned == 1 ? QLatin1String("request") : QLatin1String("requests"));
        }
        if (command == QLatin1String("apply")) {
            const int sent = int(report.value(QStringLiteral("sent")).toArray().size());
            return sent == 0 ? QStringLiteral("no change sent")
                             : QStringLiteral("applied %1 %2").arg(sent).arg(sent == 1 ? QLatin1String("request") : QLatin1String("requests"));
        }
        if (command == QLatin1String("diff"))
            return QStringLiteral("no differences");
        if (command == QLatin1String("rollback")) {
            const QString file = printable(report.value(QStringLiteral("file")).toString());
            // The list of sent requests sits inside the "rollback" object, while the file and the
            // backup are at the top of the report. When nothing was sent the camera already
            // matched the file, so no backup is mentioned.
            const int sent = int(report.value(QStringLiteral("rollback")).toObject().value(QStringLiteral("sent")).toArray().size());
            if (sent == 0)
                return QStringLiteral("already holds %1").arg(file);
            return QStringLiteral("rolled back to %1 (%2 %3), saved first to %4")
                .arg(file, QString::number(sent), sent == 1 ? QStringLiteral("request") : QStringLiteral("requests"),
                     printable(report.value(QStringLiteral("backup")).toString()));
        }
        return QStringLiteral("done");
    }
    // For a diff this status means that differences were found, so they are counted here before
    // the failure text below could be reached.
    if (command == QLatin1String("diff") && result.status == ExitRequestsFailed)
    {
        const qsizetype differ = report.value(QStringLiteral("differences")).toArray().size();
        return differ == 1 ? QStringLiteral("1 object differs") : QStringLiteral("%1 objects differ").arg(differ);
    }
    if (addedWithoutSecrets(result)) {
        // The words for success are reused by calling this function again with a copy whose status
        // is ExitOk. That status also keeps the second call out of this branch, so it goes one
        // level deep. An apply with two requests and one name N gives "applied 2 requests, added
        // without its secret: N".
        FleetResult done = result;
        done.status = ExitOk;
        const QStringList names = report.value(QStringLiteral("without_secrets")).toVariant().toStringList();
        return QStringLiteral("%1, added without %2: %3")
            .arg(fleetSummary(command, done), names.size() == 1 ? QStringLiteral("its secret") : QStringLiteral("their secrets"),
                 printable(names.join(QLatin1String(", "))));
    }
    // The file was written here, so the summary tells where it is as a success would, and adds how
    // many parameters it lacks.
    if (result.status == ExitCaptureIncomplete) {
        const int notKept = int(report.value(QStringLiteral("not_kept")).toArray().size());
        return QStringLiteral("%1 saved to %2, but %3 %4 not kept")
            .arg(objectCountText(report.value(QStringLiteral("objects")).toObject()),
                 printable(report.value(QStringLiteral("file")).toString()))
            .arg(notKept)
            .arg(notKept == 1 ? QLatin1String("parameter") : QLatin1String("parameters"));
    }
    const QJsonArray failures = report.value(QStringLiteral("failures")).toArray();
    // The first failed request is preferred over the general errors. Taking element 0 of an empty
    // array is harmless in Qt: it gives an undefined value, whose string is empty, and the exit
    // status is then named instead.
    QString reason = failures.isEmpty() ? report.value(QStringLiteral("errors")).toArray().at(0).toString()
                                        : failures.at(0).toObject().value(QStringLiteral("error")).toString();
    if (reason.isEmpty())
        reason = QStringLiteral("exit status %1").arg(result.status);
    // The count is added from two failures on, since a single one is fully told by its reason:
    // with 3 it reads "3 requests failed, first: ...".
    const int failed = report.value(QStringLiteral("failed_requests")).toInt();
    if (failed > 1)
        reason = QStringLiteral("%1 requests failed, first: %2").arg(failed).arg(reason);
    // A camera put back after its failure says so, and from which backup.
    const QJsonObject rollback = report.value(QStringLiteral("rollback")).toObject();
    // Appended to the reason rather than put in its place, so the cause of the failure stays
    // first. Any result but "ok" is told as a failed rollback.
    if (!rollback.isEmpty()) {
        const QString backup = rollback.value(QStringLiteral("backup")).toString();
        reason += rollback.value(QStringLiteral("result")).toString() == QLatin1String("ok")
            ? QStringLiteral("; rolled back to %1").arg(backup)
            : QStringLiteral("; rollback to %1 failed").arg(backup);
    }
    return printable(reason);
}

namespace {

// Set for a diff over an inventory, whose 1 says that a camera differs.
bool s_diffRun = false;

// The two flags are tested before the status, because such results carry a status that only stands
// in: ExitOk for a skipped camera, ExitSomeCamerasFailed for one not started.
QString statusName(const FleetResult &result)
{
    if (result.skipped)
        return QStringLiteral("skipped");
    if (result.notStarted)
        return QStringLiteral("not started");
    const int status = result.status;
    if (s_diffRun && status == ExitRequestsFailed)
        return QStringLiteral("differs");
    if (addedWithoutSecrets(result))
        return QStringLiteral("without secrets");
    return status == ExitOk ? QStringLiteral("ok") : Report::resultName(status);
}

// Gives true after --yes or a yes at the prompt, and otherwise prints why nothing is done and
// gives false. The parameter removing changes the wording alone, not the decision.
bool confirmFleetReset(const Options &options, int cameras, const QString &question, bool removing = true)
{
    if (options.yes)
        return true;
    // Without a terminal nobody can answer, so the command is refused with a hint at --yes instead
    // of asking.
    if (!stdinIsTerminal()) {
        printError(QStringLiteral("not %1 the %2 cameras of %3 without confirmation: stdin is not a terminal, add --yes "
                                  "to go ahead")
                       .arg(removing ? QLatin1String("removing anything from") : QLatin1String("changing"))
                       .arg(cameras)
                       .arg(printable(options.inventory)));
        return false;
    }
    if (askYesNo(question))
        return true;
    printError(removing ? QStringLiteral("nothing removed") : QStringLiteral("nothing changed"));
    return false;
}

} // namespace

FleetRunner::FleetRunner(QObject *parent)
    : QObject(parent)
{
    // Counted before the next camera is started.
    connect(this, &FleetRunner::cameraFinished, this, [this](const FleetResult &result) {
        // Cameras that were skipped or not started are no failures of their own, and counting the
        // latter would raise the very number their summary quotes.
        if (result.status != ExitOk && !result.skipped && !result.notStarted)
            ++m_failures;
    });
}

// A number of 0 or more is taken as it is, a negative one as a percentage of the cameras. With 30
// cameras, -25 makes a batch of 750 / 100 = 7, rounded down, but a failure limit of 849 / 100 = 8,
// rounded up.
void FleetRunner::setRollout(const QList<int> &batches, int maxFail, int cameras)
{
    const auto count = [cameras](int given, bool roundUp) {
        if (given >= 0)
            return given;
        const int share = roundUp ? (cameras * -given + 99) / 100 : cameras * -given / 100;
        // A percentage of a small fleet can round down to 0: 10 % of 5 cameras does. It is lifted
        // to 1 so that such a batch still holds a camera.
        return qMax(1, share);
    };
    m_batches.clear();
    for (const int batch : batches)
        m_batches.append(count(batch, false));
    m_batch = 0;
    // The end is the index after the last camera of the current batch. -1 stands for no batches,
    // and mayStart() then sees no boundary.
    m_batchEnd = m_batches.isEmpty() ? -1 : m_batches.first();
    m_maxFailures = count(maxFail, true);
}

// Takes the index of the next camera and the number still running. The call is more than a
// question: at the end of a batch it moves the boundary on. Refusing holds back new cameras and
// does nothing to those already running.
bool FleetRunner::mayStart(int next, int running)
{
    if (stoppedAfter() > 0)
        return false;
    if (m_batchEnd < 0 || next < m_batchEnd)
        return true;
    // The next batch begins once every camera of this one has ended, read back included.
    if (running > 0)
        return false;
    // The last size is used again for as long as cameras remain. Batches of 1 and 5 end at 1, 6,
    // 11, 16 and so on.
    m_batch = qMin(m_batch + 1, int(m_batches.size()) - 1);
    m_batchEnd += m_batches.at(m_batch);
    return next < m_batchEnd;
}

// The status is a failure on purpose, so a rollout that was stopped cannot end with ExitOk in
// fleetStatus(). The camera itself is not filled in here and is up to the caller.
void FleetRunner::notStarted(FleetResult *result, int failures)
{
    result->status = ExitSomeCamerasFailed;
    result->notStarted = true;
    result->summary = QStringLiteral("not started: stopped after %1 %2")
                          .arg(failures)
                          .arg(failures == 1 ? QLatin1String("failure") : QLatin1String("failures"));
}


// The checks run in order of weight: a signal overrides whatever the cameras did, then come the
// two outcomes that are neither plain success nor failure, then the general count. Signal 2, for
// example, gives ExitInterrupted + 2.
int fleetStatus(const QList<FleetResult> &results, int signalNumber)
{
    if (signalNumber != 0)
        return ExitInterrupted + signalNumber;
    int succeeded = 0;
    int skipped = 0;
    int withoutSecrets = 0; // done, but objects added without their secrets, as told
    for (const FleetResult &result : results) {
        // Tested first, since a skipped camera also carries ExitOk and would otherwise count as a
        // success.
        if (result.skipped)
            ++skipped;
        else if (result.status == ExitOk)
            ++succeeded;
        else if (addedWithoutSecrets(result))
            ++withoutSecrets;
    }
    // Holds when at least one camera lacks secrets and the others succeeded or were skipped. One
    // real failure makes the sum fall short, and the general rules below decide.
    if (withoutSecrets > 0 && succeeded + skipped + withoutSecrets == results.size())
        return ExitSecretsLeftOut;
    // A diff that found differences did its work: 1 when any camera differs.
    if (s_diffRun) {
        bool differs = false;
        bool trouble = false;
        for (const FleetResult &result : results) {
            if (result.skipped)
                continue;
            differs = differs || result.status == ExitRequestsFailed;
            // Trouble is any status besides ExitOk and the one for differences. It outweighs the
            // answer of the diff, and the function then goes on to the general rules.
            trouble = trouble || (result.status != ExitOk && result.status != ExitRequestsFailed);
        }
        if (!trouble)
            return differs ? ExitRequestsFailed : ExitOk;
    }
    // Skipped cameras do not spoil a success. An empty list, or one of skipped cameras alone,
    // gives ExitOk as well.
    if (succeeded + skipped == results.size())
        return ExitOk;
    // Skipped cameras do not count as done here: one skipped and two failed give
    // ExitNoCameraSucceeded, while one success among them gives ExitSomeCamerasFailed.
    return succeeded + withoutSecrets == 0 ? ExitNoCameraSucceeded : ExitSomeCamerasFailed;
}

// Prints the reason itself when it gives false, so the caller only has to return.
bool checkOutputDirectory(const Options &options, const QString &directory)
{
    // A folder not there yet is made, for its owner only: it holds what the cameras are set to.
    if (!QFileInfo::exists(directory)) {
        if (!QDir().mkpath(directory)) {
            printError(QStringLiteral("--into %1: the folder cannot be made").arg(printable(directory)));
            return false;
        }
        // Applies to the last folder of the path. Parent folders that mkpath() made along with it
        // keep the default permissions, and a folder that was there before is left as it was.
        QFile::setPermissions(directory, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        printNote(options, QStringLiteral("made the folder %1").arg(printable(directory)));
    }
    // Looked at after the folder may have been made, so a new folder goes through the same checks
    // as an old one. A plain file under that name is caught here too.
    const QFileInfo info(directory);
    if (!info.isDir() || !info.isWritable()) {
        printError(QStringLiteral("--into %1: %2")
                       .arg(printable(directory), !info.exists() ? QStringLiteral("no such directory")
                                                      : !info.isDir() ? QStringLiteral("not a directory")
                                                                      : QStringLiteral("not writable")));
        return false;
    }
    return true;
}

// Fills *cameras on success alone; after a printed error and false it is unchanged.
bool loadInventory(const Options &options, QList<InventoryCamera> *cameras)
{
    const Inventory inventory = readInventory(options.inventory);
    if (!inventory.error.isEmpty()) {
        printError(QStringLiteral("--inventory %1: %2").arg(printable(options.inventory), inventory.error));
        return false;
    }
    // Looks at the whole inventory before --limit narrows it, so two entries with one address stop
    // the command even when just one of them is chosen.
    if (!options.allowSharedAddress && !inventory.sharedAddress.isEmpty()) {
        printError(QStringLiteral("--inventory %1: %2").arg(printable(options.inventory), inventory.sharedAddress));
        return false;
    }
    // Without --limit the whole inventory is taken, in its own order.
    QList<InventoryCamera> chosen = inventory.cameras;
    if (!options.limit.isEmpty()) {
        QString problem;
        chosen = selectCameras(inventory, options.limit, &problem);
        if (!problem.isEmpty()) {
            printError(QStringLiteral("--inventory %1: %2").arg(printable(options.inventory), problem));
            return false;
        }
    }
    // Checked before anything is sent, as a pin on the command line is.
    for (const InventoryCamera &camera : std::as_const(chosen)) {
        QString problem;
        if (!camera.pin.isEmpty() && !camera.address.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
            problem = QStringLiteral("pin= is for a camera reached over HTTPS (https://HOST[:PORT])");
        else if (!camera.pin.isEmpty() && parseFingerprint(camera.pin).isEmpty())
            problem = QStringLiteral("pin= takes sha256: and the 64 hex digits of the certificate's SHA-256 fingerprint");
        if (!problem.isEmpty()) {
            printError(QStringLiteral("--inventory %1: line %2: camera '%3': %4")
                           .arg(printable(options.inventory))
                           .arg(camera.line)
                           .arg(camera.name, problem));
            return false;
        }
    }
    *cameras = chosen;
    return true;
}

namespace {
// Declared ahead because runFleet() calls it before its definition. The unnamed namespaces of one
// source file are the same namespace, so both refer to one function.
QList<FleetResult> runJobs(const Options &options, const QList<FleetJob> &jobs, int *signalNumber);
} // namespace

namespace {

// The options of one camera's run of @p command: the run's, with the camera's own address,
// login and trust, and @p files; why they cannot be used, or an empty string.
QString cameraRunOptions(const Options &run, const InventoryCamera &camera, const QString &command, const QStringList &files,
                         const QString &sharedPasswordFile, Options *options)
{
    *options = run;
    // The copy above means that whatever is not set below reaches the camera's run as the user
    // gave it, dryRun, prune and replace among them. A new option that concerns the fleet as a
    // whole has to be cleared here.
    options->command = command;
    options->positional = files;
    // What the fleet does for all its cameras, or for none of them.
    options->inventory.clear();
    options->into.clear();
    options->jobs = 1;
    options->serial.clear();
    options->maxFail = 0;
    options->allowSharedAddress = false;
    options->limit.clear();
    options->forwarded.clear();
    options->push = false;
    options->reportSite.clear();
    options->metrics.clear();
    options->output.clear();
    options->json = true;
    options->quiet = false; // the camera's messages are the fleet's to leave out
    // Asked once for all of them, or given.
    options->yes = run.yes || command == QLatin1String("reset") || command == QLatin1String("apply")
        || command == QLatin1String("rollback") || (command == QLatin1String("replay") && run.resetFirst);

    options->camera = camera.address;
    // From here on a problem is returned, not printed. prepareFleet() keeps it in that camera's
    // job and carries on with the next one.
    if (camera.address.contains(QLatin1Char('@')))
        return QStringLiteral("--camera takes [https://]HOST[:PORT] only; give the user with --user and the "
                              "password as described under 'Password' in 'kestrune --help'");
    CameraAddress address;
    if (const QString problem = parseCameraAddress(camera.address, &address); !problem.isEmpty())
        return QStringLiteral("--camera: %1").arg(printable(problem));
    options->https = address.https;
    options->address = address.hostPort;

    const auto offered = [&run](const char *key) { return run.offered.contains(QLatin1String(key)); };
    // A login from the inventory wins over the one of the command line, but only for a command
    // that offers --user.
    options->user = !camera.user.isEmpty() && offered("user") ? camera.user : run.user;
    // A command that reads no camera (a plan of a file) takes no credentials; the shared
    // password is the fleet's, given to the camera as it starts.
    options->password.clear();
    options->passwordFile.clear();
    // The camera's own file comes first, then the shared one. For a command without this option
    // the path stays empty, even if the inventory names a file.
    if (offered("password-file"))
        options->passwordFile = !camera.passwordFile.isEmpty() ? camera.passwordFile : sharedPasswordFile;
    // A pinned camera is checked by its pin alone.
    options->pin.clear();
    options->caFile.clear();
    options->trustNew = false;
    // The pin and the CA file exclude each other: the branch that sets a CA file or trustNew is
    // not reached once a pin is used.
    if (!camera.pin.isEmpty() && offered("pin")) {
        options->pin = parseFingerprint(camera.pin);
        if (options->pin.isEmpty())
            return QStringLiteral("--pin takes sha256: and the 64 hex digits of the certificate's SHA-256 fingerprint, "
                                  "as 'openssl x509 -noout -fingerprint -sha256' prints it");
        if (!options->https)
            return QStringLiteral("--pin is for a camera reached over HTTPS: --camera https://HOST[:PORT]");
    } else if (options->https && offered("ca-file")) {
        options->caFile = run.caFile.isEmpty() ? QString() : QFileInfo(run.caFile).absoluteFilePath();
        options->trustNew = run.trustNew;
    }
    return QString();
}

} // namespace

// Works in stages that each can end the command: check the files, ask, read the password, build
// the jobs. It gives one job per camera, skipped ones included, in the order of the cameras. The
// options are not const because loading the password changes them. outputFor is called for a
// capture alone, so other commands may pass an empty function.
bool prepareFleet(Options &options, const QList<InventoryCamera> &cameras, const QString &command,
                  const std::function<QString(const InventoryCamera &)> &outputFor, QList<FleetJob> *jobs)
{
    // The command's files, checked once and named so that every run finds them. A folder
    // holds each camera's own, NAME.xml as a backup writes them; a camera without one is
    // left out, and every file there is checked before anything is sent.
    QStringList files;
    QHash<QString, QString> ownFiles;
    const bool folder = wantedFolder(options);
    // first() needs at least one argument, so wantedFolder() may be true only when one was given.
    const QString folderPath = folder ? QFileInfo(options.positional.first()).absoluteFilePath() : QString();
    for (const QString &given : options.positional) {
        if (folder)
            break;
        const QString problem = configFileProblem(given);
        if (!problem.isEmpty()) {
            printError(problem);
            return false;
        }
        files.append(QFileInfo(given).absoluteFilePath());
    }
    // The number named in the question of an apply. With a folder it drops to the cameras that
    // have a file there: 3 files for 5 cameras ask about 3.
    int withFile = int(cameras.size());
    if (folder) {
        for (const InventoryCamera &camera : cameras) {
            // The same naming as fleetCommand() uses for a capture, so a folder written with
            // --into can be given back as input.
            const QString own = QDir(folderPath).filePath(camera.name + QLatin1String(".xml"));
            if (!QFileInfo(own).isFile())
                continue;
            // A missing file leaves its camera out, but one that is there and cannot be used ends
            // the command for all of them.
            const QString problem = configFileProblem(own);
            if (!problem.isEmpty()) {
                printError(QStringLiteral("%1: %2").arg(camera.name, problem));
                return false;
            }
            ownFiles.insert(camera.name, own);
        }
        withFile = int(ownFiles.size());
        if (withFile == 0) {
            printError(QStringLiteral("%1: no camera of %2 has a file NAME.xml there")
                           .arg(printable(folderPath), printable(options.inventory)));
            return false;
        }
    }
    const QString file = folder ? QStringLiteral("the files of %1").arg(printable(folderPath)) : printable(files.value(0));
    // A dry run of a reset removes nothing, so it is not asked about.
    if (command == QLatin1String("reset") && !options.dryRun
        && !confirmFleetReset(options, int(cameras.size()),
                              QStringLiteral("Remove every motion window, TCP event server and event from the %1 "
                                             "cameras of %2?")
                                  .arg(cameras.size())
                                  .arg(printable(options.inventory)))) {
        return false;
    }
    // A replay without the reset before it goes ahead unasked.
    if (command == QLatin1String("replay") && options.resetFirst
        && !confirmFleetReset(options, int(cameras.size()),
                              QStringLiteral("Remove every motion window, TCP event server and event from the %1 "
                                             "cameras of %2, then replay %3?")
                                  .arg(cameras.size())
                                  .arg(printable(options.inventory), file))) {
        return false;
    }
    // When prune and replace are both set, the question names prune. The closing false selects the
    // wording for changes in place of removals.
    if (command == QLatin1String("apply")
        && !confirmFleetReset(options, int(cameras.size()),
                              QStringLiteral("Apply %1 to the %2 cameras of %3%4?")
                                  .arg(file)
                                  .arg(withFile)
                                  .arg(printable(options.inventory),
                                       options.prune     ? QStringLiteral(", removing what it does not hold")
                                       : options.replace ? QStringLiteral(", replacing the objects it names")
                                                         : QString()),
                              false)) {
        return false;
    }

    // The shared password, read once, for the cameras without a password file of their
    // own; it reaches them as the single-camera rules have it, never as an argument.
    const auto offered = [&options](const char *key) { return options.offered.contains(QLatin1String(key)); };
    // One camera without a password file of its own is enough to need the shared password. If each
    // has one, or the command takes none, nothing is loaded.
    bool shared = false;
    for (const InventoryCamera &camera : cameras)
        shared = shared || (camera.passwordFile.isEmpty() && offered("password-file"));
    if (shared) {
        // For the length of the call the camera is named as the whole group. The old value is put
        // back before the result is looked at, so a failure leaves the options as they were too.
        const QString camera = options.camera;
        options.camera = QStringLiteral("the cameras of %1").arg(printable(options.inventory));
        const bool loaded = loadPassword(options);
        options.camera = camera;
        if (!loaded)
            return false;
    }
    // A shared file is handed on by its path in each camera's options. A password that came
    // without a file has no path to name, and cameraRunOptions() clears the text, so the job is
    // marked with sharedPassword below instead.
    const QString sharedPasswordFile =
        options.passwordFile.isEmpty() ? QString() : QFileInfo(options.passwordFile).absoluteFilePath();

    jobs->reserve(cameras.size());
    for (const InventoryCamera &camera : cameras) {
        FleetJob job;
        job.camera = camera;
        if (folder && !ownFiles.contains(camera.name)) {
            // Such a job has neither options nor files. It stays in the list so that the camera
            // appears in the report, and runFleet() keeps it from being run.
            job.skipped = true;
            job.skipReason = QStringLiteral("skipped: no %1.xml in %2").arg(camera.name, printable(folderPath));
            jobs->append(job);
            continue;
        }
        // A command that reads no camera (a plan of a file) takes no credentials.
        if (offered("password-file") && camera.passwordFile.isEmpty() && sharedPasswordFile.isEmpty()
            && (!options.password.isEmpty() || qEnvironmentVariableIsSet("KESTRUNE_PASSWORD")))
            job.sharedPassword = true;
        if (command == QLatin1String("capture"))
            job.output = outputFor(camera);
        // With a folder the camera gets its own single file, otherwise the full list, already made
        // absolute.
        job.optionsProblem = cameraRunOptions(options, camera, command, folder ? QStringList {ownFiles.value(camera.name)} : files,
                                              sharedPasswordFile, &job.options);
        jobs->append(job);
    }
    return true;
}

// Gives one result per job in the order of allJobs, though the skipped ones are not run.
QList<FleetResult> runFleet(const Options &options, const QList<FleetJob> &allJobs, int *signalNumber)
{
    // The cameras left out are named, and take no place in a batch.
    QList<FleetJob> jobs;
    for (const FleetJob &job : allJobs) {
        if (job.skipped)
            printNote(options, QStringLiteral("%1: %2").arg(job.camera.name, job.skipReason));
        else
            jobs.append(job);
    }
    // The merge below counts on the results coming back in the order of the jobs passed in, since
    // it matches them by position alone.
    QList<FleetResult> results = runJobs(options, jobs, signalNumber);
    if (jobs.size() == allJobs.size())
        return results;
    QList<FleetResult> all;
    all.reserve(allJobs.size());
    qsizetype next = 0;
    for (const FleetJob &job : allJobs) {
        if (!job.skipped) {
            // next moves on for cameras that ran and not for skipped ones. With A, B skipped and
            // C, the run gives two results, which land at places 0 and 2. Past the end, value()
            // gives a default result instead of reading outside the list.
            all.append(results.value(next++));
            continue;
        }
        FleetResult result;
        result.camera = job.camera;
        result.status = ExitOk;
        result.skipped = true;
        result.summary = job.skipReason;
        all.append(result);
    }
    return all;
}

namespace {

QList<FleetResult> runJobs(const Options &options, const QList<FleetJob> &jobs, int *signalNumber)
{
    // Every command runs as the library's jobs, the cameras side by side in this process.
    FleetCaptures fleet(jobs, options.jobs, options);
    // The size is that of the list without skipped cameras, so a percentage refers to the cameras
    // that really run.
    fleet.setRollout(options.serial, options.maxFail, int(jobs.size()));
    // A capture in this process stops at once; a change after its request in flight.
    const QString command = jobs.isEmpty() ? QString() : jobs.first().options.command;
    // Chooses the words of the note on an interrupt and nothing else. The command can be read from
    // the first job because prepareFleet() gives the same one to them all.
    const bool captures = options.dryRun
        || (command != QLatin1String("reset") && command != QLatin1String("replay") && command != QLatin1String("apply")
            && command != QLatin1String("rollback"));
    // Declared after fleet, so it is destroyed first and cannot call into a runner that is gone.
    // The note is held back by firstInterruptNote(), but the signal is passed on each time.
    const InterruptWatcher interrupts([&fleet, &options, captures](int received) {
        if (firstInterruptNote())
            printNote(options, captures ? QStringLiteral("interrupted: stopping the cameras' captures")
                                         : QStringLiteral("interrupted: waiting for the cameras' runs to stop after their "
                                                          "request in flight"));
        fleet.interrupt(received);
    });
    // Connected before run(), or the first cameras could end unreported. With --verbose the
    // camera's own messages come ahead of its progress line, which reads like "[2/5] NAME: ok".
    QObject::connect(&fleet, &FleetRunner::cameraFinished, &fleet,
                     [&options](const FleetResult &result, int done, int total) {
                         if (options.verbose && !result.standardError.isEmpty()) {
                             for (const QString &line : result.standardError.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                                 printNote(options, QStringLiteral("%1: %2").arg(result.camera.name, printable(line)));
                         }
                         printNote(options, QStringLiteral("[%1/%2] %3: %4").arg(done).arg(total).arg(result.camera.name,
                                                                                                 statusName(result)));
                     });
    const QList<FleetResult> results = fleet.run();
    // A caller with no interest in the signal may pass a null pointer.
    if (signalNumber)
        *signalNumber = fleet.interruptSignal();
    return results;
}

} // namespace

// Fills the JSON report first and prints afterwards, so the report is complete even when --quiet
// ends the function early.
void reportFleet(const Options &options, const QList<FleetResult> &results)
{
    // The starting widths are the lengths of the headings NAME, ADDRESS and STATUS, so a column is
    // never narrower than its title.
    int nameWidth = 4;
    int addressWidth = 7;
    int statusWidth = 6;
    int succeeded = 0;
    int skipped = 0;
    QJsonArray cameras;
    for (const FleetResult &result : results) {
        if (result.skipped)
            ++skipped;
        nameWidth = qMax(nameWidth, int(result.camera.name.size()));
        addressWidth = qMax(addressWidth, int(printable(result.camera.address).size()));
        statusWidth = qMax(statusWidth, int(statusName(result).size()));
        // A camera that differs, or was set up without secrets, counts as succeeded because the
        // command did its work there. The failed ones are what remains: 10 cameras with 6
        // succeeded and 1 skipped leave 3, and those not started are among them.
        if (!result.skipped && (result.status == ExitOk || addedWithoutSecrets(result) || (s_diffRun && result.status == ExitRequestsFailed)))
            ++succeeded;
        QJsonObject camera;
        camera.insert(QStringLiteral("name"), result.camera.name);
        camera.insert(QStringLiteral("address"), result.camera.address);
        camera.insert(QStringLiteral("status"), result.status);
        // The two flags have no status of their own, so their names are written out. The other
        // results keep the general name of their status, which means that a diff's "differs" shows
        // in the table but not here.
        camera.insert(QStringLiteral("result"), result.skipped || result.notStarted ? statusName(result)
                                                                                     : Report::resultName(result.status));
        camera.insert(QStringLiteral("summary"), result.summary);
        if (!result.report.isEmpty())
            camera.insert(QStringLiteral("report"), result.report);
        cameras.append(camera);
    }
    QJsonObject summary;
    summary.insert(QStringLiteral("cameras"), int(results.size()));
    summary.insert(QStringLiteral("succeeded"), succeeded);
    summary.insert(QStringLiteral("failed"), int(results.size()) - succeeded - skipped);
    summary.insert(QStringLiteral("skipped"), skipped);
    report().insert(QStringLiteral("inventory"), QFileInfo(options.inventory).absoluteFilePath());
    report().insert(QStringLiteral("cameras"), cameras);
    report().insert(QStringLiteral("summary"), summary);

    if (options.quiet) {
        // Errors only, but every one: a failed camera is never left unsaid (cron mails it).
        for (const FleetResult &result : results) {
            // Skipped cameras carry ExitOk and stay silent. Differences found by a diff are no
            // error and are told by the exit status, while objects added without secrets are still
            // mentioned.
            if (result.status != ExitOk && !(s_diffRun && result.status == ExitRequestsFailed))
                printError(QStringLiteral("%1 (%2): %3: %4")
                               .arg(result.camera.name, printable(result.camera.address), statusName(result),
                                    result.summary));
        }
        return;
    }
    // A negative field width makes QString::arg() pad on the right, which aligns the text to the
    // left. The last column needs no width.
    printResult(QStringLiteral("%1  %2  %3  %4")
                    .arg(QStringLiteral("NAME"), -nameWidth)
                    .arg(QStringLiteral("ADDRESS"), -addressWidth)
                    .arg(QStringLiteral("STATUS"), -statusWidth)
                    .arg(QStringLiteral("RESULT")));
    for (const FleetResult &result : results) {
        printResult(QStringLiteral("%1  %2  %3  %4")
                        .arg(result.camera.name, -nameWidth)
                        .arg(printable(result.camera.address), -addressWidth)
                        .arg(statusName(result), -statusWidth)
                        .arg(result.summary));
    }
    printResult(QStringLiteral("%1 %2: %3 succeeded, %4 failed%5")
                    .arg(results.size())
                    .arg(results.size() == 1 ? QLatin1String("camera") : QLatin1String("cameras"))
                    .arg(succeeded)
                    .arg(results.size() - succeeded - skipped)
                    .arg(skipped > 0 ? QStringLiteral(", %1 skipped").arg(skipped) : QString()));
}

int rollbackFleetCommand(Options &options)
{
    // One file cannot stand for the backups of many cameras, so an argument is refused before the
    // inventory is even read.
    if (!options.positional.isEmpty()) {
        printError(QStringLiteral("with --inventory, each camera goes back to its own newest backup: give no BACKUP"));
        return ExitBadInput;
    }
    QList<InventoryCamera> cameras;
    if (!loadInventory(options, &cameras))
        return ExitBadInput;
    // Asked here because prepareFleet() has no question for a rollback. It needs the loaded
    // inventory for the number of cameras, and a no ends with ExitBadInput before a job exists.
    if (!confirmFleetReset(options, int(cameras.size()),
                           QStringLiteral("Roll the %1 cameras of %2 back, each to its own newest backup, removing what "
                                          "that does not hold?")
                               .arg(cameras.size())
                               .arg(printable(options.inventory)))) {
        return ExitBadInput;
    }
    QList<FleetJob> jobs;
    if (!prepareFleet(options, cameras, QStringLiteral("rollback"), {}, &jobs))
        return ExitBadInput;
    int signalNumber = 0;
    const QList<FleetResult> results = runFleet(options, jobs, &signalNumber);
    reportFleet(options, results);
    return fleetStatus(results, signalNumber);
}

int fleetCommand(Options &options)
{
    QList<InventoryCamera> cameras;
    if (!loadInventory(options, &cameras))
        return ExitBadInput;
    const QDir into(options.into);
    // Checked before prepareFleet(), so nobody is asked for a password when the captures would
    // have nowhere to go.
    if (options.command == QLatin1String("capture") && !checkOutputDirectory(options, options.into))
        return ExitBadInput;
    QList<FleetJob> jobs;
    const auto outputFor = [&into](const InventoryCamera &camera) {
        // Made absolute, so the file written does not depend on the working directory: a camera
        // named N ends up as N.xml in the --into folder.
        return into.absoluteFilePath(camera.name + QLatin1String(".xml"));
    };
    if (!prepareFleet(options, cameras, options.command, outputFor, &jobs))
        return ExitBadInput;
    int signalNumber = 0;
    // Set before the run and not just before the report, as the progress lines printed meanwhile
    // already take their words from statusName().
    s_diffRun = options.command == QLatin1String("diff");
    const QList<FleetResult> results = runFleet(options, jobs, &signalNumber);
    reportFleet(options, results);
    return fleetStatus(results, signalNumber);
}

} // namespace KestruneCli
