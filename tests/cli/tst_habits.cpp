// The tool's everyday manners, against the simulated camera over loopback: what it asks
// before removing, how diff tells, the defaults it takes, the hints it gives.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "camerasim.h"
#include "testcertificates.h"
#include "testutil.h"

namespace {

// The login used for the simulated cameras throughout. The settings rows further down spell
// "operator" out as text, so a new name here has to be written there too.
const QString User = QStringLiteral("operator");
const QString Password = QStringLiteral("Hab1ts-%pass");

using Run = ProgramRun;

// A terminal for the tool's stdin or stdout; the test keeps the other end.
struct Terminal {
    // -1 means not opened; the destructor then has nothing to close. The struct owns this
    // descriptor, so keep it as one local and don't copy it: a copy would close the same number
    // twice.
    int master = -1;
    // Path of the end the tool opens, filled in by open(). It stays empty until then, and runCli
    // takes an empty name as "use a pipe".
    QByteArray name;
    // The && chain stops at the first step that fails, and the order is fixed: the other end can't
    // be opened before grantpt and unlockpt have succeeded. False means the terminal is unusable,
    // though master may already be open; the destructor still closes it.
    bool open()
    {
        // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test
        // itself.
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        // ptsname returns a buffer that a later call may overwrite, so the name is copied into the
        // QByteArray. A null result becomes an empty name and so fails the check.
        return master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0 && !(name = ::ptsname(master)).isEmpty();
    }
    ~Terminal()
    {
        if (master >= 0)
            ::close(master);
    }
    // What the tool wrote to it, once it has ended.
    QByteArray drain() const
    {
        // Reading is made non-blocking first, since a read on an open terminal with nothing
        // buffered would otherwise wait forever. Nobody reads while the tool runs, so its output
        // has to fit in the terminal's kernel buffer.
        QByteArray all;
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        char buffer[4096];
        ssize_t got;
        // Ends on 0 or on any error. With nothing left, that is "would block" while the other end
        // is still open, or an I/O error on Linux once the tool has closed it; both simply mean
        // the end here.
        while ((got = ::read(master, buffer, sizeof buffer)) > 0)
            all.append(buffer, got);
        // A terminal by default turns "\n" into "\r\n", so text looked for in this result should
        // stay within one line.
        return all;
    }
};

// The tool, with its own folders for backups and settings; stdin a pipe unless
// @p stdinTerminal names one, stdout a pipe unless @p stdoutTerminal does.
Run runCli(const QStringList &arguments, const QHash<QString, QString> &environment, const QString &home,
           const QByteArray &stdinTerminal = QByteArray(), const QByteArray &stdoutTerminal = QByteArray())
{
    // Environment and child modifier both have to be set before start(), which is when the child
    // is made from them.
    QProcess process;
    QProcessEnvironment env = toolEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QLatin1String("/config"));
    env.insert(QStringLiteral("KESTRUNE_BACKUP_DIR"), home + QLatin1String("/backups"));
    // The caller's entries come last and so replace the defaults above: defaultsOfTheUser blanks
    // KESTRUNE_BACKUP_DIR this way to let the settings file decide.
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        env.insert(it.key(), it.value());
    process.setProcessEnvironment(env);
    // Runs in the child between fork and exec, after QProcess has connected its pipes, so dup2
    // replaces a pipe with the terminal. Only async-signal-safe calls belong in here. The names
    // are captured by value.
    process.setChildProcessModifier([stdinTerminal, stdoutTerminal] {
        for (const auto &[terminal, fd] : {std::pair {stdinTerminal, STDIN_FILENO}, std::pair {stdoutTerminal, STDOUT_FILENO}}) {
            // No name given: this descriptor keeps the pipe QProcess made for it.
            if (terminal.isEmpty())
                continue;
            const int opened = ::open(terminal.constData(), O_RDWR);
            // _exit leaves without running the exit handlers copied from the test process. 99 is
            // none of the statuses the terminal tests expect, so a failed setup shows up as a
            // failed row.
            if (opened < 0 || ::dup2(opened, fd) < 0)
                ::_exit(99);
        }
    });
    process.start(QStringLiteral(KESTRUNE_CLI_BIN), arguments);
    return finishProgram(process);
}

} // namespace

// Qt Test runs initTestCase first and skips the tests if it fails, since they depend on the files
// it leaves in m_dir: camera.xml, wanted.xml and replaced.xml. A slot named with _data supplies
// the rows for the slot of the same name. Each test starts a camera of its own, so changes made to
// one camera don't reach the next test.
class TstHabits : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void pruneAndFleetApplyAsk_data();
    void pruneAndFleetApplyAsk();
    void diffTells_data();
    void diffTells();
    void defaultsOfTheUser_data();
    void defaultsOfTheUser();
    void otherSchemeHint_data();
    void otherSchemeHint();
    void replayOntoObjectsWarns();
    void backupMakesItsFolder();
    void secretsStayOutOfGit();

