// The tool over an inventory of simulated cameras, its --json documents, and backups
// into a folder and a git repository.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <memory>

#include <signal.h>

#include "camerasim.h"
#include "testcertificates.h"
#include "testutil.h"

namespace {

const QString User = QStringLiteral("admin");
// The percent sign and the space make the URL-encoded form differ from the plain one, so
// fleetCapture() can look for either in the tool's output, and a login goes wrong if the text is
// split or encoded once too often on its way to the camera.
const QString Password = QStringLiteral("Fl33t%pass word!");

using Run = ProgramRun;

// Runs the tool with stdin a pipe, KESTRUNE_PASSWORD as given, and git set up to
// read no configuration but the test's own.
Run runCli(const QStringList &arguments, const QString &password, const QString &home)
{
    QProcessEnvironment env = toolEnvironment();
    // A null password leaves the variable unset, while an empty string that is not null would
    // still be put into the environment. fleetPlan() and ansibleInventory() pass QString() for a
    // run that gets no password this way.
    if (!password.isNull())
        env.insert(QStringLiteral("KESTRUNE_PASSWORD"), password);
    // The kestrune() helper passes the folder of m_dir as @p home, where initTestCase() has
    // written the gitconfig. Commits that the tool makes in the backup tests therefore carry the
    // test's identity and not that of whoever runs the tests.
    setTestHome(env, home);
    // The backups taken before a change stay in the test's folder too.
    env.insert(QStringLiteral("KESTRUNE_BACKUP_DIR"), home + QLatin1String("/backups"));
    return runProgram(QStringLiteral(KESTRUNE_CLI_BIN), arguments, env, QString(), 120000);
}

// Looks a camera up by its inventory name in a fleet report. Without such an entry the result is
// an empty object, and a member missing from it reads as 0 through toInt() and as an empty string
// through toString(), so a missing camera and a status of 0 look alike to a caller that asks for
// nothing else.
QJsonObject cameraEntry(const QJsonObject &document, const QString &name)
{
    for (const QJsonValue &camera : document.value(QStringLiteral("cameras")).toArray()) {
        if (camera.toObject().value(QStringLiteral("name")).toString() == name)
            return camera.toObject();
    }
    return QJsonObject();
}

// Starts a capture of @p inventory into @p into with the test's login and --json, to be
// interrupted.
// Two cameras alike: one for a command run alone, one for the same command over an inventory.
bool startTwins(CameraSim (&cameras)[2], const QString &state, const QStringList &faults)
{
    // Both simulators get the same state, the same digest login and the same faults, so a
    // difference between two reports comes from how the tool was run and not from the cameras.
    // Commands that change a camera need the pair: the second run would otherwise start from what
    // the first one left.
    for (CameraSim &camera : cameras) {
        if (!camera.start(QStringList {QStringLiteral("--state"), state, QStringLiteral("--auth"), QStringLiteral("digest"),
                                       QStringLiteral("--user"), User}
                              + faults,
                          Password))
            return false;
    }
    return true;
}

// A backup without the line that records its camera and time.
QByteArray withoutRecord(const QByteArray &backup)
{
    // Text that does not begin with the record comes back as it is, so the function can be applied
    // to either kind of file. With the record, everything up to and including the first line feed
    // is dropped; if there were no line feed, indexOf() gives -1, mid(0) follows, and nothing is
    // lost.
    return backup.startsWith("<!-- kestrune-backup ") ? backup.mid(backup.indexOf('\n') + 1) : backup;
}

// Why a fleet run of many cameras failed, short enough for a test message (QtTest cuts
// one at 1 KiB): how it ended, then its error output without the cameras that went well.
QByteArray fleetFailure(QProcess &process)
{
    // exitCode() means nothing after a crash, so the exit status is asked first and a crash is
    // named as such instead of being shown with a number.
    QByteArray said = process.exitStatus() == QProcess::CrashExit ? QByteArrayLiteral("crashed")
                                                                  : "exit status " + QByteArray::number(process.exitCode());
    // Matches a progress line of a camera that went well, such as "[3/40] cam2: ok". With hundreds
    // of cameras these lines would fill the message before the first failure came up. The pattern
    // is static so that it is compiled once.
    static const QRegularExpression fine(QStringLiteral("^\\[\\d+/\\d+\\] \\S+: ok$"));
    for (const QByteArray &line : process.readAllStandardError().split('\n')) {
        if (!line.isEmpty() && !fine.match(QString::fromUtf8(line)).hasMatch())
            said += '\n' + line;
    }
    // Cuts at 900 bytes, below the limit of a test message, so that what QtTest adds around the
    // text has room too. The lines at the front survive, which are the earliest failures.
    return said.left(900);
}

// A fleet camera's report against the report of the same command on a camera alone: the
// same backup (each of its own camera), and the same document once each camera's address
// is made alike. A camera that cannot be used fails at the capture's first listing, where
// its own reset or replay lists Motion first (a documented difference).
void compareWithOwnRun(QJsonObject own, const QString &ownAddress, QJsonObject expected, const QString &expectedAddress)
{
    // Whether a backup was made is compared before its content, so that a report with a backup on
    // one side alone fails here with a clear message. The two objects are taken by value because
    // members are removed from them below.
    QCOMPARE(own.contains(QStringLiteral("backup")), expected.contains(QStringLiteral("backup")));
    // The paths of the two backups differ, so their contents are compared instead, without the
    // first line that names the camera and the time. The files have to exist still when this runs.
    if (expected.contains(QStringLiteral("backup")))
        QCOMPARE(withoutRecord(readFile(own.value(QStringLiteral("backup")).toString())),
                 withoutRecord(readFile(expected.value(QStringLiteral("backup")).toString())));
    // These two members differ by nature, one being a path and the other an address. The backup's
    // content has been compared already, so taking them out loses nothing of it.
    for (const char *key : {"backup", "camera"}) {
        own.remove(QLatin1String(key));
        expected.remove(QLatin1String(key));
    }
    // The comparison is made on JSON text because addresses also stand inside messages and request
    // URLs, where replacing a member would not reach them. QJsonObject keeps its keys sorted, so
    // equal objects give equal text. The Image listing is rewritten to Motion on both sides, which
    // means a difference between just these two listings goes unseen.
    const QByteArray ownText = QJsonDocument(own)
                                   .toJson()
                                   .replace(ownAddress.toUtf8(), "CAMERA")
                                   .replace("action=list&group=Image", "action=list&group=Motion");
    // An apply's own run lists Image first too.
    const QByteArray expectedText = QJsonDocument(expected)
                                        .toJson()
                                        .replace(expectedAddress.toUtf8(), "CAMERA")
                                        .replace("action=list&group=Image", "action=list&group=Motion");
    // Shows both texts in full on failure. A failed check returns from this function and not from
    // the test that called it, so a caller with more to do asks QTest::currentTestFailed()
    // afterwards and returns.
    QVERIFY2(ownText == expectedText, (ownText + "--- the camera's own run:\n" + expectedText).constData());
}

// Leaves the tool running when it returns true: the caller owns the process, waits for what it
// needs, sends the signal and reads the document. False means that the program did not start
// within ten seconds.
bool startCapture(QProcess *process, const QString &inventory, const QString &into, const QStringList &extra = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KESTRUNE_PASSWORD"), Password);
    process->setProcessEnvironment(env);
    process->start(QStringLiteral(KESTRUNE_CLI_BIN), QStringList {QStringLiteral("capture"), QStringLiteral("--inventory"), inventory,
                                                                  QStringLiteral("--into"), into, QStringLiteral("--user"), User,
                                                                  QStringLiteral("--json")}
                                                         + extra);
    if (!process->waitForStarted(10000))
        return false;
    // Ends the tool's standard input, so that a read from it meets the end of file instead of
    // waiting for an answer that nobody types.
    process->closeWriteChannel();
    return true;
}

// The names in a fleet report, in order.
QStringList cameraNames(const QJsonObject &document)
{
    QStringList names;
    for (const QJsonValue &camera : document.value(QStringLiteral("cameras")).toArray())
        names.append(camera.toObject().value(QStringLiteral("name")).toString());
    return names;
}

} // namespace

// Most tests here follow one path: start simulated cameras, write an inventory with their
// addresses into a temporary folder, run the tool as a child process, then check its exit status,
// its table or JSON document, the files it wrote and the requests the cameras logged. For a run
// over several cameras the expected status is 0 when they succeeded, 4 when some failed and 5 when
// none succeeded; 2 is bad input, 6 a backup not committed, 8 one not pushed, and 128 plus the
// signal an interrupt.
class TstFleet : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls this slot once before the tests. It fills m_dir, which the helpers below rely
    // on for the git identity and the password files.
    void initTestCase();

    void fleetCapture();
    // A slot whose name ends in _data fills the table for the slot of the same name without the
    // ending, which then runs once per row. Both names have to change together, or the test finds
    // no rows to fetch.
    void fleetFileIsTheSingleCapture_data();
    void fleetFileIsTheSingleCapture();
    void fleetFirstFormatCaptureFailsAsItsOwn_data();
    void fleetFirstFormatCaptureFailsAsItsOwn();
    void hangingCameraHoldsNoOther();
    void fleetResetIsTheSingleReset_data();
    void fleetResetIsTheSingleReset();
    void interruptedResetFinishesItsRemoval();
    void fleetReplayIsTheSingleReplay_data();
    void fleetReplayIsTheSingleReplay();
    void interruptedReplayFinishesItsRequest_data();
    void interruptedReplayFinishesItsRequest();
    void fleetApplyIsTheSingleApply_data();
    void fleetApplyIsTheSingleApply();
    void interruptedApplyFinishesItsRequest();
    void fleetFileOfFirstFormatIsTheSingleRun_data();
    void fleetFileOfFirstFormatIsTheSingleRun();
    void fleetComparisonIsEachCamerasOwn_data();
    void fleetComparisonIsEachCamerasOwn();
    void fleetStatus_data();
    void fleetStatus();
    void fleetResetAsksOnce();
    void fleetReplay();
    void optionsReachEveryCamera();
    void fleetPlan();
    void interruptStopsTheRun_data();
    void interruptStopsTheRun();
    void pinnedCameras();
    void pinnedCamerasSharingAnAddress_data();
    void pinnedCamerasSharingAnAddress();
    void badArguments_data();
    void badArguments();
    void sharedAddressAllowed();
    void manyCamerasAtOnce();
    void ansibleInventory();
    void jsonDocument_data();
    void jsonDocument();
    void backupIntoGit();
    void backupIntoFolder();
    void backupCommitRefused();
    void backupOfIncompleteCapture();
    void backupNamesFailedCameras();
    void backupPush();
    void backupPushRefused_data();
    void backupPushRefused();
    void wantedStatePerCamera_data();
    void wantedStatePerCamera();
    void wantedFolderRefused();
    void stagedRolloutStops_data();
    void stagedRolloutStops();
    void serialBatches_data();
    void serialBatches();
    void manyCamerasUnderTheDescriptorLimit();
    void descriptorsFollowJobs();

private:
    // Cameras with the sample state, the login admin / Password.
    bool startCameras(std::vector<std::unique_ptr<CameraSim>> &cameras, int count, const QStringList &extra = {})
    {
        // The cameras are held by pointer, so growing the vector moves the pointers and leaves the
        // simulators where they are. A failed start leaves the earlier ones running in the
        // caller's vector, whose destruction ends them. @p extra goes after the common arguments
        // and is used for faults.
        for (int i = 0; i < count; ++i) {
            cameras.push_back(std::make_unique<CameraSim>());
            const QStringList arguments = QStringList {QStringLiteral("--state"),
                                                       QStringLiteral(KESTRUNE_TEST_DATA "/camera-sample.json"),
                                                       QStringLiteral("--auth"), QStringLiteral("digest"),
                                                       QStringLiteral("--user"), User}
                + extra;
            if (!cameras.back()->start(arguments, Password))
                return false;
        }
        return true;
    }
    // For files in the folder shared by the whole test object. Files of one test go into a
    // QTemporaryDir of its own, so that tests do not see each other's inventories and captures.
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // DIR/upstream.git, a bare repository, and DIR/backups: a work tree unless
    // @p workTree is false, with each of @p remotes pointing at the bare one.
    bool makeBackupRepositories(const QTemporaryDir &dir, bool workTree, const QStringList &remotes) const
    {
        // The folder is made even when no work tree is asked for, since one row of
        // backupPushRefused() needs a plain folder there. The bare repository is made in either
        // case, which lets that test look for branches in it whatever the setup was.
        const QString repo = dir.filePath(QStringLiteral("backups"));
        if (!QDir().mkpath(repo)
            || git(dir.path(), {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("--bare"),
                                dir.filePath(QStringLiteral("upstream.git"))},
                   m_dir.path())
                != 0)
            return false;
        if (workTree && git(repo, {QStringLiteral("init"), QStringLiteral("-q")}, m_dir.path()) != 0)
            return false;
        // Two names may point at the same bare repository: what matters to the tool is how many
        // remotes there are. With one it can choose the upstream itself; with two it has to be
        // told.
        for (const QString &remote : remotes) {
            if (git(repo, {QStringLiteral("remote"), QStringLiteral("add"), remote, dir.filePath(QStringLiteral("upstream.git"))},
                    m_dir.path())
                != 0)
                return false;
        }
        return true;
    }
    // The way to the tool for nearly every test. It waits for the end of the program, so tests
    // that send a signal while it runs start a QProcess instead.
    Run kestrune(const QStringList &arguments, const QString &password = Password) const
    {
        return runCli(arguments, password, m_dir.path());
    }
    // @p command (its name and file) on cameras[0] alone, and over an inventory of
    // cameras[1] ("one") beside an unreachable camera ("gone") with --jobs 2; both with the
    // test's user, --json and @p options, the fleet's with @p fleetOptions too.
    std::pair<Run, Run> aloneAndInFleet(const QStringList &command, const CameraSim (&cameras)[2], const QStringList &options,
                                        const QString &password, const QTemporaryDir &dir, const QStringList &fleetOptions = {}) const
    {
        const QStringList common = {QStringLiteral("--user"), User, QStringLiteral("--json")};
        // The run on a camera alone comes first and uses cameras[0], the fleet uses cameras[1].
        // They do not share a camera, so a reset, replay or apply starts from the same state both
        // times.
        const Run alone = kestrune(command + QStringList {QStringLiteral("--camera"), cameras[0].address()} + common + options, password);
        const QString inventory = dir.filePath(QStringLiteral("inv"));
        // The unreachable second camera fixes the fleet's exit status: 4 when "one" succeeds, 5
        // when it fails as well. Commands that read no camera are the exception, as "gone" can
        // succeed with them. If the inventory cannot be written, an empty second run is returned,
        // and the caller's checks on it fail.
        if (!writeFile(inventory, QStringLiteral("one %1\ngone %2\n").arg(cameras[1].address(), closedAddress()).toUtf8()))
            return {alone, Run()};
        // @p fleetOptions go to the fleet's run alone. The callers use them for --verbose, which
        // shows on stderr what the fleet says under a camera's name while the JSON document stays
        // comparable.
        const Run fleet = kestrune(command + QStringList {QStringLiteral("-i"), inventory, QStringLiteral("--jobs"), QStringLiteral("2")}
                                       + common + fleetOptions + options,
                                   password);
        return {alone, fleet};
    }
    // The fleet's @p command (its name, then options) of @p file, by default a capture of
    // the sample camera, started on a camera "a" that holds none of its objects yet and
    // answers each add after 1.5 s; the backups go into @p dir.
    bool startSlowAdds(QTemporaryDir &dir, CameraSim &camera, QProcess &process, const QStringList &command,
                       QString file = QString()) const
    {
        // Lives until the function returns, which is long enough: the capture from it is finished
        // before the slow camera is started.
        CameraSim source;
        // The file given, or a capture of the sample camera.
        const bool capture = file.isEmpty();
        // Whether to capture was settled before this line, because from here on @p file is no
        // longer empty and could not tell any more.
        if (capture)
            file = dir.filePath(QStringLiteral("wanted.xml"));
        const QString state = dir.filePath(QStringLiteral("state.json"));
        const QString inventory = dir.filePath(QStringLiteral("inv"));
        // The order in this chain matters. The source camera has to run before it is captured, and
        // the slow camera has to run before its address can go into the inventory. Evaluation
        // stops at the first step that fails. With a file given by the caller, no source camera is
        // started at all.
        if ((capture
             && (!source.start({QStringLiteral("--state"), QStringLiteral(KESTRUNE_TEST_DATA "/camera-sample.json")})
                 || kestrune({QStringLiteral("capture"), QStringLiteral("--camera"), source.address(), QStringLiteral("-o"), file}).status
                     != 0))
            || !writeCameraState(state, {{QStringLiteral("Image.I0.Appearance.Resolution"), QStringLiteral("1920x1080")},
                                         {QStringLiteral("Image.I0.Appearance.Rotation"), QStringLiteral("0")}})
            || !camera.start({QStringLiteral("--state"), state, QStringLiteral("--fault"), QStringLiteral("action=add=delay:1500")})
            || !writeFile(inventory, QStringLiteral("a %1\n").arg(camera.address()).toUtf8()))
            return false;
        // No password is set here: unlike the twins, this camera is started without a login. The
        // backup folder is set so that an apply saves its copy of the camera below the test's own
        // folder.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KESTRUNE_BACKUP_DIR"), dir.filePath(QStringLiteral("backups")));
        process.setProcessEnvironment(env);
        // The file goes directly after @p command, so options such as --yes have to be part of the
        // command. The options that name the inventory and ask for JSON follow the file.
        process.start(QStringLiteral(KESTRUNE_CLI_BIN), command + QStringList {file, QStringLiteral("--inventory"), inventory,
                                                                                QStringLiteral("--json")});
        if (!process.waitForStarted(10000))
            return false;
        process.closeWriteChannel();
        return true;
    }
    // What a reset of the camera would remove now, as its dry run reads it; -1 when unread.
    int wouldRemove(const QString &address) const
    {
        // A dry run reads the camera and removes nothing, so two cameras can be compared, or one
        // asked after an interrupt, without disturbing it. The result is a number of objects, not
        // their content; tests that need the content compare captures. The default of -1 keeps a
        // report without the member apart from a camera that holds nothing.
        const Run run = kestrune({QStringLiteral("reset"), QStringLiteral("--dry-run"), QStringLiteral("--camera"), address,
                                  QStringLiteral("--user"), User, QStringLiteral("--json")});
        return run.json().value(QStringLiteral("would_remove")).toInt(-1);
    }

    // SIGTERM once @p camera has seen the first add of the run that startSlowAdds() began:
    // the run ends on the signal with no request failed; camera "a"'s report in @p report.
    void interruptAtTheFirstAdd(CameraSim &camera, QProcess &process, QJsonObject *report) const
    {
        // Polls the camera's log until the first add shows there. Each add is answered after 1.5
        // seconds, so the run is still in the middle of its adds then, and the signal meets it
        // with requests left to send.
        QTRY_VERIFY_WITH_TIMEOUT(camera.requests().filter(QStringLiteral("action=add")).size() == 1, 60000);
        process.terminate();
        QVERIFY(process.waitForFinished(60000));
        // 128 plus the signal's number is the shell's custom for a program ended by a signal.
        // SIGTERM is 15, which makes 143 here; the tool exits with that number itself, since
        // exitCode() would say nothing useful had the signal killed it.
        QCOMPARE(process.exitCode(), 128 + SIGTERM);
        *report = cameraEntry(QJsonDocument::fromJson(process.readAllStandardOutput()).object(), QStringLiteral("a"))
                      .value(QStringLiteral("report"))
                      .toObject();
        // An interrupt is a result of its own and not a failure: the add in flight is allowed to
        // finish, so the count of failed requests stays at zero. These checks return from the
        // helper alone, and its callers ask currentTestFailed() before they use the report.
        QCOMPARE(report->value(QStringLiteral("result")).toString(), QStringLiteral("interrupted"));
        QCOMPARE(report->value(QStringLiteral("failed_requests")).toInt(), 0);
    }

    // @p count cameras of one inventory, each saved by @p command (capture or backup, its
    // --into folder added) run under a limit of @p limit open descriptors with @p jobs at once.
    void everyCameraSavedUnder(int count, int limit, const QString &command, int jobs) const
    {
        QTemporaryDir dir;
        CameraSim cameras;
        // One simulator object plays the whole set of cameras here, with an address for each from
        // addresses(). Starting a separate one for over a thousand cameras would cost far more
        // than the run being tested.
        QVERIFY(cameras.startMany(count));
        QByteArray inventory;
        for (int i = 0; i < count; ++i)
            inventory += QStringLiteral("cam%1 %2\n").arg(i).arg(cameras.addresses().at(i)).toUtf8();
        QVERIFY(writeFile(dir.filePath(QStringLiteral("inv")), inventory));
        QProcess process;
        // The shell lowers the limit and then replaces itself with the tool, so the limit holds
        // for the tool and not for the test. The first argument after the script is $0, here the
        // tool's path, and the rest are "$@". Without -S or -H, ulimit lowers the hard limit too,
        // so the tool cannot raise its own again.
        process.start(QStringLiteral("/bin/sh"),
                      {QStringLiteral("-c"), QStringLiteral("ulimit -n %1 && exec \"$0\" \"$@\"").arg(limit),
                       QStringLiteral(KESTRUNE_CLI_BIN), command, QStringLiteral("-i"), dir.filePath(QStringLiteral("inv")),
                       QStringLiteral("--into"), dir.filePath(QStringLiteral("into")), QStringLiteral("--jobs"),
                       QString::number(jobs), QStringLiteral("--json")});
        QVERIFY(process.waitForStarted(10000));
        process.closeWriteChannel();
        // Ten minutes at most: the run may save over a thousand cameras, and a slow machine should
        // not turn into a failure.
        QVERIFY(process.waitForFinished(600000));
        const QJsonObject report = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
        // A crash is checked along with the exit code, since a crashed program's code is not to be
        // relied on. Running out of descriptors would show as failed cameras, and fleetFailure()
        // picks their lines out of the progress output.
        QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0, fleetFailure(process).constData());
        QCOMPARE(report.value(QStringLiteral("summary")).toObject().value(QStringLiteral("succeeded")).toInt(), count);
        // Counts the files as well as the report's successes. A camera reported as saved without
        // its file, or two cameras written to one file, would make the counts differ.
        QCOMPARE(QDir(dir.filePath(QStringLiteral("into"))).entryList({QStringLiteral("*.xml")}, QDir::Files).size(), count);
    }

    // A capture of the camera at @p address into @p dir, its text; empty when it failed.
    QByteArray capturedText(const QTemporaryDir &dir, const QString &address) const
    {
        const QString file = dir.filePath(QStringLiteral("captured-%1.xml").arg(QUrl(QStringLiteral("http://") + address).port()));
        const Run run = kestrune({QStringLiteral("capture"), QStringLiteral("--camera"), address, QStringLiteral("--user"), User,
                                  QStringLiteral("-o"), file});
        // A failed capture gives an empty text, and two failed captures would compare equal.
        // Callers therefore check at least one side for content, or compare with a text they know.
        return run.status == 0 ? readFile(file) : QByteArray();
    }
    // The change requests of a camera's log.
    static int changeRequests(const QStringList &requests)
    {
        // Counts by the text of the request alone: what is not a listing is a change, whatever the
        // camera answered. The count is used as a before and after value for one set of cameras,
        // so a second run that sends a single change shows.
        int changes = 0;
        for (const QString &request : requests) {
            if (!request.contains(QLatin1String("action=list")))
                ++changes;
        }
        return changes;
    }

    // Lives as long as the test object and is removed with it. It holds the gitconfig, the two
    // password files and, through runCli(), the backups taken before a change, so tests must not
    // expect that backup folder to be empty.
    QTemporaryDir m_dir;
};

