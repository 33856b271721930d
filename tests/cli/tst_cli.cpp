// The command-line tool, run as a process against the simulated camera over loopback.

#include <QDomDocument>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <functional>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "camerasim.h"
#include "testutil.h"

namespace {

// Given to the camera by startCamera and to the tool by cameraArguments. The two have to agree, or
// the login fails in each test that uses one.
const QString User = QStringLiteral("admin");
// Distinctive, and changed by percent-encoding, so that any form of it shows up.
const QString Password = QStringLiteral("Vq7%kes trune@Pw!");

using Run = ProgramRun;

// The small sample with 5 motion windows, 2 TCP event servers and 2 events. The numbers expected
// by the reset tests come from it, so a change to the sample changes them too.
QString samplePath()
{
    return QStringLiteral(KESTRUNE_TEST_DATA "/camera-sample.json");
}

// Starts the tool with KESTRUNE_PASSWORD as given; @p modifier runs in the child before
// the tool starts (a file size limit, a terminal on stdin).
void startCli(QProcess &process, const QStringList &arguments, const QString &password,
              const std::function<void()> &modifier = {})
{
    QProcessEnvironment env = toolEnvironment();
    // A null password leaves the variable unset here, while an empty but non-null one would set it
    // to nothing. The tests that need a login without a password pass the null one.
    if (!password.isNull())
        env.insert(QStringLiteral("KESTRUNE_PASSWORD"), password);
    // The backups taken before a change stay in a folder of the test's own.
    static QTemporaryDir backups;
    env.insert(QStringLiteral("KESTRUNE_BACKUP_DIR"), backups.path());
    process.setProcessEnvironment(env);
    // The modifier runs in the child between fork and exec, so limits, user ids and descriptors
    // set there reach the tool and leave the test process as it is.
    if (modifier)
        process.setChildProcessModifier(modifier);
    // Returns at once. The caller waits for the start or the end, which lets the interrupt and
    // progress tests act while the tool runs.
    process.start(QStringLiteral(KESTRUNE_CLI_BIN), arguments);
}

// Runs the tool with stdin a pipe (never a terminal) and KESTRUNE_PASSWORD as given.
Run runCli(const QStringList &arguments, const QString &password = QString(), const QByteArray &input = QByteArray(),
           const std::function<void()> &modifier = {})
{
    // Starts the tool through startCli, so each run gets the same environment and backup folder,
    // and then collects its output and status with finishProgram.
    QProcess process;
    startCli(process, arguments, password, modifier);
    return finishProgram(process, 120000, input);
}

// The realistic sample of the simulated camera, with @p extra parameters after it.
Parameters realisticCamera(const Parameters &extra = {})
{
    // Reads the "parameters" array of name and value pairs. Extra parameters come after those of
    // the sample, so a test can add one object or value without a state file of its own.
    Parameters parameters;
    const QJsonArray list = QJsonDocument::fromJson(readFile(realisticSamplePath()))
                                .object()
                                .value(QStringLiteral("parameters"))
                                .toArray();
    for (const QJsonValue &entry : list)
        parameters.append({entry[QStringLiteral("name")].toString(), entry[QStringLiteral("value")].toString()});
    return parameters + extra;
}

// Gives 0 when the file cannot be read, which differs from each mode the tests expect, so a
// missing file fails the comparison. The type bits are included, and callers mask them with 07777.
mode_t modeOf(const QString &path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode : 0;
}

// A character device of the test's own to write to, as a save gone wrong could replace
// the machine's. Empty when the node cannot be made or opened here (making one needs root):
// the machine's own nodes are never written to.
QString deviceNode(const QTemporaryDir &dir, const QString &name, int minor)
{
    const QString path = dir.filePath(name);
    if (::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0666, makedev(1, minor)) != 0)
        return QString();
    // Making the node is not enough: on a filesystem mounted without device support the open fails
    // although the node exists. Such a node is reported as unavailable too.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY);
    if (fd < 0)
        return QString();
    ::close(fd);
    return path;
}

QStringList expand(const QStringList &arguments, const QHash<QString, QString> &values)
{
    QStringList result;
    // A copy of each argument, since the replacement changes it. The order of a QHash is not
    // fixed, so a value must not contain another placeholder, or the result would depend on that
    // order.
    for (QString argument : arguments) {
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            argument.replace(it.key(), it.value());
        result.append(argument);
    }
    return result;
}

} // namespace

// Each test runs the real program against a simulated camera of its own and checks three sides:
// exit status, output, and what the camera logged. The rows of the _data functions are fixed
// before a camera runs, so they carry placeholders such as {camera} that expand fills in. State
// shared between tests is limited to the broken files that initTestCase writes and the backup
// folder in startCli.
class TstCli : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void help_data();
    void help();
    void exitStatus_data();
    void exitStatus();
    void noPasswordInOutput_data();
    void noPasswordInOutput();
    void brokenFile_data();
    void brokenFile();
    void planMatchesReplay();
    void resetNeedsConfirmation_data();
    void resetNeedsConfirmation();
    void captureSummaryAndFile();
    void failedCaptureKeepsFile();
    void roundTrip_data();
    void roundTrip();
    void outputLevels_data();
    void outputLevels();
    void progressStaysShort();
    void showEscapesControlCharacters();
    void faithfulCapture_data();
    void faithfulCapture();
    void faithfulPlanAndShow();
    void possibleReferences_data();
    void possibleReferences();

    void outputTargets_data();
    void outputTargets();
    void failedWriteKeepsFile_data();
    void failedWriteKeepsFile();
    void captureFileModes();
    void passwordFileBounded_data();
    void passwordFileBounded();
    void nonDumpableWithPassword();
    void stoppedReplaySaysSoOnce_data();
    void stoppedReplaySaysSoOnce();
    void resetSaysWhatWentInNumbers();
    void resetCountsObjectsWithoutName();
    void partialResetSaysWhatWasRemoved();
    void resetQuestionCountsObjects_data();
    void resetQuestionCountsObjects();
    void resetFirstWithEmptyFile();
    void interruptEndsAfterRequestInFlight_data();
    void interruptEndsAfterRequestInFlight();
    void progressBarKeepsUp();

private:
    // A camera with the sample state and a login, or without one.
    bool startCamera(CameraSim &camera, const QStringList &extra = {}, bool login = true)
    {
        // With a login the camera asks for digest authentication, so its log may hold one request
        // twice: refused first, then accepted. Tests that count requests either allow for that or
        // start the camera without a login.
        QStringList arguments = {QStringLiteral("--state"), samplePath()};
        if (login)
            arguments += {QStringLiteral("--auth"), QStringLiteral("digest"), QStringLiteral("--user"), User};
        return camera.start(arguments + extra, login ? Password : QString());
    }
    // Holds the user but not the password, which reaches the tool through the environment or a
    // password file.
    QStringList cameraArguments(const CameraSim &camera) const
    {
        return {QStringLiteral("--camera"), camera.address(), QStringLiteral("--user"), User};
    }

    QTemporaryDir m_dir;
};

// Writes the broken inputs once, for brokenFile and exitStatus. A failure in here makes Qt Test
// skip the other test functions.
void TstCli::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(QFile::exists(samplePath()));
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("not-xml.xml")), "this is no XML <Camera"));
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("wrong-root.xml")), "<Config>\n <Image>\n  <Name>x</Name>\n </Image>\n</Config>\n"));
    // Far deeper than a document parser's recursion copes with.
    const int depth = 200000;
    // 200000 levels of <a> and </a> take 7 bytes each, about 1.4 million in all, so reserving 11
    // per level avoids growing the array along the way. The innermost element holds a valid
    // window, which leaves the depth as the reason for the refusal.
    QByteArray deep = "<Camera>";
    deep.reserve(depth * 11 + 64);
    for (int i = 0; i < depth; ++i)
        deep += "<a>";
    deep += "<Motion><Name>x</Name></Motion>";
    for (int i = 0; i < depth; ++i)
        deep += "</a>";
    deep += "</Camera>\n";
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("deep.xml")), deep));
    // The entity points to a local file and is used inside a window name. The document is well
    // formed, so the refusal has to come from the declaration, and brokenFile expects its name in
    // the message.
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("entity.xml")),
                      "<?xml version=\"1.0\"?>\n<!DOCTYPE Camera [\n <!ENTITY x SYSTEM \"/etc/hostname\">\n]>\n"
                      "<Camera><Motion><Name>pre&x;post</Name></Motion></Camera>\n"));
}

void TstCli::help_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("mentions");

    // The blanks on both sides of each number match the code column of the help text and not just
    // a digit somewhere in it.
    const QStringList exitCodes = {QStringLiteral("Exit status"), QStringLiteral("  1  "), QStringLiteral("  2  "),
                                   QStringLiteral("  3  ")};
    QTest::newRow("main") << QStringList {QStringLiteral("--help")}
                          << exitCodes + QStringList {QStringLiteral("capture"), QStringLiteral("reset"), QStringLiteral("replay"),
                                                      QStringLiteral("plan"), QStringLiteral("show"),
                                                      QStringLiteral("KESTRUNE_PASSWORD")};
    QTest::newRow("capture") << QStringList {QStringLiteral("capture"), QStringLiteral("--help")}
                             << exitCodes + QStringList {QStringLiteral("--camera"), QStringLiteral("--output"),
                                                         QStringLiteral("--password-file"), QStringLiteral("nothing is written"),
                                                         QStringLiteral("Examples:")};
    // The short form -h is covered here and the help command in the next row. All of them have to
    // lead to the same kind of text.
    QTest::newRow("reset") << QStringList {QStringLiteral("reset"), QStringLiteral("-h")}
                           << exitCodes + QStringList {QStringLiteral("--yes"), QStringLiteral("Examples:")};
    QTest::newRow("replay via help") << QStringList {QStringLiteral("help"), QStringLiteral("replay")}
                                     << exitCodes + QStringList {QStringLiteral("--reset-first"), QStringLiteral("--timeout")};
    QTest::newRow("plan") << QStringList {QStringLiteral("plan"), QStringLiteral("--help")}
                          << QStringList {QStringLiteral("Usage: kestrune plan FILE")};
    QTest::newRow("show") << QStringList {QStringLiteral("show"), QStringLiteral("--help")}
                          << QStringList {QStringLiteral("Usage: kestrune show FILE")};
}