private:
    // Starts a camera from a fresh copy of the sample state and logs it in with digest
    // authentication. False if the copy or the start fails. The extra arguments go after the
    // standard ones.
    bool startCamera(CameraSim &camera, const QStringList &extra = {})
    {
        // QFile::copy refuses to overwrite, so the counter gives every camera a new name:
        // state-1.json, state-2.json and so on.
        const QString state = m_dir.filePath(QStringLiteral("state-%1.json").arg(++m_cameras));
        if (!QFile::copy(realisticSamplePath(), state))
            return false;
        return camera.start(QStringList {QStringLiteral("--auth"), QStringLiteral("digest"), QStringLiteral("--user"), User,
                                         QStringLiteral("--state"), state}
                                + extra,
                            Password);
    }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // A home of its own for each run of the tool.
    QString home()
    {
        // Every call makes a new folder, so settings and backups of one run can't influence
        // another. A test that needs the same home twice has to keep the returned path, as
        // defaultsOfTheUser and secretsStayOutOfGit do.
        const QString folder = m_dir.filePath(QStringLiteral("home-%1").arg(++m_homes));
        QDir().mkpath(folder);
        return folder;
    }
    // Passes the login through the environment, which leaves the command line free of it.
    QHash<QString, QString> login() const
    {
        return {{QStringLiteral("KESTRUNE_USER"), User}, {QStringLiteral("KESTRUNE_PASSWORD"), Password}};
    }

    // Holds everything the tests write, and is deleted with the test object.
    QTemporaryDir m_dir;
    int m_cameras = 0;
    int m_homes = 0;
};

// Captures the sample camera once and cuts two variants from the text. The counts expected further
// down follow from these cuts: wanted.xml differs by one changed and one missing motion window,
// replaced.xml by one missing action.
void TstHabits::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The camera as it is, and the same with one window less and one setting changed.
    CameraSim camera;
    QVERIFY(startCamera(camera));
    const Run capture = runCli({QStringLiteral("capture"), QStringLiteral("--camera"), camera.address(), QStringLiteral("-o"),
                                path(QStringLiteral("camera.xml"))},
                               login(), home());
    QVERIFY2(capture.status == 0, qPrintable(describe(capture)));
    QByteArray wanted = readFile(path(QStringLiteral("camera.xml")));
    // The cuts work on the exact text of the capture, indentation included. A change in how the
    // tool lays out its XML makes the checks below fail instead of producing a wrong variant.
    const qsizetype start = wanted.indexOf(" <Motion token=\"M0\">");
    const qsizetype end = wanted.indexOf(" </Motion>\n", start);
    QVERIFY(start > 0 && end > start);
    // 11 is the length of " </Motion>\n": one blank, nine characters of tag, one line end. The
    // element goes with its whole last line.
    wanted.remove(start, end + 11 - start);
    // replace() does nothing, silently, when the text isn't found, so its presence is checked
    // first. This comes after M0 is gone, so the change falls on a window that stays.
    QVERIFY(wanted.contains("<Parameter name=\"Sensitivity\">70</Parameter>"));
    wanted.replace("<Parameter name=\"Sensitivity\">70</Parameter>", "<Parameter name=\"Sensitivity\">50</Parameter>");
    QVERIFY(writeFile(path(QStringLiteral("wanted.xml")), wanted));
    // The camera with one action less: a replace removes it from its event.
    QByteArray replaced = readFile(path(QStringLiteral("camera.xml")));
    // The first action in the document, whichever event it belongs to.
    const qsizetype action = replaced.indexOf("  <Action token=");
    const qsizetype actionEnd = replaced.indexOf("  </Action>\n", action);
    QVERIFY(action > 0 && actionEnd > action);
    // 12 is the length of "  </Action>\n": two blanks, nine characters of tag, one line end.
    replaced.remove(action, actionEnd + 12 - action);
    QVERIFY(writeFile(path(QStringLiteral("replaced.xml")), replaced));
}

// Status 2 stands for "not done": either no terminal to ask on and no --yes, or the answer was no.
// In both cases the camera must stay untouched; with --yes the run goes through with 0.
void TstHabits::pruneAndFleetApplyAsk_data()
{
    QTest::addColumn<QString>("mode");  // --prune, or --replace with a file of one action less
    QTest::addColumn<bool>("fleet");
    QTest::addColumn<bool>("terminal"); // stdin a terminal that answers "n"
    QTest::addColumn<bool>("yes");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    const QString prune = QStringLiteral("--prune");
    const QString replace = QStringLiteral("--replace");
    QTest::newRow("--prune on a pipe") << prune << false << false << false << 2 << QStringLiteral("add --yes to go ahead");
    // The counts come from wanted.xml: the changed Sensitivity is the 1 update, the missing window
    // M0 the 1 remove.
    QTest::newRow("--prune, answered no") << prune << false << true << false << 2
                                          << QStringLiteral("removing what it does not hold: 1 update, 0 adds, 1 remove? [y/N]");
    QTest::newRow("--prune --yes") << prune << false << false << true << 0 << QStringLiteral("1 remove");
    QTest::newRow("inventory on a pipe") << prune << true << false << false << 2 << QStringLiteral("add --yes to go ahead");
    QTest::newRow("inventory, answered no") << prune << true << true << false << 2 << QStringLiteral("cameras of ");
    QTest::newRow("inventory --yes") << prune << true << false << true << 0 << QStringLiteral("1 camera: 1 succeeded");
    QTest::newRow("--replace on a pipe") << replace << false << false << false << 2 << QStringLiteral("add --yes to go ahead");
    // replaced.xml lacks one action and is otherwise the capture, hence 0 updates and 1 remove.
    QTest::newRow("--replace, answered no") << replace << false << true << false << 2
                                            << QStringLiteral("replacing the objects it names: 0 updates, 0 adds, 1 remove? [y/N]");
    QTest::newRow("--replace --yes") << replace << false << false << true << 0 << QStringLiteral("1 remove");
    QTest::newRow("inventory --replace --yes") << replace << true << false << true << 0 << QStringLiteral("1 camera: 1 succeeded");
}