void TstFleet::initTestCase()
{
    // First, because a folder that could not be made would turn up later as failures in places
    // that have nothing to do with it.
    QVERIFY(m_dir.isValid());
    // git refuses to commit without a name and an address, which the backup tests need. The
    // default branch is set because backupPush() and backupPushRefused() expect the name "main",
    // while git's own default depends on its version and settings.
    QVERIFY(writeFile(path(QStringLiteral("gitconfig")),
                      "[user]\n\tname = Backup Test\n\temail = backup@test.invalid\n[init]\n\tdefaultBranch = main\n"));
    // The file ends in a line feed, as an editor would leave it, and logins with it have to
    // succeed. The line feed therefore must not become part of the password.
    QVERIFY(writeFile(path(QStringLiteral("right")), Password.toUtf8() + '\n'));
    QVERIFY(writeFile(path(QStringLiteral("wrong")), "not the password\n"));
}

void TstFleet::fleetCapture()
{
    std::vector<std::unique_ptr<CameraSim>> cameras;
    QVERIFY(startCameras(cameras, 3));
    QTemporaryDir out;
    // A camera that fails keeps the file of an earlier run.
    QVERIFY(writeFile(out.filePath(QStringLiteral("yard.xml")), "<Camera/>\n"));
    const QString closed = closedAddress();
    const QString inventory = out.filePath(QStringLiteral("site.ini"));
    // Four ways for a camera to end in one inventory: hall-1 logs in with its own password file,
    // hall-2 with the password from the environment, yard has the wrong one, and gone answers
    // nothing. hall-1 gives its address bare and hall-2 as address=, so both spellings are read
    // too.
    QVERIFY(writeFile(inventory, QStringLiteral("# site\n[hall]\n"
                                                "hall-1 %1 password-file=%4/right\n"
                                                "hall-2 address=%2\n"
                                                "[yard]\n"
                                                "yard %3 password-file=%4/wrong\n"
                                                "gone %5\n")
                                     .arg(cameras[0]->address(), cameras[1]->address(), cameras[2]->address(), m_dir.path(), closed)
                                     .toUtf8()));

    const Run run = kestrune({QStringLiteral("capture"), QStringLiteral("--inventory"), inventory, QStringLiteral("--into"),
                              out.path(), QStringLiteral("--jobs"), QStringLiteral("3"), QStringLiteral("--user"), User});
    QVERIFY2(run.status == 4, qPrintable(describe(run)));

    // The table: a header, a line per camera in the inventory's order, the count.
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Six lines: the header, four cameras and the count. The group lines of the inventory take no
    // line in the table.
    QCOMPARE(lines.size(), 6);
    QVERIFY(lines.at(0).startsWith(QLatin1String("NAME")));
    QVERIFY2(lines.at(1).startsWith(QLatin1String("hall-1 ")) && lines.at(1).contains(QLatin1String(" ok ")), qPrintable(lines.at(1)));
    // Thirteen is what the sample camera holds: 1 image settings, 5 motion windows, 2 event
    // servers, 2 events and 3 actions. A change to camera-sample.json has to be followed here and
    // in the other tests that count its objects.
    QVERIFY2(lines.at(1).contains(QLatin1String("13 objects saved to ") + out.filePath(QStringLiteral("hall-1.xml"))),
             qPrintable(lines.at(1)));
    QVERIFY(lines.at(2).startsWith(QLatin1String("hall-2 ")) && lines.at(2).contains(QLatin1String(" ok ")));
    QVERIFY2(lines.at(3).startsWith(QLatin1String("yard ")) && lines.at(3).contains(QLatin1String("login refused")),
             qPrintable(lines.at(3)));
    QVERIFY2(lines.at(4).startsWith(QLatin1String("gone ")) && lines.at(4).contains(QLatin1String("camera unreachable")),
             qPrintable(lines.at(4)));
    QCOMPARE(lines.at(5), QStringLiteral("4 cameras: 2 succeeded, 2 failed"));

    const QByteArray captured = readFile(out.filePath(QStringLiteral("hall-1.xml")));
    QVERIFY(captured.contains("<Motion token="));
    // Both cameras have the same state, so their files are equal byte for byte. That holds only as
    // long as a capture writes nothing into the file that depends on the camera's address or the
    // time.
    QCOMPARE(readFile(out.filePath(QStringLiteral("hall-2.xml"))), captured);
    // The login failed, so the earlier file stays as it was: a camera's file is replaced once a
    // capture has succeeded and not before.
    QCOMPARE(readFile(out.filePath(QStringLiteral("yard.xml"))), QByteArray("<Camera/>\n"));
    QVERIFY(!QFile::exists(out.filePath(QStringLiteral("gone.xml"))));

    // Looks for the password as typed and as it would stand in a URL, in the table as well as in
    // the messages. The table and the progress lines were made with one refused login among them,
    // where a message could be tempted to quote it.
    for (const QString &secret : {Password, QString::fromLatin1(QUrl::toPercentEncoding(Password))})
        QVERIFY2(!(run.out + run.err).contains(secret), qPrintable(describe(run)));
}

void TstFleet::fleetFileIsTheSingleCapture_data()
{
    // Values given here replace the realistic sample as the camera's whole state, so a row holds
    // no more objects than it lists.
    QTest::addColumn<Parameters>("state"); // empty: the realistic sample camera
    QTest::addColumn<QStringList>("options");
    // Expected from the camera's own capture. The fleet's run has another status, because its
    // second camera is unreachable.
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("login"); // the camera's, given to both runs with --user

    QTest::newRow("realistic") << Parameters() << QStringList() << 0 << QStringList();
    // The warning before the password goes out readable.
    QTest::newRow("Basic over HTTP") << Parameters() << QStringList() << 0 << QStringList {QStringLiteral("basic")};
    QTest::newRow("Digest") << Parameters() << QStringList() << 0 << QStringList {QStringLiteral("digest")};
    // An event server with a password of its own, which a capture writes into the file unless
    // --redact is given. The two rows after it run the same state both ways.
    const Parameters server = {{QStringLiteral("EventServers.TCP.T0.Name"), QStringLiteral("recorder")},
                               {QStringLiteral("EventServers.TCP.T0.Address"), QStringLiteral("127.0.0.1")},
                               {QStringLiteral("EventServers.TCP.T0.Password"), QStringLiteral("hunter2")}};
    QTest::newRow("with a secret") << server << QStringList() << 0 << QStringList();
    QTest::newRow("redacted") << server << QStringList {QStringLiteral("--redact")} << 0 << QStringList();
    // A parameter of a kind that the file has no place for. The capture still writes the rest and
    // says so with status 7, as against 0 for the same situation in the first format further down.
    QTest::newRow("not kept") << Parameters {{QStringLiteral("Image.I0.Appearance.Resolution"), QStringLiteral("1920x1080")},
                                             {QStringLiteral("EventServers.HTTP.H0.Name"), QStringLiteral("Web hook")}}
                              << QStringList() << 7 << QStringList();
    // The event's Trigger has the value M2, which is also the token of a window. The tool cannot
    // know that the one means the other, so the report lists it as possible and the capture still
    // succeeds.
    QTest::newRow("possible reference") << Parameters {{QStringLiteral("Motion.M2.Name"), QStringLiteral("door")},
                                                       {QStringLiteral("Event.E3.Name"), QStringLiteral("opened")},
                                                       {QStringLiteral("Event.E3.Trigger"), QStringLiteral("M2")}}
                                        << QStringList() << 0 << QStringList();
    // The first format: its own requests, and what it leaves out without a word.
    const QStringList first = {QStringLiteral("--format"), QStringLiteral("1")};
    QTest::newRow("first format") << Parameters() << first << 0 << QStringList();
    QTest::newRow("first format, Basic over HTTP") << Parameters() << first << 0 << QStringList {QStringLiteral("basic")};
    QTest::newRow("first format, with a secret") << server << first << 0 << QStringList();
    // The HTTP server is left out here as well, but status 0 is expected: this format does not
    // report what it drops.
    QTest::newRow("first format, not kept") << Parameters {{QStringLiteral("Image.I0.Appearance.Resolution"), QStringLiteral("1920x1080")},
                                                           {QStringLiteral("Image.I0.Appearance.Rotation"), QStringLiteral("180")},
                                                           {QStringLiteral("EventServers.HTTP.H0.Name"), QStringLiteral("Web hook")}}
                                            << first << 0 << QStringList();
}

void TstFleet::fleetFileIsTheSingleCapture()
{
    // A camera's file and report from a run over an inventory are those of its own capture.
    QFETCH(Parameters, state);
    QFETCH(QStringList, options);
    QFETCH(int, status);
    QFETCH(QStringList, login);
    QTemporaryDir dir;
    QString statePath = QStringLiteral(KESTRUNE_TEST_DATA "/../../src/tools/kestrune-camera/samples/realistic-camera.json");
    // An empty table of parameters means the realistic sample and not a camera without parameters.
    if (!state.isEmpty()) {
        statePath = dir.filePath(QStringLiteral("state.json"));
        QVERIFY(writeCameraState(statePath, state));
    }
    CameraSim camera;
    QStringList arguments = {QStringLiteral("--state"), statePath};
    // Without a login the simulator is started with no --auth and neither run is given a user.
    // With one, --user goes into the options that both runs share, so they log in the same way.
    if (!login.isEmpty()) {
        arguments += {QStringLiteral("--auth"), login.first(), QStringLiteral("--user"), User};
        options += {QStringLiteral("--user"), User};
    }
    QVERIFY(camera.start(arguments, Password));
    const QString single = dir.filePath(QStringLiteral("single.xml"));
    // One simulator is enough in this test: a capture changes nothing on the camera, so the second
    // run finds what the first one found.
    const Run alone = kestrune(QStringList {QStringLiteral("capture"), QStringLiteral("--camera"), camera.address(),
                                            QStringLiteral("-o"), single, QStringLiteral("--json")}
                               + options);
    QVERIFY2(alone.status == status, qPrintable(describe(alone)));
    const QString inventory = dir.filePath(QStringLiteral("inv"));
    QVERIFY(writeFile(inventory, QStringLiteral("one %1\ngone %2\n").arg(camera.address(), closedAddress()).toUtf8()));
    const QString into = dir.filePath(QStringLiteral("into"));
    const Run fleet = kestrune(QStringList {QStringLiteral("capture"), QStringLiteral("-i"), inventory, QStringLiteral("--into"),
                                            into, QStringLiteral("--jobs"), QStringLiteral("2"), QStringLiteral("--json")}
                               + options);
    // Which of the two comes depends on whether the camera's own result counts as a success beside
    // the unreachable one. The exact status of the camera is covered by the comparison of the
    // reports below.
    QVERIFY2(fleet.status == 4 || fleet.status == 5, qPrintable(describe(fleet)));
    const QByteArray captured = readFile(QDir(into).filePath(QStringLiteral("one.xml")));
    QVERIFY(!captured.isEmpty());
    QCOMPARE(captured, readFile(single));
    // The row's password has to be in the file when the camera holds it and --redact is not given,
    // and must be missing otherwise. Comparing two booleans covers both directions in one line,
    // including the rows whose camera has no such server.
    QCOMPARE(captured.contains("hunter2"), state.contains({QStringLiteral("EventServers.TCP.T0.Password"), QStringLiteral("hunter2")})
                                               && !options.contains(QStringLiteral("--redact")));
    QJsonObject own = cameraEntry(fleet.json(), QStringLiteral("one")).value(QStringLiteral("report")).toObject();
    QCOMPARE(own.value(QStringLiteral("file")).toString(), QDir(into).filePath(QStringLiteral("one.xml")));
    QJsonObject expected = alone.json();
    // The two runs write to different paths, and the member with the path was checked on its own
    // above. What is left has to be equal as a whole, with the counts, the messages and the status
    // in it.
    for (const char *key : {"file", "camera"}) {
        own.remove(QLatin1String(key));
        expected.remove(QLatin1String(key));
    }
    QCOMPARE(own, expected);
    // The member exists in that one row and in no other, so a report that lists references where
    // there are none fails as well.
    QCOMPARE(own.contains(QStringLiteral("possible_references")), QTest::currentDataTag() == QByteArray("possible reference"));
    // Most rows have no messages. at(0) of an empty array is an undefined value, whose string is
    // empty, so the check then expects no warning without a branch for it. The Digest rows must
    // not warn: there the password does not go out readable.
    QCOMPARE(own.value(QStringLiteral("errors")).toArray().at(0).toString().contains(QLatin1String("asks for Basic")),
             login == QStringList {QStringLiteral("basic")});
    QCOMPARE(cameraEntry(fleet.json(), QStringLiteral("gone")).value(QStringLiteral("status")).toInt(), 3);
    // Nothing staged is left behind.
    QCOMPARE(QDir(into).entryList(QDir::Files | QDir::Hidden), QStringList {QStringLiteral("one.xml")});
}

void TstFleet::fleetFirstFormatCaptureFailsAsItsOwn_data()
{
    // The faults have the form of a text to look for in a request and what to do with it.
    // "group=Motion.M3=status:500" refuses the listing of one window with HTTP 500 and leaves the
    // other listings alone.
    QTest::addColumn<QStringList>("faults"); // of both cameras
    QTest::addColumn<QString>("password");   // given to both runs
    QTest::addColumn<int>("status");

    QTest::newRow("a window's listing refused") << QStringList {QStringLiteral("--fault"), QStringLiteral("group=Motion.M3=status:500")}
                                                << Password << 1;
    // An object's listing that answers "# Error", and its actions' after it.
    QTest::newRow("an event's listing says error") << QStringList {QStringLiteral("--fault"), QStringLiteral("group=Event.E0=error")}
                                                   << Password << 1;
    // Refuses a listing that the capture needs before it can know how many event servers there
    // are, where the rows above break off at a single object.
    QTest::newRow("a count refused") << QStringList {QStringLiteral("--fault"), QStringLiteral("group=EventServers=status:500")}
                                     << Password << 1;
    QTest::newRow("login refused") << QStringList() << QStringLiteral("not the password") << 3;
}

void TstFleet::fleetFirstFormatCaptureFailsAsItsOwn()
{
    // A capture of the first format that fails over an inventory reports, and leaves no
    // file, as the camera's own capture of that format does.
    QFETCH(QStringList, faults);
    QFETCH(QString, password);
    QFETCH(int, status);
    QTemporaryDir dir;
    // Twins and not one camera, although a capture changes nothing: the request logs of the two
    // runs are compared at the end, and a shared log would mix them.
    CameraSim cameras[2];
    QVERIFY(startTwins(cameras, QStringLiteral(KESTRUNE_TEST_DATA "/camera-sample.json"), faults));
    const QStringList common = {QStringLiteral("--format"), QStringLiteral("1"), QStringLiteral("--user"), User, QStringLiteral("--json")};
    const QString single = dir.filePath(QStringLiteral("single.xml"));
    const Run alone = kestrune(QStringList {QStringLiteral("capture"), QStringLiteral("--camera"), cameras[0].address(), QStringLiteral("-o"),
                                            single}
                                   + common,
                               password);
    QVERIFY2(alone.status == status, qPrintable(describe(alone)));
    const QString inventory = dir.filePath(QStringLiteral("inv"));
    QVERIFY(writeFile(inventory, QStringLiteral("one %1\ngone %2\n").arg(cameras[1].address(), closedAddress()).toUtf8()));
    const QString into = dir.filePath(QStringLiteral("into"));
    const Run fleet = kestrune(QStringList {QStringLiteral("capture"), QStringLiteral("-i"), inventory, QStringLiteral("--into"), into,
                                            QStringLiteral("--jobs"), QStringLiteral("2"), QStringLiteral("--verbose")}
                                   + common,
                               password);
    // No camera succeeded: "one" fails by the row's fault or password and "gone" cannot be
    // reached, so the fleet's status is 5 in all four rows.
    QVERIFY2(fleet.status == 5, qPrintable(describe(fleet)));
    const QJsonObject entry = cameraEntry(fleet.json(), QStringLiteral("one"));
    QCOMPARE(entry.value(QStringLiteral("status")).toInt(), status);
    QJsonObject own = entry.value(QStringLiteral("report")).toObject();
    QJsonObject expected = alone.json();
    // Each names the file it did not write.
    for (QJsonObject *report : {&own, &expected}) {
        // The last message names the file that was not written, and that path differs between the
        // runs. It is checked for its beginning and then removed, which leaves the messages about
        // the requests to be compared. The array is a copy, so it has to be put back with
        // insert().
        QJsonArray errors = report->value(QStringLiteral("errors")).toArray();
        QVERIFY(!errors.isEmpty() && errors.last().toString().startsWith(QLatin1String("capture incomplete: ")));
        errors.removeLast();
        report->insert(QStringLiteral("errors"), errors);
    }
    compareWithOwnRun(own, cameras[1].address(), expected, cameras[0].address());
    QVERIFY(!QFile::exists(single));
    // Hidden files are listed too, because a file in the making begins with a dot. A failed
    // capture has to take it away again.
    QCOMPARE(QDir(into).entryList(QDir::Files | QDir::Hidden), QStringList());
    // The same requests in the same order, not just the same result: the fleet's capture of this
    // format has to stop where the single one stops.
    QCOMPARE(cameras[1].requests(), cameras[0].requests());
    QCOMPARE(cameraEntry(fleet.json(), QStringLiteral("gone")).value(QStringLiteral("status")).toInt(), 3);
}

