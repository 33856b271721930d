#ifndef KESTRUNE_CLI_CAMERAPROBE_H
#define KESTRUNE_CLI_CAMERAPROBE_H

#include <QSslCertificate>
#include <QString>

namespace KestruneCli {

// Looks at a camera before an operation, sending no credentials.

// The certificate that the HTTPS camera at @p address ("HOST[:PORT]", port 443 by
// default) presents. Only the handshake is made, without judging the certificate, and
// nothing is sent over it. False, with @p error set, when no certificate came within
// @p timeoutMs.
bool fetchCertificate(const QString &address, int timeoutMs, QSslCertificate *certificate, QString *error);

// Whether the camera at @p address answers the other scheme than the one that failed:
// a TLS handshake after plain HTTP failed (@p https false), an HTTP status line after
// HTTPS failed. Sends no credentials, and no request to the parameter interface.
bool answersOtherScheme(const QString &address, bool https, int timeoutMs);

// The TLS version the camera at @p address picks when offered anything up to TLS 1.2
// ("TLS 1.0", "TLS 1.1", "TLS 1.2", "SSL 3.0"), for saying why a handshake failed; an
// empty string when it does not say. Only a hello is sent, the connection then closed.
QString offeredTlsVersion(const QString &address, int timeoutMs);

} // namespace KestruneCli

#endif // KESTRUNE_CLI_CAMERAPROBE_H
