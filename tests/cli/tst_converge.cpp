// A change that converges: for camera states S and T, a capture of S applied onto T leaves
// the camera holding it, a second apply sends nothing, diff and plan agree with apply, and
// rollback puts a camera back exactly. Against the simulated camera over loopback.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "camerasim.h"
#include "testutil.h"

namespace {

using Run = ProgramRun;

// Runs the command line tool to its end with the given arguments. The directory passed in serves
// both for the tool's backups and as its HOME, so runs that are to find what an earlier one left
// (a backup to roll back to, the parameters learned as the camera's own) must be given the same
// directory, and runs that must not see it a fresh one.
Run runCli(const QStringList &arguments, const QString &backups)
{
    QProcessEnvironment env = toolEnvironment(backups);
    env.insert(QStringLiteral("HOME"), backups);
    return runProgram(QStringLiteral(KESTRUNE_CLI_BIN), arguments, env);
}

// A value that is missing or not an array gives an empty list, since toArray() then returns an
// empty array. An expected empty list therefore does not prove that the key was there.
QStringList strings(const QJsonValue &value)
{
    QStringList result;
    for (const QJsonValue &item : value.toArray())
        result.append(item.toString());
    return result;
}

// Turns a planned request into a pattern for the one really sent. The token of an object still to
// be added is not known when planning, so it stands as a placeholder such as {M0}, and any letter
// followed by digits may take its place; the rest must match character for character.
QRegularExpression plannedPattern(const QString &planned)
{
    QString pattern = QRegularExpression::escape(planned);
    // escape() has already put a backslash before each brace, so the search is for \{M0\} and not
    // {M0}. Searching before escaping would not do: the inserted [A-Z][0-9]+ would be escaped too
    // and match only itself.
    pattern.replace(QRegularExpression(QStringLiteral("\\\\\\{[A-Z][0-9]+\\\\\\}")), QStringLiteral("[A-Z][0-9]+"));
    // Anchored at both ends, so a request with anything extra before or after the planned text
    // does not pass.
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern));
}

using Lines = Parameters;

// "Motion.M0.Name=Door Motion.M0.Left=0": parameters separated by spaces, for the cases
// written by hand; every object holds what the camera gives each new one.
Lines parsed(const QString &text)
{
    // Each item is cut at its first '=', so a value may hold further ones but no space.
    // "Motion.M4.Name=" gives the key with an empty value, which is how the rows write an object
    // without a name.
    Lines lines;
    for (const QString &item : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const qsizetype equals = item.indexOf(QLatin1Char('='));
        lines.append({item.left(equals), item.mid(equals + 1)});
    }
    return lines;
}

// What every new object of a kind holds, as the camera adds it.
const QList<QPair<QString, QStringList>> Defaults = {
    {QStringLiteral("Motion"), {QStringLiteral("Name"), QStringLiteral("Left"), QStringLiteral("Top"), QStringLiteral("Right"),
                                QStringLiteral("Bottom"), QStringLiteral("WindowType"), QStringLiteral("Sensitivity"),
                                QStringLiteral("History"), QStringLiteral("ObjectSize")}},
    {QStringLiteral("EventServers.TCP"), {QStringLiteral("Name"), QStringLiteral("Address"), QStringLiteral("Port")}},
    {QStringLiteral("Event"), {QStringLiteral("Name"), QStringLiteral("Type"), QStringLiteral("Enabled"), QStringLiteral("HWInputs")}},
};

