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

static_assert(HTTPRequestHandler::MaxReplySize == ParamCgi::MaxReplySize, "one bound for a reply read whole");

namespace {

using ParamCgi::isParameterName;
using ParamCgi::printableText;

// The function "Request sent" names, however the request was read.
constexpr char SendRequestSignature[] =
    "QNetworkReply* Kestrune::HTTPRequestHandler::sendRequest(const QUrl&, QNetworkAccessManager*)";

// The count request's group parameter for each group name.
QString countParameter(const QString &groupName)
{
    // A name without an ObjectKind still gets a usable query: "Foo" becomes "Foo.*.Name".
    // getAmount() relies on this, since unlike getParams() it does not turn unknown names away.
    const ObjectKind *kind = kindOfCaptureGroup(groupName);
    return groupName + QLatin1String(kind ? kind->countSuffix : ".*.Name");
}

// The dotted path below which a group's object tokens stand: an action's token is its event's.
QStringList tokenPath(const QString &groupName)
{
    // The action case must come first: its tokens are looked up below the event, and findObjects()
    // then reads the action's own token further along the same name. A removeGroup, where there is
    // one, wins over the group name because the name may hold a wildcard that no parameter line
    // contains.
    const ObjectKind *kind = kindOfCaptureGroup(groupName);
    if (kind && kind->kind == Kind::Action)
        return {QLatin1String(objectKind(Kind::Event).changeGroup)};
    if (kind && kind->removeGroup)
        return QString::fromLatin1(kind->removeGroup).split(QLatin1Char('.'));
    return groupName.split(QLatin1Char('.'));
}

bool endsWithPath(const QStringList &components, int end, const QStringList &path)
{
    // The end index is exclusive. For root.Motion.M0.Name with end 3 and path Motion.M0, start is
    // 1 and components 1 and 2 are compared, so the leading "root" does not matter. A path longer
    // than the components before end gives a negative start and no match.
    const int start = end - int(path.size());
    if (start < 0)
        return false;
    for (int k = 0; k < path.size(); ++k) {
        if (components.at(start + k) != path.at(k))
            return false;
    }
    return true;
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
        // The key is the last component and the object path must stand directly before it. For the
        // path Event.E0, the name Event.E0.Name is taken, but Event.E0.Actions.A0.Name is not,
        // because Actions.A0 stands before its key. Parameters of nested objects therefore stay
        // out of the map.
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
    Q_D(HTTPRequestHandler);
    // Deleted from a handler while a run of requests waits: the run lets go of it first.
    const QList<HandlerRun *> runs = d->m_runs;
    for (HandlerRun *run : runs)
        run->detach();
    // Deleted from a handler while a request waits: that wait ends now.
    d->abortInFlight(QStringLiteral("cancelled: the camera access object was deleted"));
}

void HTTPRequestHandler::init(const QString &ip, const QString &password, const QString &username)
{
    Q_D(HTTPRequestHandler);
    if (d->m_ip != ip) {
        d->m_login->login.forget();
        d->m_login->charset = ParamCgi::Charset::Utf8;
    }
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
    // The flag goes up before the aborts, so a getParams() or removeParams() loop that continues
    // after its aborted request already sees it and sends nothing more.
    d->m_cancelled = true;
    d->abortInFlight(QString());
}

void HTTPRequestHandlerPrivate::abortInFlight(const QString &why)
{
    // Walks a copy, so a request that enters or leaves m_inFlight during an abort cannot upset the
    // iteration. The QPointer turns null for an exchange destroyed in the meantime.
    const QList<QPointer<CgiExchange>> inFlight = m_inFlight;
    for (const QPointer<CgiExchange> &exchange : inFlight) {
        if (exchange)
            exchange->abort(why);
    }
}

void HTTPRequestHandler::resume()
{
    d_func()->m_cancelled = false;
}

bool HTTPRequestHandler::isCancelled() const
{
    // fetchList(), fetchListLines() and removeParams() test this flag before they send;
    // sendRequest() itself does not test it beforehand.
    return d_func()->m_cancelled;
}

bool HTTPRequestHandler::setScheme(const QString &scheme)
{
    // The comparison is case-sensitive, so "HTTPS" is refused and the former scheme stays.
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
    // User name and password pass through encoded() because a raw ':' or '@' in them would be read
    // as a separator. User u with password p on host cam gives "u:p@cam" after the scheme; a
    // password without a user name gives ":p@cam", and with neither the '@' is left out too.
    QString prefix = m_scheme + QLatin1String("://");
    if (!m_userName.isEmpty())
        prefix += ParamCgi::encoded(m_userName);
    if (!m_password.isEmpty())
        prefix += QLatin1Char(':') + ParamCgi::encoded(m_password);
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
    // setUrl() replaces the whole URL, user information included, so the credentials have to be
    // set after it. DecodedMode takes them literally: a '%' in a password stays a '%' and does not
    // start an escape. A null string removes the part, whereas an empty but non-null one would
    // count as present.
    url.setUrl(shownUrl(pathAndQuery), QUrl::TolerantMode);
    url.setUserName(m_userName.isEmpty() ? QString() : m_userName, QUrl::DecodedMode);
    url.setPassword(m_password.isEmpty() ? QString() : m_password, QUrl::DecodedMode);
    return url;
}

CgiTarget HTTPRequestHandlerPrivate::target() const
{
    // Address, credentials and time-out are taken as they are now, so an init() called during a
    // wait does not alter the request already running. The login state goes over as a pointer
    // instead, so what one exchange learns of a challenge serves the next one and
    // authenticationScheme().
    CgiTarget target;
    target.scheme = m_scheme;
    target.address = m_ip;
    target.userName = m_userName;
    target.password = m_password;
    target.tls = m_tls;
    target.timeout = m_requestTimeout;
    target.login = m_login;
    return target;
}

QNetworkReply *HTTPRequestHandler::sendRequest(const QUrl &paramUrl, QNetworkAccessManager *qNam)
{
    Q_D(HTTPRequestHandler);
    QNetworkReply *reply = d->exchange(paramUrl, qNam, nullptr, nullptr);
    // Also when the handler went away during the wait: the message touches nothing of it.
    HTTPRequestHandlerPrivate::logRequestSent();
    return reply;
}

void HTTPRequestHandlerPrivate::forwardLoginScheme(HTTPRequestHandler *handler, CgiExchange *exchange, QObject *context,
                                                   std::function<bool()> attached)
{
    QObject::connect(exchange, &CgiExchange::loginSchemeChanged, context, [handler, exchange, attached = std::move(attached)] {
        const QPointer<HTTPRequestHandler> alive(handler);
        Q_EMIT handler->authenticationSchemeChanged(handler->authenticationScheme());
        if (alive && attached() && handler->isCancelled())
            exchange->refuseLogin();
    });
}

void HTTPRequestHandlerPrivate::logRequestSent()
{
    KESTRUNE_FIXED_DEBUG("httprequesthandler", SendRequestSignature)("Request sent");
}

QNetworkReply *HTTPRequestHandlerPrivate::exchange(const QUrl &paramUrl, QNetworkAccessManager *qNam,
                                                   std::function<void(const QString &line)> lineSink,
                                                   ParamCgi::Verdict *verdict)
{
    Q_Q(HTTPRequestHandler);
    HTTPRequestHandlerPrivate *d = this;
    // The credentials of this request's camera, as they are now; the manager never sees
    // them, neither in a URL nor in an answer to its login question.
    CgiExchange exchange(qNam, d->target(), paramUrl);
    if (lineSink)
        exchange.setLineSink(std::move(lineSink));
    const QPointer<HTTPRequestHandler> alive(q);
    QObject::connect(&exchange, &CgiExchange::loginSchemeChanged, q, [q, d, &exchange] {
        const QPointer<HTTPRequestHandler> stillAlive(q);
        Q_EMIT q->authenticationSchemeChanged(q->authenticationScheme());
        if (stillAlive && d->m_cancelled)
            exchange.refuseLogin();
    });
    d->m_inFlight.append(&exchange);
    exchange.start();
    if (!exchange.isFinished()) {
        const WaitScope scope;
        QEventLoop eventLoop;
        // Only this request's end ends the wait, not another reply of the same manager.
        QObject::connect(&exchange, &CgiExchange::finished, &eventLoop, &QEventLoop::quit);
        eventLoop.exec(QEventLoop::AllEvents);
    }
    // Judged here only for a reply read line by line: a reply read whole keeps its body
    // for the caller.
    if (verdict && alive)
        *verdict = exchange.verdict();
    QNetworkReply *reply = exchange.takeReply();
    // Deleted from a handler during the wait: nothing of it may be touched.
    if (!alive) {
        if (reply)
            release(reply);
        return nullptr;
    }
    d->m_inFlight.removeOne(&exchange);
    // Every further request would meet the same certificate.
    if (reply && !TlsCheck::refusalOf(reply).isEmpty())
        q->cancel();
    return reply;
}

HTTPRequestHandler::AuthenticationScheme HTTPRequestHandler::authenticationScheme() const
{
    return ParamCgi::shownScheme(d_func()->m_login->login.scheme());
}

QString HTTPRequestHandler::cameraCharset() const
{
    return ParamCgi::charsetName(d_func()->m_login->charset);
}

void HTTPRequestHandler::setCameraCharset(const QString &charset)
{
    d_func()->m_login->charset = ParamCgi::charsetFromName(charset);
}

void HTTPRequestHandlerPrivate::release(QNetworkReply *reply)
{
    reply->deleteLater();
    // Replies released inside a nested wait are otherwise kept until the host's own event
    // loop gets control back; this delivers only this reply's deferred deletion.
    QCoreApplication::sendPostedEvents(reply, QEvent::DeferredDelete);
}

QByteArray HTTPRequestHandlerPrivate::replyBody(QNetworkReply *reply)
{
    return reply->isOpen() ? ParamCgi::toUtf8(reply->readAll(), ParamCgi::charsetOf(reply)) : QByteArray();
}

QString HTTPRequestHandlerPrivate::replyFailure(QNetworkReply *reply, const QByteArray &body, bool isChange)
{
    return ParamCgi::judge(reply, body, isChange).text;
}

QUrl HTTPRequestHandlerPrivate::listUrl(const QString &groupParameter) const
{
    // This URL carries the credentials in its user information, so it must not reach a log or
    // signal as it stands; reportFailure() passes it through safeUrl() for both.
    return QUrl(buildHttpPrefix() + ParamCgi::listQuery(groupParameter), QUrl::TolerantMode);
}

void HTTPRequestHandlerPrivate::reportFailure(const QUrl &url, const QString &failure)
{
    Q_Q(HTTPRequestHandler);
    qCDebug(lcKestrune) << "Request failed:" << ParamCgi::safeUrl(url) << failure;
    Q_EMIT q->requestFailed(ParamCgi::safeUrl(url), failure);
}

bool HTTPRequestHandlerPrivate::fetchListLines(const QString &groupParameter, QNetworkAccessManager *qNam,
                                               std::function<void(const QString &line)> sink)
{
    if (m_cancelled)
        return false;
    const QUrl url = listUrl(groupParameter);
    ParamCgi::Verdict verdict;
    QNetworkReply *reply = exchange(url, qNam, std::move(sink), &verdict);
    // The request read line by line is still sendRequest()'s, and says so.
    logRequestSent();
    if (!reply)
        return false;
    release(reply);
    // A list request aborted by cancel() is no failure of the camera's.
    if (!verdict.text.isEmpty() && !verdict.text.startsWith(QLatin1String("cancelled")))
        reportFailure(url, verdict.text);
    return verdict.text.isEmpty();
}

QVector<HTTPRequestHandlerPrivate::ObjectRef> HTTPRequestHandlerPrivate::findObjects(const QString &groupName,
                                                                                     const QStringList &lines)
{
    // Returns distinct objects in the order of their first line; sorting is left to
    // objectListings(). The list holds the order, and the set answers whether an object was seen
    // without searching the list.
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
            // Here the whole name takes part, last component included, unlike in parametersOf(),
            // which leaves the key off. The first match is enough: there is one image source, and
            // it gets the fixed token I0.
            if (endsWithPath(components, int(components.size()), resolutionPath) && objects.isEmpty())
                objects.append({QStringLiteral("I0"), QString()});
            continue;
        }
        int end = 0;
        ObjectRef object{Reply::objectToken(components, path, &end), QString()};
        if (object.token.isEmpty())
            continue;
        // If end is 2 for the name below, "Actions" is at 2, A2 at 3 and end + 2 = 4 is less than
        // the 5 components. A name that stops at the action token has 4 and is passed over. The
        // size test comes first and keeps both at() calls in range.
        if (actions) {
            // Event.E1.Actions.A2.<key>
            if (end + 2 >= components.size() || components.at(end) != QLatin1String("Actions")
                || !Reply::isToken(components.at(end + 1)))
                continue;
            object.actionToken = components.at(end + 1);
        }
        // Both tokens are needed, as action tokens repeat between events: E0.A0 and E1.A0 are two
        // objects. For other groups the second part is empty and the id is just "M0.", which is
        // still distinct per object.
        const QString id = object.token + QLatin1Char('.') + object.actionToken;
        if (seen.contains(id))
            continue;
        seen.insert(id);
        objects.append(object);
    }
    return objects;
}

