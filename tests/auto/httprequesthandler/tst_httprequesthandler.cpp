#include <QAuthenticator>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include "camerasim.h"
#include <Kestrune/httprequesthandler.h>

#include "httpauthentication_p.h"
#include "httprequesthandler_p.h"
#include "reply_p.h"

using Kestrune::HttpChallenge;
using Kestrune::HttpLogin;
using Kestrune::HTTPRequestHandler;
using Kestrune::HTTPRequestHandlerPrivate;
namespace Reply = Kestrune::Reply;

namespace {

// A manager that notes the most bytes a reply of its held unread, seen before the
// library looks at each arrival.
class PeakManager : public QNetworkAccessManager
{
public:
    qint64 peak = 0;

protected:
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request, QIODevice *data) override
    {
        QNetworkReply *reply = QNetworkAccessManager::createRequest(operation, request, data);
        connect(reply, &QNetworkReply::readyRead, this, [this, reply] { peak = qMax(peak, reply->bytesAvailable()); });
        return reply;
    }
};

} // namespace

class TestHTTPRequestHandler : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void prefix_data();
    void prefix();
    void lines_data();
    void lines();
    void splitLine_data();
    void splitLine();
    void objectToken_data();
    void objectToken();
    void tokenOrder();
    void findObjects_data();
    void findObjects();

    void credentialsReachCamera_data();
    void credentialsReachCamera();
    void waitEndsOnlyOnOwnReply();
    void requestTimeout();
    void failures_data();
    void failures();
    void brokenChunkSize();
    void loginAttempts_data();
    void loginAttempts();
    void cancelAbortsRequestInFlight();

    void challenge_data();
    void challenge();
    void authorization_data();
    void authorization();
    void nonceCount();
    void logins_data();
    void logins();
    void preemptiveLogin_data();
    void preemptiveLogin();
    void challengeReachesLibrary();
    void managerKeepsNoCredentials();
    void hostAnswersChallenge();
    void unsupportedLogin_data();
    void unsupportedLogin();
    void schemeSignal();
};

namespace {

QUrl cgiUrl(const CameraSim &camera, const QString &query)
{
    return QUrl(QStringLiteral("http://%1/axis-cgi/admin/param.cgi?%2").arg(camera.address(), query));
}

// The failure of one request sent by @p handler, or an empty text.
QString sendAndClassify(HTTPRequestHandler &handler, QNetworkAccessManager &manager, const QUrl &url, bool change)
{
    QNetworkReply *reply = handler.sendRequest(url, &manager);
    const QString failure = HTTPRequestHandlerPrivate::replyFailure(reply, HTTPRequestHandlerPrivate::replyBody(reply), change);
    HTTPRequestHandlerPrivate::release(reply);
    return failure;
}

} // namespace

void TestHTTPRequestHandler::prefix_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("prefix");

    QTest::newRow("both") << "root" << "pass" << "10.0.0.1" << "http://root:pass@10.0.0.1";
    QTest::newRow("neither") << "" << "" << "10.0.0.1" << "http://10.0.0.1";
    QTest::newRow("user only") << "root" << "" << "cam:8080" << "http://root@cam:8080";
    QTest::newRow("password only") << "" << "pass" << "cam" << "http://:pass@cam";
    QTest::newRow("before init") << "" << "" << "" << "http://";
    QTest::newRow("awkward") << "a:b@c" << "p/q?r#s%t u" << "cam"
                             << "http://a%3Ab%40c:p%2Fq%3Fr%23s%25t%20u@cam";
    QTest::newRow("unreserved stay") << "A-z.0_~" << "x" << "cam" << "http://A-z.0_~:x@cam";
    QTest::newRow("utf-8") << QString::fromUtf8("é") << QString::fromUtf8("日") << "cam"
                           << "http://%C3%A9:%E6%97%A5@cam";
    QTest::newRow("address unchanged") << "" << "" << "[::1]:80" << "http://[::1]:80";
}

void TestHTTPRequestHandler::prefix()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, ip);
    QFETCH(QString, prefix);
    HTTPRequestHandler handler;
    handler.init(ip, password, user);
    QCOMPARE(HTTPRequestHandlerPrivate::get(&handler)->buildHttpPrefix(), prefix);
}

void TestHTTPRequestHandler::lines_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("empty") << QByteArray() << QStringList{""};
    QTest::newRow("lf") << QByteArray("a=1\nb=2\n") << QStringList{"a=1", "b=2", ""};
    QTest::newRow("no final break") << QByteArray("a=1\nb=2") << QStringList{"a=1", "b=2"};
    QTest::newRow("crlf") << QByteArray("a=1\r\nb=2\r\n") << QStringList{"a=1", "b=2", ""};
    QTest::newRow("lone cr") << QByteArray("a=1\rb=2") << QStringList{"a=1", "b=2"};
    QTest::newRow("cr cr lf") << QByteArray("a\r\r\nb") << QStringList{"a", "", "b"};
    QTest::newRow("empty lines kept") << QByteArray("\n\n") << QStringList{"", "", ""};
    QTest::newRow("utf-8") << QByteArray("N=\xc3\xa9") << QStringList{QString::fromUtf8("N=é")};
}

void TestHTTPRequestHandler::lines()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, lines);
    QCOMPARE(Reply::lines(body), lines);
}

void TestHTTPRequestHandler::splitLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");

    QTest::newRow("plain") << "Motion.M0.Name=Window 1" << true << "Motion.M0.Name" << "Window 1";
    QTest::newRow("underscore kept") << "Motion.M0.Name=front_door" << true << "Motion.M0.Name" << "front_door";
    QTest::newRow("later = kept") << "Motion.M0.Name=a=b" << true << "Motion.M0.Name" << "a=b";
    QTest::newRow("empty value") << "Motion.M0.Name=" << true << "Motion.M0.Name" << "";
    QTest::newRow("spaces kept") << "A.B= x " << true << "A.B" << " x ";
    QTest::newRow("no =") << "Motion.M0.Name" << false << "" << "";
    QTest::newRow("no name") << "=x" << false << "" << "";
    QTest::newRow("empty") << "" << false << "" << "";
}

