#include "camera.h"
#include "jobs_p.h"

#include "configdiff_p.h"
#include "configuration_p.h"
#include "secrets.h"

// The jobs that capture the camera and work on the capture: compare, plan, apply.

namespace Kestrune {

CompareJobPrivate::CompareJobPrivate(QNetworkAccessManager *manager, const CgiTarget &target, const Configuration &wanted)
    : JobPrivate(manager, target)
    , m_wanted(wanted)
{
}

void CompareJobPrivate::next()
{
    if (!m_capture.listNext())
        captured(m_capture.take());
}

void CompareJobPrivate::captured(const Configuration &camera)
{
    m_camera = camera;
    m_differences = ConfigDiff::compare(ConfigurationData::of(m_camera), ConfigurationData::of(m_wanted), &m_defaults);
    finishJob();
}

PlanJobPrivate::PlanJobPrivate(QNetworkAccessManager *manager, const CgiTarget &target, const Configuration &wanted,
                               ApplyMode mode)
    : CompareJobPrivate(manager, target, wanted)
    , m_mode(mode)
{
    // A change plans within what the camera holds.
    m_capture.m_limits = true;
}

QString PlanJobPrivate::refusal() const
{
    // Paired without tokens, objects would go to the wrong ones (every action to one event).
    if (m_wanted.format() == Configuration::FileFormat::First)
        return QStringLiteral("configuration refused: it is of the first format, whose objects have no tokens to "
                              "be paired with the camera's; replay it instead");
    return QString();
}

void PlanJobPrivate::captured(const Configuration &camera)
{
    m_camera = camera;
    if (!makePlan())
        return;
    // As the camera would get them: in its charset.
    for (int i = 0; i < m_plan->size(); ++i) {
        QString query = m_plan->shownQuery(i);
        ParamCgi::recoded(&query, m_target.login->charset);
        m_planned.append(maskSecrets(m_target.shownUrl(query)));
        m_steps.append(m_plan->shownStep(i, m_planned.constLast()));
    }
    planned();
}

bool PlanJobPrivate::makePlan()
{
    const CameraConfiguration &camera = ConfigurationData::of(m_camera);
    const CameraConfiguration &wanted = ConfigurationData::of(m_wanted);
    m_differences = ConfigDiff::compare(camera, wanted, &m_defaults);
    m_plan = std::make_shared<Plan>(camera, wanted, m_mode, &m_defaults);
    // A plan the camera cannot hold is refused before anything is sent.
    if (m_plan->refusal().isEmpty())
        return true;
    if (noteFailure(m_target.shownUrl(QLatin1String(CgiPath)), {Job::Error::NotSent, QLatin1String("not sent: ") + m_plan->refusal()}))
        finishJob();
    return false;
}

void PlanJobPrivate::planned()
{
    finishJob();
}

PlanResetJobPrivate::PlanResetJobPrivate(QNetworkAccessManager *manager, const CgiTarget &target)
    : PlanJobPrivate(manager, target, Configuration(), ApplyMode::Merge)
{
    // A reset removes what there is, whatever the camera's limits.
    m_capture.m_limits = false;
}

bool PlanResetJobPrivate::makePlan()
{
    m_plan = std::make_shared<Plan>(Plan::reset(ConfigurationData::of(m_camera)));
    return true;
}

void ApplyJobPrivate::next()
{
    if (!m_sending) {
        PlanJobPrivate::next();
        return;
    }
    if (!m_sender.sendNext())
        finishJob();
}

void ApplyJobPrivate::planned()
{
    m_sender.m_plan = m_plan;
    if (m_sender.refused())
        return;
    m_sending = true;
    if (!progress(m_plan->size()))
        return;
    // The host's last word before anything is sent (its backup); step() sees a cancel().
    const QPointer<ApplyJob> alive(m_job);
    Q_EMIT m_job->planned(m_job);
    if (alive)
        step();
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

ApplyJob::ApplyJob(JobPrivate *dd, QObject *parent)
    : PlanJob(dd, parent)
{
}

ApplyJob::~ApplyJob() = default;

} // namespace Kestrune
