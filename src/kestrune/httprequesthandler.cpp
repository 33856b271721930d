#include "httprequesthandler.h"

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

#include "kestrunelogging.h"

namespace Kestrune {

static const QString CgiPath = QStringLiteral("/axis-cgi/admin/param.cgi");

namespace Reply {

QStringList lines(const QByteArray &body)
{
    const QString text = QString::fromUtf8(body);
    QStringList result;
    qsizetype start = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            result.append(text.mid(start, i - start));
            if (c == QLatin1Char('\r') && i + 1 < size && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            start = i + 1;
        }
    }
    result.append(text.mid(start));
    return result;
}

bool splitLine(const QString &line, QString *name, QString *value)
{
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq <= 0)
        return false;
    *name = line.left(eq);
    *value = line.mid(eq + 1);
    return true;
}

static bool isAsciiLetter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

static bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool isToken(QStringView text)
{
    if (text.size() < 2 || !isAsciiLetter(text.front()))
        return false;
    return std::all_of(text.begin() + 1, text.end(), isAsciiDigit);
}

bool isKey(QStringView text)
{
    if (text.isEmpty() || !(isAsciiLetter(text.front()) || text.front() == QLatin1Char('_')))
        return false;
    return std::all_of(text.begin() + 1, text.end(), [](QChar c) {
        return isAsciiLetter(c) || isAsciiDigit(c) || c == QLatin1Char('_');
    });
}

QString objectToken(const QStringList &nameComponents, const QStringList &groupPath, int *end)
{
    const int n = int(nameComponents.size());
    const int g = int(groupPath.size());
    // At least the token and one parameter component must follow the group path.
    for (int s = 0; s + g + 1 < n; ++s) {
        bool same = true;
        for (int k = 0; k < g && same; ++k)
            same = nameComponents.at(s + k) == groupPath.at(k);
        if (same && isToken(nameComponents.at(s + g))) {
            if (end)
                *end = s + g + 1;
            return nameComponents.at(s + g);
        }
    }
    return QString();
}

bool tokenLessThan(const QString &a, const QString &b)
{
    auto digits = [](const QString &t) {
        QStringView d = QStringView(t).mid(1);
        while (d.size() > 1 && d.front() == QLatin1Char('0'))
            d = d.mid(1);
        return d;
    };
    const QStringView da = digits(a);
    const QStringView db = digits(b);
    if (da.size() != db.size())
        return da.size() < db.size();
    if (const int c = da.compare(db); c != 0)
        return c < 0;
    return a < b;
}

} // namespace Reply

