/*
 * Runs a controller against simulated cameras and compares what it captures, sends and reports
 * with exact expectations. A typical test writes a state file, starts a CameraSim on it, points
 * the controller at the simulator's address with init() and runs one operation. That operation is
 * over when the call returns: signal spies and the camera's request log are read straight after
 * it, without waiting. The event loop still turns inside the call, so the last two tests use
 * timers to call the controller in the middle of an operation. Simulator, manager and controller
 * are locals, so no test inherits them from another.
 */
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "camerasim.h"
#include "camerastate.h"
#include "testutil.h"
#include <Kestrune/kestrune.h>

using Controller = Kestrune::Kestrune;

// Prefix cut from logged requests, so that the expected lists hold the query alone. The question
// mark belongs to it: what is left then starts with "action=".
static const QString Cgi = QStringLiteral("/axis-cgi/admin/param.cgi?");

// Qt Test runs the private slots as tests in the order they are declared; a slot ending in _data
// fills the rows for the slot of the same name. The tests declare the manager before the
// controller, so the controller, which holds on to it, is destroyed first.
class TestCapture : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this once, ahead of the first test, so the handler is in place for all of
    // them.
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
    void errorCodes_data();
    void errorCodes();
    void nestedCalls_data();
    void nestedCalls();
    void loadDuringCaptureStaysApart();
};

// The rows change how the camera words its answers or asks for a login, not what must come out:
// capture() compares each one with the same file and the same list of requests.
void TestCapture::capture_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("plain") << QStringList{};
    QTest::newRow("leading component") << QStringList{"--name-prefix", "root"};
    QTest::newRow("crlf") << QStringList{"--crlf"};
    QTest::newRow("leading component and crlf") << QStringList{"--name-prefix", "root", "--crlf"};
    // The user has to match the one capture() gives to init(). The password is not in the row, as
    // capture() passes it to start() itself.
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
    // The password contains characters that separate the parts of a URL, so a login pasted
    // unescaped into one would fail here.
    QVERIFY(camera.start(QStringList{"--state", state} + options, "s3cret:@/"));

    QNetworkAccessManager manager;
    Controller controller(&manager);
    // Mind the order of the arguments: address, password, user.
    controller.init(camera.address(), "s3cret:@/", "admin");
    // The spies must exist before getConfig(), since the signals are emitted while it runs.
    QSignalSpy finished(&controller, &Controller::getConfigFinished);
    QSignalSpy error(&controller, &Controller::getConfigError);
    QSignalSpy failed(&controller, &Controller::requestFailed);
    controller.getConfig();
    // A failed QCOMPARE leaves the test, so checking for failures first stops it at the cause and
    // not at a missing finished signal.
    QCOMPARE(failed.count(), 0);
    QCOMPARE(error.count(), 0);
    QCOMPARE(finished.count(), 1);
    // The signal carries the document as text. It is compared as UTF-8 bytes, and the saved file
    // must then hold the very same bytes, line ends included.
    QCOMPARE(finished.at(0).at(0).toString().toUtf8(), richCameraFile());

    const QString saved = dir.filePath("capture.xml");
    QVERIFY(controller.saveConfig(saved));
    QCOMPARE(readFile(saved), richCameraFile());

    // Five groups are captured in turn: one request finds a group's objects, then one lists each
    // object. That makes 5 finding requests and 1+5+2+2+2 = 12 listings, 17 in all. The image
    // group uses the same query for both steps, hence the repeated first line. Objects go by
    // number, not by text, which would put M10 before M3.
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
    // The cut falls behind the prefix wherever it stands in the logged line: found at index 4, for
    // instance, its 26 characters move the start to 30. Challenges have to be left out because
    // each would add a second copy of its query to the list.
    for (const auto &entry : camera.log()) {
        if (entry.status == 200) // authentication challenges come first with digest and basic
            requests.append(entry.request.mid(Cgi.size() + entry.request.indexOf(Cgi)));
    }
    QCOMPARE(requests, expected);
}