namespace {

// The waits of this thread, innermost last; null for one that is not a run.
thread_local QList<HandlerRun *> waits;

} // namespace

WaitScope::WaitScope(HandlerRun *run)
{
    waits.append(run);
}

WaitScope::~WaitScope()
{
    waits.removeLast();
    // A run held back by this wait goes on, from its own wait's event loop.
    if (!waits.isEmpty() && waits.constLast() && waits.constLast()->m_deferred) {
        HandlerRun *run = waits.constLast();
        QMetaObject::invokeMethod(&run->m_context, [run] { run->resume(); }, Qt::QueuedConnection);
    }
}

bool WaitScope::isInnermost(const HandlerRun *run)
{
    return !waits.isEmpty() && waits.constLast() == run;
}

HandlerRun::HandlerRun(HTTPRequestHandlerPrivate *d, QNetworkAccessManager *manager)
    : m_d(d)
    , m_manager(manager)
{
}

HandlerRun::~HandlerRun()
{
    delete m_exchange;
}

void HandlerRun::putFirst(QList<Step> steps)
{
    steps.append(std::move(m_steps));
    m_steps = std::move(steps);
}

bool HandlerRun::exec()
{
    const QPointer<HTTPRequestHandler> alive(m_d->q_ptr);
    m_d->m_runs.append(this);
    {
        const WaitScope scope(this);
        sendNext();
        if (!m_ended) {
            QEventLoop loop;
            m_loop = &loop;
            // Begun from a handler of a posted event, a wait would otherwise deliver the
            // events posted before it (the start of its request) only once a new one is posted.
            QMetaObject::invokeMethod(&loop, [] {}, Qt::QueuedConnection);
            loop.exec(QEventLoop::AllEvents);
            m_loop = nullptr;
        }
    }
    // A long run leaves no finished replies behind with the host's manager.
    if (m_released)
        QCoreApplication::sendPostedEvents(m_released, QEvent::DeferredDelete);
    if (!alive)
        return false;
    m_d->m_runs.removeOne(this);
    return true;
}

