#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include "camerasim.h"
#include "testutil.h"

namespace {

const QByteArray Cgi = "/axis-cgi/admin/param.cgi";
const QString Password = QStringLiteral("s3cret");

Parameters twoWindows()
{
    return {{"Image.I0.Appearance.Resolution", "1920x1080"},
            {"Motion.M0.Name", "front_door"},
            {"Motion.M1.Name", "back_yard"}};
}

QByteArray get(const QByteArray &target, const QByteArray &headers = QByteArray(),
               const QByteArray &version = "HTTP/1.1")
{
    return "GET " + target + ' ' + version + "\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

struct Reply
{
    int status = 0;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArray header(const QByteArray &name) const
    {
        for (const auto &field : headers) {
            if (field.first.compare(name, Qt::CaseInsensitive) == 0)
                return field.second;
        }
        return QByteArray();
    }
    bool has(const QByteArray &name) const
    {
        return std::any_of(headers.cbegin(), headers.cend(),
                           [&name](const auto &field) { return field.first.compare(name, Qt::CaseInsensitive) == 0; });
    }
};

// The replies in a stream of bytes, framed the way HTTP frames them; a
// reply without a length runs to the end. Stops at the first incomplete one.
QList<Reply> parseReplies(QByteArray bytes)
{
    QList<Reply> replies;
    for (;;) {
        const qsizetype end = bytes.indexOf("\r\n\r\n");
        if (end < 0)
            return replies;
        QList<QByteArray> lines = bytes.left(end).split('\n');
        bytes.remove(0, end + 4);
        Reply reply;
        reply.status = lines.takeFirst().split(' ').value(1).toInt();
        for (const QByteArray &line : lines) {
            const QByteArray trimmed = line.trimmed();
            const qsizetype colon = trimmed.indexOf(':');
            reply.headers.append({trimmed.left(colon), trimmed.mid(colon + 1).trimmed()});
        }
        const bool bodiless = reply.status < 200 || reply.status == 204 || reply.status == 304;
        if (!bodiless) {
            if (!reply.has("Content-Length")) {
                reply.body = bytes;
                replies.append(reply);
                return replies;
            }
            const qsizetype length = reply.header("Content-Length").toLongLong();
            if (bytes.size() < length)
                return replies;
            reply.body = bytes.left(length);
            bytes.remove(0, length);
        }
        replies.append(reply);
    }
}

// A raw connection to the camera.
class Connection
{
public:
    explicit Connection(int port)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, quint16(port));
        m_socket.waitForConnected(10000);
    }
    bool isConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    void send(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        m_socket.waitForBytesWritten(10000);
    }
    // Reads until COUNT replies are whole (not counting interim ones), the
    // camera closes, or the wait runs out.
    QList<Reply> replies(int count, int waitMs = 10000)
    {
        QDeadlineTimer deadline(waitMs);
        for (;;) {
            m_received += m_socket.readAll();
            const QList<Reply> got = parseReplies(m_received);
            const auto finals = std::count_if(got.cbegin(), got.cend(), [](const Reply &r) { return r.status >= 200; });
            if (finals >= count || deadline.hasExpired())
                return got;
            if (!m_socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))
                && m_socket.state() != QAbstractSocket::ConnectedState) {
                m_received += m_socket.readAll();
                return parseReplies(m_received);
            }
        }
    }
    // The next final reply not returned before; status 0 if none came.
    Reply next(int waitMs = 10000)
    {
        QList<Reply> finals = replies(m_consumed + 1, waitMs);
        finals.removeIf([](const Reply &r) { return r.status < 200; });
        return m_consumed < finals.size() ? finals.at(m_consumed++) : Reply();
    }
    // Reads until the camera closes or the wait runs out; true if it closed.
    bool waitForClose(int waitMs = 10000)
    {
        QDeadlineTimer deadline(waitMs);
        while (m_socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
            m_socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
            m_received += m_socket.readAll();
        }
        m_received += m_socket.readAll();
        return m_socket.state() != QAbstractSocket::ConnectedState;
    }
    // Reads until at least BYTES came in or the wait runs out.
    void readAtLeast(qint64 bytes, int waitMs = 20000)
    {
        QDeadlineTimer deadline(waitMs);
        while (m_received.size() < bytes && !deadline.hasExpired()) {
            m_socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
            m_received += m_socket.readAll();
        }
    }
    const QByteArray &received() const { return m_received; }
    QTcpSocket &socket() { return m_socket; }

