// The tool on a machine shared with other users: the files it writes and trusts, standard
// output that cannot take its result, interrupts, and the processes of a fleet run.

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "camerasim.h"
#include "testcertificates.h"
#include "testutil.h"

namespace {

// Drives the built command-line program as a child process against simulated cameras and judges it
// from outside: by exit status, standard error, the JSON document, the files on disk and the
// requests the simulator logged. A test starts its cameras, lays out a temporary folder, runs the
// program through kestrune() or start(), and compares what it finds with what it laid out. Tests
// that must act in the middle of a run use start(), wait for the first logged request, and only
// then send a signal or plant a link. The tests share m_home, which initTestCase() checks first
// and environment() makes the default place for configuration and backups.
const QString User = QStringLiteral("admin");
const QString Password = QStringLiteral("Sh4red%machine pass!");
// The macro must expand to a quoted string, because it is joined to the file name as an adjacent
// literal at compile time.
const QString Sample = QStringLiteral(KESTRUNE_TEST_DATA "/camera-sample.json");

using Run = ProgramRun;

// Uses lstat, so a link reports its own mode and not its target's. The mask 07777 keeps the sticky
// bit beside the nine permission bits, so 01777 and 0777 compare as different. On failure the
// result has all bits set, which no masked mode can equal.
mode_t modeOf(const QString &path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return mode_t(-1);
    return status.st_mode & 07777;
}

// Unlike a mode given when a file or folder is created, one set by chmod is not reduced by the
// umask, so a case such as 0777 is really in place before the run.
bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// The target need not exist, and a relative one is resolved from the folder that holds the link:
// "../outside.txt" linked from repo/outside.xml means outside.txt beside repo.
bool makeLink(const QString &target, const QString &link)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}

// lstat does not follow links, so a link to a regular file gives false here, where
// QFileInfo::exists() would look through it to the target.
bool isRegularFile(const QString &path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode);
}

// The names in a folder that a run left behind beside the cameras' files.
QStringList leftovers(const QString &directory)
{
    // The pattern wants a name that starts with a dot and has ".new-" in it, so Hidden is needed
    // for it to match at all. A run that cleaned up after itself gives an empty list.
    return QDir(directory).entryList({QStringLiteral(".*.new-*")}, QDir::Files | QDir::Hidden | QDir::System);
}

// Returns the first entry with that name. A missing name gives an empty object, whose fields then
// read as 0 or an empty string, so callers also check a text or a file.
QJsonObject cameraEntry(const QJsonObject &document, const QString &name)
{
    for (const QJsonValue &camera : document.value(QStringLiteral("cameras")).toArray()) {
        if (camera.toObject().value(QStringLiteral("name")).toString() == name)
            return camera.toObject();
    }
    return QJsonObject();
}

} // namespace

// Qt Test runs the private slots in the order they are declared, initTestCase() before the others.
// A slot ending in _data fills the table whose rows the slot of the same name then runs one at a
// time, each with a new camera and folder.
class TstSafety : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void folderOfCamerasRefusesLinks();
    void linkPlantedDuringTheRun();
    void backupFolderModes_data();
    void backupFolderModes();
    void backupNeverThroughALink();
    void concurrentRunsHaveTheirOwnBackup();
    void knownCamerasOthersCanWrite_data();
    void knownCamerasOthersCanWrite();
    void standardOutputCannotBeWritten_data();
    void standardOutputCannotBeWritten();
    void interruptWhileTheCameraIsRead_data();
    void interruptWhileTheCameraIsRead();
    void ignoredInterruptStaysIgnored();
    void fleetRunsInOneProcess();
    void oldTlsVersionRefused_data();
    void oldTlsVersionRefused();

private:
    // Starts a camera that asks for digest authentication with the same user and password the runs
    // are given. The extra arguments come last, so a test adds faults or certificates to this
    // base. Tests that run the tool without a password call camera.start() themselves and leave
    // the authentication out.
    bool startCamera(CameraSim &camera, const QStringList &extra = {})
    {
        return camera.start(QStringList {QStringLiteral("--state"), Sample, QStringLiteral("--auth"), QStringLiteral("digest"),
                                         QStringLiteral("--user"), User}
                                + extra,
                            Password);
    }

    QProcessEnvironment environment(const QMap<QString, QString> &extra) const
    {
        QProcessEnvironment env = toolEnvironment();
        env.insert(QStringLiteral("KESTRUNE_PASSWORD"), Password);
        setTestHome(env, m_home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("KESTRUNE_BACKUP_DIR"), m_home.filePath(QStringLiteral("backups")));
        // Applied after the defaults, so a test's own value replaces one set above. A test that
        // passes KESTRUNE_BACKUP_DIR, for example, gets its own folder instead of the one under
        // m_home.
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            env.insert(it.key(), it.value());
        return env;
    }

    // Returns once the process is launched, without waiting for it to end. The caller must collect
    // it with finishProgram(), or wait for it, while the QProcess is still in scope.
    void start(QProcess &process, const QStringList &arguments, const QMap<QString, QString> &extra = {}) const
    {
        QProcessEnvironment env = environment(extra);
        // Given empty: no password at all.
        if (extra.contains(QStringLiteral("KESTRUNE_PASSWORD")) && extra.value(QStringLiteral("KESTRUNE_PASSWORD")).isEmpty())
            env.remove(QStringLiteral("KESTRUNE_PASSWORD"));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(KESTRUNE_CLI_BIN), arguments);
    }

    // Runs the program to its end. This suits tests that need nothing to happen during the run;
    // the others hold the QProcess themselves.
    Run kestrune(const QStringList &arguments, const QMap<QString, QString> &extra = {}) const
    {
        QProcess process;
        start(process, arguments, extra);
        return finishProgram(process);
    }

    // The leading :: is required: inside the class the plain name finds this member, which hides
    // the free function it forwards to.
    int git(const QString &directory, const QStringList &arguments) const { return ::git(directory, arguments, m_home.path()); }

    // The sample camera's capture with one motion window renamed: an apply sends one update.
    QByteArray changedCapture(const CameraSim &camera)
    {
        // The one file in m_home is written again by each call, so the content is read back at
        // once and returned by value.
        const QString file = m_home.filePath(QStringLiteral("capture.xml"));
        const Run run = kestrune({QStringLiteral("capture"), QStringLiteral("--camera"), camera.address(), QStringLiteral("-u"),
                                  User, QStringLiteral("-o"), file});
        // An empty result stands for a failed capture, which is why callers check isEmpty() before
        // they write the bytes to a file.
        if (run.status != 0)
            return QByteArray();
        QByteArray xml = readFile(file);
        // Includes the angle brackets, so only an element whose whole text is front_door changes.
        // A capture without that name comes back unchanged, and would give an apply nothing to
        // send.
        return xml.replace(">front_door<", ">front_gate<");
    }

    QTemporaryDir m_home;
};

