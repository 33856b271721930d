// The tool against the simulated camera in the modes that imitate real cameras: their
// charset, Digest without qop, their error texts, a last line without a line break, and
// the real-like sample that turns them all on. Every row compares the camera's objects
// afterwards, names byte for byte.

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "camerasim.h"
#include "testutil.h"

namespace {

// Both ends get this same value: start() hands it to the simulator and run() gives it to the tool
// through KESTRUNE_PASSWORD, in the modes that log in.
const QString Password = QStringLiteral("Kamera-Geheimnis");

using Run = ProgramRun;

// One camera mode: its command line, and whether it reads and writes ISO-8859-1.
struct Mode {
    // Simulator options, placed after --state and its path. The flags below do not set up the
    // simulator's charset or error style; they tell the test what to expect, so they must agree
    // with these options or with the sample.
    QStringList arguments;
    // Chooses the expected bytes: ü is FC when set, C3 BC when not.
    bool latin1 = false;
    // The camera is started with a password, and both the tool and objects() log in as root.
    bool login = false;
    // The state comes from the shipped sample instead of smallCamera(), so tests must not write a
    // state file for this mode.
    bool realLike = false;
};

QString realLikeSample()
{
    // KESTRUNE_TEST_DATA is joined to the literal at compile time, so the path to the sample is
    // relative to the test data folder, not to the working directory.
    return QStringLiteral(KESTRUNE_TEST_DATA "/../../src/tools/kestrune-camera/samples/real-like-camera.json");
}

// A camera with every template default, its objects numbered without gaps (so a reset and
// a replay give the same tokens back), names beyond ASCII and references both ways.
Parameters smallCamera()
{
    // Builds the nine parameters of one window. Token and name are the parts that vary, so two
    // windows differ only in what objectsByName() must tell apart.
    const auto window = [](const QString &token, const QString &name) {
        const QString p = QLatin1String("Motion.") + token + QLatin1Char('.');
        return Parameters {{p + "Name", name}, {p + "Left", "0"}, {p + "Top", "0"}, {p + "Right", "9999"},
                           {p + "Bottom", "9999"}, {p + "WindowType", "include"}, {p + "Sensitivity", "90"},
                           {p + "History", "90"}, {p + "ObjectSize", "15"}};
    };
    // The accented characters in this state stay at or below U+00FF. A character beyond that could
    // not be stored by the ISO-8859-1 camera, and the tests that expect success would be refused.
    Parameters state {{"Image.I0.Appearance.Resolution", "1920x1080"},
                      {"Image.I0.Text.String", QStringLiteral("Eingang %T \u00e0 l'\u00e9cole")}};
    state += window(QStringLiteral("M0"), QStringLiteral("Entr\u00e9e"));
    // The tests lean on this window: roundTrip() and backup() look for its name, apply() renames
    // it, and refusedBeforeAnythingIsSent() expects Motion.M1 in the message. Change token or name
    // only together with them.
    state += window(QStringLiteral("M1"), QStringLiteral("Haust\u00fcr"));
    // The event points to window M1 and its action to server T0. These are the two references that
    // objectsByName() turns into names, so a replay that wires them to the wrong object shows up
    // in the comparison.
    state += Parameters {{"EventServers.TCP.T0.Name", QStringLiteral("B\u00fcro")},
                         {"EventServers.TCP.T0.Address", "127.0.0.1"},
                         {"EventServers.TCP.T0.Port", "8000"},
                         {"Event.E0.Name", QStringLiteral("T\u00fcr offen")},
                         {"Event.E0.Type", "T"},
                         {"Event.E0.Enabled", "yes"},
                         {"Event.E0.HWInputs", "xxxx"},
                         {"Event.E0.Window", "M1"},
                         {"Event.E0.Actions.A0.Protocol", "TCP"},
                         {"Event.E0.Actions.A0.Name", QStringLiteral("Meldung f\u00fcr B\u00fcro")},
                         {"Event.E0.Actions.A0.Server", "T0"},
                         {"Event.E0.Actions.A0.Message", QStringLiteral("T\u00fcr ge\u00f6ffnet")}};
    return state;
}

// The camera's objects, each by its kind and Name (an action also by its event's), its
// parameters with references named by the Name of what they point to: what a reset and
// a replay must give back, whatever tokens the camera hands out anew.
QMap<QString, QString> objectsByName(const QList<QPair<QString, QString>> &parameters)
{
    // Splits a full name into object path and parameter key, with or without the root prefix. The
    // optional Actions part is greedy, so an action's parameter goes to the action and not to its
    // event.
    static const QRegularExpression object(
        QStringLiteral("^(?:root\\.)?(Image\\.I\\d+|Motion\\.M\\d+|EventServers\\.TCP\\.T\\d+|Event\\.E\\d+(?:\\.Actions\\.A\\d+)?)\\.(.+)$"));
    QMap<QString, QMap<QString, QString>> byPath;
    for (const auto &[name, value] : parameters) {
        const QRegularExpressionMatch match = object.match(name);
        if (!match.hasMatch())
            continue;
        // For example, "root.Event.E0.Actions.A0.Server" gives the path "Event.E0.Actions.A0" and
        // the key "Server", while "Event.E0.Name" gives "Event.E0" and "Name".
        QString path = match.captured(1);
        QString key = match.captured(2);
        // An event's actions are objects of their own.
        if (key.startsWith(QLatin1String("Actions.")))
            continue;
        // A key listed twice for one object keeps its last value.
        byPath[path].insert(key, value);
    }
    // Falls back to the path when the object has no Name or does not exist. A dangling reference
    // therefore stays visible, for example as "-> Motion.M5", instead of becoming an empty text.
    // It needs byPath to be filled, hence its place after the loop.
    const auto nameOf = [&byPath](const QString &path) { return byPath.value(path).value(QStringLiteral("Name"), path); };
    QMap<QString, QString> result;
    for (auto it = byPath.cbegin(); it != byPath.cend(); ++it) {
        const QString &path = it.key();
        // Drops the token and puts the Name in its place: "Motion.M1" becomes "Motion/Haustür" and
        // "EventServers.TCP.T0" becomes "EventServers.TCP/Büro". An image keeps its path,
        // "Image.I0", since reset leaves images in place and their tokens stay.
        QString id = path.startsWith(QLatin1String("Image")) ? path : path.section(QLatin1Char('.'), 0, -2) + QLatin1Char('/') + nameOf(path);
        // The general rule would leave the event's token in the id, as in "Event.E0.Actions/...".
        // Naming the event as well gives "Action/Tür offen/Meldung für Büro", which survives a new
        // token for either of them.
        if (path.contains(QLatin1String(".Actions.")))
            id = QStringLiteral("Action/") + nameOf(path.section(QLatin1Char('.'), 0, 1)) + QLatin1Char('/') + nameOf(path);
        QStringList lines;
        // QMap iterates in key order, so the text does not depend on the order in which the camera
        // lists its parameters.
        for (auto p = it->cbegin(); p != it->cend(); ++p) {
            QString value = p.value();
            // The value is a bare token and needs its group put in front before the lookup: "M1"
            // becomes "Motion.M1" and then "-> Haustür". Comparing raw tokens would report a
            // difference whenever the camera numbers its objects anew.
            if (p.key() == QLatin1String("Window"))
                value = QStringLiteral("-> ") + nameOf(QStringLiteral("Motion.") + value);
            else if (p.key() == QLatin1String("Server"))
                value = QStringLiteral("-> ") + nameOf(QStringLiteral("EventServers.TCP.") + value);
            lines.append(p.key() + QLatin1Char('=') + value);
        }
        // Names have to be unique within a kind, and action names within their event: a second
        // object with the same id replaces the first, and the comparison would then not see both.
        result.insert(id, lines.join(QLatin1Char('\n')));
    }
    return result;
}

} // namespace

