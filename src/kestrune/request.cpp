#include "request.h"
#include "request_p.h"

#include <QUrl>

namespace Kestrune {
namespace Request {

namespace {

QString encoded(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString fullUrl(const QString &ipAddress, Kind kind, const strMap &map, int eventIndex = 0)
{
    return QLatin1String("http://") + ipAddress + changeQuery(kind, map, eventIndex);
}

} // namespace

QString changeQuery(Kind kind, const strMap &parameters, int eventIndex)
{
    const ObjectKind &descriptor = objectKind(kind);
    QString group = QLatin1String(descriptor.changeGroup);
    if (group.contains(QLatin1String("%1")))
        group = group.arg(eventIndex);

    QString query = QLatin1String(CgiPath);
    QString piecePrefix;
    if (descriptor.addTemplate) {
        query += QLatin1String("?action=add&group=") + group + QLatin1String("&template=")
            + QLatin1String(descriptor.addTemplate);
        // Add parameters name the kind's letter, but no index: the camera picks it.
        piecePrefix = QLatin1Char('&') + group + QLatin1Char('.') + QLatin1Char(descriptor.tokenLetter)
            + QLatin1Char('.');
    } else {
        // An update chains its settings onto the group item.
        query += QLatin1String("?action=update&group=") + group;
        piecePrefix = QStringLiteral(".");
    }
    for (auto iterator = parameters.constBegin(); iterator != parameters.constEnd(); ++iterator)
        query += piecePrefix + encoded(iterator.key()) + QLatin1Char('=') + encoded(iterator.value());
    return query;
}

QString updateImageParams(const QMap<QString, QString> &imageMap, const QString &ipAddress)
{
    return fullUrl(ipAddress, Kind::Image, imageMap);
}

QString addEventServer(const QMap<QString, QString> &serverMap, const QString &ipAddress)
{
    return fullUrl(ipAddress, Kind::EventServer, serverMap);
}

QString addEvent(const QMap<QString, QString> &eventMap, const QString &ipAddress)
{
    return fullUrl(ipAddress, Kind::Event, eventMap);
}

QString addActionToEvent(const QMap<QString, QString> &actionMap, int eventID, const QString &ipAddress)
{
    return fullUrl(ipAddress, Kind::Action, actionMap, eventID);
}

QString addMotionWindow(const QMap<QString, QString> &windowMap, const QString &ipAddress)
{
    return fullUrl(ipAddress, Kind::Motion, windowMap);
}

} // namespace Request
} // namespace Kestrune
