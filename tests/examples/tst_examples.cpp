// The capture example run as a separate program, the way a user runs it: against the
// simulated camera, and against cameras that cannot be captured.

#include <QDomDocument>
#include <QFile>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "camerasim.h"
#include "testutil.h"
#include <Kestrune/kestrune.h>

namespace {

const QString sampleState = QStringLiteral(KESTRUNE_TEST_DATA "/camera-sample.json");
// The tests check that this word does not appear in the error output, so it must not be one the
// examples' own messages use.
const QString cameraUser = QStringLiteral("operator");

using Run = ProgramRun;

// Runs the example; the password goes through the environment, as the example expects.
Run runCapture(const QStringList &arguments, const QString &password,
               const QString &program = QStringLiteral(KESTRUNE_EXAMPLE_CAPTURE_BIN), const QString &user = QString())
{
    // Starting from the cleaned environment keeps the user's own password and name out of the run.
    // Null values leave their variables unset, so an open camera is captured without any login.
    QProcessEnvironment env = toolEnvironment();
    if (!password.isNull())
        env.insert(QStringLiteral("KESTRUNE_PASSWORD"), password);
    if (!user.isNull())
        env.insert(QStringLiteral("KESTRUNE_USER"), user);
    return runProgram(program, arguments, env, QString(), 120000);
}

// What the library itself captures from the camera, in this process.
QString captureInProcess(const QString &address, const QString &password, const QString &user)
{
    QNetworkAccessManager manager;
    Kestrune::Kestrune kestrune(&manager);
    // The spy has to be connected before getConfig(). No event loop runs here afterwards, so the
    // signal must have come by the time that call returns; otherwise the result is empty.
    QSignalSpy finished(&kestrune, &Kestrune::Kestrune::getConfigFinished);
    kestrune.init(address, password, user);
    kestrune.getConfig();
    return finished.size() == 1 ? finished.first().first().toString() : QString();
}

QStringList groupNames(const QDomElement &root)
{
    QStringList names;
    for (QDomElement group = root.firstChildElement(); !group.isNull(); group = group.nextSiblingElement()) {
        // Repeated groups count once, at their first place: Image, Motion, Motion, Event gives
        // Image, Motion, Event.
        if (!names.contains(group.tagName()))
            names.append(group.tagName());
    }
    return names;
}

} // namespace

// Each test starts its own cameras and writes into its own temporary folder, so rows and tests do
// not share files. Qt Test runs capture() and captureFailure() once per row of their _data
// functions.
class tst_Examples : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void capture_data();
    void capture();
    void captureFailure_data();
    void captureFailure();
    void backupRunsCamerasSideBySide();
};

void tst_Examples::capture_data()
{
    QTest::addColumn<QString>("auth");
    QTest::addColumn<QString>("password");

    // The null password also switches off the checks for leaked credentials in capture().
    QTest::newRow("open camera") << QStringLiteral("none") << QString();
    // The colon, space and ampersand have meanings of their own in a Basic login or a URL, so the
    // password has to come through both unchanged.
    QTest::newRow("basic login") << QStringLiteral("basic") << QStringLiteral("pa:ss w0rd&x");
    QTest::newRow("digest login") << QStringLiteral("digest") << QStringLiteral("pa:ss w0rd&x");
}

void tst_Examples::capture()
{
    QFETCH(QString, auth);
    QFETCH(QString, password);

    CameraSim camera;
    QVERIFY(camera.start({QStringLiteral("--state"), sampleState, QStringLiteral("--auth"), auth,
                          QStringLiteral("--user"), cameraUser},
                         password));
    // The camera is given a user name in every row, but the example gets one only where a login is
    // asked for.
    const QString user = auth == u"none" ? QString() : cameraUser;

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString output = dir.filePath(QStringLiteral("camera.xml"));
    QStringList arguments = {camera.address(), output};
    if (!user.isEmpty())
        arguments.append(user);

    const Run run = runCapture(arguments, password);
    QVERIFY2(run.status == 0, qPrintable(QStringLiteral("exit %1: %2").arg(run.status).arg(run.err)));
    // Compares the whole of standard output, so any additional line fails the test.
    QCOMPARE(run.out, QStringLiteral("captured %1 into %2\n").arg(camera.address(), output));
    QVERIFY(!run.err.contains(QStringLiteral("request failed")));
    // Every string contains the empty string, so without this guard the checks would fail for the
    // open camera.
    if (!password.isEmpty()) {
        QVERIFY(!run.out.contains(password) && !run.err.contains(password));
        QVERIFY(!run.err.contains(cameraUser));
    }

    QFile file(output);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    QDomDocument document;
    QVERIFY(document.setContent(written));
    QCOMPARE(document.documentElement().tagName(), QStringLiteral("Camera"));
    // The order counts as well as the names; groupNames() has already folded repeated groups.
    QCOMPARE(groupNames(document.documentElement()),
             QStringList({QStringLiteral("Image"), QStringLiteral("Motion"), QStringLiteral("EventServer"),
                          QStringLiteral("Event"), QStringLiteral("Action")}));

    // The example writes what the library captures, byte for byte.
    const QString captured = captureInProcess(camera.address(), password, user);
    // An empty result means the capture in this process did not finish, which is worth telling
    // apart from a difference in content.
    QVERIFY(!captured.isEmpty());
    QCOMPARE(QString::fromUtf8(written), captured);
}