void TstCli::help()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, mentions);
    const Run run = runCli(arguments);
    QVERIFY2(run.status == 0, qPrintable(describe(run)));
    // Help that was asked for goes to standard output with status 0. Compare the "no command" row
    // of exitStatus, where the usage text comes on standard error with status 2.
    QVERIFY(run.out.startsWith(QLatin1String("Usage: kestrune")));
    for (const QString &mention : mentions)
        QVERIFY2(run.out.contains(mention), qPrintable(mention));
}

// The rows are grouped by status: 0 for done, 1 for a request that failed on a camera that
// answers, 2 for a wrong command line or file, 3 for a camera that cannot be reached or used.
// exitStatus attaches further checks to each group, so the status of a row decides more than one
// comparison.
void TstCli::exitStatus_data()
{
    QTest::addColumn<QStringList>("cameraExtra"); // extra arguments of the simulated camera
    QTest::addColumn<QStringList>("arguments");   // {camera}, {closed}, {data}, {tmp} get replaced
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    const QStringList camera = {QStringLiteral("--camera"), QStringLiteral("{camera}"), QStringLiteral("--user"), User};
    // An address where nothing listens, without a user, for the rows on an unreachable camera.
    const QStringList closed = {QStringLiteral("--camera"), QStringLiteral("{closed}")};
    const QString sample = QStringLiteral("{data}/replay-sample.xml");
    const QString output = QStringLiteral("{tmp}/out.xml");

    QTest::newRow("capture") << QStringList() << QStringList {QStringLiteral("capture"), QStringLiteral("-o"), output} + camera
                             << Password << 0 << QString();
    QTest::newRow("replay") << QStringList() << QStringList {QStringLiteral("replay"), sample} + camera << Password << 0
                            << QString();
    QTest::newRow("reset --yes") << QStringList() << QStringList {QStringLiteral("reset"), QStringLiteral("--yes")} + camera
                                 << Password << 0 << QString();
    QTest::newRow("plan") << QStringList() << QStringList {QStringLiteral("plan"), sample} << QString() << 0 << QString();

    // The fault hits once, so one of the adds fails and the message speaks of a single request.
    // Without the limit, in the next row, both TCP servers fail and the message counts them.
    QTest::newRow("one add refused") << QStringList {QStringLiteral("--fault"), QStringLiteral("template=motion=error*1")}
                                     << QStringList {QStringLiteral("replay"), sample} + camera << Password << 1
                                     << QStringLiteral("request failed: ");
    QTest::newRow("several adds refused")
        << QStringList {QStringLiteral("--fault"), QStringLiteral("template=tcp_config=error")}
        << QStringList {QStringLiteral("replay"), sample} + camera << Password << 1 << QStringLiteral("2 requests failed");
    // The camera answers, though with an error, so this is status 1 and not 3.
    QTest::newRow("capture list fails") << QStringList {QStringLiteral("--fault"), QStringLiteral("group=Motion=status:500")}
                                        << QStringList {QStringLiteral("capture"), QStringLiteral("-o"), output} + camera
                                        << Password << 1 << QStringLiteral("HTTP 500");

    QTest::newRow("capture unreachable") << QStringList()
                                         << QStringList {QStringLiteral("capture"), QStringLiteral("-o"), output} + closed
                                         << QString() << 3 << QStringLiteral("camera unreachable");
    QTest::newRow("replay unreachable") << QStringList() << QStringList {QStringLiteral("replay"), sample} + closed
                                        << QString() << 3 << QStringLiteral("camera unreachable");
    QTest::newRow("reset unreachable") << QStringList()
                                       << QStringList {QStringLiteral("reset"), QStringLiteral("--yes")} + closed
                                       << QString() << 3 << QStringLiteral("camera unreachable");
    QTest::newRow("wrong password") << QStringList()
                                    << QStringList {QStringLiteral("capture"), QStringLiteral("-o"), output} + camera
                                    << QStringLiteral("not-the-password") << 3 << QStringLiteral("login refused");
    // Null leaves KESTRUNE_PASSWORD unset. The tool gives the login up as refused, just as with a
    // wrong password.
    QTest::newRow("replay, no password") << QStringList() << QStringList {QStringLiteral("replay"), sample} + camera
                                         << QString() << 3 << QStringLiteral("login refused");
    // The camera accepts the request and then stays silent. The short timeout keeps the row quick,
    // and the outcome counts as an unusable camera, as for an unreachable one.
    QTest::newRow("camera does not answer")
        << QStringList {QStringLiteral("--fault"), QStringLiteral("group=Image=hang")}
        << QStringList {QStringLiteral("capture"), QStringLiteral("-o"), output, QStringLiteral("--timeout"), QStringLiteral("1")}
            + camera
        << Password << 3 << QStringLiteral("camera did not answer");

    QTest::newRow("replay not XML") << QStringList() << QStringList {QStringLiteral("replay"), QStringLiteral("{tmp}/not-xml.xml")} + camera
                                    << Password << 2 << QStringLiteral("not an XML file");
    QTest::newRow("replay missing file") << QStringList()
                                         << QStringList {QStringLiteral("replay"), QStringLiteral("{tmp}/none.xml")} + camera
                                         << Password << 2 << QStringLiteral("no such file");
    // Status 2 brings the check that the camera got no request, so the target has to be tested
    // before the camera is read.
    QTest::newRow("capture into missing directory")
        << QStringList() << QStringList {QStringLiteral("capture"), QStringLiteral("-o"), QStringLiteral("{tmp}/no/dir.xml")} + camera
        << Password << 2 << QStringLiteral("cannot be written");
    // The password is not taken from the command line, and the message has to point to the option
    // to use in its place.
    QTest::newRow("--password") << QStringList()
                                << QStringList {QStringLiteral("capture"), QStringLiteral("-o"), output, QStringLiteral("--password"),
                                                QStringLiteral("x")}
            + camera
                                << QString() << 2 << QStringLiteral("--password-file");
    QTest::newRow("unknown option") << QStringList() << QStringList {QStringLiteral("reset"), QStringLiteral("--force")} + camera
                                    << Password << 2 << QStringLiteral("--force");
    QTest::newRow("no camera") << QStringList() << QStringList {QStringLiteral("capture"), QStringLiteral("-o"), output}
                               << Password << 2 << QStringLiteral("missing --camera");
    // A user and password inside the address are refused, and the message points to --user.
    QTest::newRow("user info in address")
        << QStringList() << QStringList {QStringLiteral("capture"), QStringLiteral("-o"), output, QStringLiteral("--camera"),
                                         QStringLiteral("admin:x@{camera}")}
        << QString() << 2 << QStringLiteral("--user");
    QTest::newRow("bad timeout") << QStringList()
                                 << QStringList {QStringLiteral("capture"), QStringLiteral("-o"), output, QStringLiteral("--timeout"),
                                                 QStringLiteral("soon")}
            + camera
                                 << Password << 2 << QStringLiteral("--timeout");
    QTest::newRow("unknown command") << QStringList() << QStringList {QStringLiteral("restore")} << QString() << 2
                                     << QStringLiteral("unknown command");
    QTest::newRow("no command") << QStringList() << QStringList() << QString() << 2 << QStringLiteral("Usage:");
}

void TstCli::exitStatus()
{
    QFETCH(QStringList, cameraExtra);
    QFETCH(QStringList, arguments);
    QFETCH(QString, password);
    QFETCH(int, status);
    QFETCH(QString, message);

    CameraSim camera;
    QVERIFY(startCamera(camera, cameraExtra));
    QTemporaryDir dir;
    // Copied into the folder of this run, so that {tmp} covers both the broken input and out.xml,
    // and the check for a leftover out.xml is not disturbed by another row.
    QVERIFY(writeFile(dir.filePath(QStringLiteral("not-xml.xml")), readFile(m_dir.filePath(QStringLiteral("not-xml.xml")))));
    const QString closed = closedAddress();
    // An empty address would be filled into the arguments and turn an unreachable camera into a
    // usage error, with status 2 in place of 3.
    QVERIFY(!closed.isEmpty());
    const Run run = runCli(expand(arguments, {{QStringLiteral("{camera}"), camera.address()},
                                              {QStringLiteral("{closed}"), closed},
                                              {QStringLiteral("{data}"), QStringLiteral(KESTRUNE_TEST_DATA)},
                                              {QStringLiteral("{tmp}"), dir.path()}}),
                           password);

    QVERIFY2(run.status == status, qPrintable(describe(run)));
    // A success may still print warnings, but no line with the tool's name in front, which marks
    // an error.
    if (status == 0) {
        QVERIFY2(!run.err.contains(QLatin1String("kestrune: ")), qPrintable(describe(run)));
    } else {
        QVERIFY2(run.err.contains(message), qPrintable(describe(run)));
        // A failure tells in a line or two, not one line per request.
        QVERIFY2(run.err.count(QLatin1String("kestrune: ")) <= 3, qPrintable(describe(run)));
    }
    // Wrong usage has to be noticed before anything happens: no request reaches the camera and no
    // output file appears.
    if (status == 2) {
        QVERIFY2(camera.requests().isEmpty(), qPrintable(camera.requests().join(QLatin1Char('\n'))));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("out.xml"))));
    }
    // Applies to the rows that name the running camera. For the closed address the log says
    // nothing about how soon the tool stopped.
    if (status == 3 && arguments.contains(QLatin1String("{camera}"))) {
        // Stops at the first sign of a camera it cannot use (a login may take two rounds),
        // besides the probe that looks for a plain-text login before the command.
        QStringList requests = camera.requests();
        // A digest login repeats the same request, so the set folds both rounds into one entry.
        // After taking out the probe, more than one entry would mean that the tool went on after
        // the first sign of trouble.
        QSet<QString> distinct(requests.cbegin(), requests.cend());
        distinct.remove(QStringLiteral("/axis-cgi/admin/param.cgi?action=list&group=Image.I0.Appearance.Resolution"));
        QVERIFY2(distinct.size() <= 1, qPrintable(requests.join(QLatin1Char('\n'))));
    }
}

