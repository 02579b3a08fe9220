// The one QApplication of an operator-program test (offscreen), made on first use.
#pragma once

#include "platform/testing/EnsureApplication.h"

inline void EnsureApplication() {
    // The tests' camera is the simulated one: looking for a real one would broadcast a discovery.
    if (qEnvironmentVariableIsEmpty("ORVENDAL_CAMERA"))
        qputenv("ORVENDAL_CAMERA", "simulated");
    EnsureQApplication("orvendal");
}
