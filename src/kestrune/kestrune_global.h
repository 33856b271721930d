#ifndef KESTRUNE_GLOBAL_H
#define KESTRUNE_GLOBAL_H

#include <QMap>
#include <QString>
#include <QVector>

#include <Kestrune/kestrune_export.h>
#include <Kestrune/kestrune_version.h>

/// The Kestrune library: capture, replay and reset of a camera's configuration.
namespace Kestrune {

/// One camera object's parameters: short parameter name to value, ordered by name.
typedef QMap<QString, QString> strMap;

} // namespace Kestrune

#endif // KESTRUNE_GLOBAL_H