// The rows take the password through each way in, at normal and verbose output, with a login that
// works and one that is refused. The status is part of each row, since a run that failed early
// would have little chance to print the password.
void TstCli::noPasswordInOutput_data()
{
    QTest::addColumn<QStringList>("arguments"); // after the camera arguments; {tmp} gets replaced
    QTest::addColumn<QString>("password");      // in KESTRUNE_PASSWORD
    QTest::addColumn<QString>("passwordFile");  // content of {tmp}/pw, used with --password-file
    QTest::addColumn<int>("status");

    const QString sample = QStringLiteral(KESTRUNE_TEST_DATA "/replay-sample.xml");
    const QStringList capture = {QStringLiteral("capture"), QStringLiteral("-o"), QStringLiteral("{tmp}/out.xml")};
    const QStringList replay = {QStringLiteral("replay"), sample};
    const QStringList reset = {QStringLiteral("reset"), QStringLiteral("--yes")};
    const QStringList verbose = {QStringLiteral("--verbose")};
    const QStringList fromFile = {QStringLiteral("--password-file"), QStringLiteral("{tmp}/pw")};

    QTest::newRow("capture") << capture << Password << QString() << 0;
    QTest::newRow("capture verbose") << capture + verbose << Password << QString() << 0;
    QTest::newRow("replay verbose") << replay + verbose << Password << QString() << 0;
    QTest::newRow("reset verbose") << reset + verbose << Password << QString() << 0;
    QTest::newRow("file, LF") << capture + verbose + fromFile << QString() << Password + QLatin1Char('\n') << 0;
    // The carriage return has to go along with the line feed, and the second line has to be
    // ignored. Either one left in the password would make the login fail and the status 3.
    QTest::newRow("file, CRLF, second line") << capture + fromFile << QString() << Password + QLatin1String("\r\nnext\n") << 0;
    // The environment holds a wrong password here, so status 0 is possible only if the file is
    // used.
    QTest::newRow("file wins over environment")
        << replay + verbose + fromFile << QStringLiteral("wrong") << Password + QLatin1Char('\n') << 0;
    // The camera's password with something added: refused, and not printed either.
    QTest::newRow("refused, verbose") << capture + verbose << Password + QLatin1String("X") << QString() << 3;
    QTest::newRow("replay refused") << replay << Password + QLatin1String("X") << QString() << 3;
    // The option is refused with status 2, and the message must not repeat the argument it
    // complains about.
    QTest::newRow("on the command line") << capture + QStringList {QStringLiteral("--password=") + Password} << QString()
                                         << QString() << 2;
}

void TstCli::noPasswordInOutput()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, password);
    QFETCH(QString, passwordFile);
    QFETCH(int, status);

    CameraSim camera;
    QVERIFY(startCamera(camera));
    QTemporaryDir dir;
    if (!passwordFile.isEmpty())
        QVERIFY(writeFile(dir.filePath(QStringLiteral("pw")), passwordFile.toUtf8()));
    const Run run = runCli(expand(arguments, {{QStringLiteral("{tmp}"), dir.path()}}) + cameraArguments(camera), password);
    QVERIFY2(run.status == status, qPrintable(describe(run)));

    // The captured file is searched together with both output streams, since a password could end
    // up there as well.
    const QString output = run.out + run.err + QString::fromUtf8(readFile(dir.filePath(QStringLiteral("out.xml"))));
    // The password is looked for as it is and percent-encoded as in a URL. The third form is its
    // middle part, which also catches output in which the ends were changed or cut off.
    for (const QString &secret : {Password, QString::fromLatin1(QUrl::toPercentEncoding(Password)),
                                  QStringLiteral("kes trune@Pw")}) {
        QVERIFY2(!output.contains(secret), qPrintable(QStringLiteral("%1 in:\n%2").arg(secret, describe(run))));
    }
}

// Both commands read a file without a camera, so each broken input is tried with both and has to
// give the same reason.
void TstCli::brokenFile_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("reason");

    for (const QString &command : {QStringLiteral("plan"), QStringLiteral("show")}) {
        const QByteArray prefix = command.toLatin1() + ": ";
        QTest::newRow(prefix + "missing") << command << QStringLiteral("missing.xml") << QStringLiteral("no such file");
        QTest::newRow(prefix + "not XML") << command << QStringLiteral("not-xml.xml") << QStringLiteral("not an XML file (line 1");
        QTest::newRow(prefix + "wrong root") << command << QStringLiteral("wrong-root.xml")
                                             << QStringLiteral("root element is <Config>, expected <Camera>");
        // An empty name stands for the test folder itself, see the path chosen in brokenFile.
        QTest::newRow(prefix + "directory") << command << QString() << QStringLiteral("is a directory");
        QTest::newRow(prefix + "200000 levels deep") << command << QStringLiteral("deep.xml")
                                                     << QStringLiteral("nested deeper than 256 levels");
        QTest::newRow(prefix + "external entity") << command << QStringLiteral("entity.xml")
                                                  << QStringLiteral("declares the external entity \"x\"");
    }
}

void TstCli::brokenFile()
{
    QFETCH(QString, command);
    QFETCH(QString, file);
    QFETCH(QString, reason);
    const QString path = file.isEmpty() ? m_dir.path() : m_dir.filePath(file);
    const Run run = runCli({command, path});
    QVERIFY2(run.status == 2, qPrintable(describe(run)));
    QVERIFY(run.out.isEmpty());
    // One line that names the file and says what is wrong with it.
    QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
    QVERIFY2(run.err.contains(path + QLatin1String(": ")), qPrintable(run.err));
    QVERIFY2(run.err.contains(reason), qPrintable(run.err));
}

// Compares three things: the plan with an address, the plan without one, and the requests the
// camera logged during a replay. They have to be the same list.
void TstCli::planMatchesReplay()
{
    CameraSim camera;
    QVERIFY(startCamera(camera));
    const QString sample = QStringLiteral(KESTRUNE_TEST_DATA "/replay-sample.xml");

    const Run plan = runCli({QStringLiteral("plan"), sample, QStringLiteral("--camera"), camera.address()}, Password);
    QVERIFY2(plan.status == 0, qPrintable(describe(plan)));
    QVERIFY(camera.requests().isEmpty()); // planning sends nothing
    // Without --camera the plan prints the word CAMERA where the address goes. The comparison
    // works on a copy, because replace changes the string it is called on and plan.out is still
    // needed below.
    const Run placeholder = runCli({QStringLiteral("plan"), sample});
    QVERIFY2(placeholder.status == 0, qPrintable(describe(placeholder)));
    QCOMPARE(placeholder.out, QString(plan.out).replace(camera.address(), QStringLiteral("CAMERA")));

    const Run replay = runCli(QStringList {QStringLiteral("replay"), sample} + cameraArguments(camera), Password);
    QVERIFY2(replay.status == 0, qPrintable(describe(replay)));

    // The plan is the replay's requests, in order; the camera's log may hold a login
    // round per request, so only the last request of each path counts.
    QStringList planned = plan.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QString prefix = QStringLiteral("http://") + camera.address();
    for (QString &line : planned) {
        // Checked before the cut, which removes a fixed number of characters whatever they are.
        QVERIFY2(line.startsWith(prefix), qPrintable(line));
        line.remove(0, prefix.size());
    }
    // Before it, the replay lists what the camera holds, to warn about doubling it.
    QStringList sent;
    for (const CameraSim::LogEntry &entry : camera.log()) {
        // The refused first round of a digest login has another status than 200 and drops out
        // here, so each request counts once. The listing is left out because it reads and does not
        // belong to the changes.
        if (entry.status == 200 && !entry.request.contains(QLatin1String("action=list")))
            sent.append(entry.request);
    }
    QCOMPARE(sent, planned.filter(QRegularExpression(QStringLiteral("action=(?!list)"))));
    // Seven requests from the sample file. Without a fixed number, two empty lists would pass the
    // comparison above.
    QCOMPARE(planned.size(), 7);
}

// Standard input is a pipe in each row, with or without an answer in it. The tool must not take a
// piped "y" or "yes" as consent.
void TstCli::resetNeedsConfirmation_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");

    const QString sample = QStringLiteral(KESTRUNE_TEST_DATA "/replay-sample.xml");
    QTest::newRow("reset") << QStringList {QStringLiteral("reset")} << QByteArray();
    // A "y" on a pipe is no answer from a person.
    QTest::newRow("reset, piped yes") << QStringList {QStringLiteral("reset")} << QByteArray("y\n");
    QTest::newRow("replay --reset-first")
        << QStringList {QStringLiteral("replay"), QStringLiteral("--reset-first"), sample} << QByteArray("yes\n");
}

void TstCli::resetNeedsConfirmation()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    CameraSim camera;
    QVERIFY(startCamera(camera));
    const Run run = runCli(arguments + cameraArguments(camera), Password, input);
    QVERIFY2(run.status == 2, qPrintable(describe(run)));
    QVERIFY2(run.err.contains(QLatin1String("--yes")), qPrintable(run.err));
    // Not even the objects are counted before the refusal, so a camera that is slow or away does
    // not matter here.
    QVERIFY(camera.requests().isEmpty());
}

void TstCli::captureSummaryAndFile()
{
    CameraSim camera;
    QVERIFY(startCamera(camera));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("capture.xml"));
    const Run run = runCli(QStringList {QStringLiteral("capture"), QStringLiteral("-o"), path} + cameraArguments(camera), Password);
    QVERIFY2(run.status == 0, qPrintable(describe(run)));
    // A capture that kept all it read has nothing to say on standard error. The summary goes to
    // standard output.
    QVERIFY2(run.err.isEmpty(), qPrintable(run.err));

    QDomDocument document;
    QVERIFY(document.setContent(readFile(path)));
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Five groups and the line with the file name. The loop below reads the lines by index and
    // needs them to be there.
    QCOMPARE(lines.size(), 6);
    // Pairs the label printed for a group with the element that holds its objects in the file, in
    // the order in which the summary prints them.
    const QList<QPair<QString, QString>> groups = {{QStringLiteral("image settings"), QStringLiteral("Image")},
                                                   {QStringLiteral("motion windows"), QStringLiteral("Motion")},
                                                   {QStringLiteral("event servers"), QStringLiteral("EventServer")},
                                                   {QStringLiteral("events"), QStringLiteral("Event")},
                                                   {QStringLiteral("actions"), QStringLiteral("Action")}};
    for (int i = 0; i < groups.size(); ++i) {
        // A line such as "motion windows   5" is reduced to single blanks and split; the last
        // field is the number and the rest, joined again, is the label.
        const QStringList fields = lines.at(i).simplified().split(QLatin1Char(' '));
        QCOMPARE(fields.mid(0, fields.size() - 1).join(QLatin1Char(' ')), groups.at(i).first);
        // elementsByTagName searches at any depth, so actions inside their events are counted too.
        QCOMPARE(fields.last().toInt(), document.documentElement().elementsByTagName(groups.at(i).second).size());
    }
    // Keeps the comparison from passing on an empty capture, where zero would equal zero.
    QVERIFY(document.documentElement().elementsByTagName(QStringLiteral("Motion")).size() > 1);
    QCOMPARE(lines.last(), QStringLiteral("saved to ") + path);
}

