/*
 * Defines the benchmark's rows and generates the input files they run on. A row's name carries its
 * family, size and optional delay. rows() lists the standard set, and findRow() parses a name back
 * into a row, both working from the table in families(). cameraState() and configFile() map a row
 * to a file in the work directory, which is generated on first use and then shared by rows that
 * need the same content. The line helpers at the end store and reload lists of text such as URLs.
 */
#include "workload.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <functional>

namespace Workload {

namespace {

// One family's name as used in row names, with the sizes listed for full and quick runs.
struct FamilyInfo
{
    Family family;
    const char *name;
    QList<int> sizes;
    QList<int> quickSizes;
};

const QList<FamilyInfo> &families()
{
    // The order here is the order of the rows. A family missing from this table gets no rows,
    // cannot be found by name and has an empty familyName().
    static const QList<FamilyInfo> all = {
        {Family::Capture, "capture", {10, 100, 1000}, {10, 100}},
        {Family::Reset, "reset", {10, 100, 1000}, {10, 100}},
        {Family::Replay, "replay", {1000, 10000, 100000}, {100, 1000}},
        {Family::Load, "load", {1000, 10000, 100000}, {100, 1000}},
        {Family::Save, "save", {1000, 10000, 100000}, {100, 1000}},
    };
    return all;
}

void addParameter(QJsonArray *parameters, const QString &name, const QString &value)
{
    parameters->append(QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("value"), value}});
}

void addImage(QJsonArray *parameters)
{
    addParameter(parameters, QStringLiteral("Image.I0.Appearance.Compression"), QStringLiteral("30"));
    addParameter(parameters, QStringLiteral("Image.I0.Appearance.Resolution"), QStringLiteral("1920x1080"));
    addParameter(parameters, QStringLiteral("Image.I0.Appearance.Rotation"), QStringLiteral("0"));
}

// The keys of a motion window as the camera's template makes them.
void motionWindow(int i, QList<std::pair<QString, QString>> *keys)
{
    *keys = {{QStringLiteral("Bottom"), QString::number(5000 + i % 4000)},
             {QStringLiteral("History"), QStringLiteral("90")},
             {QStringLiteral("Left"), QString::number(i % 4000)},
             {QStringLiteral("Name"), QStringLiteral("window_%1").arg(i)},
             {QStringLiteral("ObjectSize"), QStringLiteral("15")},
             {QStringLiteral("Right"), QString::number(6000 + i % 4000)},
             {QStringLiteral("Sensitivity"), QString::number(50 + i % 50)},
             {QStringLiteral("Top"), QString::number(i % 3000)},
             {QStringLiteral("WindowType"), QStringLiteral("include")}};
}

// Builds a camera state with size motion windows, servers, events and actions. Each index adds 9 +
// 3 + 4 + 4 = 20 parameters to the three image ones, so size 10 gives 203.
QByteArray captureState(int size)
{
    QJsonArray parameters;
    addImage(&parameters);
    QList<std::pair<QString, QString>> keys;
    for (int i = 0; i < size; ++i) {
        // The call replaces the whole list, so reusing it does not pile up keys. The numbers keep
        // every window well formed: Right is always 6000 above Left, and Bottom is at least 5000
        // while Top is at most 2999.
        motionWindow(i, &keys);
        for (const auto &[key, value] : keys)
            addParameter(&parameters, QStringLiteral("Motion.M%1.%2").arg(i).arg(key), value);
    }
    for (int i = 0; i < size; ++i) {
        const QString object = QStringLiteral("EventServers.TCP.T%1.").arg(i);
        addParameter(&parameters, object + QLatin1String("Name"), QStringLiteral("server_%1").arg(i));
        // The last two parts count in blocks of 250, keeping the last within 1 to 250: index 249
        // gives 0 and 250, index 250 gives 1 and 1.
        addParameter(&parameters, object + QLatin1String("Address"),
                     QStringLiteral("10.0.%1.%2").arg(i / 250).arg(i % 250 + 1));
        addParameter(&parameters, object + QLatin1String("Port"), QString::number(8000 + i % 1000));
    }
    for (int i = 0; i < size; ++i) {
        const QString object = QStringLiteral("Event.E%1.").arg(i);
        addParameter(&parameters, object + QLatin1String("Name"), QStringLiteral("event_%1").arg(i));
        addParameter(&parameters, object + QLatin1String("Type"), QStringLiteral("T"));
        addParameter(&parameters, object + QLatin1String("Enabled"), QStringLiteral("yes"));
        addParameter(&parameters, object + QLatin1String("HWInputs"), QStringLiteral("xxxx"));
    }
    for (int i = 0; i < size; ++i) {
        // All actions hang under event 0, and action i names server i from the loop above, so both
        // loops must use the same numbering.
        const QString object = QStringLiteral("Event.E0.Actions.A%1.").arg(i);
        addParameter(&parameters, object + QLatin1String("Protocol"), QStringLiteral("TCP"));
        addParameter(&parameters, object + QLatin1String("Name"), QStringLiteral("action_%1").arg(i));
        addParameter(&parameters, object + QLatin1String("Server"), QStringLiteral("server_%1").arg(i));
        addParameter(&parameters, object + QLatin1String("Message"), QStringLiteral("motion %1").arg(i));
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("parameters"), parameters}}).toJson(QJsonDocument::Compact);
}

