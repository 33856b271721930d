#ifndef KESTRUNE_PARAMCGI_P_H
#define KESTRUNE_PARAMCGI_P_H

// Not API: may change in any release.

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

#include "httpauthentication_p.h"
#include "kestrunetypes.h"
#include "tlscheck_p.h"

class QNetworkAccessManager;


namespace Kestrune {

/// The parameter CGI, on every camera at the same path.
inline constexpr char CgiPath[] = "/axis-cgi/admin/param.cgi";

/**
 * The camera's parameter CGI: the one place that sends a request to it and judges the
 * reply. Every caller, the controller's nested waits and the jobs alike, goes through a
 * CgiExchange, which keeps the request rules: a deadline for the whole request, a bound on
 * the reply, the library's own Basic or Digest login (the manager never sees a credential),
 * no redirects, and a change request never sent twice.
 */
namespace ParamCgi {

/// The largest reply body read whole (8 MiB); a longer one fails.
inline constexpr qint64 MaxReplySize = 8 * 1024 * 1024;
/// A list reply read line by line (a whole group of a large camera) may be of any length,
/// but no line may be longer than this (64 KiB), and no more than MaxStreamedSize is read.
inline constexpr qint64 MaxLineLength = 64 * 1024;
/// What a list reply read line by line may hold in all (512 MiB): the bound on what a
/// capture keeps from a camera that never stops talking.
inline constexpr qint64 MaxStreamedSize = 512 * 1024 * 1024;
/// What of a list reply read line by line waits in memory to be read (1 MiB).
inline constexpr qint64 StreamBuffer = 1024 * 1024;

/// "?action=list&group=<group>" after the CGI path.
QString listQuery(const QString &group);
/// "?action=remove&group=<group>.<token>" after the CGI path.
QString removeQuery(const QString &group, const QString &token);
/// "?action=remove&group=<path>" after the CGI path: one object by its dotted path.
QString removeQuery(const QString &path);

/// Text from outside in a query (a parameter's name or value): percent-encoded by RFC
/// 3986 from UTF-8. Fixed texts, group names, tokens and the address go in as they are.
QString encoded(const QString &text);
QString encoded(QByteArrayView utf8);

/// The charset a camera writes its replies in, and reads its queries in.
enum class Charset { Utf8, Latin1 };
/// The charset a reply's Content-Type names: ISO-8859-1 for "iso-8859-1" (and its
/// aliases), UTF-8 for "utf-8", for no charset and for one the library does not know.
Charset charsetOf(QNetworkReply *reply);
Charset charsetNamed(const QByteArray &contentType);
/// The charset of a name ("iso-8859-1", "UTF-8"), UTF-8 for one the library does not know.
Charset charsetFromName(const QString &name);
/// "ISO-8859-1" or "UTF-8", for messages.
QString charsetName(Charset charset);
/// A reply body in @p charset as UTF-8, the text every reader takes apart.
QByteArray toUtf8(const QByteArray &body, Charset charset);
/// Whether @p text can go to a camera that reads @p charset.
bool fits(const QString &text, Charset charset);
/**
 * @p query (a path and query as the builders write it: text from outside percent-encoded
 * from UTF-8) with that text percent-encoded in @p charset instead, so that a camera that
 * reads its queries in ISO-8859-1 gets a name back byte for byte. Returns false, leaving
 * @p query as it was, when a character does not fit; @p problem then says which, and in
 * which parameter.
 */
bool recoded(QString *query, Charset charset, QString *problem = nullptr);

/**
 * The CGI path and query of one add or update request, built one parameter at a time:
 * the only place that writes their text.
 */
class ChangeQuery
{
public:
    /// "?action=add&group=<group>&template=<template>", each parameter
    /// "&<group>.<letter>.<name>=<value>": the camera picks the new object's token.
    static ChangeQuery add(const QString &group, QLatin1String templateName, QChar tokenLetter);
    /// "?action=update", each parameter by its full name, "&<object>.<name>=<value>", so a
    /// value or a name may hold "." and "="; name the object with object().
    static ChangeQuery update();
    /// "?action=update&group=<group>", each parameter chained as ".<name>=<value>" (the
    /// first format's update of an image source).
    static ChangeQuery groupUpdate(const QString &group);

