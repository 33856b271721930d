#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "camerasim.h"
#include "camerastate.h"
#include "testutil.h"
#include <Kestrune/kestrune.h>

using Controller = Kestrune::Kestrune;

static const QString Cgi = QStringLiteral("/axis-cgi/admin/param.cgi?");

class TestCapture : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { installRecordingHandler(); }
    void capture_data();
    void capture();
    void captureTwiceKeepsOnlySecond();
    void reset_data();
    void reset();
    void resetOfEmptyCamera();
    void unreachableCamera();
    void wrongCredentials();
    void failedObjectListIsReported();
    void failedCaptureKeepsDocument();
};

void TestCapture::capture_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("plain") << QStringList{};
    QTest::newRow("leading component") << QStringList{"--name-prefix", "root"};
    QTest::newRow("crlf") << QStringList{"--crlf"};
    QTest::newRow("leading component and crlf") << QStringList{"--name-prefix", "root", "--crlf"};
    QTest::newRow("basic auth") << QStringList{"--auth", "basic", "--user", "admin"};
    QTest::newRow("digest auth") << QStringList{"--auth", "digest", "--user", "admin"};
}

void TestCapture::capture()
{
    QFETCH(QStringList, options);
    QTemporaryDir dir;
    const QString state = dir.filePath("state.json");
    QVERIFY(writeCameraState(state, richCamera()));
    CameraSim camera;
    QVERIFY(camera.start(QStringList{"--state", state} + options, "s3cret:@/"));

    QNetworkAccessManager manager;
    Controller controller(&manager);
    controller.init(camera.address(), "s3cret:@/", "admin");
    QSignalSpy finished(&controller, &Controller::getConfigFinished);
    QSignalSpy error(&controller, &Controller::getConfigError);
    QSignalSpy failed(&controller, &Controller::requestFailed);
    controller.getConfig();
    QCOMPARE(failed.count(), 0);
    QCOMPARE(error.count(), 0);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toString().toUtf8(), richCameraFile());

    const QString saved = dir.filePath("capture.xml");
    QVERIFY(controller.saveConfig(saved));
    QCOMPARE(readFile(saved), richCameraFile());

    const QStringList expected = {
        "action=list&group=Image.I0.Appearance.Resolution",
        "action=list&group=Image.I0.Appearance.Resolution",
        "action=list&group=Motion.*.Name",
        "action=list&group=Motion.M0",
        "action=list&group=Motion.M3",
        "action=list&group=Motion.M10",
        "action=list&group=Motion.M11",
        "action=list&group=Motion.M12",
        "action=list&group=EventServers.TCP.*.Name",
        "action=list&group=EventServers.TCP.T0",
        "action=list&group=EventServers.TCP.T1",
        "action=list&group=Event.*.Name",
        "action=list&group=Event.E0",
        "action=list&group=Event.E1",
        "action=list&group=Event.*.Actions.*.Protocol",
        "action=list&group=Event.E0.Actions",
        "action=list&group=Event.E1.Actions",
    };
    QStringList requests;
    for (const auto &entry : camera.log()) {
        if (entry.status == 200) // authentication challenges come first with digest and basic
            requests.append(entry.request.mid(Cgi.size() + entry.request.indexOf(Cgi)));
    }
    QCOMPARE(requests, expected);
}

void TestCapture::captureTwiceKeepsOnlySecond()
{
    QTemporaryDir dir;
    const QString state = dir.filePath("state.json");
    QVERIFY(writeCameraState(state, {{"Image.I0.Appearance.Resolution", "640x480"}, {"Motion.M0.Name", "One"}}));
    CameraSim camera;
    QVERIFY(camera.start({"--state", state}));
    QNetworkAccessManager manager;
    Controller controller(&manager);
    controller.init(camera.address(), QString(), QString());
    controller.getConfig();
    controller.getConfig();
    QVERIFY(controller.saveConfig(dir.filePath("c.xml")));
    QCOMPARE(readFile(dir.filePath("c.xml")),
             QByteArray("<Camera>\n <Image>\n  <Resolution>640x480</Resolution>\n </Image>\n"
                        " <Motion>\n  <Name>One</Name>\n </Motion>\n</Camera>\n"));
}

void TestCapture::reset_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("plain") << QStringList{};
    QTest::newRow("leading component and crlf") << QStringList{"--name-prefix", "root", "--crlf"};
}

void TestCapture::reset()
{
    QFETCH(QStringList, options);
    QTemporaryDir dir;
    const QString state = dir.filePath("state.json");
    QVERIFY(writeCameraState(state, richCamera()));
    CameraSim camera;
    QVERIFY(camera.start(QStringList{"--state", state} + options));
    QNetworkAccessManager manager;
    Controller controller(&manager);
    controller.init(camera.address(), QString(), QString());
    QSignalSpy failed(&controller, &Controller::requestFailed);
    controller.resetConfig();
    QCOMPARE(failed.count(), 0);

    QStringList requests;
    for (const auto &entry : camera.log())
        requests.append(entry.request.mid(Cgi.size() + entry.request.indexOf(Cgi)));
    const QStringList expected = {
        "action=list&group=Motion",
        "action=remove&group=Motion.M0",
        "action=remove&group=Motion.M3",
        "action=remove&group=Motion.M10",
        "action=remove&group=Motion.M11",
        "action=remove&group=Motion.M12",
        "action=list&group=EventServers.TCP",
        "action=remove&group=EventServers.TCP.T0",
        "action=remove&group=EventServers.TCP.T1",
        "action=list&group=Event",
        "action=remove&group=Event.E0",
        "action=remove&group=Event.E1",
    };
    QCOMPARE(requests, expected);
    const QStringList left = camera.parameterNames();
    for (const QString &name : left)
        QVERIFY2(name.contains("Image.I0."), qPrintable(name));
    QVERIFY(!left.isEmpty()); // image settings are not touched
}