void TestHTTPRequestHandler::splitLine()
{
    QFETCH(QString, line);
    QFETCH(bool, ok);
    QString name;
    QString value;
    QCOMPARE(Reply::splitLine(line, &name, &value), ok);
    if (ok) {
        QTEST(name, "name");
        QTEST(value, "value");
    }
}

void TestHTTPRequestHandler::objectToken_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("token");

    QTest::newRow("window") << "Motion.M3.Name" << "Motion" << "M3";
    QTest::newRow("two digits") << "Motion.M10.Name" << "Motion" << "M10";
    QTest::newRow("server") << "EventServers.TCP.T12.Name" << "EventServers.TCP" << "T12";
    QTest::newRow("action's event") << "Event.E1.Actions.A2.Protocol" << "Event" << "E1";
    QTest::newRow("leading component") << "root.Motion.M0.Name" << "Motion" << "M0";
    QTest::newRow("value-like component") << "Motion.50.Top" << "Motion" << "";
    QTest::newRow("no parameter after token") << "Motion.M3" << "Motion" << "";
    QTest::newRow("group as part of a component") << "XMotion.M3.Name" << "Motion" << "";
    QTest::newRow("letters only") << "Motion.MM.Name" << "Motion" << "";
    QTest::newRow("letter alone") << "Motion.M.Name" << "Motion" << "";
    QTest::newRow("other group") << "Event.E0.Name" << "Motion" << "";
    QTest::newRow("html") << "<html><body>404" << "Motion" << "";
    QTest::newRow("injection") << "Motion.M1&action=remove.Name" << "Motion" << "";
}

void TestHTTPRequestHandler::objectToken()
{
    QFETCH(QString, name);
    QFETCH(QString, group);
    QTEST(Reply::objectToken(name.split('.'), group.split('.')), "token");
}

void TestHTTPRequestHandler::tokenOrder()
{
    QStringList tokens = {"M10", "M3", "M0", "M12", "M011", "M2"};
    std::sort(tokens.begin(), tokens.end(), Reply::tokenLessThan);
    QCOMPARE(tokens, (QStringList{"M0", "M2", "M3", "M10", "M011", "M12"}));
    QVERIFY(!Reply::tokenLessThan("M3", "M3"));
    QVERIFY(Reply::tokenLessThan("M99999999999999999999", "M100000000000000000000"));
}

void TestHTTPRequestHandler::findObjects_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("objects");

    QTest::newRow("windows by real index")
        << "Motion" << QByteArray("Motion.M0.Name=a\nMotion.M3.Name=b\nMotion.M10.Name=c\n")
        << QStringList{"M0", "M3", "M10"};
    QTest::newRow("distinct, first appearance")
        << "Motion" << QByteArray("Motion.M1.Name=a\nMotion.M0.Name=b\nMotion.M1.Top=c\n") << QStringList{"M1", "M0"};
    QTest::newRow("error body") << "Motion" << QByteArray("# Error: Error -1 getting param in group 'Motion.*.Name'\n")
                                << QStringList{};
    QTest::newRow("html page") << "Motion" << QByteArray("<html><head><title>500</title></head></html>\n")
                               << QStringList{};
    QTest::newRow("servers") << "EventServers" << QByteArray("root.EventServers.TCP.T0.Name=a\r\nroot.EventServers.TCP.T7.Name=b\r\n")
                             << QStringList{"T0", "T7"};
    QTest::newRow("actions") << "Event.*.Actions"
                             << QByteArray("Event.E1.Actions.A2.Protocol=TCP\nEvent.E0.Actions.A0.Protocol=TCP\nEvent.E1.Actions.A0.Protocol=TCP\n")
                             << QStringList{"E1.A2", "E0.A0", "E1.A0"};
    QTest::newRow("image") << "Image" << QByteArray("Image.I0.Appearance.Resolution=1920x1080\n") << QStringList{"I0."};
    QTest::newRow("image missing") << "Image" << QByteArray("# Error: x\n") << QStringList{};
}

void TestHTTPRequestHandler::findObjects()
{
    QFETCH(QString, group);
    QFETCH(QByteArray, reply);
    QStringList found;
    for (const auto &object : HTTPRequestHandlerPrivate::findObjects(group, Reply::lines(reply)))
        found.append(object.token + (object.actionToken.isEmpty() && group != "Image" ? QString() : "." + object.actionToken));
    QTEST(found, "objects");
}

void TestHTTPRequestHandler::credentialsReachCamera_data()
{
    QTest::addColumn<QString>("auth");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");

    const QString awkward = QStringLiteral("p:a@s/s?w#o%r d");
    QTest::newRow("basic, awkward password") << "basic" << "operator" << awkward;
    QTest::newRow("digest, awkward password") << "digest" << "operator" << awkward;
    // Basic cannot carry ":" in a user name; digest can.
    QTest::newRow("digest, awkward user") << "digest" << "us:e@r/?# %" << "secret";
    QTest::newRow("basic, every ASCII special") << "basic" << "op-erator_1.~"
                                                << QStringLiteral(" !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~");
}

void TestHTTPRequestHandler::credentialsReachCamera()
{
    QFETCH(QString, auth);
    QFETCH(QString, user);
    QFETCH(QString, password);

    CameraSim camera;
    QVERIFY(camera.start({"--auth", auth, "--user", user}, password));
    QNetworkAccessManager manager;
    HTTPRequestHandler handler;
    handler.init(camera.address(), password, user);
    QSignalSpy failed(&handler, &HTTPRequestHandler::requestFailed);
    QTest::ignoreMessage(QtDebugMsg, "Request sent");
    QCOMPARE(handler.getAmount("Image", &manager), 1);
    QCOMPARE(failed.count(), 0);

    const auto log = camera.log();
    QVERIFY(!log.isEmpty());
    QCOMPARE(log.last().user, user);
    QCOMPARE(log.last().status, 200);
    QCOMPARE(log.last().request, QStringLiteral("/axis-cgi/admin/param.cgi?action=list&group=Image.I0.Appearance.Resolution"));

    // The host's manager never sees the credentials in a URL: the handler answers the
    // login challenge instead.
    QStringList seen;
    connect(&manager, &QNetworkAccessManager::finished, this, [&seen](QNetworkReply *reply) {
        seen << reply->url().toString() << reply->request().url().toString();
    });
    QCOMPARE(handler.getAmount("Image", &manager), 1);
    QCOMPARE(seen.size(), 2);
    for (const QString &url : std::as_const(seen))
        QVERIFY2(QUrl(url).userInfo().isEmpty() && !url.contains(password) && !url.contains('@'), qPrintable(url));
}

