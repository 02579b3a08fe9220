// Custom fonts: one sub-folder of "CustomFontsFolder" (in the working folder) per font, holding
// the drawings "0.ovl" to "9.ovl" of its digits. Only folders that the user (or root, for an
// installation's own) owns and no one else may write count: "CustomFontsFolder" and each font's
// folder. Others are passed over, each named once in the debug log.
#pragma once

#include <QString>
#include <QStringList>

class TCustomFonts {
public:
    TCustomFonts() = default;
    // Adds the names of the custom fonts to the list (without clearing it).
    void GetCustomFontNames(QStringList& listOfCustomFonts) const;
    // The folder of all custom fonts, with a trailing separator.
    static QString Folder();
};
