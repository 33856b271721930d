#include "paramcgi_p.h"

#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrlQuery>

#include <algorithm>
#include <utility>

#include "reply_p.h"
#include "request_p.h"
#include "secrets.h"

namespace Kestrune {

namespace {

// Why the library aborted a reply, and the kind of it, for the verdict.
const char FailureProperty[] = "_kestrune_failure";
const char FailureKindProperty[] = "_kestrune_failure_kind";

// The body of a change request: empty, so the GET carries nothing. The network stack
// rewinds a body before it sends a request again on its own when the connection closed
// before the answer; refusing the rewind is what keeps it from sending a change twice
// behind the library's back. Login challenges never come here: the library answers them
// itself. A list request has no body: the network stack may send it again after a dropped
// connection (a few times at most, by its own bound), and it costs none of the upload
// machinery, about a sixth of what a request costs when the camera answers at once.
class SendGuard : public QIODevice
{
public:
    SendGuard() { open(QIODevice::ReadOnly); }

    bool isSequential() const override { return false; }
    qint64 size() const override { return 0; }
    bool reset() override { return false; }

protected:
    qint64 readData(char *, qint64) override { return 0; }
    qint64 writeData(const char *, qint64) override { return -1; }
};

// One place that sets up the library's requests.
QNetworkRequest cameraRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    // A camera that points elsewhere is not followed: the answer would be another host's.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The library answers login challenges itself: the network stack neither fills in
    // credentials from its cache nor sends the request again when a host's handler of
    // authenticationRequired() answers one of these replies; it finishes them with the 401.
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    return request;
}

// The request target as the network stack writes it on the request line, which Digest
// signs as its uri.
QByteArray requestTarget(const QUrl &url)
{
    QUrl::FormattingOptions format(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment | QUrl::FullyEncoded);
    QUrl copy = url;
    if (copy.path().isEmpty())
        copy.setPath(QStringLiteral("/"));
    else
        format |= QUrl::NormalizePathSegments;
    return copy.toEncoded(format);
}

ParamCgi::Verdict failed(Error error, const QString &text)
{
    return {error, text};
}

} // namespace

namespace ParamCgi {

QString listQuery(const QString &group)
{
    return QLatin1String(CgiPath) + QLatin1String("?action=list&group=") + group;
}

QString removeQuery(const QString &group, const QString &token)
{
    return removeQuery(group + QLatin1Char('.') + token);
}

QString removeQuery(const QString &path)
{
    return QLatin1String(CgiPath) + QLatin1String("?action=remove&group=") + path;
}

QString encoded(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString encoded(QByteArrayView utf8)
{
    return QString::fromLatin1(QByteArray::fromRawData(utf8.data(), utf8.size()).toPercentEncoding());
}

Charset charsetNamed(const QByteArray &contentType)
{
    for (const QByteArray &part : contentType.split(';')) {
        const QByteArray parameter = part.trimmed().toLower();
        if (!parameter.startsWith("charset="))
            continue;
        QByteArray name = parameter.mid(int(qstrlen("charset=")));
        if (name.size() >= 2 && name.startsWith('"') && name.endsWith('"'))
            name = name.mid(1, name.size() - 2);
        return charsetFromName(QString::fromLatin1(name));
    }
    return Charset::Utf8;
}

Charset charsetFromName(const QString &name)
{
    const QString lower = name.trimmed().toLower();
    for (const char *alias : {"iso-8859-1", "iso8859-1", "iso_8859-1", "latin1", "latin-1", "l1"}) {
        if (lower == QLatin1String(alias))
            return Charset::Latin1;
    }
    return Charset::Utf8;
}

Charset charsetOf(QNetworkReply *reply)
{
    return reply ? charsetNamed(reply->rawHeader("Content-Type")) : Charset::Utf8;
}

QString charsetName(Charset charset)
{
    return charset == Charset::Latin1 ? QStringLiteral("ISO-8859-1") : QStringLiteral("UTF-8");
}

QByteArray toUtf8(const QByteArray &body, Charset charset)
{
    if (charset == Charset::Utf8)
        return body;
    // Only a byte above 0x7f differs: a plain ASCII reply is returned as it came.
    const bool ascii = std::all_of(body.cbegin(), body.cend(), [](char c) { return uchar(c) < 0x80; });
    return ascii ? body : QString::fromLatin1(body).toUtf8();
}

bool fits(const QString &text, Charset charset)
{
    return charset == Charset::Utf8 || std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() <= 0xff; });
}

