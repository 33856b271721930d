// diff, plan, apply and rollback with the command-line tool, against the simulated camera
// over loopback.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "camerasim.h"
#include "testutil.h"

namespace {

using Run = ProgramRun;

// The tool, with stdin a pipe and its backups in @p backups.
Run runCli(const QStringList &arguments, const QString &backups)
{
    // Hands the tool its own backup folder through the environment, so a test can count and read
    // what one run left there without meeting the backups of another test.
    return runProgram(QStringLiteral(KESTRUNE_CLI_BIN), arguments, toolEnvironment(backups), QString(), 120000);
}

// Text edits of a capture of the realistic sample: every kind of difference.
QByteArray everyDifference(QByteArray text)
{
    // QByteArray::replace changes each occurrence, so a pattern has to single out one place in the
    // capture. The check before it turns a pattern that no longer matches into a failure, where a
    // silent no-op would leave the file with fewer differences than the tests count.
    auto replace = [&text](const QByteArray &from, const QByteArray &to) {
        if (!text.contains(from))
            return false;
        text.replace(from, to);
        return true;
    };
    // Takes the text from the first start marker up to and including the first end marker after
    // it, removes it from the capture and hands it back. An empty result means that one of the
    // markers was missing and nothing was removed.
    auto cut = [&text](const QByteArray &start, const QByteArray &end) {
        const qsizetype a = text.indexOf(start);
        const qsizetype b = text.indexOf(end, a);
        if (a < 0 || b < 0)
            return QByteArray();
        const QByteArray piece = text.mid(a, b + end.size() - a);
        text.remove(a, piece.size());
        return piece;
    };
    // Each edit is and-ed into this flag without short-circuit, so one miss is enough to void the
    // result, and the edits after it still run on the same text.
    bool ok = true;
    // A changed image setting and window setting, a renamed window.
    ok &= replace("<Parameter name=\"Appearance.Rotation\">180</Parameter>", "<Parameter name=\"Appearance.Rotation\">0</Parameter>");
    // The expected list in applyEveryDifference names Motion.M2 alone for a changed Sensitivity,
    // so the value 70 has to belong to that one window in the capture.
    ok &= replace("<Parameter name=\"Sensitivity\">70</Parameter>", "<Parameter name=\"Sensitivity\">50</Parameter>");
    ok &= replace("<Parameter name=\"Name\">Gate</Parameter>", "<Parameter name=\"Name\">Main gate</Parameter>");
    // A window and a server only on the camera.
    ok &= !cut(" <Motion token=\"M0\">", " </Motion>\n").isEmpty();
    // An action moved to another event.
    const QByteArray moved = cut("  <Action token=\"A1\">", "  </Action>\n");
    // The cut takes the first action A1 in the text, the one under Event E1. An empty piece would
    // otherwise be inserted below as nothing, and the moved action would turn into a removed one.
    ok &= !moved.isEmpty();
    // One edit makes two differences. Event E3 now points to window M10 where it had M2, and the
    // action cut from E1 is put in right after that line under the token A3. It has to follow the
    // cut, which supplies the text, and it works on a copy because replace would change the piece
    // itself.
    ok &= replace("  <Parameter name=\"Window\" refers=\"Motion\">M2</Parameter>\n",
                  "  <Parameter name=\"Window\" refers=\"Motion\">M10</Parameter>\n" + QByteArray(moved).replace("A1", "A3"));
    // A reference changed.
    ok &= replace("<Parameter name=\"Name\">Tell the alarm desk</Parameter>\n   <Parameter name=\"Protocol\">TCP</Parameter>\n"
                  "   <Parameter name=\"Server\" refers=\"EventServer\">T4</Parameter>",
                  "<Parameter name=\"Name\">Tell the alarm desk</Parameter>\n   <Parameter name=\"Protocol\">TCP</Parameter>\n"
                  "   <Parameter name=\"Server\" refers=\"EventServer\">T1</Parameter>");
    // A window, a server, an event and its action only in the file, referring to each other.
    ok &= replace(" <EventServer token=\"T1\">",
                  " <Motion token=\"M5\">\n  <Parameter name=\"Bottom\">9999</Parameter>\n  <Parameter name=\"History\">90</Parameter>\n"
                  "  <Parameter name=\"Left\">100</Parameter>\n  <Parameter name=\"Name\">Loading bay</Parameter>\n"
                  "  <Parameter name=\"ObjectSize\">15</Parameter>\n  <Parameter name=\"Right\">200</Parameter>\n"
                  "  <Parameter name=\"Sensitivity\">90</Parameter>\n  <Parameter name=\"Top\">0</Parameter>\n"
                  "  <Parameter name=\"WindowType\">include</Parameter>\n </Motion>\n"
                  " <EventServer token=\"T7\">\n  <Parameter name=\"Address\">nvr.example</Parameter>\n"
                  "  <Parameter name=\"Name\">NVR</Parameter>\n  <Parameter name=\"Port\">7000</Parameter>\n </EventServer>\n"
                  " <EventServer token=\"T1\">");
    // The new event goes in before the closing tag and refers to window M5 and server T7, both
    // added above. A tool that sends the event before those two exist has no token to give it.
    ok &= replace("</CameraConfiguration>\n",
                  " <Event token=\"E5\">\n  <Parameter name=\"Enabled\">yes</Parameter>\n  <Parameter name=\"HWInputs\">xxxx</Parameter>\n"
                  "  <Parameter name=\"Name\">Loading</Parameter>\n  <Parameter name=\"Type\">T</Parameter>\n"
                  "  <Parameter name=\"Window\" refers=\"Motion\">M5</Parameter>\n"
                  "  <Action token=\"A0\">\n   <Parameter name=\"Message\">bay</Parameter>\n"
                  "   <Parameter name=\"Name\">Record loading</Parameter>\n   <Parameter name=\"Protocol\">TCP</Parameter>\n"
                  "   <Parameter name=\"Server\" refers=\"EventServer\">T7</Parameter>\n  </Action>\n </Event>\n"
                  "</CameraConfiguration>\n");
    // A single failed edit gives an empty array, which initTestCase rejects, so no test runs with
    // a file that holds only part of the differences.
    return ok ? text : QByteArray();
}

// "changed Motion.M2 Sensitivity", "removed Motion.M0", "added Event.E5".
QStringList summary(const QJsonObject &document)
{
    // Turns the JSON report into one short line per difference, in the order of the report. The
    // callers compare whole lists, so order and number count as well as content.
    QStringList lines;
    const QJsonArray differences = document.value(QStringLiteral("differences")).toArray();
    for (const QJsonValue &value : differences) {
        const QJsonObject d = value.toObject();
        QString line = d.value(QStringLiteral("change")).toString() + QLatin1Char(' ');
        const QString before = d.value(QStringLiteral("before")).toString();
        const QString after = d.value(QStringLiteral("after")).toString();
        // An added object has no "before" and shows its new name. A removed one, or one changed in
        // place, shows the old name. Two different names are joined, as in
        // "Event.E1.Actions.A1>Event.E3.Actions.A3".
        line += before.isEmpty() ? after : before == after || after.isEmpty() ? before : before + QLatin1Char('>') + after;
        if (d.contains(QStringLiteral("moved_to")))
            line += QLatin1String(" moved");
        // Parameter names are listed for changed objects alone, which keeps the lines of added and
        // removed objects to their name. The moved action ends in "moved" with no name after it,
        // which shows that the move altered none of its parameters.
        if (d.value(QStringLiteral("change")) == QLatin1String("changed")) {
            for (const QJsonValue &p : d.value(QStringLiteral("parameters")).toArray())
                line += QLatin1Char(' ') + p.toObject().value(QStringLiteral("name")).toString();
        }
        lines.append(line);
    }
    return lines;
}

QStringList strings(const QJsonValue &value)
{
    // A missing key or a value that is no array gives an empty list, and an item that is no string
    // gives an empty entry, so the size still tells how many items the report held.
    QStringList list;
    for (const QJsonValue &item : value.toArray())
        list.append(item.toString());
    return list;
}

// The planned request with each "{X}" standing for a token, as a pattern.
QRegularExpression plannedPattern(const QString &planned)
{
    // Escaping comes first, since the query signs in a URL mean something in a pattern. It also
    // turns "{M5}" into "\{M5\}", and that escaped form is what the next line looks for.
    QString pattern = QRegularExpression::escape(planned);
    // A placeholder such as "\{M5\}" becomes "[A-Z][0-9]+", which takes M5 as well as M7. The
    // match therefore proves the shape of the request and its other values; which token the camera
    // gave is checked by listing the camera afterwards.
    pattern.replace(QRegularExpression(QStringLiteral("\\\\\\{[A-Z][0-9]+\\\\\\}")), QStringLiteral("[A-Z][0-9]+"));
    // Anchored at both ends, so a sent request with something extra before or after the planned
    // text does not match.
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern));
}

} // namespace