QByteArray replayState()
{
    QJsonArray parameters;
    addImage(&parameters);
    return QJsonDocument(QJsonObject{{QStringLiteral("parameters"), parameters}}).toJson(QJsonDocument::Compact);
}

// The library's file format, written directly: building it through QtXml would make
// the 100,000-object file cost more than the row that reads it.
QByteArray configText(int size, bool image)
{
    QByteArray text = "<Camera>\n";
    // Reserving up front avoids repeated reallocation. An image group takes about 114 bytes,
    // within the 120 allowed. Widening size first keeps the product from being computed in int.
    text.reserve(qsizetype(size) * (image ? 120 : 300));
    QList<std::pair<QString, QString>> keys;
    for (int i = 0; i < size; ++i) {
        if (image) {
            keys = {{QStringLiteral("Compression"), QString::number(i % 100)},
                    {QStringLiteral("Resolution"), i % 2 ? QStringLiteral("1280x720") : QStringLiteral("1920x1080")},
                    {QStringLiteral("Rotation"), i % 2 ? QStringLiteral("180") : QStringLiteral("0")}};
        } else {
            motionWindow(i, &keys);
        }
        const QByteArray group = image ? "Image" : "Motion";
        text += " <" + group + ">\n";
        // Keys and values go in without escaping, so they must stay free of XML special
        // characters.
        for (const auto &[key, value] : std::as_const(keys))
            text += "  <" + key.toLatin1() + '>' + value.toLatin1() + "</" + key.toLatin1() + ">\n";
        text += " </" + group + ">\n";
    }
    text += "</Camera>\n";
    return text;
}

// Returns the path, or an empty string when the file cannot be written. An existing file is taken
// as it is and make is not called, so the file name must reflect everything the content depends
// on, and a changed generator needs a fresh work directory.
QString ensureFile(const QString &path, const std::function<QByteArray()> &make)
{
    if (QFileInfo::exists(path))
        return path;
    // The target appears only on commit, so an interrupted write leaves no partial file for the
    // check above to accept later.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(make()) < 0 || !file.commit())
        return QString();
    return path;
}

} // namespace

// A full run gives 15 plain rows and 3 delayed ones, a quick run 10 and 1.
QList<Row> rows(bool quick)
{
    QList<Row> all;
    for (const FamilyInfo &info : families()) {
        for (int size : quick ? info.quickSizes : info.sizes)
            all.append({QStringLiteral("%1-%2").arg(QLatin1String(info.name)).arg(size), info.family, size});
    }
    // A real camera takes its time for each answer: there the library's own cost is
    // a small part of the whole.
    const QStringList slow = quick ? QStringList{QStringLiteral("capture-10@20ms")}
                                   : QStringList{QStringLiteral("capture-100@20ms"), QStringLiteral("reset-100@20ms"),
                                                 QStringLiteral("replay-1000@20ms")};
    // The result is dereferenced unchecked, so each name above must parse and belong to a network
    // family.
    for (const QString &name : slow)
        all.append(*findRow(name));
    return all;
}