void TstFleet::hangingCameraHoldsNoOther()
{
    // One camera never answers; the others finish beside it, and an interrupt then ends
    // the one still running without waiting for its time-out.
    CameraSim hanging;
    // The Motion listing is not the first request of a capture, so this camera answers at first
    // and then falls silent in the middle of its work.
    QVERIFY(hanging.start({QStringLiteral("--fault"), QStringLiteral("group=Motion=hang")}));
    std::vector<std::unique_ptr<CameraSim>> cameras;
    QVERIFY(startCameras(cameras, 2));
    QTemporaryDir dir;
    const QString inventory = dir.filePath(QStringLiteral("inv"));
    // The hanging camera comes first in the inventory. With --jobs 3 it holds one of three places,
    // so a and b can finish only if they do not wait for the one listed before them.
    QVERIFY(writeFile(inventory, QStringLiteral("stuck %1\na %2\nb %3\n")
                                     .arg(hanging.address(), cameras[0]->address(), cameras[1]->address())
                                     .toUtf8()));
    QProcess process;
    // A time-out of 600 seconds lies far beyond the 60 seconds the test waits for the end. If the
    // interrupt did not cancel the open request, the test would fail there instead of passing by
    // luck.
    QVERIFY(startCapture(&process, inventory, dir.path(),
                         {QStringLiteral("--jobs"), QStringLiteral("3"), QStringLiteral("--timeout"), QStringLiteral("600")}));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath(QStringLiteral("a.xml"))) && QFile::exists(dir.filePath(QStringLiteral("b.xml"))),
                             60000);
    // Makes sure that the camera has received the request it never answers. A signal sent before
    // that would test a run that has not got stuck yet.
    QTRY_VERIFY_WITH_TIMEOUT(hanging.requests().filter(QStringLiteral("group=Motion")).size() == 1, 60000);
    const int before = int(hanging.requests().size());
    process.terminate();
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 128 + SIGTERM);
    const QJsonObject document = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    QCOMPARE(cameraEntry(document, QStringLiteral("a")).value(QStringLiteral("status")).toInt(), 0);
    QCOMPARE(cameraEntry(document, QStringLiteral("b")).value(QStringLiteral("status")).toInt(), 0);
    const QJsonObject stuck = cameraEntry(document, QStringLiteral("stuck"));
    QCOMPARE(stuck.value(QStringLiteral("status")).toInt(), 128 + SIGTERM);
    QCOMPARE(stuck.value(QStringLiteral("result")).toString(), QStringLiteral("interrupted"));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("stuck.xml"))));
    // A capture is written under a hidden name first, such as ".stuck.xml.new-" with more behind
    // it, and renamed at the end. An interrupted one must not leave such a file; the second
    // argument shows the folder's content if it did.
    QVERIFY2(QDir(dir.path()).entryList({QStringLiteral(".*.new-*")}, QDir::Files | QDir::Hidden).isEmpty(),
             qPrintable(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).join(QLatin1Char(' '))));
    // Nothing was sent after the signal.
    QTest::qWait(200);
    // The same count as before the signal: neither a retry nor the next listing of the capture
    // went out.
    QCOMPARE(int(hanging.requests().size()), before);
}

void TstFleet::fleetResetIsTheSingleReset_data()
{
    QTest::addColumn<QStringList>("faults"); // of both cameras
    QTest::addColumn<bool>("empty");         // a camera with nothing to remove
    QTest::addColumn<QString>("password");   // given to both runs
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("options"); // of both runs

    // Rows with --dry-run repeat four of the situations without it, so the two kinds of run have
    // to agree on when they fail and with which status.
    QTest::newRow("removed") << QStringList() << false << Password << 0 << QStringList();
    QTest::newRow("nothing to remove") << QStringList() << true << Password << 0 << QStringList();
    // Read back to say what went: the windows, none of the rest.
    QTest::newRow("removals refused") << QStringList {QStringLiteral("--fault"), QStringLiteral("action=remove&group=Event=status:500")}
                                      << false << Password << 1 << QStringList();
    // The reset cannot learn what is there, so it removes nothing and ends with status 1. The
    // refused login further down is a problem with the camera as a whole and ends with 3.
    QTest::newRow("listing refused") << QStringList {QStringLiteral("--fault"), QStringLiteral("group=Motion=status:500")} << false
                                     << Password << 1 << QStringList();
    QTest::newRow("login refused") << QStringList() << false << QStringLiteral("not the password") << 3 << QStringList();
    // The requests a reset would send, and nothing removed.
    const QStringList dryRun = {QStringLiteral("--dry-run")};
    QTest::newRow("dry run") << QStringList() << false << Password << 0 << dryRun;
    QTest::newRow("dry run, nothing to remove") << QStringList() << true << Password << 0 << dryRun;
    QTest::newRow("dry run, listing refused") << QStringList {QStringLiteral("--fault"), QStringLiteral("group=Motion=status:500")}
                                              << false << Password << 1 << dryRun;
    QTest::newRow("dry run, login refused") << QStringList() << false << QStringLiteral("not the password") << 3 << dryRun;
}

void TstFleet::fleetResetIsTheSingleReset()
{
    // A camera's reset over an inventory reports, backs up and leaves the camera as its
    // own reset does, beside an unreachable camera in the same run.
    QFETCH(QStringList, faults);
    QFETCH(bool, empty);
    QFETCH(QString, password);
    QFETCH(int, status);
    QFETCH(QStringList, options);
    QTemporaryDir dir;
    QString state = QStringLiteral(KESTRUNE_TEST_DATA "/camera-sample.json");
    // A state with nothing but an image setting leaves no window, event or server to remove. The
    // image settings do not count, since a reset does not remove them.
    if (empty) {
        state = dir.filePath(QStringLiteral("state.json"));
        QVERIFY(writeCameraState(state, {{QStringLiteral("Image.I0.Appearance.Resolution"), QStringLiteral("1920x1080")}}));
    }
    CameraSim cameras[2];
    QVERIFY(startTwins(cameras, state, faults));
    // --yes is given to the dry runs too, where there is nothing to confirm. That also shows that
    // the two options go together.
    const auto [alone, fleet] =
        aloneAndInFleet({QStringLiteral("reset")}, cameras, options + QStringList {QStringLiteral("--yes")}, password, dir);
    QVERIFY2(alone.status == status, qPrintable(describe(alone)));
    // The expected fleet status follows from the row's own: "gone" fails in each row, so success
    // of "one" gives 4 and its failure 5.
    QVERIFY2(fleet.status == (status == 0 ? 4 : 5), qPrintable(describe(fleet)));
    const QJsonObject entry = cameraEntry(fleet.json(), QStringLiteral("one"));
    QCOMPARE(entry.value(QStringLiteral("status")).toInt(), status);
    const QJsonObject own = entry.value(QStringLiteral("report")).toObject();
    // The backup holds windows, which shows that it was taken before the removal. After it there
    // would be none left to save.
    if (own.contains(QStringLiteral("backup")))
        QVERIFY(readFile(own.value(QStringLiteral("backup")).toString()).contains("<Motion token="));
    compareWithOwnRun(own, cameras[1].address(), alone.json(), cameras[0].address());
    // The comparison above may have failed, which did not leave this function. Going on would only
    // add failures that follow from the first one.
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(cameraEntry(fleet.json(), QStringLiteral("gone")).value(QStringLiteral("status")).toInt(), 3);
    // And the cameras are left alike: a second reset of each finds the same.
    QCOMPARE(wouldRemove(cameras[1].address()), wouldRemove(cameras[0].address()));
    // Windows, servers and events of the sample make 5 + 2 + 2 = 9. Its three actions are not
    // counted, since they stand under the events and go with them. An empty camera gives 0, which
    // is a success and not an error.
    if (options.contains(QStringLiteral("--dry-run"))) {
        QVERIFY(cameras[1].requests().filter(QStringLiteral("action=remove")).isEmpty());
        if (status == 0)
            QCOMPARE(entry.value(QStringLiteral("summary")).toString(), empty ? QStringLiteral("would remove 0 objects")
                                                                               : QStringLiteral("would remove 9 objects"));
    }
}

void TstFleet::interruptedResetFinishesItsRemoval()
{
    // SIGTERM while a camera's removal is in flight: that removal finishes on the camera,
    // nothing more is sent, and the camera's report says so.
    CameraSim camera;
    // Each removal is answered after 1.5 seconds, which leaves the signal ample time to arrive
    // between two answers. The listings are not slowed, so the run gets to its first removal
    // quickly.
    QVERIFY(camera.start({QStringLiteral("--state"), QStringLiteral(KESTRUNE_TEST_DATA "/camera-sample.json"), QStringLiteral("--auth"),
                          QStringLiteral("digest"), QStringLiteral("--user"), User, QStringLiteral("--fault"),
                          QStringLiteral("action=remove=delay:1500")},
                         Password));
    QTemporaryDir dir;
    const QString inventory = dir.filePath(QStringLiteral("inv"));
    QVERIFY(writeFile(inventory, QStringLiteral("a %1\n").arg(camera.address()).toUtf8()));
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KESTRUNE_PASSWORD"), Password);
    env.insert(QStringLiteral("KESTRUNE_BACKUP_DIR"), dir.filePath(QStringLiteral("backups")));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(KESTRUNE_CLI_BIN), {QStringLiteral("reset"), QStringLiteral("--inventory"), inventory,
                                                     QStringLiteral("--user"), User, QStringLiteral("--yes"), QStringLiteral("--json")});
    QVERIFY(process.waitForStarted(10000));
    process.closeWriteChannel();
    // The first removal in the log shows that the reset has read and saved the camera and is now
    // changing it.
    QTRY_VERIFY_WITH_TIMEOUT(camera.requests().filter(QStringLiteral("action=remove")).size() == 1, 60000);
    process.terminate();
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 128 + SIGTERM);
    const QJsonObject document = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    const QJsonObject entry = cameraEntry(document, QStringLiteral("a"));
    QCOMPARE(entry.value(QStringLiteral("result")).toString(), QStringLiteral("interrupted"));
    const QJsonObject report = entry.value(QStringLiteral("report")).toObject();
    // The removal in flight got its answer and is no failure. The message that the reset was
    // stopped stands last, after whatever the run had to say before.
    QCOMPARE(report.value(QStringLiteral("failed_requests")).toInt(), 0);
    QVERIFY2(report.value(QStringLiteral("errors")).toArray().last().toString().startsWith(QLatin1String("reset stopped by the interrupt")),
             qPrintable(QJsonDocument(report).toJson()));
    QVERIFY(QFile::exists(report.value(QStringLiteral("backup")).toString()));
    // Nothing more went out, and the removal in flight was done: one window fewer.
    // The camera lists a request once answered: the one seen, or the next, was in flight.
    QTest::qWait(2000);
    // The wait above is longer than the delay of 1.5 seconds, so a removal still in flight at the
    // signal has been logged by now. A third one could only come from a run that went on after the
    // signal.
    const int removes = int(camera.requests().filter(QStringLiteral("action=remove")).size());
    QVERIFY2(removes >= 1 && removes <= 2, qPrintable(camera.requests().join(QLatin1Char('\n'))));
    // Each removal takes one object, so with two of them in the log 9 - 2 = 7 are left. This ties
    // the camera's real state to the count of requests and not to what the report claims.
    QCOMPARE(wouldRemove(camera.address()), 9 - removes);
}

void TstFleet::fleetReplayIsTheSingleReplay_data()
{
    // Empty means that the camera holds image settings alone. A replay adds to what a camera has
    // and does not look for equal objects, so the two cases end with different numbers of objects.
    QTest::addColumn<bool>("empty");         // the cameras hold nothing yet
    QTest::addColumn<QStringList>("faults"); // of both cameras
    QTest::addColumn<QString>("password");   // given to both runs
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("options"); // of both runs
    QTest::addColumn<bool>("first");          // a file of the first format, not a capture of format 2

    // The same capture is replayed in the rows of format 2, onto twins that are either empty or
    // already hold what was captured.
    QTest::newRow("onto an empty camera") << true << QStringList() << Password << 0 << QStringList() << false;
    QTest::newRow("beside what is there") << false << QStringList() << Password << 0 << QStringList() << false;
    // The actions on the servers that were refused are not sent.
    QTest::newRow("servers refused") << true << QStringList {QStringLiteral("--fault"), QStringLiteral("template=tcp_config=error")}
                                     << Password << 1 << QStringList() << false;
    QTest::newRow("login refused") << true << QStringList() << QStringLiteral("not the password") << 3 << QStringList() << false;
    // --yes is needed with it: these runs have no terminal to ask on, and a reset without
    // confirmation is refused.
    const QStringList resetFirst = {QStringLiteral("--reset-first"), QStringLiteral("--yes")};
    QTest::newRow("reset first") << false << QStringList() << Password << 0 << resetFirst << false;
    QTest::newRow("reset first, nothing there") << true << QStringList() << Password << 0 << resetFirst << false;
    // Read back, and the file not replayed.
    QTest::newRow("reset first, removals refused")
        << false << QStringList {QStringLiteral("--fault"), QStringLiteral("action=remove&group=Event=status:500")} << Password << 1
        << resetFirst << false;
    // The file's five windows cannot go onto the emptied camera: refused before the reset.
    QTest::newRow("reset first, beyond the window limit")
        << false << QStringList {QStringLiteral("--max-objects"), QStringLiteral("Motion=4")} << Password << 2 << resetFirst << false;
    // The rows from here on replay a file of the first format and repeat the main situations, as
    // its requests are built and sent in another way.
    QTest::newRow("first format, beside what is there") << false << QStringList() << Password << 0 << QStringList() << true;
    // Nothing of that format depends on a reply: the actions are sent all the same.
    QTest::newRow("first format, servers refused")
        << true << QStringList {QStringLiteral("--fault"), QStringLiteral("template=tcp_config=error")} << Password << 1
        << QStringList() << true;
    QTest::newRow("first format, login refused") << true << QStringList() << QStringLiteral("not the password") << 3
                                                 << QStringList() << true;
    QTest::newRow("first format, reset first") << false << QStringList() << Password << 0 << resetFirst << true;
}

void TstFleet::fleetReplayIsTheSingleReplay()
{
    // A camera's replay of a faithful file over an inventory reports as its own replay
    // does, beside an unreachable camera in the same run.
    QFETCH(bool, empty);
    QFETCH(QStringList, faults);
    QFETCH(QString, password);
    QFETCH(int, status);
    QFETCH(QStringList, options);
    QFETCH(bool, first);
    QTemporaryDir dir;
    CameraSim source;
    QVERIFY(source.start({QStringLiteral("--state"), QStringLiteral(KESTRUNE_TEST_DATA "/camera-sample.json")}));
    QString file = dir.filePath(QStringLiteral("wanted.xml"));
    // The source camera needs no login, and the file is captured in each row, even where the next
    // lines choose another one.
    QVERIFY(kestrune({QStringLiteral("capture"), QStringLiteral("--camera"), source.address(), QStringLiteral("-o"), file}).status == 0);
    // From here on @p file names the fixed sample of the first format, which holds fewer objects
    // than the capture and needs no camera to be made.
    if (first)
        file = QStringLiteral(KESTRUNE_TEST_DATA "/replay-sample.xml");
    QString state = QStringLiteral(KESTRUNE_TEST_DATA "/camera-sample.json");
    if (empty) {
        state = dir.filePath(QStringLiteral("state.json"));
        QVERIFY(writeCameraState(state, {{QStringLiteral("Image.I0.Appearance.Resolution"), QStringLiteral("1920x1080")},
                                         {QStringLiteral("Image.I0.Appearance.Rotation"), QStringLiteral("0")}}));
    }
    CameraSim cameras[2];
    QVERIFY(startTwins(cameras, state, faults));
    // What the camera holds before the run, to be compared at the end in the row where the file is
    // refused. It is read with the right password whatever password the row gives to the runs.
    const QByteArray held = capturedText(dir, cameras[1].address());
    QVERIFY(!held.isEmpty());
    // --verbose goes to the fleet alone: the checks on fleet.err below look for messages that
    // stand there under the name of the camera.
    const auto [alone, fleet] =
        aloneAndInFleet({QStringLiteral("replay"), file}, cameras, options, password, dir, {QStringLiteral("--verbose")});
    QVERIFY2(alone.status == status, qPrintable(describe(alone)));
    QVERIFY2(fleet.status == (status == 0 ? 4 : 5), qPrintable(describe(fleet)));
    const QJsonObject entry = cameraEntry(fleet.json(), QStringLiteral("one"));
    QCOMPARE(entry.value(QStringLiteral("status")).toInt(), status);
    compareWithOwnRun(entry.value(QStringLiteral("report")).toObject(), cameras[1].address(), alone.json(),
                      cameras[0].address());
    if (QTest::currentTestFailed())
        return;
    // The warning that the replay doubles what is there.
    QCOMPARE(fleet.err.contains(QLatin1String("one: warning: ") + cameras[1].address() + QLatin1String(" already holds")),
             !empty && options.isEmpty());
    QCOMPARE(cameraEntry(fleet.json(), QStringLiteral("gone")).value(QStringLiteral("status")).toInt(), 3);
    // The same changes, byte for byte and in order, and the cameras are left alike. (A
    // login's challenge answers a request without its credentials, which then comes again.)
    const auto changes = [](const CameraSim &camera) {
        // Works on the log with its answers, not on the bare requests: an entry answered with 401
        // is a login attempt that is repeated at once, and how many there are may differ between
        // the two runs without meaning anything.
        QStringList sent;
        for (const CameraSim::LogEntry &logged : camera.log()) {
            if (logged.status != 401 && !logged.request.contains(QLatin1String("action=list")))
                sent.append(logged.request);
        }
        return sent;
    };
    // Equal lists mean equal texts in equal order. The order matters, because an action can be
    // added only after the event and the server it refers to.
    QCOMPARE(changes(cameras[1]), changes(cameras[0]));
    // A refused login or file sends no change.
    QCOMPARE(changes(cameras[1]).isEmpty(), status == 3 || status == 2);
    // Compares how many objects a reset would take from either camera. In the row with refused
    // servers this also shows that both runs left out the same dependent objects.
    QCOMPARE(wouldRemove(cameras[1].address()), wouldRemove(cameras[0].address()));
    if (status == 2) {
        // The message gives the numbers of the row: the limit was set to 4 by --max-objects, and
        // the file has 5 windows. The camera has to be as it was, although --reset-first was
        // given, so the check comes before the removal.
        QVERIFY2(fleet.err.contains(QLatin1String("one: kestrune: the camera holds at most 4 motion windows "
                                                  "(Properties.Motion.MaxNbrOfWindows), and the replay adds 5")),
                 qPrintable(describe(fleet)));
        QCOMPARE(capturedText(dir, cameras[1].address()), held);
    }
}

void TstFleet::interruptedReplayFinishesItsRequest_data()
{
    QTest::addColumn<bool>("first"); // a file of the first format, not a capture of format 2

    QTest::newRow("faithful file") << false;
    QTest::newRow("first format") << true;
}

void TstFleet::interruptedReplayFinishesItsRequest()
{
    // SIGTERM while a camera's add is in flight: that add finishes on the camera, nothing
    // more is sent, and the camera's report counts it as sent.
    QFETCH(bool, first);
    QTemporaryDir dir;
    CameraSim camera;
    QProcess process;
    // An empty file name makes startSlowAdds() capture the sample camera and replay that; the
    // other row hands it the file of the first format. The camera starts with image settings alone
    // in both rows.
    QVERIFY(startSlowAdds(dir, camera, process, {QStringLiteral("replay")},
                          first ? QStringLiteral(KESTRUNE_TEST_DATA "/replay-sample.xml") : QString()));
    QJsonObject report;
    interruptAtTheFirstAdd(camera, process, &report);
    if (QTest::currentTestFailed())
        return;
    // The camera lists a request once answered: the one seen, or the next, was in flight.
    QTest::qWait(2000);
    // Counts the adds the camera has seen after everything in flight has had time to end. Later
    // checks are made against this number, since one or two are both right.
    const int adds = int(camera.requests().filter(QStringLiteral("action=add")).size());
    QVERIFY2(adds >= 1 && adds <= 2, qPrintable(camera.requests().join(QLatin1Char('\n'))));
    const QJsonObject requests = report.value(QStringLiteral("requests")).toObject();
    // The image update first, then each add, each answered.
    QCOMPARE(requests.value(QStringLiteral("sent")).toInt(), 1 + adds);
    QCOMPARE(requests.value(QStringLiteral("succeeded")).toInt(), 1 + adds);
    // Shows that there was more to send, so that the interrupt really cut the replay short and the
    // run did not just finish in time.
    QVERIFY(requests.value(QStringLiteral("total")).toInt() > 1 + adds);
    // The camera held nothing removable before, so what a reset would take now is what the adds
    // have made, one object for each.
    QCOMPARE(wouldRemove(camera.address()), adds);
}

// The report with its backup's path, where it also stands in the commands to roll back, made
// alike.
static QJsonObject backupPathAlike(const QJsonObject &report)
{
    // An apply's report repeats the backup's path in the text that tells how to roll back.
    // compareWithOwnRun() removes the member but would stumble over the path inside these
    // messages, so reports of an apply pass through here first.
    const QString backup = report.value(QStringLiteral("backup")).toString();
    // No backup was made, so there is no path to look for. Replacing an empty text would not be
    // harmless either, as it matches between all characters.
    if (backup.isEmpty())
        return report;
    QByteArray text = QJsonDocument(report).toJson();
    // The path has to be searched for as it is written in JSON, with its escapes. A one-element
    // array gives that form: for /b/x.xml it reads ["/b/x.xml"], mid(2) takes off the bracket and
    // the quote in front and chopped(2) those behind. Replacing the bare path could miss one that
    // contains a character to be escaped.
    text.replace(QJsonDocument(QJsonArray {backup}).toJson(QJsonDocument::Compact).mid(2).chopped(2), "BACKUP");
    QJsonObject alike = QJsonDocument::fromJson(text).object();
    // The replacement changed the member itself as well. The real path goes back in, because
    // compareWithOwnRun() reads the file it names.
    alike.insert(QStringLiteral("backup"), backup);
    return alike;
}

