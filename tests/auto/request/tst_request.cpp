/*
 * Checks the text of the request URLs that Kestrune::Request builds from a parameter map, in two
 * data-driven tests. urlText compares the whole URL, character for character, with text written
 * out in its rows. survivesQUrl parses the built URL again with QUrl and QUrlQuery and compares
 * the decoded query items, so it shows that escaping loses nothing on the way back. Both reach the
 * builders through build(), which picks one by its Builder value. A row hands its values over by
 * column name, so the columns added in a _data slot must match the QFETCH calls of its test.
 */
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

#include <Kestrune/request.h>

using Kestrune::strMap;

namespace {

// Picks the Kestrune::Request function that a row tests. build() and head() both switch over it
// without a default, so a new enumerator needs a case in each; otherwise it falls through to an
// empty string.
enum Builder { Image, Server, Event, Action, Motion };

// The type that QUrlQuery::queryItems returns, so QCOMPARE can compare the two lists directly. The
// single name also matters to QFETCH: the comma inside the QPair would split the macro's
// arguments.
typedef QList<QPair<QString, QString>> Pairs;

const QString Ip = QStringLiteral("127.0.0.1:8080");
const QString Cgi = QStringLiteral("/axis-cgi/admin/param.cgi");

// Gives the tests one signature for five builders. eventId reaches only addActionToEvent, so the
// other rows pass 0 and it has no effect on them.
QString build(Builder builder, const strMap &map, int eventId, const QString &ip)
{
    switch (builder) {
    case Image:
        return Kestrune::Request::updateImageParams(map, ip);
    case Server:
        return Kestrune::Request::addEventServer(map, ip);
    case Event:
        return Kestrune::Request::addEvent(map, ip);
    case Action:
        return Kestrune::Request::addActionToEvent(map, eventId, ip);
    case Motion:
        return Kestrune::Request::addMotionWindow(map, ip);
    }
    return QString();
}

// Written out once here, so every row below states its expected text in full.
QString head(Builder builder, const QString &ip, const QString &id = QString())
{
    // id is used by Action alone and comes as text, so the expected URL does not depend on how a
    // number is formatted: head(Action, Ip, "4") ends in
    // "group=Event.E4.Actions&template=tcpaction".
    const QString base = QLatin1String("http://") + ip + Cgi;
    switch (builder) {
    case Image:
        // No template item here, and group stands last: the image builder appends its entries to
        // the value of group, so nothing may follow it.
        return base + QLatin1String("?action=update&group=Image.I0.Appearance");
    case Server:
        return base + QLatin1String("?action=add&group=EventServers.TCP&template=tcp_config");
    case Event:
        return base + QLatin1String("?action=add&group=Event&template=event");
    case Action:
        return base + QLatin1String("?action=add&group=Event.E") + id + QLatin1String(".Actions&template=tcpaction");
    case Motion:
        return base + QLatin1String("?action=add&group=Motion&template=motion");
    }
    return QString();
}

// A map with one entry. A null QString works as an empty key or value, which the empty-key and
// empty-value rows use.
strMap one(const QString &key, const QString &value)
{
    strMap map;
    map.insert(key, value);
    return map;
}

} // namespace

// Lets addColumn and QFETCH carry a Builder through Qt's meta-type system. The macro specialises a
// template of Qt's, so it has to stand at global scope, after the unnamed namespace closes.
Q_DECLARE_METATYPE(Builder)

class TestRequest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void urlText_data();
    void urlText();
    void survivesQUrl_data();
    void survivesQUrl();
};