namespace {

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    return -1;
}

// The decoded name of the query item around @p position, for a message.
QString itemNameAt(const QString &query, qsizetype position)
{
    const qsizetype start = std::max(query.lastIndexOf(QLatin1Char('&'), position), query.lastIndexOf(QLatin1Char('?'), position)) + 1;
    qsizetype end = query.indexOf(QLatin1Char('='), start);
    if (end < 0 || end > position)
        end = position;
    return QUrl::fromPercentEncoding(QStringView(query).mid(start, end - start).toLatin1());
}

} // namespace

bool recoded(QString *query, Charset charset, QString *problem)
{
    if (charset == Charset::Utf8)
        return true;
    QString result;
    result.reserve(query->size());
    const qsizetype size = query->size();
    for (qsizetype i = 0; i < size;) {
        const QChar c = query->at(i);
        if (c != QLatin1Char('%') && c.unicode() < 0x80) {
            result += c;
            ++i;
            continue;
        }
        // A run of encoded bytes (or a raw character beyond ASCII, which QUrl would
        // encode as UTF-8) is one piece of text.
        const qsizetype start = i;
        QByteArray bytes;
        while (i < size) {
            const QChar d = query->at(i);
            if (d == QLatin1Char('%') && i + 2 < size && hexValue(query->at(i + 1)) >= 0 && hexValue(query->at(i + 2)) >= 0) {
                bytes += char(hexValue(query->at(i + 1)) * 16 + hexValue(query->at(i + 2)));
                i += 3;
            } else if (d.unicode() >= 0x80) {
                bytes += QString(d).toUtf8();
                ++i;
            } else {
                break;
            }
        }
        if (bytes.isEmpty()) {
            // A "%" that starts no escape stays as it is.
            result += c;
            ++i;
            continue;
        }
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        const QString text = decoder(bytes);
        if (decoder.hasError()) {
            // Not text of the builders': its bytes go as they are.
            result += QStringView(*query).mid(start, i - start);
            continue;
        }
        for (const QChar t : text) {
            if (t.unicode() > 0xff) {
                if (problem)
                    *problem = QStringLiteral("%1 holds \"%2\", which %3 cannot hold")
                                   .arg(printableText(itemNameAt(*query, start), 200), QString(t), charsetName(charset));
                return false;
            }
            result += QLatin1Char('%') + QString::number(t.unicode(), 16).toUpper().rightJustified(2, QLatin1Char('0'));
        }
    }
    *query = result;
    return true;
}

ChangeQuery::ChangeQuery(const QString &text, const QString &prefix)
    : m_text(QLatin1String(CgiPath) + text)
    , m_prefix(prefix)
{
}

ChangeQuery ChangeQuery::add(const QString &group, QLatin1String templateName, QChar tokenLetter)
{
    return ChangeQuery(QLatin1String("?action=add&group=") + group + QLatin1String("&template=") + templateName,
                       QLatin1Char('&') + group + QLatin1Char('.') + tokenLetter + QLatin1Char('.'));
}

ChangeQuery ChangeQuery::update()
{
    return ChangeQuery(QStringLiteral("?action=update"), QString());
}

ChangeQuery ChangeQuery::groupUpdate(const QString &group)
{
    return ChangeQuery(QLatin1String("?action=update&group=") + group, QStringLiteral("."));
}

ChangeQuery &ChangeQuery::object(const QString &path)
{
    m_prefix = QLatin1Char('&') + path + QLatin1Char('.');
    return *this;
}

ChangeQuery &ChangeQuery::set(const QString &name, const QString &value)
{
    m_text += m_prefix + encoded(name) + QLatin1Char('=') + encoded(value);
    return *this;
}

ChangeQuery &ChangeQuery::set(QByteArrayView name, QByteArrayView value)
{
    m_text += m_prefix + encoded(name) + QLatin1Char('=') + encoded(value);
    return *this;
}

ChangeQuery &ChangeQuery::setToken(const QString &name, const QString &token)
{
    m_text += m_prefix + encoded(name) + QLatin1Char('=') + token;
    return *this;
}

bool isChange(const QUrl &url)
{
    const QString action = QUrlQuery(url).queryItemValue(QStringLiteral("action"));
    return action == QLatin1String("add") || action == QLatin1String("update") || action == QLatin1String("remove");
}