void HandlerRun::detach()
{
    if (m_exchange)
        QObject::disconnect(m_exchange, nullptr, &m_context, nullptr);
    m_d = nullptr;
    end();
}

void HandlerRun::end()
{
    m_ended = true;
    if (m_loop)
        m_loop->quit();
}

void HandlerRun::sendNext()
{
    while (!m_ended) {
        HTTPRequestHandlerPrivate *d = m_d;
        if (m_steps.isEmpty()) {
            end();
            return;
        }
        Step step = m_steps.takeFirst();
        // After cancel(), nothing more is sent.
        if (step.skipsWhenCancelled && d->m_cancelled) {
            step.done(nullptr);
            continue;
        }
        m_current = std::move(step);
        auto *exchange = new CgiExchange(m_manager, d->target(), m_current.url());
        if (m_current.lineSink)
            exchange->setLineSink(m_current.lineSink);
        HTTPRequestHandlerPrivate::forwardLoginScheme(d->q_ptr, exchange, &m_context, [this] { return m_d != nullptr; });
        QObject::connect(exchange, &CgiExchange::finished, &m_context, [this] {
            if (m_starting) {
                m_doneWhileStarting = true;
                return;
            }
            // Ended while a later wait runs: this one's caller is still blocked in it.
            if (!WaitScope::isInnermost(this)) {
                m_deferred = true;
                return;
            }
            if (finished())
                sendNext();
        });
        // So that cancel() aborts it.
        d->m_inFlight.append(exchange);
        m_exchange = exchange;
        m_starting = true;
        exchange->start();
        m_starting = false;
        // Finished within start(): taken here, so that the stack stays flat.
        if (!m_doneWhileStarting)
            return;
        m_doneWhileStarting = false;
        if (!finished())
            return;
    }
}