void TstCli::failedCaptureKeepsFile()
{
    CameraSim camera;
    // One group of the capture fails with 503. The tool then holds part of the camera, and writing
    // that would replace a good file with an incomplete one.
    QVERIFY(startCamera(camera, {QStringLiteral("--fault"), QStringLiteral("group=Event=status:503")}));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("capture.xml"));
    QVERIFY(writeFile(path, "<Camera>\n <Image>\n  <Resolution>good</Resolution>\n </Image>\n</Camera>\n"));
    const QByteArray before = readFile(path);

    const Run run = runCli(QStringList {QStringLiteral("capture"), QStringLiteral("-o"), path} + cameraArguments(camera), Password);
    QVERIFY2(run.status == 1, qPrintable(describe(run)));
    QVERIFY2(run.err.contains(QLatin1String("not written")), qPrintable(run.err));
    QVERIFY(run.out.isEmpty());
    QCOMPARE(readFile(path), before);
}

// Both ways to empty the camera are tried with both file formats: a separate reset, and the one
// built into the replay. Format 1 carries no tokens, format 2 does.
void TstCli::roundTrip_data()
{
    QTest::addColumn<bool>("resetFirst");
    QTest::addColumn<QString>("format");
    QTest::newRow("reset, then replay") << false << QStringLiteral("1");
    QTest::newRow("replay --reset-first") << true << QStringLiteral("1");
    QTest::newRow("faithful: reset, then replay") << false << QStringLiteral("2");
    QTest::newRow("faithful: replay --reset-first") << true << QStringLiteral("2");
}

void TstCli::roundTrip()
{
    QFETCH(bool, resetFirst);
    QFETCH(QString, format);
    CameraSim camera;
    QVERIFY(startCamera(camera));
    QTemporaryDir dir;
    const QStringList login = cameraArguments(camera);
    // Capture, then put the file back; returns the file.
    auto capture = [&](const QString &name) {
        // The lambda gives the path of the file, or a null string when the capture failed, so that
        // each caller has to check just for an empty result.
        const QString path = dir.filePath(name);
        const Run run = runCli(QStringList {QStringLiteral("capture"), QStringLiteral("--format"), format,
                                            QStringLiteral("-o"), path} + login, Password);
        return run.status == 0 ? path : QString();
    };
    auto restore = [&](const QString &path) {
        // The separate reset is not trusted on its status alone. The camera is listed and must
        // hold no window, because a replay onto leftovers would double them.
        if (!resetFirst) {
            const Run run = runCli(QStringList {QStringLiteral("reset"), QStringLiteral("--yes")} + login, Password);
            if (run.status != 0 || !camera.list(QStringLiteral("Motion"), User, Password)
                                        .filter(QRegularExpression(QStringLiteral("^Motion\\.M"))).isEmpty())
                return false;
        }
        QStringList replay = {QStringLiteral("replay"), path};
        if (resetFirst)
            replay += {QStringLiteral("--reset-first"), QStringLiteral("--yes")};
        return runCli(replay + login, Password).status == 0;
    };

    const QString first = capture(QStringLiteral("first.xml"));
    QVERIFY(!first.isEmpty());
    QVERIFY(restore(first));
    const QString second = capture(QStringLiteral("second.xml"));
    QVERIFY(!second.isEmpty());

    const QByteArray original = readFile(first);
    // Format 1 has elements without tokens, so the second capture can be compared with the first
    // and nothing more is to be checked. The return skips the token checks that hold for format 2.
    if (format == QLatin1String("1")) {
        QVERIFY(original.contains("<Motion>"));
        QCOMPARE(readFile(second), original);
        return;
    }
    // Every object comes back under its own token, gaps and all (M10 stays M10).
    QVERIFY(original.contains("<Motion token=\"M10\">"));
    // Byte for byte, tokens included. The camera gives the lowest free number, so M10 comes back
    // as M10 only if the replay filled the numbers below it in between.
    QCOMPARE(readFile(second), original);
    // A second round from the second capture, to show that repeated restores do not drift.
    QVERIFY(restore(second));
    const QString third = capture(QStringLiteral("third.xml"));
    QVERIFY(!third.isEmpty());
    QCOMPARE(readFile(third), readFile(second));
}

// Each row names texts that must appear at its level and texts that must not. The run is the same
// one with two failures, so the levels differ in what they print and not in what happens.
void TstCli::outputLevels_data()
{
    QTest::addColumn<QString>("level");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("unexpected");

    QTest::newRow("default") << QString() << QStringList {QStringLiteral("sent 7/7")}
                             << QStringList {QStringLiteral("Request sent"), QStringLiteral("All requests done!")};
    QTest::newRow("verbose") << QStringLiteral("--verbose")
                             << QStringList {QStringLiteral("Request sent"), QStringLiteral("All requests done!"),
                                             QStringLiteral("sent 7/7"), QStringLiteral("request failed: "),
                                             QStringLiteral("kestrune: Request failed:")}
                             << QStringList();
    QTest::newRow("quiet") << QStringLiteral("--quiet") << QStringList {QStringLiteral("first failure: ")}
                           << QStringList {QStringLiteral("sent "), QStringLiteral("Request sent")};
}

void TstCli::outputLevels()
{
    QFETCH(QString, level);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, unexpected);

    // Both event servers refused: two failures among seven requests.
    CameraSim camera;
    // Without a count the fault stays, so both event servers are refused. That gives status 1 at
    // each level.
    QVERIFY(startCamera(camera, {QStringLiteral("--fault"), QStringLiteral("template=tcp_config=error")}));
    QStringList arguments = {QStringLiteral("replay"), QStringLiteral(KESTRUNE_TEST_DATA "/replay-sample.xml")};
    if (!level.isEmpty())
        arguments.append(level);
    const Run run = runCli(arguments + cameraArguments(camera), Password);
    QVERIFY2(run.status == 1, qPrintable(describe(run)));
    for (const QString &text : expected)
        QVERIFY2(run.err.contains(text), qPrintable(text + QLatin1String(" missing in\n") + run.err));
    for (const QString &text : unexpected)
        QVERIFY2(!run.err.contains(text), qPrintable(text + QLatin1String(" found in\n") + run.err));
    // The line for a single failed request belongs to --verbose, one for each of the two. The
    // other levels sum the failures up.
    QCOMPARE(run.err.count(QLatin1String("kestrune: request failed: ")), level == QLatin1String("--verbose") ? 2 : 0);
    // --quiet leaves standard output empty, even for the closing line of the replay.
    QCOMPARE(run.out.isEmpty(), level == QLatin1String("--quiet"));
}

void TstCli::progressStaysShort()
{
    // A replay of many objects: a handful of progress lines in a log, and the last one.
    const int windows = 400;
    QByteArray xml = "<Camera>\n";
    // Each window has a name of its own and nothing else, so the file is 400 objects that need one
    // add each.
    for (int i = 0; i < windows; ++i)
        xml += " <Motion>\n  <Name>w" + QByteArray::number(i) + "</Name>\n </Motion>\n";
    xml += "</Camera>\n";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("many.xml"));
    QVERIFY(writeFile(path, xml));

    CameraSim camera;
    // No login, which spares the second round for each of the 400 requests.
    QVERIFY(startCamera(camera, {}, false));
    const Run run = runCli({QStringLiteral("replay"), path, QStringLiteral("--camera"), camera.address()});
    QVERIFY2(run.status == 0, qPrintable(describe(run)));
    // Beside the warning that the camera already holds windows.
    const QStringList lines = run.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts).filter(QRegularExpression(QStringLiteral("^(?!warning: )")));
    // Standard error is a pipe here and not a terminal, so progress comes as lines. At most 11 are
    // allowed for 400 requests, and at least 2 show that there was progress at all.
    QVERIFY2(lines.size() >= 2 && lines.size() <= 11, qPrintable(run.err));
    // One argument fills both places marked %1, which gives "sent 400/400".
    QCOMPARE(lines.last(), QStringLiteral("sent %1/%1").arg(windows));
    QVERIFY(run.out.contains(QStringLiteral("replayed %1 of %1 requests").arg(windows)));
}

void TstCli::showEscapesControlCharacters()
{
    // A file can carry terminal escapes in a value: shown, but not sent to the terminal.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("escape.xml"));
    // &#155; is the character 0x9b, which some terminals take as the start of a control sequence,
    // and &#10; is a line feed. The parser resolves both, so the tool holds the raw characters
    // when it prints the name.
    QVERIFY(writeFile(path, "<Camera>\n <Motion>\n  <Name>door&#155;2J&#10;gone</Name>\n  <Top>50</Top>\n </Motion>\n"
                            " <Event>\n  <Name>a=b&amp;c</Name>\n </Event>\n</Camera>\n"));
    const Run run = runCli({QStringLiteral("show"), path});
    QVERIFY2(run.status == 0, qPrintable(describe(run)));
    QVERIFY(run.out.startsWith(path + QLatin1String(": 0 image settings, 1 motion windows, 0 event servers, 1 events, 0 actions\n")));
    QVERIFY(!run.out.contains(QChar(0x9b)));
    // Both appear as text: 155 is written as \x9b and 10 as \x0a, so the name stays on one line.
    QVERIFY2(run.out.contains(QLatin1String("door\\x9b2J\\x0agone\n")), qPrintable(run.out));
    QVERIFY(run.out.contains(QRegularExpression(QStringLiteral("\\n +Top +50\\n"))));
    // Printable signs such as = and & stay as they are; the escaping is for control characters.
    QVERIFY(run.out.contains(QRegularExpression(QStringLiteral("\\n +Name +a=b&c\\n"))));
}

// The targets stand for standard output, a pipe with a name, a device that takes everything and a
// device that refuses each write. The last one has to end in status 2 with the system's reason.
void TstCli::outputTargets_data()
{
    QTest::addColumn<QString>("target"); // "-", "fifo", or a device name
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    QTest::newRow("standard output") << QStringLiteral("-") << 0 << QStringLiteral("saved to standard output");
    QTest::newRow("fifo") << QStringLiteral("fifo") << 0 << QString();
    QTest::newRow("null device") << QStringLiteral("null") << 0 << QString();
    QTest::newRow("full device") << QStringLiteral("full") << 2 << QStringLiteral("No space left on device");
}