void TstSafety::initTestCase()
{
    // QTemporaryDir reports a failed creation only through isValid(). A failure here makes Qt Test
    // skip the test functions instead of running them with paths in no folder.
    QVERIFY(m_home.isValid());
    QVERIFY(writeFile(m_home.filePath(QStringLiteral("gitconfig")),
                      "[user]\n\tname = Safety Test\n\temail = safety@test.invalid\n[init]\n\tdefaultBranch = main\n"));
}

// A camera's file in the folder of a backup is written only as a regular file there: a
// link at its name, committed into a shared repository, is refused for that camera and
// never followed, and the other cameras go on.
void TstSafety::folderOfCamerasRefusesLinks()
{
    // The cameras are held by pointer so that growth of the vector never moves a simulator that is
    // already running.
    std::vector<std::unique_ptr<CameraSim>> cameras;
    for (int i = 0; i < 4; ++i) {
        cameras.push_back(std::make_unique<CameraSim>());
        QVERIFY(startCamera(*cameras.back()));
    }
    QTemporaryDir top;
    const QString repo = top.filePath(QStringLiteral("repo"));
    QVERIFY(QDir().mkdir(repo));
    QCOMPARE(git(repo, {QStringLiteral("init"), QStringLiteral("-q")}), 0);
    // Taken before the runs, because inside.xml will point at this file. Comparing it again at the
    // end shows whether anything was written through that link.
    const QByteArray gitConfig = readFile(repo + QLatin1String("/.git/config"));
    QVERIFY(!gitConfig.isEmpty());
    QVERIFY(writeFile(top.filePath(QStringLiteral("outside.txt")), "not the cameras'\n"));
    // Three kinds of target: an existing file inside the repository, an existing file outside it,
    // and a path where nothing exists. Opening the third for writing would create dangling.txt, so
    // its absence is checked at the end.
    QVERIFY(makeLink(QStringLiteral(".git/config"), repo + QLatin1String("/inside.xml")));
    QVERIFY(makeLink(QStringLiteral("../outside.txt"), repo + QLatin1String("/outside.xml")));
    QVERIFY(makeLink(QStringLiteral("../dangling.txt"), repo + QLatin1String("/dangling.xml")));
    const QString inventory = top.filePath(QStringLiteral("site.ini"));
    QVERIFY(writeFile(inventory, QStringLiteral("inside %1\noutside %2\ndangling %3\ngood %4\n")
                                     .arg(cameras[0]->address(), cameras[1]->address(), cameras[2]->address(),
                                          cameras[3]->address())
                                     .toUtf8()));

    // Both commands run on the same folder, so the second one finds good.xml already there from
    // the first and must still accept it, while the links must be refused both times.
    for (const QString &command : {QStringLiteral("backup"), QStringLiteral("capture")}) {
        const Run run = kestrune({command, QStringLiteral("-i"), inventory, QStringLiteral("-d"), repo, QStringLiteral("-u"),
                                  User, QStringLiteral("--json")});
        // The status of the whole run differs from those of its cameras: with three cameras at 2
        // and one at 0, the run is expected to end with 4.
        QVERIFY2(run.status == 4, qPrintable(command + QLatin1Char(' ') + describe(run)));
        for (const QString &name : {QStringLiteral("inside"), QStringLiteral("outside"), QStringLiteral("dangling")}) {
            const QJsonObject entry = cameraEntry(run.json(), name);
            QCOMPARE(entry.value(QStringLiteral("status")).toInt(), 2);
            QVERIFY2(entry.value(QStringLiteral("summary")).toString().contains(QLatin1String("symbolic link, which is refused")),
                     qPrintable(describe(run)));
        }
        QCOMPARE(cameraEntry(run.json(), QStringLiteral("good")).value(QStringLiteral("status")).toInt(), 0);
        QVERIFY(isRegularFile(repo + QLatin1String("/good.xml")));
        QVERIFY(readFile(repo + QLatin1String("/good.xml")).contains("<Motion token="));
    }
    // The refused cameras were not even asked.
    for (int i = 0; i < 3; ++i)
        QVERIFY2(cameras[i]->requests().isEmpty(), qPrintable(cameras[i]->requests().join(QLatin1Char('\n'))));
    QCOMPARE(readFile(repo + QLatin1String("/.git/config")), gitConfig);
    // Git must still be able to read the repository, which it could not do if a camera's XML had
    // replaced its configuration.
    QCOMPARE(git(repo, {QStringLiteral("status"), QStringLiteral("--short")}), 0);
    QCOMPARE(readFile(top.filePath(QStringLiteral("outside.txt"))), QByteArray("not the cameras'\n"));
    QVERIFY(!QFileInfo::exists(top.filePath(QStringLiteral("dangling.txt"))));
    QCOMPARE(leftovers(repo), QStringList());
}

