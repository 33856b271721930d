// What a backup run leaves for whoever watches it (stderr under --quiet, the metrics
// file, the record in git), and what it refuses: folders others can write to, links in
// its way, a detached HEAD, a secrets file that git would take; git's children without
// the camera's password, a push that an interrupt ends.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <signal.h>
#include <sys/stat.h>

#include "camerasim.h"
#include "testutil.h"

namespace {

const QString User = QStringLiteral("admin");
const QString Password = QStringLiteral("Run%record pass!");

using Run = ProgramRun;

// The tool's environment: the password in KESTRUNE_PASSWORD, git reading only the
// test's own settings.
QProcessEnvironment environment(const QString &home)
{
    QProcessEnvironment env = toolEnvironment();
    env.insert(QStringLiteral("KESTRUNE_PASSWORD"), Password);
    setTestHome(env, home);
    env.insert(QStringLiteral("KESTRUNE_BACKUP_DIR"), home + QLatin1String("/backups"));
    return env;
}

bool isRegularFile(const QString &path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode);
}

int modeOf(const QString &path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

// Whether the process runs, a zombie not counted (nobody may reap an orphan here).
bool running(pid_t pid)
{
    if (::kill(pid, 0) != 0)
        return false;
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype end = stat.lastIndexOf(')');
    return end < 0 || stat.mid(end + 2, 1) != "Z";
}

bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// A script for a git hook.
bool writeHook(const QString &path, const QByteArray &body)
{
    return writeFile(path, "#!/bin/sh\n" + body) && setMode(path, 0755);
}

} // namespace

class TstBackupRuns : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void quietNamesEveryFailure();
    void metricsOfEachRun();
    void recordWithoutAnyCommit();
    void detachedHeadRefused();
    void secretsFileKeptOutOfGit_data();
    void secretsFileKeptOutOfGit();
    void secretsNeverInTheCamerasFile_data();
    void secretsNeverInTheCamerasFile();
    void gitGetsNoPassword();
    void pushEndsAtSigterm();
    void linksRefusedNotFollowed();
    void foldersOthersCanWrite_data();
    void foldersOthersCanWrite();
    void reportEscapesCommitSubjects();

private:
    // A camera with an event server that has a password, the login admin / Password.
    bool startCamera(CameraSim &camera)
    {
        const QString state = m_dir.filePath(QStringLiteral("state.json"));
        if (!QFile::exists(state)
            && !writeCameraState(state, {{QStringLiteral("Image.I0.Appearance.Resolution"), QStringLiteral("1920x1080")},
                                         {QStringLiteral("EventServers.TCP.T0.Name"), QStringLiteral("Recorder")},
                                         {QStringLiteral("EventServers.TCP.T0.Address"), QStringLiteral("recorder.example")},
                                         {QStringLiteral("EventServers.TCP.T0.Port"), QStringLiteral("9000")},
                                         {QStringLiteral("EventServers.TCP.T0.Password"), QStringLiteral("rec0rder")}}))
            return false;
        return camera.start({QStringLiteral("--state"), state, QStringLiteral("--auth"), QStringLiteral("digest"),
                             QStringLiteral("--user"), User},
                            Password);
    }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    Run kestrune(const QStringList &arguments) const
    {
        QProcess process;
        start(process, arguments);
        return finishProgram(process);
    }
    void start(QProcess &process, const QStringList &arguments) const
    {
        process.setProcessEnvironment(environment(m_dir.path()));
        process.start(QStringLiteral(KESTRUNE_CLI_BIN), arguments);
        process.waitForStarted(10000);
        process.closeWriteChannel();
    }
    // An inventory of the given NAME ADDRESS lines.
    QString inventory(const QTemporaryDir &dir, const QStringList &lines) const
    {
        const QString file = dir.filePath(QStringLiteral("site.ini"));
        return writeFile(file, lines.join(QLatin1Char('\n')).toUtf8() + '\n') ? file : QString();
    }
    QStringList backup(const QString &inventory, const QString &into) const
    {
        return {QStringLiteral("backup"), QStringLiteral("--inventory"), inventory, QStringLiteral("--into"), into,
                QStringLiteral("--user"), User};
    }
    // DIR/repo, a git work tree with DIR/upstream.git, a bare repository, as its remote.
    QString makeRepository(const QTemporaryDir &dir, bool withRemote = false) const
    {
        const QString repo = dir.filePath(QStringLiteral("repo"));
        if (!QDir().mkpath(repo) || !setMode(repo, 0700) || git(repo, {QStringLiteral("init"), QStringLiteral("-q")}, m_dir.path()) != 0)
            return QString();
        if (withRemote
            && (git(dir.path(), {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("--bare"), QStringLiteral("upstream.git")},
                    m_dir.path())
                    != 0
                || git(repo, {QStringLiteral("remote"), QStringLiteral("add"), QStringLiteral("origin"),
                              dir.filePath(QStringLiteral("upstream.git"))},
                       m_dir.path())
                    != 0))
            return QString();
        return repo;
    }

    QTemporaryDir m_dir;
};