void HandlerRun::resume()
{
    if (!m_deferred || !m_d)
        return;
    m_deferred = false;
    if (finished())
        sendNext();
}

bool HandlerRun::finished()
{
    HTTPRequestHandlerPrivate *d = m_d;
    if (!d)
        return false;
    CgiExchange *exchange = m_exchange;
    m_exchange = nullptr;
    d->m_inFlight.removeOne(exchange);
    // Judged here only for a reply read line by line: a reply read whole keeps its body
    // for the step.
    m_streamed = m_current.lineSink ? exchange->verdict() : ParamCgi::Verdict();
    QNetworkReply *reply = exchange->takeReply();
    exchange->deleteLater();
    // Every further request would meet the same certificate.
    if (reply && !TlsCheck::refusalOf(reply).isEmpty())
        d->q_ptr->cancel();
    HTTPRequestHandlerPrivate::logRequestSent();
    const Step step = std::move(m_current);
    const bool alive = step.done(reply);
    // Still inside the reply's own signal: deleted from the event loop, the last one when
    // the wait ends.
    if (reply)
        reply->deleteLater();
    m_released = reply;
    return alive && m_d;
}

bool HTTPRequestHandlerPrivate::takeList(const QUrl &url, QNetworkReply *reply, const QString &groupParameter,
                                         QStringList *lines, bool object, bool *alive)
{
    *alive = true;
    if (!reply)
        return false;
    const QByteArray body = replyBody(reply);
    // An "# Error" body of a count request only says that the group is empty.
    QString failure = replyFailure(reply, body, false);
    if (failure.isEmpty()) {
        *lines = Reply::lines(body);
        // An object the count listed is there: a listing of it without a single parameter
        // would lose it without a word.
        if (object)
            failure = emptyListingFailure(groupParameter, *lines);
    }
    // A list request aborted by cancel() is no failure of the camera's.
    if (!failure.isEmpty() && !failure.startsWith(QLatin1String("cancelled"))) {
        const QPointer<HTTPRequestHandler> stillAlive(q_ptr);
        reportFailure(url, failure);
        *alive = stillAlive;
    }
    return failure.isEmpty();
}

