#include "tlscheck_p.h"

#include <QCryptographicHash>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QUrl>

#include "kestrunelogging_p.h"

namespace Kestrune {

namespace {

const char refusalProperty[] = "_kestrune_certificateRefusal";

// Text from a certificate is the camera's: printable, and short.
QString clean(QString text)
{
    for (QChar &c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char('?');
    }
    return text.size() > 200 ? text.left(197) + QLatin1String("...") : text;
}

QString subjectOf(const QSslCertificate &certificate)
{
    QStringList parts;
    for (const QByteArray &attribute : certificate.subjectInfoAttributes()) {
        for (const QString &value : certificate.subjectInfo(attribute))
            parts.append(QString::fromLatin1(attribute) + QLatin1Char('=') + value);
    }
    return parts.isEmpty() ? QStringLiteral("(empty)") : clean(parts.join(QLatin1String(", ")));
}

QString issuerOf(const QSslCertificate &certificate)
{
    const QStringList names = certificate.issuerInfo(QSslCertificate::CommonName);
    return clean(names.isEmpty() ? certificate.issuerDisplayName() : names.join(QLatin1String(", ")));
}

QString namesOf(const QSslCertificate &certificate)
{
    QStringList names;
    const auto alternatives = certificate.subjectAlternativeNames();
    for (auto it = alternatives.cbegin(); it != alternatives.cend(); ++it) {
        if (it.key() == QSsl::DnsEntry || it.key() == QSsl::IpAddressEntry)
            names.append(it.value());
    }
    if (names.isEmpty())
        names = certificate.subjectInfo(QSslCertificate::CommonName);
    return names.isEmpty() ? QStringLiteral("no name") : clean(names.join(QLatin1String(", ")));
}

QString dateOf(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'"));
}

// What is wrong with the certificate, in the words of its owner's side.
QString reasonFor(const QSslError &error, const QSslCertificate &certificate, const QString &host)
{
    switch (error.error()) {
    case QSslError::SelfSignedCertificate:
        return QStringLiteral("it is self-signed and no trusted authority vouches for it");
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::CertificateUntrusted:
        return QStringLiteral("its issuer \"%1\" is not a trusted authority").arg(issuerOf(certificate));
    case QSslError::HostNameMismatch:
        return QStringLiteral("it is made for %1, not for %2").arg(namesOf(certificate), clean(host));
    case QSslError::CertificateExpired:
        return QStringLiteral("it expired on %1").arg(dateOf(certificate.expiryDate()));
    case QSslError::CertificateNotYetValid:
        return QStringLiteral("it is not valid before %1").arg(dateOf(certificate.effectiveDate()));
    case QSslError::CertificateRevoked:
        return QStringLiteral("it has been revoked");
    default:
        return error.errorString();
    }
}

} // namespace

QString TlsCheck::fingerprintText(const QByteArray &sha256)
{
    return QLatin1String("sha256:") + QString::fromLatin1(sha256.toHex(':').toUpper());
}

void TlsCheck::prepare(QNetworkRequest *request) const
{
    if (request->url().scheme() != QLatin1String("https"))
        return;
    QSslConfiguration configuration = request->sslConfiguration();
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // A manager reuses a connection of the same scheme, host, port and verify name, whatever
    // the request's own TLS settings say: the verify name keeps the connections of one trust
    // apart from another's, so that a request goes only where its own check let it.
    if (!m_pin.isEmpty()) {
        // No authority at all: every handshake then reports errors, so judge() sees each
        // certificate and lets only the pinned one through.
        configuration.setCaCertificates({});
        // No DNS name nor address is this long without a dot: the name the certificate is
        // checked against is not used with a pin, and the camera is not told it.
        request->setPeerVerifyName(QLatin1String("pinned-") + QString::fromLatin1(m_pin.toHex()));
        configuration.setSslOption(QSsl::SslOptionDisableServerNameIndication, true);
    } else if (!m_caCertificates.isEmpty()) {
        configuration.setCaCertificates(m_caCertificates);
        // The host itself: the certificate is checked against the same name as without one,
        // on connections apart from those of the system's authorities.
        request->setPeerVerifyName(request->url().host());
    }
    request->setSslConfiguration(configuration);
}

bool TlsCheck::accepts(QNetworkReply *reply) const
{
    // Nothing of the camera's to trust before its answer starts; a refusal is told already.
    if (reply->url().scheme() != QLatin1String("https") || !reply->property(refusalProperty).isNull()
        || !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        return true;
    const QSslConfiguration configuration = reply->sslConfiguration();
    const QSslCertificate certificate = configuration.peerCertificate();
    QString reason;
    if (!m_pin.isEmpty()) {
        if (!certificate.isNull() && certificate.digest(QCryptographicHash::Sha256) == m_pin)
            return true;
        reason = QStringLiteral("it is not the pinned certificate %1").arg(fingerprintText(m_pin));
    } else if (!m_caCertificates.isEmpty()) {
        // Judged by these authorities at the handshake of the connection it came on.
        if (configuration.caCertificates() == m_caCertificates)
            return true;
        reason = QStringLiteral("its connection was not checked against the trusted authorities");
    } else {
        return true;
    }
    refuse(reply, certificate, reason);
    return false;
}

void TlsCheck::refuse(QNetworkReply *reply, const QSslCertificate &certificate, const QString &reasons)
{
    const QString refusal = QStringLiteral("certificate refused: %1; subject \"%2\", fingerprint %3")
                                .arg(reasons, subjectOf(certificate), fingerprintText(certificate.digest(QCryptographicHash::Sha256)));
    qCDebug(lcKestrune) << "TLS check of" << reply->url().toDisplayString(QUrl::RemoveUserInfo) << "failed:" << refusal;
    reply->setProperty(refusalProperty, refusal);
    // Ended here, so that no handler of the host's that ignores TLS errors on the
    // manager can let the request go on.
    if (!reply->isFinished())
        reply->abort();
}

void TlsCheck::judge(QNetworkReply *reply, const QList<QSslError> &errors) const
{
    QSslCertificate certificate = reply->sslConfiguration().peerCertificate();
    if (certificate.isNull() && !errors.isEmpty())
        certificate = errors.first().certificate();
    const QByteArray sha256 = certificate.digest(QCryptographicHash::Sha256);

    QStringList reasons;
    if (!m_pin.isEmpty()) {
        // The pinned certificate stands for itself, whoever issued it and whatever it names.
        if (!certificate.isNull() && sha256 == m_pin) {
            reply->ignoreSslErrors(errors);
            return;
        }
        reasons.append(QStringLiteral("it is not the pinned certificate %1").arg(fingerprintText(m_pin)));
    } else {
        const QString host = reply->url().host();
        for (const QSslError &error : errors) {
            const QString reason = reasonFor(error, certificate, host);
            if (!reasons.contains(reason))
                reasons.append(reason);
        }
    }
    refuse(reply, certificate, reasons.join(QLatin1String("; ")));
}

QString TlsCheck::refusalOf(const QNetworkReply *reply)
{
    const QString refusal = reply->property(refusalProperty).toString();
    if (!refusal.isEmpty())
        return refusal;
    // No connection the checks could accept: an old protocol version, ciphers or signatures
    // that are refused. As with a refused certificate, nothing was sent, and every further
    // request would meet the same.
    if (reply->error() == QNetworkReply::SslHandshakeFailedError)
        return QStringLiteral("certificate refused: the TLS handshake failed (%1); nothing was sent")
            .arg(clean(reply->errorString()));
    return QString();
}

} // namespace Kestrune
