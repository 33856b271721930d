#include "cli.h"

#include <algorithm>

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QUrl>

#include <memory>

#include <algorithm>
#include <memory>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Kestrune/camera.h>
#include <Kestrune/kestrune.h>

#include "cameraprobe.h"
#include "camerarun.h"
#include "camerasession.h"
#include "changes.h"
#include "jsonreport.h"
#include "knowncameras.h"
#include <Kestrune/objectkinds.h>
#include "svgpicture.h"
#include "secrets.h"
#include "terminal.h"

namespace KestruneCli {

// Whom the camera must be over HTTPS, decided as for every camera (CameraAccess).
// Returns ExitOk, or the status to end with after saying why.
int setUpTrust(const Options &options, CameraSession &camera)
{
    CameraAccess access;
    QString problem;
    QString note;
    if (const int status = access.setUp(options, &problem, &note); status != ExitOk) {
        printError(problem);
        return status;
    }
    if (!note.isEmpty())
        printNote(options, note);
    camera.setAccess(access);
    return ExitOk;
}

namespace {

// Where a capture goes: a file replaced in one step by the library, or a pipe, terminal
// or device (standard output for "-") opened before anything is sent and written as it is.
struct Output {
    QString path;
    // -1 while there is nothing open: the path is a regular file or does not exist yet, and the
    // file is written by name. From 0 up it is the descriptor that writeOutput() writes to.
    int fd = -1;
    // Marks the descriptor as borrowed: it belongs to the process and is not closed here.
    bool standardOutput = false;

