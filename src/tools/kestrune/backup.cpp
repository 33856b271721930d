#include "cli.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QMap>
#include <QRegularExpression>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryFile>

#include <Kestrune/configuration.h>
#include <Kestrune/kestrune.h>

#include "configchange.h"
#include "fleet.h"
#include "gitcommand.h"
#include "jsonreport.h"
#include "report.h"
#include "safefiles.h"
#include "secrets.h"
#include "terminal.h"

namespace KestruneCli {

namespace {

// The longest a push may take.
constexpr int PushSeconds = 300;

// The line of DIR/.gitignore that keeps the secrets files out of git, added when missing.
bool ensureIgnoreRule(const QString &directory, bool *written, QString *error)
{
    const QString path = QDir(directory).filePath(QStringLiteral(".gitignore"));
    QFile file(path);
    QByteArray content;
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("%1: %2").arg(path, file.errorString());
            return false;
        }
        content = file.readAll();
        for (const QByteArray &line : content.split('\n')) {
            // git takes a leading space as part of the pattern, a trailing one not.
            if (!line.startsWith(' ') && !line.startsWith('\t') && line.trimmed() == "*.secrets")
                return true;
        }
        if (!content.isEmpty() && !content.endsWith('\n'))
            content += '\n';
    }
    content += "# Each camera's secrets, kept beside its file by kestrune backup, never committed\n*.secrets\n";
    *written = writeFileInPlace(path, content, false, error);
    return *written;
}

// Asks git whether it keeps each camera's secrets file out of the repository: ignored
// by its rules, and not tracked. Returns a line for each that it does not keep out, with
// the command that mends it; empty when every one is kept out.
QStringList secretsFilesInGit(const QString &directory, const QStringList &names, QString *error)
{
    QStringList problems;
    if (names.isEmpty())
        return problems;
    QByteArray input;
    for (const QString &name : names)
        input += QFile::encodeName(name) + '\0';
    const GitResult ignored = git(directory, {QStringLiteral("check-ignore"), QStringLiteral("-z"), QStringLiteral("--stdin")}, input);
    // 1: none of them is ignored.
    if (!ignored.ok && ignored.exitCode != 1) {
        *error = ignored.error;
        return problems;
    }
    QStringList kept;
    for (const QByteArray &name : ignored.output.split('\0')) {
        if (!name.isEmpty())
            kept.append(QFile::decodeName(name));
    }
    QStringList left;
    for (const QString &name : names) {
        if (!kept.contains(name))
            left.append(name);
    }
    if (left.isEmpty())
        return problems;
    const GitResult tracked = git(directory, QStringList {QStringLiteral("ls-files"), QStringLiteral("-z"), QStringLiteral("--")} + left);
    if (!tracked.ok) {
        *error = tracked.error;
        return problems;
    }
    QStringList inIndex;
    for (const QByteArray &name : tracked.output.split('\0')) {
        if (!name.isEmpty())
            inIndex.append(QFile::decodeName(name));
    }
    for (const QString &name : std::as_const(left)) {
        if (inIndex.contains(name))
            problems.append(QStringLiteral("%1 is tracked by git, so the camera's secrets would be committed: "
                                           "take it out of the index with 'git -C %2 rm --cached -- %1' and commit that")
                                .arg(printable(name), printable(directory)));
        else
            problems.append(QStringLiteral("%1 is not ignored by git (a rule lets it in: 'git -C %2 check-ignore "
                                           "--no-index -v -- %1' names it), so the camera's secrets could be committed: "
                                           "add the rule at the end, with 'echo \"*.secrets\" >> %2/.gitignore'")
                                .arg(printable(name), printable(directory)));
    }
    return problems;
}

// A file that cannot be opened counts as not existing. The flag is needed because an empty file
// and an absent one both give empty bytes.
QByteArray readWhole(const QString &path, bool *exists)
{
    QFile file(path);
    *exists = file.open(QIODevice::ReadOnly);
    return *exists ? file.readAll() : QByteArray();
}

