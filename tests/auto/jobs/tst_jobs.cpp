#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

#include <Kestrune/camera.h>
#include <Kestrune/kestrune.h>
#include <Kestrune/objectkinds.h>

#include "camerasim.h"
#include "testutil.h"

using Kestrune::Camera;
using Kestrune::Configuration;
using Kestrune::ConfigurationObject;
using Kestrune::Job;
using Kind = Kestrune::ConfigurationObject::Kind;

namespace {

// The state most tests begin from, whose numbers recur in their expectations. It holds six
// objects: the image settings, windows M0 and M3, server T0, event E0 and its action A0. Event E0
// refers to window M3 and action A0 to server T0, so that references can be followed, and the name
// a=b puts the separator inside a value. Adding an object here changes the expected counts of
// captures, plans, resets and restores.
Parameters smallCamera()
{
    return {
        {"Image.I0.Appearance.Resolution", "1920x1080"},
        {"Motion.M0.Name", "front_door"},
        {"Motion.M0.Top", "50"},
        {"Motion.M3.Name", "a=b"},
        {"EventServers.TCP.T0.Name", "Recorder"},
        {"EventServers.TCP.T0.Address", "127.0.0.1"},
        {"EventServers.TCP.T0.Port", "8000"},
        {"Event.E0.Name", "Alarm"},
        {"Event.E0.Window", "M3"},
        {"Event.E0.Actions.A0.Protocol", "TCP"},
        {"Event.E0.Actions.A0.Name", "Notify"},
        {"Event.E0.Actions.A0.Server", "T0"},
    };
}

// A camera started on a state file of its own.
struct TestCamera {
    // Declared before the simulator, so it is destroyed after it: the state file's directory
    // outlives the camera started on it.
    QTemporaryDir dir;
    CameraSim sim;

    // Writes the state first and starts the simulator only if that worked, so false can mean
    // either step failed. The caller's options follow the --state pair; a password is needed only
    // by tests that make the camera ask for a login.
    bool start(const Parameters &state, const QStringList &options = {}, const QString &password = QString())
    {
        const QString path = dir.filePath(QStringLiteral("state.json"));
        return writeCameraState(path, state) && sim.start(QStringList{QStringLiteral("--state"), path} + options, password);
    }
};

// Waits for a started job to end; false when it did not finish within @p msecs.
bool waitFor(Job *job, QSignalSpy *finished, int msecs = 60000)
{
    Q_UNUSED(job);
    // The count is looked at first because QSignalSpy::wait() waits for a further signal: a job
    // that had already ended would otherwise use up the whole time and be reported as unfinished.
    return finished->count() > 0 || finished->wait(msecs);
}

// The camera captured, with its window front_door renamed back_door.
bool renamedWindow(Camera *target, Configuration *wanted)
{
    Kestrune::CaptureJob *capture = target->capture();
    QSignalSpy captured(capture, &Job::finished);
    capture->start();
    if (!waitFor(capture, &captured))
        return false;
    *wanted = capture->configuration();
    const QList<ConfigurationObject> windows = wanted->objectsNamed(Kind::Motion, QStringLiteral("front_door"));
    return windows.size() == 1 && wanted->setParameter(windows.first(), QStringLiteral("Name"), QStringLiteral("back_door"));
}

// What a job captures of @p target now; a null configuration when the capture fails.
Configuration captured(Camera *target)
{
    Kestrune::CaptureJob *capture = target->capture();
    QSignalSpy finished(capture, &Job::finished);
    capture->start();
    if (!waitFor(capture, &finished) || capture->error() != Job::Error::NoError)
        return Configuration();
    return capture->configuration();
}

// The sockets this process holds open; -1 where the system does not list them.
int openSockets()
{
    QDir fds(QStringLiteral("/proc/self/fd"));
    if (!fds.exists())
        return -1;
    int sockets = 0;
    for (const QString &fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        if (QFile::symLinkTarget(fds.filePath(fd)).contains(QLatin1String("socket:")))
            ++sockets;
    }
    return sockets;
}

} // namespace

class TestJobs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { installRecordingHandler(); }
    void captureAsTheControllerDoes();
    void startReturnsAtOnce();
    void failures_data();
    void failures();
    void cancel_data();
    void cancel();
    void stopAfterTheRequestInFlight_data();
    void stopAfterTheRequestInFlight();
    void deletedFromAHandler_data();
    void deletedFromAHandler();
    void firstFormatRefusedByPlanAndApply_data();
    void firstFormatRefusedByPlanAndApply();
    void resetRestoreCompare();
    void planResetAsTheControllerDoes();
    void restoreOfTheFirstFormat_data();
    void restoreOfTheFirstFormat();
    void captureOfTheFirstFormat_data();
    void captureOfTheFirstFormat();
    void applyChangesOnlyWhatDiffers();
    void cameraDefaultsTakenAsTheControllerTakesThem_data();
    void cameraDefaultsTakenAsTheControllerTakesThem();
    void editedAppliedAndReadBack_data();
    void editedAppliedAndReadBack();
    void applyPlannedBeforeTheFirstSend_data();
    void applyPlannedBeforeTheFirstSend();
    void listingLargerThanTheReplyCap();
    void concurrentCamerasOnOneManager();
    void loginScheme_data();
    void loginScheme();
    void connectionKeptOrClosed_data();
    void connectionKeptOrClosed();
};

// A capture job reads what the controller's faithful capture reads, into the same file.
void TestJobs::captureAsTheControllerDoes()
{
    TestCamera camera;
    QVERIFY(camera.start(smallCamera()));
    QNetworkAccessManager manager;

    Kestrune::Kestrune controller(&manager);
    controller.init(camera.sim.address(), QString(), QString());
    // Faithful has to be set before getConfig(), since it selects which capture the controller
    // makes. getConfig() has its result when it returns, so the file can be saved right after it
    // without waiting for a signal.
    controller.setFaithful(true);
    controller.getConfig();
    QTemporaryDir dir;
    const QString controllerFile = dir.filePath(QStringLiteral("controller.xml"));
    QVERIFY(controller.saveConfig(controllerFile));

    Camera target(&manager);
    target.setAddress(camera.sim.address());
    Kestrune::CaptureJob *job = target.capture();
    QSignalSpy finished(job, &Job::finished);
    QSignalSpy progress(job, &Job::progress);
    job->start();
    QVERIFY(waitFor(job, &finished));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(job->error(), Job::Error::NoError);
    QVERIFY(job->errorString().isEmpty());
    // Four steps fit the four top-level groups in the state: Image, Motion, EventServers and
    // Event. In the last signal the amount done equals the total, 4 of 4.
    QCOMPARE(progress.count(), 4);
    QCOMPARE(progress.last().at(1).toLongLong(), 4);
    QCOMPARE(progress.last().at(2).toLongLong(), 4);

    const Configuration configuration = job->configuration();
    // Compares bytes, so order, spacing and escaping must match the controller's file and not just
    // the values.
    QCOMPARE(configuration.toFaithfulFile(), readFile(controllerFile));
    QCOMPARE(configuration.objects(Kind::Motion).size(), 2);
    // An action's token is looked up together with its event's token, here A0 below E0.
    const ConfigurationObject action = configuration.object(Kind::Action, QStringLiteral("A0"), QStringLiteral("E0"));
    QVERIFY(!action.isNull());
    QCOMPARE(configuration.eventOf(action).name(), QStringLiteral("Alarm"));
    // A reference is stored as a bare token and resolved by the parameter that holds it: Server
    // with T0 leads to the server named Recorder, and below, Window with M3 leads to Motion.M3.
    QCOMPARE(configuration.referredObject(action, QStringLiteral("Server")).name(), QStringLiteral("Recorder"));
    const ConfigurationObject event = configuration.eventOf(action);
    QCOMPARE(configuration.referredObject(event, QStringLiteral("Window")).path(), QStringLiteral("Motion.M3"));
    // The name holds the character that separates key from value in a listing, so this fails if a
    // line is split anywhere but at its first equals sign.
    QCOMPARE(configuration.objectsNamed(Kind::Motion, QStringLiteral("a=b")).size(), 1);
    QCOMPARE(configuration.actionsOf(event).size(), 1);

    // The file reads back into the same model.
    Configuration loaded;
    QString error;
    QVERIFY2(loaded.load(controllerFile, &error), qPrintable(error));
    QCOMPARE(loaded, configuration);
    QCOMPARE(Configuration::formatOf(readFile(controllerFile)), Configuration::FileFormat::Faithful);
    // The format is told from the content alone: a bare Camera element is enough for the first
    // format, and text that is not XML gives Unknown.
    QCOMPARE(Configuration::formatOf("<Camera/>"), Configuration::FileFormat::First);
    QCOMPARE(Configuration::formatOf("no xml"), Configuration::FileFormat::Unknown);
}

