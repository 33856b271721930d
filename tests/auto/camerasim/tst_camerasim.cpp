/*
 * These tests drive a simulated camera at its text interface: a raw query goes into
 * CameraParameters::handle, and the reply bytes, the changed flag and a later listing are compared
 * with literals. Around that core they check fault options as they are parsed and used up, state
 * files as they are loaded and saved, and HttpAuth verdicts on Basic and Digest headers. The
 * camera, fault list, state and authenticator are built afresh inside the test functions, so data
 * rows do not affect one another. Within a test the order matters, because adds, removals, fault
 * counts and nonce counts build on the steps before.
 */
#include "cameraparameters.h"
#include "faults.h"
#include "httpauth.h"
#include "statefile.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// Two windows, a server and an event with one action.
CameraParameters smallCamera()
{
    // The parameters are chosen for their edge cases. M10 beside M1 exposes a match by plain text
    // prefix, the value "a=b" exposes a split at the wrong equals sign, and E1 has no actions
    // while E0 has one. Many expected replies below depend on this content and on its order, so a
    // parameter added here changes them too.
    CameraParameters camera;
    camera.setParameters({
        {"Image.I0.Appearance.Resolution", "1920x1080"},
        {"Image.I0.Appearance.Rotation", "0"},
        {"Motion.M0.Name", "front_door"},
        {"Motion.M0.Left", "0"},
        {"Motion.M1.Name", "a=b"},
        {"Motion.M10.Name", "ten"},
        {"EventServers.TCP.T0.Name", "panel"},
        {"Event.E0.Name", "motion"},
        {"Event.E0.Actions.A0.Server", "T0"},
        {"Event.E1.Name", "input"},
    });
    return camera;
}

// Keeps the order of the list, so comparisons made through it check the order of the state as well
// as which parameters were found. Values are dropped.
QStringList names(const QList<CameraParameters::Parameter> &parameters)
{
    QStringList result;
    for (const auto &parameter : parameters)
        result.append(parameter.name);
    return result;
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data is not a
// test itself: it fills the table for the slot with the same name without the suffix, which then
// runs once per row. A new test has to be declared here to be run.
class tst_CameraSim : public QObject
{
    Q_OBJECT

private slots:
    void parseQuery_data();
    void parseQuery();
    void list_data();
    void list();
    void handle_data();
    void handle();
    void namePrefixAndCrlf();
    void latin1Camera();
    void rootInErrorsAndLastLine_data();
    void rootInErrorsAndLastLine();
    void addFillsLowestFreeIndex();
    void maxObjects_data();
    void maxObjects();
    void propertiesAreListedNotSaved();
    void lowestFreeIndex_data();
    void lowestFreeIndex();
    void manyObjects();
    void removeKeepsIndexesConsistent();
    void faultParse_data();
    void faultParse();
    void faultCounts();
    void stateFileRoundTrip();
    void stateFileErrors_data();
    void stateFileErrors();
    void sampleState();
    void basicAuth_data();
    void basicAuth();
    void digestKnownAnswer();
    void digestWithoutQop();
    void digestRejects_data();
    void digestRejects();
    void digestStrictness_data();
    void digestStrictness();
    void digestForgottenNonceIsStale();
    void stateFileKeepsByteOrderMark();
    void stateFileOptions();
};

void tst_CameraSim::parseQuery_data()
{
    QTest::addColumn<QByteArray>("raw");
    // The items are flattened into one list, so two items give four strings. This keeps order,
    // repeated names and empty values visible in a single comparison.
    QTest::addColumn<QStringList>("expected"); // name, value, name, value, ...

    QTest::newRow("plain") << QByteArray("action=list&group=Motion") << QStringList{"action", "list", "group", "Motion"};
    // The group value itself holds equals signs. The update form "group=NAME=VALUE" tested further
    // down relies on this: the name ends at the first sign and the rest, "A.B=c=d", stays whole.
    QTest::newRow("first equals splits") << QByteArray("group=A.B=c=d") << QStringList{"group", "A.B=c=d"};
    // A plus sign is not turned into a space, as form decoding would do. A space has to arrive as
    // %20.
    QTest::newRow("plus stays") << QByteArray("a=1+1") << QStringList{"a", "1+1"};
    // Splitting has to come before decoding. Decoded first, "a%3Db=c%26d%3De" would read
    // "a=b=c&d=e" and give two items, "a" and "d", instead of the one item "a=b" with the value
    // "c&d=e".
    QTest::newRow("encoded delimiters") << QByteArray("a%3Db=c%26d%3De") << QStringList{"a=b", "c&d=e"};
    QTest::newRow("utf-8") << QByteArray("n=S%C3%BCd") << QStringList{"n", QStringLiteral("S\u00fcd")};
    // Empty pieces between ampersands give no item, but a name without a value does: "&&a=&b"
    // gives "a" and "b", both with an empty value.
    QTest::newRow("empty items skipped") << QByteArray("&&a=&b") << QStringList{"a", "", "b", ""};
    QTest::newRow("percent sign") << QByteArray("v=50%25") << QStringList{"v", "50%"};
}

void tst_CameraSim::parseQuery()
{
    QFETCH(QByteArray, raw);
    QFETCH(QStringList, expected);
    QStringList actual;
    for (const QueryItem &item : CameraParameters::parseQuery(raw))
        actual << item.name << item.value;
    QCOMPARE(actual, expected);
}

void tst_CameraSim::list_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("object") << "Motion.M0" << QStringList{"Motion.M0.Name", "Motion.M0.Left"};
    // Motion.M1 must not bring in Motion.M10.Name, although its text starts the same. A group
    // matches only up to a dot or the end of the name.
    QTest::newRow("whole components only") << "Motion.M1" << QStringList{"Motion.M1.Name"};
    QTest::newRow("leaf") << "Motion.M10.Name" << QStringList{"Motion.M10.Name"};
    // The result follows the order of the state and is not sorted. M10 comes after M1 here because
    // smallCamera puts it there.
    QTest::newRow("group in state order")
        << "Motion" << QStringList{"Motion.M0.Name", "Motion.M0.Left", "Motion.M1.Name", "Motion.M10.Name"};
    QTest::newRow("wildcard") << "Motion.*.Name" << QStringList{"Motion.M0.Name", "Motion.M1.Name", "Motion.M10.Name"};
    QTest::newRow("wildcard with partial component") << "Motion.*.Nam" << QStringList{};
    // One star stands for exactly one component. Reaching Event.E0.Actions.A0.Server from here
    // would need the star to cover E0, Actions and A0 together, so nothing matches.
    QTest::newRow("wildcard is one component") << "Event.*.Server" << QStringList{};
    QTest::newRow("nested wildcard") << "Event.*.Actions.*.Server" << QStringList{"Event.E0.Actions.A0.Server"};
    // A pattern may end before the parameter name does. "*.I0" covers the first two components,
    // and everything below them is listed.
    QTest::newRow("leading wildcard") << "*.I0" << QStringList{"Image.I0.Appearance.Resolution", "Image.I0.Appearance.Rotation"};
    QTest::newRow("event with actions") << "Event.E0" << QStringList{"Event.E0.Name", "Event.E0.Actions.A0.Server"};
    QTest::newRow("no match") << "Motion.M2" << QStringList{};
    QTest::newRow("partial component") << "Mot" << QStringList{};
}

void tst_CameraSim::list()
{
    QFETCH(QString, group);
    QFETCH(QStringList, expected);
    // This calls list directly, so the matching is tested apart from the decoding and the error
    // text that handle adds.
    QCOMPARE(names(smallCamera().list(group)), expected);
}

