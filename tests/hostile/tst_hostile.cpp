// Hostile input, both ways: configuration files and camera replies built to break the
// library, and text that must reach the camera exactly as written without changing
// which request is sent.

#include <QDomDocument>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QStringDecoder>
#include <QTest>

#include "camerasim.h"
#include "testutil.h"
#include <Kestrune/config.h>
#include <Kestrune/httprequesthandler.h>
#include <Kestrune/kestrune.h>
#include <Kestrune/request.h>

#include "httprequesthandler_p.h"

using Controller = Kestrune::Kestrune;
using Items = QList<QPair<QString, QString>>;

namespace {

// The path expected of each request the tests look at. tokensFromReplies() also uses its length
// plus one to cut path and "?" off a request and keep the raw query.
const QString CgiPath = QStringLiteral("/axis-cgi/admin/param.cgi");
// Ends in a slash because hostileFiles() appends the bare fixture name to it.
const QString Hostile = QStringLiteral(KESTRUNE_TEST_DATA "/hostile/");

// Searches the messages recorded since the list was last emptied, so a check that must speak of
// one operation clears the list before it, as capturedValues() does.
bool messageStartsWith(const QString &start)
{
    return std::any_of(recordedMessages().cbegin(), recordedMessages().cend(), [&start](const QString &m) { return m.startsWith(start); });
}


// The camera's parameters as it writes them back on its way out.
QMap<QString, QString> finalState(CameraSim &camera)
{
    // The state file is written as the camera exits, so stopping comes before reading. Whatever a
    // test wants to ask of the running camera, such as camera.list(), has to come before
    // finalState().
    camera.stop();
    QMap<QString, QString> parameters;
    // A file that is missing or is not JSON ends up as an empty array here, so the map is empty
    // and a later value() gives an empty string.
    const QJsonArray list = QJsonDocument::fromJson(readFile(camera.statePath())).object().value("parameters").toArray();
    for (const QJsonValue &entry : list)
        parameters.insert(entry["name"].toString(), entry["value"].toString());
    return parameters;
}

// Text as XML element content, with every character that could be read differently
// written as a reference.
QByteArray xmlText(const QString &text)
{
    // Works on UTF-16 units: both halves of a character beyond U+FFFF take the default branch one
    // after the other and stay a pair until toUtf8().
    QString out;
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        // Tab and line breaks are legal in XML, but a reader turns a raw CR LF into a single LF.
        // As references they survive: "a\tb\r\n" is written "a&#9;b&#13;&#10;" and read back with
        // all five characters.
        case '\t': out += QLatin1String("&#9;"); break;
        case '\n': out += QLatin1String("&#10;"); break;
        case '\r': out += QLatin1String("&#13;"); break;
        default: out += c;
        }
    }
    return out.toUtf8();
}

// The query items of a raw request, decoded one by one after splitting at the raw "&".
Items queryItems(const QString &request)
{
    // Kept as a list, not a map, so that order and repeated names count when a test compares it. A
    // delimiter that went out unencoded shows as an additional item.
    Items items;
    // Without a "?" the query is empty, and splitting an empty string gives one empty part: the
    // result is then one item with empty name and value, not an empty list.
    const qsizetype question = request.indexOf(QLatin1Char('?'));
    const QString query = question < 0 ? QString() : request.mid(question + 1);
    for (const QString &raw : query.split(QLatin1Char('&'))) {
        // Cut at the first "=" alone, so "a=b=c" gives "a" and "b=c". With no "=" the whole part
        // is the name, and mid() past the end gives an empty value.
        const QString name = raw.section(QLatin1Char('='), 0, 0);
        const QString value = raw.mid(name.size() + 1);
        // Not QString::fromUtf8: it drops a leading U+FEFF.
        const auto decoded = [](const QString &text) {
            // Percent decoding leaves "+" as it is, so a space compares equal only if it was sent
            // as "%20", not as "+".
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
            return QString(decoder(QByteArray::fromPercentEncoding(text.toUtf8())));
        };
        items.append({decoded(name), decoded(value)});
    }
    return items;
}

// The text before the first "?", or the whole request when there is none; nothing is decoded, so
// an encoded path would not compare equal to CgiPath.
QString pathOf(const QString &request)
{
    return request.section(QLatin1Char('?'), 0, 0);
}

// Replays @p file onto @p camera; true when it loaded and no request failed.
bool replayWithoutFailure(const CameraSim &camera, const QString &file)
{
    // The manager is declared before the controller that uses it, so it is destroyed after it.
    QNetworkAccessManager manager;
    Controller controller(&manager);
    controller.init(camera.address(), QString(), QString());
    int failures = 0;
    // Connected before the file is loaded, so that a failure during setConfig() would count as
    // well. The count is read right after startRequests(), which has to return only when the
    // replay is through.
    QObject::connect(&controller, &Controller::requestFailed, &controller, [&failures] { ++failures; });
    // A file that does not load and a refused request give the same false. A test that expects
    // false looks at the camera's request log to tell them apart, as replayLineBreaks() does.
    if (!controller.setConfig(file))
        return false;
    controller.startRequests();
    return failures == 0;
}

QString printableAscii()
{
    QString text;
    // From the space to "~", 95 characters. The loop stops before 0x7f, DEL, which is no printable
    // character.
    for (char c = 0x20; c < 0x7f; ++c)
        text += QLatin1Char(c);
    return text;
}

} // namespace

// Each test slot takes its rows from the _data slot of the same name and starts its own cameras
// for each row, so no camera state passes from one row to the next. What rows do share is the list
// of recorded messages.
class TestHostile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void replayValues_data();
    void replayValues();
    void replayLineBreaks_data();
    void replayLineBreaks();
    void replayKeys_data();
    void replayKeys();
    void builderKeys_data();
    void builderKeys();
    void credentials_data();
    void credentials();
    void hostileFiles_data();
    void hostileFiles();
    void capturedValues_data();
    void capturedValues();
    void tokensFromReplies_data();
    void tokensFromReplies();
    void hostileReplies_data();
    void hostileReplies();
};