void TestCapture::resetOfEmptyCamera()
{
    CameraSim camera;
    QVERIFY(camera.start());
    QNetworkAccessManager manager;
    Controller controller(&manager);
    controller.init(camera.address(), QString(), QString());
    QSignalSpy failed(&controller, &Controller::requestFailed);
    controller.resetConfig();
    QCOMPARE(failed.count(), 0);
    QCOMPARE(camera.requests().size(), 3); // the three listings, nothing removed
}

void TestCapture::unreachableCamera()
{
    QTemporaryDir dir;
    const QString saved = dir.filePath("previous.xml");
    const QByteArray previous = "<Camera>\n <Motion>\n  <Name>kept</Name>\n </Motion>\n</Camera>\n";
    {
        QFile file(saved);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(previous);
    }

    // A port on which nothing listens: a camera that is gone.
    CameraSim gone;
    QVERIFY(gone.start());
    const QString address = gone.address();
    gone.stop();

    QNetworkAccessManager manager;
    Controller controller(&manager);
    controller.init(address, "pw", "user");
    QSignalSpy finished(&controller, &Controller::getConfigFinished);
    QSignalSpy error(&controller, &Controller::getConfigError);
    QSignalSpy failed(&controller, &Controller::requestFailed);
    controller.getConfig();
    QCOMPARE(finished.count(), 0);
    QCOMPARE(error.count(), 1);
    QCOMPARE(failed.count(), 5); // one count request per group, nothing listed after it
    const QString text = error.at(0).at(0).toString();
    QVERIFY2(text.startsWith("5 requests failed, the first: http://" + address
                             + "/axis-cgi/admin/param.cgi?action=list&group=Image.I0.Appearance.Resolution: "
                               "camera unreachable"),
             qPrintable(text));
    QVERIFY(!text.contains("pw") && !text.contains("user@"));
    QCOMPARE(readFile(saved), previous); // untouched by the capture itself
}

void TestCapture::wrongCredentials()
{
    QTemporaryDir dir;
    const QString state = dir.filePath("state.json");
    QVERIFY(writeCameraState(state, richCamera()));
    CameraSim camera;
    QVERIFY(camera.start({"--state", state, "--auth", "digest", "--user", "admin"}, "right-password"));
    QNetworkAccessManager manager;
    Controller controller(&manager);
    controller.init(camera.address(), "wrong-password", "admin");
    QSignalSpy error(&controller, &Controller::getConfigError);
    QSignalSpy failed(&controller, &Controller::requestFailed);
    controller.getConfig();
    QCOMPARE(error.count(), 1);
    QVERIFY(failed.count() > 0);
    for (const auto &arguments : failed) {
        QVERIFY2(arguments.at(1).toString().startsWith("login refused"), qPrintable(arguments.at(1).toString()));
        QVERIFY(!arguments.at(0).toString().contains("wrong-password"));
    }
    QVERIFY(!error.at(0).at(0).toString().contains("wrong-password"));
    // Nothing was captured, so there is no document to save: no phantom objects.
    QVERIFY(controller.saveConfig(dir.filePath("c.xml")));
    QCOMPARE(readFile(dir.filePath("c.xml")), QByteArray());
}

void TestCapture::failedObjectListIsReported()
{
    QTemporaryDir dir;
    const QString state = dir.filePath("state.json");
    QVERIFY(writeCameraState(state, richCamera()));
    CameraSim camera;
    QVERIFY(camera.start({"--state", state, "--fault", "group=Motion.M3=status:500"}));
    QNetworkAccessManager manager;
    Controller controller(&manager);
    controller.init(camera.address(), QString(), QString());
    QSignalSpy error(&controller, &Controller::getConfigError);
    QSignalSpy failed(&controller, &Controller::requestFailed);
    controller.getConfig();
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toString(),
             "http://" + camera.address() + "/axis-cgi/admin/param.cgi?action=list&group=Motion.M3");
    QCOMPARE(error.count(), 1);
    QVERIFY(error.at(0).at(0).toString().startsWith("1 request failed: http://"));
}

// A capture that fails leaves the document it would have replaced: saving it afterwards
// does not write a capture with objects missing.
void TestCapture::failedCaptureKeepsDocument()
{
    QTemporaryDir dir;
    const QString state = dir.filePath("state.json");
    QVERIFY(writeCameraState(state, richCamera()));
    CameraSim camera;
    QVERIFY(camera.start({"--state", state}));
    QNetworkAccessManager manager;
    Controller controller(&manager);
    controller.init(camera.address(), QString(), QString());
    QSignalSpy finished(&controller, &Controller::getConfigFinished);
    controller.getConfig();
    QCOMPARE(finished.count(), 1);
    const QString good = dir.filePath("good.xml");
    QVERIFY(controller.saveConfig(good));
    const QByteArray complete = readFile(good);
    QCOMPARE(complete.count("<Motion>"), 5);

    CameraSim faulty;
    QVERIFY(faulty.start({"--state", state, "--fault", "group=Motion.M3=status:500"}));
    controller.init(faulty.address(), QString(), QString());
    QSignalSpy error(&controller, &Controller::getConfigError);
    controller.getConfig();
    QCOMPARE(error.count(), 1);
    const QString after = dir.filePath("after.xml");
    QVERIFY(controller.saveConfig(after));
    QCOMPARE(readFile(after), complete);
}

QTEST_GUILESS_MAIN(TestCapture)
#include "tst_capture.moc"
