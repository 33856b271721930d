#include "kestrune.h"
#include "kestrune_p.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkReply>
#include <QPointer>
#include <QSet>
#include <QUrl>

#include <algorithm>

#include "cameraobjects_p.h"
#include "configdiff_p.h"
#include "configuration_p.h"
#include "config_p.h"
#include "faithfulfile_p.h"
#include "httprequesthandler_p.h"
#include "kestrunelogging_p.h"
#include "secrets.h"
#include "tlscheck_p.h"

namespace Kestrune {

KestrunePrivate::KestrunePrivate(Kestrune *controller, QNetworkAccessManager *networkAccessManager)
    : q_ptr(controller)
    , m_networkAccessManager(networkAccessManager)
{
}

// The pointer stands for an array with one list per object kind; setConfig() passes KindCount of
// them.
void KestrunePrivate::enqueue(const QVector<QByteArray> *lists)
{
    enqueuePlan(std::make_shared<Plan>(Plan::replay(lists)));
}

void KestrunePrivate::enqueueRestore(const CameraConfiguration &configuration)
{
    // The plan is shared by its requests: each learns what the ones before it added.
    enqueuePlan(std::make_shared<Plan>(Plan::restore(configuration)));
}

// Appends behind whatever is queued already, so several plans can wait in one queue. Each
// operation holds a share of its plan, which therefore lives until its last step is gone.
void KestrunePrivate::enqueuePlan(const std::shared_ptr<Plan> &plan)
{
    for (int step = 0; step < plan->size(); ++step)
        m_requestQueue.enqueue(Operation{plan, step});
}

namespace {

// The kind of failure a request's error text tells, by the stable phrase it starts with.
Kestrune::Error failureKind(const QString &error)
{
    // Both phrases give one kind here, whereas Job::Error keeps them apart. The match is on the
    // start of the text, so rewording these messages changes what error() returns.
    if (error.startsWith(QLatin1String("camera unreachable")) || error.startsWith(QLatin1String("camera did not answer")))
        return Kestrune::Error::CameraUnreachable;
    if (error.startsWith(QLatin1String("login refused")))
        return Kestrune::Error::LoginRefused;
    if (error.startsWith(QLatin1String("certificate refused")))
        return Kestrune::Error::CertificateRefused;
    // Whatever else went wrong, such as "HTTP 500" or "not sent: ...", concerns the request and
    // not the camera as a whole.
    return Kestrune::Error::RequestsFailed;
}

// These kinds outrank the others: noteFailure() lets them replace an ordinary failure, and
// failureError() reports them even for a cancelled operation.
bool isCameraProblem(Kestrune::Error error)
{
    return error == Kestrune::Error::CameraUnreachable || error == Kestrune::Error::LoginRefused
        || error == Kestrune::Error::CertificateRefused;
}

// The article belongs to the name because refused() puts it into a sentence, as in "getConfig
// refused: a reset is running".
const char *runningName(KestrunePrivate::Running running)
{
    switch (running) {
    case KestrunePrivate::Running::Capture:
        return "a capture";
    case KestrunePrivate::Running::Reset:
        return "a reset";
    case KestrunePrivate::Running::Replay:
        return "a replay";
    case KestrunePrivate::Running::Nothing:
        break;
    }
    return "nothing";
}

// Marks what runs for the length of one operation that sends, and counts its failures.
// An operation started from a handler counts its own and gives the outer one's back at
// its end; a drain inside a drain goes on with the outer one's.
class OperationScope
{
public:
    // The old counts are copied before beginFailures() clears them. m_joined is computed from
    // m_outer, so m_outer must stay declared before it.
    OperationScope(KestrunePrivate *d, KestrunePrivate::Running running)
        : m_d(d)
        , m_owner(d->q_ptr)
        , m_outer(d->m_running)
        , m_joined(running == KestrunePrivate::Running::Replay && m_outer == running)
        , m_failed(d->m_failed)
        , m_firstFailure(d->m_firstFailure)
        , m_worstFailure(d->m_worstFailure)
    {
        // A joined drain keeps counting on top of the outer drain's failures, so the outer one
        // reports them all in one summary.
        if (!m_joined)
            d->beginFailures();
        d->m_running = running;
    }
    ~OperationScope()
    {
        // The controller deleted from a handler during the operation: nothing to restore.
        if (!m_owner)
            return;
        m_d->m_running = m_outer;
        // A capture with 2 failures whose handler starts a replay gets its 2 back here, however
        // many the replay counted. With nothing outside, the counts stay as they are until the
        // next operation begins.
        if (!m_joined && m_outer != KestrunePrivate::Running::Nothing) {
            m_d->m_failed = m_failed;
            m_d->m_firstFailure = m_firstFailure;
            m_d->m_worstFailure = m_worstFailure;
        }
    }
    OperationScope(const OperationScope &) = delete;
    OperationScope &operator=(const OperationScope &) = delete;

