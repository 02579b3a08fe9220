#include "CustomFonts.h"

#include <QDir>

QString TCustomFonts::Folder() {
    return QDir::currentPath() + QStringLiteral("/CustomFontsFolder/");
}

void TCustomFonts::GetCustomFontNames(QStringList& listOfCustomFonts) const {
    const QDir dir(Folder());
    if (!dir.exists())
        return;
    listOfCustomFonts += dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
}