// A target that is no regular file is written in place, never replaced by a file.
void TstCli::outputTargets()
{
    QFETCH(QString, target);
    QFETCH(int, status);
    QFETCH(QString, message);

    CameraSim camera;
    QVERIFY(startCamera(camera));
    QTemporaryDir dir;
    const QString reference = dir.filePath(QStringLiteral("reference.xml"));
    // A capture into a regular file gives the bytes that the other targets are compared with.
    Run run = runCli(QStringList {QStringLiteral("capture"), QStringLiteral("-o"), reference} + cameraArguments(camera), Password);
    QVERIFY2(run.status == 0, qPrintable(describe(run)));
    const QByteArray expected = readFile(reference);
    QVERIFY(expected.startsWith("<CameraConfiguration version=\"2\">\n"));

    QString path = target;
    // Stays at -1 unless the target is the fifo, and decides further down whether there is
    // something to read.
    int reader = -1;
    if (target == QLatin1String("fifo")) {
        path = dir.filePath(QStringLiteral("pipe"));
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        // Open first, so that the tool's open does not wait for a reader.
        reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
        // The reading end has to be open for the whole run. Without it the tool would block in its
        // open, or lose what it wrote before the test reads it.
        QVERIFY(reader >= 0);
    } else if (target != QLatin1String("-")) {
        // Under major number 1 on Linux, minor 3 is the null device and 7 the full one.
        path = deviceNode(dir, target, target == QLatin1String("null") ? 3 : 7);
        if (path.isEmpty())
            QSKIP("no device node of the test's own here (making one needs root); /dev is not written to");
        QVERIFY2(path.startsWith(dir.path()), qPrintable(path));
    }
    // Type, inode and device number are noted before the run, to compare them afterwards.
    struct stat before {};
    if (path != QLatin1String("-"))
        QVERIFY(::stat(QFile::encodeName(path).constData(), &before) == 0);

    run = runCli(QStringList {QStringLiteral("capture"), QStringLiteral("-o"), path} + cameraArguments(camera), Password);
    QByteArray received;
    if (reader >= 0) {
        received.resize(65536);
        // Read after the tool has ended, since the data stays in the pipe while the reading end is
        // open. The capture has to fit into the pipe's buffer, or the tool would wait for a reader
        // that comes only later.
        const ssize_t length = ::read(reader, received.data(), size_t(received.size()));
        // A failed read returns -1, which becomes an empty array and then fails the comparison
        // with the reference.
        received.resize(qMax<qsizetype>(0, length));
        ::close(reader);
    }

    QVERIFY2(run.status == status, qPrintable(describe(run)));
    if (!message.isEmpty())
        QVERIFY2(run.err.contains(message), qPrintable(describe(run)));
    // After a failed write neither stream may claim that the capture was saved.
    if (status != 0)
        QVERIFY2(!run.out.contains(QLatin1String("saved to")) && !run.err.contains(QLatin1String("saved to")), qPrintable(describe(run)));
    if (target == QLatin1String("-")) {
        // The document alone on stdout, the summary beside it.
        QCOMPARE(run.out.toUtf8(), expected);
        QVERIFY2(run.err.contains(QLatin1String("motion windows")), qPrintable(run.err));
    } else {
        struct stat after {};
        QVERIFY(::stat(QFile::encodeName(path).constData(), &after) == 0);
        QCOMPARE(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
        // The same inode means that the tool wrote into the target. A file renamed over it would
        // have a new one, and the fifo or device would be gone.
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_rdev, before.st_rdev);
    }
    if (target == QLatin1String("fifo"))
        QCOMPARE(received, expected);
    // A dash must not be taken for a file name and leave a file called "-" in the working
    // directory, which the tool shares with the test.
    QVERIFY(!QFile::exists(QStringLiteral("-")) || target != QLatin1String("-"));
}

// Two ways for a write to fail once the camera has been read: a limit on the size of a file, which
// needs no rights, and a filesystem with no room left, which needs a mount.
void TstCli::failedWriteKeepsFile_data()
{
    QTest::addColumn<bool>("fullFilesystem"); // else a file size limit
    QTest::addColumn<QString>("reason");
    QTest::newRow("file size limit") << false << QStringLiteral("File too large");
    QTest::newRow("full filesystem") << true << QStringLiteral("No space left on device");
}

