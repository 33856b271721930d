#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QPointer>
#include <QTimer>

#include "camerasim.h"
#include "camerastate.h"
#include "testutil.h"
#include <Kestrune/httprequesthandler.h>
#include <Kestrune/kestrune.h>

using Controller = Kestrune::Kestrune;

static const QString Cgi = QStringLiteral("/axis-cgi/admin/param.cgi?");
static const QString Sample = QStringLiteral(KESTRUNE_TEST_DATA "/replay-sample.xml");

static QStringList queries(const CameraSim &camera)
{
    QStringList result;
    for (const auto &entry : camera.log()) {
        if (entry.status != 401)
            result.append(entry.request.mid(entry.request.indexOf(Cgi) + Cgi.size()));
    }
    return result;
}

class TestReplay : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { installRecordingHandler(); }
    void replayOrder();
    void roundTrip_data();
    void roundTrip();
    void secondFileSendsOnlyItsObjects();
    void failedRequestsAreReported();
    void reentrantStartRequests();
    void longDrain();
    void cancelStopsDrain();
    void requestsGoToCameraOfTheirCredentials();
    void replayWithSignalsBlocked();
    void cancelAbortsChangeInFlight();
    void changeSentOnce_data();
    void changeSentOnce();
    void nonceRunsOut_data();
    void nonceRunsOut();
    void deletedFromHandler_data();
    void deletedFromHandler();
    void nestedReadRunsFirst();
};

void TestReplay::replayOrder()
{
    CameraSim camera;
    QVERIFY(camera.start({"--auth", "basic", "--user", "root"}, "pa ss"));
    QNetworkAccessManager manager;
    Controller controller(&manager);
    controller.init(camera.address(), "pa ss", "root");
    QSignalSpy finished(&controller, &Controller::requestsFinished);
    QSignalSpy failed(&controller, &Controller::requestFailed);
    QSignalSpy progress(&controller, &Controller::requestProgress);
    QVERIFY(controller.setConfig(Sample));
    QCOMPARE(camera.log().size(), 0); // setConfig never sends
    controller.startRequests();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(failed.count(), 0);
    QCOMPARE(progress.count(), 7);
    QCOMPARE(progress.last().at(0).toInt(), 7);
    QCOMPARE(progress.last().at(1).toInt(), 7);
    QVERIFY(controller.pendingRequests().isEmpty());

    const QStringList expected = {
        "action=update&group=Image.I0.Appearance.Resolution=1280x720",
        "action=add&group=EventServers.TCP&template=tcp_config&EventServers.TCP.T.Address=192.0.2.10"
        "&EventServers.TCP.T.Name=Recorder&EventServers.TCP.T.Port=8000",
        "action=add&group=EventServers.TCP&template=tcp_config&EventServers.TCP.T.Address=192.0.2.11"
        "&EventServers.TCP.T.Name=Backup&EventServers.TCP.T.Port=8001",
        "action=add&group=Motion&template=motion&Motion.M.Name=front_door&Motion.M.Top=50",
        "action=add&group=Event&template=event&Event.E.Enabled=yes&Event.E.Name=Motion%20alarm",
        "action=add&group=Event.E0.Actions&template=tcpaction&Event.E0.Actions.A.Name=Notify&Event.E0.Actions.A.Protocol=TCP",
        "action=add&group=Event.E0.Actions&template=tcpaction&Event.E0.Actions.A.Name=a%3Db%26c&Event.E0.Actions.A.Protocol=TCP",
    };
    QCOMPARE(queries(camera), expected);
    for (const auto &entry : camera.log()) {
        if (entry.status != 401)
            QCOMPARE(entry.user, QStringLiteral("root"));
    }
    QCOMPARE(camera.list("Event.E0.Actions.A1.Name", "root", "pa ss"), QStringList{"Event.E0.Actions.A1.Name=a=b&c"});
}

