// The command-line tool over HTTPS, run as a process against the simulated camera on
// loopback: the ways to trust a camera, the refusals, and the warning for a password
// sent readable over plain HTTP.

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "camerasim.h"
#include "testcertificates.h"
#include "testutil.h"

using Kind = TestCertificates::Kind;

namespace {

const QString User = QStringLiteral("admin");
// The percent sign and the space mean a login succeeds only if the password passes unchanged
// through the environment and the authentication header.
const QString Password = QStringLiteral("Tls-%pass word");
const QString Sample = QStringLiteral(KESTRUNE_TEST_DATA "/replay-sample.xml");
const QString State = QStringLiteral(KESTRUNE_TEST_DATA "/camera-sample.json");
// Only a fragment of the message. operations() requires it to be absent, and
// basicOverHttpWarning() counts how often it occurs.
const QString BasicWarning = QStringLiteral("asks for Basic authentication over plain HTTP");

using Run = ProgramRun;

QString lowerWithoutColons(QString fingerprint)
{
    // The argument is a copy, so the caller's fingerprint keeps its form. "AB:CD" becomes "abcd".
    return fingerprint.remove(QLatin1Char(':')).toLower();
}

} // namespace

class TstCliHttps : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void operations_data();
    void operations();
    void trustNewIsRemembered();
    void certificateFaults_data();
    void certificateFaults();
    void basicOverHttpWarning_data();
    void basicOverHttpWarning();
    void knownCamerasFile_data();
    void knownCamerasFile();
    void badOptions_data();
    void badOptions();
    void inventoryOverHttps();

private:
    bool startCamera(CameraSim &camera, Kind kind, const QString &auth = QStringLiteral("basic"))
    {
        // The certificate arguments for the given kind make the simulator speak HTTPS, so
        // initTestCase() must have created the certificates first. The result has to be checked by
        // the caller, since a camera that failed to start has no address worth testing.
        return camera.start(QStringList{QStringLiteral("--state"), State, QStringLiteral("--auth"), auth,
                                        QStringLiteral("--user"), User}
                                + m_certificates.serverArguments(kind),
                            Password);
    }

    // Runs the tool with stdin a pipe and the password in KESTRUNE_PASSWORD. The user's
    // own configuration is never touched: it all points into this test's folder.
    Run runCli(const QStringList &arguments, const QString &password = Password, const QString &knownCameras = QString())
    {
        QProcessEnvironment env = toolEnvironment();
        env.insert(QStringLiteral("KESTRUNE_PASSWORD"), password);
        env.insert(QStringLiteral("HOME"), m_home->path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home->filePath(QStringLiteral("config")));
        if (!knownCameras.isEmpty())
            env.insert(QStringLiteral("KESTRUNE_KNOWN_CAMERAS"), knownCameras);
        return runProgram(QStringLiteral(KESTRUNE_CLI_BIN), arguments, env, QString(), 120000);
    }
    QString knownPath() const { return m_home->filePath(QStringLiteral("known_cameras")); }
    QStringList commandLine(const QString &command, const CameraSim &camera, const QStringList &extra = {}) const
    {
        QStringList arguments = {command, QStringLiteral("--camera"),
                                 camera.scheme() + QLatin1String("://") + camera.address(), QStringLiteral("--user"), User};
        if (command == QLatin1String("capture"))
            arguments += {QStringLiteral("-o"), m_home->filePath(QStringLiteral("out.xml"))};
        else if (command == QLatin1String("reset"))
            arguments += QStringLiteral("--yes");
        else
            arguments += Sample;
        return arguments + extra;
    }

    // Created once for the whole run, so fingerprint() can be asked at any point in a test and
    // still match what the camera presents.
    TestCertificates m_certificates;
    std::unique_ptr<QTemporaryDir> m_home;
};

void TstCliHttps::initTestCase()
{
    // If this fails, Qt Test runs none of the test functions, so they may all take the
    // certificates for granted.
    QVERIFY(m_certificates.create());
}

void TstCliHttps::init()
{
    // init() runs before every data row, not just every function. Assigning the new folder deletes
    // the previous one, so no row sees a known_cameras or out.xml left by another. Checks such as
    // "the file exists only after --trust-new" depend on that.
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
}