// The camera was read, the file could not be written: the old file stays, byte for
// byte, and the tool says why.
void TstCli::failedWriteKeepsFile()
{
    QFETCH(bool, fullFilesystem);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    QString folder = dir.path();
    // Stays empty for the full filesystem, and startCli then installs no modifier.
    std::function<void()> limit;
    // Unmounts however the test ends, because a failed check returns from the function at once. It
    // is declared after the temporary folder and so destroyed before it, which means that the
    // folder is removed with nothing mounted inside. The path stays empty until the mount has
    // succeeded.
    struct Unmount {
        QString path;
        ~Unmount()
        {
            if (!path.isEmpty())
                ::umount2(QFile::encodeName(path).constData(), MNT_DETACH);
        }
    } unmount;
    if (fullFilesystem) {
        folder = dir.filePath(QStringLiteral("small"));
        QVERIFY(QDir().mkpath(folder));
        // A filesystem of 64 KiB, small enough to be filled at once. Where mounting is not allowed
        // the row is skipped, and the other row still covers the failed write.
        if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0)
            QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs here (%1): needs root or CAP_SYS_ADMIN").arg(qt_error_string(errno))));
        unmount.path = folder;
    } else {
        // As "ulimit -f" in a shell leaves it: the signal ignored, writes fail with EFBIG.
        limit = [] {
            ::signal(SIGXFSZ, SIG_IGN);
            // 100 bytes, which is less than a capture needs. The limit and the ignored signal both
            // survive the exec, so they hold for the tool, while the test itself can still write
            // its files.
            const rlimit bytes {100, 100};
            ::setrlimit(RLIMIT_FSIZE, &bytes);
        };
    }
    const QString path = folder + QLatin1String("/camera.xml");
    const QByteArray old("<Camera>\n <Image>\n  <Resolution>good</Resolution>\n </Image>\n</Camera>\n");
    QVERIFY(writeFile(path, old));
    // A mode that differs from the 0600 of a new file, so a file that was replaced would show.
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0640) == 0);
    // Filled after the old file is in place, first in blocks of 512 bytes and then byte by byte
    // until nothing fits. Unbuffered, because a buffered write would report success before the
    // filesystem was asked.
    if (fullFilesystem) {
        QFile filler(folder + QLatin1String("/filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(512, 'x');
        while (filler.write(block) == block.size()) { }
        while (filler.write("x", 1) == 1) { }
    }

    CameraSim camera;
    QVERIFY(startCamera(camera));
    const Run run = runCli(QStringList {QStringLiteral("capture"), QStringLiteral("-o"), path} + cameraArguments(camera),
                           Password, QByteArray(), limit);
    QVERIFY2(run.status == 2, qPrintable(describe(run)));
    // The message has to give the system's reason and also say that the old file is unchanged.
    QVERIFY2(run.err.contains(reason) && run.err.contains(QLatin1String("unchanged")), qPrintable(describe(run)));
    QVERIFY2(!run.out.contains(QLatin1String("saved to")), qPrintable(describe(run)));
    QCOMPARE(readFile(path), old);
    QCOMPARE(modeOf(path) & 07777, mode_t(0640));
    // Hidden files are listed too, so a temporary file left behind by the failed write would be
    // found. The list is sorted by name, as the expected one is.
    const QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QCOMPARE(left, fullFilesystem ? QStringList({QStringLiteral("camera.xml"), QStringLiteral("filler")})
                                  : QStringList {QStringLiteral("camera.xml")});
}

// A capture may hold an event server's password: a new file is for its owner only,
// whatever the umask; a replaced one keeps its mode.
void TstCli::captureFileModes()
{
    CameraSim camera;
    QVERIFY(startCamera(camera));
    QTemporaryDir dir;
    const QString fresh = dir.filePath(QStringLiteral("new.xml"));
    // The child runs with a umask of 0, which takes no bits away. Group and others are then kept
    // out by the mode the tool asks for and not by the environment.
    Run run = runCli(QStringList {QStringLiteral("capture"), QStringLiteral("-o"), fresh} + cameraArguments(camera), Password,
                     QByteArray(), [] { ::umask(0); });
    QVERIFY2(run.status == 0, qPrintable(describe(run)));
    QCOMPARE(modeOf(fresh) & 07777, mode_t(0600));

    const QString shared = dir.filePath(QStringLiteral("shared.xml"));
    QVERIFY(writeFile(shared, "<Camera/>\n"));
    // Readable for all on purpose. The tool has to keep the choice of the file's owner when it
    // replaces the content.
    QVERIFY(::chmod(QFile::encodeName(shared).constData(), 0644) == 0);
    run = runCli(QStringList {QStringLiteral("capture"), QStringLiteral("-o"), shared} + cameraArguments(camera), Password);
    QVERIFY2(run.status == 0, qPrintable(describe(run)));
    QCOMPARE(modeOf(shared) & 07777, mode_t(0644));
    // Both captures come from the same unchanged camera, so the content has to be the same and
    // only the mode differs.
    QCOMPARE(readFile(shared), readFile(fresh));
}

// The device never ends and never gives a line end. The file does have one, but only after 5000
// characters, beyond the 4096 the tool looks at.
void TstCli::passwordFileBounded_data()
{
    QTest::addColumn<QString>("file"); // a path, or empty for a file of one long line
    QTest::newRow("/dev/zero") << QStringLiteral("/dev/zero");
    QTest::newRow("one long line") << QString();
}

// The password is a short first line; the tool reads no more than a few KiB for it.
void TstCli::passwordFileBounded()
{
    QFETCH(QString, file);
    QTemporaryDir dir;
    // An empty column selects the file with the long line, which has to be written into the folder
    // of this run.
    if (file.isEmpty()) {
        file = dir.filePath(QStringLiteral("pw"));
        QVERIFY(writeFile(file, QByteArray(5000, 'a') + '\n'));
    }
    CameraSim camera;
    QVERIFY(startCamera(camera));
    const Run run = runCli(QStringList {QStringLiteral("capture"), QStringLiteral("-o"), dir.filePath(QStringLiteral("out.xml")),
                                        QStringLiteral("--password-file"), file}
                               + cameraArguments(camera));
    QVERIFY2(run.status == 2, qPrintable(describe(run)));
    QVERIFY2(run.err.contains(QLatin1String("no line end within the first 4096 bytes")), qPrintable(describe(run)));
    // The password is read before the camera is contacted, so a bad password file sends nothing.
    QVERIFY(camera.requests().isEmpty());
}

// While it holds a password the tool cannot be dumped: the kernel then gives its /proc
// files to root, which shows from outside while the tool runs as another user.
void TstCli::nonDumpableWithPassword()
{
#ifndef Q_OS_LINUX
    QSKIP("Linux only");
#endif
    // Switching to another user needs root. As the same user the test could not tell the two cases
    // apart, because the owner shown in /proc has to differ from the user of the process.
    if (::geteuid() != 0)
        QSKIP("running the tool as another user needs root");
    // The group goes first, because after setuid the process has lost the right to change it.
    // _exit leaves the forked child without running the cleanup that belongs to the test process.
    const auto asNobody = [] {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(99);
    };
    // Built in a folder that only root may enter, the tool cannot start as that user.
    QProcess probe;
    // A harmless run as that user shows whether the program can be started at all, so that a build
    // folder closed to others leads to a skip and not to a failure.
    startCli(probe, {QStringLiteral("--version")}, QString(), asNobody);
    if (!probe.waitForFinished(60000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        QSKIP("user 65534 cannot run the tool built here, as under a folder only root may enter");
    CameraSim camera;
    // The camera never answers the listing of the image group, which keeps the tool waiting with
    // the password in memory while the test looks at it.
    QVERIFY(startCamera(camera, {QStringLiteral("--fault"), QStringLiteral("group=Image=hang")}));
    QTemporaryDir dir;
    // A temporary folder is open to its owner alone, so the tool running as another user could not
    // write there without this.
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0777) == 0);

    QProcess process;
    startCli(process,
             QStringList {QStringLiteral("capture"), QStringLiteral("-o"), dir.filePath(QStringLiteral("out.xml")),
                          QStringLiteral("--timeout"), QStringLiteral("20")}
                 + cameraArguments(camera),
             Password, asNobody);
    QVERIFY(process.waitForStarted(10000));
    // Once the camera has the first request, the password has been read.
    QTRY_VERIFY_WITH_TIMEOUT(!camera.requests().isEmpty() || process.state() != QProcess::Running, 15000);
    // The wait above also ends when the tool has stopped. Its /proc entry would then be useless,
    // so the state is checked first.
    QCOMPARE(process.state(), QProcess::Running);
    const QString status = QStringLiteral("/proc/%1/status").arg(process.processId());
    // Shows that the tool really runs as user 65534. Without this, an owner of root would prove
    // nothing, since the test itself is root.
    QVERIFY(QString::fromLatin1(readFile(status)).contains(QRegularExpression(QStringLiteral("\\nUid:\\s+65534\\s"))));
    struct stat info {};
    QVERIFY(::stat(QFile::encodeName(status).constData(), &info) == 0);
    // The files of an ordinary process belong to its user, here 65534. Root as the owner is the
    // outside sign that the process is marked as not dumpable.
    QCOMPARE(info.st_uid, uid_t(0));
    // The camera would keep the tool waiting until its timeout, and nothing more is to be learned
    // from it.
    process.kill();
    process.waitForFinished(5000);
}

// Two reasons for a replay to stop before its first change: nobody at the address, and a login
// that fails.
void TstCli::stoppedReplaySaysSoOnce_data()
{
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<QString>("password");
    QTest::newRow("unreachable") << false << Password;
    QTest::newRow("login refused") << true << QStringLiteral("not-the-password");
}

// A replay that stops says where, and how many were not sent, once, in numbers that agree.
void TstCli::stoppedReplaySaysSoOnce()
{
    QFETCH(bool, reachable);
    QFETCH(QString, password);
    CameraSim camera;
    QVERIFY(startCamera(camera));
    // The camera is started in both rows, but the unreachable one uses an address where nothing
    // listens.
    const QString address = reachable ? camera.address() : closedAddress();
    const QString sample = QStringLiteral(KESTRUNE_TEST_DATA "/replay-sample.xml");
    const Run run = runCli({QStringLiteral("replay"), sample, QStringLiteral("--camera"), address, QStringLiteral("--user"), User},
                           password);
    QVERIFY2(run.status == 3, qPrintable(describe(run)));
    // The listing before the replay (what the camera holds) is the request that shows
    // it: none of the file's requests is sent.
    QCOMPARE(run.out, QStringLiteral("replayed 0 of 7 requests from %1 onto %2, stopped at request 1: 7 not sent\n").arg(sample, address));
    // Counted over both streams together, so the message cannot appear once on each.
    QCOMPARE((run.out + run.err).count(QLatin1String("stopped at")), 1);
    // Progress in the same numbers: never a total that shrank with the stop.
    const QStringList progress = run.err.split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^sent ")));
    // Either no progress at all or exactly "sent 0/7". The total stays at the 7 requests of the
    // file, although none was sent.
    QVERIFY2(progress.isEmpty() || progress == QStringList {QStringLiteral("sent 0/7")}, qPrintable(run.err));
}

// The sample camera holds 5 motion windows, 2 TCP event servers and 2 events.
void TstCli::resetSaysWhatWentInNumbers()
{
    CameraSim camera;
    QVERIFY(startCamera(camera));
    const QStringList reset = QStringList {QStringLiteral("reset"), QStringLiteral("--yes")} + cameraArguments(camera);
    Run run = runCli(reset, Password);
    QVERIFY2(run.status == 0, qPrintable(describe(run)));
    QCOMPARE(run.out, QStringLiteral("removed 5 motion windows, 2 TCP event servers and 2 events from %1\n").arg(camera.address()));

    // Clears the log, so that the last check sees the requests of the second reset alone.
    camera.clearLog();
    run = runCli(reset, Password);
    QVERIFY2(run.status == 0, qPrintable(describe(run)));
    // An empty camera is no error: the status is 0 and the tool says that there was nothing to do.
    QVERIFY2(run.err.contains(QLatin1String("nothing to remove")), qPrintable(describe(run)));
    QVERIFY(camera.requests().filter(QStringLiteral("action=remove")).isEmpty());
}

// A window without a name is still an object the reset removes, so it counts.
void TstCli::resetCountsObjectsWithoutName()
{
    QTemporaryDir dir;
    const QString state = dir.filePath(QStringLiteral("state.json"));
    // Two windows that have a single parameter each and no Name. A count that looks for names
    // would find none of them.
    QVERIFY(writeCameraState(state, {{QStringLiteral("Motion.M0.Left"), QStringLiteral("10")},
                                     {QStringLiteral("Motion.M4.Top"), QStringLiteral("20")}}));
    CameraSim camera;
    QVERIFY(camera.start({QStringLiteral("--state"), state}));
    const Run run = runCli({QStringLiteral("reset"), QStringLiteral("--yes"), QStringLiteral("--camera"), camera.address()});
    QVERIFY2(run.status == 0, qPrintable(describe(run)));
    // Groups without objects are printed with 0, so the sentence has the same form whatever the
    // camera held.
    QCOMPARE(run.out, QStringLiteral("removed 2 motion windows, 0 TCP event servers and 0 events from %1\n").arg(camera.address()));
    // One remove for each window. The camera has no login here, so no request appears twice in the
    // log.
    QCOMPARE(camera.requests().filter(QStringLiteral("action=remove")).size(), 2);
    QVERIFY(camera.parameterNames().filter(QStringLiteral("Motion.")).isEmpty());
}

void TstCli::partialResetSaysWhatWasRemoved()
{
    CameraSim camera;
    // The fault is tied to one window and has no count, so M3 can never be removed, while the
    // other 8 of the 9 objects can.
    QVERIFY(startCamera(camera, {QStringLiteral("--fault"), QStringLiteral("action=remove&group=Motion.M3=error")}));
    const QString sample = QStringLiteral(KESTRUNE_TEST_DATA "/replay-sample.xml");
    const Run run = runCli(QStringList {QStringLiteral("replay"), sample, QStringLiteral("--reset-first"), QStringLiteral("--yes")}
                               + cameraArguments(camera),
                           Password);
    QVERIFY2(run.status == 1, qPrintable(describe(run)));
    // The servers and events are counted as removed in full, so the reset went on after the window
    // that failed.
    QVERIFY2(run.err.contains(QStringLiteral("reset incomplete: removed 4 of 5 motion windows, 2 of 2 TCP event servers and 2 of 2 "
                                             "events from %1; %2 not replayed")
                                  .arg(camera.address(), sample)),
             qPrintable(describe(run)));
    // A replay onto a camera that still holds a window could double it, so no add may follow an
    // incomplete reset.
    QVERIFY(camera.requests().filter(QStringLiteral("action=add")).isEmpty());
}

// The question names what will go, and for a replay also what comes after. The row with the empty
// file has a wording of its own, because nothing would be put back.
void TstCli::resetQuestionCountsObjects_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("question"); // {camera} and {file} get replaced

    const QString sample = QStringLiteral(KESTRUNE_TEST_DATA "/replay-sample.xml");
    QTest::newRow("reset") << QStringList {QStringLiteral("reset")}
                           << QStringLiteral("Remove 5 motion windows, 2 TCP event servers and 2 events (with their actions) "
                                             "from {camera}? [y/N]");
    QTest::newRow("replay --reset-first") << QStringList {QStringLiteral("replay"), QStringLiteral("--reset-first"), sample}
                                          << QStringLiteral("Remove 5 motion windows, 2 TCP event servers and 2 events (with "
                                                            "their actions) from {camera}, then replay %1 (7 requests)? [y/N]")
                                                 .arg(sample);
    QTest::newRow("replay --reset-first, empty file")
        << QStringList {QStringLiteral("replay"), QStringLiteral("--reset-first"), QStringLiteral("{file}")}
        << QStringLiteral("{file} holds no objects: remove 5 motion windows, 2 TCP event servers and 2 events (with their "
                          "actions) from {camera} and replay nothing? [y/N]");
}

// On a terminal the question says how many objects will go; "n" keeps them all.
void TstCli::resetQuestionCountsObjects()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, question);

    // A pseudo terminal gives the tool a standard input that counts as a terminal. O_NOCTTY keeps
    // it from becoming the controlling terminal of the test.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(master >= 0);
    // Both calls are needed before the other end can be opened.
    QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
    // ptsname returns a buffer that a later call may overwrite, so the name is copied into an
    // array right away.
    const QByteArray terminal = ::ptsname(master);
    // The answer is written before the tool starts and waits in the terminal until the question is
    // asked, so the test needs no timing.
    QVERIFY(::write(master, "n\n", 2) == 2);

    CameraSim camera;
    QVERIFY(startCamera(camera));
    QTemporaryDir dir;
    const QString empty = dir.filePath(QStringLiteral("empty.xml"));
    QVERIFY(writeFile(empty, "<Camera/>\n"));
    // The same values fill the arguments and the expected question, so both speak of the same
    // camera and file.
    const QHash<QString, QString> values = {{QStringLiteral("{camera}"), camera.address()}, {QStringLiteral("{file}"), empty}};
    // The child puts the terminal in place of the pipe that QProcess set up for standard input.
    // The name is captured by value, since the lambda is stored and runs later in the child.
    const Run run = runCli(expand(arguments, values) + cameraArguments(camera), Password, QByteArray(), [terminal] {
        const int fd = ::open(terminal.constData(), O_RDWR);
        if (fd < 0 || ::dup2(fd, STDIN_FILENO) < 0)
            ::_exit(99);
    });
    ::close(master);

    // A declined question ends with the same status as a missing --yes.
    QVERIFY2(run.status == 2, qPrintable(describe(run)));
    QVERIFY2(run.err.contains(expand({question}, values).first()), qPrintable(describe(run)));
    QVERIFY2(run.err.contains(QLatin1String("nothing removed")), qPrintable(describe(run)));
    // The tool had to list the objects to count them, so the log is not empty. What must be
    // missing are the removals.
    QVERIFY(camera.requests().filter(QStringLiteral("action=remove")).isEmpty());
}

