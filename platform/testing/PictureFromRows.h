// Small black-and-white test pictures written as text.
#pragma once

#include <QImage>
#include <QStringList>

// A picture from rows of '#' (black) and '.' (white), one pixel a character; it dithers to itself.
inline QImage PictureFromRows(const QStringList& rows) {
    QImage img(int(rows[0].size()), int(rows.size()), QImage::Format_RGB888);
    for (int y = 0; y < rows.size(); ++y)
        for (int x = 0; x < rows[y].size(); ++x)
            img.setPixel(x, y, rows[y][x] == '#' ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    return img;
}
