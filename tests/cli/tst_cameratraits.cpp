// The tool against cameras that behave as real ones do: a camera that holds a limited
// number of motion windows and says so, and one whose Image group lists settings of its
// own beside its image sources. Each command is checked by the camera's state, object by
// object, afterwards.

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "camerasim.h"
#include "testutil.h"

namespace {

using Run = ProgramRun;

using Objects = QMap<QString, QMap<QString, QString>>;

// What the camera holds, object by object: an image source by its token, the settings of a
// group by the group, every other object by its kind and Name (an action within its
// event's), so that tokens the camera gave anew make no difference; a reference is the
// object it names.
Objects cameraObjects(const CameraSim &camera)
{
    static const QRegularExpression object(
        QStringLiteral("^(Image\\.I\\d+|Motion\\.M\\d+|EventServers\\.TCP\\.T\\d+|Event\\.E\\d+\\.Actions\\.A\\d+|Event\\.E\\d+)\\.(.+)$"));
    static const QRegularExpression group(QStringLiteral("^(Image|Motion|EventServers|Event)\\.(.+)$"));
    QMap<QString, QMap<QString, QString>> byPath;
    for (const QString &name : {QStringLiteral("Image"), QStringLiteral("Motion"), QStringLiteral("EventServers"),
                                QStringLiteral("Event")}) {
        for (const QString &line : camera.list(name)) {
            if (line.startsWith(QLatin1Char('#')))
                continue;
            const QString key = line.section(QLatin1Char('='), 0, 0);
            const QString value = line.section(QLatin1Char('='), 1);
            const QRegularExpressionMatch match = object.match(key);
            if (match.hasMatch()) {
                byPath[match.captured(1)].insert(match.captured(2), value);
                continue;
            }
            const QRegularExpressionMatch own = group.match(key);
            if (own.hasMatch())
                byPath[own.captured(1) + QLatin1String(" settings")].insert(own.captured(2), value);
        }
    }
    // The key of each object, then its parameters with references by that key.
    QMap<QString, QString> keyOf;
    for (auto it = byPath.cbegin(); it != byPath.cend(); ++it) {
        const QString &path = it.key();
        if (path.startsWith(QLatin1String("Image")) || path.endsWith(QLatin1String(" settings")))
            keyOf.insert(path, path);
        else if (path.contains(QLatin1String(".Actions.")))
            continue;
        else
            keyOf.insert(path, path.section(QLatin1Char('.'), 0, -2) + QLatin1Char(':') + it->value(QStringLiteral("Name")));
    }
    for (auto it = byPath.cbegin(); it != byPath.cend(); ++it) {
        if (it.key().contains(QLatin1String(".Actions.")))
            keyOf.insert(it.key(), keyOf.value(it.key().section(QLatin1Char('.'), 0, 1)) + QLatin1String("/Action:")
                                       + it->value(QStringLiteral("Name")));
    }
    Objects objects;
    for (auto it = byPath.cbegin(); it != byPath.cend(); ++it) {
        QMap<QString, QString> parameters = *it;
        if (parameters.contains(QStringLiteral("Server")))
            parameters[QStringLiteral("Server")] = keyOf.value(QLatin1String("EventServers.TCP.") + parameters.value(QStringLiteral("Server")),
                                                               parameters.value(QStringLiteral("Server")));
        if (parameters.contains(QStringLiteral("Window")))
            parameters[QStringLiteral("Window")] = keyOf.value(QLatin1String("Motion.") + parameters.value(QStringLiteral("Window")),
                                                               parameters.value(QStringLiteral("Window")));
        objects.insert(keyOf.value(it.key()), parameters);
    }
    return objects;
}

QString shown(const Objects &objects)
{
    QStringList lines;
    for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
        QStringList parameters;
        for (auto p = it->cbegin(); p != it->cend(); ++p)
            parameters.append(p.key() + QLatin1Char('=') + p.value());
        lines.append(it.key() + QLatin1String(" { ") + parameters.join(QLatin1Char(' ')) + QLatin1String(" }"));
    }
    return lines.join(QLatin1Char('\n'));
}

QStringList changeRequests(const CameraSim &camera)
{
    QStringList requests;
    for (const CameraSim::LogEntry &entry : camera.log()) {
        if (!entry.request.contains(QLatin1String("action=list")))
            requests.append(entry.request);
    }
    return requests;
}

