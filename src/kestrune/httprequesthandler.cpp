#include "httprequesthandler.h"
#include "httprequesthandler_p.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QHash>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>

#include "kestrunelogging_p.h"
#include "reply_p.h"
#include "request_p.h"

namespace Kestrune {

namespace {

// The count request's group parameter for each group name.
QString countParameter(const QString &groupName)
{
    const ObjectKind *kind = kindOfCaptureGroup(groupName);
    return groupName + QLatin1String(kind ? kind->countSuffix : ".*.Name");
}

// The dotted path below which a group's object tokens stand: an action's token is its event's.
QStringList tokenPath(const QString &groupName)
{
    const ObjectKind *kind = kindOfCaptureGroup(groupName);
    if (kind && kind->kind == Kind::Action)
        return {QLatin1String(objectKind(Kind::Event).changeGroup)};
    if (kind && kind->removeGroup)
        return QString::fromLatin1(kind->removeGroup).split(QLatin1Char('.'));
    return groupName.split(QLatin1Char('.'));
}

bool endsWithPath(const QStringList &components, int end, const QStringList &path)
{
    const int start = end - int(path.size());
    if (start < 0)
        return false;
    for (int k = 0; k < path.size(); ++k) {
        if (components.at(start + k) != path.at(k))
            return false;
    }
    return true;
}

// A dotted parameter name as the camera lists it; markup and spacing never stand in one.
bool isParameterName(const QString &name)
{
    return std::none_of(name.begin(), name.end(), [](QChar c) {
        return c.isSpace() || c.category() == QChar::Other_Control || c == QLatin1Char('<') || c == QLatin1Char('>')
            || c == QLatin1Char('"');
    });
}

// Only the object's own parameters: "<object path>.<key>=<value>", leading components allowed.
strMap parametersOf(const QStringList &lines, const QStringList &objectPath)
{
    strMap map;
    QString name;
    QString value;
    for (const QString &line : lines) {
        if (!Reply::splitLine(line, &name, &value))
            continue;
        const QStringList components = name.split(QLatin1Char('.'));
        const int last = int(components.size()) - 1;
        if (!endsWithPath(components, last, objectPath))
            continue;
        const QString &key = components.at(last);
        if (!Reply::isKey(key)) {
            qCDebug(lcKestrune) << "Skipping a parameter whose name cannot be stored:" << name;
            continue;
        }
        map.insert(key, value);
    }
    return map;
}

} // namespace

HTTPRequestHandlerPrivate::HTTPRequestHandlerPrivate(HTTPRequestHandler *handler)
    : q_ptr(handler)
{
}

HTTPRequestHandler::HTTPRequestHandler()
    : QObject(nullptr)
    , d_ptr(new HTTPRequestHandlerPrivate(this))
{
}

HTTPRequestHandler::~HTTPRequestHandler() = default;

void HTTPRequestHandler::init(const QString &ip, const QString &password, const QString &username)
{
    Q_D(HTTPRequestHandler);
    d->m_ip = ip;
    d->m_userName = username;
    d->m_password = password;
}

void HTTPRequestHandler::setRequestTimeout(int msecs)
{
    d_func()->m_requestTimeout = qMax(0, msecs);
}

int HTTPRequestHandler::requestTimeout() const
{
    return d_func()->m_requestTimeout;
}

void HTTPRequestHandler::cancel()
{
    d_func()->m_cancelled = true;
}

void HTTPRequestHandler::resume()
{
    d_func()->m_cancelled = false;
}

bool HTTPRequestHandler::isCancelled() const
{
    return d_func()->m_cancelled;
}

bool HTTPRequestHandler::setScheme(const QString &scheme)
{
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    d_func()->m_scheme = scheme;
    return true;
}

QString HTTPRequestHandler::scheme() const
{
    return d_func()->m_scheme;
}

void HTTPRequestHandler::setCaCertificates(const QList<QSslCertificate> &certificates)
{
    d_func()->m_tls.setCaCertificates(certificates);
}

void HTTPRequestHandler::setPinnedCertificate(const QByteArray &sha256)
{
    d_func()->m_tls.setPinnedCertificate(sha256);
}

QString HTTPRequestHandlerPrivate::buildHttpPrefix() const
{
    QString prefix = m_scheme + QLatin1String("://");
    if (!m_userName.isEmpty())
        prefix += QString::fromLatin1(QUrl::toPercentEncoding(m_userName));
    if (!m_password.isEmpty())
        prefix += QLatin1Char(':') + QString::fromLatin1(QUrl::toPercentEncoding(m_password));
    if (!m_userName.isEmpty() || !m_password.isEmpty())
        prefix += QLatin1Char('@');
    prefix += m_ip;
    return prefix;
}

QString HTTPRequestHandlerPrivate::shownUrl(const QString &pathAndQuery) const
{
    return m_scheme + QLatin1String("://") + m_ip + pathAndQuery;
}

QUrl HTTPRequestHandlerPrivate::requestUrl(const QString &pathAndQuery) const
{
    QUrl url;
    url.setUrl(shownUrl(pathAndQuery), QUrl::TolerantMode);
    url.setUserName(m_userName.isEmpty() ? QString() : m_userName, QUrl::DecodedMode);
    url.setPassword(m_password.isEmpty() ? QString() : m_password, QUrl::DecodedMode);
    return url;
}

QNetworkReply *HTTPRequestHandler::sendRequest(const QUrl &paramUrl, QNetworkAccessManager *qNam)
{
    QNetworkRequest request(paramUrl);
    const int requestTimeout = d_func()->m_requestTimeout;
    if (qNam->transferTimeout() == 0 && requestTimeout > 0) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
        request.setTransferTimeout(std::chrono::milliseconds(requestTimeout));
#else
        request.setTransferTimeout(requestTimeout);
#endif
    }