// Each test row starts simulators of its own and runs the real command-line program against them.
// What the tool did is judged by asking the simulator through objects() and changes(), not by the
// tool's own report alone. Rows share one temporary folder, so file names mostly carry the row's
// tag or the simulator's port to keep them apart.
class TstRealCameras : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void roundTrip_data();
    void roundTrip();
    void apply_data();
    void apply();
    void backup_data();
    void backup();
    void refusedBeforeAnythingIsSent_data();
    void refusedBeforeAnythingIsSent();
    void failedReadingSendsNothing_data();
    void failedReadingSendsNothing();

private:
    void addModes();
    // An empty state selects the sample, but only in the real-like mode; the other modes need a
    // path here.
    bool start(CameraSim &camera, const Mode &mode, const QString &state, const QStringList &more = {});
    // An empty camera address leaves out --camera, for commands that take their cameras from an
    // inventory.
    Run run(const QStringList &arguments, const Mode &mode, const QString &camera);
    // Reads the camera through the simulator's own client calls, so a reading error in the tool
    // cannot hide itself in the comparison.
    QMap<QString, QString> objects(const CameraSim &camera, const Mode &mode);
    QStringList changes(const CameraSim &camera);

    // Holds the state files, captures and inventories of all rows, and is removed with the test
    // object.
    QTemporaryDir m_dir;
};