// start() sends and emits nothing before the event loop runs; a second start() does nothing.
void TestJobs::startReturnsAtOnce()
{
    TestCamera camera;
    QVERIFY(camera.start(smallCamera()));
    QNetworkAccessManager manager;
    Camera target(&manager);
    target.setAddress(camera.sim.address());
    // Drops the requests logged so far before the reset begins.
    camera.sim.clearLog();
    Kestrune::ResetJob *job = target.reset();
    QSignalSpy finished(job, &Job::finished);
    QSignalSpy progress(job, &Job::progress);
    job->start();
    job->start();
    // The job already counts as running although its work has not begun. No event loop has run
    // between start() and these checks, so a signal seen here would have been emitted from inside
    // start().
    QVERIFY(job->isRunning());
    QCOMPARE(progress.count(), 0);
    QCOMPARE(finished.count(), 0);
    QVERIFY(waitFor(job, &finished));
    // Gives a second run, had the repeated start() caused one, the time to show as another
    // finished signal.
    QTest::qWait(50);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(job->error(), Job::Error::NoError);
    // Action A0 is not listed, because removing Event.E0 takes it along, and the image settings
    // are not removed at all. That makes four removals for six objects.
    QCOMPARE(job->removed(), QStringList({"Motion.M0", "Motion.M3", "EventServers.TCP.T0", "Event.E0"}));
    // Counts only the requests that change the camera; the listings the reset made to find the
    // objects are not among them.
    QCOMPARE(job->sentRequests().size(), 4);
    // Asks the simulator itself rather than the job, so the windows must really be gone from the
    // camera.
    QVERIFY(camera.sim.list(QStringLiteral("Motion")).filter(QStringLiteral("Name=")).isEmpty());
    // Starting a job that has ended must not run it again: the count stays at one.
    job->start();
    QTest::qWait(50);
    QCOMPARE(finished.count(), 1);
}

void TestJobs::failures_data()
{
    // The columns are the simulator's options, the password it expects, whether to aim at a closed
    // port instead of a simulator, the typed error and the words the message begins with. The
    // password column matters only in the row that turns authentication on.
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<Job::Error>("error");
    QTest::addColumn<QString>("phrase");

    QTest::newRow("nothing listens") << QStringList() << QString() << true << Job::Error::CameraUnreachable
                                     << "camera unreachable";
    QTest::newRow("wrong password") << QStringList{"--auth", "digest", "--user", "root"} << "right" << false
                                    << Job::Error::LoginRefused << "login refused";
    QTest::newRow("server error") << QStringList{"--fault", "group=Motion=status:500"} << QString() << false
                                  << Job::Error::HttpError << "HTTP 500";
    QTest::newRow("a web page") << QStringList{"--fault", "group=Motion=html"} << QString() << false
                                << Job::Error::UnexpectedAnswer << "unexpected answer";
    QTest::newRow("no answer in time") << QStringList{"--fault", "group=Motion=hang"} << QString() << false
                                       << Job::Error::CameraDidNotAnswer << "camera did not answer";
}

// Each failure ends the job once, typed where it happened, with the stable phrase.
void TestJobs::failures()
{
    QFETCH(QStringList, options);
    QFETCH(QString, password);
    QFETCH(bool, closed);
    QFETCH(Job::Error, error);
    QFETCH(QString, phrase);

    TestCamera camera;
    QString address;
    // With nothing listening there is no simulator to start, and the address is a loopback port
    // that has just been released.
    if (closed) {
        address = QStringLiteral("127.0.0.1:%1").arg(closedPort());
    } else {
        QVERIFY(camera.start(smallCamera(), options, password));
        address = camera.sim.address();
    }
    QNetworkAccessManager manager;
    Camera target(&manager);
    target.setAddress(address);
    // These credentials are set in each row, but only the camera started with --auth asks for
    // them; it expects the password right and gets wrong.
    target.setCredentials(QStringLiteral("root"), QStringLiteral("wrong"));
    // Lets the row whose listing hangs end after about two seconds, well inside the 60 seconds
    // waitFor() allows.
    target.setRequestTimeout(2000);
    Kestrune::CaptureJob *job = target.capture();
    QSignalSpy finished(job, &Job::finished);
    QSignalSpy failed(job, &Job::requestFailed);
    job->start();
    QVERIFY(waitFor(job, &finished));
    // A late second finished or requestFailed would arrive during this wait and break the counts
    // below.
    QTest::qWait(50);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(job->error(), error);
    QCOMPARE(failed.count(), 1);
    // The signal's second argument is the message, and it must start with the phrase. The job's
    // own errorString() may put other text around it, so there it only has to be contained.
    QVERIFY2(failed.first().at(1).toString().startsWith(phrase), qPrintable(failed.first().at(1).toString()));
    QVERIFY2(job->errorString().contains(phrase), qPrintable(job->errorString()));
    // The password must not leak into the error text.
    QVERIFY(!job->errorString().contains(QLatin1String("wrong")));
    // A capture that failed offers no partial configuration.
    QVERIFY(job->configuration().isEmpty());
}

void TestJobs::cancel_data()
{
    // Names the moment of the cancel; the test turns it into a choice of delays and a place to
    // call cancel().
    QTest::addColumn<QString>("when");
    QTest::newRow("before start") << "before";
    QTest::newRow("right after start") << "start";
    QTest::newRow("with a list in flight") << "list";
    QTest::newRow("with a change in flight") << "change";
}

// A cancelled job ends once, with Cancelled; a change that was in flight says it may
// have applied.
void TestJobs::cancel()
{
    QFETCH(QString, when);
    TestCamera camera;
    // The delay goes on whichever request is to be caught in flight. For a change the listing
    // answers at once and the removal takes three seconds; otherwise the listing itself takes
    // three seconds.
    const QString listDelay = when == QLatin1String("change") ? QStringLiteral("0") : QStringLiteral("3000");
    QVERIFY(camera.start(smallCamera(), {"--fault", "action=list=delay:" + listDelay, "--fault", "action=remove=delay:3000"}));
    QNetworkAccessManager manager;
    Camera target(&manager);
    target.setAddress(camera.sim.address());
    Job *job = target.reset();
    QSignalSpy finished(job, &Job::finished);
    QSignalSpy failed(job, &Job::requestFailed);
    if (when == QLatin1String("before")) {
        // A job cancelled before it starts still has to be started to end: it then reports
        // Cancelled through finished like the others.
        job->cancel();
        job->start();
    } else {
        job->start();
        if (when == QLatin1String("list")) {
            // The first listing takes seconds to answer: it is in flight well before then.
            QTest::qWait(200);
            job->cancel();
        } else if (when == QLatin1String("change")) {
            // Once the first group is listed, its first removal goes out at once.
            connect(job, &Job::progress, job, [job] { QTimer::singleShot(0, job, [job] { job->cancel(); }); });
        } else {
            job->cancel();
        }
    }
    // cancel() does not emit finished from inside the call, so a host can cancel and still carry
    // on with its own code before the job reports its end.
    QCOMPARE(finished.count(), 0);
    QVERIFY(waitFor(job, &finished));
    // Long enough for a further request or a second finished to show up if the job had gone on.
    QTest::qWait(500);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(job->error(), Job::Error::Cancelled);
    QVERIFY(job->errorString().startsWith(QLatin1String("cancelled")));
    // Only a cut-off change leaves the camera's state in doubt, so only it is reported as a failed
    // request. A listing that was cut off changed nothing and gives no failure.
    if (when == QLatin1String("change")) {
        QCOMPARE(failed.count(), 1);
        QVERIFY(failed.first().at(1).toString().contains(QLatin1String("may have applied")));
    } else {
        QCOMPARE(failed.count(), 0);
    }
    // Nothing more went out after the cancel.
    QVERIFY(camera.sim.requests().filter(QStringLiteral("action=remove")).size() <= 1);
    // The limit is one rather than an exact number because a cancel right after start() may come
    // before or after the first listing goes out.
    QVERIFY(camera.sim.requests().filter(QStringLiteral("action=list")).size() <= 1);
}

