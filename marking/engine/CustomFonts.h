// Custom fonts: one sub-folder of "CustomFontsFolder" (in the working folder) per font, holding
// the drawings "0.ovl" to "9.ovl" of its digits.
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