// A camera state that nobody wrote by hand: image sources with names of their own, windows
// with gaps in their tokens, nested keys and no name, duplicate names, servers with an empty
// name, events with actions naming servers and windows, and awkward values.
Lines generated(quint32 seed)
{
    // A fixed seed gives the same state on every run, so a failing row can be repeated by its
    // number. Each draw moves the generator on: adding, removing or reordering one changes what
    // every later draw of that seed gives.
    QRandomGenerator random(seed);
    // Door stands twice and the empty name twice, so each is drawn two times in eight and
    // duplicate or missing names within a kind are common.
    const QStringList names = {QStringLiteral("Door"), QStringLiteral("Gate"), QString(), QString(), QStringLiteral("Yard"),
                               QStringLiteral("Door"), QStringLiteral("Lot \"north\""), QStringLiteral("Café")};
    // The values hold what has a meaning of its own in a query string or in XML (& = + % # < and
    // ]]>), spaces at both ends, quotes, text beyond ASCII, a long run and nothing at all.
    const QStringList values = {QStringLiteral("0"), QStringLiteral("90"), QStringLiteral("a & b = c + d % e # f < g ]]> h"),
                                QStringLiteral(" padded "), QStringLiteral("'quoted'"), QStringLiteral("Straße ☂"),
                                QString(2000, QLatin1Char('x')), QString(), QStringLiteral("9999")};
    // Takes an element by an index from 0 up to one below the size. The list must not be empty, as
    // at(0) would then be out of range; the callers check windows and servers for that first.
    auto pick = [&random](const QStringList &list) { return list.at(int(random.bounded(quint32(list.size())))); };
    Lines lines;
    // Image sources are fixed channels: two, as on every camera of this state set.
    for (int i = 0; i < 2; ++i) {
        lines.append({QStringLiteral("Image.I%1.Name").arg(i), pick({QStringLiteral("Lobby"), QStringLiteral("Gate"),
                                                                      QStringLiteral("Yard"), QStringLiteral("Hall")})});
        lines.append({QStringLiteral("Image.I%1.Appearance.Rotation").arg(i), pick({QStringLiteral("0"), QStringLiteral("180")})});
    }
    QStringList windows;
    QStringList servers;
    // The first window's token is 0, 1 or 2 and each next one lies 1 to 3 further, for example M1,
    // M4, M5. Tokens thus rise without repeating but seldom match their position, which shows
    // whether tokens are mistaken for positions.
    int token = int(random.bounded(3));
    const int windowCount = int(random.bounded(4));
    for (int i = 0; i < windowCount; ++i, token += 1 + int(random.bounded(3))) {
        const QString prefix = QStringLiteral("Motion.M%1.").arg(token);
        windows.append(QStringLiteral("M%1").arg(token));
        // Defaults is read by position: 0 for windows, 1 for servers, 2 for events. Its entries
        // must stay in that order.
        for (const QString &key : Defaults.at(0).second)
            lines.append({prefix + key, key == QLatin1String("Name") ? pick(names) : pick(values)});
        // A key with a further dot, which is not among the defaults and which only some windows
        // hold, so that paired windows can differ in what they have and not just in its value.
        if (random.bounded(2))
            lines.append({prefix + QStringLiteral("Area.Shape"), pick(values)});
    }
    token = int(random.bounded(3));
    const int serverCount = int(random.bounded(3));
    // Up to two servers, with steps of 1 or 2 between their tokens. The tokens are collected
    // because the actions below refer to servers by token.
    for (int i = 0; i < serverCount; ++i, token += 1 + int(random.bounded(2))) {
        const QString prefix = QStringLiteral("EventServers.TCP.T%1.").arg(token);
        servers.append(QStringLiteral("T%1").arg(token));
        for (const QString &key : Defaults.at(1).second)
            lines.append({prefix + key, key == QLatin1String("Name") ? pick(names) : pick(values)});
    }
    token = int(random.bounded(2));
    const int eventCount = int(random.bounded(3));
    for (int i = 0; i < eventCount; ++i, token += 1 + int(random.bounded(2))) {
        const QString prefix = QStringLiteral("Event.E%1.").arg(token);
        for (const QString &key : Defaults.at(2).second)
            lines.append({prefix + key, key == QLatin1String("Name") ? pick(names) : pick(values)});
        // The event refers to a window by its token, which holds for this camera alone. Once
        // applied to another camera it has to name the token that the window has there.
        if (!windows.isEmpty() && random.bounded(2))
            lines.append({prefix + QStringLiteral("Window"), pick(windows)});
        if (random.bounded(2))
            lines.append({prefix + QStringLiteral("Schedule.Start"), pick(values)});
        const int actionCount = int(random.bounded(4));
        for (int a = 0; a < actionCount; ++a) {
            // Action tokens are A0, A2, A4: a gap after each, so that an action's token differs
            // from its position from the second one on.
            const QString action = prefix + QStringLiteral("Actions.A%1.").arg(a * 2);
            lines.append({action + QStringLiteral("Protocol"), QStringLiteral("TCP")});
            lines.append({action + QStringLiteral("Name"), pick(names)});
            // Without servers the action still holds the Server parameter, only empty, so a
            // reference to nothing is covered as well.
            lines.append({action + QStringLiteral("Server"), servers.isEmpty() ? QString() : pick(servers)});
            lines.append({action + QStringLiteral("Message"), pick(values)});
        }
    }
    return lines;
}

} // namespace

// Each test starts its own simulated cameras, drives the real command line tool against them, and
// judges by exit status, output and what the camera itself reports. Qt Test calls a function once
// for each row of the _data function of the same name. The tests share only m_dir, where rows
// overwrite each other's files; backups and learned defaults lie in a temporary directory made
// anew in each test function, so no row starts from what another left.
class TstConverge : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before the tests and runs none of them if it fails, so they can take the
    // directory as given.
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void converges_data();
    void converges();
    void verifiesWhatItSent();
    void rollsBackExactly();
    void backupKeepsItsTokens_data();
    void backupKeepsItsTokens();
    void pruneSettles_data();
    void pruneSettles();

private:
    // The state must be on disk before the camera starts, as it is told to read it; if writing
    // fails, the camera is not started. The result is returned, not checked here, because QVERIFY
    // leaves only the function it stands in and the caller would go on without a camera. Cameras
    // that run at the same time need different names.
    bool startCamera(CameraSim &camera, const Lines &state, const QString &name)
    {
        const QString path = m_dir.filePath(name);
        return writeCameraState(path, state) && camera.start({QStringLiteral("--state"), path});
    }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
};

