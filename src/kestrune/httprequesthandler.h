#ifndef KESTRUNE_HTTPREQUESTHANDLER_H
#define KESTRUNE_HTTPREQUESTHANDLER_H

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVector>

#include <memory>

#include "kestrune_global.h"
#include "kestrunetypes.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace Kestrune {

class HTTPRequestHandlerPrivate;

/**
 * The camera access object: knows the camera's parameter CGI.
 *
 * It keeps the camera address and credentials, sends one request at a time and waits for
 * it, reads parameter groups into parameter maps and removes a group's objects.
 *
 * Every operation that sends blocks its caller: it waits in one local QEventLoop that
 * processes all events of the thread until its own replies have finished, its requests
 * sent one after another inside it. Other code of the host may therefore run, and call
 * into this object again, while a request waits: callers must be re-entrant. An operation
 * called from there runs to its end before the one it interrupted sends its next request.
 *
 * Each request is bounded: it ends within requestTimeout() as a whole (and within the
 * manager's transfer time-out of inactivity, when the host set one), and its reply may hold
 * at most MaxReplySize bytes. Redirects are not followed: a 3xx is a failure that names
 * where it pointed. A change request (add, update, remove) is sent at most once: when the
 * connection closes before the answer, it is reported as failed, since the camera may have
 * applied it. List requests may go out again after a dropped connection.
 *
 * The handler logs in by itself, with HTTP Basic or Digest (MD5, with qop "auth" or
 * without qop), and never hands credentials to the manager: not in a URL, not as an answer
 * to QNetworkAccessManager::authenticationRequired(), so the manager's credential cache
 * and its connections never hold them, and a host's own requests to the camera through the
 * same manager carry none. A request goes out without credentials only while the handler
 * knows nothing of the camera's login; a 401 (which means the camera applied nothing) is
 * answered by sending the request again with an Authorization header, and from then on
 * every request to that camera carries one at once: for Digest with the camera's last
 * nonce, the next nonce count and a fresh client nonce. A request answers at most one
 * challenge, plus one more when the camera says its nonce was stale; a camera that asks
 * again gets "login refused", as does one that asks only for schemes or algorithms the
 * handler does not speak (the text names them). User name and password go out as UTF-8.
 *
 * Failed requests are reported through requestFailed(); nothing is ever thrown, and no
 * password or user information appears in any URL or text this class reports or logs.
 */
class KESTRUNE_EXPORT HTTPRequestHandler : public QObject
{
    Q_OBJECT

public:
    /// The library's bound for one whole request, in milliseconds, unless set otherwise.
    static constexpr int DefaultRequestTimeout = 30000;
    /// The largest reply body the library reads (8 MiB); a longer one is aborted and fails.
    static constexpr qint64 MaxReplySize = 8 * 1024 * 1024;

    /// How the camera asked for the login (Kestrune::AuthenticationScheme).
    using AuthenticationScheme = ::Kestrune::AuthenticationScheme;

    /// A handler without address or credentials: call init() before sending.
    HTTPRequestHandler();
    /// Replies handed out by sendRequest() stay the caller's.
    ~HTTPRequestHandler() override;

    /// Sets the camera address ("host" or "host:port") and the credentials used by every
    /// later request. Note the order: password before user name.
    void init(const QString &ip, const QString &password, const QString &username);

    /// The scheme of every later request: "http", the default, or "https". Returns false,
    /// changing nothing, for any other.
    bool setScheme(const QString &scheme);
    /// "http" or "https".
    QString scheme() const;
    /// HTTPS: the authorities that vouch for the camera's certificate, in place of the
    /// system's; an empty list, the default, means the system's.
    void setCaCertificates(const QList<QSslCertificate> &certificates);
    /// HTTPS: accept only the certificate whose SHA-256 digest is @p sha256 (32 bytes),
    /// whoever issued it and whatever names and dates it holds; empty for no pin.
    void setPinnedCertificate(const QByteArray &sha256);

    /**
     * Sends one GET for @p paramUrl through @p qNam and returns once its reply has finished
     * (also on error, time-out, cancel() or a reply beyond MaxReplySize). Logs "Request
     * sent". Over HTTPS the camera's certificate is checked first: when it is refused,
     * nothing of the request is sent, and requests stop as after cancel(). The reply
     * belongs to the caller, who releases it with deleteLater(). @p qNam must not be null.
     * User information in @p paramUrl is taken as the credentials for this request
     * instead of the handler's, and is not sent in the URL.
     * Returns nullptr, having released the reply, when this handler was deleted while
     * the request waited: the caller must then return at once without touching it.
     */
    QNetworkReply *sendRequest(const QUrl &paramUrl, QNetworkAccessManager *qNam);

    /**
     * Reads every object of a group, in ascending index order, one map per object holding
     * only that object's own parameters. @p groupName is one of "Image", "Motion",
     * "EventServers", "Event" and "Event.*.Actions"; any other name logs
     * "Error: Groupname does not exist" and returns an empty list without a request.
     * A failed request is reported and its objects are left out.
     */
    QVector<strMap> getParams(const QString &groupName, QNetworkAccessManager *qNam);

    /**
     * Lists @p groupName on the camera and sends one remove request for each object found
     * (by its index token, in order of first appearance). A failed listing removes nothing.
     */
    void removeParams(const QString &groupName, QNetworkAccessManager *qNam);

    /// The number of distinct objects of a group, from one count request; 0 on failure.
    int getAmount(const QString &groupName, QNetworkAccessManager *qNam);

    /// The index tokens of the objects that removeParams() would remove from @p groupName,
    /// in order of first appearance, from one list request; empty when that request failed
    /// (reported by requestFailed()). Objects without a "Name" count too.
    QStringList removableObjects(const QString &groupName, QNetworkAccessManager *qNam);

    /// The scheme the camera of the last request asked for in its last login challenge.
    AuthenticationScheme authenticationScheme() const;

    /// The charset the camera reads its queries in, as its last parameter reply named it:
    /// "ISO-8859-1" or "UTF-8" (also before any reply, and for a name the library does
    /// not know). Names and values of change requests are percent-encoded in it.
    QString cameraCharset() const;
    /// Sets what cameraCharset() says until the camera's next reply, for a host that read
    /// the camera through another handler; a name the library does not know is UTF-8.
    void setCameraCharset(const QString &charset);

    /// Bound for one whole request, from sending to the end of its reply, in milliseconds;
    /// 0 means no bound of the library's own, a negative value sets DefaultRequestTimeout.
    void setRequestTimeout(int msecs);
    /// The bound set by setRequestTimeout() (DefaultRequestTimeout unless set), in milliseconds.
    int requestTimeout() const;

    /// Aborts the requests in flight and makes getParams() and removeParams() send no
    /// further request until resume().
    void cancel();
    /// Lets requests go again after cancel().
    void resume();
    /// True between cancel() and resume().
    bool isCancelled() const;

Q_SIGNALS:
    /// Emitted once for every request that failed; @p url carries no credentials.
    void requestFailed(const QString &url, const QString &error);
    /// Emitted when a login challenge shows a scheme other than authenticationScheme(),
    /// before any credentials are sent with it: a host may warn, or call cancel() to send
    /// none (the request then fails with "cancelled"). Not emitted when the request has no
    /// credentials to send.
    void authenticationSchemeChanged(HTTPRequestHandler::AuthenticationScheme scheme);

private:
    Q_DECLARE_PRIVATE(HTTPRequestHandler)
    const std::unique_ptr<HTTPRequestHandlerPrivate> d_ptr;
};

} // namespace Kestrune

#endif // KESTRUNE_HTTPREQUESTHANDLER_H
