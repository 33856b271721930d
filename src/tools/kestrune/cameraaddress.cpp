/*
 * Splits typed text in one pass: an optional scheme is cut off, the rest is divided into host and
 * port views, each is checked character by character, and the host is then normalised. The result
 * is written only after the last check, so a rejected text leaves the caller's struct untouched.
 */
#include "cameraaddress.h"

#include <QHostAddress>

namespace KestruneCli {

QString parseCameraAddress(const QString &given, CameraAddress *address)
{
    QString rest = given;
    bool https = false;
    const qsizetype schemeEnd = rest.indexOf(QLatin1String("://"));
    if (schemeEnd >= 0) {
        const QString scheme = rest.left(schemeEnd).toLower();
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
            return QStringLiteral("the scheme is http:// or https://, not '%1'").arg(rest.left(schemeEnd + 3));
        https = scheme == QLatin1String("https");
        rest = rest.mid(schemeEnd + 3);
        if (rest.endsWith(QLatin1Char('/')))
            rest.chop(1);
    }
    // A host name, an IPv4 address or a bracketed IPv6 address, and an optional port;
    // by hand rather than by a pattern, as an inventory checks one per line.
    const QString noAddress = QStringLiteral("'%1' is no [https://]HOST[:PORT]").arg(given);
    // An unclosed bracket gives -1 + 1 = 0 and a leading colon gives 0, both refused below; -1
    // means no port. "fe80::1" without brackets splits into "fe80" and "::1", which fails as a
    // port.
    const qsizetype hostEnd = rest.startsWith(QLatin1Char('[')) ? rest.indexOf(QLatin1Char(']')) + 1 : rest.indexOf(QLatin1Char(':'));
    // Both views point into rest, so rest must not change while they are in use.
    const QStringView hostText = QStringView(rest).left(hostEnd < 0 ? rest.size() : hostEnd);
    const QStringView portText = QStringView(rest).mid(hostText.size());
    // ASCII only, so letters and digits of other scripts are refused.
    const auto isAlnum = [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
    };
    if (hostText.isEmpty() || hostEnd == 0)
        return noAddress;
    if (hostText.front() == QLatin1Char('[')) {
        if (hostText.size() < 3)
            return noAddress;
        for (const QChar c : hostText.mid(1, hostText.size() - 2)) {
            if (!isAlnum(c) && c != QLatin1Char(':') && c != QLatin1Char('.'))
                return noAddress;
        }
    } else {
        if (!isAlnum(hostText.front()) || !isAlnum(hostText.back()))
            return noAddress;
        for (const QChar c : hostText) {
            if (!isAlnum(c) && c != QLatin1Char('.') && c != QLatin1Char('-'))
                return noAddress;
        }
    }
    if (!portText.isEmpty()) {
        // The size includes the colon: one to five digits, so toInt() below cannot overflow and
        // 99999 is left to the range check.
        if (portText.front() != QLatin1Char(':') || portText.size() < 2 || portText.size() > 6)
            return noAddress;
        for (const QChar c : portText.mid(1)) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return noAddress;
        }
    }
    const int number = portText.isEmpty() ? (https ? 443 : 80) : portText.mid(1).toInt();
    if (number < 1 || number > 65535)
        return QStringLiteral("'%1' is no [https://]HOST[:PORT]: the port is a number from 1 to 65535").arg(given);
    QString host = hostText.toString().toLower();
    // One spelling per IP address, so that "[::1]" and "[0::1]" are one camera.
    if (host.startsWith(QLatin1Char('['))) {
        const QHostAddress ip(host.mid(1, host.size() - 2));
        if (ip.protocol() != QAbstractSocket::IPv6Protocol)
            return QStringLiteral("'%1' is no [https://]HOST[:PORT]: '%2' is no IPv6 address").arg(given, host);
        host = QLatin1Char('[') + ip.toString() + QLatin1Char(']');
    } else if (host.front().isDigit() && host.back().isDigit()) {
        const QHostAddress ip(host);
        if (ip.protocol() == QAbstractSocket::IPv4Protocol)
            host = ip.toString();
    }
    // Keeps the case and IP spelling as typed, unlike host.
    address->hostPort = rest;
    address->host = host;
    address->port = number;
    address->https = https;
    address->portGiven = !portText.isEmpty();
    return QString();
}

} // namespace KestruneCli
