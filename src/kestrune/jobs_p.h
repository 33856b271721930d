#ifndef KESTRUNE_JOBS_P_H
#define KESTRUNE_JOBS_P_H

// Not API: may change in any release.

#include <QList>
#include <QSet>
#include <QVector>

#include "difference.h"
#include "httprequesthandler_p.h"
#include "jobparts_p.h"
#include "planstep.h"

namespace Kestrune {

// Each job's own steps. A job's private class is made by Camera with the job; the public
// class reads its results from it.

/// Camera::capture(): every group listed whole.
class CaptureJobPrivate : public JobPrivate
{
public:
    using JobPrivate::JobPrivate;
    void next() override;
    bool logsEnd() const override { return false; }
    bool endsWithCapture() const override { return true; }

    GroupCapture m_capture{this};
    Configuration m_camera;
};

/// Camera::capture(FileFormat::First): each kind counted, then its objects listed one by one.
class FirstCaptureJobPrivate : public CaptureJobPrivate
{
public:
    using CaptureJobPrivate::CaptureJobPrivate;
    void next() override;

private:
    void countNext();
    void listObject();

    // The kind being read, and the listings its count called for.
    int m_kind = -1;
    QVector<HTTPRequestHandlerPrivate::ObjectListing> m_listings;
    int m_listing = 0;
    CameraConfiguration m_capturing;
};

/// Camera::compare(): a capture, compared with what is wanted.
class CompareJobPrivate : public JobPrivate
{
public:
    CompareJobPrivate(QNetworkAccessManager *manager, const CgiTarget &target, const Configuration &wanted);
    void next() override;
    bool logsEnd() const override { return false; }
    bool endsWithCapture() const override { return true; }
    /// What the job makes of the capture.
    virtual void captured(const Configuration &camera);

    GroupCapture m_capture{this};
    const Configuration m_wanted;
    /// What the camera gives new objects, as its Camera knew when the job was made.
    CameraDefaults m_defaults;
    Configuration m_camera;
    QList<ObjectDifference> m_differences;
};

/// Camera::plan(): a capture, and the requests that make the camera hold what is wanted.
class PlanJobPrivate : public CompareJobPrivate
{
public:
    PlanJobPrivate(QNetworkAccessManager *manager, const CgiTarget &target, const Configuration &wanted, ApplyMode mode);
    QString refusal() const override;
    bool logsEnd() const override { return true; }
    const Plan *plan() const override { return m_plan.get(); }
    void captured(const Configuration &camera) override;
    /// Plans from the capture; false when the job ended instead.
    virtual bool makePlan();
    /// What the job does with its plan: a plan job ends here.
    virtual void planned();

    const ApplyMode m_mode;
    std::shared_ptr<Plan> m_plan;
    QStringList m_planned;
    QList<PlanStep> m_steps;
};

/// Camera::planReset(): a capture, and the removals of a reset of what it holds.
class PlanResetJobPrivate : public PlanJobPrivate
{
public:
    PlanResetJobPrivate(QNetworkAccessManager *manager, const CgiTarget &target);
    QString refusal() const override { return QString(); }
    bool makePlan() override;
};

/// Camera::apply(): plans as a plan job, then sends.
class ApplyJobPrivate : public PlanJobPrivate
{
public:
    using PlanJobPrivate::PlanJobPrivate;
    void next() override;
    bool endsWithCapture() const override { return false; }
    void planned() override;

    /// The public object, for its own signal.
    ApplyJob *m_job = nullptr;
    ChangeSender m_sender{this};
    bool m_sending = false;
};

/// Camera::restore(): the requests of a plan made from the configuration alone.
class RestoreJobPrivate : public JobPrivate
{
public:
    RestoreJobPrivate(QNetworkAccessManager *manager, const CgiTarget &target, std::shared_ptr<Plan> plan);
    void next() override;
    const Plan *plan() const override { return m_sender.m_plan.get(); }

    ChangeSender m_sender{this};
    bool m_sending = false;
};

/// Camera::reset(): each remove group listed, then what it lists removed.
class ResetJobPrivate : public JobPrivate
{
public:
    using JobPrivate::JobPrivate;
    void next() override;
    const Plan *plan() const override { return m_sender.m_plan.get(); }

    ChangeSender m_sender{this};

private:
    void listNextGroup();

    int m_group = -1;
    QSet<QString> m_seen;
    QStringList m_listed;
};

} // namespace Kestrune

#endif // KESTRUNE_JOBS_P_H