// A link put at a camera's name while its capture runs is not written through either.
void TstSafety::linkPlantedDuringTheRun()
{
    CameraSim camera;
    // Each list request is held for 300 ms. That leaves time, after the first request is logged,
    // to plant the link before the capture has its data and writes the file.
    QVERIFY(startCamera(camera, {QStringLiteral("--fault"), QStringLiteral("action=list=delay:300")}));
    QTemporaryDir top;
    const QString into = top.filePath(QStringLiteral("into"));
    QVERIFY(QDir().mkdir(into));
    QVERIFY(writeFile(top.filePath(QStringLiteral("outside.txt")), "kept\n"));
    const QString inventory = top.filePath(QStringLiteral("site.ini"));
    QVERIFY(writeFile(inventory, QStringLiteral("late %1\n").arg(camera.address()).toUtf8()));
    QProcess process;
    start(process, {QStringLiteral("capture"), QStringLiteral("-i"), inventory, QStringLiteral("-d"), into, QStringLiteral("-u"),
                    User, QStringLiteral("--json")});
    // A logged request shows that the run is past its first look at the file name, since a link
    // found there is refused before the camera is asked. The link planted next therefore meets the
    // later step, the writing.
    QTRY_VERIFY_WITH_TIMEOUT(!camera.requests().isEmpty(), 30000);
    QVERIFY(makeLink(QStringLiteral("../outside.txt"), into + QLatin1String("/late.xml")));
    const Run run = finishProgram(process);
    // A link met only at the writing ends the run with 5, while a link present from the start
    // gives its camera status 2 in the test above.
    QVERIFY2(run.status == 5, qPrintable(describe(run)));
    QVERIFY2(cameraEntry(run.json(), QStringLiteral("late")).value(QStringLiteral("summary")).toString().contains(
                 QLatin1String("symbolic link")),
             qPrintable(describe(run)));
    QCOMPARE(readFile(top.filePath(QStringLiteral("outside.txt"))), QByteArray("kept\n"));
    QCOMPARE(leftovers(into), QStringList());
}

void TstSafety::backupFolderModes_data()
{
    QTest::addColumn<int>("mode"); // of the folder as it is before the run; -1: none yet
    QTest::addColumn<bool>("refused");

    // The expected refusals follow mode & 022, the write bits of group and others. 01777 and 0777
    // give 022, 01770 and 0770 give 020, and 0703 gives 002, all refused. 0755 and 01700 give 0
    // and are accepted. The sticky bit plays no part in the result.
    QTest::newRow("made by the tool") << -1 << false;
    QTest::newRow("shared, sticky 1777") << 01777 << true;
    QTest::newRow("the owner's 0755") << 0755 << false;
    QTest::newRow("the owner's, sticky 1700") << 01700 << false;
    QTest::newRow("group-writable sticky 1770") << 01770 << true;
    QTest::newRow("world-writable 0777") << 0777 << true;
    QTest::newRow("world-writable 0703") << 0703 << true;
    QTest::newRow("group-writable 0770") << 0770 << true;
}

