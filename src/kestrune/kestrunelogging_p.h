#ifndef KESTRUNE_LOGGING_H
#define KESTRUNE_LOGGING_H

#include <QLoggingCategory>

// The library's own messages; switch with QT_LOGGING_RULES="kestrune.debug=true".
// The fixed messages that hosts look for stay on the plain debug channel.
Q_DECLARE_LOGGING_CATEGORY(lcKestrune)

#endif // KESTRUNE_LOGGING_H
