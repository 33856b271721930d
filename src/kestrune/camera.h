#ifndef KESTRUNE_CAMERA_H
#define KESTRUNE_CAMERA_H

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

#include <memory>

#include "configuration.h"
#include "difference.h"
#include "job.h"
#include "kestrune_global.h"
#include "kestrunetypes.h"
#include "planstep.h"

class QNetworkAccessManager;

namespace Kestrune {

class CameraPrivate;
class CaptureJob;
class CaptureJobPrivate;
class CompareJob;
class CompareJobPrivate;
class PlanJob;
class PlanJobPrivate;
class ApplyJob;
class ApplyJobPrivate;
class RestoreJob;
class RestoreJobPrivate;
class ResetJob;
class ResetJobPrivate;

/**
 * One camera as the jobs see it: its address, credentials, scheme, trust settings and
 * request time-out, and the host's network manager that every request goes through.
 *
 * The operations are jobs (see Job): each function below creates one, not yet started,
 * with the camera as its parent; the host connects to it and calls start(). A job takes
 * the camera's settings as they are when it is created. Jobs of one camera share what the
 * camera told of its login, so that only the first request of all waits for a challenge.
 *
 * Nothing here blocks, sends on its own, or puts a password in a URL, a signal or a log.
 * The camera may be deleted at any time, from a handler of its own signal or of one of its
 * jobs' too: its jobs go with it (see Job).
 */
class KESTRUNE_EXPORT Camera : public QObject
{
    Q_OBJECT

public:
    /// @p manager is borrowed: every request goes through it, it is never deleted, and it
    /// must outlive the camera's jobs.
    explicit Camera(QNetworkAccessManager *manager, QObject *parent = nullptr);
    ~Camera() override;

    QNetworkAccessManager *networkAccessManager() const;

    /// "host" or "host:port".
    void setAddress(const QString &address);
    QString address() const;
    /// The login; kept in memory only, for the requests' Authorization headers.
    void setCredentials(const QString &userName, const QString &password);
    QString userName() const;

    /// "http", the default, or "https"; false, changing nothing, for any other.
    bool setScheme(const QString &scheme);
    QString scheme() const;
    /// HTTPS: the authorities that vouch for the camera's certificate in place of the
    /// system's; empty, the default, for the system's.
    void setCaCertificates(const QList<QSslCertificate> &certificates);
    /// HTTPS: accept only the certificate with this SHA-256 digest (32 bytes); empty for none.
    void setPinnedCertificate(const QByteArray &sha256);

    /// Bound for one whole request, in milliseconds (30 s by default); 0 for none of the
    /// library's own, a negative value for the default.
    void setRequestTimeout(int msecs);
    int requestTimeout() const;

    /**
     * Whether a camera that asks for HTTP Basic over plain HTTP gets the password, which
     * then crosses the network readable. True by default, as the controller does; false
     * refuses it: such a request sends no password and fails with Job::LoginRefused
     * ("login refused: the camera asks for Basic over plain HTTP, ..."), and the job stops.
     * Digest, and Basic over HTTPS, are not affected.
     */
    void setBasicOverHttpAllowed(bool allowed);
    bool isBasicOverHttpAllowed() const;

    /**
     * Whether the network manager keeps the connection to the camera open after its
     * requests, for later ones: true by default, as the manager keeps any. False closes it
     * as soon as no request to the camera is in flight, so that a host running many
     * cameras on one manager holds a connection per camera at work, not one per camera it
     * has reached; a later request opens a new one. A capture, compare or plan job asks the
     * camera to close it after its last request, so that it is closed before the job says
     * it finished: a host that then starts the next camera holds no more connections than
     * jobs. Taken by the manager when it opens a connection: set it before the camera's
     * first job.
     */
    void setKeepsConnection(bool keeps);
    bool keepsConnection() const;