// addColumn() and QFETCH pass a Mode through Qt's meta-type system. The macro must stand at global
// scope, after the type is complete.
Q_DECLARE_METATYPE(Mode)

void TstRealCameras::initTestCase()
{
    // A failure here makes Qt Test skip the test functions, which could not write their files
    // without the folder.
    QVERIFY(m_dir.isValid());
}

void TstRealCameras::addModes()
{
    // The column name must equal the variable name in QFETCH(Mode, mode), which looks the value up
    // by that text.
    QTest::addColumn<Mode>("mode");
    QTest::newRow("iso-8859-1") << Mode {{QStringLiteral("--charset"), QStringLiteral("iso-8859-1")}, true, false, false};
    QTest::newRow("digest without qop") << Mode {{QStringLiteral("--auth"), QStringLiteral("digest"), QStringLiteral("--digest-without-qop")},
                                                 false, true, false};
    QTest::newRow("root in errors") << Mode {{QStringLiteral("--root-in-errors"), QStringLiteral("--name-prefix"), QStringLiteral("root")},
                                             false, false, false};
    QTest::newRow("no final line break") << Mode {{QStringLiteral("--no-final-line-break")}, false, false, false};
    // No options are given because the sample turns the modes on itself. The flags repeat what it
    // turns on, so that the tests expect ISO-8859-1 bytes and log in.
    QTest::newRow("real-like") << Mode {{}, true, true, true};
}

bool TstRealCameras::start(CameraSim &camera, const Mode &mode, const QString &state, const QStringList &more)
{
    // The sample is used only if the caller passed no state, so a real-like mode can still be
    // started on a state of the test's own.
    const QString path = mode.realLike && state.isEmpty() ? realLikeSample() : state;
    return camera.start(QStringList {QStringLiteral("--state"), path} + mode.arguments + more, mode.login ? Password : QString());
}

Run TstRealCameras::run(const QStringList &arguments, const Mode &mode, const QString &camera)
{
    QProcessEnvironment env = toolEnvironment(m_dir.filePath(QStringLiteral("backups")));
    QStringList all = arguments;
    // Fleet commands name their cameras in an inventory, and their callers pass an empty address.
    if (!camera.isEmpty())
        all += {QStringLiteral("--camera"), camera};
    // The password travels in the environment, and only the user name is put on the command line.
    if (mode.login) {
        env.insert(QStringLiteral("KESTRUNE_PASSWORD"), Password);
        all += {QStringLiteral("--user"), QStringLiteral("root")};
    }
    return runProgram(QStringLiteral(KESTRUNE_CLI_BIN), all, env, m_dir.path());
}

QMap<QString, QString> TstRealCameras::objects(const CameraSim &camera, const Mode &mode)
{
    QList<QPair<QString, QString>> parameters;
    for (const QString &group : {QStringLiteral("Image"), QStringLiteral("Motion"), QStringLiteral("EventServers"),
                                 QStringLiteral("Event")}) {
        // A camera in a login mode gets the credentials with each listing; the others are read
        // without any.
        const QStringList lines = mode.login ? camera.list(group, QStringLiteral("root"), Password) : camera.list(group);
        for (const QString &line : lines) {
            // Lines starting with # are not parameters. The rest is split at the first equals sign
            // only, so a value that contains one stays whole: "A=b=c" gives "A" and "b=c".
            if (!line.startsWith(QLatin1Char('#')))
                parameters.append({line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1)});
        }
    }
    return objectsByName(parameters);
}

