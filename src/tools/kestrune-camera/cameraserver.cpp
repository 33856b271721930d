/*
 * Plays the HTTP side of a camera: it accepts plain or TLS connections up to a limit and gives
 * each request either the genuine answer or a simulated fault. Requests arrive through
 * HttpConnection's signal in serve, which asks the fault list first. Without a fault, answer
 * checks method, credentials and path, runs the query on the shared CameraParameters, and send
 * logs and writes the result. serveFault handles the rest, and some of its faults still call
 * answer, so the request takes effect. Changed parameters go through stateChanged to saveState,
 * which spaces out the writes. Waiting is done with signals and timers, so one slow reply does not
 * hold up the others.
 */
#include "cameraserver.h"

#include "statefile.h"

#include <QFileDevice>
#include <QRandomGenerator>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// For the texts the server makes up itself. Replies of the parameter CGI use
// m_parameters->contentType() instead, because their charset is configurable.
const QByteArray textPlain = QByteArrayLiteral("text/plain; charset=utf-8");

// A body of parameter-like lines that is made as it is read, so a huge reply
// never sits in memory whole.
class GeneratedBody : public QIODevice
{
public:
    // Unbuffered, so reads go straight to readData and QIODevice keeps no second copy of the text.
    explicit GeneratedBody(qint64 size) : m_size(size) { open(QIODevice::ReadOnly | QIODevice::Unbuffered); }

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_size; }
    bool seek(qint64 pos) override
    {
        // The base class keeps a position of its own, so it has to move along with m_pos. Seeking
        // to the very end is allowed, and the next read then yields nothing.
        if (pos < 0 || pos > m_size || !QIODevice::seek(pos))
            return false;
        m_pos = pos;
        return true;
    }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 count = qMin(maxSize, m_size - m_pos);
        qint64 done = 0;
        while (done < count) {
            const qint64 lineNumber = (m_pos + done) / lineLength;
            // Keeps the last line made, since a read that stops inside a line is followed by one
            // that needs the rest of it.
            if (lineNumber != m_lineNumber) {
                m_line = QByteArray("Motion.M") + QByteArray::number(lineNumber).rightJustified(9, '0')
                    + ".Name=window_" + QByteArray::number(lineNumber).rightJustified(9, '0') + '\n';
                m_lineNumber = lineNumber;
            }
            const qint64 offset = (m_pos + done) % lineLength;
            const qint64 chunk = qMin(count - done, lineLength - offset);
            memcpy(data + done, m_line.constData() + offset, size_t(chunk));
            done += chunk;
        }
        m_pos += count;
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    // "Motion.M", nine digits, ".Name=window_", nine digits and the line feed: 40 bytes. It has to
    // change together with the text built in readData, as line numbers and offsets are both
    // computed from it.
    static constexpr qint64 lineLength = 8 + 9 + 13 + 9 + 1;
    qint64 m_size;
    qint64 m_pos = 0;
    qint64 m_lineNumber = -1;
    QByteArray m_line;
};

// The same bytes every run, so a failing test can be repeated.
QByteArray garbage()
{
    // A fixed seed is what makes the bytes repeat from run to run.
    QRandomGenerator generator(20240229u);
    QByteArray bytes(4096, Qt::Uninitialized);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    // Make sure of a NUL, a lone continuation byte and an overlong sequence.
    const char nasty[] = {'\0', '\x80', '\xc0', '\xaf', '\xff', '=', '\n'};
    for (size_t i = 0; i < sizeof(nasty); ++i)
        bytes[qsizetype(16 + i * 97)] = nasty[i];
    return bytes;
}

} // namespace

CameraServer::CameraServer(CameraParameters *parameters, const HttpAuth &auth, QObject *parent)
    : QObject(parent), m_parameters(parameters), m_auth(auth)
{
    // Single shot: each delayed save is started anew by stateChanged, and an active timer means
    // that a save is already due.
    m_saveTimer.setSingleShot(true);
    connect(&m_saveTimer, &QTimer::timeout, this, [this] {
        QString error;
        if (!saveState(&error))
            qWarning("%s", qPrintable(error));
    });
}