void TstBackupRuns::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(writeFile(path(QStringLiteral("gitconfig")),
                      "[user]\n\tname = Backup Test\n\temail = backup@test.invalid\n[init]\n\tdefaultBranch = main\n"));
}

// With --quiet nothing but errors is printed, and a camera that failed is one: named on
// stderr with its reason, so that cron mails it.
void TstBackupRuns::quietNamesEveryFailure()
{
    CameraSim camera;
    QVERIFY(startCamera(camera));
    QTemporaryDir dir;
    const QString list = inventory(dir, {QStringLiteral("lobby ") + camera.address(), QStringLiteral("gone ") + closedAddress()});
    const Run run = kestrune(backup(list, dir.filePath(QStringLiteral("into"))) + QStringList {QStringLiteral("--quiet")});
    QVERIFY2(run.status == 4, qPrintable(describe(run)));
    QCOMPARE(run.out, QString());
    QVERIFY2(run.err.contains(QRegularExpression(QStringLiteral("kestrune: gone \\(127\\.0\\.0\\.1:\\d+\\): \\S.*: \\S"))),
             qPrintable(run.err));
    QVERIFY2(!run.err.contains(QLatin1String("lobby")), qPrintable(run.err));
}

// --metrics writes the run for node_exporter's textfile collector: per camera whether it
// changed and failed and when it was last captured whole (kept from the run before for a
// camera that failed now), and the run's duration; in one step, readable by the
// collector's user, and never through a link at its name.
void TstBackupRuns::metricsOfEachRun()
{
    CameraSim camera;
    QVERIFY(startCamera(camera));
    QTemporaryDir dir;
    const QString metrics = dir.filePath(QStringLiteral("textfile/kestrune.prom"));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("textfile"))));
    QVERIFY(setMode(dir.filePath(QStringLiteral("textfile")), 0755));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("outside.prom")), "kept\n"));
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("outside.prom")), metrics));
    const QString into = makeRepository(dir);
    QVERIFY(!into.isEmpty());
    QString list = inventory(dir, {QStringLiteral("lobby ") + camera.address(), QStringLiteral("gone ") + closedAddress()});
    Run run = kestrune(backup(list, dir.filePath(QStringLiteral("elsewhere"))) + QStringList {QStringLiteral("--metrics"), metrics});
    QVERIFY2(run.status == 4, qPrintable(describe(run)));
    QVERIFY2(run.err.contains(QLatin1String("the metrics are not written: ")) && run.err.contains(QLatin1String("symbolic link")),
             qPrintable(run.err));
    QCOMPARE(readFile(dir.filePath(QStringLiteral("outside.prom"))), QByteArray("kept\n"));
    QVERIFY(QFileInfo(metrics).isSymLink());
    QVERIFY(QFile::remove(metrics));

    run = kestrune(backup(list, into) + QStringList {QStringLiteral("--metrics"), metrics});
    QVERIFY2(run.status == 4, qPrintable(describe(run)));
    QVERIFY(isRegularFile(metrics));
    QCOMPARE(modeOf(metrics), 0644);
    QString text = QString::fromUtf8(readFile(metrics));
    const QString lobby = QStringLiteral("{camera=\"lobby\",address=\"%1\"}").arg(camera.address());
    const QRegularExpression success(QStringLiteral("\\nkestrune_backup_last_success_timestamp_seconds%1 (\\d+)\\n")
                                         .arg(QRegularExpression::escape(lobby)));
    const QRegularExpressionMatch first = success.match(text);
    QVERIFY2(first.hasMatch(), qPrintable(text));
    QVERIFY2(!text.contains(QLatin1String("kestrune_backup_last_success_timestamp_seconds{camera=\"gone\"")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("\nkestrune_backup_changed%1 1\n").arg(lobby)), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("\nkestrune_backup_failed%1 0\n").arg(lobby)), qPrintable(text));
    QVERIFY2(text.contains(QRegularExpression(QStringLiteral("\\nkestrune_backup_failed\\{camera=\"gone\",address=\"[^\"]+\"\\} 1\\n"))),
             qPrintable(text));
    QVERIFY2(text.contains(QRegularExpression(QStringLiteral("\\nkestrune_backup_run_duration_seconds \\d+\\.\\d+\\n"))), qPrintable(text));
    QVERIFY2(text.contains(QLatin1String("\nkestrune_backup_run_exit_status 4\n")), qPrintable(text));
    QVERIFY(text.contains(QLatin1String("# TYPE kestrune_backup_failed gauge\n")));

    // The camera unchanged: not changed. Then unreachable: failed, its last good capture kept.
    run = kestrune(backup(list, into) + QStringList {QStringLiteral("--metrics"), metrics});
    QVERIFY2(run.status == 4, qPrintable(describe(run)));
    text = QString::fromUtf8(readFile(metrics));
    QVERIFY2(text.contains(QStringLiteral("\nkestrune_backup_changed%1 0\n").arg(lobby)), qPrintable(text));
    const QRegularExpressionMatch second = success.match(text);
    QVERIFY2(second.hasMatch() && second.captured(1).toLongLong() >= first.captured(1).toLongLong(), qPrintable(text));
    // Stopped, its port stays held by the test: no camera started meanwhile answers there.
    const QString address = camera.address();
    camera.stop();
    run = kestrune(backup(list, into) + QStringList {QStringLiteral("--metrics"), metrics});
    QVERIFY2(run.status == 5, qPrintable(describe(run)));
    text = QString::fromUtf8(readFile(metrics));
    QVERIFY2(text.contains(QStringLiteral("\nkestrune_backup_failed{camera=\"lobby\",address=\"%1\"} 1\n").arg(address)), qPrintable(text));
    const QRegularExpressionMatch kept = success.match(text);
    QVERIFY2(kept.hasMatch(), qPrintable(text));
    QCOMPARE(kept.captured(1), second.captured(1));
    QCOMPARE(QDir(dir.filePath(QStringLiteral("textfile"))).entryList(QDir::Files | QDir::Hidden), QStringList {QStringLiteral("kestrune.prom")});
}

