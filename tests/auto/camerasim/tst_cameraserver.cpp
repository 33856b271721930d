/*
 * Starts a simulated camera in a process of its own, once or more per test, and checks over raw
 * sockets, curl, Python and the library how it frames replies, injects faults, checks logins and
 * enforces its limits. A test typically writes a state file, starts the camera with options, sends
 * hand-made request bytes through a Connection and compares the replies that parseReplies cuts out
 * of the stream. Expected bodies, window numbers and byte counts derive from the state the camera
 * was started with, so a change to that state has to be carried into them. Digest logins are
 * computed here by hand, which lets a test choose the nonce and the count it sends.
 */
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include "camerasim.h"
#include <Kestrune/kestrune.h>
#include "testutil.h"

namespace {

const QByteArray Cgi = "/axis-cgi/admin/param.cgi";
// The wrong passwords in independentClients_data are this one shortened and lengthened by a
// character; the short one is spelt out there and has to follow a change here.
const QString Password = QStringLiteral("s3cret");

// Several tests depend on these exact entries: an added window becomes M2 because M0 and M1 are
// taken, and the line for M0 is 26 bytes long with its line feed, which trickle() counts on.
Parameters twoWindows()
{
    return {{"Image.I0.Appearance.Resolution", "1920x1080"},
            {"Motion.M0.Name", "front_door"},
            {"Motion.M1.Name", "back_yard"}};
}

// Extra headers must be whole lines that each end in CRLF, because the empty line that closes the
// head follows them directly. Leaving that CRLF out would glue the two together and the request
// would never end.
QByteArray get(const QByteArray &target, const QByteArray &headers = QByteArray(),
               const QByteArray &version = "HTTP/1.1")
{
    return "GET " + target + ' ' + version + "\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

struct Reply
{
    // Stays 0 when no reply came, which no real reply has, so a test comparing the status fails
    // instead of reading a stale value.
    int status = 0;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The first field of that name, compared without regard to case. A missing field and an empty
    // one both give an empty value; has() tells them apart.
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
    // The bytes are a copy that is eaten from the front, so the caller keeps its buffer and can
    // parse it again from the start once more has arrived.
    QList<Reply> replies;
    for (;;) {
        const qsizetype end = bytes.indexOf("\r\n\r\n");
        if (end < 0)
            return replies;
        // Splitting at the line feed leaves a carriage return on each line; trimming takes it off
        // the headers, and the status is the second word, so the line's end does not touch it.
        QList<QByteArray> lines = bytes.left(end).split('\n');
        bytes.remove(0, end + 4);
        Reply reply;
        // For "HTTP/1.1 204 No Content" the second word gives 204. A line without a second word
        // gives 0 rather than an out-of-range access.
        reply.status = lines.takeFirst().split(' ').value(1).toInt();
        for (const QByteArray &line : lines) {
            const QByteArray trimmed = line.trimmed();
            const qsizetype colon = trimmed.indexOf(':');
            reply.headers.append({trimmed.left(colon), trimmed.mid(colon + 1).trimmed()});
        }
        // HTTP gives these statuses no body whatever their headers say, so the next reply starts
        // right after the empty line. Waiting for a body here would swallow the answer that
        // follows a 204.
        const bool bodiless = reply.status < 200 || reply.status == 204 || reply.status == 304;
        if (!bodiless) {
            if (!reply.has("Content-Length")) {
                // Without a length nothing marks the end, so all the rest counts as body, even if
                // it holds further replies. A camera that forgot the length would thus show up as
                // one reply too few.
                reply.body = bytes;
                replies.append(reply);
                return replies;
            }
            const qsizetype length = reply.header("Content-Length").toLongLong();
            // The head has been cut off already, but only from the local copy; the half-arrived
            // reply is left out and is parsed afresh on the next call.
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
    // The outcome of the wait is not reported here. A test that needs to know asks isConnected();
    // others notice through a reply with status 0.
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
        // The result starts with the first reply of the connection, not with the first new one,
        // since everything received so far is parsed again on each turn. The count is therefore a
        // total: after one answer, waiting for another takes replies(2).
        QDeadlineTimer deadline(waitMs);
        for (;;) {
            m_received += m_socket.readAll();
            const QList<Reply> got = parseReplies(m_received);
            // Interim replies stay in the list but do not count, so for a 102 followed by two 200s
            // a count of 2 returns three entries.
            const auto finals = std::count_if(got.cbegin(), got.cend(), [](const Reply &r) { return r.status >= 200; });
            if (finals >= count || deadline.hasExpired())
                return got;
            // A wait that fails while the connection still stands is only a time-out, and the
            // deadline above decides. Failing without a connection means that no more will come,
            // so what is left is collected and returned at once.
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
        // With one reply handed out already, this waits for two final ones and returns the second.
        // If it does not arrive, the counter stays put and a later call tries for the same reply
        // again.
        QList<Reply> finals = replies(m_consumed + 1, waitMs);
        finals.removeIf([](const Reply &r) { return r.status < 200; });
        return m_consumed < finals.size() ? finals.at(m_consumed++) : Reply();
    }
    // Reads until the camera closes or the wait runs out; true if it closed.
    bool waitForClose(int waitMs = 10000)
    {
        // Bytes that arrive meanwhile are kept, so a test can look at what the camera sent before
        // it closed, or check that it sent nothing.
        QDeadlineTimer deadline(waitMs);
        while (m_socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
            m_socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
            m_received += m_socket.readAll();
        }
        // The last bytes may come together with the close, after which the loop no longer runs.
        m_received += m_socket.readAll();
        return m_socket.state() != QAbstractSocket::ConnectedState;
    }
    // Reads until at least BYTES came in or the wait runs out.
    void readAtLeast(qint64 bytes, int waitMs = 20000)
    {
        // Counts all bytes since the connection was made, heads included, not just those that
        // arrive during this call.
        QDeadlineTimer deadline(waitMs);
        while (m_received.size() < bytes && !deadline.hasExpired()) {
            m_socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
            m_received += m_socket.readAll();
        }
    }
    // The raw stream, for replies that parseReplies cannot deliver because they never become
    // whole, and for checks that nothing at all was sent.
    const QByteArray &received() const { return m_received; }
    // Whoever reads from the socket directly takes the bytes away from m_received, so replies()
    // and next() no longer see them.
    QTcpSocket &socket() { return m_socket; }

private:
    QTcpSocket m_socket;
    QByteArray m_received;
    // How many final replies next() has handed out; replies() does not move it.
    int m_consumed = 0;
};

// Finds field="value" and gives the value without quotes, or nothing if the field is missing. The
// name is not tied to the start of a field: asked for "nonce", it would also match inside
// "cnonce", so it suits challenges but not Authorization headers.
QByteArray quoted(const QByteArray &challenge, const char *field)
{
    const QRegularExpression pattern(QStringLiteral("%1=\"([^\"]*)\"").arg(QLatin1String(field)));
    return pattern.match(QString::fromLatin1(challenge)).captured(1).toLatin1();
}

// Lower-case hex text rather than the 16 raw bytes, since Digest joins the hex forms with colons
// and hashes the result again.
QByteArray md5(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

// A Digest Authorization header as a client makes it from a challenge.
QByteArray digest(const QByteArray &challenge, const QByteArray &target, int count,
                  const QByteArray &password = Password.toUtf8(), const QByteArray &user = "root")
{
    // Realm and nonce come from the challenge, while the count is the caller's: 1 for the first
    // use of a nonce and one more for each further use.
    const QByteArray realm = quoted(challenge, "realm");
    const QByteArray nonce = quoted(challenge, "nonce");
    // Eight hexadecimal digits, so 2 becomes 00000002 and 10 becomes 0000000a. The padded text
    // goes into the hash as well, so the header and the hash have to use the same form.
    const QByteArray nc = QByteArray::number(count, 16).rightJustified(8, '0');
    // A fixed client nonce keeps the header the same for the same arguments; the server's nonce
    // and the count are what tell requests apart.
    const QByteArray cnonce = "0a4f113b";
    // The hash covers the method and the target, and the method is fixed to GET. A header made for
    // one target does not fit another, so each test builds it with the very target it requests.
    const QByteArray response = md5(md5(user + ':' + realm + ':' + password) + ':' + nonce + ':' + nc + ':' + cnonce
                                    + ":auth:" + md5("GET:" + target));
    // Ends in CRLF, so the result can be passed to get() as its headers.
    return "Authorization: Digest username=\"" + user + "\", realm=\"" + realm + "\", nonce=\"" + nonce + "\", uri=\""
        + target + "\", qop=auth, nc=" + nc + ", cnonce=\"" + cnonce + "\", response=\"" + response + "\"\r\n";
}

// The challenge of a camera, from a request without credentials.
QByteArray challengeOf(Connection &connection, const QByteArray &target)
{
    // The 401 is taken through next() and so counts as consumed: the next() after this returns the
    // reply to the request that follows.
    connection.send(get(target));
    return connection.next().header("WWW-Authenticate");
}

struct Run
{
    // Stays -1 when the program could not be started, ran out of time or crashed, so that no test
    // mistakes one of these for a regular exit.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Run run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    Run result;
    // After the kill a second wait lets the process end before the QProcess object goes. The
    // result then carries no output, only the -1.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// Python's own clients: urllib's login handlers, or http.client with a
// Digest header made by hand. Never through a proxy.
const char *const PythonClient = R"(
import hashlib, http.client, sys, time, urllib.request, urllib.error
mode, url, user, password = sys.argv[1:5]
if mode in ('digest', 'basic'):
    passwords = urllib.request.HTTPPasswordMgrWithDefaultRealm()
    passwords.add_password(None, url, user, password)
    handler = (urllib.request.HTTPDigestAuthHandler if mode == 'digest' else urllib.request.HTTPBasicAuthHandler)(passwords)
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}), handler)
    try:
        with opener.open(url, timeout=20) as reply:
            print(reply.status)
            sys.stdout.write(reply.read().decode())
    except urllib.error.HTTPError as error:
        print(error.code)
    sys.exit(0)
# expired: log in by hand, let the nonce expire, use it once more.
host, port = url.split('/')[2].split(':')
target = '/' + url.split('/', 3)[3]
def ask(header=None):
    connection = http.client.HTTPConnection(host, int(port), timeout=20)
    connection.request('GET', target, headers={'Authorization': header} if header else {})
    reply = connection.getresponse()
    reply.read()
    connection.close()
    return reply.status, reply.getheader('WWW-Authenticate', '')
def field(challenge, name):
    return challenge.split(name + '="')[1].split('"')[0]
def md5(text):
    return hashlib.md5(text.encode()).hexdigest()
def header(challenge, count):
    realm, nonce, nc = field(challenge, 'realm'), field(challenge, 'nonce'), '%08x' % count
    response = md5(':'.join([md5(':'.join([user, realm, password])), nonce, nc, 'py', 'auth', md5('GET:' + target)]))
    return ('Digest username="%s", realm="%s", nonce="%s", uri="%s", qop=auth, nc=%s, cnonce="py", response="%s"'
            % (user, realm, nonce, target, nc, response))
status, challenge = ask()
print(status, ask(header(challenge, 1))[0])
time.sleep(float(sys.argv[5]))
status, stale = ask(header(challenge, 2))
print(status, 'stale=true' in stale, ask(header(stale, 1))[0])
)";

// The camera's resident memory in KiB, 0 if unknown.
qint64 residentKiB(qint64 pid)
{
    // Reads the Linux process file system. Where that is missing the answer is 0, and
    // memoryUnderFlood() fails on its first measurement instead of passing without having
    // measured.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // Picks the number out of a line such as "VmRSS:   12345 kB", which gives 12345. Static,
    // because the flood test asks on every turn of its loop and the pattern need not be compiled
    // each time.
    static const QRegularExpression rss(QStringLiteral("^VmRSS:\\s+(\\d+) kB$"), QRegularExpression::MultilineOption);
    return rss.match(QString::fromLatin1(status.readAll())).captured(1).toLongLong();
}

} // namespace

// Every test starts cameras of its own, so faults used up, nonces spent and windows added in one
// do not reach the next. Slots ending in _data fill the table for the slot of the same name, which
// then runs once per row.
class TestCameraServer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { installRecordingHandler(); }
    void framedFaults_data();
    void framedFaults();
    void stoppedCameraStaysUnreachable();
    void applyThenClose();
    void trickle();
    void endlessBody();
    void hugeLength();
    void staleLoop();
    void expireWithoutStale();
    void faultsFromStateFile();
    void independentClients_data();
    void independentClients();
    void replayedHeaderRefused();
    void pythonExpiredNonce();
    void libraryLogsIn_data();
    void libraryLogsIn();
    void limits_data();
    void limits();
    void headerTimeout_data();
    void headerTimeout();
    void idleTimeout();
    void connectionCap();
    void memoryUnderFlood_data();
    void memoryUnderFlood();
    void badOptions_data();
    void badOptions();
    void maskedPasswords_data();
    void maskedPasswords();
    void refuseEchoesValues();

private:
    bool startCamera(CameraSim &camera, const QStringList &arguments, const QString &password = QString());
    // Holds the state files of the tests and is removed with the test object.
    QTemporaryDir m_dir;
};