void TestJobs::stopAfterTheRequestInFlight_data()
{
    QTest::addColumn<QString>("when");
    QTest::addColumn<int>("lists");   // list requests the camera saw
    QTest::addColumn<int>("removes"); // removals it saw, each answered
    QTest::newRow("before start") << "before" << 0 << 0;
    QTest::newRow("right after start") << "start" << 0 << 0;
    QTest::newRow("with a list in flight") << "list" << 1 << 0;
    QTest::newRow("with a change in flight") << "change" << 1 << 1;
}

// A stopped job lets its request in flight finish, takes its answer, and sends nothing
// more: a removal in flight is done on the camera and counted as done.
void TestJobs::stopAfterTheRequestInFlight()
{
    QFETCH(QString, when);
    QFETCH(int, lists);
    QFETCH(int, removes);
    TestCamera camera;
    const QString listDelay = when == QLatin1String("change") ? QStringLiteral("0") : QStringLiteral("1000");
    QVERIFY(camera.start(smallCamera(), {"--fault", "action=list=delay:" + listDelay, "--fault", "action=remove=delay:1000"}));
    QNetworkAccessManager manager;
    Camera target(&manager);
    target.setAddress(camera.sim.address());
    Kestrune::ResetJob *job = target.reset();
    QSignalSpy finished(job, &Job::finished);
    QSignalSpy failed(job, &Job::requestFailed);
    QSignalSpy sent(job, &Job::requestSent);
    if (when == QLatin1String("before")) {
        job->stop();
        job->start();
    } else {
        job->start();
        if (when == QLatin1String("start")) {
            job->stop();
        } else if (when == QLatin1String("list")) {
            // The first listing takes a second to answer: it is in flight well before then.
            QTest::qWait(200);
            job->stop();
        } else {
            // Once the first group is listed, its first removal goes out at once.
            connect(job, &Job::progress, job, [job] { QTimer::singleShot(0, job, [job] { job->stop(); }); });
        }
    }
    QCOMPARE(finished.count(), 0);
    QVERIFY(waitFor(job, &finished));
    QTest::qWait(500);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(job->error(), Job::Error::Cancelled);
    QCOMPARE(job->errorString(), QStringLiteral("cancelled"));
    // The request in flight was answered, not aborted: no failure, and a removal done.
    QCOMPARE(failed.count(), 0);
    QCOMPARE(sent.count(), removes);
    QCOMPARE(job->sentRequests().size(), removes);
    QCOMPARE(job->removed().size(), removes);
    QCOMPARE(camera.sim.requests().filter(QStringLiteral("action=list")).size(), lists);
    QCOMPARE(camera.sim.requests().filter(QStringLiteral("action=remove")).size(), removes);
    QCOMPARE(job->processedAmount(), qint64(lists + removes));
}

void TestJobs::deletedFromAHandler_data()
{
    QTest::addColumn<QString>("job");
    QTest::addColumn<QString>("signal");
    QTest::addColumn<bool>("deleteCamera"); // or the job
    QTest::addColumn<QStringList>("options");

    const QStringList none;
    const QStringList windowRefused {QStringLiteral("--fault"), QStringLiteral("group=Motion.M3=status:500")};
    const QStringList serverRefused {QStringLiteral("--fault"), QStringLiteral("template=tcp_config=error")};
    const QStringList digest {QStringLiteral("--auth"), QStringLiteral("digest"), QStringLiteral("--user"), QStringLiteral("root")};
    for (const bool camera : {false, true}) {
        const char *const what = camera ? "camera" : "job";
        auto row = [&](const char *job, const char *signal, const QStringList &options) {
            QTest::addRow("%s %s, %s deleted", job, signal, what) << job << signal << camera << options;
        };
        row("capture", "progress", none);
        row("capture", "finished", none);
        row("first-format capture", "requestFailed", windowRefused);
        row("reset", "progress", none);
        row("reset", "requestSent", none);
        row("restore", "requestSent", none);
        row("restore", "requestFailed", serverRefused);
        row("apply", "progress", none);
        row("apply", "planned", none);
        row("apply", "requestSent", none);
        row("capture", "authenticationSchemeChanged", digest);
    }
}

// A host may delete a job, or its camera, from any of their signals: the job ends there,
// nothing more reaches the camera, and nothing touches what was deleted (the sanitized
// build sees any such access).
void TestJobs::deletedFromAHandler()
{
    QFETCH(QString, job);
    QFETCH(QString, signal);
    QFETCH(bool, deleteCamera);
    QFETCH(QStringList, options);

    TestCamera camera;
    const bool login = options.contains(QStringLiteral("--auth"));
    QVERIFY(camera.start(smallCamera(), options, login ? QStringLiteral("secret") : QString()));
    QNetworkAccessManager manager;
    QPointer<Camera> target = new Camera(&manager);
    target->setAddress(camera.sim.address());
    if (login)
        target->setCredentials(QStringLiteral("root"), QStringLiteral("secret"));

    // What a restore and an apply are given: the camera's objects, one window renamed.
    Configuration wanted;
    if (job == QLatin1String("apply") || job == QLatin1String("restore"))
        QVERIFY(renamedWindow(target, &wanted));

    Job *started = nullptr;
    if (job == QLatin1String("capture"))
        started = target->capture();
    else if (job == QLatin1String("first-format capture"))
        started = target->capture(Configuration::FileFormat::First);
    else if (job == QLatin1String("reset"))
        started = target->reset();
    else if (job == QLatin1String("restore"))
        started = target->restore(wanted);
    else
        started = target->apply(wanted);
    QPointer<Job> alive = started;

    int emitted = 0;
    qsizetype requestsThen = -1;
    auto deleteThem = [&] {
        if (emitted++ > 0)
            return;
        requestsThen = camera.sim.requests().size();
        if (deleteCamera)
            delete target.data();
        else
            delete alive.data();
    };
    if (signal == QLatin1String("progress"))
        connect(started, &Job::progress, this, deleteThem);
    else if (signal == QLatin1String("finished"))
        connect(started, &Job::finished, this, deleteThem);
    else if (signal == QLatin1String("requestFailed"))
        connect(started, &Job::requestFailed, this, deleteThem);
    else if (signal == QLatin1String("requestSent"))
        connect(started, &Job::requestSent, this, deleteThem);
    else if (signal == QLatin1String("planned"))
        connect(qobject_cast<Kestrune::ApplyJob *>(started), &Kestrune::ApplyJob::planned, this, deleteThem);
    else
        connect(target, &Camera::authenticationSchemeChanged, this, deleteThem);

    camera.sim.clearLog();
    started->start();
    QTRY_VERIFY_WITH_TIMEOUT(emitted > 0, 60000);
    QVERIFY(alive.isNull());
    QCOMPARE(target.isNull(), deleteCamera);
    // Whatever was still due would go out from the event loop: let it run a while.
    QTest::qWait(300);
    QCOMPARE(emitted, 1);
    QCOMPARE(camera.sim.requests().size(), requestsThen);
    if (login) {
        for (const CameraSim::LogEntry &entry : camera.sim.log())
            QVERIFY2(entry.user != QLatin1String("root"), qPrintable(entry.request));
    }
    delete target.data();
}

void TestJobs::firstFormatRefusedByPlanAndApply_data()
{
    QTest::addColumn<bool>("apply");
    QTest::newRow("plan") << false;
    QTest::newRow("apply") << true;
}