// Each test starts a simulated camera of its own from the same state file and compares it with two
// files made once by initTestCase: camera.xml, the camera as captured, and wanted.xml, the same
// text with the edits of everyDifference. Most tests change the camera and then put it back from
// the backup, using a diff against camera.xml as the proof.
class TstChanges : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void applyEveryDifference_data();
    void applyEveryDifference();
    void failedChangeRollsBack_data();
    void failedChangeRollsBack();
    void resetDryRunAndBackup();
    void diffExitStatus_data();
    void diffExitStatus();
    void replayResetFirstBacksUp();
    void inventory();

private:
    // Needs the state.json that initTestCase copied. The extra arguments follow the state, and
    // failedChangeRollsBack uses them to make the camera refuse a request.
    bool startCamera(CameraSim &camera, const QStringList &extra = {})
    {
        return camera.start(QStringList {QStringLiteral("--state"), m_dir.filePath(QStringLiteral("state.json"))} + extra);
    }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Holds state.json, camera.xml and wanted.xml for the whole run. The backups go to folders of
    // the single tests, so these three stay as they were made.
    QTemporaryDir m_dir;
};

// When a check in here fails, Qt Test skips the other test functions, so they can rely on the
// three files being there. The order is fixed: the state starts the camera, the camera gives the
// capture, and the capture is the text that gets edited.
void TstChanges::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(QFile::copy(realisticSamplePath(), path(QStringLiteral("state.json"))));
    // The camera as it is, and a file that differs from it in every way.
    CameraSim camera;
    QVERIFY(startCamera(camera));
    const Run capture = runCli({QStringLiteral("capture"), QStringLiteral("--camera"), camera.address(), QStringLiteral("-o"),
                                path(QStringLiteral("camera.xml"))},
                               path(QStringLiteral("backups")));
    QVERIFY2(capture.status == 0, qPrintable(describe(capture)));
    const QByteArray wanted = everyDifference(readFile(path(QStringLiteral("camera.xml"))));
    QVERIFY(!wanted.isEmpty());
    QVERIFY(writeFile(path(QStringLiteral("wanted.xml")), wanted));
}