// A save still waiting on the timer is not written here. Calling saveState before destruction gets
// the last changes into the file.
CameraServer::~CameraServer() = default;

namespace {

// A listening socket that shares its port with sockets of the same user that asked for it too.
int listenSharedPort(const QHostAddress &address, quint16 port, QString *error)
{
    // Large enough and suitably aligned for either address family. Zeroed, so the fields not set
    // below are 0.
    sockaddr_storage storage = {};
    socklen_t length = 0;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto *in = reinterpret_cast<sockaddr_in *>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        // toIPv4Address gives a number in host byte order, hence the htonl. The IPv6 bytes below
        // are in network order already and are copied as they are.
        in->sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof(sockaddr_in);
    } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, &bytes, sizeof(bytes));
        length = sizeof(sockaddr_in6);
    } else {
        *error = QStringLiteral("a shared port needs an IPv4 or IPv6 address");
        return -1;
    }
    // Close-on-exec keeps a child process from inheriting the listener and holding the port open.
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    const int on = 1;
    // The options must be set before bind, which is where the port conflict is decided. The ||
    // chain stops at the first failure, so errno still belongs to that call when the message is
    // made, before close can overwrite it.
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0
        || ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on)) != 0
        || ::bind(fd, reinterpret_cast<const sockaddr *>(&storage), length) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// On failure the server object is deleted, *error is set and m_server stays as it was. With no TLS
// configuration set, connections are plain TCP.
bool CameraServer::start(const QHostAddress &address, quint16 port, QString *error)
{
    QTcpServer *server = nullptr;
    if (m_tls.isNull()) {
        server = new QTcpServer(this);
    } else {
        // The server hands out a connection only once its handshake is done, so the
        // HTTP side never sees a client that failed the certificate check.
        auto *sslServer = new QSslServer(this);
        sslServer->setSslConfiguration(m_tls);
        server = sslServer;
    }
    if (m_sharedPort) {
        const int fd = listenSharedPort(address, port, error);
        // On success the server owns the descriptor. If it refuses it, the descriptor is still
        // ours to close; if fd is negative, listenSharedPort has already filled in the error.
        if (fd < 0 || !server->setSocketDescriptor(fd)) {
            if (fd >= 0) {
                *error = server->errorString();
                ::close(fd);
            }
            delete server;
            return false;
        }
    } else if (!server->listen(address, port)) {
        *error = server->errorString();
        delete server;
        return false;
    }
    m_server = server;
    // Read back from the server rather than taken from the argument: with port 0 the system picks
    // one, and the log needs the actual number.
    m_port = server->serverPort();
    // This signal comes when a connection is ready to be taken from the queue. With TLS,
    // newConnection could come before the handshake is over, with nothing yet to fetch.
    connect(server, &QTcpServer::pendingConnectionAvailable, this, &CameraServer::acceptConnections);
    return true;
}

void CameraServer::acceptConnections()
{
    // Takes all that are queued, so it does not matter how many connections one signal stands for.
    while (m_server->hasPendingConnections()) {
        QTcpSocket *socket = m_server->nextPendingConnection();
        if (m_connections >= m_limits.maxConnections) {
            // Said and closed at once, so a flood of connections costs nothing.
            socket->setParent(this);
            // Nothing reads from a rejected socket, so the cap stops a client that keeps sending
            // from filling memory.
            socket->setReadBufferSize(1024);
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            // Cuts off a client that never finishes the close. The socket is the timer's context,
            // so nothing fires once it has been deleted.
            QTimer::singleShot(m_limits.idleTimeoutMs, socket, [socket] { socket->abort(); });
            const QByteArray text = "Too many connections\n";
            socket->write(HttpConnection::head(503, {{"Content-Type", textPlain},
                                                     {"Content-Length", QByteArray::number(text.size())},
                                                     {"Connection", "close"}})
                          + text);
            // Closes only after the pending bytes are written, so the 503 still goes out. Rejected
            // sockets are not counted in m_connections, so the closed handler below has no part in
            // them.
            socket->disconnectFromHost();
            continue;
        }
        // Balanced by the decrement on closed. That signal has to come once per connection, or the
        // limit drifts.
        ++m_connections;
        auto *connection = new HttpConnection(socket, m_limits, this);
        connect(connection, &HttpConnection::requestReceived, this,
                [this, connection](const HttpRequest &request) { serve(connection, request); });
        connect(connection, &HttpConnection::closed, this, [this, connection] {
            --m_connections;
            // Deferred, because the connection is still in the middle of emitting this signal.
            connection->deleteLater();
        });
    }
}

