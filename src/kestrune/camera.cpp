/*
 * Keeps one camera's settings and makes the jobs that work with them. The setters write into one
 * target object, and each operation passes that target and the network manager to a new private
 * job object. make() then wraps it in the public job class with the camera as parent. Jobs that
 * compare also get a copy of the camera defaults. The login object in the target is shared through
 * a pointer, so what one job learns from the camera is there for the next and for
 * authenticationScheme() and cameraCharset().
 */
#include "camera.h"
#include "jobs_p.h"

#include "configuration_p.h"

namespace Kestrune {

class CameraPrivate
{
public:
    explicit CameraPrivate(QNetworkAccessManager *manager)
        : m_manager(manager)
    {
    }

    /// A job of @p camera, of public class @p T, whose steps @p d takes.
    template<typename T>
    T *make(JobPrivate *d, Camera *camera)
    {
        // Set before the public job is constructed, so that the job does not exist for a moment
        // without its owner.
        d->m_owner = camera;
        return new T(d, camera);
    }

    /// @p job compares and plans with the camera's defaults as they are now.
    template<typename T>
    T *withDefaults(CompareJobPrivate *job, Camera *camera)
    {
        // A copy, so a later setCameraDefaults() does not reach this job. Plan and apply jobs come
        // through here too, because their private classes convert to CompareJobPrivate.
        job->m_defaults = m_defaults;
        return make<T>(job, camera);
    }

    QNetworkAccessManager *const m_manager;
    CgiTarget m_target;
    CameraDefaults m_defaults;
};

Camera::Camera(QNetworkAccessManager *manager, QObject *parent)
    : QObject(parent)
    , d_ptr(new CameraPrivate(manager))
{
}

// Defined here because the unique_ptr needs the complete CameraPrivate to delete it, and the
// header only declares that class.
Camera::~Camera() = default;

QNetworkAccessManager *Camera::networkAccessManager() const
{
    return d_func()->m_manager;
}

void Camera::setAddress(const QString &address)
{
    Q_D(Camera);
    // What was learned about the login belongs to one address, so another address starts with a
    // fresh object. It is replaced and not cleared, since jobs made for the former address may
    // still hold the old one. Setting the same address again keeps it.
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

// The comparison is exact and case-sensitive: "HTTPS" is refused and the former scheme stays.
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
    // Zero passes through as zero; -1, for example, becomes the handler's default.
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

void Camera::setCameraDefaults(const QMap<QString, QStringList> &defaults)
{
    // fromMap() drops entries it does not take, so cameraDefaults() may return less than was set
    // here.
    d_func()->m_defaults = CameraDefaults::fromMap(defaults);
}

QMap<QString, QStringList> Camera::cameraDefaults() const
{
    return d_func()->m_defaults.toMap();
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
    Q_D(Camera);
    return d->make<CaptureJob>(new CaptureJobPrivate(d->m_manager, d->m_target), this);
}

CaptureJob *Camera::capture(Configuration::FileFormat format)
{
    if (format != Configuration::FileFormat::First)
        return capture();
    Q_D(Camera);
    return d->make<CaptureJob>(new FirstCaptureJobPrivate(d->m_manager, d->m_target), this);
}

CompareJob *Camera::compare(const Configuration &wanted)
{
    Q_D(Camera);
    return d->withDefaults<CompareJob>(new CompareJobPrivate(d->m_manager, d->m_target, wanted), this);
}

PlanJob *Camera::plan(const Configuration &wanted, bool prune)
{
    return plan(wanted, prune ? ApplyMode::Prune : ApplyMode::Merge);
}

PlanJob *Camera::plan(const Configuration &wanted, ApplyMode mode)
{
    Q_D(Camera);
    return d->withDefaults<PlanJob>(new PlanJobPrivate(d->m_manager, d->m_target, wanted, mode), this);
}

ApplyJob *Camera::apply(const Configuration &wanted, bool prune)
{
    return apply(wanted, prune ? ApplyMode::Prune : ApplyMode::Merge);
}

ApplyJob *Camera::apply(const Configuration &wanted, ApplyMode mode)
{
    Q_D(Camera);
    auto *job = new ApplyJobPrivate(d->m_manager, d->m_target, wanted, mode);
    // The private object needs a pointer to its own public job, which exists only after make() has
    // returned.
    job->m_job = d->withDefaults<ApplyJob>(job, this);
    return job->m_job;
}

RestoreJob *Camera::restore(const Configuration &configuration)
{
    return restore(configuration, Configuration::FileFormat::Faithful);
}

RestoreJob *Camera::restore(const Configuration &configuration, Configuration::FileFormat format)
{
    Q_D(Camera);
    const CameraConfiguration &objects = ConfigurationData::of(configuration);
    // The plan is built here and not at start(), so the job knows its requests from the beginning
    // and needs no configuration afterwards.
    auto plan = std::make_shared<Plan>(format == Configuration::FileFormat::First ? Plan::replay(objects) : Plan::restore(objects));
    return d->make<RestoreJob>(new RestoreJobPrivate(d->m_manager, d->m_target, std::move(plan)), this);
}

ResetJob *Camera::reset()
{
    Q_D(Camera);
    return d->make<ResetJob>(new ResetJobPrivate(d->m_manager, d->m_target), this);
}

PlanJob *Camera::planReset()
{
    Q_D(Camera);
    // Made without the camera defaults: a reset compares nothing with a wanted configuration.
    return d->make<PlanJob>(new PlanResetJobPrivate(d->m_manager, d->m_target), this);
}

} // namespace Kestrune