void TstCliHttps::operations_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QStringList>("trust"); // {authority}, {fingerprint}, {hex} get replaced
    QTest::addColumn<QString>("result");

    // The expected counts follow from the two sample files: camera-sample.json is the state each
    // camera starts with, and replay-sample.xml is what gets replayed. Changing either file means
    // changing these texts.
    const struct {
        const char *name;
        const char *result;
    } commands[] = {{"capture", "motion windows   5"}, {"replay", "replayed 7 of 7 requests"},
                    {"reset", "removed 5 motion windows, 2 TCP event servers and 2 events"}};
    // Three commands times four ways of trusting give twelve rows, named for example "capture,
    // trust on first use".
    for (const auto &command : commands) {
        const QString name = QString::fromLatin1(command.name);
        QTest::addRow("%s, authority file", command.name)
            << name << TestCertificates::Camera << QStringList{QStringLiteral("--ca-file"), QStringLiteral("{authority}")}
            << QString::fromLatin1(command.result);
        QTest::addRow("%s, pin as openssl prints it", command.name)
            << name << TestCertificates::SelfSigned << QStringList{QStringLiteral("--pin"), QStringLiteral("sha256:{fingerprint}")}
            << QString::fromLatin1(command.result);
        // The algorithm prefix is in capitals here and in small letters in the row above, so
        // neither the case of the prefix nor the form of the digits may matter.
        QTest::addRow("%s, pin in lower case without colons", command.name)
            << name << TestCertificates::SelfSigned << QStringList{QStringLiteral("--pin"), QStringLiteral("SHA256:{hex}")}
            << QString::fromLatin1(command.result);
        QTest::addRow("%s, trust on first use", command.name)
            << name << TestCertificates::SelfSigned << QStringList{QStringLiteral("--trust-new")}
            << QString::fromLatin1(command.result);
    }
}

void TstCliHttps::operations()
{
    QFETCH(QString, command);
    QFETCH(Kind, kind);
    QFETCH(QStringList, trust);
    QFETCH(QString, result);

    CameraSim camera;
    QVERIFY(startCamera(camera, kind));
    // The placeholders are filled in here, once the row's certificate kind is known. QFETCH made a
    // local copy, so the data table stays as it was.
    for (QString &argument : trust) {
        argument.replace(QLatin1String("{authority}"), m_certificates.authorityPath());
        argument.replace(QLatin1String("{fingerprint}"), m_certificates.fingerprint(kind));
        argument.replace(QLatin1String("{hex}"), lowerWithoutColons(m_certificates.fingerprint(kind)));
    }
    const Run run = runCli(commandLine(command, camera, trust), Password, knownPath());
    QVERIFY2(run.status == 0, qPrintable(describe(run)));
    QVERIFY2(run.out.contains(result), qPrintable(describe(run)));
    QVERIFY2(!run.err.contains(BasicWarning), qPrintable(describe(run)));
    // The password must not show up in either output stream, even in a run that succeeds.
    QVERIFY2(!run.err.contains(Password) && !run.out.contains(Password), qPrintable(describe(run)));
    // The known cameras change only by --trust-new.
    QCOMPARE(QFile::exists(knownPath()), trust.contains(QLatin1String("--trust-new")));
    // Shows that the success came from talking to this camera and not from the tool's summary
    // alone.
    QVERIFY(!camera.log().isEmpty());
    // After a replay the camera itself is asked for its motion window names, and six must be there
    // whatever the tool printed.
    if (command == QLatin1String("replay"))
        QCOMPARE(camera.list(QStringLiteral("Motion.*.Name"), User, Password).size(), 6);
}