void TestReplay::roundTrip_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("plain") << QStringList{};
    QTest::newRow("leading component, crlf, digest") << QStringList{"--name-prefix", "root", "--crlf", "--auth", "digest"};
}

void TestReplay::roundTrip()
{
    QFETCH(QStringList, options);
    QTemporaryDir dir;
    const QString state = dir.filePath("state.json");
    QVERIFY(writeCameraState(state, {{"Image.I0.Appearance.Resolution", "1920x1080"}}));
    CameraSim camera;
    QVERIFY(camera.start(QStringList{"--state", state, "--user", "root"} + options, "pw"));
    QNetworkAccessManager manager;
    Controller controller(&manager);
    controller.init(camera.address(), "pw", "root");
    QSignalSpy failed(&controller, &Controller::requestFailed);

    // Fill the camera the way a camera is filled: objects made from its templates.
    QVERIFY(controller.setConfig(Sample));
    controller.startRequests();
    QCOMPARE(failed.count(), 0);

    controller.getConfig();
    QVERIFY(controller.saveConfig(dir.filePath("first.xml")));
    const QByteArray first = readFile(dir.filePath("first.xml"));
    QVERIFY(first.contains("<Resolution>1280x720</Resolution>"));
    QCOMPARE(first.count("<Action>"), 2);
    QCOMPARE(first.count("<EventServer>"), 2);

    controller.resetConfig();
    controller.getConfig();
    QVERIFY(controller.saveConfig(dir.filePath("empty.xml")));
    QVERIFY(!readFile(dir.filePath("empty.xml")).contains("<Motion>"));

    QVERIFY(controller.setConfig(dir.filePath("first.xml")));
    controller.startRequests();
    controller.getConfig();
    QVERIFY(controller.saveConfig(dir.filePath("second.xml")));
    QCOMPARE(failed.count(), 0);
    QCOMPARE(readFile(dir.filePath("second.xml")), first);
}

void TestReplay::secondFileSendsOnlyItsObjects()
{
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("one.xml"), "<Camera><Motion><Name>One</Name></Motion></Camera>"));
    QVERIFY(writeFile(dir.filePath("two.xml"), "<Camera><Motion><Name>Two</Name></Motion></Camera>"));
    CameraSim camera;
    QVERIFY(camera.start());
    QNetworkAccessManager manager;
    Controller controller(&manager);
    controller.init(camera.address(), QString(), QString());
    QVERIFY(controller.setConfig(dir.filePath("one.xml")));
    controller.startRequests();
    QVERIFY(controller.setConfig(dir.filePath("two.xml")));
    controller.startRequests();
    QCOMPARE(queries(camera), (QStringList{"action=add&group=Motion&template=motion&Motion.M.Name=One",
                                           "action=add&group=Motion&template=motion&Motion.M.Name=Two"}));
}

void TestReplay::failedRequestsAreReported()
{
    CameraSim camera;
    // The camera has no event to add actions to, and refuses one server.
    QVERIFY(camera.start({"--fault", "T.Name=Backup=error"}));
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("f.xml"),
                      "<Camera><EventServer><Name>Backup</Name></EventServer>"
                      "<Action><Name>x</Name></Action></Camera>"));
    QNetworkAccessManager manager;
    Controller controller(&manager);
    controller.init(camera.address(), "pw", "user");
    QSignalSpy finished(&controller, &Controller::requestsFinished);
    QSignalSpy failed(&controller, &Controller::requestFailed);
    QVERIFY(controller.setConfig(dir.filePath("f.xml")));
    controller.startRequests();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(failed.count(), 2);
    QCOMPARE(failed.at(0).at(0).toString(), "http://" + camera.address()
                 + "/axis-cgi/admin/param.cgi?action=add&group=EventServers.TCP&template=tcp_config"
                   "&EventServers.TCP.T.Name=Backup");
    QVERIFY(failed.at(0).at(1).toString().startsWith("camera refused the request: # Error"));
    QVERIFY(failed.at(1).at(1).toString().startsWith("camera refused the request: # Request failed"));
}