// Without --prune the window M0, which the file lacks, stays on the camera, and a later diff still
// reports it as removed. With --prune nothing is left over.
void TstChanges::applyEveryDifference_data()
{
    QTest::addColumn<bool>("prune");
    QTest::addColumn<QStringList>("leftOver");

    QTest::newRow("merged: what the file lacks stays") << false << QStringList {QStringLiteral("removed Motion.M0")};
    QTest::newRow("overridden: --prune removes it") << true << QStringList();
}

// Walks one camera through a full cycle: diff, plan, apply, diff, a second apply, and a restore
// from the backup. Each stage relies on the state the one before it left, so they cannot be
// reordered.
void TstChanges::applyEveryDifference()
{
    QFETCH(bool, prune);
    QFETCH(QStringList, leftOver);
    QTemporaryDir backups;
    CameraSim camera;
    QVERIFY(startCamera(camera));
    const QStringList at = {QStringLiteral("--camera"), camera.address(), QStringLiteral("--json")};
    const QString wanted = path(QStringLiteral("wanted.xml"));
    const QStringList pruning = prune ? QStringList {QStringLiteral("--prune")} : QStringList();
    // An apply that may remove is confirmed; a plan asks nothing.
    const QStringList confirmed = prune ? QStringList {QStringLiteral("--yes")} : QStringList();

    // Exactly the differences, each once.
    const Run diff = runCli(QStringList {QStringLiteral("diff"), wanted} + at, backups.path());
    // Status 1 means that differences were found, not that the command failed.
    QVERIFY2(diff.status == 1, qPrintable(describe(diff)));
    QCOMPARE(summary(diff.json()),
             (QStringList {QStringLiteral("changed Image.I0 Appearance.Rotation"), QStringLiteral("removed Motion.M0"),
                           QStringLiteral("changed Motion.M2 Sensitivity"), QStringLiteral("changed Motion.M10 Name"),
                           QStringLiteral("added Motion.M5"), QStringLiteral("added EventServers.TCP.T7"),
                           QStringLiteral("changed Event.E3 Window"), QStringLiteral("added Event.E5"),
                           QStringLiteral("changed Event.E0.Actions.A0 Server"),
                           QStringLiteral("changed Event.E1.Actions.A1>Event.E3.Actions.A3 moved"),
                           QStringLiteral("added Event.E5.Actions.A0")}));
    QCOMPARE(diff.json().value(QStringLiteral("result")).toString(), QStringLiteral("differences"));
    QVERIFY(camera.changeRequests(true).isEmpty());

    // The plan reads the camera and changes nothing.
    const Run plan = runCli(QStringList {QStringLiteral("plan"), wanted} + pruning + at, backups.path());
    QVERIFY2(plan.status == 0, qPrintable(describe(plan)));
    // Tokens are given lowest free first, so a gap has to be filled before an object can get its
    // own. With M0, M2 and M10 held, M5 needs M1, M3 and M4 taken, which makes 3. T7 beside T1 and
    // T4 needs 5, and E5 beside E0, E1 and E3 needs 2.
    const QStringList planned = strings(plan.json().value(QStringLiteral("planned")));
    // Each object added gets the file's token: placeholders, added and removed again, fill
    // the camera's numbering up to it.
    const int placeholders = int(planned.filter(QStringLiteral("Name=kestrune-placeholder")).size());
    // Pruned, Motion.M0 goes first, making room, and M0 is one more to fill below M5.
    QCOMPARE(placeholders, (prune ? 4 : 3) + 5 + 2 + 2);
    // A placeholder costs an add and a remove. The rest are 5 updates, 4 adds and 2 requests for
    // the moved action, so 11, and pruning adds the removal of M0. Merged that is 11 + 2 * 12 = 35
    // requests, pruned 12 + 2 * 13 = 38.
    QCOMPARE(planned.size(), (prune ? 12 : 11) + 2 * placeholders);
    QVERIFY(camera.changeRequests(true).isEmpty());

    // The apply sends the plan, line for line, and the camera got just that.
    camera.clearLog();
    const Run apply = runCli(QStringList {QStringLiteral("apply"), wanted} + pruning + confirmed + at, backups.path());
    QVERIFY2(apply.status == 0, qPrintable(describe(apply)));
    // The apply makes its plan anew from the camera, and it has to come out the same as the one
    // the plan command printed.
    QCOMPARE(strings(apply.json().value(QStringLiteral("planned"))), planned);
    const QStringList sent = strings(apply.json().value(QStringLiteral("sent")));
    // Checked before the loop, which reads both lists by the same index.
    QCOMPARE(sent.size(), planned.size());
    for (int i = 0; i < planned.size(); ++i)
        QVERIFY2(plannedPattern(planned.at(i)).match(sent.at(i)).hasMatch(), qPrintable(sent.at(i) + QLatin1Char('\n') + planned.at(i)));
    QStringList received = camera.changeRequests(true);
    QStringList sentPaths = sent;
    // The tool reports full URLs while the camera logs paths, so the scheme and address go before
    // the two lists are compared.
    sentPaths.replaceInStrings(QStringLiteral("http://") + camera.address(), QString());
    QCOMPARE(received, sentPaths);
    const QString backup = apply.json().value(QStringLiteral("backup")).toString();
    QVERIFY2(backup.startsWith(backups.path()) && QFile::exists(backup), qPrintable(backup));

    // Looks on the camera itself for the exact tokens of the file, which the loose pattern above
    // does not prove.
    for (const QString &added : {QStringLiteral("Motion.M5.Name="), QStringLiteral("EventServers.TCP.T7.Name="),
                                 QStringLiteral("Event.E5.Name="), QStringLiteral("Event.E5.Actions.A0.Name="),
                                 QStringLiteral("Event.E3.Actions.A3.Name=")})
        QVERIFY2(!camera.list(QString()).filter(added).isEmpty(), qPrintable(added));
    QVERIFY(camera.list(QString()).filter(QStringLiteral("kestrune-placeholder")).isEmpty());
    // The camera now holds the file (and, merged, what it had besides).
    const Run after = runCli(QStringList {QStringLiteral("diff"), wanted} + at, backups.path());
    QCOMPARE(summary(after.json()), leftOver);
    // In the merged run M0 is still a difference, so the status stays 1 although the apply
    // succeeded.
    QCOMPARE(after.status, leftOver.isEmpty() ? 0 : 1);

    // A second apply sends no change request, takes no backup, and says so.
    camera.clearLog();
    const int backupCount = int(QDir(backups.path()).entryList(QDir::Files).size());
    // Run without --json, since the next check reads the plain text of the answer.
    const Run again = runCli(QStringList {QStringLiteral("apply"), wanted} + pruning + confirmed + QStringList {QStringLiteral("--camera"), camera.address()},
                             backups.path());
    QVERIFY2(again.status == 0, qPrintable(describe(again)));
    QVERIFY2(again.out.contains(QLatin1String("no change sent")), qPrintable(again.out));
    QCOMPARE(camera.changeRequests(true), QStringList());
    QCOMPARE(int(QDir(backups.path()).entryList(QDir::Files).size()), backupCount);

    // The backup puts the camera back as it was.
    QCOMPARE(runCli(QStringList {QStringLiteral("apply"), backup, QStringLiteral("--prune"), QStringLiteral("--yes")} + at, backups.path()).status, 0);
    // The comparison is with the capture from initTestCase and not with the backup just applied,
    // so a backup that was taken wrongly shows up here. The restore needs --prune in both rows,
    // because M5, T7 and E5 would otherwise stay.
    const Run restored = runCli(QStringList {QStringLiteral("diff"), path(QStringLiteral("camera.xml"))} + at, backups.path());
    QVERIFY2(restored.status == 0, qPrintable(describe(restored)));
}