// Pushes the folder's branch to its upstream; a branch without one goes to the only
// remote and takes it as its upstream. Returns why it could not, or an empty string.
QString pushToUpstream(const QString &directory, QString *pushedTo, int *signalNumber)
{
    const auto text = [](const GitResult &result) { return QString::fromUtf8(result.output).trimmed(); };
    const GitResult branch = git(directory, {QStringLiteral("symbolic-ref"), QStringLiteral("--quiet"),
                                             QStringLiteral("--short"), QStringLiteral("HEAD")});
    if (!branch.ok)
        return QStringLiteral("the repository is on no branch: nothing to push");
    const QString name = text(branch);
    const GitResult remote = git(directory, {QStringLiteral("config"), QStringLiteral("--get"),
                                             QStringLiteral("branch.%1.remote").arg(name)});
    const GitResult merge = git(directory, {QStringLiteral("config"), QStringLiteral("--get"),
                                            QStringLiteral("branch.%1.merge").arg(name)});
    QStringList arguments = {QStringLiteral("push"), QStringLiteral("--quiet")};
    QString target;
    QString ref;
    if (remote.ok && merge.ok) {
        target = text(remote);
        ref = text(merge);
    } else {
        const QStringList remotes = text(git(directory, {QStringLiteral("remote")})).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (remotes.size() != 1)
            return QStringLiteral("the branch '%1' has no upstream%2: set one with 'git -C %3 push --set-upstream REMOTE %1'")
                .arg(printable(name), remotes.isEmpty() ? QStringLiteral(" and the repository no remote") : QString(),
                     printable(directory));
        target = remotes.first();
        ref = QLatin1String("refs/heads/") + name;
        arguments.append(QStringLiteral("--set-upstream"));
    }
    // Names from the repository's settings go to git as names, never as options.
    if (target.startsWith(QLatin1Char('-')) || ref.startsWith(QLatin1Char('-')))
        return QStringLiteral("the upstream '%1' of the branch '%2' is no remote's name").arg(printable(target), printable(name));
    // The notes of the runs go along, where there are any.
    QStringList refs = {QLatin1String("HEAD:") + ref};
    if (git(directory, {QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("--quiet"),
                        QStringLiteral("refs/notes/commits")})
            .ok)
        refs.append(QStringLiteral("refs/notes/commits"));
    // The network may keep it waiting: bounded, and ended by an interrupt.
    const GitResult pushed = gitUntilInterrupted(directory, arguments + QStringList {target} + refs, PushSeconds);
    *signalNumber = pushed.signalNumber;
    *pushedTo = QStringLiteral("%1 %2").arg(target, ref.startsWith(QLatin1String("refs/heads/")) ? ref.mid(11) : ref);
    return pushed.ok ? QString() : pushed.error;
}

// @p xml with every secret's placeholder ("${secret:EventServers.TCP.T1.Password}") under
// one name; a value escaped as "$${secret:...}" is no placeholder and stays.
QByteArray withoutPlaceholderNames(const QByteArray &xml)
{
    static const QRegularExpression placeholder(QStringLiteral("(?<!\\$)\\$\\{secret:[^}<]*\\}"));
    return QString::fromUtf8(xml).replace(placeholder, QStringLiteral("${secret:}")).toUtf8();
}

