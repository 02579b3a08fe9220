// The one QApplication of a test program (offscreen), made on first use.
#pragma once

#include <QApplication>

inline void EnsureApplication() {
    static int argc = 1;
    static char name[] = "orvendal";
    static char* argv[] = {name, nullptr};
    // The tests' camera is the simulated one: looking for a real one would broadcast a discovery.
    if (qEnvironmentVariableIsEmpty("ORVENDAL_CAMERA"))
        qputenv("ORVENDAL_CAMERA", "simulated");
    if (!qApp)
        new QApplication(argc, argv);
}
