#include "kestrune.h"

#include <QNetworkReply>
#include <QUrl>

#include "config.h"
#include "httprequesthandler.h"
#include "kestrunelogging.h"
#include "request.h"

namespace Kestrune {

Kestrune::Kestrune(QNetworkAccessManager *networkAccessManager, QObject *parent)
    : QObject(parent)
    , m_networkAccessManager(networkAccessManager)
    , m_requestHandler(new HTTPRequestHandler)
    , m_config(new Config)
{
    connect(m_requestHandler, &HTTPRequestHandler::requestFailed, this, &Kestrune::requestFailed);
}

Kestrune::~Kestrune()
{
    delete m_requestHandler;
    delete m_config;
}

void Kestrune::init(const QString &ip, const QString &password, const QString &username)
{
    m_ip = ip;
    m_password = password;
    m_username = username;
    m_requestHandler->init(ip, password, username);
    // Unique, so that a drain runs once and an error is logged once however often init runs.
    connect(this, &Kestrune::setConfigFinished, this, &Kestrune::startNextRequest, Qt::UniqueConnection);
    connect(this, &Kestrune::setConfigError, this, &Kestrune::configError, Qt::UniqueConnection);
}

void Kestrune::setRequestTimeout(int msecs)
{
    m_requestHandler->setRequestTimeout(msecs);
}

int Kestrune::requestTimeout() const
{
    return m_requestHandler->requestTimeout();
}

void Kestrune::cancel()
{
    m_requestQueue.clear();
    m_requestHandler->cancel();
}

QStringList Kestrune::pendingRequests() const
{
    return QStringList(m_requestQueue.cbegin(), m_requestQueue.cend());
}

void Kestrune::configError(const QString &error)
{
    qDebug() << error;
}

bool Kestrune::saveConfig(const QString &savePath)
{
    return m_config->saveConfig(savePath);
}

void Kestrune::getConfig()
{
    const QStringList groups = {QStringLiteral("Image"), QStringLiteral("Motion"), QStringLiteral("EventServers"),
                                QStringLiteral("Event"), QStringLiteral("Event.*.Actions")};
    int failed = 0;
    QString firstFailure;
    const QMetaObject::Connection counting = connect(m_requestHandler, &HTTPRequestHandler::requestFailed, this,
                                                     [&failed, &firstFailure](const QString &url, const QString &error) {
                                                         if (failed++ == 0)
                                                             firstFailure = url + QLatin1String(": ") + error;
                                                     });
    m_requestHandler->resume();
    m_config->init();
    for (const QString &groupName : groups) {
        const QVector<strMap> maps = m_requestHandler->getParams(groupName, m_networkAccessManager);
        for (const strMap &map : maps)
            m_config->addElementToXml(map, groupName);
    }
    disconnect(counting);

    if (m_requestHandler->isCancelled()) {
        const QString error = QStringLiteral("capture cancelled") + (failed == 0 ? QString()
                                  : QStringLiteral(", %1 requests failed, the first: %2").arg(failed).arg(firstFailure));
        Q_EMIT getConfigError(error);
    } else if (failed == 0) {
        Q_EMIT getConfigFinished(m_config->toString());
    } else {
        const QString error = failed == 1 ? QStringLiteral("1 request failed: %1").arg(firstFailure)
                                          : QStringLiteral("%1 requests failed, the first: %2").arg(failed).arg(firstFailure);
        qCDebug(lcKestrune) << "Capture incomplete:" << error;
        Q_EMIT getConfigError(error);
    }
}

void Kestrune::resetConfig()
{
    const QStringList groups = {QStringLiteral("Motion"), QStringLiteral("EventServers.TCP"), QStringLiteral("Event")};
    m_requestHandler->resume();
    for (const QString &groupName : groups)
        m_requestHandler->removeParams(groupName, m_networkAccessManager);
    qDebug("Parameter resetted!");
}

bool Kestrune::setConfig(const QString &xmlString)
{
    // Every action goes to the camera's first event.
    const int ID = 0;
    if (!m_config->processConfig(xmlString)) {
        Q_EMIT setConfigError(QStringLiteral("+++Error while setting config+++"));
        return false;
    }
    for (const strMap &map : m_config->getImageList())
        m_requestQueue.enqueue(Request::updateImageParams(map, m_ip));
    for (const strMap &map : m_config->getServerList())
        m_requestQueue.enqueue(Request::addEventServer(map, m_ip));
    for (const strMap &map : m_config->getWindowList())
        m_requestQueue.enqueue(Request::addMotionWindow(map, m_ip));
    for (const strMap &map : m_config->getEventList())
        m_requestQueue.enqueue(Request::addEvent(map, m_ip));
    for (const strMap &map : m_config->getActionList())
        m_requestQueue.enqueue(Request::addActionToEvent(map, ID, m_ip));
    return true;
}

void Kestrune::startRequests()
{
    Q_EMIT setConfigFinished();
}

void Kestrune::startNextRequest()
{
    // A loop, not a call per request: the stack stays flat however long the queue is.
    // A nested drain started from a handler empties the queue; this one then ends too.
    int sent = 0;
    while (!m_requestQueue.isEmpty()) {
        QUrl requestUrl;
        requestUrl.setUrl(m_requestQueue.dequeue(), QUrl::TolerantMode);
        requestUrl.setUserName(m_username.isEmpty() ? QString() : m_username, QUrl::DecodedMode);
        requestUrl.setPassword(m_password.isEmpty() ? QString() : m_password, QUrl::DecodedMode);
        QNetworkReply *reply = m_requestHandler->sendRequest(requestUrl, m_networkAccessManager);
        const QString failure = m_requestHandler->replyFailure(reply, HTTPRequestHandler::replyBody(reply), true);
        HTTPRequestHandler::release(reply);
        if (!failure.isEmpty()) {
            qCDebug(lcKestrune) << "Request failed:" << HTTPRequestHandler::safeUrl(requestUrl) << failure;
            Q_EMIT requestFailed(HTTPRequestHandler::safeUrl(requestUrl), failure);
        }
        ++sent;
        Q_EMIT requestProgress(sent, sent + int(m_requestQueue.size()));
    }
    qDebug("All requests done!");
    Q_EMIT requestsFinished();
}

} // namespace Kestrune
