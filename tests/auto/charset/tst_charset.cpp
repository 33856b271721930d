// A camera's charset: replies read in the charset they name, queries to a camera that
// answers in ISO-8859-1 written in it, a value it cannot hold refused before anything is
// sent; against the simulated camera in that mode and, for the pieces, on their own.

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <Kestrune/camera.h>
#include <Kestrune/kestrune.h>

#include "camerasim.h"
#include "paramcgi_p.h"
#include "testutil.h"

using Kestrune::Camera;
using Kestrune::Configuration;
using Kestrune::Job;
namespace ParamCgi = Kestrune::ParamCgi;

namespace {

// The names hold é and ü, one byte each in ISO-8859-1 and two in UTF-8, so a query or a listing
// shows at once which charset wrote it.
Parameters latinCamera()
{
    return {
        {"Image.I0.Appearance.Resolution", "1920x1080"},
        {"Motion.M0.Name", QStringLiteral("Entr\u00e9e")},
        {"Motion.M0.Top", "50"},
        {"EventServers.TCP.T0.Name", QStringLiteral("Haust\u00fcr")},
        {"EventServers.TCP.T0.Address", "127.0.0.1"},
        {"EventServers.TCP.T0.Port", "8000"},
    };
}

// The directory is declared before the simulator and so is destroyed after it: the state file
// outlives the simulator that was given its path.
struct TestCamera {
    QTemporaryDir dir;
    CameraSim sim;

    // Returns false when the state file cannot be written, and then the simulator is not started.
    // The options follow --state and its path on the command line.
    bool start(const Parameters &state, const QStringList &options)
    {
        const QString path = dir.filePath(QStringLiteral("state.json"));
        return writeCameraState(path, state) && sim.start(QStringList {QStringLiteral("--state"), path} + options);
    }
    // Every request that is no listing.
    QStringList changes() const
    {
        // Reading the camera is allowed even where a test expects nothing to be sent, so listings
        // are left out and an empty result means no other request reached the camera.
        QStringList sent;
        for (const QString &request : sim.requests()) {
            if (!request.contains(QLatin1String("action=list")))
                sent.append(request);
        }
        return sent;
    }
};

bool finish(Job *job)
{
    // The spy must exist before start(). wait() counts signals that arrive while it runs, so this
    // relies on the job ending through the event loop and not inside start(). True says that the
    // job ended, not that it worked; callers look at error() for that.
    QSignalSpy finished(job, &Job::finished);
    job->start();
    return finished.wait(60000);
}

// Appended by start() to the simulator's arguments; a test that passes an empty list instead gets
// the simulator's own default.
const QStringList Latin1 {QStringLiteral("--charset"), QStringLiteral("iso-8859-1")};

} // namespace

class TstCharset : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { installRecordingHandler(); }
    void charsetNamed_data();
    void charsetNamed();
    void recoded_data();
    void recoded();
    void jobsReadAndWriteLatin1_data();
    void jobsReadAndWriteLatin1();
    void restoreRefusedBeforeAnythingIsSent();
    void controllerReplayRefusedWhole();
    void placeholdersPassTheCheck_data();
    void placeholdersPassTheCheck();
    void utf8CameraGetsTheSameRequests();
};

void TstCharset::charsetNamed_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<bool>("latin1");
    QTest::newRow("none") << QByteArray("text/plain") << false;
    QTest::newRow("utf-8") << QByteArray("text/plain; charset=utf-8") << false;
    QTest::newRow("iso-8859-1") << QByteArray("text/plain; charset=iso-8859-1") << true;
    // Neither the case of the parameter name, nor that of its value, nor the quotes or the absent
    // space may matter.
    QTest::newRow("upper case, quoted") << QByteArray("text/plain;Charset=\"ISO-8859-1\"") << true;
    QTest::newRow("latin1 alias") << QByteArray("text/plain; charset=latin1") << true;
    // A charset that is not known falls back to the same reading as no charset at all, not to
    // Latin1.
    QTest::newRow("unknown reads as before") << QByteArray("text/plain; charset=koi8-r") << false;
    QTest::newRow("empty header") << QByteArray() << false;
}

void TstCharset::charsetNamed()
{
    QFETCH(QByteArray, contentType);
    QFETCH(bool, latin1);
    // Compares with Latin1 alone, so a false row states that the result is something else without
    // saying what.
    QCOMPARE(ParamCgi::charsetNamed(contentType) == ParamCgi::Charset::Latin1, latin1);
}

