/*
 * Tests how a camera's configuration is taken from parameter listings, kept in an XML file and
 * turned back into the requests that add its objects to a camera again. Listings are parsed into a
 * CameraConfiguration, sorted and linked; the file tests write and read such a configuration, and
 * the restore tests ask Restore for the request of an object and feed it the camera's reply.
 * Objects are addressed by their position in the sorted list, so a configuration is sorted before
 * a Restore is made from it. The last two tests cover the list underneath: lookup by kind and
 * token, and packed storage. No state passes from one test to the next.
 */
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "cameraobjects_p.h"
#include <Kestrune/config.h>
#include <Kestrune/configuration.h>
#include "faithfulfile_p.h"
#include "restore_p.h"
#include "testutil.h"

using namespace Kestrune;

using Listings = QList<std::pair<Kestrune::Kind, QStringList>>;
// The data tables carry whole configurations through addColumn() and QFETCH, which need the type
// known to Qt's metatype system. The macro specialises a Qt template, so it has to stand outside
// any namespace.
Q_DECLARE_METATYPE(Kestrune::CameraConfiguration)

namespace {

// A reference is split in two: the parameter's value holds the token, and the references map says
// under the same parameter name which kind that token belongs to. {"Window", "M10"} with
// {"Window", Kind::Motion} therefore means the Motion object M10, while without the second part
// M10 is just text. The event token is given for actions, whose own tokens are unique only within
// their event.
CameraObject object(Kind kind, const QString &token, std::initializer_list<std::pair<QString, QString>> parameters,
                    const QString &eventToken = QString(), QMap<QString, Kind> references = {})
{
    CameraObject result;
    result.kind = kind;
    result.token = token;
    result.eventToken = eventToken;
    for (const auto &parameter : parameters)
        result.parameters.insert(parameter.first, parameter.second);
    result.references = references;
    return result;
}

// Renders a configuration as text, so that a failed comparison shows both sides readably. An
// action appears as E3/A0, the settings of a group as a kind with an empty token and hence two
// spaces, and a linked reference gets an arrow: Window->="M10" is linked, Window="Gate" is plain
// text. The groupSettings flag itself is not printed.
QString describe(const CameraConfiguration &configuration)
{
    QString text;
    for (const CameraObject &o : configuration.objects) {
        text += QStringLiteral("%1 %2%3 {").arg(QLatin1String(objectKind(o.kind).element), o.eventToken.isEmpty() ? QString() : o.eventToken + QLatin1Char('/'), o.token);
        // Key, arrow and value go into a single arg() call, which fills the place markers in one
        // pass. With chained calls, a value that itself contains something like %1 would be taken
        // for a marker and replaced.
        for (auto it = o.parameters.constBegin(); it != o.parameters.constEnd(); ++it)
            text += QStringLiteral(" %1%2=\"%3\"").arg(it.key(), o.references.contains(it.key()) ? QStringLiteral("->") : QString(), it.value());
        text += QLatin1String(" }\n");
    }
    for (const Omission &omission : configuration.omissions)
        text += QStringLiteral("omitted %1: %2\n").arg(omission.parameter, omission.reason);
    return text;
}

// All listings go into one configuration before anything is linked, because an event's window and
// an action's server come from other listings than the event does. Linking after each listing
// would make the outcome depend on the order in which the listings are given.
CameraConfiguration parsed(const Listings &listings)
{
    CameraConfiguration configuration;
    for (const auto &listing : listings)
        GroupListing::parse(listing.first, listing.second, &configuration);
    configuration.sortObjects();
    GroupListing::linkReferences(&configuration);
    return configuration;
}

// The realistic camera in small: references, gaps, nested settings, an unnamed window.
CameraConfiguration sample()
{
    CameraConfiguration configuration;
    // The restore tests rest on these dependencies: action A0 needs server T4 and event E3, and E3
    // in turn needs window M10; action A2 needs server T1 and event E5. The gaps in the numbers
    // matter as well, since a camera that numbers its objects afresh then hands out tokens
    // different from these.
    configuration.objects = {
        object(Kind::Image, "I0", {{"Appearance.Resolution", "1920x1080"}, {"Text.String", "Lobby %F"}}),
        object(Kind::Motion, "M0", {{"Left", "0"}}),
        object(Kind::Motion, "M10", {{"Name", "Gate"}, {"Top-Offset", "120"}}),
        object(Kind::EventServer, "T1", {{"Name", "Recorder"}}),
        object(Kind::EventServer, "T4", {{"Name", "Alarm desk"}}),
        object(Kind::Event, "E3", {{"Name", "Night"}, {"Schedule.Start", "22:00"}, {"Window", "M10"}}, QString(),
               {{"Window", Kind::Motion}}),
        object(Kind::Event, "E5", {{"Name", "Door"}}),
        object(Kind::Action, "A0", {{"Server", "T4"}}, "E3", {{"Server", Kind::EventServer}}),
        object(Kind::Action, "A2", {{"Server", "T1"}, {"Message", "a&b"}}, "E5", {{"Server", Kind::EventServer}}),
    };
    return configuration;
}

} // namespace

// QTest runs the private slots in the order declared here. A slot whose name ends in _data fills
// the table for the slot of the same name without the ending, which then runs once per row;
// renaming one of the two alone would separate them.
class TestFaithful : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parseListing_data();
    void parseListing();
    void fileRoundTrip_data();
    void fileRoundTrip();
    void fileText();
    void fileRefused_data();
    void fileRefused();
    void firstFormatLoaderRefusesTheFile();
    void addedToken_data();
    void addedToken();
    void restoreRewritesReferences();
    void possibleReferences_data();
    void possibleReferences();
    void restoreWarnsOfPossibleReferences();
    void restoreSkipsDependents_data();
    void restoreSkipsDependents();
    void indexFollowsTheList();
    void packedObjects();
};