bool TestCameraServer::startCamera(CameraSim &camera, const QStringList &arguments, const QString &password)
{
    // Each call gets a new file name, so a camera does not start from a state that an earlier one
    // may have changed.
    static int started = 0;
    const QString state = m_dir.filePath(QStringLiteral("state-%1.json").arg(++started));
    return writeCameraState(state, twoWindows()) && camera.start(QStringList{"--state", state} + arguments, password);
}

// Faults whose answer is whole and framed: each is spoilt once, and the
// request after it on the same connection must still be read right.
// A stopped camera is an unreachable one for as long as its test holds it: its port
// refuses connections, and no server asking for it is given it.
void TestCameraServer::stoppedCameraStaysUnreachable()
{
    CameraSim camera;
    QVERIFY(camera.start());
    // Shows that the camera did answer, so the refusal further down is the work of stop() and not
    // of a camera that never came up.
    QVERIFY(!camera.list(QStringLiteral("Image")).isEmpty());
    const quint16 port = quint16(camera.port());
    camera.stop();
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(!socket.waitForConnected(30000));
    // Refused and not merely timed out: the port has to turn the client away actively.
    QCOMPARE(socket.error(), QAbstractSocket::ConnectionRefusedError);
    QTcpServer other;
    // The two checks together pin the state down: nobody accepts connections on the port, yet it
    // is still taken, so another server cannot get it and answer in the camera's place.
    QVERIFY(!other.listen(QHostAddress::LocalHost, port));
    QCOMPARE(other.serverError(), QAbstractSocket::AddressInUseError);
}

