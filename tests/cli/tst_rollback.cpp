// rollback with the command-line tool: which backup it takes, what it saves and asks
// first, and a fleet's rollback, against the simulated camera over loopback.

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include "camerasim.h"
#include "testutil.h"

namespace {

using Run = ProgramRun;

// The tool, with stdin a pipe and its backups in @p backups.
Run runCli(const QStringList &arguments, const QString &backups)
{
    return runProgram(QStringLiteral(KESTRUNE_CLI_BIN), arguments, toolEnvironment(backups), QString(), 120000);
}

// One file put into the backup folder before the rollback.
struct Planted {
    QString stamp;          // the time in its name
    QString recorded;       // the camera its record names: "same", "other", or "" for no record
    qint64 secondsFromNow;  // the recorded time
    int sequence;
    int sensitivity;        // what the file sets its windows' Sensitivity to
    int mode = 0600;
    bool link = false;      // a link to such a file outside the folder
    bool otherOwner = false;
};

// The backup's record, as the tool writes it in front of a backup.
QByteArray recordLine(const QString &camera, const QDateTime &captured, int sequence)
{
    return QStringLiteral("<!-- kestrune-backup camera=\"%1\" captured=\"%2\" sequence=\"%3\" version=\"1.0.0\" -->\n")
        .arg(camera, captured.toUTC().toString(Qt::ISODateWithMs))
        .arg(sequence)
        .toUtf8();
}

QString stemOf(const QString &address)
{
    return QString(address).replace(QLatin1Char(':'), QLatin1Char('_'));
}

} // namespace

Q_DECLARE_METATYPE(QList<Planted>)

class TstRollback : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void choosesOwnNewestBackup_data();
    void choosesOwnNewestBackup();
    void sharedFolderRefused_data();
    void sharedFolderRefused();
    void asksAndSavesFirst();
    void backupCommandIsFound();
    void fleetRollsEachBack();

private:
    bool startCamera(CameraSim &camera) { return camera.start({QStringLiteral("--state"), realisticSamplePath()}); }
    // The camera's capture with every window's Sensitivity set to @p sensitivity.
    QByteArray variant(int sensitivity) const
    {
        QByteArray text = m_capture;
        return text.replace("<Parameter name=\"Sensitivity\">70</Parameter>",
                            "<Parameter name=\"Sensitivity\">" + QByteArray::number(sensitivity) + "</Parameter>");
    }
    // Writes @p planted into @p folder as a backup of @p camera; its path.
    QString plant(const QString &folder, const QString &camera, const Planted &planted, const QString &outside) const
    {
        const QString name = QStringLiteral("%1/%2-%3.xml").arg(folder, stemOf(camera), planted.stamp);
        QByteArray content = variant(planted.sensitivity);
        if (!planted.recorded.isEmpty())
            content.prepend(recordLine(planted.recorded == QLatin1String("same") ? camera : QStringLiteral("127.0.0.1:1"),
                                       QDateTime::currentDateTimeUtc().addSecs(planted.secondsFromNow), planted.sequence));
        const QString target = planted.link ? QStringLiteral("%1/%2.xml").arg(outside, planted.stamp) : name;
        if (!writeFile(target, content) || ::chmod(QFile::encodeName(target).constData(), mode_t(planted.mode)) != 0)
            return QString();
        if (planted.link && !QFile::link(target, name))
            return QString();
        if (planted.otherOwner && ::chown(QFile::encodeName(name).constData(), 4242, 4242) != 0)
            return QString();
        return name;
    }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
    QByteArray m_capture; // the sample camera as captured
};

void TstRollback::initTestCase()
{
    QVERIFY(m_dir.isValid());
    CameraSim camera;
    QVERIFY(startCamera(camera));
    const Run capture = runCli({QStringLiteral("capture"), QStringLiteral("--camera"), camera.address(), QStringLiteral("-o"),
                                path(QStringLiteral("camera.xml"))},
                               path(QStringLiteral("backups")));
    QVERIFY2(capture.status == 0, qPrintable(describe(capture)));
    m_capture = readFile(path(QStringLiteral("camera.xml")));
    QVERIFY(variant(11) != m_capture);
}

