#ifndef KESTRUNE_JOB_P_H
#define KESTRUNE_JOB_P_H

// Not API: may change in any release.

#include <QList>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QVector>

#include <memory>

#include "cameraobjects_p.h"
#include "configdiff_p.h"
#include "plan_p.h"
#include "configuration.h"
#include "camera.h"
#include "job.h"
#include "httprequesthandler_p.h"
#include "kestrune.h"
#include "paramcgi_p.h"
#include "restore_p.h"

namespace Kestrune {

/**
 * What every job does, as one sequence of phases: a capture (list each group whole), then
 * what the job makes of it, then the change requests; a reset lists and removes instead.
 * Each request is one CgiExchange; the next starts from the finished() of the one before.
 */
class JobPrivate
{
public:
    enum class Mode { Capture, Compare, Plan, Apply, Restore, Reset, PlanReset, CaptureFirst };

    JobPrivate(Mode mode, QNetworkAccessManager *manager, const CgiTarget &target);
    virtual ~JobPrivate();

    void step();
    void finishJob();

    // The capture, one group after another; for a change, the camera's limits last.
    bool listsLimits() const;
    void listNext();
    void listed(const ParamCgi::Verdict &verdict);
    void captured();
    // The change requests, one after another.
    void sendNext();
    // Ends the job when its plan holds a name or value the camera's charset cannot.
    bool refusedForCharset();
    void changeDone(CgiExchange *exchange, int item);
    // The reset: each group listed, then its objects removed as planned.
    void resetNext();
    // The first format's capture: each kind counted, then its objects listed one by one.
    void countFirstNext();
    void listFirstObject();

    /// Sends @p query; @p done runs once it finished, from the event loop.
    void send(const QString &query, std::function<void(CgiExchange *)> done,
              std::function<void(const QString &)> lineSink = nullptr);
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

    Job *q_ptr = nullptr;
    const Mode m_mode;
    QNetworkAccessManager *const m_manager;
    const CgiTarget m_target;
    /// Told of what the camera says of its login; null once the camera is gone.
    QPointer<Camera> m_owner;

    enum class State { Idle, Running, Finished };
    State m_state = State::Idle;
    bool m_cancelled = false;
    // stop(): nothing more is sent once the request in flight ended.
    bool m_stopping = false;
    bool m_stepQueued = false;
    Job::Error m_error = Job::Error::NoError;
    // Why start() refused the job.
    QString m_refusal;
    QStringList m_failures;
    QStringList m_sent;
    qint64 m_processed = 0;
    qint64 m_total = 0;
    QPointer<CgiExchange> m_exchange;

    // What the job was given.
    Configuration m_wanted;
    ApplyMode m_applyMode = ApplyMode::Merge;

    // The capture.
    int m_listIndex = 0;
    CameraConfiguration m_capturing;
    QStringList m_pendingLines;
    Configuration m_camera;
    QList<ObjectDifference> m_differences;
    QStringList m_planned;
    QList<PlanStep> m_steps;
    QStringList m_plannedReasons;

    // The first format's capture: the kind being read, and the listings its count called for.
    int m_firstKind = -1;
    QVector<HTTPRequestHandlerPrivate::ObjectListing> m_firstListings;
    int m_firstNext = 0;

    // The change requests: the plan of an apply or a restore.
    std::shared_ptr<Plan> m_plan;
    bool m_addsWithoutSecrets = false;
    bool m_readsLimits = false; // a capture's, for a replay onto the emptied camera
    // Fails the job before its first request when its plan adds an object without a
    // secret whose value is unknown; true when it did.
    bool refuseUnknownSecrets();
    int m_next = 0;
    bool m_sending = false;

    // The reset: the group being listed, its objects, and what was removed.
    int m_resetGroup = -1;
    QSet<QString> m_resetSeen;
    QStringList m_resetListed;
    QStringList m_removed;

private:
    Q_DECLARE_PUBLIC(Job)
};

} // namespace Kestrune

#endif // KESTRUNE_JOB_P_H