// The faults hit an add, an update, a remove and an add answered with a page that is no camera
// answer. Each is limited to one hit, because the rollback sends requests of the same kinds and
// has to get through.
void TstChanges::failedChangeRollsBack_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("byItself");

    QTest::newRow("add of an event refused, rolled back by itself") << QStringLiteral("template=event=status:500*1") << true;
    QTest::newRow("update refused, rolled back by the printed command") << QStringLiteral("re:action=update&Motion=error*1") << false;
    QTest::newRow("remove refused, rolled back by itself") << QStringLiteral("action=remove=status:503*1") << true;
    QTest::newRow("add of an action answered with a web page, rolled back by the printed command") << QStringLiteral("template=tcpaction=html*1") << false;
}

void TstChanges::failedChangeRollsBack()
{
    QFETCH(QString, fault);
    QFETCH(bool, byItself);
    QTemporaryDir backups;
    CameraSim camera;
    QVERIFY(startCamera(camera, {QStringLiteral("--fault"), fault}));
    const QStringList at = {QStringLiteral("--camera"), camera.address()};
    // A path chosen by the test, so that the messages and the rollback command can be compared
    // word for word.
    const QString backup = backups.filePath(QStringLiteral("before.xml"));

    QStringList arguments = QStringList {QStringLiteral("apply"), path(QStringLiteral("wanted.xml")), QStringLiteral("--prune"),
                                         QStringLiteral("--yes"), QStringLiteral("--backup"), backup} + at;
    if (byItself)
        arguments.append(QStringLiteral("--rollback-on-failure"));
    const Run apply = runCli(arguments, backups.path());
    // The status stays 1 when the rollback succeeds too: the change that was asked for did not
    // happen.
    QVERIFY2(apply.status == 1, qPrintable(describe(apply)));
    QVERIFY2(apply.err.contains(QStringLiteral("backup of %1 before the change: %2\n").arg(camera.address(), backup)), qPrintable(apply.err));
    // When the first request fails there is nothing applied to list, so the position of the
    // failure is accepted in its place.
    QVERIFY2(apply.err.contains(QLatin1String("kestrune: applied: ")) || apply.err.contains(QLatin1String("at request 1 of")),
             qPrintable(apply.err));
    QVERIFY2(apply.err.contains(QLatin1String("kestrune: failed: ")), qPrintable(apply.err));
    QVERIFY2(apply.err.contains(QLatin1String("kestrune: not sent: ")), qPrintable(apply.err));

    // The command as a person would copy it from the output. Below it is split at blanks and its
    // first word dropped, since runCli supplies the program.
    const QString command = QStringLiteral("kestrune apply %1 --camera %2 --prune --yes").arg(backup, camera.address());
    if (byItself) {
        QVERIFY2(apply.out.contains(QStringLiteral("rolled back: %1 holds %2 again").arg(camera.address(), backup)), qPrintable(apply.out));
    } else {
        QVERIFY2(apply.err.contains(QLatin1String("kestrune: to roll back: ") + command), qPrintable(apply.err));
        const Run rollback = runCli(command.split(QLatin1Char(' ')).mid(1), backups.path());
        QVERIFY2(rollback.status == 0, qPrintable(describe(rollback)));
    }
    // The camera is as it was before the change.
    const Run diff = runCli(QStringList {QStringLiteral("diff"), path(QStringLiteral("camera.xml"))} + at, backups.path());
    QVERIFY2(diff.status == 0, qPrintable(describe(diff)));
}