// With --yes, a file without objects empties the camera: the tool says so.
void TstCli::resetFirstWithEmptyFile()
{
    CameraSim camera;
    QVERIFY(startCamera(camera));
    QTemporaryDir dir;
    const QString empty = dir.filePath(QStringLiteral("empty.xml"));
    QVERIFY(writeFile(empty, "<Camera/>\n"));
    const Run run = runCli(QStringList {QStringLiteral("replay"), empty, QStringLiteral("--reset-first"), QStringLiteral("--yes")}
                               + cameraArguments(camera),
                           Password);
    QVERIFY2(run.status == 0, qPrintable(describe(run)));
    // The summary of a replay that had nothing to send says in which state the camera is left,
    // since that is the real effect of this run.
    QCOMPARE(run.out, QStringLiteral("replayed nothing: %1 holds no objects; %2 is left without motion windows, TCP event "
                                     "servers and events\n")
                          .arg(empty, camera.address()));
    // Here the count of the removed objects is a side message on standard error. A plain reset
    // prints it on standard output as its result.
    QVERIFY2(run.err.contains(QLatin1String("removed 5 motion windows, 2 TCP event servers and 2 events")), qPrintable(run.err));
}

// Both signals have to be handled alike and differ in the exit status only.
void TstCli::interruptEndsAfterRequestInFlight_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

// An interrupt lets the request in flight finish, sends nothing more, and ends with the
// summary, in numbers that agree with what the camera received.
void TstCli::interruptEndsAfterRequestInFlight()
{
    QFETCH(int, signalNumber);
    // The pattern of the summary below has the number 20 written out and has to follow a change
    // here.
    const int windows = 20;
    QByteArray xml = "<Camera>\n";
    for (int i = 0; i < windows; ++i)
        xml += " <Motion>\n  <Name>w" + QByteArray::number(i) + "</Name>\n </Motion>\n";
    xml += "</Camera>\n";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("many.xml"));
    QVERIFY(writeFile(path, xml));

    CameraSim camera;
    // Each add is answered with a delay, so there is time to send the signal while requests are
    // still to come. Without it the replay could be over first.
    QVERIFY(startCamera(camera, {QStringLiteral("--fault"), QStringLiteral("action=add=delay:300")}, false));
    QProcess process;
    startCli(process, {QStringLiteral("replay"), path, QStringLiteral("--camera"), camera.address()}, QString());
    QVERIFY(process.waitForStarted(10000));
    process.closeWriteChannel();
    // Each read takes the data out of the process, so the pieces are collected here. The message
    // about the interrupt may come in a later piece than the first progress line.
    QByteArray err;
    QTRY_VERIFY_WITH_TIMEOUT((err += process.readAllStandardError()).contains("sent "), 20000);
    // Sent after the first progress line, so the tool is in the middle of its replay and no longer
    // starting up.
    QVERIFY(::kill(pid_t(process.processId()), signalNumber) == 0);
    QVERIFY(process.waitForFinished(20000));
    err += process.readAllStandardError();
    const QString out = QString::fromUtf8(process.readAllStandardOutput());

    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    // The tool ends by itself with 128 plus the signal number, as a shell reports it: 130 for
    // SIGINT and 143 for SIGTERM. The check before this one makes sure that the signal did not
    // simply kill it.
    QCOMPARE(process.exitCode(), 128 + signalNumber);
    QVERIFY2(err.contains("interrupted: stopping once the request in flight has finished"), err.constData());
    // Captures the requests that succeeded, the number of the last one sent and the count not
    // sent. After 4 requests these would be 4, 4 and 16.
    const QRegularExpressionMatch summary =
        QRegularExpression(QStringLiteral("^replayed (\\d+) of 20 requests from .* onto .*, interrupted after request (\\d+): (\\d+) not sent\\n$"))
            .match(out);
    QVERIFY2(summary.hasMatch(), qPrintable(out + QString::fromUtf8(err)));
    const int sent = summary.captured(2).toInt();
    QCOMPARE(summary.captured(1).toInt(), sent);
    QCOMPARE(summary.captured(3).toInt(), windows - sent);
    // At least one request was sent and at least one was left out, so the interrupt did fall
    // inside the replay.
    QVERIFY(sent >= 1 && sent < windows);
    // Every add the tool counted reached the camera and was answered; none after.
    int answered = 0;
    for (const CameraSim::LogEntry &entry : camera.log()) {
        // An add with another status than 200 counts 1000. The tool's own number stays below 20,
        // so a single one of those makes the comparison fail: 3 good adds and 1 unanswered give
        // 1003, not 4.
        if (entry.request.contains(QLatin1String("action=add")))
            answered += entry.status == 200 ? 1 : 1000;
    }
    QCOMPARE(answered, sent);
}

// On a terminal the bar shows every request that has been answered while the next one
// waits, even when the answers came faster than the bar is redrawn.
void TstCli::progressBarKeepsUp()
{
    // The windows are named w0 to w29, and the fault below picks out the last one by its name. A
    // change of this number has to be carried over there and to the texts "29/30" and "30/30".
    const int windows = 30;
    QByteArray xml = "<Camera>\n";
    for (int i = 0; i < windows; ++i)
        xml += " <Motion>\n  <Name>w" + QByteArray::number(i) + "</Name>\n </Motion>\n";
    xml += "</Camera>\n";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("many.xml"));
    QVERIFY(writeFile(path, xml));

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(master >= 0);
    QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
    const QByteArray terminal = ::ptsname(master);
    CameraSim camera;
    // The last add waits until the bar has shown all before it, answered at once.
    QVERIFY(startCamera(camera, {QStringLiteral("--fault"), QStringLiteral("Name=w29=held")}, false));
    QProcess process;
    startCli(process, {QStringLiteral("replay"), path, QStringLiteral("--camera"), camera.address()}, QString(),
             [terminal] {
                 // Here standard error becomes the terminal, because that is where the bar is
                 // drawn. Standard output stays a pipe.
                 const int fd = ::open(terminal.constData(), O_RDWR);
                 if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0)
                     ::_exit(99);
             });
    QVERIFY(process.waitForStarted(10000));
    process.closeWriteChannel();
    QByteArray bar;
    QByteArray chunk(4096, '\0');
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    // Takes all that the terminal holds at the moment, adds it to the text collected so far and
    // searches the whole. A redraw that arrives in two pieces is therefore still found.
    auto shown = [&](const char *text) {
        // The descriptor does not block, so the loop ends when nothing is waiting, and also when
        // the other end has been closed.
        for (ssize_t n; (n = ::read(master, chunk.data(), size_t(chunk.size()))) > 0;)
            bar += chunk.left(n);
        return bar.contains(text);
    };
    // The last request is still held at this point. The bar has to reach 29 without a further
    // answer that would cause a redraw, which is the case this test is about.
    QTRY_VERIFY2_WITH_TIMEOUT(shown(" 29/30 "), bar.constData(), 60000);
    // Lets the held add be answered. It must come after the wait above, or the bar could jump to
    // 30 without having shown 29.
    camera.release();
    const bool finished = process.waitForFinished(60000);
    // Called for its reading alone, to collect what the tool drew between the release and its end.
    // It has to happen before the terminal is closed.
    shown("");
    ::close(master);

    QVERIFY2(finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
             qPrintable(QString::number(process.exitCode()) + QLatin1Char('\n') + QString::fromUtf8(process.readAllStandardOutput())));
    QVERIFY2(bar.contains(" 30/30 "), bar.constData());
}

// Each row gives parameters to add to the camera, arguments, the status, texts for standard error
// and a piece of the file. Status 7 means that a file was written but some parameters could not be
// kept in a form the tool can restore.
void TstCli::faithfulCapture_data()
{
    QTest::addColumn<Parameters>("extra");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("errors");
    QTest::addColumn<QByteArray>("inFile");

    // An HTTP event server, a type that the tool can read but not add again.
    const Parameters web = {{QStringLiteral("EventServers.HTTP.H0.Name"), QStringLiteral("Web hook")}};
    QTest::newRow("complete") << Parameters() << QStringList() << 0 << QStringList()
                              << QByteArray("<CameraConfiguration version=\"2\">\n <Image token=\"I0\">");
    QTest::newRow("something not kept")
        << web << QStringList() << 7
        << QStringList {QStringLiteral("kestrune: not kept: EventServers.HTTP.H0.Name: an event server of a type the tool "
                                       "cannot add (only TCP servers)\n"),
                        QStringLiteral("kestrune: capture incomplete: 1 parameter not kept (listed in the file too)\n")}
        << QByteArray(" <Omitted parameter=\"EventServers.HTTP.H0.Name\"");
    // --quiet does not hide a loss: the status and the lines on what was not kept remain.
    QTest::newRow("not kept, also with --quiet") << web << QStringList {QStringLiteral("--quiet")} << 7
                                                 << QStringList {QStringLiteral("kestrune: not kept: ")} << QByteArray("<Omitted ");
    // The same camera in format 1 gives status 0 and no message, although the HTTP server is there
    // too. The report on omitted parameters belongs to format 2.
    QTest::newRow("format 1") << web << QStringList {QStringLiteral("--format"), QStringLiteral("1")} << 0 << QStringList()
                              << QByteArray("<Camera>\n <Image>\n  <Resolution>1920x1080</Resolution>\n </Image>\n <Motion>\n");
    QTest::newRow("unknown format") << Parameters() << QStringList {QStringLiteral("--format"), QStringLiteral("3")} << 2
                                    << QStringList {QStringLiteral("--format takes 1 or 2")} << QByteArray();
}

