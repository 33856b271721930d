/*
 * Settles how one camera is reached and how its certificate is judged, and words the advice when
 * that fails. setUp() comes first: it copies the options and, for HTTPS, takes the first source of
 * trust that applies, in the order given pin, CA file, recorded fingerprint, newly fetched
 * certificate. configure() hands the outcome to a Kestrune::Camera, while hint() and
 * basicWarning() read the same members to explain an error or warn about the password. m_givenPin
 * and m_knownFile remember where a pin came from, so that certificateHint() can name it.
 */
#include "cameraaccess.h"

#include <QCryptographicHash>
#include <QFile>
#include <QUrl>

#include <Kestrune/camera.h>

#include "cameraprobe.h"
#include "cli.h"
#include "knowncameras.h"

namespace KestruneCli {

// Gives one camera one key however its address is spelled: "Cam.example" becomes
// "cam.example:443". Entries are stored and looked up under this text, so a change to its form
// would leave recorded cameras unfound.
QString knownCameraKey(const QString &address)
{
    const QUrl url(QLatin1String("https://") + address);
    // QUrl::host() drops the brackets of an IPv6 address. They are put back so that the port stays
    // distinct, as in "[::1]:8443".
    const QString host = url.host().contains(QLatin1Char(':')) ? u'[' + url.host() + u']' : url.host();
    return host.toLower() + QLatin1Char(':') + QString::number(url.port(443));
}

// Returns an exit code. The problem is filled on failure, the note only when a new certificate has
// been recorded.
int CameraAccess::setUp(const Options &options, QString *problem, QString *note)
{
    m_camera = options.camera;
    m_address = options.address;
    m_user = options.user;
    m_password = options.password;
    m_https = options.https;
    m_timeoutMs = options.timeoutMs;
    // Over plain HTTP the warning for Basic authentication is all there is to it.
    if (!m_https)
        return ExitOk;
    // A given pin ends the search: with both options set, the CA file is not even opened.
    if (!options.pin.isEmpty()) {
        m_pin = options.pin;
        m_givenPin = true;
        return ExitOk;
    }
    if (!options.caFile.isEmpty()) {
        QFile file(options.caFile);
        if (!file.open(QIODevice::ReadOnly)) {
            *problem = QStringLiteral("--ca-file %1: %2").arg(printable(options.caFile), file.errorString());
            return ExitBadInput;
        }
        m_authorities = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
        // fromData() reports no error for text without certificates, it just returns an empty
        // list. Passing that on would make configure() skip the authorities without a word.
        if (m_authorities.isEmpty()) {
            *problem = QStringLiteral("--ca-file %1: holds no PEM certificate").arg(printable(options.caFile));
            return ExitBadInput;
        }
        return ExitOk;
    }

    KnownCameras known(KnownCameras::defaultPath());
    QString error;
    // A failed load stops here. Treating the camera as unknown instead could let --trust-new
    // accept a certificate that differs from the recorded one.
    if (!known.load(&error)) {
        *problem = printable(error);
        return ExitBadInput;
    }
    const QString key = knownCameraKey(m_address);
    // A recorded fingerprint wins over --trust-new, so a changed certificate is refused until the
    // user deletes the old line. File and line number are kept for that advice.
    if (const QByteArray recorded = known.fingerprint(key); !recorded.isEmpty()) {
        m_pin = recorded;
        m_knownFile = known.path();
        m_knownLine = known.lineNumber(key);
        return ExitOk;
    }
    // With neither pin nor authorities set, configure() leaves the certificate check to what
    // Kestrune::Camera does by itself.
    if (!options.trustNew)
        return ExitOk;

    // Only the handshake, once per camera not yet known; it waits for that camera alone.
    QSslCertificate certificate;
    // Zero or a negative timeout means 30 seconds here.
    if (!fetchCertificate(m_address, m_timeoutMs > 0 ? m_timeoutMs : 30000, &certificate, &error)) {
        *problem = QStringLiteral("%1: %2").arg(m_camera, error);
        return ExitCameraProblem;
    }
    const QByteArray sha256 = certificate.digest(QCryptographicHash::Sha256);
    // Recorded before it is used: if the entry cannot be added, the run ends without a pin rather
    // than trusting a certificate for this run alone.
    if (!known.add(key, sha256, &error)) {
        *problem = printable(error);
        return ExitBadInput;
    }
    *note = QStringLiteral("trusting %1 from now on: certificate %2 for \"%3\", recorded in %4")
                .arg(m_camera, formatFingerprint(sha256), printable(certificate.subjectDisplayName()),
                     printable(known.path()));
    // The very certificate seen, so a different one in the next handshake is refused.
    m_pin = sha256;
    return ExitOk;
}

void CameraAccess::configure(Kestrune::Camera *camera) const
{
    camera->setAddress(m_address);
    camera->setCredentials(m_user, m_password);
    // Negative means not set and keeps the camera object's own timeout. Zero is passed on,
    // although the probes here replace it with their default.
    if (m_timeoutMs >= 0)
        camera->setRequestTimeout(m_timeoutMs);
    // The scheme is not set for plain HTTP, so the object passed in must still have its default
    // one.
    if (!m_https)
        return;
    camera->setScheme(QStringLiteral("https"));
    if (!m_pin.isEmpty())
        camera->setPinnedCertificate(m_pin);
    if (!m_authorities.isEmpty())
        camera->setCaCertificates(m_authorities);
}

// An empty result means there is no advice to give. With probe false, neither otherSchemeHint()
// nor handshakeHint() is called, so the camera is not contacted again for a hint.
QString CameraAccess::hint(Kestrune::Error error, const QString &text, bool probe) const
{
    using Error = Kestrune::Error;
    switch (error) {
    case Error::LoginRefused:
        return QStringLiteral("check --user and the password (see 'kestrune --help')");
    case Error::CertificateRefused:
        // Both kinds of failure share one error code and differ only in this opening text. If its
        // wording changes where it is produced, failed handshakes would get the certificate advice
        // instead.
        if (text.startsWith(QLatin1String("certificate refused: the TLS handshake failed")))
            return probe ? handshakeHint()
                         : QStringLiteral("no TLS connection that is accepted could be made with the camera; nothing was sent to it");
        return certificateHint();
    case Error::CameraUnreachable:
    case Error::CameraDidNotAnswer:
        // A camera that answers the other scheme is plainly on, so that finding replaces the
        // general advice.
        if (const QString other = probe ? otherSchemeHint() : QString(); !other.isEmpty())
            return other;
        return QStringLiteral("check the address %1 and that the camera is on").arg(m_camera);
    case Error::NetworkError:
        // No answer in HTTP at all: perhaps the camera speaks the other scheme.
        return probe ? otherSchemeHint() : QString();
    default:
        return QString();
    }
}

QString CameraAccess::basicWarning(Kestrune::AuthenticationScheme scheme) const
{
    // Basic authentication puts the password on the wire readable by anyone on the path.
    if (m_https || m_password.isEmpty() || scheme != Kestrune::AuthenticationScheme::Basic)
        return QString();
    return QStringLiteral("warning: %1 asks for Basic authentication over plain HTTP: the password crosses the network "
                          "readable by anyone on the path. Use --camera https://%2 if the camera offers HTTPS.")
        .arg(m_camera, m_address);
}

// When the camera answers the other scheme than the one tried, the way to reach it.
QString CameraAccess::otherSchemeHint() const
{
    // Caps the extra wait for a hint at 5 seconds: a timeout of 20000 becomes 5000, 300 stays 300,
    // and an unset one becomes 5000.
    if (!answersOtherScheme(m_address, m_https, qBound(1, m_timeoutMs > 0 ? m_timeoutMs : 5000, 5000)))
        return QString();
    return QStringLiteral("%1 answers %2: try --camera %3://%1")
        .arg(m_address, QLatin1String(m_https ? "plain HTTP" : "HTTPS"), QLatin1String(m_https ? "http" : "https"));
}

// Why no TLS connection could be made: a plain HTTP camera, or what the camera offers.
QString CameraAccess::handshakeHint() const
{
    // Asked first because a camera speaking plain HTTP fails the handshake too, and its TLS
    // version would then say nothing useful.
    if (QString hint = otherSchemeHint(); !hint.isEmpty())
        return hint;
    const QString version = offeredTlsVersion(m_address, qBound(1, m_timeoutMs > 0 ? m_timeoutMs : 5000, 5000));
    // This version is itself accepted, so the refusal must lie in the ciphers or signatures. The
    // comparison needs the exact text offeredTlsVersion() returns.
    if (version == QLatin1String("TLS 1.2"))
        return QStringLiteral("the camera offers TLS 1.2 only with ciphers or signatures that are refused as unsafe; "
                              "nothing was sent to the camera");
    if (!version.isEmpty())
        return QStringLiteral("the camera offers only %1, which is refused: TLS 1.2 or newer is needed (turn it on "
                              "in the camera or update its firmware); nothing was sent to the camera")
            .arg(version);
    return QStringLiteral("no TLS connection that is accepted could be made with the camera; nothing was sent to it");
}

QString CameraAccess::certificateHint() const
{
    // Set only when setUp() found the fingerprint already recorded, which makes a mismatch a
    // change since then and calls for the stronger warning.
    if (!m_knownFile.isEmpty()) {
        return QStringLiteral("WARNING: the certificate of %1 is not the one recorded in %2 (line %3). Someone may be "
                              "posing as the camera, or it got a new certificate. If you know that it did, delete "
                              "line %3 of %2 and run again with --trust-new.")
            .arg(m_camera, printable(m_knownFile))
            .arg(m_knownLine);
    }
    if (m_givenPin)
        return QStringLiteral("the camera's certificate is not the one --pin names; nothing was sent to it");
    // Reached when neither a recorded nor a given pin was in force, for instance when the
    // certificate does not lead to an authority from --ca-file.
    return QStringLiteral("nothing was sent to the camera. If it made its own certificate, compare the fingerprint "
                          "above with the one the camera shows, then run again with --trust-new or --pin; if a "
                          "site authority issued it, give that authority with --ca-file");
}

} // namespace KestruneCli