void HTTPRequestHandlerPrivate::queueParams(HandlerRun *run, const QString &groupName, QVector<strMap> *params)
{
    const QString count = countParameter(groupName);
    HandlerRun::Step step;
    step.url = [this, count] { return listUrl(count); };
    step.done = [this, run, groupName, count, params](QNetworkReply *reply) {
        QStringList lines;
        bool alive = true;
        if (!takeList(listUrl(count), reply, count, &lines, false, &alive))
            return alive;
        QList<HandlerRun::Step> listings;
        for (const ObjectListing &listing : objectListings(groupName, lines)) {
            HandlerRun::Step object;
            object.url = [this, listing] { return listUrl(listing.group); };
            object.done = [this, groupName, listing, params](QNetworkReply *reply) {
                QStringList lines;
                bool alive = true;
                if (!takeList(listUrl(listing.group), reply, listing.group, &lines, true, &alive))
                    return alive;
                const QPointer<HTTPRequestHandler> stillAlive(q_ptr);
                for (ListedObject &object : listedObjects(groupName, listing, lines)) {
                    // The count said it is there, so an object that cannot be stored is lost: a failure.
                    if (!object.failure.isEmpty()) {
                        reportFailure(listUrl(listing.group), object.failure);
                        if (!stillAlive)
                            return false;
                    } else {
                        params->append(std::move(object.parameters));
                    }
                }
                return true;
            };
            listings.append(std::move(object));
        }
        run->putFirst(std::move(listings));
        return true;
    };
    run->append(std::move(step));
}

