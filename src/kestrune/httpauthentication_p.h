#ifndef KESTRUNE_HTTPAUTHENTICATION_P_H
#define KESTRUNE_HTTPAUTHENTICATION_P_H

// Not API: may change in any release.

#include <QByteArray>
#include <QList>
#include <QString>

namespace Kestrune {

// One login challenge of a camera, read from the WWW-Authenticate fields of a 401.
struct HttpChallenge {
    enum class Scheme { None, Basic, Digest };

    Scheme scheme = Scheme::None; // None: no challenge the library can answer
    QByteArray realm;
    QByteArray nonce;
    QByteArray opaque;
    QByteArray algorithm; // as the camera named it; empty when it named none
    bool qopAuth = false; // Digest: qop "auth" offered (otherwise the old form without qop)
    bool stale = false;
    QString unsupported;  // with Scheme::None: what the camera asked for instead

    // Reads the values of all WWW-Authenticate fields of one reply (Qt joins them with
    // ", "). Digest with MD5 is taken before Basic.
    static HttpChallenge parse(const QByteArray &fields);
};

// How the library logs in to one camera: the scheme it asked for and, for Digest, the
// nonce it handed out, so that later requests carry their Authorization at once.
class HttpLogin
{
public:
    HttpChallenge::Scheme scheme() const { return m_challenge.scheme; }
    const HttpChallenge &challenge() const { return m_challenge; }

    // Takes the camera's newest challenge; the nonce count starts again.
    void learn(const HttpChallenge &challenge);
    void forget();

    // The Authorization value for one request, for GET of @p uri (the request target as
    // on the request line). User name and password go as UTF-8. Every call uses the next
    // nonce count and a fresh client nonce. Empty without a known scheme.
    QByteArray authorization(const QByteArray &method, const QByteArray &uri, const QString &user,
                             const QString &password);
    // The same, with a client nonce of the caller's: for checking the computation.
    QByteArray authorization(const QByteArray &method, const QByteArray &uri, const QString &user,
                             const QString &password, const QByteArray &cnonce);

private:
    HttpChallenge m_challenge;
    quint32 m_nonceCount = 0;
    // Digest's first hash, of the credentials it was computed for (shared copies, no new
    // copy of the password's text).
    QByteArray m_ha1;
    QString m_ha1User;
    QString m_ha1Password;
};

} // namespace Kestrune

#endif // KESTRUNE_HTTPAUTHENTICATION_P_H