// A run in a repository without any commit, where no camera could be captured, still
// leaves its record in git: a commit of nothing but its message, naming the cameras.
void TstBackupRuns::recordWithoutAnyCommit()
{
    QTemporaryDir dir;
    const QString into = makeRepository(dir);
    QVERIFY(!into.isEmpty());
    const QString list = inventory(dir, {QStringLiteral("gone ") + closedAddress()});
    const Run run = kestrune(backup(list, into));
    QVERIFY2(run.status == 5, qPrintable(describe(run)));
    QString message;
    QCOMPARE(git(into, {QStringLiteral("log"), QStringLiteral("-1"), QStringLiteral("--format=%B")}, m_dir.path(), &message), 0);
    QVERIFY2(message.startsWith(QLatin1String("Backup: no camera captured\n\n")) && message.contains(QLatin1String("\ngone: ")),
             qPrintable(message));
    QString files;
    git(into, {QStringLiteral("ls-files")}, m_dir.path(), &files);
    QCOMPARE(files, QString());
}

// A repository with a detached HEAD is refused before any camera is asked: a commit
// there would be on no branch.
void TstBackupRuns::detachedHeadRefused()
{
    CameraSim camera;
    QVERIFY(startCamera(camera));
    QTemporaryDir dir;
    const QString into = makeRepository(dir);
    QVERIFY(!into.isEmpty());
    QCOMPARE(git(into, {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("--allow-empty"), QStringLiteral("-m"),
                        QStringLiteral("start")},
                 m_dir.path()),
             0);
    QCOMPARE(git(into, {QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("--detach")}, m_dir.path()), 0);
    QString head;
    git(into, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")}, m_dir.path(), &head);
    camera.clearLog();
    const Run run = kestrune(backup(inventory(dir, {QStringLiteral("lobby ") + camera.address()}), into));
    QVERIFY2(run.status == 2, qPrintable(describe(run)));
    QVERIFY2(run.err.contains(QLatin1String("HEAD is detached")) && run.err.contains(QLatin1String("git -C ")), qPrintable(run.err));
    QCOMPARE(camera.requests(), QStringList());
    QString after;
    git(into, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")}, m_dir.path(), &after);
    QCOMPARE(after, head);
    QVERIFY(!QFile::exists(QDir(into).filePath(QStringLiteral("lobby.xml"))));
}

void TstBackupRuns::secretsFileKeptOutOfGit_data()
{
    QTest::addColumn<QByteArray>("ignore");  // .gitignore before the run
    QTest::addColumn<bool>("tracked");       // lobby.secrets is in the index
    QTest::addColumn<QString>("refusal");    // what the refusal says, or empty: the run goes ahead

    QTest::newRow("a rule with leading spaces, which git does not match") << QByteArray("  *.secrets\n") << false << QString();
    QTest::newRow("a later rule that lets the file in") << QByteArray("*.secrets\n!lobby.secrets\n") << false
                                                        << QStringLiteral("echo \"*.secrets\" >> ");
    QTest::newRow("the file tracked") << QByteArray("*.secrets\n") << true << QStringLiteral("rm --cached -- lobby.secrets");
}

// Whether git keeps a camera's secrets file out is asked of git: a file it would take is
// refused before any camera is asked, with the command that mends it, and a tracked one
// keeps what it holds. Otherwise the camera's password is in the secrets file and in no
// commit.
void TstBackupRuns::secretsFileKeptOutOfGit()
{
    QFETCH(QByteArray, ignore);
    QFETCH(bool, tracked);
    QFETCH(QString, refusal);
    CameraSim camera;
    QVERIFY(startCamera(camera));
    QTemporaryDir dir;
    const QString into = makeRepository(dir);
    QVERIFY(!into.isEmpty());
    QVERIFY(writeFile(QDir(into).filePath(QStringLiteral(".gitignore")), ignore));
    const QString secrets = QDir(into).filePath(QStringLiteral("lobby.secrets"));
    if (tracked) {
        QVERIFY(writeFile(secrets, "# mine\n"));
        QCOMPARE(git(into, {QStringLiteral("add"), QStringLiteral("-f"), QStringLiteral("lobby.secrets")}, m_dir.path()), 0);
        QCOMPARE(git(into, {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("mine")}, m_dir.path()), 0);
    }
    camera.clearLog();
    const Run run = kestrune(backup(inventory(dir, {QStringLiteral("lobby ") + camera.address()}), into));
    if (!refusal.isEmpty()) {
        QVERIFY2(run.status == 2, qPrintable(describe(run)));
        QVERIFY2(run.err.contains(QLatin1String("lobby.secrets")) && run.err.contains(refusal), qPrintable(run.err));
        QCOMPARE(camera.requests(), QStringList());
        QCOMPARE(QFile::exists(secrets), tracked);
        if (tracked)
            QCOMPARE(readFile(secrets), QByteArray("# mine\n"));
        return;
    }
    QVERIFY2(run.status == 0, qPrintable(describe(run)));
    QVERIFY2(readFile(secrets).contains("rec0rder"), readFile(secrets).constData());
    QCOMPARE(git(into, {QStringLiteral("check-ignore"), QStringLiteral("-q"), QStringLiteral("lobby.secrets")}, m_dir.path()), 0);
    QString everything;
    git(into, {QStringLiteral("log"), QStringLiteral("-p"), QStringLiteral("--all")}, m_dir.path(), &everything);
    QVERIFY(everything.contains(QLatin1String("lobby.xml")));
    QVERIFY(!everything.contains(QLatin1String("rec0rder")));
}

void TstBackupRuns::secretsNeverInTheCamerasFile_data()
{
    QTest::addColumn<bool>("earlierRun");
    QTest::newRow("first run") << false;
    QTest::newRow("after a run") << true;
}

// The camera's file never holds a readable secret, not even between the capture and its
// secrets file: a run whose secrets file cannot be written (here a folder stands at its
// name) leaves no password in the repository folder, and the camera's earlier file as it was.
void TstBackupRuns::secretsNeverInTheCamerasFile()
{
    QFETCH(bool, earlierRun);
    CameraSim camera;
    QVERIFY(startCamera(camera));
    QTemporaryDir dir;
    const QString into = makeRepository(dir);
    QVERIFY(!into.isEmpty());
    const QString site = inventory(dir, {QStringLiteral("lobby ") + camera.address()});
    const QString file = QDir(into).filePath(QStringLiteral("lobby.xml"));
    const QString secrets = QDir(into).filePath(QStringLiteral("lobby.secrets"));
    QByteArray earlier;
    if (earlierRun) {
        const Run first = kestrune(backup(site, into));
        QVERIFY2(first.status == 0, qPrintable(describe(first)));
        earlier = readFile(file);
        QVERIFY(earlier.contains("${secret:"));
        QVERIFY(QFile::remove(secrets));
    }
    QVERIFY(QDir().mkdir(secrets));

    const Run run = kestrune(backup(site, into));
    QVERIFY2(run.status != 0, qPrintable(describe(run)));
    QVERIFY2(run.out.contains(QLatin1String("secrets not separated")), qPrintable(describe(run)));
    QCOMPARE(QFile::exists(file), earlierRun);
    if (earlierRun)
        QCOMPARE(readFile(file), earlier);
    const QStringList left = QDir(into).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : left)
        QVERIFY2(!readFile(QDir(into).filePath(name)).contains("rec0rder"), qPrintable(name));
    QCOMPARE(left, QStringList {QStringLiteral(".gitignore")} + (earlierRun ? QStringList {QStringLiteral("lobby.xml")} : QStringList()));
}

// git, its hooks and a local remote's hooks see no camera password in their environment.
void TstBackupRuns::gitGetsNoPassword()
{
    CameraSim camera;
    QVERIFY(startCamera(camera));
    QTemporaryDir dir;
    const QString into = makeRepository(dir, true);
    QVERIFY(!into.isEmpty());
    const QString local = dir.filePath(QStringLiteral("local-hook.env"));
    const QString remote = dir.filePath(QStringLiteral("remote-hook.env"));
    QVERIFY(writeHook(QDir(into).filePath(QStringLiteral(".git/hooks/pre-commit")), "env > '" + local.toUtf8() + "'\n"));
    QVERIFY(writeHook(dir.filePath(QStringLiteral("upstream.git/hooks/pre-receive")),
                      "cat > /dev/null\nenv > '" + remote.toUtf8() + "'\n"));
    const Run run = kestrune(backup(inventory(dir, {QStringLiteral("lobby ") + camera.address()}), into)
                             + QStringList {QStringLiteral("--push")});
    QVERIFY2(run.status == 0, qPrintable(describe(run)));
    for (const QString &file : {local, remote}) {
        const QByteArray seen = readFile(file);
        QVERIFY2(seen.contains("HOME="), qPrintable(file));
        QVERIFY2(!seen.contains("KESTRUNE_PASSWORD") && !seen.contains(Password.toUtf8()), seen.constData());
    }
}

// A push that hangs (here a remote's hook that never ends) is ended by SIGTERM, with what
// it started, and the run exits 143; the commit stays.
void TstBackupRuns::pushEndsAtSigterm()
{
    CameraSim camera;
    QVERIFY(startCamera(camera));
    QTemporaryDir dir;
    const QString into = makeRepository(dir, true);
    QVERIFY(!into.isEmpty());
    const QString started = dir.filePath(QStringLiteral("hook.pid"));
    QVERIFY(writeHook(dir.filePath(QStringLiteral("upstream.git/hooks/pre-receive")),
                      "echo $$ > '" + started.toUtf8() + ".new' && mv '" + started.toUtf8() + ".new' '" + started.toUtf8()
                          + "'\nexec sleep 600\n"));
    QProcess process;
    start(process, backup(inventory(dir, {QStringLiteral("lobby ") + camera.address()}), into) + QStringList {QStringLiteral("--push")});
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(started), 60000);
    const pid_t hook = pid_t(readFile(started).trimmed().toInt());
    QVERIFY(hook > 0);
    QCOMPARE(::kill(pid_t(process.processId()), SIGTERM), 0);
    const Run run = finishProgram(process);
    QVERIFY2(run.status == 143, qPrintable(describe(run)));
    QVERIFY2(run.err.contains(QLatin1String("not pushed")), qPrintable(run.err));
    QTRY_VERIFY_WITH_TIMEOUT(!running(hook), 30000);
    QString files;
    git(into, {QStringLiteral("show"), QStringLiteral("--name-only"), QStringLiteral("--format="), QStringLiteral("HEAD")}, m_dir.path(),
        &files);
    QVERIFY2(files.contains(QLatin1String("lobby.xml")), qPrintable(files));
}

