// The report site of a backup folder: every camera, its windows, objects and history.

#include "report.h"
#include "safefiles.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSet>
#include <QTemporaryDir>

#include <Kestrune/kestrune.h>
#include <Kestrune/objectkinds.h>

#include "changes.h"
#include "cli.h"
#include "shownobjects.h"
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
ul.parameters li { font-family: "DejaVu Sans Mono", monospace; font-size: 0.92em; overflow-wrap: anywhere; }
code { font-family: "DejaVu Sans Mono", monospace; font-size: 0.92em; overflow-wrap: anywhere; }
code.address, .when { white-space: nowrap; overflow-wrap: normal; }
img.windows { max-width: 100%; height: auto; }
img.thumbnail { width: 16rem; max-width: 100%; height: auto; display: block; }
table.cameras { font-size: 0.9rem; }
table.cameras td { padding: 0.2rem 0.4rem; }
table.cameras td:nth-child(4), table.cameras td:nth-child(5) { white-space: nowrap; }
table.cameras td:nth-child(2) { min-width: 8rem; max-width: 20rem; }
summary { cursor: pointer; color: #0d47a1; }
.summary { font-size: 1.05rem; }
nav.groups a { white-space: nowrap; }
.status { font-weight: bold; }
.status.ok { color: #1b5e20; }
.status.failed { color: #b71c1c; }
.status.incomplete { color: #8a5a00; }
tr.failed td { background: #ffebee; }
tr.failed td:first-child { border-left: 0.4rem solid #b71c1c; }
.banner.failed { border: 2px solid #b71c1c; background: #ffebee; padding: 0.5rem; }
.banner.changed { border: 1px solid #0d47a1; background: #e3f2fd; padding: 0.5rem; }
article.commit { border-top: 1px solid #b0bec5; margin-top: 1rem; break-inside: avoid; }
pre.diff { background: #fafafa; border: 1px solid #cfd8dc; padding: 0.5rem; overflow-x: auto; }
pre.diff .removed { color: #b71c1c; } pre.diff .added { color: #1b5e20; }
pre.diff .object { color: #0d47a1; font-weight: bold; }
figure { margin: 0.5rem 0; } figcaption { color: #455a64; font-size: 0.9rem; }
@media (max-width: 44rem) {
  table.cameras thead { display: none; }
  table.cameras tr { display: block; border: 1px solid #cfd8dc; margin-bottom: 0.8rem; }
  table.cameras td { display: block; border: none; }
  table.cameras td::before { font-weight: bold; }
  table.cameras td:nth-child(1)::before { content: "Camera: "; }
  table.cameras td:nth-child(2)::before { content: "Last run: "; }
  table.cameras td:nth-child(3)::before { content: "Address: "; }
  table.cameras td:nth-child(4)::before { content: "Last change: "; }
  table.cameras td:nth-child(5)::before { content: "Objects: "; }
  table.cameras td:nth-child(6)::before { content: "Picture: "; }
}
@media print {
  body { max-width: none; padding: 0; }
  a { color: inherit; text-decoration: none; }
  .scroll { overflow: visible; }
  pre.diff { white-space: pre-wrap; }
  tr.failed td { background: none; }
  details { display: none; }
}
)";

// Camera text in a page: escaped, control characters shown.
QString html(const QString &text)
{
    // Escaping comes last, so whatever visibleText() puts in is escaped too. Single quotes stay as
    // they are: in an attribute the result belongs between double quotes.
    return visibleText(text).toHtmlEscaped();
}

QString page(const QString &title, const QString &body)
{
    // The policy says it too: nothing is run, nothing fetched but the site's own pictures.
    return QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                          "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                          "style-src 'self'; img-src 'self' data:\">\n"
                          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                          "<title>%1</title>\n<link rel=\"stylesheet\" href=\"style.css\">\n</head>\n<body>\n%2</body>\n</html>\n")
        .arg(html(title), body);
}

// Brings times of different zones to UTC: "2024-05-01T10:30:00+02:00" is shown as "2024-05-01
// 08:30 UTC". Text that is no ISO time is shown as it stands, an empty one as "unknown". The
// result is ready for a page and must not be escaped again.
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
    QString picture;   // the windows' change, where windows changed: a file of the site
    QString note;      // why there is no diff
};

// The pictures of a site, one file per distinct picture: cameras set up alike, and a
// camera's page and its line in the overview, share one file.
class PictureStore
{
public:
    explicit PictureStore(const QString &site)
        : m_folder(QDir(site).filePath(QStringLiteral("pictures")))
    {
    }

    // The file's path from the site's top, or empty with why in @p error.
    QString add(const QString &svg, QString *error)
    {
        const QByteArray content = svg.toUtf8();
        const QString name = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex().left(24))
            + QLatin1String(".svg");
        if (!m_written.contains(name)) {
            if (m_written.isEmpty() && !prepareFolder(error))
                return QString();
            QString why;
            if (!writeStagedFile(QDir(m_folder).filePath(name), content, defaultFileMode(), &why)) {
                *error = printable(why);
                return QString();
            }
            m_written.insert(name);
        }
        return QLatin1String("pictures/") + name;
    }

    // Removes the pictures of earlier reports that no page shows any more.
    void removeUnused() const
    {
        const QStringList files = QDir(m_folder).entryList({QStringLiteral("*.svg")}, QDir::Files | QDir::System | QDir::Hidden);
        for (const QString &file : files) {
            if (!m_written.contains(file))
                QFile::remove(QDir(m_folder).filePath(file));
        }
    }

private:
    bool prepareFolder(QString *error)
    {
        const QFileInfo folder(m_folder);
        if (folder.isSymLink() || (folder.exists() && !folder.isDir())) {
            *error = QStringLiteral("%1: refused: not a folder of its own").arg(printable(m_folder));
            return false;
        }
        if (!QDir().mkpath(m_folder)) {
            *error = QStringLiteral("%1: the folder cannot be made").arg(printable(m_folder));
            return false;
        }
        const QString problem = folderWritableByOthers(m_folder);
        if (!problem.isEmpty()) {
            *error = QStringLiteral("%1: refused: %2").arg(printable(m_folder), printable(problem));
            return false;
        }
        return true;
    }

    QString m_folder;
    QSet<QString> m_written;
};

struct Camera {
    QString name;
    QString file; // empty: no file in the folder
    QJsonObject run;
    bool loaded = false;
    QString loadError;
    Kestrune::Configuration configuration; // while its page is made
    int objects[Kestrune::KindCount] = {}; // per kind, for the overview
    QString lastChange;
    QList<Commit> history;
    QString picture;   // its windows, a file of the site
    QString thumbnail; // the same, small

    QString status() const
    {
        if (run.isEmpty())
            return QStringLiteral("unknown");
        const int code = run.value(QStringLiteral("status")).toInt();
        return code == ExitOk ? QStringLiteral("ok") : code == ExitCaptureIncomplete ? QStringLiteral("incomplete") : QStringLiteral("failed");
    }
    // Whether the last run found it new or changed.
    bool changedInRun() const
    {
        const QString change = run.value(QStringLiteral("change")).toString();
        return change == QLatin1String("changed") || change == QLatin1String("new");
    }
    // Where the overview lists it within its group: what needs a look first.
    int rank() const
    {
        const QString state = status();
        if (state == QLatin1String("failed"))
            return 0;
        if (state == QLatin1String("incomplete"))
            return 1;
        if (changedInRun())
            return 2;
        return state == QLatin1String("ok") ? 3 : 4;
    }
    // The group it is listed under: the first the inventory names it in.
    QString group() const
    {
        for (const QJsonValue &value : run.value(QStringLiteral("groups")).toArray()) {
            if (!value.toString().isEmpty())
                return value.toString();
        }
        return QString();
    }
    QString page() const { return QStringLiteral("camera-%1.html").arg(name); }
};

QString statusCell(const Camera &camera)
{
    const QString status = camera.status();
    QString text = QStringLiteral("<span class=\"status %1\">%2</span>")
                       .arg(status, status == QLatin1String("unknown") ? QStringLiteral("no run recorded") : status);
    // The message is shown only beside a status other than "ok". Without a recorded run there is
    // none, as it is read from the same empty object.
    const QString message = camera.run.value(QStringLiteral("message")).toString();
    if (status != QLatin1String("ok") && !message.isEmpty())
        text += QStringLiteral(": ") + html(message);
    return text;
}

using Kestrune::ConfigurationObject;

// The objects of a kind as the file holds them, the settings of its group among them.
int shownCount(const Kestrune::Configuration &configuration, Kestrune::Kind kind)
{
    return int(configuration.objects(kind).size());
}

QStringList objectCounts(const Kestrune::Configuration &configuration)
{
    const QList<QPair<Kestrune::Kind, const char *>> counts = {
        {Kestrune::Kind::Image, "image sources"}, {Kestrune::Kind::Motion, "motion windows"}, {Kestrune::Kind::EventServer, "event servers"},
        {Kestrune::Kind::Event, "events"}, {Kestrune::Kind::Action, "actions"}};
    QStringList parts;
    for (const auto &count : counts)
        parts.append(QStringLiteral("%1 %2").arg(shownCount(configuration, count.first)).arg(QLatin1String(count.second)));
    return parts;
}

// Builds the id of an object's table row. Links and rows both get it from here, so the two match
// as long as they pass the same kind and token.
QString anchor(const QString &kind, const QString &token)
{
    // Tokens are letters and digits in every file the library writes; anything else
    // is made so.
    QString safe;
    // The ASCII test is needed because isLetterOrNumber() also accepts letters of other scripts.
    // "a-1" becomes "a_1", and so would "a.1": tokens that differ only in such characters share
    // one id.
    for (const QChar c : token)
        safe += c.isLetterOrNumber() && c.unicode() < 128 ? c : QLatin1Char('_');
    return QStringLiteral("object-%1-%2").arg(kind, safe);
}

// A site may be read by more people than the backups: a secret is told, never shown,
// also from a file of an older backup that still held it.
QString shownSecret(const QString &value)
{
    // A value starting with "${secret:" is a reference to a secret kept elsewhere, so it may be
    // shown; it also tells the reader which one is meant.
    return value.startsWith(QLatin1String("${secret:")) ? value : QStringLiteral("(secret, not shown)");
}

QString parameterItems(const Kestrune::Configuration &configuration, const ConfigurationObject &object)
{
    QString items;
    const QString element = ConfigurationObject::kindName(object.kind());
    QMap<QString, QString> parameters = object.parameters();
    // A secret whose value the file does not hold (a placeholder, a mask) is told too; the
    // model keeps no placeholder's name, and a value that only looks like one is a value.
    for (const QString &path : object.unknownSecrets())
        parameters.insert(path, QString());
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it) {
        const bool secret = isSecretParameter(element, it.key()) || object.unknownSecrets().contains(it.key());
        QString value = html(secret ? QStringLiteral("(secret, not shown)") : it.value());
        if (object.isReference(it.key())) {
            const QString kind = ConfigurationObject::kindName(object.referenceKind(it.key()));
            const ConfigurationObject target = configuration.referredObject(object, it.key());
            value = QStringLiteral("<a href=\"#%1\">%2 %3%4</a>")
                        .arg(anchor(kind, it.value()), html(kind), html(it.value()),
                             !target.isNull() && !target.name().isEmpty() ? QStringLiteral(" \"%1\"").arg(html(target.name())) : QString());
        }
        // The style sheet sets the whole line as code: markup per name and value would be
        // most of a camera's page.
        items += QStringLiteral("<li>%1 = %2</li>").arg(html(it.key()), value);
    }
    return QStringLiteral("<ul class=\"parameters\">%1</ul>").arg(items);
}

QString objectTables(const Kestrune::Configuration &configuration)
{
    const QList<QPair<Kestrune::Kind, QString>> kinds = {{Kestrune::Kind::Image, QStringLiteral("Image sources")},
                                               {Kestrune::Kind::Motion, QStringLiteral("Motion windows")},
                                               {Kestrune::Kind::EventServer, QStringLiteral("Event servers")},
                                               {Kestrune::Kind::Event, QStringLiteral("Events and their actions")}};
    // Only the actions of each event are listed here.
    const WindowLinks links(configuration, false);
    QString text;
    for (const auto &kind : kinds) {
        const QList<ConfigurationObject> objects = configuration.objects(kind.first);
        const QString element = ConfigurationObject::kindName(kind.first);
        text += QStringLiteral("<h3>%1 (%2)</h3>\n").arg(kind.second).arg(objects.size());
        if (objects.isEmpty())
            continue;
        text += QStringLiteral("<div class=\"scroll\"><table class=\"objects\"><thead><tr><th>Token</th><th>Name</th>"
                               "<th>Parameters</th></tr></thead><tbody>\n");
        for (int place = 0; place < objects.size(); ++place) {
            const ConfigurationObject &object = objects.at(place);
            QString parameters = parameterItems(configuration, object);
            if (kind.first == Kestrune::Kind::Event) {
                for (const ConfigurationObject &action : links.actionsOf(object))
                    parameters += QStringLiteral("<p>Action <strong>%1</strong> (%2)</p>%3")
                                      .arg(html(shownTitle(action, 0)), html(shownToken(action, 0)), parameterItems(configuration, action));
            }
            const QString token = shownToken(object, place);
            text += QStringLiteral("<tr id=\"%1\"><td><code>%2</code></td><td>%3</td><td>%4</td></tr>\n")
                        .arg(anchor(element, token), html(token), html(object.name()), parameters);
        }
        text += QStringLiteral("</tbody></table></div>\n");
    }
    // Actions in a file of format 1 belong to no event there.
    const QList<ConfigurationObject> actions = configuration.objects(Kestrune::Kind::Action);
    if (configuration.format() == Kestrune::Configuration::FileFormat::First && !actions.isEmpty()) {
        text += QStringLiteral("<h3>Actions (%1)</h3>\n<ul>").arg(actions.size());
        for (int place = 0; place < actions.size(); ++place)
            text += QStringLiteral("<li>%1 %2</li>").arg(html(shownTitle(actions.at(place), place)), parameterItems(configuration, actions.at(place)));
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

// The camera's commits, each with the change as kestrune diff prints it. A picture that
// cannot be written sets @p writeError.
QList<Commit> history(const QString &backups, const Camera &camera, QString *lastChange, PictureStore &pictures,
                      QString *writeError)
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
        const GitResult before = git(backups, {QStringLiteral("show"), commit.hash + QLatin1String("^:./") + file});
        QFile beforeFile(beforePath);
        QFile afterFile(afterPath);
        QList<Kestrune::ObjectDifference> differences;
        QString error;
        Kestrune::Configuration beforeVersion;
        Kestrune::Configuration afterVersion;
        if (!after.ok) {
            commit.note = QStringLiteral("the file was removed in this commit");
        } else if (!before.ok) {
            // Every object added: the list below shows them, a diff would only repeat it.
            commit.note = QStringLiteral("The first version of this camera's file: every object was added (see Objects).");
        } else {
            // Each version read once, from git, into the model that is compared and drawn.
            using Format = Kestrune::Configuration::FileFormat;
            const bool read = Kestrune::Configuration::formatOf(before.output) == Format::Faithful
                && Kestrune::Configuration::formatOf(after.output) == Format::Faithful && beforeVersion.read(before.output)
                && afterVersion.read(after.output);
            if (read)
                differences = Kestrune::Configuration::compare(beforeVersion, afterVersion);
            // What cannot be compared is said as the library's comparison of files says it.
            const bool written = read
                || (beforeFile.open(QIODevice::WriteOnly | QIODevice::Truncate) && beforeFile.write(before.output) >= 0
                    && afterFile.open(QIODevice::WriteOnly | QIODevice::Truncate) && afterFile.write(after.output) >= 0);
            beforeFile.close();
            afterFile.close();
            if (!written) {
                commit.note = QStringLiteral("the versions cannot be compared: no room for them");
            } else if (!read && !Kestrune::Kestrune::compareFiles(beforePath, afterPath, &differences, &error)) {
                commit.note = QStringLiteral("no readable change: %1").arg(error.section(QLatin1String(": "), 1));
            } else {
                const QString shortHash = commit.hash.left(12);
                commit.lines = differenceLines(differences, QStringLiteral("%1 before %2").arg(file, shortHash),
                                               QStringLiteral("%1 at %2").arg(file, shortHash));
                if (read && windowsDiffer(differences)) {
                    // The same change on many cameras is one file: no name or hash inside.
                    PictureOptions options;
                    options.idPrefix = QStringLiteral("c");
                    commit.picture = pictures.add(differencePicture(beforeVersion, QStringLiteral("the version before"), afterVersion,
                                                                    QStringLiteral("this commit"), differences, options),
                                                  writeError);
                    if (commit.picture.isEmpty())
                        return commits;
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
        // Opened on its own, the picture tells each window's settings on hover.
        body += QStringLiteral("<h2>Motion windows</h2>\n<figure><a href=\"%1\"><img class=\"windows\" src=\"%1\" "
                               "alt=\"The motion windows of %2\"></a><figcaption>%3 (format %4)</figcaption></figure>\n")
                    .arg(camera.picture, html(camera.name), html(camera.name + QLatin1String(".xml")))
                    .arg(camera.configuration.format() == Kestrune::Configuration::FileFormat::First ? 1 : 2);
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
                // A backup's message has a line per camera; this page shows its own.
                QStringList lines;
                int others = 0;
                for (const QString &line : commit.body.split(QLatin1Char('\n'))) {
                    const QString named = line.section(QLatin1String(": "), 0, 0);
                    if (line.contains(QLatin1String(": ")) && named != camera.name && isCameraName(named))
                        ++others;
                    else
                        lines.append(html(line));
                }
                if (others > 0)
                    lines.append(QStringLiteral("(and %1 about other cameras)").arg(others == 1 ? QStringLiteral("a line") : QStringLiteral("%1 lines").arg(others)));
                body += QStringLiteral("<pre class=\"message\">%1</pre>\n").arg(lines.join(QLatin1Char('\n')));
            }
            if (!commit.note.isEmpty())
                body += QStringLiteral("<p>%1</p>\n").arg(html(commit.note));
            else if (commit.lines.isEmpty())
                body += QStringLiteral("<p>No difference in the objects.</p>\n");
            else
                body += diffBlock(commit.lines);
            if (!commit.picture.isEmpty())
                body += QStringLiteral("<figure><a href=\"%1\"><img class=\"windows\" src=\"%1\" loading=\"lazy\" "
                                       "alt=\"The change in the motion windows\"></a>"
                                       "<figcaption>What the commit changes in the motion windows</figcaption></figure>\n")
                            .arg(commit.picture);
            body += QStringLiteral("</article>\n");
        }
    }
    // The objects last: the history is what a reviewer reads first.
    if (camera.loaded) {
        body += QStringLiteral("<h2>Objects</h2>\n<p>%1%2</p>\n")
                    .arg(objectCounts(camera.configuration).join(QLatin1String(", ")),
                         !camera.configuration.omissions().isEmpty() ? QStringLiteral("; %1 parameters not kept").arg(camera.configuration.omissions().size()) : QString());
        body += objectTables(camera.configuration);
    }
    return page(QStringLiteral("Camera %1").arg(camera.name), body);
}

QString countOf(qsizetype count, const char *one, const char *many)
{
    return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
}

// Links to the pages of @p cameras, at most a screen's line or two of them.
QString cameraLinks(const QList<const Camera *> &cameras)
{
    constexpr int Shown = 20;
    QStringList links;
    for (const Camera *camera : cameras.mid(0, Shown))
        links.append(QStringLiteral("<a href=\"%1\">%2</a>").arg(camera->page(), html(camera->name)));
    if (cameras.size() > Shown)
        links.append(QStringLiteral("and %1 more").arg(cameras.size() - Shown));
    return links.join(QLatin1String(", "));
}

QString cameraRow(const Camera &camera, const QString &runFinished)
{
    const QString address = camera.run.value(QStringLiteral("address")).toString();
    // Short words, spelt out in the column's heading.
    const QString counts = !camera.loaded ? QStringLiteral("no file")
                                          : QStringLiteral("%1 img, %2 win, %3 srv, %4 ev, %5 act")
                                                .arg(camera.objects[int(Kestrune::Kind::Image)])
                                                .arg(camera.objects[int(Kestrune::Kind::Motion)])
                                                .arg(camera.objects[int(Kestrune::Kind::EventServer)])
                                                .arg(camera.objects[int(Kestrune::Kind::Event)])
                                                .arg(camera.objects[int(Kestrune::Kind::Action)]);
    QString status = statusCell(camera);
    if (camera.changedInRun() && camera.status() == QLatin1String("ok"))
        status += camera.run.value(QStringLiteral("change")).toString() == QLatin1String("new") ? QStringLiteral(", new")
                                                                                               : QStringLiteral(", changed");
    // A camera of an earlier run than the rest says when.
    const QString finished = camera.run.value(QStringLiteral("finished")).toString();
    if (!camera.run.isEmpty() && finished != runFinished)
        status += QStringLiteral(" <span class=\"when\">(run of %1)</span>").arg(shownTime(finished));
    const QString picture = camera.thumbnail.isEmpty()
        ? QString()
        : QStringLiteral("<details><summary>show</summary><a href=\"%1\"><img class=\"thumbnail\" src=\"%2\" loading=\"lazy\" "
                         "alt=\"windows of %3\"></a></details>")
              .arg(camera.picture, camera.thumbnail, html(camera.name));
    // The cells' names for a narrow screen are in the style sheet, by column.
    return QStringLiteral("<tr class=\"camera %1\" data-camera=\"%2\"><td><a href=\"%3\">%2</a></td><td>%4</td>"
                          "<td><code class=\"address\">%5</code></td><td>%6</td><td>%7</td><td>%8</td></tr>\n")
        .arg(camera.status(), html(camera.name), camera.page(), status, address.isEmpty() ? QStringLiteral("unknown") : html(address),
             shownTime(camera.lastChange), counts, picture);
}

QString groupId(const QString &group)
{
    QString id;
    for (const QChar c : group)
        id += c.isLetterOrNumber() && c.unicode() < 128 ? c : QLatin1Char('_');
    return QStringLiteral("group-") + id;
}

// One line per camera, under the first group the inventory names it in, what needs a
// look first; the summary on top names the failed and changed cameras.
QString indexPage(const QList<Camera> &cameras, const QJsonObject &run, const QString &backups)
{
    QList<const Camera *> failed;
    QList<const Camera *> incomplete;
    QList<const Camera *> changed;
    int unknown = 0;
    QStringList groups;
    QHash<QString, QList<const Camera *>> members;
    for (const Camera &camera : cameras) {
        const QString status = camera.status();
        if (status == QLatin1String("failed"))
            failed.append(&camera);
        else if (status == QLatin1String("incomplete"))
            incomplete.append(&camera);
        else if (status == QLatin1String("unknown"))
            ++unknown;
        if (camera.changedInRun())
            changed.append(&camera);
        const QString group = camera.group();
        if (!groups.contains(group))
            groups.append(group);
        members[group].append(&camera);
    }
    // The groups as the run met them, the cameras of none last.
    if (groups.removeAll(QString()) > 0)
        groups.append(QString());
    const QString runFinished = run.value(QStringLiteral("finished")).toString();

    QString body = QStringLiteral("<h1>Camera backups</h1>\n<p class=\"meta\">Folder <code>%1</code> &middot; last backup run %2 "
                                  "&middot; report written %3</p>\n")
                       .arg(html(backups), shownTime(runFinished), shownTime(QDateTime::currentDateTimeUtc().toString(Qt::ISODate)));
    QStringList summary;
    summary.append(QStringLiteral("%1 failed").arg(failed.size()));
    if (!incomplete.isEmpty())
        summary.append(QStringLiteral("%1 incomplete").arg(incomplete.size()));
    summary.append(QStringLiteral("%1 changed or new in the last run").arg(changed.size()));
    if (unknown > 0)
        summary.append(QStringLiteral("%1 without a run recorded").arg(unknown));
    body += QStringLiteral("<p class=\"summary\"><strong>%1</strong>: %2.</p>\n")
                .arg(countOf(cameras.size(), "camera", "cameras"), summary.join(QLatin1String(", ")));
    if (!failed.isEmpty())
        body += QStringLiteral("<p class=\"banner failed\"><strong>%1 of %2 cameras failed in the last run:</strong> %3</p>\n")
                    .arg(failed.size())
                    .arg(cameras.size())
                    .arg(cameraLinks(failed));
    if (!incomplete.isEmpty())
        body += QStringLiteral("<p class=\"banner incomplete\"><strong>Incomplete:</strong> %1</p>\n").arg(cameraLinks(incomplete));
    if (!changed.isEmpty())
        body += QStringLiteral("<p class=\"banner changed\"><strong>Changed or new in the last run:</strong> %1</p>\n")
                    .arg(cameraLinks(changed));

    const bool grouped = groups.size() > 1 || (groups.size() == 1 && !groups.constFirst().isEmpty());
    if (grouped) {
        QStringList links;
        for (const QString &group : std::as_const(groups)) {
            int groupFailed = 0;
            for (const Camera *camera : members.value(group))
                groupFailed += camera->status() == QLatin1String("failed");
            links.append(QStringLiteral("<a href=\"#%1\">%2</a> (%3%4)")
                             .arg(groupId(group), group.isEmpty() ? QStringLiteral("in no group") : html(group))
                             .arg(members.value(group).size())
                             .arg(groupFailed > 0 ? QStringLiteral(", %1 failed").arg(groupFailed) : QString()));
        }
        body += QStringLiteral("<nav class=\"groups\"><p>Groups: %1</p></nav>\n").arg(links.join(QLatin1String(" &middot; ")));
    }
    for (const QString &group : std::as_const(groups)) {
        QList<const Camera *> list = members.value(group);
        std::stable_sort(list.begin(), list.end(), [](const Camera *a, const Camera *b) {
            return a->rank() != b->rank() ? a->rank() < b->rank() : a->name < b->name;
        });
        if (grouped)
            body += QStringLiteral("<h2 id=\"%1\" data-group=\"%2\">%3 (%4)</h2>\n")
                        .arg(groupId(group), html(group), group.isEmpty() ? QStringLiteral("In no group") : html(group),
                             countOf(list.size(), "camera", "cameras"));
        body += QStringLiteral("<div class=\"scroll\"><table class=\"cameras\"><thead><tr><th>Camera</th><th>Last run</th>"
                               "<th>Address</th><th>Last change</th><th title=\"image sources, motion windows, event servers, "
                               "events, actions\">Objects</th><th>Picture</th></tr></thead><tbody>\n");
        for (const Camera *camera : std::as_const(list))
            body += cameraRow(*camera, runFinished);
        body += QStringLiteral("</tbody></table></div>\n");
    }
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

// Says where the record of the last backup run lies. recordBackupRun() writes there and
// writeReportSite() reads there, so both must ask this function. The answer changes when the
// folder becomes a repository, and a record written before that is then no longer found.
QString backupRunFile(const QString &backups)
{
    // In a repository, beside git's own files: the work tree stays as the commit left it.
    if (isGitTop(backups)) {
        // Asked of git rather than built as ".git", since in a linked work tree or a submodule
        // ".git" is a file that points elsewhere. When git gives no usable folder, the hidden file
        // in the backup folder serves instead.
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
                                    {QStringLiteral("finished"), finished},
                                    {QStringLiteral("groups"), QJsonArray::fromStringList(result.camera.groups)},
                                    {QStringLiteral("change"), result.report.value(QStringLiteral("change")).toObject()
                                                                   .value(QStringLiteral("state")).toString()}});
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
    if (!writeWhole(QDir(site).filePath(QStringLiteral("style.css")), QLatin1String(StyleSheet), error))
        return -1;
    const bool useGit = isGitTop(backups);
    PictureStore pictures(site);
    for (Camera &camera : cameras) {
        // One camera's objects at a time, its history before them: a large camera's
        // versions are never all held at once.
        if (useGit) {
            QString writeError;
            camera.history = history(backups, camera, &camera.lastChange, pictures, &writeError);
            if (!writeError.isEmpty()) {
                *error = writeError;
                return -1;
            }
        }
        if (!camera.file.isEmpty())
            camera.loaded = loadShown(camera.file, &camera.configuration, &camera.loadError);
        if (camera.loaded) {
            for (const Kestrune::KindName &kind : Kestrune::KindNames)
                camera.objects[int(kind.kind)] = shownCount(camera.configuration, kind.kind);
            // Named in the page, not in the picture: cameras set up alike share it.
            const QString name = QStringLiteral("the camera");
            PictureOptions options;
            options.idPrefix = QStringLiteral("w");
            camera.picture = pictures.add(windowsPicture(camera.configuration, name, options), error);
            options.thumbnail = true;
            camera.thumbnail = camera.picture.isEmpty() ? QString() : pictures.add(windowsPicture(camera.configuration, name, options), error);
            if (camera.thumbnail.isEmpty())
                return -1;
        }
        if (camera.lastChange.isEmpty() && !camera.file.isEmpty())
            camera.lastChange = QFileInfo(camera.file).lastModified().toUTC().toString(Qt::ISODate);
        if (!writeWhole(QDir(site).filePath(camera.page()), cameraPage(camera, backups, useGit), error))
            return -1;
        camera.configuration = Kestrune::Configuration();
    }
    // In the order of the run, which is the inventory's; cameras it did not list after.
    QList<Camera> ordered;
    for (const QJsonValue &value : run.value(QStringLiteral("cameras")).toArray()) {
        const auto found = cameras.find(value.toObject().value(QStringLiteral("name")).toString());
        if (found != cameras.end() && !found->name.isEmpty()) {
            ordered.append(found.value());
            found->name.clear();
        }
    }
    for (const Camera &camera : std::as_const(cameras)) {
        if (!camera.name.isEmpty())
            ordered.append(camera);
    }
    if (!writeWhole(QDir(site).filePath(QStringLiteral("index.html")), indexPage(ordered, run, backups), error))
        return -1;
    pictures.removeUnused();
    return int(ordered.size());
}

int reportCommand(Options &options)
{
    // Needs at least one positional argument, as first() may not be called on an empty list; the
    // caller has to see to that.
    const QString backups = options.positional.first();
    if (options.into.isEmpty()) {
        printError(QStringLiteral("missing --into SITE: the folder the report goes to"));
        return ExitBadInput;
    }
    QString error;
    const int count = writeReportSite(backups, options.into, &error);
    // 0 is a valid count, so only a negative one means failure.
    if (count < 0) {
        printError(error);
        return ExitBadInput;
    }
    const QString index = QFileInfo(QDir(options.into).filePath(QStringLiteral("index.html"))).absoluteFilePath();
    // The JSON report gets the site's absolute path and the count even with --quiet, which
    // silences only the line printed below.
    report().insert(QStringLiteral("site"), index);
    report().insert(QStringLiteral("camera_count"), count);
    if (!options.quiet)
        printResult(QStringLiteral("report of %1 written: %2").arg(count == 1 ? QStringLiteral("1 camera") : QStringLiteral("%1 cameras").arg(count),
                                                                   printable(index)));
    return ExitOk;
}

} // namespace KestruneCli