// The second capture must replace the document of the first. Were it added to it, the saved file
// would hold two Image and two Motion elements.
void TestCapture::captureTwiceKeepsOnlySecond()
{
    QTemporaryDir dir;
    const QString state = dir.filePath("state.json");
    // This state has no event servers or events. The expected file shows that a group without
    // objects leaves no element behind, and that M0 becomes a plain Motion element without its
    // number.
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

// Checks a reset from both sides: the exact requests it sends, and the parameters that remain at
// the camera afterwards.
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

    // Unlike in capture(), no status is filtered out: none of the rows asks for a login, so each
    // logged request belongs to the reset.
    QStringList requests;
    for (const auto &entry : camera.log())
        requests.append(entry.request.mid(Cgi.size() + entry.request.indexOf(Cgi)));
    // Each group is listed right before its own objects are removed, so the removals follow what
    // the camera has: 3 listings and 5+2+2 = 9 removals. The actions of an event get no request of
    // their own; the check of the remaining names shows that they go with the event.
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
    // The text is looked for anywhere in the name and not just at its start, so a name with a
    // leading component passes too.
    for (const QString &name : left)
        QVERIFY2(name.contains("Image.I0."), qPrintable(name));
    // Without this check, a reset that removed everything would pass, as the loop above has
    // nothing to test in an empty list.
    QVERIFY(!left.isEmpty()); // image settings are not touched
}

// The camera starts without a state file. A listing that finds no objects must count neither as a
// failed request nor as a reason to skip the remaining groups.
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
    // The three are Motion, EventServers.TCP and Event.
    QCOMPARE(camera.requests().size(), 3); // the three listings, nothing removed
}

void TestCapture::unreachableCamera()
{
    QTemporaryDir dir;
    const QString saved = dir.filePath("previous.xml");
    const QByteArray previous = "<Camera>\n <Motion>\n  <Name>kept</Name>\n </Motion>\n</Camera>\n";
    {
        // The block ends the life of the QFile, which flushes and closes it before the content is
        // read back below.
        QFile file(saved);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(previous);
    }

    // A port on which nothing listens: a camera that is gone.
    const QString address = closedAddress();
    // Without an address to call, the failures counted below would prove nothing about a camera
    // that is gone.
    QVERIFY(!address.isEmpty());

    QNetworkAccessManager manager;
    Controller controller(&manager);
    controller.init(address, "pw", "user");
    QSignalSpy finished(&controller, &Controller::getConfigFinished);
    QSignalSpy error(&controller, &Controller::getConfigError);
    QSignalSpy failed(&controller, &Controller::requestFailed);
    controller.getConfig();
    QCOMPARE(finished.count(), 0);
    QCOMPARE(error.count(), 1);
    // A failed request does not end the capture: image, Motion, EventServers.TCP, Event and the
    // event actions are each tried once. Since no objects were found, no listing follows.
    QCOMPARE(failed.count(), 5); // one count request per group, nothing listed after it
    const QString text = error.at(0).at(0).toString();
    // The summary gives the number of failures, then the URL and reason of the first one only. The
    // reason is checked up to "camera unreachable"; what follows it is left open.
    QVERIFY2(text.startsWith("5 requests failed, the first: http://" + address
                             + "/axis-cgi/admin/param.cgi?action=list&group=Image.I0.Appearance.Resolution: "
                               "camera unreachable"),
             qPrintable(text));
    // "user@" would appear if the login had been written into the URL.
    QVERIFY(!text.contains("pw") && !text.contains("user@"));
    QCOMPARE(readFile(saved), previous); // untouched by the capture itself
}

