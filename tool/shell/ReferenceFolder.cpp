#include "ReferenceFolder.h"

#include <QCoreApplication>
#include <QDir>

QString commandReferenceFolder() {
    const QString programDir = QCoreApplication::applicationDirPath();
    const QString beside = programDir + "/../doc";
#ifdef MOVRATOOLS_INSTALLED_REFERENCE_DIR
    if (!QDir(beside).exists()) {
        const QString installed = QDir::cleanPath(programDir + "/" MOVRATOOLS_INSTALLED_REFERENCE_DIR);
        if (QDir(installed).exists())
            return installed;
    }
#endif
    return beside;
}