void TestReplay::reentrantStartRequests()
{
    CameraSim camera;
    QVERIFY(camera.start({"--fault", "Motion.M.Name=First=delay:300"}));
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("f.xml"),
                      "<Camera><Motion><Name>First</Name></Motion><Motion><Name>Second</Name></Motion></Camera>"));
    QNetworkAccessManager manager;
    Controller controller(&manager);
    controller.init(camera.address(), QString(), QString());
    QSignalSpy finished(&controller, &Controller::requestsFinished);
    QVERIFY(controller.setConfig(dir.filePath("f.xml")));
    // A host handler that starts a second drain while the first request waits: posted
    // before the drain, it runs in that request's wait, ahead of its reply.
    QTimer::singleShot(0, &controller, [&controller] { controller.startRequests(); });
    controller.startRequests();
    QCOMPARE(finished.count(), 2);
    QCOMPARE(queries(camera).size(), 2); // each request sent once
}

void TestReplay::longDrain()
{
    // A long queue drains in a loop: no stack growth, no pile of replies.
    QTemporaryDir dir;
    QByteArray file = "<Camera>\n";
    const int windows = 20000;
    for (int i = 0; i < windows; ++i)
        file += " <Motion>\n  <Name>w" + QByteArray::number(i) + "</Name>\n </Motion>\n";
    file += "</Camera>\n";
    QVERIFY(writeFile(dir.filePath("long.xml"), file));

    const QString address = closedAddress();
    QVERIFY(!address.isEmpty());

    QNetworkAccessManager manager;
    Controller controller(&manager);
    controller.init(address, QString(), QString());
    controller.setRequestTimeout(2000);
    QSignalSpy finished(&controller, &Controller::requestsFinished);
    int failures = 0;
    connect(&controller, &Controller::requestFailed, this, [&failures] { ++failures; });
    QVERIFY(controller.setConfig(dir.filePath("long.xml")));
    controller.startRequests();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(failures, windows);
    QCOMPARE(manager.findChildren<QNetworkReply *>().size(), 0);
}

void TestReplay::cancelStopsDrain()
{
    CameraSim camera;
    QVERIFY(camera.start());
    QNetworkAccessManager manager;
    Controller controller(&manager);
    controller.init(camera.address(), QString(), QString());
    QSignalSpy finished(&controller, &Controller::requestsFinished);
    QVERIFY(controller.setConfig(Sample));
    connect(&controller, &Controller::requestProgress, &controller, [&controller](int sent) {
        if (sent == 2)
            controller.cancel();
    });
    controller.startRequests();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(queries(camera).size(), 2);
    QVERIFY(controller.pendingRequests().isEmpty());

    // A capture cancelled from a handler aborts its request in flight, sends nothing more
    // and does not claim success.
    camera.clearLog();
    QSignalSpy captured(&controller, &Controller::getConfigFinished);
    QSignalSpy error(&controller, &Controller::getConfigError);
    QTimer::singleShot(0, &controller, [&controller] { controller.cancel(); });
    controller.getConfig();
    QCOMPARE(captured.count(), 0);
    QCOMPARE(error.count(), 1);
    QCOMPARE(error.at(0).at(0).toString(), QStringLiteral("capture cancelled"));
    QVERIFY(queries(camera).size() <= 1);

    // The next operation runs again.
    controller.getConfig();
    QCOMPARE(captured.count(), 1);
}