QString safeUrl(const QUrl &url)
{
    return maskSecrets(QString::fromUtf8(url.toEncoded(QUrl::RemoveUserInfo)));
}

QString printableText(const QString &text, int length)
{
    QString shown = text.left(length);
    static const QRegularExpression unprintable(QStringLiteral("[^\\x20-\\x7e]"));
    shown.replace(unprintable, QStringLiteral("?"));
    return shown;
}

bool isParameterName(const QString &name)
{
    return std::none_of(name.begin(), name.end(), [](QChar c) {
        return c.isSpace() || c.category() == QChar::Other_Control || c == QLatin1Char('<') || c == QLatin1Char('>')
            || c == QLatin1Char('"');
    });
}

Verdict judgeStatus(QNetworkReply *reply, bool isChange)
{
    const QString refusal = TlsCheck::refusalOf(reply);
    if (!refusal.isEmpty())
        return failed(Error::CertificateRefused, refusal);
    const QString aborted = reply->property(FailureProperty).toString();
    if (!aborted.isEmpty())
        return failed(Error(reply->property(FailureKindProperty).toInt()), aborted);

    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusAttribute.toInt();
    // The reason phrase comes from the camera: keep it short and printable. Made only for
    // a failure: a request that went well costs no text.
    const auto httpText = [reply, status] {
        const QString reason = printableText(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString(), 80);
        return QStringLiteral("HTTP %1%2").arg(status).arg(reason.isEmpty() ? QString() : QLatin1Char(' ') + reason);
    };
    if (status >= 400) {
        if (status == 401 || status == 403)
            return failed(Error::LoginRefused, QStringLiteral("login refused (%1)").arg(httpText()));
        return failed(Error::HttpError, httpText());
    }

    switch (reply->error()) {
    case QNetworkReply::NoError:
        break;
    case QNetworkReply::ConnectionRefusedError:
        return failed(Error::CameraUnreachable, QStringLiteral("camera unreachable: connection refused"));
    case QNetworkReply::HostNotFoundError:
        return failed(Error::CameraUnreachable, QStringLiteral("camera unreachable: host not found"));
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        return failed(Error::CameraDidNotAnswer, QStringLiteral("camera did not answer in time"));
    case QNetworkReply::AuthenticationRequiredError:
        return failed(Error::LoginRefused, QStringLiteral("login refused"));
    case QNetworkReply::RemoteHostClosedError:
        if (isChange)
            return failed(Error::NetworkError,
                          QStringLiteral("network error: the camera closed the connection before it answered; it may have applied the request"));
        return failed(Error::NetworkError, QStringLiteral("network error: the camera closed the connection"));
    case QNetworkReply::ContentReSendError:
        // The network stack wanted to send the request again and was not let.
        if (isChange)
            return failed(Error::NetworkError, QStringLiteral("network error: the connection closed before the camera answered; "
                                                                   "not sent again, the camera may have applied it"));
        return failed(Error::NetworkError,
                      QStringLiteral("network error: the connection closed again and again before the camera answered"));
    default:
        return failed(Error::NetworkError,
                      QStringLiteral("network error: %1")
                          .arg(QString::fromLatin1(QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(reply->error()))));
    }

    // The parameter CGI answers 200 with a body, or a failure status. Anything else (a
    // redirect, 204, 304, an interim 1xx taken as the answer) did not do what was asked.
    if (status != 200) {
        if (!statusAttribute.isValid())
            return failed(Error::UnexpectedAnswer, QStringLiteral("unexpected answer: no HTTP status"));
        if (status >= 300 && status < 400) {
            const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
            if (target.isEmpty())
                return failed(Error::HttpError, QStringLiteral("%1: a redirect without a target").arg(httpText()));
            return failed(Error::HttpError, QStringLiteral("%1: redirected to %2, not followed")
                                                      .arg(httpText(), printableText(safeUrl(reply->url().resolved(target)), 200)));
        }
        return failed(Error::HttpError, httpText());
    }

    // A reply the parameter CGI did not write: a proxy's or a web server's page, binary
    // data. Taken for a reply, it would read as an empty group or a done change.
    if (reply->rawHeader("Content-Type").toLower().startsWith("text/html"))
        return failed(Error::UnexpectedAnswer, QStringLiteral("unexpected answer: a web page, not a parameter reply"));
    return {};
}