// Each row pairs raw listings with the describe() text expected after parsing, sorting and
// linking. Objects come out by kind and then by token, whatever their order in the listing, while
// omissions follow in the order in which their lines were met.
void TestFaithful::parseListing_data()
{
    QTest::addColumn<Listings>("listings");
    QTest::addColumn<QString>("expected");

    // Only the first equals sign separates name from value, so Image.I0.Text.String=A = B_c yields
    // the value "A = B_c". The empty line at the end is dropped without an omission, unlike other
    // lines that are no parameters.
    QTest::newRow("image sources, nested settings")
        << Listings{{Kind::Image,
                                                {"Image.I1.Appearance.Resolution=640x480", "Image.I0.Appearance.Rotation=180",
                                                 "Image.I0.Text.String=A = B_c", "Image.I0.Appearance.Resolution=1920x1080", ""}}}
        << "Image I0 { Appearance.Resolution=\"1920x1080\" Appearance.Rotation=\"180\" Text.String=\"A = B_c\" }\n"
           "Image I1 { Appearance.Resolution=\"640x480\" }\n";
    // Tokens sort by their number and not as text, which puts M2 ahead of M10. The leading root
    // component is dropped, Area.Left stays a nested name beside Left, and an empty value still
    // counts: M0 exists with Name="".
    QTest::newRow("windows: gaps, unnamed, odd keys, leading components")
        << Listings{{Kind::Motion,
                                                {"root.Motion.M10.Name=Gate", "root.Motion.M10.Top-Offset=120",
                                                 "root.Motion.M2.Left=5", "root.Motion.M2.Area.Left=1", "root.Motion.M0.Name="}}}
        << "Motion M0 { Name=\"\" }\nMotion M2 { Area.Left=\"1\" Left=\"5\" }\nMotion M10 { Name=\"Gate\" Top-Offset=\"120\" }\n";
    // A setting of the group itself is kept as the group's own object, without a token.
    QTest::newRow("group settings kept, odd lines omitted with a reason")
        << Listings{{Kind::Motion,
                                                {"# a comment", "Motion.MaxWindows=10", "Motion.M1=x", "no equals sign",
                                                 "Motion.M1.Name=ok", "Motion.M1..Name=x", QStringLiteral("Motion.M1.Note=a\x01" "b"),
                                                 "Motion.Nested.Key=a=b", "Motion=x", QStringLiteral("Motion.Bad=a\x02")}}}
        << "Motion  { MaxWindows=\"10\" Nested.Key=\"a=b\" }\n"
           "Motion M1 { Name=\"ok\" }\n"
           "omitted Motion.M1: an object itself, not one of its parameters\n"
           "omitted no equals sign: not a parameter line\n"
           "omitted Motion.M1..Name: its name has an empty component\n"
           "omitted Motion.M1.Note: its value holds control characters, which a file cannot carry\n"
           "omitted Motion: the group Motion itself, not one of its settings\n"
           "omitted Motion.Bad: its value holds control characters, which a file cannot carry\n";
    // I0 has the form of a token and so opens an object of its own, while DateFormat or
    // OverlayPath in the same position is a setting of the group. The group's object has an empty
    // token and sorts ahead of the numbered ones.
    QTest::newRow("image group settings beside its sources")
        << Listings{{Kind::Image,
                     {"root.Image.DateFormat=YYYY-MM-DD", "root.Image.I0.Appearance.Resolution=1920x1080",
                      "root.Image.OwnTimeFormat=%T", "root.Image.OverlayPath=/etc/overlays/logo.ovl"}}}
        << "Image  { DateFormat=\"YYYY-MM-DD\" OverlayPath=\"/etc/overlays/logo.ovl\" OwnTimeFormat=\"%T\" }\n"
           "Image I0 { Appearance.Resolution=\"1920x1080\" }\n";
    // The server type is a component of the listed name but not of the result:
    // EventServers.TCP.T4.Name becomes Name of EventServer T4. EventServers.Limit names no type at
    // all and is kept as a setting of the group, whereas the HTTP server is left out with its
    // reason.
    QTest::newRow("event servers: TCP kept, other types omitted")
        << Listings{{Kind::EventServer,
                                                {"EventServers.TCP.T4.Name=Desk", "EventServers.HTTP.H0.Name=Web",
                                                 "EventServers.TCP.T0.Address=192.0.2.10", "EventServers.Limit=4"}}}
        << "EventServer  { Limit=\"4\" }\nEventServer T0 { Address=\"192.0.2.10\" }\nEventServer T4 { Name=\"Desk\" }\n"
           "omitted EventServers.HTTP.H0.Name: an event server of a type the tool cannot add (only TCP servers)\n";
    // A reference is linked only if its value is the token of a captured object. E3's Window=M10
    // and A2's Server=T4 are linked; T9 was not captured, and Gate is the name of M10 and not its
    // token, so both stay plain values. E7 is mentioned only by its action and still gets an event
    // object without parameters, so that the action has its parent.
    QTest::newRow("events with their actions and references")
        << Listings{
               {Kind::Motion, {"Motion.M10.Name=Gate"}},
               {Kind::EventServer, {"EventServers.TCP.T4.Name=Desk"}},
               {Kind::Event,
                {"Event.E3.Name=Night", "Event.E3.Window=M10", "Event.E3.Schedule.Start=22:00",
                 "Event.E3.Actions.A2.Server=T4", "Event.E3.Actions.A0.Server=T9", "Event.E0.Actions.A0.Server=",
                 "Event.E0.Name=Door", "Event.E0.Window=Gate", "Event.E0.Actions.Count=2", "Event.E7.Actions.A1.Name=x"}}}
        << "Motion M10 { Name=\"Gate\" }\nEventServer T4 { Name=\"Desk\" }\n"
           "Event E0 { Name=\"Door\" Window=\"Gate\" }\nEvent E3 { Name=\"Night\" Schedule.Start=\"22:00\" Window->=\"M10\" }\n"
           "Event E7 { }\n"
           "Action E0/A0 { Server=\"\" }\nAction E3/A0 { Server=\"T9\" }\nAction E3/A2 { Server->=\"T4\" }\n"
           "Action E7/A1 { Name=\"x\" }\n"
           "omitted Event.E0.Actions.Count: a setting of the event's actions, not of one action\n";
}

