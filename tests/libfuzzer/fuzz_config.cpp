// Fuzzes the configuration file loader and the capture document.
//
// An input is a configuration file: it is loaded, saved and loaded again, and both loads
// must give the same lists, and so must saving and loading once more.
//
// An input that starts with byte 0x01 describes a capture instead: records split at 0x1e,
// each one group object, its first character picking the group and the rest split at
// 0x1f into key, value, key, value... The objects go through addElementToXml(), the
// document is saved and loaded, and what comes back must be what went in, less the
// entries the library leaves out on purpose.

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <cstddef>
#include <cstdint>

#include <Kestrune/config.h>
#include "fuzzcommon.h"

using namespace Kestrune;
using FuzzCommon::shown;

namespace {

struct Lists {
    QVector<strMap> image, window, server, event, action;
    bool operator==(const Lists &o) const
    {
        return image == o.image && window == o.window && server == o.server && event == o.event && action == o.action;
    }
    bool isEmpty() const
    {
        return image.isEmpty() && window.isEmpty() && server.isEmpty() && event.isEmpty() && action.isEmpty();
    }
};

Lists listsOf(const Config &config)
{
    return {config.getImageList(), config.getWindowList(), config.getServerList(), config.getEventList(),
            config.getActionList()};
}

QString describe(const QVector<strMap> &list)
{
    QStringList objects;
    for (const strMap &map : list) {
        QStringList entries;
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            entries << shown(it.key()) + QLatin1Char('=') + shown(it.value());
        objects << QLatin1Char('{') + entries.join(QLatin1String(", ")) + QLatin1Char('}');
    }
    return QLatin1Char('[') + objects.join(QLatin1String(", ")) + QLatin1Char(']');
}

QString describe(const Lists &lists)
{
    return QLatin1String("image ") + describe(lists.image) + QLatin1String(" motion ") + describe(lists.window)
        + QLatin1String(" server ") + describe(lists.server) + QLatin1String(" event ") + describe(lists.event)
        + QLatin1String(" action ") + describe(lists.action);
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::ReadOnly), path);
    return file.readAll();
}

void write(const QString &path, const QByteArray &data)
{
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size(), path);
}

struct Paths {
    QTemporaryDir dir;
    QString input = dir.filePath(QStringLiteral("input.xml"));
    QString saved = dir.filePath(QStringLiteral("saved.xml"));
    QString savedAgain = dir.filePath(QStringLiteral("saved-again.xml"));
    QString earlier = dir.filePath(QStringLiteral("earlier.xml"));
};

Paths &paths()
{
    static Paths p;
    return p;
}

// Whatever the library writes must read back as a whole: a parse error part way loads
// only the part before it, and processConfig() does not tell.
void checkWellFormed(const QByteArray &saved, const QString &what)
{
    QXmlStreamReader reader(saved);
    reader.setNamespaceProcessing(false); // as processConfig() reads
    while (!reader.atEnd())
        reader.readNext();
    FUZZ_CHECK(!reader.hasError(), what + QLatin1String(": saved document is not well-formed: ") + reader.errorString()
                                       + QLatin1String(" at line ") + QString::number(reader.lineNumber()) + QLatin1Char(' ')
                                       + shown(QString::fromUtf8(saved)));
}

// A load replaces the lists of an earlier load, so the second load starts from other content.
void loadSomethingElse(Config *config)
{
    FUZZ_CHECK(config->processConfig(paths().earlier), QStringLiteral("earlier file"));
    FUZZ_CHECK(!listsOf(*config).isEmpty(), QStringLiteral("earlier file"));
}

void fuzzLoader(const QByteArray &input)
{
    write(paths().input, input);
    Config first;
    if (!first.processConfig(paths().input)) {
        FUZZ_CHECK(listsOf(first).isEmpty(), describe(listsOf(first)));
        return;
    }
    const Lists loaded = listsOf(first);
    FUZZ_CHECK(first.saveConfig(paths().saved), QStringLiteral("save"));
    const QByteArray saved = contents(paths().saved);
    FUZZ_CHECK(saved == first.toString().toUtf8(), QStringLiteral("saved file differs from toString()"));
    checkWellFormed(saved, QStringLiteral("loaded"));

    Config second;
    loadSomethingElse(&second);
    FUZZ_CHECK(second.processConfig(paths().saved), QStringLiteral("saved file does not load: ") + shown(QString::fromUtf8(saved)));
    const Lists reloaded = listsOf(second);
    FUZZ_CHECK(reloaded == loaded, QLatin1String("loaded ") + describe(loaded) + QLatin1String("\n  reloaded ") + describe(reloaded)
                                     + QLatin1String("\n  saved ") + shown(QString::fromUtf8(saved)));

    // Saving that load again keeps the lists too. (Not the bytes: the indentation adds a line
    // break before text that follows other nodes in mixed content, and the parser keeps it.)
    FUZZ_CHECK(second.saveConfig(paths().savedAgain), QStringLiteral("second save"));
    Config third;
    FUZZ_CHECK(third.processConfig(paths().savedAgain), QStringLiteral("second save does not load"));
    FUZZ_CHECK(listsOf(third) == loaded, QLatin1String("saved again ") + shown(QString::fromUtf8(contents(paths().savedAgain))));
}