// Runs one apply per row and checks three things: the exit status, the message, and what the
// camera was asked to do.
void TstHabits::pruneAndFleetApplyAsk()
{
    QFETCH(QString, mode);
    QFETCH(bool, fleet);
    QFETCH(bool, terminal);
    QFETCH(bool, yes);
    QFETCH(int, status);
    QFETCH(QString, message);
    CameraSim camera;
    QVERIFY(startCamera(camera));
    const QString file = path(mode == QLatin1String("--prune") ? QStringLiteral("wanted.xml") : QStringLiteral("replaced.xml"));
    QStringList arguments = {QStringLiteral("apply"), file, mode};
    if (fleet) {
        const QString inventory = path(QStringLiteral("site.ini"));
        // An inventory line is a name and an address. With one camera in it, the summary reads "1
        // camera: 1 succeeded".
        QVERIFY(writeFile(inventory, QStringLiteral("lobby %1\n").arg(camera.address()).toUtf8()));
        arguments += {QStringLiteral("--inventory"), inventory};
    } else {
        arguments += {QStringLiteral("--camera"), camera.address()};
    }
    if (yes)
        arguments.append(QStringLiteral("--yes"));
    Terminal input;
    if (terminal) {
        // The answer is written before the tool starts; the terminal keeps it until the tool
        // reads. The line end is needed, as a terminal hands over input by whole lines.
        QVERIFY(input.open());
        QVERIFY(::write(input.master, "n\n", 2) == 2);
    }
    // Forgets what was logged so far, so that the request lists below hold the tool's own
    // requests.
    camera.clearLog();
    const Run run = runCli(arguments, login(), home(), terminal ? input.name : QByteArray());
    QVERIFY2(run.status == status, qPrintable(describe(run)));
    // Both streams are searched, so the row doesn't depend on which of them carries the message.
    QVERIFY2((run.out + run.err).contains(message), qPrintable(describe(run)));
    if (status == 0) {
        // Exactly one removal: the window M0 with --prune, or the one action with --replace.
        QCOMPARE(camera.changeRequests().filter(QStringLiteral("action=remove")).size(), 1);
    } else {
        // No change may be sent after a refusal. The check below is stricter and also covers an
        // inventory run on a terminal: there the question comes before any camera is read, while a
        // single camera is read first to count the changes.
        QCOMPARE(camera.changeRequests(), QStringList());
        // Refused on a pipe before anything is read; on a terminal after the plan only.
        if (!terminal || fleet)
            QCOMPARE(camera.requests(), QStringList());
    }
}

void TstHabits::diffTells_data()
{
    QTest::addColumn<QStringList>("options");
    // Null and empty differ here: a null QString leaves NO_COLOR out of the environment
    // altogether.
    QTest::addColumn<QString>("noColor");   // NO_COLOR, when not null
    QTest::addColumn<bool>("onTerminal");   // stdout a terminal
    QTest::addColumn<QString>("stdoutHas"); // empty: stdout stays empty
    QTest::addColumn<bool>("coloured");

    // The minus side is the camera, which has 70; wanted.xml has 50 and is the plus side.
    const QString hunk = QStringLiteral("-Sensitivity=70");
    QTest::newRow("-q: nothing at all") << QStringList {QStringLiteral("-q")} << QString() << false << QString() << false;
    // The one window only in the camera is M0, cut from wanted.xml.
    QTest::newRow("--stat: counts per kind") << QStringList {QStringLiteral("--stat")} << QString() << false
                                             << QStringLiteral("motion windows:   1 only in camera") << false;
    QTest::newRow("a pipe: no colour") << QStringList() << QString() << false << hunk << false;
    // NO_COLOR is set and stdout is a pipe, yet colour is expected: the option outranks both. 31
    // is red, and the bare "m" sequence at the end resets it, so the whole line has to be wrapped.
    QTest::newRow("--color=always") << QStringList {QStringLiteral("--color=always")} << QStringLiteral("1") << false
                                    << QStringLiteral("\x1b[31m-Sensitivity=70\x1b[m") << true;
    // 36 is cyan, used for the line that heads a hunk.
    QTest::newRow("a terminal: colour") << QStringList() << QString() << true << QStringLiteral("\x1b[36m@@ Motion") << true;
    QTest::newRow("a terminal with NO_COLOR") << QStringList() << QStringLiteral("1") << true << hunk << false;
    QTest::newRow("a terminal, --color=never") << QStringList {QStringLiteral("--color=never")} << QString() << true << hunk
                                               << false;
}

