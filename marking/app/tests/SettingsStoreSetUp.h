// The settings store of a test: what every test of the stored settings starts from.
#pragma once

#include "marking/app/F_Settings.h"

#include <QLocale>
#include <QString>

// The C locale (numbers read and written as the store keeps them), the installation's defaults
// file of the source tree, the store at `path` opened, and both settings tables at their defaults.
inline void OpenTestSettingsStore(const QString& path) {
    QLocale::setDefault(QLocale::c());
    SetInstallationDefaultsPath(ORVENDAL_DEFAULTS_FILE);
    OpenAppRegistry(path);
    Settings::ResetToDefaults();
    Settings::ResetAppDefaults();
}
