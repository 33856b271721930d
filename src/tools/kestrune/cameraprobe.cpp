#include "cameraprobe.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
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

bool asksForBasicLogin(const QString &address, int timeoutMs)
{
    // A manager of its own, so nobody answers the challenge.
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(QLatin1String("http://") + address
                                 + QLatin1String("/axis-cgi/admin/param.cgi?action=list&group=Image.I0.Appearance.Resolution")));
    request.setTransferTimeout(timeoutMs);
    QNetworkReply *reply = manager.get(request);
    if (!reply->isFinished()) {
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString challenge = QString::fromLatin1(reply->rawHeader("WWW-Authenticate"));
    delete reply;
    if (status != 401)
        return false;
    // The network stack answers with the strongest scheme offered: Basic only when
    // nothing better is.
    static const QRegularExpression basic(QStringLiteral("(^|,)\\s*basic(\\s|$)"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression other(QStringLiteral("(^|,)\\s*(digest|ntlm|negotiate)(\\s|$)"),
                                          QRegularExpression::CaseInsensitiveOption);
    return challenge.contains(basic) && !challenge.contains(other);
}

} // namespace KestruneCli