// Only a folder the tool makes gets 0700; an existing one keeps its mode, and one that
// others may write to, sticky or not, is refused before anything is sent.
void TstSafety::backupFolderModes()
{
    QFETCH(int, mode);
    QFETCH(bool, refused);
    CameraSim camera;
    QVERIFY(startCamera(camera));
    QTemporaryDir top;
    // Two levels deep, and for the row with -1 neither exists, so the tool has to make the parent
    // as well as the folder itself.
    const QString folder = top.filePath(QStringLiteral("state/backups"));
    if (mode >= 0) {
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(setMode(folder, mode_t(mode)));
    }
    // Empties the log so that the search for removals below sees the requests of this run alone.
    camera.clearLog();
    const Run run = kestrune({QStringLiteral("reset"), QStringLiteral("--camera"), camera.address(), QStringLiteral("-u"), User,
                              QStringLiteral("--yes"), QStringLiteral("--json")},
                             {{QStringLiteral("KESTRUNE_BACKUP_DIR"), folder}});
    // Holds for refused folders too: the tool must leave an existing mode as it found it and not
    // tighten it on its own.
    QCOMPARE(int(modeOf(folder)), mode >= 0 ? mode : 0700);
    bool removed = false;
    for (const QString &request : camera.requests())
        removed = removed || request.contains(QLatin1String("action=remove"));
    if (refused) {
        QVERIFY2(run.status == 2, qPrintable(describe(run)));
        QVERIFY2(run.err.contains(QLatin1String("refused as the backup folder"))
                     && run.err.contains(QLatin1String("could put files or links in it")) && run.err.contains(QLatin1String("chmod go-w")),
                 qPrintable(run.err));
        // The reset must not have begun, because no backup could be made before it. This looks for
        // removals only and says nothing about requests that read.
        QVERIFY(!removed);
        // Hidden files are listed as well, so a temporary file with a leading dot would also be
        // noticed.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList());
        return;
    }
    QVERIFY2(run.status == 0, qPrintable(describe(run)));
    QVERIFY(removed);
    const QString backup = run.json().value(QStringLiteral("backup")).toString();
    QCOMPARE(QFileInfo(backup).absolutePath(), QFileInfo(folder).absoluteFilePath());
    QVERIFY(isRegularFile(backup));
    // The file is readable by its owner alone, whatever the mode of an accepted folder, 0755
    // included.
    QCOMPARE(int(modeOf(backup)), 0600);
}

// Links planted at the names a backup would take, dangling or not (by another run of the
// owner's, since nobody else may write there), are never written through: the backup is
// a new file of the run's own, inside the folder.
void TstSafety::backupNeverThroughALink()
{
    CameraSim camera;
    QVERIFY(startCamera(camera));
    QTemporaryDir top;
    const QString folder = top.filePath(QStringLiteral("backups"));
    QVERIFY(QDir().mkdir(folder));
    QVERIFY(setMode(folder, 0700));
    const QString outside = top.filePath(QStringLiteral("outside"));
    QVERIFY(QDir().mkdir(outside));
    QVERIFY(writeFile(outside + QLatin1String("/existing"), "kept\n"));
    // Every name of the next two minutes: links to nothing yet, and one to a file.
    const QString stem = QString(camera.address()).replace(QLatin1Char(':'), QLatin1Char('_'));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Covers 121 seconds, from one before now to 119 after. The stamp is taken when the backup is
    // made, so the run must get there within that time or it would find a name with no link on it.
    for (int second = -1; second < 120; ++second) {
        const QString stamp = now.addSecs(second).toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
        const QString base = QStringLiteral("%1/%2-%3").arg(folder, stem, stamp);
        // The plain name points at nothing and the "-2" name at an existing file. An open that
        // follows links would create made-<stamp> in the first case and overwrite existing in the
        // second.
        QVERIFY(makeLink(QStringLiteral("%1/made-%2").arg(outside, stamp), base + QLatin1String(".xml")));
        QVERIFY(makeLink(outside + QLatin1String("/existing"), base + QLatin1String("-2.xml")));
    }
    const Run run = kestrune({QStringLiteral("reset"), QStringLiteral("--camera"), camera.address(), QStringLiteral("-u"), User,
                              QStringLiteral("--yes"), QStringLiteral("--json")},
                             {{QStringLiteral("KESTRUNE_BACKUP_DIR"), folder}});
    QVERIFY2(run.status == 0, qPrintable(describe(run)));
    QCOMPARE(QDir(outside).entryList(QDir::Files), QStringList {QStringLiteral("existing")});
    QCOMPARE(readFile(outside + QLatin1String("/existing")), QByteArray("kept\n"));
    const QString backup = run.json().value(QStringLiteral("backup")).toString();
    // With the plain name and "-2" both taken by links, the first free name for that second is the
    // one ending in "-3".
    QVERIFY2(backup.endsWith(QLatin1String("-3.xml")), qPrintable(backup));
    QVERIFY(isRegularFile(backup));
    QVERIFY(readFile(backup).contains("<Motion token="));
    QVERIFY2(run.err.contains(QLatin1String("before the reset: ") + backup), qPrintable(run.err));
}

// Runs on one camera at the same time each keep a backup of their own, and the rollback
// command each prints names the file that run wrote.
void TstSafety::concurrentRunsHaveTheirOwnBackup()
{
    // The camera refuses the change, so every run plans it and backs up before it; the
    // slow lists bring the runs to their backups together.
    CameraSim camera;
    // A refused update leaves the camera as it was, so a run that comes later still finds the same
    // difference and has a change to back up for.
    QVERIFY(startCamera(camera, {QStringLiteral("--fault"), QStringLiteral("action=update=error"), QStringLiteral("--fault"),
                                 QStringLiteral("action=list=delay:400")}));
    const QByteArray changed = changedCapture(camera);
    QVERIFY(!changed.isEmpty());
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("changed.xml"));
    QVERIFY(writeFile(file, changed));
    // Not created here, so the runs also meet in making the folder, and each must cope with
    // another having made it first.
    const QString folder = dir.filePath(QStringLiteral("backups"));

    const int runs = 6;
    std::vector<std::unique_ptr<QProcess>> processes;
    // All six are started before any is collected. Waiting inside this loop would run them one
    // after another.
    for (int i = 0; i < runs; ++i) {
        processes.push_back(std::make_unique<QProcess>());
        start(*processes.back(), {QStringLiteral("apply"), file, QStringLiteral("--camera"), camera.address(), QStringLiteral("-u"),
                                  User, QStringLiteral("--json")},
              {{QStringLiteral("KESTRUNE_BACKUP_DIR"), folder}});
    }
    QStringList backups;
    for (const auto &process : processes) {
        const Run run = finishProgram(*process);
        // The status 1 comes from the refused update. The backup is made before the change is
        // sent, so it must exist all the same.
        QVERIFY2(run.status == 1, qPrintable(describe(run)));
        const QString backup = run.json().value(QStringLiteral("backup")).toString();
        QVERIFY(isRegularFile(backup));
        QVERIFY(run.json().value(QStringLiteral("rollback_command")).toString().contains(backup));
        backups.append(backup);
    }
    // Two runs that named the same file would shrink the list below six. The count of files in the
    // folder then shows that nothing besides the six backups is left, hidden files included.
    backups.removeDuplicates();
    QCOMPARE(int(backups.size()), runs);
    QCOMPARE(int(QDir(folder).entryList(QDir::Files | QDir::Hidden).size()), runs);
}