private:
    QTcpSocket m_socket;
    QByteArray m_received;
    int m_consumed = 0;
};

QByteArray quoted(const QByteArray &challenge, const char *field)
{
    const QRegularExpression pattern(QStringLiteral("%1=\"([^\"]*)\"").arg(QLatin1String(field)));
    return pattern.match(QString::fromLatin1(challenge)).captured(1).toLatin1();
}

QByteArray md5(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

// A Digest Authorization header as a client makes it from a challenge.
QByteArray digest(const QByteArray &challenge, const QByteArray &target, int count,
                  const QByteArray &password = Password.toUtf8(), const QByteArray &user = "root")
{
    const QByteArray realm = quoted(challenge, "realm");
    const QByteArray nonce = quoted(challenge, "nonce");
    const QByteArray nc = QByteArray::number(count, 16).rightJustified(8, '0');
    const QByteArray cnonce = "0a4f113b";
    const QByteArray response = md5(md5(user + ':' + realm + ':' + password) + ':' + nonce + ':' + nc + ':' + cnonce
                                    + ":auth:" + md5("GET:" + target));
    return "Authorization: Digest username=\"" + user + "\", realm=\"" + realm + "\", nonce=\"" + nonce + "\", uri=\""
        + target + "\", qop=auth, nc=" + nc + ", cnonce=\"" + cnonce + "\", response=\"" + response + "\"\r\n";
}

// The challenge of a camera, from a request without credentials.
QByteArray challengeOf(Connection &connection, const QByteArray &target)
{
    connection.send(get(target));
    return connection.next().header("WWW-Authenticate");
}

} // namespace

class TestCameraServer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { installRecordingHandler(); }
    void framedFaults_data();
    void framedFaults();
    void applyThenClose();
    void trickle();
    void endlessBody();
    void hugeLength();
    void staleLoop();
    void expireWithoutStale();
    void faultsFromStateFile();

private:
    bool startCamera(CameraSim &camera, const QStringList &arguments, const QString &password = QString());
    QTemporaryDir m_dir;
};

bool TestCameraServer::startCamera(CameraSim &camera, const QStringList &arguments, const QString &password)
{
    const QString state = m_dir.filePath(QStringLiteral("state-%1.json").arg(QTest::currentDataTag()));
    return writeCameraState(state, twoWindows()) && camera.start(QStringList{"--state", state} + arguments, password);
}

// Faults whose answer is whole and framed: each is spoilt once, and the
// request after it on the same connection must still be read right.
void TestCameraServer::framedFaults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QList<int>>("statuses"); // of every reply, interim ones included
    QTest::addColumn<QByteArray>("body");     // of the first final reply
    QTest::addColumn<QByteArray>("header");   // "Name: value" the first reply must carry, if any

    const QByteArray window = "Motion.M0.Name=front_door\n";
    QTest::newRow("204") << "group=Motion.M0.Name=status:204*1" << QList<int>{204, 200} << QByteArray() << QByteArray();
    QTest::newRow("304") << "group=Motion.M0.Name=status:304*1" << QList<int>{304, 200} << QByteArray() << QByteArray();
    QTest::newRow("102 then the answer") << "group=Motion.M0.Name=status:102*1" << QList<int>{102, 200, 200} << window
                                        << QByteArray();
    QTest::newRow("100 then the answer") << "group=Motion.M0.Name=status:100*1" << QList<int>{100, 200, 200} << window
                                        << QByteArray();
    QTest::newRow("empty 200") << "group=Motion.M0.Name=empty*1" << QList<int>{200, 200} << QByteArray()
                               << QByteArray("Content-Length: 0");
    QTest::newRow("redirect") << "group=Motion.M0.Name=redirect:127.0.0.2:9*1" << QList<int>{302, 200}
                              << QByteArray("Moved\n")
                              << QByteArray("Location: http://127.0.0.2:9" + Cgi + "?action=list&group=Motion.M0.Name");
    QTest::newRow("redirect to IPv6 loopback") << "group=Motion.M0.Name=redirect:[::1]:9*1" << QList<int>{302, 200}
                                               << QByteArray("Moved\n")
                                               << QByteArray("Location: http://[::1]:9" + Cgi + "?action=list&group=Motion.M0.Name");
    QTest::newRow("503") << "group=Motion.M0.Name=status:503*1" << QList<int>{503, 200}
                         << QByteArray("Simulated failure 503\n") << QByteArray();
}

