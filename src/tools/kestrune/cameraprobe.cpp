#include "cameraprobe.h"

#include <QRandomGenerator>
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

QString offeredTlsVersion(const QString &address, int timeoutMs)
{
    // A TLS 1.2 client hello without the extension that offers newer versions: a server
    // answers with the version it takes, up to 1.2. Plain RSA and ECDHE ciphers of every
    // version, so that an old server finds one.
    QByteArray body = QByteArray::fromHex("0303");
    QByteArray random(32, '\0');
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(random.data()), 8);
    body += random;
    body += '\0'; // no session to resume
    const QByteArray ciphers = QByteArray::fromHex("c02fc030c02bc02c009c009dc013c014c009c00a002f0035000a");
    body += char(ciphers.size() >> 8) + QByteArray(1, char(ciphers.size() & 0xff)) + ciphers;
    body += QByteArray::fromHex("0100"); // no compression
    // Supported groups and point formats, without which ECDHE is not chosen.
    const QByteArray extensions = QByteArray::fromHex("000a00080006001d00170018000b00020100");
    body += char(extensions.size() >> 8) + QByteArray(1, char(extensions.size() & 0xff)) + extensions;
    QByteArray handshake = QByteArray::fromHex("01");
    handshake += char(body.size() >> 16) + QByteArray(1, char((body.size() >> 8) & 0xff)) + QByteArray(1, char(body.size() & 0xff));
    handshake += body;
    QByteArray record = QByteArray::fromHex("160301");
    record += char(handshake.size() >> 8) + QByteArray(1, char(handshake.size() & 0xff)) + handshake;

    const QUrl url(QLatin1String("https://") + address);
    QTcpSocket socket;
    socket.connectToHost(url.host(), quint16(url.port(443)));
    if (!socket.waitForConnected(timeoutMs))
        return QString();
    socket.write(record);
    // The record header, the handshake header and the server hello's version.
    QByteArray answer;
    while (answer.size() < 11 && socket.waitForReadyRead(timeoutMs))
        answer += socket.read(11 - answer.size());
    socket.abort();
    if (answer.size() < 11 || answer.at(0) != 0x16 || answer.at(5) != 0x02)
        return QString();
    switch ((quint8(answer.at(9)) << 8) | quint8(answer.at(10))) {
    case 0x0300:
        return QStringLiteral("SSL 3.0");
    case 0x0301:
        return QStringLiteral("TLS 1.0");
    case 0x0302:
        return QStringLiteral("TLS 1.1");
    case 0x0303:
        return QStringLiteral("TLS 1.2");
    default:
        return QString();
    }
}

} // namespace KestruneCli
