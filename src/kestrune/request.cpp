#include "request.h"

#include <QUrl>

namespace Kestrune {
namespace Request {

namespace {

const QLatin1String CgiPath("/axis-cgi/admin/param.cgi");

QString encoded(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString build(const QString &ipAddress, const QString &head, const QString &piecePrefix, const strMap &map)
{
    QString updateString = QLatin1String("http://") + ipAddress + CgiPath + head;
    for (auto iterator = map.constBegin(); iterator != map.constEnd(); ++iterator)
        updateString += piecePrefix + encoded(iterator.key()) + QLatin1Char('=') + encoded(iterator.value());
    // Queued by the thousand for a replay: no spare capacity from the appends.
    updateString.squeeze();
    return updateString;
}

} // namespace

QString updateImageParams(const QMap<QString, QString> &imageMap, const QString &ipAddress)
{
    return build(ipAddress, QStringLiteral("?action=update&group=Image.I0.Appearance"), QStringLiteral("."), imageMap);
}

QString addEventServer(const QMap<QString, QString> &serverMap, const QString &ipAddress)
{
    return build(ipAddress, QStringLiteral("?action=add&group=EventServers.TCP&template=tcp_config"),
                 QStringLiteral("&EventServers.TCP.T."), serverMap);
}

QString addEvent(const QMap<QString, QString> &eventMap, const QString &ipAddress)
{
    return build(ipAddress, QStringLiteral("?action=add&group=Event&template=event"), QStringLiteral("&Event.E."), eventMap);
}

QString addActionToEvent(const QMap<QString, QString> &actionMap, int eventID, const QString &ipAddress)
{
    const QString id = QString::number(eventID);
    return build(ipAddress, QLatin1String("?action=add&group=Event.E") + id + QLatin1String(".Actions&template=tcpaction"),
                 QLatin1String("&Event.E") + id + QLatin1String(".Actions.A."), actionMap);
}

QString addMotionWindow(const QMap<QString, QString> &windowMap, const QString &ipAddress)
{
    return build(ipAddress, QStringLiteral("?action=add&group=Motion&template=motion"), QStringLiteral("&Motion.M."), windowMap);
}

} // namespace Request
} // namespace Kestrune
