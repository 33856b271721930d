#ifndef KESTRUNE_KESTRUNE_H
#define KESTRUNE_KESTRUNE_H

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

#include <memory>

#include "configuration.h"
#include "difference.h"
#include "httprequesthandler.h"
#include "kestrune_global.h"
#include "kestrunetypes.h"
#include "planstep.h"

class QNetworkAccessManager;

namespace Kestrune {

class KestrunePrivate;

/**
 * The controller: captures a camera's configuration into an XML document, replays a
 * configuration file onto a camera and resets a camera, through its parameter CGI.
 *
 * One controller serves one camera. Calling order:
 * 1. construct it with a QNetworkAccessManager that outlives it;
 * 2. init() with the camera address and credentials, before anything else;
 * 3. then, as often as wanted: getConfig() and saveConfig(); setConfig() and, when it
 *    returned true, startRequests(); resetConfig().
 *
 * Every operation is synchronous: it returns when its last request is done, and its
 * signals are emitted before it returns. It waits in one nested QEventLoop, its requests
 * sent one after another inside it, that delivers all events of the thread, so the
 * host's handlers can run, and call back into
 * the controller, in the middle of any operation: callers must be re-entrant. The host
 * must not delete the manager from such a handler; deleting the controller there (also
 * with deleteLater()) ends the operation at once, without touching the controller again.
 * A QCoreApplication must exist; its exec() need not run.
 *
 * Requests are sent one at a time, each bounded as a whole by requestTimeout() and in size
 * by HTTPRequestHandler::MaxReplySize; redirects are not followed, and a change request is
 * never sent twice (see HTTPRequestHandler). The controller logs in with Basic or Digest
 * itself and never hands the credentials to the manager, neither in a URL nor through its
 * authenticationRequired() signal. Every failed request is reported by
 * requestFailed(), whose text starts with a stable phrase: "camera unreachable", "camera
 * did not answer", "login refused", "HTTP <status>", "camera refused the request",
 * "unexpected answer", "certificate refused", "network error", "cancelled" or, in a
 * faithful restore, "not sent" (it depends on an object that could not be added; or,
 * for a camera that answers in ISO-8859-1, a name or value that charset cannot hold,
 * and then nothing of that replay or plan is sent). Replies are read in the charset their
 * Content-Type names (UTF-8 where none is named), and a camera that answers in
 * ISO-8859-1 gets its queries' names and values percent-encoded in it. The
 * controller never throws, reads nothing from disk on its own and never puts a password
 * or user name in a log line, a signal or a file.
 */
class KESTRUNE_EXPORT Kestrune : public QObject
{
    Q_OBJECT

public:
    /// What went wrong in the last operation (Kestrune::Error); errorString() says it for
    /// people. The controller reports NoError, the file errors (FileNotFound to
    /// FileNotWritten), RequestsFailed, CameraUnreachable (also for a camera that did not
    /// answer in time), LoginRefused, Cancelled, OperationRunning and CertificateRefused.
    using Error = ::Kestrune::Error;

    /// @p networkAccessManager is borrowed: every request goes through it, it is never deleted.
    /// Sends nothing; call init() next.
    explicit Kestrune(QNetworkAccessManager *networkAccessManager, QObject *parent = nullptr);
    /// Sends nothing: requests still queued are dropped. Never call it from a handler that
    /// runs inside one of this controller's operations.
    ~Kestrune() override;

    /**
     * Sets the camera address ("host" or "host:port"), password and user name (in this
     * order). Calling it again replaces them for every request sent afterwards, the queued
     * ones included: a request goes to the camera whose credentials it carries. Sends
     * nothing and emits nothing. Refused (error() OperationRunning, nothing changes) from a
     * handler while a capture or a reset runs, which would then read or clear two cameras.
     */
    void init(const QString &ip, const QString &password, const QString &username);