void TestHTTPRequestHandler::waitEndsOnlyOnOwnReply()
{
    CameraSim camera;
    // Answered only once the other request is done.
    QVERIFY(camera.start({"--fault", "group=Slow=held"}));
    QNetworkAccessManager manager;
    HTTPRequestHandler handler;
    handler.init(camera.address(), QString(), QString());

    // Another request of the host on the same manager finishes first.
    QNetworkReply *other = manager.get(QNetworkRequest(
        QUrl(QStringLiteral("http://%1/axis-cgi/admin/param.cgi?action=list&group=Image").arg(camera.address()))));
    connect(other, &QNetworkReply::finished, this, [&camera] { camera.release(); });
    QTest::ignoreMessage(QtDebugMsg, "Request sent");
    QNetworkReply *reply = handler.sendRequest(
        QUrl(QStringLiteral("http://%1/axis-cgi/admin/param.cgi?action=list&group=Slow").arg(camera.address())), &manager);
    QVERIFY(other->isFinished());
    QVERIFY(reply->isFinished());
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QVERIFY(reply->readAll().startsWith("# Error"));
    delete reply;
    delete other;
}

void TestHTTPRequestHandler::requestTimeout()
{
    CameraSim camera;
    QVERIFY(camera.start({"--fault", "group=Hang=hang"}));
    QNetworkAccessManager manager;
    HTTPRequestHandler handler;
    handler.init(camera.address(), QString(), QString());
    QCOMPARE(handler.requestTimeout(), HTTPRequestHandler::DefaultRequestTimeout);
    handler.setRequestTimeout(300);

    QTest::ignoreMessage(QtDebugMsg, "Request sent");
    QNetworkReply *reply = handler.sendRequest(
        QUrl(QStringLiteral("http://%1/axis-cgi/admin/param.cgi?action=list&group=Hang").arg(camera.address())), &manager);
    QVERIFY(reply->isFinished());
    QVERIFY(HTTPRequestHandlerPrivate::replyFailure(reply, QByteArray(), false).startsWith("camera did not answer"));
    delete reply;

    // The bound holds for the whole request, not only for silence: a body trickled at one
    // byte a second (some forty seconds for this one) is cut off, whatever transfer
    // time-out of inactivity the host set on its manager.
    CameraSim trickling;
    QVERIFY(trickling.start({"--fault", "group=Image=trickle:1000"}));
    handler.init(trickling.address(), QString(), QString());
    manager.setTransferTimeout(60000);
    QElapsedTimer clock;
    clock.start();
    const QString failure = sendAndClassify(handler, manager, cgiUrl(trickling, "action=list&group=Image"), false);
    QVERIFY2(failure.startsWith("camera did not answer"), qPrintable(failure));
    QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));

    // A negative bound is not "no bound": it is the default.
    handler.setRequestTimeout(-1);
    QCOMPARE(handler.requestTimeout(), HTTPRequestHandler::DefaultRequestTimeout);
    handler.setRequestTimeout(0);
    QCOMPARE(handler.requestTimeout(), 0);
}

void TestHTTPRequestHandler::failures_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("refusals");
    QTest::addColumn<QString>("failure");

    QTest::newRow("ok") << QStringList{} << "" << false << "";
    QTest::newRow("a change needs an OK") << QStringList{} << "" << true << "unexpected answer: the camera did not say OK";
    QTest::newRow("web page") << QStringList{"--fault", "Image=html"} << "" << false << "unexpected answer: a web page";
    QTest::newRow("binary") << QStringList{"--fault", "Image=garbage"} << "" << false << "unexpected answer: binary data";
    QTest::newRow("error body of a list is no failure") << QStringList{"--fault", "Image=error"} << "" << false << "";
    QTest::newRow("error body of a change is one") << QStringList{"--fault", "Image=error"} << "" << true
                                                  << "camera refused the request: # Error: simulated failure";
    QTest::newRow("500") << QStringList{"--fault", "Image=status:500"} << "" << false << "HTTP 500";
    QTest::newRow("wrong password") << QStringList{"--auth", "basic", "--user", "root"} << "right" << false
                                    << "login refused";
    QTest::newRow("closed") << QStringList{"--fault", "Image=close"} << "" << false << "network error";
    // The parameter CGI answers 200 with a body; nothing else is a result.
    QTest::newRow("204") << QStringList{"--fault", "Image=status:204"} << "" << false << "HTTP 204";
    QTest::newRow("304") << QStringList{"--fault", "Image=status:304"} << "" << false << "HTTP 304";
    QTest::newRow("102 taken as the answer") << QStringList{"--fault", "Image=status:102"} << "" << false << "HTTP 102";
    QTest::newRow("interim 100, then the answer") << QStringList{"--fault", "Image=status:100"} << "" << false << "";
    QTest::newRow("empty body") << QStringList{"--fault", "Image=empty"} << "" << false << "unexpected answer: an empty reply";
    QTest::newRow("empty body of a change") << QStringList{"--fault", "Image=empty"} << "" << true
                                            << "unexpected answer: the camera did not say OK";
    // Not followed: the answer would be another host's. A closed loopback port.
    QTest::newRow("redirect") << QStringList{"--fault", "Image=redirect:127.0.0.1:1"} << "" << false
                              << "HTTP 302 Found: redirected to http://127.0.0.1:1/axis-cgi/admin/param.cgi?action=list&group=Image";
    QTest::newRow("1 GB announced") << QStringList{"--fault", "Image=length:1000000000"} << "" << false
                                    << "unexpected answer: a reply of more than 8 MiB";
    QTest::newRow("endless body") << QStringList{"--fault", "Image=endless"} << "" << false
                                  << "unexpected answer: a reply of more than 8 MiB";
    // The size shows only as the body streams: the limit itself, to the byte.
    const qint64 cap = HTTPRequestHandler::MaxReplySize;
    QTest::newRow("streamed body of the limit") << QStringList{"--fault", "Image=unsized:" + QString::number(cap)} << ""
                                                << false << "";
    QTest::newRow("streamed body a byte longer") << QStringList{"--fault", "Image=unsized:" + QString::number(cap + 1)} << ""
                                                 << false << "unexpected answer: a reply of more than 8 MiB";
}

