/*
 * Composes the text of add and update requests. Both changeQuery() overloads take their head from
 * changeForm(), where the kind's descriptor decides between add and update, and then append the
 * parameters, from a map or from packed bytes. The exported builders go through fullUrl(), which
 * puts the scheme and host in front.
 */
#include "request.h"
#include "request_p.h"


namespace Kestrune {

QByteArray Operation::pack(const strMap &parameters)
{
    // Each value ends with a NUL too, the last included, so an empty value stays distinct from a
    // missing one: A=1, B= packs as A, NUL, 1, NUL, B, NUL, NUL.
    QByteArray packed;
    for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it) {
        packed += it.key().toUtf8();
        packed += '\0';
        packed += it.value().toUtf8();
        packed += '\0';
    }
    return packed;
}

namespace Request {

namespace {

// The head of a change request for one object of @p kind; its parameters follow.
ParamCgi::ChangeQuery changeForm(Kind kind, int eventIndex)
{
    const ObjectKind &descriptor = objectKind(kind);
    QString group = QLatin1String(descriptor.changeGroup);
    // Only a group with a placeholder takes the event index; calling arg() without one would make
    // Qt print a warning.
    if (group.contains(QLatin1String("%1")))
        group = group.arg(eventIndex);
    // Add parameters name the kind's letter, but no index: the camera picks it. An update
    // chains its settings onto the group item.
    if (descriptor.addTemplate)
        return ParamCgi::ChangeQuery::add(group, QLatin1String(descriptor.addTemplate), QLatin1Char(descriptor.tokenLetter));
    return ParamCgi::ChangeQuery::groupUpdate(group);
}

QString fullUrl(const QString &ipAddress, Kind kind, const strMap &map, int eventIndex = 0)
{
    return QLatin1String("http://") + ipAddress + changeQuery(kind, map, eventIndex);
}

} // namespace

QString changeQuery(Kind kind, const strMap &parameters, int eventIndex)
{
    ParamCgi::ChangeQuery query = changeForm(kind, eventIndex);
    // QMap iterates in key order, so equal maps give the same text.
    for (auto iterator = parameters.constBegin(); iterator != parameters.constEnd(); ++iterator)
        query.set(iterator.key(), iterator.value());
    return query.text();
}

QString changeQuery(Kind kind, const QByteArray &packed, int eventIndex)
{
    ParamCgi::ChangeQuery query = changeForm(kind, eventIndex);
    qsizetype start = 0;
    // Each round takes one pair. For A, NUL, 1, NUL, keyEnd is 1, valueEnd is 3 and the next start
    // is 4, which ends the loop.
    while (start < packed.size()) {
        const qsizetype keyEnd = packed.indexOf('\0', start);
        const qsizetype valueEnd = packed.indexOf('\0', keyEnd + 1);
        // A pair lacking either NUL ends the loop; the pairs before it stay in the query.
        if (keyEnd < 0 || valueEnd < 0)
            break;
        // The views point into packed, so no key or value is copied to make them.
        query.set(QByteArrayView(packed.constData() + start, keyEnd - start),
                  QByteArrayView(packed.constData() + keyEnd + 1, valueEnd - keyEnd - 1));
        start = valueEnd + 1;
    }
    return query.text();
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
    // Of these builders only this one passes an event index, which fills the placeholder in the
    // action group.
    return fullUrl(ipAddress, Kind::Action, actionMap, eventID);
}

QString addMotionWindow(const QMap<QString, QString> &windowMap, const QString &ipAddress)
{
    return fullUrl(ipAddress, Kind::Motion, windowMap);
}

} // namespace Request
} // namespace Kestrune