void TstSafety::knownCamerasOthersCanWrite_data()
{
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<int>("fileMode");
    QTest::addColumn<QString>("message"); // empty: the file is used

    // A file is refused for any write bit of group or others. Its folder is refused for such a bit
    // only when the sticky bit is missing, so 01777 passes here although it is refused for
    // backups: in a sticky folder, other ordinary users cannot rename or remove a file they do not
    // own.
    QTest::newRow("the owner's") << 0700 << 0600 << QString();
    QTest::newRow("readable by all") << 0755 << 0644 << QString();
    QTest::newRow("in a sticky shared folder") << 01777 << 0600 << QString();
    QTest::newRow("file 0666") << 0700 << 0666 << QStringLiteral("the file is writable by every user");
    QTest::newRow("file 0620") << 0700 << 0620 << QStringLiteral("the file is writable by its group");
    QTest::newRow("folder 0777") << 0777 << 0600 << QStringLiteral("the folder is writable by every user without the sticky bit");
    QTest::newRow("folder 0770") << 0770 << 0600 << QStringLiteral("the folder is writable by its group without the sticky bit");
}

// A file of known cameras that others could change would let them decide whom the tool
// trusts: refused, as SSH refuses such a known-hosts file, naming the fix.
void TstSafety::knownCamerasOthersCanWrite()
{
    QFETCH(int, folderMode);
    QFETCH(int, fileMode);
    QFETCH(QString, message);
    TestCertificates certificates;
    QVERIFY(certificates.create());
    CameraSim camera;
    QVERIFY(startCamera(camera, certificates.serverArguments(TestCertificates::SelfSigned)));
    QTemporaryDir top;
    const QString folder = top.filePath(QStringLiteral("kestrune"));
    QVERIFY(QDir().mkdir(folder));
    const QString known = folder + QLatin1String("/known_cameras");
    // One camera a line, its address followed by the fingerprint of its certificate. The run below
    // gets no --pin, so this line is what vouches for the self-signed certificate.
    QVERIFY(writeFile(known, QStringLiteral("%1 sha256:%2\n")
                                 .arg(camera.address(), certificates.fingerprint(TestCertificates::SelfSigned))
                                 .toUtf8()));
    // Set after the file is written, because a new file takes its mode from the umask. For the
    // same reason the folder's mode is set explicitly and not left as mkdir made it.
    QVERIFY(setMode(known, mode_t(fileMode)));
    QVERIFY(setMode(folder, mode_t(folderMode)));
    camera.clearLog();
    const Run run = kestrune({QStringLiteral("capture"), QStringLiteral("--camera"), QLatin1String("https://") + camera.address(),
                              QStringLiteral("-u"), User, QStringLiteral("-o"), top.filePath(QStringLiteral("out.xml"))},
                             {{QStringLiteral("KESTRUNE_KNOWN_CAMERAS"), known}});
    if (message.isEmpty()) {
        QVERIFY2(run.status == 0, qPrintable(describe(run)));
        return;
    }
    QVERIFY2(run.status == 2, qPrintable(describe(run)));
    QVERIFY2(run.err.contains(known + QLatin1String(": refused as the file of known cameras: ") + message), qPrintable(run.err));
    QVERIFY2(run.err.contains(QLatin1String("chmod go-w")), qPrintable(run.err));
    // The file is judged before the camera is spoken to, so no request is logged and no capture is
    // saved.
    QVERIFY2(camera.requests().isEmpty(), qPrintable(camera.requests().join(QLatin1Char('\n'))));
    QVERIFY(!QFileInfo::exists(top.filePath(QStringLiteral("out.xml"))));
}

void TstSafety::standardOutputCannotBeWritten_data()
{
    QTest::addColumn<QStringList>("arguments"); // {camera}, {dir} and {file} filled in

    QTest::newRow("plan --replay") << QStringList {QStringLiteral("plan"), QStringLiteral("{file}"), QStringLiteral("--replay")};
    QTest::newRow("show") << QStringList {QStringLiteral("show"), QStringLiteral("{file}")};
    QTest::newRow("capture --json")
        << QStringList {QStringLiteral("capture"), QStringLiteral("--camera"), QStringLiteral("{camera}"), QStringLiteral("-u"),
                        User, QStringLiteral("-o"), QStringLiteral("{dir}/out.xml"), QStringLiteral("--json")};
    QTest::newRow("capture -o -") << QStringList {QStringLiteral("capture"), QStringLiteral("--camera"),
                                                  QStringLiteral("{camera}"), QStringLiteral("-u"), User,
                                                  QStringLiteral("-o"), QStringLiteral("-")};
    QTest::newRow("diff of two files") << QStringList {QStringLiteral("diff"), QStringLiteral("{file}"), QStringLiteral("{dir}/other.xml")};
}