void TestHostile::initTestCase()
{
    // Installed once for the whole run, before the first test. capturedValues() and
    // hostileReplies() search what it records.
    installRecordingHandler();
    // The library's own debug lines say what it left out.
    QLoggingCategory::setFilterRules(QStringLiteral("kestrune.debug=true"));
}

// A value of a file goes to the camera as one query item and arrives as written.
void TestHostile::replayValues_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("printable ASCII") << printableAscii();
    // Sent with its "&" raw, this value would end after "a" and the rest would become further
    // items, among them a parameter of an event. replayValues() therefore also checks that no
    // Event.E0.Name came into being.
    QTest::newRow("query delimiters") << QStringLiteral("a&group=Event&template=event&Event.E.Name=x");
    QTest::newRow("fragment and query") << QStringLiteral("#frag?action=remove&group=Motion.M0");
    // The "%" itself must be encoded: "%41" has to arrive as three characters, not as "A". "%zz"
    // and the last "%" are no valid escapes and have to arrive too.
    QTest::newRow("percent sequences") << QStringLiteral("%41%2B%26%zz%");
    QTest::newRow("plus and spaces") << QStringLiteral("a+b c  d+");
    QTest::newRow("path") << QStringLiteral("/../../cgi-bin/other.cgi?x=/");
    QTest::newRow("non-ASCII") << QStringLiteral("caf\u00e9 \u6f22\u5b57 \U0001F600 \u00fc");
    QTest::newRow("tab") << QStringLiteral("a\tb\t");
    // A decoder may take the first U+FEFF for a byte order mark and drop it; the one at the end is
    // an ordinary character to it. Both have to arrive.
    QTest::newRow("byte order mark first") << QStringLiteral("\ufeffa\ufeff");
    QTest::newRow("markup") << QStringLiteral("<b>&amp;]]>\"'</b>");
    // An empty value is still sent as an item of its own: the expected list keeps Motion.M.Name
    // with nothing after the "=".
    QTest::newRow("empty") << QString();
    // Each "&" takes three characters as "%26", so this value alone makes 120000 characters of
    // request line, which is why replayValues() raises the camera's limit.
    QTest::newRow("40000 characters") << QString(40000, QLatin1Char('&'));
}

// Follows one value through three places: the raw request, the camera's list reply while it runs,
// and the state it writes at the end. A fault in encoding shows in the first, one in storing in
// the others.
void TestHostile::replayValues()
{
    QFETCH(QString, value);
    QTemporaryDir dir;
    const QString file = dir.filePath("replay.xml");
    QVERIFY(writeFile(file, "<Camera>\n <Motion>\n  <Name>" + xmlText(value) + "</Name>\n  <Top>1</Top>\n </Motion>\n</Camera>\n"));
    CameraSim camera;
    // A camera that takes requests far longer than its usual limit.
    QVERIFY(camera.start({"--max-request-line", "4194304"}));
    QVERIFY(replayWithoutFailure(camera, file));

    const QStringList requests = camera.requests();
    // Stops the test when nothing was sent, so first() below is not called on an empty list.
    QCOMPARE(requests.size(), 1);
    QCOMPARE(pathOf(requests.first()), CgiPath);
    // The add request names its parameters "Motion.M." without a number. The camera numbers the
    // new window, and on this camera without windows it becomes M0, the name the checks below use.
    const Items expected = {{"action", "add"}, {"group", "Motion"}, {"template", "motion"},
                            {"Motion.M.Name", value}, {"Motion.M.Top", "1"}};
    QCOMPARE(queryItems(requests.first()), expected);

    // Asked before finalState(), which stops the camera.
    QCOMPARE(camera.list("Motion.M0.Name"), QStringList{"Motion.M0.Name=" + value});
    const QMap<QString, QString> state = finalState(camera);
    QCOMPARE(state.value("Motion.M0.Name"), value);
    QCOMPARE(state.value("Motion.M0.Top"), QStringLiteral("1"));
    QVERIFY(!state.contains("Event.E0.Name"));
}

// A line break goes out as sent, and the camera refuses it: in a list reply
// it would stand as a line of its own.
void TestHostile::replayLineBreaks_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("LF") << QStringLiteral("x\nMotion.M99.Name=injected");
    QTest::newRow("CR") << QStringLiteral("c\rd");
    QTest::newRow("CR LF last") << QStringLiteral("a\tb\r\n");
}

// The file has to load and its request has to go out, so the failure can only be the camera's
// refusal; the one logged request below shows that.
void TestHostile::replayLineBreaks()
{
    QFETCH(QString, value);
    QTemporaryDir dir;
    const QString file = dir.filePath("replay.xml");
    QVERIFY(writeFile(file, "<Camera>\n <Motion>\n  <Name>" + xmlText(value) + "</Name>\n </Motion>\n</Camera>\n"));
    CameraSim camera;
    QVERIFY(camera.start());
    QVERIFY(!replayWithoutFailure(camera, file));

    const QStringList requests = camera.requests();
    QCOMPARE(requests.size(), 1);
    const Items expected = {{"action", "add"}, {"group", "Motion"}, {"template", "motion"}, {"Motion.M.Name", value}};
    QCOMPARE(queryItems(requests.first()), expected);
    // The refused add left no window behind: listing the group finds nothing and gives the
    // camera's error line.
    QCOMPARE(camera.list("Motion"), QStringList{"# Error: Error -1 getting param in group 'Motion'"});
}

// Keys are element names: whatever XML lets through must stay one encoded query item.
void TestHostile::replayKeys_data()
{
    QTest::addColumn<QString>("key");
    QTest::newRow("non-ASCII letters") << QStringLiteral("Gr\u00f6\u00dfe\u6f22");
    QTest::newRow("hyphen") << QStringLiteral("Na-me");
    QTest::newRow("dots") << QStringLiteral("a.b.c");
    QTest::newRow("underscore first") << QStringLiteral("_x");
    // An "e" followed by U+0301 must stay two characters. Turned into the single U+00E9 on the
    // way, it would look the same but be another key.
    QTest::newRow("combining mark") << QStringLiteral("e\u0301x");
}