    /**
     * The scheme of every later request: "http", the default, or "https". Returns false,
     * changing nothing, for any other. Over HTTPS the camera's certificate is checked
     * before a request goes out, so no credential reaches a camera that fails the check:
     * by default against the system's trusted authorities, or against
     * setCaCertificates(), or as setPinnedCertificate() says. A refused certificate ends
     * the running operation as cancel() does, after requestFailed() with a text starting
     * "certificate refused" that names the certificate's subject, its SHA-256
     * fingerprint and why; a handshake that fails before any certificate is judged (the
     * camera offers only an old protocol version, or ciphers that are refused) ends it
     * the same way, with "certificate refused: the TLS handshake failed (...)". A host's
     * handler of the manager's sslErrors() cannot wave a refused certificate through.
     * Sends nothing.
     */
    bool setScheme(const QString &scheme);
    /// "http" or "https".
    QString scheme() const;
    /// The login scheme the camera asked for in its last challenge (see
    /// HTTPRequestHandler::authenticationScheme()).
    HTTPRequestHandler::AuthenticationScheme authenticationScheme() const;

    /// The charset the camera reads its queries in (see HTTPRequestHandler::cameraCharset()).
    QString cameraCharset() const;
    /// See HTTPRequestHandler::setCameraCharset(): for a host that read the camera through
    /// a handler of its own before a replay.
    void setCameraCharset(const QString &charset);

    /// HTTPS: the authorities that vouch for the camera's certificate, in place of the
    /// system's; an empty list, the default, means the system's. Sends nothing.
    void setCaCertificates(const QList<QSslCertificate> &certificates);
    /// HTTPS: accept only the certificate whose SHA-256 digest is @p sha256 (32 bytes), as
    /// for a camera that made its own: its issuer, names and dates are then not looked at.
    /// An empty array, the default, pins nothing. Sends nothing.
    void setPinnedCertificate(const QByteArray &sha256);

    /**
     * Loads the configuration file at @p xmlString (a path) and queues one change request
     * per stored object: image settings, event servers, motion windows, events, then
     * actions. In a file of the first format every action is added to event index 0; a
     * file of the faithful format is restored as setFaithful() tells. Sends nothing.
     * Returns false, after emitting setConfigError("+++Error while setting config+++"),
     * when the file cannot be loaded; nothing is queued then, the current document stays
     * as it was, and error() and errorString() say why (missing, not well-formed at which
     * line and column, nested too deep, an entity, not a camera configuration). The
     * requests are added to those already queued, also during a replay, which then sends
     * them too; the file's document replaces the current one.
     */
    bool setConfig(const QString &xmlString);

    /**
     * Reads the camera's image settings, motion windows, TCP event servers, events and
     * event actions into a new document, which replaces the current one once every request
     * has succeeded; after a failed or cancelled capture the current one stays as it was. Sends only list
     * requests, one at a time, in one nested event loop, and returns when the last one
     * is done. Emits requestFailed() for each failed request, then exactly one of
     * getConfigFinished (every request succeeded) and getConfigError (some failed)
     * before returning. Writes no file: call saveConfig() for that. The request queue is
     * not touched. From a handler while another capture, a reset or a replay runs, it
     * sends nothing and emits only getConfigError (error() OperationRunning).
     */
    void getConfig();

    /// Writes the current document (of the last getConfig() or setConfig()) to @p savePath;
    /// see Config::saveConfig(). Sends nothing and emits nothing. Returns false, leaving an
    /// existing file as it was, when it cannot be written.
    bool saveConfig(const QString &savePath);

    /// Removes every motion window, TCP event server and event from the camera, in this
    /// order: one list request per group, then one remove request per object found, one
    /// at a time in one nested event loop. Returns when the last one is done and logs "Parameter
    /// resetted!". Failures are reported by requestFailed(); no other signal is emitted.
    /// The request queue and the document are not touched. From a handler while another
    /// operation runs, it sends nothing (error() OperationRunning).
    void resetConfig();

    /**
     * Emits setConfigFinished(), then drains the queue: sends the queued requests one
     * after another in one nested event loop, emits requestProgress() after each and
     * requestsFinished() once at the end, all before it returns. A failed request is
     * reported by requestFailed() and the drain goes on; the queue is empty afterwards.
     * Called from a handler during a drain, it waits for that drain, which sends the rest
     * of the queue (what was queued meanwhile too); then it ends, and so does the outer
     * call (each emits requestsFinished()). Requests never overlap.
     * Before init() it sends nothing and emits only setConfigFinished().
     */
    void startRequests();

    /**
     * Faithful mode: a capture lists each group whole (image sources, motion windows,
     * event servers, events with their actions; one list request each) and keeps every
     * object with all its parameters, nested ones included, its token, the event of each
     * action and the references between objects, in a file of the faithful format
     * (docs/file-format.md). Off by default: a capture then reads and writes exactly what
     * it always did. A replay follows the file's format whatever the mode: a faithful file
     * is restored with the tokens the camera gives the added objects.
     */
    void setFaithful(bool faithful);
    /// True when captures are faithful; see setFaithful().
    bool isFaithful() const;

