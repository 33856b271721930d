#include "camera.h"
#include "job_p.h"

#include <QMetaObject>
#include <QNetworkReply>

#include "configuration_p.h"
#include "kestrunelogging_p.h"
#include "reply_p.h"
#include "secrets.h"

namespace Kestrune {

namespace {

// A failure after which nothing more can be done on this camera.
bool isCameraProblem(Job::Error error)
{
    return error == Job::Error::CameraUnreachable || error == Job::Error::LoginRefused
        || error == Job::Error::CertificateRefused;
}

} // namespace

class CameraPrivate
{
public:
    explicit CameraPrivate(QNetworkAccessManager *manager)
        : m_manager(manager)
    {
    }

    template<typename T>
    T *make(JobPrivate::Mode mode, Camera *camera)
    {
        auto *job = new JobPrivate(mode, m_manager, m_target);
        job->m_owner = camera;
        return new T(job, camera);
    }

    QNetworkAccessManager *const m_manager;
    CgiTarget m_target;
};

Camera::Camera(QNetworkAccessManager *manager, QObject *parent)
    : QObject(parent)
    , d_ptr(new CameraPrivate(manager))
{
}

Camera::~Camera() = default;

QNetworkAccessManager *Camera::networkAccessManager() const
{
    return d_func()->m_manager;
}

void Camera::setAddress(const QString &address)
{
    Q_D(Camera);
    if (d->m_target.address != address)
        d->m_target.login = std::make_shared<CgiLogin>();
    d->m_target.address = address;
}

QString Camera::address() const
{
    return d_func()->m_target.address;
}

void Camera::setCredentials(const QString &userName, const QString &password)
{
    Q_D(Camera);
    d->m_target.userName = userName;
    d->m_target.password = password;
}

QString Camera::userName() const
{
    return d_func()->m_target.userName;
}

bool Camera::setScheme(const QString &scheme)
{
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    d_func()->m_target.scheme = scheme;
    return true;
}

QString Camera::scheme() const
{
    return d_func()->m_target.scheme;
}

void Camera::setCaCertificates(const QList<QSslCertificate> &certificates)
{
    d_func()->m_target.tls.setCaCertificates(certificates);
}

void Camera::setPinnedCertificate(const QByteArray &sha256)
{
    d_func()->m_target.tls.setPinnedCertificate(sha256);
}

void Camera::setRequestTimeout(int msecs)
{
    d_func()->m_target.timeout = msecs < 0 ? HTTPRequestHandler::DefaultRequestTimeout : msecs;
}

int Camera::requestTimeout() const
{
    return d_func()->m_target.timeout;
}

void Camera::setBasicOverHttpAllowed(bool allowed)
{
    d_func()->m_target.basicOverHttpAllowed = allowed;
}

void Camera::setKeepsConnection(bool keeps)
{
    d_func()->m_target.keepsConnection = keeps;
}

bool Camera::keepsConnection() const
{
    return d_func()->m_target.keepsConnection;
}

bool Camera::isBasicOverHttpAllowed() const
{
    return d_func()->m_target.basicOverHttpAllowed;
}

HTTPRequestHandler::AuthenticationScheme Camera::authenticationScheme() const
{
    return ParamCgi::shownScheme(d_func()->m_target.login->login.scheme());
}

QString Camera::cameraCharset() const
{
    return ParamCgi::charsetName(d_func()->m_target.login->charset);
}

CaptureJob *Camera::capture()
{
    return d_func()->make<CaptureJob>(JobPrivate::Mode::Capture, this);
}

CaptureJob *Camera::capture(Configuration::FileFormat format)
{
    return d_func()->make<CaptureJob>(format == Configuration::FileFormat::First ? JobPrivate::Mode::CaptureFirst
                                                                                : JobPrivate::Mode::Capture,
                                      this);
}

CompareJob *Camera::compare(const Configuration &wanted)
{
    CompareJob *job = d_func()->make<CompareJob>(JobPrivate::Mode::Compare, this);
    job->d_func()->m_wanted = wanted;
    return job;
}

PlanJob *Camera::plan(const Configuration &wanted, bool prune)
{
    return plan(wanted, prune ? ApplyMode::Prune : ApplyMode::Merge);
}

PlanJob *Camera::plan(const Configuration &wanted, ApplyMode mode)
{
    PlanJob *job = d_func()->make<PlanJob>(JobPrivate::Mode::Plan, this);
    job->d_func()->m_wanted = wanted;
    job->d_func()->m_applyMode = mode;
    return job;
}

ApplyJob *Camera::apply(const Configuration &wanted, bool prune)
{
    return apply(wanted, prune ? ApplyMode::Prune : ApplyMode::Merge);
}

ApplyJob *Camera::apply(const Configuration &wanted, ApplyMode mode)
{
    ApplyJob *job = d_func()->make<ApplyJob>(JobPrivate::Mode::Apply, this);
    job->d_func()->m_wanted = wanted;
    job->d_func()->m_applyMode = mode;
    return job;
}

RestoreJob *Camera::restore(const Configuration &configuration)
{
    return restore(configuration, Configuration::FileFormat::Faithful);
}

RestoreJob *Camera::restore(const Configuration &configuration, Configuration::FileFormat format)
{
    RestoreJob *job = d_func()->make<RestoreJob>(JobPrivate::Mode::Restore, this);
    JobPrivate *d = job->d_func();
    d->m_wanted = configuration;
    const CameraConfiguration &objects = ConfigurationData::of(configuration);
    // Planned now, so that a host knows how many requests it is before any is sent.
    d->m_plan = std::make_shared<Plan>(format == Configuration::FileFormat::First ? Plan::replay(objects) : Plan::restore(objects));
    d->m_total = d->m_plan->size();
    return job;
}

ResetJob *Camera::reset()
{
    return d_func()->make<ResetJob>(JobPrivate::Mode::Reset, this);
}

PlanJob *Camera::planReset()
{
    return d_func()->make<PlanJob>(JobPrivate::Mode::PlanReset, this);
}

// The job's phases.

JobPrivate::JobPrivate(Mode mode, QNetworkAccessManager *manager, const CgiTarget &target)
    : m_mode(mode)
    , m_manager(manager)
    , m_target(target)
{
}

JobPrivate::~JobPrivate() = default;

void JobPrivate::send(const QString &query, std::function<void(CgiExchange *)> done,
                      std::function<void(const QString &)> lineSink)
{
    Q_Q(Job);
    auto *exchange = new CgiExchange(m_manager, m_target, m_target.url(query), q);
    if (lineSink)
        exchange->setLineSink(std::move(lineSink));
    m_exchange = exchange;
    QObject::connect(exchange, &CgiExchange::loginSchemeChanged, q, [this, exchange] {
        Q_Q(Job);
        const QPointer<Job> alive(q);
        if (m_owner)
            Q_EMIT m_owner->authenticationSchemeChanged(q, exchange->loginScheme());
        // A handler that cancelled the job has the login go unanswered.
        if (alive && m_cancelled)
            exchange->refuseLogin();
    });
    QObject::connect(exchange, &CgiExchange::finished, q, [this, exchange, done] {
        m_exchange = nullptr;
        exchange->deleteLater();
        ++m_processed;
        done(exchange);
    });
    exchange->start();
}

bool JobPrivate::progress(qint64 more)
{
    Q_Q(Job);
    m_total += more;
    const QPointer<Job> alive(q);
    Q_EMIT q->progress(q, m_processed, m_total);
    return alive;
}

bool JobPrivate::noteFailure(const QString &url, const ParamCgi::Verdict &verdict)
{
    Q_Q(Job);
    const QString failure = url + QLatin1String(": ") + verdict.text;
    m_failures.append(failure);
    qCDebug(lcKestrune) << "Request failed:" << failure;
    if (m_error == Job::Error::NoError || (isCameraProblem(verdict.error) && !isCameraProblem(m_error)))
        m_error = verdict.error;
    const QPointer<Job> alive(q);
    Q_EMIT q->requestFailed(url, verdict.text);
    return alive;
}

void JobPrivate::step()
{
    if (m_state != State::Running)
        return;
    if (m_cancelled || m_stopping) {
        finishJob();
        return;
    }
    switch (m_mode) {
    case Mode::Capture:
    case Mode::Compare:
    case Mode::Plan:
    case Mode::PlanReset:
    case Mode::Apply:
        if (!m_sending)
            listNext();
        else
            sendNext();
        return;
    case Mode::Restore:
        sendNext();
        return;
    case Mode::CaptureFirst:
        if (m_firstNext < m_firstListings.size())
            listFirstObject();
        else
            countFirstNext();
        return;
    case Mode::Reset:
        // Between groups: the next group's listing; within one: its plan's next removal.
        if (m_plan)
            sendNext();
        else
            resetNext();
        return;
    }
}

bool JobPrivate::listsLimits() const
{
    // A change plans within what the camera holds; a capture or a comparison needs it not.
    return m_mode == Mode::Apply || m_mode == Mode::Plan || m_readsLimits;
}

void JobPrivate::listNext()
{
    const QVector<Kind> kinds = GroupListing::listedKinds();
    if (m_listIndex == 0 && m_total == 0)
        m_total = kinds.size() + (listsLimits() ? 1 : 0);
    if (m_listIndex == kinds.size() && listsLimits()) {
        m_pendingLines.clear();
        send(ParamCgi::listQuery(GroupListing::limitsGroup()), [this](CgiExchange *exchange) {
            listed(exchange->verdict());
        }, [this](const QString &line) {
            // Only the few limits are kept of what may be a long listing.
            if (line.contains(QLatin1String(".MaxNbrOf")))
                m_pendingLines.append(line);
        });
        return;
    }
    if (m_listIndex >= kinds.size()) {
        captured();
        return;
    }
    const Kind kind = kinds.at(m_listIndex);
    m_pendingLines.clear();
    send(ParamCgi::listQuery(GroupListing::groupOf(kind)), [this](CgiExchange *exchange) {
        listed(exchange->verdict());
    }, [this, kind](const QString &line) {
        m_pendingLines.append(line);
        if (m_pendingLines.size() >= GroupListing::ParseBatch) {
            GroupListing::parse(kind, m_pendingLines, &m_capturing);
            m_pendingLines.clear();
        }
    });
}

void JobPrivate::listed(const ParamCgi::Verdict &verdict)
{
    const QVector<Kind> kinds = GroupListing::listedKinds();
    const bool limits = m_listIndex >= kinds.size();
    const Kind kind = limits ? Kind::Image : kinds.at(m_listIndex);
    const QString group = limits ? GroupListing::limitsGroup() : GroupListing::groupOf(kind);
    // A list request aborted by cancel() is no failure of the camera's.
    if (verdict.error != Job::Error::NoError && !m_cancelled) {
        // The capture is of no use once a group is missing.
        if (noteFailure(m_target.shownUrl(ParamCgi::listQuery(group)), verdict))
            finishJob();
        return;
    }
    if (m_cancelled) {
        finishJob();
        return;
    }
    if (limits)
        GroupListing::parseLimits(m_pendingLines, &m_capturing);
    else
        GroupListing::parse(kind, m_pendingLines, &m_capturing);
    m_pendingLines.clear();
    ++m_listIndex;
    if (progress())
        step();
}

void JobPrivate::captured()
{
    m_capturing.sortObjects();
    GroupListing::linkReferences(&m_capturing);
    m_camera = ConfigurationData::make(std::move(m_capturing));
    m_capturing = CameraConfiguration();
    if (m_mode == Mode::Capture) {
        finishJob();
        return;
    }
    const CameraConfiguration &camera = ConfigurationData::of(m_camera);
    if (m_mode == Mode::PlanReset) {
        m_plan = std::make_shared<Plan>(Plan::reset(camera));
    } else {
        const CameraConfiguration &wanted = ConfigurationData::of(m_wanted);
        m_differences = ConfigDiff::compare(camera, wanted);
        if (m_mode == Mode::Compare) {
            finishJob();
            return;
        }
        m_plan = std::make_shared<Plan>(camera, wanted, m_applyMode);
        // A plan the camera cannot hold is refused before anything is sent.
        if (!m_plan->refusal().isEmpty()) {
            if (noteFailure(m_target.shownUrl(QLatin1String(CgiPath)),
                            {Job::Error::NotSent, QLatin1String("not sent: ") + m_plan->refusal()}))
                finishJob();
            return;
        }
    }
    // As the camera would get them: in its charset.
    for (int i = 0; i < m_plan->size(); ++i) {
        QString query = m_plan->shownQuery(i);
        ParamCgi::recoded(&query, m_target.login->charset);
        m_planned.append(maskSecrets(m_target.shownUrl(query)));
        m_steps.append(m_plan->shownStep(i, m_planned.constLast()));
        m_plannedReasons.append(m_plan->reason(i));
    }
    if (m_mode == Mode::Plan || m_mode == Mode::PlanReset) {
        finishJob();
        return;
    }
    if (refusedForCharset() || refuseUnknownSecrets())
        return;
    m_sending = true;
    m_next = 0;
    if (!progress(m_plan->size()))
        return;
    // The host's last word before anything is sent (its backup); step() sees a cancel().
    Q_Q(Job);
    const QPointer<Job> alive(q);
    Q_EMIT static_cast<ApplyJob *>(q)->planned(static_cast<ApplyJob *>(q));
    if (alive)
        step();
}

void JobPrivate::sendNext()
{
    if (m_mode == Mode::Restore && !m_sending) {
        if (refusedForCharset() || refuseUnknownSecrets())
            return;
        m_sending = true;
        if (!progress())
            return;
    }
    // A placeholder the camera's numbering made pointless is passed over, and no longer
    // counts in the job's amount.
    while (m_next < m_plan->size() && !m_plan->isNeeded(m_next)) {
        ++m_next;
        --m_total;
    }
    if (m_next >= m_plan->size()) {
        if (m_mode == Mode::Reset) {
            m_plan.reset();
            resetNext();
            return;
        }
        finishJob();
        return;
    }
    // A placeholder goes before the next add of its kind once the filling stopped.
    const int early = m_plan->removalBefore(m_next);
    const int item = early >= 0 ? early : m_next++;
    QString why;
    QString query = m_plan->query(item, &why);
    // Learned since the plan was checked: a name the camera's charset cannot hold is not
    // sent. (The exchange writes the query in the camera's charset itself.)
    if (QString inCharset = query; !query.isEmpty() && !ParamCgi::recoded(&inCharset, m_target.login->charset, &why))
        query.clear();
    if (query.isEmpty()) {
        // What depends on an object that was not added goes nowhere else.
        m_plan->skipped(item);
        ++m_processed;
        if (!noteFailure(maskSecrets(m_target.shownUrl(m_plan->shownQuery(item))),
                         {Job::Error::NotSent, QLatin1String("not sent: ") + why})
            || !progress())
            return;
        // An apply stops at its first failure: what follows may depend on it.
        if (m_plan->stopsAtFailure())
            finishJob();
        else
            step();
        return;
    }
    send(query, [this, item](CgiExchange *exchange) { changeDone(exchange, item); });
}

bool JobPrivate::refusedForCharset()
{
    QString why;
    const int step = m_plan->unencodable(m_target.login->charset, &why);
    if (step < 0)
        return false;
    // Nothing of the plan goes: a name changed on the way would make a second object.
    noteFailure(m_target.shownUrl(m_plan->shownQuery(step)), {Job::Error::NotSent, QLatin1String("not sent: ") + why});
    finishJob();
    return true;
}

void JobPrivate::changeDone(CgiExchange *exchange, int item)
{
    Q_Q(Job);
    const ParamCgi::Verdict verdict = exchange->verdict();
    const QByteArray body = exchange->body();
    m_plan->replied(item, body, verdict.text);
    const QString url = ParamCgi::safeUrl(exchange->url());
    if (m_plan->takeRetry(item)) {
        // Refused while placeholders took the room: sent again once they are gone.
        qCDebug(lcKestrune) << "Add refused while placeholders take the room, sent again after them:" << url << verdict.text;
        m_sent.append(url);
        ++m_total;
        m_next = item;
        const QPointer<Job> alive(q);
        Q_EMIT q->requestSent(url);
        if (alive)
            advance(true);
        return;
    }
    m_sent.append(url);
    const QPointer<Job> alive(q);
    Q_EMIT q->requestSent(url);
    if (!alive)
        return;
    bool goOn = true;
    if (verdict.error == Job::Error::CameraRefused && m_plan->addsPlaceholder(item)) {
        // A placeholder the camera has no room for only ends the filling of its kind.
        qCDebug(lcKestrune) << "Placeholder refused:" << url << verdict.text;
    } else if (verdict.error != Job::Error::NoError) {
        if (!noteFailure(url, verdict))
            return;
        goOn = !isCameraProblem(verdict.error) && !m_plan->stopsAtFailure();
    } else if (!m_plan->removed(item).isEmpty())
        m_removed.append(m_plan->removed(item));
    advance(goOn);
}

void JobPrivate::advance(bool goOn)
{
    if (!progress())
        return;
    if (goOn)
        step();
    else
        finishJob();
}

void JobPrivate::failedAndAdvance(const QString &url, const ParamCgi::Verdict &verdict)
{
    if (noteFailure(url, verdict))
        advance(!isCameraProblem(verdict.error));
}

void JobPrivate::resetNext()
{
    do {
        ++m_resetGroup;
    } while (m_resetGroup < KindCount && !ObjectKinds[m_resetGroup].removeGroup);
    if (m_resetGroup >= KindCount) {
        finishJob();
        return;
    }
    if (m_total == 0)
        m_total = 3;
    const ObjectKind &kind = ObjectKinds[m_resetGroup];
    const QString group = QLatin1String(kind.removeGroup);
    const QStringList path = group.split(QLatin1Char('.'));
    m_resetSeen.clear();
    m_resetListed.clear();
    send(ParamCgi::listQuery(group), [this, group](CgiExchange *exchange) {
        const ParamCgi::Verdict verdict = exchange->verdict();
        if (m_cancelled) {
            finishJob();
            return;
        }
        if (verdict.error != Job::Error::NoError) {
            // A failed listing removes nothing of its group.
            failedAndAdvance(m_target.shownUrl(ParamCgi::listQuery(group)), verdict);
            return;
        }
        // The group's removals, in the order listed.
        m_plan = std::make_shared<Plan>(Plan::removal(m_resetListed));
        m_next = 0;
        if (progress(m_plan->size()))
            step();
    }, [this, path, group](const QString &line) {
        QString name;
        QString value;
        if (!Reply::splitLine(line, &name, &value))
            return;
        const QString token = Reply::objectToken(name.split(QLatin1Char('.')), path);
        if (!token.isEmpty() && !m_resetSeen.contains(token)) {
            m_resetSeen.insert(token);
            m_resetListed.append(group + QLatin1Char('.') + token);
        }
    });
}

void JobPrivate::countFirstNext()
{
    if (m_total == 0)
        m_total = KindCount;
    if (++m_firstKind >= KindCount) {
        // No tokens to sort by: each kind in the order its listings came.
        m_camera = ConfigurationData::make(std::move(m_capturing), Configuration::FileFormat::First);
        m_capturing = CameraConfiguration();
        finishJob();
        return;
    }
    const QString group = QLatin1String(ObjectKinds[m_firstKind].captureGroup);
    const QString count = HTTPRequestHandlerPrivate::countGroup(group);
    m_firstListings.clear();
    m_firstNext = 0;
    // Read whole, as the controller reads it: a count of more than the reply bound fails.
    send(ParamCgi::listQuery(count), [this, group, count](CgiExchange *exchange) {
        const ParamCgi::Verdict verdict = exchange->verdict();
        if (m_cancelled) {
            finishJob();
            return;
        }
        // A failed count leaves its kind out; the capture goes on, as the controller's does.
        if (verdict.error != Job::Error::NoError) {
            failedAndAdvance(m_target.shownUrl(ParamCgi::listQuery(count)), verdict);
            return;
        }
        m_firstListings = HTTPRequestHandlerPrivate::objectListings(group, Reply::lines(exchange->body()));
        if (progress(m_firstListings.size()))
            step();
    });
}

void JobPrivate::listFirstObject()
{
    const ObjectKind &kind = ObjectKinds[m_firstKind];
    const HTTPRequestHandlerPrivate::ObjectListing listing = m_firstListings.at(m_firstNext++);
    send(ParamCgi::listQuery(listing.group), [this, &kind, listing](CgiExchange *exchange) {
        ParamCgi::Verdict verdict = exchange->verdict();
        if (m_cancelled) {
            finishJob();
            return;
        }
        const QString shown = m_target.shownUrl(ParamCgi::listQuery(listing.group));
        QStringList lines;
        if (verdict.error == Job::Error::NoError) {
            lines = Reply::lines(exchange->body());
            // The count listed the object: a listing without a single parameter would lose it.
            const QString empty = HTTPRequestHandlerPrivate::emptyListingFailure(listing.group, lines);
            if (!empty.isEmpty())
                verdict = {empty.startsWith(QLatin1String("camera refused")) ? Job::Error::CameraRefused
                                                                             : Job::Error::UnexpectedAnswer,
                           empty};
        }
        if (verdict.error != Job::Error::NoError) {
            failedAndAdvance(shown, verdict);
            return;
        }
        for (HTTPRequestHandlerPrivate::ListedObject &listed : HTTPRequestHandlerPrivate::listedObjects(
                 QLatin1String(kind.captureGroup), listing, lines)) {
            if (!listed.failure.isEmpty()) {
                if (!noteFailure(shown, {Job::Error::UnexpectedAnswer, listed.failure}))
                    return;
                continue;
            }
            CameraObject object;
            object.kind = kind.kind;
            object.parameters = std::move(listed.parameters);
            m_capturing.objects.append(std::move(object));
        }
        advance(true);
    });
}

bool JobPrivate::refuseUnknownSecrets()
{
    if (m_addsWithoutSecrets || !m_plan)
        return false;
    QStringList unknown;
    for (int i = 0; i < m_plan->size(); ++i)
        unknown += m_plan->unknownSecrets(i);
    if (unknown.isEmpty())
        return false;
    m_error = Job::Error::SecretUnknown;
    m_refusal = QStringLiteral("secret unknown: nothing sent, as %1 would be added without %2")
                          .arg(unknown.size() == 1 ? QStringLiteral("an object") : QStringLiteral("objects"),
                               unknown.join(QLatin1String(", ")));
    qCDebug(lcKestrune) << "Not sent:" << m_refusal;
    finishJob();
    return true;
}

void JobPrivate::finishJob()
{
    Q_Q(Job);
    if (m_state == State::Finished)
        return;
    if ((m_cancelled || m_stopping) && !isCameraProblem(m_error))
        m_error = Job::Error::Cancelled;
    m_state = State::Finished;
    if (m_mode != Mode::Capture && m_mode != Mode::CaptureFirst && m_mode != Mode::Compare && m_error != Job::Error::NoError)
        qCDebug(lcKestrune) << "Job ended:" << q->errorString();
    Q_EMIT q->finished(q);
}

// The public face.

Job::Job(JobPrivate *dd, QObject *parent)
    : QObject(parent)
    , d_ptr(dd)
{
    dd->q_ptr = this;
}

Job::~Job()
{
    Q_D(Job);
    // Deleted while it runs: its request in flight goes with it, and nothing is emitted.
    if (d->m_exchange) {
        disconnect(d->m_exchange, nullptr, this, nullptr);
        delete d->m_exchange;
    }
}

void Job::start()
{
    Q_D(Job);
    if (d->m_state != JobPrivate::State::Idle || d->m_cancelled || d->m_stopping)
        return;
    d->m_state = JobPrivate::State::Running;
    if ((d->m_mode == JobPrivate::Mode::Plan || d->m_mode == JobPrivate::Mode::Apply)
        && d->m_wanted.format() == Configuration::FileFormat::First) {
        // Paired without tokens, objects would go to the wrong ones (every action to one event).
        d->m_error = Error::ConfigurationRefused;
        d->m_refusal = QStringLiteral("configuration refused: it is of the first format, whose objects have no tokens to "
                                      "be paired with the camera's; replay it instead");
        QMetaObject::invokeMethod(this, [d] { d->finishJob(); }, Qt::QueuedConnection);
        return;
    }
    // From the event loop: start() returns before anything is sent or emitted.
    QMetaObject::invokeMethod(this, [d] { d->step(); }, Qt::QueuedConnection);
}

void Job::cancel()
{
    Q_D(Job);
    if (d->m_state == JobPrivate::State::Finished || d->m_cancelled)
        return;
    d->m_cancelled = true;
    if (d->m_state == JobPrivate::State::Idle) {
        // Never started: it finishes all the same, once, from the event loop.
        d->m_state = JobPrivate::State::Running;
        QMetaObject::invokeMethod(this, [d] { d->finishJob(); }, Qt::QueuedConnection);
        return;
    }
    if (d->m_exchange) {
        CgiExchange *exchange = d->m_exchange;
        // The abort finishes the exchange, whose handler then ends the job; from the event
        // loop, so that the host's call of cancel() returns first.
        QMetaObject::invokeMethod(exchange, [exchange] { exchange->abort(); }, Qt::QueuedConnection);
    }
}

void Job::stop()
{
    Q_D(Job);
    if (d->m_state == JobPrivate::State::Finished || d->m_cancelled || d->m_stopping)
        return;
    d->m_stopping = true;
    // With a request in flight, its handler goes on to the next step, which ends the job.
    if (d->m_state == JobPrivate::State::Idle || !d->m_exchange) {
        d->m_state = JobPrivate::State::Running;
        QMetaObject::invokeMethod(this, [d] { d->finishJob(); }, Qt::QueuedConnection);
    }
}

bool Job::isRunning() const
{
    return d_func()->m_state == JobPrivate::State::Running;
}

bool Job::isFinished() const
{
    return d_func()->m_state == JobPrivate::State::Finished;
}

Job::Error Job::error() const
{
    return d_func()->m_error;
}

QString Job::errorString() const
{
    Q_D(const Job);
    if (d->m_error == Error::NoError)
        return QString();
    if (!d->m_refusal.isEmpty())
        return d->m_refusal;
    if (d->m_failures.isEmpty())
        return QStringLiteral("cancelled");
    const QString first = d->m_failures.constFirst();
    QString text = d->m_failures.size() == 1 ? QStringLiteral("1 request failed: %1").arg(first)
                                             : QStringLiteral("%1 requests failed, the first: %2").arg(d->m_failures.size()).arg(first);
    if (d->m_error == Error::Cancelled)
        text = QStringLiteral("cancelled, ") + text;
    return text;
}

QStringList Job::failures() const
{
    return d_func()->m_failures;
}

QStringList Job::unknownSecrets() const
{
    Q_D(const Job);
    QStringList secrets;
    if (d->m_plan) {
        for (int i = 0; i < d->m_plan->size(); ++i)
            secrets += d->m_plan->unknownSecrets(i);
    }
    return secrets;
}

void Job::setAddsWithoutSecrets(bool allowed)
{
    d_func()->m_addsWithoutSecrets = allowed;
}

bool Job::addsWithoutSecrets() const
{
    return d_func()->m_addsWithoutSecrets;
}

QStringList Job::sentRequests() const
{
    return d_func()->m_sent;
}

qint64 Job::processedAmount() const
{
    return d_func()->m_processed;
}

qint64 Job::totalAmount() const
{
    return d_func()->m_total;
}

CaptureJob::CaptureJob(JobPrivate *dd, QObject *parent)
    : Job(dd, parent)
{
}

CaptureJob::~CaptureJob() = default;

Configuration CaptureJob::configuration() const
{
    Q_D(const Job);
    return isFinished() && error() == Error::NoError ? d->m_camera : Configuration();
}

void CaptureJob::setReadsLimits(bool reads)
{
    Q_D(Job);
    if (!isRunning() && !isFinished())
        d->m_readsLimits = reads;
}

CompareJob::CompareJob(JobPrivate *dd, QObject *parent)
    : Job(dd, parent)
{
}

CompareJob::~CompareJob() = default;

Configuration CompareJob::camera() const
{
    return d_func()->m_camera;
}

QList<ObjectDifference> CompareJob::differences() const
{
    return d_func()->m_differences;
}

PlanJob::PlanJob(JobPrivate *dd, QObject *parent)
    : CompareJob(dd, parent)
{
}

PlanJob::~PlanJob() = default;

QStringList PlanJob::requests() const
{
    return d_func()->m_planned;
}

QList<PlanStep> PlanJob::steps() const
{
    return d_func()->m_steps;
}

QStringList PlanJob::reasons() const
{
    return d_func()->m_plannedReasons;
}

ApplyJob::ApplyJob(JobPrivate *dd, QObject *parent)
    : PlanJob(dd, parent)
{
}

ApplyJob::~ApplyJob() = default;

RestoreJob::RestoreJob(JobPrivate *dd, QObject *parent)
    : Job(dd, parent)
{
}

RestoreJob::~RestoreJob() = default;

ResetJob::ResetJob(JobPrivate *dd, QObject *parent)
    : Job(dd, parent)
{
}

ResetJob::~ResetJob() = default;

QStringList ResetJob::removed() const
{
    return d_func()->m_removed;
}

} // namespace Kestrune