void TestRequest::urlText_data()
{
    // Every newRow in this function must stream its values in this order and with exactly these
    // types; Qt Test checks the type of each value against its column at run time.
    QTest::addColumn<Builder>("builder");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<strMap>("map");
    QTest::addColumn<int>("eventId");
    QTest::addColumn<QString>("expected");

    const QString ip = Ip;
    const strMap none;

    // The head alone, each builder.
    QTest::newRow("image empty map") << Image << ip << none << 0
        << QStringLiteral("http://127.0.0.1:8080/axis-cgi/admin/param.cgi?action=update&group=Image.I0.Appearance");
    QTest::newRow("server empty map") << Server << ip << none << 0
        << QStringLiteral("http://127.0.0.1:8080/axis-cgi/admin/param.cgi?action=add&group=EventServers.TCP&template=tcp_config");
    QTest::newRow("event empty map") << Event << ip << none << 0
        << QStringLiteral("http://127.0.0.1:8080/axis-cgi/admin/param.cgi?action=add&group=Event&template=event");
    QTest::newRow("action empty map") << Action << ip << none << 0
        << QStringLiteral("http://127.0.0.1:8080/axis-cgi/admin/param.cgi?action=add&group=Event.E0.Actions&template=tcpaction");
    QTest::newRow("motion empty map") << Motion << ip << none << 0
        << QStringLiteral("http://127.0.0.1:8080/axis-cgi/admin/param.cgi?action=add&group=Motion&template=motion");

    // One piece per entry, each builder's own prefix.
    strMap two;
    two.insert(QStringLiteral("Name"), QStringLiteral("v1"));
    two.insert(QStringLiteral("Resolution"), QStringLiteral("640x480"));
    // The image builder writes a dot before each entry and no ampersand, so both entries stay
    // inside the group item: "Image.I0.Appearance.Name=v1.Resolution=640x480".
    QTest::newRow("image two entries") << Image << ip << two << 0
        << QStringLiteral("http://127.0.0.1:8080/axis-cgi/admin/param.cgi?action=update&group=Image.I0.Appearance"
                          ".Name=v1.Resolution=640x480");
    QTest::newRow("server two entries") << Server << ip << two << 0
        << QStringLiteral("http://127.0.0.1:8080/axis-cgi/admin/param.cgi?action=add&group=EventServers.TCP&template=tcp_config"
                          "&EventServers.TCP.T.Name=v1&EventServers.TCP.T.Resolution=640x480");
    QTest::newRow("event two entries") << Event << ip << two << 0
        << QStringLiteral("http://127.0.0.1:8080/axis-cgi/admin/param.cgi?action=add&group=Event&template=event"
                          "&Event.E.Name=v1&Event.E.Resolution=640x480");
    QTest::newRow("action two entries id 12") << Action << ip << two << 12
        << QStringLiteral("http://127.0.0.1:8080/axis-cgi/admin/param.cgi?action=add&group=Event.E12.Actions&template=tcpaction"
                          "&Event.E12.Actions.A.Name=v1&Event.E12.Actions.A.Resolution=640x480");
    QTest::newRow("motion two entries") << Motion << ip << two << 0
        << QStringLiteral("http://127.0.0.1:8080/axis-cgi/admin/param.cgi?action=add&group=Motion&template=motion"
                          "&Motion.M.Name=v1&Motion.M.Resolution=640x480");

    // The event index.
    QTest::newRow("action negative id") << Action << ip << one(QStringLiteral("k"), QStringLiteral("v")) << -3
        << head(Action, ip, QStringLiteral("-3")) + QStringLiteral("&Event.E-3.Actions.A.k=v");
    QTest::newRow("action large id") << Action << ip << one(QStringLiteral("k"), QStringLiteral("v")) << 2147483647
        << head(Action, ip, QStringLiteral("2147483647")) + QStringLiteral("&Event.E2147483647.Actions.A.k=v");

    // The address goes in as given.
    QTest::newRow("empty address") << Event << QString() << one(QStringLiteral("k"), QStringLiteral("v")) << 0
        << QStringLiteral("http:///axis-cgi/admin/param.cgi?action=add&group=Event&template=event&Event.E.k=v");
    QTest::newRow("image empty address") << Image << QString() << none << 0
        << QStringLiteral("http:///axis-cgi/admin/param.cgi?action=update&group=Image.I0.Appearance");

    // Empty key and value still give a piece.
    QTest::newRow("empty key") << Event << ip << one(QString(), QStringLiteral("v")) << 0
        << head(Event, ip) + QStringLiteral("&Event.E.=v");
    QTest::newRow("empty value") << Motion << ip << one(QStringLiteral("k"), QString()) << 0
        << head(Motion, ip) + QStringLiteral("&Motion.M.k=");
    QTest::newRow("image empty key and value") << Image << ip << one(QString(), QString()) << 0
        << head(Image, ip) + QStringLiteral(".=");

    // Values that would add a query item, end the query, or decode to something else.
    const struct { const char *row; const char *value; const char *encoded; } values[] = {
        { "value ampersand", "a&Event.E.Other=x", "a%26Event.E.Other%3Dx" },
        { "value equals", "a=b", "a%3Db" },
        { "value hash", "a#frag", "a%23frag" },
        { "value percent", "100%25", "100%2525" },
        { "value space", "a b", "a%20b" },
        { "value plus", "a+b", "a%2Bb" },
        { "value slash", "../x/y", "..%2Fx%2Fy" },
        { "value question", "a?b", "a%3Fb" },
        { "value unreserved kept", "AZaz09-._~", "AZaz09-._~" },
        { "value reserved others", "!*'();:@$,[]", "%21%2A%27%28%29%3B%3A%40%24%2C%5B%5D" },
        { "value controls", "a\r\nb\tc", "a%0D%0Ab%09c" },
        { "value e acute", "caf\xc3\xa9", "caf%C3%A9" },
        { "value japanese", "\xe6\x97\xa5\xe6\x9c\xac", "%E6%97%A5%E6%9C%AC" },
        { "value emoji", "\xf0\x9f\x98\x80", "%F0%9F%98%80" },
    };
    // value holds UTF-8 bytes and needs fromUtf8, or "caf\xc3\xa9" would arrive as five characters
    // instead of four; encoded is plain ASCII. The percent row shows that existing escapes are not
    // passed through: in "100%25" the percent sign itself becomes %25, which gives "100%2525".
    for (const auto &v : values) {
        QTest::newRow(v.row) << Server << ip << one(QStringLiteral("k"), QString::fromUtf8(v.value)) << 0
            << head(Server, ip) + QStringLiteral("&EventServers.TCP.T.k=") + QLatin1String(v.encoded);
    }
    QTest::newRow("image value ampersand") << Image << ip << one(QStringLiteral("k"), QStringLiteral("a&group=X")) << 0
        << head(Image, ip) + QStringLiteral(".k=a%26group%3DX");
    QTest::newRow("action value hash") << Action << ip << one(QStringLiteral("k"), QStringLiteral("#x")) << 4
        << head(Action, ip, QStringLiteral("4")) + QStringLiteral("&Event.E4.Actions.A.k=%23x");
    QTest::newRow("motion value e acute") << Motion << ip << one(QStringLiteral("k"), QStringLiteral("\u00e9")) << 0
        << head(Motion, ip) + QStringLiteral("&Motion.M.k=%C3%A9");

    // Keys get the same encoding.
    QTest::newRow("key reserved") << Event << ip << one(QStringLiteral("a&b=c#d e"), QStringLiteral("v")) << 0
        << head(Event, ip) + QStringLiteral("&Event.E.a%26b%3Dc%23d%20e=v");
    QTest::newRow("key non-ascii") << Action << ip << one(QStringLiteral("\u65e5\u672c"), QStringLiteral("v")) << 1
        << head(Action, ip, QStringLiteral("1")) + QStringLiteral("&Event.E1.Actions.A.%E6%97%A5%E6%9C%AC=v");
    QTest::newRow("image key slash") << Image << ip << one(QStringLiteral("a/b"), QStringLiteral("v")) << 0
        << head(Image, ip) + QStringLiteral(".a%2Fb=v");

    // Key order: UTF-16 code units, so upper case before lower case, and a surrogate
    // pair (U+1F600) before U+FF71 although its code point is higher.
    strMap order;
    // Inserted out of order, so the expected text can only come from sorting. By first code unit
    // the keys run 0 (0x30), A (0x41), B (0x42), _ (0x5F), a (0x61), b (0x62), the surrogate
    // 0xD83D and 0xFF71, which gives the values 8, 7, 5, 6, 3, 1, 4, 2.
    order.insert(QStringLiteral("b"), QStringLiteral("1"));
    order.insert(QStringLiteral("\uff71"), QStringLiteral("2"));
    order.insert(QStringLiteral("a"), QStringLiteral("3"));
    order.insert(QString::fromUtf8("\xf0\x9f\x98\x80"), QStringLiteral("4"));
    order.insert(QStringLiteral("B"), QStringLiteral("5"));
    order.insert(QStringLiteral("_"), QStringLiteral("6"));
    order.insert(QStringLiteral("A"), QStringLiteral("7"));
    order.insert(QStringLiteral("0"), QStringLiteral("8"));
    QTest::newRow("key order") << Motion << ip << order << 0
        << head(Motion, ip)
               + QStringLiteral("&Motion.M.0=8&Motion.M.A=7&Motion.M.B=5&Motion.M._=6&Motion.M.a=3&Motion.M.b=1"
                                "&Motion.M.%F0%9F%98%80=4&Motion.M.%EF%BD%B1=2");
    QTest::newRow("image key order") << Image << ip << order << 0
        << head(Image, ip)
               + QStringLiteral(".0=8.A=7.B=5._=6.a=3.b=1.%F0%9F%98%80=4.%EF%BD%B1=2");
}

