#include "F_Settings.h"
#include "Orvendal.h"
#include "TemplateList.h"

#include <QApplication>

// The version follows the commit (packaging/Install.cmake).
#ifndef ORVENDAL_VERSION
#define ORVENDAL_VERSION "1.0.0.0"
#endif

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Orvendal");
    QApplication::setApplicationVersion(ORVENDAL_VERSION);
    Settings::LaserPackageFolder = InstalledLaserPackageFolder();
    UserDataFolder = InstalledUserDataFolder();
    InstallDialogHooks();
    return OrvendalMain(app);
}