void tst_CameraSim::handle_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("listAfter"); // a group to list afterwards, or empty
    QTest::addColumn<QByteArray>("listed");

    QTest::newRow("list") << QByteArray("action=list&group=Motion.M1") << QByteArray("Motion.M1.Name=a=b\n") << "" << QByteArray();
    // A group without a match gives an error line in the reply body, not an empty body. The name
    // is echoed after decoding, with a real space for %20.
    QTest::newRow("list no match") << QByteArray("action=list&group=Nope%20here")
                                   << QByteArray("# Error: Error -1 getting param in group 'Nope here'\n") << "" << QByteArray();
    // In an add request the new object is written without its index, as Motion.M.Name, since the
    // index is not known until the reply. M0 and M1 are taken, so it becomes M2. Given values
    // replace the template's in place, so Name stays first, while the unknown Extra is appended
    // after the nine template parameters.
    QTest::newRow("add motion")
        << QByteArray("action=add&group=Motion&template=motion&Motion.M.Name=new%26one&Motion.M.Extra=x")
        << QByteArray("M2 OK\n") << "Motion.M2"
        << QByteArray("Motion.M2.Name=new&one\nMotion.M2.Left=0\nMotion.M2.Top=0\nMotion.M2.Right=9999\n"
                      "Motion.M2.Bottom=9999\nMotion.M2.WindowType=include\nMotion.M2.Sensitivity=90\n"
                      "Motion.M2.History=90\nMotion.M2.ObjectSize=15\nMotion.M2.Extra=x\n");
    // A parameter outside the added object's own prefix is reported but does not stop the add. The
    // error line comes first and the "T1 OK" line last, so a caller that looks only at the first
    // line would miss that the object exists.
    QTest::newRow("add with a stray param still creates")
        << QByteArray("action=add&group=EventServers.TCP&template=tcp_config&Motion.M.Name=x&EventServers.TCP.T.Port=1")
        << QByteArray("# Error: Error setting 'Motion.M.Name' to 'x'!\nT1 OK\n") << "EventServers.TCP.T1.Port"
        << QByteArray("EventServers.TCP.T1.Port=1\n");
    // A name that already carries an index is not accepted as the new object's, even though it
    // starts with the right group. E0 keeps its old name, and E2 is made with the template's empty
    // Name.
    QTest::newRow("add indexed name is stray")
        << QByteArray("action=add&group=Event&template=event&Event.E0.Name=x")
        << QByteArray("# Error: Error setting 'Event.E0.Name' to 'x'!\nE2 OK\n") << "Event.E2.Name" << QByteArray("Event.E2.Name=\n");
    // Actions are numbered within their own event, so the first one of E1 is A0 although E0 has an
    // A0 as well.
    QTest::newRow("add action")
        << QByteArray("action=add&group=Event.E1.Actions&template=tcpaction&Event.E1.Actions.A.Server=T0")
        << QByteArray("A0 OK\n") << "Event.E1.Actions.A0.Server" << QByteArray("Event.E1.Actions.A0.Server=T0\n");
    // The parent event has to exist. The listing afterwards shows that the refused add did not
    // bring Event.E7 into being through its action.
    QTest::newRow("add action to missing event")
        << QByteArray("action=add&group=Event.E7.Actions&template=tcpaction")
        << QByteArray("# Request failed: no event 'Event.E7'\n") << "Event.E7" << QByteArray("# Error: Error -1 getting param in group 'Event.E7'\n");
    QTest::newRow("template group mismatch") << QByteArray("action=add&group=Event&template=motion")
                                             << QByteArray("# Request failed: template 'motion' does not belong in group 'Event'\n")
                                             << "" << QByteArray();
    QTest::newRow("unknown template") << QByteArray("action=add&group=Motion&template=zoom")
                                      << QByteArray("# Request failed: unknown template 'zoom'\n") << "" << QByteArray();
    QTest::newRow("add without group") << QByteArray("action=add&template=motion")
                                       << QByteArray("# Request failed: no group given\n") << "" << QByteArray();
    // Removing an object takes everything below it, here the Name and the Server of action A0, and
    // leaves the sibling event E1.
    QTest::newRow("remove event takes actions")
        << QByteArray("action=remove&group=Event.E0") << QByteArray("OK\n") << "Event" << QByteArray("Event.E1.Name=input\n");
    QTest::newRow("remove missing") << QByteArray("action=remove&group=Motion.M3")
                                    << QByteArray("# Request failed: no object 'Motion.M3'\n") << "" << QByteArray();
    QTest::newRow("remove is whole components")
        << QByteArray("action=remove&group=Motion.M1") << QByteArray("OK\n") << "Motion.*.Name"
        << QByteArray("Motion.M0.Name=front_door\nMotion.M10.Name=ten\n");
    // Here the parameter to change is packed into the value of "group". After the first equals
    // sign, "Image.I0.Appearance.Resolution=640x480" is left, and it is split once more into a
    // name and a value.
    QTest::newRow("update image form")
        << QByteArray("action=update&group=Image.I0.Appearance.Resolution=640x480") << QByteArray("OK\n") << "Image"
        << QByteArray("Image.I0.Appearance.Resolution=640x480\nImage.I0.Appearance.Rotation=0\n");
    // Several values can be chained in one group item. After the first value, ".Rotation=180"
    // names a sibling of the parameter before it, so it sets Image.I0.Appearance.Rotation.
    QTest::newRow("update chained")
        << QByteArray("action=update&group=Image.I0.Appearance.Resolution=640x480.Rotation=180") << QByteArray("OK\n") << "Image"
        << QByteArray("Image.I0.Appearance.Resolution=640x480\nImage.I0.Appearance.Rotation=180\n");
    // The chain has to be split while it is still percent-encoded. If "a%2Eb%3Dc" were decoded
    // first, it would read "a.b=c" and look like the value "a" followed by a sibling "b" set to
    // "c".
    QTest::newRow("update chained keeps encoded value")
        << QByteArray("action=update&group=Motion.M0.Name=a%2Eb%3Dc") << QByteArray("OK\n") << "Motion.M0.Name"
        << QByteArray("Motion.M0.Name=a.b=c\n");
    QTest::newRow("update plain")
        << QByteArray("action=update&Motion.M0.Name=back%20door&Motion.M1.Name=x") << QByteArray("OK\n") << "Motion.*.Name"
        << QByteArray("Motion.M0.Name=back door\nMotion.M1.Name=x\nMotion.M10.Name=ten\n");
    // Update changes existing parameters and never adds one, so a mistyped name gives an error and
    // leaves no trace in the state.
    QTest::newRow("update missing creates nothing")
        << QByteArray("action=update&Motion.M5.Name=x") << QByteArray("# Error: Error setting 'Motion.M5.Name' to 'x'!\n")
        << "Motion.M5" << QByteArray("# Error: Error -1 getting param in group 'Motion.M5'\n");
    // A line break in a value or name would show up as a line of its own in later lists.
    QTest::newRow("add with LF in a value")
        << QByteArray("action=add&group=Motion&template=motion&Motion.M.Name=x%0AMotion.M99.Name%3Dinjected")
        << QByteArray("# Error: Error setting 'Motion.M.Name' to 'x%0AMotion.M99.Name=injected'!\n") << "Motion.*.Name"
        << QByteArray("Motion.M0.Name=front_door\nMotion.M1.Name=a=b\nMotion.M10.Name=ten\n");
    QTest::newRow("add with CR in a value")
        << QByteArray("action=add&group=EventServers.TCP&template=tcp_config&EventServers.TCP.T.Name=a%0Db")
        << QByteArray("# Error: Error setting 'EventServers.TCP.T.Name' to 'a%0Db'!\n") << "EventServers.TCP.T1" << QByteArray("# Error: Error -1 getting param in group 'EventServers.TCP.T1'\n");
    // Names are checked as well as values, and the valid Motion.M.Name next to the bad one does
    // not save the request.
    QTest::newRow("add with CR LF in a name")
        << QByteArray("action=add&group=Motion&template=motion&Motion.M.Na%0D%0Ame=x&Motion.M.Name=ok")
        << QByteArray("# Error: Error setting 'Motion.M.Na%0D%0Ame' to 'x'!\n") << "Motion.M2" << QByteArray("# Error: Error -1 getting param in group 'Motion.M2'\n");
    // The valid item for M1 comes before the bad one, yet M1 keeps "a=b". All items therefore have
    // to be checked before the first is applied. Applying them one by one would leave half an
    // update behind a reply that reports an error.
    QTest::newRow("update with LF refuses all")
        << QByteArray("action=update&Motion.M1.Name=fine&Motion.M0.Name=x%0AMotion.M99.Name%3Dinjected")
        << QByteArray("# Error: Error setting 'Motion.M0.Name' to 'x%0AMotion.M99.Name=injected'!\n") << "Motion.*.Name"
        << QByteArray("Motion.M0.Name=front_door\nMotion.M1.Name=a=b\nMotion.M10.Name=ten\n");
    // The same all-or-nothing rule holds for the chained form: Resolution stays at 1920x1080
    // because the Rotation after it is refused. The error gives the full name that was put
    // together for the sibling.
    QTest::newRow("update chained with CR")
        << QByteArray("action=update&group=Image.I0.Appearance.Resolution=640x480.Rotation=9%0D")
        << QByteArray("# Error: Error setting 'Image.I0.Appearance.Rotation' to '9%0D'!\n") << "Image"
        << QByteArray("Image.I0.Appearance.Resolution=1920x1080\nImage.I0.Appearance.Rotation=0\n");
    // A group that is only echoed must not break the reply into lines either. Otherwise the text
    // after %0A would look like a listed parameter.
    QTest::newRow("echoed group stays one line")
        << QByteArray("action=list&group=x%0AMotion.M0.Name%3Dforged")
        << QByteArray("# Error: Error -1 getting param in group 'x%0AMotion.M0.Name=forged'\n") << "" << QByteArray();
    // Only CR and LF are refused. Tab, vertical tab, form feed, U+0085, U+2028, NUL and U+FEFF at
    // both ends pass through unchanged. The length 32 is given because the literal holds a NUL
    // byte, at which the constructor would otherwise stop. It counts 15 bytes for
    // "Motion.M0.Name=", 16 for the value and 1 for the line feed.
    QTest::newRow("every other character kept")
        << QByteArray("action=update&Motion.M0.Name=%EF%BB%BF%09v%0B%0C%C2%85%E2%80%A8%00%EF%BB%BF") << QByteArray("OK\n") << "Motion.M0.Name"
        << QByteArray("Motion.M0.Name=\xef\xbb\xbf\tv\x0b\x0c\xc2\x85\xe2\x80\xa8\x00\xef\xbb\xbf\n", 32);
    // U+FEFF at the start of a value is data and not a byte order mark to be dropped. The add path
    // is tried on its own because it sets values on a new object.
    QTest::newRow("leading U+FEFF on add")
        << QByteArray("action=add&group=Motion&template=motion&Motion.M.Name=%EF%BB%BFgate") << QByteArray("M2 OK\n")
        << "Motion.M2.Name" << QByteArray("Motion.M2.Name=\xef\xbb\xbfgate\n");
    QTest::newRow("no action") << QByteArray("group=Motion") << QByteArray("# Request failed: no action given\n") << "" << QByteArray();
    QTest::newRow("unknown action") << QByteArray("action=reboot") << QByteArray("# Request failed: unknown action 'reboot'\n")
                                    << "" << QByteArray();
}

