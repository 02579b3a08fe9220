#include "InputFile.h"

#include <QFileInfo>

bool InputFile::open(QFile& file, qint64 limit, QString& error) {
    const QFileInfo info(file.fileName());
    if (info.exists() && !info.isFile()) {
        error = QStringLiteral("Not a regular file");
        return false;
    }
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        error = file.errorString();
        return false;
    }
    // Checked on the open file as well: the name may have been switched in between.
    if (!file.isSequential() && file.size() <= limit)
        return true;
    error = file.isSequential() ? QStringLiteral("Not a regular file")
                                : QStringLiteral("File is larger than %1 bytes").arg(limit);
    file.close();
    return false;
}