void TstConverge::converges_data()
{
    QTest::addColumn<Lines>("from");
    QTest::addColumn<Lines>("onto");
    // The apply's option: none (merged), --prune or --replace.
    QTest::addColumn<QString>("mode");

    // Both sides of the hand-written rows start from these two image sources, save the row that
    // gives the camera other names for them, so that a difference comes from what the row adds.
    const Lines images = parsed("Image.I0.Name=Lobby Image.I1.Name=Gate");
    // The camera numbers what it adds: an unnamed server stays one object.
    QTest::newRow("unnamed server onto an empty camera")
        << (images + parsed("EventServers.TCP.T2.Name= EventServers.TCP.T2.Address=a EventServers.TCP.T2.Port=8000"))
        << images << QStringLiteral("--prune");
    // An image source is a fixed channel, whatever it is called.
    QTest::newRow("image sources named otherwise")
        << images << parsed("Image.I0.Name=Gate Image.I1.Name=Yard") << QString();
    // The two Doors have the tokens M0 and M4. The apply must set Sensitivity from 90 to 5 and add
    // Area.Shape, which M4 lacks. The event's Window reads M0 on one side and M4 on the other but
    // means the same Door, and must end as M4.
    QTest::newRow("a parameter the paired window lacks")
        << (images + parsed("Motion.M0.Name=Door Motion.M0.Left=0 Motion.M0.Top=0 Motion.M0.Right=1 Motion.M0.Bottom=1 "
                            "Motion.M0.WindowType=include Motion.M0.Sensitivity=5 Motion.M0.History=9 Motion.M0.ObjectSize=1 "
                            "Motion.M0.Area.Shape=polygon Event.E0.Name=On Event.E0.Type=T Event.E0.Enabled=yes "
                            "Event.E0.HWInputs=x Event.E0.Window=M0"))
        << (images + parsed("Motion.M4.Name=Door Motion.M4.Left=0 Motion.M4.Top=0 Motion.M4.Right=1 Motion.M4.Bottom=1 "
                            "Motion.M4.WindowType=include Motion.M4.Sensitivity=90 Motion.M4.History=9 Motion.M4.ObjectSize=1 "
                            "Event.E0.Name=On Event.E0.Type=T Event.E0.Enabled=yes Event.E0.HWInputs=x Event.E0.Window=M4"))
        << QString();
    // The file has no window, so pruning removes W, and the camera's event must lose its Window
    // parameter, which the file's event does not have. Server T1 against T3 and event E0 against
    // E2 are the same objects under other tokens.
    QTest::newRow("a trigger only the camera's event holds, pruned")
        << (images + parsed("EventServers.TCP.T1.Name=Rec EventServers.TCP.T1.Address=r EventServers.TCP.T1.Port=1 "
                            "Event.E0.Name=Day Event.E0.Type=T Event.E0.Enabled=yes Event.E0.HWInputs=x "
                            "Event.E0.Actions.A0.Protocol=TCP Event.E0.Actions.A0.Name=Tell Event.E0.Actions.A0.Server=T1 "
                            "Event.E0.Actions.A0.Message=m"))
        << (images + parsed("Motion.M0.Name=W Motion.M0.Left=0 Motion.M0.Top=0 Motion.M0.Right=1 Motion.M0.Bottom=1 "
                            "Motion.M0.WindowType=include Motion.M0.Sensitivity=5 Motion.M0.History=9 Motion.M0.ObjectSize=1 "
                            "EventServers.TCP.T3.Name=Rec EventServers.TCP.T3.Address=r EventServers.TCP.T3.Port=1 "
                            "Event.E2.Name=Day Event.E2.Type=T Event.E2.Enabled=yes Event.E2.HWInputs=x Event.E2.Window=M0 "
                            "Event.E2.Actions.A0.Protocol=TCP Event.E2.Actions.A0.Name=Tell Event.E2.Actions.A0.Server=T3 "
                            "Event.E2.Actions.A0.Message=m"))
        << QStringLiteral("--prune");
    // Names that stand twice on both sides, the first on another token: paired by content.
    QTest::newRow("two events of one name")
        << (images + parsed("Event.E0.Name=Day Event.E0.Type=T Event.E0.Enabled=yes Event.E0.HWInputs=x "
                            "Event.E1.Name=Day Event.E1.Type=S Event.E1.Enabled=no Event.E1.HWInputs=x"))
        << (images + parsed("Event.E3.Name=Day Event.E3.Type=S Event.E3.Enabled=no Event.E3.HWInputs=x "
                            "Event.E5.Name=Day Event.E5.Type=T Event.E5.Enabled=no Event.E5.HWInputs=x"))
        << QStringLiteral("--prune");
    // Replaced: the camera's second Door, and the extra action of the event the file
    // names, go; the event that names that Door follows the file's; the Lot stays.
    const QString window = QStringLiteral("Motion.M%1.Name=%2 Motion.M%1.Left=%3 Motion.M%1.Top=0 Motion.M%1.Right=1 "
                                          "Motion.M%1.Bottom=1 Motion.M%1.WindowType=include Motion.M%1.Sensitivity=5 "
                                          "Motion.M%1.History=9 Motion.M%1.ObjectSize=1 ");
    // These templates are filled by chained arg() calls, each replacing every occurrence of the
    // lowest number left, so one call sets the token throughout. The space at the end lets them be
    // joined with +, and the values put in must hold no space, since parsed() splits there.
    const QString event = QStringLiteral("Event.E%1.Name=%2 Event.E%1.Type=T Event.E%1.Enabled=yes Event.E%1.HWInputs=x ");
    const QString server = QStringLiteral("EventServers.TCP.T%1.Name=%2 EventServers.TCP.T%1.Address=a EventServers.TCP.T%1.Port=1 ");
    const QString action = QStringLiteral("Event.E%1.Actions.A%2.Protocol=TCP Event.E%1.Actions.A%2.Name=%3 "
                                          "Event.E%1.Actions.A%2.Server=T%4 Event.E%1.Actions.A%2.Message=m ");
    // The file has one Door (M3, Left 7) and the event Day with the action Tell. The camera has
    // two Doors (M0 with Left 0, M1 with Left 5), the Lot (M2), Day with the actions Tell and
    // Extra, and Night (E1), which names M1. Afterwards converges() expects only M2 and E1 to be
    // left besides what the file holds.
    QTest::newRow("replaced: a duplicate window and an extra action")
        << (images + parsed((window.arg(3).arg(QStringLiteral("Door")).arg(7) + server.arg(1).arg(QStringLiteral("Rec"))
                             + event.arg(0).arg(QStringLiteral("Day")) + action.arg(0).arg(0).arg(QStringLiteral("Tell")).arg(1))))
        << (images + parsed((window.arg(0).arg(QStringLiteral("Door")).arg(0) + window.arg(1).arg(QStringLiteral("Door")).arg(5)
                             + window.arg(2).arg(QStringLiteral("Lot")).arg(2) + server.arg(0).arg(QStringLiteral("Rec"))
                             + event.arg(0).arg(QStringLiteral("Day")) + action.arg(0).arg(0).arg(QStringLiteral("Tell")).arg(0)
                             + action.arg(0).arg(1).arg(QStringLiteral("Extra")).arg(0) + event.arg(1).arg(QStringLiteral("Night"))
                             + QStringLiteral("Event.E1.Window=M1"))))
        << QStringLiteral("--replace");
    // Generated states, each applied onto the next, merged, pruned and replaced.
    for (quint32 seed = 1; seed <= 6; ++seed) {
        // Every pair of states runs once for each mode, as the three differ in what may be left
        // over: nothing when pruned, objects of other names when replaced, whatever else the
        // camera had when merged.
        for (const char *mode : {"", "--prune", "--replace"}) {
            // The row's name drops the two dashes by starting two characters in, as in "generated
            // 1 onto 101, prune". For the merged mode the offset is 0, since stepping over an
            // empty text's end would read outside it.
            QTest::addRow("generated %u onto %u%s%s", seed, seed + 100, *mode ? ", " : "", mode + (*mode ? 2 : 0))
                << generated(seed) << generated(seed + 100) << QString::fromLatin1(mode);
        }
    }
}

