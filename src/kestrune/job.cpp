#include "job.h"
#include "job_p.h"

#include <QMetaObject>

#include "kestrunelogging_p.h"
#include "plan_p.h"

namespace Kestrune {

JobPrivate::JobPrivate(QNetworkAccessManager *manager, const CgiTarget &target)
    : m_manager(manager)
    , m_target(target)
{
}

JobPrivate::~JobPrivate() = default;

bool JobPrivate::isCameraProblem(Job::Error error)
{
    return error == Job::Error::CameraUnreachable || error == Job::Error::LoginRefused
        || error == Job::Error::CertificateRefused;
}

void JobPrivate::send(const QString &query, std::function<void(CgiExchange *)> done,
                      std::function<void(const QString &)> lineSink)
{
    Q_Q(Job);
    auto *exchange = new CgiExchange(m_manager, m_target, m_target.url(query), q);
    if (lineSink)
        exchange->setLineSink(std::move(lineSink));
    exchange->setLastOfJob(m_sendsLast);
    m_sendsLast = false;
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
    next();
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

void JobPrivate::finishJob()
{
    Q_Q(Job);
    if (m_state == State::Finished)
        return;
    if ((m_cancelled || m_stopping) && !isCameraProblem(m_error))
        m_error = Job::Error::Cancelled;
    m_state = State::Finished;
    if (logsEnd() && m_error != Job::Error::NoError)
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
    const QString refusal = d->refusal();
    if (!refusal.isEmpty()) {
        d->m_error = Error::ConfigurationRefused;
        d->m_refusal = refusal;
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
    QStringList secrets;
    if (const Plan *plan = d_func()->plan()) {
        for (int i = 0; i < plan->size(); ++i)
            secrets += plan->unknownSecrets(i);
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

} // namespace Kestrune
