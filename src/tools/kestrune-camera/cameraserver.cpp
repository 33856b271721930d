#include "cameraserver.h"

#include "statefile.h"

#include <QFileDevice>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QRandomGenerator>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <cstdio>

namespace {

const QByteArray textPlain = QByteArrayLiteral("text/plain; charset=utf-8");

// A body of parameter-like lines that is made as it is read, so a huge reply
// never sits in memory whole.
class GeneratedBody : public QIODevice
{
public:
    explicit GeneratedBody(qint64 size) : m_size(size) { open(QIODevice::ReadOnly | QIODevice::Unbuffered); }

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_size; }
    bool seek(qint64 pos) override
    {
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
    static constexpr qint64 lineLength = 8 + 9 + 13 + 9 + 1;
    qint64 m_size;
    qint64 m_pos = 0;
    qint64 m_lineNumber = -1;
    QByteArray m_line;
};

// The same bytes every run, so a failing test can be repeated.
QByteArray garbage()
{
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
    : QAbstractHttpServer(parent), m_parameters(parameters), m_auth(auth)
{
    m_saveTimer.setSingleShot(true);
    connect(&m_saveTimer, &QTimer::timeout, this, [this] {
        QString error;
        if (!saveState(&error))
            qWarning("%s", qPrintable(error));
    });
}

CameraServer::~CameraServer() = default;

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
    if (!server->listen(address, port)) {
        *error = server->errorString();
        delete server;
        return false;
    }
    m_port = server->serverPort();
    bind(server);
    return true;
}

bool CameraServer::saveState(QString *error)
{
    m_saveTimer.stop();
    if (m_saveStatePath.isEmpty())
        return true;
    QElapsedTimer cost;
    cost.start();
    StateFile state;
    state.parameters = m_parameters->parameters();
    state.faults = m_stateFaults;
    const bool saved = state.save(m_saveStatePath, error);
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
    if (m_saveStatePath.isEmpty() || m_saveTimer.isActive())
        return;
    const qint64 wait = m_sinceSave.isValid() ? 10 * m_saveCost - m_sinceSave.elapsed() : 0;
    if (wait > 0) {
        m_saveTimer.start(int(wait));
        return;
    }
    QString error;
    if (!saveState(&error))
        qWarning("%s", qPrintable(error));
}

#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
bool CameraServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    serve(describe(request), socket, std::make_unique<QHttpServerResponder>(makeResponder(request, socket)));
    return true;
}

void CameraServer::missingHandler(const QHttpServerRequest &, QTcpSocket *)
{
    // Never called: handleRequest takes every request.
}
#else
bool CameraServer::handleRequest(const QHttpServerRequest &request, QHttpServerResponder &responder)
{
    // Qt no longer hands out the socket; find it by the client's port.
    QTcpSocket *socket = nullptr;
    for (QTcpServer *server : servers()) {
        for (QTcpSocket *candidate : server->findChildren<QTcpSocket *>()) {
            if (candidate->peerPort() == request.remotePort() && candidate->peerAddress() == request.remoteAddress())
                socket = candidate;
        }
    }
    serve(describe(request), socket, std::make_unique<QHttpServerResponder>(std::move(responder)));
    return true;
}

#  if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)
void CameraServer::missingHandler(const QHttpServerRequest &, QHttpServerResponder &&)
#  else
void CameraServer::missingHandler(const QHttpServerRequest &, QHttpServerResponder &)
#  endif
{
    // Never called: handleRequest takes every request.
}
#endif

CameraServer::Request CameraServer::describe(const QHttpServerRequest &request)
{
    Request described;
    const QUrl url = request.url();
    described.path = url.path();
    described.query = url.query(QUrl::FullyEncoded).toUtf8();
    described.target = url.path(QUrl::FullyEncoded).toUtf8();
    if (url.hasQuery())
        described.target += '?' + described.query;
    described.isGet = request.method() == QHttpServerRequest::Method::Get;
    for (const auto &header : request.headers()) {
        if (header.first.compare("Authorization", Qt::CaseInsensitive) == 0)
            described.authorization = header.second;
    }
    return described;
}