// Requests are addressed when they are sent: queued for camera A, then init() for camera
// B, they go to B with B's login, and A sees nothing (not even B's user name).
void TestReplay::requestsGoToCameraOfTheirCredentials()
{
    CameraSim first;
    QVERIFY(first.start({"--auth", "basic", "--user", "userA"}, "passA"));
    CameraSim second;
    QVERIFY(second.start({"--auth", "basic", "--user", "userB"}, "passB"));
    QNetworkAccessManager manager;
    Controller controller(&manager);
    controller.init(first.address(), "passA", "userA");
    QVERIFY(controller.setConfig(Sample));
    controller.init(second.address(), "passB", "userB");
    QVERIFY(controller.pendingRequests().first().startsWith("http://" + second.address() + "/"));
    QSignalSpy failed(&controller, &Controller::requestFailed);
    controller.startRequests();
    QCOMPARE(failed.count(), 0);
    QCOMPARE(first.log().size(), 0);
    QCOMPARE(queries(second).size(), 7);
    for (const auto &entry : second.log()) {
        if (entry.status != 401)
            QCOMPARE(entry.user, QStringLiteral("userB"));
    }
}

// A host that blocks the controller's signals still gets its replay sent.
void TestReplay::replayWithSignalsBlocked()
{
    CameraSim camera;
    QVERIFY(camera.start());
    QNetworkAccessManager manager;
    Controller controller(&manager);
    controller.init(camera.address(), QString(), QString());
    QVERIFY(controller.setConfig(Sample));
    controller.blockSignals(true);
    controller.startRequests();
    controller.blockSignals(false);
    QCOMPARE(queries(camera).size(), 7);
    QVERIFY(controller.pendingRequests().isEmpty());
}

// cancel() does not wait for a camera that does not answer: the change in flight is
// aborted and reported, since the camera may have applied it.
void TestReplay::cancelAbortsChangeInFlight()
{
    CameraSim camera;
    QVERIFY(camera.start({"--fault", "T.Name=Backup=hang"}));
    QNetworkAccessManager manager;
    Controller controller(&manager);
    controller.init(camera.address(), QString(), QString());
    QSignalSpy finished(&controller, &Controller::requestsFinished);
    QSignalSpy failed(&controller, &Controller::requestFailed);
    QVERIFY(controller.setConfig(Sample));
    // Cancelled once the camera holds the request, however long the two before it took.
    QTimer holding;
    holding.setInterval(20);
    connect(&holding, &QTimer::timeout, &controller, [&] {
        if (queries(camera).size() == 3) {
            holding.stop();
            controller.cancel();
        }
    });
    holding.start();
    QElapsedTimer clock;
    clock.start();
    controller.startRequests();
    QVERIFY2(clock.elapsed() < controller.requestTimeout() / 2, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(failed.count(), 1);
    QVERIFY(failed.at(0).at(0).toString().contains("T.Name=Backup"));
    QCOMPARE(failed.at(0).at(1).toString(), QStringLiteral("cancelled before the camera answered; it may have applied the request"));
    QCOMPARE(queries(camera).size(), 3);
}

// A camera that carries out a change and then drops the connection without answering:
// the network stack would send the request again by itself. Each change must reach the
// camera exactly once and be reported as failed, since the camera may have applied it.
void TestReplay::changeSentOnce_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("failures");
    QTest::addColumn<QString>("auth");
    // The third request, on a connection kept alive since the first.
    QTest::newRow("replay, one add") << "replay" << "T.Name=Backup=applyclose" << 1 << "digest";
    QTest::newRow("replay, every add") << "replay" << "action=add=applyclose" << 6 << "basic";
    // The first request: the camera would drop it before the login too.
    QTest::newRow("replay, the update") << "replay" << "action=update=applyclose" << 1 << "none";
    QTest::newRow("reset, every remove") << "reset" << "action=remove=applyclose" << 9 << "digest";
}