// A configuration of the first format has no tokens to pair its objects with the camera's:
// a plan or an apply of it ends at start(), typed, with nothing sent, not even a listing.
void TestJobs::firstFormatRefusedByPlanAndApply()
{
    QFETCH(bool, apply);
    TestCamera camera;
    QVERIFY(camera.start(smallCamera()));
    QNetworkAccessManager manager;
    Camera target(&manager);
    target.setAddress(camera.sim.address());

    Configuration wanted;
    QVERIFY(wanted.read("<Camera>\n <Image>\n  <Resolution>640x480</Resolution>\n </Image>\n"
                        " <Event>\n  <Name>Alarm</Name>\n </Event>\n"
                        " <Action>\n  <Name>Notify</Name>\n  <Protocol>TCP</Protocol>\n </Action>\n</Camera>\n"));
    QCOMPARE(wanted.format(), Configuration::FileFormat::First);
    Configuration faithful;
    QVERIFY(renamedWindow(&target, &faithful));
    QCOMPARE(faithful.format(), Configuration::FileFormat::Faithful);

    camera.sim.clearLog();
    Job *job = apply ? static_cast<Job *>(target.apply(wanted)) : target.plan(wanted);
    QSignalSpy finished(job, &Job::finished);
    QSignalSpy failed(job, &Job::requestFailed);
    int planned = 0;
    if (apply)
        connect(qobject_cast<Kestrune::ApplyJob *>(job), &Kestrune::ApplyJob::planned, this, [&] { ++planned; });
    job->start();
    QCOMPARE(finished.count(), 0);
    QVERIFY(waitFor(job, &finished));
    QTest::qWait(50);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(job->error(), Job::Error::ConfigurationRefused);
    QVERIFY2(job->errorString().startsWith(QLatin1String("configuration refused")), qPrintable(job->errorString()));
    QCOMPARE(failed.count(), 0);
    QCOMPARE(planned, 0);
    QVERIFY(camera.sim.requests().isEmpty());
    QVERIFY(qobject_cast<Kestrune::PlanJob *>(job)->requests().isEmpty());

    // A first-format capture says so too.
    Kestrune::CaptureJob *capture = target.capture(Configuration::FileFormat::First);
    QSignalSpy captured(capture, &Job::finished);
    capture->start();
    QVERIFY(waitFor(capture, &captured));
    QCOMPARE(capture->configuration().format(), Configuration::FileFormat::First);
}

// Reset, then restore of the capture, leaves the camera as it was: a compare finds nothing.
void TestJobs::resetRestoreCompare()
{
    TestCamera camera;
    QVERIFY(camera.start(smallCamera()));
    QNetworkAccessManager manager;
    Camera target(&manager);
    target.setAddress(camera.sim.address());

    auto run = [](Job *job) {
        QSignalSpy finished(job, &Job::finished);
        job->start();
        return waitFor(job, &finished) && finished.count() == 1 && job->error() == Job::Error::NoError;
    };
    Kestrune::CaptureJob *capture = target.capture();
    QVERIFY(run(capture));
    const Configuration before = capture->configuration();
    QVERIFY(run(target.reset()));
    Kestrune::CompareJob *emptied = target.compare(before);
    QVERIFY(run(emptied));
    QVERIFY(!emptied->differences().isEmpty());

    Kestrune::RestoreJob *restore = target.restore(before);
    QSignalSpy sent(restore, &Job::requestSent);
    // Known before anything is sent: image settings, server, two windows, event, action,
    // and the placeholders M1 and M2 (each added and removed) that keep M3 its token.
    QCOMPARE(restore->totalAmount(), qint64(10));
    QVERIFY(run(restore));
    QCOMPARE(sent.count(), 10);
    QCOMPARE(restore->sentRequests().size(), 10);
    QCOMPARE(restore->sentRequests().filter(QStringLiteral("Name=kestrune-placeholder")).size(), 2);
    // Every object under its own token again.
    QVERIFY(!camera.sim.list(QStringLiteral("Motion.M3")).isEmpty());
    QCOMPARE(camera.sim.list(QStringLiteral("Motion")).filter(QStringLiteral(".Name=")).size(), 2);
    Kestrune::CompareJob *compare = target.compare(before);
    QVERIFY(run(compare));
    // Every object and parameter is back; what differs is only what the camera's templates
    // add of their own to a new object.
    for (const Kestrune::ObjectDifference &difference : compare->differences()) {
        QCOMPARE(difference.change(), Kestrune::ObjectDifference::Changed);
        const QList<Kestrune::ParameterDifference> differing = difference.parameters();
        for (const Kestrune::ParameterDifference &parameter : differing)
            QVERIFY2(!parameter.hasAfter(), qPrintable(difference.beforePath() + QLatin1Char('.') + parameter.path()));
    }
    QCOMPARE(compare->camera().count(), before.count());
}

// A reset's plan lists the controller's planReset() requests, shown as it shows them,
// and removes nothing.
void TestJobs::planResetAsTheControllerDoes()
{
    TestCamera camera;
    QVERIFY(camera.start(smallCamera()));
    QNetworkAccessManager manager;
    Kestrune::Kestrune controller(&manager);
    controller.init(camera.sim.address(), QString(), QString());
    QVERIFY(controller.planReset());
    const QStringList expected = controller.pendingRequests();
    const QList<Kestrune::PlanStep> expectedSteps = controller.pendingSteps();
    controller.cancel();
    QCOMPARE(expected.size(), 4);

    Camera target(&manager);
    target.setAddress(camera.sim.address());
    camera.sim.clearLog();
    Kestrune::PlanJob *plan = target.planReset();
    QSignalSpy finished(plan, &Job::finished);
    plan->start();
    QVERIFY(waitFor(plan, &finished));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(plan->error(), Job::Error::NoError);
    QCOMPARE(plan->requests(), expected);
    QVERIFY(plan->requests().first().endsWith(QLatin1String("action=remove&group=Motion.M0")));
    // The same plan as steps: what each removes, its URL for people.
    QCOMPARE(plan->steps(), expectedSteps);
    QStringList removed;
    for (const Kestrune::PlanStep &step : expectedSteps) {
        QCOMPARE(step.action(), Kestrune::PlanStep::Action::Remove);
        QVERIFY(step.parameters().isEmpty());
        QCOMPARE(step.url(), expected.at(removed.size()));
        removed.append(QLatin1String(Kestrune::kindName(step.kind()).element) + QLatin1Char(' ') + step.object());
    }
    QCOMPARE(removed, QStringList({"Motion Motion.M0", "Motion Motion.M3", "EventServer EventServers.TCP.T0", "Event Event.E0"}));
    QVERIFY(plan->differences().isEmpty());
    QCOMPARE(plan->camera().count(), 6);
    QVERIFY(plan->sentRequests().isEmpty());
    QCOMPARE(camera.sim.requests().filter(QStringLiteral("action=remove")).size(), 0);
    QCOMPARE(camera.sim.list(QStringLiteral("Motion")).filter(QStringLiteral(".Name=")).size(), 2);
}

void TestJobs::restoreOfTheFirstFormat_data()
{
    QTest::addColumn<QStringList>("faults"); // of both cameras
    QTest::addColumn<int>("failed");

    QTest::newRow("every kind") << QStringList() << 0;
    // The fault refuses a template rather than a single request, and the file in this test has two
    // EventServer elements, hence two failures. The restore goes on after them.
    QTest::newRow("an add refused") << QStringList {QStringLiteral("--fault"), QStringLiteral("template=tcp_config=error")} << 2;
}