// A result that did not reach standard output is no success: exit status 2, said so,
// and no success line before it.
void TstSafety::standardOutputCannotBeWritten()
{
    QFETCH(QStringList, arguments);
    QTemporaryDir dir;
    // A device like /dev/full, made in the test's own folder.
    const QString full = dir.filePath(QStringLiteral("full"));
    // Creating a device node normally needs privileges, so for an ordinary user the test is
    // skipped here. The numbers 1 and 7 are those of /dev/full on Linux, where a write fails as if
    // the disk were full.
    if (::mknod(QFile::encodeName(full).constData(), S_IFCHR | 0600, makedev(1, 7)) != 0)
        QSKIP(qPrintable(QStringLiteral("cannot make a full device here: %1").arg(qt_error_string(errno))));
    // On a file system mounted without device support the node can be made but not opened, so this
    // needs a check of its own.
    const int probe = ::open(QFile::encodeName(full).constData(), O_WRONLY);
    if (probe < 0)
        QSKIP(qPrintable(QStringLiteral("the folder does not allow devices: %1").arg(qt_error_string(errno))));
    // errno is read right after the write, before close() can change it. The && also keeps it from
    // being read when the write succeeded.
    const bool full_ = ::write(probe, "x", 1) < 0 && errno == ENOSPC;
    ::close(probe);
    if (!full_)
        QSKIP("the device made is no full device");

    CameraSim camera;
    QVERIFY(startCamera(camera));
    const QString file = dir.filePath(QStringLiteral("camera.xml"));
    // This capture has a normal standard output, so the input files exist before the output is
    // made to fail.
    QCOMPARE(kestrune({QStringLiteral("capture"), QStringLiteral("--camera"), camera.address(), QStringLiteral("-u"), User,
                       QStringLiteral("-o"), file})
                 .status,
             0);
    QByteArray other = readFile(file);
    QVERIFY(writeFile(dir.filePath(QStringLiteral("other.xml")), other.replace(">front_door<", ">front_gate<")));
    for (QString &argument : arguments) {
        argument.replace(QLatin1String("{camera}"), camera.address());
        argument.replace(QLatin1String("{dir}"), dir.path());
        argument.replace(QLatin1String("{file}"), file);
    }

    QProcess process;
    // Has to be set before the process starts. The output then goes to the device and not to the
    // test, so the run is judged by its status and standard error.
    process.setStandardOutputFile(full);
    start(process, arguments);
    const Run run = finishProgram(process);
    QVERIFY2(run.status == 2, qPrintable(describe(run)));
    QVERIFY2(run.err.contains(QLatin1String("standard output could not be written: No space left on device")), qPrintable(run.err));
    // A capture may well have written its file by now, but announcing it as saved would claim
    // success for a run that fails.
    QVERIFY2(!run.err.contains(QLatin1String("saved to")), qPrintable(run.err));
}

void TstSafety::interruptWhileTheCameraIsRead_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("signalNumber");

    for (const int number : {int(SIGINT), int(SIGTERM)}) {
        const char *name = number == SIGINT ? "SIGINT" : "SIGTERM";
        // Over an inventory, the cameras' runs in the tool's own process.
        for (const char *command : {"reset", "apply", "replay --reset-first", "diff", "apply --inventory"})
            QTest::addRow("%s, %s", command, name) << QString::fromLatin1(command) << number;
    }
}