void TestFaithful::parseListing()
{
    QFETCH(Listings, listings);
    QFETCH(QString, expected);
    QCOMPARE(describe(parsed(listings)), expected);
}

void TestFaithful::fileRoundTrip_data()
{
    QTest::addColumn<CameraConfiguration>("configuration");
    QTest::newRow("sample") << sample();
    // Values that an XML reader would alter or reject if they were written unescaped: XML turns a
    // literal carriage return into a line feed, so "a\r\nb\rc\n" would come back different, and
    // the other entries cover blanks only, tabs at the edge, markup, the sequence ]]> and a
    // character beyond 16 bits. The key 3D could not be an XML element name, since those may not
    // begin with a digit; in the file it is an attribute value.
    CameraConfiguration values;
    values.objects = {object(Kind::Motion, "M1",
                             {{"Name", "  "}, {"Left", ""}, {"Crlf", "a\r\nb\rc\n"}, {"Markup", "<a href=\"x\">&amp;</a> ]]>"},
                              {"Unicode", QStringLiteral("Tür \U0001F6AA")}, {"Tab", "\tx "}, {"3D", "odd key"}})};
    values.omissions = {{QStringLiteral("Motion.M1.Note"), QStringLiteral("why")}};
    QTest::newRow("values XML readers change, kept") << values;
    CameraConfiguration groups;
    // Action is not in this list because actions have no group settings of their own in the file:
    // an Action element without a token is refused, as the table of refused files shows.
    for (const Kind kind : {Kind::Image, Kind::Motion, Kind::EventServer, Kind::Event}) {
        CameraObject settings = object(kind, "", {{"DateFormat", "%F"}, {"Nested.Key", "a<b"}});
        // object() does not set this flag and describe() does not print it. If it got lost on the
        // way through the file, the comparison of the object lists would show it, not the
        // comparison of the two texts.
        settings.groupSettings = true;
        groups.objects.append(settings);
    }
    groups.objects.append(object(Kind::Image, "I0", {{"Appearance.Resolution", "1920x1080"}}));
    groups.objects.append(object(Kind::Event, "E0", {{"Name", "Night"}}));
    groups.objects.append(object(Kind::Action, "A0", {{"Name", "Tell"}}, "E0"));
    // The round trip compares the lists position by position, so the input needs the order that
    // reading produces. As appended, the four group objects stand together in front, whereas
    // sorted order puts each at the head of its own kind.
    groups.sortObjects();
    QTest::newRow("the settings of each group") << groups;
    QTest::newRow("empty") << CameraConfiguration();
}

void TestFaithful::fileRoundTrip()
{
    QFETCH(CameraConfiguration, configuration);
    const QByteArray text = FaithfulFile::write(configuration);
    // The format is recognised from the content alone, since formatOf() gets nothing but the
    // bytes.
    QCOMPARE(Kestrune::Configuration::formatOf(text), Kestrune::Configuration::FileFormat::Faithful);
    CameraConfiguration read;
    QString why;
    QVERIFY2(FaithfulFile::read(text, &read, &why), qPrintable(why + QLatin1Char('\n') + QString::fromUtf8(text)));
    // The texts are compared first because their failure message shows what differs; the list
    // comparisons after it cover the fields the text leaves out but report no more than a failure.
    // Writing the result again has to give the same bytes, so saving a file that was just read
    // does not change it.
    QCOMPARE(describe(read), describe(configuration));
    QVERIFY(read.objects == configuration.objects);
    QVERIFY(read.omissions == configuration.omissions);
    QCOMPARE(FaithfulFile::write(read), text);
}