    /// The object whose parameters follow, by its dotted path ("Motion.M3").
    ChangeQuery &object(const QString &path);
    /// One parameter, name and value encoded.
    ChangeQuery &set(const QString &name, const QString &value);
    ChangeQuery &set(QByteArrayView name, QByteArrayView value);
    /// One reference: the value is a token, or "{T4}" in a plan, and stays readable.
    ChangeQuery &setToken(const QString &name, const QString &token);

    const QString &text() const { return m_text; }

private:
    explicit ChangeQuery(const QString &text, const QString &prefix);

    QString m_text;
    QString m_prefix;
};

/// True for the queries that change the camera (add, update, remove).
bool isChange(const QUrl &url);

/// Why a finished reply failed, typed where it is judged, with the text for people
/// (which starts with the stable phrase of the failure); None with an empty text when it
/// succeeded. @p body is the whole body; see HTTPRequestHandlerPrivate::replyFailure().
struct Verdict {
    Error error = Error::NoError;
    QString text;
};
Verdict judge(QNetworkReply *reply, const QByteArray &body, bool isChange);

/// The same, without the body's content checks, for a reply read line by line.
Verdict judgeStatus(QNetworkReply *reply, bool isChange);

/**
 * The lines of a list reply read as it arrives, within the bounds of one: no line longer
 * than MaxLineLength bytes (its line break not counted), no more than MaxStreamedSize bytes
 * in all. Only the line being read is held; each whole one goes to the caller at once.
 */
class ListingLines
{
public:
    using Sink = std::function<void(const QByteArray &line)>;

    /// Takes the next bytes of the reply; each line they end goes to @p sink, without its
    /// "\n". False, taking nothing of @p chunk, once a bound is passed: failure() says which.
    bool take(QByteArrayView chunk, const Sink &sink);
    /// The reply ended: its last line, when no line break ends it, goes to @p sink.
    void end(const Sink &sink);

    /// The bytes taken so far.
    qint64 size() const { return m_size; }
    /// Why take() refused; empty before that.
    const QString &failure() const { return m_failure; }

private:
    bool refuse(const QString &why);

    QByteArray m_partial;
    qint64 m_size = 0;
    QString m_failure;
};

/// @p url as reported to hosts: without user name and password, secret values masked.
QString safeUrl(const QUrl &url);

/// Text from a reply, at most @p length characters, printable ASCII only, for a message.
QString printableText(const QString &text, int length);
/// A dotted parameter name as the camera lists it; markup and spacing never stand in one.
bool isParameterName(const QString &name);

/// A login scheme as hosts see it.
AuthenticationScheme shownScheme(HttpChallenge::Scheme scheme);

} // namespace ParamCgi

/// How one camera takes the login: shared by every request to it, so that a request after
/// the first carries its Authorization at once.
struct CgiLogin {
    HttpLogin login;
    /// "scheme://host:port" whose login is known.
    QString origin;
    /// The charset of the camera's last parameter reply: its queries go in it too.
    ParamCgi::Charset charset = ParamCgi::Charset::Utf8;
};

/// Who a request goes to and how: what a Camera holds, copied into each exchange.
struct CgiTarget {
    QString scheme = QStringLiteral("http");
    QString address;
    QString userName;
    QString password;
    TlsCheck tls;
    int timeout = 30000;
    /// False: a camera that asks for Basic over plain HTTP gets no password (login refused).
    bool basicOverHttpAllowed = true;
    /// False: the connection closes once no request to the camera is in flight, with the
    /// reply to a job's last request.
    bool keepsConnection = true;
    std::shared_ptr<CgiLogin> login = std::make_shared<CgiLogin>();

