#ifndef KESTRUNE_CLI_CAMERAACCESS_H
#define KESTRUNE_CLI_CAMERAACCESS_H

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>

#include <Kestrune/kestrunetypes.h>

namespace Kestrune {
class Camera;
}

namespace KestruneCli {

struct Options;

// How the tool reaches one camera: its address, its login, whom it must be over HTTPS and
// the time-out, decided once from a camera's options, for a command on one camera and for
// every camera of an inventory alike; and what to tell the user when the camera cannot be
// used.
class CameraAccess
{
public:
    // Decides whom the camera must be over HTTPS: the certificate of --pin; else, without
    // --ca-file, the one in the file of known cameras, or with --trust-new the one it shows
    // now, recorded; else one that the system's authorities or --ca-file vouch for.
    // Returns ExitOk, or the status to end with and why in @p problem; what was recorded
    // for --trust-new in @p note.
    int setUp(const Options &options, QString *problem, QString *note);

    // The camera set up as decided: address, login, time-out and trust.
    void configure(Kestrune::Camera *camera) const;

    const QString &camera() const { return m_camera; }
    const QString &address() const { return m_address; }
    bool https() const { return m_https; }
    const QByteArray &pin() const { return m_pin; }
    const QList<QSslCertificate> &authorities() const { return m_authorities; }
    int timeoutMs() const { return m_timeoutMs; }

    // What to check after a failure of kind @p error with text @p text that stops the
    // camera, or an empty string. With @p probe, a camera that could not be reached is
    // asked whether it answers the other scheme (a short wait of its own).
    QString hint(Kestrune::Error error, const QString &text, bool probe) const;

    // The warning for a camera that asks for Basic authentication over plain HTTP, when
    // the scheme it asks for is one to warn of; else an empty string.
    QString basicWarning(Kestrune::AuthenticationScheme scheme) const;

private:
    QString otherSchemeHint() const;
    QString handshakeHint() const;
    QString certificateHint() const;

    QString m_camera;  // as given, for messages
    QString m_address; // HOST[:PORT]
    QString m_user;
    QString m_password;
    bool m_https = false;
    bool m_givenPin = false; // the pin is --pin's (or the inventory's pin=)
    QByteArray m_pin;
    QList<QSslCertificate> m_authorities;
    QString m_knownFile; // the file of known cameras that gave the pin
    int m_knownLine = 0;
    int m_timeoutMs = -1;
};

// The camera's entry in the file of known cameras: HOST:PORT, the port always written.
QString knownCameraKey(const QString &address);

} // namespace KestruneCli

#endif // KESTRUNE_CLI_CAMERAACCESS_H
