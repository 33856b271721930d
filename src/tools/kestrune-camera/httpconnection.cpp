/*
 * Turns the bytes of one client socket into request heads and writes the replies back, driven by a
 * small state machine and one timer whose meaning depends on the state. Bytes gather in m_buffer
 * while the state is Reading; once parseHead() has a whole, well-formed head, the state is
 * Handling and requestReceived goes out. The receiver answers with respond(), or with write()
 * calls ended by endReply(), and this leads back to Reading, by way of Draining while much is
 * still unsent. Refusals take the same reply path with the close flag set. Closing is final: the
 * reply methods do nothing in it.
 */
#include "httpconnection.h"

#include <QTcpSocket>

#include <cctype>
#include <cstring>

namespace {

// What may wait unsent before the next request is read.
constexpr qint64 lowWater = 64 * 1024;

bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    // strchr() also finds the terminating zero of its string, so without the first test a NUL byte
    // would pass as a token character.
    return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool isToken(const QByteArray &text)
{
    // The loop below would accept an empty text, and with it a request line that starts with a
    // space.
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        if (!isTokenChar(c))
            return false;
    }
    return true;
}

// Visible ASCII and the bytes above it; no space, no control character.
bool isTarget(const QByteArray &text)
{
    // The casts matter where char is signed: a byte such as 0xC3 would be negative there and fall
    // under the 0x20 limit.
    for (const char c : text) {
        if (uchar(c) <= 0x20 || uchar(c) == 0x7f)
            return false;
    }
    return !text.isEmpty();
}

bool isFieldValue(const QByteArray &text)
{
    // Tab is the one control character let through. An empty value passes.
    for (const char c : text) {
        if ((uchar(c) < 0x20 && c != '\t') || uchar(c) == 0x7f)
            return false;
    }
    return true;
}

QByteArray withoutCr(const QByteArray &line)
{
    // Takes off one CR at most, so lines may end in CR LF or in a bare LF.
    return line.endsWith('\r') ? line.chopped(1) : line;
}

} // namespace

QByteArray HttpRequest::header(const QByteArray &name) const
{
    // The first field of that name wins. Null means the field is absent; a field that came without
    // a value gives an empty array that is not null.
    for (const auto &field : headers) {
        if (field.first.compare(name, Qt::CaseInsensitive) == 0)
            return field.second;
    }
    return QByteArray();
}

HttpConnection::HttpConnection(QTcpSocket *socket, const HttpLimits &limits, QObject *parent)
    : QObject(parent), m_socket(socket), m_limits(limits)
{
    m_socket->setParent(this);
    // Qt stops reading from the network once this much waits unread, so a
    // client that floods a connection fills its own pipe, not our memory.
    m_socket->setReadBufferSize(64 * 1024);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &HttpConnection::onTimeout);
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpConnection::readRequests);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &HttpConnection::onBytesWritten);
    // Runs whichever side ended the connection. With the state at Closing, a reply that the camera
    // finishes later is dropped by respond() and write().
    connect(m_socket, &QTcpSocket::disconnected, this, [this] {
        m_state = State::Closing;
        m_timer.stop();
        Q_EMIT closed();
    });
    waitForRequest();
}

HttpConnection::~HttpConnection() = default;

QByteArray HttpConnection::reasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    // Codes not listed still need some phrase: 299 gives "Status", 599 gives "Error".
    default: return status < 400 ? "Status" : "Error";
    }
}

QByteArray HttpConnection::head(int status, const QList<std::pair<QByteArray, QByteArray>> &headers)
{
    QByteArray text = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    for (const auto &field : headers)
        text += field.first + ": " + field.second + "\r\n";
    return text + "\r\n";
}

void HttpConnection::respond(int status, const QList<std::pair<QByteArray, QByteArray>> &headers,
                             const QByteArray &body)
{
    if (m_state == State::Closing)
        return;
    // A copy, because the length and connection fields are added to what the caller gave.
    auto fields = headers;
    // Neither may carry a body, nor say how long one is.
    if (status != 204 && status != 304)
        fields.append({"Content-Length", QByteArray::number(body.size())});
    // HTTP/1.1 keeps a connection open unless told otherwise, HTTP/1.0 closes it, so staying open
    // has to be said only to a 1.0 client.
    if (m_closeAfterReply)
        fields.append({QByteArray("Connection"), QByteArray("close")});
    else if (m_http10)
        fields.append({QByteArray("Connection"), QByteArray("keep-alive")});
    write(head(status, fields) + (status == 204 || status == 304 ? QByteArray() : body));
    endReply();
}

void HttpConnection::write(const QByteArray &bytes)
{
    if (m_state == State::Closing)
        return;
    m_socket->write(bytes);
    // A client that stops reading is given the idle time, then let go.
    if (!m_timer.isActive() && m_state != State::Held)
        m_timer.start(m_limits.idleTimeoutMs);
}

void HttpConnection::endReply()
{
    if (m_state == State::Closing)
        return;
    if (m_closeAfterReply) {
        closeAfterWrites();
        return;
    }
    // The next request waits until at most lowWater bytes are unsent: after a 200 KiB reply, about
    // 136 KiB must leave first. onBytesWritten() makes the step to Reading then.
    m_state = State::Draining;
    if (unsentBytes() <= lowWater)
        waitForRequest();
    else
        m_timer.start(m_limits.idleTimeoutMs);
}