void TstRollback::choosesOwnNewestBackup_data()
{
    QTest::addColumn<QList<Planted>>("planted");
    QTest::addColumn<int>("expected");      // the Sensitivity of the backup rolled back to
    QTest::addColumn<QList<int>>("skipped"); // the planted files named as skipped

    const QString older = QStringLiteral("20260101T000000Z");
    const QString newer = QStringLiteral("20270101T000000Z");
    QTest::newRow("the highest sequence, not the latest name")
        << QList<Planted> {{older, QStringLiteral("same"), -600, 2, 11}, {newer, QStringLiteral("same"), -3600, 1, 22}} << 11
        << QList<int> {};
    QTest::newRow("the same sequence: the later recorded time")
        << QList<Planted> {{newer, QStringLiteral("same"), -7200, 3, 11}, {older, QStringLiteral("same"), -60, 3, 22}} << 22
        << QList<int> {};
    QTest::newRow("a time still to come does not win")
        << QList<Planted> {{older, QStringLiteral("same"), -60, 1, 11}, {newer, QStringLiteral("same"), 366 * 86400, 2, 22}}
        << 11 << QList<int> {1};
    QTest::newRow("a file without a record")
        << QList<Planted> {{older, QStringLiteral("same"), -60, 1, 11}, {newer, QString(), 0, 0, 22}} << 11 << QList<int> {1};
    QTest::newRow("another camera's backup under this camera's name")
        << QList<Planted> {{older, QStringLiteral("same"), -60, 1, 11}, {newer, QStringLiteral("other"), -30, 5, 22}} << 11
        << QList<int> {1};
    QTest::newRow("a file others may write")
        << QList<Planted> {{older, QStringLiteral("same"), -60, 1, 11}, {newer, QStringLiteral("same"), -30, 5, 22, 0622}} << 11
        << QList<int> {1};
    QTest::newRow("a link to a file elsewhere")
        << QList<Planted> {{older, QStringLiteral("same"), -60, 1, 11}, {newer, QStringLiteral("same"), -30, 5, 22, 0600, true}}
        << 11 << QList<int> {1};
    QTest::newRow("another user's file")
        << QList<Planted> {{older, QStringLiteral("same"), -60, 1, 11}, {newer, QStringLiteral("same"), -30, 5, 22, 0600, false, true}}
        << 11 << QList<int> {1};
}