void CameraServer::serve(Request request, QTcpSocket *socket, std::unique_ptr<QHttpServerResponder> responder)
{
    request.user = m_auth.claimedUser(request.authorization);
    const std::optional<Fault> fault = m_faults.take(request.target);
    if (!fault) {
        send(*responder, request, answer(request));
        return;
    }

    switch (fault->kind) {
    case Fault::Kind::Hang:
        writeLog(request, 0);
        park(std::move(responder));
        return;
    case Fault::Kind::Close:
        writeLog(request, 0);
        if (!socket) {
            park(std::move(responder));
            return;
        }
        // Later, once Qt is done with the request it is handling.
        QTimer::singleShot(0, socket, [socket] { socket->disconnectFromHost(); });
        return;
    case Fault::Kind::HalfClose: {
        if (!socket) {
            writeLog(request, 0);
            park(std::move(responder));
            return;
        }
        writeLog(request, 200);
        QByteArray body;
        while (body.size() < 2048)
            body += "Motion.M0.Name=front_door" + m_parameters->lineEnd();
        const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: " + textPlain
            + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
        QTimer::singleShot(0, socket, [socket, head, half = body.left(body.size() / 2)] {
            socket->write(head + half);
            socket->disconnectFromHost();
        });
        return;
    }
    case Fault::Kind::Delay: {
        QPointer<QTcpSocket> watched = socket;
        std::shared_ptr<QHttpServerResponder> pending(std::move(responder));
        QTimer::singleShot(int(fault->argument), this, [this, request, watched, pending, hadSocket = socket != nullptr] {
            if (hadSocket && (!watched || watched->state() != QAbstractSocket::ConnectedState)) {
                writeLog(request, 0); // the client gave up first
                return;
            }
            send(*pending, request, answer(request));
        });
        return;
    }
    case Fault::Kind::Huge:
        writeLog(request, 200);
        responder->write(new GeneratedBody(fault->argument), {{"Content-Type", textPlain}},
                         QHttpServerResponder::StatusCode::Ok);
        return;
    default:
        send(*responder, request, faultAnswer(*fault));
        return;
    }
}

CameraServer::Answer CameraServer::answer(const Request &request)
{
    if (!request.isGet)
        return {405, textPlain, "Only GET here\n", {}};
    if (!m_auth.isAccepted(request.authorization, "GET"))
        return {401, textPlain, "Authorization required\n", m_auth.challenge()};
    if (request.path != QLatin1String(cgiPath))
        return {404, textPlain, "Not found\n", {}};

    const CameraParameters::Reply reply = m_parameters->handle(request.query);
    if (reply.changed)
        stateChanged();
    return {200, textPlain, reply.body, {}};
}

CameraServer::Answer CameraServer::faultAnswer(const Fault &fault) const
{
    switch (fault.kind) {
    case Fault::Kind::Status: {
        const int status = int(fault.argument);
        // A 401 without a challenge would not be HTTP.
        const QByteArray challenge = status == 401 ? m_auth.challenge() : QByteArray();
        return {status, textPlain, "Simulated failure " + QByteArray::number(status) + '\n', challenge};
    }
    case Fault::Kind::Garbage:
        return {200, textPlain, garbage(), {}};
    case Fault::Kind::Html:
        return {200, "text/html; charset=utf-8",
                "<!DOCTYPE html>\n<html><head><title>500 Internal Server Error</title></head>\n"
                "<body><h1>Internal Server Error</h1><p>The server could not complete the request.</p></body></html>\n",
                {}};
    default:
        return {200, textPlain, "# Error: simulated failure" + m_parameters->lineEnd(), {}};
    }
}

void CameraServer::send(QHttpServerResponder &responder, const Request &request, const Answer &answer)
{
    writeLog(request, answer.status);
    const auto status = static_cast<QHttpServerResponder::StatusCode>(answer.status);
    if (answer.challenge.isEmpty()) {
        responder.write(answer.body, {{"Content-Type", answer.contentType}}, status);
    } else {
        responder.write(answer.body, {{"Content-Type", answer.contentType}, {"WWW-Authenticate", answer.challenge}},
                        status);
    }
}

void CameraServer::writeLog(const Request &request, int status)
{
    if (!m_log)
        return;
    QByteArray user = request.user.isEmpty() ? QByteArrayLiteral("-") : request.user.toUtf8();
    // A claimed name is the client's text: keep it from breaking the line up.
    for (char &c : user) {
        if (uchar(c) < 0x20 || c == 0x7f)
            c = '?';
    }
    m_log->write(request.target + '\t' + user + '\t' + QByteArray::number(status) + '\n');
    if (auto *file = qobject_cast<QFileDevice *>(m_log.data()))
        file->flush();
}

void CameraServer::park(std::unique_ptr<QHttpServerResponder> responder)
{
    m_parked.push_back(std::move(responder));
}