void TestReplay::changeSentOnce()
{
    QFETCH(QString, operation);
    QFETCH(QString, fault);
    QFETCH(int, failures);
    QFETCH(QString, auth);
    QTemporaryDir dir;
    const QString state = dir.filePath("state.json");
    QVERIFY(writeCameraState(state, operation == "reset" ? richCamera() : Parameters{{"Image.I0.Appearance.Resolution", "1920x1080"}}));
    CameraSim camera;
    QVERIFY(camera.start({"--state", state, "--auth", auth, "--user", "root", "--fault", fault}, "pw"));
    QNetworkAccessManager manager;
    Controller controller(&manager);
    controller.init(camera.address(), "pw", "root");
    QSignalSpy failed(&controller, &Controller::requestFailed);
    if (operation == "reset") {
        controller.resetConfig();
    } else {
        QVERIFY(controller.setConfig(Sample));
        controller.startRequests();
    }

    QCOMPARE(failed.count(), failures);
    for (const auto &arguments : std::as_const(failed)) {
        const QString error = arguments.at(1).toString();
        QVERIFY2(error.startsWith("network error") && error.contains("may have applied"), qPrintable(error));
    }
    const QStringList sent = queries(camera);
    for (const QString &query : sent)
        QVERIFY2(sent.count(query) == 1 || query.startsWith("action=list"), qPrintable(sent.join('\n')));
    if (operation == "reset") {
        QCOMPARE(int(sent.filter(QRegularExpression("^action=remove")).size()), failures);
        QCOMPARE(camera.list("Motion", "root", "pw").value(0), QStringLiteral("# Error: Error -1 getting param in group 'Motion'"));
        return;
    }
    QCOMPARE(sent.size(), 7);
    // Every object once: those whose answer was lost too.
    QCOMPARE(camera.list("EventServers.TCP.*.Name", "root", "pw"),
             (QStringList{"EventServers.TCP.T0.Name=Recorder", "EventServers.TCP.T1.Name=Backup"}));
    QCOMPARE(camera.list("Motion.*.Name", "root", "pw"), QStringList{"Motion.M0.Name=front_door"});
    QCOMPARE(camera.list("Event.*.Actions.*.Name", "root", "pw").size(), 2);
    QCOMPARE(camera.list("Image.I0.Appearance.Resolution", "root", "pw"), QStringList{"Image.I0.Appearance.Resolution=1280x720"});
}

// A Digest nonce that runs out in the middle of a replay costs one more request, never a
// failure, and every change still arrives exactly once.
void TestReplay::nonceRunsOut_data()
{
    QTest::addColumn<QStringList>("nonce");
    QTest::addColumn<int>("fewestStale"); // answers with stale=true the camera must have sent
    QTest::addColumn<int>("pauseEvery");  // the host pauses after so many requests; 0: never
    QTest::newRow("three uses a nonce") << QStringList{"--nonce-uses", "3"} << 10 << 0;
    QTest::newRow("one use a nonce") << QStringList{"--nonce-uses", "1"} << 30 << 0;
    // The host takes longer than a nonce lives, now and then, between two requests; the
    // lifetime is long beyond what a challenge and its answer take.
    QTest::newRow("short lifetime") << QStringList{"--nonce-lifetime", "1"} << 3 << 10;
}

void TestReplay::nonceRunsOut()
{
    QFETCH(QStringList, nonce);
    QFETCH(int, fewestStale);
    QFETCH(int, pauseEvery);
    QTemporaryDir dir;
    QByteArray file = "<Camera>\n";
    const int windows = 40;
    for (int i = 0; i < windows; ++i)
        file += " <Motion>\n  <Name>w" + QByteArray::number(i) + "</Name>\n </Motion>\n";
    file += "</Camera>\n";
    QVERIFY(writeFile(dir.filePath("many.xml"), file));

    CameraSim camera;
    QVERIFY(camera.start(QStringList{"--auth", "digest", "--user", "root"} + nonce, "pw"));
    QNetworkAccessManager manager;
    Controller controller(&manager);
    controller.init(camera.address(), "pw", "root");
    QStringList failures;
    connect(&controller, &Controller::requestFailed, this,
            [&failures](const QString &url, const QString &error) { failures << url + ": " + error; });
    if (pauseEvery > 0) {
        connect(&controller, &Controller::requestProgress, this, [pauseEvery](int sent) {
            if (sent % pauseEvery == 0)
                QTest::qWait(1200);
        });
    }
    QVERIFY(controller.setConfig(dir.filePath("many.xml")));
    controller.startRequests();
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join('\n')));

    QStringList applied;
    int unauthorized = 0;
    for (const auto &entry : camera.log()) {
        if (entry.status == 200)
            applied << entry.request;
        else
            QCOMPARE(entry.status, 401);
        unauthorized += entry.status == 401;
    }
    QCOMPARE(applied.size(), windows);
    for (const QString &request : std::as_const(applied))
        QCOMPARE(applied.count(request), 1);
    // The first request learns the login; a stale nonce costs one more request, no more.
    QVERIFY2(unauthorized >= 1 + fewestStale && unauthorized <= 1 + windows, qPrintable(QString::number(unauthorized)));
    const QStringList names = camera.list("Motion.*.Name", "root", "pw");
    QCOMPARE(names.size(), windows);
    for (int i = 0; i < windows; ++i)
        QVERIFY(names.contains(QStringLiteral("Motion.M%1.Name=w%1").arg(i)));
    qInfo("%d changes, %d requests, %d answered 401", windows, int(camera.log().size()), unauthorized);
}