// Among what the backup folder holds under the camera's name, the rollback takes the
// newest backup of the user's own that records this camera, by its recorded sequence and
// time; every other file is named and skipped. The camera holds that backup afterwards,
// and what it held before is a new backup.
void TstRollback::choosesOwnNewestBackup()
{
    QFETCH(QList<Planted>, planted);
    QFETCH(int, expected);
    QFETCH(QList<int>, skipped);
    for (const Planted &file : std::as_const(planted)) {
        if (file.otherOwner && ::geteuid() != 0)
            QSKIP("a file of another user's is made by root only");
    }
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("backups"));
    const QString outside = dir.filePath(QStringLiteral("outside"));
    QVERIFY(QDir().mkdir(folder) && QDir().mkdir(outside));
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0700) == 0);
    CameraSim camera;
    QVERIFY(startCamera(camera));
    QStringList paths;
    for (const Planted &file : std::as_const(planted)) {
        paths.append(plant(folder, camera.address(), file, outside));
        QVERIFY(!paths.last().isEmpty());
    }
    const QStringList before = QDir(folder).entryList(QDir::Files | QDir::System);

    const Run rollback = runCli({QStringLiteral("rollback"), QStringLiteral("--camera"), camera.address(), QStringLiteral("--yes"),
                                 QStringLiteral("--json")},
                                folder);
    QVERIFY2(rollback.status == 0, qPrintable(describe(rollback)));
    const QJsonObject report = rollback.json();
    QString chosen;
    for (int i = 0; i < planted.size(); ++i) {
        if (planted.at(i).sensitivity == expected)
            chosen = paths.at(i);
    }
    QCOMPARE(report.value(QStringLiteral("file")).toString(), chosen);
    QStringList named;
    for (const QJsonValue &line : report.value(QStringLiteral("skipped")).toArray())
        named.append(line.toString().section(QStringLiteral(": "), 0, 0));
    QStringList wanted;
    for (const int index : std::as_const(skipped))
        wanted.append(paths.at(index));
    QCOMPARE(named, wanted);
    for (const QString &file : std::as_const(wanted))
        QVERIFY2(rollback.err.contains(QLatin1String("skipped ") + file + QLatin1String(": ")), qPrintable(rollback.err));

    // The camera holds the chosen backup, object by object.
    const QString expectedFile = dir.filePath(QStringLiteral("expected.xml"));
    QVERIFY(writeFile(expectedFile, variant(expected)));
    const Run diff = runCli({QStringLiteral("diff"), expectedFile, QStringLiteral("--camera"), camera.address()}, folder);
    QVERIFY2(diff.status == 0, qPrintable(describe(diff)));
    // What it held before is the one new file, a backup of this camera as it was.
    QStringList added = QDir(folder).entryList(QDir::Files | QDir::System);
    for (const QString &name : before)
        added.removeOne(name);
    QCOMPARE(added.size(), 1);
    const QString saved = QDir(folder).filePath(added.first());
    QCOMPARE(report.value(QStringLiteral("backup")).toString(), saved);
    QVERIFY(readFile(saved).startsWith("<!-- kestrune-backup camera=\"" + camera.address().toUtf8() + "\" captured=\""));
    const Run same = runCli({QStringLiteral("diff"), saved, path(QStringLiteral("camera.xml"))}, folder);
    QVERIFY2(same.status == 0, qPrintable(describe(same)));
}

void TstRollback::sharedFolderRefused_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("shared, sticky 1777") << 01777;
    QTest::newRow("group-writable 0770") << 0770;
    QTest::newRow("group-writable, sticky 1770") << 01770;
}

// A backup planted in a folder others can write to is never applied: the folder is
// refused before the camera is asked anything, and the camera keeps all it holds.
void TstRollback::sharedFolderRefused()
{
    QFETCH(int, mode);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkdir(folder));
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), mode_t(mode)) == 0);
    CameraSim camera;
    QVERIFY(startCamera(camera));
    // An empty configuration: applied with prune, it would empty the camera.
    const QString file = QStringLiteral("%1/%2-20991231T000000Z.xml").arg(folder, stemOf(camera.address()));
    QVERIFY(writeFile(file, recordLine(camera.address(), QDateTime::currentDateTimeUtc().addSecs(-60), 99)
                                + "<CameraConfiguration version=\"2\">\n</CameraConfiguration>\n"));
    camera.clearLog();
    const Run rollback = runCli({QStringLiteral("rollback"), QStringLiteral("--camera"), camera.address(), QStringLiteral("--yes")},
                                folder);
    QVERIFY2(rollback.status == 2, qPrintable(describe(rollback)));
    QVERIFY2(rollback.err.contains(QLatin1String("refused as the backup folder")) && rollback.err.contains(QLatin1String("chmod go-w")),
             qPrintable(rollback.err));
    QCOMPARE(camera.changeRequests(), QStringList());
    const Run diff = runCli({QStringLiteral("diff"), path(QStringLiteral("camera.xml")), QStringLiteral("--camera"), camera.address()},
                            dir.filePath(QStringLiteral("own")));
    QVERIFY2(diff.status == 0, qPrintable(describe(diff)));
}

