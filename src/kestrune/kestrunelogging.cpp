/*
 * Defines the logging category that the header declares.
 */
#include "kestrunelogging_p.h"

// QtInfoMsg leaves debug messages off until a logging rule enables them.
Q_LOGGING_CATEGORY(lcKestrune, "kestrune", QtInfoMsg)