void TestCameraServer::framedFaults_data()
{
    // A fault is written as match, equals sign, mode and an optional number of uses. In
    // "group=Motion.M0.Name=status:204*1" the match is "group=Motion.M0.Name", the mode
    // "status:204", and it strikes once, so the second request gets the ordinary answer.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QList<int>>("statuses"); // of every reply, interim ones included
    QTest::addColumn<QByteArray>("body");     // of the first final reply
    QTest::addColumn<QByteArray>("header");   // "Name: value" the first reply must carry, if any

    const QByteArray window = "Motion.M0.Name=front_door\n";
    QTest::newRow("204") << "group=Motion.M0.Name=status:204*1" << QList<int>{204, 200} << QByteArray() << QByteArray();
    QTest::newRow("304") << "group=Motion.M0.Name=status:304*1" << QList<int>{304, 200} << QByteArray() << QByteArray();
    // Two requests bring three replies here: the interim one, the real answer to the first
    // request, and the answer to the second.
    QTest::newRow("102 then the answer") << "group=Motion.M0.Name=status:102*1" << QList<int>{102, 200, 200} << window
                                        << QByteArray();
    QTest::newRow("100 then the answer") << "group=Motion.M0.Name=status:100*1" << QList<int>{100, 200, 200} << window
                                        << QByteArray();
    // The explicit zero length matters. Without it a client could not tell an empty body from one
    // that runs until the connection closes, and would take the second reply for the body of the
    // first.
    QTest::newRow("empty 200") << "group=Motion.M0.Name=empty*1" << QList<int>{200, 200} << QByteArray()
                               << QByteArray("Content-Length: 0");
    // The target is only compared as text and not followed. It has to keep the path and the query
    // of the request.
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
    // Asks for two final replies, one per request; interim ones come on top and are compared
    // through the list of statuses.
    const QList<Reply> replies = connection.replies(2);
    QList<int> actual;
    for (const Reply &reply : replies)
        actual.append(reply.status);
    // Has to come before the search below: every expected list holds a final status, so once the
    // lists agree the iterator points at a reply and may be dereferenced.
    QCOMPARE(actual, statuses);
    const auto first = std::find_if(replies.cbegin(), replies.cend(), [](const Reply &r) { return r.status >= 200; });
    QCOMPARE(first->body, body);
    if (first->status == 204 || first->status == 304)
        QVERIFY(!first->has("Content-Length"));
    if (!header.isEmpty())
        QCOMPARE(first->header(header.left(header.indexOf(':'))), header.mid(header.indexOf(':') + 1).trimmed());
    // The last reply is the plain answer, which shows both that the fault is used up and that the
    // end of the first reply was found correctly.
    QCOMPARE(replies.last().body, QByteArray("Motion.M0.Name=front_door\n"));
    QVERIFY(connection.isConnected());
}

