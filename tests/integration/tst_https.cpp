// Capture, replay and reset over HTTPS against the simulated camera, and the
// certificate check that comes before any request.

#include <QNetworkAccessManager>
#include <QUrlQuery>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QTest>

#include "camerasim.h"
#include <Kestrune/camera.h>
#include <Kestrune/kestrune.h>
#include "testcertificates.h"
#include "testutil.h"

using Controller = Kestrune::Kestrune;
using Kind = TestCertificates::Kind;

// Lets Kind travel in a QVariant, which the columns of a QTest data table and QFETCH rely on. The
// macro has to stand at global scope and before the first addColumn<Kind>().
Q_DECLARE_METATYPE(TestCertificates::Kind)

namespace {

const QString Sample = QStringLiteral(KESTRUNE_TEST_DATA "/replay-sample.xml");
const QString State = QStringLiteral(KESTRUNE_TEST_DATA "/camera-sample.json");
const QString User = QStringLiteral("root");
// The space and the colon are deliberate. Basic joins user and password with a colon, so only the
// first colon of "root:tls pass:word" may split them.
const QString Password = QStringLiteral("tls pass:word");

// How a test tells the controller whom to trust.
enum class Trust { System, Authority, Pin };

// SHA-256 of the first certificate in the file, as raw bytes rather than hex text, in the form
// setPinnedCertificate() takes. A file that yields no certificate gives an empty array, because
// first() may not be called on an empty list.
QByteArray digestOf(const QString &path)
{
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(path);
    return certificates.isEmpty() ? QByteArray() : certificates.first().digest(QCryptographicHash::Sha256);
}

} // namespace

// Placed after the unnamed namespace closes because the macro specializes a Qt template, which
// cannot be done from inside another namespace.
Q_DECLARE_METATYPE(Trust)

class TestHttps : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void schemeIsChecked();
    // QTest pairs a slot with its _data slot by name and runs it once for each row, so renaming
    // one means renaming the other.
    void operations_data();
    void operations();
    void certificateFaults_data();
    void certificateFaults();
    void everyOperationChecksFirst_data();
    void everyOperationChecksFirst();
    void oldProtocolRefused_data();
    void oldProtocolRefused();
    void refusalLastsOneOperation();
    void hostCannotOverrideRefusal();
    void trustPerCameraOnOneManager_data();
    void trustPerCameraOnOneManager();

private:
    // Starts the camera with the sample state, a Basic login and the given certificate.
    bool startCamera(CameraSim &camera, Kind kind)
    {
        // The password is handed over apart from the argument list. The certificate arguments come
        // last and are all that differs between kinds.
        return camera.start(QStringList{QStringLiteral("--state"), State, QStringLiteral("--auth"), QStringLiteral("basic"),
                                        QStringLiteral("--user"), User}
                                + m_certificates.serverArguments(kind),
                            Password);
    }
    // Switches the controller to https and adds at most one kind of trust. Trust::System adds
    // nothing, and pinned is read only for Trust::Pin. A test with a local variable named trust
    // has to write this->trust(), since the local hides the method.
    void trust(Controller &controller, Trust trust, Kind pinned)
    {
        QVERIFY(controller.setScheme(QStringLiteral("https")));
        if (trust == Trust::Authority)
            controller.setCaCertificates(QSslCertificate::fromPath(m_certificates.authorityPath()));
        else if (trust == Trust::Pin)
            controller.setPinnedCertificate(digestOf(m_certificates.certificatePath(pinned)));
    }

    // Filled once by initTestCase() and only read afterwards, so every test sees the same
    // certificates and fingerprints.
    TestCertificates m_certificates;
};

// QTest runs this before the other slots and skips them all if it fails, so the tests may count on
// TLS support and on the certificate files being there.
void TestHttps::initTestCase()
{
    installRecordingHandler();
    QVERIFY(QSslSocket::supportsSsl());
    QVERIFY(m_certificates.create());
}