// Also usable directly, to write without waiting. With no path set there is nothing to save and
// that counts as success.
bool CameraServer::saveState(QString *error)
{
    // This write includes whatever a delayed save was waiting to store.
    m_saveTimer.stop();
    if (m_saveStatePath.isEmpty())
        return true;
    QElapsedTimer cost;
    cost.start();
    StateFile state;
    state.parameters = m_parameters->parameters();
    state.faults = m_stateFaults;
    state.options = m_stateOptions;
    const bool saved = state.save(m_saveStatePath, error);
    // Measured for failed saves too, so a slow failing disk is also spaced out by stateChanged. A
    // failed save is not retried until the next change or call.
    m_saveCost = cost.elapsed();
    m_sinceSave.start();
    return saved;
}

// Writes the state at once, unless changes come so fast that writing a big
// state after each would be most of the work: then saves are spaced to ten
// times what one costs, so a replay of thousands of objects stays fast and
// the file trails the last change by that much at most.
void CameraServer::stateChanged()
{
    // A save that is already due reads the parameters when it fires, so it covers this change as
    // well.
    if (m_saveStatePath.isEmpty() || m_saveTimer.isActive())
        return;
    // If the last save took 30 ms and ended 100 ms ago, this waits 10 * 30 - 100 = 200 ms. Before
    // the first save m_sinceSave is invalid and the wait is 0.
    const qint64 wait = m_sinceSave.isValid() ? 10 * m_saveCost - m_sinceSave.elapsed() : 0;
    if (wait > 0) {
        m_saveTimer.start(int(wait));
        return;
    }
    QString error;
    if (!saveState(&error))
        qWarning("%s", qPrintable(error));
}

// Splits the target at its first "?". For "/a%20b?x=%26" the path becomes "/a b" and the query
// stays "x=%26". It must stay raw, as CameraParameters splits at "&" before decoding; decoded
// here, the value would turn into a separator.
CameraServer::Request CameraServer::describe(const HttpRequest &request)
{
    Request described;
    described.target = request.target;
    const qsizetype question = request.target.indexOf('?');
    described.path = QByteArray::fromPercentEncoding(question < 0 ? request.target : request.target.left(question));
    described.query = question < 0 ? QByteArray() : request.target.mid(question + 1);
    described.isGet = request.method == "GET";
    described.authorization = request.header("Authorization");
    return described;
}

void CameraServer::serve(HttpConnection *connection, const HttpRequest &httpRequest)
{
    Request request = describe(httpRequest);
    // Only what the client claims to be, for the log. The credentials are checked later, in
    // answer.
    request.user = m_auth.claimedUser(request.authorization);
    const bool carriesDigest = request.authorization.trimmed().left(7).compare("Digest ", Qt::CaseInsensitive) == 0;
    // Taken before the credentials are checked, so a fault also strikes requests that would have
    // got a 401.
    const std::optional<Fault> fault = m_faults.take(request.target, carriesDigest);
    if (fault)
        serveFault(connection, request, *fault);
    else
        send(connection, request, answer(request));
}