void TstFleet::fleetApplyIsTheSingleApply_data()
{
    QTest::addColumn<QStringList>("options"); // of both runs
    // With a window more than the file has, the three modes differ: a merge leaves it alone,
    // --prune removes it. Without it the modes would have little to disagree on.
    QTest::addColumn<bool>("extra");          // the cameras hold a window the file does not
    QTest::addColumn<bool>("changed");        // the file renames a window the cameras hold
    QTest::addColumn<QStringList>("faults");  // of both cameras
    QTest::addColumn<QString>("password");    // given to both runs
    QTest::addColumn<int>("status");

    // The refused requests are the updates alone. Adds and removals would be accepted, so a
    // removal that still went out after a refused update would show in the camera's state.
    const QStringList prune = {QStringLiteral("--prune")};
    const QStringList refused = {QStringLiteral("--fault"), QStringLiteral("action=update=status:500")};
    QTest::newRow("merge") << QStringList() << true << true << QStringList() << Password << 0;
    QTest::newRow("prune") << prune << true << true << QStringList() << Password << 0;
    QTest::newRow("replace") << QStringList {QStringLiteral("--replace")} << true << true << QStringList() << Password << 0;
    // No change, and so no backup.
    QTest::newRow("already holds it") << QStringList() << false << false << QStringList() << Password << 0;
    // The update refused: the removal after it is not sent, and the way back is told.
    QTest::newRow("change refused") << prune << true << true << refused << Password << 1;
    // Putting the camera back is part of the report, so the fleet's rollback is compared with the
    // single one's along with the rest. The two cameras must also end alike.
    QTest::newRow("change refused, rolled back") << QStringList {QStringLiteral("--prune"), QStringLiteral("--rollback-on-failure")}
                                                 << true << true << refused << Password << 1;
    // Every request accepted, but the camera's windows could not be read back.
    QTest::newRow("read-back refused") << QStringList() << true << true
                                       << QStringList {QStringLiteral("--fault"), QStringLiteral("group=Motion=delay:0*1"),
                                                       QStringLiteral("--fault"), QStringLiteral("group=Motion=status:500*1")}
                                       << Password << 1;
    // Nothing could be read, so there is neither a plan nor a backup, unlike in the rows where a
    // change was refused.
    QTest::newRow("login refused") << QStringList() << true << true << QStringList() << QStringLiteral("not the password") << 3;
}

void TstFleet::fleetApplyIsTheSingleApply()
{
    // A camera's apply over an inventory reports, backs up and leaves the camera as its
    // own apply does, beside an unreachable camera in the same run.
    QFETCH(QStringList, options);
    QFETCH(bool, extra);
    QFETCH(bool, changed);
    QFETCH(QStringList, faults);
    QFETCH(QString, password);
    QFETCH(int, status);
    QTemporaryDir dir;
    CameraSim source;
    // The file comes from the sample camera as it is. The cameras of the test may hold one window
    // more than that, and the file one name less like theirs, depending on the row.
    QVERIFY(source.start({QStringLiteral("--state"), QStringLiteral(KESTRUNE_TEST_DATA "/camera-sample.json")}));
    const QString file = dir.filePath(QStringLiteral("wanted.xml"));
    QVERIFY(kestrune({QStringLiteral("capture"), QStringLiteral("--camera"), source.address(), QStringLiteral("-o"), file}).status == 0);
    if (changed)
        QVERIFY(writeFile(file, readFile(file).replace(">front_door<", ">front_gate<")));
    QString state = QStringLiteral(KESTRUNE_TEST_DATA "/camera-sample.json");
    if (extra) {
        // The sample camera and one window more.
        QJsonObject sample = QJsonDocument::fromJson(readFile(state)).object();
        // value() gives a copy, so the list is taken out, extended and put back with insert()
        // further down. Changing the copy alone would leave the sample as it was.
        QJsonArray parameters = sample.value(QStringLiteral("parameters")).toArray();
        // A complete window, so that the simulated camera lists it like one of its own and a
        // capture can save it. Its place M9 is well apart from the sample's windows.
        const Parameters window = {{QStringLiteral("Name"), QStringLiteral("extra")}, {QStringLiteral("Left"), QStringLiteral("0")},
                                   {QStringLiteral("Top"), QStringLiteral("5000")}, {QStringLiteral("Right"), QStringLiteral("4999")},
                                   {QStringLiteral("Bottom"), QStringLiteral("9999")}, {QStringLiteral("WindowType"), QStringLiteral("include")},
                                   {QStringLiteral("Sensitivity"), QStringLiteral("50")}, {QStringLiteral("History"), QStringLiteral("50")},
                                   {QStringLiteral("ObjectSize"), QStringLiteral("15")}};
        for (const auto &parameter : window)
            parameters.append(QJsonObject {{QStringLiteral("name"), QLatin1String("Motion.M9.") + parameter.first},
                                           {QStringLiteral("value"), parameter.second}});
        sample.insert(QStringLiteral("parameters"), parameters);
        state = dir.filePath(QStringLiteral("state.json"));
        QVERIFY(writeFile(state, QJsonDocument(sample).toJson()));
    }
    CameraSim cameras[2];
    QVERIFY(startTwins(cameras, state, faults));
    // --yes goes to both runs, since neither has a terminal to confirm on.
    const auto [alone, fleet] =
        aloneAndInFleet({QStringLiteral("apply"), file}, cameras, options + QStringList {QStringLiteral("--yes")}, password, dir);
    QVERIFY2(alone.status == status, qPrintable(describe(alone)));
    QVERIFY2(fleet.status == (status == 0 ? 4 : 5), qPrintable(describe(fleet)));
    const QJsonObject entry = cameraEntry(fleet.json(), QStringLiteral("one"));
    QCOMPARE(entry.value(QStringLiteral("status")).toInt(), status);
    const QJsonObject own = entry.value(QStringLiteral("report")).toObject();
    // A backup belongs to a change: there is none when the file is already what the camera holds,
    // and none when the login is refused, because nothing was read. In a refused change it is
    // there, as it is made before the first request that changes something.
    QCOMPARE(own.contains(QStringLiteral("backup")), changed && status != 3);
    // Both reports are treated alike first, so that their messages about rolling back differ in
    // nothing but what the tests are after.
    compareWithOwnRun(backupPathAlike(own), cameras[1].address(), backupPathAlike(alone.json()), cameras[0].address());
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(cameraEntry(fleet.json(), QStringLiteral("gone")).value(QStringLiteral("status")).toInt(), 3);
    // The cameras are left alike.
    const auto captured = [this, &dir](const CameraSim &camera) {
        const QString path = dir.filePath(QStringLiteral("after-%1.xml").arg(camera.port()));
        const Run run = kestrune({QStringLiteral("capture"), QStringLiteral("--camera"), camera.address(), QStringLiteral("--user"),
                                  User, QStringLiteral("-o"), path});
        return run.status == 0 ? readFile(path) : QByteArray();
    };
    // Checked for content, since two captures that failed would both be empty and compare equal.
    const QByteArray after = captured(cameras[0]);
    QVERIFY(!after.isEmpty());
    QCOMPARE(captured(cameras[1]), after);
}

void TstFleet::interruptedApplyFinishesItsRequest()
{
    // SIGTERM while a camera's add is in flight: that add finishes on the camera, nothing
    // more is sent, and the camera's report tells what was and what was not.
    QTemporaryDir dir;
    CameraSim camera;
    QProcess process;
    // Options before the file, as startSlowAdds() puts the file behind what it is given.
    // --rollback-on-failure is there to show that an interrupt does not count as the failure it
    // waits for.
    QVERIFY(startSlowAdds(dir, camera, process,
                          {QStringLiteral("apply"), QStringLiteral("--rollback-on-failure"), QStringLiteral("--yes")}));
    QJsonObject report;
    interruptAtTheFirstAdd(camera, process, &report);
    if (QTest::currentTestFailed())
        return;
    // An apply saves the camera before it changes it, and the interrupt does not take that file
    // away: it is what the message about rolling back refers to.
    QVERIFY(QFile::exists(report.value(QStringLiteral("backup")).toString()));
    // Through QVariant the JSON array becomes a list of strings in one step, which gives filter()
    // and join() for the checks.
    const QStringList errors = report.value(QStringLiteral("errors")).toVariant().toStringList();
    QVERIFY2(errors.filter(QStringLiteral("not sent (stopped): ")).size() == 1, qPrintable(errors.join(QLatin1Char('\n'))));
    // No rollback after an interrupt; the way back is told.
    QVERIFY2(errors.last().startsWith(QLatin1String("interrupted: not rolled back; to roll back: kestrune apply ")),
             qPrintable(errors.join(QLatin1Char('\n'))));
    QVERIFY(!report.contains(QStringLiteral("rollback")));
    // The camera lists a request once answered: the one seen, or the next, was in flight.
    QTest::qWait(2000);
    const int adds = int(camera.requests().filter(QStringLiteral("action=add")).size());
    QVERIFY2(adds >= 1 && adds <= 2, qPrintable(camera.requests().join(QLatin1Char('\n'))));
    const QStringList sent = report.value(QStringLiteral("sent")).toVariant().toStringList();
    // The report's list of sent requests has to agree with the camera's log, including the add
    // that was in flight when the signal came.
    QCOMPARE(sent.filter(QStringLiteral("action=add")).size(), adds);
    QCOMPARE(report.value(QStringLiteral("not_sent")).toArray().size() + sent.size() + 1,
             report.value(QStringLiteral("planned")).toArray().size());
    // The adds stay on the camera. Had a rollback run in spite of the interrupt, fewer objects or
    // none would be left.
    QCOMPARE(wouldRemove(camera.address()), adds);
}

void TstFleet::fleetFileOfFirstFormatIsTheSingleRun_data()
{
    // Commands that can be decided from the file alone. The rows say with which status, and the
    // unreachable camera gets the same one, since nobody tries to reach it.
    QTest::addColumn<QStringList>("command"); // before the file
    QTest::addColumn<QStringList>("options"); // after it, of both runs
    // The format is that of the captured file, 1 or 2. It is passed to capture as its --format, so
    // the file is a real one of that format.
    QTest::addColumn<QString>("format");      // of the file
    QTest::addColumn<int>("status");          // of each camera, the unreachable one too

    const QStringList apply = {QStringLiteral("apply")};
    const QStringList plan = {QStringLiteral("plan")};
    // Refused before any request, with the reason its own run gives.
    QTest::newRow("diff") << QStringList {QStringLiteral("diff")} << QStringList() << QStringLiteral("1") << 2;
    QTest::newRow("apply") << apply << QStringList {QStringLiteral("--yes")} << QStringLiteral("1") << 2;
    QTest::newRow("apply --prune") << apply << QStringList {QStringLiteral("--prune"), QStringLiteral("--yes")} << QStringLiteral("1") << 2;
    // The replay's requests, read from the file alone.
    QTest::newRow("plan") << plan << QStringList() << QStringLiteral("1") << 0;
    QTest::newRow("plan --replay") << plan << QStringList {QStringLiteral("--replay")} << QStringLiteral("2") << 0;
    QTest::newRow("plan --prune") << plan << QStringList {QStringLiteral("--prune")} << QStringLiteral("1") << 2;
}

void TstFleet::fleetFileOfFirstFormatIsTheSingleRun()
{
    // A file that a camera's diff, plan or apply takes without reading the camera: each
    // camera's report, status and messages over an inventory are those of its own run, and
    // neither camera gets a request.
    QFETCH(QStringList, command);
    QFETCH(QStringList, options);
    QFETCH(QString, format);
    QFETCH(int, status);
    QTemporaryDir dir;
    CameraSim source;
    QVERIFY(source.start({QStringLiteral("--state"), QStringLiteral(KESTRUNE_TEST_DATA "/camera-sample.json")}));
    const QString file = dir.filePath(QStringLiteral("wanted.xml"));
    // The source camera is a separate one, so the requests of this capture do not get into the
    // logs of the two cameras that must stay without any.
    QVERIFY(kestrune({QStringLiteral("capture"), QStringLiteral("--camera"), source.address(), QStringLiteral("--format"), format,
                      QStringLiteral("-o"), file})
                .status
            == 0);
    CameraSim cameras[2];
    QVERIFY(startTwins(cameras, QStringLiteral(KESTRUNE_TEST_DATA "/camera-sample.json"), {}));
    const auto [alone, fleet] = aloneAndInFleet(command + QStringList {file}, cameras, options, Password, dir, {QStringLiteral("--verbose")});
    QVERIFY2(alone.status == status, qPrintable(describe(alone)));
    // The fleet's status is 0 or 5 here and not 4: both cameras end alike, the unreachable one
    // included.
    QVERIFY2(fleet.status == (status == 0 ? 0 : 5), qPrintable(describe(fleet)));
    for (const char *name : {"one", "gone"})
        QCOMPARE(cameraEntry(fleet.json(), QLatin1String(name)).value(QStringLiteral("status")).toInt(), status);
    const QJsonObject entry = cameraEntry(fleet.json(), QStringLiteral("one"));
    compareWithOwnRun(entry.value(QStringLiteral("report")).toObject(), cameras[1].address(), alone.json(), cameras[0].address());
    // What its own run says on stderr, under the camera's name.
    for (const QString &line : alone.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // The line from the single run gets the camera's name in front and the other camera's
        // address in place of its own, which is how the fleet's --verbose output has to show it. A
        // line may stand inside a longer text, so contains() is enough.
        const QString shown = QStringLiteral("one: ") + QString(line).replace(cameras[0].address(), cameras[1].address());
        QVERIFY2(fleet.err.contains(shown), qPrintable(shown + QLatin1String("\n") + describe(fleet)));
    }
    // No login, no listing: the decision was made before a connection was opened. For the single
    // run this is checked too, as it is the model that the fleet has to follow.
    QVERIFY2(cameras[0].requests().isEmpty(), qPrintable(cameras[0].requests().join(QLatin1Char('\n'))));
    QVERIFY2(cameras[1].requests().isEmpty(), qPrintable(cameras[1].requests().join(QLatin1Char('\n'))));
}

void TstFleet::fleetComparisonIsEachCamerasOwn_data()
{
    // A diff answers with its status as diff programs do: 0 for the same, 1 for a difference, 2
    // for trouble. A plan has no such meaning for 1, so a camera that differs gives 0 and one that
    // cannot be read gives 3.
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QList<int>>("statuses"); // same, differs, refused, gone
    QTest::addColumn<QString>("differs");     // the summary of the camera that differs

    QTest::newRow("diff") << QStringList {QStringLiteral("diff")} << QList<int> {0, 1, 2, 2} << QStringLiteral(" objects differ");
    QTest::newRow("plan") << QStringList {QStringLiteral("plan")} << QList<int> {0, 0, 3, 3} << QStringLiteral(" requests planned");
    QTest::newRow("plan --prune") << QStringList {QStringLiteral("plan"), QStringLiteral("--prune")} << QList<int> {0, 0, 3, 3}
                                  << QStringLiteral(" requests planned");
}

void TstFleet::fleetComparisonIsEachCamerasOwn()
{
    // Each camera's report from a diff or plan over an inventory is that of its own run: one
    // camera as the file has it, one that differs, one with the wrong password, one gone.
    QFETCH(QStringList, command);
    QFETCH(QList<int>, statuses);
    QFETCH(QString, differs);
    std::vector<std::unique_ptr<CameraSim>> cameras;
    QVERIFY(startCameras(cameras, 2));
    QTemporaryDir dir;
    // One window under another name and otherwise less than the sample holds, so that a comparison
    // with the sample's file finds something in either direction.
    QVERIFY(writeCameraState(dir.filePath(QStringLiteral("state.json")),
                             {{QStringLiteral("Image.I0.Appearance.Resolution"), QStringLiteral("1920x1080")},
                              {QStringLiteral("Motion.M0.Name"), QStringLiteral("moved_door")}}));
    CameraSim other;
    QVERIFY(other.start({QStringLiteral("--state"), dir.filePath(QStringLiteral("state.json")), QStringLiteral("--auth"),
                         QStringLiteral("digest"), QStringLiteral("--user"), User},
                        Password));
    // The file comes from the camera named "same" in the inventory, which makes that camera agree
    // with it.
    const QString file = dir.filePath(QStringLiteral("wanted.xml"));
    QVERIFY2(kestrune({QStringLiteral("capture"), QStringLiteral("--camera"), cameras[0]->address(), QStringLiteral("-u"), User,
                       QStringLiteral("-o"), file})
                     .status == 0,
             "capture");
    QVERIFY(writeFile(dir.filePath(QStringLiteral("wrong")), "not the password\n"));
    const QString inventory = dir.filePath(QStringLiteral("inv"));
    // The two cameras with the sample state are "same" and "refused". The second one would agree
    // with the file as well, so it is the wrong password alone that sets it apart.
    QVERIFY(writeFile(inventory, QStringLiteral("same %1\ndiffers %2\nrefused %3 password-file=%4\ngone %5\n")
                                     .arg(cameras[0]->address(), other.address(), cameras[1]->address(),
                                          dir.filePath(QStringLiteral("wrong")), closedAddress())
                                     .toUtf8()));
    const Run fleet = kestrune(command + QStringList {file, QStringLiteral("-i"), inventory, QStringLiteral("-u"), User,
                                                     QStringLiteral("--jobs"), QStringLiteral("4"), QStringLiteral("--json")});
    QVERIFY2(fleet.status == 4, qPrintable(describe(fleet)));
    // The report follows the inventory, although four cameras were read at once and can finish in
    // another order. The loop below depends on it, as it pairs the entries with the statuses by
    // position.
    QCOMPARE(cameraNames(fleet.json()), (QStringList {QStringLiteral("same"), QStringLiteral("differs"), QStringLiteral("refused"),
                                                    QStringLiteral("gone")}));
    for (int i = 0; i < 4; ++i) {
        const QJsonObject entry = fleet.json().value(QStringLiteral("cameras")).toArray().at(i).toObject();
        // The address is taken from the fleet's own entry, so the single run goes to the same
        // camera. That is possible because neither a diff nor a plan changes it.
        QStringList single = command + QStringList {file, QStringLiteral("--camera"), entry.value(QStringLiteral("address")).toString(),
                                                    QStringLiteral("-u"), User, QStringLiteral("--json")};
        // In the fleet the wrong password came from the inventory line. A single run has no
        // inventory, so the third camera gets it as an option.
        if (i == 2)
            single += {QStringLiteral("--password-file"), dir.filePath(QStringLiteral("wrong"))};
        const Run alone = kestrune(single);
        QCOMPARE(alone.status, statuses.at(i));
        QCOMPARE(entry.value(QStringLiteral("status")).toInt(), alone.status);
        // Compared without making addresses alike, since both runs spoke to the same camera. Not
        // even the member with the camera's address may differ.
        QCOMPARE(entry.value(QStringLiteral("report")).toObject(), alone.json());
    }
    // The text ends with what was counted, and the number before it is left open, so the row need
    // not change with the sample's size.
    QVERIFY2(cameraEntry(fleet.json(), QStringLiteral("differs")).value(QStringLiteral("summary")).toString().endsWith(differs),
             qPrintable(describe(fleet)));
}

void TstFleet::fleetStatus_data()
{
    QTest::addColumn<int>("good");   // cameras that answer
    QTest::addColumn<int>("closed"); // closed loopback ports
    QTest::addColumn<int>("jobs");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("result");

    // The first two rows expect the same with one job and with eight, more than there are cameras:
    // parallel work must not change the result or the order of the report.
    QTest::newRow("all, one at a time") << 3 << 0 << 1 << 0 << QStringLiteral("ok");
    QTest::newRow("all, in parallel") << 3 << 0 << 8 << 0 << QStringLiteral("ok");
    QTest::newRow("some") << 1 << 2 << 2 << 4 << QStringLiteral("some cameras failed");
    QTest::newRow("none") << 0 << 2 << 2 << 5 << QStringLiteral("no camera succeeded");
}