// A handler that deletes the controller while one of its requests waits: the nested wait
// runs the deletion, and the operation must end without touching the controller again.
void TestReplay::deletedFromHandler_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("capture") << "capture";
    QTest::newRow("reset") << "reset";
    QTest::newRow("replay") << "replay";
}

void TestReplay::deletedFromHandler()
{
    QFETCH(QString, operation);
    QTemporaryDir dir;
    const QString state = dir.filePath("state.json");
    QVERIFY(writeCameraState(state, richCamera()));
    CameraSim camera;
    QVERIFY(camera.start({"--state", state}));
    QNetworkAccessManager manager;
    QPointer<Controller> controller = new Controller(&manager);
    controller->init(camera.address(), QString(), QString());
    QVERIFY(controller->setConfig(Sample));
    int finished = 0;
    connect(&manager, &QNetworkAccessManager::finished, this, [&finished, &controller] {
        if (++finished == 2 && controller)
            controller->deleteLater();
    });
    Controller *running = controller;
    if (operation == "capture")
        running->getConfig();
    else if (operation == "reset")
        running->resetConfig();
    else
        running->startRequests();
    QVERIFY(controller.isNull());
    QVERIFY(finished <= 3);
    QVERIFY(queries(camera).size() <= 3);
}

// A read started from a handler while another waits runs to its end first: the outer
// read's next request goes only once the inner call returned, as a blocked call would.
void TestReplay::nestedReadRunsFirst()
{
    QTemporaryDir dir;
    const QString state = dir.filePath("state.json");
    QVERIFY(writeCameraState(state, richCamera()));
    CameraSim camera;
    // The inner read's requests answer late: the outer count's answer comes during its wait.
    QVERIFY(camera.start({"--state", state, "--fault", "group=EventServers=delay:300"}));
    QNetworkAccessManager manager;
    Kestrune::HTTPRequestHandler handler;
    handler.init(camera.address(), QString(), QString());
    QVector<Kestrune::strMap> inner;
    QTimer::singleShot(0, &handler, [&handler, &manager, &inner] {
        inner = handler.getParams(QStringLiteral("EventServers"), &manager);
    });
    const QVector<Kestrune::strMap> outer = handler.getParams(QStringLiteral("Motion"), &manager);
    QVERIFY(!outer.isEmpty());
    QVERIFY(!inner.isEmpty());
    const QStringList answered = queries(camera);
    qsizetype lastInner = -1;
    qsizetype firstOuterListing = -1;
    for (qsizetype i = 0; i < answered.size(); ++i) {
        if (answered.at(i).contains(QLatin1String("group=EventServers")))
            lastInner = i;
        if (firstOuterListing < 0 && answered.at(i).contains(QLatin1String("group=Motion.M")))
            firstOuterListing = i;
    }
    QVERIFY(lastInner >= 0);
    QVERIFY2(firstOuterListing > lastInner, qPrintable(answered.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(TestReplay)
#include "tst_replay.moc"
