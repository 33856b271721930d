#ifndef KESTRUNE_KESTRUNE_P_H
#define KESTRUNE_KESTRUNE_P_H

// Not API: may change in any release.

#include <QPointer>
#include <QQueue>

#include "config.h"
#include "httprequesthandler.h"
#include "kestrune.h"
#include "request_p.h"

namespace Kestrune {

class ReplayDrain;

class KestrunePrivate
{
public:
    KestrunePrivate(Kestrune *controller, QNetworkAccessManager *networkAccessManager);
    ~KestrunePrivate();

    /// What runs now; operations started from a handler nest inside it.
    enum class Running { Nothing, Capture, Reset, Replay };

    /// Queues one change request per object of @p lists (one list per kind), in replay order.
    void enqueue(const QVector<QByteArray> *lists);
    /// Queues one request per object of a faithful file, in replay order: each is made
    /// when it is sent, from the tokens the camera gave the objects before it.
    void enqueueRestore(const CameraConfiguration &configuration);
    /// Queues every step of @p plan, in its order.
    void enqueuePlan(const std::shared_ptr<Plan> &plan);
    /// Reads every listed group whole into @p capture; false when a list request failed,
    /// or at once when @p alive went null (a handler deleted the controller).
    bool captureFaithfully(Config *capture, const QPointer<Kestrune> &alive);

    void setError(Kestrune::Error error, const QString &text);
    /// Starts counting the failures of an operation that sends.
    void beginFailures();
    /// Counts one failed request, so that error() tells the failures so far.
    void noteFailure(const QString &url, const QString &error);
    /// The error an operation that sent requests ends with.
    Kestrune::Error failureError(bool cancelled) const;
    /// "1 request failed: ..." or "3 requests failed, the first: ...".
    QString failureSummary() const;
    /// True, with the error set, when @p what must not start from a handler now.
    bool refused(const char *what, bool duringReplay);
    /// Loads the objects of a file of the faithful format; false with the reason otherwise.
    static bool loadObjects(const QString &path, CameraConfiguration *objects, Kestrune::Error *kind, QString *error);
    /// Captures the camera's objects, which also become the current document; false with
    /// the reason when a list request failed or the capture was cancelled.
    bool captureObjects(CameraConfiguration *objects, const QPointer<Kestrune> &alive, Kestrune::Error *kind,
                        QString *error);
    /// Loads @p file (none when null) and captures the camera, as operation @p what; false, with the error
    /// set, when either fails or another operation is running. Touches nothing once
    /// @p alive went null.
    /// Lists the camera's limits into @p camera (a change plans within them).
    bool readLimits(CameraConfiguration *camera, const QPointer<Kestrune> &alive, QString *error);
    bool readBoth(const QString &file, CameraConfiguration *wanted, CameraConfiguration *camera, const char *what,
                  const QPointer<Kestrune> &alive, QString *error);

    Kestrune *const q_ptr;
    // What a replay still has to do; the URLs are made when each is sent.
    QQueue<Operation> m_requestQueue;
    QNetworkAccessManager *const m_networkAccessManager;
    // The current document: of the last capture or load that succeeded.
    Config m_config;
    // The camera access object, which keeps the address and credentials in force.
    HTTPRequestHandler m_requestHandler;
    bool m_initialised = false;
    bool m_faithful = false;
    // What the last faithful capture could not keep.
    QStringList m_omitted;
    // Parameters of the last faithful capture that may name an object the camera renumbers.
    QStringList m_possibleReferences;
    // What the camera gives every new object, and the objects added since the last
    // faithful capture to learn it from: kind, path on the camera, parameters sent.
    CameraDefaults m_defaults;
    struct Added {
        Kind kind;
        QString path;
        QStringList sent;
    };
    QVector<Added> m_added;
    /// Learns m_defaults from what @p camera holds of m_added.
    void learnDefaults(const CameraConfiguration &camera);

    Running m_running = Running::Nothing;
    // The replay's drain while it runs: a drain started from a handler waits for it.
    ReplayDrain *m_drain = nullptr;
    // Set by cancel() while a replay drains.
    bool m_replayCancelled = false;
    Kestrune::Error m_error = Kestrune::Error::NoError;
    QString m_errorString;
    // The failed requests of the running operation (or of the last one).
    int m_failed = 0;
    QString m_firstFailure;
    Kestrune::Error m_worstFailure = Kestrune::Error::NoError;

private:
    Q_DECLARE_PUBLIC(Kestrune)
};

} // namespace Kestrune

#endif // KESTRUNE_KESTRUNE_P_H