// Like replayValues(), but with the row's text as the element name. The value "v&amp;w" is fixed
// and has to arrive as "v&w".
void TestHostile::replayKeys()
{
    QFETCH(QString, key);
    QTemporaryDir dir;
    const QString file = dir.filePath("replay.xml");
    // The key is written without escaping, since XML has no references in element names; a row
    // therefore has to be a valid name. The file declares no encoding, so it is read as UTF-8.
    QVERIFY(writeFile(file, "<Camera><Motion><" + key.toUtf8() + ">v&amp;w</" + key.toUtf8() + "></Motion></Camera>"));
    CameraSim camera;
    QVERIFY(camera.start());
    QVERIFY(replayWithoutFailure(camera, file));
    const QStringList requests = camera.requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(pathOf(requests.first()), CgiPath);
    const Items expected = {{"action", "add"}, {"group", "Motion"}, {"template", "motion"}, {"Motion.M." + key, "v&w"}};
    QCOMPARE(queryItems(requests.first()), expected);
    QCOMPARE(finalState(camera).value("Motion.M0." + key), QStringLiteral("v&w"));
}

// Keys no file can hold, straight through the builders: still one query item each.
void TestHostile::builderKeys_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("accepted"); // the camera takes the key: no empty name component
    QTest::newRow("query") << QStringLiteral("Name&group=Event") << true;
    QTest::newRow("fragment") << QStringLiteral("Name#x") << true;
    QTest::newRow("question mark") << QStringLiteral("Name?action=remove") << true;
    QTest::newRow("path") << QStringLiteral("Name/x/y") << true;
    // Names are split at dots, and each ".." here leaves an empty component between its two dots,
    // which the camera refuses. The slashes are not the reason: "Name/x/y" above is accepted.
    QTest::newRow("dot segments") << QStringLiteral("Name/../../x") << false;
    // Has to arrive with its percent signs. Decoded once too often it would be "Name&x=".
    QTest::newRow("percent") << QStringLiteral("Name%26x%3D") << true;
    QTest::newRow("plus and space") << QStringLiteral("a+b c") << true;
    QTest::newRow("printable ASCII") << printableAscii().remove(QLatin1Char('.')) << true;
}

// Goes past the file loader and the controller: the request builder makes the URL, the library's
// own handler sends it and its private replyFailure() judges the answer, as no XML file could hold
// these keys.
void TestHostile::builderKeys()
{
    QFETCH(QString, key);
    QFETCH(bool, accepted);
    CameraSim camera;
    QVERIFY(camera.start());
    // The value has delimiters of its own. queryItems() cuts at the first "=", so "x=1&y" comes
    // back whole only if key and value were both encoded.
    const Kestrune::strMap map = {{key, "x=1&y"}, {"Top", "2"}};
    const QString url = Kestrune::Request::addMotionWindow(map, camera.address());

    QNetworkAccessManager manager;
    Kestrune::HTTPRequestHandler handler;
    handler.init(camera.address(), QString(), QString());
    handler.setRequestTimeout(10000);
    QNetworkReply *reply = handler.sendRequest(QUrl(url, QUrl::TolerantMode), &manager);
    // Read at once, without an event loop in between: this relies on sendRequest() handing back a
    // reply that has finished.
    const QByteArray body = reply->readAll();
    // Gets the body as an argument because readAll() has already emptied the reply. It still needs
    // the reply itself, so release() comes after it.
    const QString failure = Kestrune::HTTPRequestHandlerPrivate::replyFailure(reply, body, true);
    Kestrune::HTTPRequestHandlerPrivate::release(reply);
    // A refusal must quote the key in full after "Motion.M.", which shows that the camera received
    // it unchanged and refused it for its dots.
    if (accepted)
        QCOMPARE(failure, QString());
    else
        QVERIFY2(failure.startsWith("camera refused the request: # Error: Error setting 'Motion.M." + key + "'"), qPrintable(failure));

    const QStringList requests = camera.requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(pathOf(requests.first()), CgiPath);
    Items expected = {{"action", "add"}, {"group", "Motion"}, {"template", "motion"}};
    // Built by walking the same map the builder was given, so the expected order is the map's own,
    // whatever the row's key sorts next to.
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        expected.append({"Motion.M." + it.key(), it.value()});
    QCOMPARE(queryItems(requests.first()), expected);
    const QMap<QString, QString> state = finalState(camera);
    // A refused key does not undo the add: the window exists, Top has its new value, and the key
    // alone is absent.
    QCOMPARE(state.value("Motion.M0." + key), accepted ? QStringLiteral("x=1&y") : QString());
    QCOMPARE(state.value("Motion.M0.Top"), QStringLiteral("2"));
    QVERIFY(!state.contains("Event.E0.Name"));
    // Top overwrites one of the nine defaults and adds nothing to the count: 1 + 9 = 10, and 11
    // with the key.
    QCOMPARE(int(state.size()), accepted ? 11 : 10); // the image setting, the template's nine defaults, the key

}

// User names and passwords with every special character log in, in all three operations,
// and never show up in a request line.
void TestHostile::credentials_data()
{
    QTest::addColumn<QString>("auth");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    for (const QString &auth : {QStringLiteral("basic"), QStringLiteral("digest")}) {
        QTest::addRow("%s: printable ASCII password", qPrintable(auth)) << auth << "admin" << printableAscii();
        // The password has a colon and the user name has none: Basic joins the two with ":" and
        // the receiver splits at the first one.
        QTest::addRow("%s: URL delimiters", qPrintable(auth)) << auth << "us er+%41&=#?/" << "p:w@/?#&=+ %41%";
        QTest::addRow("%s: non-ASCII user", qPrintable(auth)) << auth << QStringLiteral("j\u00fcrgen") << "pw";
        QTest::addRow("%s: Latin-1 password", qPrintable(auth)) << auth << "admin" << QStringLiteral("p\u00e4ss");
        QTest::addRow("%s: non-Latin-1 password", qPrintable(auth)) << auth << "admin" << QStringLiteral("\u6f22\U0001F600");
    }
}

