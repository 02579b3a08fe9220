// The one QApplication of an operator-program test (offscreen), made on first use.
#pragma once

#include "platform/testing/EnsureApplication.h"

#include <QDir>
#include <QTemporaryDir>

inline void EnsureApplication() {
    // The tests' camera is the simulated one: looking for a real one would broadcast a discovery.
    if (qEnvironmentVariableIsEmpty("ORVENDAL_CAMERA"))
        qputenv("ORVENDAL_CAMERA", "simulated");
    EnsureQApplication("orvendal");
}

// A test suite's set-up for main forms: the application, and a temporary working folder of the
// test program's own, made once (the templates store keeps its folder there).
inline void EnsureApplicationInOwnFolder() {
    EnsureApplication();
    static QTemporaryDir work;
    QDir::setCurrent(work.path());
}