// A refused login has to reach the host as such, without the password in the URL, the reason or
// the summary.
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
    // Argument 0 of requestFailed is the URL, argument 1 the reason. Each failure is checked, not
    // just the first.
    for (const auto &arguments : failed) {
        QVERIFY2(arguments.at(1).toString().startsWith("login refused"), qPrintable(arguments.at(1).toString()));
        QVERIFY(!arguments.at(0).toString().contains("wrong-password"));
    }
    QVERIFY(!error.at(0).at(0).toString().contains("wrong-password"));
    // Nothing was captured, so there is no document to save: no phantom objects.
    QVERIFY(controller.saveConfig(dir.filePath("c.xml")));
    // Saving without a document still returns true, so a caller can't tell from the result that
    // there was nothing to write.
    QCOMPARE(readFile(dir.filePath("c.xml")), QByteArray());
}

// One listing in the middle of the capture fails while the others succeed. The whole capture then
// ends in getConfigError, even though most of the camera was read.
void TestCapture::failedObjectListIsReported()
{
    QTemporaryDir dir;
    const QString state = dir.filePath("state.json");
    QVERIFY(writeCameraState(state, richCamera()));
    CameraSim camera;
    // A fault joins a piece of the query to the answer given for it: here the listing of Motion.M3
    // gets status 500.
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
    // The wording depends on the count: a single failure reads "1 request failed: ", several read
    // "5 requests failed, the first: ".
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
    // The five are M0, M3, M10, M11 and M12. This makes sure the file compared at the end really
    // is the complete one.
    QCOMPARE(complete.count("<Motion>"), 5);

    CameraSim faulty;
    QVERIFY(faulty.start({"--state", state, "--fault", "group=Motion.M3=status:500"}));
    // The same controller now turns to another camera. init() must not drop the document of the
    // first capture either, or the last comparison would fail.
    controller.init(faulty.address(), QString(), QString());
    QSignalSpy error(&controller, &Controller::getConfigError);
    controller.getConfig();
    QCOMPARE(error.count(), 1);
    const QString after = dir.filePath("after.xml");
    QVERIFY(controller.saveConfig(after));
    QCOMPARE(readFile(after), complete);
}

// What error() says after each operation, and during it, for a host's handler.
void TestCapture::errorCodes_data()
{
    // "error" holds the enum value as an int, which needs no metatype registration. An empty
    // "text" demands an empty errorString(); other texts may stand anywhere in it, so rows that
    // leave out the number accept any count of failures.
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("text");

    const QStringList digest = {"--auth", "digest", "--user", "admin"};
    using E = Controller::Error;
    QTest::newRow("capture ok") << "capture" << digest << "right" << int(E::NoError) << "";
    // Five is one failure per group of a capture. The reset below gets three, one per listing,
    // because a refused listing leaves no objects to remove.
    QTest::newRow("capture, wrong password") << "capture" << digest << "wrong" << int(E::LoginRefused) << "5 requests failed, the first: http://";
    QTest::newRow("capture, one list fails") << "capture" << QStringList{"--fault", "group=Motion.M3=status:500"} << ""
                                             << int(E::RequestsFailed) << "1 request failed: http://";
    QTest::newRow("reset ok") << "reset" << digest << "right" << int(E::NoError) << "";
    QTest::newRow("reset, wrong password") << "reset" << digest << "wrong" << int(E::LoginRefused) << "3 requests failed, the first: http://";
    // Here the listings succeed and the camera refuses the removals, so the code is RequestsFailed
    // and not LoginRefused.
    QTest::newRow("reset, refusals") << "reset" << QStringList{"--fault", "action=remove=error"} << ""
                                     << int(E::RequestsFailed) << "requests failed, the first: http://";
    QTest::newRow("replay ok") << "replay" << digest << "right" << int(E::NoError) << "";
    QTest::newRow("replay, wrong password") << "replay" << digest << "wrong" << int(E::LoginRefused) << "requests failed";
    QTest::newRow("replay, refusals") << "replay" << QStringList{"--fault", "action=add=error"} << ""
                                      << int(E::RequestsFailed) << "requests failed, the first: http://";
}

