#ifndef KESTRUNE_TESTS_CAMERASTATE_H
#define KESTRUNE_TESTS_CAMERASTATE_H

#include "testutil.h"

// A camera with image settings, windows M0, M3 and M10..M12 (values with "_" and "="),
// two TCP event servers and two events with actions.
Parameters richCamera();

// The file a capture of richCamera() saves.
QByteArray richCameraFile();

// A camera that round-trips through reset and replay: one event, several actions.
Parameters roundTripCamera();

#endif