    const TlsCheck &check = d_func()->m_tls;
    check.prepare(&request);

    QNetworkReply *reply = qNam->get(request);
    // Connected before the event loop runs, so the check comes before the handshake ends.
    connect(reply, &QNetworkReply::sslErrors, reply, [check, reply](const QList<QSslError> &errors) {
        check.judge(reply, errors);
    });
    if (!reply->isFinished()) {
        QEventLoop eventLoop;
        // Only this request's reply ends the wait, not another one of the same manager.
        connect(qNam, &QNetworkAccessManager::finished, &eventLoop, [reply, &eventLoop](QNetworkReply *finished) {
            if (finished == reply)
                eventLoop.quit();
        });
        eventLoop.exec(QEventLoop::AllEvents);
    }
    // Every further request would meet the same certificate.
    if (!TlsCheck::refusalOf(reply).isEmpty())
        cancel();
    qDebug("Request sent");
    return reply;
}

void HTTPRequestHandler::release(QNetworkReply *reply)
{
    reply->deleteLater();
    // Replies released inside a nested wait are otherwise kept until the host's own event
    // loop gets control back; this delivers only this reply's deferred deletion.
    QCoreApplication::sendPostedEvents(reply, QEvent::DeferredDelete);
}

QByteArray HTTPRequestHandler::replyBody(QNetworkReply *reply)
{
    return reply->isOpen() ? reply->readAll() : QByteArray();
}

QString HTTPRequestHandler::safeUrl(const QUrl &url)
{
    return QString::fromUtf8(url.toEncoded(QUrl::RemoveUserInfo));
}

QString HTTPRequestHandler::replyFailure(QNetworkReply *reply, const QByteArray &body, bool isChange) const
{
    const QString refusal = TlsCheck::refusalOf(reply);
    if (!refusal.isEmpty())
        return refusal;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 400) {
        // The reason phrase comes from the camera: keep it short and printable.
        QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().left(80);
        reason.replace(QRegularExpression(QStringLiteral("[^\\x20-\\x7e]")), QStringLiteral("?"));
        const QString http = QStringLiteral("HTTP %1%2").arg(status).arg(reason.isEmpty() ? QString() : QLatin1Char(' ') + reason);
        if (status == 401 || status == 403)
            return QStringLiteral("login refused (%1)").arg(http);
        return http;
    }

    switch (reply->error()) {
    case QNetworkReply::NoError:
        break;
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("camera unreachable: connection refused");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("camera unreachable: host not found");
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        return QStringLiteral("camera did not answer in time");
    case QNetworkReply::AuthenticationRequiredError:
        return QStringLiteral("login refused");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("network error: the camera closed the connection");
    default:
        return QStringLiteral("network error: %1")
            .arg(QString::fromLatin1(QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(reply->error())));
    }

    // A reply the parameter CGI did not write: a proxy's or a web server's page, binary
    // data. Taken for a reply, it would read as an empty group or a done change.
    if (reply->rawHeader("Content-Type").toLower().startsWith("text/html"))
        return QStringLiteral("unexpected answer: a web page, not a parameter reply");
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(body);
    if (decoder.hasError() || text.contains(QChar(0)))
        return QStringLiteral("unexpected answer: binary data, not a parameter reply");

    const QStringList lines = Reply::lines(body);
    if (!isChange) {
        // One odd line is skipped when the reply is read; a reply of nothing but odd lines
        // is no parameter list at all.
        bool oddLines = false;
        QString name;
        QString value;
        for (const QString &line : lines) {
            if (line.isEmpty())
                continue;
            if (line.startsWith(QLatin1Char('#')) || (Reply::splitLine(line, &name, &value) && isParameterName(name)))
                return QString();
            oddLines = true;
        }
        return oddLines ? QStringLiteral("unexpected answer: not a parameter list") : QString();
    }

    bool done = false;
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("# Error")) || line.startsWith(QLatin1String("# Request failed")))
            return QStringLiteral("camera refused the request: %1").arg(line.left(200));
        const QString trimmed = line.trimmed();
        if (trimmed == QLatin1String("OK")
            || (trimmed.endsWith(QLatin1String(" OK")) && Reply::isToken(QStringView(trimmed).chopped(3))))
            done = true;
    }
    if (!done)
        return QStringLiteral("unexpected answer: the camera did not say OK");
    return QString();
}

