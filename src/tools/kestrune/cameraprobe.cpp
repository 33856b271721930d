#include "cameraprobe.h"

#include <QSslSocket>
#include <QUrl>

namespace KestruneCli {

bool fetchCertificate(const QString &address, int timeoutMs, QSslCertificate *certificate, QString *error)
{
    const QUrl url(QLatin1String("https://") + address);
    QSslSocket socket;
    // The certificate is only looked at here; the caller decides whether to trust it.
    socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket.connectToHostEncrypted(url.host(), quint16(url.port(443)));
    if (!socket.waitForEncrypted(timeoutMs) || socket.peerCertificate().isNull()) {
        *error = socket.error() == QAbstractSocket::SocketTimeoutError
            ? QStringLiteral("camera did not answer in time")
            : QStringLiteral("no TLS handshake with the camera: %1").arg(socket.errorString());
        socket.abort();
        return false;
    }
    *certificate = socket.peerCertificate();
    socket.abort();
    return true;
}

} // namespace KestruneCli
