#include "kestrune.h"
#include "kestrune_p.h"

#include <QNetworkReply>
#include <QUrl>

#include "config_p.h"
#include "httprequesthandler_p.h"
#include "kestrunelogging_p.h"

namespace Kestrune {

KestrunePrivate::KestrunePrivate(Kestrune *controller, QNetworkAccessManager *networkAccessManager)
    : q_ptr(controller)
    , m_networkAccessManager(networkAccessManager)
{
}

void KestrunePrivate::enqueue(const Config &config)
{
    const ConfigPrivate *loaded = ConfigPrivate::get(&config);
    // Every action goes to the camera's first event.
    const int eventIndex = 0;
    for (const Kind kind : ReplayOrder) {
        for (const strMap &map : loaded->list(kind))
            m_requestQueue.enqueue(Operation{kind, kind == Kind::Action ? eventIndex : 0, map});
    }
}

Kestrune::Kestrune(QNetworkAccessManager *networkAccessManager, QObject *parent)
    : QObject(parent)
    , d_ptr(new KestrunePrivate(this, networkAccessManager))
{
    Q_D(Kestrune);
    connect(&d->m_requestHandler, &HTTPRequestHandler::requestFailed, this, &Kestrune::requestFailed);
}

Kestrune::~Kestrune() = default;

void Kestrune::init(const QString &ip, const QString &password, const QString &username)
{
    Q_D(Kestrune);
    d->m_requestHandler.init(ip, password, username);
    d->m_initialised = true;
    // Unique, so that an error is logged once however often init runs.
    connect(this, &Kestrune::setConfigError, this, &Kestrune::configError, Qt::UniqueConnection);
}

void Kestrune::setRequestTimeout(int msecs)
{
    d_func()->m_requestHandler.setRequestTimeout(msecs);
}

int Kestrune::requestTimeout() const
{
    return d_func()->m_requestHandler.requestTimeout();
}

void Kestrune::cancel()
{
    Q_D(Kestrune);
    d->m_requestQueue.clear();
    d->m_requestHandler.cancel();
}

QStringList Kestrune::pendingRequests() const
{
    Q_D(const Kestrune);
    const HTTPRequestHandlerPrivate *handler =
        HTTPRequestHandlerPrivate::get(const_cast<HTTPRequestHandler *>(&d->m_requestHandler));
    QStringList requests;
    requests.reserve(d->m_requestQueue.size());
    for (const Operation &operation : d->m_requestQueue)
        requests.append(handler->shownUrl(Request::changeQuery(operation)));
    return requests;
}

void Kestrune::configError(const QString &error)
{
    qDebug() << error;
}

bool Kestrune::saveConfig(const QString &savePath)
{
    return d_func()->m_config.saveConfig(savePath);
}

void Kestrune::getConfig()
{
    Q_D(Kestrune);
    int failed = 0;
    QString firstFailure;
    const QMetaObject::Connection counting = connect(&d->m_requestHandler, &HTTPRequestHandler::requestFailed, this,
                                                     [&failed, &firstFailure](const QString &url, const QString &error) {
                                                         if (failed++ == 0)
                                                             firstFailure = url + QLatin1String(": ") + error;
                                                     });
    d->m_requestHandler.resume();
    // Built apart: the current document is replaced only by a complete capture.
    Config capture;
    capture.init();
    for (const ObjectKind &kind : ObjectKinds) {
        const QString groupName = QLatin1String(kind.captureGroup);
        const QVector<strMap> maps = d->m_requestHandler.getParams(groupName, d->m_networkAccessManager);
        for (const strMap &map : maps)
            capture.addElementToXml(map, groupName);
    }
    disconnect(counting);

    if (d->m_requestHandler.isCancelled()) {
        const QString error = QStringLiteral("capture cancelled") + (failed == 0 ? QString()
                                  : QStringLiteral(", %1 requests failed, the first: %2").arg(failed).arg(firstFailure));
        Q_EMIT getConfigError(error);
    } else if (failed == 0) {
        d->m_config = std::move(capture);
        Q_EMIT getConfigFinished(d->m_config.toString());
    } else {
        const QString error = failed == 1 ? QStringLiteral("1 request failed: %1").arg(firstFailure)
                                          : QStringLiteral("%1 requests failed, the first: %2").arg(failed).arg(firstFailure);
        qCDebug(lcKestrune) << "Capture incomplete:" << error;
        Q_EMIT getConfigError(error);
    }
}

void Kestrune::resetConfig()
{
    Q_D(Kestrune);
    d->m_requestHandler.resume();
    for (const ObjectKind &kind : ObjectKinds) {
        if (kind.removeGroup)
            d->m_requestHandler.removeParams(QLatin1String(kind.removeGroup), d->m_networkAccessManager);
    }
    qDebug("Parameter resetted!");
}

bool Kestrune::setConfig(const QString &xmlString)
{
    Q_D(Kestrune);
    // Read apart: the current document is replaced only by a file that loads.
    Config loaded;
    if (!loaded.processConfig(xmlString)) {
        Q_EMIT setConfigError(QStringLiteral("+++Error while setting config+++"));
        return false;
    }
    d->enqueue(loaded);
    d->m_config = std::move(loaded);
    return true;
}

void Kestrune::startRequests()
{
    Q_D(Kestrune);
    Q_EMIT setConfigFinished();
    // Started here rather than through a connection to the signal: a host that blocks
    // the controller's signals still gets its replay.
    if (d->m_initialised)
        startNextRequest();
}

void Kestrune::startNextRequest()
{
    Q_D(Kestrune);
    HTTPRequestHandlerPrivate *handler = HTTPRequestHandlerPrivate::get(&d->m_requestHandler);
    // A loop, not a call per request: the stack stays flat however long the queue is.
    // A nested drain started from a handler empties the queue; this one then ends too.
    int sent = 0;
    while (!d->m_requestQueue.isEmpty()) {
        // Addressed now, to the camera whose credentials it carries.
        const QUrl requestUrl = handler->requestUrl(Request::changeQuery(d->m_requestQueue.dequeue()));
        QNetworkReply *reply = d->m_requestHandler.sendRequest(requestUrl, d->m_networkAccessManager);
        const QString failure = d->m_requestHandler.replyFailure(reply, HTTPRequestHandler::replyBody(reply), true);
        HTTPRequestHandler::release(reply);
        if (!failure.isEmpty()) {
            qCDebug(lcKestrune) << "Request failed:" << HTTPRequestHandler::safeUrl(requestUrl) << failure;
            Q_EMIT requestFailed(HTTPRequestHandler::safeUrl(requestUrl), failure);
        }
        ++sent;
        Q_EMIT requestProgress(sent, sent + int(d->m_requestQueue.size()));
    }
    qDebug("All requests done!");
    Q_EMIT requestsFinished();
}

} // namespace Kestrune