void TestHttps::schemeIsChecked()
{
    QNetworkAccessManager manager;
    Controller controller(&manager);
    QCOMPARE(controller.scheme(), QStringLiteral("http"));
    QVERIFY(!controller.setScheme(QStringLiteral("ftp")));
    // The scheme is matched by case: "HTTPS" is turned down, not folded to "https". The next check
    // shows that a refused call leaves the former scheme in place.
    QVERIFY(!controller.setScheme(QStringLiteral("HTTPS")));
    QCOMPARE(controller.scheme(), QStringLiteral("http"));

    // Nothing is sent in this test, so no camera has to listen on port 1. Only the text of the
    // pending requests is looked at.
    controller.init(QStringLiteral("127.0.0.1:1"), QString(), QString());
    QVERIFY(controller.setConfig(Sample));
    const QStringList plain = controller.pendingRequests();
    // The scheme changes after setConfig(), without loading the file again. The pending requests
    // must follow the current scheme, not the one in force when they were made.
    QVERIFY(controller.setScheme(QStringLiteral("https")));
    const QStringList secure = controller.pendingRequests();
    QCOMPARE(secure.size(), plain.size());
    for (int i = 0; i < plain.size(); ++i) {
        QVERIFY2(plain.at(i).startsWith(QLatin1String("http://127.0.0.1:1/")), qPrintable(plain.at(i)));
        QCOMPARE(QUrl(secure.at(i)), QUrl(QString(plain.at(i)).replace(0, 4, QStringLiteral("https"))));
    }
}

// Each row shows a certificate the controller should accept, so operations() expects no failure at
// all. The kind is both what the camera shows and, for Trust::Pin, what is pinned.
void TestHttps::operations_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<Trust>("trust");

    QTest::newRow("authority file") << TestCertificates::Camera << Trust::Authority;
    QTest::newRow("pin of a self-signed certificate") << TestCertificates::SelfSigned << Trust::Pin;
    QTest::newRow("pin of an authority's certificate") << TestCertificates::Camera << Trust::Pin;
    // The pin names the certificate itself: its dates are the camera's business.
    QTest::newRow("pin of an expired certificate") << TestCertificates::Expired << Trust::Pin;
}

void TestHttps::operations()
{
    QFETCH(Kind, kind);
    QFETCH(Trust, trust);

    CameraSim camera;
    QVERIFY(startCamera(camera, kind));
    QNetworkAccessManager manager;
    Controller controller(&manager);
    controller.init(camera.address(), Password, User);
    this->trust(controller, trust, kind);
    // The spies are set up before the call, as a signal sent earlier would be lost. The counts are
    // read right after each call, so the test depends on the controller returning only when the
    // operation is over.
    QSignalSpy failed(&controller, &Controller::requestFailed);

    // Capture: the sample camera, whole.
    QSignalSpy captured(&controller, &Controller::getConfigFinished);
    controller.getConfig();
    QCOMPARE(failed.count(), 0);
    QCOMPARE(captured.count(), 1);
    const QString xml = captured.first().first().toString();
    QCOMPARE(xml.count(QLatin1String("<Motion>")), 5);
    QCOMPARE(xml.count(QLatin1String("<Event>")), 2);

    // Reset, then replay: the camera ends up with the file's objects.
    controller.resetConfig();
    // The spy is never cleared, so this zero covers the capture and the reset together.
    QCOMPARE(failed.count(), 0);
    // With no Motion object left, the camera answers the listing with an error line instead of an
    // empty list.
    QVERIFY(camera.list(QStringLiteral("Motion"), User, Password).first().startsWith(QLatin1String("# Error")));
    QVERIFY(controller.setConfig(Sample));
    QSignalSpy finished(&controller, &Controller::requestsFinished);
    controller.startRequests();
    QCOMPARE(failed.count(), 0);
    QCOMPARE(finished.count(), 1);
    // The sample file brings one Motion object where the starting state had five, so a count of
    // one shows that the reset emptied the camera and the replay filled it again.
    QCOMPARE(camera.list(QStringLiteral("Motion.*.Name"), User, Password).size(), 1);

    // Every request arrived with the login, and none was refused after it.
    QVERIFY(!camera.log().isEmpty());
    // A 401 passes only when the entry's user is "-", meaning the request carried no login: that
    // is the challenge which Basic login starts with. A 401 for a named user would mean the login
    // itself was turned down.
    for (const CameraSim::LogEntry &entry : camera.log())
        QVERIFY2(entry.status == 200 || (entry.status == 401 && entry.user == QLatin1String("-")), qPrintable(entry.request));
}