// One login through capture, reset and replay with the same controller. Two places are searched
// for the credentials: the URLs of the manager's replies, which a host program can see, and the
// camera's request log.
void TestHostile::credentials()
{
    QFETCH(QString, auth);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QTemporaryDir dir;
    const QString state = dir.filePath("state.json");
    QVERIFY(writeCameraState(state, {{"Image.I0.Appearance.Resolution", "1920x1080"}, {"Motion.M0.Name", "old"}}));
    const QString file = dir.filePath("replay.xml");
    QVERIFY(writeFile(file, "<Camera><Motion><Name>new</Name></Motion></Camera>"));
    CameraSim camera;
    QVERIFY(camera.start({"--state", state, "--auth", auth, "--user", user}, password));

    QNetworkAccessManager manager;
    Controller controller(&manager);
    // init() takes the password before the user name. Swapped, both are still strings and compile,
    // but each login fails.
    controller.init(camera.address(), password, user);
    controller.setRequestTimeout(10000);
    QSignalSpy failed(&controller, &Controller::requestFailed);
    QSignalSpy captured(&controller, &Controller::getConfigFinished);
    // What a host that logs its manager's replies would see.
    QStringList managerUrls;
    connect(&manager, &QNetworkAccessManager::finished, this, [&managerUrls](QNetworkReply *reply) {
        // Both spellings are kept, the reply's URL encoded and the request's decoded, so a
        // password with special characters is found in either form.
        managerUrls << reply->url().toString(QUrl::FullyEncoded) << reply->request().url().toString(QUrl::FullyDecoded);
    });
    auto noCredentialsSeen = [&managerUrls, &password, &user] {
        for (const QString &url : std::as_const(managerUrls)) {
            // Looks for a login in the URL's user part, for the password plain and
            // percent-encoded, and for the user name before an "@".
            if (!QUrl(url).userInfo().isEmpty() || url.contains(password) || url.contains(QString::fromLatin1(QUrl::toPercentEncoding(password)))
                || url.contains(user + '@'))
                return false;
        }
        // An empty list means that the manager reported no reply, and counts as a failure;
        // otherwise the check would pass without having looked at anything.
        return !managerUrls.isEmpty();
    };

    controller.getConfig();
    QVERIFY(noCredentialsSeen());
    // The library sends the login as UTF-8: a password beyond Latin-1 logs in too.
    QCOMPARE(failed.count(), 0);
    QCOMPARE(captured.count(), 1);
    QVERIFY(captured.at(0).at(0).toString().contains("<Name>old</Name>"));
    // The reset removes the window "old", so the replayed one takes number 0 again and
    // Motion.M0.Name ends as "new".
    controller.resetConfig();
    QVERIFY(controller.setConfig(file));
    controller.startRequests();
    QCOMPARE(failed.count(), 0);

    int accepted = 0;
    const QByteArray encoded = QUrl::toPercentEncoding(password);
    // The password must be absent from each logged request, answered 200 or not. The user is
    // compared only for those with 200, since a digest login begins with a request that is turned
    // away with a challenge.
    for (const CameraSim::LogEntry &entry : camera.log()) {
        QVERIFY2(!entry.request.contains(password) && !entry.request.contains(QString::fromLatin1(encoded)),
                 qPrintable(entry.request));
        if (entry.status == 200) {
            ++accepted;
            // A digest user name is logged as the header has it: Latin-1 from this client.
            QVERIFY2(entry.user == user || (auth == "digest" && entry.user == QString::fromUtf8(user.toLatin1())),
                     qPrintable(entry.user));
        }
    }
    QVERIFY(accepted >= 6); // capture, reset and replay
    QVERIFY(noCredentialsSeen());
    const QMap<QString, QString> after = finalState(camera);
    QCOMPARE(after.value("Motion.M0.Name"), QStringLiteral("new"));
}