    /// True for a drain inside a drain.
    bool joined() const { return m_joined; }

private:
    KestrunePrivate *m_d;
    // The destructor tests this before it follows m_d, which is of no use once the controller is
    // gone.
    const QPointer<Kestrune> m_owner;
    KestrunePrivate::Running m_outer;
    bool m_joined;
    int m_failed;
    QString m_firstFailure;
    Kestrune::Error m_worstFailure;
};

} // namespace

/**
 * The replay's drain: the queue sent one request after another, each one CgiExchange, the
 * next started from the finished() of the one before, all from the one wait of
 * startNextRequest(). What a handler queues meanwhile is sent too.
 */
class ReplayDrain
{
public:
    explicit ReplayDrain(KestrunePrivate *d)
        : m_d(d)
        , m_owner(d->q_ptr)
    {
    }
    ~ReplayDrain() { delete m_exchange; }
    ReplayDrain(const ReplayDrain &) = delete;
    ReplayDrain &operator=(const ReplayDrain &) = delete;

    void start() { sendNext(); }
    /// Returns once the queue ran empty, or the controller went away.
    void wait();
    /// The controller goes: nothing of it is touched any more, and the waits end.
    void detach();

private:
    void sendNext();
    /// Takes the answer of the request in flight; false when the controller went away.
    bool exchanged();
    /// What follows every request, sent or not; false when the controller went away.
    bool done(const Operation &operation, bool failed, bool refused);
    void finish();