// Windows with every parameter a new one gets, so that an apply sets them exactly.
Parameters windows(const QStringList &names)
{
    Parameters state = {{QStringLiteral("Image.I0.Appearance.Resolution"), QStringLiteral("1920x1080")}};
    int token = 0;
    for (const QString &name : names) {
        const QString prefix = QStringLiteral("Motion.M%1.").arg(token++);
        // Windows of other names differ in their area too: one is never taken for the
        // other renamed.
        const int c = name.front().unicode();
        state += {{prefix + QLatin1String("Name"), name},          {prefix + QLatin1String("Left"), QString::number(c)},
                  {prefix + QLatin1String("Top"), QString::number(2 * c)},   {prefix + QLatin1String("Right"), QString::number(9000 + c)},
                  {prefix + QLatin1String("Bottom"), QStringLiteral("9999")}, {prefix + QLatin1String("WindowType"), QStringLiteral("include")},
                  {prefix + QLatin1String("Sensitivity"), QStringLiteral("90")}, {prefix + QLatin1String("History"), QStringLiteral("90")},
                  {prefix + QLatin1String("ObjectSize"), QStringLiteral("15")}};
    }
    return state;
}

const QString RealisticSample = QStringLiteral(KESTRUNE_TEST_DATA "/../../src/tools/kestrune-camera/samples/realistic-camera.json");

} // namespace

class TstCameraTraits : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void traits_data();
    void traits();
    void limitRefusesWhatCannotFit();

private:
    Run kestrune(const QStringList &arguments) const
    {
        QProcessEnvironment env = toolEnvironment(m_dir.filePath(QStringLiteral("backups")));
        env.insert(QStringLiteral("HOME"), m_dir.path());
        return runProgram(QStringLiteral(KESTRUNE_CLI_BIN), arguments, env);
    }
    // A camera in @p mode, from @p state (written to @p name) or the realistic sample.
    bool startCamera(CameraSim &camera, const QStringList &mode, const Parameters &state, const QString &name) const
    {
        const QString path = m_dir.filePath(name);
        if (state.isEmpty()) {
            QFile::remove(path);
            if (!QFile::copy(RealisticSample, path))
                return false;
        } else if (!writeCameraState(path, state)) {
            return false;
        }
        return camera.start(QStringList {QStringLiteral("--state"), path} + mode);
    }

    QTemporaryDir m_dir;
};

void TstCameraTraits::traits_data()
{
    QTest::addColumn<QStringList>("mode");     // the simulated camera's options
    QTest::addColumn<Parameters>("wanted");    // the camera the file is captured from
    QTest::addColumn<Parameters>("onto");      // the camera the file goes onto
    QTest::addColumn<Parameters>("change");    // what turns the sample into onto, when both are empty

    // At its limit of three windows, one window is to be replaced by another: only a
    // removal first makes room.
    QTest::newRow("window limit") << QStringList {QStringLiteral("--max-objects"), QStringLiteral("Motion=3")}
                                  << windows({QStringLiteral("Door"), QStringLiteral("Gate"), QStringLiteral("Yard")})
                                  << windows({QStringLiteral("Door"), QStringLiteral("Gate"), QStringLiteral("Lot")})
                                  << Parameters();
    QTest::newRow("window limit, all replaced")
        << QStringList {QStringLiteral("--max-objects"), QStringLiteral("Motion=2,Event=5")}
        << windows({QStringLiteral("Door"), QStringLiteral("Gate")})
        << windows({QStringLiteral("Lot"), QStringLiteral("Yard")}) << Parameters();
    // Settings of the Image group itself beside its sources, and Properties listed.
    QTest::newRow("group settings") << QStringList {QStringLiteral("--group-settings")} << Parameters() << Parameters()
                                    << Parameters {{QStringLiteral("Image.DateFormat"), QStringLiteral("DD.MM.YYYY")},
                                                   {QStringLiteral("Image.OwnTimeFormat"), QStringLiteral("%H:%M")}};
    QTest::newRow("group settings at a window limit")
        << QStringList {QStringLiteral("--group-settings"), QStringLiteral("--max-objects"), QStringLiteral("Motion=3")}
        << Parameters() << Parameters()
        << Parameters {{QStringLiteral("Image.OverlayPath"), QStringLiteral("/tmp/other.ovl")}};
}