// Files made to break the loader: the replay ends and sends nothing it should not.
void TestHostile::hostileFiles_data()
{
    // A row gives either content or a fixture name; hostileFiles() writes the content to a file
    // only when the fixture is empty. The address has to be a placeholder because the camera is
    // not started yet when rows are made.
    QTest::addColumn<QByteArray>("content"); // "%1" stands for the camera address
    QTest::addColumn<QString>("fixture");    // or a file of tests/data/hostile
    QTest::addColumn<int>("loads");          // 1 yes, 0 no, -1 either
    QTest::addColumn<QString>("name");       // the window name that arrives, when it loads

    // Opens the document type and leaves it open: each row that uses it adds its own declarations
    // and closes it with "]>".
    const QByteArray entities = "<?xml version=\"1.0\"?>\n<!DOCTYPE Camera [\n";
    // Refused: the reader would silently leave the entity's text out of the value.
    QTest::newRow("external entity, local file") << QByteArray() << "external-hostname.xml" << 0 << QString();
    QTest::newRow("external entity, camera URL")
        << entities + " <!ENTITY leak SYSTEM \"http://%1/leak-entity\">\n]>\n<Camera><Motion><Name>[&leak;]</Name></Motion></Camera>\n"
        << QString() << 0 << QString();
    // Loading is left open here. What counts is that nothing asks the camera for "/leak-dtd",
    // which the path check on each request would catch.
    QTest::newRow("external DTD, camera URL")
        << QByteArray("<?xml version=\"1.0\"?>\n<!DOCTYPE Camera SYSTEM \"http://%1/leak-dtd\">\n"
                      "<Camera><Motion><Name>x</Name></Motion></Camera>\n")
        << QString() << -1 << QString();
    QTest::newRow("parameter entity, camera URL")
        << entities + " <!ENTITY % leak SYSTEM \"http://%1/leak-parameter\">\n %leak;\n]>\n<Camera><Motion><Name>x</Name></Motion></Camera>\n"
        << QString() << -1 << QString();

    // Each level holds the one below ten times, so l9 stands for 10^9 copies of "lol", 3 * 10^9
    // characters, from a file of a few hundred bytes. If it loads, hostileFiles() allows fewer
    // than 100000 characters in the name.
    QByteArray laughs = entities + " <!ENTITY l0 \"lol\">\n";
    for (int i = 1; i < 10; ++i) {
        laughs += " <!ENTITY l" + QByteArray::number(i) + " \"";
        for (int k = 0; k < 10; ++k)
            laughs += "&l" + QByteArray::number(i - 1) + ";";
        laughs += "\">\n";
    }
    laughs += "]>\n<Camera><Motion><Name>&l9;</Name></Motion></Camera>\n";
    QTest::newRow("billion laughs") << laughs << QString() << -1 << QString();

    // Files nested deeper than 256 levels are refused; real ones have three.
    auto nested = [](int depth) {
        // The depth counts the Box elements; Camera, Motion and Name add three. So nested(200) is
        // 203 levels deep, below the limit of 256, and its window has to be found under all the
        // boxes.
        QByteArray deep = "<Camera>";
        for (int i = 0; i < depth; ++i)
            deep += "<Box>";
        deep += "<Motion><Name>deep</Name></Motion>";
        for (int i = 0; i < depth; ++i)
            deep += "</Box>";
        return deep + "</Camera>\n";
    };
    QTest::newRow("200 nested elements") << nested(200) << QString() << 1 << QStringLiteral("deep");
    QTest::newRow("100000 nested elements") << nested(100000) << QString() << 0 << QString();

    QTest::newRow("not UTF-8") << QByteArray() << "not-utf8.xml" << 0 << QString();
    QTest::newRow("Latin-1, declared") << QByteArray() << "latin1-declared.xml" << 1 << QStringLiteral("caf\u00e9");
    QTest::newRow("UTF-16 with byte order mark") << QByteArray() << "utf16.xml" << 1 << QStringLiteral("\u6f22\u5b57 caf\u00e9");
    // The literal is split after "\x01" because a hex escape takes each hex digit that follows,
    // and "b" is one.
    QTest::newRow("raw control character")
        << QByteArray("<Camera><Motion><Name>a\x01" "b</Name></Motion></Camera>") << QString() << 0 << QString();
    // A loader may refuse this or not, but if it loads, the name has to arrive with the control
    // character in it.
    QTest::newRow("reference to a control character")
        << QByteArray("<Camera><Motion><Name>a&#1;b</Name></Motion></Camera>") << QString() << -1 << QStringLiteral("a\u0001b");
    static const char withNul[] = "<Camera><Motion><Name>a\0b</Name></Motion></Camera>";
    // The length is given because the NUL inside would end a plain C string after "a"; one is
    // taken off for the terminator that sizeof counts.
    QTest::newRow("NUL byte") << QByteArray(withNul, sizeof(withNul) - 1) << QString() << 0 << QString();
    QTest::newRow("name starting with a digit")
        << QByteArray("<Camera><Motion><1Name>x</1Name></Motion></Camera>") << QString() << 0 << QString();
    QTest::newRow("undeclared namespace prefix")
        << QByteArray("<Camera><Motion><Name>x</Name><a:b>y</a:b></Motion></Camera>") << QString() << -1 << QStringLiteral("x");
    QTest::newRow("name with an ampersand")
        << QByteArray("<Camera><Motion><Name&amp;group=Event>x</Name&amp;group=Event></Motion></Camera>") << QString() << 0 << QString();
    // All 20000 have to go out in one request. An item such as "&Motion.M.P12345=v" takes 18
    // characters, so they stay below 360000, within both the camera's limit and the test's bound
    // of 1000000.
    QByteArray huge = "<Camera><Motion><Name>big</Name>";
    for (int i = 0; i < 20000; ++i)
        huge += "<P" + QByteArray::number(i) + ">v</P" + QByteArray::number(i) + ">";
    huge += "</Motion></Camera>";
    QTest::newRow("20000 parameters in one object") << huge << QString() << 1 << QStringLiteral("big");
}

// Checks that hold whether the file loads or not come first: the replay ends once and the requests
// go to the CGI alone. A refused file must then have sent nothing, and a loaded one exactly one
// add request.
void TestHostile::hostileFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, fixture);
    QFETCH(int, loads);
    QFETCH(QString, name);
    QTemporaryDir dir;
    CameraSim camera;
    QVERIFY(camera.start({"--max-request-line", "4194304"}));
    QString file = Hostile + fixture;
    if (fixture.isEmpty()) {
        file = dir.filePath("hostile.xml");
        QVERIFY(writeFile(file, QByteArray(content).replace("%1", camera.address().toLatin1())));
    }

    QNetworkAccessManager manager;
    Controller controller(&manager);
    controller.init(camera.address(), QString(), QString());
    controller.setRequestTimeout(10000);
    QSignalSpy failed(&controller, &Controller::requestFailed);
    QSignalSpy drained(&controller, &Controller::requestsFinished);
    const bool loaded = controller.setConfig(file);
    // With -1 the outcome is open, but the checks below still apply to whichever one occurs.
    if (loads >= 0)
        QCOMPARE(loaded, loads == 1);
    // Called even after a refused file: the replay must still report its end exactly once.
    controller.startRequests();
    QCOMPARE(drained.count(), 1);

    // Nothing fetched on the loader's behalf, only change requests to the CGI.
    const QStringList requests = camera.requests();
    for (const QString &request : requests) {
        QCOMPARE(pathOf(request), CgiPath);
        QVERIFY2(request.size() < 1000000, qPrintable(request.left(200)));
    }
    if (!loaded) {
        QCOMPARE(requests.size(), 0);
        return;
    }
    QCOMPARE(failed.count(), 0);
    QCOMPARE(requests.size(), 1);
    const Items items = queryItems(requests.first());
    // Only the start is compared, since some rows have further parameters after the name; the name
    // is looked up by itself below.
    QCOMPARE(items.mid(0, 3), (Items{{"action", "add"}, {"group", "Motion"}, {"template", "motion"}}));
    const auto nameItem = std::find_if(items.cbegin(), items.cend(), [](const auto &i) { return i.first == "Motion.M.Name"; });
    QVERIFY(nameItem != items.cend());
    const QString sentName = nameItem->second;
    if (!name.isEmpty())
        QCOMPARE(sentName, name);
    // An entity's replacement text never comes from outside the file.
    const QString host = QString::fromUtf8(readFile("/etc/hostname")).trimmed();
    QVERIFY2(host.isEmpty() || !sentName.contains("[" + host), qPrintable(sentName));
    QVERIFY2(sentName.size() < 100000, qPrintable(QString::number(sentName.size())));
    // Holds also for rows that name no expected text: what was sent is what the camera stored.
    QCOMPARE(finalState(camera).value("Motion.M0.Name"), sentName);
}