// The change is made, the answer never comes: the client cannot know.
void TestCameraServer::applyThenClose()
{
    CameraSim camera;
    // The match is the action alone, so it strikes any add, whichever group it names.
    QVERIFY(startCamera(camera, {"--fault", "action=add=applyclose*1"}));
    Connection connection(camera.port());
    connection.send(get(Cgi + "?action=add&group=Motion&template=motion&Motion.M.Name=gate"));
    // The close is the only sign that the camera is done with the request, so the state is looked
    // at after it.
    QVERIFY(connection.waitForClose());
    QCOMPARE(connection.received(), QByteArray());
    // The new window took the next free number, M2, although its client was never told so.
    QCOMPARE(camera.list("Motion.*.Name"),
             (QStringList{"Motion.M0.Name=front_door", "Motion.M1.Name=back_yard", "Motion.M2.Name=gate"}));
    // An unanswered request is logged with status 0. It is the first entry because the add was
    // sent before the listing above.
    QCOMPARE(camera.log().first().status, 0);

    // Used up: the next add is answered.
    Connection again(camera.port());
    again.send(get(Cgi + "?action=add&group=Motion&template=motion&Motion.M.Name=shed"));
    const QList<Reply> replies = again.replies(1);
    QCOMPARE(replies.size(), 1);
    // M0 to M2 exist by now, the last from the unanswered add, so this window becomes M3.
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
    // Reads from the socket itself rather than through replies(), to count the pieces in which the
    // answer arrives.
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
    // Kept far below 26 because a slow machine may find several bytes waiting at one read.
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
    // A reference to the connection's own buffer, which would change if more were read.
    const QByteArray &bytes = connection.received();
    QVERIFY(bytes.size() >= 8 * 1024 * 1024);
    const QByteArray head = bytes.left(bytes.indexOf("\r\n\r\n"));
    QVERIFY(head.startsWith("HTTP/1.1 200 OK\r\n"));
    // With no length announced, a client has nothing but its own limit to stop at.
    QVERIFY(!head.contains("Content-Length"));
    // The first line is exactly 40 bytes long: 23 up to the equals sign, 16 for the value and the
    // line feed.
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
    // One byte is enough to know that the answer has begun; the rest may still be on its way.
    connection.readAtLeast(1, 10000);
    // Does two things: it shows that the camera keeps the connection open, and it collects what
    // arrives within that half second, which the comparisons below need. The reply never becomes
    // whole, so they look at the raw bytes instead of using replies().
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
    // Every answer to a correct login brings a new challenge, which the next turn uses. Since each
    // nonce is new, the count starts at 1 every time.
    for (int attempt = 0; attempt < 3; ++attempt) {
        QVERIFY(challenge.contains("stale=true"));
        nonces.insert(quoted(challenge, "nonce"));
        connection.send(get(target, digest(challenge, target, 1)));
        const Reply reply = connection.next();
        QCOMPARE(reply.status, 401);
        challenge = reply.header("WWW-Authenticate");
    }
    nonces.insert(quoted(challenge, "nonce"));
    // Three nonces from the loop and the one of the last reply, all different: the camera does not
    // hand out the same nonce again.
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
    // The check above the first login matters for the order: the challenge is fetched first, and
    // the fault's single use is still left for the request that carries credentials.
    QVERIFY(!challenge.isEmpty());
    connection.send(get(target, digest(challenge, target, 1)));
    Reply reply = connection.next();
    QCOMPARE(reply.status, 401);
    const QByteArray second = reply.header("WWW-Authenticate");
    // Without the stale mark a client has to take this for a wrong password, although the password
    // was right.
    QVERIFY(!second.contains("stale"));
    QVERIFY(quoted(second, "nonce") != quoted(challenge, "nonce"));

    // The count goes up to 2, so that the refusal can only be due to the expired nonce and not to
    // a count that was used before.
    connection.send(get(target, digest(challenge, target, 2)));
    reply = connection.next();
    QCOMPARE(reply.status, 401);
    QVERIFY(reply.header("WWW-Authenticate").contains("stale=true"));

    // The first use of the nonce that came with the unmarked refusal; it is a good one, and the
    // login succeeds.
    connection.send(get(target, digest(second, target, 1)));
    reply = connection.next();
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body, QByteArray("Image.I0.Appearance.Resolution=1920x1080\n"));
}

void TestCameraServer::faultsFromStateFile()
{
    const QString state = m_dir.filePath(QStringLiteral("faults.json"));
    // The same faults as on the command line, with match and mode as separate fields. Each keeps
    // its own number of uses.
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
    // Both requests ask for the window that the unanswered add must have made. The first answer is
    // emptied by the second fault, the other shows the window with an empty name, as the add gave
    // none.
    list.send(get(Cgi + "?action=list&group=Motion.M1.Name") + get(Cgi + "?action=list&group=Motion.M1.Name"));
    const QList<Reply> replies = list.replies(2);
    QCOMPARE(replies.size(), 2);
    QCOMPARE(replies.at(0).body, QByteArray());
    QCOMPARE(replies.at(1).body, QByteArray("Motion.M1.Name=\n"));
}

void TestCameraServer::independentClients_data()
{
    QTest::addColumn<QString>("client");
    QTest::addColumn<QString>("auth");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("accepted");
    for (const char *client : {"curl", "python"}) {
        for (const char *auth : {"digest", "basic"}) {
            QTest::addRow("%s %s", client, auth) << client << auth << Password << true;
            // One character short and one too many: a comparison that went only as far as the
            // shorter text would let one of them in.
            QTest::addRow("%s %s, wrong password", client, auth) << client << auth << "s3cre" << false;
            QTest::addRow("%s %s, longer password", client, auth) << client << auth << Password + 't' << false;
        }
    }
}

void TestCameraServer::independentClients()
{
    QFETCH(QString, client);
    QFETCH(QString, auth);
    QFETCH(QString, password);
    QFETCH(bool, accepted);
    const QString program = QStandardPaths::findExecutable(client == u"curl" ? "curl" : "python3");
    if (program.isEmpty())
        QSKIP("not installed");
    CameraSim camera;
    QVERIFY(startCamera(camera, {"--auth", auth}, Password));
    const QString url = QStringLiteral("http://%1%2?action=list&group=Motion.M1.Name").arg(camera.address(), Cgi);
    // Both programs are kept away from any proxy set in the environment. curl is told to print the
    // status after the body, while the Python script prints it first.
    const Run result = client == u"curl"
        ? run(program, {"--silent", "--noproxy", "*", "--" + auth, "--user", "root:" + password, "--write-out",
                        "%{http_code}\\n", "--output", "-", url})
        : run(program, {"-c", PythonClient, auth, url, "root", password});
    // A refused login is no failure to either program: curl ends with 0 without its --fail option,
    // and the script catches the error and prints the code.
    QCOMPARE(result.exitCode, 0);
    QByteArray out = result.out;
    // The status and its line feed are four bytes, so "Motion.M1.Name=back_yard\n200\n" becomes
    // "200\nMotion.M1.Name=back_yard\n", the same shape as the Python output.
    if (client == u"curl") // the status comes last there
        out = out.right(4) + out.chopped(4);
    if (accepted) {
        QCOMPARE(out, QByteArray("200\nMotion.M1.Name=back_yard\n"));
    } else {
        QVERIFY2(out.startsWith("401\n"), out.constData());
        // Looks at every request the camera logged, as the output shows only the last answer.
        for (const CameraSim::LogEntry &entry : camera.log())
            QCOMPARE(entry.status, 401);
    }
}