// A rollback that would remove objects is asked about as apply --prune is: refused
// without a terminal and --yes, nothing sent. With --yes, the camera is saved first, so
// that a second rollback undoes the first.
void TstRollback::asksAndSavesFirst()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("backups"));
    QVERIFY(QDir().mkdir(folder));
    CameraSim camera;
    QVERIFY(startCamera(camera));
    // A backup with a window less than the camera holds.
    QByteArray fewer = variant(11);
    const qsizetype start = fewer.indexOf(" <Motion token=");
    const qsizetype end = fewer.indexOf(" </Motion>\n", start);
    QVERIFY(start > 0 && end > start);
    fewer.remove(start, end + 11 - start);
    const QString older = QStringLiteral("%1/%2-20260101T000000Z.xml").arg(folder, stemOf(camera.address()));
    QVERIFY(writeFile(older, recordLine(camera.address(), QDateTime::currentDateTimeUtc().addSecs(-60), 1) + fewer));
    const QString wanted = dir.filePath(QStringLiteral("wanted.xml"));
    QVERIFY(writeFile(wanted, fewer));

    camera.clearLog();
    const QStringList at = {QStringLiteral("--camera"), camera.address()};
    const Run refused = runCli(QStringList {QStringLiteral("rollback")} + at, folder);
    QVERIFY2(refused.status == 2, qPrintable(describe(refused)));
    QVERIFY2(refused.err.contains(QLatin1String("without confirmation")), qPrintable(refused.err));
    QCOMPARE(camera.changeRequests(), QStringList());
    QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 1);

    const Run rollback = runCli(QStringList {QStringLiteral("rollback"), QStringLiteral("--yes"), QStringLiteral("--json")} + at, folder);
    QVERIFY2(rollback.status == 0, qPrintable(describe(rollback)));
    QVERIFY(!camera.changeRequests().filter(QStringLiteral("action=remove")).isEmpty());
    const QString saved = rollback.json().value(QStringLiteral("backup")).toString();
    QVERIFY2(rollback.err.contains(QStringLiteral("backup of %1 before the rollback: %2").arg(camera.address(), saved)),
             qPrintable(rollback.err));
    QVERIFY2(readFile(saved).contains("\" sequence=\"2\" version=\""), readFile(saved).left(200).constData());
    Run diff = runCli(QStringList {QStringLiteral("diff"), wanted} + at, folder);
    QVERIFY2(diff.status == 0, qPrintable(describe(diff)));

    // The newest backup is now the camera as it was before: rolled back to it again.
    const Run undo = runCli(QStringList {QStringLiteral("rollback"), QStringLiteral("--yes")} + at, folder);
    QVERIFY2(undo.status == 0, qPrintable(describe(undo)));
    QVERIFY2(undo.err.contains(QStringLiteral("newest backup of %1: %2").arg(camera.address(), saved)), qPrintable(undo.err));
    diff = runCli(QStringList {QStringLiteral("diff"), path(QStringLiteral("camera.xml"))} + at, folder);
    QVERIFY2(diff.status == 0, qPrintable(describe(diff)));
}

// backup --camera (which the Ansible module runs before a change) writes a backup that
// the rollback of that camera finds.
void TstRollback::backupCommandIsFound()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("backups"));
    CameraSim camera;
    QVERIFY(startCamera(camera));
    const QStringList at = {QStringLiteral("--camera"), camera.address()};
    const Run backup = runCli(QStringList {QStringLiteral("backup"), QStringLiteral("--json")} + at, folder);
    QVERIFY2(backup.status == 0, qPrintable(describe(backup)));
    const QString saved = backup.json().value(QStringLiteral("backup")).toString();
    QVERIFY2(QFileInfo(saved).fileName().contains(QRegularExpression(
                 QStringLiteral("^%1-\\d{8}T\\d{6}Z\\.xml$").arg(QRegularExpression::escape(stemOf(camera.address()))))),
             qPrintable(saved));
    QCOMPARE(QFileInfo(saved).absolutePath(), QFileInfo(folder).absoluteFilePath());

    // The camera changes by other means (a reset through a backup of its own elsewhere).
    const Run reset = runCli(QStringList {QStringLiteral("reset"), QStringLiteral("--yes"), QStringLiteral("--backup"),
                                          dir.filePath(QStringLiteral("elsewhere.xml"))}
                                 + at,
                             folder);
    QVERIFY2(reset.status == 0, qPrintable(describe(reset)));
    const Run rollback = runCli(QStringList {QStringLiteral("rollback"), QStringLiteral("--yes")} + at, folder);
    QVERIFY2(rollback.status == 0, qPrintable(describe(rollback)));
    QVERIFY2(rollback.err.contains(QStringLiteral("newest backup of %1: %2").arg(camera.address(), saved)), qPrintable(rollback.err));
    const Run diff = runCli(QStringList {QStringLiteral("diff"), path(QStringLiteral("camera.xml"))} + at, folder);
    QVERIFY2(diff.status == 0, qPrintable(describe(diff)));
}

