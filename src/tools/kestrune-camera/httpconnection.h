#ifndef KESTRUNE_CAMERASIM_HTTPCONNECTION_H
#define KESTRUNE_CAMERASIM_HTTPCONNECTION_H

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTimer>

#include <utility>

class QTcpSocket;

// What one connection may cost the camera.
struct HttpLimits
{
    qsizetype maxRequestLine = 32 * 1024;  // above it: 414
    qsizetype maxHeaderBytes = 32 * 1024;  // the header lines together; above it: 431
    int headerTimeoutMs = 10 * 1000;       // from a request's first byte to its last header line
    int idleTimeoutMs = 60 * 1000;         // between requests, and while a reply is not read
    int maxConnections = 256;              // more are answered 503 and closed
};

// The head of one request, as it came.
struct HttpRequest
{
    QByteArray method;
    QByteArray target;   // path and query, exactly as in the request line
    QByteArray version;  // "HTTP/1.1" or "HTTP/1.0"
    QList<std::pair<QByteArray, QByteArray>> headers;
    bool keepAlive = true;
    bool hasBody = false; // the camera reads no bodies: the connection closes after the reply

    QByteArray header(const QByteArray &name) const;
};

// One client connection: reads request heads within the limits, one request
// at a time, and writes what the camera answers. The camera takes the next
// request off the connection only once the reply before it is out, so a
// client that sends without reading costs a bounded buffer, not memory.
class HttpConnection : public QObject
{
    Q_OBJECT

public:
    // Takes the socket over.
    HttpConnection(QTcpSocket *socket, const HttpLimits &limits, QObject *parent = nullptr);
    ~HttpConnection() override;

    static QByteArray reasonPhrase(int status);
    // A status line and the given headers; Content-Length is the caller's.
    static QByteArray head(int status, const QList<std::pair<QByteArray, QByteArray>> &headers);

    // A whole reply with a Content-Length; then the next request, or the
    // close the client asked for.
    void respond(int status, const QList<std::pair<QByteArray, QByteArray>> &headers, const QByteArray &body);
    // Bytes of the current reply, written as they are.
    void write(const QByteArray &bytes);
    // The current reply is complete.
    void endReply();
    // Sends what is written, then closes; no further request is read.
    void closeAfterWrites();
    // Keeps the connection open with no reply and no time-out, until the
    // client leaves or the camera stops.
    void hold();

    bool isOpen() const;
    // Bytes written that the client has not taken yet.
    qint64 unsentBytes() const;

Q_SIGNALS:
    void requestReceived(const HttpRequest &request);
    // The client took some of what was written.
    void bytesSent();
    void closed();

private:
    enum class State { Reading, Handling, Held, Draining, Closing };

    void readRequests();
    // True once a head is whole (or refused); false while more must come.
    bool parseHead();
    void refuse(int status, const QByteArray &text);
    void waitForRequest();
    void onBytesWritten();
    void onTimeout();

    QTcpSocket *m_socket;
    HttpLimits m_limits;
    State m_state = State::Reading;
    bool m_closeAfterReply = false;
    bool m_http10 = false;
    bool m_headerStarted = false; // bytes of a request head are in
    QByteArray m_buffer;
    qsizetype m_scanFrom = 0; // where the search for the head's end goes on
    QTimer m_timer;
};

#endif // KESTRUNE_CAMERASIM_HTTPCONNECTION_H