void tst_CameraSim::handle()
{
    QFETCH(QByteArray, query);
    QFETCH(QByteArray, reply);
    QFETCH(QString, listAfter);
    QFETCH(QByteArray, listed);

    CameraParameters camera = smallCamera();
    const qsizetype before = camera.size();
    const CameraParameters::Reply answer = camera.handle(query);
    QCOMPARE(answer.body, reply);
    // The flag is checked against the state itself, with a fresh smallCamera as the baseline. This
    // also covers rows that answer with an error line and still change something, such as the add
    // with a stray parameter.
    QCOMPARE(answer.changed, camera.parameters() != smallCamera().parameters());
    if (!answer.changed)
        QCOMPARE(camera.size(), before);
    // An empty listAfter means that the row has nothing to look up. The group is percent-encoded
    // on the way, so "Motion.*.Name" travels as "Motion.%2A.Name" and the camera has to decode it
    // before it looks for stars.
    if (!listAfter.isEmpty())
        QCOMPARE(camera.handle("action=list&group=" + QUrl::toPercentEncoding(listAfter)).body, listed);
}

void tst_CameraSim::namePrefixAndCrlf()
{
    CameraParameters camera = smallCamera();
    camera.setNamePrefix("root");
    camera.setCrlf(true);
    // With a prefix set, listed names carry it, but a request may leave it out or include it, as
    // the next check does with root.Motion.M1. Error texts and the "M2 OK" reply get no prefix,
    // while the CR LF ending applies to them too.
    QCOMPARE(camera.handle("action=list&group=Motion.M0").body, QByteArray("root.Motion.M0.Name=front_door\r\nroot.Motion.M0.Left=0\r\n"));
    QCOMPARE(camera.handle("action=list&group=root.Motion.M1").body, QByteArray("root.Motion.M1.Name=a=b\r\n"));
    QCOMPARE(camera.handle("action=list&group=Nope").body, QByteArray("# Error: Error -1 getting param in group 'Nope'\r\n"));
    QCOMPARE(camera.handle("action=add&group=Motion&template=motion").body, QByteArray("M2 OK\r\n"));
}

// An ISO-8859-1 camera: queries read, replies written and error texts echoed in those bytes.
void tst_CameraSim::latin1Camera()
{
    CameraParameters camera;
    camera.setCharset(CameraParameters::Charset::Latin1);
    camera.setParameters({{"Motion.M0.Name", QStringLiteral("Entr\u00e9e")}, {"Motion.M0.Left", "0"}});
    QCOMPARE(camera.contentType(), QByteArray("text/plain; charset=iso-8859-1"));
    // The literal is cut after \xe9 because a hex escape takes all the hex digits that follow.
    // Written in one piece, "\xe9e" would be read as a single escape and not as the byte E9
    // followed by the letter e.
    QCOMPARE(camera.handle("action=list&group=Motion").body, QByteArray("Motion.M0.Name=Entr\xe9" "e\nMotion.M0.Left=0\n"));
    // %FC is one byte of ISO-8859-1 and would not be valid UTF-8 by itself. The value read back on
    // the next line shows that it was decoded to U+00FC before it was stored.
    QCOMPARE(camera.handle("action=add&group=Motion&template=motion&Motion.M.Name=Haust%FCr").body, QByteArray("M1 OK\n"));
    QCOMPARE(camera.value("Motion.M1.Name"), QStringLiteral("Haust\u00fcr"));
    // The chained update form is read in the charset too.
    QCOMPARE(camera.handle("action=update&group=Motion.M0.Name=Gar%E7on.Left=5").body, QByteArray("OK\n"));
    QCOMPARE(camera.value("Motion.M0.Name"), QStringLiteral("Gar\u00e7on"));
    QCOMPARE(camera.handle("action=update&Motion.M0.Nom=%E9t%E9").body, QByteArray("# Error: Error setting 'Motion.M0.Nom' to '\xe9t\xe9'!\n"));
    // What the charset cannot hold is listed as "?", as a camera that never could store it.
    camera.set("Motion.M0.Name", QStringLiteral("\u6771"));
    QCOMPARE(camera.handle("action=list&group=Motion.M0.Name").body, QByteArray("Motion.M0.Name=?\n"));
    // UTF-8 bytes sent to it are Latin-1 characters, as on a real camera: the mangled twin.
    QCOMPARE(camera.handle("action=update&Motion.M0.Name=%C3%A9").body, QByteArray("OK\n"));
    // The two bytes C3 and A9 become the two characters U+00C3 and U+00A9. Read as UTF-8 they
    // would have been the single character U+00E9.
    QCOMPARE(camera.value("Motion.M0.Name"), QStringLiteral("\u00c3\u00a9"));
}

void tst_CameraSim::rootInErrorsAndLastLine_data()
{
    QTest::addColumn<bool>("root");
    QTest::addColumn<bool>("lastLineBreak");
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QByteArray>("reply");

    QTest::newRow("setting error, as sent") << false << true << QByteArray("action=update&Image.I0.X=Y")
                                            << QByteArray("# Error: Error setting 'Image.I0.X' to 'Y'!\n");
    // The prefix is added to the name in setting errors even when the client did not send it. The
    // next row shows that a name which already has it does not get it twice.
    QTest::newRow("setting error, root") << true << true << QByteArray("action=update&Image.I0.X=Y")
                                         << QByteArray("# Error: Error setting 'root.Image.I0.X' to 'Y'!\n");
    QTest::newRow("root named already") << true << true << QByteArray("action=update&root.Image.I0.X=Y")
                                        << QByteArray("# Error: Error setting 'root.Image.I0.X' to 'Y'!\n");
    // The switch does not touch the error for an unknown group, which still says 'X'. This row
    // also turns the final line break off, to show that error lines lose it as well.
    QTest::newRow("group error, root") << true << false << QByteArray("action=list&group=X")
                                       << QByteArray("# Error: Error -1 getting param in group 'X'");
    // Only the break at the very end goes away. The one between the two listed parameters stays.
    QTest::newRow("list, last line bare") << false << false << QByteArray("action=list&group=Motion.M0")
                                          << QByteArray("Motion.M0.Name=front_door\nMotion.M0.Left=0");
    QTest::newRow("add, last line bare") << false << false << QByteArray("action=add&group=Motion&template=motion")
                                         << QByteArray("M2 OK");
}