// The report site's pages and the run record are written as new files renamed into
// place: a link planted at their names is refused and left as it is, and what it points
// at stays.
void TstBackupRuns::linksRefusedNotFollowed()
{
    CameraSim camera;
    QVERIFY(startCamera(camera));
    QTemporaryDir dir;
    const QString into = makeRepository(dir);
    QVERIFY(!into.isEmpty());
    const QString site = dir.filePath(QStringLiteral("site"));
    QVERIFY(QDir().mkdir(site) && setMode(site, 0755));
    const QString outside = dir.filePath(QStringLiteral("outside"));
    QVERIFY(writeFile(outside, "kept\n"));
    const QString record = QDir(into).filePath(QStringLiteral(".git/kestrune-run.json"));
    const QString index = QDir(site).filePath(QStringLiteral("index.html"));
    const QString page = QDir(site).filePath(QStringLiteral("camera-lobby.html"));
    for (const QString &link : {record, index, page})
        QVERIFY(QFile::link(outside, link));
    const QStringList run = backup(inventory(dir, {QStringLiteral("lobby ") + camera.address()}), into)
        + QStringList {QStringLiteral("--report"), site};
    Run refused = kestrune(run);
    QVERIFY2(refused.status == 2, qPrintable(describe(refused)));
    QVERIFY2(refused.err.contains(QStringLiteral("the run is not recorded for the report: %1: it is a symbolic link").arg(record)),
             qPrintable(refused.err));
    QVERIFY2(refused.err.contains(QStringLiteral("the report is not written: %1: it is a symbolic link").arg(page)),
             qPrintable(refused.err));
    QCOMPARE(readFile(outside), QByteArray("kept\n"));
    QVERIFY(QFileInfo(record).isSymLink() && QFileInfo(page).isSymLink() && QFileInfo(index).isSymLink());

    // Without the links, the same run writes both, as regular files.
    for (const QString &link : {record, index, page})
        QVERIFY(QFile::remove(link));
    const Run written = kestrune(run);
    QVERIFY2(written.status == 0, qPrintable(describe(written)));
    for (const QString &file : {record, index, page}) {
        QVERIFY2(isRegularFile(file), qPrintable(file));
        QVERIFY(readFile(file).contains("lobby"));
    }
    QCOMPARE(readFile(outside), QByteArray("kept\n"));
}