void TstCli::faithfulCapture()
{
    QFETCH(Parameters, extra);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QStringList, errors);
    QFETCH(QByteArray, inFile);

    QTemporaryDir dir;
    QVERIFY(writeCameraState(dir.filePath(QStringLiteral("state.json")), realisticCamera(extra)));
    CameraSim camera;
    QVERIFY(camera.start({QStringLiteral("--state"), dir.filePath(QStringLiteral("state.json"))}));
    const QString path = dir.filePath(QStringLiteral("capture.xml"));
    const Run run = runCli(QStringList {QStringLiteral("capture"), QStringLiteral("--camera"), camera.address(),
                                        QStringLiteral("-o"), path} + arguments);
    QVERIFY2(run.status == status, qPrintable(describe(run)));
    for (const QString &error : errors)
        QVERIFY2(run.err.contains(error), qPrintable(describe(run)));
    // Without expected messages standard error has to be empty, so an unexpected warning fails the
    // row as well.
    if (errors.isEmpty())
        QVERIFY2(run.err.isEmpty(), qPrintable(describe(run)));
    // A row without expected content is one where the tool refused to run, and then no file may
    // have been made.
    if (inFile.isEmpty())
        QVERIFY(!QFile::exists(path));
    else
        QVERIFY2(readFile(path).contains(inFile), readFile(path).constData());
}

void TstCli::faithfulPlanAndShow()
{
    QTemporaryDir dir;
    QVERIFY(writeCameraState(dir.filePath(QStringLiteral("state.json")), realisticCamera()));
    CameraSim camera;
    QVERIFY(camera.start({QStringLiteral("--state"), dir.filePath(QStringLiteral("state.json"))}));
    const QString file = dir.filePath(QStringLiteral("camera.xml"));
    const QStringList at = {QStringLiteral("--camera"), camera.address()};
    // This capture is the input of all that follows: the plan, the listing and the replay.
    QCOMPARE(runCli(QStringList {QStringLiteral("capture"), QStringLiteral("-o"), file} + at).status, 0);

    // References stand as what they will point to.
    const Run plan = runCli(QStringList {QStringLiteral("plan"), file, QStringLiteral("--replay")} + at);
    QVERIFY2(plan.status == 0, qPrintable(describe(plan)));
    // The action is added below its event under the name {E3}, because the token is known only
    // once the camera has answered the add of that event.
    QVERIFY2(plan.out.contains(QStringLiteral("?action=add&group=Event.{E3}.Actions&template=tcpaction")), qPrintable(plan.out));
    QVERIFY2(plan.out.contains(QStringLiteral("&Event.E.Window={M10}")), qPrintable(plan.out));
    // The placeholders that keep the tokens are told, each run of them once.
    QVERIFY2(plan.err.startsWith(QStringLiteral("request 3: placeholder: holds a lower free token, so that the camera gives "
                                                "event server T1 its own\n")),
             qPrintable(plan.err));
    // Window M10 can get its number only when all lower ones are taken. With M0 and M2 in place
    // and M1 held, M3 to M9 are free, which makes seven placeholders: the requests 14 to 20.
    QVERIFY2(plan.err.contains(QStringLiteral("requests 14-20: placeholder: holds a lower free token, so that the camera gives "
                                              "motion window M10 its own\n")),
             qPrintable(plan.err));
    QVERIFY2(plan.err.endsWith(QStringLiteral("{X}: the token the camera gives the object captured as X\n")), qPrintable(plan.err));

    const Run show = runCli({QStringLiteral("show"), file});
    QVERIFY2(show.status == 0, qPrintable(describe(show)));
    QVERIFY2(show.out.startsWith(file + QStringLiteral(": 2 image settings, 3 motion windows, 2 event servers, 3 events, "
                                                       "4 actions (format 2)\n")),
             qPrintable(show.out));
    // The listing shows objects with their token and name, and a reference with the window it
    // points to, so that a reader need not look up M2.
    QVERIFY2(show.out.contains(QStringLiteral("  E3 \"Night watch\"\n")), qPrintable(show.out));
    QVERIFY2(show.out.contains(QStringLiteral("      Window          -> Motion M2 \"Parking lot\"\n")), qPrintable(show.out));
    QVERIFY2(show.out.contains(QStringLiteral("    action A2 \"Record the parking lot\"\n")), qPrintable(show.out));

    // Each request sent is the planned one with the tokens the camera gave filled in.
    camera.clearLog();
    QCOMPARE(runCli(QStringList {QStringLiteral("replay"), QStringLiteral("--reset-first"), QStringLiteral("--yes"), file} + at).status, 0);
    QStringList sent;
    for (const CameraSim::LogEntry &entry : camera.log()) {
        // No filter on the status is needed as in planMatchesReplay: this camera asks for no
        // login, so each request is logged once.
        if (entry.request.contains(QLatin1String("action=add")) || entry.request.contains(QLatin1String("action=update")))
            sent.append(entry.request);
    }
    // The adds and updates: the reset's removals are in the log too.
    QStringList planned;
    for (const QString &line : plan.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // The plan also removes its own placeholders. In the log these cannot be told from the
        // removals of the reset, so removals are left out on both sides.
        if (!line.contains(QLatin1String("action=remove")))
            planned.append(line);
    }
    QCOMPARE(sent.size(), planned.size());
    for (int i = 0; i < planned.size(); ++i) {
        // Drops the scheme and address, since the log holds paths. The rest is escaped so that the
        // signs of a query do not act as a pattern.
        QString pattern = QRegularExpression::escape(planned.at(i).mid(planned.at(i).indexOf(QLatin1String("/axis-cgi/admin/param.cgi"))));
        // After the escaping "{M10}" reads "\{M10\}". It is replaced by a pattern for any token,
        // so the check covers the rest of the request and not the number the camera chose.
        pattern.replace(QRegularExpression(QStringLiteral("\\\\\\{[A-Z][0-9]+\\\\\\}")), QStringLiteral("[A-Z][0-9]+"));
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(sent.at(i)).hasMatch(),
                 qPrintable(sent.at(i) + QStringLiteral("\n") + pattern));
    }
}

// The rows differ in how the camera numbers new objects. Placeholders can hold a token only where
// the lowest free number comes next; with the other two the restored windows end up under other
// tokens.
void TstCli::possibleReferences_data()
{
    QTest::addColumn<QString>("numbering");
    QTest::addColumn<bool>("renumbered");
    QTest::newRow("lowest free: every token kept, nothing to say") << QStringLiteral("lowest") << false;
    QTest::newRow("counting on: renumbered, said") << QStringLiteral("next") << true;
    QTest::newRow("shuffled: renumbered, said") << QStringLiteral("shuffled:2") << true;
}

// A value that names a window from outside the table of references is listed; a restore
// keeps it pointing at the same window, and one onto a camera that numbers otherwise says
// it sent the value unchanged.
void TstCli::possibleReferences()
{
    QFETCH(QString, numbering);
    QFETCH(bool, renumbered);
    QTemporaryDir dir;
    // Trigger holds the text M2, which is also the token of a window, but the tool does not treat
    // this parameter as a reference. It can only say that it may be one.
    QVERIFY(writeCameraState(dir.filePath(QStringLiteral("state.json")),
                             realisticCamera({{QStringLiteral("Event.E3.Trigger"), QStringLiteral("M2")}})));
    CameraSim camera;
    QVERIFY(camera.start({QStringLiteral("--state"), dir.filePath(QStringLiteral("state.json")), QStringLiteral("--numbering"), numbering}));
    const QString file = dir.filePath(QStringLiteral("camera.xml"));
    const QStringList at = {QStringLiteral("--camera"), camera.address()};
    const QString line = QStringLiteral("kestrune: Event.E3.Trigger may refer to Motion M2\n");

    const Run capture = runCli(QStringList {QStringLiteral("capture"), QStringLiteral("--json"), QStringLiteral("-o"), file} + at);
    // Status 0 and not 7: the value is kept in the file, and it is only uncertain what it means.
    QVERIFY2(capture.status == 0, qPrintable(describe(capture)));
    QVERIFY2(capture.err.contains(line), qPrintable(describe(capture)));
    const QJsonObject report = QJsonDocument::fromJson(capture.out.toUtf8()).object();
    QCOMPARE(report.value(QStringLiteral("possible_references")).toArray(),
             QJsonArray {QStringLiteral("Event.E3.Trigger may refer to Motion M2")});
    // Listed with --quiet too: the file may not restore as it was.
    const Run quiet = runCli(QStringList {QStringLiteral("capture"), QStringLiteral("--quiet"), QStringLiteral("-o"), file} + at);
    // The line is the whole of standard error with --quiet, so nothing else slips past that
    // option.
    QVERIFY2(quiet.status == 0 && quiet.err == line, qPrintable(describe(quiet)));

    const Run replay = runCli(QStringList {QStringLiteral("replay"), QStringLiteral("--reset-first"), QStringLiteral("--yes"), file} + at);
    QVERIFY2(replay.status == 0, qPrintable(describe(replay)));
    // The first digit after M may be any but 2, so M7 and M10 match and M2 itself does not. A
    // warning that a window moved from M2 to M2 would therefore not count.
    const QRegularExpression warning(QStringLiteral("Event.E3.Trigger named Motion M2, which the camera now holds as M[013-9][0-9]*: "
                                                    "not rewritten\n"));
    // Compared in both directions: the warning has to come when the tokens changed and must be
    // missing when they did not.
    QVERIFY2(warning.match(replay.err).hasMatch() == renumbered, qPrintable(describe(replay)));
    // The trigger names the window of the file's M2, whatever its token now.
    const QStringList motion = camera.list(QStringLiteral("Motion"));
    // section takes the text after the first equals sign, and value(0) gives an empty string when
    // the list has no match, so a missing trigger leads to a failed comparison and not to a crash.
    const QString trigger = camera.list(QStringLiteral("Event")).filter(QStringLiteral(".Trigger=")).value(0).section(QLatin1Char('='), 1);
    const QString named = motion.filter(QStringLiteral("Motion.%1.Name=").arg(trigger)).value(0).section(QLatin1Char('='), 1);
    // Only where the tokens were kept can the trigger be followed to its window by M2. For the
    // other rows the warning tested above is what counts.
    if (!renumbered) {
        QCOMPARE(trigger, QStringLiteral("M2"));
        QCOMPARE(named, QStringLiteral("Parking lot"));
    }
}

// Runs without a GUI application. The class is declared in this source file, so the moc output has
// to be included after it.
QTEST_GUILESS_MAIN(TstCli)

#include "tst_cli.moc"