Verdict judge(QNetworkReply *reply, const QByteArray &body, bool isChange)
{
    const Verdict status = judgeStatus(reply, isChange);
    if (status.error != Error::NoError)
        return status;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(body);
    if (decoder.hasError() || text.contains(QChar(0)))
        return failed(Error::UnexpectedAnswer, QStringLiteral("unexpected answer: binary data, not a parameter reply"));

    const QStringList lines = Reply::lines(body);
    if (!isChange && body.isEmpty())
        return failed(Error::UnexpectedAnswer, QStringLiteral("unexpected answer: an empty reply"));
    if (!isChange) {
        // One odd line is skipped when the reply is read; a reply of nothing but odd lines
        // is no parameter list at all.
        bool oddLines = false;
        QString name;
        QString value;
        for (const QString &line : lines) {
            if (line.isEmpty())
                continue;
            if (line.startsWith(QLatin1Char('#')) || (Reply::splitLine(line, &name, &value) && isParameterName(name)))
                return {};
            oddLines = true;
        }
        return oddLines ? failed(Error::UnexpectedAnswer, QStringLiteral("unexpected answer: not a parameter list"))
                        : Verdict();
    }

    bool done = false;
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("# Error")) || line.startsWith(QLatin1String("# Request failed")))
            return failed(Error::CameraRefused, QStringLiteral("camera refused the request: %1").arg(maskSecrets(line).left(200)));
        const QString trimmed = line.trimmed();
        if (trimmed == QLatin1String("OK")
            || (trimmed.endsWith(QLatin1String(" OK")) && Reply::isToken(QStringView(trimmed).chopped(3))))
            done = true;
    }
    if (!done)
        return failed(Error::UnexpectedAnswer, QStringLiteral("unexpected answer: the camera did not say OK"));
    return {};
}

AuthenticationScheme shownScheme(HttpChallenge::Scheme scheme)
{
    switch (scheme) {
    case HttpChallenge::Scheme::Basic:
        return AuthenticationScheme::Basic;
    case HttpChallenge::Scheme::Digest:
        return AuthenticationScheme::Digest;
    case HttpChallenge::Scheme::None:
        break;
    }
    return AuthenticationScheme::Unknown;
}

} // namespace ParamCgi

namespace ParamCgi {

bool ListingLines::refuse(const QString &why)
{
    m_failure = why;
    m_partial.clear();
    return false;
}

bool ListingLines::take(QByteArrayView chunk, const Sink &sink)
{
    if (!m_failure.isEmpty())
        return false;
    if (chunk.size() > MaxStreamedSize - m_size)
        return refuse(QStringLiteral("unexpected answer: a list of more than %1 MiB").arg(MaxStreamedSize >> 20));
    m_size += chunk.size();
    const QString tooLong = QStringLiteral("unexpected answer: a line of more than %1 KiB").arg(MaxLineLength >> 10);
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = chunk.indexOf('\n', start);
        if (end < 0)
            break;
        const QByteArrayView piece = chunk.sliced(start, end - start);
        start = end + 1;
        if (m_partial.size() + piece.size() > MaxLineLength)
            return refuse(tooLong);
        if (m_partial.isEmpty()) {
            // Most lines come whole in one chunk: handed on without a copy.
            sink(QByteArray::fromRawData(piece.data(), piece.size()));
        } else {
            m_partial += piece;
            sink(std::exchange(m_partial, QByteArray()));
        }
    }
    if (m_partial.size() + (chunk.size() - start) > MaxLineLength)
        return refuse(tooLong);
    m_partial += chunk.sliced(start);
    return true;
}

void ListingLines::end(const Sink &sink)
{
    if (m_failure.isEmpty() && !m_partial.isEmpty())
        sink(std::exchange(m_partial, QByteArray()));
}

} // namespace ParamCgi

QString CgiTarget::shownUrl(const QString &pathAndQuery) const
{
    return scheme + QLatin1String("://") + address + pathAndQuery;
}

QUrl CgiTarget::url(const QString &pathAndQuery) const
{
    return QUrl(shownUrl(pathAndQuery), QUrl::TolerantMode);
}