void TstConverge::converges()
{
    QFETCH(Lines, from);
    QFETCH(Lines, onto);
    QFETCH(QString, mode);
    const bool prune = mode == QLatin1String("--prune");
    // New for each row: parameters learned as the camera's own in one row would otherwise count in
    // the next, whose camera is a different one.
    QTemporaryDir backups;
    const QString file = path(QStringLiteral("F.xml"));
    {
        // The source lives only for this block. What follows has nothing but the captured file to
        // go by.
        CameraSim source;
        QVERIFY(startCamera(source, from, QStringLiteral("S.json")));
        const Run capture = runCli({QStringLiteral("capture"), QStringLiteral("--camera"), source.address(), QStringLiteral("-o"), file},
                                   backups.path());
        QVERIFY2(capture.status == 0, qPrintable(describe(capture)));
    }
    CameraSim camera;
    QVERIFY(startCamera(camera, onto, QStringLiteral("T.json")));
    const QStringList at = {QStringLiteral("--camera"), camera.address(), QStringLiteral("--json")};
    // The plan changes nothing and gets the mode alone; the apply also gets --yes, as it removes
    // objects and no one is there to confirm. Merged, both lists are empty.
    const QStringList modes = mode.isEmpty() ? QStringList() : QStringList {mode};
    const QStringList pruning = mode.isEmpty() ? QStringList() : QStringList {mode, QStringLiteral("--yes")};

    // plan lists exactly what apply sends.
    const Run plan = runCli(QStringList {QStringLiteral("plan"), file} + modes + at, backups.path());
    QVERIFY2(plan.status == 0, qPrintable(describe(plan)));
    const QStringList planned = strings(plan.json().value(QStringLiteral("planned")));
    camera.clearLog();
    const Run apply = runCli(QStringList {QStringLiteral("apply"), file} + pruning + at, backups.path());
    QVERIFY2(apply.status == 0, qPrintable(describe(apply)));
    // The plan was made in a separate run, so equal lists show that apply works the same requests
    // out anew in the same order, and not merely as many.
    QCOMPARE(strings(apply.json().value(QStringLiteral("planned"))), planned);
    const QStringList sent = strings(apply.json().value(QStringLiteral("sent")));
    // Compared before the loop because a failed QCOMPARE leaves the function: sent.at(i) is then
    // never asked for an index past its end. The loop compares by position, so the order counts as
    // well.
    QCOMPARE(sent.size(), planned.size());
    for (int i = 0; i < planned.size(); ++i)
        QVERIFY2(plannedPattern(planned.at(i)).match(sent.at(i)).hasMatch(), qPrintable(sent.at(i) + QLatin1Char('\n') + planned.at(i)));

    // A second apply sends no change request; diff agrees.
    camera.clearLog();
    // Checked from both sides: what the tool says it sent, and what the camera logged as change
    // requests since clearLog(). The first alone would also pass if the key were missing from the
    // output.
    const Run again = runCli(QStringList {QStringLiteral("apply"), file} + pruning + at, backups.path());
    QVERIFY2(again.status == 0, qPrintable(describe(again)));
    QCOMPARE(strings(again.json().value(QStringLiteral("sent"))), QStringList());
    QCOMPARE(camera.changeRequests(), QStringList());
    const Run diff = runCli(QStringList {QStringLiteral("diff"), file} + at, backups.path());
    // Only pruning must leave no difference at all, so only there the exit status decides. In the
    // other two modes the camera may rightly hold more, and the differences are looked at one by
    // one.
    if (prune) {
        QVERIFY2(diff.status == 0, qPrintable(describe(diff)));
    } else if (!mode.isEmpty()) {
        // Replaced, what differs is only objects the camera holds besides, of Names the
        // file does not hold, and not actions of an event the file names.
        QSet<QString> named;
        for (const auto &[key, value] : std::as_const(from)) {
            // Only the names of whole objects match: Motion.M0.Name does, Event.E0.Actions.A0.Name
            // does not, because the pattern wants Name right after the token.
            static const QRegularExpression name(QStringLiteral("^(Motion|EventServers\\.TCP|Event)\\.[A-Z]\\d+\\.Name$"));
            const QRegularExpressionMatch match = name.match(key);
            // The entries take the form the diff uses for kind and name:
            // EventServers.TCP.T1.Name=Rec becomes "EventServer:Rec". Objects with an empty name
            // are left out, as there is no name to find them by.
            if (match.hasMatch() && !value.isEmpty())
                named.insert(match.captured(1).replace(QStringLiteral("EventServers.TCP"), QStringLiteral("EventServer")) + QLatin1Char(':') + value);
        }
        QSet<QString> removed;
        const QJsonArray differences = diff.json().value(QStringLiteral("differences")).toArray();
        // Collected in a pass of its own, so that the check on actions below does not depend on an
        // event being listed before its actions.
        for (const QJsonValue &value : differences)
            removed.insert(value.toObject().value(QStringLiteral("before")).toString());
        for (const QJsonValue &value : differences) {
            const QJsonObject difference = value.toObject();
            // "added" or "changed" would mean that something the file holds did not reach the
            // camera.
            QVERIFY2(difference.value(QStringLiteral("change")) == QLatin1String("removed"), qPrintable(describe(diff)));
            const QString kind = difference.value(QStringLiteral("kind")).toString();
            const QString before = difference.value(QStringLiteral("before")).toString();
            // An action may be left over only along with its whole event. For Event.E1.Actions.A0
            // the first two parts give Event.E1, which must itself be among the removed.
            if (kind == QLatin1String("Action"))
                QVERIFY2(removed.contains(before.section(QLatin1Char('.'), 0, 1)), qPrintable(describe(diff)));
            else
                QVERIFY2(!named.contains(kind + QLatin1Char(':') + difference.value(QStringLiteral("name")).toString()),
                         qPrintable(describe(diff)));
        }
        // What the file does not name is still there.
        if (QTest::currentDataTag() == QLatin1String("replaced: a duplicate window and an extra action"))
            QCOMPARE(removed, (QSet<QString> {QStringLiteral("Motion.M2"), QStringLiteral("Event.E1")}));
    } else {
        // Merged, what differs is only what the camera holds besides.
        for (const QJsonValue &value : diff.json().value(QStringLiteral("differences")).toArray()) {
            const QJsonObject difference = value.toObject();
            // An object that only the camera holds stays in a merged apply.
            if (difference.value(QStringLiteral("change")) == QLatin1String("removed"))
                continue;
            // What remains can only be an object on both sides. An "added" one would be in the
            // file and missing from the camera.
            QCOMPARE(difference.value(QStringLiteral("change")).toString(), QStringLiteral("changed"));
            // A parameter with an "after" is one the file gives a value for, and it should have
            // been applied. With only a "before" it is the camera's own, which merging keeps.
            for (const QJsonValue &parameter : difference.value(QStringLiteral("parameters")).toArray())
                QVERIFY2(!parameter.toObject().contains(QStringLiteral("after")), qPrintable(describe(diff)));
        }
    }

    // The camera's own capture, compared as files: the same with prune, whatever the tokens.
    const QString result = path(QStringLiteral("G.xml"));
    const Run capture = runCli({QStringLiteral("capture"), QStringLiteral("--camera"), camera.address(), QStringLiteral("-o"), result},
                               backups.path());
    QVERIFY2(capture.status == 0, qPrintable(describe(capture)));
    if (prune) {
        // Both sides are files here, so no camera is asked. The camera's tokens may differ from
        // the file's, and the status must be 0 all the same.
        const Run files = runCli({QStringLiteral("diff"), file, result}, backups.path());
        QVERIFY2(files.status == 0, qPrintable(describe(files)));
    }
}