// Pins the exact bytes of the format, which the round trip cannot do, as a writer and reader
// changed together would still agree. The action is a separate object in the list but is written
// inside its event, parameters come sorted by name, so Message precedes Server, and an empty value
// is written as an empty element and not left out.
void TestFaithful::fileText()
{
    CameraConfiguration configuration;
    configuration.objects = {
        object(Kind::EventServer, "T4", {{"Name", "Desk"}}),
        object(Kind::Event, "E3", {{"Name", "Night"}}),
        object(Kind::Action, "A0", {{"Server", "T4"}, {"Message", ""}}, "E3", {{"Server", Kind::EventServer}}),
    };
    // XML 1.0 cannot hold the control character U+0001, even as a character reference. The
    // expected text therefore has it as four visible characters: a backslash, x, 0 and 1.
    configuration.omissions = {{QStringLiteral("EventServers.HTTP.H0.Name\x01"), QStringLiteral("an event server of a type the tool cannot add")}};
    const QByteArray expected = "<CameraConfiguration version=\"2\">\n"
                                " <EventServer token=\"T4\">\n"
                                "  <Parameter name=\"Name\">Desk</Parameter>\n"
                                " </EventServer>\n"
                                " <Event token=\"E3\">\n"
                                "  <Parameter name=\"Name\">Night</Parameter>\n"
                                "  <Action token=\"A0\">\n"
                                "   <Parameter name=\"Message\"></Parameter>\n"
                                "   <Parameter name=\"Server\" refers=\"EventServer\">T4</Parameter>\n"
                                "  </Action>\n"
                                " </Event>\n"
                                " <Omitted parameter=\"EventServers.HTTP.H0.Name\\x01\" reason=\"an event server of a type the tool cannot add\"/>\n"
                                "</CameraConfiguration>\n";
    QCOMPARE(FaithfulFile::write(configuration), expected);
}

void TestFaithful::fileRefused_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("why");
    const QByteArray head = "<CameraConfiguration version=\"2\">\n";
    const QByteArray tail = "</CameraConfiguration>\n";
    QTest::newRow("newer version") << QByteArray("<CameraConfiguration version=\"3\"/>") << "line 1: format version \"3\", this Kestrune reads version 2";
    QTest::newRow("no version") << QByteArray("<CameraConfiguration/>") << "line 1: format version \"\", this Kestrune reads version 2";
    QTest::newRow("first format") << QByteArray("<Camera><Motion><Name>x</Name></Motion></Camera>") << "line 1: the root element is not <CameraConfiguration>";
    QTest::newRow("unknown element") << head + " <Window token=\"M0\"/>\n" + tail << "line 2: <Window> is no object this format holds";
    QTest::newRow("action outside its event") << head + " <Action token=\"A0\"/>\n" + tail << "line 2: <Action> is no object this format holds";
    QTest::newRow("unknown attribute") << head + " <Motion token=\"M0\" name=\"x\"/>\n" + tail << "line 2: <Motion> has an attribute name this format does not have";
    QTest::newRow("action without a token") << head + " <Event token=\"E0\"><Action/></Event>\n" + tail << "line 2: <Action> lacks its attribute token";
    QTest::newRow("group settings twice") << head + " <Motion/>\n <Motion/>\n" + tail << "line 3: a second <Motion> without a token";
    // An action is identified by its event's token together with its own. An Event element without
    // a token holds the settings of the group and so cannot be the parent of an action.
    QTest::newRow("group settings with an action") << head + " <Event><Action token=\"A0\"/></Event>\n" + tail << "line 2: <Action> does not belong in <Event>";
    // Window M0 is present in this file, so the refusal comes from the reference standing in group
    // settings and not from a missing target.
    QTest::newRow("group settings referring") << head + " <Motion token=\"M0\"/>\n <Event><Parameter name=\"Window\" refers=\"Motion\">M0</Parameter></Event>\n" + tail << "line 3: a setting of the group Event refers to an object";
    QTest::newRow("bad token") << head + " <Motion token=\"window\"/>\n" + tail << "line 2: \"window\" is no object token";
    QTest::newRow("two objects, one token") << head + " <Motion token=\"M0\"/>\n <Motion token=\"M0\"/>\n" + tail << "line 3: a second Motion with the token M0";
    QTest::newRow("parameter twice") << head + " <Motion token=\"M0\"><Parameter name=\"a\">1</Parameter><Parameter name=\"a\">2</Parameter></Motion>\n" + tail << "line 2: the parameter a twice in one object";
    QTest::newRow("empty path component") << head + " <Motion token=\"M0\"><Parameter name=\"a..b\">1</Parameter></Motion>\n" + tail << "line 2: \"a..b\" is no parameter path";
    QTest::newRow("element in a value") << head + " <Motion token=\"M0\"><Parameter name=\"a\"><b/></Parameter></Motion>\n" + tail << "line 2: the parameter a holds more than text";
    QTest::newRow("text in an object") << head + " <Motion token=\"M0\">x</Motion>\n" + tail << "line 2: text where an element belongs";
    // This message names the parameter and not a line: whether M4 exists is a question about all
    // objects of the file, not about the element being read.
    QTest::newRow("reference to nothing") << head + " <Event token=\"E0\"><Parameter name=\"Window\" refers=\"Motion\">M4</Parameter></Event>\n" + tail << "Event Event.E0.Window refers to Motion M4, which the file does not hold";
    // The file holds no I0 either, but the kind is checked first, while the element is read, and
    // so the message carries a line number.
    QTest::newRow("reference of no kind") << head + " <Event token=\"E0\"><Parameter name=\"Window\" refers=\"Image\">I0</Parameter></Event>\n" + tail << "line 2: refers=\"Image\" names no kind of object that can be referred to";
    QTest::newRow("entity declaration") << QByteArray("<!DOCTYPE CameraConfiguration [<!ENTITY x \"y\">]>\n") + head + tail << "line 1: a document type declaration, which this format does not have";
    QTest::newRow("cut short") << head + " <Motion token=\"M0\">\n" << "line 3: not well-formed XML: Premature end of document.";
    QTest::newRow("second root") << head + tail + "<Motion token=\"M0\"/>\n" << "line 3: not well-formed XML: Extra content at end of document.";
}