void tst_CameraSim::rootInErrorsAndLastLine()
{
    QFETCH(bool, root);
    QFETCH(bool, lastLineBreak);
    QFETCH(QByteArray, query);
    QFETCH(QByteArray, reply);
    CameraParameters camera = smallCamera();
    camera.setRootInErrors(root);
    camera.setFinalLineBreak(lastLineBreak);
    QCOMPARE(camera.handle(query).body, reply);
}

void tst_CameraSim::addFillsLowestFreeIndex()
{
    CameraParameters camera = smallCamera();
    // The start state holds M0, M1 and M10, so the lowest free indexes are 2 and then 3. Counting
    // on from the highest index would have given M11. Once M0 is removed, 0 is the lowest free one
    // again.
    QCOMPARE(camera.handle("action=add&group=Motion&template=motion").body, QByteArray("M2 OK\n"));
    QCOMPARE(camera.handle("action=add&group=Motion&template=motion").body, QByteArray("M3 OK\n"));
    QCOMPARE(camera.handle("action=remove&group=Motion.M0").body, QByteArray("OK\n"));
    QCOMPARE(camera.handle("action=add&group=Motion&template=motion").body, QByteArray("M0 OK\n"));
    // The new M0 goes last: state order is creation order.
    QCOMPARE(names(camera.list("Motion.*.Name")),
             (QStringList{"Motion.M1.Name", "Motion.M10.Name", "Motion.M2.Name", "Motion.M3.Name", "Motion.M0.Name"}));
}

void tst_CameraSim::maxObjects_data()
{
    QTest::addColumn<QString>("templateName");
    // Each limit equals the number of objects that smallCamera already holds for that template, so
    // the very first add has to be refused.
    QTest::addColumn<int>("most");
    QTest::addColumn<QByteArray>("add");
    QTest::addColumn<QByteArray>("remove"); // makes room again
    QTest::addColumn<QByteArray>("refusal");

    // smallCamera() holds 3 windows, 1 server, 2 events and 1 action.
    QTest::newRow("windows") << "motion" << 3 << QByteArray("action=add&group=Motion&template=motion&Motion.M.Name=x")
                             << QByteArray("action=remove&group=Motion.M1")
                             << QByteArray("# Request failed: Maximum number of objects (3) reached for group 'Motion'\n");
    QTest::newRow("servers") << "tcp_config" << 1 << QByteArray("action=add&group=EventServers.TCP&template=tcp_config")
                             << QByteArray("action=remove&group=EventServers.TCP.T0")
                             << QByteArray("# Request failed: Maximum number of objects (1) reached for group 'EventServers.TCP'\n");
    // Actions count over every event.
    QTest::newRow("actions") << "tcpaction" << 1 << QByteArray("action=add&group=Event.E1.Actions&template=tcpaction")
                             << QByteArray("action=remove&group=Event.E0")
                             << QByteArray("# Request failed: Maximum number of objects (1) reached for group 'Event.E1.Actions'\n");
}

void tst_CameraSim::maxObjects()
{
    QFETCH(QString, templateName);
    QFETCH(int, most);
    QFETCH(QByteArray, add);
    QFETCH(QByteArray, remove);
    QFETCH(QByteArray, refusal);

    CameraParameters camera = smallCamera();
    camera.setMaxObjects(templateName, most);
    const QList<CameraParameters::Parameter> before = camera.parameters();
    // The same request is sent three times: refused at the limit, accepted after one object has
    // gone, and refused again. The last step shows that the new object is counted and that the
    // removal made room for one object only.
    const CameraParameters::Reply refused = camera.handle(add);
    QCOMPARE(refused.body, refusal);
    QVERIFY(!refused.changed);
    // Comparing the whole list, and not just its size, also catches a refused add that had altered
    // an existing parameter.
    QCOMPARE(camera.parameters(), before);
    QVERIFY(camera.handle(remove).changed);
    const CameraParameters::Reply added = camera.handle(add);
    QVERIFY2(added.changed && added.body.endsWith(" OK\n"), added.body.constData());
    QCOMPARE(camera.handle(add).body, refusal);
}

void tst_CameraSim::propertiesAreListedNotSaved()
{
    CameraParameters camera = smallCamera();
    camera.setProperties({{"Properties.API.HTTP.Version", "3"}});
    camera.setMaxObjects("motion", 10);
    // The second call replaces the first limit. The listing below has one MaxNbrOfWindows line
    // with 12, not a line for 10 beside it.
    camera.setMaxObjects("motion", 12);
    QCOMPARE(camera.handle("action=list&group=Properties").body,
             QByteArray("Properties.API.HTTP.Version=3\nProperties.Motion.MaxNbrOfWindows=12\n"));
    QCOMPARE(camera.handle("action=list&group=Properties.Motion.MaxNbrOfWindows").body,
             QByteArray("Properties.Motion.MaxNbrOfWindows=12\n"));
    // Without a group the whole camera is listed, with the properties after the ordinary
    // parameters.
    QVERIFY(camera.handle("action=list").body.endsWith("Properties.Motion.MaxNbrOfWindows=12\n"));
    // Read-only, and no part of the state that is saved.
    QCOMPARE(camera.handle("action=update&Properties.Motion.MaxNbrOfWindows=99").body,
             QByteArray("# Error: Error setting 'Properties.Motion.MaxNbrOfWindows' to '99'!\n"));
    QVERIFY(!camera.handle("action=remove&group=Properties.Motion").changed);
    // The list that parameters() returns leaves the properties out. The state file test saves
    // exactly this list, so a limit shown here does not become a stored parameter.
    QCOMPARE(camera.parameters(), smallCamera().parameters());
    QCOMPARE(camera.handle("action=list&group=Motion.M0").body, QByteArray("Motion.M0.Name=front_door\nMotion.M0.Left=0\n"));
}