void TstCliHttps::trustNewIsRemembered()
{
    CameraSim camera;
    QVERIFY(startCamera(camera, TestCertificates::SelfSigned));
    const QString fingerprint = m_certificates.fingerprint(TestCertificates::SelfSigned);

    // Unknown and not trusted: refused, nothing recorded.
    Run run = runCli(commandLine(QStringLiteral("capture"), camera), Password, knownPath());
    QVERIFY2(run.status == 3, qPrintable(describe(run)));
    QVERIFY2(run.err.contains(QLatin1String("--trust-new")), qPrintable(describe(run)));
    QVERIFY(!QFile::exists(knownPath()));

    run = runCli(commandLine(QStringLiteral("capture"), camera, {QStringLiteral("--trust-new")}), Password, knownPath());
    QVERIFY2(run.status == 0, qPrintable(describe(run)));
    QVERIFY2(run.err.contains(QLatin1String("trusting https://") + camera.address()), qPrintable(describe(run)));
    QVERIFY2(run.err.contains(fingerprint), qPrintable(describe(run)));
    // One record is the address with its port, a space, the fingerprint with its prefix, and a
    // newline. Only the end of the file is compared, because the tool may write something above
    // its first record.
    const QString record = QStringLiteral("%1 sha256:%2\n").arg(camera.address(), fingerprint);
    QVERIFY2(readFile(knownPath()).endsWith(record.toUtf8()), readFile(knownPath()).constData());

    // Known now: no --trust-new needed, and a second --trust-new adds nothing.
    run = runCli(commandLine(QStringLiteral("reset"), camera), Password, knownPath());
    QVERIFY2(run.status == 0, qPrintable(describe(run)));
    run = runCli(commandLine(QStringLiteral("replay"), camera, {QStringLiteral("--trust-new")}), Password, knownPath());
    QVERIFY2(run.status == 0, qPrintable(describe(run)));
    // The address occurs once per record, so a count of 1 proves that the second --trust-new did
    // not append a duplicate.
    QCOMPARE(readFile(knownPath()).count(camera.address().toUtf8()), 1);
    // The mask keeps just the listed group and other bits. A file with mode 0600 gives an empty
    // set here, while 0644 would leave both read bits and fail.
    QCOMPARE(QFileInfo(knownPath()).permissions() & (QFile::ReadOther | QFile::ReadGroup | QFile::WriteOther),
             QFileDevice::Permissions());
}

void TstCliHttps::certificateFaults_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QStringList>("trust");  // {authority} and {pin} get replaced
    QTest::addColumn<Kind>("known");         // recorded before the run, when not kind itself
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("hint");

    const QStringList authority = {QStringLiteral("--ca-file"), QStringLiteral("{authority}")};
    QTest::newRow("self-signed") << TestCertificates::SelfSigned << QStringList() << TestCertificates::SelfSigned
                                 << QStringLiteral("it is self-signed")
                                 << QStringLiteral("run again with --trust-new or --pin");
    // The same kind of certificate is accepted in operations() when --ca-file names its authority.
    // Here only that option is missing.
    QTest::newRow("unknown authority") << TestCertificates::Camera << QStringList() << TestCertificates::Camera
                                       << QStringLiteral("its issuer \"Kestrune Test Authority\" is not a trusted authority")
                                       << QStringLiteral("give that authority with --ca-file");
    // The authority is given, so the chain is in order and the name is the one thing left to
    // refuse.
    QTest::newRow("wrong name") << TestCertificates::OtherName << authority << TestCertificates::OtherName
                                << QStringLiteral("it is made for other-camera.invalid, not for 127.0.0.1")
                                << QStringLiteral("nothing was sent to the camera");
    // The reason stops before the date, which differs with the day the certificates are made.
    QTest::newRow("expired") << TestCertificates::Expired << authority << TestCertificates::Expired
                             << QStringLiteral("it expired on") << QStringLiteral("nothing was sent to the camera");
    // The camera presents the renewed certificate, while {pin} is later replaced by the
    // fingerprint of the self-signed one.
    QTest::newRow("not the pinned one") << TestCertificates::Renewed
                                        << QStringList{QStringLiteral("--pin"), QStringLiteral("{pin}")}
                                        << TestCertificates::Renewed << QStringLiteral("it is not the pinned certificate")
                                        << QStringLiteral("not the one --pin names");
    QTest::newRow("changed fingerprint") << TestCertificates::Renewed << QStringList() << TestCertificates::SelfSigned
                                         << QStringLiteral("it is not the pinned certificate")
                                         << QStringLiteral("WARNING: the certificate of https://{camera} is not the one "
                                                           "recorded in {known} (line 3)");
    // --trust-new accepts only cameras without a record. It must not overwrite a fingerprint that
    // has changed, so the user is told which line to delete.
    QTest::newRow("changed fingerprint, --trust-new") << TestCertificates::Renewed << QStringList{QStringLiteral("--trust-new")}
                                                      << TestCertificates::SelfSigned
                                                      << QStringLiteral("it is not the pinned certificate")
                                                      << QStringLiteral("delete line 3 of {known} and run again with --trust-new");
}

