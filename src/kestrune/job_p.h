#ifndef KESTRUNE_JOB_P_H
#define KESTRUNE_JOB_P_H

// Not API: may change in any release.

#include <QPointer>
#include <QStringList>

#include <functional>

#include "camera.h"
#include "job.h"
#include "paramcgi_p.h"

namespace Kestrune {

class Plan;

/**
 * What every job has: its state, its requests one after another (each one CgiExchange, the
 * next started from the finished() of the one before), its failures and its amounts. Each
 * job's own private class says what its next step is (next()).
 */
class JobPrivate
{
public:
    JobPrivate(QNetworkAccessManager *manager, const CgiTarget &target);
    virtual ~JobPrivate();

    /// The job's next request, or its end; called by step() while the job runs on.
    virtual void next() = 0;
    /// Why start() refuses the job ("configuration refused: ..."), or empty.
    virtual QString refusal() const { return QString(); }
    /// Whether a failed end is logged: a change's or a plan's is, a reading's is not.
    virtual bool logsEnd() const { return true; }
    /// The plan of a change or a plan job; null before it is planned and for a reading.
    virtual const Plan *plan() const { return nullptr; }
    /// Whether the job sends nothing after its capture's last listing.
    virtual bool endsWithCapture() const { return false; }

    /// Goes on with next(), or ends the job once it was cancelled or stopped.
    void step();
    /// Emits finished(), once.
    void finishJob();

    /// Sends @p query; @p done runs once it finished, from the event loop.
    void send(const QString &query, std::function<void(CgiExchange *)> done,
              std::function<void(const QString &)> lineSink = nullptr);
    /// The next send() is the job's last request.
    bool m_sendsLast = false;
    // A host may delete the job, or its camera, from any of its signals: each function that
    // emits one returns false when that happened, and its caller then touches nothing more.

    /// Counts one failed request and tells the host; false when it deleted the job.
    bool noteFailure(const QString &url, const ParamCgi::Verdict &verdict);
    /// Tells the host of the requests done, @p more added to the total; false when it deleted the job.
    bool progress(qint64 more = 0);
    /// After a request: reports progress, then goes on, or ends the job when @p goOn is false.
    void advance(bool goOn);
    /// After a failed request: counts it, then goes on unless the camera cannot be used.
    void failedAndAdvance(const QString &url, const ParamCgi::Verdict &verdict);
    /// A failure after which nothing more can be done on this camera.
    static bool isCameraProblem(Job::Error error);

    Job *q_ptr = nullptr;
    QNetworkAccessManager *const m_manager;
    const CgiTarget m_target;
    /// Told of what the camera says of its login; null once the camera is gone.
    QPointer<Camera> m_owner;

    enum class State { Idle, Running, Finished };
    State m_state = State::Idle;
    bool m_cancelled = false;
    // stop(): nothing more is sent once the request in flight ended.
    bool m_stopping = false;
    Job::Error m_error = Job::Error::NoError;
    // Why start() refused the job, or why it failed before its first request.
    QString m_refusal;
    QStringList m_failures;
    QStringList m_sent;
    qint64 m_processed = 0;
    qint64 m_total = 0;
    bool m_addsWithoutSecrets = false;
    QPointer<CgiExchange> m_exchange;

private:
    Q_DECLARE_PUBLIC(Job)
};

} // namespace Kestrune

#endif // KESTRUNE_JOB_P_H
