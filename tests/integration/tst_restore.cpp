/*
 * Checks that a camera's configuration survives being captured to a file, wiped and restored,
 * using a simulated camera in place of a device. A parameter list is written as JSON state for
 * CameraSim, and roundTrip() lists the camera, captures and saves it, resets it, loads the file,
 * sends the requests and lists it again. objectsOf() turns both listings into objects whose
 * identities do not depend on token numbers, and differences() compares them as lines of text. The
 * last two tests stop after the capture and look at the document and the omissions instead.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include "camerasim.h"
#include "testutil.h"
#include <Kestrune/kestrune.h>

using Controller = Kestrune::Kestrune;

namespace {

const QString RealisticSample = QStringLiteral(KESTRUNE_TEST_DATA "/../../src/tools/kestrune-camera/samples/realistic-camera.json");

// Text that does not parse as JSON gives an empty list rather than an error, so a broken sample
// shows up in the callers' later checks. File order is kept.
Parameters readSample(const QString &path)
{
    Parameters parameters;
    const QJsonArray list = QJsonDocument::fromJson(readFile(path)).object().value("parameters").toArray();
    for (const QJsonValue &entry : list)
        parameters.append({entry["name"].toString(), entry["value"].toString()});
    return parameters;
}

// Works on its own copy, so the caller's list stays whole. A name matches anywhere unless the
// expression is anchored.
Parameters without(Parameters parameters, const QRegularExpression &names)
{
    parameters.erase(std::remove_if(parameters.begin(), parameters.end(),
                                    [&](const QPair<QString, QString> &p) { return names.match(p.first).hasMatch(); }),
                     parameters.end());
    return parameters;
}

// A camera numbered without gaps: a restore onto a reset camera gives back its tokens.
Parameters compactCamera()
{
    Parameters parameters = {{"Image.I0.Appearance.Resolution", "1280x720"}, {"Image.I0.Appearance.Rotation", "90"}};
    // Twelve windows give M10 and M11, which sort before M2 as text. A restore that ordered tokens
    // as text would number these windows differently.
    for (int i = 0; i < 12; ++i) {
        const QString w = QStringLiteral("Motion.M%1.").arg(i);
        parameters += {{w + "Name", QStringLiteral("Window %1").arg(i)}, {w + "Left", "0"}, {w + "Top", "0"},
                       {w + "Right", "9999"}, {w + "Bottom", "9999"}, {w + "WindowType", "include"},
                       {w + "Sensitivity", "90"}, {w + "History", "90"}, {w + "ObjectSize", "15"}};
    }
    for (int i = 0; i < 2; ++i) {
        const QString t = QStringLiteral("EventServers.TCP.T%1.").arg(i);
        parameters += {{t + "Name", QStringLiteral("Server %1").arg(i)}, {t + "Address", "192.0.2.5"}, {t + "Port", "8000"}};
    }
    for (int i = 0; i < 2; ++i) {
        const QString e = QStringLiteral("Event.E%1.").arg(i);
        // E0 refers to M3 and E1 to M11, so one reference has a one-digit token and the other a
        // two-digit one.
        parameters += {{e + "Name", QStringLiteral("Event %1").arg(i)}, {e + "Type", "T"}, {e + "Enabled", "yes"},
                       {e + "HWInputs", "xxxx"}, {e + "Window", i ? "M11" : "M3"}};
        for (int a = 0; a < 2; ++a) {
            const QString p = e + QStringLiteral("Actions.A%1.").arg(a);
            // The server alternates with event and action: E0 uses T0 then T1, and E1 uses T1 then
            // T0. Swapped actions or events would therefore show in the Server values.
            parameters += {{p + "Protocol", "TCP"}, {p + "Name", QStringLiteral("Action %1.%2").arg(i).arg(a)},
                           {p + "Server", QStringLiteral("T%1").arg((i + a) % 2)}, {p + "Message", ""}};
        }
    }
    return parameters;
}

// What the simulated camera's templates give every new object.
const QMap<QString, QMap<QString, QString>> &templateDefaults()
{
    // Keyed by the kind words that objectsOf() puts into its identities. Images have no entry, so
    // a parameter that an image gains is reported whatever its value.
    static const QMap<QString, QMap<QString, QString>> defaults = {
        {"Motion", {{"Name", ""}, {"Left", "0"}, {"Top", "0"}, {"Right", "9999"}, {"Bottom", "9999"},
                    {"WindowType", "include"}, {"Sensitivity", "90"}, {"History", "90"}, {"ObjectSize", "15"}}},
        {"EventServer", {{"Name", ""}, {"Address", ""}, {"Port", "8000"}}},
        {"Event", {{"Name", ""}, {"Type", "T"}, {"Enabled", "yes"}, {"HWInputs", "xxxx"}}},
        {"Action", {{"Protocol", "TCP"}, {"Name", ""}, {"Server", ""}, {"Message", ""}}},
    };
    return defaults;
}

using Objects = QMap<QString, QMap<QString, QString>>; // identity -> path -> value

// Drops the leading letter and compares by number: M10 gives 10 and sorts after M2, where text
// order would put it first.
int tokenNumber(const QString &token)
{
    return token.mid(1).toInt();
}

/**
 * The camera's objects with identities that survive a renumbering: by kind and rank in
 * token order (or by name), an action under its event's identity, and each reference
 * shown as the identity of what it names.
 */