// Each placeholder name of the file at @p path by what holds it: its object's kind and
// plain parameters, with every placeholder under one name, and the parameter. Empty when
// two secrets of the file would be told by the same text, or it does not load.
QHash<QString, QString> placeholdersByContent(const QString &path)
{
    using Object = Kestrune::ConfigurationObject;
    Kestrune::Configuration configuration;
    QHash<QString, QString> names; // content: placeholder name
    if (!configuration.load(path))
        return names;
    const QLatin1String start("${secret:");
    for (const Object &object : configuration.objects()) {
        const QMap<QString, QString> parameters = object.parameters();
        QString content = Object::kindName(object.kind()) + QLatin1Char('\n');
        for (auto it = parameters.cbegin(); it != parameters.cend(); ++it) {
            if (!object.isReference(it.key()))
                content += it.key() + QLatin1Char('=') + (it.value().startsWith(start) ? QString(start) : it.value()) + QLatin1Char('\n');
        }
        for (auto it = parameters.cbegin(); it != parameters.cend(); ++it) {
            if (!it.value().startsWith(start) || !it.value().endsWith(QLatin1Char('}')))
                continue;
            const QString key = content + QLatin1String("at ") + it.key();
            if (names.contains(key))
                return {};
            names.insert(key, it.value().mid(start.size(), it.value().size() - start.size() - 1));
        }
    }
    return names;
}

// Renames the secrets of the secrets file at @p path from the fresh capture's placeholder
// names to the stored file's, which are kept: each name to the one of the same content.
// False, changing nothing, when a secret cannot be told apart from another.
bool renameSecrets(const QString &path, const QHash<QString, QString> &fresh, const QHash<QString, QString> &stored)
{
    if (fresh.size() != stored.size())
        return false;
    QHash<QString, QString> renamed; // fresh name: stored name
    for (auto it = fresh.cbegin(); it != fresh.cend(); ++it) {
        if (!stored.contains(it.key()))
            return false;
        renamed.insert(it.value(), stored.value(it.key()));
    }
    QFile file(path);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QList<Secret> secrets;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (line.startsWith(QLatin1Char('#')) || equals <= 0)
            continue;
        secrets.append({renamed.value(line.left(equals), line.left(equals)), line.mid(equals + 1)});
    }
    file.close();
    QString error;
    return writeSecretsFile(path, secrets, &error);
}

// Puts @p stored back in place of the new capture at @p path when the two hold the same
// configuration, tokens apart (and so the names of the secrets' placeholders, which name
// them): a camera that renumbered what a restore added did not change, and the stored
// file's tokens are consistent within it. The secrets file then names them as the stored
// file does. True when it did.
bool keepWhenOnlyTokensDiffer(const QString &directory, const QString &path, const QByteArray &stored)
{
    bool exists = false;
    const QByteArray now = readWhole(path, &exists);
    if (!exists || stored.isEmpty() || now == stored)
        return false;
    const QString pattern = QDir(directory).filePath(QStringLiteral(".kestrune-stored-XXXXXX.xml"));
    QTemporaryFile old(pattern);
    QTemporaryFile fresh(pattern);
    for (auto [file, text] : {std::pair<QTemporaryFile *, const QByteArray *>{&old, &stored}, {&fresh, &now}}) {
        const QByteArray unnamed = withoutPlaceholderNames(*text);
        if (!file->open() || file->write(unnamed) != unnamed.size() || !file->flush())
            return false;
    }
    QList<Kestrune::ObjectDifference> differences;
    if (!Kestrune::Kestrune::compareFiles(old.fileName(), fresh.fileName(), &differences) || !differences.isEmpty())
        return false;
    if (withoutPlaceholderNames(stored) != stored) {
        // The placeholders as they stand, to tell which secret is which.
        for (auto [file, text] : {std::pair<QTemporaryFile *, const QByteArray *>{&old, &stored}, {&fresh, &now}}) {
            if (!file->resize(0) || !file->seek(0) || file->write(*text) != text->size() || !file->flush())
                return false;
        }
        if (!renameSecrets(secretsFileOf(path), placeholdersByContent(fresh.fileName()), placeholdersByContent(old.fileName())))
            return false;
    }
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(stored) == stored.size() && file.commit();
}

// A label's value in the text format of Prometheus.
QString metricLabel(const QString &value)
{
    QString escaped = value;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    escaped.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return escaped;
}