CgiExchange::CgiExchange(QNetworkAccessManager *manager, const CgiTarget &target, const QUrl &url, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
    , m_target(target)
    , m_url(url)
{
    // User information in the URL names the credentials of this request; it is not sent.
    if (!m_url.userInfo().isEmpty()) {
        m_target.userName = m_url.userName(QUrl::FullyDecoded);
        m_target.password = m_url.password(QUrl::FullyDecoded);
        m_url.setUserInfo(QString());
    }
    m_change = ParamCgi::isChange(m_url);
    m_hasCredentials = !m_target.userName.isEmpty() || !m_target.password.isEmpty();
    m_requestTarget = requestTarget(m_url);
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this,
            [this] { fail(Error::CameraDidNotAnswer, QStringLiteral("camera did not answer in time")); });
}

CgiExchange::~CgiExchange()
{
    if (m_reply) {
        disconnect(m_reply, nullptr, this, nullptr);
        if (!m_reply->isFinished())
            m_reply->abort();
        m_reply->deleteLater();
    }
}

void CgiExchange::setLineSink(std::function<void(const QString &)> sink)
{
    m_sink = std::move(sink);
}

void CgiExchange::start()
{
    const QString origin = m_url.scheme() + QLatin1String("://") + m_url.host() + QLatin1Char(':')
        + QString::number(m_url.port(m_url.scheme() == QLatin1String("https") ? 443 : 80));
    CgiLogin &login = *m_target.login;
    if (login.origin != origin) {
        // What a host said of the charset before the first request stands.
        if (!login.origin.isEmpty())
            login.charset = ParamCgi::Charset::Utf8;
        login.login.forget();
        login.origin = origin;
    }
    // A camera that answers in ISO-8859-1 reads its queries in it too. A query that does
    // not fit goes as it is: every sender of the library checks its requests first.
    if (login.charset != ParamCgi::Charset::Utf8 && m_url.hasQuery()) {
        QString query = m_url.query(QUrl::FullyEncoded);
        if (ParamCgi::recoded(&query, login.charset)) {
            m_url.setQuery(query, QUrl::StrictMode);
            m_requestTarget = requestTarget(m_url);
        }
    }
    if (m_target.timeout > 0)
        m_deadline.start(m_target.timeout);
    send();
}

void CgiExchange::send()
{
    QNetworkRequest request = cameraRequest(m_url);
    m_target.tls.prepare(&request);
    // Taken by the manager when it opens the connection: idle, it closes soon after. After
    // a job's last request it is closed by the network thread before the reply is told
    // finished: the host may start another camera at once.
    if (!m_target.keepsConnection) {
        request.setAttribute(QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute, 0);
        if (m_lastOfJob)
            request.setRawHeader("Connection", "close");
    }
    HttpLogin &login = m_target.login->login;
    m_sentScheme = m_hasCredentials ? login.scheme() : HttpChallenge::Scheme::None;
    if (m_sentScheme == HttpChallenge::Scheme::Basic && refusesBasic())
        m_sentScheme = HttpChallenge::Scheme::None;
    if (m_sentScheme != HttpChallenge::Scheme::None)
        request.setRawHeader("Authorization", login.authorization("GET", m_requestTarget, m_target.userName, m_target.password));
    QNetworkReply *reply;
    if (m_change) {
        auto *guard = new SendGuard;
        reply = m_manager->sendCustomRequest(request, QByteArrayLiteral("GET"), guard);
        guard->setParent(reply);
    } else {
        reply = m_manager->get(request);
    }
    m_reply = reply;
    m_trusted = false;
    // A listing read as it arrives holds no more of it than this: the manager stops reading
    // from the camera while the lines before are parsed.
    if (m_sink)
        reply->setReadBufferSize(ParamCgi::StreamBuffer);
    // Connected before the event loop runs, so the check comes before the handshake ends.
    const TlsCheck check = m_target.tls;
    connect(reply, &QNetworkReply::sslErrors, reply, [check, reply](const QList<QSslError> &errors) {
        check.judge(reply, errors);
    });
    static const QString tooLarge = QStringLiteral("unexpected answer: a reply of more than %1 MiB").arg(ParamCgi::MaxReplySize >> 20);
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        // Before a byte of the answer is read: a reused connection may be another trust's.
        if (reply != m_reply || !trusted())
            return;
        if (!m_sink && reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > ParamCgi::MaxReplySize)
            fail(Error::UnexpectedAnswer, tooLarge);
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        if (reply != m_reply || !trusted())
            return;
        if (m_sink)
            readLines();
        else if (reply->bytesAvailable() > ParamCgi::MaxReplySize)
            fail(Error::UnexpectedAnswer, tooLarge);
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        if (reply == m_reply)
            replyFinished();
    });
    // Finished at once (a URL the manager cannot send): told from the event loop, as any other.
    if (reply->isFinished())
        QMetaObject::invokeMethod(this, [this, reply] {
            if (reply == m_reply && !m_finished)
                replyFinished();
        }, Qt::QueuedConnection);
}