Objects objectsOf(const QStringList &lines, bool byName)
{
    // The alternative for actions must stand before the one for plain events. Otherwise
    // "Event.E1.Actions.A0.Name" would match as event E1 with the path "Actions.A0.Name". The path
    // ends at the first "=", so a value may hold more of them. Settings of a group itself, such as
    // Motion.MaxWindows, have no token and do not match.
    static const QRegularExpression pattern(QStringLiteral(
        "^(?:root\\.)?(?:(Image)\\.(I\\d+)|(Motion)\\.(M\\d+)|EventServers\\.TCP\\.(T\\d+)|Event\\.(E\\d+)\\.Actions\\.(A\\d+)|Event\\.(E\\d+))\\.([^=]+)=(.*)$"));
    QMap<QString, QMap<QString, QString>> raw; // "Motion M3", "Action E1 A0"
    for (const QString &line : lines) {
        const QRegularExpressionMatch m = pattern.match(line);
        if (!m.hasMatch())
            continue;
        QString key;
        if (!m.captured(2).isEmpty())
            key = "Image " + m.captured(2);
        else if (!m.captured(4).isEmpty())
            key = "Motion " + m.captured(4);
        else if (!m.captured(5).isEmpty())
            key = "EventServer " + m.captured(5);
        else if (!m.captured(7).isEmpty())
            key = "Action " + m.captured(6) + " " + m.captured(7);
        else
            key = "Event " + m.captured(8);
        raw[key].insert(m.captured(9), m.captured(10));
    }

    // Ranks in token order, per kind and, for actions, per event.
    QMap<QString, QStringList> tokens;
    // Everything but the last word is the group: "Motion M3" files M3 under "Motion", while
    // "Action E1 A0" files A0 under "Action E1", so that actions are ranked within their own
    // event.
    for (auto it = raw.cbegin(); it != raw.cend(); ++it) {
        const QStringList parts = it.key().split(' ');
        tokens[parts.mid(0, parts.size() - 1).join(' ')].append(parts.last());
    }
    for (QStringList &list : tokens)
        std::sort(list.begin(), list.end(), [](const QString &a, const QString &b) { return tokenNumber(a) < tokenNumber(b); });
    // A std::function because it calls itself for actions. With windows M0, M2 and M10, "Motion
    // M10" becomes "Motion #2"; "Action E1 A0" becomes the identity of E1 followed by "Action #0".
    // Images keep their token.
    std::function<QString(const QString &)> identity = [&](const QString &key) -> QString {
        const QStringList parts = key.split(' ');
        const QString group = parts.mid(0, parts.size() - 1).join(' ');
        if (parts.first() == "Image")
            return key;
        // By name, two objects of one kind with the same name, or with none, share an identity,
        // and the later one replaces the earlier in the result. Ranks are distinct within a group.
        const QString own = byName ? '"' + raw.value(key).value("Name") + '"'
                                   : QStringLiteral("#%1").arg(tokens.value(group).indexOf(parts.last()));
        if (parts.first() == "Action")
            return identity("Event " + parts.at(1)) + " Action " + own;
        return parts.first() + ' ' + own;
    };

    Objects objects;
    for (auto it = raw.cbegin(); it != raw.cend(); ++it) {
        QMap<QString, QString> parameters = it.value();
        // A reference is replaced when the object it names is in the listing. A dangling one keeps
        // its raw token, so it is still compared as text.
        if (it.key().startsWith("Action") && raw.contains("EventServer " + parameters.value("Server")))
            parameters["Server"] = "-> " + identity("EventServer " + parameters.value("Server"));
        // The space after "Event" matters: without it, keys of the kind "EventServer" would match
        // too.
        if (it.key().startsWith("Event ") && raw.contains("Motion " + parameters.value("Window")))
            parameters["Window"] = "-> " + identity("Motion " + parameters.value("Window"));
        objects.insert(identity(it.key()), parameters);
    }
    return objects;
}