// Each row compares the camera with two files: wanted.xml, which differs, and camera.xml, its own
// capture. The output is examined for the first; the second is there for exit status 0.
void TstHabits::diffTells()
{
    QFETCH(QStringList, options);
    QFETCH(QString, noColor);
    QFETCH(bool, onTerminal);
    QFETCH(QString, stdoutHas);
    QFETCH(bool, coloured);
    CameraSim camera;
    QVERIFY(startCamera(camera));
    QHash<QString, QString> environment = login();
    if (!noColor.isNull())
        environment.insert(QStringLiteral("NO_COLOR"), noColor);
    // One terminal serves both runs. It is drained after each, so the second run doesn't start
    // with the first one's output in it.
    Terminal output;
    if (onTerminal)
        QVERIFY(output.open());

    // The exit status tells in every form: 1 differences, 0 none.
    for (const QString &file : {QStringLiteral("wanted.xml"), QStringLiteral("camera.xml")}) {
        const bool same = file == QLatin1String("camera.xml");
        const Run run = runCli(QStringList {QStringLiteral("diff"), path(file), QStringLiteral("--camera"), camera.address()} + options,
                               environment, home(), QByteArray(), onTerminal ? output.name : QByteArray());
        QVERIFY2(run.status == (same ? 0 : 1), qPrintable(describe(run)));
        // With a terminal as stdout the pipe behind run.out gets nothing, so the text has to come
        // from the other end of the terminal.
        const QString out = onTerminal ? QString::fromUtf8(output.drain()) : run.out;
        if (same)
            continue;
        // The -q row: stderr has to be silent too, leaving the exit status as the only sign of a
        // difference.
        if (stdoutHas.isEmpty()) {
            QVERIFY2(out.isEmpty() && run.err.isEmpty(), qPrintable(describe(run)));
        } else {
            QVERIFY2(out.contains(stdoutHas), qPrintable(out));
            // The escape character marks colour. It is compared with the expected value, so a
            // stray one in a plain row fails as much as a missing one in a coloured row.
            QCOMPARE(out.contains(QLatin1Char('\x1b')), coloured);
        }
    }
    // The counts per kind are in the document too.
    if (options.contains(QLatin1String("--stat"))) {
        // Asks for --json without --stat: the counts belong to the document whether or not the
        // option is given.
        const Run run = runCli({QStringLiteral("diff"), path(QStringLiteral("wanted.xml")), QStringLiteral("--camera"),
                                camera.address(), QStringLiteral("--json")},
                               environment, home());
        // "removed" counts what the camera has and the file lacks: 1 for M0. "changed" is 1 for
        // the window whose Sensitivity went from 70 to 50.
        QCOMPARE(run.json().value(QStringLiteral("stat")).toObject().value(QStringLiteral("Motion")).toObject(),
                 (QJsonObject {{QStringLiteral("removed"), 1}, {QStringLiteral("added"), 0}, {QStringLiteral("changed"), 1}}));
        QCOMPARE(run.json().value(QStringLiteral("format_version")).toInt(), 1);
    }
}