// A restore of a file of the first format sends, byte for byte and in order, what the
// controller's replay of that file sends.
void TestJobs::restoreOfTheFirstFormat()
{
    QFETCH(QStringList, faults);
    QFETCH(int, failed);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("first.xml"));
    // Kinds out of their order, a kind twice, values the encoding rule must keep.
    QVERIFY(writeFile(file, "<Camera>\n"
                            " <Action>\n  <Name>Notify &amp; log</Name>\n  <Protocol>TCP</Protocol>\n </Action>\n"
                            " <EventServer>\n  <Address>127.0.0.1</Address>\n  <Name>Recorder</Name>\n  <Port>8000</Port>\n </EventServer>\n"
                            " <Motion>\n  <Name>h\xc3\xa4ll=1 +2</Name>\n  <Top>50</Top>\n </Motion>\n"
                            " <Image>\n  <Resolution>1280x720</Resolution>\n </Image>\n"
                            " <EventServer>\n  <Name>Backup</Name>\n  <Port>8001</Port>\n </EventServer>\n"
                            " <Event>\n  <Enabled>yes</Enabled>\n  <Name>Alarm</Name>\n </Event>\n"
                            "</Camera>\n"));
    TestCamera first;
    // A second simulator with the same state and faults, because the first is changed by the
    // controller's replay and could not give the job the same starting point.
    TestCamera second;
    QVERIFY(first.start(smallCamera(), faults));
    QVERIFY(second.start(smallCamera(), faults));
    QNetworkAccessManager manager;

    Kestrune::Kestrune controller(&manager);
    controller.init(first.sim.address(), QString(), QString());
    QVERIFY(controller.setConfig(file));
    // Taken before startRequests(), while the requests are still pending; the job's total and its
    // log are measured against it.
    const int total = int(controller.pendingRequests().size());
    QCOMPARE(total, 6);
    QSignalSpy controllerFailed(&controller, &Kestrune::Kestrune::requestFailed);
    first.sim.clearLog();
    controller.startRequests();

    Configuration configuration;
    QVERIFY(configuration.load(file));
    Camera target(&manager);
    target.setAddress(second.sim.address());
    // The format is named here because a restore called without one follows the faithful way.
    Kestrune::RestoreJob *job = target.restore(configuration, Configuration::FileFormat::First);
    QCOMPARE(job->totalAmount(), qint64(total));
    QSignalSpy finished(job, &Job::finished);
    second.sim.clearLog();
    job->start();
    QVERIFY(waitFor(job, &finished));
    QCOMPARE(int(job->failures().size()), failed);
    QCOMPARE(int(controllerFailed.count()), failed);
    // A refused request counts as processed too, so the amount reaches 6 in both rows.
    QCOMPARE(job->processedAmount(), qint64(total));
    // Compares the two logs entry by entry, order included. Both were cleared before sending, so
    // nothing from the setup gets in.
    QCOMPARE(second.sim.requests(), first.sim.requests());
    QCOMPARE(second.sim.requests().size(), total);
    QVERIFY2(second.sim.requests().last().contains(QLatin1String("group=Event.E0.Actions")), qPrintable(second.sim.requests().last()));
}

void TestJobs::captureOfTheFirstFormat_data()
{
    QTest::addColumn<QStringList>("faults"); // of both cameras
    QTest::addColumn<int>("failed");

    // Only the row without failures goes on to compare the files; the others check that the job
    // and the controller fail on the same requests with the same messages.
    QTest::newRow("every kind") << QStringList() << 0;
    QTest::newRow("a window's listing refused") << QStringList {QStringLiteral("--fault"), QStringLiteral("group=Motion.M3=status:500")} << 1;
    QTest::newRow("an event's listing says error") << QStringList {QStringLiteral("--fault"), QStringLiteral("group=Event.E0=error")} << 2;
    QTest::newRow("a count refused") << QStringList {QStringLiteral("--fault"), QStringLiteral("group=EventServers=status:500")} << 1;
}

// A capture of the first format makes, request for request, the controller's capture of
// that format, and its file is the one saveConfig() writes.
void TestJobs::captureOfTheFirstFormat()
{
    QFETCH(QStringList, faults);
    QFETCH(int, failed);
    // What the first format leaves out: an image parameter beside the resolution, a
    // parameter below an object's own, a window without a name; and spacing it keeps.
    Parameters state = smallCamera();
    // The additions also put a second event in, whose actions come as A3 before A1, so the order
    // in which tokens are read matters. Together with A0 of the first event they make three
    // actions.
    state += Parameters {{"Image.I0.Appearance.Rotation", "180"}, {"Event.E0.Sub.Key", "deep"}, {"Motion.M5.Top", "10"},
                         {"Motion.M0.Left", "  "}, {"Event.E1.Name", "Second"}, {"Event.E1.Actions.A3.Protocol", "TCP"},
                         {"Event.E1.Actions.A1.Protocol", "TCP"}};
    TestCamera first;
    TestCamera second;
    QVERIFY(first.start(state, faults));
    QVERIFY(second.start(state, faults));
    QNetworkAccessManager manager;
    QTemporaryDir dir;

    Kestrune::Kestrune controller(&manager);
    controller.init(first.sim.address(), QString(), QString());
    QSignalSpy controllerFailed(&controller, &Kestrune::Kestrune::requestFailed);
    first.sim.clearLog();
    controller.getConfig();
    const QString saved = dir.filePath(QStringLiteral("saved.xml"));

    Camera target(&manager);
    target.setAddress(second.sim.address());
    Kestrune::CaptureJob *job = target.capture(Configuration::FileFormat::First);
    QSignalSpy finished(job, &Job::finished);
    QSignalSpy jobFailed(job, &Job::requestFailed);
    // Cleared just before the start, as the first simulator's log was before getConfig(), so that
    // both logs cover one capture each.
    second.sim.clearLog();
    job->start();
    QVERIFY(waitFor(job, &finished));
    QCOMPARE(second.sim.requests(), first.sim.requests());
    QCOMPARE(int(jobFailed.count()), failed);
    QCOMPARE(int(controllerFailed.count()), failed);
    // Both counts were compared with this number just above, so the index is in range for both
    // spies.
    for (int i = 0; i < failed; ++i) {
        // The two simulators listen at different addresses, which appear in the request text. Each
        // is replaced by the same word so that only the rest is compared; the messages need no
        // such step.
        QCOMPARE(jobFailed.at(i).at(0).toString().replace(second.sim.address(), QStringLiteral("CAMERA")),
                 controllerFailed.at(i).at(0).toString().replace(first.sim.address(), QStringLiteral("CAMERA")));
        QCOMPARE(jobFailed.at(i).at(1), controllerFailed.at(i).at(1));
    }
    QCOMPARE(job->error() == Job::Error::NoError, failed == 0);
    // With a listing missing there is no complete file to compare.
    if (failed > 0)
        return;
    QVERIFY(controller.saveConfig(saved));
    const QByteArray file = readFile(saved);
    // Checks the controller's file for the three special cases before it serves as the reference.
    // The two spaces in Left are wrapped in CDATA, which keeps them as they are.
    QVERIFY2(!file.contains("Rotation") && !file.contains("deep") && file.contains("<Left><![CDATA[  ]]></Left>"), file.constData());
    QCOMPARE(job->configuration().toFirstFormatFile(), file);
    QCOMPARE(job->configuration().count(Kind::Action), 3);
}

// An apply sends only what differs and the camera then holds the file.
void TestJobs::applyChangesOnlyWhatDiffers()
{
    TestCamera camera;
    QVERIFY(camera.start(smallCamera()));
    QNetworkAccessManager manager;
    Camera target(&manager);
    target.setAddress(camera.sim.address());
    // The wanted configuration: the camera's, with one window renamed.
    Configuration wanted;
    QVERIFY(renamedWindow(&target, &wanted));

    Kestrune::PlanJob *plan = target.plan(wanted);
    QSignalSpy planned(plan, &Job::finished);
    plan->start();
    QVERIFY(waitFor(plan, &planned));
    QCOMPARE(plan->requests().size(), 1);
    QVERIFY2(plan->requests().first().contains(QLatin1String("action=update")), qPrintable(plan->requests().first()));
    QCOMPARE(plan->differences().size(), 1);
    QCOMPARE(plan->steps().size(), 1);
    const Kestrune::PlanStep step = plan->steps().first();
    QCOMPARE(step.action(), Kestrune::PlanStep::Action::Update);
    QCOMPARE(step.kind(), Kind::Motion);
    QCOMPARE(step.object(), QStringLiteral("Motion.M0"));
    QCOMPARE(step.parameters(), (QMap<QString, QString> {{"Name", "back_door"}}));
    QCOMPARE(step.url(), plan->requests().first());

    camera.sim.clearLog();
    Kestrune::ApplyJob *apply = target.apply(wanted);
    QSignalSpy applied(apply, &Job::finished);
    apply->start();
    QVERIFY(waitFor(apply, &applied));
    QCOMPARE(apply->error(), Job::Error::NoError);
    QCOMPARE(camera.sim.requests().filter(QStringLiteral("action=update")).size(), 1);
    QCOMPARE(camera.sim.requests().filter(QStringLiteral("action=add")).size(), 0);
    QVERIFY(camera.sim.list(QStringLiteral("Motion")).contains(QStringLiteral("root.Motion.M0.Name=back_door"))
            || camera.sim.list(QStringLiteral("Motion")).contains(QStringLiteral("Motion.M0.Name=back_door")));
}