void TstChanges::resetDryRunAndBackup()
{
    QTemporaryDir backups;
    CameraSim camera;
    QVERIFY(startCamera(camera));
    const QStringList at = {QStringLiteral("--camera"), camera.address()};

    const Run dryRun = runCli(QStringList {QStringLiteral("reset"), QStringLiteral("--dry-run")} + at, backups.path());
    QVERIFY2(dryRun.status == 0, qPrintable(describe(dryRun)));
    // 3 motion windows, 2 TCP event servers and 3 events give 8 removals. The actions have none of
    // their own.
    QCOMPARE(dryRun.out.count(QLatin1String("?action=remove&group=")), 8);
    QVERIFY2(dryRun.out.contains(QStringLiteral("http://%1/axis-cgi/admin/param.cgi?action=remove&group=Motion.M10\n").arg(camera.address())),
             qPrintable(dryRun.out));
    QVERIFY2(dryRun.err.contains(QStringLiteral("a reset would remove 8 objects from %1: 3 motion windows, 2 TCP event servers and 3 events\n")
                                     .arg(camera.address())),
             qPrintable(dryRun.err));
    QCOMPARE(camera.changeRequests(true), QStringList());

    // Without a terminal and --yes nothing is read or removed.
    camera.clearLog();
    // Status 2 is a usage error. The log is compared in full here, reads included, so the refusal
    // has to come before the tool contacts the camera.
    QCOMPARE(runCli(QStringList {QStringLiteral("reset")} + at, backups.path()).status, 2);
    QCOMPARE(camera.requests(), QStringList());

    const Run reset = runCli(QStringList {QStringLiteral("reset"), QStringLiteral("--yes")} + at, backups.path());
    QVERIFY2(reset.status == 0, qPrintable(describe(reset)));
    const QStringList files = QDir(backups.path()).entryList(QDir::Files);
    // The folder is fresh, so a file left by the dry run or by the refused reset would be counted
    // here as well.
    QCOMPARE(files.size(), 1);
    // The colon before the port becomes an underscore in the file name, followed by a dash, eight
    // digits, T, six digits and Z.
    const QString name = camera.address().replace(QLatin1Char(':'), QLatin1Char('_'));
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(QRegularExpression::escape(name) + QStringLiteral("-\\d{8}T\\d{6}Z\\.xml")))
                 .match(files.first()).hasMatch(),
             qPrintable(files.first()));
    const QString backup = backups.filePath(files.first());
    QVERIFY2(reset.err.contains(QStringLiteral("backup of %1 before the reset: %2\n").arg(camera.address(), backup)), qPrintable(reset.err));
    // Masks the read bits of group and others and expects none of them to be set.
    QCOMPARE(QFile::permissions(backup) & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());

    QCOMPARE(runCli(QStringList {QStringLiteral("apply"), backup, QStringLiteral("--prune"), QStringLiteral("--yes")} + at, backups.path()).status, 0);
    const Run diff = runCli(QStringList {QStringLiteral("diff"), path(QStringLiteral("camera.xml"))} + at, backups.path());
    QVERIFY2(diff.status == 0, qPrintable(describe(diff)));
}