QStringList TstRealCameras::changes(const CameraSim &camera)
{
    QStringList sent;
    for (const CameraSim::LogEntry &entry : camera.log()) {
        // A 401 is the challenge half of a login, answered without carrying the request out, so it
        // is no change. Whatever else is not a listing counts, even if the camera answered it with
        // an error: the tests ask what was sent, not what succeeded.
        if (entry.status != 401 && !entry.request.contains(QLatin1String("action=list")))
            sent.append(entry.request);
    }
    return sent;
}

void TstRealCameras::roundTrip_data()
{
    addModes();
}

// capture, reset and replay, capture again and diff: the camera holds what it held, names
// byte for byte, and the file holds them as UTF-8.
void TstRealCameras::roundTrip()
{
    QFETCH(Mode, mode);
    // The tag names the file because the port is not known until the camera runs. Spaces become
    // hyphens, so "digest without qop" gives state-digest-without-qop.json.
    const QString state = m_dir.filePath(QStringLiteral("state-%1.json").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
    if (!mode.realLike)
        QVERIFY(writeCameraState(state, smallCamera()));
    CameraSim camera;
    QVERIFY(start(camera, mode, mode.realLike ? QString() : state));
    const QMap<QString, QString> before = objects(camera, mode);
    // smallCamera() yields six objects: one image, two windows, a server, an event and its action.
    // Without this check, a listing that came back empty would make the later comparisons pass as
    // empty against empty.
    QVERIFY(before.size() >= 6);

    const QString file = m_dir.filePath(QStringLiteral("capture-%1.xml").arg(camera.port()));
    Run result = run({QStringLiteral("capture"), QStringLiteral("-o"), file}, mode, camera.address());
    QVERIFY2(result.status == 0, qPrintable(describe(result)));
    const QByteArray captured = readFile(file);
    QVERIFY(captured.contains(QStringLiteral("Haust\u00fcr").toUtf8()));
    // C3 83 is the trace of double encoding. If the UTF-8 bytes C3 BC of ü were read as ISO-8859-1
    // and encoded again, the file would hold C3 83 C2 BC.
    QVERIFY(!captured.contains("\xc3\x83"));

    result = run({QStringLiteral("reset"), QStringLiteral("--yes")}, mode, camera.address());
    QVERIFY2(result.status == 0, qPrintable(describe(result)));
    const QMap<QString, QString> empty = objects(camera, mode);
    // Only image objects may be left after a reset; windows, servers, events and actions must be
    // gone. This also proves that the replay below creates them and does not merely find them.
    QVERIFY(std::all_of(empty.keyBegin(), empty.keyEnd(), [](const QString &id) { return id.startsWith(QLatin1String("Image")); }));

    result = run({QStringLiteral("replay"), file}, mode, camera.address());
    QVERIFY2(result.status == 0, qPrintable(describe(result)));
    QCOMPARE(objects(camera, mode), before);
    if (mode.latin1) {
        // Looks at the undecoded bytes, since a decoded listing could look right even if tool and
        // simulator made matching charset mistakes.
        const QByteArray listed = mode.login ? camera.listBytes(QStringLiteral("Motion"), QStringLiteral("root"), Password)
                                             : camera.listBytes(QStringLiteral("Motion"));
        // The literal is in two parts because a hex escape takes every hex digit that follows, and
        // the "e" would be read as part of it. The next line needs no split, as "r" is no hex
        // digit.
        QVERIFY(listed.contains("=Entr\xe9" "e"));
        QVERIFY(listed.contains("=Haust\xfcr"));
        // In UTF-8, é and ü both start with the byte C3, so its absence shows that no name was
        // stored as UTF-8. This holds as long as no window name contains Ã, which is C3 in
        // ISO-8859-1.
        QVERIFY(!listed.contains("\xc3"));
    }

    // And the camera reads back as the file: nothing differs.
    result = run({QStringLiteral("diff"), file}, mode, camera.address());
    // diff exits with 0 when nothing differs and, as apply() checks, with 1 when something does.
    QVERIFY2(result.status == 0, qPrintable(describe(result)));

    // replay --reset-first: the same camera again.
    result = run({QStringLiteral("replay"), QStringLiteral("--reset-first"), QStringLiteral("--yes"), file}, mode, camera.address());
    QVERIFY2(result.status == 0, qPrintable(describe(result)));
    QCOMPARE(objects(camera, mode), before);
}

void TstRealCameras::apply_data()
{
    addModes();
}

// apply with and without --prune onto a camera whose names and values moved on: it ends
// as the file, and diff says so before and after.
void TstRealCameras::apply()
{
    QFETCH(Mode, mode);
    CameraSim camera;
    const QString state = m_dir.filePath(QStringLiteral("apply-%1.json").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
    if (!mode.realLike)
        QVERIFY(writeCameraState(state, smallCamera()));
    QVERIFY(start(camera, mode, mode.realLike ? QString() : state));
    const QString file = m_dir.filePath(QStringLiteral("wanted-%1.xml").arg(camera.port()));
    Run result = run({QStringLiteral("capture"), QStringLiteral("-o"), file}, mode, camera.address());
    QVERIFY2(result.status == 0, qPrintable(describe(result)));
    // Taken before any change; each later step that should restore the camera is compared with
    // this map.
    const QMap<QString, QString> wanted = objects(camera, mode);

    // The camera moves on: a window renamed, one added; then apply merges the file back.
    QByteArray changed = readFile(file);
    const QByteArray renamed = QStringLiteral("Haust\u00fcr").toUtf8();
    // Makes sure the replacement below has something to replace; otherwise the "other" file would
    // equal the first and the test would prove nothing.
    QVERIFY(changed.contains(renamed));
    QByteArray other = changed;
    // The surrounding > and < limit the change to an element whose whole text is this name. The
    // new name adds spaces, brackets and é, which need percent-encoding in a request, yet still
    // fits ISO-8859-1.
    other.replace(">" + renamed + "<", QStringLiteral(">Haust\u00fcr (alt) \u00e9t\u00e9<").toUtf8());
    const QString otherFile = m_dir.filePath(QStringLiteral("other-%1.xml").arg(camera.port()));
    QVERIFY(writeFile(otherFile, other));
    // The plan shows the requests as the camera gets them, in its charset.
    result = run({QStringLiteral("plan"), otherFile}, mode, camera.address());
    QVERIFY2(result.status == 0, qPrintable(describe(result)));
    // The same name is encoded differently by charset: ü is one byte, %FC, in ISO-8859-1 and two,
    // %C3%BC, in UTF-8. The space and brackets are %20, %28 and %29 in both.
    QVERIFY2(result.out.contains(mode.latin1 ? QLatin1String("Haust%FCr%20%28alt%29%20%E9t%E9") : QLatin1String("Haust%C3%BCr%20%28alt%29")),
             qPrintable(describe(result)));
    result = run({QStringLiteral("apply"), otherFile}, mode, camera.address());
    QVERIFY2(result.status == 0, qPrintable(describe(result)));
    // Confirms that apply really changed the camera, so that the way back to the wanted state is a
    // real test.
    QVERIFY(objects(camera, mode) != wanted);
    QVERIFY(objects(camera, mode).keys().filter(QStringLiteral("Haust\u00fcr (alt) \u00e9t\u00e9")).size() >= 1);

    result = run({QStringLiteral("diff"), file}, mode, camera.address());
    QVERIFY2(result.status == 1, qPrintable(describe(result)));
    QVERIFY2(result.out.contains(QStringLiteral("Haust\u00fcr (alt) \u00e9t\u00e9")), qPrintable(describe(result)));

    // Without --prune the renamed window is paired back by its token and renamed again.
    result = run({QStringLiteral("apply"), file}, mode, camera.address());
    QVERIFY2(result.status == 0, qPrintable(describe(result)));
    QCOMPARE(objects(camera, mode), wanted);

    // An object the file lacks: kept without --prune, removed with it.
    const QString extraFile = m_dir.filePath(QStringLiteral("extra-%1.xml").arg(camera.port()));
    QByteArray extra = readFile(file);
    // The space after the tag name demands an element with attributes and keeps longer tag names
    // from matching.
    const qsizetype firstWindow = extra.indexOf("<Motion ");
    // The length of the closing tag is added so that the cut includes it. indexOf() gives -1 when
    // nothing is found, which is why both positions are checked before the cut.
    const qsizetype windowEnd = extra.indexOf("</Motion>", firstWindow) + int(qstrlen("</Motion>"));
    QVERIFY(firstWindow > 0 && windowEnd > firstWindow);
    QByteArray window = extra.mid(firstWindow, windowEnd - firstWindow);
    // The copy gets another token and another Name, so it does not pass for the window it was
    // copied from. The test then looks for it by name, because the camera may hand out a token
    // other than M90.
    window = QString::fromUtf8(window).replace(QRegularExpression(QStringLiteral("token=\"M\\d+\"")), QStringLiteral("token=\"M90\""))
                 .replace(QRegularExpression(QStringLiteral("<Parameter name=\"Name\">[^<]*<")),
                          QStringLiteral("<Parameter name=\"Name\">Gar\u00e7onni\u00e8re<"))
                 .toUtf8();
    // Goes directly behind the original's closing tag, so the copy becomes its sibling and the
    // file stays well formed.
    extra.insert(windowEnd, "\n " + window);
    QVERIFY(writeFile(extraFile, extra));
    result = run({QStringLiteral("apply"), extraFile}, mode, camera.address());
    QVERIFY2(result.status == 0, qPrintable(describe(result)));
    QVERIFY(objects(camera, mode).contains(QStringLiteral("Motion/Gar\u00e7onni\u00e8re")));
    result = run({QStringLiteral("apply"), file}, mode, camera.address());
    QVERIFY2(result.status == 0, qPrintable(describe(result)));
    // The file lacks this window, and a plain apply must leave it alone; only the run with --prune
    // below may remove it.
    QVERIFY(objects(camera, mode).contains(QStringLiteral("Motion/Gar\u00e7onni\u00e8re")));
    result = run({QStringLiteral("apply"), QStringLiteral("--prune"), QStringLiteral("--yes"), file}, mode, camera.address());
    QVERIFY2(result.status == 0, qPrintable(describe(result)));
    QCOMPARE(objects(camera, mode), wanted);
    result = run({QStringLiteral("diff"), file}, mode, camera.address());
    QVERIFY2(result.status == 0, qPrintable(describe(result)));
}

void TstRealCameras::backup_data()
{
    addModes();
}

// A backup of two such cameras: exit 0, each file the camera's own capture.
void TstRealCameras::backup()
{
    QFETCH(Mode, mode);
    const QString state = m_dir.filePath(QStringLiteral("backup-%1.json").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
    if (!mode.realLike)
        QVERIFY(writeCameraState(state, smallCamera()));
    CameraSim cameras[2];
    // Both cameras start from the same state, so the second file can be checked for the same
    // window name.
    for (CameraSim &camera : cameras)
        QVERIFY(start(camera, mode, mode.realLike ? QString() : state));
    const QString inventory = m_dir.filePath(QStringLiteral("inventory-%1.ini").arg(cameras[0].port()));
    // The three-argument form of arg() fills all places in one pass, and %3 is used on both lines.
    // With a login, the first line reads "eingang", the address and "user=root"; otherwise that
    // last part is empty.
    QVERIFY(writeFile(inventory, QStringLiteral("eingang %1%3\nhof %2%3\n")
                                     .arg(cameras[0].address(), cameras[1].address(),
                                          mode.login ? QStringLiteral(" user=root") : QString())
                                     .toUtf8()));
    const QString into = m_dir.filePath(QStringLiteral("backups-%1").arg(cameras[0].port()));
    const Run result = run({QStringLiteral("backup"), QStringLiteral("--inventory"), inventory, QStringLiteral("--into"), into}, mode, QString());
    QVERIFY2(result.status == 0, qPrintable(describe(result)));
    const QString single = m_dir.filePath(QStringLiteral("single-%1.xml").arg(cameras[0].port()));
    // A backup keeps secrets beside its file, as a capture with --redact does.
    const Run own = run({QStringLiteral("capture"), QStringLiteral("--redact"), QStringLiteral("-o"), single}, mode, cameras[0].address());
    QVERIFY2(own.status == 0, qPrintable(describe(own)));
    // Compares whole files, so a capture may not contain anything that varies between two runs on
    // an unchanged camera or with the output path. The first word of an inventory line becomes the
    // file name.
    QCOMPARE(readFile(into + QStringLiteral("/eingang.xml")), readFile(single));
    QVERIFY(readFile(into + QStringLiteral("/hof.xml")).contains(QStringLiteral("Haust\u00fcr").toUtf8()));
    // Read, nothing changed.
    for (const CameraSim &camera : cameras)
        QVERIFY(changes(camera).isEmpty());
}

void TstRealCameras::refusedBeforeAnythingIsSent_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<bool>("fleet");
    // The expected exit code is 2 for a single camera and 5 when the same refusal happens in a
    // fleet run.
    QTest::addColumn<int>("status");

    const QStringList yes {QStringLiteral("--yes")};
    QTest::newRow("replay") << QStringList {QStringLiteral("replay")} << false << 2;
    QTest::newRow("replay --reset-first") << QStringList {QStringLiteral("replay"), QStringLiteral("--reset-first")} + yes << false << 2;
    QTest::newRow("apply") << QStringList {QStringLiteral("apply")} << false << 2;
    QTest::newRow("apply --prune") << QStringList {QStringLiteral("apply"), QStringLiteral("--prune")} + yes << false << 2;
    QTest::newRow("fleet replay") << QStringList {QStringLiteral("replay")} + yes << true << 5;
    QTest::newRow("fleet replay --reset-first") << QStringList {QStringLiteral("replay"), QStringLiteral("--reset-first")} + yes << true << 5;
    QTest::newRow("fleet apply --prune") << QStringList {QStringLiteral("apply"), QStringLiteral("--prune")} + yes << true << 5;
}

// A name the camera's charset cannot hold: refused before any change, naming the object
// and the parameter; the camera keeps what it had.
void TstRealCameras::refusedBeforeAnythingIsSent()
{
    QFETCH(QStringList, command);
    QFETCH(bool, fleet);
    QFETCH(int, status);
    // Fixed to ISO-8859-1, since the test needs a charset that cannot hold the new name.
    const Mode mode {{QStringLiteral("--charset"), QStringLiteral("iso-8859-1")}, true, false, false};
    const QString state = m_dir.filePath(QStringLiteral("refused.json"));
    QVERIFY(writeCameraState(state, smallCamera()));
    CameraSim camera;
    QVERIFY(start(camera, mode, state));
    const QMap<QString, QString> before = objects(camera, mode);
    const QString file = m_dir.filePath(QStringLiteral("refused-%1.xml").arg(camera.port()));
    Run result = run({QStringLiteral("capture"), QStringLiteral("-o"), file}, mode, camera.address());
    QVERIFY2(result.status == 0, qPrintable(describe(result)));
    QByteArray text = readFile(file);
    // The two added characters, U+6771 and U+4EAC, lie beyond U+00FF. The XML file can hold them
    // as UTF-8, so the refusal has to come from the camera's charset and not from reading the
    // file.
    text.replace(QStringLiteral(">Haust\u00fcr<").toUtf8(), QStringLiteral(">Haust\u00fcr \u6771\u4eac<").toUtf8());
    QVERIFY(writeFile(file, text));
    // Forgets the requests made so far, so that the check below sees only those of the command
    // under test.
    camera.clearLog();

    if (fleet) {
        const QString inventory = m_dir.filePath(QStringLiteral("refused-%1.ini").arg(camera.port()));
        QVERIFY(writeFile(inventory, QStringLiteral("tor %1\n").arg(camera.address()).toUtf8()));
        result = run(command + QStringList {file, QStringLiteral("--inventory"), inventory}, mode, QString());
    } else {
        result = run(command + QStringList {file}, mode, camera.address());
    }
    QVERIFY2(result.status == status, qPrintable(describe(result)));
    // The message may arrive on either stream, as single and fleet runs need not report in the
    // same place.
    QVERIFY2(result.out.contains(QStringLiteral("motion window Motion.M1, parameter Name"))
                 || result.err.contains(QStringLiteral("motion window Motion.M1, parameter Name")),
             qPrintable(describe(result)));
    // The log shows that nothing was sent, and the comparison after it that nothing changed. The
    // log is the stricter of the two, since a change sent and then undone would leave the objects
    // equal.
    QVERIFY2(changes(camera).isEmpty(), qPrintable(changes(camera).join(QLatin1Char('\n'))));
    QCOMPARE(objects(camera, mode), before);
}

void TstRealCameras::failedReadingSendsNothing_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<bool>("fleet");

    const QStringList yes {QStringLiteral("--yes")};
    // Stands in for the path of the captured file, which contains a port and so is not known until
    // the row runs. The reset rows take no file and leave it out.
    const QString file = QStringLiteral("FILE");
    QTest::newRow("replay") << QStringList {QStringLiteral("replay"), file} << false;
    QTest::newRow("replay --reset-first") << QStringList {QStringLiteral("replay"), QStringLiteral("--reset-first"), file} + yes << false;
    QTest::newRow("apply") << QStringList {QStringLiteral("apply"), file} << false;
    QTest::newRow("apply --prune") << QStringList {QStringLiteral("apply"), QStringLiteral("--prune"), file} + yes << false;
    QTest::newRow("apply --rollback-on-failure") << QStringList {QStringLiteral("apply"), QStringLiteral("--rollback-on-failure"), file} << false;
    QTest::newRow("reset") << QStringList {QStringLiteral("reset")} + yes << false;
    QTest::newRow("rollback") << QStringList {QStringLiteral("rollback"), file} + yes << false;
    QTest::newRow("fleet replay") << QStringList {QStringLiteral("replay"), file} + yes << true;
    QTest::newRow("fleet replay --reset-first") << QStringList {QStringLiteral("replay"), QStringLiteral("--reset-first"), file} + yes << true;
    QTest::newRow("fleet apply") << QStringList {QStringLiteral("apply"), file} + yes << true;
    QTest::newRow("fleet apply --prune") << QStringList {QStringLiteral("apply"), QStringLiteral("--prune"), file} + yes << true;
    QTest::newRow("fleet reset") << QStringList {QStringLiteral("reset")} + yes << true;
}

// A camera whose listing cannot be read (its Motion group answers bytes that are no
// text): no command sends a change to it, each says why and exits non-zero.
void TstRealCameras::failedReadingSendsNothing()
{
    QFETCH(QStringList, command);
    QFETCH(bool, fleet);
    // The default mode is plain UTF-8 without a login, so the unreadable listing is the only
    // trouble the tool meets.
    const Mode mode;
    const QString state = m_dir.filePath(QStringLiteral("unread.json"));
    QVERIFY(writeCameraState(state, smallCamera()));
    // A healthy camera supplies the file. The faulty one could not, because a capture has to read
    // the same Motion listing that fails there.
    CameraSim source;
    QVERIFY(start(source, mode, state));
    const QString file = m_dir.filePath(QStringLiteral("unread-%1.xml").arg(source.port()));
    Run result = run({QStringLiteral("capture"), QStringLiteral("-o"), file}, mode, source.address());
    QVERIFY2(result.status == 0, qPrintable(describe(result)));
    // The pattern is anchored at both ends, so only an argument that is exactly the placeholder is
    // replaced.
    command.replaceInStrings(QRegularExpression(QStringLiteral("^FILE$")), file);

    CameraSim camera;
    // Same state as the healthy camera, with the fault added through the extra arguments. It
    // concerns listing requests for the Motion group, so changes sent by mistake would still reach
    // the log.
    QVERIFY(start(camera, mode, state, {QStringLiteral("--fault"), QStringLiteral("re:action=list&group=Motion=garbage")}));
    if (fleet) {
        const QString inventory = m_dir.filePath(QStringLiteral("unread-%1.ini").arg(camera.port()));
        QVERIFY(writeFile(inventory, QStringLiteral("tor %1\n").arg(camera.address()).toUtf8()));
        result = run(command + QStringList {QStringLiteral("--inventory"), inventory}, mode, QString());
    } else {
        result = run(command, mode, camera.address());
    }
    // The value -1 is ruled out explicitly, because a test for non-zero alone would accept it as a
    // refusal.
    QVERIFY2(result.status != 0 && result.status != -1, qPrintable(describe(result)));
    // The reason must be named, so a command that fails for something unrelated, such as a bad
    // option, does not pass.
    QVERIFY2((result.out + result.err).contains(QLatin1String("binary data")), qPrintable(describe(result)));
    QVERIFY2(changes(camera).isEmpty(), qPrintable(changes(camera).join(QLatin1Char('\n'))));
}

// Runs the tests on a QCoreApplication, so no display is needed. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TstRealCameras)
#include "tst_realcameras.moc"