// The last good capture per camera, as the metrics file of the run before says it.
QMap<QString, QString> lastSuccesses(const QString &path)
{
    QMap<QString, QString> found;
    QFile file(path);
    if (notARegularFile(path).isEmpty() && file.open(QIODevice::ReadOnly)) {
        static const QRegularExpression line(QStringLiteral(
            "^kestrune_backup_last_success_timestamp_seconds\\{camera=\"((?:[^\"\\\\]|\\\\.)*)\",[^}]*\\} ([0-9.e+]+)$"));
        const QList<QByteArray> lines = file.read(16 * 1024 * 1024).split('\n');
        for (const QByteArray &text : lines) {
            const QRegularExpressionMatch match = line.match(QString::fromUtf8(text));
            if (match.hasMatch())
                found.insert(match.captured(1), match.captured(2));
        }
    }
    return found;
}

// The run in the text format of Prometheus, for node_exporter's textfile collector: per
// camera the time of its last good capture, whether it changed and whether it failed,
// and the run's duration, end and exit status. Written whole or not at all, readable by
// the collector's user.
bool writeMetrics(const QString &path, const QList<FleetResult> &results, const QStringList &changed,
                  double seconds, int status, QString *error)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (const QString problem = folderWritableByOthers(folder); !problem.isEmpty()) {
        *error = QStringLiteral("%1: refused: %2").arg(printable(folder), printable(problem));
        return false;
    }
    const QMap<QString, QString> before = lastSuccesses(path);
    const QString now = QString::number(QDateTime::currentSecsSinceEpoch());
    QString success = QStringLiteral("# HELP kestrune_backup_last_success_timestamp_seconds When the camera was last captured and its file saved.\n"
                                     "# TYPE kestrune_backup_last_success_timestamp_seconds gauge\n");
    QString changes = QStringLiteral("# HELP kestrune_backup_changed Whether the camera's configuration changed in the last run.\n"
                                     "# TYPE kestrune_backup_changed gauge\n");
    QString failures = QStringLiteral("# HELP kestrune_backup_failed Whether the camera could not be captured in the last run.\n"
                                      "# TYPE kestrune_backup_failed gauge\n");
    for (const FleetResult &result : results) {
        const QString name = metricLabel(result.camera.name);
        const QString labels = QStringLiteral("{camera=\"%1\",address=\"%2\"}").arg(name, metricLabel(result.camera.address));
        // A capture that saved its file, whatever it could not keep, is a good one.
        const bool captured = result.status == ExitOk || result.status == ExitCaptureIncomplete;
        const QString last = captured ? now : before.value(name);
        if (!last.isEmpty())
            success += QStringLiteral("kestrune_backup_last_success_timestamp_seconds%1 %2\n").arg(labels, last);
        changes += QStringLiteral("kestrune_backup_changed%1 %2\n")
                       .arg(labels, QString::number(changed.contains(result.camera.name) ? 1 : 0));
        failures += QStringLiteral("kestrune_backup_failed%1 %2\n").arg(labels, QString::number(captured ? 0 : 1));
    }
    const QString run = QStringLiteral("# HELP kestrune_backup_run_duration_seconds How long the last backup run took.\n"
                                       "# TYPE kestrune_backup_run_duration_seconds gauge\n"
                                       "kestrune_backup_run_duration_seconds %1\n"
                                       "# HELP kestrune_backup_run_timestamp_seconds When the last backup run ended.\n"
                                       "# TYPE kestrune_backup_run_timestamp_seconds gauge\n"
                                       "kestrune_backup_run_timestamp_seconds %2\n"
                                       "# HELP kestrune_backup_run_exit_status The exit status of the last backup run.\n"
                                       "# TYPE kestrune_backup_run_exit_status gauge\n"
                                       "kestrune_backup_run_exit_status %3\n")
                            .arg(QString::number(seconds, 'f', 3), now, QString::number(status));
    return writeStagedFile(path, (success + changes + failures + run).toUtf8(), 0644, error);
}

} // namespace