// apply reads the camera back: what the camera cannot hold as the file has it (an image
// source's setting cannot go, an image source cannot be re-created) is named, with the
// rollback, and the status is 1. What the camera gives the window it added (its template's
// sensitivity) is learned as the camera's own and is no difference.
void TstConverge::verifiesWhatItSent()
{
    QTemporaryDir backups;
    CameraSim camera;
    // Rotation is set on the camera but missing from the file below, so pruning would have to take
    // it away, which an image source does not allow. That one setting is what the apply must
    // report.
    QVERIFY(startCamera(camera, parsed("Image.I0.Name=Lobby Image.I0.Appearance.Rotation=90"), QStringLiteral("T.json")));
    const QString file = path(QStringLiteral("lacking.xml"));
    QVERIFY(writeFile(file, "<CameraConfiguration version=\"2\">\n"
                            " <Image token=\"I0\">\n  <Parameter name=\"Name\">Lobby</Parameter>\n </Image>\n"
                            " <Motion token=\"M0\">\n  <Parameter name=\"Name\">Door</Parameter>\n </Motion>\n"
                            "</CameraConfiguration>\n"));
    // Run without --json, because the messages meant for a reader are what is checked, and they
    // are looked for on the error output.
    const Run apply = runCli({QStringLiteral("apply"), file, QStringLiteral("--prune"), QStringLiteral("--yes"),
                              QStringLiteral("--camera"), camera.address()},
                             backups.path());
    QVERIFY2(apply.status == 1, qPrintable(describe(apply)));
    QVERIFY2(apply.err.contains(QLatin1String("still differs: Image I0 \"Lobby\": ")) && apply.err.contains(QLatin1String("Rotation")),
             qPrintable(apply.err));
    // The file gives the window only a Name, and the camera fills in the rest. Those extra
    // parameters must not be reported next to the real difference.
    QVERIFY2(!apply.err.contains(QLatin1String("Motion M0")), qPrintable(apply.err));
    QVERIFY2(apply.err.contains(QLatin1String("to roll back: kestrune apply ")), qPrintable(apply.err));
    // Merged, what the camera adds besides is no difference.
    const Run merged = runCli({QStringLiteral("apply"), file, QStringLiteral("--camera"), camera.address()}, backups.path());
    // The same file on the same camera gave status 1 with --prune. Merged, the Rotation that is
    // still there counts as the camera's own, so the status is 0.
    QVERIFY2(merged.status == 0, qPrintable(describe(merged)));
}