// Every path logs the request once, here or through send, with status 0 where the client gets no
// reply.
void CameraServer::serveFault(HttpConnection *connection, const Request &request, const Fault &fault)
{
    switch (fault.kind) {
    case Fault::Kind::Hang:
        writeLog(request, 0);
        connection->hold();
        return;
    case Fault::Kind::Close:
        writeLog(request, 0);
        connection->closeAfterWrites();
        return;
    case Fault::Kind::ApplyClose:
        // Done, and the client never hears of it.
        answer(request);
        writeLog(request, 0);
        connection->closeAfterWrites();
        return;
    case Fault::Kind::HalfClose: {
        writeLog(request, 200);
        // Lines are added until 2048 bytes are reached. With "\n" a line has 26 bytes, so 79 lines
        // make 2054; the header promises 2054 and 1027 are sent before the close.
        QByteArray body;
        while (body.size() < 2048)
            body += "Motion.M0.Name=front_door" + m_parameters->lineEnd();
        connection->write(HttpConnection::head(200, {{"Content-Type", textPlain},
                                                     {"Content-Length", QByteArray::number(body.size())}})
                          + body.left(body.size() / 2));
        connection->closeAfterWrites();
        return;
    }
    case Fault::Kind::Delay: {
        // The connection may be deleted while the timer runs; the QPointer then turns null. The
        // answer is made only after the wait, so a request whose client has left changes no
        // parameters.
        QPointer<HttpConnection> watched = connection;
        QTimer::singleShot(int(fault.argument), this, [this, request, watched] {
            if (!watched || !watched->isOpen()) {
                writeLog(request, 0); // the client gave up first
                return;
            }
            send(watched, request, answer(request));
        });
        return;
    }
    case Fault::Kind::Huge:
        writeLog(request, 200);
        connection->write(HttpConnection::head(200, {{"Content-Type", textPlain},
                                                     {"Content-Length", QByteArray::number(fault.argument)}}));
        stream(connection, new GeneratedBody(fault.argument));
        return;
    case Fault::Kind::Endless:
        // No length: the body ends when the connection does, which is never.
        writeLog(request, 200);
        connection->write(HttpConnection::head(200, {{"Content-Type", textPlain}, {"Connection", "close"}}));
        stream(connection, new GeneratedBody(std::numeric_limits<qint64>::max()));
        return;
    case Fault::Kind::Unsized:
        // No length either: the body ends where the connection does.
        writeLog(request, 200);
        connection->write(HttpConnection::head(200, {{"Content-Type", textPlain}, {"Connection", "close"}}));
        stream(connection, new GeneratedBody(fault.argument), true);
        return;
    case Fault::Kind::Held:
        // After releaseHeld there is nothing left to wait for, so later requests with this fault
        // are answered at once.
        if (m_released) {
            send(connection, request, answer(request));
            return;
        }
        // Answered and logged on release; a client that leaves first is logged then.
        connection->hold();
        m_held.append({connection, request});
        connect(connection, &HttpConnection::closed, this, [this, connection] {
            // Backwards, so that takeAt does not shift entries still to be visited. After a
            // release the list is empty and this logs nothing a second time.
            for (qsizetype i = m_held.size() - 1; i >= 0; --i) {
                if (m_held.at(i).first == connection)
                    writeLog(m_held.takeAt(i).second, 0);
            }
        });
        return;
    case Fault::Kind::Trickle: {
        // The request takes effect now and the full length is announced; only the body is slow.
        // send is bypassed because it hands the body over whole.
        const Answer reply = answer(request);
        writeLog(request, reply.status);
        QList<std::pair<QByteArray, QByteArray>> headers = {{"Content-Type", reply.contentType},
                                                           {"Content-Length", QByteArray::number(reply.body.size())}};
        if (!reply.challenge.isEmpty())
            headers.append({"WWW-Authenticate", reply.challenge});
        connection->write(HttpConnection::head(reply.status, headers));
        trickle(connection, reply.body, int(fault.argument));
        return;
    }
    case Fault::Kind::Length: {
        // The real answer under a length it never reaches; then silence.
        const Answer reply = answer(request);
        writeLog(request, reply.status);
        connection->write(HttpConnection::head(reply.status, {{"Content-Type", reply.contentType},
                                                              {"Content-Length", QByteArray::number(fault.argument)}})
                          + reply.body);
        connection->hold();
        return;
    }
    case Fault::Kind::Redirect:
        // Only the host part comes from the fault. Path and query are kept, so a client that
        // follows repeats the same request there. Nothing is applied here.
        send(connection, request,
             {302, textPlain, "Moved\n", {}, "http://" + fault.location + request.target});
        return;
    case Fault::Kind::Empty:
        send(connection, request, {200, textPlain, QByteArray(), {}});
        return;
    case Fault::Kind::Refuse:
        // Status 200, as the camera reports setting errors in the body. refusal is const, so no
        // parameter changes.
        send(connection, request, {200, textPlain, m_parameters->refusal(request.query), {}});
        return;
    case Fault::Kind::Stale:
        // Sent whatever credentials came with the request, even valid ones, to make the client
        // retry with a new nonce.
        send(connection, request, {401, textPlain, "Authorization required\n", m_auth.digestChallenge(true)});
        return;
    case Fault::Kind::Expire:
        // Used up, but the challenge does not say so.
        m_auth.expireNonce(request.authorization);
        send(connection, request, {401, textPlain, "Authorization required\n", m_auth.digestChallenge(false)});
        return;
    case Fault::Kind::Status:
        if (fault.argument < 200) {
            // An interim answer, then the real one.
            connection->write(HttpConnection::head(int(fault.argument), {}));
            send(connection, request, answer(request));
            return;
        }
        send(connection, request, faultAnswer(fault));
        return;
    default:
        send(connection, request, faultAnswer(fault));
        return;
    }
}