// The differences between the camera before and after, but for the template's defaults,
// which every new object gets whether or not the captured one had them.
QStringList differences(const Objects &before, const Objects &after)
{
    // An object missing afterwards gives one line and its parameters are not compared. For objects
    // on both sides, the first inner loop finds changed or lost parameters and the second finds
    // gained ones. An empty result means the two sides agree.
    QStringList result;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!after.contains(it.key())) {
            result.append("missing " + it.key());
            continue;
        }
        const QMap<QString, QString> now = after.value(it.key());
        for (auto p = it->cbegin(); p != it->cend(); ++p) {
            if (now.value(p.key(), "<none>") != p.value())
                result.append(QStringLiteral("%1 %2: %3 -> %4").arg(it.key(), p.key(), p.value(), now.value(p.key(), "<none>")));
        }
        const QMap<QString, QString> defaults = templateDefaults().value(it.key().section(' ', -2, -2));
        for (auto p = now.cbegin(); p != now.cend(); ++p) {
            if (!it->contains(p.key()) && defaults.value(p.key(), "<none>") != p.value())
                result.append(QStringLiteral("%1 %2: new %3").arg(it.key(), p.key(), p.value()));
        }
    }
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (!before.contains(it.key()))
            result.append("extra " + it.key());
    }
    return result;
}

// The objects' paths ("Motion.M10", "Event.E3.Actions.A2"), sorted, each once.
QStringList tokensOf(const QStringList &lines)
{
    // The closing dot makes the token match whole. The optional action part is greedy, so a line
    // of an action yields the action's path and not that of its event.
    static const QRegularExpression object(
        QStringLiteral("^(?:root\\.)?((?:Image|Motion)\\.[A-Z]\\d+|EventServers\\.TCP\\.T\\d+|Event\\.E\\d+(?:\\.Actions\\.A\\d+)?)\\."));
    QStringList paths;
    for (const QString &line : lines) {
        const QRegularExpressionMatch m = object.match(line);
        if (m.hasMatch())
            paths.append(m.captured(1));
    }
    paths.removeDuplicates();
    // Text order, with M10 before M2, is enough here because both listings compared are sorted the
    // same way.
    paths.sort();
    return paths;
}

// Keeps the query after the "?", in the order of the log. Without a "?", indexOf() gives -1 and
// the whole request is kept.
QStringList listRequests(const CameraSim &camera)
{
    QStringList result;
    for (const QString &request : camera.requests()) {
        if (request.contains("action=list"))
            result.append(request.mid(request.indexOf('?') + 1));
    }
    return result;
}

// Filled step by step, so an early return leaves the later members empty: an empty before means
// that the simulator did not start or listed nothing.
struct RoundTrip {
    QStringList before;
    QStringList after;
    // One entry per failed request: the query, " | " and the error text.
    QStringList failures;
    QStringList captureLists;
    QByteArray file;
};

// Runs one whole cycle against a fresh simulator. The options go to the simulator as they are, and
// each fault becomes its own "--fault" pair.
RoundTrip roundTrip(const Parameters &state, const QStringList &options = {}, const QStringList &faults = {})
{
    RoundTrip result;
    QTemporaryDir dir;
    const QString statePath = dir.filePath("state.json");
    writeCameraState(statePath, state);
    QStringList arguments = QStringList{"--state", statePath} + options;
    for (const QString &fault : faults)
        arguments += {"--fault", fault};
    // Declared after the temporary directory, so it is destroyed before the directory holding its
    // state file is removed.
    CameraSim camera;
    if (!camera.start(arguments))
        return result;
    result.before = camera.list(QString());

    QNetworkAccessManager manager;
    Controller controller(&manager);
    controller.init(camera.address(), QString(), QString());
    // Must come before getConfig(), since the mode decides which format is captured.
    controller.setFaithful(true);
    QObject::connect(&controller, &Controller::requestFailed, &controller,
                     [&](const QString &url, const QString &error) { result.failures.append(url.section('?', 1) + " | " + error); });
    // Emptied so that the list requests read below stem from the capture alone; they are read
    // before the reset and restore can add their own.
    camera.clearLog();
    controller.getConfig();
    result.captureLists = listRequests(camera);
    const QString file = dir.filePath("camera.xml");
    controller.saveConfig(file);
    result.file = readFile(file);
    // The capture has to be on disk by now, because setConfig() reads the camera's old state back
    // from that file.
    controller.resetConfig();
    if (!controller.setConfig(file))
        return result;
    controller.startRequests();
    result.after = camera.list(QString());
    return result;
}

} // namespace