// rollback, of the newest backup or a given one, makes the camera hold it exactly, also
// where only an object's parameters differ.
void TstConverge::rollsBackExactly()
{
    QTemporaryDir backups;
    CameraSim camera;
    // Seeds 7 and 8 lie outside those used by the rows of converges(), so these are two further
    // states.
    const Lines before = generated(7);
    QVERIFY(startCamera(camera, before, QStringLiteral("T.json")));
    const QString original = path(QStringLiteral("original.xml"));
    const QStringList at = {QStringLiteral("--camera"), camera.address()};
    QCOMPARE(runCli(QStringList {QStringLiteral("capture"), QStringLiteral("-o"), original} + at, backups.path()).status, 0);

    // Nothing has been applied yet, so there is no backup to return to and the status is 2. This
    // has to stand before the first apply, whose output names a backup.
    QCOMPARE(runCli(QStringList {QStringLiteral("rollback")} + at, backups.path()).status, 2);
    const QString file = path(QStringLiteral("other.xml"));
    {
        CameraSim other;
        QVERIFY(startCamera(other, generated(8), QStringLiteral("S.json")));
        QCOMPARE(runCli({QStringLiteral("capture"), QStringLiteral("-o"), file, QStringLiteral("--camera"), other.address()},
                        backups.path()).status,
                 0);
    }
    // The first pass leaves the choice of the backup to the tool, the second passes its path. Both
    // start from the original state, because the first ends only after the diff has shown that the
    // camera is back at it.
    for (const bool newest : {true, false}) {
        const Run apply = runCli(QStringList {QStringLiteral("apply"), file, QStringLiteral("--json")} + at, backups.path());
        QVERIFY2(apply.status == 0, qPrintable(describe(apply)));
        // If the output named no backup, the path would be empty and the next check would fail, so
        // the rollback below is not tried without one.
        const QString backup = apply.json().value(QStringLiteral("backup")).toString();
        QVERIFY(QFile::exists(backup));
        const Run rollback = runCli(QStringList {QStringLiteral("rollback"), QStringLiteral("--yes")}
                                        + (newest ? QStringList() : QStringList {backup}) + at,
                                    backups.path());
        // The rollback has to undo a merged apply, so it must remove what that added as well as
        // set changed values back.
        QVERIFY2(rollback.status == 0, qPrintable(describe(rollback)));
        if (newest)
            QVERIFY2(rollback.err.contains(backup), qPrintable(describe(rollback)));
        // Compared with the capture taken before any change and not with the backup, so a backup
        // that was itself incomplete would show. No mode is given: a leftover object or parameter
        // fails as much as a missing one.
        const Run diff = runCli(QStringList {QStringLiteral("diff"), original} + at, backups.path());
        QVERIFY2(diff.status == 0, qPrintable(describe(diff)));
    }
}

void TstConverge::backupKeepsItsTokens_data()
{
    // How the camera numbers new objects, passed to the simulated camera as it stands, and whether
    // the server holds a password. With "lowest" the restored window is expected under M4 again,
    // with "next" under another token.
    QTest::addColumn<QString>("numbering");
    QTest::addColumn<bool>("secret");
    QTest::newRow("tokens kept") << QStringLiteral("lowest") << false;
    QTest::newRow("tokens kept, a secret") << QStringLiteral("lowest") << true;
    QTest::newRow("renumbered") << QStringLiteral("next") << false;
    QTest::newRow("renumbered, a secret") << QStringLiteral("next") << true;
}

