#include "kestrunelogging.h"

Q_LOGGING_CATEGORY(lcKestrune, "kestrune", QtInfoMsg)