// Holds no members: each test starts its own simulator and controller, so tests do not depend on
// each other's order.
class TestRestore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { installRecordingHandler(); }
    void restoreGivesTheSameObjects_data();
    void restoreGivesTheSameObjects();
    void refusedAddSkipsDependents_data();
    void refusedAddSkipsDependents();
    void omissionsAreReported();
    void defaultModeIsUnchanged();
};

void TestRestore::restoreGivesTheSameObjects_data()
{
    QTest::addColumn<Parameters>("state");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("sameTokens");

    // Gaps of every kind (M0 M2 M10, T1 T4, E0 E1 E3, E3 with only A2): placeholders
    // keep every token, so a parameter outside the table of references (SWInput) still
    // names the same window.
    const Parameters sample = readSample(RealisticSample);
    // SWInput is not a reference the restore rewrites, so it stays right only if window M2 gets
    // the token M2 again.
    const Parameters triggered = sample + Parameters{{"Event.E1.SWInput", "M2"}};
    QTest::newRow("realistic sample: gaps, references, nested settings") << triggered << QStringList{} << true;
    QTest::newRow("leading components, CRLF") << triggered << QStringList{"--name-prefix", "root", "--crlf"} << true;
    // Takes the names from one window, one server, one event and one action. Names could not tell
    // such objects apart reliably, which is why the test identifies by rank.
    QTest::newRow("unnamed objects")
        << without(sample, QRegularExpression("^(Motion\\.M2|EventServers\\.TCP\\.T4|Event\\.E3|Event\\.E1\\.Actions\\.A1)\\.Name$"))
        << QStringList{} << true;
    QTest::newRow("no gaps, two-digit tokens") << compactCamera() << QStringList{} << true;
    // A camera that counts on from the highest token it ever gave: renumbered, references
    // of the table rewritten.
    QTest::newRow("a camera that numbers otherwise") << sample << QStringList{"--numbering", "next"} << false;
}

void TestRestore::restoreGivesTheSameObjects()
{
    QFETCH(Parameters, state);
    QFETCH(QStringList, options);
    QFETCH(bool, sameTokens);

    const RoundTrip trip = roundTrip(state, options);
    // Guards against a simulator that did not start, where empty listings would compare as equal.
    QVERIFY(!trip.before.isEmpty());
    QCOMPARE(trip.failures, QStringList());
    // One list request per group, whatever the camera holds.
    QCOMPARE(trip.captureLists, (QStringList{"action=list&group=Image", "action=list&group=Motion",
                                             "action=list&group=EventServers", "action=list&group=Event"}));
    QCOMPARE(differences(objectsOf(trip.before, false), objectsOf(trip.after, false)), QStringList());
    // Guards the comparison above: if the pattern matched nothing, two empty maps would show no
    // differences.
    QVERIFY(objectsOf(trip.before, false).size() >= 10);
    if (sameTokens)
        QCOMPARE(tokensOf(trip.after), tokensOf(trip.before));
    // A parameter outside the table of references names the same window as before.
    if (trip.before.filter("Event.E1.SWInput=M2").size() == 1) {
        QCOMPARE(trip.after.filter("Event.E1.SWInput=").size(), 1);
        // The end of the line is checked because "=M2" is also the start of "=M20".
        QVERIFY(trip.after.filter("Event.E1.SWInput=").constFirst().endsWith("=M2"));
        // The token alone proves little; M2 must also carry the same name as before.
        QCOMPARE(trip.after.filter(QRegularExpression("^(root\\.)?Motion\\.M2\\.Name=")),
                 trip.before.filter(QRegularExpression("^(root\\.)?Motion\\.M2\\.Name=")));
    }
}

void TestRestore::refusedAddSkipsDependents_data()
{
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<QStringList>("missing");
    // Counts the dependent requests held back, not the refused one. In each row it is one less
    // than the number of missing objects.
    QTest::addColumn<int>("notSent");

    QTest::newRow("first event refused")
        << QStringList{"Event.E.Name=Door%20opened=error"}
        << QStringList{"missing Event \"Door opened\"", "missing Event \"Door opened\" Action \"Tell the alarm desk\""} << 1;
    // The loss runs down two levels: the event that names the window goes, and then its two
    // actions, which makes three requests not sent.
    QTest::newRow("window refused")
        << QStringList{"Motion.M.Name=Gate=error"}
        << QStringList{"missing Motion \"Gate\"", "missing Event \"Motion at the gate\"",
                       "missing Event \"Motion at the gate\" Action \"Record the gate\"",
                       "missing Event \"Motion at the gate\" Action \"Warn the alarm desk\""}
        << 3;
    // Actions refer to servers and events do not, so both events stay and each loses one action.
    QTest::newRow("server refused")
        << QStringList{"EventServers.TCP.T.Name=Recorder=status:500"}
        << QStringList{"missing EventServer \"Recorder\"", "missing Event \"Motion at the gate\" Action \"Record the gate\"",
                       "missing Event \"Night watch\" Action \"Record the parking lot\""}
        << 2;
}