void TstCameraTraits::traits()
{
    QFETCH(QStringList, mode);
    QFETCH(Parameters, wanted);
    QFETCH(Parameters, onto);
    QFETCH(Parameters, change);

    // The file: a capture of the wanted camera, complete (exit 0, nothing omitted).
    const QString file = m_dir.filePath(QStringLiteral("wanted.xml"));
    Objects expected;
    {
        CameraSim source;
        QVERIFY(startCamera(source, mode, wanted, QStringLiteral("wanted.json")));
        const Run capture = kestrune({QStringLiteral("capture"), QStringLiteral("--camera"), source.address(), QStringLiteral("-o"), file});
        QVERIFY2(capture.status == 0, qPrintable(describe(capture)));
        QVERIFY2(!capture.err.contains(QLatin1String("not kept")), qPrintable(describe(capture)));
        expected = cameraObjects(source);
    }
    if (mode.contains(QStringLiteral("--group-settings"))) {
        QVERIFY(readFile(file).contains(" <Image>\n  <Parameter name=\"DateFormat\">YYYY-MM-DD</Parameter>\n"));
        QCOMPARE(expected.value(QStringLiteral("Image settings")).value(QStringLiteral("OwnTimeFormat")), QStringLiteral("%T"));
    }

    // The camera the file goes onto: the other state, or the sample with its changes.
    Parameters ontoState = onto;
    if (ontoState.isEmpty()) {
        Parameters sample;
        CameraSim reader;
        QVERIFY(startCamera(reader, mode, Parameters(), QStringLiteral("sample.json")));
        for (const QString &group : {QStringLiteral("Image"), QStringLiteral("Motion"), QStringLiteral("EventServers"), QStringLiteral("Event")}) {
            for (const QString &line : reader.list(group))
                sample.append({line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1)});
        }
        for (auto &[name, value] : sample) {
            for (const auto &[changed, to] : std::as_const(change)) {
                if (name == changed)
                    value = to;
            }
        }
        ontoState = sample;
    }

    // diff names what differs; apply without and with prune converge; a second apply
    // sends nothing, and diff agrees.
    for (const QStringList &options : {QStringList(), QStringList {QStringLiteral("--prune"), QStringLiteral("--yes")}}) {
        CameraSim camera;
        QVERIFY(startCamera(camera, mode, ontoState, QStringLiteral("onto.json")));
        const Run before = kestrune({QStringLiteral("diff"), file, QStringLiteral("--camera"), camera.address()});
        QVERIFY2(before.status == 1, qPrintable(describe(before)));
        if (onto.isEmpty())
            QVERIFY2(before.out.contains(QLatin1String("\n@@ Image (settings of the group) @@\n")), qPrintable(describe(before)));
        camera.clearLog();
        const Run apply = kestrune(QStringList {QStringLiteral("apply"), file, QStringLiteral("--camera"), camera.address(), QStringLiteral("--json")} + options);
        const bool prune = !options.isEmpty();
        if (!prune && !onto.isEmpty()) {
            // Merged, the file's windows come beside the camera's: more than it holds, refused
            // before anything is sent.
            QVERIFY2(apply.status != 0, qPrintable(describe(apply)));
            QVERIFY2(apply.err.contains(QRegularExpression(QStringLiteral(
                         "the camera holds at most \\d motion windows \\(Properties\\.Motion\\.MaxNbrOfWindows\\), and this plan would leave \\d on it"))),
                     qPrintable(describe(apply)));
            QCOMPARE(changeRequests(camera), QStringList());
            continue;
        }
        QVERIFY2(apply.status == 0, qPrintable(describe(apply)));
        QCOMPARE(shown(cameraObjects(camera)), shown(expected));
        QVERIFY2(!camera.standardError().contains(QLatin1String("Maximum number")), qPrintable(camera.standardError()));
        camera.clearLog();
        const Run again = kestrune(QStringList {QStringLiteral("apply"), file, QStringLiteral("--camera"), camera.address(), QStringLiteral("--json")} + options);
        QVERIFY2(again.status == 0, qPrintable(describe(again)));
        QCOMPARE(changeRequests(camera), QStringList());
        const Run diff = kestrune({QStringLiteral("diff"), file, QStringLiteral("--camera"), camera.address()});
        QVERIFY2(diff.status == 0, qPrintable(describe(diff)));
    }

    // reset + replay: the file's objects come back; the group's settings stay through the
    // reset and are set by the replay.
    {
        CameraSim camera;
        QVERIFY(startCamera(camera, mode, ontoState, QStringLiteral("onto.json")));
        const Run replay = kestrune({QStringLiteral("replay"), QStringLiteral("--camera"), camera.address(),
                                     QStringLiteral("--reset-first"), QStringLiteral("--yes"), file});
        QVERIFY2(replay.status == 0, qPrintable(describe(replay)));
        QCOMPARE(shown(cameraObjects(camera)), shown(expected));
    }

    // backup: a camera whose every setting is kept is backed up with status 0, and its
    // file holds what the camera holds.
    {
        CameraSim camera;
        QVERIFY(startCamera(camera, mode, ontoState, QStringLiteral("onto.json")));
        const Objects held = cameraObjects(camera);
        const QString into = m_dir.filePath(QStringLiteral("into"));
        QDir(into).removeRecursively();
        const QString inventory = m_dir.filePath(QStringLiteral("inventory"));
        QVERIFY(writeFile(inventory, QStringLiteral("lobby %1\n").arg(camera.address()).toUtf8()));
        const Run backup = kestrune({QStringLiteral("backup"), QStringLiteral("-i"), inventory, QStringLiteral("-d"), into});
        QVERIFY2(backup.status == 0, qPrintable(describe(backup)));
        // Restored onto a camera of the file's state, the backup gives back what was held.
        CameraSim other;
        QVERIFY(startCamera(other, mode, wanted, QStringLiteral("other.json")));
        const Run restore = kestrune({QStringLiteral("apply"), QDir(into).filePath(QStringLiteral("lobby.xml")), QStringLiteral("--prune"),
                                      QStringLiteral("--yes"), QStringLiteral("--camera"), other.address()});
        QVERIFY2(restore.status == 0, qPrintable(describe(restore)));
        QCOMPARE(shown(cameraObjects(other)), shown(held));
        QCOMPARE(camera.requests().filter(QStringLiteral("action=list")).size(), camera.requests().size());
    }
}