// The commands that read the camera before they change it stop at an interrupt from the
// first request on: nothing more is sent, and the summary and the JSON document come out.
void TstSafety::interruptWhileTheCameraIsRead()
{
    QFETCH(QString, command);
    QFETCH(int, signalNumber);
    CameraSim camera;
    QVERIFY(camera.start({QStringLiteral("--state"), Sample, QStringLiteral("--fault"), QStringLiteral("action=list=delay:400")}));
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("changed.xml"));
    {
        // A second camera, without the delay and with authentication, because changedCapture()
        // passes a user and password. It stops at the end of this block, so its requests never mix
        // with those counted below.
        CameraSim source;
        QVERIFY(startCamera(source));
        const QByteArray changed = changedCapture(source);
        QVERIFY(!changed.isEmpty());
        QVERIFY(writeFile(file, changed));
    }
    QStringList arguments = command.split(QLatin1Char(' '));
    const bool fleet = arguments.removeAll(QStringLiteral("--inventory")) > 0;
    if (command != QLatin1String("reset"))
        arguments.append(file);
    // Every row is first built for a single camera. The comparison below is with the whole
    // command, so "apply --inventory" keeps --yes while plain "apply" and "diff" lose it.
    arguments += {QStringLiteral("--camera"), camera.address(), QStringLiteral("--yes"), QStringLiteral("--json")};
    if (command == QLatin1String("diff") || command == QLatin1String("apply"))
        arguments.removeAll(QStringLiteral("--yes"));
    if (fleet) {
        const QString inventory = dir.filePath(QStringLiteral("inventory"));
        QVERIFY(writeFile(inventory, QStringLiteral("one %1\n").arg(camera.address()).toUtf8()));
        arguments.replace(arguments.indexOf(QStringLiteral("--camera")), QStringLiteral("--inventory"));
        arguments.replace(arguments.indexOf(camera.address()), inventory);
    }

    QProcess process;
    start(process, arguments, {{QStringLiteral("KESTRUNE_PASSWORD"), QString()}});
    // The request is logged while its answer is held back for 400 ms, so the signal arrives while
    // the tool is reading.
    QTRY_VERIFY_WITH_TIMEOUT(!camera.requests().isEmpty(), 30000);
    const int seen = int(camera.requests().size());
    QVERIFY(::kill(pid_t(process.processId()), signalNumber) == 0);
    const Run run = finishProgram(process);
    // Follows the shell's convention for a process ended by a signal: 130 for SIGINT, which is 2,
    // and 143 for SIGTERM, which is 15. The JSON document has to carry the same number.
    QVERIFY2(run.status == 128 + signalNumber, qPrintable(describe(run)));
    QVERIFY2(!run.json().isEmpty(), qPrintable(describe(run)));
    QCOMPARE(run.json().value(QStringLiteral("status")).toInt(), 128 + signalNumber);
    QVERIFY2(run.err.contains(QLatin1String("interrupted")), qPrintable(run.err));
    // The request in flight at most, and no change.
    const QStringList requests = camera.requests();
    // One more than counted is allowed, since a request may be sent between the count and the
    // moment the signal takes effect.
    QVERIFY2(requests.size() <= seen + 1, qPrintable(requests.join(QLatin1Char('\n'))));
    for (const QString &request : requests)
        QVERIFY2(request.contains(QLatin1String("action=list")), qPrintable(request));
    // The camera's own report says so too.
    if (fleet) {
        const QJsonObject report = run.json().value(QStringLiteral("cameras")).toArray().at(0).toObject().value(QStringLiteral("report")).toObject();
        QCOMPARE(report.value(QStringLiteral("errors")).toArray().last().toString(),
                 QStringLiteral("interrupted: nothing sent to %1").arg(camera.address()));
    }
}

// Started with SIGINT ignored, as a shell starts a background job, the tool ignores it
// for the whole run, while it reads and while it sends; SIGTERM still stops it.
void TstSafety::ignoredInterruptStaysIgnored()
{
    const int windows = 12;
    QByteArray xml = "<Camera>\n";
    for (int i = 0; i < windows; ++i)
        xml += " <Motion>\n  <Name>w" + QByteArray::number(i) + "</Name>\n </Motion>\n";
    xml += "</Camera>\n";
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("many.xml"));
    QVERIFY(writeFile(file, xml));

    for (const int last : {int(SIGINT), int(SIGTERM)}) {
        CameraSim camera;
        // Holds each matching request for 150 ms, so that with 12 windows to add there is time to
        // signal after the second add and before the last.
        QVERIFY(camera.start({QStringLiteral("--state"), Sample, QStringLiteral("--fault"), QStringLiteral("param.cgi=delay:150")}));
        QProcess process;
        // Runs in the child between fork and exec. An ignored signal stays ignored across exec,
        // while a handler would be reset to the default, so the tool starts with SIGINT already
        // ignored.
        process.setChildProcessModifier([] { ::signal(SIGINT, SIG_IGN); });
        start(process, {QStringLiteral("replay"), QStringLiteral("--reset-first"), QStringLiteral("--yes"), file,
                        QStringLiteral("--camera"), camera.address(), QStringLiteral("--json")},
              {{QStringLiteral("KESTRUNE_PASSWORD"), QString()}});
        // While the camera is read for the reset,
        QTRY_VERIFY_WITH_TIMEOUT(!camera.requests().isEmpty(), 30000);
        QVERIFY(::kill(pid_t(process.processId()), SIGINT) == 0);
        // and while the replay sends.
        const auto adds = [&camera] {
            int count = 0;
            for (const QString &request : camera.requests())
                count += request.contains(QLatin1String("action=add")) ? 1 : 0;
            return count;
        };
        // Counts only the adds, which the replay sends after the reset. Two of them show that the
        // run survived the first SIGINT and is now sending.
        QTRY_VERIFY_WITH_TIMEOUT(adds() >= 2, 30000);
        QVERIFY(::kill(pid_t(process.processId()), last) == 0);
        const Run run = finishProgram(process);
        if (last == SIGINT) {
            QVERIFY2(run.status == 0, qPrintable(describe(run)));
            // All 12 windows arrived, so neither of the two SIGINTs cut the replay short. In the
            // SIGTERM round fewer than 12 must have been sent.
            QCOMPARE(adds(), windows);
            QVERIFY2(!run.err.contains(QLatin1String("interrupted")), qPrintable(run.err));
        } else {
            QVERIFY2(run.status == 128 + SIGTERM, qPrintable(describe(run)));
            QVERIFY(adds() < windows);
            QCOMPARE(run.json().value(QStringLiteral("status")).toInt(), 128 + SIGTERM);
        }
    }
}

