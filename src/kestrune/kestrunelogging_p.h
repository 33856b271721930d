#ifndef KESTRUNE_LOGGING_H
#define KESTRUNE_LOGGING_H

#include <QLoggingCategory>

// The library's own messages; switch with QT_LOGGING_RULES="kestrune.debug=true".
// The fixed messages that hosts look for stay on the plain debug channel.
Q_DECLARE_LOGGING_CATEGORY(lcKestrune)

// Writes one of those fixed messages (category "default") with the message context hosts
// match on: the unit's name and the function's signature as they have always read,
// whatever this tree's file names, the build's flags or the compiler's spelling of a type
// (Qt 6 writes QVector as QList). Use as KESTRUNE_FIXED_DEBUG("config", "...")("text").
#define KESTRUNE_FIXED_DEBUG(unit, function) QMessageLogger("Tools/Kestrune/" unit, __LINE__, function).debug

#endif // KESTRUNE_LOGGING_H
