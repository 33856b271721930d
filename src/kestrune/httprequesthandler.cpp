#include "httprequesthandler.h"
#include "httprequesthandler_p.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QHash>
#include <QSet>
#include <QStringDecoder>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>

#include "httpauthentication_p.h"
#include "kestrunelogging_p.h"
#include "reply_p.h"
#include "request_p.h"

namespace Kestrune {

namespace {

// Why the library aborted a reply, for replyFailure().
const char FailureProperty[] = "_kestrune_failure";

// A list request may go out again after a dropped connection; this bounds how often the
// network stack may rewind one for that.
constexpr int MaxListRewinds = 6;

// A change request is not idempotent: it must reach the camera once.
bool isChangeRequest(const QUrl &url)
{
    const QString action = QUrlQuery(url).queryItemValue(QStringLiteral("action"));
    return action == QLatin1String("add") || action == QLatin1String("update") || action == QLatin1String("remove");
}

// The body of every request: empty, so a GET carries nothing. The network stack rewinds a
// body before it sends a request again on its own when the connection closed before the
// answer; refusing the rewind is what keeps it from sending a change twice behind the
// library's back. Login challenges never come here: the library answers them itself.
class SendGuard : public QIODevice
{
public:
    explicit SendGuard(bool change)
        : m_change(change)
    {
        open(QIODevice::ReadOnly);
    }