void TstCameraTraits::limitRefusesWhatCannotFit()
{
    // A file of four windows onto a camera that holds three: plan and apply refuse it,
    // naming the kind and the numbers, and nothing is sent.
    const QString file = m_dir.filePath(QStringLiteral("four.xml"));
    {
        CameraSim source;
        QVERIFY(startCamera(source, {}, windows({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")}),
                            QStringLiteral("four.json")));
        const Run capture = kestrune({QStringLiteral("capture"), QStringLiteral("--camera"), source.address(), QStringLiteral("-o"), file});
        QVERIFY2(capture.status == 0, qPrintable(describe(capture)));
    }
    CameraSim camera;
    QVERIFY(startCamera(camera, {QStringLiteral("--max-objects"), QStringLiteral("Motion=3")}, windows({QStringLiteral("A")}),
                        QStringLiteral("one.json")));
    const Objects before = cameraObjects(camera);
    const QString refusal = QStringLiteral("the camera holds at most 3 motion windows (Properties.Motion.MaxNbrOfWindows), "
                                           "and this plan would leave 4 on it");
    for (const QString &command : {QStringLiteral("plan"), QStringLiteral("apply")}) {
        QStringList arguments = {command, file, QStringLiteral("--prune"), QStringLiteral("--camera"), camera.address()};
        if (command == QLatin1String("apply"))
            arguments.append(QStringLiteral("--yes"));
        const Run run = kestrune(arguments);
        QVERIFY2(run.status != 0 && run.err.contains(refusal), qPrintable(describe(run)));
    }
    // So does an apply over an inventory, whose jobs read the limits as the one camera's run does.
    const QString inventory = m_dir.filePath(QStringLiteral("limited"));
    QVERIFY(writeFile(inventory, QStringLiteral("limited %1\n").arg(camera.address()).toUtf8()));
    const Run fleet = kestrune({QStringLiteral("apply"), file, QStringLiteral("--prune"), QStringLiteral("--yes"),
                                QStringLiteral("--inventory"), inventory});
    QVERIFY2(fleet.status != 0 && (fleet.out + fleet.err).contains(refusal), qPrintable(describe(fleet)));
    QCOMPARE(changeRequests(camera), QStringList());
    QCOMPARE(shown(cameraObjects(camera)), shown(before));

    // replay --reset-first of it is refused before the reset, which would leave the camera
    // with less than it holds now.
    const Run reset = kestrune({QStringLiteral("replay"), QStringLiteral("--camera"), camera.address(), QStringLiteral("--reset-first"),
                                QStringLiteral("--yes"), file});
    QVERIFY2(reset.status == 2, qPrintable(describe(reset)));
    QVERIFY2(reset.err.contains(QLatin1String("kestrune: the camera holds at most 3 motion windows (Properties.Motion.MaxNbrOfWindows), "
                                              "and the replay adds 4\nkestrune: nothing removed from ")),
             qPrintable(describe(reset)));
    QCOMPARE(changeRequests(camera), QStringList());
    QCOMPARE(shown(cameraObjects(camera)), shown(before));

    // An add the camera refuses for its limit is told in the camera's words: a replay adds
    // beside what the camera holds, and its third add is refused.
    const Run replay = kestrune({QStringLiteral("replay"), QStringLiteral("--camera"), camera.address(), file});
    QVERIFY2(replay.status != 0, qPrintable(describe(replay)));
    QVERIFY2(replay.err.contains(QLatin1String("camera refused the request: # Request failed: Maximum number of objects (3) reached "
                                               "for group 'Motion'")),
             qPrintable(describe(replay)));
    QCOMPARE(camera.list(QStringLiteral("Motion.*.Name")).size(), 3);
}

QTEST_GUILESS_MAIN(TstCameraTraits)
#include "tst_cameratraits.moc"
