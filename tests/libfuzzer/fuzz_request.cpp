// Fuzzes the change-request builders with arbitrary parameter maps.
//
// Input: byte 0 picks the camera address (bits 0-1) and the separators (bit 7);
// bytes 1-4 are the event index (little endian, signed); the rest, as UTF-8, holds the
// entries, one per record and key and value split at the first field separator.
// Separators: "\n" and "\t", or with bit 7 set the ASCII record and unit separators
// (0x1e, 0x1f), so that keys and values can hold line breaks and tabs too.

#include <QMap>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzzcommon.h"
#include <Kestrune/request.h>

using namespace Kestrune;
using FuzzCommon::shown;

namespace {

const QString CgiPath = QStringLiteral("/axis-cgi/admin/param.cgi");

bool isUnreserved(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
        || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') || c == QLatin1Char('.')
        || c == QLatin1Char('_') || c == QLatin1Char('~');
}

bool isHex(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// Only unreserved characters and complete "%XX" escapes.
bool isEncoded(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isUnreserved(text.at(i)))
            continue;
        if (text.at(i) != QLatin1Char('%') || i + 2 >= text.size() || !isHex(text.at(i + 1)) || !isHex(text.at(i + 2)))
            return false;
        i += 2;
    }
    return true;
}

QString decoded(const QString &text)
{
    return QUrl::fromPercentEncoding(text.toLatin1());
}

// Checks the common frame of a built URL and returns the query split at "&".
QStringList queryItems(const QString &built, const QString &ip, const QString &what)
{
    const QString head = QLatin1String("http://") + ip + CgiPath + QLatin1Char('?');
    FUZZ_CHECK(built.startsWith(head), what + shown(built));
    const QUrl url(built, QUrl::TolerantMode);
    FUZZ_CHECK(url.isValid(), what + shown(built) + url.errorString());
    FUZZ_CHECK(url.scheme() == QLatin1String("http") && url.path() == CgiPath, what + shown(built));
    FUZZ_CHECK(url.userInfo().isEmpty() && url.fragment().isNull(), what + shown(built));
    const QString query = built.mid(head.size());
    // The query survives parsing as it was built, so nothing in it was taken as a delimiter.
    FUZZ_CHECK(url.query(QUrl::FullyEncoded) == query, what + shown(built) + QLatin1String(" read as ") + shown(url.query(QUrl::FullyEncoded)));
    FUZZ_CHECK(QUrlQuery(url).queryItems(QUrl::FullyEncoded).size() == query.split(QLatin1Char('&')).size(), what + shown(built));
    return query.split(QLatin1Char('&'));
}

// One "prefix<key>=<value>" piece of an add request.
void checkPiece(const QString &piece, const QString &prefix, const QString &key, const QString &value, const QString &what)
{
    FUZZ_CHECK(piece.startsWith(prefix), what + shown(piece));
    const QString rest = piece.mid(prefix.size());
    const qsizetype eq = rest.indexOf(QLatin1Char('='));
    FUZZ_CHECK(eq >= 0, what + shown(piece));
    const QString encodedKey = rest.left(eq);
    const QString encodedValue = rest.mid(eq + 1);
    FUZZ_CHECK(isEncoded(encodedKey) && isEncoded(encodedValue), what + shown(piece));
    FUZZ_CHECK(decoded(encodedKey) == key, what + shown(piece) + QLatin1String(" key ") + shown(key));
    FUZZ_CHECK(decoded(encodedValue) == value, what + shown(piece) + QLatin1String(" value ") + shown(value));
}

void checkAdd(const QString &built, const QString &ip, const QStringList &head, const QString &prefix,
              const QMap<QString, QString> &map, const QString &what)
{
    const QStringList items = queryItems(built, ip, what);
    FUZZ_CHECK(items.size() == head.size() + map.size(), what + shown(built));
    FUZZ_CHECK(items.mid(0, head.size()) == head, what + shown(built));
    int i = int(head.size());
    for (auto it = map.constBegin(); it != map.constEnd(); ++it, ++i)
        checkPiece(items.at(i), prefix, it.key(), it.value(), what);
}