// A header that a client sent once, sent again by hand: for the same
// request, and for a change.
void TestCameraServer::replayedHeaderRefused()
{
    const QString curl = QStandardPaths::findExecutable("curl");
    if (curl.isEmpty())
        QSKIP("curl is not installed");
    CameraSim camera;
    QVERIFY(startCamera(camera, {"--auth", "digest"}, Password));
    const QString list = QStringLiteral("http://%1%2?action=list&group=Motion").arg(camera.address(), Cgi);
    // The verbose output goes to stderr and marks the lines that were sent with "> ", which is
    // where the header is read from.
    const Run first = run(curl, {"--silent", "--verbose", "--noproxy", "*", "--digest", "--user", "root:" + Password, list});
    QCOMPARE(first.exitCode, 0);
    QVERIFY(first.out.startsWith("Motion.M0.Name=front_door\n"));
    const QRegularExpression sent(QStringLiteral("^> (Authorization: Digest .*)\r?$"), QRegularExpression::MultilineOption);
    const QString header = sent.match(QString::fromUtf8(first.err)).captured(1);
    // The captured header is the first use of its nonce, so sending it again repeats a count that
    // the camera has seen.
    QVERIFY2(header.contains("nc=00000001"), first.err.constData());

    const QString add = QStringLiteral("http://%1%2?action=add&group=Motion&template=motion").arg(camera.address(), Cgi);
    // For the listing the repeated count has to be caught. For the add the header also names
    // another target than the one requested. The listing comes once more to see that the failed
    // add did not make the header usable again.
    for (const QString &url : {list, add, list}) {
        const Run again = run(curl, {"--silent", "--verbose", "--noproxy", "*", "--header", header, url});
        QCOMPARE(again.exitCode, 0);
        QVERIFY2(again.err.contains("< HTTP/1.1 401"), again.err.constData());
        // A stale mark would say that only the nonce is too old and would invite the client to try
        // again.
        QVERIFY(!again.err.contains("stale"));
    }
    // No third window: the add was refused before it changed anything.
    QCOMPARE(camera.list("Motion.*.Name", "root", Password),
             (QStringList{"Motion.M0.Name=front_door", "Motion.M1.Name=back_yard"}));
}

void TestCameraServer::pythonExpiredNonce()
{
    const QString python = QStandardPaths::findExecutable("python3");
    if (python.isEmpty())
        QSKIP("python3 is not installed");
    CameraSim camera;
    // A lifetime that a client answering its challenge at once outlasts on a slow machine.
    QVERIFY(startCamera(camera, {"--auth", "digest", "--nonce-lifetime", "2"}, Password));
    const QString url = QStringLiteral("http://%1%2?action=list&group=Image").arg(camera.address(), Cgi);
    // The last argument is the pause in seconds. Three outlast the lifetime of two set above, so
    // the second use of the first nonce comes too late.
    const Run result = run(python, {"-c", PythonClient, "expired", url, "root", Password, "3"});
    QCOMPARE(result.exitCode, 0);
    // Before: challenged, then in. After: stale, and in again with the fresh nonce.
    QCOMPARE(result.out, QByteArray("401 200\n401 True 200\n"));
}

// The library's own login, through Qt's network stack, across nonces that
// run out every few requests.
void TestCameraServer::libraryLogsIn_data()
{
    QTest::addColumn<QStringList>("options");
    // With two uses per nonce, the five answers or more that the test requires cannot all come
    // from one or two nonces.
    QTest::newRow("digest, nonce used up") << QStringList{"--auth", "digest", "--nonce-uses", "2"};
    // One answer comes after the nonce it was sent with has run out; a second, long
    // beyond the time a challenge and its answer take, would run out the fresh one.
    QTest::newRow("digest, nonce timed out")
        << QStringList{"--auth", "digest", "--nonce-lifetime", "1", "--fault", "group=Motion=delay:2000*1"};
    // No nonces are involved here, so a failure in this row alone points to the login itself.
    QTest::newRow("basic") << QStringList{"--auth", "basic"};
}

void TestCameraServer::libraryLogsIn()
{
    QFETCH(QStringList, options);
    CameraSim camera;
    QVERIFY(startCamera(camera, options, Password));
    QNetworkAccessManager manager;
    Kestrune::Kestrune controller(&manager);
    controller.init(camera.address(), Password, "root");
    // Both spies have to be connected before the call, since the signals are emitted while it
    // runs.
    QSignalSpy finished(&controller, &Kestrune::Kestrune::getConfigFinished);
    QSignalSpy failed(&controller, &Kestrune::Kestrune::requestFailed);
    controller.getConfig();
    // Checked directly after the call without waiting, so getConfig() must have emitted its result
    // by the time it returns.
    QCOMPARE(failed.count(), 0);
    QCOMPARE(finished.count(), 1);
    QVERIFY(finished.at(0).at(0).toString().contains("back_yard"));
    int answered = 0;
    for (const CameraSim::LogEntry &entry : camera.log())
        answered += entry.status == 200 ? 1 : 0;
    // Refused requests are logged too but not counted, so the number shows that the login was
    // carried through several requests, not just the first.
    QVERIFY(answered >= 5);
}

