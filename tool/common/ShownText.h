// Text from a file or a controller's reply as a message shows it: a control character by its caret
// name ("^F" for U+0006, "^@" for NUL, "^?" for DEL), which a screen would draw as an empty box or
// not at all. Line feeds and tabs stay, and a CR (or CR LF) is a line end, unless the text must stay
// on one line: then they are named as well.
#pragma once

#include <QString>

inline QString shownText(const QString& text, bool oneLine = false) {
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const char16_t u = c.unicode();
        if (!oneLine && u == '\r') {
            if (i + 1 == text.size() || text.at(i + 1) != QLatin1Char('\n'))
                shown += QLatin1Char('\n');
        } else if ((u < 0x20 && (oneLine || (u != '\n' && u != '\t'))) || u == 0x7f) {
            shown += QLatin1Char('^');
            shown += QChar(char16_t(u ^ 0x40));
        } else {
            shown += c;
        }
    }
    return shown;
}
