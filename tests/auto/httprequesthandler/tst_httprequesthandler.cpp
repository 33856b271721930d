#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include "camerasim.h"
#include <Kestrune/httprequesthandler.h>

#include "httprequesthandler_p.h"
#include "reply_p.h"

using Kestrune::HTTPRequestHandler;
using Kestrune::HTTPRequestHandlerPrivate;
namespace Reply = Kestrune::Reply;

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
    const QString failure = handler.replyFailure(reply, HTTPRequestHandler::replyBody(reply), change);
    HTTPRequestHandler::release(reply);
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
    // Long enough for the other request to be done first on a slow machine.
    QVERIFY(camera.start({"--fault", "group=Slow=delay:2000"}));
    QNetworkAccessManager manager;
    HTTPRequestHandler handler;
    handler.init(camera.address(), QString(), QString());

    // Another request of the host on the same manager finishes first.
    QNetworkReply *other = manager.get(QNetworkRequest(
        QUrl(QStringLiteral("http://%1/axis-cgi/admin/param.cgi?action=list&group=Image").arg(camera.address()))));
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
    QVERIFY(handler.replyFailure(reply, QByteArray(), false).startsWith("camera did not answer"));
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
}

void TestHTTPRequestHandler::failures()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, password);
    QFETCH(bool, refusals);
    QFETCH(QString, failure);

    CameraSim camera;
    QVERIFY(camera.start(arguments, password));
    QNetworkAccessManager manager;
    HTTPRequestHandler handler;
    handler.init(camera.address(), QStringLiteral("wrong"), QStringLiteral("root"));
    QTest::ignoreMessage(QtDebugMsg, "Request sent");
    QNetworkReply *reply = handler.sendRequest(
        QUrl(QStringLiteral("http://root:wrong@%1/axis-cgi/admin/param.cgi?action=list&group=Image").arg(camera.address())),
        &manager);
    const QString result = handler.replyFailure(reply, HTTPRequestHandler::replyBody(reply), refusals);
    if (failure.isEmpty())
        QCOMPARE(result, QString());
    else
        QVERIFY2(result.startsWith(failure), qPrintable(result));
    QVERIFY(!result.contains("wrong"));
    QVERIFY(reply->bytesAvailable() <= HTTPRequestHandler::MaxReplySize);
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
    QTest::addColumn<QString>("failure");   // start of the failure; "*": any; empty: none
    QTest::addColumn<int>("maxRequests");   // that the camera saw for it

    const QString list = QStringLiteral("action=list&group=Motion");
    const QString add = QStringLiteral("action=add&group=Motion&template=motion&Motion.M.Name=x");
    QTest::newRow("stale nonce forever") << QStringList{"--fault", "group=Motion=stale"} << "right" << list << "login refused" << 4;
    QTest::newRow("wrong password") << QStringList{} << "wrong" << list << "login refused" << 3;
    // Here the network stack answers the challenge from its own cache and wants to send
    // the change again: the library cannot tell that from a dropped connection, so it
    // refuses, and the change fails unapplied.
    QTest::newRow("wrong password, change") << QStringList{} << "wrong" << add << "*" << 2;
    // A nonce that expires without "stale": answered once more, with the new nonce.
    QTest::newRow("nonce expired") << QStringList{"--fault", "group=Motion=expire*1"} << "right" << list << "" << 2;
    QTest::newRow("nonce expired, change") << QStringList{"--fault", "group=Motion=expire*1"} << "right" << add << "" << 2;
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
        QVERIFY2(failure == "*" ? !result.isEmpty() : result.startsWith(failure), qPrintable(result));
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

QTEST_GUILESS_MAIN(TestHTTPRequestHandler)
#include "tst_httprequesthandler.moc"