void TestRestore::refusedAddSkipsDependents()
{
    QFETCH(QStringList, faults);
    QFETCH(QStringList, missing);
    QFETCH(int, notSent);

    const RoundTrip trip = roundTrip(readSample(RealisticSample), {}, faults);
    QVERIFY(!trip.before.isEmpty());
    // Nothing went to another event or server: what is there is as before.
    QStringList expected = missing;
    expected.sort();
    // Compared by name because a missing object shifts the ranks: without M2, M10 would move from
    // #2 to #1 and be held against the wrong window.
    QStringList found = differences(objectsOf(trip.before, true), objectsOf(trip.after, true));
    found.sort();
    QCOMPARE(found, expected);
    const int skipped = int(std::count_if(trip.failures.cbegin(), trip.failures.cend(),
                                          [](const QString &f) { return f.contains(" | not sent: "); }));
    QCOMPARE(skipped, notSent);
    // The one extra failure is the refused request itself.
    QCOMPARE(trip.failures.size(), notSent + 1);
}

void TestRestore::omissionsAreReported()
{
    Parameters state = readSample(RealisticSample);
    // Adds two entries that cannot be captured and one group setting that can. The literal is
    // split after \x01 because "b" is a hex digit and would otherwise become part of the escape.
    state += {{"EventServers.HTTP.H0.Name", "Web hook"}, {"Motion.MaxWindows", "10"},
              {"Motion.M0.Note", QStringLiteral("a\x01" "b")}};
    QTemporaryDir dir;
    QVERIFY(writeCameraState(dir.filePath("state.json"), state));
    CameraSim camera;
    QVERIFY(camera.start({"--state", dir.filePath("state.json")}));
    QNetworkAccessManager manager;
    Controller controller(&manager);
    controller.init(camera.address(), QString(), QString());
    controller.setFaithful(true);
    QSignalSpy finished(&controller, &Controller::getConfigFinished);
    controller.getConfig();
    // Checked without running an event loop, so the signal has to arrive before getConfig()
    // returns.
    QCOMPARE(finished.count(), 1);
    // The order counts: it follows the capture, which asks for Motion before EventServers, not the
    // order in which the entries were added above.
    QCOMPARE(controller.omittedParameters(),
             (QStringList{"Motion.M0.Note: its value holds control characters, which a file cannot carry",
                          "EventServers.HTTP.H0.Name: an event server of a type the tool cannot add (only TCP servers)"}));
    const QString text = finished.first().first().toString();
    QVERIFY(text.contains("<Omitted parameter=\"EventServers.HTTP.H0.Name\""));
    // A setting of the group itself is kept.
    QVERIFY(text.contains(" <Motion>\n  <Parameter name=\"MaxWindows\">10</Parameter>\n </Motion>\n"));
}

void TestRestore::defaultModeIsUnchanged()
{
    // Without the faithful mode a capture is the first format, read as before.
    QTemporaryDir dir;
    QVERIFY(writeCameraState(dir.filePath("state.json"), readSample(RealisticSample)));
    CameraSim camera;
    QVERIFY(camera.start({"--state", dir.filePath("state.json")}));
    QNetworkAccessManager manager;
    Controller controller(&manager);
    controller.init(camera.address(), QString(), QString());
    QVERIFY(!controller.isFaithful());
    QSignalSpy finished(&controller, &Controller::getConfigFinished);
    camera.clearLog();
    controller.getConfig();
    QCOMPARE(finished.count(), 1);
    // The first format names an element after its parameter, where the faithful one writes
    // Parameter elements with a name attribute.
    QVERIFY(finished.first().first().toString().startsWith("<Camera>\n <Image>\n  <Resolution>1920x1080</Resolution>\n </Image>\n"));
    // The faithful mode needs exactly four list requests, one per group, so a count above four
    // shows that the other way of capturing ran.
    QVERIFY(listRequests(camera).size() > 4);
    QVERIFY(controller.omittedParameters().isEmpty());
}

// Provides a QCoreApplication, which the network classes need, without a display. The moc file is
// included below because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestRestore)
#include "tst_restore.moc"