// A fleet reads its cameras side by side within the tool's one process, starting no child
// of its own; killed outright there, it leaves no file and nothing more reaches a camera.
void TstSafety::fleetRunsInOneProcess()
{
#ifndef Q_OS_LINUX
    QSKIP("a process's children are read from Linux's /proc");
#endif
    std::vector<std::unique_ptr<CameraSim>> cameras;
    for (int i = 0; i < 2; ++i) {
        cameras.push_back(std::make_unique<CameraSim>());
        QVERIFY(cameras.back()->start({QStringLiteral("--state"), Sample, QStringLiteral("--fault"),
                                       QStringLiteral("action=list=delay:1000")}));
    }
    QTemporaryDir dir;
    const QString inventory = dir.filePath(QStringLiteral("site.ini"));
    QVERIFY(writeFile(inventory, QStringLiteral("a %1\nb %2\n").arg(cameras[0]->address(), cameras[1]->address()).toUtf8()));
    QProcess process;
    start(process, {QStringLiteral("capture"), QStringLiteral("-i"), inventory, QStringLiteral("-d"), dir.path(),
                    QStringLiteral("--jobs"), QStringLiteral("2")},
          {{QStringLiteral("KESTRUNE_PASSWORD"), QString()}});
    // Both cameras have a list in flight at once.
    QTRY_VERIFY_WITH_TIMEOUT(!cameras[0]->requests().isEmpty() && !cameras[1]->requests().isEmpty(), 30000);
    const qint64 pid = process.processId();
    // Lists the process IDs of the children started by the main thread, whose task ID equals the
    // process ID. It can be read only while the process exists, so this comes before the kill.
    const QString childrenFile = QStringLiteral("/proc/%1/task/%1/children").arg(pid);
    if (!QFileInfo::exists(childrenFile)) {
        // QSKIP leaves the function at once, so the run is ended and collected first and does not
        // go on behind the next test.
        process.kill();
        process.waitForFinished(10000);
        QSKIP("this kernel is built without the list of a process's children (/proc/PID/task/PID/children)");
    }
    // The file is empty when there are no children; simplified() removes white space so that only
    // IDs would count.
    QCOMPARE(readFile(childrenFile).simplified(), QByteArray());
    const int seen[2] = {int(cameras[0]->requests().size()), int(cameras[1]->requests().size())};
    // SIGKILL cannot be caught, so no clean-up code of the tool runs. The missing a.xml and b.xml
    // at the end show that nothing was put there before a capture was complete.
    QVERIFY(::kill(pid_t(pid), SIGKILL) == 0);
    QVERIFY(process.waitForFinished(10000));
    // What was in flight may still be logged; nothing is sent after it.
    QTest::qWait(1500);
    for (int i = 0; i < 2; ++i) {
        const QStringList requests = cameras[i]->requests();
        QVERIFY2(requests.size() <= seen[i] + 1, qPrintable(requests.join(QLatin1Char('\n'))));
    }
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("a.xml"))));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("b.xml"))));
}

void TstSafety::oldTlsVersionRefused_data()
{
    QTest::addColumn<QString>("version");
    QTest::newRow("TLS 1.0") << QStringLiteral("1.0");
    QTest::newRow("TLS 1.1") << QStringLiteral("1.1");
}

// A camera that speaks only TLS 1.0 or 1.1 is refused like a certificate: status 3 after
// one handshake, saying which version it offers.
void TstSafety::oldTlsVersionRefused()
{
    QFETCH(QString, version);
    TestCertificates certificates;
    QVERIFY(certificates.create());
    CameraSim camera;
    QVERIFY(startCamera(camera, certificates.serverArguments(TestCertificates::SelfSigned)
                                    + QStringList {QStringLiteral("--tls-version"), version}));
    const QString camera_ = QLatin1String("https://") + camera.address();
    // The pin matches the camera's certificate, so the refusal below can come only from the TLS
    // version and not from an unknown certificate.
    const QString pin = QLatin1String("sha256:") + certificates.fingerprint(TestCertificates::SelfSigned);
    const Run run = kestrune({QStringLiteral("capture"), QStringLiteral("--camera"), camera_, QStringLiteral("--pin"), pin,
                              QStringLiteral("-u"), User, QStringLiteral("-o"), m_home.filePath(QStringLiteral("old.xml")),
                              QStringLiteral("--json")});
    QVERIFY2(run.status == 3, qPrintable(describe(run)));
    // A single failed request shows that the tool does not try again after the refusal.
    QCOMPARE(run.json().value(QStringLiteral("failed_requests")).toInt(), 1);
    // The whole array is turned into text, so the message is found whichever entry holds it.
    const QString errors = QJsonDocument(run.json().value(QStringLiteral("errors")).toArray()).toJson();
    QVERIFY2(errors.contains(QStringLiteral("the camera offers only TLS %1, which is refused").arg(version)), qPrintable(describe(run)));
    // The simulator logs no request, since the connection fails in the handshake, before any HTTP
    // is sent.
    QVERIFY2(camera.requests().isEmpty(), qPrintable(camera.requests().join(QLatin1Char('\n'))));
}

// Makes a main() with a QCoreApplication, so the tests need no display. The include after it
// brings in the meta-object code, which a Q_OBJECT class declared in a .cpp file needs.
QTEST_GUILESS_MAIN(TstSafety)

#include "tst_safety.moc"