void TstBackupRuns::foldersOthersCanWrite_data()
{
    QTest::addColumn<QString>("which"); // "into" or "site"
    QTest::addColumn<int>("mode");
    QTest::newRow("backup folder 0777") << QStringLiteral("into") << 0777;
    QTest::newRow("backup folder, sticky 1777") << QStringLiteral("into") << 01777;
    QTest::newRow("backup folder 0775") << QStringLiteral("into") << 0775;
    QTest::newRow("report site 0777") << QStringLiteral("site") << 0777;
    QTest::newRow("report site, sticky 1777") << QStringLiteral("site") << 01777;
}

// A backup folder, or a report site, that other users can write to (sticky or not) is
// refused: the backup before any camera is asked, the site before any page is written.
void TstBackupRuns::foldersOthersCanWrite()
{
    QFETCH(QString, which);
    QFETCH(int, mode);
    CameraSim camera;
    QVERIFY(startCamera(camera));
    QTemporaryDir dir;
    const QString into = dir.filePath(QStringLiteral("into"));
    const QString site = dir.filePath(QStringLiteral("site"));
    QVERIFY(QDir().mkdir(into) && QDir().mkdir(site));
    QVERIFY(setMode(which == QLatin1String("into") ? into : site, mode_t(mode)));
    camera.clearLog();
    const Run run = kestrune(backup(inventory(dir, {QStringLiteral("lobby ") + camera.address()}), into)
                             + QStringList {QStringLiteral("--report"), site});
    QVERIFY2(run.status == 2, qPrintable(describe(run)));
    QVERIFY2(run.err.contains(QLatin1String("could put files or links in it")) && run.err.contains(QLatin1String("chmod go-w")),
             qPrintable(run.err));
    QCOMPARE(QDir(site).entryList(QDir::Files | QDir::Hidden), QStringList());
    if (which == QLatin1String("into")) {
        QCOMPARE(camera.requests(), QStringList());
        QCOMPARE(QDir(into).entryList(QDir::Files | QDir::Hidden), QStringList());
    } else {
        QVERIFY(QFile::exists(QDir(into).filePath(QStringLiteral("lobby.xml"))));
    }
}