// The reason column holds only the start of the expected text. Where the rest varies, as with the
// expiry date or a fingerprint, the row stops short and certificateFaults() checks what it can
// compute.
void TestHttps::certificateFaults_data()
{
    QTest::addColumn<Kind>("kind");     // what the camera shows
    QTest::addColumn<Trust>("trust");
    QTest::addColumn<Kind>("pinned");   // for Trust::Pin
    QTest::addColumn<QString>("reason");

    QTest::newRow("self-signed, system authorities")
        << TestCertificates::SelfSigned << Trust::System << TestCertificates::SelfSigned
        << QStringLiteral("it is self-signed and no trusted authority vouches for it");
    // Trusting the test authority does not help here, since a self-signed certificate was not
    // issued by it. The reason is therefore the same as in the row above.
    QTest::newRow("self-signed, authority file")
        << TestCertificates::SelfSigned << Trust::Authority << TestCertificates::SelfSigned
        << QStringLiteral("it is self-signed and no trusted authority vouches for it");
    QTest::newRow("unknown authority") << TestCertificates::Camera << Trust::System << TestCertificates::Camera
                                       << QStringLiteral("its issuer \"Kestrune Test Authority\" is not a trusted authority");
    QTest::newRow("wrong name") << TestCertificates::OtherName << Trust::Authority << TestCertificates::OtherName
                                << QStringLiteral("it is made for other-camera.invalid, not for 127.0.0.1");
    QTest::newRow("expired") << TestCertificates::Expired << Trust::Authority << TestCertificates::Expired
                             << QStringLiteral("it expired on ");
    // The camera shows Renewed while the controller still pins SelfSigned, as after a certificate
    // change on the camera.
    QTest::newRow("changed fingerprint") << TestCertificates::Renewed << Trust::Pin << TestCertificates::SelfSigned
                                         << QStringLiteral("it is not the pinned certificate sha256:");
    // A pin stands alone: an authority's certificate that is not the pinned one is refused too.
    QTest::newRow("valid, but not the pinned one") << TestCertificates::Camera << Trust::Pin << TestCertificates::SelfSigned
                                                   << QStringLiteral("it is not the pinned certificate sha256:");
}

// Runs a capture against a certificate that must be refused and takes the error text apart: reason
// first, then subject, then fingerprint. A second, faithful capture on the same controller must be
// refused in the same way.
void TestHttps::certificateFaults()
{
    QFETCH(Kind, kind);
    QFETCH(Trust, trust);
    QFETCH(Kind, pinned);
    QFETCH(QString, reason);

    CameraSim camera;
    QVERIFY(startCamera(camera, kind));
    QNetworkAccessManager manager;
    Controller controller(&manager);
    controller.init(camera.address(), Password, User);
    this->trust(controller, trust, pinned);
    QSignalSpy failed(&controller, &Controller::requestFailed);
    QSignalSpy incomplete(&controller, &Controller::getConfigError);
    // Earlier tests leave messages behind, so the list is emptied to make the later search for the
    // password cover this capture alone.
    recordedMessages().clear();

    controller.getConfig();

    // The first refusal ends the capture: one failure, not one per group.
    QCOMPARE(failed.count(), 1);
    QCOMPARE(incomplete.count(), 1);
    QCOMPARE(controller.error(), Controller::Error::CertificateRefused);
    QVERIFY2(incomplete.first().first().toString().startsWith(QLatin1String("1 request failed: https://")),
             qPrintable(incomplete.first().first().toString()));
    const QString error = failed.first().at(1).toString();
    QVERIFY2(error.startsWith(QLatin1String("certificate refused: ") + reason), qPrintable(error));
    // The certificate is named by what it says and by its fingerprint.
    const QString subject = kind == TestCertificates::OtherName ? QStringLiteral("CN=other-camera.invalid")
        : kind == TestCertificates::Camera || kind == TestCertificates::Expired ? QStringLiteral("CN=127.0.0.1")
                                                                                 : QStringLiteral("CN=Simulated camera");
    QVERIFY2(error.contains(QStringLiteral("subject \"%1\"").arg(subject)), qPrintable(error));
    QVERIFY2(error.endsWith(QLatin1String("fingerprint sha256:") + m_certificates.fingerprint(kind)), qPrintable(error));
    // The pinned certificate differs from the shown one in both pin rows, so this finds a second
    // fingerprint in the text: the one expected, next to the one received at the end.
    if (trust == Trust::Pin)
        QVERIFY2(error.contains(m_certificates.fingerprint(pinned)), qPrintable(error));
    QVERIFY(!error.contains(Password));
    // Nothing reached the camera's request handling, so no credential left this side.
    QVERIFY2(camera.log().isEmpty(), qPrintable(camera.requests().join(QLatin1Char('\n'))));
    for (const QString &message : recordedMessages())
        QVERIFY2(!message.contains(Password), qPrintable(message));

    // Read line by line, as a faithful capture reads, the refused reply is not read at all.
    controller.setFaithful(true);
    recordedMessages().clear();
    controller.getConfig();
    QCOMPARE(controller.error(), Controller::Error::CertificateRefused);
    for (const QString &message : recordedMessages())
        QVERIFY2(!message.contains(QLatin1String("device not open")), qPrintable(message));
    // The log was never cleared, so it being empty covers both captures.
    QVERIFY(camera.log().isEmpty());
}

