#include "camera.h"
#include "jobs_p.h"

namespace Kestrune {

RestoreJobPrivate::RestoreJobPrivate(QNetworkAccessManager *manager, const CgiTarget &target, std::shared_ptr<Plan> plan)
    : JobPrivate(manager, target)
{
    m_sender.m_plan = std::move(plan);
    // Planned when it is made, so that a host knows how many requests it is before any is sent.
    m_total = m_sender.m_plan->size();
}

void RestoreJobPrivate::next()
{
    if (!m_sending) {
        if (m_sender.refused())
            return;
        m_sending = true;
        if (!progress())
            return;
    }
    if (!m_sender.sendNext())
        finishJob();
}

RestoreJob::RestoreJob(JobPrivate *dd, QObject *parent)
    : Job(dd, parent)
{
}

RestoreJob::~RestoreJob() = default;

} // namespace Kestrune