// rollback --inventory puts every camera back to its own newest backup, asked once, with
// a line per camera; a camera without a backup fails alone.
void TstRollback::fleetRollsEachBack()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("backups"));
    QVERIFY(QDir().mkdir(folder));
    CameraSim first;
    CameraSim second;
    CameraSim third;
    QVERIFY(startCamera(first) && startCamera(second) && startCamera(third));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QVERIFY(writeFile(QStringLiteral("%1/%2-20260101T000000Z.xml").arg(folder, stemOf(first.address())),
                      recordLine(first.address(), now.addSecs(-60), 1) + variant(11)));
    QVERIFY(writeFile(QStringLiteral("%1/%2-20260101T000000Z.xml").arg(folder, stemOf(second.address())),
                      recordLine(second.address(), now.addSecs(-60), 1) + variant(22)));
    const QString inventory = dir.filePath(QStringLiteral("site.ini"));
    QVERIFY(writeFile(inventory, QStringLiteral("lobby %1\ngate %2\nyard %3\n")
                                     .arg(first.address(), second.address(), third.address())
                                     .toUtf8()));

    first.clearLog();
    const Run refused = runCli({QStringLiteral("rollback"), QStringLiteral("--inventory"), inventory}, folder);
    QVERIFY2(refused.status == 2, qPrintable(describe(refused)));
    QCOMPARE(first.changeRequests(), QStringList());

    const Run rollback = runCli({QStringLiteral("rollback"), QStringLiteral("--inventory"), inventory, QStringLiteral("--yes"),
                                 QStringLiteral("--jobs"), QStringLiteral("3")},
                                folder);
    QVERIFY2(rollback.status == 4, qPrintable(describe(rollback)));
    QVERIFY2(rollback.out.contains(QRegularExpression(QStringLiteral("\\nlobby +\\S+ +ok +rolled back to \\S+-20260101T000000Z\\.xml"))),
             qPrintable(rollback.out));
    QVERIFY2(rollback.out.contains(QRegularExpression(QStringLiteral("\\ngate +\\S+ +ok +rolled back to "))), qPrintable(rollback.out));
    QVERIFY2(rollback.out.contains(QRegularExpression(QStringLiteral("\\nyard +\\S+ +bad input +no backup of "))), qPrintable(rollback.out));
    int number = 11;
    for (const CameraSim *camera : {&first, &second}) {
        const QString expected = dir.filePath(QStringLiteral("expected-%1.xml").arg(number));
        QVERIFY(writeFile(expected, variant(number)));
        const Run diff = runCli({QStringLiteral("diff"), expected, QStringLiteral("--camera"), camera->address()}, folder);
        QVERIFY2(diff.status == 0, qPrintable(describe(diff)));
        number += 11;
    }
    const Run untouched = runCli({QStringLiteral("diff"), path(QStringLiteral("camera.xml")), QStringLiteral("--camera"), third.address()},
                                 folder);
    QVERIFY2(untouched.status == 0, qPrintable(describe(untouched)));
}

QTEST_GUILESS_MAIN(TstRollback)
#include "tst_rollback.moc"