void TstChanges::diffExitStatus_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("output");

    const QString camera = path(QStringLiteral("camera.xml"));
    const QString wanted = path(QStringLiteral("wanted.xml"));
    // A row without expected output checks the status alone, because each text contains the empty
    // one.
    QTest::newRow("same file") << QStringList {camera, camera} << 0 << QString();
    QTest::newRow("two files")
        << QStringList {camera, wanted} << 1
        << QStringLiteral("--- %1\n+++ %2\n@@ Image I0 \"Lobby overview\" @@\n-Appearance.Rotation=180\n+Appearance.Rotation=0\n").arg(camera, wanted);
    QTest::newRow("reference shown with what it names")
        << QStringList {camera, wanted} << 1
        << QStringLiteral("@@ Event E3 \"Night watch\" @@\n-Window=M2 (Motion M2 \"Parking lot\")\n+Window=M10 (Motion M10 \"Main gate\")\n");
    QTest::newRow("moved action")
        << QStringList {camera, wanted} << 1
        << QStringLiteral("@@ Action E1.A1 -> E3.A3 \"Warn the alarm desk\": moved from Event E1 \"Motion at the gate\" to Event E3 "
                          "\"Night watch\" @@\n");
    QTest::newRow("no such file") << QStringList {camera, path(QStringLiteral("missing.xml"))} << 2 << QString();
    QTest::newRow("file of format 1") << QStringList {camera, QStringLiteral(KESTRUNE_TEST_DATA "/replay-sample.xml")} << 2 << QString();
    // diff already uses 1 for "differs", and an unreachable camera counts as trouble with status
    // 2. The commands in tst_cli.cpp that capture, replay or reset give 3 for it.
    QTest::newRow("camera unreachable") << QStringList {camera, QStringLiteral("--camera"), closedAddress()} << 2 << QString();
    // A diff has two sides, so a camera beside two files is refused as a usage error.
    QTest::newRow("file and camera and file")
        << QStringList {camera, wanted, QStringLiteral("--camera"), QStringLiteral("127.0.0.1:1")} << 2 << QString();
}

