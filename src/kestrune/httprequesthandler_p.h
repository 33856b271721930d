#ifndef KESTRUNE_HTTPREQUESTHANDLER_P_H
#define KESTRUNE_HTTPREQUESTHANDLER_P_H

// Not API: may change in any release.

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVector>

#include <functional>

#include <QNetworkReply>

#include "httpauthentication_p.h"
#include "paramcgi_p.h"
#include "httprequesthandler.h"
#include "objectkinds_p.h"
#include "tlscheck_p.h"

class QEventLoop;

namespace Kestrune {

class HandlerRun;

class HTTPRequestHandlerPrivate
{
public:
    struct ObjectRef {
        QString token;       // object index token, such as "M3"
        QString actionToken; // for actions: the action's token, such as "A2"
    };

    explicit HTTPRequestHandlerPrivate(HTTPRequestHandler *handler);

    static HTTPRequestHandlerPrivate *get(HTTPRequestHandler *handler) { return handler->d_func(); }

    /// The start of a URL with the credentials in its text: scheme, user information, address.
    QString buildHttpPrefix() const;
    /// The URL of a request on the camera in force now: @p pathAndQuery starts with the
    /// CGI path. The credentials are set on the URL, not written into its text.
    QUrl requestUrl(const QString &pathAndQuery) const;
    /// The same URL as shown to hosts: without credentials.
    QString shownUrl(const QString &pathAndQuery) const;
    /// The camera of the next request, as the parameter-CGI layer takes it.
    CgiTarget target() const;

    QUrl listUrl(const QString &groupParameter) const;
    /// Sends a list request and reads its reply line by line into @p sink, bounded per line
    /// and in all as the parameter-CGI layer bounds it, not by the whole reply's cap.
    /// Returns false (and reports) when it failed; the lines of a failed reply may have
    /// reached @p sink.
    bool fetchListLines(const QString &groupParameter, QNetworkAccessManager *qNam,
                        std::function<void(const QString &line)> sink);
    /// sendRequest(), the nested wait included; with @p lineSink the reply is read line by
    /// line and judged into @p verdict.
    QNetworkReply *exchange(const QUrl &url, QNetworkAccessManager *qNam, std::function<void(const QString &line)> lineSink,
                            ParamCgi::Verdict *verdict);
    void reportFailure(const QUrl &url, const QString &failure);
    /// Writes the line sendRequest() writes for each request ("Request sent"), with its context.
    static void logRequestSent();
    /// Tells @p exchange's login scheme as @p handler's, to @p context; once the handler is
    /// cancelled the exchange answers no further challenge. @p attached: whether the run
    /// that started it still holds the handler.
    static void forwardLoginScheme(HTTPRequestHandler *handler, CgiExchange *exchange, QObject *context,
                                   std::function<bool()> attached);

    /**
     * Why a finished reply counts as failed, or an empty string when it succeeded.
     *
     * A network error or an HTTP status of 400 or more is a failure, and so is a body the
     * parameter CGI does not write: a web page, binary data, or, for a list request
     * (@p isChange false), a line that is neither a parameter nor a "#" comment. An
     * "# Error" body of a list request only means the group is empty. For a remove, add or
     * update request (@p isChange true) a line starting with "# Error" or
     * "# Request failed" is the camera's refusal, and a body without an "OK" line fails.
     * Any status other than 200 fails (a 3xx names where it pointed), and so does an empty
     * list reply: the parameter CGI always writes a body.
     * The texts start with a stable phrase: "camera unreachable", "camera did not answer",
     * "login refused", "HTTP <status>", "camera refused the request",
     * "unexpected answer", "certificate refused", "network error" or "cancelled". A
     * refused certificate is named by its subject and SHA-256 fingerprint, and why it was
     * refused.
     */
    static QString replyFailure(QNetworkReply *reply, const QByteArray &body, bool isChange);
    /// Releases a reply the library is done with: deleteLater(), then its deletion at once,
    /// so a long run of requests inside one call does not pile up finished replies.
    static void release(QNetworkReply *reply);
    /// The body of a finished reply as UTF-8, read in the charset its Content-Type names
    /// (UTF-8 where it names none); empty for one that was aborted (a time-out).
    static QByteArray replyBody(QNetworkReply *reply);
    /// Aborts the requests in flight, each failing with @p why (or a text of its own kind).
    void abortInFlight(const QString &why);
    /// The objects a count reply of a group lists, by their tokens, in order of appearance.
    static QVector<ObjectRef> findObjects(const QString &groupName, const QStringList &lines);