void HTTPRequestHandlerPrivate::queueRemoval(HandlerRun *run, const QString &groupName)
{
    HandlerRun::Step step;
    step.url = [this, groupName] { return listUrl(groupName); };
    step.done = [this, run, groupName](QNetworkReply *reply) {
        QStringList lines;
        bool alive = true;
        if (!takeList(listUrl(groupName), reply, groupName, &lines, false, &alive))
            return alive;
        QStringList paths = removalTokens(groupName, lines);
        for (QString &token : paths)
            token.prepend(groupName + QLatin1Char('.'));
        const auto plan = std::make_shared<Plan>(Plan::removal(paths));
        QList<HandlerRun::Step> removals;
        for (int i = 0; i < plan->size(); ++i) {
            HandlerRun::Step removal;
            removal.url = [this, plan, i] { return QUrl(buildHttpPrefix() + plan->query(i), QUrl::TolerantMode); };
            removal.done = [this, plan, i](QNetworkReply *reply) {
                if (!reply)
                    return true;
                const QString failure = replyFailure(reply, replyBody(reply), true);
                if (failure.isEmpty())
                    return true;
                const QPointer<HTTPRequestHandler> alive(q_ptr);
                reportFailure(QUrl(buildHttpPrefix() + plan->query(i), QUrl::TolerantMode), failure);
                return !alive.isNull();
            };
            removals.append(std::move(removal));
        }
        run->putFirst(std::move(removals));
        return true;
    };
    run->append(std::move(step));
}

int HTTPRequestHandler::getAmount(const QString &groupName, QNetworkAccessManager *qNam)
{
    Q_D(HTTPRequestHandler);
    const QString count = countParameter(groupName);
    int amount = 0;
    HandlerRun run(d, qNam);
    HandlerRun::Step step;
    step.url = [d, count] { return d->listUrl(count); };
    step.done = [d, groupName, count, &amount](QNetworkReply *reply) {
        QStringList lines;
        bool alive = true;
        if (d->takeList(d->listUrl(count), reply, count, &lines, false, &alive))
            amount = int(HTTPRequestHandlerPrivate::findObjects(groupName, lines).size());
        return alive;
    };
    run.append(std::move(step));
    if (!run.exec())
        return 0;
    return amount;
}

QVector<strMap> HTTPRequestHandler::getParams(const QString &groupName, QNetworkAccessManager *qNam)
{
    Q_D(HTTPRequestHandler);
    if (!kindOfCaptureGroup(groupName)) {
        KESTRUNE_FIXED_DEBUG("httprequesthandler",
                             "QVector<QMap<QString, QString> > Kestrune::HTTPRequestHandler::getParams(const QString&, "
                             "QNetworkAccessManager*)")("Error: Groupname does not exist");
        return {};
    }
    // The count and every listing in one wait; deleted from a handler during it, this
    // object must not be touched again.
    QVector<strMap> paramList;
    HandlerRun run(d, qNam);
    d->queueParams(&run, groupName, &paramList);
    if (!run.exec())
        return {};
    return paramList;
}