void TstChanges::diffExitStatus()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, output);
    QTemporaryDir backups;
    const Run run = runCli(QStringList {QStringLiteral("diff")} + arguments, backups.path());
    QVERIFY2(run.status == status, qPrintable(describe(run)));
    QVERIFY2(run.out.contains(output), qPrintable(run.out));
    if (status == 2)
        QVERIFY2(run.err.startsWith(QLatin1String("kestrune: ")), qPrintable(run.err));
}

void TstChanges::replayResetFirstBacksUp()
{
    QTemporaryDir backups;
    CameraSim camera;
    QVERIFY(startCamera(camera));
    const QStringList at = {QStringLiteral("--camera"), camera.address()};
    const QString backup = backups.filePath(QStringLiteral("before.xml"));
    const Run replay = runCli(QStringList {QStringLiteral("replay"), QStringLiteral("--reset-first"), QStringLiteral("--yes"),
                                           QStringLiteral("--backup"), backup, path(QStringLiteral("wanted.xml"))} + at,
                              backups.path());
    QVERIFY2(replay.status == 0, qPrintable(describe(replay)));
    QVERIFY2(replay.err.contains(QStringLiteral("backup of %1 before the reset: %2\n").arg(camera.address(), backup)), qPrintable(replay.err));
    // No difference is left, not even M0, since the reset emptied the camera before the file was
    // replayed. That also shows that the replay gave each object the token of the file.
    QCOMPARE(runCli(QStringList {QStringLiteral("diff"), path(QStringLiteral("wanted.xml"))} + at, backups.path()).status, 0);
    QCOMPARE(runCli(QStringList {QStringLiteral("apply"), backup, QStringLiteral("--prune"), QStringLiteral("--yes")} + at, backups.path()).status, 0);
    QCOMPARE(runCli(QStringList {QStringLiteral("diff"), path(QStringLiteral("camera.xml"))} + at, backups.path()).status, 0);
}