namespace {

// The count request's group parameter for each group name.
QString countParameter(const QString &groupName)
{
    if (groupName == QLatin1String("Event.*.Actions"))
        return groupName + QLatin1String(".*.Protocol");
    if (groupName == QLatin1String("EventServers"))
        return groupName + QLatin1String(".TCP.*.Name");
    if (groupName == QLatin1String("Image"))
        return groupName + QLatin1String(".I0.Appearance.Resolution");
    return groupName + QLatin1String(".*.Name");
}

// The dotted path below which a group's object tokens stand.
QStringList tokenPath(const QString &groupName)
{
    if (groupName == QLatin1String("EventServers"))
        return {QStringLiteral("EventServers"), QStringLiteral("TCP")};
    if (groupName == QLatin1String("Event.*.Actions"))
        return {QStringLiteral("Event")};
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

HTTPRequestHandler::HTTPRequestHandler()
    : QObject(nullptr)
{
}

HTTPRequestHandler::~HTTPRequestHandler() = default;

void HTTPRequestHandler::init(const QString &ip, const QString &password, const QString &username)
{
    m_ip = ip;
    m_userName = username;
    m_password = password;
}

void HTTPRequestHandler::setRequestTimeout(int msecs)
{
    m_requestTimeout = qMax(0, msecs);
}

int HTTPRequestHandler::requestTimeout() const
{
    return m_requestTimeout;
}

void HTTPRequestHandler::cancel()
{
    m_cancelled = true;
}

void HTTPRequestHandler::resume()
{
    m_cancelled = false;
}

bool HTTPRequestHandler::isCancelled() const
{
    return m_cancelled;
}

QString HTTPRequestHandler::buildHttpPrefix() const
{
    QString prefix = QStringLiteral("http://");
    if (!m_userName.isEmpty())
        prefix += QString::fromLatin1(QUrl::toPercentEncoding(m_userName));
    if (!m_password.isEmpty())
        prefix += QLatin1Char(':') + QString::fromLatin1(QUrl::toPercentEncoding(m_password));
    if (!m_userName.isEmpty() || !m_password.isEmpty())
        prefix += QLatin1Char('@');
    prefix += m_ip;
    return prefix;
}

QNetworkReply *HTTPRequestHandler::sendRequest(const QUrl &paramUrl, QNetworkAccessManager *qNam)
{
    QNetworkRequest request(paramUrl);
    if (qNam->transferTimeout() == 0 && m_requestTimeout > 0) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
        request.setTransferTimeout(std::chrono::milliseconds(m_requestTimeout));
#else
        request.setTransferTimeout(m_requestTimeout);
#endif
    }

    QNetworkReply *reply = qNam->get(request);
    if (!reply->isFinished()) {
        QEventLoop eventLoop;
        // Only this request's reply ends the wait, not another one of the same manager.
        connect(qNam, &QNetworkAccessManager::finished, &eventLoop, [reply, &eventLoop](QNetworkReply *finished) {
            if (finished == reply)
                eventLoop.quit();
        });
        eventLoop.exec(QEventLoop::AllEvents);
    }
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
        bool text = false;
        QString name;
        QString value;
        for (const QString &line : lines) {
            if (line.isEmpty())
                continue;
            if (line.startsWith(QLatin1Char('#')) || (Reply::splitLine(line, &name, &value) && isParameterName(name)))
                return QString();
            text = true;
        }
        return text ? QStringLiteral("unexpected answer: not a parameter list") : QString();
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

QUrl HTTPRequestHandler::listUrl(const QString &groupParameter) const
{
    return QUrl(buildHttpPrefix() + CgiPath + QLatin1String("?action=list&group=") + groupParameter, QUrl::TolerantMode);
}

bool HTTPRequestHandler::fetchList(const QString &groupParameter, QNetworkAccessManager *qNam, QStringList *lines)
{
    if (m_cancelled)
        return false;
    const QUrl url = listUrl(groupParameter);
    QNetworkReply *reply = sendRequest(url, qNam);
    const QByteArray body = replyBody(reply);
    // An "# Error" body of a list request only says that the group is empty.
    const QString failure = replyFailure(reply, body, false);
    release(reply);
    if (!failure.isEmpty()) {
        qCDebug(lcKestrune) << "List request failed:" << safeUrl(url) << failure;
        Q_EMIT requestFailed(safeUrl(url), failure);
        return false;
    }
    *lines = Reply::lines(body);
    return true;
}

QVector<HTTPRequestHandler::ObjectRef> HTTPRequestHandler::findObjects(const QString &groupName, const QStringList &lines) const
{
    QVector<ObjectRef> objects;
    QSet<QString> seen;
    const bool actions = groupName == QLatin1String("Event.*.Actions");
    const bool image = groupName == QLatin1String("Image");
    const QStringList path = tokenPath(groupName);
    static const QStringList resolutionPath = {QStringLiteral("Image"), QStringLiteral("I0"),
                                               QStringLiteral("Appearance"), QStringLiteral("Resolution")};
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
    QStringList lines;
    if (!fetchList(countParameter(groupName), qNam, &lines))
        return 0;
    return int(findObjects(groupName, lines).size());
}

QVector<strMap> HTTPRequestHandler::getParams(const QString &groupName, QNetworkAccessManager *qNam)
{
    static const QStringList groups = {QStringLiteral("Image"), QStringLiteral("Motion"), QStringLiteral("EventServers"),
                                       QStringLiteral("Event"), QStringLiteral("Event.*.Actions")};
    if (!groups.contains(groupName)) {
        qDebug("Error: Groupname does not exist");
        return {};
    }

    QStringList lines;
    if (!fetchList(countParameter(groupName), qNam, &lines))
        return {};
    QVector<ObjectRef> objects = findObjects(groupName, lines);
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

    if (groupName == QLatin1String("Image")) {
        const QStringList objectPath = {QStringLiteral("Image"), QStringLiteral("I0"), QStringLiteral("Appearance")};
        if (!objects.isEmpty() && fetchList(countParameter(groupName), qNam, &lines))
            append(parametersOf(lines, objectPath), groupName);
        return paramList;
    }

    if (groupName == QLatin1String("Event.*.Actions")) {
        // One listing per event that has actions, split into one map per action.
        for (int i = 0; i < objects.size(); ++i) {
            const QString event = objects.at(i).token;
            if (i > 0 && objects.at(i - 1).token == event)
                continue;
            const QString actionsPath = QLatin1String("Event.") + event + QLatin1String(".Actions");
            if (!fetchList(actionsPath, qNam, &lines))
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
        if (fetchList(objectName, qNam, &lines))
            append(parametersOf(lines, path + QStringList{object.token}), objectName);
    }
    return paramList;
}

void HTTPRequestHandler::removeParams(const QString &groupName, QNetworkAccessManager *qNam)
{
    QStringList lines;
    if (!fetchList(groupName, qNam, &lines))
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
        if (m_cancelled)
            return;
        const QUrl url(buildHttpPrefix() + CgiPath + QLatin1String("?action=remove&group=") + groupName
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