void tst_CameraSim::lowestFreeIndex_data()
{
    QTest::addColumn<QStringList>("state"); // parameter names
    QTest::addColumn<QByteArrayList>("requests");
    // The replies are matched to the requests by position, one for one, so a removal needs its own
    // "OK" entry in the list.
    QTest::addColumn<QByteArrayList>("replies");

    const QByteArray addMotion = "action=add&group=Motion&template=motion";
    QStringList sixWindows;
    for (int i = 0; i < 6; ++i)
        sixWindows << QStringLiteral("Motion.M%1.Name").arg(i);

    QTest::newRow("after removing M3 of M0..M5")
        << sixWindows << QByteArrayList{"action=remove&group=Motion.M3", addMotion, addMotion}
        << QByteArrayList{"OK\n", "M3 OK\n", "M6 OK\n"};
    // M4 is removed before M1, but the adds fill 1 and then 4. The size of the index decides, not
    // the order of removal. With both gaps filled, the next add goes to 6.
    QTest::newRow("two removed, lowest first")
        << sixWindows << QByteArrayList{"action=remove&group=Motion.M4", "action=remove&group=Motion.M1", addMotion, addMotion, addMotion}
        << QByteArrayList{"OK\n", "OK\n", "M1 OK\n", "M4 OK\n", "M6 OK\n"};
    QTest::newRow("removed at both ends")
        << sixWindows << QByteArrayList{"action=remove&group=Motion.M5", "action=remove&group=Motion.M0", addMotion, addMotion, addMotion}
        << QByteArrayList{"OK\n", "OK\n", "M0 OK\n", "M5 OK\n", "M6 OK\n"};
    // Gaps count no matter how they arose. No object was removed here: the state was loaded with
    // 1, 2 and 4 only, so the adds take 0, 3 and 5.
    QTest::newRow("gaps in the loaded state")
        << QStringList{"Motion.M1.Name", "Motion.M2.Name", "Motion.M4.Name"} << QByteArrayList{addMotion, addMotion, addMotion}
        << QByteArrayList{"M0 OK\n", "M3 OK\n", "M5 OK\n"};
    // M01 and MM1 do not occupy index 1, because neither is the text "M1". "Motion.M2" is a
    // parameter name with nothing below it, so it is no object and leaves index 2 free.
    QTest::newRow("only the plain number takes an index")
        << QStringList{"Motion.M0.Name", "Motion.M01.Name", "Motion.MM1.Name", "Motion.M2"} << QByteArrayList{addMotion, addMotion}
        << QByteArrayList{"M1 OK\n", "M2 OK\n"};
    // The removed E0 had actions A0 and A1. The new E0 must start empty, so its first action is A0
    // again. An index left over from the old event would give A2. The last add skips E1, which
    // exists, and becomes E2.
    QTest::newRow("removed event frees its actions")
        << QStringList{"Event.E0.Name", "Event.E0.Actions.A0.Server", "Event.E0.Actions.A1.Server", "Event.E1.Name"}
        << QByteArrayList{"action=remove&group=Event.E0", "action=add&group=Event&template=event",
                          "action=add&group=Event.E0.Actions&template=tcpaction", "action=add&group=Event&template=event"}
        << QByteArrayList{"OK\n", "E0 OK\n", "A0 OK\n", "E2 OK\n"};
    QTest::newRow("numbering is per group")
        << QStringList{"Event.E0.Actions.A0.Server", "Event.E1.Name"}
        << QByteArrayList{"action=add&group=Event.E1.Actions&template=tcpaction", "action=add&group=Event.E0.Actions&template=tcpaction"}
        << QByteArrayList{"A0 OK\n", "A1 OK\n"};
}

void tst_CameraSim::lowestFreeIndex()
{
    QFETCH(QStringList, state);
    QFETCH(QByteArrayList, requests);
    QFETCH(QByteArrayList, replies);

    QList<CameraParameters::Parameter> parameters;
    // Numbering looks at names alone, so one dummy value serves for all the parameters.
    for (const QString &name : state)
        parameters.append({name, QStringLiteral("x")});
    CameraParameters camera;
    camera.setParameters(parameters);
    QByteArrayList actual;
    for (const QByteArray &request : requests)
        actual.append(camera.handle(request).body);
    QCOMPARE(actual, replies);
}

void tst_CameraSim::manyObjects()
{
    // Runs the bookkeeping of free indexes and groups at a larger size than the rows above: 1000
    // windows, 1000 events and one action in each event.
    CameraParameters camera;
    for (int i = 0; i < 1000; ++i) {
        QCOMPARE(camera.handle("action=add&group=Motion&template=motion").body, "M" + QByteArray::number(i) + " OK\n");
        QCOMPARE(camera.handle("action=add&group=Event&template=event").body, "E" + QByteArray::number(i) + " OK\n");
        QCOMPARE(camera.handle("action=add&group=Event.E" + QByteArray::number(i) + ".Actions&template=tcpaction").body,
                 QByteArray("A0 OK\n"));
    }
    // Each window is made from the motion template, which has nine parameters, so 1000 windows
    // give 9000.
    QCOMPARE(camera.list("Motion").size(), 9000);
    QCOMPARE(camera.list("Event.*.Actions.A0.Protocol").size(), 1000);
    // Removing the even events leaves the odd ones with their actions, so 500 Protocol parameters
    // remain. The lowest gaps are then 0 and 2, which the two adds at the end have to fill in that
    // order.
    for (int i = 0; i < 1000; i += 2)
        QCOMPARE(camera.handle("action=remove&group=Event.E" + QByteArray::number(i)).body, QByteArray("OK\n"));
    QCOMPARE(camera.list("Event.*.Actions.A0.Protocol").size(), 500);
    QCOMPARE(camera.handle("action=add&group=Event&template=event").body, QByteArray("E0 OK\n"));
    QCOMPARE(camera.handle("action=add&group=Event&template=event").body, QByteArray("E2 OK\n"));
}

void tst_CameraSim::removeKeepsIndexesConsistent()
{
    CameraParameters camera = smallCamera();
    // The return value counts removed parameters and not objects: E0 has its Name and its action's
    // Server, so 2, while E1 below has just a Name, so 1.
    QCOMPARE(camera.removeObject("Event.E0"), 2);
    QVERIFY(!camera.hasObject("Event.E0"));
    QVERIFY(!camera.hasObject("Event.E0.Actions"));
    // A group exists for as long as something is below it. E1 still holds Event here, and once E1
    // has gone the group has to disappear as well.
    QVERIFY(camera.hasObject("Event"));
    QVERIFY(!camera.contains("Event.E0.Name"));
    QCOMPARE(camera.removeObject("Event.E1"), 1);
    QVERIFY(!camera.hasObject("Event"));
    // Setting a parameter after its whole group was emptied has to make the group findable again.
    // The listing would show a leftover of the old E0 if the removal had been incomplete.
    camera.set("Event.E0.Name", "again");
    QCOMPARE(names(camera.list("Event")), QStringList{"Event.E0.Name"});
}

void tst_CameraSim::faultParse_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("kind");
    QTest::addColumn<qint64>("argument");
    // How many times the fault still applies, with -1 for no limit. It comes from an optional
    // "*COUNT" at the end of the option.
    QTest::addColumn<int>("remaining");
    QTest::addColumn<QString>("match");

    // The option reads MATCH=MODE, where the match may contain equals signs itself.
    // "group=Motion=status:503" therefore splits at the last one, into "group=Motion" and
    // "status:503".
    QTest::newRow("status") << "group=Motion=status:503" << true << int(Fault::Kind::Status) << qint64(503) << -1 << "group=Motion";
    QTest::newRow("count") << "add=status:401*2" << true << int(Fault::Kind::Status) << qint64(401) << 2 << "add";
    QTest::newRow("delay") << "list=delay:250" << true << int(Fault::Kind::Delay) << qint64(250) << -1 << "list";
    QTest::newRow("huge") << "list=huge:50000000*1" << true << int(Fault::Kind::Huge) << qint64(50000000) << 1 << "list";
    // The "re:" prefix stays in the stored match text. The plus and the dollar sign belong to the
    // expression, and the mode begins after the last equals sign.
    QTest::newRow("hang") << "re:group=E[0-9]+$=hang" << true << int(Fault::Kind::Hang) << qint64(0) << -1 << "re:group=E[0-9]+$";
    QTest::newRow("halfclose") << "x=halfclose" << true << int(Fault::Kind::HalfClose) << qint64(0) << -1 << "x";
    QTest::newRow("garbage") << "x=garbage" << true << int(Fault::Kind::Garbage) << qint64(0) << -1 << "x";
    QTest::newRow("html") << "x=html" << true << int(Fault::Kind::Html) << qint64(0) << -1 << "x";
    QTest::newRow("close") << "x=close" << true << int(Fault::Kind::Close) << qint64(0) << -1 << "x";
    QTest::newRow("error") << "x=error" << true << int(Fault::Kind::Error) << qint64(0) << -1 << "x";
    QTest::newRow("no content") << "x=status:204" << true << int(Fault::Kind::Status) << qint64(204) << -1 << "x";
    QTest::newRow("not modified") << "x=status:304" << true << int(Fault::Kind::Status) << qint64(304) << -1 << "x";
    QTest::newRow("interim") << "x=status:102*1" << true << int(Fault::Kind::Status) << qint64(102) << 1 << "x";
    QTest::newRow("applyclose") << "action=add=applyclose*1" << true << int(Fault::Kind::ApplyClose) << qint64(0) << 1 << "action=add";
    QTest::newRow("trickle") << "x=trickle:1000" << true << int(Fault::Kind::Trickle) << qint64(1000) << -1 << "x";
    QTest::newRow("endless") << "x=endless" << true << int(Fault::Kind::Endless) << qint64(0) << -1 << "x";
    QTest::newRow("length") << "x=length:1000000000" << true << int(Fault::Kind::Length) << qint64(1000000000) << -1 << "x";
    QTest::newRow("redirect") << "x=redirect:127.0.0.2:8080" << true << int(Fault::Kind::Redirect) << qint64(0) << -1 << "x";
    // The colons inside the brackets belong to the address, and the port follows the last one. The
    // "*2" is taken off as the count and is not part of the target. The numeric argument stays 0
    // for redirects, as their target is text.
    QTest::newRow("redirect IPv6") << "x=redirect:[::1]:8080*2" << true << int(Fault::Kind::Redirect) << qint64(0) << 2 << "x";
    QTest::newRow("empty") << "x=empty" << true << int(Fault::Kind::Empty) << qint64(0) << -1 << "x";
    QTest::newRow("stale") << "x=stale" << true << int(Fault::Kind::Stale) << qint64(0) << -1 << "x";
    QTest::newRow("expire") << "x=expire*1" << true << int(Fault::Kind::Expire) << qint64(0) << 1 << "x";
    // In rows marked invalid the remaining columns are fillers, since the test stops before it
    // reads them. They are present because a row needs a value for each column.
    QTest::newRow("status 200") << "x=status:200" << false << 0 << qint64(0) << 0 << "";
    QTest::newRow("status 302") << "x=status:302" << false << 0 << qint64(0) << 0 << "";
    QTest::newRow("redirect without port") << "x=redirect:127.0.0.2" << false << 0 << qint64(0) << 0 << "";
    QTest::newRow("redirect with a path") << "x=redirect:host/x:80" << false << 0 << qint64(0) << 0 << "";
    QTest::newRow("trickle without interval") << "x=trickle" << false << 0 << qint64(0) << 0 << "";
    QTest::newRow("zero length") << "x=length:0" << false << 0 << qint64(0) << 0 << "";
    QTest::newRow("no mode") << "nothing" << false << 0 << qint64(0) << 0 << "";
    QTest::newRow("unknown mode") << "x=explode" << false << 0 << qint64(0) << 0 << "";
    QTest::newRow("status not an error") << "x=status:200" << false << 0 << qint64(0) << 0 << "";
    QTest::newRow("zero count") << "x=hang*0" << false << 0 << qint64(0) << 0 << "";
    QTest::newRow("argument on plain mode") << "x=hang:5" << false << 0 << qint64(0) << 0 << "";
    // The expression between "re:" and the last equals sign is "([", which does not compile. It is
    // refused when the option is parsed and not at the first request.
    QTest::newRow("bad regex") << "re:([=hang" << false << 0 << qint64(0) << 0 << "";
    QTest::newRow("empty pattern") << "=hang" << false << 0 << qint64(0) << 0 << "";
}