QString HTTPRequestHandlerPrivate::countGroup(const QString &groupName)
{
    // Makes countParameter(), which is local to this source file, available through the private
    // class.
    return countParameter(groupName);
}

QVector<HTTPRequestHandlerPrivate::ObjectListing> HTTPRequestHandlerPrivate::objectListings(const QString &groupName,
                                                                                            const QStringList &countLines)
{
    const ObjectKind *kind = kindOfCaptureGroup(groupName);
    QVector<ObjectRef> objects = findObjects(groupName, countLines);
    // Tokens are compared by their index through tokenLessThan(), as plain text order would put
    // M10 before M2. Sorting by event first also brings all actions of an event together, which
    // the grouping of actions below depends on.
    std::stable_sort(objects.begin(), objects.end(), [](const ObjectRef &a, const ObjectRef &b) {
        if (a.token != b.token)
            return Reply::tokenLessThan(a.token, b.token);
        return Reply::tokenLessThan(a.actionToken, b.actionToken);
    });
    QVector<ObjectListing> listings;
    if (!kind || objects.isEmpty())
        return listings;
    if (kind->kind == Kind::Image) {
        // The image source is listed by its resolution alone.
        listings.append({countParameter(groupName), objects.first().token});
        return listings;
    }
    if (kind->kind == Kind::Action) {
        // One listing per event that has actions, split into one map per action.
        for (int i = 0; i < objects.size(); ++i) {
            // A listing is added only where the event differs from the one before. Sorted objects
            // E0.A0, E0.A1 and E2.A0 give two listings, Event.E0.Actions and Event.E2.Actions, so
            // three actions cost two requests.
            const QString &event = objects.at(i).token;
            if (i == 0 || objects.at(i - 1).token != event)
                listings.append({QLatin1String("Event.") + event + QLatin1String(".Actions"), event});
        }
        return listings;
    }
    // The listing names a single object: path Motion and token M3 give "Motion.M3". The token is
    // kept beside it so that listedObjects() can match the lines without taking the string apart.
    const QString path = tokenPath(groupName).join(QLatin1Char('.'));
    for (const ObjectRef &object : std::as_const(objects))
        listings.append({path + QLatin1Char('.') + object.token, object.token});
    return listings;
}

QString HTTPRequestHandlerPrivate::emptyListingFailure(const QString &listed, const QStringList &lines)
{
    QString name;
    QString value;
    // An empty result means the listing is good: one line with a valid parameter name is enough.
    // name and value are mere scratch space for splitLine().
    const bool any = std::any_of(lines.cbegin(), lines.cend(), [&name, &value](const QString &line) {
        return Reply::splitLine(line, &name, &value) && isParameterName(name);
    });
    if (any)
        return QString();
    // Without a parameter, the first '#' line is taken as the camera's reason and quoted; if there
    // is none, the text names the group that was asked for.
    const auto comment = std::find_if(lines.cbegin(), lines.cend(), [](const QString &line) { return line.startsWith(QLatin1Char('#')); });
    return comment != lines.cend() ? QStringLiteral("camera refused the request: %1").arg(printableText(*comment, 200))
                                   : QStringLiteral("unexpected answer: no parameters of %1").arg(listed);
}