void TestFaithful::fileRefused()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, why);
    CameraConfiguration configuration;
    // The configuration starts out with one object because many rows fail only after valid
    // elements have been read. If read() filled the caller's configuration as it went along, the
    // count would no longer be 1.
    configuration.objects = {object(Kind::Motion, "M9", {})};
    QString reason;
    QVERIFY(!FaithfulFile::read(text, &configuration, &reason));
    QCOMPARE(reason, why);
    QCOMPARE(configuration.objects.size(), 1); // left as it was
}

void TestFaithful::firstFormatLoaderRefusesTheFile()
{
    // A reader of the first format must never replay this file as something else.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("faithful.xml"));
    QVERIFY(writeFile(path, FaithfulFile::write(sample())));
    Config config;
    // Returning false is not enough. The action and window lists must also be empty, so that a
    // caller who ignores the result has nothing to send. The opposite case, a file of the first
    // format given to the new reader, is the row "first format" among the refused files.
    QVERIFY(!config.processConfig(path));
    QVERIFY(config.getActionList().isEmpty());
    QVERIFY(config.getWindowList().isEmpty());
}

// The camera answers an add with a line of the new token followed by OK. Lines starting with # may
// come before it when single settings failed, and the object exists all the same, so E12 is still
// found there. A token counts only if its letter fits the kind asked for: T3 in reply to adding a
// Motion gives an empty string.
void TestFaithful::addedToken_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("token");
    QTest::newRow("window") << int(Kind::Motion) << QByteArray("M3 OK\n") << "M3";
    QTest::newRow("after setting errors") << int(Kind::Event) << QByteArray("# Error: Error setting 'x' to 'y'!\r\nE12 OK\r\n") << "E12";
    QTest::newRow("no token") << int(Kind::Motion) << QByteArray("OK\n") << "";
    QTest::newRow("token of another kind") << int(Kind::Motion) << QByteArray("T3 OK\n") << "";
    QTest::newRow("refused") << int(Kind::Action) << QByteArray("# Request failed: no event 'Event.E4'\n") << "";
}

void TestFaithful::addedToken()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, body);
    QFETCH(QString, token);
    QCOMPARE(Restore::addedToken(Kind(kind), body), token);
}

void TestFaithful::possibleReferences_data()
{
    QTest::addColumn<CameraConfiguration>("configuration");
    QTest::addColumn<QStringList>("expected");

    const CameraObject m2 = object(Kind::Motion, "M2", {{"Name", "Gate"}});
    const CameraObject t1 = object(Kind::EventServer, "T1", {{"Name", "Recorder"}});
    // One variable serves all rows: streaming it into a row stores a copy, so assigning new
    // objects afterwards leaves earlier rows alone.
    CameraConfiguration configuration;
    // The window named twice: in the table, and in a parameter the table does not hold.
    configuration.objects = {m2, object(Kind::Event, "E0", {{"Trigger", "M2"}, {"Window", "M2"}}, QString(),
                                        {{"Window", Kind::Motion}})};
    QTest::newRow("event names its window outside the table") << configuration
                                                               << QStringList{"Event.E0.Trigger may refer to Motion M2"};
    // The expected order is that of the sorted list and not of the parameters' importance: event
    // E3 comes before the action, although the action belongs to the lower event E0. The action's
    // Server has the same value T1 as Fallback but is a linked reference, so it is not reported.
    configuration.objects = {t1, object(Kind::Event, "E0", {{"Name", "Door"}}),
                             object(Kind::Event, "E3", {{"Then", "E0"}}),
                             object(Kind::Action, "A0", {{"Fallback", "T1"}, {"Server", "T1"}}, "E0",
                                    {{"Server", Kind::EventServer}})};
    QTest::newRow("event and action") << configuration
                                      << QStringList{"Event.E3.Then may refer to Event E0",
                                                     "Event.E0.Actions.A0.Fallback may refer to EventServer T1"};
    // Nothing may be reported here. I0 and E0 hold their own tokens, M7 is no captured object, and
    // "M2 " with its trailing blank is not equal to the token M2, as values are compared whole and
    // untrimmed.
    configuration.objects = {m2, object(Kind::Image, "I0", {{"Overlay", "I0"}}),
                             object(Kind::Event, "E0", {{"Self", "E0"}, {"Other", "M7"}, {"Near", "M2 "}})};
    QTest::newRow("itself, nothing captured, not exactly a token") << configuration << QStringList();
}

void TestFaithful::possibleReferences()
{
    QFETCH(CameraConfiguration, configuration);
    QFETCH(QStringList, expected);
    configuration.sortObjects();
    QStringList found;
    for (const PossibleReference &reference : Kestrune::possibleReferences(configuration))
        found.append(reference.text(configuration));
    QCOMPARE(found, expected);
}

void TestFaithful::restoreWarnsOfPossibleReferences()
{
    CameraConfiguration configuration;
    configuration.objects = {object(Kind::Motion, "M0", {{"Name", "Door"}}), object(Kind::Motion, "M2", {{"Name", "Gate"}}),
                             object(Kind::Event, "E0", {{"Trigger", "M2"}})};
    configuration.sortObjects();
    Restore restore(configuration);
    // The same token again: the value still names it, nothing to say.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("Motion M0")));
    restore.replied(configuration.indexOf(Kind::Motion, QStringLiteral("M0")), "M0 OK\n", QString());
    // ignoreMessage() does more than hide the text: the test fails if the warning does not arrive.
    // It has to be set before the reply that sets the warning off, which is the one telling that
    // M2 has become M1.
    QTest::ignoreMessage(QtWarningMsg, "Event.E0.Trigger named Motion M2, which the camera now holds as M1: not rewritten");
    restore.replied(configuration.indexOf(Kind::Motion, QStringLiteral("M2")), "M1 OK\n", QString());
    // Sent as it was: only the warning tells.
    QVERIFY(restore.query(configuration.indexOf(Kind::Event, QStringLiteral("E0"))).endsWith(QLatin1String("&Event.E.Trigger=M2")));
}