    bool isSequential() const override { return false; }
    qint64 size() const override { return 0; }
    bool reset() override
    {
        ++m_rewinds;
        return !m_change && m_rewinds <= MaxListRewinds;
    }

protected:
    qint64 readData(char *, qint64) override { return 0; }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    const bool m_change;
    int m_rewinds = 0;
};

// One place that sets up the library's requests.
QNetworkRequest cameraRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    // A camera that points elsewhere is not followed: the answer would be another host's.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The library answers login challenges itself: the network stack neither fills in
    // credentials from its cache nor sends the request again when a host's handler of
    // authenticationRequired() answers one of these replies; it finishes them with the 401.
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    return request;
}

// The request target as the network stack writes it on the request line, which Digest
// signs as its uri.
QByteArray requestTarget(const QUrl &url)
{
    QUrl::FormattingOptions format(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment | QUrl::FullyEncoded);
    QUrl copy = url;
    if (copy.path().isEmpty())
        copy.setPath(QStringLiteral("/"));
    else
        format |= QUrl::NormalizePathSegments;
    return copy.toEncoded(format);
}

// Text from a reply, short and printable, for an error message.
QString printableText(const QString &text, int length)
{
    QString shown = text.left(length);
    shown.replace(QRegularExpression(QStringLiteral("[^\\x20-\\x7e]")), QStringLiteral("?"));
    return shown;
}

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

HTTPRequestHandler::~HTTPRequestHandler()
{
    // Deleted from a handler while a request waits: that wait ends now.
    d_func()->abortInFlight(QStringLiteral("cancelled: the camera access object was deleted"));
}

void HTTPRequestHandler::init(const QString &ip, const QString &password, const QString &username)
{
    Q_D(HTTPRequestHandler);
    if (d->m_ip != ip)
        d->m_login.forget();
    d->m_ip = ip;
    d->m_userName = username;
    d->m_password = password;
}

void HTTPRequestHandler::setRequestTimeout(int msecs)
{
    // A negative bound is no bound at all elsewhere in Qt; here it is the default.
    d_func()->m_requestTimeout = msecs < 0 ? DefaultRequestTimeout : msecs;
}

int HTTPRequestHandler::requestTimeout() const
{
    return d_func()->m_requestTimeout;
}

void HTTPRequestHandler::cancel()
{
    Q_D(HTTPRequestHandler);
    d->m_cancelled = true;
    d->abortInFlight(QString());
}

void HTTPRequestHandlerPrivate::abortInFlight(const QString &why)
{
    const QList<QPointer<QNetworkReply>> inFlight = m_inFlight;
    for (const QPointer<QNetworkReply> &reply : inFlight) {
        if (!reply || reply->isFinished())
            continue;
        QString failure = why;
        if (failure.isEmpty()) {
            failure = isChangeRequest(reply->url())
                ? QStringLiteral("cancelled before the camera answered; it may have applied the request")
                : QStringLiteral("cancelled");
        }
        reply->setProperty(FailureProperty, failure);
        reply->abort();
    }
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
    Q_D(HTTPRequestHandler);
    // The credentials of this request's camera, as they are now; the manager never sees
    // them, neither in a URL nor in an answer to its login question.
    QUrl url = paramUrl;
    QString user = d->m_userName;
    QString password = d->m_password;
    if (!url.userInfo().isEmpty()) {
        user = url.userName(QUrl::FullyDecoded);
        password = url.password(QUrl::FullyDecoded);
        url.setUserInfo(QString());
    }
    const bool hasCredentials = !user.isEmpty() || !password.isEmpty();
    const bool change = isChangeRequest(url);
    const QDeadlineTimer deadline = d->m_requestTimeout > 0 ? QDeadlineTimer(d->m_requestTimeout)
                                                            : QDeadlineTimer(QDeadlineTimer::Forever);
    const QPointer<HTTPRequestHandler> alive(this);
    const QString origin = url.scheme() + QLatin1String("://") + url.host() + QLatin1Char(':')
        + QString::number(url.port(url.scheme() == QLatin1String("https") ? 443 : 80));
    if (d->m_loginOrigin != origin) {
        d->m_login.forget();
        d->m_loginOrigin = origin;
    }
    const QByteArray target = requestTarget(url);
    bool answered = false; // a challenge of this request was answered
    bool staleRetried = false;

    const TlsCheck &check = d->m_tls;
    QNetworkReply *reply = nullptr;
    for (;;) {
        auto *guard = new SendGuard(change);
        QNetworkRequest request = cameraRequest(url);
        check.prepare(&request);
        const HttpChallenge::Scheme sentScheme = hasCredentials ? d->m_login.scheme() : HttpChallenge::Scheme::None;
        if (sentScheme != HttpChallenge::Scheme::None)
            request.setRawHeader("Authorization", d->m_login.authorization("GET", target, user, password));
        reply = qNam->sendCustomRequest(request, QByteArrayLiteral("GET"), guard);
        guard->setParent(reply);
        // Connected before the event loop runs, so the check comes before the handshake ends.
        connect(reply, &QNetworkReply::sslErrors, reply, [check, reply](const QList<QSslError> &errors) {
            check.judge(reply, errors);
        });
        d->m_inFlight.append(reply);

        if (!reply->isFinished()) {
            QEventLoop eventLoop;
            auto fail = [reply](const QString &why) {
                if (reply->isFinished())
                    return;
                reply->setProperty(FailureProperty, why);
                reply->abort();
            };
            // Only this request's reply ends the wait, not another one of the same manager.
            connect(qNam, &QNetworkAccessManager::finished, &eventLoop, [reply, &eventLoop](QNetworkReply *finished) {
                if (finished == reply)
                    eventLoop.quit();
            });
            const QString tooLarge = QStringLiteral("unexpected answer: a reply of more than %1 MiB").arg(MaxReplySize >> 20);
            connect(reply, &QNetworkReply::metaDataChanged, &eventLoop, [reply, fail, tooLarge] {
                if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > MaxReplySize)
                    fail(tooLarge);
            });
            connect(reply, &QNetworkReply::readyRead, &eventLoop, [reply, fail, tooLarge] {
                if (reply->bytesAvailable() > MaxReplySize)
                    fail(tooLarge);
            });
            QTimer timer;
            timer.setSingleShot(true);
            connect(&timer, &QTimer::timeout, &eventLoop, [fail] { fail(QStringLiteral("camera did not answer in time")); });
            if (!deadline.isForever())
                timer.start(int(qMax<qint64>(0, deadline.remainingTime())));
            eventLoop.exec(QEventLoop::AllEvents);
        }
        // Deleted from a handler during the wait: nothing of it may be touched.
        if (!alive)
            break;
        d->m_inFlight.removeOne(reply);
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 401
            || !reply->property(FailureProperty).isNull())
            break;