QUrl HTTPRequestHandlerPrivate::listUrl(const QString &groupParameter) const
{
    return QUrl(buildHttpPrefix() + QLatin1String(CgiPath) + QLatin1String("?action=list&group=") + groupParameter,
                QUrl::TolerantMode);
}

bool HTTPRequestHandlerPrivate::fetchList(const QString &groupParameter, QNetworkAccessManager *qNam, QStringList *lines)
{
    Q_Q(HTTPRequestHandler);
    if (m_cancelled)
        return false;
    const QUrl url = listUrl(groupParameter);
    QNetworkReply *reply = q->sendRequest(url, qNam);
    const QByteArray body = HTTPRequestHandler::replyBody(reply);
    // An "# Error" body of a list request only says that the group is empty.
    const QString failure = q->replyFailure(reply, body, false);
    HTTPRequestHandler::release(reply);
    if (!failure.isEmpty()) {
        qCDebug(lcKestrune) << "List request failed:" << HTTPRequestHandler::safeUrl(url) << failure;
        Q_EMIT q->requestFailed(HTTPRequestHandler::safeUrl(url), failure);
        return false;
    }
    *lines = Reply::lines(body);
    return true;
}

QVector<HTTPRequestHandlerPrivate::ObjectRef> HTTPRequestHandlerPrivate::findObjects(const QString &groupName,
                                                                                     const QStringList &lines)
{
    QVector<ObjectRef> objects;
    QSet<QString> seen;
    const ObjectKind *kind = kindOfCaptureGroup(groupName);
    const bool actions = kind && kind->kind == Kind::Action;
    const bool image = kind && kind->kind == Kind::Image;
    const QStringList path = tokenPath(groupName);
    // The image source has no index of its own: its resolution stands for it.
    static const QStringList resolutionPath = countParameter(QLatin1String(objectKind(Kind::Image).captureGroup))
                                                  .split(QLatin1Char('.'));
    QString name;
    QString value;
    for (const QString &line : lines) {
        if (!Reply::splitLine(line, &name, &value))
            continue;
        const QStringList components = name.split(QLatin1Char('.'));
        if (image) {
            if (endsWithPath(components, int(components.size()), resolutionPath) && objects.isEmpty())
                objects.append({QStringLiteral("I0"), QString()});
            continue;
        }
        int end = 0;
        ObjectRef object{Reply::objectToken(components, path, &end), QString()};
        if (object.token.isEmpty())
            continue;
        if (actions) {
            // Event.E1.Actions.A2.<key>
            if (end + 2 >= components.size() || components.at(end) != QLatin1String("Actions")
                || !Reply::isToken(components.at(end + 1)))
                continue;
            object.actionToken = components.at(end + 1);
        }
        const QString id = object.token + QLatin1Char('.') + object.actionToken;
        if (seen.contains(id))
            continue;
        seen.insert(id);
        objects.append(object);
    }
    return objects;
}

int HTTPRequestHandler::getAmount(const QString &groupName, QNetworkAccessManager *qNam)
{
    Q_D(HTTPRequestHandler);
    QStringList lines;
    if (!d->fetchList(countParameter(groupName), qNam, &lines))
        return 0;
    return int(HTTPRequestHandlerPrivate::findObjects(groupName, lines).size());
}