void TestFaithful::restoreRewritesReferences()
{
    CameraConfiguration configuration = sample();
    configuration.sortObjects();
    Restore restore(configuration);
    // Finds the position of an object by its old token, which is what Restore works with. This
    // holds only as long as the configuration keeps the order it had when the Restore was made
    // from it; sorting it later would point these numbers at other objects.
    auto index = [&](Kind kind, const char *token, const char *event = "") {
        return configuration.indexOf(kind, QLatin1String(token), QLatin1String(event));
    };
    const int e3 = index(Kind::Event, "E3");
    const int a0 = index(Kind::Action, "A0", "E3");
    // Before the tokens are known, the plan shows what a reference will point to.
    QCOMPARE(restore.query(a0),
             QStringLiteral("/axis-cgi/admin/param.cgi?action=add&group=Event.{E3}.Actions&template=tcpaction"
                            "&Event.{E3}.Actions.A.Server={T4}"));
    // An image source is not added but updated under its captured token, so its request is
    // complete before any reply has come. The blank and the percent sign of "Lobby %F" are encoded
    // as %20 and %25.
    QCOMPARE(restore.query(index(Kind::Image, "I0")),
             QStringLiteral("/axis-cgi/admin/param.cgi?action=update&Image.I0.Appearance.Resolution=1920x1080"
                            "&Image.I0.Text.String=Lobby%20%25F"));

    // The new tokens overlap the old ones on purpose: old T1 becomes T0 while old T4 becomes T1. A
    // value must therefore be looked up once by its old token. Replacing one token after the other
    // in the text could turn T4 into T1 and then on into T0, the wrong server.
    restore.replied(index(Kind::Motion, "M0"), "M0 OK\n", QString());
    restore.replied(index(Kind::Motion, "M10"), "M1 OK\n", QString());
    restore.replied(index(Kind::EventServer, "T1"), "T0 OK\n", QString());
    restore.replied(index(Kind::EventServer, "T4"), "T1 OK\n", QString());
    QCOMPARE(restore.query(e3), QStringLiteral("/axis-cgi/admin/param.cgi?action=add&group=Event&template=event"
                                               "&Event.E.Name=Night&Event.E.Schedule.Start=22%3A00&Event.E.Window=M1"));
    // With E3 now E0 and E5 now E1, the actions' requests change in two places: the event in the
    // group path and the server in the value. Action A0 goes to Event.E0.Actions with Server=T1,
    // the former T4, and A2 goes to Event.E1.Actions with Server=T0, the former T1.
    restore.replied(e3, "E0 OK\n", QString());
    restore.replied(index(Kind::Event, "E5"), "E1 OK\n", QString());
    QCOMPARE(restore.query(a0), QStringLiteral("/axis-cgi/admin/param.cgi?action=add&group=Event.E0.Actions&template=tcpaction"
                                               "&Event.E0.Actions.A.Server=T1"));
    // The ampersand in "a&b" has to be sent as %26, otherwise it would end the value and begin
    // another argument of the request.
    QCOMPARE(restore.query(index(Kind::Action, "A2", "E5")),
             QStringLiteral("/axis-cgi/admin/param.cgi?action=add&group=Event.E1.Actions&template=tcpaction"
                            "&Event.E1.Actions.A.Message=a%26b&Event.E1.Actions.A.Server=T0"));
}

void TestFaithful::restoreSkipsDependents_data()
{
    QTest::addColumn<QString>("refused"); // "kind token" of the object whose add fails
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("skipped"); // "E3/A0: why"

    QTest::newRow("server refused") << "EventServer T4" << QByteArray("# Request failed: no\n")
                                    << QStringList{"E3/A0: the event server it depends on (T4) could not be added"};
    // One refusal travels down the chain: without M10 the event E3 is not sent, and without E3
    // neither is its action A0. Each reason names the direct dependency, so A0 reports E3 and not
    // M10. E5 and its action do not depend on the window and are sent.
    QTest::newRow("window refused") << "Motion M10" << QByteArray("# Request failed: no\n")
                                    << QStringList{"/E3: the motion window it depends on (M10) could not be added",
                                                   "E3/A0: the event it depends on (E3) could not be added"};
    QTest::newRow("event refused") << "Event E5" << QByteArray("# Request failed: no\n")
                                   << QStringList{"E5/A2: the event it depends on (E5) could not be added"};
    // The camera accepted the event, but its actions need the event's new token in their group
    // path. With the token unknown there is no request to build, so the action is skipped just as
    // after a refusal, with a reason of its own.
    QTest::newRow("event added, token not told") << "Event E5" << QByteArray("OK\n")
                                                 << QStringList{"E5/A2: the camera did not say which token it gave the event it depends on (E5)"};
    QTest::newRow("added despite setting errors") << "Event E5" << QByteArray("# Error: Error setting 'x'!\nE7 OK\n") << QStringList{};
}