        // A login challenge: the camera applied nothing, so the request may go again.
        const HttpChallenge challenge = HttpChallenge::parse(reply->rawHeader("WWW-Authenticate"));
        if (challenge.scheme == HttpChallenge::Scheme::None) {
            reply->setProperty(FailureProperty, QStringLiteral("login refused: the camera asks for %1, which the library cannot answer")
                                                    .arg(printableText(challenge.unsupported, 200)));
            break;
        }
        const HttpChallenge::Scheme known = d->m_login.scheme();
        d->m_login.learn(challenge);
        if (!hasCredentials)
            break;
        // One answer to a challenge and one retry with a new nonce; Basic credentials that
        // went out at once and were refused would only go out again unchanged.
        bool again = false;
        if (!answered && !(sentScheme == HttpChallenge::Scheme::Basic && challenge.scheme == HttpChallenge::Scheme::Basic))
            again = answered = true;
        else if (answered && challenge.stale && !staleRetried)
            again = staleRetried = true;
        if (!again)
            break;
        if (challenge.scheme != known) {
            // Before any password goes out with this scheme: a host may still say no.
            Q_EMIT authenticationSchemeChanged(authenticationScheme());
            if (!alive)
                break;
            if (d->m_cancelled) {
                reply->setProperty(FailureProperty, QStringLiteral("cancelled before the login was answered"));
                break;
            }
        }
        release(reply);
        reply = nullptr;
    }
    qDebug("Request sent");
    if (!alive) {
        release(reply);
        return nullptr;
    }
    // Every further request would meet the same certificate.
    if (!TlsCheck::refusalOf(reply).isEmpty())
        cancel();
    return reply;
}