void TestCameraServer::framedFaults()
{
    QFETCH(QString, fault);
    QFETCH(QList<int>, statuses);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, header);
    CameraSim camera;
    QVERIFY(startCamera(camera, {"--fault", fault}));
    Connection connection(camera.port());
    QVERIFY(connection.isConnected());
    const QByteArray target = Cgi + "?action=list&group=Motion.M0.Name";
    // Both at once: the second must not be taken for part of the first.
    connection.send(get(target) + get(target));
    const QList<Reply> replies = connection.replies(2);
    QList<int> actual;
    for (const Reply &reply : replies)
        actual.append(reply.status);
    QCOMPARE(actual, statuses);
    const auto first = std::find_if(replies.cbegin(), replies.cend(), [](const Reply &r) { return r.status >= 200; });
    QCOMPARE(first->body, body);
    if (first->status == 204 || first->status == 304)
        QVERIFY(!first->has("Content-Length"));
    if (!header.isEmpty())
        QCOMPARE(first->header(header.left(header.indexOf(':'))), header.mid(header.indexOf(':') + 1).trimmed());
    QCOMPARE(replies.last().body, QByteArray("Motion.M0.Name=front_door\n"));
    QVERIFY(connection.isConnected());
}

// The change is made, the answer never comes: the client cannot know.
void TestCameraServer::applyThenClose()
{
    CameraSim camera;
    QVERIFY(startCamera(camera, {"--fault", "action=add=applyclose*1"}));
    Connection connection(camera.port());
    connection.send(get(Cgi + "?action=add&group=Motion&template=motion&Motion.M.Name=gate"));
    QVERIFY(connection.waitForClose());
    QCOMPARE(connection.received(), QByteArray());
    QCOMPARE(camera.list("Motion.*.Name"),
             (QStringList{"Motion.M0.Name=front_door", "Motion.M1.Name=back_yard", "Motion.M2.Name=gate"}));
    QCOMPARE(camera.log().first().status, 0);

    // Used up: the next add is answered.
    Connection again(camera.port());
    again.send(get(Cgi + "?action=add&group=Motion&template=motion&Motion.M.Name=shed"));
    const QList<Reply> replies = again.replies(1);
    QCOMPARE(replies.size(), 1);
    QCOMPARE(replies.first().body, QByteArray("M3 OK\n"));
}