void TestJobs::cameraDefaultsTakenAsTheControllerTakesThem_data()
{
    QTest::addColumn<bool>("knowsDefaults");
    QTest::addColumn<Kestrune::ApplyMode>("mode");
    QTest::addColumn<int>("requests");
    QTest::addColumn<int>("differences");
    // The wanted window lacks the Sensitivity the camera gave it: unknown, that is a
    // difference, and a pruning apply re-creates the window (added anew, the old one removed).
    QTest::newRow("unknown, merge") << false << Kestrune::ApplyMode::Merge << 0 << 1;
    QTest::newRow("unknown, prune") << false << Kestrune::ApplyMode::Prune << 2 << 1;
    QTest::newRow("known, merge") << true << Kestrune::ApplyMode::Merge << 0 << 0;
    QTest::newRow("known, prune") << true << Kestrune::ApplyMode::Prune << 0 << 0;
}

// The defaults a host kept of an earlier run make the jobs' comparison and plan what the
// controller's are with the same defaults.
void TestJobs::cameraDefaultsTakenAsTheControllerTakesThem()
{
    QFETCH(bool, knowsDefaults);
    QFETCH(Kestrune::ApplyMode, mode);
    QFETCH(int, requests);
    QFETCH(int, differences);
    Parameters state = smallCamera();
    state.append({QStringLiteral("Motion.M0.Sensitivity"), QStringLiteral("90")});
    TestCamera camera;
    QVERIFY(camera.start(state));
    QNetworkAccessManager manager;
    Camera target(&manager);
    target.setAddress(camera.sim.address());
    Configuration wanted = captured(&target);
    const QList<ConfigurationObject> windows = wanted.objectsNamed(Kind::Motion, QStringLiteral("front_door"));
    QCOMPARE(windows.size(), 1);
    QVERIFY(wanted.removeParameter(windows.first(), QStringLiteral("Sensitivity")));
    const QString file = camera.dir.filePath(QStringLiteral("wanted.xml"));
    QVERIFY(wanted.save(file));

    // Kept as a host keeps them: an unknown kind and the image sources are left out.
    const QMap<QString, QStringList> kept {{"Motion", {"Sensitivity", "History"}}, {"Image", {"Rotation"}}, {"Lamp", {"On"}}};
    const QMap<QString, QStringList> defaults = knowsDefaults ? kept : QMap<QString, QStringList>();
    Kestrune::Kestrune controller(&manager);
    controller.init(camera.sim.address(), QString(), QString());
    controller.setCameraDefaults(defaults);
    QList<Kestrune::ObjectDifference> expectedDifferences;
    QVERIFY(controller.planApply(file, mode, &expectedDifferences));
    const QStringList expected = controller.pendingRequests();
    controller.cancel();
    QCOMPARE(expected.size(), requests);
    QCOMPARE(expectedDifferences.size(), differences);

    target.setCameraDefaults(defaults);
    QCOMPARE(target.cameraDefaults(), controller.cameraDefaults());
    if (knowsDefaults)
        QCOMPARE(target.cameraDefaults(), (QMap<QString, QStringList> {{"Motion", {"History", "Sensitivity"}}}));
    Kestrune::CompareJob *compare = target.compare(wanted);
    Kestrune::PlanJob *plan = target.plan(wanted, mode);
    // A job takes the defaults the camera knew when it was made.
    target.setCameraDefaults({});
    Kestrune::ApplyJob *apply = target.apply(wanted, mode);
    for (Kestrune::CompareJob *job : {compare, static_cast<Kestrune::CompareJob *>(plan)}) {
        QSignalSpy finished(job, &Job::finished);
        job->start();
        QVERIFY(waitFor(job, &finished));
        QCOMPARE(job->error(), Job::Error::NoError);
        QCOMPARE(job->differences().size(), differences);
    }
    QCOMPARE(plan->requests(), expected);

    // The apply made once the defaults were forgotten plans as the unknown rows do; it is
    // cancelled once planned, sending nothing.
    connect(apply, &Kestrune::ApplyJob::planned, apply, &Job::cancel, Qt::DirectConnection);
    QSignalSpy finished(apply, &Job::finished);
    camera.sim.clearLog();
    apply->start();
    QVERIFY(waitFor(apply, &finished));
    QCOMPARE(apply->requests().size(), mode == Kestrune::ApplyMode::Prune ? 2 : 0);
    QCOMPARE(apply->differences().size(), 1);
    QVERIFY(apply->sentRequests().isEmpty());
    QCOMPARE(camera.sim.requests().filter(QStringLiteral("action=add")).size(), 0);
    QCOMPARE(camera.sim.requests().filter(QStringLiteral("action=remove")).size(), 0);
}

// A host edits what it captured through the model, sees the change in memory as a compare
// job sees it, applies it, and finds the camera holding what it wanted, object by object.
void TestJobs::editedAppliedAndReadBack_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("plain") << QStringList();
    // As a real camera lists, numbers and logs in: its group's own settings, a leading
    // component, CR LF, new indices of its own choosing, Digest.
    QTest::newRow("as a real camera") << QStringList {"--group-settings", "--name-prefix", "root.", "--crlf", "--numbering",
                                                      "shuffled:7", "--auth", "digest", "--user", "root"};
}

void TestJobs::editedAppliedAndReadBack()
{
    QFETCH(QStringList, options);
    const bool login = options.contains(QStringLiteral("--auth"));
    TestCamera camera;
    QVERIFY(camera.start(smallCamera(), options, login ? QStringLiteral("secret") : QString()));
    QNetworkAccessManager manager;
    Camera target(&manager);
    target.setAddress(camera.sim.address());
    if (login)
        target.setCredentials(QStringLiteral("root"), QStringLiteral("secret"));
    const Configuration before = captured(&target);
    QCOMPARE(before.count(Kind::Motion), 2);

    Configuration wanted = before;
    QString error;
    const ConfigurationObject gate = wanted.object(Kind::Motion, QStringLiteral("M0"));
    QVERIFY2(wanted.setParameter(gate, QStringLiteral("Name"), QStringLiteral("back_door"), &error), qPrintable(error));
    const ConfigurationObject side = wanted.addObject(Kind::Motion, {{"Name", "side"}, {"Top", "10"}}, {}, &error);
    QVERIFY2(!side.isNull(), qPrintable(error));
    const ConfigurationObject alarm = wanted.object(Kind::Event, QStringLiteral("E0"));
    // M3 is the event's window: it goes only once the event names another.
    QVERIFY(!wanted.removeObject(wanted.object(Kind::Motion, QStringLiteral("M3")), &error));
    QVERIFY2(wanted.setReference(alarm, QStringLiteral("Window"), side, &error), qPrintable(error));
    QVERIFY2(wanted.removeObject(wanted.object(Kind::Motion, QStringLiteral("M3")), &error), qPrintable(error));
    QVERIFY2(!wanted.addObject(Kind::Action, {{"Protocol", "TCP"}, {"Name", "Log"}, {"Server", "T0"}}, alarm, &error).isNull(),
             qPrintable(error));

    // In memory, as a compare job of the camera finds it.
    const QList<Kestrune::ObjectDifference> differences = Configuration::compare(before, wanted);
    QCOMPARE(differences.size(), 5); // M0 changed, M3 removed, the window and the action added, E0 changed
    Kestrune::CompareJob *compare = target.compare(wanted);
    QSignalSpy compared(compare, &Job::finished);
    compare->start();
    QVERIFY(waitFor(compare, &compared));
    QCOMPARE(compare->differences(), differences);

    Kestrune::ApplyJob *apply = target.apply(wanted, Kestrune::ApplyMode::Prune);
    QSignalSpy applied(apply, &Job::finished);
    apply->start();
    QVERIFY(waitFor(apply, &applied));
    QCOMPARE(apply->error(), Job::Error::NoError);

    const Configuration after = captured(&target);
    QVERIFY(!after.isEmpty());
    // Every wanted object is there with what was wanted; the new ones hold what the camera
    // gives a new object besides (a window's Sensitivity), and nothing is left to add or
    // update.
    for (const Kestrune::ObjectDifference &difference : Configuration::compare(after, wanted)) {
        QCOMPARE(difference.change(), Kestrune::ObjectDifference::Changed);
        for (const Kestrune::ParameterDifference &parameter : difference.parameters())
            QVERIFY2(parameter.hasBefore() && !parameter.hasAfter(), qPrintable(difference.afterPath() + QLatin1Char('.') + parameter.path()));
    }
    Kestrune::PlanJob *plan = target.plan(wanted, Kestrune::ApplyMode::Merge);
    QSignalSpy planned(plan, &Job::finished);
    plan->start();
    QVERIFY(waitFor(plan, &planned));
    QCOMPARE(plan->error(), Job::Error::NoError);
    QCOMPARE(plan->requests(), QStringList());
    // Object by object, on the camera's own terms.
    QStringList windows;
    for (const ConfigurationObject &window : after.objects(Kind::Motion))
        windows.append(window.name() + QLatin1Char('@') + window.parameter(QStringLiteral("Top")));
    windows.sort();
    QCOMPARE(windows, (QStringList {"back_door@50", "side@10"}));
    const QList<ConfigurationObject> events = after.objects(Kind::Event);
    QCOMPARE(events.size(), 1);
    QCOMPARE(after.referredObject(events.first(), QStringLiteral("Window")).name(), QStringLiteral("side"));
    QStringList actions;
    for (const ConfigurationObject &action : after.actionsOf(events.first()))
        actions.append(action.name() + QLatin1String(" to ") + after.referredObject(action, QStringLiteral("Server")).name());
    actions.sort();
    QCOMPARE(actions, (QStringList {"Log to Recorder", "Notify to Recorder"}));
    const QStringList listed = camera.sim.list(QStringLiteral("Motion"), login ? QStringLiteral("root") : QString(),
                                               login ? QStringLiteral("secret") : QString());
    QVERIFY2(!listed.filter(QRegularExpression(QStringLiteral("Motion\\.M\\d+\\.Name=side\r?$"))).isEmpty(), qPrintable(listed.join(QLatin1Char('\n'))));
    QVERIFY(listed.filter(QStringLiteral("a=b")).isEmpty());
}

