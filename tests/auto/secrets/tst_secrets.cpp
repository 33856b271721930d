/*
 * Checks that passwords are recognized by name, masked in text, and kept from being shown or
 * overwritten when configurations move between cameras and files. The first tests are tables over
 * isSecretParameter() and maskSecrets(). The others run jobs against simulated cameras: a state
 * file sets up what a camera stores, a capture reads it into a configuration, and an apply or
 * restore sends it on. What a camera holds in the end is read from its state file, which stops the
 * simulator, so that check comes last for each camera.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <Kestrune/camera.h>
#include <Kestrune/secrets.h>

#include "camerasim.h"
#include "testutil.h"

using Kestrune::Camera;
using Kestrune::Configuration;
using Kestrune::ConfigurationObject;
using Kestrune::Job;

namespace {

// A password no other text of a test holds, with what a URL and a list line must carry.
const QString Secret = QStringLiteral("Tr0ub4dor&3 =x");

// A camera with one secret parameter of each row beside the objects that hold it.
Parameters cameraWith(const QString &secret, const QString &value)
{
    Parameters state {
        {"Image.I0.Appearance.Resolution", "1920x1080"},
        {"Motion.M0.Name", "Gate"},
        {"EventServers.TCP.T0.Name", "recorder"},
        {"EventServers.TCP.T0.Address", "127.0.0.1"},
        {"EventServers.TCP.T0.Port", "8000"},
        {"Event.E0.Name", "Alarm"},
        {"Event.E0.Actions.A0.Protocol", "TCP"},
        {"Event.E0.Actions.A0.Name", "Notify"},
        {"Event.E0.Actions.A0.Server", "T0"},
    };
    // The row's secret joins an object listed above, so that object exists with or without it.
    state.append({secret, value});
    return state;
}

// Members are destroyed in reverse order: the simulator goes before the directory that holds its
// state file.
struct TestCamera {
    QTemporaryDir dir;
    CameraSim sim;

    bool start(const Parameters &state, const QStringList &options = {})
    {
        // The state file has to be written before the simulator starts with its path; if writing
        // fails, the simulator is not started.
        const QString path = dir.filePath(QStringLiteral("state.json"));
        return writeCameraState(path, state) && sim.start(QStringList{QStringLiteral("--state"), path} + options);
    }
    // What the camera truly stores, from its state file once it stopped: not through the
    // CGI, which lists a password masked.
    QMap<QString, QString> stored() { return sim.stopAndReadState(); }
};

// The spy is set up before start() because a job may finish within that call. The count is looked
// at first for the same reason: wait() would otherwise sit out its 60 seconds for a signal that
// has already come. False means the job did not finish in time, not that it failed.
bool finish(Job *job)
{
    QSignalSpy finished(job, &Job::finished);
    job->start();
    return finished.count() > 0 || finished.wait(60000);
}

// A capture that fails or times out gives an empty configuration, so a caller can tell by
// isEmpty(). The job belongs to this function and is deleted on return, after its configuration
// has been taken.
Configuration captured(Camera *camera)
{
    std::unique_ptr<Kestrune::CaptureJob> job(camera->capture());
    if (!finish(job.get()) || job->error() != Job::Error::NoError)
        return Configuration();
    return job->configuration();
}

// The object that holds the secret @p name ("Event.E0.Actions.A0.Auth.Password": the
// action, not its event), and the secret's path inside it.
ConfigurationObject holder(const Configuration &configuration, const QString &name, QString *path)
{
    // The longest matching path wins. For "Event.E0.Actions.A0.Auth.Password" both "Event.E0" (8
    // characters) and "Event.E0.Actions.A0" (19) match; the action is kept, and the rest after its
    // dot is "Auth.Password". The dot added to the path keeps Motion.M1 from matching a name under
    // Motion.M10.
    ConfigurationObject found;
    for (const ConfigurationObject &object : configuration.objects()) {
        if (name.startsWith(object.path() + QLatin1Char('.')) && object.path().size() > found.path().size())
            found = object;
    }
    *path = name.mid(found.path().size() + 1);
    return found;
}

} // namespace

class tst_Secrets : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the first test, so the library's messages are being recorded by the time
    // echoedRefusalMasked() searches them.
    void initTestCase() { installRecordingHandler(); }
    void rule_data();
    void rule();
    void masking_data();
    void masking();
    void secretParameters_data();
    void secretParameters();
    void echoedRefusalMasked();
    void placeholderLookalikeEscaped();
};

// The rows pin the rule down: the last component of the name must be exactly "password", in upper
// or lower case. "Password.Hint" ends in Hint and "OldPassword" is a longer word, so neither
// counts.
void tst_Secrets::rule_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("secret");
    QTest::newRow("server") << "Password" << true;
    QTest::newRow("full name") << "EventServers.TCP.T1.Password" << true;
    QTest::newRow("nested") << "Auth.Password" << true;
    QTest::newRow("lower case") << "password" << true;
    QTest::newRow("upper case") << "Event.E0.Actions.A0.PASSWORD" << true;
    QTest::newRow("longer word") << "Passwords" << false;
    QTest::newRow("inside a component") << "Password.Hint" << false;
    QTest::newRow("prefixed") << "OldPassword" << false;
    QTest::newRow("user") << "User" << false;
}

void tst_Secrets::rule()
{
    QFETCH(QString, name);
    QFETCH(bool, secret);
    QCOMPARE(Kestrune::isSecretParameter(name), secret);
}

void tst_Secrets::masking_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    // In a list line the value runs to the end, spaces and further "=" included.
    QTest::newRow("list line") << "EventServers.TCP.T0.Password=a b=c" << "EventServers.TCP.T0.Password=****";
    QTest::newRow("diff line") << "+  Auth.password=a b" << "+  Auth.password=****";
    // In a request the value ends at the next "&", so the port after it stays readable.
    QTest::newRow("request")
        << "/axis-cgi/admin/param.cgi?action=add&group=EventServers&EventServers.TCP.T.Password=a%20b&EventServers.TCP.T.Port=1"
        << "/axis-cgi/admin/param.cgi?action=add&group=EventServers&EventServers.TCP.T.Password=****&EventServers.TCP.T.Port=1";
    // The value holds an apostrophe itself. Stopping at the first quote would leave "s me" in
    // view; the mask has to reach the closing one.
    QTest::newRow("refusal") << "camera refused the request: # Error: Error setting 'Event.E.Actions.A.Password' to 'it's me'!"
                             << "camera refused the request: # Error: Error setting 'Event.E.Actions.A.Password' to '****'!";
    // Here the value of a harmless parameter merely looks like a password setting. It is masked
    // too: hiding too much is preferred to showing a secret.
    QTest::newRow("other parameter") << "Motion.M0.Name=Password=x" << "Motion.M0.Name=Password=****";
    QTest::newRow("no secret") << "EventServers.TCP.T0.Passwords=seen" << "EventServers.TCP.T0.Passwords=seen";
}

void tst_Secrets::masking()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(Kestrune::maskSecrets(text), shown);
}

// The names vary the kind of object that holds the secret, its depth inside the object and its
// case; the test below runs in full for each.
void tst_Secrets::secretParameters_data()
{
    QTest::addColumn<QString>("secret");
    QTest::newRow("event server") << "EventServers.TCP.T0.Password";
    QTest::newRow("action") << "Event.E0.Actions.A0.Password";
    QTest::newRow("nested") << "Event.E0.Actions.A0.Auth.Password";
    QTest::newRow("lower case") << "EventServers.TCP.T0.password";
    QTest::newRow("motion window") << "Motion.M0.Password";
}

// Every secret parameter: a masked listing is unknown, never a value; the file says so;
// a comparison with the camera's true value finds nothing; an update keeps the camera's
// own, and an object would be added without it only when the host says so.
void tst_Secrets::secretParameters()
{
    QFETCH(QString, secret);
    TestCamera source;
    // With this option the simulator lists asterisks in place of the password it stores.
    QVERIFY(source.start(cameraWith(secret, Secret), {QStringLiteral("--masked-passwords")}));
    QNetworkAccessManager manager;
    Camera camera(&manager);
    camera.setAddress(source.sim.address());
    const Configuration masked = captured(&camera);
    QVERIFY(!masked.isEmpty());
    QString path;
    const ConfigurationObject object = holder(masked, secret, &path);
    QVERIFY(!object.isNull());
    // The object names its secret by the path inside it, such as "Auth.Password"; the restore job
    // further down uses the full name.
    QCOMPARE(object.unknownSecrets(), QStringList{path});
    QVERIFY(!object.hasParameter(path));
    const QByteArray file = masked.toFaithfulFile();
    QVERIFY2(file.contains(QStringLiteral("<Parameter name=\"%1\" unknown=\"secret\"/>").arg(path).toUtf8()), file.constData());
    QVERIFY(!file.contains("******"));
    Configuration read;
    QVERIFY(read.read(file));
    QCOMPARE(read, masked);

    // The camera listing its password readable: held alike, so nothing to send.
    TestCamera plain;
    // This camera's password differs from the first one's. As the captured one is unknown, there
    // is nothing to compare it with, and even an apply that prunes must leave it alone.
    QVERIFY(plain.start(cameraWith(secret, QStringLiteral("other"))));
    Camera plainCamera(&manager);
    plainCamera.setAddress(plain.sim.address());
    std::unique_ptr<Kestrune::ApplyJob> apply(plainCamera.apply(masked, Kestrune::ApplyMode::Prune));
    QVERIFY(finish(apply.get()));
    QCOMPARE(apply->error(), Job::Error::NoError);
    QCOMPARE(apply->requests(), QStringList());
    QCOMPARE(plain.stored().value(secret), QStringLiteral("other"));

    // Added anew onto an empty camera, the object would lose its secret: refused, nothing sent.
    TestCamera empty;
    // With only the image source present, the object holding the secret would have to be added,
    // and there is no password of the camera's own to keep.
    QVERIFY(empty.start({{"Image.I0.Appearance.Resolution", "1920x1080"}}));
    Camera emptyCamera(&manager);
    emptyCamera.setAddress(empty.sim.address());
    std::unique_ptr<Kestrune::RestoreJob> restore(emptyCamera.restore(masked));
    QVERIFY(finish(restore.get()));
    QCOMPARE(restore->error(), Job::Error::SecretUnknown);
    QCOMPARE(restore->unknownSecrets(), QStringList{secret});
    QVERIFY2(restore->errorString().contains(secret), qPrintable(restore->errorString()));
    QCOMPARE(restore->sentRequests(), QStringList());
    // The simulator's own log is asked as well, so the claim that nothing was sent does not rest
    // on the job alone.
    QVERIFY(empty.sim.requests().filter(QStringLiteral("action=add")).isEmpty());

    // The same restore once more with a new job, this time with the host's consent, which is set
    // before finish() starts it. The object is then added, but neither the mask nor an empty
    // password is stored in place of the secret.
    std::unique_ptr<Kestrune::RestoreJob> without(emptyCamera.restore(masked));
    without->setAddsWithoutSecrets(true);
    QVERIFY(finish(without.get()));
    QCOMPARE(without->error(), Job::Error::NoError);
    QVERIFY(!without->sentRequests().isEmpty());
    for (const QString &request : without->sentRequests())
        QVERIFY2(!request.contains(QLatin1String("******")), qPrintable(request));
    QVERIFY(!empty.stored().contains(secret));
}

// A camera that refuses a change repeats the value it was given: no failure text, signal
// or debug line of the library shows it.
void tst_Secrets::echoedRefusalMasked()
{
    TestCamera target;
    // Without the masking option the password is listed readable, so the capture holds "old" and
    // the file text can be searched for it.
    QVERIFY(target.start(cameraWith(QStringLiteral("EventServers.TCP.T0.Password"), QStringLiteral("old")),
                         {QStringLiteral("--fault"), QStringLiteral("action=update=refuse")}));
    QNetworkAccessManager manager;
    Camera camera(&manager);
    camera.setAddress(target.sim.address());
    Configuration wanted = captured(&camera);
    QByteArray text = wanted.toFaithfulFile();
    QVERIFY(text.contains("<Parameter name=\"Password\">old</Parameter>"));
    // The new password contains "&", which has to be escaped to stand in XML.
    QVERIFY(wanted.read(text.replace("<Parameter name=\"Password\">old</Parameter>",
                                     "<Parameter name=\"Password\">" + Secret.toHtmlEscaped().toUtf8() + "</Parameter>")));
    // Drops what the capture logged, so that only messages from the apply are searched.
    recordedMessages().clear();
    std::unique_ptr<Kestrune::ApplyJob> apply(camera.apply(wanted));
    QStringList signalled;
    connect(apply.get(), &Job::requestFailed, this,
            [&signalled](const QString &url, const QString &error) { signalled << url << error; });
    QVERIFY(finish(apply.get()));
    QCOMPARE(apply->error(), Job::Error::CameraRefused);
    // The password as a request URL carries it, with its "&", space and "=" percent-encoded; a
    // search for the plain form alone would miss it there.
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(Secret));
    const QStringList shown = QStringList{apply->errorString()} + apply->failures() + apply->sentRequests() + signalled
        + recordedMessages();
    // Shows that the camera's refusal did arrive in these texts; without it, finding no password
    // in them would prove nothing.
    QVERIFY(shown.join(QLatin1Char('\n')).contains(QLatin1String("Error setting")));
    for (const QString &line : shown) {
        QVERIFY2(!line.contains(Secret) && !line.contains(encoded) && !line.contains(QLatin1String("Tr0ub4dor")),
                 qPrintable(line));
    }
    QCOMPARE(target.stored().value(QStringLiteral("EventServers.TCP.T0.Password")), QStringLiteral("old"));
}

// A password of the camera's own that looks like a placeholder is kept as a value; a
// placeholder in a file is unknown.
void tst_Secrets::placeholderLookalikeEscaped()
{
    // This is the camera's real password, though it has the form a file uses for an unknown one.
    const QString lookalike = QStringLiteral("${secret:EventServers.TCP.T0.Password}");
    TestCamera source;
    QVERIFY(source.start(cameraWith(QStringLiteral("EventServers.TCP.T0.Password"), lookalike)));
    QNetworkAccessManager manager;
    Camera camera(&manager);
    camera.setAddress(source.sim.address());
    const Configuration configuration = captured(&camera);
    const QByteArray file = configuration.toFaithfulFile();
    // The leading "$" is doubled in the file, which tells a value from a placeholder; reading
    // takes the extra one off again.
    QVERIFY2(file.contains("<Parameter name=\"Password\">$${secret:EventServers.TCP.T0.Password}</Parameter>"), file.constData());
    Configuration read;
    QVERIFY(read.read(file));
    const ConfigurationObject server = read.objects(ConfigurationObject::Kind::EventServer).value(0);
    QCOMPARE(server.parameter(QStringLiteral("Password")), lookalike);
    QCOMPARE(server.unknownSecrets(), QStringList());

    QByteArray placeholder = file;
    // Removing the extra "$" turns the same file into one with a true placeholder, so the two
    // readings differ by that single character.
    placeholder.replace("$${secret:", "${secret:");
    QVERIFY(read.read(placeholder));
    const ConfigurationObject unknown = read.objects(ConfigurationObject::Kind::EventServer).value(0);
    QVERIFY(!unknown.hasParameter(QStringLiteral("Password")));
    QCOMPARE(unknown.unknownSecrets(), QStringList{QStringLiteral("Password")});
}

QTEST_GUILESS_MAIN(tst_Secrets)
#include "tst_secrets.moc"