void TstFleet::fleetStatus()
{
    QFETCH(int, good);
    QFETCH(int, closed);
    QFETCH(int, jobs);
    QFETCH(int, status);
    QFETCH(QString, result);

    std::vector<std::unique_ptr<CameraSim>> cameras;
    QVERIFY(startCameras(cameras, good));
    QTemporaryDir out;
    QString inventory;
    QStringList expected;
    for (int i = 0; i < good + closed; ++i) {
        // The names have two digits, cam00 and cam01, so none is the beginning of another one.
        const QString name = QStringLiteral("cam%1").arg(i, 2, 10, QLatin1Char('0'));
        // closedAddress() is called once for each unreachable camera. An inventory with one
        // address under two names is refused before the run, so the calls have to give different
        // ports.
        inventory += QStringLiteral("%1 %2 user=%3\n").arg(name, i < good ? cameras[size_t(i)]->address() : closedAddress(), User);
        expected.append(name);
    }
    QVERIFY(writeFile(out.filePath(QStringLiteral("inv")), inventory.toUtf8()));
    // The short forms of the options are used here, which covers them along the way. The user
    // comes from the inventory lines.
    const Run run = kestrune({QStringLiteral("capture"), QStringLiteral("-i"), out.filePath(QStringLiteral("inv")),
                              QStringLiteral("-d"), out.path(), QStringLiteral("-j"), QString::number(jobs),
                              QStringLiteral("--json")});
    QVERIFY2(run.status == status, qPrintable(describe(run)));
    QCOMPARE(run.json().value(QStringLiteral("status")).toInt(), status);
    QCOMPARE(run.json().value(QStringLiteral("result")).toString(), result);
    // The order of the inventory, whichever camera was done first.
    QCOMPARE(cameraNames(run.json()), expected);
    const QJsonObject summary = run.json().value(QStringLiteral("summary")).toObject();
    QCOMPARE(summary.value(QStringLiteral("succeeded")).toInt(), good);
    QCOMPARE(summary.value(QStringLiteral("failed")).toInt(), closed);
    for (int i = 0; i < good + closed; ++i) {
        const QJsonObject camera = cameraEntry(run.json(), expected.at(i));
        // The cameras that answer come first in the inventory, so the index alone says what to
        // expect. An unreachable one has status 3 and leaves no file behind.
        QCOMPARE(camera.value(QStringLiteral("status")).toInt(), i < good ? 0 : 3);
        QCOMPARE(QFile::exists(out.filePath(expected.at(i) + QLatin1String(".xml"))), i < good);
    }
}

void TstFleet::fleetResetAsksOnce()
{
    std::vector<std::unique_ptr<CameraSim>> cameras;
    QVERIFY(startCameras(cameras, 2));
    QTemporaryDir dir;
    const QString inventory = dir.filePath(QStringLiteral("inv"));
    QVERIFY(writeFile(inventory, QStringLiteral("a %1 user=admin\nb %2 user=admin\n")
                                     .arg(cameras[0]->address(), cameras[1]->address())
                                     .toUtf8()));
    // Without a terminal and without --yes nothing is touched on any camera.
    Run run = kestrune({QStringLiteral("reset"), QStringLiteral("--inventory"), inventory});
    // The message has to name the option that would have let the run go on. The cameras were not
    // asked for anything, not even for a listing to say how much would be removed.
    QVERIFY2(run.status == 2 && run.err.contains(QLatin1String("--yes")), qPrintable(describe(run)));
    QVERIFY(cameras[0]->requests().isEmpty() && cameras[1]->requests().isEmpty());

    run = kestrune({QStringLiteral("reset"), QStringLiteral("--inventory"), inventory, QStringLiteral("--yes"),
                    QStringLiteral("--jobs"), QStringLiteral("2")});
    QVERIFY2(run.status == 0, qPrintable(describe(run)));
    // The line of the second camera, with any number of blanks between the columns. 9 is the
    // sample's count of windows, servers and events.
    QVERIFY2(run.out.contains(QRegularExpression(QStringLiteral("\\nb +\\S+ +ok +removed 9 objects\\n"))), qPrintable(run.out));
    for (const auto &camera : cameras) {
        // Looks at what is left on the camera and not at the report. The list must not be empty,
        // because an empty one would satisfy the filter without showing anything; the image
        // settings are what remains.
        const QStringList names = camera->parameterNames();
        QVERIFY2(!names.isEmpty() && names.filter(QRegularExpression(QStringLiteral("^(Motion|Event|EventServers)\\."))).isEmpty(),
                 qPrintable(names.join(QLatin1Char(' '))));
    }
}

void TstFleet::fleetReplay()
{
    std::vector<std::unique_ptr<CameraSim>> cameras;
    QVERIFY(startCameras(cameras, 2));
    QTemporaryDir dir;
    const QString inventory = dir.filePath(QStringLiteral("inv"));
    QVERIFY(writeFile(inventory, QStringLiteral("a %1\nb %2\n").arg(cameras[0]->address(), cameras[1]->address()).toUtf8()));
    // The reset and the replay run in one command with two cameras at a time, so each camera's
    // replay has to wait for its own reset and not for the other one's.
    const Run run = kestrune({QStringLiteral("replay"), QStringLiteral("--inventory"), inventory, QStringLiteral("--user"), User,
                              QStringLiteral("--reset-first"), QStringLiteral("--yes"), QStringLiteral("-j"), QStringLiteral("2"),
                              QStringLiteral(KESTRUNE_TEST_DATA "/replay-sample.xml")});
    QVERIFY2(run.status == 0, qPrintable(describe(run)));
    // The sample file makes seven requests: the image settings, one window, two servers, one event
    // and two actions.
    QVERIFY2(run.out.contains(QRegularExpression(QStringLiteral("\\na +\\S+ +ok +replayed 7 of 7 requests\\n"))), qPrintable(run.out));
    // The sample state has five windows and the file has one. A single name left means that the
    // reset came first and that the file was replayed once.
    for (const auto &camera : cameras)
        QCOMPARE(camera->list(QStringLiteral("Motion.*.Name"), User, Password), QStringList {QStringLiteral("Motion.M0.Name=front_door")});
}

void TstFleet::optionsReachEveryCamera()
{
    // The second camera never answers its first request: --timeout bounds the wait, with
    // room for every answer of the first camera on a slow machine.
    CameraSim answering;
    CameraSim hanging;
    QVERIFY(answering.start());
    // A capture of format 2 lists Image first, so this camera is silent from the start.
    QVERIFY(hanging.start({QStringLiteral("--fault"), QStringLiteral("group=Image=hang")}));
    QTemporaryDir dir;
    const QString inventory = dir.filePath(QStringLiteral("inv"));
    QVERIFY(writeFile(inventory, QStringLiteral("first %1\nsecond %2\n").arg(answering.address(), hanging.address()).toUtf8()));
    const Run run = kestrune({QStringLiteral("capture"), QStringLiteral("--inventory"), inventory, QStringLiteral("--into"),
                              dir.path(), QStringLiteral("--timeout"), QStringLiteral("3"), QStringLiteral("--verbose"),
                              QStringLiteral("--jobs"), QStringLiteral("2")});
    QVERIFY2(run.status == 4, qPrintable(describe(run)));
    // The unanswered camera is reported as a camera problem. Without the option reaching the
    // second camera, the run would wait for the tool's own time-out.
    QVERIFY2(run.out.contains(QRegularExpression(QStringLiteral("\\nsecond +\\S+ +camera problem +camera did not answer"))),
             qPrintable(describe(run)));
    // Each camera's own messages, under its name.
    QVERIFY2(run.err.contains(QLatin1String("\nfirst: ")) && run.err.contains(QLatin1String("Request sent")),
             qPrintable(describe(run)));
}

void TstFleet::fleetPlan()
{
    // A plan reads no camera: the addresses only name them.
    QTemporaryDir dir;
    const QString inventory = dir.filePath(QStringLiteral("inv"));
    const QString first = closedAddress();
    // The user in the first line plays no part, and neither address answers. The plan has to
    // succeed all the same.
    QVERIFY(writeFile(inventory, QStringLiteral("a %1 user=admin\nb 127.0.0.1:9\n").arg(first).toUtf8()));
    const Run run = kestrune({QStringLiteral("plan"), QStringLiteral(KESTRUNE_TEST_DATA "/replay-sample.xml"),
                              QStringLiteral("--inventory"), inventory, QStringLiteral("--json")},
                             QString());
    // Status 0 with two cameras that cannot be reached, and no password set: the requests are
    // built from the file and the addresses alone.
    QVERIFY2(run.status == 0, qPrintable(describe(run)));
    QCOMPARE(cameraNames(run.json()), (QStringList {QStringLiteral("a"), QStringLiteral("b")}));
    const QJsonObject a = cameraEntry(run.json(), QStringLiteral("a"));
    QCOMPARE(a.value(QStringLiteral("summary")).toString(), QStringLiteral("7 requests planned"));
    // Each camera's report lists the requests with that camera's own address in front. The first
    // one is checked on a and the last, at(6), on b.
    const QJsonArray planned = a.value(QStringLiteral("report")).toObject().value(QStringLiteral("planned")).toArray();
    QCOMPARE(planned.size(), 7);
    QVERIFY(planned.at(0).toString().startsWith(QStringLiteral("http://%1/axis-cgi/admin/param.cgi").arg(first)));
    QVERIFY(cameraEntry(run.json(), QStringLiteral("b")).value(QStringLiteral("report")).toObject().value(QStringLiteral("planned"))
                .toArray().at(6).toString().startsWith(QLatin1String("http://127.0.0.1:9/")));
}

void TstFleet::interruptStopsTheRun_data()
{
    QTest::addColumn<bool>("dryRun"); // a reset's dry run, not a capture

    QTest::newRow("capture") << false;
    QTest::newRow("reset --dry-run") << true;
}

void TstFleet::interruptStopsTheRun()
{
    // Cameras that answer slowly, one at a time: SIGTERM comes while the first one runs.
    QFETCH(bool, dryRun);
    std::vector<std::unique_ptr<CameraSim>> cameras;
    // Each answer takes 200 ms, so a camera's listings last long enough for the signal to come in
    // between. No --jobs is given: the checks on b and c rest on one camera at a time being the
    // default.
    QVERIFY(startCameras(cameras, 3, {QStringLiteral("--fault"), QStringLiteral("param.cgi=delay:200")}));
    QTemporaryDir dir;
    const QString inventory = dir.filePath(QStringLiteral("inv"));
    QVERIFY(writeFile(inventory, QStringLiteral("a %1\nb %2\nc %3\n")
                                     .arg(cameras[0]->address(), cameras[1]->address(), cameras[2]->address())
                                     .toUtf8()));
    QProcess process;
    if (dryRun) {
        // The dry run is started by hand because startCapture() knows just the one command. The
        // environment gets the password in the same way.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KESTRUNE_PASSWORD"), Password);
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(KESTRUNE_CLI_BIN), {QStringLiteral("reset"), QStringLiteral("--dry-run"), QStringLiteral("-i"),
                                                         inventory, QStringLiteral("--user"), User, QStringLiteral("--json")});
        QVERIFY(process.waitForStarted(10000));
        process.closeWriteChannel();
    } else {
        QVERIFY(startCapture(&process, inventory, dir.path()));
    }
    // The first logged request shows that a has begun. The signal then falls into its remaining
    // listings.
    QTRY_VERIFY_WITH_TIMEOUT(!cameras[0]->requests().isEmpty(), 20000);
    process.terminate();
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 128 + SIGTERM);
    // A read is cancelled at once: nothing more reaches the camera. (It lists a request once
    // answered: the one in flight may come after the signal.)
    const int seen = int(cameras[0]->requests().size());
    QTest::qWait(1000);
    QVERIFY2(cameras[0]->requests().size() <= seen + 1, qPrintable(cameras[0]->requests().join(QLatin1Char('\n'))));
    const QJsonObject document = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    // A dry run that is cut short still says that the camera is as it was. It has to be the last
    // message, as it sums up the run.
    if (dryRun) {
        const QJsonArray errors =
            cameraEntry(document, QStringLiteral("a")).value(QStringLiteral("report")).toObject().value(QStringLiteral("errors")).toArray();
        QCOMPARE(errors.last().toString(), QStringLiteral("nothing removed from ") + cameras[0]->address());
    }
    QCOMPARE(cameraNames(document), (QStringList {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    QCOMPARE(cameraEntry(document, QStringLiteral("a")).value(QStringLiteral("status")).toInt(), 128 + SIGTERM);
    // Cameras whose turn never came stand in the report too, with the reason, so the list of names
    // is complete and nobody has to guess about them.
    for (const QString &name : {QStringLiteral("b"), QStringLiteral("c")})
        QCOMPARE(cameraEntry(document, name).value(QStringLiteral("summary")).toString(), QStringLiteral("not started: interrupted"));
    QVERIFY(cameras[1]->requests().isEmpty());
    QVERIFY(cameras[2]->requests().isEmpty());
    // A capture broken off in the middle writes no file, since part of a camera's settings would
    // look like a whole one.
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("a.xml"))));
}

void TstFleet::pinnedCameras()
{
    // Two cameras with certificates of their own; the second one's pin in the inventory
    // is that of another certificate.
    TestCertificates certificates;
    QVERIFY(certificates.create());
    CameraSim first;
    CameraSim second;
    QVERIFY(first.start(certificates.serverArguments(TestCertificates::SelfSigned)));
    QVERIFY(second.start(certificates.serverArguments(TestCertificates::SelfSigned)));
    QTemporaryDir dir;
    const QString inventory = dir.filePath(QStringLiteral("inv"));
    // The pins are given in two spellings: as the helper returns the fingerprint and in small
    // letters. The second is wrong because of the certificate it belongs to, not because of its
    // form, or the inventory would have been refused with status 2.
    QVERIFY(writeFile(inventory, QStringLiteral("first https://%1 pin=sha256:%2\nsecond https://%3 pin=%4\n")
                                     .arg(first.address(), certificates.fingerprint(TestCertificates::SelfSigned),
                                          second.address(), QStringLiteral("sha256:") + certificates.fingerprint(TestCertificates::Renewed).toLower())
                                     .toUtf8()));
    const Run run = kestrune({QStringLiteral("capture"), QStringLiteral("--inventory"), inventory, QStringLiteral("--into"),
                              dir.path(), QStringLiteral("--json")});
    QVERIFY2(run.status == 4, qPrintable(describe(run)));
    QCOMPARE(cameraEntry(run.json(), QStringLiteral("first")).value(QStringLiteral("status")).toInt(), 0);
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("first.xml"))));
    const QJsonObject refused = cameraEntry(run.json(), QStringLiteral("second"));
    // The refusal is a problem with this camera alone. The first one, checked against its own pin
    // in the same run, is saved.
    QCOMPARE(refused.value(QStringLiteral("status")).toInt(), 3);
    QVERIFY2(refused.value(QStringLiteral("summary")).toString().startsWith(QLatin1String("certificate refused: it is not the pinned")),
             qPrintable(describe(run)));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("second.xml"))));
    // The connection ended at the certificate: no request, and so no login either, went to a
    // camera that could not show the pinned one.
    QVERIFY2(second.requests().isEmpty(), qPrintable(second.requests().join(QLatin1Char('\n'))));
}

void TstFleet::pinnedCamerasSharingAnAddress_data()
{
    QTest::addColumn<int>("jobs");
    QTest::newRow("one at a time") << 1;
    QTest::newRow("side by side") << 4;
}

// Names of one address with pins of their own: each is checked against its own pin, never
// let through on a connection another name's check opened.
void TstFleet::pinnedCamerasSharingAnAddress()
{
    QFETCH(int, jobs);
    TestCertificates certificates;
    QVERIFY(certificates.create());
    CameraSim camera;
    QVERIFY(camera.start(certificates.serverArguments(TestCertificates::SelfSigned)));
    QTemporaryDir dir;
    const QString right = QStringLiteral("sha256:") + certificates.fingerprint(TestCertificates::SelfSigned);
    const QString wrong = QStringLiteral("sha256:") + certificates.fingerprint(TestCertificates::Renewed);
    QByteArray inventory;
    // Right and wrong pins take turns, good0, bad0, good1 and so on, so that a connection accepted
    // for one name is at hand when the next name asks for the same address. arg(i) fills %1 in
    // both lines, and the call after it fills %2 to %4.
    for (int i = 0; i < 4; ++i)
        inventory += QStringLiteral("good%1 https://%2 pin=%3\nbad%1 https://%2 pin=%4\n").arg(i).arg(camera.address(), right, wrong).toUtf8();
    QVERIFY(writeFile(dir.filePath(QStringLiteral("inv")), inventory));
    // --allow-shared-address is needed: eight names for one address would be refused otherwise.
    const Run run = kestrune({QStringLiteral("capture"), QStringLiteral("--inventory"), dir.filePath(QStringLiteral("inv")),
                              QStringLiteral("--into"), dir.filePath(QStringLiteral("into")), QStringLiteral("--jobs"),
                              QString::number(jobs), QStringLiteral("--allow-shared-address"), QStringLiteral("--json")});
    // Four cameras succeed and four fail in either row, so the status is 4. A pin check that was
    // skipped once would show below as a camera with another result.
    QVERIFY2(run.status == 4, qPrintable(describe(run)));
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(cameraEntry(run.json(), QStringLiteral("good%1").arg(i)).value(QStringLiteral("status")).toInt(), 0);
        const QJsonObject refused = cameraEntry(run.json(), QStringLiteral("bad%1").arg(i));
        QVERIFY2(refused.value(QStringLiteral("summary")).toString().startsWith(QLatin1String("certificate refused: it is not the pinned")),
                 qPrintable(describe(run)));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("into/bad%1.xml").arg(i))));
    }
}

void TstFleet::badArguments_data()
{
    // The placeholders are filled in by badArguments(), because neither the folder nor the
    // camera's port is known while the table is made.
    QTest::addColumn<QStringList>("arguments"); // {inv} is a good inventory, {dir} a folder
    QTest::addColumn<QString>("inventory");     // the content of {inv}
    QTest::addColumn<QString>("message");

    const QString good = QStringLiteral("a {camera}\n");
    const QStringList capture = {QStringLiteral("capture"), QStringLiteral("--inventory"), QStringLiteral("{inv}")};
    QTest::newRow("capture without --into") << capture << good << QStringLiteral("missing --into DIR");
    QTest::newRow("capture with -o") << capture + QStringList {QStringLiteral("--into"), QStringLiteral("{dir}"), QStringLiteral("-o"), QStringLiteral("x.xml")}
                                     << good << QStringLiteral("instead of -o");
    QTest::newRow("--camera and --inventory")
        << QStringList {QStringLiteral("reset"), QStringLiteral("--inventory"), QStringLiteral("{inv}"), QStringLiteral("--camera"),
                        QStringLiteral("{camera}"), QStringLiteral("--yes")}
        << good << QStringLiteral("exclude each other");
    QTest::newRow("--into without inventory")
        << QStringList {QStringLiteral("capture"), QStringLiteral("--camera"), QStringLiteral("{camera}"), QStringLiteral("--into"),
                        QStringLiteral("{dir}")}
        << good << QStringLiteral("--into goes with --inventory");
    QTest::newRow("--jobs 65") << capture + QStringList {QStringLiteral("--into"), QStringLiteral("{dir}"), QStringLiteral("--jobs"), QStringLiteral("257")}
                               << good << QStringLiteral("--jobs takes a number of cameras from 1 to 256");
    QTest::newRow("--pin with --inventory")
        << QStringList {QStringLiteral("reset"), QStringLiteral("--inventory"), QStringLiteral("{inv}"), QStringLiteral("--yes"),
                        QStringLiteral("--pin"), QStringLiteral("sha256:00")}
        << good << QStringLiteral("pin=");
    QTest::newRow("bad pin in the inventory")
        << QStringList {QStringLiteral("reset"), QStringLiteral("--inventory"), QStringLiteral("{inv}"), QStringLiteral("--yes")}
        << QStringLiteral("a https://{camera} pin=12:34\n") << QStringLiteral("line 1: camera 'a': pin= takes sha256:");
    // The pin has the proper form, 64 hexadecimal digits, so what is refused is its use with an
    // address that is not HTTPS.
    QTest::newRow("pin for plain HTTP")
        << QStringList {QStringLiteral("reset"), QStringLiteral("--inventory"), QStringLiteral("{inv}"), QStringLiteral("--yes")}
        << QStringLiteral("a {camera} pin=sha256:%1\n").arg(QString(64, QLatin1Char('a'))) << QStringLiteral("pin= is for a camera reached over HTTPS");
    QTest::newRow("--jobs 0") << capture + QStringList {QStringLiteral("--into"), QStringLiteral("{dir}"), QStringLiteral("--jobs"), QStringLiteral("0")}
                              << good << QStringLiteral("--jobs takes");
    // A missing folder is made; a file in its place is refused.
    QTest::newRow("a file for the folder") << capture + QStringList {QStringLiteral("--into"), QStringLiteral("{inv}")} << good
                                           << QStringLiteral("not a directory");
    // A capture may go to one camera or to many, but a backup is made of an inventory, so here the
    // missing option itself is the error.
    QTest::newRow("backup without inventory") << QStringList {QStringLiteral("backup"), QStringLiteral("--into"), QStringLiteral("{dir}")}
                                              << good << QStringLiteral("missing --inventory");
    QTest::newRow("bad inventory line")
        << QStringList {QStringLiteral("backup"), QStringLiteral("--inventory"), QStringLiteral("{inv}"), QStringLiteral("--into"),
                        QStringLiteral("{dir}")}
        << good + QStringLiteral("../up {camera}\n") << QStringLiteral("line 2: '../up' cannot name a camera");
    // The whole file is checked before the first camera is touched.
    const QStringList reset = {QStringLiteral("reset"), QStringLiteral("--inventory"), QStringLiteral("{inv}"), QStringLiteral("--yes")};
    // The commands from here on would change cameras. The bad line comes second, so a tool that
    // worked line by line would have reset the first camera by the time it found the error.
    QTest::newRow("port out of range after a good camera")
        << reset << good + QStringLiteral("bad 127.0.0.1:99999\n")
        << QStringLiteral("--inventory {inv}: line 2: camera 'bad': '127.0.0.1:99999' is no [https://]HOST[:PORT]: the port is "
                          "a number from 1 to 65535");
    QTest::newRow("port 0") << reset << good + QStringLiteral("bad 127.0.0.1:0\n") << QStringLiteral("{inv}: line 2: camera 'bad'");
    QTest::newRow("scheme the tool does not speak")
        << reset << good + QStringLiteral("b ftp://{camera}\n")
        << QStringLiteral("{inv}: line 2: camera 'b': the scheme is http:// or https://, not 'ftp://'");
    // The comment line counts, so the number in the message is the line that an editor shows, 3
    // and not 2.
    QTest::newRow("host syntax") << reset << good + QStringLiteral("# gate\nb cam_era!:80\n")
                                 << QStringLiteral("{inv}: line 3: camera 'b': 'cam_era!:80' is no [https://]HOST[:PORT]");
    // The second line spells the address with a scheme and a slash at the end. It is still found
    // to be the same camera, so addresses are compared after they are taken apart and not as text.
    QTest::newRow("two names for one address")
        << reset << good + QStringLiteral("b http://{camera}/\n")
        << QStringLiteral("{inv}: line 2: camera 'b' has the address of camera 'a' on line 1");
    QTest::newRow("--allow-shared-address without an inventory")
        << QStringList {QStringLiteral("reset"), QStringLiteral("--camera"), QStringLiteral("{camera}"), QStringLiteral("--yes"),
                        QStringLiteral("--allow-shared-address")}
        << good << QStringLiteral("--allow-shared-address goes with --inventory");
    QTest::newRow("missing password file")
        << QStringList {QStringLiteral("reset"), QStringLiteral("--inventory"), QStringLiteral("{inv}"), QStringLiteral("--yes"),
                        QStringLiteral("--password-file"), QStringLiteral("{dir}/none")}
        << good << QStringLiteral("--password-file");
    QTest::newRow("missing replay file")
        << QStringList {QStringLiteral("replay"), QStringLiteral("--inventory"), QStringLiteral("{inv}"), QStringLiteral("{dir}/none.xml")}
        << good << QStringLiteral("no such file");
}