    // The first format's capture of one kind (getParams()): its count request, the listings
    // of objects its reply calls for, in token order, and what each listing keeps.
    struct ObjectListing {
        QString group; // the listing's group parameter
        QString token; // the object's token; an action listing's: its event's
    };
    struct ListedObject {
        strMap parameters;
        QString failure; // why it cannot be kept (it lists no parameter that can be stored)
    };
    static QString countGroup(const QString &groupName);
    static QVector<ObjectListing> objectListings(const QString &groupName, const QStringList &countLines);
    /// Why the listing of an object lists no parameter at all, or an empty string.
    static QString emptyListingFailure(const QString &listed, const QStringList &lines);
    static QVector<ListedObject> listedObjects(const QString &groupName, const ObjectListing &listing,
                                               const QStringList &lines);
    // The tokens a removal of the group takes from its listing, each once, in order.
    static QStringList removalTokens(const QString &groupName, const QStringList &lines);

    HTTPRequestHandler *const q_ptr;
    QString m_ip;
    QString m_userName;
    QString m_password;
    QString m_scheme = QStringLiteral("http");
    TlsCheck m_tls;
    int m_requestTimeout = HTTPRequestHandler::DefaultRequestTimeout;
    bool m_cancelled = false;
    // How the camera of the last request takes the login.
    std::shared_ptr<CgiLogin> m_login = std::make_shared<CgiLogin>();
    QList<QPointer<CgiExchange>> m_inFlight; // one per nested wait
    QList<HandlerRun *> m_runs;               // one per run waiting, innermost last

    // The operations as runs of requests. Each queues its steps on @p run; what it reads
    // goes to the pointers given, which must outlive the run.
    /// getParams(): the count, then each object's listing.
    void queueParams(HandlerRun *run, const QString &groupName, QVector<strMap> *params);
    /// removeParams(): the listing, then each removal.
    void queueRemoval(HandlerRun *run, const QString &groupName);
    /// fetchList() of a reply that finished (null when it was not sent): true with its
    /// lines; a failure other than cancel()'s is reported. @p alive goes false when a
    /// handler of the report deleted this handler.
    bool takeList(const QUrl &url, QNetworkReply *reply, const QString &groupParameter, QStringList *lines,
                  bool object, bool *alive);

private:
    Q_DECLARE_PUBLIC(HTTPRequestHandler)
};

/// The library's waits in progress on this thread, innermost last. A run goes on only
/// while no wait begun after its own is running, as a call that blocked would.
class WaitScope
{
public:
    explicit WaitScope(HandlerRun *run = nullptr);
    ~WaitScope();
    WaitScope(const WaitScope &) = delete;
    WaitScope &operator=(const WaitScope &) = delete;
    static bool isInnermost(const HandlerRun *run);
};

/**
 * A run of requests of the handler in one wait: each step one exchange, the next started
 * from the finished() of the one before, so that an operation of many requests
 * (getParams(), removeParams(), a capture, a reset) waits once. What each step's end does
 * is what the operation did after sendRequest() returned, in the same order; it may put
 * more steps first (the listings a count calls for).
 */
class HandlerRun
{
public:
    struct Step {
        /// The request, made when it is sent (from the credentials in force then).
        std::function<QUrl()> url;
        /// Once it finished, with its reply (still the run's; null when it was not sent,
        /// the handler being cancelled). False when the handler went away meanwhile.
        std::function<bool(QNetworkReply *reply)> done;
        /// A removal is not sent once the handler is cancelled; a listing neither.
        bool skipsWhenCancelled = true;
        /// Reads the reply line by line into it, as fetchListLines() does, instead of whole;
        /// done() then finds the verdict in streamedVerdict().
        std::function<void(const QString &line)> lineSink;
    };

    HandlerRun(HTTPRequestHandlerPrivate *d, QNetworkAccessManager *manager);
    ~HandlerRun();
    HandlerRun(const HandlerRun &) = delete;
    HandlerRun &operator=(const HandlerRun &) = delete;

    void append(Step step) { m_steps.append(std::move(step)); }
    /// Puts @p steps before the rest, in their order: sent next.
    void putFirst(QList<Step> steps);
    /// Sends every step and returns once all are done; false when the handler went away
    /// (then nothing of it may be touched).
    bool exec();
    /// The handler goes: nothing of it is touched any more, and the wait ends.
    void detach();
    /// In done() of a step read line by line: the verdict on its reply.
    const ParamCgi::Verdict &streamedVerdict() const { return m_streamed; }

private:
    friend class WaitScope;
    void sendNext();
    bool finished();
    /// Goes on after a later wait that held it back returned.
    void resume();
    void end();

    HTTPRequestHandlerPrivate *m_d;
    QNetworkAccessManager *const m_manager;
    QList<Step> m_steps;
    Step m_current;
    QPointer<CgiExchange> m_exchange;
    QPointer<QNetworkReply> m_released;
    ParamCgi::Verdict m_streamed;
    // The receiver of the exchanges' signals, so that detach() can cut them.
    QObject m_context;
    QEventLoop *m_loop = nullptr;
    bool m_starting = false;
    bool m_doneWhileStarting = false;
    bool m_ended = false;
    // Its request ended while a later wait ran: it goes on once that wait returned.
    bool m_deferred = false;
};

} // namespace Kestrune

#endif // KESTRUNE_HTTPREQUESTHANDLER_P_H