// Not just a lookup: an accepted request may change parameters and start a save, so call it once
// per request. Credentials come before the path, so an unknown path without them gives 401, not
// 404.
CameraServer::Answer CameraServer::answer(const Request &request)
{
    if (!request.isGet)
        return {405, textPlain, "Only GET here\n", {}};
    // Given the raw target, since a digest is computed over the URI as sent, not over its decoded
    // form.
    switch (m_auth.check(request.authorization, "GET", request.target)) {
    case HttpAuth::Verdict::Refused:
        return {401, textPlain, "Authorization required\n", m_auth.challenge(false)};
    case HttpAuth::Verdict::Stale:
        return {401, textPlain, "Authorization required\n", m_auth.challenge(true)};
    case HttpAuth::Verdict::Accepted:
        break;
    }
    if (request.path != cgiPath)
        return {404, textPlain, "Not found\n", {}};

    const CameraParameters::Reply reply = m_parameters->handle(request.query);
    // Before the reply is sent, so when the save is not delayed the file is written first.
    // Requests that change nothing cause no write.
    if (reply.changed)
        stateChanged();
    return {200, m_parameters->contentType(), reply.body, {}};
}

CameraServer::Answer CameraServer::faultAnswer(const Fault &fault)
{
    switch (fault.kind) {
    case Fault::Kind::Status: {
        const int status = int(fault.argument);
        // These statuses carry no body, and the empty content type makes send leave that header
        // out.
        if (status == 204 || status == 304)
            return {status, QByteArray(), QByteArray(), {}};
        // A 401 without a challenge would not be HTTP.
        const QByteArray challenge = status == 401 ? m_auth.challenge(false) : QByteArray();
        return {status, textPlain, "Simulated failure " + QByteArray::number(status) + '\n', challenge};
    }
    case Fault::Kind::Garbage:
        return {200, textPlain, garbage(), {}};
    case Fault::Kind::Html:
        // An error page under status 200: a client that looks only at the status takes it for
        // success.
        return {200, "text/html; charset=utf-8",
                "<!DOCTYPE html>\n<html><head><title>500 Internal Server Error</title></head>\n"
                "<body><h1>Internal Server Error</h1><p>The server could not complete the request.</p></body></html>\n",
                {}};
    default:
        // Formatted like a genuine reply, with the configured charset, line end and final line
        // break.
        return {200, m_parameters->contentType(), m_parameters->finished("# Error: simulated failure" + m_parameters->lineEnd()), {}};
    }
}