void TestHTTPRequestHandler::failures()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, password);
    QFETCH(bool, refusals);
    QFETCH(QString, failure);

    CameraSim camera;
    QVERIFY(camera.start(arguments, password));
    PeakManager manager;
    HTTPRequestHandler handler;
    handler.init(camera.address(), QStringLiteral("wrong"), QStringLiteral("root"));
    QTest::ignoreMessage(QtDebugMsg, "Request sent");
    QNetworkReply *reply = handler.sendRequest(
        QUrl(QStringLiteral("http://root:wrong@%1/axis-cgi/admin/param.cgi?action=list&group=Image").arg(camera.address())),
        &manager);
    const QString result = HTTPRequestHandlerPrivate::replyFailure(reply, HTTPRequestHandlerPrivate::replyBody(reply), refusals);
    if (failure.isEmpty())
        QCOMPARE(result, QString());
    else
        QVERIFY2(result.startsWith(failure), qPrintable(result));
    QVERIFY(!result.contains("wrong"));
    // An endless body is cut off near the limit, not held on to: what arrives after the
    // limit is passed is at most what the network hands over in one go.
    const qint64 slack = 4 * 1024 * 1024;
    QVERIFY2(manager.peak <= HTTPRequestHandler::MaxReplySize + slack, qPrintable(QString::number(manager.peak)));
    delete reply;
}

// A chunk size that is no number ends a 200 with no body at all: no "no objects".
void TestHTTPRequestHandler::brokenChunkSize()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    connect(&server, &QTcpServer::newConnection, this, [&server] {
        QTcpSocket *socket = server.nextPendingConnection();
        connect(socket, &QTcpSocket::readyRead, socket, [socket] {
            if (socket->readAll().contains("\r\n\r\n"))
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n"
                              "zz\r\nMotion.M0.Name=x\n\r\n0\r\n\r\n");
        });
    });
    QNetworkAccessManager manager;
    HTTPRequestHandler handler;
    handler.init(QStringLiteral("127.0.0.1:%1").arg(server.serverPort()), QString(), QString());
    handler.setRequestTimeout(10000);
    QCOMPARE(handler.getAmount("Motion", &manager), 0);
    QSignalSpy failed(&handler, &HTTPRequestHandler::requestFailed);
    QCOMPARE(handler.getParams("Motion", &manager), QVector<Kestrune::strMap>());
    QCOMPARE(failed.count(), 1);
    QVERIFY2(failed.at(0).at(1).toString().startsWith("unexpected answer: an empty reply"), qPrintable(failed.at(0).at(1).toString()));
}

// One answer to a login challenge per request, and one retry with a new nonce: a camera
// that keeps asking gets "login refused" after a few requests, not thousands.
void TestHTTPRequestHandler::loginAttempts_data()
{
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("query");     // sent after one good request
    QTest::addColumn<QString>("failure");   // start of the failure; empty: none
    QTest::addColumn<int>("maxRequests");   // that the camera saw for it

    const QString list = QStringLiteral("action=list&group=Motion");
    const QString add = QStringLiteral("action=add&group=Motion&template=motion&Motion.M.Name=x");
    // The known nonce, an answer to the new challenge, one retry with the next stale one.
    QTest::newRow("stale nonce forever") << QStringList{"--fault", "group=Motion=stale"} << "right" << list << "login refused" << 3;
    // Only the request under test: the check of the camera's windows lists "Motion.*.Name".
    const QString motion = QStringLiteral("re:group=Motion(&|$)=");
    QTest::newRow("stale nonce forever, change") << QStringList{"--fault", motion + "stale"} << "right" << add
                                                 << "login refused" << 3;
    QTest::newRow("stale nonce once") << QStringList{"--fault", "group=Motion=stale*1"} << "right" << list << "" << 2;
    QTest::newRow("stale nonce twice, change") << QStringList{"--fault", "group=Motion=stale*2"} << "right" << add << "" << 3;
    QTest::newRow("wrong password") << QStringList{} << "wrong" << list << "login refused" << 2;
    // A change refused with a 401 was not applied, and says so.
    QTest::newRow("wrong password, change") << QStringList{} << "wrong" << add << "login refused" << 2;
    // A nonce that expires without "stale": answered once more, with the new nonce.
    QTest::newRow("nonce expired") << QStringList{"--fault", "group=Motion=expire*1"} << "right" << list << "" << 2;
    QTest::newRow("nonce expired, change") << QStringList{"--fault", "group=Motion=expire*1"} << "right" << add << "" << 2;
    QTest::newRow("nonce expires every time, change") << QStringList{"--fault", motion + "expire"} << "right" << add
                                                      << "login refused" << 2;
}