// The same over an inventory: every camera applied, then none differs.
void TstChanges::inventory()
{
    QTemporaryDir backups;
    CameraSim first;
    CameraSim second;
    QVERIFY(startCamera(first));
    QVERIFY(startCamera(second));
    // The inventory lies in the backup folder, which is why the files counted further down are
    // filtered by *.xml.
    const QString inventory = backups.filePath(QStringLiteral("site.ini"));
    QVERIFY(writeFile(inventory, QStringLiteral("one %1\ntwo %2\n").arg(first.address(), second.address()).toUtf8()));
    const QString wanted = path(QStringLiteral("wanted.xml"));

    const Run before = runCli({QStringLiteral("diff"), wanted, QStringLiteral("--inventory"), inventory}, backups.path());
    QVERIFY2(before.status == 1, qPrintable(describe(before)));
    // The same 11 differences that applyEveryDifference lists one by one.
    QVERIFY2(before.out.contains(QLatin1String("differs")) && before.out.contains(QLatin1String("11 objects differ")), qPrintable(before.out));
    const Run apply = runCli({QStringLiteral("apply"), wanted, QStringLiteral("--prune"), QStringLiteral("--yes"),
                              QStringLiteral("--inventory"), inventory, QStringLiteral("--jobs"), QStringLiteral("2")},
                             backups.path());
    QVERIFY2(apply.status == 0, qPrintable(describe(apply)));
    // One backup for each camera, although both were changed by the same run.
    QCOMPARE(QDir(backups.path()).entryList({QStringLiteral("*.xml")}, QDir::Files).size(), 2);
    const Run plan = runCli({QStringLiteral("plan"), wanted, QStringLiteral("--prune"), QStringLiteral("--inventory"), inventory}, backups.path());
    QVERIFY2(plan.status == 0 && plan.out.count(QLatin1String("0 requests planned")) == 2, qPrintable(describe(plan)));
    const Run after = runCli({QStringLiteral("diff"), wanted, QStringLiteral("--inventory"), inventory}, backups.path());
    QVERIFY2(after.status == 0, qPrintable(describe(after)));
}

// Runs without a GUI application. The class is declared in a source file, so the moc output has to
// be included below it.
QTEST_GUILESS_MAIN(TstChanges)

#include "tst_changes.moc"