int backupCommand(Options &options)
{
    QElapsedTimer elapsed;
    elapsed.start();
    if (options.inventory.isEmpty())
        return backupCameraCommand(options);
    QList<InventoryCamera> cameras;
    if (!loadInventory(options, &cameras))
        return ExitBadInput;
    if (!checkOutputDirectory(options, options.into))
        return ExitBadInput;
    const QString into = QFileInfo(options.into).absoluteFilePath();
    // The cameras' files and secrets are replaced here, and what the folder holds is
    // committed and rolled back to: nobody else may put anything in it.
    if (const QString problem = folderWritableByOthers(into); !problem.isEmpty()) {
        printError(QStringLiteral("--into %1: refused as the backup folder: %2").arg(printable(into), printable(problem)));
        return ExitBadInput;
    }
    const bool useGit = isGitTop(into);
    const auto fileName = [](const InventoryCamera &camera) -> QString { return camera.name + QLatin1String(".xml"); };
    if (useGit
        && !git(into, {QStringLiteral("symbolic-ref"), QStringLiteral("--quiet"), QStringLiteral("HEAD")}).ok) {
        printError(QStringLiteral("%1: the repository's HEAD is detached (no branch is checked out), and a commit "
                                  "there would belong to no branch: nothing captured; check a branch out first, as "
                                  "with 'git -C %1 switch BRANCH'")
                       .arg(printable(into)));
        return ExitBadInput;
    }
    // The secrets go to a file of each camera's own beside its file, which the folder's
    // ignore rule keeps out of git; the camera's file holds placeholders naming them.
    // Whether git keeps them out is asked of git before anything is captured.
    bool ignoreRuleWritten = false;
    QString secretsError;
    if (!ensureIgnoreRule(into, &ignoreRuleWritten, &secretsError))
        printError(QStringLiteral("%1: no secret is committed").arg(printable(secretsError)));
    if (useGit && secretsError.isEmpty()) {
        QStringList sidecars;
        for (const InventoryCamera &camera : std::as_const(cameras))
            sidecars.append(QFileInfo(secretsFileOf(QDir(into).filePath(fileName(camera)))).fileName());
        QString gitProblem;
        const QStringList problems = secretsFilesInGit(into, sidecars, &gitProblem);
        if (!gitProblem.isEmpty()) {
            printError(QStringLiteral("%1: cannot tell whether git keeps the secrets files out: %2: nothing captured")
                           .arg(printable(into), printable(gitProblem)));
            return ExitBadInput;
        }
        if (!problems.isEmpty()) {
            for (const QString &problem : problems)
                printError(QStringLiteral("%1: %2").arg(printable(into), problem));
            printError(QStringLiteral("nothing captured"));
            return ExitBadInput;
        }
    }

    // Without git, a file's earlier version is what the folder held before this run.
    QMap<QString, QByteArray> before;
    QMap<QString, bool> hadBefore;
    if (!useGit) {
        for (const InventoryCamera &camera : cameras) {
            bool exists = false;
            before.insert(camera.name, readWhole(QDir(into).filePath(fileName(camera)), &exists));
            hadBefore.insert(camera.name, exists);
        }
    }

    // Each capture is written with placeholders, its secrets put beside it before.
    options.secretsBeside = true;
    QList<FleetJob> jobs;
    if (!prepareFleet(options, cameras, QStringLiteral("capture"),
                      [&](const InventoryCamera &camera) { return QDir(into).filePath(fileName(camera)); }, &jobs)) {
        return ExitBadInput;
    }
    int signalNumber = 0;
    QList<FleetResult> results = runFleet(options, jobs, &signalNumber);

    // A capture that could not keep everything saved its file all the same, with what is
    // missing listed in it: committed too, so that the folder and the history agree, and
    // the camera counts as captured, with a warning.
    const auto wroteFile = [](const FleetResult &result) {
        return result.status == ExitOk || result.status == ExitCaptureIncomplete;
    };
    for (FleetResult &result : results) {
        if (!wroteFile(result))
            continue;
        if (!secretsError.isEmpty()) {
            // Without the ignore rule, the secrets file could be committed: nothing is.
            printError(QStringLiteral("%1: %2").arg(result.camera.name, printable(secretsError)));
            result.status = ExitBadInput;
            result.summary = QStringLiteral("secrets not separated: %1").arg(printable(secretsError));
        }
    }
    QStringList captured;
    for (const FleetResult &result : std::as_const(results)) {
        if (!wroteFile(result))
            continue;
        captured.append(fileName(result.camera));
        if (!useGit && hadBefore.value(result.camera.name))
            keepWhenOnlyTokensDiffer(into, QDir(into).filePath(fileName(result.camera)), before.value(result.camera.name));
    }

    // With git, the earlier version is the last commit's, and git says which files differ from it.
    QString gitError;
    QStringList changedFiles;
    QHash<QString, QByteArray> stored; // the last commit's version of each captured file
    bool hasHead = false;
    if (useGit && !captured.isEmpty()) {
        hasHead = git(into, {QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("--quiet"),
                             QStringLiteral("HEAD")})
                      .ok;
        // The last commit's files, read at once: a git process per camera is most of a
        // night's run when nothing changed.
        if (hasHead && !gitFilesAt(into, QStringLiteral("HEAD"), captured, &stored, &gitError))
            stored.clear();
        for (auto it = stored.cbegin(); it != stored.cend(); ++it)
            keepWhenOnlyTokensDiffer(into, QDir(into).filePath(it.key()), it.value());
        const GitResult added = git(into, QStringList {QStringLiteral("add"), QStringLiteral("--")} + captured);
        const GitResult staged = added.ok ? git(into, QStringList {QStringLiteral("diff"), QStringLiteral("--cached"),
                                                                   QStringLiteral("--name-only"), QStringLiteral("-z"),
                                                                   QStringLiteral("--")}
                                                          + captured)
                                          : added;
        if (!staged.ok)
            gitError = staged.error;
        for (const QByteArray &name : staged.output.split('\0')) {
            if (!name.isEmpty())
                changedFiles.append(QString::fromUtf8(name));
        }
    }

    QStringList changedNames;
    QStringList messageLines;
    QStringList failedLines; // the cameras without a file from this run, and why
    for (FleetResult &result : results) {
        if (!wroteFile(result)) {
            failedLines.append(QStringLiteral("%1: %2").arg(result.camera.name, result.summary));
            continue;
        }
        const QString file = fileName(result.camera);
        bool exists = false;
        const QByteArray now = readWhole(QDir(into).filePath(file), &exists);
        FileChange change;
        if (useGit) {
            const bool changed = changedFiles.contains(file);
            const auto old = stored.constFind(file);
            change = changed ? compareConfigurations(old != stored.cend() ? old.value() : QByteArray(), old != stored.cend(), now)
                             : compareConfigurations(now, true, now);
        } else {
            change = compareConfigurations(before.value(result.camera.name), hadBefore.value(result.camera.name), now);
        }
        QString description = describeChange(change);
        const int notKept = int(result.report.value(QStringLiteral("not_kept")).toArray().size());
        if (result.status == ExitCaptureIncomplete)
            description += QStringLiteral(" (incomplete: %1 %2 not kept)")
                               .arg(notKept)
                               .arg(notKept == 1 ? QLatin1String("parameter") : QLatin1String("parameters"));
        result.summary = description;
        QJsonObject kinds;
        for (auto it = change.kinds.cbegin(); it != change.kinds.cend(); ++it)
            kinds.insert(it.key(), QJsonObject {{QStringLiteral("added"), it.value().added},
                                                {QStringLiteral("removed"), it.value().removed},
                                                {QStringLiteral("changed"), it.value().changed}});
        result.report.insert(QStringLiteral("change"),
                             QJsonObject {{QStringLiteral("state"), !change.before ? QStringLiteral("new")
                                                                    : change.changed ? QStringLiteral("changed")
                                                                                     : QStringLiteral("unchanged")},
                                          {QStringLiteral("kinds"), kinds}});
        if (change.changed) {
            changedNames.append(result.camera.name);
            messageLines.append(QStringLiteral("%1: %2").arg(result.camera.name, description));
        }
    }

    // What was captured before an interrupt is committed all the same: it is on disk. A
    // camera whose file was written is no failure of the run.
    QList<FleetResult> counted = results;
    for (FleetResult &result : counted) {
        if (result.status == ExitCaptureIncomplete) {
            printError(QStringLiteral("warning: %1: %2").arg(result.camera.name, result.summary));
            result.status = ExitOk;
        }
    }
    int status = fleetStatus(counted, signalNumber);
    QJsonValue commit = QJsonValue::Null;
    QString outcome;
    if (!useGit) {
        outcome = QStringLiteral("%1 not a git repository: nothing committed").arg(printable(into));
    } else if (!gitError.isEmpty()) {
        outcome = QString();
    } else if (changedNames.isEmpty()) {
        outcome = QStringLiteral("nothing changed: nothing committed");
        // The run leaves its record all the same, a note on the last commit (git log shows
        // it), so that a camera that could not be captured is named in git.
        QString message = QStringLiteral("Backup run of %1: no camera changed").arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
        if (failedLines.isEmpty())
            message += QStringLiteral(", %1 %2 captured\n").arg(cameras.size()).arg(cameras.size() == 1 ? QLatin1String("camera") : QLatin1String("cameras"));
        else
            message += QStringLiteral("; not captured (%1 of %2):\n").arg(failedLines.size()).arg(cameras.size())
                + failedLines.join(QLatin1Char('\n')) + QLatin1Char('\n');
        const bool hasCommit = git(into, {QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("--quiet"),
                                          QStringLiteral("HEAD")})
                                   .ok;
        // Without any commit yet, the record is one of its own, of nothing but itself.
        const GitResult noted = hasCommit
            ? git(into, {QStringLiteral("notes"), QStringLiteral("append"), QStringLiteral("-F"), QStringLiteral("-"), QStringLiteral("HEAD")},
                  message.toUtf8())
            : git(into, {QStringLiteral("commit"), QStringLiteral("--quiet"), QStringLiteral("--allow-empty"), QStringLiteral("--only"),
                         QStringLiteral("-F"), QStringLiteral("-")},
                  (QStringLiteral("Backup: no camera captured\n\n") + message).toUtf8());
        const GitResult head = noted.ok ? git(into, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")}) : noted;
        if (!head.ok) {
            printError(QStringLiteral("the run is not recorded in git: %1").arg(printable(head.error)));
        } else {
            const QString hash = QString::fromUtf8(head.output).trimmed();
            report().insert(QStringLiteral("run_noted_on"), hash);
            printNote(options, hasCommit ? QStringLiteral("the run is noted on %1 (git log --notes)").arg(hash.left(12))
                                         : QStringLiteral("the run is recorded as %1").arg(hash.left(12)));
        }
    } else {
        QStringList shown = changedNames.mid(0, 5);
        if (changedNames.size() > 5)
            shown.append(QStringLiteral("and %1 more").arg(changedNames.size() - 5));
        const QString subject = QStringLiteral("Backup: %1 of %2 %3 changed: %4")
                                    .arg(changedNames.size())
                                    .arg(cameras.size())
                                    .arg(cameras.size() == 1 ? QLatin1String("camera") : QLatin1String("cameras"))
                                    .arg(shown.join(QLatin1String(", ")));
        QString message = subject + QLatin1String("\n\n") + messageLines.join(QLatin1Char('\n')) + QLatin1Char('\n');
        if (!failedLines.isEmpty())
            message += QStringLiteral("\nNot captured (%1 of %2):\n").arg(failedLines.size()).arg(cameras.size())
                + failedLines.join(QLatin1Char('\n')) + QLatin1Char('\n');
        QStringList changedPaths;
        for (const QString &name : std::as_const(changedNames))
            changedPaths.append(name + QLatin1String(".xml"));
        // The ignore rule travels with the files it protects.
        if (ignoreRuleWritten && git(into, {QStringLiteral("add"), QStringLiteral("--"), QStringLiteral(".gitignore")}).ok)
            changedPaths.append(QStringLiteral(".gitignore"));
        const GitResult made = git(into,
                                   QStringList {QStringLiteral("commit"), QStringLiteral("--quiet"), QStringLiteral("-F"),
                                                QStringLiteral("-"), QStringLiteral("--")}
                                       + changedPaths,
                                   message.toUtf8());
        const GitResult head = made.ok ? git(into, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")}) : made;
        if (!head.ok) {
            gitError = head.error;
        } else {
            commit = QString::fromUtf8(head.output).trimmed();
            outcome = QStringLiteral("committed %1 changed %2 as %3")
                          .arg(changedNames.size())
                          .arg(changedNames.size() == 1 ? QLatin1String("camera") : QLatin1String("cameras"))
                          .arg(commit.toString().left(12));
        }
    }
    if (!gitError.isEmpty()) {
        // git's own lines, each shown as a line of its own.
        QStringList lines;
        for (const QString &line : gitError.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            lines.append(printable(line));
        printError(QStringLiteral("the files are written, but not committed: %1").arg(lines.join(QLatin1String("\n  "))));
        status = ExitCommitFailed;
    }
    // Also when nothing changed: an earlier commit may not have reached the upstream yet.
    QJsonValue pushed = QJsonValue::Null;
    if (options.push && !useGit) {
        printError(QStringLiteral("--push: %1 is not a git repository: nothing pushed").arg(printable(into)));
        status = ExitPushFailed;
    } else if (options.push && gitError.isEmpty()
               && git(into, {QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("--quiet"),
                             QStringLiteral("HEAD")})
                      .ok) {
        QString pushedTo;
        int pushSignal = 0;
        const QString pushError = pushToUpstream(into, &pushedTo, &pushSignal);
        if (pushError.isEmpty()) {
            pushed = pushedTo;
            if (!outcome.isEmpty())
                outcome += QStringLiteral("; pushed to %1").arg(printable(pushedTo));
        } else {
            printError(QStringLiteral("not pushed to the upstream: %1").arg(printable(pushError)));
            pushed = false;
            status = pushSignal != 0 ? ExitInterrupted + pushSignal : ExitPushFailed;
        }
    }

    // What the run found per camera, for the report; the backup itself stands without it.
    QString recordError;
    if (!recordBackupRun(into, results, &recordError))
        printError(QStringLiteral("the run is not recorded for the report: %1").arg(recordError));
    if (!options.metrics.isEmpty()) {
        QString metricsError;
        if (!writeMetrics(options.metrics, results, changedNames, elapsed.elapsed() / 1000.0, status, &metricsError)) {
            printError(QStringLiteral("the metrics are not written: %1").arg(printable(metricsError)));
            if (status == ExitOk)
                status = ExitBadInput;
        }
    }
    if (!options.reportSite.isEmpty() && interruptSignal() == 0) {
        QString reportError;
        if (writeReportSite(into, options.reportSite, &reportError) < 0) {
            printError(QStringLiteral("the report is not written: %1").arg(reportError));
            if (status == ExitOk)
                status = ExitBadInput;
        } else {
            const QString index = QFileInfo(QDir(options.reportSite).filePath(QStringLiteral("index.html"))).absoluteFilePath();
            report().insert(QStringLiteral("site"), index);
            printNote(options, QStringLiteral("report: %1").arg(printable(index)));
        }
    }

    reportFleet(options, results);
    report().insert(QStringLiteral("into"), into);
    report().insert(QStringLiteral("git"), useGit);
    report().insert(QStringLiteral("commit"), commit);
    report().insert(QStringLiteral("changed"), QJsonArray::fromStringList(changedNames));
    if (options.push)
        report().insert(QStringLiteral("pushed"), pushed);
    if (!outcome.isEmpty() && !options.quiet)
        printResult(outcome);
    return status;
}

} // namespace KestruneCli