QVector<HTTPRequestHandlerPrivate::ListedObject> HTTPRequestHandlerPrivate::listedObjects(const QString &groupName,
                                                                                          const ObjectListing &listing,
                                                                                          const QStringList &lines)
{
    const ObjectKind *kind = kindOfCaptureGroup(groupName);
    QVector<ListedObject> objects;
    // An object that lists no parameter of its own cannot be stored: it would come back
    // from the file as nothing.
    const auto add = [&objects](strMap &&parameters, const QString &what) {
        ListedObject object;
        // Emptiness must be tested before the move below, after which the source map's content is
        // unspecified. The entry is added either way, so the caller receives a failure text in
        // place of the missing map.
        if (parameters.isEmpty())
            object.failure = QStringLiteral("unexpected answer: no parameters of %1 that can be stored").arg(what);
        object.parameters = std::move(parameters);
        objects.append(std::move(object));
    };
    if (!kind)
        return objects;
    if (kind->kind == Kind::Image) {
        add(parametersOf(lines, QString::fromLatin1(kind->changeGroup).split(QLatin1Char('.'))), groupName);
        return objects;
    }
    if (kind->kind != Kind::Action) {
        // The token is part of the path, so lines of another object in the same answer are not
        // mixed in. M1 does not match M10, because whole components are compared.
        add(parametersOf(lines, tokenPath(groupName) + QStringList {listing.token}), listing.group);
        return objects;
    }
    // One pass over the listing: each line goes to the map of its action.
    const QStringList eventPath = {QStringLiteral("Event"), listing.token, QStringLiteral("Actions")};
    QHash<QString, strMap> actions;
    QString name;
    QString value;
    for (const QString &line : lines) {
        if (!Reply::splitLine(line, &name, &value))
            continue;
        const QStringList components = name.split(QLatin1Char('.'));
        const int last = int(components.size()) - 1;
        // For Event.E1.Actions.A2.Name, last is 4, component 3 is the token A2, and components 0
        // to 2 must equal the event path. With a leading "root" each index moves up by one and the
        // match still holds. The test of last comes first, as a name without a dot has no
        // component before its key.
        if (last < 1 || !Reply::isToken(components.at(last - 1)) || !endsWithPath(components, last - 1, eventPath))
            continue;
        const QString &key = components.at(last);
        if (!Reply::isKey(key)) {
            qCDebug(lcKestrune) << "Skipping a parameter whose name cannot be stored:" << name;
            continue;
        }
        actions[components.at(last - 1)].insert(key, value);
    }
    // QHash keeps no order, so the tokens are sorted to return the actions in ascending index
    // order. They form a list of their own, which lets take() empty the hash while the loop below
    // runs.
    QStringList actionTokens = actions.keys();
    std::sort(actionTokens.begin(), actionTokens.end(), Reply::tokenLessThan);
    // An answer without any usable action still yields one entry, whose failure names the listing;
    // otherwise the event would vanish unreported.
    if (actionTokens.isEmpty())
        add(strMap(), listing.group);
    for (const QString &action : std::as_const(actionTokens))
        add(actions.take(action), listing.group + QLatin1Char('.') + action);
    return objects;
}

QStringList HTTPRequestHandler::removableObjects(const QString &groupName, QNetworkAccessManager *qNam)
{
    Q_D(HTTPRequestHandler);
    QStringList tokens;
    HandlerRun run(d, qNam);
    HandlerRun::Step step;
    step.url = [d, groupName] { return d->listUrl(groupName); };
    step.done = [d, groupName, &tokens](QNetworkReply *reply) {
        QStringList lines;
        bool alive = true;
        if (d->takeList(d->listUrl(groupName), reply, groupName, &lines, false, &alive))
            tokens = HTTPRequestHandlerPrivate::removalTokens(groupName, lines);
        return alive;
    };
    run.append(std::move(step));
    if (!run.exec())
        return {};
    return tokens;
}

QStringList HTTPRequestHandlerPrivate::removalTokens(const QString &groupName, const QStringList &lines)
{
    // The path is the given name itself, not tokenPath(), since this name is also what
    // removeParams() puts before each token.
    const QStringList path = groupName.split(QLatin1Char('.'));
    QStringList tokens;
    QSet<QString> seen;
    QString name;
    QString value;
    for (const QString &line : std::as_const(lines)) {
        if (!Reply::splitLine(line, &name, &value))
            continue;
        // An empty token means the line lies outside the group. Lines for M1.Name, M0.Name and
        // M1.Left give M1, M0: each object once, in order of first appearance.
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
    // The listing and every removal in one wait.
    HandlerRun run(d, qNam);
    d->queueRemoval(&run, groupName);
    run.exec();
}

} // namespace Kestrune