void TstCharset::recoded_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("expected"); // empty: refused
    QTest::newRow("ascii unchanged") << "/p?action=add&Motion.M.Name=front%20door" << "/p?action=add&Motion.M.Name=front%20door";
    // é is U+00E9: bytes C3 A9 in UTF-8, the single byte E9 in ISO-8859-1.
    QTest::newRow("e acute") << "/p?action=add&Motion.M.Name=Entr%C3%A9e" << "/p?action=add&Motion.M.Name=Entr%E9e";
    // %26 and %3D are & and =. Written out decoded they would split the value into further
    // parameters, so just the ü between them changes, from C3 BC to FC.
    QTest::newRow("encoded delimiters stay encoded") << "/p?action=update&a=%26%C3%BC%3D" << "/p?action=update&a=%26%FC%3D";
    QTest::newRow("two parameters") << "/p?a=%C3%A9&b=%C3%BC" << "/p?a=%E9&b=%FC";
    // EF BB BF is U+FEFF, above the last ISO-8859-1 character U+00FF. A decoder that skips a
    // leading mark would leave a plain x and send a changed value, so the query has to be refused.
    QTest::newRow("byte order mark beyond Latin-1") << "/p?a=%EF%BB%BFx" << "";
    QTest::newRow("beyond Latin-1") << "/p?action=add&Motion.M.Name=%E6%9D%B1" << "";
    // E9 opens a three-byte sequence in UTF-8 and x or nothing cannot continue it, so there is no
    // text to convert and the query passes with true.
    QTest::newRow("not UTF-8: bytes as they are") << "/p?a=%E9" << "/p?a=%E9";
    QTest::newRow("a lone percent") << "/p?a=50%" << "/p?a=50%";
}

void TstCharset::recoded()
{
    QFETCH(QString, query);
    QFETCH(QString, expected);
    // recoded() changes the string in place, so it works on a copy and the row's query stays at
    // hand for comparison.
    QString text = query;
    QString problem;
    QCOMPARE(ParamCgi::recoded(&text, ParamCgi::Charset::Latin1, &problem), !expected.isEmpty());
    if (expected.isEmpty()) {
        // A refused query must be left as it was, not half converted.
        QCOMPARE(text, query);
        QVERIFY2(problem.contains(QLatin1String("ISO-8859-1")), qPrintable(problem));
    } else {
        QCOMPARE(text, expected);
    }
    // A camera that reads UTF-8 gets the query as it is.
    text = query;
    // Called without the third argument: the problem text is optional.
    QVERIFY(ParamCgi::recoded(&text, ParamCgi::Charset::Utf8));
    QCOMPARE(text, query);
}

void TstCharset::jobsReadAndWriteLatin1_data()
{
    QTest::addColumn<Configuration::FileFormat>("format");
    // The two formats read the camera's replies in different ways, by line and whole, and both
    // have to decode the names.
    QTest::newRow("faithful (lines)") << Configuration::FileFormat::Faithful;
    QTest::newRow("first format (whole replies)") << Configuration::FileFormat::First;
}