// An entry that the capture document must keep as it is: a plain key and a value of
// characters XML carries. White space only comes back too: a capture writes it as
// CDATA, and a carriage return as a reference.
bool isPlain(const QString &key, const QString &value)
{
    static const QRegularExpression plainKey(QStringLiteral("\\A[A-Za-z_][A-Za-z0-9_]*\\z"));
    if (!plainKey.match(key).hasMatch())
        return false;
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != 0x09 && u != 0x0a && u != 0x0d) || (u >= 0xd800 && u < 0xe000) || u >= 0xfffe)
            return false;
    }
    return true;
}

// Each loaded object is part of a given object, in the given order, its values whole.
bool isPartOf(const QVector<strMap> &loaded, const QVector<strMap> &given)
{
    int g = 0;
    for (const strMap &map : loaded) {
        auto fits = [&map](const strMap &candidate) {
            for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
                if (!candidate.contains(it.key()))
                    return false;
                const QString value = candidate.value(it.key());
                if (value != it.value())
                    return false;
            }
            return true;
        };
        while (g < given.size() && !fits(given.at(g)))
            ++g;
        if (g == given.size())
            return false;
        ++g;
    }
    return true;
}

void fuzzCapture(const QByteArray &input)
{
    static const QStringList groups = {QStringLiteral("Image"), QStringLiteral("Motion"), QStringLiteral("EventServers"),
                                       QStringLiteral("Event"), QStringLiteral("Event.*.Actions")};
    Config capture;
    capture.init();
    Lists given;
    bool allPlain = true;
    const QString text = QString::fromUtf8(input.mid(1));
    for (const QString &record : text.split(QChar(0x1e))) {
        if (record.isEmpty())
            continue;
        // "0" to "4" pick the groups in the order above.
        const int group = (record.front().unicode() + 2) % int(groups.size());
        const QStringList fields = record.mid(1).split(QChar(0x1f));
        strMap map;
        for (int i = 0; i + 1 < fields.size(); i += 2) {
            map.insert(fields.at(i), fields.at(i + 1));
        }
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            allPlain = allPlain && isPlain(it.key(), it.value());
        capture.addElementToXml(map, groups.at(group));
        if (map.isEmpty())
            continue;
        QVector<strMap> *lists[] = {&given.image, &given.window, &given.server, &given.event, &given.action};
        lists[group]->append(map);
    }

    FUZZ_CHECK(capture.saveConfig(paths().saved), QStringLiteral("save"));
    const QByteArray saved = contents(paths().saved);
    checkWellFormed(saved, QStringLiteral("captured"));
    Config replay;
    FUZZ_CHECK(replay.processConfig(paths().saved), QStringLiteral("a captured document does not load: ") + shown(QString::fromUtf8(saved)));
    const Lists loaded = listsOf(replay);
    const QString what = QLatin1String("given ") + describe(given) + QLatin1String("\n  loaded ") + describe(loaded)
        + QLatin1String("\n  saved ") + shown(QString::fromUtf8(saved));
    if (allPlain) {
        FUZZ_CHECK(loaded == given, what);
    } else {
        FUZZ_CHECK(isPartOf(loaded.image, given.image) && isPartOf(loaded.window, given.window) && isPartOf(loaded.server, given.server)
                       && isPartOf(loaded.event, given.event) && isPartOf(loaded.action, given.action),
                   what);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(FuzzCommon::quietMessages);
    FUZZ_CHECK(paths().dir.isValid(), paths().dir.errorString());
    write(paths().earlier, "<Camera>\n <Image>\n  <Resolution>640x480</Resolution>\n </Image>\n <Motion>\n  <Name>earlier</Name>\n </Motion>\n"
                           " <EventServer>\n  <Name>earlier</Name>\n </EventServer>\n <Event>\n  <Name>earlier</Name>\n </Event>\n"
                           " <Action>\n  <Protocol>TCP</Protocol>\n </Action>\n</Camera>\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    if (input.startsWith('\x01'))
        fuzzCapture(input);
    else
        fuzzLoader(input);
    return 0;
}