void TstFleet::badArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, inventory);
    QFETCH(QString, message);

    std::vector<std::unique_ptr<CameraSim>> cameras;
    // A camera that would answer is running, so an error that was found too late would leave a
    // request in its log.
    QVERIFY(startCameras(cameras, 1));
    QTemporaryDir dir;
    const QString inv = dir.filePath(QStringLiteral("inv"));
    QVERIFY(writeFile(inv, QString(inventory).replace(QLatin1String("{camera}"), cameras[0]->address()).toUtf8()));
    // By reference, since the placeholders are replaced in the list itself. {camera} can appear in
    // the options as well as in the inventory's text.
    for (QString &argument : arguments) {
        argument.replace(QLatin1String("{inv}"), inv);
        argument.replace(QLatin1String("{dir}"), dir.path());
        argument.replace(QLatin1String("{camera}"), cameras[0]->address());
    }
    const Run run = kestrune(arguments + QStringList {QStringLiteral("--json")});
    QVERIFY2(run.status == 2, qPrintable(describe(run)));
    QCOMPARE(run.json().value(QStringLiteral("result")).toString(), QStringLiteral("bad input"));
    message.replace(QLatin1String("{inv}"), inv);
    const QJsonArray errors = run.json().value(QStringLiteral("errors")).toArray();
    // The first message is the one that counts, and it has to contain the row's text; what stands
    // around it is left open. A run with bad input still answers with a JSON document.
    QVERIFY2(!errors.isEmpty() && errors.first().toString().contains(message), qPrintable(describe(run)));
    // Holds for each row, the resets included: the options and the whole inventory are checked
    // before a connection is made.
    QVERIFY(cameras[0]->requests().isEmpty());
}

void TstFleet::sharedAddressAllowed()
{
    std::vector<std::unique_ptr<CameraSim>> cameras;
    QVERIFY(startCameras(cameras, 1));
    QTemporaryDir dir;
    const QString inv = dir.filePath(QStringLiteral("inv"));
    QVERIFY(writeFile(inv, QStringLiteral("front %1\nfront-again http://%1\n").arg(cameras[0]->address()).toUtf8()));
    const Run run = kestrune({QStringLiteral("capture"), QStringLiteral("--inventory"), inv, QStringLiteral("--into"), dir.path(),
                              QStringLiteral("--user"), User, QStringLiteral("--allow-shared-address"), QStringLiteral("--json")});
    QVERIFY2(run.status == 0, qPrintable(describe(run)));
    // Two names stay two cameras in the report and get a file each, although one camera answered
    // for both.
    QCOMPARE(cameraNames(run.json()), (QStringList {QStringLiteral("front"), QStringLiteral("front-again")}));
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("front.xml"))));
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("front-again.xml"))));
}

// Forty cameras at once on the run's one network manager, some with the wrong password:
// each camera's login, capture and file stay its own.
void TstFleet::manyCamerasAtOnce()
{
    std::vector<std::unique_ptr<CameraSim>> cameras;
    QVERIFY(startCameras(cameras, 2));
    QTemporaryDir out;
    const QString inventory = out.filePath(QStringLiteral("inv"));
    const int count = 40;
    QByteArray names;
    // Cameras with even numbers share one simulator and those with odd numbers the other. The
    // password is wrong where i % 7 is 3, that is for 3, 10, 17, 24, 31 and 38: six failures,
    // which leave the 34 successes expected below. Right and wrong logins thus meet on both
    // simulators.
    for (int i = 0; i < count; ++i)
        names += QStringLiteral("cam%1 %2 password-file=%3/%4\n")
                     .arg(i)
                     .arg(cameras[size_t(i % 2)]->address(), m_dir.path(),
                          i % 7 == 3 ? QStringLiteral("wrong") : QStringLiteral("right"))
                     .toUtf8();
    QVERIFY(writeFile(inventory, names));
    // As many jobs as cameras, so that the logins really overlap. Twenty names stand for each
    // address, hence the option to allow that.
    const Run run = kestrune({QStringLiteral("capture"), QStringLiteral("--inventory"), inventory, QStringLiteral("--into"),
                              out.path(), QStringLiteral("--jobs"), QString::number(count), QStringLiteral("--user"), User,
                              QStringLiteral("--allow-shared-address")});
    QVERIFY2(run.status == 4, qPrintable(describe(run)));
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // A line for each camera, the header before them and the count after them: 42.
    QCOMPARE(lines.size(), count + 2);
    QCOMPARE(lines.last(), QStringLiteral("40 cameras: 34 succeeded, 6 failed"));
    QByteArray captured[2];
    for (int i = 0; i < count; ++i) {
        const QString line = lines.at(i + 1);
        const QString name = QStringLiteral("cam%1").arg(i);
        QVERIFY2(line.startsWith(name + QLatin1Char(' ')), qPrintable(line));
        const QString path = out.filePath(name + QStringLiteral(".xml"));
        if (i % 7 == 3) {
            QVERIFY2(line.contains(QLatin1String("login refused")), qPrintable(line));
            QVERIFY(!QFile::exists(path));
            continue;
        }
        const QByteArray file = readFile(path);
        QVERIFY2(line.contains(QLatin1String(" ok ")), qPrintable(line));
        QVERIFY(file.contains("<Motion token="));
        // The first file from each simulator is kept as the model, and the later ones from the
        // same simulator have to equal it. A reply that ended up with the wrong camera would break
        // that.
        if (captured[i % 2].isEmpty())
            captured[i % 2] = file;
        QCOMPARE(file, captured[i % 2]);
    }
}

// An Ansible inventory with groups and the module's variables, and --limit.
void TstFleet::ansibleInventory()
{
    std::vector<std::unique_ptr<CameraSim>> cameras;
    QVERIFY(startCameras(cameras, 2));
    QTemporaryDir dir;
    const QString inv = dir.filePath(QStringLiteral("site.ini"));
    // The variables of the group "site" reach the cameras through its child groups. The password
    // file has a relative name; it is written beside the inventory in the next step.
    QVERIFY(writeFile(inv, QStringLiteral("[hall]\nhall-1 camera_address=%1\n[yard]\nyard camera_address=%2\n"
                                          "[site:children]\nhall\nyard\n[site:vars]\nansible_connection=local\n"
                                          "camera_user=%3\ncamera_password_file=right\n")
                               .arg(cameras[0]->address(), cameras[1]->address(), User)
                               .toUtf8()));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("right")), Password.toUtf8() + '\n'));
    // The pattern takes the cameras of "site" and leaves out those of "hall", so yard remains. No
    // password is given in the environment: it has to come from the file that the inventory names.
    const Run run = kestrune({QStringLiteral("capture"), QStringLiteral("--inventory"), inv, QStringLiteral("--into"), dir.path(),
                              QStringLiteral("--limit"), QStringLiteral("site:!hall"), QStringLiteral("--json")},
                             QString());
    QVERIFY2(run.status == 0, qPrintable(describe(run)));
    QCOMPARE(cameraNames(run.json()), QStringList {QStringLiteral("yard")});
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("yard.xml"))));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("hall-1.xml"))));
    // A camera that is limited away is not even asked for a listing.
    QVERIFY(cameras[0]->requests().isEmpty());

    // A mistyped group is refused before anything is sent.
    const Run typo = kestrune({QStringLiteral("reset"), QStringLiteral("--inventory"), inv, QStringLiteral("--yes"),
                               QStringLiteral("--limit"), QStringLiteral("site:!hal")});
    QVERIFY2(typo.status == 2 && typo.err.contains(QLatin1String("'hal' names no camera or group")), qPrintable(describe(typo)));
    QVERIFY(cameras[0]->requests().isEmpty());

    // The collection's example inventory passes every check of the tool as it is; the
    // reset then ends at its question, which nobody answers, before any request.
    const Run example = kestrune({QStringLiteral("reset"), QStringLiteral("--inventory"),
                                  QStringLiteral(KESTRUNE_EXAMPLE_INVENTORY)});
    // Status 2 is expected for want of a confirmation. The number of cameras in the message shows
    // that the inventory was read to its end; a mistake in it would have led to another message
    // with the same status.
    QVERIFY2(example.status == 2 && example.err.contains(QLatin1String("without confirmation"))
                 && example.err.contains(QLatin1String("the 3 cameras")),
             qPrintable(describe(example)));
}

void TstFleet::jsonDocument_data()
{
    QTest::addColumn<QStringList>("arguments"); // {camera}, {closed}, {dir} are replaced
    QTest::addColumn<QStringList>("cameraFaults");
    QTest::addColumn<int>("status");
    // Expected members, as "key=value" of the document's top level or "key.member=value".
    QTest::addColumn<QStringList>("members");

    const QStringList camera = {QStringLiteral("--camera"), QStringLiteral("{camera}"), QStringLiteral("--user"), User};
    const QString sample = QStringLiteral(KESTRUNE_TEST_DATA "/replay-sample.xml");
    // The counts are those of the sample camera: 5 windows and 1 image settings from the whole of
    // 13 objects. The path is written with {dir}, which is replaced in the expectation too.
    QTest::newRow("capture") << QStringList {QStringLiteral("capture"), QStringLiteral("-o"), QStringLiteral("{dir}/c.xml")} + camera
                             << QStringList() << 0
                             << QStringList {"command=capture", "result=ok", "objects.Motion=5", "objects.Image=1",
                                             "objects.Action=3", "failed_requests=0", "file={dir}/c.xml"};
    QTest::newRow("capture refused") << QStringList {QStringLiteral("capture"), QStringLiteral("-o"), QStringLiteral("{dir}/c.xml")} + camera
                                     << QStringList {QStringLiteral("--fault"), QStringLiteral("group=Motion=status:500")} << 1
                                     << QStringList {"result=requests failed", "failed_requests=1", "failures.0.error=HTTP 500"};
    QTest::newRow("capture unreachable")
        << QStringList {QStringLiteral("capture"), QStringLiteral("-o"), QStringLiteral("{dir}/c.xml"), QStringLiteral("--camera"),
                        QStringLiteral("{closed}")}
        << QStringList() << 3 << QStringList {"result=camera problem", "failures.0.error=camera unreachable"};
    // The two TCP servers of the file are refused. This file's other requests do not wait for the
    // answers, so 7 are sent, 7 - 2 = 5 succeed, and the two actions are among them.
    QTest::newRow("replay, two refused") << QStringList {QStringLiteral("replay"), sample} + camera
                                         << QStringList {QStringLiteral("--fault"), QStringLiteral("template=tcp_config=error")} << 1
                                         << QStringList {"requests.total=7", "requests.sent=7", "requests.succeeded=5",
                                                         "objects.EventServer=2", "objects.Action=2",
                                                         "failed_requests=2", "failures.1.request=http://"};
    QTest::newRow("reset") << QStringList {QStringLiteral("reset"), QStringLiteral("--yes")} + camera << QStringList() << 0
                           << QStringList {"command=reset", "camera={camera}", "result=ok", "objects.Motion=5",
                                           "objects.EventServer=2", "objects.Event=2"};
    // No camera is named, and the planned requests then have the word CAMERA in place of an
    // address.
    QTest::newRow("plan") << QStringList {QStringLiteral("plan"), sample} << QStringList() << 0
                          << QStringList {"command=plan", "planned.0=http://CAMERA/axis-cgi/admin/param.cgi?action=update",
                                          "planned.6=http://CAMERA/axis-cgi/admin/param.cgi?action=add"};
    QTest::newRow("show") << QStringList {QStringLiteral("show"), sample} << QStringList() << 0
                          << QStringList {"command=show", "objects.EventServer=2", "objects.Event=1"};
    // An error in the arguments is reported as a document too, so a program that reads the output
    // need not handle a second form.
    QTest::newRow("unknown option") << QStringList {QStringLiteral("show"), QStringLiteral("--force"), sample} << QStringList() << 2
                                    << QStringList {"result=bad input", "errors.0=unknown option '--force'"};
}

void TstFleet::jsonDocument()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, cameraFaults);
    QFETCH(int, status);
    QFETCH(QStringList, members);

    std::vector<std::unique_ptr<CameraSim>> cameras;
    QVERIFY(startCameras(cameras, 1, cameraFaults));
    QTemporaryDir dir;
    // Takes its text by value and returns the changed copy. It serves the arguments before the run
    // and the expectations after it, so both speak of the same folder and port.
    const auto expand = [&](QString text) {
        return text.replace(QLatin1String("{camera}"), cameras[0]->address())
            .replace(QLatin1String("{closed}"), closedAddress())
            .replace(QLatin1String("{dir}"), dir.path());
    };
    for (QString &argument : arguments)
        argument = expand(argument);
    const Run run = kestrune(arguments + QStringList {QStringLiteral("--json")});
    QVERIFY2(run.status == status, qPrintable(describe(run)));
    // stdout is the document and nothing else.
    QVERIFY2(!run.json().isEmpty(), qPrintable(describe(run)));
    QCOMPARE(run.json().value(QStringLiteral("status")).toInt(), status);
    for (const QString &member : members) {
        const QString key = member.section(QLatin1Char('='), 0, 0);
        const QString expected = expand(member.section(QLatin1Char('='), 1));
        QJsonValue value = run.json();
        // Follows the key part by part. A number picks an element of an array and a word a member
        // of an object, so failures.1.request is the request of the second failure. A step that
        // leads nowhere gives an undefined value, whose text is empty.
        for (const QString &part : key.split(QLatin1Char('.'))) {
            bool isIndex = false;
            const int index = part.toInt(&isIndex);
            value = isIndex ? value.toArray().at(index) : value.toObject().value(part);
        }
        // Numbers and texts are brought to one form, since the table has nothing but text.
        const QString text = value.isDouble() ? QString::number(value.toInt()) : value.toString();
        // The beginning is enough, because requests go on with parameters that a row does not
        // spell out. An empty expectation is excluded from that, as each text begins with an empty
        // one.
        QVERIFY2(text == expected || (!expected.isEmpty() && text.startsWith(expected)),
                 qPrintable(QStringLiteral("%1 is '%2'\n%3").arg(key, text, describe(run))));
    }
    QVERIFY(!run.out.contains(Password));
}

void TstFleet::backupIntoGit()
{
    std::vector<std::unique_ptr<CameraSim>> cameras;
    QVERIFY(startCameras(cameras, 3));
    QTemporaryDir repo;
    // A repository without a commit. The first backup has to manage without a HEAD to compare
    // with.
    QCOMPARE(git(repo.path(), {QStringLiteral("init"), QStringLiteral("-q")}, m_dir.path()), 0);
    // Something of the user's own, staged and not: a backup commits only camera files.
    QVERIFY(writeFile(repo.filePath(QStringLiteral("notes.txt")), "mine\n"));
    QCOMPARE(git(repo.path(), {QStringLiteral("add"), QStringLiteral("notes.txt")}, m_dir.path()), 0);

    QTemporaryDir dir;
    const QString inventory = dir.filePath(QStringLiteral("inv"));
    const QString closed = closedAddress();
    QVERIFY(writeFile(inventory, QStringLiteral("lobby %1\ngate %2\nyard %3\ngone %4\n")
                                     .arg(cameras[0]->address(), cameras[1]->address(), cameras[2]->address(), closed)
                                     .toUtf8()));
    // Used for three runs. The inventory is named by its path, so its content can be exchanged
    // between them.
    const QStringList backup = {QStringLiteral("backup"), QStringLiteral("--inventory"), inventory, QStringLiteral("--into"),
                                repo.path(), QStringLiteral("--user"), User, QStringLiteral("--jobs"), QStringLiteral("4")};
    // Counting the commits tells a run that made none from one that made one too many. Before the
    // first commit there is no HEAD, git says so on stderr, and the empty text gives 0.
    const auto commits = [&] {
        QString log;
        git(repo.path(), {QStringLiteral("rev-list"), QStringLiteral("--count"), QStringLiteral("HEAD")}, m_dir.path(), &log);
        return log.trimmed().toInt();
    };
    // With an empty format, git show prints the names of the changed files and nothing about the
    // commit.
    const auto lastCommitFiles = [&] {
        QString files;
        git(repo.path(), {QStringLiteral("show"), QStringLiteral("--name-only"), QStringLiteral("--format="), QStringLiteral("HEAD")},
            m_dir.path(), &files);
        return files.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    };
    const auto lastMessage = [&] {
        QString message;
        git(repo.path(), {QStringLiteral("log"), QStringLiteral("-1"), QStringLiteral("--format=%B")}, m_dir.path(), &message);
        return message;
    };

    // First run: every camera that answered is new.
    Run run = kestrune(backup);
    // Status 4 because of the unreachable camera. The three that answered are committed all the
    // same.
    QVERIFY2(run.status == 4, qPrintable(describe(run)));
    QCOMPARE(commits(), 1);
    // The first backup brings the ignore rule that keeps the cameras' secrets out.
    QCOMPARE(lastCommitFiles(), (QStringList {QStringLiteral(".gitignore"), QStringLiteral("gate.xml"), QStringLiteral("lobby.xml"),
                                              QStringLiteral("yard.xml")}));
    QString message = lastMessage();
    // The message lists the cameras in the order of the inventory, while git sorts the files by
    // name. Three of four changed, as each file that was not there before counts as a change.
    QVERIFY2(message.startsWith(QLatin1String("Backup: 3 of 4 cameras changed: lobby, gate, yard\n")), qPrintable(message));
    QVERIFY2(message.contains(QLatin1String("\ngate: new: 1 image settings, 5 motion windows, 2 event servers, 2 events, 3 actions\n")),
             qPrintable(message));
    QVERIFY(run.out.contains(QLatin1String("committed 3 changed cameras as ")));

    // Nothing changed: no commit, but the run is noted on the last one, naming the camera not captured.
    QString head;
    git(repo.path(), {QStringLiteral("rev-parse"), QStringLiteral("HEAD")}, m_dir.path(), &head);
    // The same command again on cameras that nobody touched. "gone" fails again, and that alone
    // must not lead to a commit.
    run = kestrune(backup + QStringList {QStringLiteral("--json")});
    QVERIFY2(run.status == 4, qPrintable(describe(run)));
    QCOMPARE(commits(), 1);
    // The member is there and null, which tells a run without a commit from a report that lacks
    // it. The note goes to the commit that was HEAD before the run.
    QVERIFY(run.json().value(QStringLiteral("commit")).isNull());
    QCOMPARE(run.json().value(QStringLiteral("run_noted_on")).toString(), head.trimmed());
    QString note;
    // git notes are kept beside the history, so the note leaves the commit and its number as they
    // were. Someone reading the log can see that the backup ran and which camera it missed.
    QCOMPARE(git(repo.path(), {QStringLiteral("notes"), QStringLiteral("show"), QStringLiteral("HEAD")}, m_dir.path(), &note), 0);
    QVERIFY2(note.startsWith(QLatin1String("Backup run of ")) && note.contains(QLatin1String("no camera changed; not captured (1 of 4):\ngone: ")),
             qPrintable(note));
    QCOMPARE(run.json().value(QStringLiteral("changed")).toArray().size(), 0);
    QCOMPARE(cameraEntry(run.json(), QStringLiteral("gate")).value(QStringLiteral("summary")).toString(), QStringLiteral("unchanged"));

    // One camera gets a window more, another one is refused: only the first is committed.
    QByteArray window = "<Camera>\n <Motion>\n  <Name>new_window</Name>\n </Motion>\n</Camera>\n";
    QVERIFY(writeFile(dir.filePath(QStringLiteral("window.xml")), window));
    // The replay adds the window to the camera gate over the network, as a user would. The
    // repository learns of it with the next backup.
    run = kestrune({QStringLiteral("replay"), QStringLiteral("--camera"), cameras[1]->address(), QStringLiteral("--user"), User,
                    dir.filePath(QStringLiteral("window.xml"))});
    QVERIFY2(run.status == 0, qPrintable(describe(run)));
    const QByteArray yardBefore = readFile(repo.filePath(QStringLiteral("yard.xml")));
    // yard now gets the wrong password, so it fails where it had succeeded before. %5 stands
    // before %4 in the text, but the arguments are still given in the order of the numbers.
    QVERIFY(writeFile(inventory, QStringLiteral("lobby %1\ngate %2\nyard %3 password-file=%5/wrong\ngone %4\n")
                                     .arg(cameras[0]->address(), cameras[1]->address(), cameras[2]->address(), closed,
                                          m_dir.path())
                                     .toUtf8()));
    run = kestrune(backup + QStringList {QStringLiteral("--json")});
    QVERIFY2(run.status == 4, qPrintable(describe(run)));
    QCOMPARE(commits(), 2);
    // lobby was captured again and is unchanged, yard failed, and the ignore rule is already in
    // the history. That leaves one file.
    QCOMPARE(lastCommitFiles(), QStringList {QStringLiteral("gate.xml")});
    message = lastMessage();
    QVERIFY2(message.startsWith(QLatin1String("Backup: 1 of 4 cameras changed: gate\n\ngate: changed: motion windows +1 -0 ~0\n")),
             qPrintable(message));
    // The full name of a commit in git's default object format has 40 hexadecimal digits; an
    // abbreviated one would be shorter.
    QCOMPARE(run.json().value(QStringLiteral("commit")).toString().size(), 40);
    QCOMPARE(cameraEntry(run.json(), QStringLiteral("gate")).value(QStringLiteral("report")).toObject()
                 .value(QStringLiteral("change")).toObject().value(QStringLiteral("state")).toString(),
             QStringLiteral("changed"));
    // The failed login left the file of the earlier backup alone, neither emptied nor removed.
    QCOMPARE(readFile(repo.filePath(QStringLiteral("yard.xml"))), yardBefore);
    // The user's staged file is still only staged.
    QString status;
    git(repo.path(), {QStringLiteral("status"), QStringLiteral("--porcelain")}, m_dir.path(), &status);
    // The sole line of the status is the user's file, still marked as added in the index. It shows
    // at the same time that the backup left nothing of its own uncommitted.
    QCOMPARE(status, QStringLiteral("A  notes.txt\n"));
}