// A capture reads the names as the camera holds them; a restore of that capture onto the
// emptied camera sends them back in its bytes, so it holds them again.
void TstCharset::jobsReadAndWriteLatin1()
{
    QFETCH(Configuration::FileFormat, format);
    TestCamera camera;
    QVERIFY(camera.start(latinCamera(), Latin1));
    QNetworkAccessManager manager;
    Camera device(&manager);
    device.setAddress(camera.sim.address());
    // The caller owns the job. Locals go in reverse order, so the job is destroyed before the
    // device, and the device before the manager and the simulator.
    std::unique_ptr<Kestrune::CaptureJob> capture(device.capture(format));
    QVERIFY(finish(capture.get()));
    QCOMPARE(capture->error(), Job::Error::NoError);
    // Asked after the capture, because the charset comes from the camera's replies.
    QCOMPARE(device.cameraCharset(), QStringLiteral("ISO-8859-1"));
    const Configuration captured = capture->configuration();
    // value(0) gives a default object when the list is empty, so a capture without windows fails
    // the comparison and does not crash.
    QCOMPARE(captured.objects(Kestrune::ConfigurationObject::Kind::Motion).value(0).name(), QStringLiteral("Entr\u00e9e"));

    // Empties the camera first, so names found on it later can come from the restore alone.
    std::unique_ptr<Kestrune::ResetJob> reset(device.reset());
    QVERIFY(finish(reset.get()));
    QCOMPARE(reset->error(), Job::Error::NoError);
    // Drops the requests of the capture and the reset; changes() then holds those of the restore.
    camera.sim.clearLog();
    std::unique_ptr<Kestrune::RestoreJob> restore(device.restore(captured, format));
    QVERIFY(finish(restore.get()));
    QCOMPARE(restore->error(), Job::Error::NoError);
    QVERIFY2(camera.changes().join(QLatin1Char('\n')).contains(QLatin1String("Name=Entr%E9e")), qPrintable(camera.changes().join(QLatin1Char('\n'))));
    const QByteArray listed = camera.sim.listBytes(QStringLiteral("Motion"));
    // The literal is split because a hex escape takes every hex digit that follows, and the e
    // after \xe9 is one. The r after \xfc in the next check is not, so that one needs no split.
    QVERIFY(listed.contains("Name=Entr\xe9" "e\n"));
    QVERIFY(camera.sim.listBytes(QStringLiteral("EventServers")).contains("Name=Haust\xfcr\n"));
}

// A restore that holds a name ISO-8859-1 cannot: nothing goes, the failure names the
// object and the parameter.
void TstCharset::restoreRefusedBeforeAnythingIsSent()
{
    TestCamera camera;
    QVERIFY(camera.start(latinCamera(), Latin1));
    QNetworkAccessManager manager;
    Camera device(&manager);
    device.setAddress(camera.sim.address());
    std::unique_ptr<Kestrune::CaptureJob> capture(device.capture());
    QVERIFY(finish(capture.get()));
    const QString file = camera.dir.filePath(QStringLiteral("wanted.xml"));
    // Saving, editing the bytes and loading again gives a configuration that differs from the
    // camera's in one name, with characters ISO-8859-1 does not have.
    QVERIFY(capture->configuration().save(file));
    QByteArray text = readFile(file);
    text.replace(QStringLiteral("Haust\u00fcr").toUtf8(), QStringLiteral("\u6771\u4eac").toUtf8());
    QVERIFY(writeFile(file, text));
    QString error;
    Configuration wanted;
    QVERIFY2(wanted.load(file, &error), qPrintable(error));
    // An empty answer means that everything fits; the same configuration has a problem in one
    // charset and none in the other.
    QVERIFY(wanted.charsetProblem(QStringLiteral("ISO-8859-1")).contains(QLatin1String("parameter Name")));
    QVERIFY(wanted.charsetProblem(QStringLiteral("UTF-8")).isEmpty());
    camera.sim.clearLog();
    // Both ways of writing a configuration must refuse it, so the two jobs run one after the other
    // against the same log.
    for (Job *job : std::initializer_list<Job *> {device.restore(wanted), device.apply(wanted, Kestrune::ApplyMode::Prune)}) {
        std::unique_ptr<Job> owned(job);
        QVERIFY(finish(job));
        QCOMPARE(job->error(), Job::Error::NotSent);
        // The message carries the kind of object, its token, the parameter and the quoted value,
        // enough to find the entry.
        QVERIFY2(job->errorString().contains(QStringLiteral("event server EventServers.TCP.T0, parameter Name: \"\u6771\u4eac\"")),
                 qPrintable(job->errorString()));
    }
    // Checked after both jobs, so one change sent by either of them fails the test.
    QCOMPARE(camera.changes(), QStringList());
}

// A restore whose tokens leave gaps adds placeholders first: the check looks past them at
// the objects themselves.
void TstCharset::placeholdersPassTheCheck_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("problem");
    QTest::newRow("fits") << QStringLiteral("Entr\u00e9e") << QString();
    QTest::newRow("does not fit") << QStringLiteral("\u6771\u4eac") << QStringLiteral("motion window Motion.M5, parameter Name");
}

