// The one QApplication of a test program (offscreen), made on first use.
#pragma once

#include <QApplication>

inline void EnsureApplication() {
    static int argc = 1;
    static char name[] = "orvendal";
    static char* argv[] = {name, nullptr};
    if (!qApp)
        new QApplication(argc, argv);
}
