#ifndef KESTRUNE_CLI_CAMERAADDRESS_H
#define KESTRUNE_CLI_CAMERAADDRESS_H

#include <QString>

namespace KestruneCli {

// A camera address as the tool takes it: [http://|https://]HOST[:PORT].
struct CameraAddress {
    QString hostPort; // HOST[:PORT], without the scheme
    QString host;     // lower case; an IPv6 address in brackets
    int port = 0;     // the port given, or the scheme's
    bool https = false;
    bool portGiven = false; // the port was written out

    // The same for two spellings of one camera's socket: host and port, the scheme aside.
    QString key() const { return host + QLatin1Char(':') + QString::number(port); }
};

// Reads @p given into @p address; returns why it is no address, or an empty string.
QString parseCameraAddress(const QString &given, CameraAddress *address);

} // namespace KestruneCli

#endif // KESTRUNE_CLI_CAMERAADDRESS_H