void TstCharset::placeholdersPassTheCheck()
{
    QFETCH(QString, name);
    QFETCH(QString, problem);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("gapped.xml"));
    // M5 without M0 to M4 and T3 without T0 to T2 leave the gaps. The server's ü fits ISO-8859-1,
    // so the window's name alone decides the result.
    const QString text = QStringLiteral("<CameraConfiguration version=\"2\">\n"
                                        " <Motion token=\"M5\">\n  <Parameter name=\"Name\">%1</Parameter>\n </Motion>\n"
                                        " <EventServer token=\"T3\">\n  <Parameter name=\"Name\">Haust\u00fcr</Parameter>\n </EventServer>\n"
                                        "</CameraConfiguration>\n").arg(name);
    QVERIFY(writeFile(file, text.toUtf8()));
    QString error;
    Configuration wanted;
    QVERIFY2(wanted.load(file, &error), qPrintable(error));
    const QString found = wanted.charsetProblem(QStringLiteral("ISO-8859-1"));
    if (problem.isEmpty())
        QVERIFY2(found.isEmpty(), qPrintable(found));
    else
        QVERIFY2(found.contains(problem), qPrintable(found));
}

// The controller's replay onto a camera it read: refused whole, before its first request.
void TstCharset::controllerReplayRefusedWhole()
{
    TestCamera camera;
    QVERIFY(camera.start(latinCamera(), Latin1));
    QNetworkAccessManager manager;
    Kestrune::Kestrune controller(&manager);
    controller.init(camera.sim.address(), QString(), QString());
    controller.setFaithful(true);
    controller.getConfig();
    // Read straight after getConfig() with no wait between, so that call has to return with the
    // replies already in.
    QCOMPARE(controller.cameraCharset(), QStringLiteral("ISO-8859-1"));
    const QString file = camera.dir.filePath(QStringLiteral("capture.xml"));
    QVERIFY(controller.saveConfig(file));
    QByteArray text = readFile(file);
    // The euro sign U+20AC is not in ISO-8859-1, while the é before it is: one character that does
    // not fit is enough to refuse the name.
    text.replace(QStringLiteral("Entr\u00e9e").toUtf8(), QStringLiteral("Entr\u00e9e \u20ac").toUtf8());
    QVERIFY(writeFile(file, text));
    QVERIFY(controller.setConfig(file));
    QVERIFY(controller.charsetProblem().contains(QLatin1String("motion window")));
    camera.sim.clearLog();
    QSignalSpy failed(&controller, &Kestrune::Kestrune::requestFailed);
    QSignalSpy finished(&controller, &Kestrune::Kestrune::requestsFinished);
    controller.startRequests();
    // No event loop runs between startRequests() and these counts, so the refusal has to be
    // reported before that call returns, and the end is signalled once even though nothing went
    // out.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(failed.count(), 1);
    QVERIFY2(failed.at(0).at(1).toString().startsWith(QLatin1String("not sent: motion window")), qPrintable(failed.at(0).at(1).toString()));
    QCOMPARE(camera.changes(), QStringList());
}

// A camera that names UTF-8 (or nothing) gets the queries as they always were.
void TstCharset::utf8CameraGetsTheSameRequests()
{
    TestCamera camera;
    // With no charset option the camera counts as UTF-8, as the check of cameraCharset() below
    // states.
    QVERIFY(camera.start(latinCamera(), {}));
    QNetworkAccessManager manager;
    Camera device(&manager);
    device.setAddress(camera.sim.address());
    std::unique_ptr<Kestrune::CaptureJob> capture(device.capture());
    QVERIFY(finish(capture.get()));
    QCOMPARE(device.cameraCharset(), QStringLiteral("UTF-8"));
    std::unique_ptr<Kestrune::ResetJob> reset(device.reset());
    QVERIFY(finish(reset.get()));
    camera.sim.clearLog();
    std::unique_ptr<Kestrune::RestoreJob> restore(device.restore(capture->configuration()));
    QVERIFY(finish(restore.get()));
    QCOMPARE(restore->error(), Job::Error::NoError);
    const QString sent = camera.changes().join(QLatin1Char('\n'));
    // Both names go out with two bytes for each accented letter, C3 A9 and C3 BC, where the
    // ISO-8859-1 camera gets E9 and FC.
    QVERIFY2(sent.contains(QLatin1String("Name=Entr%C3%A9e")) && sent.contains(QLatin1String("Name=Haust%C3%BCr")), qPrintable(sent));
}

QTEST_GUILESS_MAIN(TstCharset)
#include "tst_charset.moc"