void tst_CameraSim::faultParse()
{
    QFETCH(QString, option);
    QFETCH(bool, valid);
    QString error;
    const auto fault = Fault::parseOption(option, &error);
    QCOMPARE(fault.has_value(), valid);
    if (!valid) {
        // A refused option has to explain itself. The return is needed too, because the fault
        // holds no value in this case and the lines below read from it.
        QVERIFY(!error.isEmpty());
        return;
    }
    QTEST(int(fault->kind), "kind");
    QTEST(fault->argument, "argument");
    QTEST(fault->remaining, "remaining");
    QTEST(fault->match, "match");
}

void tst_CameraSim::faultCounts()
{
    QString error;
    FaultList faults;
    // The order of appending is the order of preference. Both faults match the request, and the
    // first hides the second until its two uses are gone. The options are known to be valid, so
    // the results are read without a check.
    faults.append(*Fault::parseOption("re:group=Motion$=status:503*2", &error));
    faults.append(*Fault::parseOption("group=Motion=delay:10", &error));
    const QByteArray motion = "/axis-cgi/admin/param.cgi?action=list&group=Motion";
    QCOMPARE(int(faults.take(motion)->kind), int(Fault::Kind::Status));
    QCOMPARE(int(faults.take(motion)->kind), int(Fault::Kind::Status));
    // Used up: the next matching fault applies.
    QCOMPARE(int(faults.take(motion)->kind), int(Fault::Kind::Delay));
    // The plain pattern is looked for anywhere in the request, so "group=Motion" also matches
    // "group=Motion.M0". This fault has no count and keeps applying.
    QCOMPARE(int(faults.take(motion + ".M0")->kind), int(Fault::Kind::Delay));
    QVERIFY(!faults.take("/axis-cgi/admin/param.cgi?action=list&group=Image"));
}

void tst_CameraSim::stateFileRoundTrip()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString error;
    StateFile state;
    state.parameters = smallCamera().parameters();
    // Quotes, a non-ASCII letter and the query characters test the JSON escaping. The mark U+FEFF
    // at both ends of the next value would be lost if the text were trimmed or treated as having a
    // byte order mark.
    state.parameters.append({QStringLiteral("Motion.M1.Text"), QStringLiteral("S\u00fcd \"quoted\" a=b&c")});
    state.parameters.append({QStringLiteral("Motion.M1.Mark"), QStringLiteral("\ufeffmarked\ufeff")});
    state.faults.append(*Fault::parse("group=Motion", "status:500*3", &error));
    QVERIFY2(state.save(dir.filePath("state.json"), &error), qPrintable(error));

    StateFile loaded;
    QVERIFY2(StateFile::load(dir.filePath("state.json"), &loaded, &error), qPrintable(error));
    // The comparison covers names, values and order. Order has to survive saving, since listings
    // follow it.
    QCOMPARE(loaded.parameters, state.parameters);
    QCOMPARE(loaded.faults.size(), 1);
    // The mode comes back as the text it was given, and the count is parsed from it again, so both
    // are checked.
    QCOMPARE(loaded.faults.first().mode, QStringLiteral("status:500*3"));
    QCOMPARE(loaded.faults.first().remaining, 3);
}

void tst_CameraSim::stateFileErrors_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("not json") << QByteArray("{");
    QTest::newRow("array") << QByteArray("[]");
    QTest::newRow("parameters not array") << QByteArray(R"({"parameters": {}})");
    QTest::newRow("number value") << QByteArray(R"({"parameters": [{"name": "A.B", "value": 1}]})");
    // "A..B" has an empty component between its dots, which leaves nothing for a group or a star
    // to match.
    QTest::newRow("empty component") << QByteArray(R"({"parameters": [{"name": "A..B", "value": ""}]})");
    // A name may occur only once in a file, even when the values differ, so neither of the two is
    // silently preferred.
    QTest::newRow("twice") << QByteArray(R"({"parameters": [{"name": "A", "value": ""}, {"name": "A", "value": "x"}]})");
    QTest::newRow("bad fault") << QByteArray(R"({"faults": [{"match": "x", "mode": "melt"}]})");
}

void tst_CameraSim::stateFileErrors()
{
    QFETCH(QByteArray, json);
    StateFile state;
    QString error;
    // Failure shows in the return value, and the message must not be empty. The wording is left
    // open, so messages can be reworded without touching this test.
    QVERIFY(!StateFile::parse(json, &state, &error));
    QVERIFY(!error.isEmpty());
}

void tst_CameraSim::sampleState()
{
    StateFile state;
    QString error;
    // KESTRUNE_TEST_DATA has to be a string literal defined by the build, because it is joined to
    // the file name when the code is compiled.
    QVERIFY2(StateFile::load(QStringLiteral(KESTRUNE_TEST_DATA "/camera-sample.json"), &state, &error), qPrintable(error));
    CameraParameters camera;
    camera.setParameters(state.parameters);
    // Replies carry values without any encoding: the equals sign, ampersand, percent and plus
    // signs appear as stored. The windows run M0, M3, M10, so the sample also has gaps in its
    // numbering.
    QCOMPARE(camera.handle("action=list&group=Motion.*.Name").body,
             QStringLiteral("Motion.M0.Name=front_door\nMotion.M3.Name=a=b\nMotion.M10.Name=back_yard & gate\n"
                            "Motion.M11.Name=50% tree+shadow\nMotion.M12.Name=Einfahrt S\u00fcd\n").toUtf8());
    QCOMPARE(names(camera.list("EventServers.TCP.*.Name")), (QStringList{"EventServers.TCP.T0.Name", "EventServers.TCP.T1.Name"}));
    QCOMPARE(names(camera.list("Event.*.Actions.*.Server")),
             (QStringList{"Event.E0.Actions.A0.Server", "Event.E0.Actions.A1.Server", "Event.E1.Actions.A0.Server"}));
    // Every object holds what its template makes.
    for (const char *window : {"M0", "M3", "M10", "M11", "M12"})
        QCOMPARE(camera.list(QStringLiteral("Motion.") + QLatin1String(window)).size(), 9);
}