void CgiExchange::readLines()
{
    QNetworkReply *reply = m_reply;
    // Aborted before a byte came (a refused certificate): nothing to read.
    if (!reply->isOpen())
        return;
    // Only the camera's list is read as lines: a challenge's or an error's page is dropped.
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) {
        reply->readAll();
        return;
    }
    if (!m_decoderChosen) {
        m_decoderChosen = true;
        if (ParamCgi::charsetOf(reply) == ParamCgi::Charset::Latin1)
            m_decoder = QStringDecoder(QStringDecoder::Latin1);
    }
    if (!m_lines.take(reply->readAll(), [this](const QByteArray &line) { takeLine(line); }))
        failListing(m_lines.failure());
}

void CgiExchange::failListing(const QString &why)
{
    // The rest of a reply that finished is read when it is told so: it fails all the same.
    if (m_reply->isFinished()) {
        if (m_reply->property(FailureProperty).isNull()) {
            m_reply->setProperty(FailureProperty, why);
            m_reply->setProperty(FailureKindProperty, int(Error::UnexpectedAnswer));
        }
        return;
    }
    fail(Error::UnexpectedAnswer, why);
}

void CgiExchange::takeLine(const QByteArray &line)
{
    // One decoder for the whole reply: a line ends at a byte that no UTF-8 sequence holds,
    // and an error, once seen, stays.
    const QString text = m_decoder(line);
    if (m_decoder.hasError() || text.contains(QChar(0)))
        m_binary = true;
    // Split at a lone "\r" too, and without the "\r" of "\r\n", as a whole reply is. Once one
    // line was a listing's, the reply is a list: the lines go to the sink unjudged.
    QString name;
    QString value;
    qsizetype start = 0;
    while (start <= text.size()) {
        qsizetype end = text.indexOf(QLatin1Char('\r'), start);
        if (end < 0)
            end = text.size();
        const QString piece = text.mid(start, end - start);
        start = end + 1;
        if (piece.isEmpty())
            continue;
        if (!m_listed) {
            if (piece.startsWith(QLatin1Char('#')) || (Reply::splitLine(piece, &name, &value) && ParamCgi::isParameterName(name)))
                m_listed = true;
            else
                m_oddLines = true;
        }
        m_sink(piece);
    }
}

