#include "F_Settings.h"
#include "Orvendal.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Orvendal");
    QApplication::setApplicationVersion("1.0.0.0");
    Settings::LaserPackageFolder = InstalledLaserPackageFolder();
    InstallDialogHooks();
    return OrvendalMain(app);
}