void TestCapture::errorCodes()
{
    QFETCH(QString, operation);
    QFETCH(QStringList, options);
    QFETCH(QString, password);
    QFETCH(int, error);
    QFETCH(QString, text);

    QTemporaryDir dir;
    const QString state = dir.filePath("state.json");
    QVERIFY(writeCameraState(state, richCamera()));
    CameraSim camera;
    // The camera's password is the same in all rows; the row decides whether the controller knows
    // it.
    QVERIFY(camera.start(QStringList{"--state", state} + options, "right"));
    QNetworkAccessManager manager;
    Controller controller(&manager);
    controller.init(camera.address(), password, "admin");
    // In a handler of requestFailed, error() already names the failure.
    QList<Controller::Error> during;
    connect(&controller, &Controller::requestFailed, &controller, [&] { during.append(controller.error()); });
    if (operation == "capture") {
        controller.getConfig();
    } else if (operation == "reset") {
        controller.resetConfig();
    } else {
        // setConfig() only queues the requests of the file; startRequests() sends them.
        QVERIFY(controller.setConfig(QStringLiteral(KESTRUNE_TEST_DATA "/replay-sample.xml")));
        controller.startRequests();
    }
    QCOMPARE(int(controller.error()), error);
    if (text.isEmpty())
        QCOMPARE(controller.errorString(), QString());
    else
        QVERIFY2(controller.errorString().contains(text), qPrintable(controller.errorString()));
    // Each string contains the empty one, so rows without a password need the second half to pass.
    QVERIFY(!controller.errorString().contains(password) || password.isEmpty());
    if (error != int(Controller::Error::NoError)) {
        QVERIFY(!during.isEmpty());
        // The first failure must already carry the code that the whole operation ends with.
        QCOMPARE(int(during.first()), error);
    }
}

// Calls from a handler while an operation waits: those that would mix two captures or
// cameras, or undo a cancel, are refused; the outer operation goes on as if they had not
// been made.
void TestCapture::nestedCalls_data()
{
    // The loops give 2 x 3 x 2 = 12 rows, and two more cover a replay as the outer operation. Qt
    // Test stores the const char* values as QString, which is why the columns have that type.
    QTest::addColumn<QString>("outer");
    QTest::addColumn<QString>("nested");
    QTest::addColumn<bool>("cancelFirst");

    for (const char *outer : {"capture", "reset"}) {
        for (const char *nested : {"capture", "reset", "init"}) {
            QTest::addRow("%s during a %s", nested, outer) << outer << nested << false;
            QTest::addRow("cancel, then %s during a %s", nested, outer) << outer << nested << true;
        }
    }
    QTest::addRow("capture during a replay") << "replay" << "capture" << false;
    QTest::addRow("cancel, then reset during a replay") << "replay" << "reset" << true;
}