// planned() comes once, with the camera and the plan, before any change is sent; a
// cancel() or stop() there sends nothing.
void TestJobs::applyPlannedBeforeTheFirstSend_data()
{
    QTest::addColumn<int>("how"); // 0: go on, 1: cancel(), 2: stop()
    QTest::newRow("go on") << 0;
    QTest::newRow("cancel") << 1;
    QTest::newRow("stop") << 2;
}

void TestJobs::applyPlannedBeforeTheFirstSend()
{
    QFETCH(int, how);
    TestCamera camera;
    QVERIFY(camera.start(smallCamera()));
    QNetworkAccessManager manager;
    Camera target(&manager);
    target.setAddress(camera.sim.address());
    // The wanted configuration: the camera's, with one window renamed.
    Configuration wanted;
    // Its capture reads the camera in the state the apply will meet, so the rename is the only
    // difference.
    QVERIFY(renamedWindow(&target, &wanted));

    camera.sim.clearLog();
    Kestrune::ApplyJob *apply = target.apply(wanted);
    int plannedCount = 0;
    // Starts at a value no count can have: if the handler did not run, the check for 0 fails
    // instead of passing by accident.
    int sentBefore = -1;
    QStringList requests;
    int cameraObjects = 0;
    // The handler runs inside the signal's emission, as sender and receiver live in the same
    // thread. That is why it can count the updates sent up to that moment, and why a cancel() or
    // stop() here still comes ahead of the first send. The values are copied out because the test
    // checks them only after the job has ended.
    connect(apply, &Kestrune::ApplyJob::planned, this, [&](Kestrune::ApplyJob *job) {
        ++plannedCount;
        sentBefore = int(camera.sim.requests().filter(QStringLiteral("action=update")).size());
        requests = job->requests();
        cameraObjects = job->camera().count();
        if (how == 1)
            job->cancel();
        else if (how == 2)
            job->stop();
    });
    QSignalSpy finished(apply, &Job::finished);
    apply->start();
    QVERIFY(waitFor(apply, &finished));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(plannedCount, 1);
    QCOMPARE(sentBefore, 0);
    QCOMPARE(requests.size(), 1);
    QVERIFY2(requests.first().contains(QLatin1String("action=update")), qPrintable(requests.first()));
    // The job's camera is the one read before the change. A rename alters a value and not the
    // number of objects, so it matches the wanted configuration's count.
    QCOMPARE(cameraObjects, wanted.count());
    // Read after the job ended: one update if it went on, none after a cancel() or a stop().
    const int updates = int(camera.sim.requests().filter(QStringLiteral("action=update")).size());
    if (how == 0) {
        QCOMPARE(apply->error(), Job::Error::NoError);
        QCOMPARE(updates, 1);
    } else {
        QCOMPARE(apply->error(), Job::Error::Cancelled);
        QCOMPARE(updates, 0);
        QVERIFY(apply->sentRequests().isEmpty());
    }
}

// A group listing beyond the 8 MiB a reply may hold whole is read line by line.
void TestJobs::listingLargerThanTheReplyCap()
{
    // 235930 * 40 is 9437200 bytes, 16 more than 9 MiB and well above the cap of 8 MiB. One line
    // fewer would fall just short of 9 MiB.
    const qint64 lines = 235930; // 40 bytes each: just over 9 MiB
    TestCamera camera;
    // The fault takes a size in bytes, so the line count is multiplied by 40. Only the Motion
    // listing is blown up; the other groups answer as usual.
    QVERIFY(camera.start(smallCamera(), {"--fault", QStringLiteral("action=list&group=Motion=huge:%1").arg(lines * 40)}));
    QNetworkAccessManager manager;
    Camera target(&manager);
    target.setAddress(camera.sim.address());
    Kestrune::CaptureJob *job = target.capture();
    QSignalSpy finished(job, &Job::finished);
    job->start();
    // Seconds in a plain build; a sanitized build on a busy machine takes many times that.
    QVERIFY(waitFor(job, &finished, 400000));
    QCOMPARE(job->error(), Job::Error::NoError);
    const Configuration configuration = job->configuration();
    // The generated listing takes the place of the camera's own windows, so M0 and M3 are not
    // added to the number.
    QCOMPARE(configuration.objects(Kind::Motion).size(), int(lines));
    // A window from the middle shows that token and name stay together across the pieces in which
    // the reply arrives.
    QCOMPARE(configuration.object(Kind::Motion, QStringLiteral("M000123456")).name(), QStringLiteral("window_000123456"));

    // The controller's faithful capture reads the same listing line by line too.
    Kestrune::Kestrune controller(&manager);
    controller.init(camera.sim.address(), QString(), QString());
    controller.setFaithful(true);
    QSignalSpy failed(&controller, &Kestrune::Kestrune::requestFailed);
    QSignalSpy captured(&controller, &Kestrune::Kestrune::getConfigFinished);
    controller.getConfig();
    // Read without waiting, since getConfig() returns only after its capture has ended.
    QCOMPARE(failed.count(), 0);
    QCOMPARE(captured.count(), 1);
    const Configuration held = controller.configuration();
    QCOMPARE(held.count(Kind::Motion), int(lines));
    QCOMPARE(held.object(Kind::Motion, QStringLiteral("M000123456")).name(), QStringLiteral("window_000123456"));
    // Windows are numbered from zero, so the last of 235930 is 235929. Finding it shows that the
    // end of the listing was read as well.
    QVERIFY(captured.first().at(0).toString().contains(QLatin1String("<Motion token=\"M000235929\">")));

    // A reply read whole is still bounded: the first format's capture refuses it.
    controller.setFaithful(false);
    controller.getConfig();
    QVERIFY(!failed.isEmpty());
    QVERIFY(failed.last().at(1).toString().contains(QLatin1String("more than 8 MiB")));
}

