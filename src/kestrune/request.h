#ifndef KESTRUNE_REQUEST_H
#define KESTRUNE_REQUEST_H

#include <QMap>
#include <QString>

#include "kestrune_global.h"

namespace Kestrune {

/**
 * Builders of the change requests that a replay sends.
 *
 * Each returns the complete URL text, "http://", @p ipAddress, the parameter CGI path and
 * the query, with one piece per map entry in key order. Keys and values are
 * percent-encoded (RFC 3986), so no text of the map can add a query item or change the
 * path. No credentials go in: the replay sets them on the URL just before sending.
 * The builders only compose text: they send nothing, keep no state and are thread-safe.
 */
namespace Request {

/// "?action=update&group=Image.I0.Appearance", then ".key=value" per entry.
KESTRUNE_EXPORT QString updateImageParams(const QMap<QString, QString> &imageMap, const QString &ipAddress);

/// Adds a TCP event server: "&EventServers.TCP.T.key=value" per entry.
KESTRUNE_EXPORT QString addEventServer(const QMap<QString, QString> &serverMap, const QString &ipAddress);

/// Adds an event: "&Event.E.key=value" per entry.
KESTRUNE_EXPORT QString addEvent(const QMap<QString, QString> &eventMap, const QString &ipAddress);

/// Adds an action to event index @p eventID: "&Event.E<id>.Actions.A.key=value" per entry.
KESTRUNE_EXPORT QString addActionToEvent(const QMap<QString, QString> &actionMap, int eventID, const QString &ipAddress);

/// Adds a motion window: "&Motion.M.key=value" per entry.
KESTRUNE_EXPORT QString addMotionWindow(const QMap<QString, QString> &windowMap, const QString &ipAddress);

} // namespace Request
} // namespace Kestrune

#endif // KESTRUNE_REQUEST_H