void TestCapture::nestedCalls()
{
    QFETCH(QString, outer);
    QFETCH(QString, nested);
    QFETCH(bool, cancelFirst);

    QTemporaryDir dir;
    const QString state = dir.filePath("state.json");
    QVERIFY(writeCameraState(state, richCamera()));
    CameraSim camera;
    // The first request of each operation waits at the camera, with the handler inside it.
    QVERIFY(camera.start({"--state", state, "--fault", "group=Image.I0.Appearance.Resolution=delay:300", "--fault",
                          "group=Motion=delay:300", "--fault", "action=update=delay:300"}));
    // The target of a nested init(). It runs without faults, so a request sent to it by mistake
    // would be logged at once.
    CameraSim other;
    QVERIFY(other.start({"--state", state}));
    QNetworkAccessManager manager;
    Controller controller(&manager);
    controller.init(camera.address(), QString(), QString());
    QSignalSpy finished(&controller, &Controller::getConfigFinished);
    QSignalSpy captureError(&controller, &Controller::getConfigError);
    QList<Controller::Error> nestedErrors;
    // Posted before the operation starts, the handler runs in the wait for its first
    // request, ahead of anything that request's reply posts, however slow the machine.
    QTimer::singleShot(0, &controller, [&] {
        // Cancelling does not make room for a new operation at once: the outer call is still on
        // the stack, so the nested one must be refused all the same.
        if (cancelFirst)
            controller.cancel();
        if (nested == "capture")
            controller.getConfig();
        else if (nested == "reset")
            controller.resetConfig();
        else
            controller.init(other.address(), QString(), QString());
        // Has to be read here: error() names the refusal right after the nested call, but the
        // outcome of the outer operation once that has returned.
        nestedErrors.append(controller.error());
    });
    if (outer == "capture") {
        controller.getConfig();
    } else if (outer == "reset") {
        controller.resetConfig();
    } else {
        QVERIFY(controller.setConfig(QStringLiteral(KESTRUNE_TEST_DATA "/replay-sample.xml")));
        controller.startRequests();
    }
    // Proves that the handler ran, and ran once, before the outer call returned.
    QCOMPARE(nestedErrors.size(), 1);
    QCOMPARE(nestedErrors.first(), Controller::Error::OperationRunning);
    QCOMPARE(other.log().size(), 0); // the camera of a refused init saw nothing
    // A refused getConfig() emits getConfigError for itself. A refused resetConfig() or init()
    // shows in error() alone.
    const int nestedCaptureErrors = nested == "capture" ? 1 : 0;
    if (cancelFirst) {
        // The cancel holds: the request in flight is aborted, nothing follows it.
        QVERIFY(camera.log().size() <= 1);
        QCOMPARE(controller.error(), Controller::Error::Cancelled);
        QCOMPARE(finished.count(), 0);
        // A cancelled capture reports getConfigError as well, so a capture nested in a cancelled
        // capture gives 1+1 = 2, and one nested in a cancelled reset gives 1.
        QCOMPARE(captureError.count(), nestedCaptureErrors + (outer == "capture" ? 1 : 0));
    } else {
        // The refusal must leave no trace in the result of the outer operation.
        QCOMPARE(controller.error(), Controller::Error::NoError);
        QCOMPARE(finished.count(), outer == "capture" ? 1 : 0);
        QCOMPARE(captureError.count(), nestedCaptureErrors);
        if (nestedCaptureErrors)
            QVERIFY(captureError.at(0).at(0).toString().startsWith("getConfig refused: a " + outer + " is running"));
    }
}

// A file loaded while a capture waits is queued, and stays out of the captured document.
void TestCapture::loadDuringCaptureStaysApart()
{
    QTemporaryDir dir;
    const QString state = dir.filePath("state.json");
    QVERIFY(writeCameraState(state, richCamera()));
    QVERIFY(writeFile(dir.filePath("loaded.xml"), "<Camera><Motion><Name>Loaded</Name></Motion></Camera>"));
    CameraSim camera;
    // The listing of Motion.M0 is the fourth request, after the image settings and the Motion
    // names. Holding it up keeps a partly read capture open while the timer below comes due.
    QVERIFY(camera.start({"--state", state, "--fault", "group=Motion.M0=delay:300"}));
    QNetworkAccessManager manager;
    Controller controller(&manager);
    controller.init(camera.address(), QString(), QString());
    QSignalSpy finished(&controller, &Controller::getConfigFinished);
    bool loaded = false;
    QTimer::singleShot(50, &controller, [&] { loaded = controller.setConfig(dir.filePath("loaded.xml")); });
    controller.getConfig();
    // Unlike getConfig(), resetConfig() and init(), setConfig() is accepted during a capture. This
    // also shows that the timer fired before getConfig() returned.
    QVERIFY(loaded);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toString().toUtf8(), richCameraFile());
    QCOMPARE(controller.pendingRequests().size(), 1);
    // The loaded file gives no object number, and the queued parameter has none after the M
    // either.
    QVERIFY(controller.pendingRequests().first().endsWith("&Motion.M.Name=Loaded"));
    // The capture finished last: its document is the current one.
    QVERIFY(controller.saveConfig(dir.filePath("saved.xml")));
    QCOMPARE(readFile(dir.filePath("saved.xml")), richCameraFile());
}

QTEST_GUILESS_MAIN(TestCapture)
#include "tst_capture.moc"