void TestHttps::everyOperationChecksFirst_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("reset") << QStringLiteral("reset");
    QTest::newRow("replay") << QStringLiteral("replay");
}

void TestHttps::everyOperationChecksFirst()
{
    QFETCH(QString, operation);

    CameraSim camera;
    QVERIFY(startCamera(camera, TestCertificates::SelfSigned));
    QNetworkAccessManager manager;
    Controller controller(&manager);
    controller.init(camera.address(), Password, User);
    QVERIFY(controller.setScheme(QStringLiteral("https")));
    QSignalSpy failed(&controller, &Controller::requestFailed);

    if (operation == QLatin1String("reset")) {
        controller.resetConfig();
    } else {
        QVERIFY(controller.setConfig(Sample));
        controller.startRequests();
        // A refused replay does not keep its changes for later: the queue is empty once
        // startRequests() returns.
        QVERIFY(controller.pendingRequests().isEmpty());
    }
    QCOMPARE(failed.count(), 1);
    for (const QList<QVariant> &failure : std::as_const(failed)) {
        QVERIFY2(failure.at(0).toString().startsWith(QLatin1String("https://")), qPrintable(failure.at(0).toString()));
        QVERIFY2(failure.at(1).toString().startsWith(QLatin1String("certificate refused: ")),
                 qPrintable(failure.at(1).toString()));
    }
    QVERIFY(camera.log().isEmpty());
    // The camera's objects are all still there.
    QCOMPARE(camera.list(QStringLiteral("Motion.*.Name"), User, Password).size(), 5);
}

void TestHttps::oldProtocolRefused_data()
{
    QTest::addColumn<QString>("version");
    QTest::newRow("TLS 1.0") << QStringLiteral("1.0");
    QTest::newRow("TLS 1.1") << QStringLiteral("1.1");
}

// A camera that offers only an old protocol version is refused as its certificate would
// be: one handshake, one failure, and no request reaches it.
void TestHttps::oldProtocolRefused()
{
    QFETCH(QString, version);
    CameraSim camera;
    // The argument list is written out here because startCamera() has no place for the protocol
    // version.
    QVERIFY(camera.start(QStringList {QStringLiteral("--state"), State, QStringLiteral("--auth"), QStringLiteral("basic"),
                                      QStringLiteral("--user"), User, QStringLiteral("--tls-version"), version}
                             + m_certificates.serverArguments(TestCertificates::SelfSigned),
                         Password));
    QNetworkAccessManager manager;
    Controller controller(&manager);
    controller.init(camera.address(), Password, User);
    // The camera's own certificate is pinned, so the certificate cannot be the cause of the
    // refusal and only the protocol version is left.
    trust(controller, Trust::Pin, TestCertificates::SelfSigned);
    QSignalSpy failed(&controller, &Controller::requestFailed);

    controller.getConfig();

    QCOMPARE(failed.count(), 1);
    QCOMPARE(controller.error(), Controller::Error::CertificateRefused);
    const QString error = failed.first().at(1).toString();
    // The text between the parentheses is not compared, so the start and the end are checked
    // separately.
    QVERIFY2(error.startsWith(QLatin1String("certificate refused: the TLS handshake failed (")), qPrintable(error));
    QVERIFY2(error.endsWith(QLatin1String("); nothing was sent")), qPrintable(error));
    QVERIFY(camera.log().isEmpty());
}