void tst_CameraSim::basicAuth_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("user");

    // Both the user and the password contain colons. Cutting the decoded text at the first colon
    // would give the user "ad", while "ad:min" is expected here.
    const QByteArray good = "Basic " + QByteArray("ad:min:pa:ss w@rd").toBase64();
    QTest::newRow("good") << good << true << "ad:min";
    QTest::newRow("scheme case") << ("basic " + QByteArray("ad:min:pa:ss w@rd").toBase64()) << true << "ad:min";
    // The name a client claims is reported even when the password is wrong, so it must not be
    // taken as proof of who is asking. That answer comes from check alone.
    QTest::newRow("wrong password") << ("Basic " + QByteArray("ad:min:pa:ss").toBase64()) << false << "ad:min";
    QTest::newRow("other user") << ("Basic " + QByteArray("guest:pa:ss w@rd").toBase64()) << false << "guest";
    QTest::newRow("not base64") << QByteArray("Basic %%%") << false << "";
    QTest::newRow("none") << QByteArray() << false << "";
    // A Digest header does not satisfy a camera in Basic mode, but the user name can still be read
    // from it.
    QTest::newRow("digest header") << QByteArray(R"(Digest username="ad:min")") << false << "ad:min";
}

void tst_CameraSim::basicAuth()
{
    QFETCH(QByteArray, header);
    QFETCH(bool, accepted);
    QFETCH(QString, user);
    HttpAuth auth(HttpAuth::Mode::Basic, "ad:min", "pa:ss w@rd");
    QCOMPARE(auth.check(header, "GET", "/") == HttpAuth::Verdict::Accepted, accepted);
    QCOMPARE(auth.claimedUser(header), user);
    // No part of the password may end up in the claimed name, which could happen if the text were
    // cut at the wrong colon.
    QVERIFY(!auth.claimedUser(header).contains("w@rd"));
}

// The worked example of the Digest scheme's own documents.
static const QByteArray knownDigest =
    R"(Digest username="Mufasa", realm="testrealm@host.com", nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", )"
    R"(uri="/dir/index.html", qop=auth, nc=00000001, cnonce="0a4f113b", response="6629fae49393a05397450978507c4ef1", )"
    R"(opaque="5ccc069c403ebaf9f0171e9517f40e41")";

void tst_CameraSim::digestKnownAnswer()
{
    // The nonce is passed in here instead of being generated, because the known response was
    // computed for this one nonce and realm.
    HttpAuth auth(HttpAuth::Mode::Digest, "Mufasa", "Circle Of Life", "testrealm@host.com",
                  "dcd98b7102dd2f0e8b11d0f600bfb0c093");
    // The method is part of the hash, so a response made for GET fails for POST. The order of the
    // two checks matters as well: a refused header must not use up its count, or the GET with the
    // same nc would be rejected as a repeat.
    QCOMPARE(auth.check(knownDigest, "POST", "/dir/index.html"), HttpAuth::Verdict::Refused);
    QCOMPARE(auth.check(knownDigest, "GET", "/dir/index.html"), HttpAuth::Verdict::Accepted);
    QCOMPARE(auth.claimedUser(knownDigest), QStringLiteral("Mufasa"));
    QVERIFY(auth.challenge().contains(R"(qop="auth")"));
}

// Digest as older cameras ask for it: no qop, so the response is MD5(HA1:nonce:HA2).
void tst_CameraSim::digestWithoutQop()
{
    HttpAuth auth(HttpAuth::Mode::Digest, "Mufasa", "Circle Of Life", "testrealm@host.com",
                  "dcd98b7102dd2f0e8b11d0f600bfb0c093");
    auth.setDigestQop(false);
    // The challenge and the check have to agree. With qop switched off, the challenge does not
    // offer it and headers without it are accepted.
    QVERIFY(!auth.challenge().contains("qop"));
    const QByteArray header = R"(Digest username="Mufasa", realm="testrealm@host.com", nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", )"
                              R"(uri="/dir/index.html", response="670fd8c2df070c60b045671b8b24ff02")";
    QCOMPARE(auth.check(header, "GET", "/dir/index.html"), HttpAuth::Verdict::Accepted);
    // The header is unchanged, but the request is for another target than the uri it was computed
    // for.
    QCOMPARE(auth.check(header, "GET", "/dir/other.html"), HttpAuth::Verdict::Refused);
    // A header with qop answers a challenge this camera did not make.
    QCOMPARE(auth.check(knownDigest, "GET", "/dir/index.html"), HttpAuth::Verdict::Refused);
    HttpAuth strict(HttpAuth::Mode::Digest, "Mufasa", "Circle Of Life", "testrealm@host.com",
                    "dcd98b7102dd2f0e8b11d0f600bfb0c093");
    // The reverse case: a camera that asks for qop does not accept the older form without nc and
    // cnonce, although the password behind it is right.
    QCOMPARE(strict.check(header, "GET", "/dir/index.html"), HttpAuth::Verdict::Refused);
}

void tst_CameraSim::digestRejects_data()
{
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("to");
    QTest::newRow("wrong response") << QByteArray("6629fae4") << QByteArray("6629fae5");
    QTest::newRow("other nonce") << QByteArray("nonce=\"dcd98b") << QByteArray("nonce=\"dcd98c");
    QTest::newRow("other realm") << QByteArray("testrealm@") << QByteArray("otherrealm@");
    QTest::newRow("other user") << QByteArray("Mufasa") << QByteArray("Simba");
    QTest::newRow("other qop") << QByteArray("qop=auth,") << QByteArray("qop=auth-int,");
    QTest::newRow("other nc") << QByteArray("nc=00000001") << QByteArray("nc=00000002");
    QTest::newRow("basic scheme") << QByteArray("Digest ") << QByteArray("Basic ");
}

void tst_CameraSim::digestRejects()
{
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, to);
    // A new authenticator per row means that nc 1 has not been used before, so the refusal comes
    // from the altered field and not from a repeated count.
    HttpAuth auth(HttpAuth::Mode::Digest, "Mufasa", "Circle Of Life", "testrealm@host.com",
                  "dcd98b7102dd2f0e8b11d0f600bfb0c093");
    QByteArray header = knownDigest;
    // Guards the rows themselves. If the text to replace were not in the header, the header would
    // go out unaltered and the row would not test what its name says.
    QVERIFY(header.contains(from));
    header.replace(from, to);
    QCOMPARE(auth.check(header, "GET", "/dir/index.html"), HttpAuth::Verdict::Refused);
}

namespace {

QByteArray nonceOf(const QByteArray &challenge)
{
    // The 7 is the length of nonce=" with its quote, so the index points at the first character of
    // the nonce. The challenge has to contain a quoted nonce, as a missing one is not checked for.
    const qsizetype start = challenge.indexOf("nonce=\"") + 7;
    return challenge.mid(start, challenge.indexOf('"', start) - start);
}

// A Digest header for GET TARGET as a client computes it.
QByteArray digestHeader(const QByteArray &nonce, const QByteArray &target, quint64 count,
                        const QByteArray &password = "pw", const QByteArray &headerUri = QByteArray())
{
    // nc is written as eight hexadecimal digits, so a count of 40 becomes 00000028. The same text
    // goes into the hash and into the header, since the response is computed over it.
    const QByteArray nc = QByteArray::number(count, 16).rightJustified(8, '0');
    const QByteArray ha1 = HttpAuth::md5Hex("root:kestrune-camera:" + password);
    // The response is always computed for the target, even when another headerUri is given. That
    // makes a header whose hash fits the request while its uri field names something else.
    const QByteArray response = HttpAuth::md5Hex(ha1 + ':' + nonce + ':' + nc + ":c1:auth:" + HttpAuth::md5Hex("GET:" + target));
    return "Digest username=\"root\", realm=\"kestrune-camera\", nonce=\"" + nonce + "\", uri=\""
        + (headerUri.isNull() ? target : headerUri) + "\", qop=auth, nc=" + nc + ", cnonce=\"c1\", response=\"" + response + '"';
}

} // namespace

