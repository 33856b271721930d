#ifndef KESTRUNE_JOB_H
#define KESTRUNE_JOB_H

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

#include "kestrune_global.h"
#include "kestrunetypes.h"

namespace Kestrune {

class JobPrivate;

/**
 * One operation on one camera, run without blocking: start() returns at once, the job
 * sends its requests one after another from the event loop of the thread it lives in, and
 * ends with exactly one finished() signal, also when it fails or is cancelled.
 *
 * A job never waits in a nested event loop, so any number of jobs, on one camera or on
 * many, run side by side on one QNetworkAccessManager in one thread. Each request keeps
 * the library's rules: a deadline for the whole request (Camera::requestTimeout()), a
 * bounded reply, the library's own Basic or Digest login, no redirects, and a change
 * request never sent twice.
 *
 * The job belongs to whoever created it (its QObject parent, the Camera by default). It may
 * be deleted at any time: directly, with deleteLater(), or from a handler of any of its
 * signals or of its camera's (the camera itself too, which deletes its jobs). A running job
 * that is deleted aborts its request in flight, sends nothing more and emits nothing more;
 * a handler that deleted it must not touch it again.
 */
class KESTRUNE_EXPORT Job : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Error error READ error)
    Q_PROPERTY(QString errorString READ errorString)

public:
    /// What made the job fail (Kestrune::Error), set where the failure happened;
    /// errorString() says it for people and starts with the same stable phrase as the
    /// controller's messages. A job reports NoError, CameraUnreachable to NetworkError,
    /// NotSent, Cancelled, ConfigurationRefused and SecretUnknown.
    using Error = ::Kestrune::Error;

    ~Job() override;

    /**
     * Starts the job; returns at once. A second call, or a call after cancel(), does nothing.
     * What the job cannot do right it refuses here: it then finishes, from the event loop,
     * with ConfigurationRefused, having sent nothing.
     */
    void start();
    /**
     * Stops the job: the request in flight is aborted and nothing more is sent. The job
     * then finishes with Cancelled (unless it failed already), from the event loop, not
     * inside this call. A change that was in flight may have reached the camera; its
     * failure says so. Does nothing once the job finished.
     */
    void cancel();
    /**
     * Stops the job after its request in flight: that request is not aborted, its answer
     * is taken as usual (a failure of it is reported as any other), and nothing more is
     * sent. The job then finishes with Cancelled (unless it failed already), from the
     * event loop, once that request ended; at once (from the event loop) when none is in
     * flight. This is the way to interrupt a change and know what reached the camera:
     * every request sent has its answer. A later cancel() still aborts the request in
     * flight. Does nothing once the job finished.
     */
    void stop();

    bool isRunning() const;
    bool isFinished() const;

    /// NoError while running and after success; otherwise the first failure that decides
    /// the outcome (a camera that cannot be used outweighs a refused change).
    Error error() const;
    /// For people: the first failed request ("URL: reason"), how many failed; never a password.
    QString errorString() const;
    /// Every failed request of the job so far, one "URL: reason" each, in order.
    QStringList failures() const;

    /// The change requests sent so far, in order, tokens filled in, without credentials,
    /// the value of each secret parameter (isSecretParameter()) masked.
    QStringList sentRequests() const;

    /**
     * A restore or an apply: the secret parameters whose value is unknown of the objects it
     * adds, each by the object's path in the configuration and the parameter
     * ("EventServers.TCP.T1.Password"); known once planned. Such a job fails with
     * SecretUnknown before it sends anything, unless setAddsWithoutSecrets(true) was called
     * before start(): then the objects are added without them.
     */
    QStringList unknownSecrets() const;
    void setAddsWithoutSecrets(bool allowed);
    bool addsWithoutSecrets() const;

    /// Requests done so far, and of how many known now.
    qint64 processedAmount() const;
    qint64 totalAmount() const;

Q_SIGNALS:
    /// After each request: @p processed of @p total known now.
    void progress(Job *job, qint64 processed, qint64 total);
    /// After each change request (add, update, remove), failed or not, with its URL as
    /// sent, before requestFailed() for a failed one.
    void requestSent(const QString &url);
    /// Once for every request that failed; @p url carries no credentials, and neither
    /// @p url nor @p error a secret's value (masked as maskSecrets() masks it).
    void requestFailed(const QString &url, const QString &error);
    /// Once, at the end, whatever the outcome; error() tells it.
    void finished(Job *job);

protected:
    KESTRUNE_NO_EXPORT explicit Job(JobPrivate *dd, QObject *parent);
    Q_DECLARE_PRIVATE(Job)
    const std::unique_ptr<JobPrivate> d_ptr;

private:
    friend class Camera;
    Q_DISABLE_COPY(Job)
};

} // namespace Kestrune

#endif // KESTRUNE_JOB_H