void TstFleet::backupIntoFolder()
{
    std::vector<std::unique_ptr<CameraSim>> cameras;
    QVERIFY(startCameras(cameras, 1));
    QTemporaryDir folder;
    // An earlier file of the camera that is now unreachable, to see that the backup keeps it.
    QVERIFY(writeFile(folder.filePath(QStringLiteral("gone.xml")), "<Camera/>\n"));
    const QString inventory = folder.filePath(QStringLiteral("inv"));
    QVERIFY(writeFile(inventory, QStringLiteral("lobby %1\ngone %2\n").arg(cameras[0]->address(), closedAddress()).toUtf8()));
    const QStringList backup = {QStringLiteral("backup"), QStringLiteral("-i"), inventory, QStringLiteral("-d"), folder.path(),
                                QStringLiteral("-u"), User};
    Run run = kestrune(backup);
    QVERIFY2(run.status == 4, qPrintable(describe(run)));
    // Without a repository the files are the whole backup, and saying so is no error. The status
    // of 4 comes from the unreachable camera.
    QVERIFY2(run.out.contains(QLatin1String("not a git repository: nothing committed")), qPrintable(run.out));
    QVERIFY(run.out.contains(QRegularExpression(QStringLiteral("\\nlobby +\\S+ +ok +new: 1 image settings"))));
    QVERIFY(readFile(folder.filePath(QStringLiteral("lobby.xml"))).contains("<Motion token="));
    QCOMPARE(readFile(folder.filePath(QStringLiteral("gone.xml"))), QByteArray("<Camera/>\n"));
    // The second run compares with the files of the first one, so changes are told even without a
    // history.
    run = kestrune(backup);
    QVERIFY(run.out.contains(QRegularExpression(QStringLiteral("\\nlobby +\\S+ +ok +unchanged\\n"))));
}