HTTPRequestHandler::AuthenticationScheme HTTPRequestHandler::authenticationScheme() const
{
    switch (d_func()->m_login.scheme()) {
    case HttpChallenge::Scheme::Basic:
        return AuthenticationScheme::Basic;
    case HttpChallenge::Scheme::Digest:
        return AuthenticationScheme::Digest;
    case HttpChallenge::Scheme::None:
        break;
    }
    return AuthenticationScheme::Unknown;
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
    const QString aborted = reply->property(FailureProperty).toString();
    if (!aborted.isEmpty())
        return aborted;

    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusAttribute.toInt();
    // The reason phrase comes from the camera: keep it short and printable.
    const QString reason = printableText(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString(), 80);
    const QString http = QStringLiteral("HTTP %1%2").arg(status).arg(reason.isEmpty() ? QString() : QLatin1Char(' ') + reason);
    if (status >= 400) {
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
        if (isChange)
            return QStringLiteral("network error: the camera closed the connection before it answered; it may have applied the request");
        return QStringLiteral("network error: the camera closed the connection");
    case QNetworkReply::ContentReSendError:
        // The network stack wanted to send the request again and was not let.
        if (isChange)
            return QStringLiteral("network error: the connection closed before the camera answered; "
                                  "not sent again, the camera may have applied it");
        return QStringLiteral("network error: the connection closed again and again before the camera answered");
    default:
        return QStringLiteral("network error: %1")
            .arg(QString::fromLatin1(QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(reply->error())));
    }

    // The parameter CGI answers 200 with a body, or a failure status. Anything else (a
    // redirect, 204, 304, an interim 1xx taken as the answer) did not do what was asked.
    if (status != 200) {
        if (!statusAttribute.isValid())
            return QStringLiteral("unexpected answer: no HTTP status");
        if (status >= 300 && status < 400) {
            const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
            if (target.isEmpty())
                return QStringLiteral("%1: a redirect without a target").arg(http);
            return QStringLiteral("%1: redirected to %2, not followed").arg(http, printableText(safeUrl(reply->url().resolved(target)), 200));
        }
        return http;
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
    if (!isChange && body.isEmpty())
        return QStringLiteral("unexpected answer: an empty reply");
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

void HTTPRequestHandlerPrivate::reportFailure(const QUrl &url, const QString &failure)
{
    Q_Q(HTTPRequestHandler);
    qCDebug(lcKestrune) << "Request failed:" << HTTPRequestHandler::safeUrl(url) << failure;
    Q_EMIT q->requestFailed(HTTPRequestHandler::safeUrl(url), failure);
}

bool HTTPRequestHandlerPrivate::fetchList(const QString &groupParameter, QNetworkAccessManager *qNam, QStringList *lines,
                                          bool object)
{
    Q_Q(HTTPRequestHandler);
    if (m_cancelled)
        return false;
    const QUrl url = listUrl(groupParameter);
    QNetworkReply *reply = q->sendRequest(url, qNam);
    if (!reply)
        return false;
    const QByteArray body = HTTPRequestHandler::replyBody(reply);
    // An "# Error" body of a count request only says that the group is empty.
    QString failure = q->replyFailure(reply, body, false);
    HTTPRequestHandler::release(reply);
    if (failure.isEmpty()) {
        *lines = Reply::lines(body);
        // An object the count listed is there: a listing of it without a single parameter
        // would lose it without a word.
        if (object) {
            QString name;
            QString value;
            const bool listed = std::any_of(lines->cbegin(), lines->cend(), [&name, &value](const QString &line) {
                return Reply::splitLine(line, &name, &value) && isParameterName(name);
            });
            if (!listed) {
                const auto comment = std::find_if(lines->cbegin(), lines->cend(),
                                                  [](const QString &line) { return line.startsWith(QLatin1Char('#')); });
                failure = comment != lines->cend()
                    ? QStringLiteral("camera refused the request: %1").arg(printableText(*comment, 200))
                    : QStringLiteral("unexpected answer: no parameters of %1").arg(groupParameter);
            }
        }
    }
    // A list request aborted by cancel() is no failure of the camera's.
    if (!failure.isEmpty() && !failure.startsWith(QLatin1String("cancelled")))
        reportFailure(url, failure);
    return failure.isEmpty();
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

    // Deleted from a handler during a wait, this object must not be touched again.
    const QPointer<HTTPRequestHandler> alive(this);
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
    auto append = [d, &paramList](const strMap &map, const QString &listed, const QString &what) {
        // An object that lists no parameter of its own cannot be stored: it would come back
        // from the file as nothing. The count said it is there, so it is lost: a failure.
        if (map.isEmpty())
            d->reportFailure(d->listUrl(listed), QStringLiteral("unexpected answer: no parameters of %1 that can be stored").arg(what));
        else
            paramList.append(map);
    };

    if (kind->kind == Kind::Image) {
        const QStringList objectPath = QString::fromLatin1(kind->changeGroup).split(QLatin1Char('.'));
        if (!objects.isEmpty() && d->fetchList(countParameter(groupName), qNam, &lines, true))
            append(parametersOf(lines, objectPath), countParameter(groupName), groupName);
        return alive ? paramList : QVector<strMap>();
    }

    if (kind->kind == Kind::Action) {
        // One listing per event that has actions, split into one map per action.
        for (int i = 0; i < objects.size(); ++i) {
            const QString event = objects.at(i).token;
            if (i > 0 && objects.at(i - 1).token == event)
                continue;
            const QString actionsPath = QLatin1String("Event.") + event + QLatin1String(".Actions");
            const bool listed = d->fetchList(actionsPath, qNam, &lines, true);
            if (!alive)
                return {};
            if (!listed)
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
            if (actionTokens.isEmpty())
                append(strMap(), actionsPath, actionsPath);
            for (const QString &action : std::as_const(actionTokens))
                append(actions.value(action), actionsPath, actionsPath + QLatin1Char('.') + action);
        }
        return paramList;
    }

    const QStringList path = tokenPath(groupName);
    for (const ObjectRef &object : std::as_const(objects)) {
        const QString objectName = path.join(QLatin1Char('.')) + QLatin1Char('.') + object.token;
        const bool listed = d->fetchList(objectName, qNam, &lines, true);
        if (!alive)
            return {};
        if (listed)
            append(parametersOf(lines, path + QStringList{object.token}), objectName, objectName);
    }
    return paramList;
}

QStringList HTTPRequestHandler::removableObjects(const QString &groupName, QNetworkAccessManager *qNam)
{
    Q_D(HTTPRequestHandler);
    QStringList lines;
    if (!d->fetchList(groupName, qNam, &lines))
        return {};
    return HTTPRequestHandlerPrivate::removalTokens(groupName, lines);
}

QStringList HTTPRequestHandlerPrivate::removalTokens(const QString &groupName, const QStringList &lines)
{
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
    return tokens;
}

void HTTPRequestHandler::removeParams(const QString &groupName, QNetworkAccessManager *qNam)
{
    Q_D(HTTPRequestHandler);
    const QPointer<HTTPRequestHandler> alive(this);
    QStringList lines;
    if (!d->fetchList(groupName, qNam, &lines))
        return;

    const QStringList tokens = HTTPRequestHandlerPrivate::removalTokens(groupName, lines);
    for (const QString &token : tokens) {
        if (d->m_cancelled)
            return;
        const QUrl url(d->buildHttpPrefix() + QLatin1String(CgiPath) + QLatin1String("?action=remove&group=") + groupName
                           + QLatin1Char('.') + token,
                       QUrl::TolerantMode);
        QNetworkReply *reply = sendRequest(url, qNam);
        if (!alive)
            return;
        const QString failure = replyFailure(reply, replyBody(reply), true);
        release(reply);
        if (!failure.isEmpty())
            d->reportFailure(url, failure);
    }
}

} // namespace Kestrune