// Jobs on several cameras run side by side on one manager; one camera's failure is its own.
void TestJobs::concurrentCamerasOnOneManager()
{
    constexpr int Cameras = 4;
    // Declared before the manager and so destroyed after it. The pointers are needed because a
    // TestCamera holds a temporary directory, which cannot be copied.
    std::unique_ptr<TestCamera> cameras[Cameras];
    QNetworkAccessManager manager;
    QList<Kestrune::CaptureJob *> jobs;
    // A QSignalSpy cannot be copied, so the list holds shared pointers to them.
    QList<std::shared_ptr<QSignalSpy>> spies;
    for (int i = 0; i < Cameras; ++i) {
        cameras[i] = std::make_unique<TestCamera>();
        // Each list waits a while: side by side, all are in flight at once.
        QVERIFY(cameras[i]->start(smallCamera(), {"--fault", "action=list=delay:300"}));
        auto *target = new Camera(&manager, &manager);
        // The last camera is aimed at a closed port although its simulator runs, so one job fails
        // while the other three succeed.
        target->setAddress(i == Cameras - 1 ? QStringLiteral("127.0.0.1:%1").arg(closedPort()) : cameras[i]->sim.address());
        jobs.append(target->capture());
        spies.append(std::make_shared<QSignalSpy>(jobs.last(), &Job::finished));
    }
    for (Job *job : std::as_const(jobs))
        job->start();
    // The second list of every camera is in flight before any job ends.
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(cameras, cameras + Cameras - 1, [](const std::unique_ptr<TestCamera> &camera) {
                                 return camera->sim.requests().size() >= 2;
                             }),
                             20000);
    // The last spy is left out, because the unreachable camera's job may already have ended.
    QVERIFY(std::all_of(spies.cbegin(), spies.cend() - 1, [](const std::shared_ptr<QSignalSpy> &spy) { return spy->isEmpty(); }));
    // Waiting for one job after the other is enough: they all run in the same event loop, and
    // waitFor() returns at once for one that ended during an earlier wait.
    for (int i = 0; i < Cameras; ++i)
        QVERIFY(waitFor(jobs.at(i), spies.at(i).get()));
    QTest::qWait(50);
    for (int i = 0; i < Cameras; ++i) {
        QCOMPARE(spies.at(i)->count(), 1);
        QCOMPARE(jobs.at(i)->error(), i == Cameras - 1 ? Job::Error::CameraUnreachable : Job::Error::NoError);
    }
    // Two cameras with the same state give equal configurations, so answers did not get mixed up
    // between jobs sharing the manager.
    QCOMPARE(jobs.first()->configuration(), jobs.at(1)->configuration());
}

// Defines main() with a QCoreApplication, so no display is needed. It requires only the class
// declaration, so test functions can still be defined below it.
QTEST_GUILESS_MAIN(TestJobs)

void TestJobs::loginScheme_data()
{
    QTest::addColumn<QString>("auth");
    QTest::addColumn<bool>("allowBasic");
    QTest::addColumn<bool>("cancelWhenTold");
    QTest::addColumn<Job::Error>("error");
    QTest::addColumn<int>("told"); // authenticationSchemeChanged() signals
    QTest::addColumn<bool>("passwordSent");

    // The cases differ in who turns Basic down: the setting, before anything is announced, or the
    // host, in answer to the signal. The last row shows that forbidding Basic leaves a Digest
    // login working, and that Digest is announced as well.
    QTest::newRow("basic, allowed") << "basic" << true << false << Job::Error::NoError << 1 << true;
    QTest::newRow("basic, refused") << "basic" << false << false << Job::Error::LoginRefused << 0 << false;
    QTest::newRow("basic, cancelled when told") << "basic" << true << true << Job::Error::Cancelled << 1 << false;
    QTest::newRow("digest, basic refused") << "digest" << false << false << Job::Error::NoError << 1 << true;
}

// A camera that asks for Basic over plain HTTP is told to the host before the password goes
// out; refused, or cancelled there, no request carries the password.
void TestJobs::loginScheme()
{
    QFETCH(QString, auth);
    QFETCH(bool, allowBasic);
    QFETCH(bool, cancelWhenTold);
    QFETCH(Job::Error, error);
    QFETCH(int, told);
    QFETCH(bool, passwordSent);

    TestCamera camera;
    QVERIFY(camera.start(smallCamera(), {QStringLiteral("--auth"), auth, QStringLiteral("--user"), QStringLiteral("root")},
                         QStringLiteral("secret")));
    QNetworkAccessManager manager;
    Camera target(&manager);
    target.setAddress(camera.sim.address());
    target.setCredentials(QStringLiteral("root"), QStringLiteral("secret"));
    QVERIFY(target.isBasicOverHttpAllowed());
    target.setBasicOverHttpAllowed(allowBasic);
    QCOMPARE(target.authenticationScheme(), Kestrune::HTTPRequestHandler::AuthenticationScheme::Unknown);
    QList<Kestrune::HTTPRequestHandler::AuthenticationScheme> schemes;
    connect(&target, &Camera::authenticationSchemeChanged, this,
            [&](Job *job, Kestrune::HTTPRequestHandler::AuthenticationScheme scheme) {
                schemes.append(scheme);
                if (cancelWhenTold)
                    job->cancel();
            });
    Kestrune::CaptureJob *job = target.capture();
    QSignalSpy finished(job, &Job::finished);
    job->start();
    QVERIFY(waitFor(job, &finished));
    QCOMPARE(job->error(), error);
    QCOMPARE(int(schemes.size()), told);
    const auto expected = auth == QLatin1String("basic") ? Kestrune::HTTPRequestHandler::AuthenticationScheme::Basic
                                                          : Kestrune::HTTPRequestHandler::AuthenticationScheme::Digest;
    if (told)
        QCOMPARE(schemes.first(), expected);
    if (error == Job::Error::LoginRefused)
        QVERIFY2(job->errorString().contains(QLatin1String("Basic over plain HTTP")), qPrintable(job->errorString()));
    bool sent = false;
    for (const CameraSim::LogEntry &entry : camera.sim.log())
        sent = sent || entry.user == QLatin1String("root");
    QCOMPARE(sent, passwordSent);
    QCOMPARE(job->configuration().isEmpty(), error != Job::Error::NoError);
}

void TestJobs::connectionKeptOrClosed_data()
{
    QTest::addColumn<bool>("keeps");
    QTest::newRow("kept, as by default") << true;
    QTest::newRow("closed once done") << false;
}

// Cameras side by side on one manager: each keeps its connection, or closes it once its
// job is done and opens a new one for the next.
void TestJobs::connectionKeptOrClosed()
{
    QFETCH(bool, keeps);
    constexpr int Cameras = 3;
    std::unique_ptr<TestCamera> cameras[Cameras];
    for (auto &camera : cameras) {
        camera = std::make_unique<TestCamera>();
        QVERIFY(camera->start(smallCamera(), {"--auth", "digest", "--user", "admin"}, QStringLiteral("secret")));
    }
    const int before = openSockets();
    if (before < 0)
        QSKIP("the system lists no open descriptors");
    QNetworkAccessManager manager;
    Configuration first;
    for (int round = 0; round < 2; ++round) {
        QList<Kestrune::CaptureJob *> jobs;
        QList<std::shared_ptr<QSignalSpy>> spies;
        for (auto &camera : cameras) {
            auto *target = new Camera(&manager, &manager);
            QVERIFY(target->keepsConnection());
            target->setKeepsConnection(keeps);
            QCOMPARE(target->keepsConnection(), keeps);
            target->setAddress(camera->sim.address());
            target->setCredentials(QStringLiteral("admin"), QStringLiteral("secret"));
            jobs.append(target->capture());
            spies.append(std::make_shared<QSignalSpy>(jobs.last(), &Job::finished));
        }
        // A closed connection is closed before its job says it is done: a host that starts
        // the next camera then holds no more connections than cameras at work.
        int finished = 0;
        int atLastFinish = -1;
        for (Job *job : std::as_const(jobs)) {
            connect(job, &Job::finished, this, [&finished, &atLastFinish] {
                if (++finished == Cameras)
                    atLastFinish = openSockets();
            });
        }
        for (Job *job : std::as_const(jobs))
            job->start();
        for (int i = 0; i < Cameras; ++i) {
            QVERIFY(waitFor(jobs.at(i), spies.at(i).get()));
            QCOMPARE(jobs.at(i)->error(), Job::Error::NoError);
            if (round == 0 && i == 0)
                first = jobs.at(i)->configuration();
            QCOMPARE(jobs.at(i)->configuration(), first);
        }
        if (keeps) {
            // Kept for the next request: one per camera, the same in the next round.
            QTest::qWait(100);
            QCOMPARE(openSockets(), before + Cameras);
        } else {
            QCOMPARE(atLastFinish, before);
            QCOMPARE(openSockets(), before);
        }
    }
    // The second round went over the same connections, or over new ones.
    for (auto &camera : cameras) {
        const QStringList requests = camera->sim.requests();
        QCOMPARE(requests.mid(requests.size() / 2), requests.mid(0, requests.size() / 2));
    }
}

#include "tst_jobs.moc"
