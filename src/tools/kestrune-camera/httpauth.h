#ifndef KESTRUNE_CAMERASIM_HTTPAUTH_H
#define KESTRUNE_CAMERASIM_HTTPAUTH_H

#include <QByteArray>
#include <QHash>
#include <QString>

#include <deque>
#include <functional>

// Checks the Authorization header of a request against the one account the
// camera has. Digest nonces are the camera's own, each with a lifetime, a
// number of uses and the nonce counts already seen, so a header is good for
// one request only.
class HttpAuth
{
public:
    enum class Mode { None, Basic, Digest };
    // Stale: the credentials were right but the nonce is used up; the client
    // may retry at once with a fresh one.
    enum class Verdict { Accepted, Refused, Stale };

    static constexpr const char *defaultRealm = "kestrune-camera";
    static constexpr qint64 defaultNonceLifetimeMs = 300 * 1000;
    static constexpr int defaultNonceUses = 1000;
    // Nonces remembered at most; an older one counts as used up.
    static constexpr int rememberedNonces = 4096;
    // How far below the highest count seen a count may come late, for
    // clients that send on several connections at once.
    static constexpr quint64 countWindow = 32;

    // A non-empty nonce is taken as one the camera handed out just now.
    HttpAuth(Mode mode, const QString &user, const QByteArray &password,
             const QByteArray &realm = defaultRealm, const QByteArray &nonce = QByteArray());

    Mode mode() const { return m_mode; }
    void setNonceLifetime(qint64 milliseconds) { m_nonceLifetimeMs = milliseconds; }
    void setNonceUses(int uses) { m_nonceUses = uses; }
    // False: Digest as older cameras ask for it, without qop, so a header carries no count
    // and the response is MD5(HA1:nonce:HA2).
    void setDigestQop(bool qop) { m_qop = qop; }
    // Milliseconds on a monotonic clock; for tests.
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }

    // TARGET is the request target exactly as in the request line; a Digest
    // header must name it as its uri.
    Verdict check(const QByteArray &authorization, const QByteArray &method, const QByteArray &target);
    // The WWW-Authenticate value of a 401 reply; a Digest challenge carries
    // a fresh nonce.
    QByteArray challenge(bool stale = false);
    // A Digest challenge whatever the mode, for the faults that need one.
    QByteArray digestChallenge(bool stale);
    // Ends the life of the nonce a Digest header carries, if it is ours.
    void expireNonce(const QByteArray &authorization);

    // The user name a header claims, for the log; empty when it names none.
    // Never any part of the password.
    QString claimedUser(const QByteArray &authorization) const;
    // The fields of a Digest header, quoted strings unquoted.
    static QHash<QByteArray, QByteArray> digestFields(const QByteArray &authorization);
    static QByteArray md5Hex(const QByteArray &data);
    // Takes as long for every pair of the same lengths.
    static bool sameBytes(const QByteArray &a, const QByteArray &b);

    static bool parseMode(const QString &text, Mode *mode);

private:
    struct Nonce
    {
        qint64 issued = 0;
        int uses = 0;
        quint64 highestCount = 0;
        quint64 seen = 0; // bit i: highestCount - i was used
        bool expired = false;
    };

    bool basicAccepted(const QByteArray &credentials) const;
    Verdict digestVerdict(const QByteArray &authorization, const QByteArray &method, const QByteArray &target);
    QByteArray newNonce();
    void remember(const QByteArray &nonce);
    bool isOurs(const QByteArray &nonce) const;
    QByteArray signature(const QByteArray &serial) const;

    Mode m_mode;
    QString m_user;
    QByteArray m_password;
    QByteArray m_realm;
    QByteArray m_secret;
    quint64 m_serial = 0;
    QHash<QByteArray, Nonce> m_nonces;
    std::deque<QByteArray> m_nonceOrder; // oldest first
    qint64 m_nonceLifetimeMs = defaultNonceLifetimeMs;
    int m_nonceUses = defaultNonceUses;
    bool m_qop = true;
    std::function<qint64()> m_clock;
};

#endif // KESTRUNE_CAMERASIM_HTTPAUTH_H