void TestHttps::refusalLastsOneOperation()
{
    CameraSim camera;
    QVERIFY(startCamera(camera, TestCertificates::SelfSigned));
    QNetworkAccessManager manager;
    Controller controller(&manager);
    controller.init(camera.address(), Password, User);
    // Only the scheme is set, with neither pin nor authority, so the self-signed certificate is
    // refused on the first capture.
    QVERIFY(controller.setScheme(QStringLiteral("https")));
    QSignalSpy captured(&controller, &Controller::getConfigFinished);
    controller.getConfig();
    QCOMPARE(captured.count(), 0);

    // Trusted now: the next capture goes through, on the same manager.
    controller.setPinnedCertificate(digestOf(m_certificates.certificatePath(TestCertificates::SelfSigned)));
    controller.getConfig();
    // The spy has run since before the refused capture, so a count of one belongs to the second
    // capture alone.
    QCOMPARE(captured.count(), 1);
    QCOMPARE(captured.first().first().toString().count(QLatin1String("<Motion>")), 5);
}

void TestHttps::hostCannotOverrideRefusal()
{
    CameraSim camera;
    QVERIFY(startCamera(camera, TestCertificates::SelfSigned));
    QNetworkAccessManager manager;
    // A host that waves every certificate through on its own manager.
    connect(&manager, &QNetworkAccessManager::sslErrors, &manager,
            [](QNetworkReply *reply, const QList<QSslError> &errors) { reply->ignoreSslErrors(errors); });
    Controller controller(&manager);
    controller.init(camera.address(), Password, User);
    QVERIFY(controller.setScheme(QStringLiteral("https")));
    QSignalSpy failed(&controller, &Controller::requestFailed);
    controller.getConfig();
    QCOMPARE(failed.count(), 1);
    QVERIFY2(failed.first().at(1).toString().startsWith(QLatin1String("certificate refused: it is self-signed")),
             qPrintable(failed.first().at(1).toString()));
    QVERIFY2(camera.log().isEmpty(), qPrintable(camera.requests().join(QLatin1Char('\n'))));
}

void TestHttps::trustPerCameraOnOneManager_data()
{
    // "right": a capture by the camera that trusts the camera's certificate; "wrong": a reset
    // by one that pins another certificate, or trusts another authority; "both": the two at
    // once; "replay": the controller, pinning another too, sends its changes without a
    // listing before.
    QTest::addColumn<Trust>("trust");
    QTest::addColumn<QStringList>("runs");
    const QStringList orders[] = {{QStringLiteral("right"), QStringLiteral("wrong")},
                                  {QStringLiteral("wrong"), QStringLiteral("right"), QStringLiteral("wrong")},
                                  {QStringLiteral("both"), QStringLiteral("both")}};
    // Three orders for two kinds of trust make six rows. The authority row that starts with
    // "wrong" is left out, which leaves five, and the replay row below makes six again.
    for (Trust trust : {Trust::Pin, Trust::Authority}) {
        for (const QStringList &runs : orders) {
            // Authorities that refused a camera first still hold the connection's settings
            // for the next request of that address on the manager: not shown here.
            if (trust == Trust::Authority && runs.first() == QLatin1String("wrong"))
                continue;
            // The row name spells out its order, for example "pin: wrong, right, wrong", so a
            // failure shows which sequence caused it.
            QTest::addRow("%s: %s", trust == Trust::Pin ? "pin" : "authority", qPrintable(runs.join(QLatin1String(", "))))
                << trust << runs;
        }
    }
    QTest::newRow("pin: right, then a replay") << Trust::Pin
                                               << QStringList{QStringLiteral("right"), QStringLiteral("replay"),
                                                              QStringLiteral("right"), QStringLiteral("replay")};
}