// A camera restored from its backup holds its objects under their tokens again, or, where
// it numbers otherwise, under new ones; either way the next backup finds it unchanged,
// leaves the stored file as it was and commits nothing, also where a secret's placeholder
// names the token.
void TstConverge::backupKeepsItsTokens()
{
    QFETCH(QString, numbering);
    QFETCH(bool, secret);
    // Serves as HOME and backup directory for the tool and also holds the inventory and the git
    // repository, so it all goes when the test ends.
    QTemporaryDir home;
    CameraSim camera;
    const QString state = path(QStringLiteral("T-%1-%2.json").arg(numbering).arg(secret));
    // The server, the window and the action have no name, so a restored object cannot be matched
    // by name. The tokens T3, M4, E2 and A5 all leave gaps below them, so keeping them is more
    // than counting up from 0. The event refers to M4 and its action to T3, and these references
    // have to follow if the tokens change.
    QVERIFY(writeCameraState(state, parsed(QStringLiteral("Image.I0.Name=Lobby EventServers.TCP.T3.Name= EventServers.TCP.T3.Address=a "
                                       "EventServers.TCP.T3.Port=1 Motion.M4.Name= Motion.M4.Left=0 Motion.M4.Top=0 "
                                       "Motion.M4.Right=1 Motion.M4.Bottom=1 Motion.M4.WindowType=include Motion.M4.Sensitivity=5 "
                                       "Motion.M4.History=9 Motion.M4.ObjectSize=1 Event.E2.Name=On Event.E2.Type=T "
                                       "Event.E2.Enabled=yes Event.E2.HWInputs=x Event.E2.Window=M4 "
                                       "Event.E2.Actions.A5.Protocol=TCP Event.E2.Actions.A5.Name= Event.E2.Actions.A5.Server=T3 "
                                       "Event.E2.Actions.A5.Message=m")
                                           + (secret ? QStringLiteral(" EventServers.TCP.T3.Password=s3cret") : QString()))));
    // Started directly, as startCamera() passes only the state and has no place for the numbering.
    QVERIFY(camera.start({QStringLiteral("--state"), state, QStringLiteral("--numbering"), numbering}));
    const QString folder = home.filePath(QStringLiteral("backups"));
    QVERIFY(QDir().mkpath(folder));
    // Runs git in the backup folder and gives its output without the final line break, so that
    // counts and an empty status compare as plain text.
    auto git = [&folder](const QStringList &arguments) {
        return runProgram(QStringLiteral("git"), arguments, QProcessEnvironment::systemEnvironment(), folder).out.trimmed();
    };
    git({QStringLiteral("init"), QStringLiteral("--quiet")});
    // Committing needs an identity. The tool runs with HOME in the temporary directory, where the
    // user's own git settings are not found, so it is set in the repository itself, which init
    // must have made first.
    git({QStringLiteral("config"), QStringLiteral("user.name"), QStringLiteral("Backup")});
    git({QStringLiteral("config"), QStringLiteral("user.email"), QStringLiteral("backup@localhost")});
    const QString inventory = home.filePath(QStringLiteral("site.ini"));
    // One camera to a line, name and then address. The name gives the stored file its own: lobby
    // becomes lobby.xml.
    QVERIFY(writeFile(inventory, QStringLiteral("lobby %1\n").arg(camera.address()).toUtf8()));
    const QStringList backup = {QStringLiteral("backup"), QStringLiteral("--inventory"), inventory, QStringLiteral("--into"), folder};
    const Run first = runCli(backup, home.path());
    QVERIFY2(first.status == 0, qPrintable(describe(first)));
    const QString stored = QDir(folder).filePath(QStringLiteral("lobby.xml"));
    // Kept byte for byte, along with the number of commits, to compare with after the second
    // backup.
    const QByteArray text = readFile(stored);
    QVERIFY(text.contains("token=\"M4\""));
    const QString commits = git({QStringLiteral("rev-list"), QStringLiteral("--count"), QStringLiteral("HEAD")});

    const QStringList at = {QStringLiteral("--camera"), camera.address()};
    // The camera is emptied and then filled from the stored file, so its objects are new ones and
    // not those the first backup saw.
    QCOMPARE(runCli(QStringList {QStringLiteral("reset"), QStringLiteral("--yes")} + at, home.path()).status, 0);
    const Run replay = runCli(QStringList {QStringLiteral("replay"), stored} + at, home.path());
    QVERIFY2(replay.status == 0, qPrintable(describe(replay)));
    const QString again = home.filePath(QStringLiteral("again.xml"));
    QCOMPARE(runCli(QStringList {QStringLiteral("capture"), QStringLiteral("-o"), again} + at, home.path()).status, 0);
    // Shows that the two numberings really lead to different outcomes. Without it the "next" rows
    // could pass with the tokens unchanged and would say nothing about renumbering.
    QCOMPARE(readFile(again).contains("token=\"M4\""), numbering == QLatin1String("lowest"));
    // Read from the camera and not from a file: the replay must have put the password itself back,
    // not the placeholder that stands for it in the stored file.
    if (secret)
        QVERIFY(!camera.list(QStringLiteral("EventServers")).filter(QStringLiteral(".Password=s3cret")).isEmpty());

    const Run second = runCli(backup, home.path());
    QVERIFY2(second.status == 0, qPrintable(describe(second)));
    // With "next" the camera now holds other tokens than the stored file, and that alone must not
    // count as a change.
    QVERIFY2(second.out.contains(QLatin1String("nothing committed")), qPrintable(describe(second)));
    QCOMPARE(readFile(stored), text);
    QCOMPARE(git({QStringLiteral("rev-list"), QStringLiteral("--count"), QStringLiteral("HEAD")}), commits);
    // An empty status means that no file in the folder was changed or left behind untracked, which
    // the commit count alone would not show.
    QCOMPARE(git({QStringLiteral("status"), QStringLiteral("--porcelain")}), QString());
}

void TstConverge::pruneSettles_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("apply --prune") << QStringLiteral("--prune");
    QTest::newRow("apply --replace") << QStringLiteral("--replace");
}