void TstHabits::defaultsOfTheUser_data()
{
    // A null config means no settings file is written, and the password then comes from the
    // environment; see defaultsOfTheUser.
    QTest::addColumn<QString>("config");      // the settings file; {home} is the tool's home
    QTest::addColumn<QStringList>("options"); // after the camera
    QTest::addColumn<QString>("user");        // KESTRUNE_USER, when not null
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    // "~" has to resolve to the HOME given to the tool, where the test puts the file pw.
    const QString passwordFile = QStringLiteral("password-file = ~/pw\n");
    QTest::newRow("KESTRUNE_USER") << QString() << QStringList() << User << 0 << QString();
    // The password is there but no user name, and the camera turns the login down: status 3, apart
    // from the 2 used for wrong settings.
    QTest::newRow("no user anywhere") << QString() << QStringList() << QString() << 3 << QStringLiteral("login refused");
    QTest::newRow("user and password file from the settings")
        << QStringLiteral("# mine\nuser = operator\n") + passwordFile << QStringList() << QString() << 0 << QString();
    // "nobody" isn't a login the camera knows, so success proves that the option won. The next row
    // proves the same for the environment.
    QTest::newRow("--user goes before the settings")
        << QStringLiteral("user = nobody\n") + passwordFile << QStringList {QStringLiteral("--user"), User} << QString() << 0
        << QString();
    QTest::newRow("KESTRUNE_USER goes before the settings")
        << QStringLiteral("user = nobody\n") + passwordFile << QStringList() << User << 0 << QString();
    // A relative backup-dir counts from the folder of the settings file: "saved" becomes
    // {home}/config/kestrune/saved/.
    QTest::newRow("the backup folder from the settings")
        << QStringLiteral("user = operator\nbackup-dir = saved\n") + passwordFile << QStringList() << QString() << 0
        << QStringLiteral("{home}/config/kestrune/saved/");
    QTest::newRow("an unknown setting") << QStringLiteral("user = operator\ncolour = red\n") << QStringList() << QString() << 2
                                        << QStringLiteral("config line 2: unknown setting 'colour'");
    // The message names the line but must not repeat the value; the test looks for hunter22 in all
    // output.
    QTest::newRow("a password") << QStringLiteral("password = hunter22\n") << QStringList() << QString() << 2
                                << QStringLiteral("config line 1: a password never stands in this file");
    // 0 lies just below the accepted range of 1 to 256.
    QTest::newRow("jobs out of range") << QStringLiteral("jobs = 0\n") << QStringList() << QString() << 2
                                       << QStringLiteral("jobs takes a number of cameras from 1 to 256");

    // Comments after a value: "#" after a blank, not inside a word or quotes.
    QTest::newRow("trailing comments")
        << QStringLiteral("user = operator   # the camera's\npassword-file = ~/pw\t# its password\njobs = 8 # at a time\n")
        << QStringList() << QString() << 0 << QString();
    // The first "#" follows a letter and stays in the value; the second follows a blank and starts
    // a comment. The folder is therefore "saved#1".
    QTest::newRow("# inside a value") << QStringLiteral("user = operator\nbackup-dir = saved#1 # the folder\n") + passwordFile
                                      << QStringList() << QString() << 0 << QStringLiteral("{home}/config/kestrune/saved#1/");
    // Quotes keep both the blank and the "#" after it, so the folder is "saved #2" and the text
    // behind the closing quote is dropped as a comment.
    QTest::newRow("# inside quotes") << QStringLiteral("user = operator\nbackup-dir = \"saved #2\"  # quoted\n") + passwordFile
                                     << QStringList() << QString() << 0 << QStringLiteral("{home}/config/kestrune/saved #2/");
    QTest::newRow("text after quotes") << QStringLiteral("user = \"operator\" x\n") << QStringList() << QString() << 2
                                       << QStringLiteral("config line 1: text after the quoted value of 'user'");

    // The example the tool's README gives, as it stands there.
    const QByteArray readme = readFile(QStringLiteral(KESTRUNE_TEST_DATA "/../../src/tools/kestrune/README.md"));
    // Each search starts from the previous hit, so the block found is the first ini block after
    // the Settings heading, not one from an earlier section.
    const qsizetype section = readme.indexOf("\n## Settings\n");
    const qsizetype start = readme.indexOf("```ini\n", section);
    // 7 is the length of the opening fence with its line end. Without skipping it, this search
    // would find the opening fence again.
    const qsizetype end = readme.indexOf("```", start + 7);
    QVERIFY(section > 0 && start > section && end > start);
    // Ties the README to the tool: its example has to log in and back up into the folder named
    // here, so editing the one may mean editing the other.
    QTest::newRow("the README's example") << QString::fromUtf8(readme.mid(start + 7, end - start - 7)) << QStringList()
                                          << QString() << 0 << QStringLiteral("{home}/camera-backups/");
}

// Builds a home from the row, runs an apply in it and checks that the right login and backup
// folder were used. A wrong choice of user or password shows as a refused login.
void TstHabits::defaultsOfTheUser()
{
    QFETCH(QString, config);
    QFETCH(QStringList, options);
    QFETCH(QString, user);
    QFETCH(int, status);
    QFETCH(QString, message);
    CameraSim camera;
    QVERIFY(startCamera(camera));
    // Kept in a variable because the same folder is filled here, given to the tool as HOME and put
    // in for {home} in the expected message.
    const QString folder = home();
    // The file ends in a line end, which must not count as part of the password, or the login
    // would fail.
    QVERIFY(writeFile(folder + QLatin1String("/pw"), Password.toUtf8() + '\n'));
    QVERIFY(writeFile(folder + QLatin1String("/.camera"), Password.toUtf8() + '\n'));
    if (!config.isNull()) {
        QVERIFY(QDir().mkpath(folder + QLatin1String("/config/kestrune")));
        QVERIFY(writeFile(folder + QLatin1String("/config/kestrune/config"), config.toUtf8()));
    }
    // Starts empty instead of from login(), since a user or password in the environment would hide
    // where the tool took its own from.
    QHash<QString, QString> environment;
    if (!user.isNull())
        environment.insert(QStringLiteral("KESTRUNE_USER"), user);
    // With a settings file present the password has to come from the file it names, so the
    // environment offers none.
    if (config.isNull())
        environment.insert(QStringLiteral("KESTRUNE_PASSWORD"), Password);
    // The backup folder of the environment would go before the settings'.
    environment.insert(QStringLiteral("KESTRUNE_BACKUP_DIR"), QString());
    // An apply that changes something: it reads, backs up and writes.
    const Run run = runCli(QStringList {QStringLiteral("apply"), path(QStringLiteral("wanted.xml")), QStringLiteral("--camera"),
                                        camera.address()}
                               + options,
                           environment, folder);
    QVERIFY2(run.status == status, qPrintable(describe(run)));
    // An empty message is contained in any text, so those rows check the status alone.
    QVERIFY2(run.err.contains(QString(message).replace(QLatin1String("{home}"), folder)), qPrintable(describe(run)));
    QVERIFY2(!(run.out + run.err).contains(Password) && !(run.out + run.err).contains(QLatin1String("hunter22")),
             qPrintable(describe(run)));
    // One change, although wanted.xml differs in two ways: without --prune the apply updates
    // Sensitivity and leaves the window M0 in place.
    if (status == 0)
        QCOMPARE(camera.changeRequests().size(), 1);
    else
        QCOMPARE(camera.changeRequests(), QStringList());
}