void tst_Examples::captureFailure_data()
{
    QTest::addColumn<bool>("cameraRuns");
    QTest::addColumn<QString>("phrase");

    // In the first row no camera is started and the address is a closed port. In the second one
    // runs, but expects another password.
    QTest::newRow("unreachable camera") << false << QStringLiteral("camera unreachable");
    QTest::newRow("refused login") << true << QStringLiteral("login refused");
}

void tst_Examples::captureFailure()
{
    QFETCH(bool, cameraRuns);
    QFETCH(QString, phrase);

    const QString cameraPassword = QStringLiteral("right-password");
    const QString hostPassword = QStringLiteral("wrong-password");
    CameraSim camera;
    QString address;
    if (cameraRuns) {
        QVERIFY(camera.start({QStringLiteral("--state"), sampleState, QStringLiteral("--auth"),
                              QStringLiteral("digest"), QStringLiteral("--user"), cameraUser},
                             cameraPassword));
        address = camera.address();
    } else {
        // Nothing listens on this port and it stays bound until the test process ends, so the
        // connection is refused every time.
        address = closedAddress();
        QVERIFY(!address.isEmpty());
    }

    // An earlier capture must survive a failed one.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString output = dir.filePath(QStringLiteral("camera.xml"));
    const QByteArray earlier = "<Camera>\n <Image>\n  <Resolution>640x480</Resolution>\n </Image>\n</Camera>\n";
    {
        // The inner scope closes the file, so the earlier content is on disk before the example
        // runs.
        QFile file(output);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(earlier);
    }

    // User and password are passed in both rows, so the leak checks below also cover the
    // unreachable camera.
    const Run run = runCapture({address, output, cameraUser}, hostPassword);
    // Exactly 1 is the example's own failure status; a crash or a timeout would show as -1.
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains(QStringLiteral("capture failed: ")), qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("request failed: http://%1/").arg(address)), qPrintable(run.err));
    QVERIFY2(run.err.contains(phrase), qPrintable(run.err));
    QVERIFY(run.out.isEmpty());
    QVERIFY(!run.err.contains(hostPassword) && !run.err.contains(cameraPassword) && !run.err.contains(cameraUser));

    QFile file(output);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), earlier);
}

// The jobs example captures several cameras at once; one that cannot be reached fails alone.
void tst_Examples::backupRunsCamerasSideBySide()
{
    const QString password = QStringLiteral("s3cret:pw");
    CameraSim first;
    CameraSim second;
    // The cameras use different login methods but the same user and password, since one run takes
    // a single pair from its environment.
    QVERIFY(first.start({QStringLiteral("--state"), sampleState, QStringLiteral("--auth"), QStringLiteral("digest"),
                         QStringLiteral("--user"), cameraUser},
                        password));
    QVERIFY(second.start({QStringLiteral("--state"), sampleState, QStringLiteral("--auth"), QStringLiteral("basic"),
                          QStringLiteral("--user"), cameraUser},
                         password));
    // A port held closed for the whole test: a stopped camera's port could be given to
    // a camera of a test running alongside.
    const QString goneAddress = closedAddress();
    QVERIFY(!goneAddress.isEmpty());

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The unreachable address stands between the two good ones, so the test also shows that its
    // failure does not keep the camera after it from being captured.
    const Run run = runCapture({dir.path(), first.address(), goneAddress, second.address()}, password,
                               QStringLiteral(KESTRUNE_EXAMPLE_BACKUP_BIN), cameraUser);
    // One failed camera is enough for status 1, although the other two files are written.
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains(goneAddress + QLatin1String(": capture failed: ")) && run.err.contains(QLatin1String("camera unreachable")),
             qPrintable(run.err));
    QVERIFY(!run.out.contains(password) && !run.err.contains(password));
    for (const CameraSim *camera : {&first, &second}) {
        const QString file = dir.filePath(QString(camera->address()).replace(QLatin1Char(':'), QLatin1Char('_')) + QLatin1String(".xml"));
        QVERIFY2(run.out.contains(camera->address() + QLatin1String(": 4 of 4 requests")), qPrintable(run.out));
        QVERIFY2(run.out.contains(QLatin1String(" objects written to ") + file), qPrintable(run.out));
        // A missing file reads as empty and so fails the check of the opening tag.
        const QByteArray written = readFile(file);
        QVERIFY(written.startsWith("<CameraConfiguration version=\"2\">"));
    }
}

// Runs with a core application and no display, which still gives the network requests their event
// loop.
QTEST_GUILESS_MAIN(tst_Examples)
#include "tst_examples.moc"