    /// What the last faithful capture read but could not keep, one "name: reason" each,
    /// in the order read; empty after a capture that kept everything, or was not faithful.
    QStringList omittedParameters() const;
    /// The parameters of the last faithful capture whose value is exactly the token of
    /// another captured motion window, event server or event, though no known reference,
    /// one "Event.E0.Trigger may refer to Motion M2" each. A restore sends them unchanged
    /// while the camera may give that object another token. Empty after a capture that
    /// was not faithful.
    QStringList possibleReferences() const;
    /**
     * The parameters the camera gives every new object of a kind beyond what an add sends
     * (a new motion window's "Sensitivity"), by the kind's element name ("Motion"). Learned
     * from the objects this controller added, once a faithful capture (compareWithCamera(),
     * planApply()) reads them back: what each holds that its add did not send, which only the
     * camera can have given it. Where a file's object lacks one, the camera's value is no
     * difference for compareWithCamera() and no reason for planApply() to re-create the
     * object (a new one would get it again); where the file holds one, it is applied.
     */
    QMap<QString, QStringList> cameraDefaults() const;
    /// What cameraDefaults() starts from: those a host kept of an earlier run.
    void setCameraDefaults(const QMap<QString, QStringList> &defaults);
    /// The objects the controller holds in faithful form: those of its last faithful
    /// capture, or of the file of the faithful format setConfig() read last; empty when it
    /// holds none (a capture that was not faithful, a file of the first format).
    Configuration configuration() const;

    /**
     * Compares two configuration files of the faithful format: the objects only in
     * @p before, only in @p after, and those in both whose parameters differ (see
     * ObjectDifference). Sends nothing. Returns false, with the reason in @p error, when a
     * file cannot be loaded or is of the first format, which records no tokens.
     */
    static bool compareFiles(const QString &before, const QString &after, QList<ObjectDifference> *differences,
                             QString *error = nullptr);

    /**
     * Captures the camera faithfully (one list request per group) and compares it, as
     * before, with the file @p file, as after: what an apply of the file changes. The
     * capture becomes the current document, so that saveConfig() then writes the camera
     * as it stands. Returns false, with the reason in @p error, when the file cannot be
     * loaded (as in compareFiles()) or a list request failed (also reported by
     * requestFailed()). Queues nothing.
     */
    bool compareWithCamera(const QString &file, QList<ObjectDifference> *differences, QString *error = nullptr);

    /**
     * Plans an apply of @p file: captures and compares as compareWithCamera() does, then
     * queues only the requests that make the camera hold the file: an update of each
     * object whose parameters differ (one request per object, full parameter names), an
     * add of each object the camera lacks, and, with @p prune, a remove of each object
     * the file does not hold (image sources are never removed). An action that moved to
     * another event is removed and added there. References are sent as what they name on
     * the camera. Nothing is queued when the camera already holds the file.
     *
     * pendingRequests() then lists the requests, a token the camera is yet to give in
     * braces ("{T4}"), and startRequests() sends them. A drain stops at the first apply
     * request that fails: what follows may depend on it; the rest is dropped and
     * requestsFinished() is emitted as usual. Returns false, queuing nothing, as
     * compareWithCamera() does.
     */
    bool planApply(const QString &file, bool prune, QList<ObjectDifference> *differences = nullptr,
                   QString *error = nullptr);
    /// Plans as planApply() above, what the camera holds beyond the file treated as
    /// @p mode says (prune is ApplyMode::Prune, no prune ApplyMode::Merge).
    bool planApply(const QString &file, ApplyMode mode, QList<ObjectDifference> *differences = nullptr,
                   QString *error = nullptr);

    /**
     * Plans a reset without sending it: captures the camera faithfully, as
     * compareWithCamera() does (the capture becomes the current document), and queues the
     * removal of every motion window, TCP event server and event, in that order, as
     * resetConfig() removes them; an event's actions go with it. pendingRequests() then
     * lists them and startRequests() sends them; a removal that fails does not stop the
     * rest. Returns false, queuing nothing, when the capture failed.
     */
    bool planReset(QString *error = nullptr);