// Camera values XML can carry come back from the saved file unchanged, and go back onto
// a camera so; the others are left out, with a debug line, and the file stays loadable.
void TestHostile::capturedValues_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("stored");
    QTest::newRow("markup") << "Value" << "<b>&amp;</b>" << true;
    QTest::newRow("end of CDATA") << "Value" << "x]]>y" << true;
    QTest::newRow("quotes") << "Value" << "\"'\"" << true;
    QTest::newRow("tab") << "Value" << "a\tb" << true;
    QTest::newRow("printable ASCII") << "Value" << printableAscii() << true;
    // XML 1.0 allows these characters, unlike most of those below U+0020, so they have to be
    // stored.
    QTest::newRow("DEL and C1 controls") << "Value" << QStringLiteral("a\u007f\u0085\u009fb") << true;
    QTest::newRow("non-ASCII") << "Value" << QStringLiteral("\u6f22\u5b57 \U0001F600 caf\u00e9") << true;
    QTest::newRow("leading and trailing spaces") << "Value" << "  x  " << true;
    // A reader that drops text made of white space alone would bring this back empty.
    QTest::newRow("spaces only") << "Value" << "   " << true;
    QTest::newRow("control character") << "Value" << "a\u0001b" << false;
    QTest::newRow("escape sequence") << "Value" << "\u001b[31mred" << false;
    // Built from a QChar because a NUL in a string literal would end it and leave an empty value.
    QTest::newRow("NUL") << "Value" << QString(QChar(0)) << false;
    QTest::newRow("form feed") << "Value" << "a\fb" << false;
    QTest::newRow("non-character U+FFFE") << "Value" << QStringLiteral("a\ufffeb") << false;
    QTest::newRow("non-character U+FFFF") << "Value" << QStringLiteral("a\uffffb") << false;
    // XML allows a hyphen in an element name, and replayKeys() sends such a key from a file. A
    // capture is stricter and does not store it; the same goes for the non-ASCII key below.
    QTest::newRow("key with hyphen") << "Na-me" << "x" << false;
    QTest::newRow("key starting with a digit") << "1st" << "x" << false;
    QTest::newRow("key with markup") << "a<b>&c" << "x" << false;
    QTest::newRow("key with space") << "a b" << "x" << false;
    QTest::newRow("non-ASCII key") << QStringLiteral("Gr\u00f6\u00dfe") << "x" << false;
}

// A full circle: capture from one camera, save, read the file with two readers, then replay it
// onto a second camera.
void TestHostile::capturedValues()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(bool, stored);
    QTemporaryDir dir;
    const QString state = dir.filePath("state.json");
    // The row's parameter is placed twice, in a window and in an action inside an event, because
    // the two sit at different depths of the names and of the saved file.
    QVERIFY(writeCameraState(state, {{"Image.I0.Appearance.Resolution", "1920x1080"},
                               {"Motion.M0.Name", "window"},
                               {"Motion.M0." + key, value},
                               {"Event.E0.Name", "e"},
                               {"Event.E0.Actions.A0.Protocol", "TCP"},
                               {"Event.E0.Actions.A0." + key, value}}));
    CameraSim camera;
    QVERIFY(camera.start({"--state", state}));
    QNetworkAccessManager manager;
    Controller controller(&manager);
    controller.init(camera.address(), QString(), QString());
    QSignalSpy failed(&controller, &Controller::requestFailed);
    QSignalSpy captured(&controller, &Controller::getConfigFinished);
    // Emptied so that a message from an earlier row cannot pass for this one's.
    recordedMessages().clear();
    controller.getConfig();
    // A text protocol never carries NUL: such replies are binary data, and reported.
    if (value.contains(QChar(0))) {
        QVERIFY(failed.count() > 0);
        // The signal carries the request's URL first and the reason second.
        for (const auto &arguments : std::as_const(failed))
            QVERIFY(arguments.at(1).toString().startsWith("unexpected answer"));
        QCOMPARE(captured.count(), 0);
        return;
    }
    QCOMPARE(failed.count(), 0);
    QCOMPARE(captured.count(), 1);

    const QString saved = dir.filePath("camera.xml");
    QVERIFY(controller.saveConfig(saved));
    const QByteArray text = readFile(saved);
    // Qt's own DOM reader is a second opinion on the file, beside the library's loader.
    QDomDocument document;
    QVERIFY2(document.setContent(text), text.constData());
    // A fresh object, so its values come from the file and not from what the controller still
    // holds.
    Kestrune::Config config;
    QVERIFY(config.processConfig(saved));
    QCOMPARE(config.getWindowList().size(), 1);
    QCOMPARE(config.getActionList().size(), 1);
    const Kestrune::strMap window = config.getWindowList().first();
    const Kestrune::strMap action = config.getActionList().first();
    // The neighbours stay in both cases: leaving one parameter out must not take its object along.
    QCOMPARE(window.value("Name"), QStringLiteral("window"));
    QCOMPARE(action.value("Protocol"), QStringLiteral("TCP"));
    if (stored) {
        QCOMPARE(window.value(key), value);
        QCOMPARE(action.value(key), value);

        // And the saved file puts them back on a camera as they were.
        CameraSim target;
        QVERIFY(target.start());
        // The same controller is pointed at the second camera, and the failure spy keeps counting,
        // so its zero below covers both the capture and the replay.
        controller.init(target.address(), QString(), QString());
        QVERIFY(controller.setConfig(saved));
        controller.startRequests();
        QCOMPARE(failed.count(), 0);
        const QMap<QString, QString> replayed = finalState(target);
        QCOMPARE(replayed.value("Motion.M0." + key), value);
        QCOMPARE(replayed.value("Event.E0.Actions.A0." + key), value);
    } else {
        QCOMPARE(window.keys(), QStringList{"Name"});
        QCOMPARE(action.keys(), QStringList{"Protocol"});
        QVERIFY2(messageStartsWith("Not storing parameter") || messageStartsWith("Skipping a parameter"),
                 qPrintable(recordedMessages().join('\n')));
    }
}