    // Closes the pipe or device when a command returns early, for instance because the password
    // could not be loaded. The object must not be copied, since both copies would close the same
    // descriptor.
    ~Output()
    {
        if (fd >= 0 && !standardOutput)
            ::close(fd);
    }
    QString shownName() const
    {
        return standardOutput ? QStringLiteral("standard output") : printable(QFileInfo(path).absoluteFilePath());
    }
};

// Checks, before anything is sent, that @p path can be written; returns why not, or an
// empty string. Opens it when it is no regular file, as a shell redirection would (a
// FIFO waits here for its reader).
QString prepareOutput(const QString &path, Output *output)
{
    output->path = path;
    if (path == QLatin1String("-")) {
        // F_GETFL fails when the descriptor is closed, as after ">&-" in a shell. The access mode
        // is a field of two bits and not a flag of its own, so it has to be masked with O_ACCMODE
        // before it is compared.
        const int flags = fcntl(STDOUT_FILENO, F_GETFL);
        if (flags == -1 || (flags & O_ACCMODE) == O_RDONLY)
            return QStringLiteral("standard output is not open for writing");
        output->fd = STDOUT_FILENO;
        output->standardOutput = true;
        return QString();
    }
    const QByteArray native = QFile::encodeName(path);
    struct stat status {};
    // stat() follows links, so a link is judged by what it points to: one to a directory is
    // refused, one to a regular file is replaced like the file itself.
    if (::stat(native.constData(), &status) == 0) {
        if (S_ISDIR(status.st_mode))
            return QStringLiteral("it is a directory");
        if (!S_ISREG(status.st_mode)) {
            // Without O_NOCTTY, opening a terminal could make it the controlling terminal of the
            // process; O_CLOEXEC keeps the descriptor out of programs started later. O_CREAT is
            // not needed, because stat() has just found the path.
            output->fd = ::open(native.constData(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            return output->fd < 0 ? qt_error_string(errno) : QString();
        }
        if (::access(native.constData(), W_OK) != 0)
            return qt_error_string(errno);
        // The new file is made beside the one it replaces, also through a link.
        const QString directory = QFileInfo(QFileInfo(path).canonicalFilePath()).absolutePath();
        // Making a file in a directory takes write and search permission on it, whatever the old
        // file allows. A writable file in a read-only directory is therefore refused here and not
        // after a whole capture.
        if (::access(QFile::encodeName(directory).constData(), W_OK | X_OK) != 0)
            return QStringLiteral("the directory is not writable");
        return QString();
    }
    // ENOENT is the one failure that may still be fine, as the file can be new. It is also what a
    // missing parent directory gives, hence the checks below. Others, such as EACCES, are returned
    // as they are; errno must be read before another call changes it.
    if (errno != ENOENT)
        return qt_error_string(errno);
    const QFileInfo directory(QFileInfo(path).absolutePath());
    if (!directory.isDir())
        return QStringLiteral("no such directory");
    if (::access(QFile::encodeName(directory.absoluteFilePath()).constData(), W_OK | X_OK) != 0)
        return QStringLiteral("the directory is not writable");
    return QString();
}

// Writes the capture to @p output; returns what failed ("FILE: cannot be written: why"),
// or an empty string.
QString writeOutput(Output *output, const Kestrune::Configuration &configuration,
                    Kestrune::Configuration::FileFormat format, const QString &xml)
{
    if (output->fd < 0) {
        QString error;
        return configuration.save(output->path, format, &error) ? QString() : error;
    }
    const auto cannotWrite = [output](int error) {
        if (output->standardOutput)
            return QStringLiteral("standard output could not be written: %1").arg(qt_error_string(error));
        return QStringLiteral("%1: cannot be written: %2").arg(output->shownName(), qt_error_string(error));
    };
    const QByteArray data = xml.toUtf8();
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t written = ::write(output->fd, data.constData() + done, size_t(data.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return cannotWrite(written < 0 ? errno : ENOSPC);
        done += written;
    }
    if (!output->standardOutput) {
        const int fd = output->fd;
        output->fd = -1;
        if (::close(fd) != 0)
            return cannotWrite(errno);
    } else if (fflush(stdout) != 0) {
        return cannotWrite(errno);
    }
    return QString();
}

// Says what a reset that did not finish has done, from what the camera had before.
void reportIncompleteReset(CameraSession &camera, const Options &options, const ResetCounts &before, const QString &after)
{
    camera.reportFailures();
    // A stopped session cannot be asked for a new count, so only the state before the reset is
    // told and the rest is called unknown.
    if (camera.stopped()) {
        printError(QStringLiteral("reset stopped%1: what is left on %2 is unknown; it had %3%4")
                       .arg(camera.interrupted() ? QStringLiteral(" by the interrupt") : QString(), options.camera,
                            before.text(), after));
        return;
    }
    ResetCounts left;
    // A failed request does not show what the camera still holds, so the objects are counted again
    // and compared with the count from before. When even that fails, the message falls back to
    // "unknown".
    if (!camera.countResetObjects(&left)) {
        printError(QStringLiteral("reset incomplete: what is left on %1 is unknown; it had %2%3")
                       .arg(options.camera, before.text(), after));
        return;
    }
    printError(QStringLiteral("reset incomplete: removed %1 from %2%3").arg(left.removedText(before), options.camera, after));
}

} // namespace

int captureCommand(Options &options)
{
    // Found out before the capture, not after it.
    Output output;
    const QString problem = prepareOutput(options.output, &output);
    if (!problem.isEmpty()) {
        printError(QStringLiteral("%1: cannot be written (%2)").arg(printable(options.output), problem));
        return ExitBadInput;
    }
    if (!loadPassword(options))
        return ExitBadInput;
    CameraRun camera(options);
    if (const int status = camera.setUp(); status != ExitOk)
        return status;
    using FileFormat = Kestrune::Configuration::FileFormat;
    const FileFormat format = options.format == 2 ? FileFormat::Faithful : FileFormat::First;
    Kestrune::CaptureJob *job = camera.camera().capture(format);
    camera.run(job);
    if (job->error() != Kestrune::Error::NoError || camera.interrupted()) {
        camera.reportFailures();
        printError(QStringLiteral("capture %1: %2 not written")
                       .arg(camera.interrupted() ? QStringLiteral("interrupted") : QStringLiteral("incomplete"), output.shownName()));
        return camera.status() == ExitOk ? ExitRequestsFailed : camera.status();
    }
    const Kestrune::Configuration configuration = job->configuration();
    // The text is made only where it is used: a capture of format 2 written to a file is
    // saved from the model, and counted in it.
    QString xml;
    if (options.redact || output.fd >= 0 || options.format != 2)
        xml = QString::fromUtf8(options.format == 2 ? configuration.toFaithfulFile() : configuration.toFirstFormatFile());
    // With --redact the secrets stay out of the file, and out of everything else.
    QList<Secret> secrets;
    const QString text = options.redact ? redactSecrets(xml, &secrets) : xml;
    QString error;
    if (options.redact && output.fd < 0) {
        if (!writeFileInPlace(options.output, text.toUtf8(), false, &error))
            error = printable(error);
    } else {
        error = writeOutput(&output, configuration, format, text);
    }
    if (!error.isEmpty()) {
        printError(QStringLiteral("%1; the capture is not saved%2")
                       .arg(printable(error), output.fd < 0 && QFileInfo::exists(options.output)
                                                  ? QStringLiteral(", the file is unchanged")
                                                  : QString()));
        return ExitBadInput;
    }

    // With the document on standard output, the summary goes beside it, to stderr.
    const auto print = [&](const QString &line) {
        if (options.quiet)
            return;
        if (output.standardOutput)
            printNote(options, line);
        else
            printResult(line);
    };
    // Counted as the file holds them: the first format keeps no references, and leaves
    // out what it cannot store without a word.
    const QJsonObject counts = options.format == 2 ? objectCounts(configuration) : objectCountsOfText(xml);
    for (const Kind &kind : kinds())
        print(QStringLiteral("%1 %2").arg(kind.label, -16).arg(counts.value(kind.element).toInt()));
    report().setObjects(counts);
    report().setFile(options.output);
    print(QStringLiteral("saved to %1").arg(output.shownName()));
    if (options.redact && !secrets.isEmpty())
        print(QStringLiteral("%1 left out, each as a placeholder naming it")
                  .arg(secrets.size() == 1 ? QStringLiteral("1 secret") : QStringLiteral("%1 secrets").arg(secrets.size())));
    // Listed whatever --quiet says: a restore does not rewrite these.
    const QStringList possible = options.format == 2 ? configuration.possibleReferences() : QStringList();
    for (const QString &line : possible)
        printError(printable(line));
    if (!possible.isEmpty())
        report().insert(QStringLiteral("possible_references"), QJsonArray::fromStringList(possible));
    // Listed whatever --quiet says: the file is not the whole camera.
    const QStringList omitted = options.format == 2 ? configuration.omissions() : QStringList();
    if (!omitted.isEmpty()) {
        for (const QString &line : omitted)
            printError(QLatin1String("not kept: ") + printable(line));
        printError(QStringLiteral("capture incomplete: %1 %2 not kept (listed in the file too)")
                       .arg(omitted.size())
                       .arg(omitted.size() == 1 ? QLatin1String("parameter") : QLatin1String("parameters")));
        report().insert(QStringLiteral("not_kept"), QJsonArray::fromStringList(omitted));
        return ExitCaptureIncomplete;
    }
    return ExitOk;
}

int resetCommand(Options &options)
{
    if (!options.dryRun && !resetMayBeConfirmed(options))
        return ExitBadInput;
    if (!loadPassword(options))
        return ExitBadInput;
    CameraRun camera(options);
    if (const int status = camera.setUp(); status != ExitOk)
        return status;
    const auto unread = [&] {
        camera.reportFailures();
        printError(QStringLiteral("nothing removed from %1").arg(options.camera));
        return camera.status() == ExitOk ? int(ExitRequestsFailed) : camera.status();
    };
    // The requests a reset would send, planned from what the camera holds; nothing is removed.
    if (options.dryRun) {
        Kestrune::PlanJob *plan = camera.camera().planReset();
        camera.run(plan);
        if (plan->error() != Kestrune::Error::NoError || camera.interrupted())
            return unread();
        const ResetCounts before = ResetCounts::of(plan->camera());
        for (const QString &request : plan->requests()) {
            report().addPlanned(request);
            printResult(printable(request));
        }
        report().insert(QStringLiteral("would_remove"), before.total());
        printNote(options, QStringLiteral("a reset would remove %1 from %2: %3")
                               .arg(counted(before.total(), "object", "objects"), options.camera, before.text()));
        return ExitOk;
    }
    // Read whole: its counts, and the backup written before anything goes.
    Kestrune::CaptureJob *capture = camera.camera().capture();
    camera.run(capture);
    if (capture->error() != Kestrune::Error::NoError || camera.interrupted())
        return unread();
    const Kestrune::Configuration captured = capture->configuration();
    const ResetCounts before = ResetCounts::of(captured);
    if (before.total() == 0) {
        printNote(options, QStringLiteral("%1 has no motion window, TCP event server or event: nothing to remove").arg(options.camera));
        return ExitOk;
    }
    if (!confirmReset(options, QStringLiteral("Remove %1 (with their actions) from %2?").arg(before.text(), options.camera)))
        return unlessInterrupted(ExitBadInput);
    // Kept before anything goes: the way back.
    QString problem;
    const QString backup = writeBackupFile(
        options, [&captured](const QString &path) { return captured.save(path); }, &problem);
    if (backup.isEmpty()) {
        printError(problem);
        printError(QStringLiteral("nothing removed"));
        return ExitBadInput;
    }
    report().insert(QStringLiteral("backup"), backup);
    printNote(options, QStringLiteral("backup of %1 before the reset: %2").arg(options.camera, printable(backup)));
    report().setObjects(QJsonObject {{QStringLiteral("Motion"), before.windows},
                                     {QStringLiteral("EventServer"), before.servers},
                                     {QStringLiteral("Event"), before.events}});
    if (camera.interrupted()) {
        printError(QStringLiteral("interrupted: nothing removed from %1").arg(options.camera));
        return camera.status();
    }
    Kestrune::Job *reset = camera.camera().reset();
    camera.run(reset);
    if (camera.status() == ExitOk) {
        if (!options.quiet)
            printResult(QStringLiteral("removed %1 from %2").arg(before.text(), options.camera));
        return ExitOk;
    }
    // Said of what the camera had before: how far the reset came.
    camera.reportFailures();
    if (camera.interrupted() || camera.cameraProblem()) {
        printError(QStringLiteral("reset stopped%1: what is left on %2 is unknown; it had %3")
                       .arg(camera.interrupted() ? QStringLiteral(" by the interrupt") : QString(), options.camera,
                            before.text()));
        return camera.status();
    }
    const int status = camera.status();
    Kestrune::CaptureJob *readBack = camera.camera().capture();
    camera.readBack(readBack);
    if (readBack->error() != Kestrune::Error::NoError) {
        printError(QStringLiteral("reset incomplete: what is left on %1 is unknown; it had %2").arg(options.camera, before.text()));
        return status;
    }
    const ResetCounts left = ResetCounts::of(readBack->configuration());
    printError(QStringLiteral("reset incomplete: removed %1 from %2").arg(left.removedText(before), options.camera));
    return status;
}

int replayCommand(Options &options)
{
    const QString file = options.positional.first();
    const QString problem = configFileProblem(file);
    if (!problem.isEmpty()) {
        printError(problem);
        return ExitBadInput;
    }
    if (options.resetFirst && !resetMayBeConfirmed(options))
        return ExitBadInput;
    if (!loadPassword(options))
        return ExitBadInput;

    CameraSession camera(options);
    if (const int status = setUpTrust(options, camera); status != ExitOk)
        return status;
    std::unique_ptr<ResolvedFile> held = std::make_unique<ResolvedFile>(file, options.secretsFile);
    if (!reportSecrets(options, file, *held))
        return ExitBadInput;
    if (!camera.controller().setConfig(held->path())) {
        printError(printable(camera.controller().errorString()));
        return ExitBadInput;
    }
    // Every object is added anew: none may lose a secret nobody knows, unless told so.
    bool secretsLeftOut = false;
    QStringList added = camera.controller().unknownSecrets();
    if (!added.isEmpty()) {
        const QHash<QString, QString> given = askForSecrets(added, *held);
        if (!given.isEmpty()) {
            camera.controller().cancel();
            held = std::make_unique<ResolvedFile>(file, options.secretsFile, given);
            if (!reportSecrets(options, file, *held))
                return ExitBadInput;
            if (!camera.controller().setConfig(held->path())) {
                printError(printable(camera.controller().errorString()));
                return ExitBadInput;
            }
            added = camera.controller().unknownSecrets();
        }
    }
    if (const int status = checkUnknownSecrets(options, file, *held, added, &secretsLeftOut); status != ExitOk) {
        camera.controller().cancel();
        return status;
    }
    const ResolvedFile &resolved = *held;
    const int total = int(camera.controller().pendingRequests().size());
    const QList<Kestrune::PlanStep> steps = camera.controller().pendingSteps();
    const int placeholders = int(std::count_if(steps.cbegin(), steps.cend(), [](const Kestrune::PlanStep &step) {
        return step.why().startsWith(QLatin1String("placeholder: "));
    }));
    // Counted now, in what the controller read; a file of the first format has no model.
    const QJsonObject objects = [&camera, &resolved] {
        const Kestrune::Configuration loaded = camera.controller().configuration();
        return loaded.isEmpty() ? objectCountsOfFile(resolved.path()) : objectCounts(loaded);
    }();
    const QString notReplayed = QStringLiteral("; %1 not replayed").arg(printable(file));
    if (options.resetFirst) {
        ResetCounts before;
        if (!camera.countResetObjects(&before)) {
            camera.reportFailures();
            printError(QStringLiteral("nothing removed from %1").arg(options.camera) + notReplayed);
            return camera.status();
        }
        // Refused before the reset, which would otherwise leave the camera empty.
        if (const QString charset = camera.controller().charsetProblem(); !charset.isEmpty()) {
            printError(printable(charset));
            printError(QStringLiteral("nothing removed from %1").arg(options.camera) + notReplayed);
            return ExitBadInput;
        }
        // A file the emptied camera cannot hold is refused before the reset too.
        if (const QString limit = camera.controller().limitProblem(); !limit.isEmpty()) {
            printError(printable(limit));
            printError(QStringLiteral("nothing removed from %1").arg(options.camera) + notReplayed);
            return camera.stopped() ? camera.status() : ExitBadInput;
        }
        // A file without objects would leave the camera empty: that is asked, or said, plainly.
        const QString question = total == 0
            ? QStringLiteral("%1 holds no objects: remove %2 (with their actions) from %3 and replay nothing?")
                  .arg(printable(file), before.text(), options.camera)
            : QStringLiteral("Remove %1 (with their actions) from %2, then replay %3 (%4)?")
                  .arg(before.text(), options.camera, printable(file), counted(total, "request", "requests"));
        if (!confirmReset(options, question))
            return unlessInterrupted(ExitBadInput);
        if (before.total() > 0) {
            ResetPreview backup;
            if (!captureBeforeReset(options, true, &backup))
                return backup.status;
            printNote(options, QStringLiteral("backup of %1 before the reset: %2").arg(options.camera, printable(backup.backup)));
        }
        if (camera.stopped()) {
            printError(QStringLiteral("interrupted: nothing removed from %1").arg(options.camera) + notReplayed);
            return camera.status();
        }
        camera.controller().resetConfig();
        if (camera.status() != ExitOk) {
            reportIncompleteReset(camera, options, before, notReplayed);
            return camera.status();
        }
        printNote(options, QStringLiteral("removed %1 from %2").arg(before.text(), options.camera));
        if (total == 0) {
            if (!options.quiet)
                printResult(QStringLiteral("replayed nothing: %1 holds no objects; %2 is left without motion windows, "
                                           "TCP event servers and events")
                                .arg(printable(file), options.camera));
            return ExitOk;
        }
    }

    // The failures before the replay's own requests (its reset, or the listing below).
    int failedBefore = camera.failureCount();
    if (!options.resetFirst) {
        // A replay adds beside what is there; apply is the command that does not double it.
        ResetCounts present;
        // Unread, the camera may hold the file's objects already: nothing is sent. (A camera
        // that cannot be used at all stops the session, and is said so below.)
        if (total > 0 && !camera.countResetObjects(&present) && !camera.stopped()) {
            camera.reportFailures();
            printError(QStringLiteral("reading %1 failed: nothing replayed").arg(options.camera) + notReplayed);
            return camera.status() == ExitOk ? ExitRequestsFailed : camera.status();
        }
        if (const QString charset = camera.controller().charsetProblem(); !charset.isEmpty()) {
            printError(printable(charset));
            printError(QStringLiteral("nothing sent to %1").arg(options.camera) + notReplayed);
            return ExitBadInput;
        }
        if (present.total() > 0)
            printNote(options, doublingWarning(options.camera, present, printable(file)));
        failedBefore = camera.failureCount();
        camera.watchInterrupts();
    }
    Progress progress(options.quiet ? Progress::Off : stderrIsTerminal() ? Progress::Bar : Progress::Lines);
    camera.setProgress(&progress, total);
    if (!camera.stopped())
        camera.controller().startRequests();
    progress.finish();
    camera.setProgress(nullptr, total);

    camera.reportFailures();
    // A cancelled replay sent fewer than it queued.
    report().setFile(file);
    report().setObjects(objects);
    const int succeeded = camera.sentCount() - (camera.failureCount() - failedBefore);
    report().setRequests(total, camera.sentCount(), succeeded);
    if (!options.quiet) {
        const int sent = camera.sentCount();
        // Placeholders are passed over once the camera numbers otherwise than they count on.
        const bool stopped = camera.cameraProblem() || camera.interrupted();
        const int notNeeded = !stopped && total - sent <= placeholders ? total - sent : 0;
        QString line = QStringLiteral("replayed %1 of %2 requests from %3 onto %4")
                           .arg(succeeded)
                           .arg(total - notNeeded)
                           .arg(printable(file), options.camera);
        if (notNeeded > 0) {
            line += QStringLiteral(" (%1 not needed: the camera numbers its objects otherwise, so they keep the tokens it gave)")
                        .arg(counted(notNeeded, "placeholder request", "placeholder requests"));
        } else if (sent < total) {
            // A stopped replay sent fewer than it queued: why, and how many were left.
            if (camera.cameraProblem())
                line += QStringLiteral(", stopped at request %1").arg(camera.stoppedAt());
            else if (camera.interrupted())
                line += QStringLiteral(", interrupted after request %1").arg(sent);
            line += QStringLiteral(": %1 not sent").arg(total - sent);
        }
        printResult(line);
    }
    return camera.status() == ExitOk && secretsLeftOut ? int(ExitSecretsLeftOut) : camera.status();
}

int planCommand(Options &options)
{
    // A file of the first format cannot be applied: its plan stays the replay's, as it
    // always was.
    if (!options.camera.isEmpty() && !options.replayPlan && Kestrune::Configuration::formatOfFile(options.positional.first()) == Kestrune::Configuration::FileFormat::Faithful)
        return cameraPlanCommand(options);
    QStringList requests;
    QStringList notes;
    QString problem;
    // Plans from the file alone. The requests go to stdout and the notes to stderr, so the output
    // can be piped as a plain list. The report gets each request as it is, the terminal an escaped
    // form.
    if (const int status = replayPlan(options, &requests, &notes, &problem); status != ExitOk) {
        printError(problem);
        return status;
    }
    report().setFile(options.positional.first());
    for (const QString &request : std::as_const(requests)) {
        report().addPlanned(request);
        printResult(printable(request));
    }
    for (const QString &note : std::as_const(notes))
        printNote(options, note);
    return ExitOk;
}

int replayPlan(const Options &options, QStringList *requests, QStringList *notes, QString *problem)
{
    if (options.prune || options.replace) {
        *problem = QStringLiteral("%1: %2 plans an apply, which needs a file of format 2")
                       .arg(printable(options.positional.first()),
                            options.prune ? QStringLiteral("--prune") : QStringLiteral("--replace"));
        return ExitBadInput;
    }
    const QString file = options.positional.first();
    // Nothing is sent: the controller only builds its queue, so it needs no credentials.
    QNetworkAccessManager manager;
    Kestrune::Kestrune controller(&manager);
    controller.init(options.address.isEmpty() ? QStringLiteral("CAMERA") : options.address, QString(), QString());
    if (options.https)
        controller.setScheme(QStringLiteral("https"));
    if (!controller.setConfig(file)) {
        *problem = printable(controller.errorString());
        return ExitBadInput;
    }
    *requests = controller.pendingRequests();
    *notes += reasonNotes(controller.pendingSteps());
    const bool placeholders = !requests->filter(QStringLiteral("{")).isEmpty();
    if (placeholders)
        notes->append(QStringLiteral("{X}: the token the camera gives the object captured as X"));
    if (requests->isEmpty())
        notes->append(QStringLiteral("%1 holds no objects: a replay would send nothing").arg(printable(file)));
    return ExitOk;
}

namespace {

// A file of format 2: objects with their tokens, actions under their event, references
// shown with the name of what they point to. The library has read the file.
void showFaithful(const QString &file, const Kestrune::Configuration &configuration)
{
    using Object = Kestrune::ConfigurationObject;
    auto title = [](const Object &object) -> QString {
        const QString name = object.name();
        return printable(object.token()) + (name.isEmpty() ? QString() : QStringLiteral(" \"%1\"").arg(printable(name)));
    };
    auto printObject = [&](const Object &object, const QString &indent) {
        const bool action = object.kind() == Object::Kind::Action;
        printResult(indent + (action ? QLatin1String("action ") : QLatin1String("")) + title(object));
        const QString element = Object::kindName(object.kind());
        const QMap<QString, QString> parameters = object.parameters();
        int width = 0;
        for (auto p = parameters.cbegin(); p != parameters.cend(); ++p)
            width = qMax(width, int(p.key().size()));
        for (auto p = parameters.cbegin(); p != parameters.cend(); ++p) {
            QString value = isSecretParameter(element, p.key()) ? QStringLiteral("****")
                : printable(p.value());
            if (object.isReference(p.key())) {
                const QString name = configuration.referredObject(object, p.key()).name();
                value = QStringLiteral("-> %1 %2").arg(Object::kindName(object.referenceKind(p.key())), value)
                    + (name.isEmpty() ? QString() : QStringLiteral(" \"%1\"").arg(printable(name)));
            }
            printResult(QStringLiteral("%1    %2  %3").arg(indent).arg(printable(p.key()), -width).arg(value));
        }
        // A secret the camera did not show: no value, and never sent.
        for (const QString &secret : object.unknownSecrets())
            printResult(QStringLiteral("%1    %2  (unknown)").arg(indent).arg(printable(secret), -width));
    };

    QStringList counts;
    for (const Kind &kind : kinds()) {
        const int count = configuration.count(Object::Kind(int(Kestrune::kindNameOfElement(kind.element)->kind)));
        counts.append(QStringLiteral("%1 %2").arg(count).arg(kind.label));
    }
    report().setFile(file);
    report().setObjects(objectCounts(configuration));
    const QStringList omitted = configuration.omissions();
    printResult(QStringLiteral("%1: %2 (format 2%3)")
                    .arg(printable(file), counts.join(QLatin1String(", ")),
                         omitted.isEmpty() ? QString() : QStringLiteral(", %1 parameters not kept").arg(omitted.size())));

    // Each event's actions, found once: the objects stand in file order.
    QHash<QString, QList<Object>> actions;
    for (const Object &action : configuration.objects(Object::Kind::Action))
        actions[action.eventToken()].append(action);
    for (const Kind &kind : kinds()) {
        const Object::Kind objectKind = Object::Kind(int(Kestrune::kindNameOfElement(kind.element)->kind));
        if (objectKind == Object::Kind::Action)
            continue;
        const QList<Object> objects = configuration.objects(objectKind);
        if (objects.isEmpty())
            continue;
        QString heading = kind.label;
        heading[0] = heading.at(0).toUpper();
        printResult(QString());
        printResult(QStringLiteral("%1 (%2)").arg(heading).arg(objects.size()));
        for (const Object &object : objects) {
            printObject(object, QStringLiteral("  "));
            if (objectKind != Object::Kind::Event)
                continue;
            for (const Object &action : actions.value(object.token()))
                printObject(action, QStringLiteral("    "));
        }
    }
    if (!omitted.isEmpty()) {
        printResult(QString());
        printResult(QStringLiteral("Not kept (%1)").arg(omitted.size()));
        for (const QString &line : omitted)
            printResult(QLatin1String("  ") + printable(line));
    }
}

} // namespace

int showCommand(Options &options)
{
    if (options.svg)
        return svgShowCommand(options);
    const QString file = options.positional.first();
    // The library's loader decides whether the file is sound, in either format; a file of
    // format 2 is read once, into the model shown.
    Kestrune::Configuration configuration;
    const QString problem = configFileProblem(file, &configuration);
    if (!problem.isEmpty()) {
        printError(problem);
        return ExitBadInput;
    }
    if (Kestrune::Configuration::formatOfFile(file) == Kestrune::Configuration::FileFormat::Faithful) {
        showFaithful(file, configuration);
        return ExitOk;
    }
    // A file of the first format: its objects by kind, in file order, without tokens.
    QString why;
    if (!configuration.load(file, &why)) {
        printError(printable(why));
        return ExitBadInput;
    }
    QList<QList<Kestrune::ConfigurationObject>> lists;
    QStringList counts;
    QJsonObject objects;
    for (int i = 0; i < kinds().size(); ++i) {
        lists.append(configuration.objects(Kestrune::Kind(i)));
        counts.append(QStringLiteral("%1 %2").arg(lists.at(i).size()).arg(kinds().at(i).label));
        objects.insert(kinds().at(i).element, int(lists.at(i).size()));
    }
    report().setFile(file);
    report().setObjects(objects);
    printResult(QStringLiteral("%1: %2").arg(printable(file), counts.join(QLatin1String(", "))));

    for (int i = 0; i < kinds().size(); ++i) {
        const QList<Kestrune::ConfigurationObject> &kindObjects = lists.at(i);
        if (kindObjects.isEmpty())
            continue;
        QString title = kinds().at(i).label;
        title[0] = title.at(0).toUpper();
        printResult(QString());
        printResult(QStringLiteral("%1 (%2)").arg(title).arg(kindObjects.size()));
        for (int n = 0; n < kindObjects.size(); ++n) {
            const QMap<QString, QString> parameters = kindObjects.at(n).parameters();
            printResult(QStringLiteral("  #%1").arg(n + 1));
            int width = 0;
            for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
                width = qMax(width, int(it.key().size()));
            for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
                printResult(QStringLiteral("    %1  %2").arg(printable(it.key()), -width).arg(printable(it.value())));
        }
    }
    return ExitOk;
}

} // namespace KestruneCli