// The update request puts every entry, as ".key=value", behind its group item, so the
// pieces are told apart by the known keys: no "=" stands unencoded in a key or value.
void checkUpdate(const QString &built, const QString &ip, const QMap<QString, QString> &map)
{
    const QString what = QStringLiteral("update: ");
    const QStringList items = queryItems(built, ip, what);
    FUZZ_CHECK(items.size() == 2 && items.at(0) == QLatin1String("action=update"), what + shown(built));
    const QString group = QStringLiteral("group=Image.I0.Appearance");
    FUZZ_CHECK(items.at(1).startsWith(group), what + shown(built));
    const QStringList parts = items.at(1).mid(group.size()).split(QLatin1Char('='));
    FUZZ_CHECK(parts.size() == map.size() + 1, what + shown(built));
    if (map.isEmpty()) {
        FUZZ_CHECK(parts.at(0).isEmpty(), what + shown(built));
        return;
    }
    // parts: ".key1", "value1.key2", ..., "valueN"
    const QStringList keys = map.keys();
    FUZZ_CHECK(parts.at(0).startsWith(QLatin1Char('.')) && isEncoded(parts.at(0).mid(1)), what + shown(built));
    FUZZ_CHECK(decoded(parts.at(0).mid(1)) == keys.at(0), what + shown(built));
    for (int i = 1; i < parts.size(); ++i) {
        const QString &part = parts.at(i);
        FUZZ_CHECK(isEncoded(part), what + shown(part));
        const QString value = map.value(keys.at(i - 1));
        if (i == parts.size() - 1) {
            FUZZ_CHECK(decoded(part) == value, what + shown(part) + QLatin1String(" value ") + shown(value));
            continue;
        }
        // Some "." in the part ends the value and starts the next key.
        bool found = false;
        for (qsizetype dot = part.indexOf(QLatin1Char('.')); dot >= 0 && !found; dot = part.indexOf(QLatin1Char('.'), dot + 1))
            found = decoded(part.left(dot)) == value && decoded(part.mid(dot + 1)) == keys.at(i);
        FUZZ_CHECK(found, what + shown(part) + QLatin1String(" value ") + shown(value) + QLatin1String(" key ") + shown(keys.at(i)));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(FuzzCommon::quietMessages);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 5)
        return 0;
    static const QStringList ips = {QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1:8080"),
                                    QStringLiteral("[::1]:80"), QStringLiteral("camera.local:65535")};
    const QString ip = ips.at(data[0] & 3);
    const bool asciiSeparators = data[0] & 0x80;
    int32_t eventId;
    std::memcpy(&eventId, data + 1, sizeof eventId);

    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data + 5), qsizetype(size - 5));
    const QChar record = asciiSeparators ? QChar(0x1e) : QChar(QLatin1Char('\n'));
    const QChar field = asciiSeparators ? QChar(0x1f) : QChar(QLatin1Char('\t'));
    QMap<QString, QString> map;
    for (const QString &entry : text.split(record, Qt::SkipEmptyParts)) {
        const qsizetype at = entry.indexOf(field);
        if (at < 0)
            map.insert(entry, QString());
        else
            map.insert(entry.left(at), entry.mid(at + 1));
    }

    checkUpdate(Request::updateImageParams(map, ip), ip, map);
    checkAdd(Request::addEventServer(map, ip), ip,
             {QStringLiteral("action=add"), QStringLiteral("group=EventServers.TCP"), QStringLiteral("template=tcp_config")},
             QStringLiteral("EventServers.TCP.T."), map, QStringLiteral("server: "));
    checkAdd(Request::addEvent(map, ip), ip,
             {QStringLiteral("action=add"), QStringLiteral("group=Event"), QStringLiteral("template=event")},
             QStringLiteral("Event.E."), map, QStringLiteral("event: "));
    const QString id = QString::number(eventId);
    checkAdd(Request::addActionToEvent(map, eventId, ip), ip,
             {QStringLiteral("action=add"), QLatin1String("group=Event.E") + id + QLatin1String(".Actions"),
              QStringLiteral("template=tcpaction")},
             QLatin1String("Event.E") + id + QLatin1String(".Actions.A."), map, QStringLiteral("action: "));
    checkAdd(Request::addMotionWindow(map, ip), ip,
             {QStringLiteral("action=add"), QStringLiteral("group=Motion"), QStringLiteral("template=motion")},
             QStringLiteral("Motion.M."), map, QStringLiteral("window: "));
    return 0;
}
