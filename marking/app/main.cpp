#include "F_Settings.h"
#include "Orvendal.h"
#include "ServicePassword.h"
#include "TemplateList.h"

#include <QApplication>
#include <cstdio>
#include <cstring>

// The version follows the commit (packaging/Install.cmake).
#ifndef ORVENDAL_VERSION
#define ORVENDAL_VERSION "1.0.0.0"
#endif

int main(int argc, char** argv) {
    // The package's configuration keeps the site's service password hashed in a file of its own
    // (no window, no settings of the user's): it hashes one an administrator wrote there in the
    // clear, takes one out of a defaults file where older releases kept it, and names the files
    // that hold one in the clear.
    if (argc >= 2 && std::strncmp(argv[1], "--", 2) == 0 && std::strstr(argv[1], "service-password")) {
        QCoreApplication app(argc, argv);
        const auto arg = [argv](int i) { return QString::fromLocal8Bit(argv[i]); };
        QString error, note;
        bool ok = false;
        if (argc == 3 && std::strcmp(argv[1], "--hash-service-password") == 0) {
            ok = ServicePassword::HashFile(arg(2), &error);
        } else if (argc == 5 && std::strcmp(argv[1], "--move-service-password") == 0) {
            QString shipped;
            ok = ServicePassword::ReadFile(arg(4), &shipped, &error) &&
                 ServicePassword::MoveOutOfDefaults(arg(2), arg(3), shipped, &note, &error);
            // The upgrade hands the defaults file over under a name of its own: named as it is known.
            QString shown = arg(2).isEmpty() ? QString("the defaults file") : arg(2);
            if (shown.endsWith(".dpkg-upgrade"))
                shown.chop(int(qstrlen(".dpkg-upgrade")));
            if (ok && !note.isEmpty())
                std::printf("orvendal: %s %s.\n", qPrintable(shown), qPrintable(note));
        } else if (std::strcmp(argv[1], "--find-clear-service-password") == 0) {
            // Files named service-password hold the password on a line; others are settings files.
            for (int i = 2; i < argc; ++i)
                if (ServicePassword::HoldsClearPassword(arg(i), arg(i).endsWith("/service-password")))
                    std::printf("%s\n", argv[i]);
            return 0;
        } else {
            error = "usage: orvendal --hash-service-password FILE | --move-service-password DEFAULTS FILE "
                    "SHIPPED | --find-clear-service-password FILE...";
        }
        if (ok)
            return 0;
        std::fprintf(stderr, "orvendal: %s\n", qPrintable(error));
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("Orvendal");
    QApplication::setApplicationVersion(ORVENDAL_VERSION);
    Settings::LaserPackageFolder = InstalledLaserPackageFolder();
    UserDataFolder = InstalledUserDataFolder();
    InstallDialogHooks();
    return OrvendalMain(app);
}
