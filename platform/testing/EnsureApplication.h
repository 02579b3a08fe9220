// The one application object of a test program, made on first use (tests run with the offscreen
// platform).
#pragma once

#include <QCoreApplication>
#ifdef QT_WIDGETS_LIB
#include <QApplication>
#endif

#include <string>

namespace testing_app {
// argc and argv must outlive the application.
inline char** Arguments(const char* name) {
    static std::string stored;
    static char* argv[] = {nullptr, nullptr};
    stored = name;
    argv[0] = stored.data();
    return argv;
}
inline int& ArgumentCount() {
    static int argc = 1;
    return argc;
}
} // namespace testing_app

// A QCoreApplication named `name`, unless the program has an application already.
inline void EnsureCoreApplication(const char* name) {
    if (!QCoreApplication::instance())
        new QCoreApplication(testing_app::ArgumentCount(), testing_app::Arguments(name));
}

#ifdef QT_WIDGETS_LIB
// A QApplication named `name`, unless the program has an application already.
inline void EnsureQApplication(const char* name) {
    if (!QCoreApplication::instance())
        new QApplication(testing_app::ArgumentCount(), testing_app::Arguments(name));
}

// A fixture's first member, so that the members after it that are widgets find the application
// that `Ensure` makes.
template <void (*Ensure)()> struct AppFirst {
    AppFirst() { Ensure(); }
};
#endif
