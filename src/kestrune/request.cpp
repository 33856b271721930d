#include "request.h"
#include "request_p.h"

#include <QUrl>

namespace Kestrune {

QByteArray Operation::pack(const strMap &parameters)
{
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

// The head of a change request and what each of its parameters starts with.
struct ChangeForm {
    QString query;
    QString piecePrefix;
};

ChangeForm changeForm(Kind kind, int eventIndex)
{
    const ObjectKind &descriptor = objectKind(kind);
    QString group = QLatin1String(descriptor.changeGroup);
    if (group.contains(QLatin1String("%1")))
        group = group.arg(eventIndex);

    ChangeForm form;
    form.query = QLatin1String(CgiPath);
    if (descriptor.addTemplate) {
        form.query += QLatin1String("?action=add&group=") + group + QLatin1String("&template=")
            + QLatin1String(descriptor.addTemplate);
        // Add parameters name the kind's letter, but no index: the camera picks it.
        form.piecePrefix = QLatin1Char('&') + group + QLatin1Char('.') + QLatin1Char(descriptor.tokenLetter)
            + QLatin1Char('.');
    } else {
        // An update chains its settings onto the group item.
        form.query += QLatin1String("?action=update&group=") + group;
        form.piecePrefix = QStringLiteral(".");
    }
    return form;
}

// Percent-encoded by RFC 3986, from UTF-8.
QString encoded(const QByteArray &utf8)
{
    return QString::fromLatin1(utf8.toPercentEncoding());
}

QString fullUrl(const QString &ipAddress, Kind kind, const strMap &map, int eventIndex = 0)
{
    return QLatin1String("http://") + ipAddress + changeQuery(kind, map, eventIndex);
}

} // namespace

QString changeQuery(Kind kind, const strMap &parameters, int eventIndex)
{
    ChangeForm form = changeForm(kind, eventIndex);
    for (auto iterator = parameters.constBegin(); iterator != parameters.constEnd(); ++iterator)
        form.query += form.piecePrefix + encoded(iterator.key().toUtf8()) + QLatin1Char('=') + encoded(iterator.value().toUtf8());
    return form.query;
}

QString changeQuery(const Operation &operation)
{
    if (operation.apply)
        return operation.apply->shownQuery(operation.step);
    if (operation.restore)
        return operation.restore->shownQuery(operation.object);
    ChangeForm form = changeForm(operation.kind, operation.eventIndex);
    const QByteArray &packed = operation.parameters;
    qsizetype start = 0;
    while (start < packed.size()) {
        const qsizetype keyEnd = packed.indexOf('\0', start);
        const qsizetype valueEnd = packed.indexOf('\0', keyEnd + 1);
        if (keyEnd < 0 || valueEnd < 0)
            break;
        form.query += form.piecePrefix + encoded(QByteArray::fromRawData(packed.constData() + start, keyEnd - start))
            + QLatin1Char('=') + encoded(QByteArray::fromRawData(packed.constData() + keyEnd + 1, valueEnd - keyEnd - 1));
        start = valueEnd + 1;
    }
    return form.query;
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