void TstHabits::otherSchemeHint_data()
{
    QTest::addColumn<bool>("tls");    // the camera serves HTTPS
    QTest::addColumn<QString>("scheme"); // what the tool is told
    QTest::addColumn<QString>("hint");

    QTest::newRow("HTTP to an HTTPS camera") << true << QStringLiteral("http://") << QStringLiteral("answers HTTPS: try --camera https://");
    QTest::newRow("no scheme to an HTTPS camera") << true << QString() << QStringLiteral("answers HTTPS: try --camera https://");
    QTest::newRow("HTTPS to an HTTP camera") << false << QStringLiteral("https://")
                                             << QStringLiteral("answers plain HTTP: try --camera http://");
}

void TstHabits::otherSchemeHint()
{
    QFETCH(bool, tls);
    QFETCH(QString, scheme);
    QFETCH(QString, hint);
    TestCertificates certificates;
    // Made for every row, though only the HTTPS rows hand them to the camera.
    QVERIFY(certificates.create());
    CameraSim camera;
    QVERIFY(startCamera(camera, tls ? certificates.serverArguments(TestCertificates::SelfSigned) : QStringList()));
    const Run run = runCli({QStringLiteral("capture"), QStringLiteral("--camera"), scheme + camera.address(), QStringLiteral("-o"),
                            path(QStringLiteral("hint.xml"))},
                           login(), home());
    // Any failure will do here; the hint is what counts.
    QVERIFY2(run.status != 0, qPrintable(describe(run)));
    QVERIFY2(run.err.contains(camera.address() + QLatin1Char(' ') + hint + camera.address()), qPrintable(describe(run)));
    // Nothing reached the parameter interface with a password on it.
    for (const CameraSim::LogEntry &entry : camera.log())
        QVERIFY2(entry.status != 200, qPrintable(entry.request));
}

// Replays the same capture onto a camera that was reset and onto one that still has its objects.
// Both succeed: the tool warns about doubled objects but doesn't refuse.
void TstHabits::replayOntoObjectsWarns()
{
    const QString file = path(QStringLiteral("camera.xml"));
    for (const bool empty : {true, false}) {
        CameraSim camera;
        QVERIFY(startCamera(camera));
        if (empty)
            QCOMPARE(runCli({QStringLiteral("reset"), QStringLiteral("--yes"), QStringLiteral("--camera"), camera.address()},
                            login(), home())
                         .status,
                     0);
        const Run run = runCli({QStringLiteral("replay"), file, QStringLiteral("--camera"), camera.address()}, login(), home());
        QVERIFY2(run.status == 0, qPrintable(describe(run)));
        // 3, 2 and 3 are the object counts of the sample state, so a change to that sample changes
        // this text. Both values go into one arg() call, so a "%1" inside a path isn't replaced in
        // turn.
        const QString warning = QStringLiteral("warning: %1 already holds 3 motion windows, 2 TCP event servers and 3 events; "
                                               "the replay adds the objects of %2 beside them")
                                    .arg(camera.address(), file);
        // "!= empty" reads as "exactly when not empty": after a reset the warning must be missing,
        // otherwise it must be there. The suggested apply command below follows the same rule.
        QVERIFY2(run.err.contains(warning) != empty, qPrintable(describe(run)));
        QVERIFY2(run.err.contains(QStringLiteral("'kestrune apply %1 --camera %2'").arg(file, camera.address())) != empty,
                 qPrintable(describe(run)));
    }
}