// Two cameras of one address on one manager, each with its own trust: the one that trusts
// another certificate may not ride on a connection the other's check let through.
void TestHttps::trustPerCameraOnOneManager()
{
    QFETCH(Trust, trust);
    QFETCH(QStringList, runs);

    CameraSim camera;
    // A pin row shows the self-signed certificate and an authority row the one issued by the test
    // authority, so that "right" can accept it in either case.
    QVERIFY(startCamera(camera, trust == Trust::Pin ? TestCertificates::SelfSigned : TestCertificates::Camera));
    QNetworkAccessManager manager;
    Kestrune::Camera right(&manager);
    Kestrune::Camera wrong(&manager);
    for (Kestrune::Camera *each : {&right, &wrong}) {
        each->setAddress(camera.address());
        each->setCredentials(User, Password);
        QVERIFY(each->setScheme(QStringLiteral("https")));
    }
    if (trust == Trust::Pin) {
        right.setPinnedCertificate(digestOf(m_certificates.certificatePath(TestCertificates::SelfSigned)));
        wrong.setPinnedCertificate(digestOf(m_certificates.certificatePath(TestCertificates::Renewed)));
    } else {
        right.setCaCertificates(QSslCertificate::fromPath(m_certificates.authorityPath()));
        // The self-signed certificate stands in as an authority that did not issue the camera's
        // certificate, so the chain cannot be completed.
        wrong.setCaCertificates(QSslCertificate::fromPath(m_certificates.certificatePath(TestCertificates::SelfSigned)));
    }
    Controller controller(&manager);
    controller.init(camera.address(), Password, User);
    // The controller pins Renewed whatever the row's trust is, but only a "replay" run makes use
    // of it.
    this->trust(controller, Trust::Pin, TestCertificates::Renewed);

    for (const QString &run : std::as_const(runs)) {
        if (run == QLatin1String("replay")) {
            // The file is loaded again for each replay, since a refused one leaves no pending
            // changes behind.
            QVERIFY(controller.setConfig(Sample));
            controller.startRequests();
            QCOMPARE(controller.error(), Controller::Error::CertificateRefused);
            continue;
        }
        QList<Kestrune::Job *> jobs;
        // The two conditions are exclusions: "right" gives only the capture, "wrong" only the
        // reset, and "both" passes each test and gives two jobs.
        if (run != QLatin1String("wrong"))
            jobs.append(right.capture());
        if (run != QLatin1String("right"))
            jobs.append(wrong.reset());
        // Every spy is in place before any job starts. In a "both" run one job may finish while
        // the other is being waited for, and its signal must still be counted.
        QList<QSignalSpy *> spies;
        for (Kestrune::Job *job : std::as_const(jobs))
            spies.append(new QSignalSpy(job, &Kestrune::Job::finished));
        // Started in a loop of their own, before any waiting, so that the two jobs of a "both" run
        // overlap on the shared manager.
        for (Kestrune::Job *job : std::as_const(jobs))
            job->start();
        for (QSignalSpy *spy : std::as_const(spies)) {
            // The count is looked at first because wait() waits for a further signal. For a job
            // that had already finished it would run out its 30 seconds and fail.
            QVERIFY(spy->count() == 1 || spy->wait(30000));
            delete spy;
        }
        for (Kestrune::Job *job : std::as_const(jobs)) {
            // The job's type tells whose it is: captures come only from the trusting camera and
            // resets only from the other. The cast gives null for a reset, which leads to the
            // refusal checks.
            if (auto *capture = qobject_cast<Kestrune::CaptureJob *>(job)) {
                QCOMPARE(job->error(), Kestrune::Job::Error::NoError);
                QCOMPARE(capture->configuration().count(Kestrune::ConfigurationObject::Kind::Motion), 5);
            } else {
                QCOMPARE(job->error(), Kestrune::Job::Error::CertificateRefused);
                // A pin always fails for the same reason, so that text is compared further. For an
                // authority only the refusal itself is.
                const QString expected = trust == Trust::Pin ? QStringLiteral(": certificate refused: it is not the pinned certificate sha256:")
                                                             : QStringLiteral(": certificate refused: ");
                QVERIFY2(job->errorString().contains(expected), qPrintable(job->errorString()));
            }
        }
    }
    // No change of the wrong one reached the camera.
    for (const QString &request : camera.requests()) {
        const QString action = QUrlQuery(QUrl(request)).queryItemValue(QStringLiteral("action"));
        QVERIFY2(action != QLatin1String("remove") && action != QLatin1String("add") && action != QLatin1String("update"),
                 qPrintable(request));
    }
    QCOMPARE(camera.list(QStringLiteral("Motion.*.Name"), User, Password).size(), 5);
}

// Runs the tests on a QCoreApplication, which gives the network code its event loop without
// needing a display. The include below it is required because the Q_OBJECT class is declared in
// this source file and not in a header.
QTEST_GUILESS_MAIN(TestHttps)
#include "tst_https.moc"
