#ifndef KESTRUNE_CAMERASIM_CAMERASERVER_H
#define KESTRUNE_CAMERASIM_CAMERASERVER_H

#include "cameraparameters.h"
#include "faults.h"
#include "httpauth.h"
#include "httpconnection.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>

class QIODevice;
class QTcpServer;

// The simulated camera's HTTP side: connections within their limits,
// authentication, faults, the request log and the parameter CGI on top of
// CameraParameters.
class CameraServer : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *cgiPath = "/axis-cgi/admin/param.cgi";

    CameraServer(CameraParameters *parameters, const HttpAuth &auth, QObject *parent = nullptr);
    ~CameraServer() override;

    void setFaults(const FaultList &faults) { m_faults = faults; }
    // Faults that came with the state file; saved back with it.
    void setStateFaults(const QList<Fault> &faults) { m_stateFaults = faults; }
    // The state file's options, written back with it.
    void setStateOptions(const QStringList &options) { m_stateOptions = options; }
    void setSaveStatePath(const QString &path) { m_saveStatePath = path; }
    void setLimits(const HttpLimits &limits) { m_limits = limits; }
    // Not owned; null for no log.
    void setLog(QIODevice *log) { m_log = log; }
    // Each line of the log names the camera's port too: for a log that many cameras share.
    void setLogPort(bool logPort) { m_logPort = logPort; }
    // Serve HTTPS with this certificate and key instead of plain HTTP; before start().
    void setTls(const QSslConfiguration &configuration) { m_tls = configuration; }
    // Listen with SO_REUSEPORT, beside a socket the caller bound to the port first (and never
    // listens on): once the camera ends, that socket keeps the port refusing connections, so
    // no other server is given it. Before start().
    void setSharedPort(bool shared) { m_sharedPort = shared; }

    bool start(const QHostAddress &address, quint16 port, QString *error);
    quint16 port() const { return m_port; }
    // Writes the state file now, if there is one.
    bool saveState(QString *error);
    // Answers the requests that the held fault keeps waiting, as they would have been;
    // from then on the fault holds nothing.
    void releaseHeld();

private:
    struct Request
    {
        QByteArray target; // path and query as they came
        QByteArray path;   // percent-decoded
        QByteArray query;
        bool isGet = false;
        QByteArray authorization;
        QString user; // as claimed, for the log
    };
    struct Answer
    {
        Answer(int code, const QByteArray &type, const QByteArray &text, const QByteArray &authenticate = QByteArray(),
               const QByteArray &redirect = QByteArray())
            : status(code), contentType(type), body(text), challenge(authenticate), location(redirect)
        {
        }
        int status;
        QByteArray contentType;
        QByteArray body;
        QByteArray challenge; // WWW-Authenticate
        QByteArray location;
    };

    void acceptConnections();
    static Request describe(const HttpRequest &request);
    void serve(HttpConnection *connection, const HttpRequest &httpRequest);
    void serveFault(HttpConnection *connection, const Request &request, const Fault &fault);
    Answer answer(const Request &request);
    Answer faultAnswer(const Fault &fault);
    void send(HttpConnection *connection, const Request &request, const Answer &answer);
    // Writes BODY (taken over) as fast as the client reads it, then ends the reply, or
    // with CLOSE the connection.
    void stream(HttpConnection *connection, QIODevice *body, bool close = false);
    // Writes BODY a byte every INTERVAL milliseconds, then ends the reply.
    void trickle(HttpConnection *connection, const QByteArray &body, int interval);
    void writeLog(const Request &request, int status);
    void stateChanged();

    CameraParameters *m_parameters;
    HttpAuth m_auth;
    FaultList m_faults;
    QList<Fault> m_stateFaults;
    QStringList m_stateOptions;
    QString m_saveStatePath;
    QPointer<QIODevice> m_log;
    QSslConfiguration m_tls; // null: plain HTTP
    HttpLimits m_limits;
    QTcpServer *m_server = nullptr;
    int m_connections = 0;
    quint16 m_port = 0;
    QTimer m_saveTimer;
    QElapsedTimer m_sinceSave;
    qint64 m_saveCost = 0;
    QList<std::pair<QPointer<HttpConnection>, Request>> m_held;
    bool m_released = false;
    bool m_logPort = false;
    bool m_sharedPort = false;
};

#endif // KESTRUNE_CAMERASIM_CAMERASERVER_H