QVector<strMap> HTTPRequestHandler::getParams(const QString &groupName, QNetworkAccessManager *qNam)
{
    Q_D(HTTPRequestHandler);
    using ObjectRef = HTTPRequestHandlerPrivate::ObjectRef;
    const ObjectKind *kind = kindOfCaptureGroup(groupName);
    if (!kind) {
        qDebug("Error: Groupname does not exist");
        return {};
    }

    QStringList lines;
    if (!d->fetchList(countParameter(groupName), qNam, &lines))
        return {};
    QVector<ObjectRef> objects = HTTPRequestHandlerPrivate::findObjects(groupName, lines);
    std::stable_sort(objects.begin(), objects.end(), [](const ObjectRef &a, const ObjectRef &b) {
        if (a.token != b.token)
            return Reply::tokenLessThan(a.token, b.token);
        return Reply::tokenLessThan(a.actionToken, b.actionToken);
    });

    QVector<strMap> paramList;
    paramList.reserve(objects.size());
    auto append = [&paramList](const strMap &map, const QString &what) {
        // An object that lists no parameter of its own is not stored: it would come back
        // from the file as nothing, or be mistaken for a real object.
        if (map.isEmpty())
            qCDebug(lcKestrune) << "No parameters listed for" << what;
        else
            paramList.append(map);
    };

    if (kind->kind == Kind::Image) {
        const QStringList objectPath = QString::fromLatin1(kind->changeGroup).split(QLatin1Char('.'));
        if (!objects.isEmpty() && d->fetchList(countParameter(groupName), qNam, &lines))
            append(parametersOf(lines, objectPath), groupName);
        return paramList;
    }

    if (kind->kind == Kind::Action) {
        // One listing per event that has actions, split into one map per action.
        for (int i = 0; i < objects.size(); ++i) {
            const QString event = objects.at(i).token;
            if (i > 0 && objects.at(i - 1).token == event)
                continue;
            const QString actionsPath = QLatin1String("Event.") + event + QLatin1String(".Actions");
            if (!d->fetchList(actionsPath, qNam, &lines))
                continue;
            // One pass over the listing: each line goes to the map of its action.
            const QStringList eventPath = {QStringLiteral("Event"), event, QStringLiteral("Actions")};
            QHash<QString, strMap> actions;
            QString name;
            QString value;
            for (const QString &line : std::as_const(lines)) {
                if (!Reply::splitLine(line, &name, &value))
                    continue;
                const QStringList components = name.split(QLatin1Char('.'));
                const int last = int(components.size()) - 1;
                if (last < 1 || !Reply::isToken(components.at(last - 1)) || !endsWithPath(components, last - 1, eventPath))
                    continue;
                const QString &key = components.at(last);
                if (!Reply::isKey(key)) {
                    qCDebug(lcKestrune) << "Skipping a parameter whose name cannot be stored:" << name;
                    continue;
                }
                actions[components.at(last - 1)].insert(key, value);
            }
            QStringList actionTokens = actions.keys();
            std::sort(actionTokens.begin(), actionTokens.end(), Reply::tokenLessThan);
            for (const QString &action : std::as_const(actionTokens))
                append(actions.value(action), actionsPath + QLatin1Char('.') + action);
        }
        return paramList;
    }

    const QStringList path = tokenPath(groupName);
    for (const ObjectRef &object : std::as_const(objects)) {
        const QString objectName = path.join(QLatin1Char('.')) + QLatin1Char('.') + object.token;
        if (d->fetchList(objectName, qNam, &lines))
            append(parametersOf(lines, path + QStringList{object.token}), objectName);
    }
    return paramList;
}

void HTTPRequestHandler::removeParams(const QString &groupName, QNetworkAccessManager *qNam)
{
    Q_D(HTTPRequestHandler);
    QStringList lines;
    if (!d->fetchList(groupName, qNam, &lines))
        return;

    const QStringList path = groupName.split(QLatin1Char('.'));
    QStringList tokens;
    QSet<QString> seen;
    QString name;
    QString value;
    for (const QString &line : std::as_const(lines)) {
        if (!Reply::splitLine(line, &name, &value))
            continue;
        const QString token = Reply::objectToken(name.split(QLatin1Char('.')), path);
        if (!token.isEmpty() && !seen.contains(token)) {
            seen.insert(token);
            tokens.append(token);
        }
    }

    for (const QString &token : std::as_const(tokens)) {
        if (d->m_cancelled)
            return;
        const QUrl url(d->buildHttpPrefix() + QLatin1String(CgiPath) + QLatin1String("?action=remove&group=") + groupName
                           + QLatin1Char('.') + token,
                       QUrl::TolerantMode);
        QNetworkReply *reply = sendRequest(url, qNam);
        const QString failure = replyFailure(reply, replyBody(reply), true);
        release(reply);
        if (!failure.isEmpty()) {
            qCDebug(lcKestrune) << "Remove request failed:" << safeUrl(url) << failure;
            Q_EMIT requestFailed(safeUrl(url), failure);
        }
    }
}

} // namespace Kestrune