void TestCameraServer::limits_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("closes");

    const QByteArray list = Cgi + "?action=list&group=Motion.M0.Name";
    const QByteArray longTarget = Cgi + "?action=list&group=" + QByteArray(40000, 'A');
    QByteArray manyHeaders;
    // Comes to 76,890 bytes in all, while no single line is longer than 39, so only a limit on the
    // headers as a whole can refuse it.
    for (int i = 0; i < 2000; ++i)
        manyHeaders += "X-Header-" + QByteArray::number(i) + ": some value of a header\r\n";
    QTest::newRow("request line too long") << QStringList{} << get(longTarget) << 414 << true;
    // The same request as in the row above. The group matches nothing, which is still an ordinary
    // 200.
    QTest::newRow("long line under a raised limit") << QStringList{"--max-request-line", "65536"} << get(longTarget) << 200 << false;
    QTest::newRow("one header too long") << QStringList{} << get(list, "X-Fill: " + QByteArray(40000, 'a') + "\r\n") << 431 << true;
    QTest::newRow("too many headers") << QStringList{} << get(list, manyHeaders) << 431 << true;
    // The cut at 30,000 bytes falls right behind "X-Header-792: ", so the added text becomes the
    // value of that header and the line ends properly. Another number could cut between CR and LF
    // and spoil the request.
    QTest::newRow("headers under the limit") << QStringList{} << get(list, manyHeaders.left(30000) + "X-Last: 1\r\n") << 200 << false;
    QTest::newRow("no version") << QStringList{} << QByteArray("GET " + list + "\r\n\r\n") << 400 << true;
    QTest::newRow("other version") << QStringList{} << get(list, {}, "HTTP/2.0") << 505 << true;
    QTest::newRow("folded header") << QStringList{} << get(list, "X-A: 1\r\n continued\r\n") << 400 << true;
    // Refused although this camera runs without a login: two such headers are contradictory in
    // themselves.
    QTest::newRow("two logins") << QStringList{} << get(list, "Authorization: Basic eDp5\r\nAuthorization: Basic eDp5\r\n") << 400 << true;
    QTest::newRow("space in the target") << QStringList{} << QByteArray("GET /a b HTTP/1.1\r\n\r\n") << 400 << true;
    // Because the connection is closed, the three bytes of the body cannot be taken for the start
    // of another request.
    QTest::newRow("a body") << QStringList{} << QByteArray("POST " + list + " HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc") << 405 << true;
    QTest::newRow("Connection: close") << QStringList{} << get(list, "Connection: close\r\n") << 200 << true;
    // HTTP/1.0 closes after the reply unless the client asks otherwise, as the next row does;
    // HTTP/1.1 is the other way round.
    QTest::newRow("HTTP/1.0") << QStringList{} << get(list, {}, "HTTP/1.0") << 200 << true;
    QTest::newRow("HTTP/1.0 keep-alive") << QStringList{} << get(list, "Connection: keep-alive\r\n", "HTTP/1.0") << 200 << false;
    QTest::newRow("bare line feeds") << QStringList{} << QByteArray("GET " + list + " HTTP/1.1\nHost: x\n\n") << 200 << false;
    QTest::newRow("absolute form") << QStringList{} << get("http://127.0.0.1" + list) << 200 << false;
}

void TestCameraServer::limits()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(bool, closes);
    CameraSim camera;
    QVERIFY(startCamera(camera, options));
    Connection connection(camera.port());
    connection.send(request);
    const Reply reply = connection.next();
    QCOMPARE(reply.status, status);
    // Where the connection stays open, a missing Connection header is as good as any value other
    // than "close".
    QCOMPARE(reply.header("Connection") == "close", closes);
    if (closes) {
        QVERIFY(connection.waitForClose());
        return;
    }
    // Still there for the next request.
    connection.send(get(Cgi + "?action=list&group=Motion.M1.Name", {}, request.contains("HTTP/1.0") ? "HTTP/1.0" : "HTTP/1.1"));
    // Leftovers of the first request in the camera's buffer would spoil this answer, so it also
    // shows that the request was consumed exactly.
    QCOMPARE(connection.next().body, QByteArray("Motion.M1.Name=back_yard\n"));
}

void TestCameraServer::headerTimeout_data()
{
    QTest::addColumn<bool>("trickled"); // a byte every few milliseconds, or nothing more
    QTest::newRow("stalled") << false;
    QTest::newRow("trickled") << true;
}

// Measured from the first byte: a head that never ends is cut off.
void TestCameraServer::headerTimeout()
{
    QFETCH(bool, trickled);
    CameraSim camera;
    QVERIFY(startCamera(camera, {"--header-timeout", "0.5"}));
    Connection connection(camera.port());
    // A complete request line but no empty line after it, so the head is still open.
    connection.send("GET " + Cgi + "?action=list HTTP/1.1\r\n");
    QDeadlineTimer deadline(20000);
    // A time-out that started again with each byte would never strike here, as a byte follows
    // about every 20 ms against a limit of half a second. The loop ends when the camera closes.
    while (trickled && connection.isConnected() && !deadline.hasExpired()) {
        connection.send("X");
        // Sets the pace and also lets the socket take in the 408 and the close, without which
        // isConnected() would not change.
        connection.socket().waitForReadyRead(20);
    }
    QVERIFY(connection.waitForClose(20000));
    QVERIFY2(connection.received().startsWith("HTTP/1.1 408 "), connection.received().constData());
}

void TestCameraServer::idleTimeout()
{
    CameraSim camera;
    QVERIFY(startCamera(camera, {"--idle-timeout", "0.3"}));
    Connection connection(camera.port());
    connection.send(get(Cgi + "?action=list&group=Motion.M0.Name"));
    QCOMPARE(connection.next().status, 200);
    const qsizetype answered = connection.received().size();
    QVERIFY(connection.waitForClose(20000));
    // Closed without a word: a client about to send is not sent a reply it did not ask for.
    QCOMPARE(connection.received().size(), answered);
    // Only the idle connection went away; the camera takes a new one.
    QCOMPARE(camera.list("Motion.M0.Name"), QStringList{"Motion.M0.Name=front_door"});
}