void TestHTTPRequestHandler::loginAttempts()
{
    QFETCH(QStringList, faults);
    QFETCH(QString, password);
    QFETCH(QString, query);
    QFETCH(QString, failure);
    QFETCH(int, maxRequests);

    CameraSim camera;
    QVERIFY(camera.start(QStringList{"--auth", "digest", "--user", "root"} + faults, QStringLiteral("right")));
    QNetworkAccessManager manager;
    HTTPRequestHandler handler;
    handler.init(camera.address(), password, QStringLiteral("root"));
    handler.setRequestTimeout(10000);
    // The first request logs in (or is refused); the one under test meets a known nonce.
    sendAndClassify(handler, manager, cgiUrl(camera, "action=list&group=Image"), false);
    camera.clearLog();

    const QString result = sendAndClassify(handler, manager, cgiUrl(camera, query), query.contains("action=add"));
    if (failure.isEmpty())
        QCOMPARE(result, QString());
    else
        QVERIFY2(result.startsWith(failure) && !result.contains("may have applied"), qPrintable(result));
    const QStringList requests = camera.requests();
    QVERIFY2(!requests.isEmpty() && requests.size() <= maxRequests, qPrintable(requests.join('\n')));
    for (const QString &request : requests)
        QCOMPARE(request, "/axis-cgi/admin/param.cgi?" + query);
    // A change goes in once, or not at all when it failed.
    if (query.contains("action=add")) {
        const QStringList windows = camera.list("Motion.*.Name", "root", "right");
        QCOMPARE(windows, failure.isEmpty() ? QStringList{"Motion.M0.Name=x"} : QStringList{"# Error: Error -1 getting param in group 'Motion.*.Name'"});
    }
}