void TestFaithful::restoreSkipsDependents()
{
    QFETCH(QString, refused);
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, skipped);
    CameraConfiguration configuration = sample();
    configuration.sortObjects();
    Restore restore(configuration);
    // Dependencies go first: event servers and windows before the events and actions that refer to
    // them, and events before the actions they contain. In another order query() would be asked
    // for objects whose references have no new token yet.
    const Kind order[] = {Kind::Image, Kind::EventServer, Kind::Motion, Kind::Event, Kind::Action};
    QStringList notSent;
    int counter = 0;
    for (const Kind kind : order) {
        for (int i = 0; i < configuration.objects.size(); ++i) {
            const CameraObject &o = configuration.objects.at(i);
            if (o.kind != kind)
                continue;
            QString why;
            const QString query = restore.query(i, &why);
            // An empty query means the object must not be sent, and the reason is in why.
            // skipped() has to be told, because objects further down rely on it: A0 is skipped for
            // the sake of E3, which was itself never sent.
            if (query.isEmpty()) {
                notSent.append(o.eventToken + QLatin1Char('/') + o.token + QLatin1String(": ") + why);
                restore.skipped(i);
                continue;
            }
            // Braces stand for a token not known yet, as in {T4} in a request asked for ahead of
            // time. By the moment of sending each one must have been replaced, or the camera would
            // get the placeholder.
            QVERIFY2(!query.contains(QLatin1Char('{')), qPrintable(query));
            const QString name = QLatin1String(objectKind(kind).element) + QLatin1Char(' ') + o.token;
            // A reply starting with # is passed on with an error text, and that includes the row
            // "added despite setting errors". Its body also holds "E7 OK" and nothing may be
            // skipped, so the token in the body has to outweigh the error. Other objects get
            // tokens from one counter running across the kinds: with I0 taking 0 and T1 taking 1,
            // T4 becomes T2 and M0 becomes M3.
            if (name == refused)
                restore.replied(i, reply, reply.startsWith("#") ? QStringLiteral("refused") : QString());
            else
                restore.replied(i, QByteArray(1, objectKind(kind).tokenLetter) + QByteArray::number(counter++) + " OK\n", QString());
        }
    }
    QCOMPARE(notSent, skipped);
}

// The macro needs only the class declaration, so test functions may be defined below it. The
// guiless variant runs with a core application and needs no display.
QTEST_GUILESS_MAIN(TestFaithful)
// The lookup by kind and token finds what a scan from the start would find, through
// appends, a sort, copies, and objects of one token in different kinds or events.
void TestFaithful::indexFollowsTheList()
{
    auto object = [](Kind kind, const QString &token, const QString &eventToken = QString()) {
        CameraObject o;
        o.kind = kind;
        o.token = token;
        o.eventToken = eventToken;
        return o;
    };
    CameraConfiguration configuration;
    QCOMPARE(configuration.indexOf(Kind::Motion, QStringLiteral("M0")), -1);
    configuration.objects.append(object(Kind::Event, QStringLiteral("E1")));
    configuration.objects.append(object(Kind::Motion, QStringLiteral("M1")));
    // This lookup comes between the appends on purpose: whatever the list remembers for finding
    // objects at this point has to take in those appended afterwards.
    QCOMPARE(configuration.indexOf(Kind::Motion, QStringLiteral("M1")), 1);
    QCOMPARE(configuration.indexOf(Kind::Event, QStringLiteral("M1")), -1);
    configuration.objects.append(object(Kind::Action, QStringLiteral("A0"), QStringLiteral("E1")));
    configuration.objects.append(object(Kind::Action, QStringLiteral("A0"), QStringLiteral("E10")));
    // A second window with a token already present. The lookup must go on returning the first,
    // position 1 and not 4.
    configuration.objects.append(object(Kind::Motion, QStringLiteral("M1")));
    QCOMPARE(configuration.indexOf(Kind::Action, QStringLiteral("A0"), QStringLiteral("E1")), 2);
    QCOMPARE(configuration.indexOf(Kind::Action, QStringLiteral("A0"), QStringLiteral("E10")), 3);
    // An action is found only together with its event. A0 exists under E1 and E10, at 2 and 3, but
    // without an event token neither of them matches.
    QCOMPARE(configuration.indexOf(Kind::Action, QStringLiteral("A0")), -1);
    QCOMPARE(configuration.indexOf(Kind::Motion, QStringLiteral("M1")), 1);

    configuration.sortObjects();
    for (int i = 0; i < configuration.objects.size(); ++i) {
        const CameraObject &o = configuration.objects.at(i);
        const int first = configuration.indexOf(o.kind, o.token, o.eventToken);
        // The position found may be lower than i because of the repeated token: for the second M1,
        // now at 1, the lookup returns 0. It can never be higher, and the object found must equal
        // the one looked for.
        QVERIFY(first >= 0 && first <= i);
        QCOMPARE(configuration.objects.at(first), o);
    }
    CameraConfiguration copy = configuration;
    // Removing the first M1 from the copy moves E1 there from 2 to 1, which std::find confirms by
    // scanning. The original must still answer 0 for M1 afterwards, so the copy's change may not
    // reach its lookup.
    copy.objects.removeFirst();
    QCOMPARE(copy.indexOf(Kind::Event, QStringLiteral("E1")),
             int(std::find(copy.objects.cbegin(), copy.objects.cend(), object(Kind::Event, QStringLiteral("E1")))
                 - copy.objects.cbegin()));
    QCOMPARE(configuration.indexOf(Kind::Motion, QStringLiteral("M1")), 0);
}

