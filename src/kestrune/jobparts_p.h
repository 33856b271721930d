#ifndef KESTRUNE_JOBPARTS_P_H
#define KESTRUNE_JOBPARTS_P_H

// Not API: may change in any release.

#include <QStringList>

#include <memory>

#include "cameraobjects_p.h"
#include "configuration.h"
#include "job_p.h"
#include "plan_p.h"

namespace Kestrune {

/**
 * The capture that a capture, a comparison, a plan and an apply start with: each group
 * listed whole, read line by line and parsed in batches; for a change, the camera's limits
 * last. A part of its job: it sends, counts and ends through it.
 */
class GroupCapture
{
public:
    explicit GroupCapture(JobPrivate *job)
        : m_job(job)
    {
    }

    /// Sends the next listing; false, sending nothing, once every group was read.
    bool listNext();
    /// What was read, sorted and linked; once listNext() said false.
    Configuration take();

    /// Also lists the camera's limits (one more request); set before the first listNext().
    bool m_limits = false;

private:
    void listed(const ParamCgi::Verdict &verdict);

    JobPrivate *const m_job;
    int m_index = 0;
    CameraConfiguration m_capturing;
    QStringList m_pendingLines;
};

/**
 * The change requests of a plan, one after another: what an apply, a restore and a reset
 * send. A part of its job: it sends, counts and ends through it.
 */
class ChangeSender
{
public:
    explicit ChangeSender(JobPrivate *job)
        : m_job(job)
    {
    }

    /// Ends the job before its first request when the plan holds a name or value the
    /// camera's charset cannot, or adds an object without a secret whose value is unknown
    /// (unless the host allowed it); true when it did.
    bool refused();
    /// Sends the plan's next request; false, doing nothing, when none is left.
    bool sendNext();

    std::shared_ptr<Plan> m_plan;
    int m_next = 0;
    /// What was removed, by its path on the camera.
    QStringList m_removed;

private:
    bool refusedForCharset();
    bool refuseUnknownSecrets();
    void changeDone(CgiExchange *exchange, int item);

    JobPrivate *const m_job;
};

} // namespace Kestrune

#endif // KESTRUNE_JOBPARTS_P_H