void HttpConnection::closeAfterWrites()
{
    if (m_state == State::Closing)
        return;
    // State and timer come before the disconnect, which may finish at once when nothing is unsent;
    // the disconnected handler then stops the timer. Progress does not extend this time, since
    // onBytesWritten() returns early in Closing.
    m_state = State::Closing;
    m_timer.start(m_limits.idleTimeoutMs);
    m_socket->disconnectFromHost();
}

void HttpConnection::hold()
{
    if (m_state == State::Closing)
        return;
    // Bytes that arrive now are left alone, as readRequests() works in Reading only. respond()
    // still works from here and takes the connection back to its normal course.
    m_state = State::Held;
    m_timer.stop();
}

bool HttpConnection::isOpen() const
{
    return m_state != State::Closing && m_socket->state() == QAbstractSocket::ConnectedState;
}

qint64 HttpConnection::unsentBytes() const
{
    return m_socket->bytesToWrite();
}

void HttpConnection::waitForRequest()
{
    m_state = State::Reading;
    m_closeAfterReply = false;
    m_http10 = false;
    m_timer.start(m_limits.idleTimeoutMs);
    m_headerStarted = false;
    // Later, so that a run of pipelined requests does not recurse.
    QMetaObject::invokeMethod(this, &HttpConnection::readRequests, Qt::QueuedConnection);
}

void HttpConnection::onBytesWritten()
{
    if (m_state == State::Closing)
        return;
    // Sent before the checks below, so that they see the state and the unsent bytes as a slot that
    // writes more has left them.
    Q_EMIT bytesSent();
    if (m_state == State::Draining && unsentBytes() <= lowWater) {
        waitForRequest();
        return;
    }
    // Each bit of progress starts the idle time anew, so a slow reader is kept and only a stalled
    // one is dropped.
    if (m_state != State::Reading && m_state != State::Held && m_timer.isActive())
        m_timer.start(m_limits.idleTimeoutMs);
    // All is sent but the reply is not ended: the wait is now for the camera, not the client, and
    // has no limit.
    if (m_state == State::Handling && unsentBytes() == 0)
        m_timer.stop();
}

void HttpConnection::onTimeout()
{
    switch (m_state) {
    case State::Reading:
        // A client that began a request is told why it is let go; one that sent nothing since the
        // last reply is just disconnected.
        if (m_headerStarted) {
            refuse(408, "The request did not come in time\n");
        } else {
            m_state = State::Closing;
            m_socket->disconnectFromHost();
        }
        return;
    case State::Held:
        return;
    default:
        // The client stopped reading: nothing more can reach it.
        m_state = State::Closing;
        m_socket->abort();
        return;
    }
}

void HttpConnection::readRequests()
{
    if (m_state != State::Reading)
        return;
    // The 4 leaves room for the line ends around the two limits. A full buffer without the end of
    // a head is thus over one of them, and parseHead() refuses it instead of waiting for bytes
    // that would not be read.
    const qsizetype limit = m_limits.maxRequestLine + m_limits.maxHeaderBytes + 4;
    if (m_socket->bytesAvailable() > 0 && m_buffer.size() < limit)
        m_buffer += m_socket->read(limit - m_buffer.size());
    // Empty lines before a request are allowed.
    qsizetype blank = 0;
    while (blank < m_buffer.size() && (m_buffer.at(blank) == '\r' || m_buffer.at(blank) == '\n'))
        ++blank;
    if (blank > 0) {
        m_buffer.remove(0, blank);
        m_scanFrom = 0;
    }
    if (m_buffer.isEmpty())
        return;
    if (!m_headerStarted) {
        // Measured from the first byte: trickling a head does not stretch it.
        m_headerStarted = true;
        m_timer.start(m_limits.headerTimeoutMs);
    }
    parseHead();
}