// Tokens read from a reply become part of a request only when they are tokens: nothing
// a camera lists can add a query item or a path.
void TestHostile::tokensFromReplies_data()
{
    QTest::addColumn<Parameters>("parameters");
    QTest::addColumn<QStringList>("removed"); // the objects a reset asks to remove, in order

    // The order matters: the lambda below changes entry 1, which has to remain the window's name.
    const Parameters base = {{"Image.I0.Appearance.Resolution", "1920x1080"}, {"Motion.M0.Name", "real"},
                             {"Event.E0.Name", "kept?"}};
    // The camera's list reply holds "name=value" per line; a value with line breaks
    // gives the reply, count replies included, any line wanted.
    auto lines = [&base](const QStringList &extra) {
        Parameters parameters = base;
        // The camera writes "Motion.M0.Name=real" and then each extra text on a line of its own,
        // so "Motion.M9.Name=ghost" looks just like a parameter it has.
        parameters[1].second += "\n" + extra.join('\n');
        return parameters;
    };
    QTest::newRow("query in a name")
        << (base + Parameters{{"Motion.M1&action", "remove&group=Event.E0.Name=x"}})
        << QStringList{"Motion.M0", "Event.E0"};
    // None of these lines names a well-formed token: they have delimiters, slashes, escapes or
    // spaces in it, nothing between the dots, or no "=". So the reset removes just the two real
    // objects.
    QTest::newRow("query and path in reply lines")
        << lines({"Motion.M1&action=remove&group=Event.E0.Name=x", "Motion.M1/../../x.Name=y",
                  "Motion.M2?action=remove&group=Event.E0.Name=z", "Motion.M3#.Name=q", "Motion.M4%26group%3DEvent.Name=p",
                  "Motion.M 5.Name=t", "Motion.M6 .Name=u", "Motion..Name=v", "Motion.M7", "=Motion.M8.Name"})
        << QStringList{"Motion.M0", "Event.E0"};
    // The first two are digits by Unicode, and the Cyrillic letter looks like "M". A check that
    // asked for any digit or letter would let them through; a token takes ASCII alone.
    QTest::newRow("digits that are not ASCII")
        << lines({QStringLiteral("Motion.M\u0663.Name=arabic"), QStringLiteral("Motion.M\uff11.Name=fullwidth"),
                  QStringLiteral("Motion.\u041c1.Name=cyrillic")})
        << QStringList{"Motion.M0", "Event.E0"};
    // These are valid tokens, so the reset asks to remove them though no such window exists. The
    // "root." before M10 is dropped, and windows come before events.
    QTest::newRow("well-formed token of no object")
        << lines({"Motion.M9.Name=ghost", "root.Motion.M10.Name=prefixed"})
        << QStringList{"Motion.M0", "Motion.M9", "Motion.M10", "Event.E0"};
}

// First a capture, then a reset of the same camera. The capture must neither send nor store
// anything built from the added lines; the reset may remove exactly the row's list.
void TestHostile::tokensFromReplies()
{
    QFETCH(Parameters, parameters);
    QFETCH(QStringList, removed);
    QTemporaryDir dir;
    const QString state = dir.filePath("state.json");
    QVERIFY(writeCameraState(state, parameters));
    CameraSim camera;
    QVERIFY(camera.start({"--state", state}));
    QNetworkAccessManager manager;
    Controller controller(&manager);
    controller.init(camera.address(), QString(), QString());

    // A capture lists only groups and objects named by tokens, and stores no phantom. A
    // token the count shows but whose own listing finds nothing is a failure, not a
    // window left out in silence.
    QSignalSpy failed(&controller, &Controller::requestFailed);
    QSignalSpy captured(&controller, &Controller::getConfigFinished);
    controller.getConfig();
    QStringList failedListings;
    // Keeps what follows "&group=" in the failed request's URL, so a failed listing of the ghost
    // window gives "Motion.M9".
    for (const auto &arguments : std::as_const(failed))
        failedListings.append(arguments.at(0).toString().section(QLatin1String("&group="), 1));
    // Two names in the last row, none in the others. Where there are some, the capture is
    // incomplete and must not report that it finished.
    const QStringList phantoms = removed.filter(QRegularExpression(QStringLiteral("^Motion\\.M(9|10)$")));
    QCOMPARE(failedListings, phantoms);
    QCOMPARE(captured.count(), phantoms.isEmpty() ? 1 : 0);
    // The full set of list requests allowed, matched against the raw query from start to end:
    // "group=Motion.M9" passes, while one more item or an escape after it does not.
    static const QRegularExpression listed(QStringLiteral(
        "^action=list&group=(Image\\.I0\\.Appearance\\.Resolution|(Motion|EventServers\\.TCP|Event)\\.\\*\\.Name"
        "|Event\\.\\*\\.Actions\\.\\*\\.Protocol|(Motion|EventServers\\.TCP|Event)\\.[A-Za-z][0-9]+|Event\\.[A-Za-z][0-9]+\\.Actions)$"));
    for (const QString &request : camera.requests()) {
        QCOMPARE(pathOf(request), CgiPath);
        const QString query = request.mid(CgiPath.size() + 1);
        QVERIFY2(listed.match(query).hasMatch(), qPrintable(query));
    }
    QVERIFY(controller.saveConfig(dir.filePath("camera.xml")));
    const QByteArray file = readFile(dir.filePath("camera.xml"));
    // After the incomplete capture the file has no window and no event at all, not even the real
    // ones.
    QCOMPARE(file.count("<Motion>"), phantoms.isEmpty() ? 1 : 0);
    QCOMPARE(file.count("<Event>"), phantoms.isEmpty() ? 1 : 0);
    for (const char *phantom : {"ghost", "prefixed", "arabic", "fullwidth", "cyrillic"})
        QVERIFY2(!file.contains(phantom), file.constData());

    // Drops the capture's requests, so that what follows counts the reset's alone.
    camera.clearLog();
    controller.resetConfig();
    QStringList removes;
    for (const QString &request : camera.requests()) {
        QCOMPARE(pathOf(request), CgiPath);
        const Items items = queryItems(request);
        // A reset also lists what there is; only its remove requests are collected. value(0) gives
        // an empty pair, not a crash, should a request have no item.
        if (items.value(0).second != QLatin1String("remove"))
            continue;
        // Action and group and nothing else: a token with a raw "&" in it would make a third item.
        QCOMPARE(items.size(), 2);
        QCOMPARE(items.at(1).first, QStringLiteral("group"));
        removes.append(items.at(1).second);
    }
    QCOMPARE(removes, removed);
    const QMap<QString, QString> after = finalState(camera);
    QVERIFY(!after.contains("Motion.M0.Name"));
    QVERIFY(!after.contains("Event.E0.Name"));
}

