// The report site of a backup folder: every camera, its windows, objects and history.

#include "report.h"
#include "safefiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTemporaryDir>

#include <Kestrune/kestrune.h>

#include "changes.h"
#include "cli.h"
#include "configview.h"
#include "fleet.h"
#include "gitcommand.h"
#include "inventory.h"
#include "jsonreport.h"
#include "secrets.h"
#include "svgpicture.h"

namespace KestruneCli {

namespace {

// The commits of one camera shown on its page, newest first.
constexpr int MaximumHistory = 50;

const char *const StyleSheet = R"(
body { font-family: system-ui, "DejaVu Sans", sans-serif; color: #212121; margin: 0 auto; max-width: 72rem;
       padding: 0.8rem; line-height: 1.45; }
h1 { font-size: 1.5rem; margin: 0.3rem 0; } h2 { font-size: 1.2rem; margin-top: 1.6rem; } h3 { font-size: 1rem; }
a { color: #0d47a1; }
.meta { color: #455a64; }
.scroll { overflow-x: auto; }
table { border-collapse: collapse; width: 100%; }
th, td { border-bottom: 1px solid #cfd8dc; padding: 0.35rem 0.5rem; text-align: left; vertical-align: top; }
th { background: #eceff1; }
ul.parameters { list-style: none; margin: 0; padding: 0; }
ul.parameters ul.parameters { padding-left: 1rem; }
code { font-family: "DejaVu Sans Mono", monospace; font-size: 0.92em; overflow-wrap: anywhere; }
svg.kestrune-windows { max-width: 100%; height: auto; }
.status { font-weight: bold; }
.status.ok { color: #1b5e20; }
.status.failed { color: #b71c1c; }
.status.incomplete { color: #8a5a00; }
tr.failed td { background: #ffebee; }
tr.failed td:first-child { border-left: 0.4rem solid #b71c1c; }
.banner.failed { border: 2px solid #b71c1c; background: #ffebee; padding: 0.5rem; }
article.commit { border-top: 1px solid #b0bec5; margin-top: 1rem; break-inside: avoid; }
pre.diff { background: #fafafa; border: 1px solid #cfd8dc; padding: 0.5rem; overflow-x: auto; }
pre.diff .removed { color: #b71c1c; } pre.diff .added { color: #1b5e20; }
pre.diff .object { color: #0d47a1; font-weight: bold; }
figure { margin: 0.5rem 0; } figcaption { color: #455a64; font-size: 0.9rem; }
@media (max-width: 44rem) {
  table.cameras thead { display: none; }
  table.cameras tr { display: block; border: 1px solid #cfd8dc; margin-bottom: 0.8rem; }
  table.cameras td { display: block; border: none; }
  table.cameras td::before { content: attr(data-label) ": "; font-weight: bold; }
}
@media print {
  body { max-width: none; padding: 0; }
  a { color: inherit; text-decoration: none; }
  .scroll { overflow: visible; }
  pre.diff { white-space: pre-wrap; }
  tr.failed td { background: none; }
}
)";

// Camera text in a page: escaped, control characters shown.
QString html(const QString &text)
{
    return visibleText(text).toHtmlEscaped();
}

QString page(const QString &title, const QString &body)
{
    // The policy says it too: nothing is run, nothing fetched.
    return QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                          "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                          "style-src 'unsafe-inline'; img-src data:\">\n"
                          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                          "<title>%1</title>\n<style>%2</style>\n</head>\n<body>\n%3</body>\n</html>\n")
        .arg(html(title), QLatin1String(StyleSheet), body);
}

QString shownTime(const QString &iso)
{
    const QDateTime time = QDateTime::fromString(iso, Qt::ISODate);
    if (!time.isValid())
        return iso.isEmpty() ? QStringLiteral("unknown") : html(iso);
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'"));
}

struct Commit {
    QString hash;
    QString date;
    QString subject;
    QString body;
    QStringList lines; // as kestrune diff prints them
    QString picture;   // the windows' change, where windows changed
    QString note;      // why there is no diff
};

struct Camera {
    QString name;
    QString file; // empty: no file in the folder
    QJsonObject run;
    bool loaded = false;
    QString loadError;
    ConfigView view;
    QString lastChange;
    QList<Commit> history;

    QString status() const
    {
        if (run.isEmpty())
            return QStringLiteral("unknown");
        const int code = run.value(QStringLiteral("status")).toInt();
        return code == ExitOk ? QStringLiteral("ok") : code == ExitCaptureIncomplete ? QStringLiteral("incomplete") : QStringLiteral("failed");
    }
    QString page() const { return QStringLiteral("camera-%1.html").arg(name); }
};

QString statusCell(const Camera &camera)
{
    const QString status = camera.status();
    QString text = QStringLiteral("<span class=\"status %1\">%2</span>")
                       .arg(status, status == QLatin1String("unknown") ? QStringLiteral("no run recorded") : status);
    const QString message = camera.run.value(QStringLiteral("message")).toString();
    if (status != QLatin1String("ok") && !message.isEmpty())
        text += QStringLiteral(": ") + html(message);
    return text;
}

QStringList objectCounts(const ConfigView &view)
{
    const QList<QPair<int, const char *>> counts = {
        {int(view.images.size()), "image sources"}, {int(view.windows.size()), "motion windows"},
        {int(view.servers.size()), "event servers"}, {int(view.events.size()), "events"},
        {int(view.actions.size()), "actions"}};
    QStringList parts;
    for (const auto &count : counts)
        parts.append(QStringLiteral("%1 %2").arg(count.first).arg(QLatin1String(count.second)));
    return parts;
}

QString anchor(const QString &kind, const QString &token)
{
    // Tokens are letters and digits in every file the library writes; anything else
    // is made so.
    QString safe;
    for (const QChar c : token)
        safe += c.isLetterOrNumber() && c.unicode() < 128 ? c : QLatin1Char('_');
    return QStringLiteral("object-%1-%2").arg(kind, safe);
}

// A site may be read by more people than the backups: a secret is told, never shown,
// also from a file of an older backup that still held it.
QString shownSecret(const QString &value)
{
    return value.startsWith(QLatin1String("${secret:")) ? value : QStringLiteral("(secret, not shown)");
}

QString parameterItems(const ConfigView &view, const ConfigObject &object)
{
    QString items;
    for (auto it = object.parameters.cbegin(); it != object.parameters.cend(); ++it) {
        const bool secret = isSecretParameter(object.kind, it.key());
        QString value = QStringLiteral("<code>%1</code>").arg(html(secret ? shownSecret(it.value()) : it.value()));
        const QString kind = object.refers.value(it.key());
        if (!kind.isEmpty()) {
            const ConfigObject *target = view.find(kind, it.value());
            value = QStringLiteral("<a href=\"#%1\">%2 %3%4</a>")
                        .arg(anchor(kind, it.value()), html(kind), html(it.value()),
                             target && !target->name().isEmpty() ? QStringLiteral(" \"%1\"").arg(html(target->name())) : QString());
        }
        items += QStringLiteral("<li><code>%1</code> = %2</li>").arg(html(it.key()), value);
    }
    return QStringLiteral("<ul class=\"parameters\">%1</ul>").arg(items);
}

QString objectTables(const ConfigView &view)
{
    const QList<QPair<QString, QString>> kinds = {{QStringLiteral("Image"), QStringLiteral("Image sources")},
                                                  {QStringLiteral("Motion"), QStringLiteral("Motion windows")},
                                                  {QStringLiteral("EventServer"), QStringLiteral("Event servers")},
                                                  {QStringLiteral("Event"), QStringLiteral("Events and their actions")}};
    QString text;
    for (const auto &kind : kinds) {
        const QList<ConfigObject> &objects = view.objects(kind.first);
        text += QStringLiteral("<h3>%1 (%2)</h3>\n").arg(kind.second).arg(objects.size());
        if (objects.isEmpty())
            continue;
        text += QStringLiteral("<div class=\"scroll\"><table class=\"objects\"><thead><tr><th>Token</th><th>Name</th>"
                               "<th>Parameters</th></tr></thead><tbody>\n");
        for (const ConfigObject &object : objects) {
            QString parameters = parameterItems(view, object);
            if (kind.first == QLatin1String("Event")) {
                const QList<const ConfigObject *> actions = view.actionsOfEvent(object);
                for (const ConfigObject *action : actions)
                    parameters += QStringLiteral("<p>Action <strong>%1</strong> (%2)</p>%3")
                                      .arg(html(action->title()), html(action->token), parameterItems(view, *action));
            }
            text += QStringLiteral("<tr id=\"%1\"><td><code>%2</code></td><td>%3</td><td>%4</td></tr>\n")
                        .arg(anchor(kind.first, object.token), html(object.token), html(object.name()), parameters);
        }
        text += QStringLiteral("</tbody></table></div>\n");
    }
    // Actions in a file of format 1 belong to no event there.
    if (view.format == 1 && !view.actions.isEmpty()) {
        text += QStringLiteral("<h3>Actions (%1)</h3>\n<ul>").arg(view.actions.size());
        for (const ConfigObject &action : view.actions)
            text += QStringLiteral("<li>%1 %2</li>").arg(html(action.title()), parameterItems(view, action));
        text += QStringLiteral("</ul>\n");
    }
    return text;
}

QString diffBlock(const QStringList &lines)
{
    QString text = QStringLiteral("<pre class=\"diff\">");
    for (QString line : lines) {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if ((line.startsWith(QLatin1Char('-')) || line.startsWith(QLatin1Char('+'))) && !line.startsWith(QLatin1String("---"))
            && !line.startsWith(QLatin1String("+++")) && equals > 1 && isSecretName(line.mid(1, equals - 1).trimmed()))
            line = line.left(equals + 1) + shownSecret(line.mid(equals + 1));
        const char *kind = line.startsWith(QLatin1String("@@")) ? "object"
            : line.startsWith(QLatin1String("---")) || line.startsWith(QLatin1String("+++")) ? "file"
            : line.startsWith(QLatin1Char('-'))                                         ? "removed"
            : line.startsWith(QLatin1Char('+'))                                         ? "added"
                                                                                        : "context";
        text += QStringLiteral("<span class=\"%1\">%2</span>\n").arg(QLatin1String(kind), html(line));
    }
    return text + QStringLiteral("</pre>\n");
}

// The camera's commits, each with the change as kestrune diff prints it.
QList<Commit> history(const QString &backups, const Camera &camera, QString *lastChange)
{
    QList<Commit> commits;
    const QString file = camera.name + QLatin1String(".xml");
    const GitResult log = git(backups, {QStringLiteral("log"), QStringLiteral("-n"), QString::number(MaximumHistory),
                                        QStringLiteral("--format=%H%x1f%aI%x1f%s%x1f%b%x1e"), QStringLiteral("--"), file});
    if (!log.ok)
        return commits;
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return commits;
    const QString beforePath = scratch.filePath(QStringLiteral("before.xml"));
    const QString afterPath = scratch.filePath(QStringLiteral("after.xml"));
    for (const QByteArray &record : log.output.split('\x1e')) {
        const QList<QByteArray> fields = record.trimmed().split('\x1f');
        if (fields.size() < 4)
            continue;
        Commit commit;
        commit.hash = QString::fromLatin1(fields.at(0));
        commit.date = QString::fromUtf8(fields.at(1));
        commit.subject = QString::fromUtf8(fields.at(2));
        commit.body = QString::fromUtf8(fields.at(3)).trimmed();
        if (lastChange->isEmpty())
            *lastChange = commit.date;
        const GitResult after = git(backups, {QStringLiteral("show"), commit.hash + QLatin1String(":./") + file});
        GitResult before = git(backups, {QStringLiteral("show"), commit.hash + QLatin1String("^:./") + file});
        // The first version is compared with an empty camera: everything was added.
        if (!before.ok)
            before.output = "<CameraConfiguration version=\"2\">\n</CameraConfiguration>\n";
        QFile beforeFile(beforePath);
        QFile afterFile(afterPath);
        QList<Kestrune::ObjectDifference> differences;
        QString error;
        if (!after.ok) {
            commit.note = QStringLiteral("the file was removed in this commit");
        } else if (!beforeFile.open(QIODevice::WriteOnly | QIODevice::Truncate) || beforeFile.write(before.output) < 0
                   || !afterFile.open(QIODevice::WriteOnly | QIODevice::Truncate) || afterFile.write(after.output) < 0) {
            commit.note = QStringLiteral("the versions cannot be compared: no room for them");
        } else {
            beforeFile.close();
            afterFile.close();
            if (!Kestrune::Kestrune::compareFiles(beforePath, afterPath, &differences, &error)) {
                commit.note = QStringLiteral("no readable change: %1").arg(error.section(QLatin1String(": "), 1));
            } else {
                const QString shortHash = commit.hash.left(12);
                commit.lines = differenceLines(differences, QStringLiteral("%1 before %2").arg(file, shortHash),
                                               QStringLiteral("%1 at %2").arg(file, shortHash));
                ConfigView beforeView;
                ConfigView afterView;
                if (windowsDiffer(differences) && loadConfigView(beforePath, &beforeView, &error)
                    && loadConfigView(afterPath, &afterView, &error)) {
                    PictureOptions options;
                    options.idPrefix = QLatin1String("c") + shortHash;
                    beforeView.path = QStringLiteral("%1 before %2").arg(file, shortHash);
                    afterView.path = QStringLiteral("%1 at %2").arg(file, shortHash);
                    commit.picture = differencePicture(beforeView, afterView, differences, options);
                }
            }
        }
        commits.append(commit);
    }
    return commits;
}

QString cameraPage(const Camera &camera, const QString &backups, bool useGit)
{
    QString body = QStringLiteral("<p><a href=\"index.html\">All cameras</a></p>\n<h1>Camera %1</h1>\n").arg(html(camera.name));
    const QString address = camera.run.value(QStringLiteral("address")).toString();
    body += QStringLiteral("<p class=\"meta\">Address <code>%1</code> &middot; last change %2 &middot; last backup run %3</p>\n")
                .arg(address.isEmpty() ? QStringLiteral("unknown") : html(address), shownTime(camera.lastChange),
                     shownTime(camera.run.value(QStringLiteral("finished")).toString()));
    body += QStringLiteral("<p class=\"banner %1\">Last run: %2</p>\n").arg(camera.status(), statusCell(camera));
    if (!camera.loaded) {
        body += QStringLiteral("<p>%1</p>\n").arg(camera.file.isEmpty() ? QStringLiteral("No file of this camera in the backup folder yet.")
                                                                         : html(camera.loadError));
    } else {
        PictureOptions options;
        options.idPrefix = QStringLiteral("w");
        body += QStringLiteral("<h2>Motion windows</h2>\n<figure>%1<figcaption>%2 (format %3)</figcaption></figure>\n")
                    .arg(windowsPicture(camera.view, options), html(camera.name + QLatin1String(".xml")))
                    .arg(camera.view.format);
    }
    body += QStringLiteral("<h2>History</h2>\n");
    if (!useGit) {
        body += QStringLiteral("<p>No history: %1 is not a git repository.</p>\n").arg(html(backups));
    } else if (camera.history.isEmpty()) {
        body += QStringLiteral("<p>No commit holds this camera yet.</p>\n");
    } else {
        if (camera.history.size() == MaximumHistory)
            body += QStringLiteral("<p>The latest %1 commits; <code>git log</code> in the backup folder has all.</p>\n")
                        .arg(MaximumHistory);
        for (const Commit &commit : camera.history) {
            body += QStringLiteral("<article class=\"commit\" id=\"commit-%1\" data-commit=\"%1\">\n<h3>%2 &mdash; %3</h3>\n"
                                   "<p class=\"meta\">commit <code>%4</code></p>\n")
                        .arg(html(commit.hash), shownTime(commit.date), html(commit.subject), html(commit.hash.left(12)));
            if (!commit.body.isEmpty()) {
                QStringList lines;
                for (const QString &line : commit.body.split(QLatin1Char('\n')))
                    lines.append(html(line));
                body += QStringLiteral("<pre class=\"message\">%1</pre>\n").arg(lines.join(QLatin1Char('\n')));
            }
            if (!commit.note.isEmpty())
                body += QStringLiteral("<p>%1</p>\n").arg(html(commit.note));
            else if (commit.lines.isEmpty())
                body += QStringLiteral("<p>No difference in the objects.</p>\n");
            else
                body += diffBlock(commit.lines);
            if (!commit.picture.isEmpty())
                body += QStringLiteral("<figure>%1<figcaption>What the commit changes in the motion windows</figcaption></figure>\n")
                            .arg(commit.picture);
            body += QStringLiteral("</article>\n");
        }
    }
    // The objects last: the history is what a reviewer reads first.
    if (camera.loaded) {
        body += QStringLiteral("<h2>Objects</h2>\n<p>%1%2</p>\n")
                    .arg(objectCounts(camera.view).join(QLatin1String(", ")),
                         camera.view.omitted ? QStringLiteral("; %1 parameters not kept").arg(camera.view.omitted) : QString());
        body += objectTables(camera.view);
    }
    return page(QStringLiteral("Camera %1").arg(camera.name), body);
}

QString indexPage(const QList<Camera> &cameras, const QJsonObject &run, const QString &backups)
{
    int failed = 0;
    for (const Camera &camera : cameras)
        failed += camera.status() == QLatin1String("failed");
    QString body = QStringLiteral("<h1>Camera backups</h1>\n<p class=\"meta\">Folder <code>%1</code> &middot; %2 "
                                  "&middot; last backup run %3 &middot; report written %4</p>\n")
                       .arg(html(backups))
                       .arg(cameras.size() == 1 ? QStringLiteral("1 camera") : QStringLiteral("%1 cameras").arg(cameras.size()))
                       .arg(shownTime(run.value(QStringLiteral("finished")).toString()),
                            shownTime(QDateTime::currentDateTimeUtc().toString(Qt::ISODate)));
    if (failed > 0)
        body += QStringLiteral("<p class=\"banner failed\"><strong>%1 of %2 cameras failed in the last run.</strong></p>\n")
                    .arg(failed)
                    .arg(cameras.size());
    body += QStringLiteral("<div class=\"scroll\"><table class=\"cameras\"><thead><tr><th>Camera</th><th>Address</th>"
                           "<th>Last change</th><th>Last run</th><th>Objects</th><th>Status</th><th>Windows</th></tr></thead>"
                           "<tbody>\n");
    for (const Camera &camera : cameras) {
        PictureOptions thumbnail;
        thumbnail.thumbnail = true;
        thumbnail.idPrefix = QLatin1String("t-") + camera.name;
        const QString address = camera.run.value(QStringLiteral("address")).toString();
        body += QStringLiteral("<tr class=\"camera %1\" data-camera=\"%2\"><td data-label=\"Camera\"><a href=\"%3\">%2</a></td>"
                               "<td data-label=\"Address\"><code>%4</code></td><td data-label=\"Last change\">%5</td>"
                               "<td data-label=\"Last run\">%6</td><td data-label=\"Objects\">%7</td>"
                               "<td data-label=\"Status\">%8</td><td data-label=\"Windows\">%9</td></tr>\n")
                    .arg(camera.status(), html(camera.name), camera.page(), address.isEmpty() ? QStringLiteral("unknown") : html(address),
                         shownTime(camera.lastChange), shownTime(camera.run.value(QStringLiteral("finished")).toString()),
                         camera.loaded ? objectCounts(camera.view).join(QLatin1String("<br>")) : QStringLiteral("no file"),
                         statusCell(camera), camera.loaded ? windowsPicture(camera.view, thumbnail) : QString());
    }
    body += QStringLiteral("</tbody></table></div>\n");
    return page(QStringLiteral("Camera backups"), body);
}

// Staged and renamed in its folder: a link at the name is replaced, never followed.
bool writeWhole(const QString &path, const QString &text, QString *error)
{
    QString why;
    if (!writeStagedFile(path, text.toUtf8(), defaultFileMode(), &why)) {
        *error = printable(why);
        return false;
    }
    return true;
}

// The folder of a file the tool replaces: nobody else may put a link or a file there.
bool checkedFolder(const QString &directory, QString *error)
{
    const QString problem = folderWritableByOthers(directory);
    if (problem.isEmpty())
        return true;
    *error = QStringLiteral("%1: refused: %2").arg(printable(directory), printable(problem));
    return false;
}

} // namespace

QString backupRunFile(const QString &backups)
{
    // In a repository, beside git's own files: the work tree stays as the commit left it.
    if (isGitTop(backups)) {
        const GitResult directory = git(backups, {QStringLiteral("rev-parse"), QStringLiteral("--absolute-git-dir")});
        const QString path = QString::fromUtf8(directory.output).trimmed();
        if (directory.ok && QFileInfo(path).isDir())
            return QDir(path).filePath(QStringLiteral("kestrune-run.json"));
    }
    return QDir(backups).filePath(QStringLiteral(".kestrune-run.json"));
}

bool recordBackupRun(const QString &backups, const QList<FleetResult> &results, QString *error)
{
    const QString finished = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    QJsonArray cameras;
    for (const FleetResult &result : results) {
        const QJsonArray errors = result.report.value(QStringLiteral("errors")).toArray();
        QString message = errors.isEmpty() ? result.summary : errors.first().toString();
        if (message.isEmpty() && result.status != ExitOk)
            message = result.standardError.trimmed().section(QLatin1Char('\n'), -1);
        cameras.append(QJsonObject {{QStringLiteral("name"), result.camera.name},
                                    {QStringLiteral("address"), result.camera.address},
                                    {QStringLiteral("status"), result.status},
                                    {QStringLiteral("result"), Report::resultName(result.status)},
                                    {QStringLiteral("message"), message},
                                    {QStringLiteral("finished"), finished}});
    }
    const QJsonObject document {{QStringLiteral("finished"), finished}, {QStringLiteral("cameras"), cameras}};
    const QString path = backupRunFile(backups);
    if (!checkedFolder(QFileInfo(path).absolutePath(), error))
        return false;
    return writeWhole(path, QString::fromUtf8(QJsonDocument(document).toJson()), error);
}

int writeReportSite(const QString &backups, const QString &site, QString *error)
{
    if (!QFileInfo(backups).isDir()) {
        *error = QStringLiteral("%1: no such folder").arg(printable(backups));
        return -1;
    }
    if (!QDir().mkpath(site)) {
        *error = QStringLiteral("%1: the folder cannot be made").arg(printable(site));
        return -1;
    }
    if (!checkedFolder(site, error))
        return -1;
    QJsonObject run;
    QFile runFile(backupRunFile(backups));
    if (runFile.open(QIODevice::ReadOnly))
        run = QJsonDocument::fromJson(runFile.read(64 * 1024 * 1024)).object();
    QMap<QString, Camera> cameras;
    for (const QJsonValue &value : run.value(QStringLiteral("cameras")).toArray()) {
        const QJsonObject entry = value.toObject();
        const QString name = entry.value(QStringLiteral("name")).toString();
        if (isCameraName(name)) {
            cameras[name].name = name;
            cameras[name].run = entry;
        }
    }
    // Only files named as a camera can be: their names make the pages' names.
    const QFileInfoList files = QDir(backups).entryInfoList({QStringLiteral("*.xml")}, QDir::Files, QDir::Name);
    for (const QFileInfo &file : files) {
        const QString name = file.completeBaseName();
        if (!isCameraName(name))
            continue;
        cameras[name].name = name;
        cameras[name].file = file.absoluteFilePath();
    }
    const bool useGit = isGitTop(backups);
    for (Camera &camera : cameras) {
        if (!camera.file.isEmpty())
            camera.loaded = loadConfigView(camera.file, &camera.view, &camera.loadError);
        if (useGit)
            camera.history = history(backups, camera, &camera.lastChange);
        if (camera.lastChange.isEmpty() && !camera.file.isEmpty())
            camera.lastChange = QFileInfo(camera.file).lastModified().toUTC().toString(Qt::ISODate);
        if (!writeWhole(QDir(site).filePath(camera.page()), cameraPage(camera, backups, useGit), error))
            return -1;
    }
    if (!writeWhole(QDir(site).filePath(QStringLiteral("index.html")), indexPage(cameras.values(), run, backups), error))
        return -1;
    return int(cameras.size());
}

int reportCommand(Options &options)
{
    const QString backups = options.positional.first();
    if (options.into.isEmpty()) {
        printError(QStringLiteral("missing --into SITE: the folder the report goes to"));
        return ExitBadInput;
    }
    QString error;
    const int count = writeReportSite(backups, options.into, &error);
    if (count < 0) {
        printError(error);
        return ExitBadInput;
    }
    const QString index = QFileInfo(QDir(options.into).filePath(QStringLiteral("index.html"))).absoluteFilePath();
    report().insert(QStringLiteral("site"), index);
    report().insert(QStringLiteral("camera_count"), count);
    if (!options.quiet)
        printResult(QStringLiteral("report of %1 written: %2").arg(count == 1 ? QStringLiteral("1 camera") : QStringLiteral("%1 cameras").arg(count),
                                                                   printable(index)));
    return ExitOk;
}

} // namespace KestruneCli
