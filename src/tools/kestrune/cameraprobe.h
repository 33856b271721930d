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

} // namespace KestruneCli

#endif // KESTRUNE_CLI_CAMERAPROBE_H