// A file whose windows lack what the camera's template gives every new window: the first
// apply re-creates them and learns, from what the new ones hold beyond what was sent, that
// these are the camera's; it holds the file then, and a second apply sends nothing.
void TstConverge::pruneSettles()
{
    QFETCH(QString, mode);
    QTemporaryDir home;
    const Lines window = parsed(QStringLiteral("Image.I0.Name=Lobby Motion.M0.Name=Door Motion.M0.Left=0 Motion.M0.Top=0 "
                                               "Motion.M0.Right=1 Motion.M0.Bottom=1 Motion.M0.WindowType=include "
                                               "Motion.M0.Sensitivity=90 Motion.M0.History=90 Motion.M0.ObjectSize=15 "
                                               "Motion.M2.Name=Gate Motion.M2.Left=5 Motion.M2.Top=5 Motion.M2.Right=9 "
                                               "Motion.M2.Bottom=9 Motion.M2.WindowType=exclude Motion.M2.Sensitivity=50 "
                                               "Motion.M2.History=90 Motion.M2.ObjectSize=15 Event.E0.Name=On Event.E0.Type=T "
                                               "Event.E0.Enabled=yes Event.E0.HWInputs=x Event.E0.Window=M2"));
    CameraSim camera;
    // The name drops the dashes of the mode: settles-prune.json and settles-replace.json.
    QVERIFY(startCamera(camera, window, QStringLiteral("settles-%1.json").arg(mode.mid(2))));
    const QStringList at = {QStringLiteral("--camera"), camera.address()};
    const QString file = home.filePath(QStringLiteral("lean.xml"));
    QCOMPARE(runCli(QStringList {QStringLiteral("capture"), QStringLiteral("-o"), file} + at, home.path()).status, 0);
    // The file leaves the template's parameters out: the camera's own values are wanted.
    QString lean = QString::fromUtf8(readFile(file));
    // The leading \s* takes the line break and indentation along with each element, so no blank
    // lines stay behind. All three parameters go from both windows.
    lean.remove(QRegularExpression(QStringLiteral("\\s*<Parameter name=\"(History|ObjectSize|Sensitivity)\">[^<]*</Parameter>")));
    const QByteArray text = lean.toUtf8();
    // Makes sure that the pattern found something. If the capture were written differently, the
    // file would stay complete and the test would pass without trying what it is for.
    QVERIFY(!text.contains("History"));
    QVERIFY(writeFile(file, text));

    const Run first = runCli(QStringList {QStringLiteral("apply"), file, mode, QStringLiteral("--yes")} + at, home.path());
    QVERIFY2(first.status == 0, qPrintable(describe(first)));
    // The file says nothing of three parameters that each window holds. Reading back the same
    // means that these already count as the camera's own within the first apply.
    QVERIFY2(first.out.contains(QLatin1String("read back the same")), qPrintable(describe(first)));
    // What it learned, kept with the backups.
    const QStringList kept = QDir(home.filePath(QStringLiteral("defaults"))).entryList(QDir::Files);
    // One camera, one file. The check also makes kept.first() valid below.
    QCOMPARE(kept.size(), 1);
    // The line break is part of the text looked for, so a further parameter learned after
    // Sensitivity would fail here.
    QVERIFY2(readFile(home.filePath(QStringLiteral("defaults/") + kept.first())).contains("Motion=History,ObjectSize,Sensitivity\n"),
             readFile(home.filePath(QStringLiteral("defaults/") + kept.first())).constData());
    // The windows were re-created with what the file holds; the camera's template gave the rest.
    QVERIFY(!camera.list(QStringLiteral("Motion")).filter(QStringLiteral(".Sensitivity=90")).isEmpty());

    // Drops the requests of the first apply. The log is not cleared again, so the later check
    // after the plan covers the second apply, the diff and the plan together.
    camera.clearLog();
    const Run second = runCli(QStringList {QStringLiteral("apply"), file, mode, QStringLiteral("--yes")} + at, home.path());
    QVERIFY2(second.status == 0, qPrintable(describe(second)));
    QVERIFY2(second.out.contains(QLatin1String("no change sent")), qPrintable(describe(second)));
    QCOMPARE(camera.changeRequests(), QStringList());
    const Run diff = runCli(QStringList {QStringLiteral("diff"), file} + at, home.path());
    QVERIFY2(diff.status == 0, qPrintable(describe(diff)));
    // The plan too takes what was learned: nothing to re-create.
    const Run plan = runCli(QStringList {QStringLiteral("plan"), file, mode} + at, home.path());
    // The plan prints its requests on standard output and its remarks on the error output, so
    // nothing to do means that the first is empty and the second says so.
    QVERIFY2(plan.status == 0 && plan.out.isEmpty() && plan.err.contains(QLatin1String("an apply would send nothing")),
             qPrintable(describe(plan)));
    QCOMPARE(camera.changeRequests(), QStringList());
    // So do the camera's diff and plan over an inventory of it.
    const QString inventory = home.filePath(QStringLiteral("site.ini"));
    QVERIFY(writeFile(inventory, QStringLiteral("lobby %1\n").arg(camera.address()).toUtf8()));
    const Run fleetDiff = runCli({QStringLiteral("diff"), file, QStringLiteral("--inventory"), inventory}, home.path());
    QVERIFY2(fleetDiff.status == 0, qPrintable(describe(fleetDiff)));
    const Run fleetPlan = runCli({QStringLiteral("plan"), file, mode, QStringLiteral("--inventory"), inventory, QStringLiteral("--json")},
                                 home.path());
    // The JSON output need not be empty, so it is searched for a request instead: none with an
    // action= may be in it.
    QVERIFY2(fleetPlan.status == 0 && !fleetPlan.out.contains(QLatin1String("action=")), qPrintable(describe(fleetPlan)));
    // Where the file sets one, it is applied as ever.
    QByteArray stricter = text;
    // Gate is the name of one window only, so the new Sensitivity goes into one place. The
    // replacement repeats the Name element, which must stay.
    stricter.replace("<Parameter name=\"Name\">Gate</Parameter>",
                     "<Parameter name=\"Name\">Gate</Parameter>\n  <Parameter name=\"Sensitivity\">20</Parameter>");
    // As above, a replacement that found nothing would leave the file as it was and the third
    // apply without anything to do.
    QVERIFY(stricter != text);
    QVERIFY(writeFile(file, stricter));
    const Run third = runCli(QStringList {QStringLiteral("apply"), file, mode, QStringLiteral("--yes")} + at, home.path());
    QVERIFY2(third.status == 0, qPrintable(describe(third)));
    // Exactly one: Gate takes the 20 that the file sets, although Sensitivity was learned as the
    // camera's own, and Door, for which the file says nothing, does not.
    QCOMPARE(camera.list(QStringLiteral("Motion")).filter(QStringLiteral(".Sensitivity=20")).size(), 1);
}

// Gives the program an event loop without a GUI, so it needs no display. The moc output is
// included after it because the class with Q_OBJECT is declared in this source file and has to be
// known by then.
QTEST_GUILESS_MAIN(TstConverge)

#include "tst_converge.moc"