void TestRequest::urlText()
{
    QFETCH(Builder, builder);
    QFETCH(QString, ip);
    QFETCH(strMap, map);
    QFETCH(int, eventId);
    QFETCH(QString, expected);

    // The comparison is on the raw text, so even an equivalent escape such as %2f for %2F fails.
    QCOMPARE(build(builder, map, eventId, ip), expected);
}

void TestRequest::survivesQUrl_data()
{
    QTest::addColumn<Builder>("builder");
    QTest::addColumn<strMap>("map");
    QTest::addColumn<int>("eventId");
    // The query items the camera must see, fully decoded.
    QTest::addColumn<Pairs>("items");

    // Values that a raw URL would split, cut short or decode differently, with plain text in other
    // scripts beside them.
    strMap hostile;
    hostile.insert(QStringLiteral("Amp"), QStringLiteral("a&Event.E.Injected=1"));
    hostile.insert(QStringLiteral("Eq"), QStringLiteral("x=y"));
    hostile.insert(QStringLiteral("Hash"), QStringLiteral("before#after"));
    // Three cases in one: %41 would decode to A, %zz is no valid escape, and the last percent sign
    // has nothing after it. Escaped, the value reads %2541%25zz%25.
    hostile.insert(QStringLiteral("Percent"), QStringLiteral("%41%zz%"));
    hostile.insert(QStringLiteral("Plus"), QStringLiteral("1+1 2"));
    hostile.insert(QStringLiteral("Slash"), QStringLiteral("/a?b"));
    hostile.insert(QStringLiteral("Text"), QString::fromUtf8("caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"));
    hostile.insert(QStringLiteral("k y&"), QStringLiteral("v"));

    // Builds the expected list for the builders that write one query item per entry. It captures
    // hostile by reference, so it has to be called after the map is filled.
    const auto items = [&](const QString &group, const QString &templ, const QString &prefix) {
        Pairs pairs;
        pairs << qMakePair(QStringLiteral("action"), QStringLiteral("add"))
              << qMakePair(QStringLiteral("group"), group)
              << qMakePair(QStringLiteral("template"), templ);
        // The comparison depends on order; walking the map in key order gives the order in which
        // the builders write their entries.
        for (auto it = hostile.constBegin(); it != hostile.constEnd(); ++it)
            pairs << qMakePair(prefix + it.key(), it.value());
        return pairs;
    };

    QTest::newRow("server") << Server << hostile << 0
        << items(QStringLiteral("EventServers.TCP"), QStringLiteral("tcp_config"), QStringLiteral("EventServers.TCP.T."));
    QTest::newRow("event") << Event << hostile << 0
        << items(QStringLiteral("Event"), QStringLiteral("event"), QStringLiteral("Event.E."));
    QTest::newRow("action") << Action << hostile << 7
        << items(QStringLiteral("Event.E7.Actions"), QStringLiteral("tcpaction"), QStringLiteral("Event.E7.Actions.A."));
    QTest::newRow("motion") << Motion << hostile << 0
        << items(QStringLiteral("Motion"), QStringLiteral("motion"), QStringLiteral("Motion.M."));

    // The image update puts every parameter in the one "group" item, joined by ".".
    QString group = QStringLiteral("Image.I0.Appearance");
    // Joined here without escapes, because the parsed item is compared after decoding. QUrlQuery
    // splits an item at its first equals sign, the one after "group", so the later ones stay in
    // the value.
    for (auto it = hostile.constBegin(); it != hostile.constEnd(); ++it)
        group += QLatin1Char('.') + it.key() + QLatin1Char('=') + it.value();
    QTest::newRow("image") << Image << hostile << 0
        << (Pairs() << qMakePair(QStringLiteral("action"), QStringLiteral("update")) << qMakePair(QStringLiteral("group"), group));
}

void TestRequest::survivesQUrl()
{
    QFETCH(Builder, builder);
    QFETCH(strMap, map);
    QFETCH(int, eventId);
    QFETCH(Pairs, items);

    const QUrl url(build(builder, map, eventId, Ip), QUrl::TolerantMode);
    QVERIFY2(url.isValid(), qPrintable(url.errorString()));
    QCOMPARE(url.scheme(), QStringLiteral("http"));
    QCOMPARE(url.host(), QStringLiteral("127.0.0.1"));
    QCOMPARE(url.port(), 8080);
    QCOMPARE(url.path(), Cgi);
    // A raw # in the Hash value would start a fragment and cut the rest off the query.
    QVERIFY(!url.hasFragment());

    const QUrlQuery query(url);
    // FullyDecoded turns escapes such as %25 and %26 back into characters; the default form may
    // keep some of them encoded and would not match the plain text in items.
    QCOMPARE(query.queryItems(QUrl::FullyDecoded), items);
}

// Needs only a QCoreApplication, so no display. The moc file is included below because the
// Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestRequest)
#include "tst_request.moc"