void TestCameraServer::trickle()
{
    CameraSim camera;
    QVERIFY(startCamera(camera, {"--fault", "group=Motion.M0.Name=trickle:40"}));
    Connection connection(camera.port());
    QElapsedTimer clock;
    clock.start();
    connection.send(get(Cgi + "?action=list&group=Motion.M0.Name"));
    int reads = 0;
    QByteArray bytes;
    QDeadlineTimer deadline(20000);
    while (parseReplies(bytes).isEmpty() && !deadline.hasExpired()) {
        if (connection.socket().waitForReadyRead(1000)) {
            bytes += connection.socket().readAll();
            ++reads;
        }
    }
    const QList<Reply> replies = parseReplies(bytes);
    QCOMPARE(replies.size(), 1);
    QCOMPARE(replies.first().body, QByteArray("Motion.M0.Name=front_door\n"));
    QCOMPARE(replies.first().header("Content-Length"), QByteArray("26"));
    // 26 bytes at 40 ms each cannot come sooner than a second, nor all in one piece.
    QVERIFY2(clock.elapsed() >= 25 * 40, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(reads > 2);
    QVERIFY(connection.isConnected());
}

void TestCameraServer::endlessBody()
{
    CameraSim camera;
    QVERIFY(startCamera(camera, {"--fault", "action=list=endless"}));
    Connection connection(camera.port());
    connection.send(get(Cgi + "?action=list&group=Motion"));
    connection.readAtLeast(8 * 1024 * 1024);
    const QByteArray &bytes = connection.received();
    QVERIFY(bytes.size() >= 8 * 1024 * 1024);
    const QByteArray head = bytes.left(bytes.indexOf("\r\n\r\n"));
    QVERIFY(head.startsWith("HTTP/1.1 200 OK\r\n"));
    QVERIFY(!head.contains("Content-Length"));
    QVERIFY(bytes.mid(head.size() + 4, 40).startsWith("Motion.M000000000.Name=window_000000000\n"));
    QVERIFY(connection.isConnected());
}

// A gigabyte announced, a few bytes sent, and then nothing: the client has
// to give up by itself.
void TestCameraServer::hugeLength()
{
    CameraSim camera;
    QVERIFY(startCamera(camera, {"--fault", "group=Motion.M0.Name=length:1000000000"}));
    Connection connection(camera.port());
    connection.send(get(Cgi + "?action=list&group=Motion.M0.Name"));
    connection.readAtLeast(1, 10000);
    QVERIFY(!connection.waitForClose(500));
    const QByteArray &bytes = connection.received();
    QVERIFY(bytes.contains("\r\nContent-Length: 1000000000\r\n"));
    QVERIFY(bytes.endsWith("\r\n\r\nMotion.M0.Name=front_door\n"));
}

// Right credentials or not, every answer is a 401 that asks to retry at once.
void TestCameraServer::staleLoop()
{
    CameraSim camera;
    QVERIFY(startCamera(camera, {"--auth", "digest", "--fault", "group=Image=stale"}, Password));
    const QByteArray target = Cgi + "?action=list&group=Image";
    Connection connection(camera.port());
    QByteArray challenge = challengeOf(connection, target);
    QSet<QByteArray> nonces;
    for (int attempt = 0; attempt < 3; ++attempt) {
        QVERIFY(challenge.contains("stale=true"));
        nonces.insert(quoted(challenge, "nonce"));
        connection.send(get(target, digest(challenge, target, 1)));
        const Reply reply = connection.next();
        QCOMPARE(reply.status, 401);
        challenge = reply.header("WWW-Authenticate");
    }
    nonces.insert(quoted(challenge, "nonce"));
    QCOMPARE(nonces.size(), 4);
    // Other requests are not touched.
    const QByteArray other = Cgi + "?action=list&group=Motion.M0.Name";
    const QByteArray fresh = challengeOf(connection, other);
    QVERIFY(!fresh.contains("stale"));
    connection.send(get(other, digest(fresh, other, 1)));
    QCOMPARE(connection.next().status, 200);
}

// The nonce expires but the camera does not say so: it looks like a
// refused password, once; the nonce then counts as stale.
void TestCameraServer::expireWithoutStale()
{
    CameraSim camera;
    QVERIFY(startCamera(camera, {"--auth", "digest", "--fault", "group=Image=expire*1"}, Password));
    const QByteArray target = Cgi + "?action=list&group=Image";
    Connection connection(camera.port());
    // A request without credentials is not the fault's.
    const QByteArray challenge = challengeOf(connection, target);
    QVERIFY(!challenge.isEmpty());
    connection.send(get(target, digest(challenge, target, 1)));
    Reply reply = connection.next();
    QCOMPARE(reply.status, 401);
    const QByteArray second = reply.header("WWW-Authenticate");
    QVERIFY(!second.contains("stale"));
    QVERIFY(quoted(second, "nonce") != quoted(challenge, "nonce"));

    connection.send(get(target, digest(challenge, target, 2)));
    reply = connection.next();
    QCOMPARE(reply.status, 401);
    QVERIFY(reply.header("WWW-Authenticate").contains("stale=true"));

    connection.send(get(target, digest(second, target, 1)));
    reply = connection.next();
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body, QByteArray("Image.I0.Appearance.Resolution=1920x1080\n"));
}

void TestCameraServer::faultsFromStateFile()
{
    const QString state = m_dir.filePath(QStringLiteral("faults.json"));
    QVERIFY(writeFile(state, R"({"parameters": [{"name": "Motion.M0.Name", "value": "x"}],
                                 "faults": [{"match": "action=add", "mode": "applyclose*1"},
                                            {"match": "action=list", "mode": "empty*1"}]})"));
    CameraSim camera;
    QVERIFY(camera.start({"--state", state}));
    Connection add(camera.port());
    add.send(get(Cgi + "?action=add&group=Motion&template=motion"));
    QVERIFY(add.waitForClose());
    QCOMPARE(add.received(), QByteArray());
    Connection list(camera.port());
    list.send(get(Cgi + "?action=list&group=Motion.M1.Name") + get(Cgi + "?action=list&group=Motion.M1.Name"));
    const QList<Reply> replies = list.replies(2);
    QCOMPARE(replies.size(), 2);
    QCOMPARE(replies.at(0).body, QByteArray());
    QCOMPARE(replies.at(1).body, QByteArray("Motion.M1.Name=\n"));
}

QTEST_GUILESS_MAIN(TestCameraServer)
#include "tst_cameraserver.moc"