void TestHTTPRequestHandler::cancelAbortsRequestInFlight()
{
    CameraSim camera;
    QVERIFY(camera.start({"--fault", "group=Hang=hang"}));
    QNetworkAccessManager manager;
    HTTPRequestHandler handler;
    handler.init(camera.address(), QString(), QString());
    QCOMPARE(handler.requestTimeout(), HTTPRequestHandler::DefaultRequestTimeout);
    QTimer::singleShot(100, &handler, [&handler] { handler.cancel(); });
    QElapsedTimer clock;
    clock.start();
    const QString failure = sendAndClassify(handler, manager, cgiUrl(camera, "action=list&group=Hang"), false);
    QCOMPARE(failure, QStringLiteral("cancelled"));
    QVERIFY2(clock.elapsed() < HTTPRequestHandler::DefaultRequestTimeout / 2, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(handler.isCancelled());
}

void TestHTTPRequestHandler::challenge_data()
{
    QTest::addColumn<QByteArray>("fields");
    QTest::addColumn<int>("scheme");
    QTest::addColumn<QByteArray>("realm");
    QTest::addColumn<QByteArray>("nonce");
    QTest::addColumn<QByteArray>("opaque");
    QTest::addColumn<bool>("qopAuth");
    QTest::addColumn<bool>("stale");
    QTest::addColumn<QString>("unsupported");

    const int none = int(HttpChallenge::Scheme::None);
    const int basic = int(HttpChallenge::Scheme::Basic);
    const int digest = int(HttpChallenge::Scheme::Digest);
    QTest::newRow("basic") << QByteArray("Basic realm=\"kestrune-camera\", charset=\"UTF-8\"") << basic
                           << QByteArray("kestrune-camera") << QByteArray() << QByteArray() << false << false << "";
    QTest::newRow("digest") << QByteArray("Digest realm=\"r\", nonce=\"n1\", opaque=\"o\", qop=\"auth\", algorithm=MD5")
                            << digest << QByteArray("r") << QByteArray("n1") << QByteArray("o") << true << false << "";
    QTest::newRow("stale, unquoted") << QByteArray("digest realm=r,nonce=n2,stale=TRUE,qop=auth") << digest << QByteArray("r")
                                     << QByteArray("n2") << QByteArray() << true << true << "";
    QTest::newRow("qop list") << QByteArray("Digest qop=\"auth-int, auth\", realm=\"r\", nonce=\"n\"") << digest
                              << QByteArray("r") << QByteArray("n") << QByteArray() << true << false << "";
    QTest::newRow("no qop") << QByteArray("Digest realm=\"r\", nonce=\"n\"") << digest << QByteArray("r") << QByteArray("n")
                            << QByteArray() << false << false << "";
    QTest::newRow("escaped quote and comma") << QByteArray("Digest realm=\"a \\\"b\\\", c\", nonce=\"n\"") << digest
                                             << QByteArray("a \"b\", c") << QByteArray("n") << QByteArray() << false
                                             << false << "";
    QTest::newRow("digest before basic") << QByteArray("Basic realm=\"b\", Digest realm=\"d\", nonce=\"n\", qop=\"auth\"")
                                         << digest << QByteArray("d") << QByteArray("n") << QByteArray() << true << false << "";
    QTest::newRow("sha-256 only") << QByteArray("Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256, qop=\"auth\"") << none
                                  << QByteArray() << QByteArray() << QByteArray() << false << false
                                  << "Digest with algorithm SHA-256";
    QTest::newRow("sha-256, then md5") << QByteArray("Digest realm=\"r\", nonce=\"s\", algorithm=SHA-256, Digest realm=\"r\", "
                                                     "nonce=\"m\", algorithm=MD5")
                                       << digest << QByteArray("r") << QByteArray("m") << QByteArray() << false << false << "";
    QTest::newRow("sha-256 or basic") << QByteArray("Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256, Basic realm=\"b\"")
                                      << basic << QByteArray("b") << QByteArray() << QByteArray() << false << false << "";
    QTest::newRow("auth-int only") << QByteArray("Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\"") << none << QByteArray()
                                   << QByteArray() << QByteArray() << false << false << "Digest with qop auth-int";
    QTest::newRow("other schemes") << QByteArray("Bearer realm=\"x\", Negotiate") << none << QByteArray() << QByteArray()
                                   << QByteArray() << false << false << "bearer, negotiate";
    QTest::newRow("nothing") << QByteArray() << none << QByteArray() << QByteArray() << QByteArray() << false << false
                             << "no scheme at all";
}

void TestHTTPRequestHandler::challenge()
{
    QFETCH(QByteArray, fields);
    const HttpChallenge challenge = HttpChallenge::parse(fields);
    QTEST(int(challenge.scheme), "scheme");
    QTEST(challenge.realm, "realm");
    QTEST(challenge.nonce, "nonce");
    QTEST(challenge.opaque, "opaque");
    QTEST(challenge.qopAuth, "qopAuth");
    QTEST(challenge.stale, "stale");
    QTEST(challenge.unsupported, "unsupported");
}

void TestHTTPRequestHandler::authorization_data()
{
    QTest::addColumn<QByteArray>("fields");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("uri");
    QTest::addColumn<QByteArray>("authorization");

    // The worked example of the Digest standard, and of Basic.
    QTest::newRow("digest")
        << QByteArray("Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
                      "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"")
        << "Mufasa" << "Circle Of Life" << QByteArray("/dir/index.html")
        << QByteArray("Digest username=\"Mufasa\", realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
                      "uri=\"/dir/index.html\", qop=auth, nc=00000001, cnonce=\"0a4f113b\", "
                      "response=\"6629fae49393a05397450978507c4ef1\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
    const auto md5 = [](const QByteArray &text) { return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex(); };
    QTest::newRow("digest without qop")
        << QByteArray("Digest realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", algorithm=MD5")
        << "Mufasa" << "Circle Of Life" << QByteArray("/dir/index.html")
        << "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
           "uri=\"/dir/index.html\", response=\""
               + md5(md5("Mufasa:testrealm@host.com:Circle Of Life") + ":dcd98b7102dd2f0e8b11d0f600bfb0c093:"
                     + md5("GET:/dir/index.html"))
               + "\", algorithm=MD5";
    // A quote or backslash in the user name is escaped, the hash taken over the name itself.
    QTest::newRow("digest, quote in user name")
        << QByteArray("Digest realm=\"r\", nonce=\"n\", qop=\"auth\"") << "a\"b\\c" << "p" << QByteArray("/x?a=%C3%A9")
        << QByteArray("Digest username=\"a\\\"b\\\\c\", realm=\"r\", nonce=\"n\", uri=\"/x?a=%C3%A9\", qop=auth, nc=00000001, "
                      "cnonce=\"0a4f113b\", response=\"")
               + QCryptographicHash::hash(QCryptographicHash::hash("a\"b\\c:r:p", QCryptographicHash::Md5).toHex()
                                              + ":n:00000001:0a4f113b:auth:"
                                              + QCryptographicHash::hash("GET:/x?a=%C3%A9", QCryptographicHash::Md5).toHex(),
                                          QCryptographicHash::Md5)
                     .toHex()
               + "\"";
    QTest::newRow("basic") << QByteArray("Basic realm=\"WallyWorld\"") << "Aladdin" << "open sesame" << QByteArray("/")
                           << QByteArray("Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    QTest::newRow("basic, utf-8") << QByteArray("Basic realm=\"r\"") << QString::fromUtf8("é") << QString::fromUtf8("日:@")
                                  << QByteArray("/") << "Basic " + QByteArray("\xc3\xa9:\xe6\x97\xa5:@").toBase64();
}

void TestHTTPRequestHandler::authorization()
{
    QFETCH(QByteArray, fields);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QByteArray, uri);
    HttpLogin login;
    login.learn(HttpChallenge::parse(fields));
    QTEST(login.authorization("GET", uri, user, password, "0a4f113b"), "authorization");
}

// Every request with a nonce counts on; a new nonce counts from one; client nonces differ.
void TestHTTPRequestHandler::nonceCount()
{
    HttpLogin login;
    QVERIFY(login.authorization("GET", "/", "u", "p").isEmpty());
    login.learn(HttpChallenge::parse("Digest realm=\"r\", nonce=\"a\", qop=\"auth\""));
    const QByteArray first = login.authorization("GET", "/", "u", "p");
    const QByteArray second = login.authorization("GET", "/", "u", "p");
    QVERIFY2(first.contains("nc=00000001,"), first.constData());
    QVERIFY2(second.contains("nc=00000002,"), second.constData());
    const QRegularExpression cnonce(QStringLiteral("cnonce=\"([0-9a-f]{16,})\""));
    QVERIFY(cnonce.match(QString::fromLatin1(first)).hasMatch());
    QVERIFY(cnonce.match(QString::fromLatin1(first)).captured(1) != cnonce.match(QString::fromLatin1(second)).captured(1));
    login.learn(HttpChallenge::parse("Digest realm=\"r\", nonce=\"b\", qop=\"auth\", stale=true"));
    QVERIFY(login.authorization("GET", "/", "u", "p").contains("nc=00000001,"));
    login.forget();
    QCOMPARE(login.scheme(), HttpChallenge::Scheme::None);
}

void TestHTTPRequestHandler::logins_data()
{
    QTest::addColumn<QString>("auth");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("given");  // the password the handler sends
    QTest::addColumn<QString>("failure"); // start of the failure; empty: none

    const QString utf8User = QString::fromUtf8("J\u00f6rg");
    const QString utf8Password = QString::fromUtf8("\u65e5\u672c:@\u00e9");
    for (const QString &auth : QStringList{"basic", "digest"}) {
        const QByteArray a = auth.toLatin1();
        QTest::newRow(a + ", right") << auth << "root" << "secret" << "secret" << "";
        QTest::newRow(a + ", wrong") << auth << "root" << "secret" << "wrong" << "login refused";
        QTest::newRow(a + ", none given") << auth << "root" << "secret" << "" << "login refused";
        QTest::newRow(a + ", \":\" and \"@\" in the password") << auth << "root" << "a:b@c" << "a:b@c" << "";
        QTest::newRow(a + ", beyond Latin-1") << auth << utf8User << utf8Password << utf8Password << "";
        QTest::newRow(a + ", beyond Latin-1, wrong") << auth << utf8User << utf8Password << "x" << "login refused";
    }
    // Basic cannot tell a ":" in the user name from the one before the password.
    QTest::newRow("digest, \":\" and \"@\" in the user name") << "digest" << "us:e@r" << "pw" << "pw" << "";
}

void TestHTTPRequestHandler::logins()
{
    QFETCH(QString, auth);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, given);
    QFETCH(QString, failure);

    CameraSim camera;
    QVERIFY(camera.start({"--auth", auth, "--user", user}, password));
    QNetworkAccessManager manager;
    HTTPRequestHandler handler;
    handler.init(camera.address(), given, given.isEmpty() ? QString() : user);
    handler.setRequestTimeout(10000);
    QTest::ignoreMessage(QtDebugMsg, "Request sent");
    for (int i = 0; i < 2; ++i) {
        const QString result = sendAndClassify(handler, manager, cgiUrl(camera, "action=list&group=Image"), false);
        if (failure.isEmpty())
            QCOMPARE(result, QString());
        else
            QVERIFY2(result.startsWith(failure), qPrintable(result));
        QVERIFY(given.isEmpty() || !result.contains(given));
    }
    const auto log = camera.log();
    QVERIFY(!log.isEmpty());
    QCOMPARE(log.last().status, failure.isEmpty() ? 200 : 401);
    if (!given.isEmpty())
        QCOMPARE(log.last().user, user);
    // Without credentials, nothing is tried twice; with wrong ones, a request costs at most two.
    QVERIFY2(log.size() <= (given.isEmpty() ? 2 : 4), qPrintable(camera.requests().join('\n')));
    QCOMPARE(handler.authenticationScheme(),
             auth == "basic" ? HTTPRequestHandler::AuthenticationScheme::Basic : HTTPRequestHandler::AuthenticationScheme::Digest);
}

// Once the camera's login is known, every request carries it: one round trip each.
void TestHTTPRequestHandler::preemptiveLogin_data()
{
    QTest::addColumn<QString>("auth");
    QTest::addColumn<QStringList>("extra");
    QTest::newRow("basic") << "basic" << QStringList{};
    QTest::newRow("digest") << "digest" << QStringList{};
    // The nonce runs out every third request: the stale answer costs one more each time.
    QTest::newRow("digest, three uses a nonce") << "digest" << QStringList{"--nonce-uses", "3"};
}

void TestHTTPRequestHandler::preemptiveLogin()
{
    QFETCH(QString, auth);
    QFETCH(QStringList, extra);
    CameraSim camera;
    QVERIFY(camera.start(QStringList{"--auth", auth, "--user", "root"} + extra, "pw"));
    QNetworkAccessManager manager;
    HTTPRequestHandler handler;
    handler.init(camera.address(), "pw", "root");
    QTest::ignoreMessage(QtDebugMsg, "Request sent");
    // A query as encoded on the request line: the Digest uri must be that very target.
    const QStringList queries = {"action=list&group=Image", "action=list&group=Motion&x=%C3%A9%20%2F+a",
                                 "action=add&group=Motion&template=motion&Motion.M.Name=a%20%C3%A9"};
    const int requests = 12;
    for (int i = 0; i < requests; ++i) {
        const QString query = queries.at(i % queries.size());
        QCOMPARE(sendAndClassify(handler, manager, cgiUrl(camera, query), query.contains("action=add")), QString());
    }
    int unauthorized = 0;
    int answered = 0;
    for (const auto &entry : camera.log()) {
        unauthorized += entry.status == 401;
        answered += entry.status == 200;
    }
    QCOMPARE(answered, requests);
    if (extra.isEmpty())
        QCOMPARE(unauthorized, 1);
    else
        QVERIFY2(unauthorized >= 2 && unauthorized <= 1 + requests / 3, qPrintable(camera.requests().join('\n')));
    QCOMPARE(camera.list("Motion.*.Name", "root", "pw").size(), requests / queries.size());
}

// The library reads the camera's challenge itself: the network stack ends the reply with
// the 401 and its header, and sends nothing again on its own.
void TestHTTPRequestHandler::challengeReachesLibrary()
{
    CameraSim camera;
    QVERIFY(camera.start({"--auth", "digest", "--user", "root"}, "pw"));
    QNetworkAccessManager manager;
    int asked = 0;
    connect(&manager, &QNetworkAccessManager::authenticationRequired, this, [&asked] { ++asked; });
    HTTPRequestHandler handler;
    handler.init(camera.address(), QString(), QString());
    QTest::ignoreMessage(QtDebugMsg, "Request sent");
    QNetworkReply *reply = handler.sendRequest(cgiUrl(camera, "action=list&group=Image"), &manager);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 401);
    QVERIFY2(reply->rawHeader("WWW-Authenticate").startsWith("Digest "), reply->rawHeader("WWW-Authenticate").constData());
    QVERIFY(HTTPRequestHandlerPrivate::replyFailure(reply, HTTPRequestHandlerPrivate::replyBody(reply), false).startsWith("login refused (HTTP 401"));
    QVERIFY(reply->request().rawHeader("Authorization").isEmpty());
    HTTPRequestHandlerPrivate::release(reply);
    QCOMPARE(camera.log().size(), 1);
    QCOMPARE(handler.authenticationScheme(), HTTPRequestHandler::AuthenticationScheme::Digest);
    QCOMPARE(asked, 1); // the manager still tells its host; nobody answered
}

// The manager never learns the credentials: a host's own request to the camera through it
// carries none, on a connection the library used or a new one.
void TestHTTPRequestHandler::managerKeepsNoCredentials()
{
    for (const QString &auth : QStringList{"basic", "digest"}) {
        CameraSim camera;
        QVERIFY(camera.start({"--auth", auth, "--user", "root"}, "pw"));
        QNetworkAccessManager manager;
        HTTPRequestHandler handler;
        handler.init(camera.address(), "pw", "root");
        QTest::ignoreMessage(QtDebugMsg, "Request sent");
        QCOMPARE(sendAndClassify(handler, manager, cgiUrl(camera, "action=list&group=Image"), false), QString());
        QCOMPARE(sendAndClassify(handler, manager, cgiUrl(camera, "action=list&group=Image"), false), QString());
        camera.clearLog();
        QNetworkReply *own = manager.get(QNetworkRequest(cgiUrl(camera, "action=list&group=Image")));
        QSignalSpy done(own, &QNetworkReply::finished);
        QVERIFY(done.wait(10000));
        QCOMPARE(own->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 401);
        delete own;
        const auto log = camera.log();
        QCOMPARE(log.size(), 1);
        QCOMPARE(log.first().user, QStringLiteral("-"));
    }
}

// A host that answers every login question of its manager, the library's replies too:
// the network stack still leaves the answer to the library, so a change goes out once
// with the library's credentials and succeeds.
void TestHTTPRequestHandler::hostAnswersChallenge()
{
    CameraSim camera;
    QVERIFY(camera.start({"--auth", "digest", "--user", "root"}, "pw"));
    QNetworkAccessManager manager;
    connect(&manager, &QNetworkAccessManager::authenticationRequired, this, [](QNetworkReply *, QAuthenticator *authenticator) {
        authenticator->setUser(QStringLiteral("host"));
        authenticator->setPassword(QStringLiteral("other"));
    });
    HTTPRequestHandler handler;
    handler.init(camera.address(), "pw", "root");
    QTest::ignoreMessage(QtDebugMsg, "Request sent");
    const QString add = QStringLiteral("action=add&group=Motion&template=motion&Motion.M.Name=x");
    QCOMPARE(sendAndClassify(handler, manager, cgiUrl(camera, add), true), QString());
    QCOMPARE(camera.list("Motion.*.Name", "root", "pw"), QStringList{"Motion.M0.Name=x"});
    for (const auto &entry : camera.log())
        QVERIFY2(entry.user != QLatin1String("host"), qPrintable(entry.request));
}

// A camera that asks only for what the library does not speak: one request, and a text
// that says what it asked for.
void TestHTTPRequestHandler::unsupportedLogin_data()
{
    QTest::addColumn<QByteArray>("challenge");
    QTest::addColumn<QString>("failure");
    QTest::newRow("sha-256") << QByteArray("Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256, qop=\"auth\"")
                             << "login refused: the camera asks for Digest with algorithm SHA-256, which the library cannot answer";
    QTest::newRow("md5-sess") << QByteArray("Digest realm=\"r\", nonce=\"n\", algorithm=MD5-sess, qop=\"auth\"")
                              << "login refused: the camera asks for Digest with algorithm MD5-sess";
    QTest::newRow("bearer") << QByteArray("Bearer realm=\"r\"") << "login refused: the camera asks for bearer";
    QTest::newRow("no challenge") << QByteArray() << "login refused: the camera asks for no scheme at all";
}

void TestHTTPRequestHandler::unsupportedLogin()
{
    QFETCH(QByteArray, challenge);
    QFETCH(QString, failure);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    int requests = 0;
    connect(&server, &QTcpServer::newConnection, this, [&server, &requests, challenge] {
        QTcpSocket *socket = server.nextPendingConnection();
        connect(socket, &QTcpSocket::readyRead, socket, [socket, &requests, challenge] {
            if (!socket->readAll().contains("\r\n\r\n"))
                return;
            ++requests;
            QByteArray answer = "HTTP/1.1 401 Unauthorized\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n";
            if (!challenge.isEmpty())
                answer += "WWW-Authenticate: " + challenge + "\r\n";
            socket->write(answer + "\r\nno");
        });
    });
    QNetworkAccessManager manager;
    HTTPRequestHandler handler;
    handler.init(QStringLiteral("127.0.0.1:%1").arg(server.serverPort()), "pw", "root");
    handler.setRequestTimeout(10000);
    QTest::ignoreMessage(QtDebugMsg, "Request sent");
    const QString result = sendAndClassify(handler, manager,
                                           QUrl(QStringLiteral("http://127.0.0.1:%1/axis-cgi/admin/param.cgi?action=list&group=Image")
                                                    .arg(server.serverPort())),
                                           false);
    QVERIFY2(result.startsWith(failure), qPrintable(result));
    QCOMPARE(requests, 1);
}

// The host hears of the scheme before a password goes out with it, and may stop it.
void TestHTTPRequestHandler::schemeSignal()
{
    CameraSim camera;
    QVERIFY(camera.start({"--auth", "basic", "--user", "root"}, "pw"));
    QNetworkAccessManager manager;
    HTTPRequestHandler handler;
    handler.init(camera.address(), "pw", "root");
    QSignalSpy schemes(&handler, &HTTPRequestHandler::authenticationSchemeChanged);
    int logBefore = -1;
    connect(&handler, &HTTPRequestHandler::authenticationSchemeChanged, this, [&] {
        logBefore = int(camera.log().size());
        handler.cancel();
    });
    QTest::ignoreMessage(QtDebugMsg, "Request sent");
    const QString change = QStringLiteral("action=add&group=Motion&template=motion&Motion.M.Name=x");
    const QString result = sendAndClassify(handler, manager, cgiUrl(camera, change), true);
    QVERIFY2(result.startsWith("cancelled") && !result.contains("may have applied"), qPrintable(result));
    QCOMPARE(schemes.count(), 1);
    QCOMPARE(schemes.first().first().value<HTTPRequestHandler::AuthenticationScheme>(), HTTPRequestHandler::AuthenticationScheme::Basic);
    QCOMPARE(logBefore, 1);
    QCOMPARE(camera.log().size(), 1);
    QCOMPARE(camera.log().first().user, QStringLiteral("-"));

    // Let go: the scheme is known now, so the next request carries the login at once and
    // nothing is emitted again.
    disconnect(&handler, &HTTPRequestHandler::authenticationSchemeChanged, this, nullptr);
    handler.resume();
    QCOMPARE(sendAndClassify(handler, manager, cgiUrl(camera, change), true), QString());
    QCOMPARE(schemes.count(), 1);
    QCOMPARE(camera.log().size(), 2);
}

QTEST_GUILESS_MAIN(TestHTTPRequestHandler)
#include "tst_httprequesthandler.moc"