void TstFleet::backupCommitRefused()
{
    std::vector<std::unique_ptr<CameraSim>> cameras;
    QVERIFY(startCameras(cameras, 1));
    QTemporaryDir repo;
    QCOMPARE(git(repo.path(), {QStringLiteral("init"), QStringLiteral("-q")}, m_dir.path()), 0);
    const QString hook = repo.filePath(QStringLiteral(".git/hooks/pre-commit"));
    QVERIFY(writeFile(hook, "#!/bin/sh\necho 'refused by the hook' >&2\nexit 1\n"));
    // git passes over a hook that is not executable, and the commit would then go through.
    QVERIFY(QFile::setPermissions(hook, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QTemporaryDir dir;
    const QString inventory = dir.filePath(QStringLiteral("inv"));
    QVERIFY(writeFile(inventory, QStringLiteral("lobby %1\n").arg(cameras[0]->address()).toUtf8()));
    const Run run = kestrune({QStringLiteral("backup"), QStringLiteral("-i"), inventory, QStringLiteral("-d"), repo.path(),
                              QStringLiteral("-u"), User, QStringLiteral("--json")});
    // Status 6 although the camera was captured: the backup did half of its work. The hook's own
    // words have to reach the user, as the reason is known to nobody else.
    QVERIFY2(run.status == 6, qPrintable(describe(run)));
    QCOMPARE(run.json().value(QStringLiteral("result")).toString(), QStringLiteral("not committed"));
    QVERIFY2(run.err.contains(QLatin1String("the files are written, but not committed: git commit: refused by the hook")),
             qPrintable(run.err));
    // The captured file is not taken back when the commit fails, so a later run or the user can
    // still commit it.
    QVERIFY(readFile(repo.filePath(QStringLiteral("lobby.xml"))).contains("<Motion token="));
}

void TstFleet::backupOfIncompleteCapture()
{
    // A kind of event server the file cannot hold: the capture saves the rest.
    QTemporaryDir dir;
    const QString state = dir.filePath(QStringLiteral("state.json"));
    // An image setting that can be saved and an HTTP server that cannot, so the capture is
    // incomplete but not empty.
    QVERIFY(writeCameraState(state, {{QStringLiteral("Image.I0.Appearance.Resolution"), QStringLiteral("1920x1080")},
                                     {QStringLiteral("EventServers.HTTP.H0.Name"), QStringLiteral("Web hook")}}));
    CameraSim camera;
    QVERIFY(camera.start({QStringLiteral("--state"), state}));
    QTemporaryDir repo;
    QCOMPARE(git(repo.path(), {QStringLiteral("init"), QStringLiteral("-q")}, m_dir.path()), 0);
    const QString inventory = dir.filePath(QStringLiteral("inv"));
    QVERIFY(writeFile(inventory, QStringLiteral("odd %1\n").arg(camera.address()).toUtf8()));
    const Run run = kestrune({QStringLiteral("backup"), QStringLiteral("-i"), inventory, QStringLiteral("-d"), repo.path()});
    // Its file was written: captured, with a warning, and the run did its work.
    QVERIFY2(run.status == 0, qPrintable(describe(run)));
    // The camera's own result is named in the table as incomplete, while the run as a whole ends
    // with 0. A capture of this camera alone ends with 7, as a row of
    // fleetFileIsTheSingleCapture() shows.
    QVERIFY2(run.out.contains(QRegularExpression(QStringLiteral("\\nodd +\\S+ +capture incomplete +new: 1 image settings "
                                                                "\\(incomplete: 1 parameter not kept\\)\\n"))),
             qPrintable(describe(run)));
    QVERIFY2(run.err.contains(QLatin1String("kestrune: warning: odd: new: 1 image settings (incomplete: 1 parameter not kept)\n")),
             qPrintable(describe(run)));
    QString message;
    git(repo.path(), {QStringLiteral("log"), QStringLiteral("-1"), QStringLiteral("--format=%B")}, m_dir.path(), &message);
    // The same words as in the table and the warning, so that the history says later that this
    // file lacks something.
    QVERIFY2(message.contains(QLatin1String("\nodd: new: 1 image settings (incomplete: 1 parameter not kept)\n")), qPrintable(message));
    QString files;
    git(repo.path(), {QStringLiteral("status"), QStringLiteral("--porcelain")}, m_dir.path(), &files);
    QCOMPARE(files, QString()); // the folder and the history agree
}

void TstFleet::backupNamesFailedCameras()
{
    std::vector<std::unique_ptr<CameraSim>> cameras;
    QVERIFY(startCameras(cameras, 2));
    QTemporaryDir repo;
    QCOMPARE(git(repo.path(), {QStringLiteral("init"), QStringLiteral("-q")}, m_dir.path()), 0);
    const QString inventory = repo.filePath(QStringLiteral("site.ini"));
    // One camera succeeds and two fail for different reasons, which gives the message a reason to
    // tell each time.
    QVERIFY(writeFile(inventory, QStringLiteral("lobby %1\nyard %2 password-file=%3/wrong\ngone %4\n")
                                     .arg(cameras[0]->address(), cameras[1]->address(), m_dir.path(), closedAddress())
                                     .toUtf8()));
    const Run run = kestrune({QStringLiteral("backup"), QStringLiteral("-i"), inventory, QStringLiteral("-d"), repo.path(),
                              QStringLiteral("-u"), User});
    QVERIFY2(run.status == 4, qPrintable(describe(run)));
    QString message;
    git(repo.path(), {QStringLiteral("log"), QStringLiteral("-1"), QStringLiteral("--format=%B")}, m_dir.path(), &message);
    // After what changed, each camera without a file and why, as the table says it.
    const QRegularExpression failed(QStringLiteral("^Backup: 1 of 3 cameras changed: lobby\n\nlobby: new: [^\n]+\n\n"
                                                   "Not captured \\(2 of 3\\):\n"
                                                   "yard: login refused[^\n]*\n"
                                                   "gone: camera unreachable[^\n]*\n+$"));
    // The pattern is tied to the beginning and the end of the message, so nothing may stand
    // between or after the parts. The reasons are fixed at their beginning and open behind it, as
    // the texts can go on with details.
    QVERIFY2(failed.match(message).hasMatch(), qPrintable(message));
    // One of the reasons is a refused login, and a commit message travels further than a
    // terminal's output.
    QVERIFY(!message.contains(Password));
}

void TstFleet::backupPush()
{
    std::vector<std::unique_ptr<CameraSim>> cameras;
    QVERIFY(startCameras(cameras, 1));
    QTemporaryDir dir;
    const QString upstream = dir.filePath(QStringLiteral("upstream.git"));
    const QString repo = dir.filePath(QStringLiteral("backups"));
    // A repository with one remote and no upstream set for its branch, which is how one looks
    // right after git init and git remote add.
    QVERIFY(makeBackupRepositories(dir, true, {QStringLiteral("origin")}));
    const QString inventory = dir.filePath(QStringLiteral("site.ini"));
    QVERIFY(writeFile(inventory, QStringLiteral("lobby %1\n").arg(cameras[0]->address()).toUtf8()));
    const QStringList backup = {QStringLiteral("backup"), QStringLiteral("-i"), inventory, QStringLiteral("-d"), repo,
                                QStringLiteral("-u"), User, QStringLiteral("--push")};
    // Gives the full name of the commit that @p what stands for in @p where. With --quiet, a name
    // that does not exist gives an empty text and no message. Comparing two of these tells whether
    // both sides have the same commit.
    const auto head = [&](const QString &where, const QString &what) {
        QString id;
        git(where, {QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("--quiet"), what}, m_dir.path(), &id);
        return id.trimmed();
    };

    // No upstream yet: the only remote becomes it.
    Run run = kestrune(backup + QStringList {QStringLiteral("--json")});
    QVERIFY2(run.status == 0, qPrintable(describe(run)));
    // With a single remote there is just one place to push to, so the tool chooses it and says
    // which.
    QCOMPARE(run.json().value(QStringLiteral("pushed")).toString(), QStringLiteral("origin main"));
    QCOMPARE(head(upstream, QStringLiteral("main")), head(repo, QStringLiteral("HEAD")));
    // The push has also set the upstream, so the later runs and the user's own git push know where
    // to go.
    QCOMPARE(head(repo, QStringLiteral("@{upstream}")), head(repo, QStringLiteral("HEAD")));

    // Nothing changed, but a commit of the user's own has not reached the upstream yet.
    QVERIFY(writeFile(QDir(repo).filePath(QStringLiteral("README")), "Camera backups\n"));
    // A commit made without the tool. The next backup has nothing to commit, yet the two
    // repositories differ.
    QCOMPARE(git(repo, {QStringLiteral("add"), QStringLiteral("README")}, m_dir.path()), 0);
    QCOMPARE(git(repo, {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("notes")}, m_dir.path()), 0);
    run = kestrune(backup);
    QVERIFY2(run.status == 0, qPrintable(describe(run)));
    // --push is about the state of the upstream and not about the run's own commit, so the push
    // happens without a new one.
    QVERIFY2(run.out.contains(QLatin1String("nothing changed: nothing committed; pushed to origin main")), qPrintable(run.out));
    QCOMPARE(head(upstream, QStringLiteral("main")), head(repo, QStringLiteral("HEAD")));

    // A change is committed and pushed in the same run.
    QVERIFY(writeFile(dir.filePath(QStringLiteral("window.xml")),
                      "<Camera>\n <Motion>\n  <Name>new_window</Name>\n </Motion>\n</Camera>\n"));
    run = kestrune({QStringLiteral("replay"), QStringLiteral("--camera"), cameras[0]->address(), QStringLiteral("--user"), User,
                    dir.filePath(QStringLiteral("window.xml"))});
    QVERIFY2(run.status == 0, qPrintable(describe(run)));
    const QString before = head(repo, QStringLiteral("HEAD"));
    run = kestrune(backup);
    QVERIFY2(run.status == 0, qPrintable(describe(run)));
    // The new window led to a commit. Checking that HEAD moved comes first, as the comparison
    // after it would also hold for two unchanged sides.
    QVERIFY(head(repo, QStringLiteral("HEAD")) != before);
    QCOMPARE(head(upstream, QStringLiteral("main")), head(repo, QStringLiteral("HEAD")));
}

void TstFleet::backupPushRefused_data()
{
    // The word picks how the two sides are prepared: a hook that refuses, no remote, two remotes,
    // or a folder that is no repository. The last one fails for want of a repository, so its
    // message begins with the option.
    QTest::addColumn<QString>("setup"); // what the upstream side is like
    QTest::addColumn<QString>("error");
    QTest::newRow("upstream refuses") << QStringLiteral("hook") << QStringLiteral("not pushed to the upstream: git push: ");
    QTest::newRow("no remote") << QStringLiteral("none")
                               << QStringLiteral("not pushed to the upstream: the branch 'main' has no upstream and the "
                                                 "repository no remote: set one with 'git -C ");
    QTest::newRow("two remotes") << QStringLiteral("two")
                                 << QStringLiteral("not pushed to the upstream: the branch 'main' has no upstream: set one");
    QTest::newRow("no repository") << QStringLiteral("folder")
                                   << QStringLiteral("--push: ");
}

void TstFleet::backupPushRefused()
{
    QFETCH(QString, setup);
    QFETCH(QString, error);
    std::vector<std::unique_ptr<CameraSim>> cameras;
    QVERIFY(startCameras(cameras, 1));
    QTemporaryDir dir;
    const QString upstream = dir.filePath(QStringLiteral("upstream.git"));
    const QString repo = dir.filePath(QStringLiteral("backups"));
    QStringList remotes;
    // The hook row needs a remote too, or the push would end before it reached the hook. "none"
    // and "folder" are left with an empty list.
    if (setup == QLatin1String("hook") || setup == QLatin1String("two"))
        remotes.append(QStringLiteral("origin"));
    if (setup == QLatin1String("two"))
        remotes.append(QStringLiteral("spare"));
    QVERIFY(makeBackupRepositories(dir, setup != QLatin1String("folder"), remotes));
    if (setup == QLatin1String("hook")) {
        // pre-receive runs on the receiving side before a branch is updated, so a failure there
        // refuses the push as a whole. It has to be executable, like any hook.
        const QString hook = upstream + QLatin1String("/hooks/pre-receive");
        QVERIFY(writeFile(hook, "#!/bin/sh\necho 'refused by the upstream' >&2\nexit 1\n"));
        QVERIFY(QFile::setPermissions(hook, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    const QString inventory = dir.filePath(QStringLiteral("site.ini"));
    QVERIFY(writeFile(inventory, QStringLiteral("lobby %1\n").arg(cameras[0]->address()).toUtf8()));
    const Run run = kestrune({QStringLiteral("backup"), QStringLiteral("-i"), inventory, QStringLiteral("-d"), repo,
                              QStringLiteral("-u"), User, QStringLiteral("--push"), QStringLiteral("--json")});
    // Status 8 is for a push that failed after the rest was done. It differs from 6, where the
    // commit itself was refused.
    QVERIFY2(run.status == 8, qPrintable(describe(run)));
    QCOMPARE(run.json().value(QStringLiteral("result")).toString(), QStringLiteral("not pushed"));
    QVERIFY2(run.err.contains(QLatin1String("kestrune: ") + error), qPrintable(run.err));
    if (setup == QLatin1String("hook"))
        QVERIFY2(run.err.contains(QLatin1String("refused by the upstream")), qPrintable(run.err));
    // The files are there, and committed where there is a repository.
    QVERIFY(readFile(QDir(repo).filePath(QStringLiteral("lobby.xml"))).contains("<Motion token="));
    // The commit stays in the repository, so the next run with --push can bring it to the
    // upstream.
    if (setup != QLatin1String("folder"))
        QCOMPARE(run.json().value(QStringLiteral("commit")).toString().size(), 40);
    QString branches;
    git(upstream, {QStringLiteral("branch")}, m_dir.path(), &branches);
    // No branch in the bare repository means that nothing arrived, not even from a push that was
    // reported as failed.
    QCOMPARE(branches, QString());
}

void TstFleet::wantedStatePerCamera_data()
{
    // The options of the three ways to apply. The empty list is the merge, which the checks below
    // recognise by isEmpty().
    QTest::addColumn<QStringList>("mode");
    QTest::newRow("merge") << QStringList();
    QTest::newRow("prune") << QStringList {QStringLiteral("--prune")};
    QTest::newRow("replace") << QStringList {QStringLiteral("--replace")};
}

void TstFleet::wantedStatePerCamera()
{
    // A folder of NAME.xml is each camera's wanted state: each camera ends as its own
    // apply of its file leaves a camera, one without a file is left alone and named, and
    // a second run sends nothing.
    QFETCH(QStringList, mode);
    QTemporaryDir dir;
    // The sample camera with one window more, which only --prune removes.
    QJsonObject sample = QJsonDocument::fromJson(readFile(QStringLiteral(KESTRUNE_TEST_DATA "/camera-sample.json"))).object();
    QJsonArray parameters = sample.value(QStringLiteral("parameters")).toArray();
    // Nine parameters make one window with the token M9. The source camera below is started from
    // the sample itself, so the wanted files do not contain it.
    for (const auto &parameter : Parameters {{QStringLiteral("Name"), QStringLiteral("extra")}, {QStringLiteral("Left"), QStringLiteral("0")},
                                             {QStringLiteral("Top"), QStringLiteral("5000")}, {QStringLiteral("Right"), QStringLiteral("4999")},
                                             {QStringLiteral("Bottom"), QStringLiteral("9999")},
                                             {QStringLiteral("WindowType"), QStringLiteral("include")},
                                             {QStringLiteral("Sensitivity"), QStringLiteral("50")},
                                             {QStringLiteral("History"), QStringLiteral("50")},
                                             {QStringLiteral("ObjectSize"), QStringLiteral("15")}})
        parameters.append(QJsonObject {{QStringLiteral("name"), QLatin1String("Motion.M9.") + parameter.first},
                                       {QStringLiteral("value"), parameter.second}});
    sample.insert(QStringLiteral("parameters"), parameters);
    const QString state = dir.filePath(QStringLiteral("state.json"));
    QVERIFY(writeFile(state, QJsonDocument(sample).toJson()));
    CameraSim source;
    QVERIFY(source.start({QStringLiteral("--state"), QStringLiteral(KESTRUNE_TEST_DATA "/camera-sample.json")}));
    const QString captured = dir.filePath(QStringLiteral("sample.xml"));
    QVERIFY(kestrune({QStringLiteral("capture"), QStringLiteral("--camera"), source.address(), QStringLiteral("-o"), captured}).status == 0);
    // Two cameras that want different things.
    const QByteArray wantedA = readFile(captured).replace(">front_door<", ">front_gate<");
    QByteArray wantedB = readFile(captured);
    // Replaces one occurrence and not all of them: indexOf() finds the first window with a History
    // of 90, and the length is that of the text found. Other windows with the same value keep it,
    // so b differs from the sample in one place.
    wantedB.replace(wantedB.indexOf("<Parameter name=\"History\">90<"), qstrlen("<Parameter name=\"History\">90<"),
                    "<Parameter name=\"History\">33<");
    QVERIFY(wantedA != wantedB);

    // Cameras 0 and 1 each changed alone, 2 to 4 over the inventory.
    CameraSim cameras;
    // Five cameras with the same state. Their addresses, ports and logs are told apart by
    // position, which the checks below use.
    QVERIFY(cameras.startMany(5, {QStringLiteral("--state"), state, QStringLiteral("--auth"), QStringLiteral("digest"),
                                  QStringLiteral("--user"), User},
                              Password));
    const QStringList addresses = cameras.addresses();
    const QString fileA = dir.filePath(QStringLiteral("a-alone.xml"));
    const QString fileB = dir.filePath(QStringLiteral("b-alone.xml"));
    QVERIFY(writeFile(fileA, wantedA));
    QVERIFY(writeFile(fileB, wantedB));
    const QStringList yes = QStringList {QStringLiteral("--user"), User, QStringLiteral("--yes")} + mode;
    // The model for the comparison: cameras 0 and 1 get one file each by a run of their own,
    // before the fleet touches the others.
    QCOMPARE(kestrune(QStringList {QStringLiteral("apply"), fileA, QStringLiteral("--camera"), addresses.at(0)} + yes).status, 0);
    QCOMPARE(kestrune(QStringList {QStringLiteral("apply"), fileB, QStringLiteral("--camera"), addresses.at(1)} + yes).status, 0);

    const QString folder = dir.filePath(QStringLiteral("wanted"));
    QVERIFY(QDir().mkpath(folder));
    // The file names are the camera names of the inventory. There is none for c, on purpose.
    QVERIFY(writeFile(folder + QStringLiteral("/a.xml"), wantedA));
    QVERIFY(writeFile(folder + QStringLiteral("/b.xml"), wantedB));
    const QString inventory = dir.filePath(QStringLiteral("inv"));
    QVERIFY(writeFile(inventory, QStringLiteral("a %1\nb %2\nc %3\n").arg(addresses.at(2), addresses.at(3), addresses.at(4)).toUtf8()));
    // The folder stands where a single file would. The same list serves apply, plan and diff, so
    // the three read the same wanted states.
    const QStringList fleet = QStringList {QStringLiteral("-i"), inventory, folder, QStringLiteral("--jobs"), QStringLiteral("3"),
                                           QStringLiteral("--user"), User};
    const Run first = kestrune(QStringList {QStringLiteral("apply")} + fleet + mode + QStringList {QStringLiteral("--yes")});
    QVERIFY2(first.status == 0, qPrintable(describe(first)));
    // A camera without a file is skipped and not failed: it is counted by itself, and the run
    // still ends with 0. Nothing was sent to it, which the camera's own log confirms.
    QVERIFY2(first.out.contains(QRegularExpression(QStringLiteral("\\nc +\\S+ +skipped +skipped: no c\\.xml in "))),
             qPrintable(first.out));
    QVERIFY2(first.out.endsWith(QLatin1String("3 cameras: 2 succeeded, 0 failed, 1 skipped\n")), qPrintable(first.out));
    QVERIFY(cameras.requestsOf(cameras.ports().at(4)).isEmpty());
    // Each camera as its own apply of its own file left a camera, object by object.
    const QByteArray aloneA = capturedText(dir, addresses.at(0));
    const QByteArray aloneB = capturedText(dir, addresses.at(1));
    // The two models have to differ, or a fleet that sent one file to both cameras would pass.
    QVERIFY(!aloneA.isEmpty() && aloneA != aloneB);
    QCOMPARE(capturedText(dir, addresses.at(2)), aloneA);
    QCOMPARE(capturedText(dir, addresses.at(3)), aloneB);
    // The additional window survives a merge and a --replace, and goes with --prune. The text is
    // that of a camera that was changed alone, so this checks the model itself.
    QCOMPARE(aloneA.contains(">extra<"), !mode.contains(QStringLiteral("--prune")));

    // Converged: nothing more to send, plan or tell.
    const int changes = changeRequests(cameras.requestsOf(cameras.ports().at(2)))
        + changeRequests(cameras.requestsOf(cameras.ports().at(3)));
    // The same command once more. The changes logged until now were counted just before, so that
    // the count after this run shows whether anything else was sent.
    const Run again = kestrune(QStringList {QStringLiteral("apply")} + fleet + mode
                               + QStringList {QStringLiteral("--yes"), QStringLiteral("--json")});
    QVERIFY2(again.status == 0, qPrintable(describe(again)));
    for (const QString &name : {QStringLiteral("a"), QStringLiteral("b")}) {
        const QJsonObject report = cameraEntry(again.json(), name).value(QStringLiteral("report")).toObject();
        QCOMPARE(report.value(QStringLiteral("sent")).toArray().size(), 0);
        // Each report names the file that was used for its camera, so a mix-up of the two would
        // show here.
        QCOMPARE(QFileInfo(report.value(QStringLiteral("file")).toString()).fileName(), name + QLatin1String(".xml"));
    }
    QCOMPARE(cameraEntry(again.json(), QStringLiteral("c")).value(QStringLiteral("result")).toString(), QStringLiteral("skipped"));
    QCOMPARE(again.json().value(QStringLiteral("summary")).toObject().value(QStringLiteral("skipped")).toInt(), 1);
    QCOMPARE(changeRequests(cameras.requestsOf(cameras.ports().at(2))) + changeRequests(cameras.requestsOf(cameras.ports().at(3))),
             changes);
    // A plan with the same files agrees with the apply: nothing is left to do for b.
    const Run plan = kestrune(QStringList {QStringLiteral("plan")} + fleet + mode + QStringList {QStringLiteral("--json")});
    QVERIFY2(plan.status == 0, qPrintable(describe(plan)));
    QCOMPARE(cameraEntry(plan.json(), QStringLiteral("b")).value(QStringLiteral("report")).toObject().value(QStringLiteral("planned")).toArray().size(),
             0);
    if (!mode.contains(QStringLiteral("--replace"))) {
        const Run diff = kestrune(QStringList {QStringLiteral("diff")} + fleet);
        // A diff looks at the whole camera, while a merge ignores what the file does not mention.
        // After a merge the additional window is therefore a difference, status 1, and after
        // --prune there is none.
        QCOMPARE(diff.status, mode.isEmpty() ? 1 : 0); // merged, the extra window is still there
    }
    QVERIFY(cameras.requestsOf(cameras.ports().at(4)).isEmpty());
}

void TstFleet::wantedFolderRefused()
{
    // A broken file of one camera stops the run before any camera is sent anything, and
    // a folder without any camera's file is refused.
    QTemporaryDir dir;
    CameraSim cameras;
    // No fault and no login: the cameras would accept whatever they were sent, so an empty log is
    // due to the tool.
    QVERIFY(cameras.startMany(2, {QStringLiteral("--state"), QStringLiteral(KESTRUNE_TEST_DATA "/camera-sample.json")}));
    const QString inventory = dir.filePath(QStringLiteral("inv"));
    QVERIFY(writeFile(inventory, QStringLiteral("a %1\nb %2\n").arg(cameras.addresses().at(0), cameras.addresses().at(1)).toUtf8()));
    const QString folder = dir.filePath(QStringLiteral("wanted"));
    QVERIFY(QDir().mkpath(folder));
    // The folder exists but holds no file yet. Skipping both cameras and reporting success would
    // hide a mistyped folder, so this is bad input.
    const Run empty = kestrune({QStringLiteral("apply"), QStringLiteral("-i"), inventory, folder, QStringLiteral("--yes")});
    QCOMPARE(empty.status, 2);
    QVERIFY2(empty.err.contains(QLatin1String("no camera of ")), qPrintable(empty.err));
    QVERIFY(kestrune({QStringLiteral("capture"), QStringLiteral("--camera"), cameras.addresses().at(0), QStringLiteral("-o"),
                      folder + QStringLiteral("/a.xml")})
                .status
            == 0);
    QVERIFY(writeFile(folder + QStringLiteral("/b.xml"), "<CameraConfiguration version=\"2\"><Motion"));
    // The capture for a.xml has left its listings in the log. They are cleared so that the log
    // shows the next run alone.
    cameras.clearLog();
    const Run broken = kestrune({QStringLiteral("apply"), QStringLiteral("-i"), inventory, folder, QStringLiteral("--yes")});
    QCOMPARE(broken.status, 2);
    // The message begins with the camera's name and goes on to its file. a has a good file and
    // comes first, and still gets no request.
    QVERIFY2(broken.err.startsWith(QLatin1String("kestrune: b: ")) && broken.err.contains(QLatin1String("b.xml")), qPrintable(broken.err));
    QVERIFY(cameras.requests().isEmpty());
}

void TstFleet::stagedRolloutStops_data()
{
    QTest::addColumn<QString>("maxFail");
    QTest::newRow("a number") << QStringLiteral("2");
    // 40 percent of 5 cameras are 2, so the row has to end like the one with the number.
    QTest::newRow("a percentage") << QStringLiteral("40%"); // of 5 cameras
}

void TstFleet::stagedRolloutStops()
{
    // Once two cameras failed no further camera is started; each failed camera was put
    // back from its backup, and the table says so.
    QFETCH(QString, maxFail);
    QTemporaryDir dir;
    CameraSim cameras;
    // Refuses a request that sets a value to "refused", and no other. Whether a camera fails is
    // thus decided by the text of its wanted file.
    QVERIFY(cameras.startMany(5, {QStringLiteral("--state"), QStringLiteral(KESTRUNE_TEST_DATA "/camera-sample.json"),
                                  QStringLiteral("--fault"), QStringLiteral("=refused=status:500")}));
    const QStringList addresses = cameras.addresses();
    const QString folder = dir.filePath(QStringLiteral("wanted"));
    QVERIFY(QDir().mkpath(folder));
    const QString sample = dir.filePath(QStringLiteral("sample.xml"));
    QVERIFY(kestrune({QStringLiteral("capture"), QStringLiteral("--camera"), addresses.at(0), QStringLiteral("-o"), sample}).status == 0);
    // The cameras start alike, so this one capture is the state that each of them has to return
    // to.
    const QByteArray before = readFile(sample);
    QByteArray inventory;
    const QStringList names = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"), QStringLiteral("e")};
    for (int i = 0; i < 5; ++i) {
        // b and c want a window name their camera refuses: one of their updates fails.
        QByteArray wanted = QByteArray(before).replace(">front_door<", ">front_gate<");
        // b and c get two changes: the new name that the camera accepts and one that it refuses.
        // With one of them already made when the other fails, there is something to roll back.
        if (i == 1 || i == 2)
            wanted.replace(">a=b<", ">refused<");
        QVERIFY(writeFile(folder + QLatin1Char('/') + names.at(i) + QLatin1String(".xml"), wanted));
        inventory += (names.at(i) + QLatin1Char(' ') + addresses.at(i) + QLatin1Char('\n')).toUtf8();
    }
    QVERIFY(writeFile(dir.filePath(QStringLiteral("inv")), inventory));
    cameras.clearLog();
    // -v stands last so that the second run can leave it off by taking the first eight entries. No
    // --jobs is given, so the cameras run one after the other and the count of failures is up to
    // date before each start.
    const QStringList command = {QStringLiteral("apply"), QStringLiteral("-i"), dir.filePath(QStringLiteral("inv")), folder,
                                 QStringLiteral("--yes"), QStringLiteral("--max-fail"), maxFail, QStringLiteral("--rollback-on-failure"),
                                 QStringLiteral("-v")};
    const Run table = kestrune(command);
    QVERIFY2(table.status == 4, qPrintable(describe(table)));
    const QStringList lines = table.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The header, five cameras and the count. Camera i is in line i + 1.
    QCOMPARE(lines.size(), 7);
    QVERIFY2(lines.at(1).contains(QLatin1String(" ok ")), qPrintable(lines.at(1)));
    // d and e would have succeeded. Their lines give the reason why they were not tried.
    for (int i : {4, 5})
        QVERIFY2(lines.at(i).contains(QRegularExpression(QStringLiteral(" not started +not started: stopped after 2 failures$"))),
                 qPrintable(lines.at(i)));
    // Cameras that were not started count as failed: b and c that failed, plus d and e, make 4.
    QCOMPARE(lines.last(), QStringLiteral("5 cameras: 1 succeeded, 4 failed"));
    for (int i : {3, 4})
        QVERIFY(cameras.requestsOf(cameras.ports().at(i)).isEmpty());

    // The same run's document: the rollbacks, named in the table and by -v.
    const Run run = kestrune(command.mid(0, 8) + QStringList {QStringLiteral("--json")});
    QCOMPARE(run.status, 4);
    for (int i : {1, 2}) {
        const QJsonObject entry = cameraEntry(run.json(), names.at(i));
        const QJsonObject rollback = entry.value(QStringLiteral("report")).toObject().value(QStringLiteral("rollback")).toObject();
        QCOMPARE(rollback.value(QStringLiteral("result")).toString(), QStringLiteral("ok"));
        // The table's line names the backup the camera was put back from.
        const QString line = lines.at(i + 1);
        // The path of the backup is the rest of the line after these words, so it can be cut out
        // and the file opened.
        const qsizetype at = line.indexOf(QLatin1String("; rolled back to "));
        QVERIFY2(line.startsWith(names.at(i) + QLatin1Char(' ')) && at > 0, qPrintable(line));
        // The camera as it was, after the backup's own record of whose it is.
        QVERIFY(readFile(line.mid(at + qstrlen("; rolled back to "))).endsWith(before));
        // The summary and the report of the second run have to name the same backup. It is not the
        // one of the first run, whose path came from the table.
        QVERIFY2(entry.value(QStringLiteral("summary")).toString().endsWith(QLatin1String("; rolled back to ")
                                                                            + rollback.value(QStringLiteral("backup")).toString()),
                 qPrintable(entry.value(QStringLiteral("summary")).toString()));
        QVERIFY2(table.err.contains(QStringLiteral("%1: rolled back: %2 holds ").arg(names.at(i), addresses.at(i))), qPrintable(table.err));
        // Put back as it was, object by object.
        QCOMPARE(capturedText(dir, addresses.at(i)), before);
    }
    // One of the cameras that were not started, as proof that it is unchanged.
    QCOMPARE(capturedText(dir, addresses.at(3)), before);
}

void TstFleet::serialBatches_data()
{
    QTest::addColumn<QString>("serial");
    QTest::newRow("numbers") << QStringLiteral("1,2");
    // 20 percent of 5 cameras are 1 and 40 percent are 2, so both rows give the same batches.
    QTest::newRow("percentages") << QStringLiteral("20%,40%"); // of 5 cameras
}

void TstFleet::serialBatches()
{
    // Batches of 1, 2, then 2 again: no camera of a batch is sent anything before every
    // camera of the batch before it has ended, read back included.
    QFETCH(QString, serial);
    QTemporaryDir dir;
    CameraSim cameras;
    QVERIFY(cameras.startMany(5, {QStringLiteral("--state"), QStringLiteral(KESTRUNE_TEST_DATA "/camera-sample.json")}));
    const QStringList addresses = cameras.addresses();
    const QString file = dir.filePath(QStringLiteral("wanted.xml"));
    QVERIFY(kestrune({QStringLiteral("capture"), QStringLiteral("--camera"), addresses.at(0), QStringLiteral("-o"), file}).status == 0);
    // A change for every camera, so that each of them is read, changed and read back, and has
    // entries in the log to be placed.
    QVERIFY(writeFile(file, readFile(file).replace(">front_door<", ">front_gate<")));
    QByteArray inventory;
    for (int i = 0; i < 5; ++i)
        inventory += QStringLiteral("cam%1 %2\n").arg(i).arg(addresses.at(i)).toUtf8();
    QVERIFY(writeFile(dir.filePath(QStringLiteral("inv")), inventory));
    cameras.clearLog();
    // Five jobs would let all the cameras run at once. It is the batches alone that hold them
    // back. Two sizes are given for three batches: the last size is used again until no camera is
    // left, 1 + 2 + 2 = 5.
    const Run run = kestrune({QStringLiteral("apply"), file, QStringLiteral("-i"), dir.filePath(QStringLiteral("inv")), QStringLiteral("--yes"),
                              QStringLiteral("--jobs"), QStringLiteral("5"), QStringLiteral("--serial"), serial});
    QVERIFY2(run.status == 0, qPrintable(describe(run)));
    // The log of all five, in the order the cameras answered.
    QFile log(cameras.logPath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    QList<int> order;
    for (const QByteArray &line : log.readAll().split('\n')) {
        // The fourth field of a log line is the port of the camera that answered. Its position in
        // ports() is the number of the camera, so @p order becomes a list such as 0, 0, 0, 2, 1, 2
        // and so on.
        if (!line.isEmpty())
            order.append(cameras.ports().indexOf(line.split('\t').value(3).toInt()));
    }
    // The first and the last time that a camera appears in the order, which together mark the
    // stretch in which it was at work.
    const auto first = [&order](int camera) { return order.indexOf(camera); };
    const auto last = [&order](int camera) { return order.lastIndexOf(camera); };
    // Each camera has to appear, because indexOf() gives -1 for one that does not, and that would
    // satisfy some of the comparisons below without meaning anything.
    for (int camera = 0; camera < 5; ++camera)
        QVERIFY(first(camera) >= 0);
    // Camera 0 is done before 1 or 2 begins. Within a batch the order is free, so for the next
    // step the later end of 1 and 2 is held against the earlier beginning of 3 and 4.
    QVERIFY(last(0) < first(1) && last(0) < first(2));
    QVERIFY(qMax(last(1), last(2)) < qMin(first(3), first(4)));
    // The file is checked along with the cameras: if the renaming above had found nothing to
    // replace, the run would have changed nothing.
    for (int camera = 0; camera < 5; ++camera)
        QVERIFY(readFile(file).contains(">front_gate<") && capturedText(dir, addresses.at(camera)).contains(">front_gate<"));
}

// With one descriptor kept for each camera, 1100 would not fit under 1024. At most 256 cameras run
// at a time, so there is room to spare as long as finished ones give theirs back.
void TstFleet::manyCamerasUnderTheDescriptorLimit()
{
    // More cameras than the process may open descriptors, all captured: a camera's
    // connection goes when its capture ends.
    everyCameraSavedUnder(1100, 1024, QStringLiteral("capture"), 256);
}

void TstFleet::descriptorsFollowJobs()
{
    // A run holds a connection per running camera and a few dozen descriptors more (its
    // threads' wake-ups, its save workers' files, connections of cameras just done whose
    // closing waits for a busy machine), not one per camera reached, nor two per running one.
    const int jobs = 64;
    // On a machine with 8 threads the limit is 64 + 64 + 8 = 136. That is well below the 300
    // cameras, so keeping a connection for each would fail, and two for each of the 64 running
    // ones would leave 8 for everything else. A backup is used, since it opens files as well as
    // connections.
    everyCameraSavedUnder(300, jobs + 64 + QThread::idealThreadCount(), QStringLiteral("backup"), jobs);
}

// Makes a main() with an application object that needs no display. The class stands in this source
// file and not in a header, so the generated moc code has to be included after it.
QTEST_GUILESS_MAIN(TstFleet)

#include "tst_fleet.moc"