void TstCliHttps::certificateFaults()
{
    QFETCH(Kind, kind);
    QFETCH(QStringList, trust);
    QFETCH(Kind, known);
    QFETCH(QString, reason);
    QFETCH(QString, hint);

    CameraSim camera;
    QVERIFY(startCamera(camera, kind));
    if (known != kind) {
        // Another camera's line and a comment first, so the line number means something.
        QVERIFY(writeFile(knownPath(), QStringLiteral("# cameras\n127.0.0.1:1 sha256:%1\n%2 sha256:%3\n")
                                           .arg(m_certificates.fingerprint(kind), camera.address(),
                                                m_certificates.fingerprint(known))
                                           .toUtf8()));
    }
    const QByteArray knownBefore = readFile(knownPath());
    for (QString &argument : trust) {
        argument.replace(QLatin1String("{authority}"), m_certificates.authorityPath());
        argument.replace(QLatin1String("{pin}"), QLatin1String("sha256:") + m_certificates.fingerprint(TestCertificates::SelfSigned));
    }
    hint.replace(QLatin1String("{camera}"), camera.address());
    hint.replace(QLatin1String("{known}"), knownPath());

    // All three commands can share one camera and one folder, because a refused run must leave
    // both unchanged.
    for (const QString &command : {QStringLiteral("capture"), QStringLiteral("replay"), QStringLiteral("reset")}) {
        const Run run = runCli(commandLine(command, camera, trust), Password, knownPath());
        QVERIFY2(run.status == 3, qPrintable(describe(run)));
        QVERIFY2(run.err.contains(QLatin1String("certificate refused: ") + reason), qPrintable(describe(run)));
        // The fingerprint reported is that of the certificate presented now, not the recorded or
        // pinned one, so the user can compare it with the camera.
        QVERIFY2(run.err.contains(QLatin1String("fingerprint sha256:") + m_certificates.fingerprint(kind)),
                 qPrintable(describe(run)));
        QVERIFY2(run.err.contains(QLatin1String("subject \"CN=")), qPrintable(describe(run)));
        QVERIFY2(run.err.contains(hint), qPrintable(describe(run)));
        // Stops at the first refusal, with nothing sent: no request reached the camera.
        QCOMPARE(run.err.count(QLatin1String("certificate refused")), 1);
        QVERIFY2(camera.log().isEmpty(), qPrintable(camera.requests().join(QLatin1Char('\n'))));
        // A refused capture must not leave an output file behind, not even an empty one.
        QVERIFY(!QFile::exists(m_home->filePath(QStringLiteral("out.xml"))));
        QCOMPARE(readFile(knownPath()), knownBefore);
    }
}

void TstCliHttps::basicOverHttpWarning_data()
{
    QTest::addColumn<QString>("auth");
    QTest::addColumn<bool>("https");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("warnings");

    QTest::newRow("Basic over HTTP, replay") << "basic" << false << Password << "replay" << 0 << 1;
    QTest::newRow("Basic over HTTP, capture") << "basic" << false << Password << "capture" << 0 << 1;
    QTest::newRow("Basic over HTTP, reset") << "basic" << false << Password << "reset" << 0 << 1;
    // The password was sent readable even though the camera rejected it, so the warning is still
    // due beside the failed login.
    QTest::newRow("Basic over HTTP, wrong password") << "basic" << false << "wrong" << "capture" << 3 << 1;
    // With an empty password there is nothing to expose: the login fails with status 3 and no
    // warning is expected.
    QTest::newRow("Basic over HTTP, no password") << "basic" << false << "" << "capture" << 3 << 0;
    // Digest sends a hash computed from the password instead of the password itself, so plain HTTP
    // calls for no warning here.
    QTest::newRow("Digest over HTTP") << "digest" << false << Password << "replay" << 0 << 0;
    QTest::newRow("no login over HTTP") << "none" << false << Password << "replay" << 0 << 0;
    QTest::newRow("Basic over HTTPS") << "basic" << true << Password << "replay" << 0 << 0;
}

void TstCliHttps::basicOverHttpWarning()
{
    QFETCH(QString, auth);
    QFETCH(bool, https);
    QFETCH(QString, password);
    QFETCH(QString, command);
    QFETCH(int, status);
    QFETCH(int, warnings);

    CameraSim camera;
    if (https) {
        QVERIFY(startCamera(camera, TestCertificates::Camera, auth));
    } else {
        // Without certificate arguments the simulator serves plain HTTP, and commandLine() picks
        // up the scheme from it.
        QVERIFY(camera.start({QStringLiteral("--state"), State, QStringLiteral("--auth"), auth, QStringLiteral("--user"), User},
                             Password));
    }
    const QStringList trust = https ? QStringList{QStringLiteral("--ca-file"), m_certificates.authorityPath()} : QStringList();
    // Each row runs twice with the same expectations: --quiet must not silence the warning. Both
    // runs use the same camera, so the second meets whatever state the first left.
    for (const QStringList &extra : {QStringList(), QStringList{QStringLiteral("--quiet")}}) {
        const Run run = runCli(commandLine(command, camera, trust + extra), password, knownPath());
        QVERIFY2(run.status == status, qPrintable(describe(run)));
        // An exact count, taken per run. A replay makes several requests, yet the warning must
        // appear once and not once for each.
        QVERIFY2(run.err.count(BasicWarning) == warnings, qPrintable(describe(run)));
    }
}