    KestrunePrivate *m_d;
    const QPointer<Kestrune> m_owner;
    // The receiver of the exchanges' signals, so that detach() can cut them.
    QObject m_context;
    QPointer<CgiExchange> m_exchange;
    QPointer<QNetworkReply> m_released;
    Operation m_operation;
    QUrl m_url;
    bool m_starting = false;
    bool m_doneWhileStarting = false;
    bool m_finished = false;
    int m_sent = 0;
    QList<QEventLoop *> m_waits;
};

void ReplayDrain::wait()
{
    if (m_finished)
        return;
    const WaitScope scope;
    QEventLoop loop;
    m_waits.append(&loop);
    // Begun from a handler of a posted event, a wait would otherwise deliver the events
    // posted before it (the start of the request in flight) only once a new one is posted.
    QMetaObject::invokeMethod(&loop, [] {}, Qt::QueuedConnection);
    loop.exec(QEventLoop::AllEvents);
    // A long drain leaves no finished replies behind with the host's manager.
    if (m_released)
        QCoreApplication::sendPostedEvents(m_released, QEvent::DeferredDelete);
}

void ReplayDrain::finish()
{
    m_finished = true;
    for (QEventLoop *loop : std::as_const(m_waits))
        loop->quit();
    m_waits.clear();
}

void ReplayDrain::detach()
{
    if (m_exchange)
        QObject::disconnect(m_exchange, nullptr, &m_context, nullptr);
    m_d = nullptr;
    finish();
}

void ReplayDrain::sendNext()
{
    while (!m_finished) {
        KestrunePrivate *d = m_d;
        if (d->m_requestQueue.isEmpty()) {
            finish();
            return;
        }
        HTTPRequestHandlerPrivate *handler = HTTPRequestHandlerPrivate::get(&d->m_requestHandler);
        Operation operation = d->m_requestQueue.dequeue();
        // A placeholder the camera's numbering made pointless is passed over.
        if (!operation.plan->isNeeded(operation.step))
            continue;
        // A placeholder goes before the next add of its kind once the filling stopped.
        if (const int early = operation.plan->removalBefore(operation.step); early >= 0) {
            d->m_requestQueue.prepend(operation);
            operation.step = early;
        }
        QString why;
        QString query = operation.plan->query(operation.step, &why);
        // Learned since the check before the drain: a name the camera's charset cannot hold
        // is not sent. (The exchange writes the query in the camera's charset itself.)
        if (QString inCharset = query; !query.isEmpty() && !ParamCgi::recoded(&inCharset, handler->m_login->charset, &why))
            query.clear();
        if (query.isEmpty()) {
            // What depends on an object that was not added goes nowhere else.
            operation.plan->skipped(operation.step);
            const QString shown = maskSecrets(handler->shownUrl(operation.plan->shownQuery(operation.step)));
            const QString failure = QLatin1String("not sent: ") + why;
            qCDebug(lcKestrune) << "Request not sent:" << shown << why;
            d->noteFailure(shown, failure);
            Q_EMIT d->q_ptr->requestFailed(shown, failure);
            if (!m_owner || !done(operation, true, false))
                return;
            continue;
        }
        // Addressed now, to the camera whose credentials it carries; the exchange answers
        // its login challenge with them, they do not travel in the URL.
        m_operation = operation;
        m_url = handler->requestUrl(query);
        auto *exchange = new CgiExchange(d->m_networkAccessManager, handler->target(), m_url);
        HTTPRequestHandlerPrivate::forwardLoginScheme(&d->m_requestHandler, exchange, &m_context, [this] { return m_d != nullptr; });
        QObject::connect(exchange, &CgiExchange::finished, &m_context, [this] {
            if (m_starting) {
                m_doneWhileStarting = true;
                return;
            }
            if (exchanged())
                sendNext();
        });
        // So that the handler's cancel() aborts it.
        handler->m_inFlight.append(exchange);
        m_exchange = exchange;
        m_starting = true;
        exchange->start();
        m_starting = false;
        // Finished within start(): taken here, so that the stack stays flat.
        if (!m_doneWhileStarting)
            return;
        m_doneWhileStarting = false;
        if (!exchanged())
            return;
    }
}

bool ReplayDrain::exchanged()
{
    KestrunePrivate *d = m_d;
    if (!d)
        return false;
    Kestrune *q = d->q_ptr;
    HTTPRequestHandlerPrivate *handler = HTTPRequestHandlerPrivate::get(&d->m_requestHandler);
    CgiExchange *exchange = m_exchange;
    m_exchange = nullptr;
    handler->m_inFlight.removeOne(exchange);
    QNetworkReply *reply = exchange->takeReply();
    exchange->deleteLater();
    const Operation operation = m_operation;
    // Every further request would meet the same certificate.
    const bool refused = reply && !TlsCheck::refusalOf(reply).isEmpty();
    if (refused)
        d->m_requestHandler.cancel();
    HTTPRequestHandlerPrivate::logRequestSent();
    const QByteArray body = reply ? HTTPRequestHandlerPrivate::replyBody(reply) : QByteArray();
    const QString failure = reply ? HTTPRequestHandlerPrivate::replyFailure(reply, body, true) : QStringLiteral("cancelled");
    // Still inside the reply's own signal: deleted from the event loop, the last one
    // when the wait ends.
    if (reply)
        reply->deleteLater();
    m_released = reply;
    const QString shown = ParamCgi::safeUrl(m_url);
    operation.plan->replied(operation.step, body, failure);
    if (operation.plan->takeRetry(operation.step)) {
        qCDebug(lcKestrune) << "Add refused while placeholders take the room, sent again after them:" << shown << failure;
        Q_EMIT q->requestSent(shown);
        if (!m_owner)
            return false;
        d->m_requestQueue.prepend(operation);
        return true;
    }
    Kind addedKind = Kind::Image;
    QString addedPath;
    QStringList addedSent;
    if (operation.plan->added(operation.step, &addedKind, &addedPath, &addedSent))
        d->m_added.append({addedKind, addedPath, addedSent});
    Q_EMIT q->requestSent(shown);
    if (!m_owner)
        return false;
    bool failed = !failure.isEmpty();
    // A placeholder the camera has no room for only ends the filling of its kind.
    if (failed && operation.plan->addsPlaceholder(operation.step) && failure.startsWith(QLatin1String("camera refused the request"))) {
        qCDebug(lcKestrune) << "Placeholder refused:" << shown << failure;
        failed = false;
    }
    if (failed) {
        qCDebug(lcKestrune) << "Request failed:" << shown << failure;
        d->noteFailure(shown, failure);
        Q_EMIT q->requestFailed(shown, failure);
        if (!m_owner)
            return false;
    }
    return done(operation, failed, refused);
}

bool ReplayDrain::done(const Operation &operation, bool failed, bool refused)
{
    KestrunePrivate *d = m_d;
    // A camera whose certificate was refused gets none of the rest either; cleared after
    // the report, so that a handler still sees how far the replay had come.
    if (refused)
        d->m_requestQueue.clear();
    // An apply stops at its first failure: what follows may depend on it.
    if (failed && operation.plan->stopsAtFailure()) {
        d->m_requestQueue.erase(std::remove_if(d->m_requestQueue.begin(), d->m_requestQueue.end(),
                                               [&operation](const Operation &next) { return next.plan == operation.plan; }),
                                d->m_requestQueue.end());
    }
    ++m_sent;
    Q_EMIT d->q_ptr->requestProgress(m_sent, m_sent + int(d->m_requestQueue.size()));
    return m_owner && m_d;
}

KestrunePrivate::~KestrunePrivate()
{
    // Deleted from a handler while the drain waits: the drain lets go of it first.
    if (m_drain)
        m_drain->detach();
}

// Error and text change together, so that error() and errorString() tell of the same outcome.
void KestrunePrivate::setError(Kestrune::Error error, const QString &text)
{
    m_error = error;
    m_errorString = text;
}

// Also wipes the error of the operation before, so error() reads NoError while a new one runs
// without failures.
void KestrunePrivate::beginFailures()
{
    m_failed = 0;
    m_firstFailure.clear();
    m_worstFailure = Kestrune::Error::NoError;
    setError(Kestrune::Error::NoError, QString());
}

void KestrunePrivate::noteFailure(const QString &url, const QString &error)
{
    // The text of the first failure is kept for the summary even when a later one decides the
    // error kind.
    if (m_failed++ == 0)
        m_firstFailure = url + QLatin1String(": ") + error;
    const Kestrune::Error kind = failureKind(error);
    // The first failure sets the kind, and only the first camera problem may replace it. "HTTP
    // 500", then "login refused", then "camera unreachable" ends as LoginRefused, while the
    // summary still quotes the HTTP 500.
    if (m_worstFailure == Kestrune::Error::NoError || (isCameraProblem(kind) && !isCameraProblem(m_worstFailure)))
        m_worstFailure = kind;
    setError(m_worstFailure, failureSummary());
}

// Ranks the outcome: a camera problem first, then the cancellation, then any other failure. With
// no failure and no cancellation the result is NoError, as beginFailures() left it.
Kestrune::Error KestrunePrivate::failureError(bool cancelled) const
{
    if (isCameraProblem(m_worstFailure))
        return m_worstFailure;
    if (cancelled)
        return Kestrune::Error::Cancelled;
    return m_worstFailure;
}

// Empty when nothing failed, so callers can hand it to setError() together with NoError.
QString KestrunePrivate::failureSummary() const
{
    if (m_failed == 0)
        return QString();
    if (m_failed == 1)
        return QStringLiteral("1 request failed: %1").arg(m_firstFailure);
    return QStringLiteral("%1 requests failed, the first: %2").arg(m_failed).arg(m_firstFailure);
}

// Returns true when the caller must give up; the reason is then in m_errorString. With
// duringReplay set, the call is let through while a replay runs, but not during a capture or a
// reset.
bool KestrunePrivate::refused(const char *what, bool duringReplay)
{
    if (m_running == Running::Nothing || (m_running == Running::Replay && duringReplay))
        return false;
    const QString text = QStringLiteral("%1 refused: %2 is running").arg(QLatin1String(what), QLatin1String(runningName(m_running)));
    qCWarning(lcKestrune) << text;
    setError(Kestrune::Error::OperationRunning, text);
    return true;
}

bool KestrunePrivate::captureFaithfully(Config *capture, const QPointer<Kestrune> &alive)
{
    HTTPRequestHandlerPrivate *handler = HTTPRequestHandlerPrivate::get(&m_requestHandler);
    CameraConfiguration objects;
    bool complete = true;
    // Every group in one wait, each read line by line and parsed in batches as it comes: a
    // group of a large camera may list far more than a reply read whole may hold.
    HandlerRun run(handler, m_networkAccessManager);
    QStringList lines;
    for (const Kind kind : GroupListing::listedKinds()) {
        const QString group = GroupListing::groupOf(kind);
        HandlerRun::Step step;
        step.url = [handler, group] { return handler->listUrl(group); };
        step.lineSink = [kind, &lines, &objects](const QString &line) {
            lines.append(line);
            if (lines.size() >= GroupListing::ParseBatch) {
                GroupListing::parse(kind, lines, &objects);
                lines.clear();
            }
        };
        step.done = [handler, &run, group, kind, &lines, &objects, &complete](QNetworkReply *reply) {
            // A group that failed makes the capture incomplete, and it is not kept.
            const ParamCgi::Verdict &verdict = run.streamedVerdict();
            bool alive = true;
            if (reply && !verdict.text.isEmpty() && !verdict.text.startsWith(QLatin1String("cancelled"))) {
                const QPointer<HTTPRequestHandler> stillAlive(handler->q_ptr);
                handler->reportFailure(handler->listUrl(group), verdict.text);
                alive = stillAlive;
            }
            if (reply && verdict.text.isEmpty())
                GroupListing::parse(kind, lines, &objects);
            else
                complete = false;
            lines.clear();
            return alive;
        };
        run.append(std::move(step));
    }
    if (!run.exec() || !alive)
        return false;
    objects.sortObjects();
    GroupListing::linkReferences(&objects);
    QStringList omitted;
    for (const Omission &omission : std::as_const(objects.omissions)) {
        omitted.append(omission.parameter + QLatin1String(": ") + omission.reason);
        qCDebug(lcKestrune) << "Not kept:" << omission.parameter << omission.reason;
    }
    QStringList possible;
    for (const PossibleReference &reference : possibleReferences(objects))
        possible.append(reference.text(objects));
    if (complete) {
        m_omitted = omitted;
        m_possibleReferences = possible;
    }
    ConfigPrivate::get(capture)->setObjects(std::move(objects));
    return complete;
}

// Touches no controller state; on failure the kind and a text starting with the path go to the
// caller, who decides whether they become the controller's error.
bool KestrunePrivate::loadObjects(const QString &path, CameraConfiguration *objects, Kestrune::Error *kind,
                                  QString *error)
{
    QByteArray data;
    QString why;
    if (!ConfigPrivate::readFile(path, &data, kind, &why)) {
        *error = path + QLatin1String(": ") + why;
        return false;
    }
    // The format is told from the content, not from the file name.
    if (Configuration::formatOf(data) != Configuration::FileFormat::Faithful) {
        *kind = Kestrune::Error::FileNotConfiguration;
        *error = QStringLiteral("%1: not a file of the faithful format (a file of the first format records neither "
                                "tokens nor the event of an action; capture the camera anew to compare or apply)")
                     .arg(path);
        return false;
    }
    if (!FaithfulFile::read(data, objects, &why, kind)) {
        *error = path + QLatin1String(": ") + why;
        return false;
    }
    return true;
}

// Needs an OperationScope around it, because success is judged by m_failed, which has to count
// this capture alone. On success the capture also becomes the current document, so even a
// comparison with the camera replaces what configuration() returns.
bool KestrunePrivate::captureObjects(CameraConfiguration *objects, const QPointer<Kestrune> &alive, Kestrune::Error *kind,
                                     QString *error)
{
    m_requestHandler.resume();
    m_omitted.clear();
    m_possibleReferences.clear();
    Config capture;
    capture.init();
    captureFaithfully(&capture, alive);
    if (!alive)
        return false;
    // The result of captureFaithfully() is not used: its failed listings were counted through
    // requestFailed(), and a cancellation has to be told apart from them.
    const bool cancelled = m_requestHandler.isCancelled();
    if (cancelled || m_failed > 0) {
        *kind = failureError(cancelled);
        *error = cancelled && m_failed == 0 ? QStringLiteral("capture cancelled")
                                            : QStringLiteral("the camera could not be read whole: ") + failureSummary();
        return false;
    }
    *objects = *ConfigPrivate::get(&capture)->m_objects;
    // The objects were copied out just before, as the move takes them away from capture.
    m_config = std::move(capture);
    return true;
}

bool KestrunePrivate::readBoth(const QString &file, CameraConfiguration *wanted, CameraConfiguration *camera,
                               const char *what, const QPointer<Kestrune> &alive, QString *error)
{
    if (refused(what, false)) {
        if (error)
            *error = m_errorString;
        return false;
    }
    const OperationScope operation(this, Running::Capture);
    Kestrune::Error kind = Kestrune::Error::NoError;
    QString why;
    // The file first: a file that cannot be used costs no request.
    const bool read = (file.isNull() || loadObjects(file, wanted, &kind, &why)) && captureObjects(camera, alive, &kind, &why);
    if (!alive)
        return false;
    if (read)
        learnDefaults(*camera);
    setError(read ? Kestrune::Error::NoError : kind, read ? QString() : why);
    if (error)
        *error = why;
    return read;
}

bool KestrunePrivate::readLimits(CameraConfiguration *camera, const QPointer<Kestrune> &alive, QString *error)
{
    const OperationScope operation(this, Running::Capture);
    HTTPRequestHandlerPrivate *handler = HTTPRequestHandlerPrivate::get(&m_requestHandler);
    QStringList lines;
    const bool listed = handler->fetchListLines(GroupListing::limitsGroup(), m_networkAccessManager,
                                                [&lines](const QString &line) {
                                                    // Only the few limits are kept of a long listing.
                                                    if (line.contains(QLatin1String(".MaxNbrOf")))
                                                        lines.append(line);
                                                });
    if (!alive)
        return false;
    if (!listed || m_failed > 0) {
        const bool cancelled = m_requestHandler.isCancelled();
        setError(failureError(cancelled), cancelled && m_failed == 0
                     ? QStringLiteral("capture cancelled")
                     : QStringLiteral("the camera could not be read whole: ") + failureSummary());
        if (error)
            *error = m_errorString;
        return false;
    }
    GroupListing::parseLimits(lines, camera);
    return true;
}

void KestrunePrivate::learnDefaults(const CameraConfiguration &camera)
{
    if (m_added.isEmpty())
        return;
    QHash<QString, int> byPath;
    for (int i = 0; i < camera.objects.size(); ++i)
        byPath.insert(camera.objects.at(i).path(), i);
    for (const Added &added : std::as_const(m_added)) {
        const int index = byPath.value(added.path, -1);
        if (index >= 0 && camera.objects.at(index).kind == added.kind)
            m_defaults.learn(added.kind, added.sent, camera.objects.at(index).parameters.keys());
    }
    m_added.clear();
}

Kestrune::Kestrune(QNetworkAccessManager *networkAccessManager, QObject *parent)
    : QObject(parent)
    , d_ptr(new KestrunePrivate(this, networkAccessManager))
{
    Q_D(Kestrune);
    // Counted first, so that a host's handler of requestFailed() reads error() up to date.
    connect(&d->m_requestHandler, &HTTPRequestHandler::requestFailed, this,
            [d](const QString &url, const QString &error) { d->noteFailure(url, error); });
    // Slots run in the order they were connected, so this forward has to stay below the counting
    // one.
    connect(&d->m_requestHandler, &HTTPRequestHandler::requestFailed, this, &Kestrune::requestFailed);
    connect(&d->m_requestHandler, &HTTPRequestHandler::authenticationSchemeChanged, this,
            &Kestrune::authenticationSchemeChanged);
}

HTTPRequestHandler::AuthenticationScheme Kestrune::authenticationScheme() const
{
    return d_func()->m_requestHandler.authenticationScheme();
}

Kestrune::~Kestrune() = default;

QString Kestrune::charsetProblem() const
{
    Q_D(const Kestrune);
    const ParamCgi::Charset charset = ParamCgi::charsetFromName(d->m_requestHandler.cameraCharset());
    QSet<const Plan *> checked;
    for (const Operation &operation : d->m_requestQueue) {
        if (checked.contains(operation.plan.get()))
            continue;
        checked.insert(operation.plan.get());
        QString why;
        if (operation.plan->unencodable(charset, &why) >= 0)
            return why;
    }
    return QString();
}

QString Kestrune::limitProblem()
{
    Q_D(Kestrune);
    if (d->refused("limitProblem", false))
        return d->m_errorString;
    CameraConfiguration camera;
    const QPointer<Kestrune> alive(this);
    d->m_requestHandler.resume();
    QString error;
    if (!d->readLimits(&camera, alive, &error))
        return alive ? QStringLiteral("the camera's limits could not be read: ") + error : QString();
    int added[KindCount] = {};
    for (const Operation &operation : std::as_const(d->m_requestQueue)) {
        // A placeholder goes again before the replay ends.
        if (operation.plan->action(operation.step) == Plan::Action::Add && !operation.plan->addsPlaceholder(operation.step))
            ++added[int(operation.plan->addedKind(operation.step))];
    }
    return Plan::beyondLimits(camera.limits, added);
}

QString Kestrune::cameraCharset() const
{
    return d_func()->m_requestHandler.cameraCharset();
}

void Kestrune::setCameraCharset(const QString &charset)
{
    d_func()->m_requestHandler.setCameraCharset(charset);
}

void Kestrune::init(const QString &ip, const QString &password, const QString &username)
{
    Q_D(Kestrune);
    // A replay may change cameras between requests; a capture or a reset may not.
    if (d->refused("init", true))
        return;
    d->m_requestHandler.init(ip, password, username);
    // startRequests() checks this; a refused init() leaves it and the camera as they were.
    d->m_initialised = true;
    // Unique, so that an error is logged once however often init runs.
    connect(this, &Kestrune::setConfigError, this, &Kestrune::configError, Qt::UniqueConnection);
}

bool Kestrune::setScheme(const QString &scheme)
{
    return d_func()->m_requestHandler.setScheme(scheme);
}

QString Kestrune::scheme() const
{
    return d_func()->m_requestHandler.scheme();
}

void Kestrune::setCaCertificates(const QList<QSslCertificate> &certificates)
{
    d_func()->m_requestHandler.setCaCertificates(certificates);
}

void Kestrune::setPinnedCertificate(const QByteArray &sha256)
{
    d_func()->m_requestHandler.setPinnedCertificate(sha256);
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
    // Drops every queued plan, also when nothing is running. A running drain finds the queue empty
    // once its current request returns, and ends.
    d->m_requestQueue.clear();
    d->m_requestHandler.cancel();
    // An emptied queue looks like a finished one, so the drain needs this flag to report a
    // cancellation.
    if (d->m_running == KestrunePrivate::Running::Replay)
        d->m_replayCancelled = true;
}

Kestrune::Error Kestrune::error() const
{
    return d_func()->m_error;
}

QString Kestrune::errorString() const
{
    return d_func()->m_errorString;
}

QStringList Kestrune::pendingRequests() const
{
    Q_D(const Kestrune);
    const HTTPRequestHandlerPrivate *handler =
        HTTPRequestHandlerPrivate::get(const_cast<HTTPRequestHandler *>(&d->m_requestHandler));
    QStringList requests;
    requests.reserve(d->m_requestQueue.size());
    // As the camera gets them: in its charset.
    const ParamCgi::Charset charset = handler->m_login->charset;
    for (const Operation &operation : d->m_requestQueue) {
        QString query = operation.plan->shownQuery(operation.step);
        ParamCgi::recoded(&query, charset);
        requests.append(maskSecrets(handler->shownUrl(query)));
    }
    return requests;
}

QStringList Kestrune::unknownSecrets() const
{
    Q_D(const Kestrune);
    QStringList secrets;
    for (const Operation &operation : d->m_requestQueue)
        secrets += operation.plan->unknownSecrets(operation.step);
    return secrets;
}

QList<PlanStep> Kestrune::pendingSteps() const
{
    Q_D(const Kestrune);
    // Each with its URL as pendingRequests() shows it.
    const QStringList urls = pendingRequests();
    QList<PlanStep> steps;
    steps.reserve(urls.size());
    for (qsizetype i = 0; i < urls.size(); ++i) {
        const Operation &operation = d->m_requestQueue.at(i);
        steps.append(operation.plan->shownStep(operation.step, urls.at(i)));
    }
    return steps;
}

QMap<QString, QStringList> Kestrune::cameraDefaults() const
{
    return d_func()->m_defaults.toMap();
}

void Kestrune::setCameraDefaults(const QMap<QString, QStringList> &defaults)
{
    d_func()->m_defaults = CameraDefaults::fromMap(defaults);
}

// Matters to getConfig() alone: comparisons and plans capture the faithful way whatever is set
// here.
void Kestrune::setFaithful(bool faithful)
{
    d_func()->m_faithful = faithful;
}

bool Kestrune::isFaithful() const
{
    return d_func()->m_faithful;
}

QStringList Kestrune::omittedParameters() const
{
    return d_func()->m_omitted;
}

// Returns a default Configuration when the current document holds no objects.
Configuration Kestrune::configuration() const
{
    const ConfigPrivate *config = ConfigPrivate::get(&d_func()->m_config);
    return config->m_objects ? ConfigurationData::make(*config->m_objects) : Configuration();
}

QStringList Kestrune::possibleReferences() const
{
    return d_func()->m_possibleReferences;
}

// Leaves error() alone and reports through the error argument, which may be null. The differences
// pointer must be valid; it is written only on success.
bool Kestrune::compareFiles(const QString &before, const QString &after, QList<ObjectDifference> *differences,
                            QString *error)
{
    CameraConfiguration first;
    CameraConfiguration second;
    Error kind = Error::NoError;
    QString why;
    // The second file is not opened when the first one fails, so the text names the first unusable
    // file.
    if (!KestrunePrivate::loadObjects(before, &first, &kind, &why) || !KestrunePrivate::loadObjects(after, &second, &kind, &why)) {
        if (error)
            *error = why;
        return false;
    }
    *differences = ConfigDiff::compare(first, second);
    return true;
}

bool Kestrune::compareWithCamera(const QString &file, QList<ObjectDifference> *differences, QString *error)
{
    Q_D(Kestrune);
    CameraConfiguration wanted;
    CameraConfiguration camera;
    // A handler may delete the controller while a request waits: touch nothing then.
    const QPointer<Kestrune> alive(this);
    if (!d->readBoth(file, &wanted, &camera, "compareWithCamera", alive, error))
        return false;
    *differences = ConfigDiff::compare(camera, wanted, &d->m_defaults);
    return true;
}

bool Kestrune::planApply(const QString &file, bool prune, QList<ObjectDifference> *differences, QString *error)
{
    return planApply(file, prune ? ApplyMode::Prune : ApplyMode::Merge, differences, error);
}

bool Kestrune::planApply(const QString &file, ApplyMode mode, QList<ObjectDifference> *differences, QString *error)
{
    Q_D(Kestrune);
    CameraConfiguration wanted;
    CameraConfiguration camera;
    const QPointer<Kestrune> alive(this);
    if (!d->readBoth(file, &wanted, &camera, "planApply", alive, error) || !d->readLimits(&camera, alive, error))
        return false;
    auto plan = std::make_shared<Plan>(camera, wanted, mode, &d->m_defaults);
    // A plan the camera cannot hold is refused before anything is queued.
    if (!plan->refusal().isEmpty()) {
        d->setError(Error::RequestsFailed, QStringLiteral("not sent: ") + plan->refusal());
        if (error)
            *error = d->m_errorString;
        return false;
    }
    if (differences)
        *differences = ConfigDiff::compare(camera, wanted, &d->m_defaults);
    d->enqueuePlan(std::move(plan));
    return true;
}

// Queues the reset of the objects found on the camera, whereas resetConfig() sends its removals at
// once.
bool Kestrune::planReset(QString *error)
{
    Q_D(Kestrune);
    CameraConfiguration camera;
    const QPointer<Kestrune> alive(this);
    if (!d->readBoth(QString(), nullptr, &camera, "planReset", alive, error))
        return false;
    d->enqueuePlan(std::make_shared<Plan>(Plan::reset(camera)));
    return true;
}

void Kestrune::configError(const QString &error)
{
    KESTRUNE_FIXED_DEBUG("kestrune", "void Kestrune::Kestrune::configError(const QString&)")() << error;
}

bool Kestrune::saveConfig(const QString &savePath)
{
    Q_D(Kestrune);
    if (!d->m_config.saveConfig(savePath)) {
        d->setError(Error::FileNotWritten,
                    QStringLiteral("%1: cannot be written: %2").arg(savePath, d->m_config.errorString()));
        return false;
    }
    d->setError(Error::NoError, QString());
    return true;
}

void Kestrune::getConfig()
{
    Q_D(Kestrune);
    if (d->refused("getConfig", false)) {
        Q_EMIT getConfigError(d->m_errorString);
        return;
    }
    const OperationScope scope(d, KestrunePrivate::Running::Capture);
    d->m_requestHandler.resume();
    d->m_omitted.clear();
    d->m_possibleReferences.clear();
    // Built apart: the current document is replaced only by a complete capture.
    Config capture;
    capture.init();
    // A handler may delete the controller while a request waits: touch nothing then.
    const QPointer<Kestrune> alive(this);
    if (d->m_faithful) {
        d->captureFaithfully(&capture, alive);
        if (!alive)
            return;
    } else {
        // Every kind's count and listings, as getParams() reads them, in one wait.
        HTTPRequestHandlerPrivate *handler = HTTPRequestHandlerPrivate::get(&d->m_requestHandler);
        QVector<strMap> maps[KindCount];
        HandlerRun run(handler, d->m_networkAccessManager);
        for (int i = 0; i < KindCount; ++i)
            handler->queueParams(&run, QLatin1String(ObjectKinds[i].captureGroup), &maps[i]);
        if (!run.exec() || !alive)
            return;
        for (int i = 0; i < KindCount; ++i) {
            for (const strMap &map : std::as_const(maps[i]))
                capture.addElementToXml(map, QLatin1String(ObjectKinds[i].captureGroup));
        }
    }

    const bool cancelled = d->m_requestHandler.isCancelled();
    const Error error = d->failureError(cancelled);
    // Stopped for a camera that cannot be used (a refused certificate stops it too): the
    // failure says why, not "cancelled".
    if (error == Error::Cancelled) {
        const QString text = QStringLiteral("capture cancelled") + (d->m_failed == 0 ? QString()
                                 : QStringLiteral(", %1 requests failed, the first: %2").arg(d->m_failed).arg(d->m_firstFailure));
        d->setError(error, text);
        Q_EMIT getConfigError(text);
    } else if (d->m_failed == 0) {
        d->m_config = std::move(capture);
        d->setError(Error::NoError, QString());
        Q_EMIT getConfigFinished(d->m_config.toString());
    } else {
        const QString text = d->failureSummary();
        qCDebug(lcKestrune) << "Capture incomplete:" << text;
        d->setError(error, text);
        Q_EMIT getConfigError(text);
    }
}

void Kestrune::resetConfig()
{
    Q_D(Kestrune);
    if (d->refused("resetConfig", false))
        return;
    const OperationScope scope(d, KestrunePrivate::Running::Reset);
    d->m_requestHandler.resume();
    const QPointer<Kestrune> alive(this);
    // Each group's listing and removals, as removeParams() sends them, in one wait.
    HTTPRequestHandlerPrivate *handler = HTTPRequestHandlerPrivate::get(&d->m_requestHandler);
    HandlerRun run(handler, d->m_networkAccessManager);
    for (const ObjectKind &kind : ObjectKinds) {
        if (kind.removeGroup)
            handler->queueRemoval(&run, QLatin1String(kind.removeGroup));
    }
    if (!run.exec() || !alive)
        return;
    const bool cancelled = d->m_requestHandler.isCancelled();
    d->setError(d->failureError(cancelled),
                cancelled && d->m_failed == 0 ? QStringLiteral("reset cancelled") : d->failureSummary());
    KESTRUNE_FIXED_DEBUG("kestrune", "void Kestrune::Kestrune::resetConfig()")("Parameter resetted!");
}

// Only fills the queue and replaces the current document; nothing is sent before startRequests().
// The queue keeps what earlier calls put there.
bool Kestrune::setConfig(const QString &xmlString)
{
    Q_D(Kestrune);
    // Read apart: the current document is replaced only by a file that loads.
    QByteArray data;
    QVector<QByteArray> lists[KindCount];
    Error error = Error::NoError;
    QString why;
    const bool read = ConfigPrivate::readFile(xmlString, &data, &error, &why);
    if (read && Configuration::formatOf(data) == Configuration::FileFormat::Faithful) {
        CameraConfiguration objects;
        if (!FaithfulFile::read(data, &objects, &why, &error)) {
            qCDebug(lcKestrune) << "Configuration file" << xmlString << "refused:" << why;
            d->setError(error, xmlString + QLatin1String(": ") + why);
            Q_EMIT setConfigError(QStringLiteral("+++Error while setting config+++"));
            return false;
        }
        // The plan is built before the objects are moved into the document on the next line.
        d->enqueueRestore(objects);
        ConfigPrivate::get(&d->m_config)->setObjects(std::move(objects));
        d->setError(Error::NoError, QString());
        return true;
    }
    // A file that could not be read falls through to here too and shares the refusal below, with
    // the kind and text that readFile() gave.
    if (!read || !ConfigPrivate::readPackedObjects(data, lists, &error, &why)) {
        qCDebug(lcKestrune) << "Configuration file" << xmlString << "refused:" << why;
        // Set before the signal, whose text is fixed, so that a handler finds the actual reason in
        // errorString().
        d->setError(error, xmlString + QLatin1String(": ") + why);
        Q_EMIT setConfigError(QStringLiteral("+++Error while setting config+++"));
        return false;
    }
    d->enqueue(lists);
    ConfigPrivate::get(&d->m_config)->adoptSource(data);
    d->setError(Error::NoError, QString());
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
    const OperationScope scope(d, KestrunePrivate::Running::Replay);
    const bool outermost = !scope.joined();
    if (outermost)
        d->m_replayCancelled = false;
    const QPointer<Kestrune> alive(this);
    // A camera that reads its queries in ISO-8859-1 gets nothing of a plan that holds a
    // name or value it cannot: refused whole, before its first request.
    if (outermost && handler->m_login->charset != ParamCgi::Charset::Utf8) {
        const ParamCgi::Charset charset = handler->m_login->charset;
        QSet<const Plan *> checked;
        for (qsizetype i = 0; i < d->m_requestQueue.size(); ++i) {
            const std::shared_ptr<Plan> plan = d->m_requestQueue.at(i).plan;
            if (checked.contains(plan.get()))
                continue;
            checked.insert(plan.get());
            QString why;
            const int step = plan->unencodable(charset, &why);
            if (step < 0)
                continue;
            const QString shown = handler->shownUrl(plan->shownQuery(step));
            const QString failure = QLatin1String("not sent: ") + why;
            qCDebug(lcKestrune) << "Requests not sent:" << shown << why;
            d->m_requestQueue.erase(std::remove_if(d->m_requestQueue.begin(), d->m_requestQueue.end(),
                                                   [&plan](const Operation &next) { return next.plan == plan; }),
                                    d->m_requestQueue.end());
            --i;
            d->noteFailure(shown, failure);
            Q_EMIT requestFailed(shown, failure);
            if (!alive)
                return;
        }
    }
    if (d->m_drain) {
        // Started from a handler while a drain runs: that drain sends what is left (and
        // what a handler queues meanwhile), and this call returns once it is done.
        d->m_drain->wait();
        if (!alive)
            return;
    } else {
        ReplayDrain drain(d);
        d->m_drain = &drain;
        drain.start();
        drain.wait();
        if (!alive)
            return;
        d->m_drain = nullptr;
    }
    if (outermost) {
        const bool cancelled = d->m_replayCancelled;
        d->setError(d->failureError(cancelled),
                    cancelled && d->m_failed == 0 ? QStringLiteral("replay cancelled") : d->failureSummary());
    }
    KESTRUNE_FIXED_DEBUG("kestrune", "void Kestrune::Kestrune::startNextRequest()")("All requests done!");
    Q_EMIT requestsFinished();
}

} // namespace Kestrune