void CameraServer::send(HttpConnection *connection, const Request &request, const Answer &answer)
{
    // Logged before the reply is written, so whoever has received the reply can already find its
    // line in the log.
    writeLog(request, answer.status);
    QList<std::pair<QByteArray, QByteArray>> headers;
    if (!answer.contentType.isEmpty())
        headers.append({"Content-Type", answer.contentType});
    if (!answer.challenge.isEmpty())
        headers.append({"WWW-Authenticate", answer.challenge});
    if (!answer.location.isEmpty())
        headers.append({"Location", answer.location});
    connection->respond(answer.status, headers, answer.body);
}

void CameraServer::releaseHeld()
{
    m_released = true;
    // Empties m_held before answering. If a connection closes during the loop, its closed handler
    // finds no entry, so the list is not changed under the loop and no request is logged twice.
    const auto held = std::exchange(m_held, {});
    for (const auto &[connection, request] : held) {
        if (!connection || !connection->isOpen())
            writeLog(request, 0); // the client gave up first
        else
            send(connection, request, answer(request));
    }
}

// Takes ownership of body, which goes away with the connection if the client leaves early. Sends
// only as fast as the client reads, so even an endless body needs little memory.
void CameraServer::stream(HttpConnection *connection, QIODevice *body, bool close)
{
    body->setParent(connection);
    // Shared, because connect stores a copy of pump and both must see the end. The flag matters
    // since deleteLater leaves body alive for a moment, in which bytesSent may call pump again.
    auto done = std::make_shared<bool>(false);
    auto pump = [connection, body, done, close] {
        // Tops up to 64 KiB: with 65535 bytes unsent one more 16 KiB chunk still goes in, with
        // 65536 none does.
        while (!*done && connection->isOpen() && connection->unsentBytes() < 64 * 1024) {
            const QByteArray chunk = body->read(16 * 1024);
            if (chunk.isEmpty()) {
                *done = true;
                body->deleteLater();
                if (close)
                    connection->closeAfterWrites();
                else
                    connection->endReply();
                return;
            }
            connection->write(chunk);
        }
    };
    // With body as the context, the link to bytesSent ends when body is deleted.
    connect(connection, &HttpConnection::bytesSent, body, pump);
    pump();
}

// Sends one byte per tick and ends the reply on the tick after the last. Three bytes at an
// interval of 100 ms go out at about 100, 200 and 300 ms, and the end comes at 400. An empty body
// ends on the first tick.
void CameraServer::trickle(HttpConnection *connection, const QByteArray &body, int interval)
{
    // Owned by the connection, so the ticking stops if that is deleted first.
    auto *timer = new QTimer(connection);
    auto sent = std::make_shared<qsizetype>(0);
    connect(timer, &QTimer::timeout, connection, [connection, timer, body, sent] {
        if (!connection->isOpen() || *sent >= body.size()) {
            timer->stop();
            timer->deleteLater();
            if (connection->isOpen())
                connection->endReply();
            return;
        }
        connection->write(body.mid((*sent)++, 1));
    });
    timer->start(interval);
}

// One line per request: target, claimed user or "-", status, and the port if asked for, separated
// by tabs. Without a log device it does nothing.
void CameraServer::writeLog(const Request &request, int status)
{
    if (!m_log)
        return;
    QByteArray user = request.user.isEmpty() ? QByteArrayLiteral("-") : request.user.toUtf8();
    // A claimed name is the client's text: keep it from breaking the line up.
    for (char &c : user) {
        // The cast matters where char is signed: bytes from 0x80 up would be negative and count as
        // control characters, which would spoil every non-ASCII name in UTF-8.
        if (uchar(c) < 0x20 || c == 0x7f)
            c = '?';
    }
    QByteArray line = request.target + '\t' + user + '\t' + QByteArray::number(status);
    if (m_logPort)
        line += '\t' + QByteArray::number(m_port);
    m_log->write(line + '\n');
    // Files buffer their writes, so each line is flushed for readers who follow the log while the
    // server runs. Other devices are left alone.
    if (auto *file = qobject_cast<QFileDevice *>(m_log.data()))
        file->flush();
}