    /**
     * The parameters the camera gives every new object of a kind beyond what an add sends,
     * by the kind's element name ("Motion": {"Sensitivity"}), as Kestrune::cameraDefaults()
     * learns them; a host keeps them of an earlier run. Compare, plan and apply jobs take
     * them as the controller's compareWithCamera() and planApply() do: where a wanted
     * object lacks one, the camera's value is no difference and no reason to re-create the
     * object; where it holds one, it is applied. An unknown kind, and the image sources,
     * are left out. None by default.
     */
    void setCameraDefaults(const QMap<QString, QStringList> &defaults);
    QMap<QString, QStringList> cameraDefaults() const;

    /// The scheme the camera asked for in its last login challenge to one of its jobs;
    /// Unknown before any.
    AuthenticationScheme authenticationScheme() const;
    /// The charset the camera reads its queries in, as the last parameter reply to one of
    /// its jobs named it: "ISO-8859-1" or "UTF-8" (also before any reply).
    QString cameraCharset() const;

    /// Reads every object of the camera whole (one list request per group; a group of any
    /// size is read line by line), as a faithful capture does.
    CaptureJob *capture();
    /**
     * capture() in @p format. For First, the first format's capture as the controller makes
     * it (Kestrune::getConfig() without setFaithful()): each kind counted by its count
     * listing, then each object listed on its own (the image source by its resolution, the
     * actions by their event), every reply read whole and bounded by
     * the controller's bound (8 MiB), only each object's own parameters kept. A failed
     * listing leaves its objects out and the capture goes on; a camera that cannot be used
     * ends it. The configuration holds no tokens; its toFirstFormatFile() is the file
     * saveConfig() writes after the controller's capture. Any other format: capture().
     */
    CaptureJob *capture(Configuration::FileFormat format);
    /// Captures the camera and compares it, as before, with @p wanted, as after.
    CompareJob *compare(const Configuration &wanted);
    /// Captures the camera and lists the requests that make it hold @p wanted (with
    /// @p prune, also removing what @p wanted does not hold); sends no change. A @p wanted
    /// of the first format (Configuration::format()) has no tokens to pair its objects by:
    /// the job refuses it at start() (Job::ConfigurationRefused); restore() replays one.
    PlanJob *plan(const Configuration &wanted, bool prune = false);
    /// Plans as plan() above, what the camera holds beyond @p wanted treated as @p mode says.
    PlanJob *plan(const Configuration &wanted, ApplyMode mode);
    /// Plans as plan() does, then sends the requests; stops at the first that fails. Refuses
    /// a @p wanted of the first format at start(), as plan() does, sending nothing.
    ApplyJob *apply(const Configuration &wanted, bool prune = false);
    ApplyJob *apply(const Configuration &wanted, ApplyMode mode);
    /// Puts every object of @p configuration on the camera as a faithful replay does:
    /// image sources updated, every other object added, references rewritten to the tokens
    /// the camera gives; what depends on an object that could not be added is not sent.
    /// Its totalAmount() is the number of its requests from the start.
    RestoreJob *restore(const Configuration &configuration);
    /**
     * restore() above in @p format's way. For FileFormat::First, the replay of a file of
     * the first format, request for request as Kestrune::setConfig() of that file and
     * startRequests() send it: one request per object, each with its parameters as they
     * stand, in the replay's order of kinds (each kind in the configuration's order); image
     * sources updated by their group, every other object added, every action to the
     * camera's first event. Tokens, events and references are not used, so nothing waits
     * for a reply, and a failed request stops none of the rest (a camera that cannot be
     * used stops the job, as every job). Any other format: as restore() above.
     */
    RestoreJob *restore(const Configuration &configuration, Configuration::FileFormat format);
    /// Removes every motion window, TCP event server and event, as resetConfig() does.
    ResetJob *reset();
    /// Captures the camera and lists the requests of a reset of what it holds, as
    /// Kestrune::planReset() plans them: the removal of every motion window, TCP event
    /// server and event (with its actions), in that order; sends no change. Its camera()
    /// is the capture, its differences() stay empty.
    PlanJob *planReset();

Q_SIGNALS:
    /**
     * A login challenge to one of the camera's jobs shows a scheme other than
     * authenticationScheme(), before any password goes out with it; not emitted when the
     * camera has no credentials, nor for a Basic login that isBasicOverHttpAllowed() refuses.
     * A host warns here when @p scheme is Basic and scheme() is "http" (the password will
     * cross the network readable), or cancels the job of @p job to send nothing more.
     */
    void authenticationSchemeChanged(Job *job, AuthenticationScheme scheme);

private:
    Q_DECLARE_PRIVATE(Camera)
    const std::unique_ptr<CameraPrivate> d_ptr;
};

/// Camera::capture(): the camera's configuration once it finished without error.
class KESTRUNE_EXPORT CaptureJob : public Job
{
    Q_OBJECT
public:
    ~CaptureJob() override;
    /// Empty until the job finished without error.
    Configuration configuration() const;
    /// Whether the capture also lists the camera's limits (one more request), for
    /// Configuration::limitProblem(); set before start(). Off by default.
    void setReadsLimits(bool reads);

private:
    friend class CameraPrivate;
    KESTRUNE_NO_EXPORT explicit CaptureJob(JobPrivate *dd, QObject *parent);
    Q_DECLARE_PRIVATE(CaptureJob)
};

/// Camera::compare(): the differences, camera as before, wanted as after.
class KESTRUNE_EXPORT CompareJob : public Job
{
    Q_OBJECT
public:
    ~CompareJob() override;
    /// The camera as captured; empty until the capture succeeded.
    Configuration camera() const;
    QList<ObjectDifference> differences() const;

protected:
    friend class CameraPrivate;
    KESTRUNE_NO_EXPORT explicit CompareJob(JobPrivate *dd, QObject *parent);
    Q_DECLARE_PRIVATE(CompareJob)
};

/// Camera::plan(), Camera::planReset(): the requests an apply or a reset would send.
class KESTRUNE_EXPORT PlanJob : public CompareJob
{
    Q_OBJECT
public:
    ~PlanJob() override;
    /// The URLs, without credentials, a token the camera is yet to give in braces ("{T4}"):
    /// the url() of each of steps(), for people.
    QStringList requests() const;
    /// What each request does, in order: the plan for a program to read.
    QList<PlanStep> steps() const;

protected:
    friend class CameraPrivate;
    KESTRUNE_NO_EXPORT explicit PlanJob(JobPrivate *dd, QObject *parent);
    Q_DECLARE_PRIVATE(PlanJob)
};

/// Camera::apply(): plans, then sends.
class KESTRUNE_EXPORT ApplyJob : public PlanJob
{
    Q_OBJECT
public:
    ~ApplyJob() override;

Q_SIGNALS:
    /// Once, when the apply is planned and before its first request is sent (also when
    /// the plan is empty): camera() and requests() are filled. A slot connected directly
    /// may call cancel() or stop(), for a backup of camera() that could not be written, or
    /// delete the job: nothing is then sent.
    void planned(ApplyJob *job);

private:
    friend class CameraPrivate;
    KESTRUNE_NO_EXPORT explicit ApplyJob(JobPrivate *dd, QObject *parent);
    Q_DECLARE_PRIVATE(ApplyJob)
};

/// Camera::restore(): a faithful replay of a configuration.
class KESTRUNE_EXPORT RestoreJob : public Job
{
    Q_OBJECT
public:
    ~RestoreJob() override;

private:
    friend class CameraPrivate;
    KESTRUNE_NO_EXPORT explicit RestoreJob(JobPrivate *dd, QObject *parent);
    Q_DECLARE_PRIVATE(RestoreJob)
};

/// Camera::reset(): removes every motion window, TCP event server and event.
class KESTRUNE_EXPORT ResetJob : public Job
{
    Q_OBJECT
public:
    ~ResetJob() override;
    /// The objects removed, by their path on the camera ("Motion.M3").
    QStringList removed() const;

private:
    friend class CameraPrivate;
    KESTRUNE_NO_EXPORT explicit ResetJob(JobPrivate *dd, QObject *parent);
    Q_DECLARE_PRIVATE(ResetJob)
};

} // namespace Kestrune

#endif // KESTRUNE_CAMERA_H