bool HttpConnection::parseHead()
{
    const qsizetype lineEnd = m_buffer.indexOf('\n');
    // A line of exactly the limit with CR LF has its LF at limit + 1, which still passes.
    if ((lineEnd < 0 && m_buffer.size() > m_limits.maxRequestLine) || lineEnd > m_limits.maxRequestLine + 1) {
        refuse(414, "Request line too long\n");
        return true;
    }
    if (lineEnd < 0)
        return false;

    qsizetype headEnd = -1; // the '\n' that ends the blank line
    // Starts at the request line's own LF, so that a head with no header lines, where the blank
    // line follows directly, is found too.
    qsizetype from = qMax(m_scanFrom, lineEnd);
    const qsizetype crlf = m_buffer.indexOf("\n\r\n", from);
    const qsizetype lf = m_buffer.indexOf("\n\n", from);
    if (crlf >= 0 && (lf < 0 || crlf < lf))
        headEnd = crlf + 2;
    else if (lf >= 0)
        headEnd = lf + 1;
    // For "GET / HTTP/1.1", "Host: a" and a blank line, all with CR LF, lineEnd is 15 and headEnd
    // 26: 10 bytes, the header line's 9 and the CR of the blank line.
    const qsizetype headerBytes = (headEnd < 0 ? m_buffer.size() : headEnd) - lineEnd - 1;
    if (headerBytes > m_limits.maxHeaderBytes) {
        refuse(431, "Request headers too large\n");
        return true;
    }
    if (headEnd < 0) {
        // The last two bytes may be the LF and CR of an end whose final LF is still to come, so
        // they are searched again.
        m_scanFrom = qMax(lineEnd, m_buffer.size() - 2);
        return false;
    }

    const QByteArray headText = m_buffer.left(headEnd + 1);
    // What follows the head stays in the buffer as the start of a pipelined request.
    m_buffer.remove(0, headEnd + 1);
    m_scanFrom = 0;
    m_headerStarted = false;
    m_timer.stop();
    m_state = State::Handling;

    QList<QByteArray> lines = headText.split('\n');
    const QList<QByteArray> parts = withoutCr(lines.takeFirst()).split(' ');
    HttpRequest request;
    // Two spaces in a row give an empty part: "GET  HTTP/1.1" has three parts, but its empty
    // target is refused.
    if (parts.size() != 3 || !isToken(parts.at(0)) || !isTarget(parts.at(1))) {
        refuse(400, "Bad request line\n");
        return true;
    }
    request.method = parts.at(0);
    request.target = parts.at(1);
    request.version = parts.at(2);
    if (request.version != "HTTP/1.1" && request.version != "HTTP/1.0") {
        // A well-formed other version such as "HTTP/2.0" gets 505; "HTTP/2" or "http/1.1" is a
        // malformed line and gets 400.
        const bool http = request.version.size() == 8 && request.version.startsWith("HTTP/")
            && std::isdigit(uchar(request.version.at(5))) && request.version.at(6) == '.'
            && std::isdigit(uchar(request.version.at(7)));
        if (http)
            refuse(505, "Only HTTP/1.1 and HTTP/1.0 here\n");
        else
            refuse(400, "Bad request line\n");
        return true;
    }
    m_http10 = request.version == "HTTP/1.0";
    if (request.target.startsWith("http://") || request.target.startsWith("https://")) {
        // The absolute form names the camera too; only the path counts.
        const qsizetype slash = request.target.indexOf('/', request.target.indexOf("//") + 2);
        request.target = slash < 0 ? QByteArray("/") : request.target.mid(slash);
    }
    if (!request.target.startsWith('/')) {
        refuse(400, "Bad request target\n");
        return true;
    }

    QByteArrayList lengths;
    QByteArrayList connection;
    for (const QByteArray &raw : lines) {
        const QByteArray line = withoutCr(raw);
        if (line.isEmpty())
            continue;
        const qsizetype colon = line.indexOf(':');
        // Refuses continuation lines, a missing or empty name, and a space before the colon, which
        // is no token character.
        if (line.startsWith(' ') || line.startsWith('\t') || colon <= 0 || !isToken(line.left(colon))) {
            refuse(400, "Bad header line\n");
            return true;
        }
        const QByteArray name = line.left(colon);
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (!isFieldValue(value)) {
            refuse(400, "Bad header value\n");
            return true;
        }
        if (name.compare("Authorization", Qt::CaseInsensitive) == 0 && !request.header(name).isNull()) {
            refuse(400, "More than one Authorization header\n");
            return true;
        }
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
            lengths.append(value);
        if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0)
            request.hasBody = true;
        if (name.compare("Connection", Qt::CaseInsensitive) == 0) {
            for (const QByteArray &token : value.split(','))
                connection.append(token.trimmed().toLower());
        }
        // Stored as empty rather than null, or header() would report the field as absent and a
        // second Authorization field would slip past the check above.
        request.headers.append({name, value.isNull() ? QByteArray("") : value});
    }
    for (const QByteArray &length : lengths) {
        // 18 digits always fit in 64 bits, so toLongLong() cannot overflow. Repeated fields pass
        // if their numbers agree, as with "5" and "05".
        bool ok = !length.isEmpty() && length.size() <= 18;
        for (const char c : length)
            ok = ok && c >= '0' && c <= '9';
        if (!ok || length.toLongLong() != lengths.first().toLongLong()) {
            refuse(400, "Bad Content-Length\n");
            return true;
        }
        if (length.toLongLong() > 0)
            request.hasBody = true;
    }
    request.keepAlive = m_http10 ? connection.contains("keep-alive") : !connection.contains("close");
    // Bodies are not read, so nothing after one can be told apart.
    m_closeAfterReply = !request.keepAlive || request.hasBody;
    // Comes last, because a slot connected directly may call respond() at once, which reads the
    // flags set above.
    Q_EMIT requestReceived(request);
    return true;
}

void HttpConnection::refuse(int status, const QByteArray &text)
{
    m_state = State::Handling;
    m_closeAfterReply = true;
    // Whatever follows a refused head cannot be trusted to start at a request.
    m_buffer.clear();
    respond(status, {{"Content-Type", "text/plain; charset=utf-8"}}, text);
}