void TestCameraServer::connectionCap()
{
    CameraSim camera;
    QVERIFY(startCamera(camera, {"--max-connections", "3"}));
    const QByteArray list = get(Cgi + "?action=list&group=Motion.M0.Name");
    // Held through pointers because a Connection contains a socket and can be neither copied nor
    // moved.
    std::vector<std::unique_ptr<Connection>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<Connection>(camera.port()));
        held.back()->send(list);
        // Waiting for each answer makes sure that the camera has accepted and counted the
        // connection before the next one is tried.
        QCOMPARE(held.back()->next().status, 200);
    }
    Connection refused(camera.port());
    refused.send(list);
    QCOMPARE(refused.next().status, 503);
    QVERIFY(refused.waitForClose());

    // Once one goes, there is room again.
    held.front()->socket().disconnectFromHost();
    held.erase(held.begin());
    int status = 0;
    QDeadlineTimer deadline(20000);
    // The camera may notice the disconnect a little later, so a 503 is no failure at first. Each
    // attempt is closed at the end of its turn and does not itself take up the free place.
    while (status != 200 && !deadline.hasExpired()) {
        Connection again(camera.port());
        again.send(list);
        status = again.next().status;
    }
    QCOMPARE(status, 200);
}

// Many connections that send and never read. The camera holds a bounded
// buffer for each, and still answers an ordinary request.
void TestCameraServer::memoryUnderFlood_data()
{
    QTest::addColumn<QByteArray>("pattern"); // repeated up to 1 MB per connection
    QTest::addColumn<QStringList>("options");
    QTest::newRow("endless request line") << QByteArray(4096, 'A') << QStringList{};
    QTest::newRow("endless headers") << QByteArray("X-Fill: " + QByteArray(4000, 'b') + "\r\n") << QStringList{};
    // Whole requests, pipelined: each asks for the whole state.
    QTest::newRow("requests never read") << get(Cgi + "?action=list") << QStringList{};
}

void TestCameraServer::memoryUnderFlood()
{
    QFETCH(QByteArray, pattern);
    QFETCH(QStringList, options);
    QTemporaryDir dir;
    // A state big enough that a thousand unread replies to it would show.
    Parameters parameters;
    // The full listing comes to about 72 KB, while a request for it is 71 bytes. One connection's
    // megabyte of requests thus asks for about a gigabyte of replies.
    for (int i = 0; i < 2000; ++i)
        parameters.append({QStringLiteral("Motion.M%1.Name").arg(i), QStringLiteral("window number %1").arg(i)});
    QVERIFY(writeCameraState(dir.filePath("big.json"), parameters));
    CameraSim camera;
    QVERIFY(camera.start(QStringList{"--state", dir.filePath("big.json")} + options));
    const qint64 before = residentKiB(camera.processId());
    QVERIFY(before > 0);

    constexpr int connections = 200;
    constexpr qint64 perConnection = 1024 * 1024;
    // Puts the pattern in the place it is meant to fill: the run of letters continues a query that
    // never ends, while whole requests need nothing in front.
    QByteArray head = pattern.startsWith("GET") ? QByteArray() : "GET " + Cgi + "?a=";
    // Dropping the last CRLF leaves the head open, so the repeated lines go on as further headers
    // of the same request.
    if (pattern.startsWith("X-Fill"))
        head = get(Cgi).chopped(2);
    QByteArray chunk;
    // Made of whole patterns, so chunks can follow one another without breaking a header or a
    // request in the middle.
    while (chunk.size() < 64 * 1024)
        chunk += pattern;
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    // Bytes handed to each socket, which may run ahead of what the camera has accepted.
    std::vector<qint64> sent(connections, 0);
    for (int i = 0; i < connections; ++i) {
        sockets.push_back(std::make_unique<QTcpSocket>());
        sockets.back()->connectToHost(QHostAddress::LocalHost, quint16(camera.port()));
    }
    qint64 peak = before;
    QDeadlineTimer deadline(60000);
    // Goes on while a socket is connecting or still has some of its share to send. One that the
    // camera has closed drops out, and the deadline ends the loop when a camera stops reading but
    // keeps its connections.
    for (bool busy = true; busy && !deadline.hasExpired();) {
        busy = false;
        for (int i = 0; i < connections; ++i) {
            QTcpSocket &socket = *sockets[size_t(i)];
            if (socket.state() == QAbstractSocket::ConnectingState)
                busy = true;
            if (socket.state() != QAbstractSocket::ConnectedState || sent[size_t(i)] >= perConnection)
                continue;
            busy = true;
            // Queues more only when less than 64 KiB is waiting, so that the pressure builds up at
            // the camera and not in this process.
            if (socket.bytesToWrite() < 64 * 1024) {
                const QByteArray bytes = sent[size_t(i)] == 0 ? head + chunk : chunk;
                socket.write(bytes);
                sent[size_t(i)] += bytes.size();
            }
        }
        // Connecting and writing happen in the event loop; without this call no socket would get
        // anywhere.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Measured on each turn, because the camera may give memory back before the end and a
        // single reading afterwards would miss the peak.
        peak = qMax(peak, residentKiB(camera.processId()));
    }
    // Whatever the camera took in, it still answers.
    QCOMPARE(camera.list("Motion.M7.Name"), QStringList{"Motion.M7.Name=window number 7"});
    peak = qMax(peak, residentKiB(camera.processId()));
    qInfo("camera memory: %lld KiB before, %lld KiB at most under %d connections", before, peak, connections);
    // Unbounded, the 200 MB sent would be held, and every pipelined request's
    // reply with it; a bounded camera stays far below.
    qint64 bound = 300 * 1024;
#if defined(__SANITIZE_ADDRESS__)
    bound += 256 * 1024; // what AddressSanitizer keeps of freed memory at most
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer)
    // The nested condition is needed because a preprocessor without __has_feature could not parse
    // the call in the same line as the test for it.
    bound += 256 * 1024;
#  endif
#endif
    QVERIFY2(peak < bound, qPrintable(QString::number(peak)));
}

