#include "ReferenceFolder.h"

#include <QCoreApplication>
#include <QDir>

QString commandReferenceFolder() {
    const QString programDir = QCoreApplication::applicationDirPath();
    // The installed reference first: "<bindir>/../doc" of an installed program is a folder of the
    // system's (/usr/doc), not the program's own. The build folder's "doc" beside it otherwise.
#ifdef MOVRATOOLS_INSTALLED_REFERENCE_DIR
    const QString installed = QDir::cleanPath(programDir + "/" MOVRATOOLS_INSTALLED_REFERENCE_DIR);
    if (QDir(installed).exists())
        return installed;
#endif
    return programDir + "/../doc";
}