// Steps against one nonce: "count" sends a good header with that nc,
// "wait MS" moves the clock; each step's verdict is checked.
void tst_CameraSim::digestStrictness_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QList<int>>("verdicts"); // HttpAuth::Verdict per step that sends

    using V = HttpAuth::Verdict;
    // The verdicts are turned into plain ints, so that the table column and the list of results
    // are both QList<int> and can be compared directly.
    const auto v = [](std::initializer_list<V> list) {
        QList<int> out;
        for (V verdict : list)
            out.append(int(verdict));
        return out;
    };
    // Counts may jump: 7 follows 3 and is still accepted, although the test allows just four uses.
    // What is limited is the number of accepted requests, not the value of nc.
    QTest::newRow("counts that grow") << QStringList{"1", "2", "3", "7"} << v({V::Accepted, V::Accepted, V::Accepted, V::Accepted});
    QTest::newRow("a header sent again") << QStringList{"1", "1"} << v({V::Accepted, V::Refused});
    // Requests may overtake each other, so 2 is accepted after 3 as long as it is new. The second
    // 2 is a repeat and is refused, which means that used counts below the highest one are
    // remembered.
    QTest::newRow("late but new count") << QStringList{"1", "3", "2", "2"} << v({V::Accepted, V::Accepted, V::Accepted, V::Refused});
    // A count too far behind the highest one is refused even if it was never used. Here 5 comes 35
    // behind 40.
    QTest::newRow("far behind the highest") << QStringList{"40", "5"} << v({V::Accepted, V::Refused});
    QTest::newRow("count zero") << QStringList{"0"} << v({V::Refused});
    // The limit is set to four uses, so the fifth good header gets Stale, which tells the client
    // to go on with a new nonce, and not Refused.
    QTest::newRow("used up by count") << QStringList{"1", "2", "3", "4", "5"}
                                      << v({V::Accepted, V::Accepted, V::Accepted, V::Accepted, V::Stale});
    // The nonce is made at 1000 and lives for 10000. After the first wait it is 9999 old and still
    // good. One more unit makes it exactly 10000 old, and from then on it is stale. The waits give
    // no verdict, so six steps lead to four.
    QTest::newRow("used up by time") << QStringList{"1", "wait 9999", "2", "wait 1", "3", "4"}
                                     << v({V::Accepted, V::Accepted, V::Stale, V::Stale});
    // Stale would tell the client that its password was right, so a wrong password has to give
    // Refused even when the nonce is too old.
    QTest::newRow("wrong password on a stale nonce") << QStringList{"wait 10000", "bad 1"} << v({V::Refused});
    // The failed attempt leaves count 1 unused, so the good header with the same count is accepted
    // afterwards.
    QTest::newRow("wrong password") << QStringList{"bad 1", "1"} << v({V::Refused, V::Accepted});
    QTest::newRow("uri of another request") << QStringList{"other 1"} << v({V::Refused});
    QTest::newRow("forged nonce") << QStringList{"forged 1"} << v({V::Refused});
}

void tst_CameraSim::digestStrictness()
{
    QFETCH(QStringList, steps);
    QFETCH(QList<int>, verdicts);
    qint64 now = 1000;
    HttpAuth auth(HttpAuth::Mode::Digest, "root", "pw");
    // The clock reads the local variable by reference, so the test moves time by adding to it and
    // never has to wait. It is installed before the challenge is made, so that the nonce's age is
    // counted from 1000.
    auth.setClock([&now] { return now; });
    auth.setNonceUses(4);
    auth.setNonceLifetime(10000);
    const QByteArray nonce = nonceOf(auth.challenge());
    const QByteArray target = "/axis-cgi/admin/param.cgi?action=list&group=Motion";
    QList<int> actual;
    for (const QString &step : steps) {
        // Takes the last word of the step, which is the whole step when it has no space: "3" gives
        // 3, and "wait 9999" gives 9999.
        const QString count = step.section(u' ', -1);
        QByteArray header = digestHeader(nonce, target, count.toULongLong());
        // A wait moves the clock and skips the check, which keeps the results in line with the
        // verdicts column.
        if (step.startsWith(u"wait")) {
            now += count.toLongLong();
            continue;
        }
        if (step.startsWith(u"bad"))
            header = digestHeader(nonce, target, count.toULongLong(), "wrong");
        if (step.startsWith(u"other"))
            header = digestHeader(nonce, target, count.toULongLong(), "pw", target + "&x");
        if (step.startsWith(u"forged"))
            header = digestHeader(QByteArray(32, 'a'), target, count.toULongLong());
        actual.append(int(auth.check(header, "GET", target)));
    }
    QCOMPARE(actual, verdicts);
}

// However many challenges came since, a nonce of ours is told apart from a forged one.
void tst_CameraSim::digestForgottenNonceIsStale()
{
    HttpAuth auth(HttpAuth::Mode::Digest, "root", "pw");
    const QByteArray first = nonceOf(auth.challenge());
    // Makes as many further challenges as the authenticator remembers nonces, which pushes the
    // first one out of its memory. It must still be recognised as its own and answered with Stale.
    for (int i = 0; i < HttpAuth::rememberedNonces; ++i)
        auth.challenge();
    const QByteArray target = "/axis-cgi/admin/param.cgi?action=list";
    QCOMPARE(auth.check(digestHeader(first, target, 1), "GET", target), HttpAuth::Verdict::Stale);
    QByteArray forged = first;
    // Changes one character in the middle and makes sure that it really differs: an "a" becomes
    // "b", and anything else becomes "a". Such a nonce is forged, so it has to be refused and not
    // called stale.
    forged[20] = forged[20] == 'a' ? 'b' : 'a';
    QCOMPARE(auth.check(digestHeader(forged, target, 1), "GET", target), HttpAuth::Verdict::Refused);
    // After many challenges, a stale answer and a refused one, a new nonce still works with its
    // count starting at 1.
    const QByteArray fresh = nonceOf(auth.challenge(true));
    QCOMPARE(auth.check(digestHeader(fresh, target, 1), "GET", target), HttpAuth::Verdict::Accepted);
}

void tst_CameraSim::stateFileKeepsByteOrderMark()
{
    StateFile state;
    QString error;
    // Written by hand, with a mark before the document and one starting a value.
    QVERIFY2(StateFile::parse("\xef\xbb\xbf{\"parameters\": [{\"name\": \"A.B\", \"value\": \"\xef\xbb\xbfx\"}]}", &state, &error),
             qPrintable(error));
    // The mark before the document is skipped, but the one inside the value is kept. value(0)
    // gives an empty parameter if the list is empty, so a failed parse shows up as a failed
    // comparison and not as a crash.
    QCOMPARE(state.parameters.value(0).value, QStringLiteral("\ufeffx"));
}

// Runs the tests without creating an application object, so code tested here must not depend on
// one.
QTEST_APPLESS_MAIN(tst_CameraSim)
// A state file's options are kept when the state is written back; where the state comes
// from is the command line's alone.
void tst_CameraSim::stateFileOptions()
{
    StateFile state;
    QString error;
    QVERIFY2(StateFile::parse(R"({"options": ["--charset", "iso-8859-1", "--no-final-line-break"], "parameters": []})", &state, &error),
             qPrintable(error));
    QCOMPARE(state.options, (QStringList{"--charset", "iso-8859-1", "--no-final-line-break"}));
    StateFile again;
    // Goes through toJson and back without a file, which shows that the options are written out in
    // a form that parse accepts, in the same order.
    QVERIFY(StateFile::parse(state.toJson(), &again, &error));
    QCOMPARE(again.options, state.options);
    // An option about where the state is kept is refused inside a state file. The next two lines
    // refuse an entry that is not a string, and a bare string in place of the array.
    QVERIFY(!StateFile::parse(R"({"options": ["--save-state", "x.json"]})", &again, &error));
    QVERIFY(!StateFile::parse(R"({"options": [3]})", &again, &error));
    QVERIFY(!StateFile::parse(R"({"options": "--crlf"})", &again, &error));
}

#include "tst_camerasim.moc"