void TstCliHttps::knownCamerasFile_data()
{
    QTest::addColumn<bool>("byVariable");
    QTest::newRow("$KESTRUNE_KNOWN_CAMERAS") << true;
    QTest::newRow("$XDG_CONFIG_HOME/kestrune/known_cameras") << false;
}

void TstCliHttps::knownCamerasFile()
{
    QFETCH(bool, byVariable);

    CameraSim camera;
    QVERIFY(startCamera(camera, TestCertificates::SelfSigned));
    // The path the tool should choose. In the second row runCli() gets a null string and removes
    // the variable, so the tool has to find the place through XDG_CONFIG_HOME.
    const QString path = byVariable ? knownPath() : m_home->filePath(QStringLiteral("config/kestrune/known_cameras"));
    const Run run = runCli(commandLine(QStringLiteral("capture"), camera, {QStringLiteral("--trust-new")}), Password,
                           byVariable ? knownPath() : QString());
    QVERIFY2(run.status == 0, qPrintable(describe(run)));
    QVERIFY2(run.err.contains(path), qPrintable(describe(run)));
    QVERIFY(readFile(path).contains(m_certificates.fingerprint(TestCertificates::SelfSigned).toUtf8()));

    // A damaged file is not guessed at: the tool says where, and sends nothing.
    QVERIFY(writeFile(path, readFile(path) + "127.0.0.2:443 sha256:12:34\n"));
    // The successful capture has filled the log. Without clearing it, the check below could not
    // tell whether the second run sent anything.
    camera.clearLog();
    const Run damaged = runCli(commandLine(QStringLiteral("capture"), camera), Password, byVariable ? knownPath() : QString());
    QVERIFY2(damaged.status == 2, qPrintable(describe(damaged)));
    QVERIFY2(damaged.err.contains(path + QLatin1String(", line 3")), qPrintable(describe(damaged)));
    QVERIFY(camera.log().isEmpty());
}

void TstCliHttps::badOptions_data()
{
    QTest::addColumn<QStringList>("arguments"); // after the command; {camera} gets replaced
    QTest::addColumn<QString>("message");

    // 64 hex digits make 32 bytes, the length of a SHA-256 digest. The pin is well formed, so the
    // rows that use it fail for the scheme or the combination of options and not for the pin.
    const QString pin = QStringLiteral("sha256:") + QString(64, QLatin1Char('a'));
    // The address has no scheme here, which the tool must take as HTTP.
    QTest::newRow("--pin over HTTP") << QStringList{QStringLiteral("--camera"), QStringLiteral("{camera}"), QStringLiteral("--pin"), pin}
                                     << QStringLiteral("--pin is for a camera reached over HTTPS");
    QTest::newRow("--ca-file over HTTP")
        << QStringList{QStringLiteral("--camera"), QStringLiteral("http://{camera}"), QStringLiteral("--ca-file"), Sample}
        << QStringLiteral("--ca-file is for a camera reached over HTTPS");
    QTest::newRow("short pin") << QStringList{QStringLiteral("--camera"), QStringLiteral("https://{camera}"), QStringLiteral("--pin"),
                                              QStringLiteral("sha256:AB:CD")}
                               << QStringLiteral("--pin takes sha256:");
    // The right number of digits, but no "sha256:" in front. The prefix is required, not assumed.
    QTest::newRow("pin without algorithm")
        << QStringList{QStringLiteral("--camera"), QStringLiteral("https://{camera}"), QStringLiteral("--pin"), QString(64, QLatin1Char('a'))}
        << QStringLiteral("--pin takes sha256:");
    QTest::newRow("--pin and --trust-new")
        << QStringList{QStringLiteral("--camera"), QStringLiteral("https://{camera}"), QStringLiteral("--pin"), pin, QStringLiteral("--trust-new")}
        << QStringLiteral("goes without --ca-file and --trust-new");
    QTest::newRow("another scheme") << QStringList{QStringLiteral("--camera"), QStringLiteral("ftp://{camera}")}
                                    << QStringLiteral("the scheme is http:// or https://, not 'ftp://'");
    QTest::newRow("a path") << QStringList{QStringLiteral("--camera"), QStringLiteral("https://{camera}/cgi")}
                            << QStringLiteral("is no [https://]HOST[:PORT]");
    // The expected text ends at the colon, since the wording of the system's error after it can
    // vary.
    QTest::newRow("missing authority file")
        << QStringList{QStringLiteral("--camera"), QStringLiteral("https://{camera}"), QStringLiteral("--ca-file"),
                       QStringLiteral("/nonexistent/ca.pem")}
        << QStringLiteral("--ca-file /nonexistent/ca.pem:");
    // The sample file exists and can be read but is XML, which separates this case from the
    // missing file above.
    QTest::newRow("authority file without a certificate")
        << QStringList{QStringLiteral("--camera"), QStringLiteral("https://{camera}"), QStringLiteral("--ca-file"), Sample}
        << QStringLiteral("holds no PEM certificate");
}