void CgiExchange::replyFinished()
{
    QNetworkReply *reply = m_reply;
    // Neither read nor answered (a login challenge) unless it came where this exchange trusts.
    if (!trusted()) {
        finish();
        return;
    }
    if (m_sink && reply->property(FailureProperty).isNull()) {
        readLines();
        // The last line needs no line break.
        if (reply->property(FailureProperty).isNull())
            m_lines.end([this](const QByteArray &line) { takeLine(line); });
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // What the parameter CGI answers in, it reads in: learned from its own replies only.
    if (status == 200 && reply->property(FailureProperty).isNull()
        && reply->rawHeader("Content-Type").toLower().startsWith("text/plain"))
        m_target.login->charset = ParamCgi::charsetOf(reply);
    if (status != 401 || !reply->property(FailureProperty).isNull()) {
        finish();
        return;
    }

    // A login challenge: the camera applied nothing, so the request may go again.
    const HttpChallenge challenge = HttpChallenge::parse(reply->rawHeader("WWW-Authenticate"));
    if (challenge.scheme == HttpChallenge::Scheme::None) {
        reply->setProperty(FailureProperty, QStringLiteral("login refused: the camera asks for %1, which the library cannot answer")
                                                .arg(ParamCgi::printableText(challenge.unsupported, 200)));
        reply->setProperty(FailureKindProperty, int(Error::LoginRefused));
        finish();
        return;
    }
    if (challenge.scheme == HttpChallenge::Scheme::Basic && m_hasCredentials && refusesBasic()) {
        reply->setProperty(FailureProperty, QStringLiteral("login refused: the camera asks for Basic over plain HTTP, which "
                                                           "would send the password readable; use HTTPS"));
        reply->setProperty(FailureKindProperty, int(Error::LoginRefused));
        finish();
        return;
    }
    HttpLogin &login = m_target.login->login;
    const HttpChallenge::Scheme known = login.scheme();
    login.learn(challenge);
    if (!m_hasCredentials) {
        finish();
        return;
    }
    // One answer to a challenge and one retry with a new nonce; Basic credentials that
    // went out at once and were refused would only go out again unchanged.
    bool again = false;
    if (!m_answered && !(m_sentScheme == HttpChallenge::Scheme::Basic && challenge.scheme == HttpChallenge::Scheme::Basic))
        again = m_answered = true;
    else if (m_answered && challenge.stale && !m_staleRetried)
        again = m_staleRetried = true;
    if (!again) {
        finish();
        return;
    }
    if (challenge.scheme != known) {
        // Before any password goes out with this scheme: a host may still say no.
        const QPointer<CgiExchange> alive(this);
        m_loginWindow = true;
        Q_EMIT loginSchemeChanged();
        if (!alive || m_finished)
            return;
        m_loginWindow = false;
        if (m_loginRefusedByHost) {
            reply->setProperty(FailureProperty, QStringLiteral("cancelled before the login was answered"));
            reply->setProperty(FailureKindProperty, int(Error::Cancelled));
            finish();
            return;
        }
    }
    disconnect(reply, nullptr, this, nullptr);
    m_reply = nullptr;
    reply->deleteLater();
    send();
}

bool CgiExchange::trusted()
{
    // Once per reply: its connection does not change under it.
    if (!m_trusted)
        m_trusted = m_target.tls.accepts(m_reply);
    return m_trusted;
}

bool CgiExchange::refusesBasic() const
{
    return !m_target.basicOverHttpAllowed && m_url.scheme() == QLatin1String("http");
}

AuthenticationScheme CgiExchange::loginScheme() const
{
    return ParamCgi::shownScheme(m_target.login->login.scheme());
}

void CgiExchange::fail(Error error, const QString &why)
{
    if (!m_reply || m_reply->isFinished())
        return;
    m_reply->setProperty(FailureProperty, why);
    m_reply->setProperty(FailureKindProperty, int(error));
    m_reply->abort();
}

void CgiExchange::abort(const QString &why)
{
    if (m_finished)
        return;
    if (m_reply && !m_reply->isFinished()) {
        fail(Error::Cancelled, !why.isEmpty() ? why
                 : m_change ? QStringLiteral("cancelled before the camera answered; it may have applied the request")
                            : QStringLiteral("cancelled"));
        return;
    }
    // A reply that finished is told to this exchange next; only between a login
    // challenge and the answer to it does the exchange end here (the camera applied nothing).
    if (!m_loginWindow)
        return;
    if (m_reply && m_reply->property(FailureProperty).isNull()) {
        m_reply->setProperty(FailureProperty, why.isEmpty() ? QStringLiteral("cancelled before the login was answered") : why);
        m_reply->setProperty(FailureKindProperty, int(Error::Cancelled));
    }
    finish();
}

void CgiExchange::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    m_deadline.stop();
    Q_EMIT finished();
}

QNetworkReply *CgiExchange::takeReply()
{
    QNetworkReply *reply = m_reply;
    if (reply)
        disconnect(reply, nullptr, this, nullptr);
    m_reply = nullptr;
    return reply;
}

ParamCgi::Verdict CgiExchange::verdict()
{
    if (!m_reply)
        return {Error::Cancelled, QStringLiteral("cancelled")};
    if (!m_sink) {
        if (!m_bodyRead) {
            m_body = m_reply->isOpen() ? ParamCgi::toUtf8(m_reply->readAll(), ParamCgi::charsetOf(m_reply)) : QByteArray();
            m_bodyRead = true;
        }
        return ParamCgi::judge(m_reply, m_body, m_change);
    }
    const ParamCgi::Verdict status = ParamCgi::judgeStatus(m_reply, m_change);
    if (status.error != Error::NoError)
        return status;
    if (m_binary)
        return {Error::UnexpectedAnswer, QStringLiteral("unexpected answer: binary data, not a parameter reply")};
    if (m_lines.size() == 0)
        return {Error::UnexpectedAnswer, QStringLiteral("unexpected answer: an empty reply")};
    if (!m_listed && m_oddLines)
        return {Error::UnexpectedAnswer, QStringLiteral("unexpected answer: not a parameter list")};
    return {};
}

} // namespace Kestrune
