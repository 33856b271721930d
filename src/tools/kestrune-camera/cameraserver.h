#ifndef KESTRUNE_CAMERASIM_CAMERASERVER_H
#define KESTRUNE_CAMERASIM_CAMERASERVER_H

#include "cameraparameters.h"
#include "faults.h"
#include "httpauth.h"

#include <QAbstractHttpServer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>
#include <QtGlobal>

#include <memory>
#include <vector>

class QHttpServerResponder;
class QIODevice;
class QTcpSocket;

// The simulated camera's HTTP side: authentication, faults, the request log
// and the parameter CGI on top of CameraParameters.
class CameraServer : public QAbstractHttpServer
{
    Q_OBJECT

public:
    static constexpr const char *cgiPath = "/axis-cgi/admin/param.cgi";

    CameraServer(CameraParameters *parameters, const HttpAuth &auth, QObject *parent = nullptr);
    ~CameraServer() override;

    void setFaults(const FaultList &faults) { m_faults = faults; }
    // Faults that came with the state file; saved back with it.
    void setStateFaults(const QList<Fault> &faults) { m_stateFaults = faults; }
    void setSaveStatePath(const QString &path) { m_saveStatePath = path; }
    // Not owned; null for no log.
    void setLog(QIODevice *log) { m_log = log; }
    // Serve HTTPS with this certificate and key instead of plain HTTP; before start().
    void setTls(const QSslConfiguration &configuration) { m_tls = configuration; }

    bool start(const QHostAddress &address, quint16 port, QString *error);
    quint16 port() const { return m_port; }
    // Writes the state file now, if there is one.
    bool saveState(QString *error);

protected:
#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;
#else
    bool handleRequest(const QHttpServerRequest &request, QHttpServerResponder &responder) override;
#  if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)
    void missingHandler(const QHttpServerRequest &request, QHttpServerResponder &&responder) override;
#  else
    void missingHandler(const QHttpServerRequest &request, QHttpServerResponder &responder) override;
#  endif
#endif

private:
    struct Request
    {
        QByteArray target; // path and query as they came
        QString path;
        QByteArray query;
        bool isGet = false;
        QByteArray authorization;
        QString user; // as claimed, for the log
    };
    struct Answer
    {
        int status = 200;
        QByteArray contentType;
        QByteArray body;
        QByteArray challenge;
    };

    static Request describe(const QHttpServerRequest &request);
    // socket may be null where Qt does not hand it out; socket faults then
    // fall back to what the responder can do.
    void serve(Request request, QTcpSocket *socket, std::unique_ptr<QHttpServerResponder> responder);
    Answer answer(const Request &request);
    Answer faultAnswer(const Fault &fault) const;
    void send(QHttpServerResponder &responder, const Request &request, const Answer &answer);
    void writeLog(const Request &request, int status);
    void park(std::unique_ptr<QHttpServerResponder> responder);
    void stateChanged();

    CameraParameters *m_parameters;
    HttpAuth m_auth;
    FaultList m_faults;
    QList<Fault> m_stateFaults;
    QString m_saveStatePath;
    QPointer<QIODevice> m_log;
    QSslConfiguration m_tls; // null: plain HTTP
    quint16 m_port = 0;
    QTimer m_saveTimer;
    QElapsedTimer m_sinceSave;
    qint64 m_saveCost = 0;
    // Requests that hang keep their responder here, never answered.
    std::vector<std::unique_ptr<QHttpServerResponder>> m_parked;
};

#endif // KESTRUNE_CAMERASIM_CAMERASERVER_H
