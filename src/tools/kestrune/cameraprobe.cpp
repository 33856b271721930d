#include "cameraprobe.h"

#include <QSslSocket>
#include <QTcpSocket>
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

bool answersOtherScheme(const QString &address, bool https, int timeoutMs)
{
    if (!https) {
        QSslCertificate certificate;
        QString error;
        return fetchCertificate(address, timeoutMs, &certificate, &error);
    }
    const QUrl url(QLatin1String("http://") + address);
    QTcpSocket socket;
    socket.connectToHost(url.host(), quint16(url.port(443)));
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write("HEAD / HTTP/1.0\r\n\r\n");
    QByteArray answer;
    while (answer.size() < 5 && socket.waitForReadyRead(timeoutMs))
        answer += socket.read(5 - answer.size());
    socket.abort();
    return answer.startsWith("HTTP/");
}

} // namespace KestruneCli