// The packed list gives back what went in, however an object went in (appended, opened,
// packed again), and copies stay apart though they share their blocks of text.
void TestFaithful::packedObjects()
{
    CameraObject secret = object(Kind::Action, QStringLiteral("A3"), {{QStringLiteral("Server"), QStringLiteral("T1")},
                                                                     {QStringLiteral("Message"), QString()},
                                                                     {QStringLiteral("Name"), QStringLiteral("Tür 東京 \U0001F600")}},
                                 QStringLiteral("E1"), {{QStringLiteral("Server"), Kind::EventServer}});
    // Marks a parameter whose value is not known, as opposed to Message, which is known to be
    // empty. The checks on parameterBytes() below depend on the difference: Message gives an empty
    // result that is not null, Password gives a null one.
    secret.setUnknown(QStringLiteral("Password"));
    CameraObject settings;
    settings.kind = Kind::Motion;
    settings.groupSettings = true;
    settings.parameters.insert(QStringLiteral("Mode"), QStringLiteral("on"));
    // A value longer than a block, and one of many parameters.
    CameraObject large = object(Kind::Image, QStringLiteral("I0"), {{QStringLiteral("Overlay.Text"), QString(70000, QLatin1Char('x'))}});
    for (int i = 0; i < 300; ++i)
        large.parameters.insert(QStringLiteral("P%1").arg(i), QString::number(i));
    // The positions matter further down: 0 is the action, 1 the group settings, 2 the large image
    // object, 3 the window M0 and 4 an object with nothing set.
    const QList<CameraObject> objects = {secret, settings, large, object(Kind::Motion, QStringLiteral("M0"), {}), CameraObject()};

    ObjectList list;
    for (const CameraObject &o : objects)
        list.append(o);
    QCOMPARE(list.size(), objects.size());
    for (int i = 0; i < objects.size(); ++i) {
        QCOMPARE(list.at(i), objects.at(i));
        QCOMPARE(list.kindAt(i), objects.at(i).kind);
        QCOMPARE(list.groupSettingsAt(i), objects.at(i).groupSettings);
        QCOMPARE(list.tokenAt(i), objects.at(i).token);
        QCOMPARE(list.eventTokenAt(i), objects.at(i).eventToken);
    }
    QByteArray store;
    QCOMPARE(list.parameterBytes(0, "Name", &store), QByteArrayView(objects.at(0).name().toUtf8()));
    QVERIFY(!list.parameterBytes(0, "Message", &store).isNull());
    QVERIFY(list.parameterBytes(0, "Message", &store).isEmpty());
    QVERIFY(list.parameterBytes(0, "Password", &store).isNull());
    QCOMPARE(list.find(Kind::Action, QStringLiteral("A3"), QStringLiteral("E1")), 0);
    // The settings of a group are found by their kind with both tokens empty.
    QCOMPARE(list.find(Kind::Motion, QString(), QString()), 1);

    // A copy shares the text; what one of them does after is its own.
    const ObjectList copy = list;
    // Two objects are changed through the list but only the one at 3 is packed again. The object
    // at 0 stays open, so the reads of it below cover a changed object before packing, and those
    // after packAll() cover it once packed.
    list[3].parameters.insert(QStringLiteral("Name"), QStringLiteral("Gate"));
    list[0].token = QStringLiteral("A4");
    list.pack(3);
    // The new objects take the positions 5 to 2004, so the last, with i = 1999, is M2000 named
    // w1999 at 2004. So much new text goes into the list while the copy still shares the earlier
    // blocks, and the copy must give back the five objects unchanged.
    for (int i = 0; i < 2000; ++i)
        list.append(object(Kind::Motion, QStringLiteral("M%1").arg(i + 1), {{QStringLiteral("Name"), QStringLiteral("w%1").arg(i)}}));
    for (int i = 0; i < objects.size(); ++i)
        QCOMPARE(copy.at(i), objects.at(i));
    QCOMPARE(copy.size(), objects.size());
    QCOMPARE(list.at(3).name(), QStringLiteral("Gate"));
    QCOMPARE(list.parameterBytes(3, "Name", &store), QByteArrayView("Gate"));
    QCOMPARE(list.at(0).token, QStringLiteral("A4"));
    QCOMPARE(list.parameterBytes(0, "Name", &store), QByteArrayView(objects.at(0).name().toUtf8()));
    list.packAll();
    QCOMPARE(list.at(0).token, QStringLiteral("A4"));
    QCOMPARE(list.at(2), objects.at(2));
    QCOMPARE(list.at(2004).name(), QStringLiteral("w1999"));
    QCOMPARE(list.find(Kind::Motion, QStringLiteral("M2000"), QString()), 2004);
    QVERIFY(list != copy);
    // The same objects put in by appendOpen() instead of append() must make an equal list:
    // equality is about the content and not about which objects happen to be packed.
    ObjectList same;
    for (const CameraObject &o : copy)
        same.appendOpen(o);
    QCOMPARE(same, copy);
    // Taking out the group settings moves the large object from 2 to 1, and the lookup has to
    // follow. Looking for the settings now gives -1, although the object with nothing set, also
    // without tokens, is still in the list.
    same.removeAt(1);
    QCOMPARE(same.size(), objects.size() - 1);
    QCOMPARE(same.at(1), objects.at(2));
    QCOMPARE(same.find(Kind::Image, QStringLiteral("I0"), QString()), 1);
    QCOMPARE(same.find(Kind::Motion, QString(), QString()), -1);
}

#include "tst_faithful.moc"