// A commit subject of markup in the report's history is shown as text, never as markup.
void TstBackupRuns::reportEscapesCommitSubjects()
{
    CameraSim camera;
    QVERIFY(startCamera(camera));
    QTemporaryDir dir;
    const QString into = makeRepository(dir);
    QVERIFY(!into.isEmpty());
    const QStringList run = backup(inventory(dir, {QStringLiteral("lobby ") + camera.address()}), into);
    Run first = kestrune(run);
    QVERIFY2(first.status == 0, qPrintable(describe(first)));
    const QString file = QDir(into).filePath(QStringLiteral("lobby.xml"));
    QByteArray text = readFile(file);
    QVERIFY(text.contains("recorder.example"));
    QVERIFY(writeFile(file, text.replace("recorder.example", "nvr.example")));
    const QString hostile = QStringLiteral("<script>alert(\"x\")</script> & <img src=x onerror=alert(1)>");
    QCOMPARE(git(into, {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-a"), QStringLiteral("-m"), hostile}, m_dir.path()), 0);
    const QString site = dir.filePath(QStringLiteral("site"));
    const Run report = kestrune({QStringLiteral("report"), QStringLiteral("--into"), site, into});
    QVERIFY2(report.status == 0, qPrintable(describe(report)));
    const QString page = QString::fromUtf8(readFile(QDir(site).filePath(QStringLiteral("camera-lobby.html"))));
    QVERIFY2(page.contains(QLatin1String("&lt;script&gt;alert(")), qPrintable(page));
    QVERIFY2(page.contains(QLatin1String("&lt;img src=x onerror=alert(1)&gt;")), qPrintable(page));
    QVERIFY(!page.contains(QLatin1String("<script")));
    QVERIFY(!page.contains(QLatin1String("<img src=x")));
}

QTEST_GUILESS_MAIN(TstBackupRuns)
#include "tst_backupruns.moc"
