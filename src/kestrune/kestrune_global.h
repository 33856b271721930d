#ifndef KESTRUNE_GLOBAL_H
#define KESTRUNE_GLOBAL_H

#include <QMap>
#include <QString>
#include <QVector>

#include "kestrune_export.h"

/// The Kestrune library: capture, replay and reset of a camera's configuration.
namespace Kestrune {

/// One camera object's parameters: short parameter name to value, ordered by name.
typedef QMap<QString, QString> strMap;

} // namespace Kestrune

#endif // KESTRUNE_GLOBAL_H