    /// The request queue: the URLs a replay would send now, in order, to the camera set by
    /// the last init() with the scheme in force, without credentials. Sends nothing.
    QStringList pendingRequests() const;
    /// Why the queued requests cannot go to the camera in its charset (cameraCharset()):
    /// the first name or value it cannot hold, with its object and parameter; empty when
    /// every one can. startRequests() sends nothing of such a replay or plan.
    QString charsetProblem() const;
    /// Why the queued requests cannot go to a camera emptied by a reset: they add more
    /// objects of a kind than it lists as its limit (Properties.Motion.MaxNbrOfWindows and
    /// the like), or its limits could not be read. Lists the camera's Properties (one
    /// request); empty when everything fits or the camera lists no limit.
    QString limitProblem();
    /// What each request of the queue does, in the order of pendingRequests(), each with its
    /// URL as pendingRequests() lists it. Sends nothing.
    QList<PlanStep> pendingSteps() const;

    /**
     * The secrets that the queued requests add objects without: each secret parameter
     * whose value is unknown (the camera listed it masked, or a file marks it unknown) of
     * an object a queued request adds, by the object's path in the file and the parameter
     * ("EventServers.TCP.T1.Password"). startRequests() sends the queue all the same; a
     * host that must not lose a password fills them in, or refuses, first.
     */
    QStringList unknownSecrets() const;

    /// Bound for one whole request, from sending to the end of its reply, in milliseconds
    /// (30 s by default); 0 means no bound of the library's own, a negative value the default.
    void setRequestTimeout(int msecs);
    /// The bound for one request set by setRequestTimeout(), in milliseconds.
    int requestTimeout() const;

    /**
     * Stops the running operation; for a host's handler that runs while an operation waits
     * (a cancel button, a camera found gone). The request in flight is aborted: a change
     * request then fails with "cancelled before the camera answered; it may have applied
     * the request", a list request fails silently. A replay drops the rest of the queue,
     * then logs "All requests done!" and emits requestsFinished() as usual; a capture sends
     * no further request and ends with getConfigError(); a reset removes nothing more.
     * Without a running operation it does nothing but empty the queue.
     */
    void cancel();

    /**
     * The error of the last operation: setConfig(), getConfig(), saveConfig(),
     * resetConfig(), startRequests(), or a call refused with OperationRunning. NoError
     * when it succeeded. While an operation runs (in a handler of requestFailed(), say),
     * the error of its failures so far: a camera that cannot be reached or refuses the
     * login outweighs other failures.
     */
    Error error() const;
    /// The error of the last operation for people, naming the file or the first failed
    /// request; empty when it succeeded. Never holds a password.
    QString errorString() const;

Q_SIGNALS:
    /// Emitted by startRequests() before any request is sent.
    void setConfigFinished();
    /// Emitted by setConfig() when the file cannot be loaded.
    void setConfigError(const QString &error);
    /// Emitted at the end of a getConfig() in which every request succeeded, with the
    /// document text exactly as saveConfig() writes it.
    void getConfigFinished(const QString &xmlString);
    /// Emitted at the end of a getConfig() in which requests failed: how many, and the first.
    void getConfigError(const QString &error);
    /// Emitted once at the end of every drain of the request queue.
    void requestsFinished();
    /// Emitted once for every request that failed, in any operation; @p url carries no
    /// credentials, @p error starts with one of the stable phrases listed above.
    void requestFailed(const QString &url, const QString &error);
    /// Emitted when a login challenge shows a new scheme, before any password goes out
    /// with it: a host may warn (Basic over plain HTTP sends the password readable) or
    /// call cancel(), and then no credentials are sent.
    void authenticationSchemeChanged(HTTPRequestHandler::AuthenticationScheme scheme);
    /// Emitted for every request a drain sent, failed or not, with its URL as sent
    /// (tokens filled in, no credentials), before requestFailed() for a failed one.
    void requestSent(const QString &url);
    /// Emitted after each request of a drain: @p sent so far, of @p total known now.
    void requestProgress(int sent, int total);

private Q_SLOTS:
    void startNextRequest();
    void configError(const QString &error);

private:
    Q_DECLARE_PRIVATE(Kestrune)
    const std::unique_ptr<KestrunePrivate> d_ptr;
};

} // namespace Kestrune

#endif // KESTRUNE_KESTRUNE_H