void TstHabits::backupMakesItsFolder()
{
    CameraSim camera;
    QVERIFY(startCamera(camera));
    const QString inventory = path(QStringLiteral("backup.ini"));
    QVERIFY(writeFile(inventory, QStringLiteral("lobby %1\n").arg(camera.address()).toUtf8()));
    // Three levels that don't exist yet, so the tool has to create the whole path.
    const QString into = path(QStringLiteral("not/yet/there"));
    const Run run = runCli({QStringLiteral("backup"), QStringLiteral("--inventory"), inventory, QStringLiteral("--into"), into},
                           login(), home());
    QVERIFY2(run.status == 0, qPrintable(describe(run)));
    // The file is called after the camera's name in the inventory, "lobby".
    QVERIFY(QFileInfo(into + QLatin1String("/lobby.xml")).isFile());
    // A backup tells much about a site, so the new folder must not be readable for group or
    // others. Only these two bits are looked at.
    QCOMPARE(QFileInfo(into).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
}

// A backup folder under git holds placeholders; the secrets sit beside, ignored, and
// come back on a restore; without them the camera keeps its own.
void TstHabits::secretsStayOutOfGit()
{
    // The "&" gives the secret a different spelling in each place: "S3cr&t" raw, "S3cr&amp;t" in
    // XML and "S3cr%26t" in a URL. The search for "S3cr&" finds the first two at once.
    const QString secret = QStringLiteral("S3cr&t-pw-42");
    const QString placeholder = QStringLiteral("${secret:EventServers.TCP.T1.Password}");
    QJsonObject state = QJsonDocument::fromJson(readFile(realisticSamplePath())).object();
    // toArray() gives a copy, so the extended array has to be inserted into the state again below.
    QJsonArray parameters = state.value(QStringLiteral("parameters")).toArray();
    parameters.append(QJsonObject {{QStringLiteral("name"), QStringLiteral("EventServers.TCP.T1.Password")},
                                   {QStringLiteral("value"), secret}});
    state.insert(QStringLiteral("parameters"), parameters);
    const QString statePath = path(QStringLiteral("with-secret.json"));
    QVERIFY(writeFile(statePath, QJsonDocument(state).toJson()));
    CameraSim camera;
    // Started directly, since startCamera would use the plain sample without the secret.
    QVERIFY(camera.start({QStringLiteral("--auth"), QStringLiteral("digest"), QStringLiteral("--user"), User,
                          QStringLiteral("--state"), statePath},
                         Password));
    // Asks the camera itself for its passwords, past the tool, so the checks don't rest on what
    // the tool reports.
    const auto cameraSecrets = [&camera] {
        return camera.list(QStringLiteral("EventServers"), User, Password).filter(QStringLiteral(".Password="));
    };
    // Confirms the starting point: one password, the one just added. Later checks would mean
    // little without it.
    QCOMPARE(cameraSecrets(), QStringList {QStringLiteral("EventServers.TCP.T1.Password=") + secret});

    const QString folder = home();
    // git needs a name and an address to commit. A config of its own also keeps the settings of
    // whoever runs the test out of it.
    QVERIFY(writeFile(folder + QLatin1String("/gitconfig"), "[user]\n\tname = Test\n\temail = test@localhost\n"));
    const QString into = path(QStringLiteral("site"));
    QVERIFY(QDir().mkpath(into));
    // The repository has to exist before the backup: being under git is what makes the tool write
    // placeholders.
    QCOMPARE(git(into, {QStringLiteral("init"), QStringLiteral("-q")}, folder), 0);
    const QString inventory = path(QStringLiteral("secret.ini"));
    QVERIFY(writeFile(inventory, QStringLiteral("lobby %1\n").arg(camera.address()).toUtf8()));
    QHash<QString, QString> environment = login();
    // These two reach any git the tool starts: no system config, and the file above in place of
    // the global one.
    environment.insert(QStringLiteral("GIT_CONFIG_NOSYSTEM"), QStringLiteral("1"));
    environment.insert(QStringLiteral("GIT_CONFIG_GLOBAL"), folder + QLatin1String("/gitconfig"));
    QString everything; // every output of the tool, which must never show the secret
    // Use this for every call of the tool in this test: what goes through it is collected for the
    // search for secrets at the end.
    const auto run = [&](const QStringList &arguments) {
        const Run result = runCli(arguments, environment, folder);
        everything += result.out + result.err;
        return result;
    };

    const Run backup = run({QStringLiteral("backup"), QStringLiteral("--inventory"), inventory, QStringLiteral("--into"), into});
    QVERIFY2(backup.status == 0, qPrintable(describe(backup)));
    const QString file = into + QLatin1String("/lobby.xml");
    const QString secretsFile = into + QLatin1String("/lobby.secrets");
    QVERIFY(QString::fromUtf8(readFile(file)).contains(placeholder));
    // The raw and the XML spelling are both looked for, as either would put the secret into the
    // commit.
    QVERIFY(!readFile(file).contains(secret.toUtf8()) && !readFile(file).contains("S3cr&amp;t"));
    // Kept by the server's identity, its Name, not by the token the camera gave it.
    QVERIFY2(QString::fromUtf8(readFile(secretsFile)).contains(QStringLiteral("\nEventServer[Recorder].Password=") + secret),
             readFile(secretsFile).constData());
    // Masks out reading and writing by the owner; nothing else may remain. Qt reports the rights
    // of the current user apart from the owner's, hence both pairs.
    QCOMPARE(QFileInfo(secretsFile).permissions() & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                                                      | QFileDevice::WriteUser),
             QFileDevice::Permissions());
    // Committed: the file and the ignore rule; the secrets are ignored, in no commit.
    const ProgramRun log = runGit(into, {QStringLiteral("log"), QStringLiteral("-p"), QStringLiteral("--all")}, folder);
    QCOMPARE(log.status, 0);
    const QString history = log.out + log.err;
    // The plus sign shows the ignore rule as a line added in a commit, not merely present in the
    // folder.
    QVERIFY2(history.contains(QLatin1String("+*.secrets")) && history.contains(placeholder), qPrintable(history));
    QVERIFY(!history.contains(QLatin1String("S3cr&")));
    const ProgramRun status = runGit(into, {QStringLiteral("status"), QStringLiteral("--porcelain"), QStringLiteral("--ignored")}, folder);
    QCOMPARE(status.status, 0);
    // The exact text matters: "!!" marks an ignored file, and no other line means that nothing was
    // left untracked or uncommitted.
    QCOMPARE(status.out + status.err, QStringLiteral("!! lobby.secrets\n"));

    // A restore takes the secret from beside the file.
    const Run restore = run({QStringLiteral("replay"), file, QStringLiteral("--reset-first"), QStringLiteral("--yes"),
                             QStringLiteral("--camera"), camera.address()});
    QVERIFY2(restore.status == 0, qPrintable(describe(restore)));
    // The message uses the token from the file's placeholder, while the camera may give the new
    // server another one.
    QVERIFY2(restore.err.contains(QLatin1String("EventServers.TCP.T1.Password taken from ") + secretsFile), qPrintable(describe(restore)));
    QCOMPARE(cameraSecrets().size(), 1);
    // Compares the value alone, since the token in front of it may differ after the objects were
    // made anew.
    QVERIFY2(cameraSecrets().first().endsWith(QLatin1Char('=') + secret), qPrintable(cameraSecrets().join(QLatin1Char('\n'))));

    // A plan and a diff of another secret tell that it differs, and show neither.
    const Run plainCapture = run({QStringLiteral("capture"), QStringLiteral("--camera"), camera.address(), QStringLiteral("-o"),
                                  path(QStringLiteral("plain.xml"))});
    QVERIFY2(plainCapture.status == 0, qPrintable(describe(plainCapture)));
    QByteArray other = readFile(path(QStringLiteral("plain.xml")));
    // Also guards the replacement below, which would silently change nothing if the secret were
    // spelled otherwise.
    QVERIFY2(other.contains("S3cr&amp;t-pw-42"), other.constData()); // a plain capture keeps its secrets
    other.replace("S3cr&amp;t-pw-42", "Other-pw-77");
    QVERIFY(writeFile(path(QStringLiteral("other.xml")), other));
    // Four runs: plan and diff, each as text and as JSON. The exit status is left unchecked, as
    // diff answers 1 when there are differences.
    for (const QString &command : {QStringLiteral("plan"), QStringLiteral("diff")}) {
        for (const QStringList &json : {QStringList(), QStringList {QStringLiteral("--json")}}) {
            const Run shown = run(QStringList {command, path(QStringLiteral("other.xml")), QStringLiteral("--camera"), camera.address()}
                                  + json);
            // The field has to be named. That neither value is shown is checked at the end,
            // through everything.
            QVERIFY2(shown.out.contains(QLatin1String("Password")), qPrintable(describe(shown)));
        }
    }

    // Without the secrets file the camera keeps its own secret, and the tool says so.
    QVERIFY(QFile::remove(secretsFile));
    const Run apply = run({QStringLiteral("apply"), file, QStringLiteral("--camera"), camera.address()});
    QVERIFY2(apply.status == 0, qPrintable(describe(apply)));
    QVERIFY2(apply.err.contains(QStringLiteral("%1: no secret for EventServers.TCP.T1.Password: not sent, the camera keeps its own")
                                    .arg(file)),
             qPrintable(describe(apply)));
    // The placeholder itself must not have been sent as the password either.
    QVERIFY2(cameraSecrets().first().endsWith(QLatin1Char('=') + secret), qPrintable(cameraSecrets().join(QLatin1Char('\n'))));

    // --redact keeps the secret nowhere.
    const Run redacted = run({QStringLiteral("capture"), QStringLiteral("--redact"), QStringLiteral("--camera"), camera.address(),
                              QStringLiteral("-o"), path(QStringLiteral("redacted.xml"))});
    QVERIFY2(redacted.status == 0, qPrintable(describe(redacted)));
    QVERIFY(!readFile(path(QStringLiteral("redacted.xml"))).contains("S3cr&"));
    // Stops before the token, which may have changed with the restore.
    QVERIFY(readFile(path(QStringLiteral("redacted.xml"))).contains("${secret:EventServers.TCP."));
    // The counterpart of lobby.secrets: a redacted capture must not put the secret in a file
    // beside it.
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("redacted.secrets"))));

    // Covers all runs made through run(), in the raw, XML and URL spellings, and the altered
    // password from other.xml as well.
    QVERIFY2(!everything.contains(QLatin1String("S3cr&")) && !everything.contains(QLatin1String("S3cr%26"))
                 && !everything.contains(QLatin1String("Other-pw")),
             qPrintable(everything));
}

// Runs on QCoreApplication, so no display is needed. The moc file is included below because the
// class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TstHabits)
#include "tst_habits.moc"