void TestCameraServer::badOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    // The message without the program's name, which the test puts in front.
    QTest::addColumn<QString>("message");
    QTest::newRow("nonce uses") << QStringList{"--nonce-uses", "0"} << "bad --nonce-uses '0'";
    QTest::newRow("nonce lifetime") << QStringList{"--nonce-lifetime", "soon"} << "bad --nonce-lifetime 'soon'";
    QTest::newRow("header time-out") << QStringList{"--header-timeout", "0"} << "bad --header-timeout '0'";
    QTest::newRow("idle time-out") << QStringList{"--idle-timeout", "-1"} << "bad --idle-timeout '-1'";
    QTest::newRow("connections") << QStringList{"--max-connections", "0"} << "bad --max-connections '0'";
    // A number, but too small to be accepted, unlike the rows whose value is no number at all.
    QTest::newRow("request line") << QStringList{"--max-request-line", "10"} << "bad --max-request-line '10'";
    QTest::newRow("header bytes") << QStringList{"--max-header-bytes", "1k"} << "bad --max-header-bytes '1k'";
    // The message names only the mode and not the match before it.
    QTest::newRow("redirect") << QStringList{"--fault", "x=redirect:nowhere"} << "bad fault mode 'redirect:nowhere'";
    QTest::newRow("trickle") << QStringList{"--fault", "x=trickle:-5"} << "bad fault mode 'trickle:-5'";
}

void TestCameraServer::badOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QProcess process;
    // Should an option be accepted by mistake, the camera ends by itself, and the exit code shows
    // the failure.
    process.start(QStringLiteral(KESTRUNE_CAMERA_BIN), QStringList{"--port", "0", "--exit-after", "5"} + arguments);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 2);
    QCOMPARE(QString::fromUtf8(process.readAllStandardError()).trimmed(), "kestrune-camera: " + message);
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
}

void TestCameraServer::maskedPasswords_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("listed");
    // Covers a password that is set, one that is empty, one whose name is in lower case, and a
    // name that merely begins with the word and must not be masked.
    const QByteArray plain = "EventServers.TCP.T0.Password=s3cret\nEventServers.TCP.T1.Password=\n"
                             "Event.E0.Actions.A0.Auth.password=pa ss\nEvent.E0.Actions.A0.Passwords=seen\n";
    QTest::newRow("default") << QStringList() << plain;
    QTest::newRow("masked") << QStringList{"--masked-passwords"}
                            << QByteArray("EventServers.TCP.T0.Password=******\nEventServers.TCP.T1.Password=\n"
                                          "Event.E0.Actions.A0.Auth.password=******\nEvent.E0.Actions.A0.Passwords=seen\n");
    // Giving a mask is enough to turn masking on; the other option is not needed with it.
    QTest::newRow("five stars") << QStringList{"--password-mask", "*****"}
                                << QByteArray("EventServers.TCP.T0.Password=*****\nEventServers.TCP.T1.Password=\n"
                                              "Event.E0.Actions.A0.Auth.password=*****\nEvent.E0.Actions.A0.Passwords=seen\n");
}

// A set password is listed as a mask, an unset one as empty; the state keeps what was set.
void TestCameraServer::maskedPasswords()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, listed);
    // Written anew for each row, so the update made in the row before does not show up in the
    // listing.
    const QString state = m_dir.filePath(QStringLiteral("masked.json"));
    QVERIFY(writeFile(state, R"({"parameters": [{"name": "EventServers.TCP.T0.Password", "value": "s3cret"},
                                                {"name": "EventServers.TCP.T1.Password", "value": ""},
                                                {"name": "Event.E0.Actions.A0.Auth.password", "value": "pa ss"},
                                                {"name": "Event.E0.Actions.A0.Passwords", "value": "seen"}]})"));
    CameraSim camera;
    QVERIFY(camera.start(QStringList{"--state", state} + arguments));
    Connection list(camera.port());
    list.send(get(Cgi + "?action=list"));
    // value(0) gives an empty reply when none came, so the comparison fails instead of reaching
    // past the end of the list.
    QCOMPARE(list.replies(1).value(0).body, listed);
    Connection update(camera.port());
    // The bytes C3 A9 are UTF-8 for a single letter, so this also checks that the value is decoded
    // before it is stored.
    update.send(get(Cgi + "?action=update&EventServers.TCP.T1.Password=n%C3%A9w"));
    QCOMPARE(update.replies(1).value(0).body, QByteArray("OK\n"));
    // Stopped before its file is read, so the camera no longer writes to it.
    camera.stop();
    QFile saved(camera.statePath());
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QJsonArray parameters = QJsonDocument::fromJson(saved.readAll()).object().value("parameters").toArray();
    QStringList stored;
    for (const QJsonValue &parameter : parameters)
        stored << parameter["name"].toString() + '=' + parameter["value"].toString();
    // The clear values in every row, whichever mask was listed: masking touches the answer and not
    // the state.
    QCOMPARE(stored, (QStringList{"EventServers.TCP.T0.Password=s3cret", QString::fromUtf8("EventServers.TCP.T1.Password=n\u00e9w"),
                                  "Event.E0.Actions.A0.Auth.password=pa ss", "Event.E0.Actions.A0.Passwords=seen"}));
}

// The refuse fault answers every parameter of a change with the camera's refusal, which
// repeats the value, and changes nothing.
void TestCameraServer::refuseEchoesValues()
{
    CameraSim camera;
    QVERIFY(camera.start({"--fault", "action=update=refuse"}));
    Connection update(camera.port());
    // %27 is an apostrophe. The refusal repeats it decoded and without escaping, so the quoted
    // value becomes 'p'w' and its end cannot be found by looking for the next quote.
    update.send(get(Cgi + "?action=update&Image.I0.Appearance.Resolution=1x1&EventServers.TCP.T0.Password=p%27w"));
    QCOMPARE(update.replies(1).value(0).body,
             QByteArray("# Error: Error setting 'Image.I0.Appearance.Resolution' to '1x1'!\n"
                        "# Error: Error setting 'EventServers.TCP.T0.Password' to 'p'w'!\n"));
    // The update named this parameter with another value, so the old one shows that the refusal
    // left it alone.
    QCOMPARE(camera.list("Image"), QStringList{"Image.I0.Appearance.Resolution=1920x1080"});
}

// Runs with a QCoreApplication, so no display is needed. The include after it brings in the
// meta-object code, as the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestCameraServer)
#include "tst_cameraserver.moc"