// For "reset-100@20ms" the delay is cut off first, giving 20, then "reset-100" splits at its last
// dash into the family and 100. Malformed names, unknown families and sizes or delays that are not
// positive give no row.
std::optional<Row> findRow(const QString &name)
{
    // Any size may be asked for by name, not only the listed ones: "replay-500@20ms".
    QString sized = name;
    int delayMs = 0;
    const qsizetype at = name.indexOf(QLatin1Char('@'));
    if (at >= 0) {
        bool ok = false;
        const QString delay = name.mid(at + 1);
        delayMs = delay.endsWith(QLatin1String("ms")) ? delay.chopped(2).toInt(&ok) : 0;
        // A bare "@", a missing "ms" and "@0ms" all end here, so a delay of 0 later means that
        // none was given.
        if (!ok || delayMs <= 0)
            return std::nullopt;
        sized = name.left(at);
    }
    const qsizetype dash = sized.lastIndexOf(QLatin1Char('-'));
    bool ok = false;
    // Without a dash ok stays false, which rejects the name below.
    const int size = dash < 0 ? 0 : sized.mid(dash + 1).toInt(&ok);
    if (!ok || size <= 0)
        return std::nullopt;
    for (const FamilyInfo &info : families()) {
        if (sized.left(dash) == QLatin1String(info.name)) {
            // A delay applies to camera answers, so "load-1000@20ms" is refused.
            if (delayMs > 0 && !isNetworkFamily(info.family))
                return std::nullopt;
            return Row{name, info.family, size, delayMs};
        }
    }
    return std::nullopt;
}

QString familyName(Family family)
{
    for (const FamilyInfo &info : families()) {
        if (info.family == family)
            return QLatin1String(info.name);
    }
    return QString();
}

bool isNetworkFamily(Family family)
{
    return family == Family::Capture || family == Family::Reset || family == Family::Replay;
}

// Matches exact lower-case text and leaves kind untouched when it returns false.
bool parseReplayKind(const QString &text, ReplayKind *kind)
{
    if (text == QLatin1String("image"))
        *kind = ReplayKind::Image;
    else if (text == QLatin1String("motion"))
        *kind = ReplayKind::Motion;
    else
        return false;
    return true;
}

QString replayKindName(ReplayKind kind)
{
    return kind == ReplayKind::Image ? QStringLiteral("image") : QStringLiteral("motion");
}

// Every replay row shares one small state whatever its size. The delay is not part of the file
// name, so capture-100 and capture-100@20ms also share a file.
QString cameraState(const Row &row, const QString &workDir)
{
    if (row.family == Family::Replay)
        return ensureFile(QDir(workDir).filePath(QStringLiteral("replay-state.json")), replayState);
    // Capture and reset of one size start from the same camera.
    const int size = row.size;
    return ensureFile(QDir(workDir).filePath(QStringLiteral("camera-%1.json").arg(size)),
                      [size] { return captureState(size); });
}

QString configFile(const Row &row, ReplayKind kind, const QString &workDir)
{
    // The kind matters only to replay rows. Others always get motion windows, so load-1000,
    // save-1000 and a motion replay-1000 all use motion-1000.xml.
    const bool image = row.family == Family::Replay && kind == ReplayKind::Image;
    const int size = row.size;
    const QString name = QStringLiteral("%1-%2.xml").arg(image ? QLatin1String("image") : QLatin1String("motion")).arg(size);
    return ensureFile(QDir(workDir).filePath(name), [size, image] { return configText(size, image); });
}

QString urlFile(const Row &row, const QString &workDir)
{
    // Uses the full row name, so delayed and undelayed rows keep separate lists.
    return QDir(workDir).filePath(row.name + QLatin1String(".urls"));
}

bool writeLines(const QString &path, const QStringList &lines)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Write results need no check here: a failed write makes commit() return false and leaves any
    // earlier file in place.
    for (const QString &line : lines)
        file.write(line.toUtf8() + '\n');
    return file.commit();
}

// Blank lines are dropped, and a file that cannot be opened gives the same empty list as an empty
// one.
QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines;
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        if (line.endsWith('\n'))
            line.chop(1);
        if (!line.isEmpty())
            lines.append(QString::fromUtf8(line));
    }
    return lines;
}

QString pathAndQuery(const QString &url)
{
    const qsizetype scheme = url.indexOf(QLatin1String("://"));
    const qsizetype slash = url.indexOf(QLatin1Char('/'), scheme < 0 ? 0 : scheme + 3);
    return slash < 0 ? QString() : url.mid(slash);
}

} // namespace Workload
