#ifndef KESTRUNE_TLSCHECK_P_H
#define KESTRUNE_TLSCHECK_P_H

// Not part of the Kestrune API.

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslError>
#include <QString>

class QNetworkReply;
class QNetworkRequest;

namespace Kestrune {

// Whom an HTTPS camera must be to get a request: the camera's certificate is judged
// during the handshake, before a single byte of a request (and so no credential) is sent.
// Requests of another trust do not share that connection, and each reply is checked again
// before it is read.
class TlsCheck
{
public:
    // The authorities trusted in place of the system's; empty for the system's.
    void setCaCertificates(const QList<QSslCertificate> &certificates) { m_caCertificates = certificates; }
    QList<QSslCertificate> caCertificates() const { return m_caCertificates; }
    // The SHA-256 digest of the one certificate to accept; empty for none.
    void setPinnedCertificate(const QByteArray &sha256) { m_pin = sha256; }
    QByteArray pinnedCertificate() const { return m_pin; }

    // Puts the trusted authorities on an HTTPS request.
    void prepare(QNetworkRequest *request) const;
    // Judges the handshake of @p reply when it reports @p errors: ignores them for the
    // pinned certificate, otherwise leaves them standing, which ends the request, and
    // keeps the reason for refusalOf().
    void judge(QNetworkReply *reply, const QList<QSslError> &errors) const;

    // Whether @p reply came over a connection this check let through: its certificate the
    // pinned one, or judged by these authorities. If not, the reply is refused as judge()
    // refuses a handshake, and ended.
    bool accepts(QNetworkReply *reply) const;

    // Why the certificate of a finished @p reply was refused, or an empty string. The
    // text starts with "certificate refused: " and names the certificate's subject and
    // SHA-256 fingerprint; for a handshake that failed before any certificate was judged
    // (a protocol version or ciphers refused), it says so instead.
    static QString refusalOf(const QNetworkReply *reply);

    // "sha256:AB:CD:...", as openssl x509 -noout -fingerprint -sha256 prints it.
    static QString fingerprintText(const QByteArray &sha256);

private:
    static void refuse(QNetworkReply *reply, const QSslCertificate &certificate, const QString &reasons);

    QList<QSslCertificate> m_caCertificates;
    QByteArray m_pin;
};

} // namespace Kestrune

#endif // KESTRUNE_TLSCHECK_P_H