// Replies no camera should send: huge, binary, a web page. The operation ends, and a
// captured file holds only real objects and loads again.
void TestHostile::hostileReplies_data()
{
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("phantoms"); // well-formed tokens the reply invents

    // The huge body is lines "Motion.M<9 digits>.Name=window_<9 digits>", 40 bytes each.
    QTest::newRow("capture: huge window count") << QStringList{"group=Motion.*=huge:4000"} << "capture" << 100;
    // The "$" limits the fault to the listing of window M0 itself; the count before it and the
    // listing of M1 are answered normally.
    QTest::newRow("capture: 8 MB window listing") << QStringList{"re:group=Motion\\.M0$=huge:8000000"} << "capture" << 0;
    // The reply is full of Motion names where servers were asked for, so none of its 200000 lines
    // may lead to a request.
    QTest::newRow("capture: 8 MB server count") << QStringList{"group=EventServers.TCP.*=huge:8000000"} << "capture" << 0;
    QTest::newRow("capture: garbage everywhere") << QStringList{"param.cgi=garbage"} << "capture" << 0;
    QTest::newRow("capture: html everywhere") << QStringList{"param.cgi=html"} << "capture" << 0;
    QTest::newRow("reset: huge window listing") << QStringList{"action=list&group=Motion=huge:4000"} << "reset" << 100;
    QTest::newRow("reset: garbage listings") << QStringList{"action=list=garbage"} << "reset" << 0;
    QTest::newRow("reset: html listings") << QStringList{"action=list=html"} << "reset" << 0;
}

// The faults make the simulated camera answer matching requests with the named kind of reply. A
// capture is judged by the document it saves, a reset by its requests and its final message.
void TestHostile::hostileReplies()
{
    QFETCH(QStringList, faults);
    QFETCH(QString, operation);
    QFETCH(int, phantoms);
    QTemporaryDir dir;
    const QString state = dir.filePath("state.json");
    QVERIFY(writeCameraState(state, {{"Image.I0.Appearance.Resolution", "1920x1080"}, {"Motion.M0.Name", "real"},
                               {"Motion.M1.Name", "other"}, {"Event.E0.Name", "e"}}));
    QStringList arguments = {"--state", state};
    for (const QString &fault : faults)
        arguments << "--fault" << fault;
    CameraSim camera;
    QVERIFY(camera.start(arguments));
    QNetworkAccessManager manager;
    Controller controller(&manager);
    controller.init(camera.address(), QString(), QString());
    controller.setRequestTimeout(10000);
    QSignalSpy captured(&controller, &Controller::getConfigFinished);
    QSignalSpy captureError(&controller, &Controller::getConfigError);
    QSignalSpy failed(&controller, &Controller::requestFailed);

    // Matches the invented numbers, seven zeros and two more digits, at the end of a request; the
    // real M0 and M1 have too few digits.
    static const QRegularExpression phantom(QStringLiteral("group=Motion\\.M0000000\\d\\d$"));
    if (operation == QLatin1String("capture")) {
        // An earlier document, which only a complete capture replaces.
        const QString saved = dir.filePath("camera.xml");
        // Laid out just as saveConfig() writes, with one space per level: after a failed capture
        // it is saved again and compared byte for byte.
        const QByteArray earlier = "<Camera>\n <Motion>\n  <Name>real</Name>\n </Motion>\n</Camera>\n";
        QVERIFY(writeFile(saved, earlier));
        QVERIFY(controller.setConfig(saved));
        controller.getConfig();
        // A capture ends in exactly one of the two signals, also when no reply is usable.
        QCOMPARE(captured.count() + captureError.count(), 1);
        QVERIFY(controller.saveConfig(saved));
        const QByteArray file = readFile(saved);
        if (captureError.count() == 1)
            QCOMPARE(file, earlier);
        QDomDocument document;
        QVERIFY(document.setContent(file));
        Kestrune::Config config;
        QVERIFY(config.processConfig(saved));
        QVERIFY2(!file.contains("window_"), file.left(2000).constData());
        // Both real names are allowed because a complete capture has both windows, while the
        // earlier document has just the first.
        for (const Kestrune::strMap &window : config.getWindowList())
            QVERIFY2(window.value("Name") == "real" || window.value("Name") == "other", qPrintable(window.value("Name")));
    } else {
        controller.resetConfig();
        QVERIFY(messageStartsWith("Parameter resetted!"));
    }
    if (phantoms >= 0) {
        const QStringList requests = camera.requests();
        const qsizetype invented = std::count_if(requests.cbegin(), requests.cend(),
                                                 [](const QString &r) { return phantom.match(r).hasMatch(); });
        QCOMPARE(int(invented), phantoms);
        // Up to 20 requests for the ordinary work of the operation, plus one for each invented
        // window: a reply of megabytes must not turn into a flood of requests.
        QVERIFY(requests.size() <= 20 + phantoms);
    }
    // Each failure names the full URL of its request, without a login in front of the address. A
    // row without failures has nothing to check here.
    for (const auto &failure : std::as_const(failed))
        QVERIFY(failure.at(0).toString().startsWith("http://" + camera.address() + CgiPath + "?"));
}

// Makes a main() with a core application and no GUI, enough for the network classes. The include
// below is needed because a class with Q_OBJECT is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestHostile)
#include "tst_hostile.moc"
