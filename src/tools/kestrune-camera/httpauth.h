#ifndef KESTRUNE_CAMERASIM_HTTPAUTH_H
#define KESTRUNE_CAMERASIM_HTTPAUTH_H

#include <QByteArray>
#include <QHash>
#include <QString>

// Checks the Authorization header of a request against the one account the
// camera has.
class HttpAuth
{
public:
    enum class Mode { None, Basic, Digest };

    static constexpr const char *defaultRealm = "kestrune-camera";

    // An empty nonce means a random one.
    HttpAuth(Mode mode, const QString &user, const QByteArray &password,
             const QByteArray &realm = defaultRealm, const QByteArray &nonce = QByteArray());

    Mode mode() const { return m_mode; }
    bool isAccepted(const QByteArray &authorization, const QByteArray &method) const;
    // The WWW-Authenticate value of a 401 reply.
    QByteArray challenge() const;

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
    bool basicAccepted(const QByteArray &credentials) const;
    bool digestAccepted(const QByteArray &authorization, const QByteArray &method) const;

    Mode m_mode;
    QString m_user;
    QByteArray m_password;
    QByteArray m_realm;
    QByteArray m_nonce;
};

#endif // KESTRUNE_CAMERASIM_HTTPAUTH_H