    /// scheme://address<pathAndQuery>, without credentials.
    QString shownUrl(const QString &pathAndQuery) const;
    QUrl url(const QString &pathAndQuery) const;
};

/**
 * One request to the parameter CGI, from start() to exactly one finished(); no wait of
 * its own. The URL carries no credentials: they come from the target and go out only in
 * an Authorization header, after the camera asked for a login.
 */
class CgiExchange : public QObject
{
    Q_OBJECT

public:
    CgiExchange(QNetworkAccessManager *manager, const CgiTarget &target, const QUrl &url, QObject *parent = nullptr);
    ~CgiExchange() override;

    /// Reads the reply line by line into @p sink instead of whole (a list request of a whole
    /// group): no bound on the whole but MaxStreamedSize, each line at most MaxLineLength.
    void setLineSink(std::function<void(const QString &line)> sink);
    /// The job's last request: for a camera that keeps no connection, it asks the camera
    /// to close it after the reply (see send()).
    void setLastOfJob(bool last) { m_lastOfJob = last; }

    void start();
    /// Aborts the request: it finishes with @p why, or a text of its own kind when empty.
    void abort(const QString &why = QString());
    /// Lets a handler of loginSchemeChanged() say no: the request then sends no password.
    void refuseLogin() { m_loginRefusedByHost = true; }

    bool isFinished() const { return m_finished; }
    bool isChange() const { return m_change; }
    const QUrl &url() const { return m_url; }
    /// The scheme the camera's login now takes, as hosts see it.
    AuthenticationScheme loginScheme() const;
    /// The finished reply: still the exchange's (deleted with it) unless taken.
    QNetworkReply *reply() const { return m_reply; }
    QNetworkReply *takeReply();
    /// The verdict on the finished reply; for a reply read whole, its body is read here.
    ParamCgi::Verdict verdict();
    /// The body of a reply read whole (read by verdict()).
    const QByteArray &body() const { return m_body; }

Q_SIGNALS:
    /// A login challenge shows a scheme the camera did not ask for before; no password has
    /// gone out with it yet. A handler may call refuseLogin() or abort().
    void loginSchemeChanged();
    void finished();

private:
    void send();
    void replyFinished();
    void readLines();
    void takeLine(const QByteArray &line);
    /// A bound of a reply read line by line was passed: it fails with @p why, also when it
    /// ended with that very chunk.
    void failListing(const QString &why);
    void fail(Error error, const QString &why);
    bool refusesBasic() const;
    /// Whether the reply came over a connection the target's TLS check let through; if
    /// not, it is refused and ended.
    bool trusted();
    void finish();

    QNetworkAccessManager *m_manager;
    CgiTarget m_target;
    QUrl m_url;
    bool m_change;
    QByteArray m_requestTarget;
    bool m_hasCredentials;
    QTimer m_deadline;
    QPointer<QNetworkReply> m_reply;
    HttpChallenge::Scheme m_sentScheme = HttpChallenge::Scheme::None;
    bool m_answered = false;
    bool m_staleRetried = false;
    bool m_loginRefusedByHost = false;
    bool m_loginWindow = false; // loginSchemeChanged() is being emitted
    bool m_lastOfJob = false;
    bool m_trusted = false; // of the current reply
    bool m_finished = false;
    bool m_bodyRead = false;
    QByteArray m_body;
    std::function<void(const QString &)> m_sink;
    ParamCgi::ListingLines m_lines;
    // Of a reply read line by line: what the whole-body checks would have seen.
    QStringDecoder m_decoder{QStringDecoder::Utf8};
    bool m_binary = false;
    bool m_decoderChosen = false;
    bool m_listed = false;
    bool m_oddLines = false;
};

} // namespace Kestrune

#endif // KESTRUNE_PARAMCGI_P_H
