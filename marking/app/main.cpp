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
    // The package's installation hashes a service password an administrator wrote in the clear
    // into the installation's defaults file (no window, no settings of the user's).
    if (argc == 3 && std::strcmp(argv[1], "--hash-service-password") == 0) {
        QCoreApplication app(argc, argv);
        QString error;
        if (ServicePassword::HashInFile(QString::fromLocal8Bit(argv[2]), &error))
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