void TstCliHttps::badOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    CameraSim camera;
    // The camera runs even though no row should reach it: an empty log then shows that the options
    // were rejected before any request was sent.
    QVERIFY(startCamera(camera, TestCertificates::Camera));
    for (QString &argument : arguments)
        argument.replace(QLatin1String("{camera}"), camera.address());
    // The arguments are put together by hand because commandLine() would add a --camera of its own
    // in front of the one under test.
    const Run run = runCli(QStringList{QStringLiteral("capture"), QStringLiteral("-o"), m_home->filePath(QStringLiteral("out.xml"))}
                               + arguments,
                           Password, knownPath());
    QVERIFY2(run.status == 2, qPrintable(describe(run)));
    QVERIFY2(run.err.contains(message), qPrintable(describe(run)));
    QVERIFY(camera.log().isEmpty());
    QVERIFY(!QFile::exists(knownPath()));
}

void TstCliHttps::inventoryOverHttps()
{
    // Three cameras: one pinned in the inventory, one vouched for by the authority of
    // --ca-file, one pinned to another certificate: that one alone fails, unreached.
    CameraSim pinned;
    CameraSim issued;
    CameraSim impostor;
    QVERIFY(startCamera(pinned, TestCertificates::SelfSigned));
    QVERIFY(startCamera(issued, TestCertificates::Camera));
    QVERIFY(startCamera(impostor, TestCertificates::Renewed));
    const QString pin = QLatin1String("sha256:") + m_certificates.fingerprint(TestCertificates::SelfSigned);
    const QString inventory = m_home->filePath(QStringLiteral("site.ini"));
    // Each line has a name, an address and an optional pin. %2 stands in two places, so door and
    // yard demand the same certificate, but only door presents it.
    QVERIFY(writeFile(inventory, QStringLiteral("door https://%1 pin=%2\nhall https://%3\nyard https://%4 pin=%2\n")
                                     .arg(pinned.address(), pin, issued.address(), impostor.address())
                                     .toUtf8()));
    // --ca-file applies to the whole run, while a pin belongs to one entry. Each capture goes into
    // the --into folder under its inventory name, so door becomes door.xml.
    const Run run = runCli({QStringLiteral("capture"), QStringLiteral("--inventory"), inventory, QStringLiteral("--into"),
                            m_home->path(), QStringLiteral("--user"), User, QStringLiteral("--ca-file"),
                            m_certificates.authorityPath()},
                           Password, knownPath());
    QVERIFY2(run.status == 4, qPrintable(describe(run))); // some cameras failed
    QVERIFY(QFile::exists(m_home->filePath(QStringLiteral("door.xml"))));
    QVERIFY(QFile::exists(m_home->filePath(QStringLiteral("hall.xml"))));
    QVERIFY(!QFile::exists(m_home->filePath(QStringLiteral("yard.xml"))));
    // The result table names why.
    QVERIFY2(run.out.contains(QLatin1String("certificate refused: it is not the pinned certificate")), qPrintable(describe(run)));
    QVERIFY(impostor.log().isEmpty());
    // Trust given by a pin or an authority is not recorded. Only --trust-new writes to the known
    // cameras file.
    QVERIFY(!QFile::exists(knownPath()));
}

// The guiless main creates a QCoreApplication, so the tests run on machines without a display.
QTEST_GUILESS_MAIN(TstCliHttps)
#include "tst_clihttps.moc"
