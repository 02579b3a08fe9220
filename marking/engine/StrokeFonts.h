// Stroke-font tables, built at run time from the Hershey simplex fonts that the system ships
// (hershey-fonts-data). Each table is a list of items, one per character, sorted by code point:
//   "$0041 A  501  : -9   9:  0 -12: -8   9:-64   0:  0 -12:  8   9:-64   0: -5   2:  5   2:-64 -64:"
// code point, the character (blank outside Latin-1), the Hershey glyph number, ":", the left and
// right extent, then points x y in font units (y down); "-64" lifts the pen, "-64 -64:" ends.
#pragma once

#include <QString>
#include <QStringList>

// Folder of the Hershey ".jhf" files; ORVENDAL_HERSHEY_DIR overrides the system folder.
QString HersheyFolder();

// The tables of "ROMANS", "SCRIPTS" and "GREEKS"; empty when the font data is missing.
QStringList BuildStrokeTable(const QString& upperName);

// One parsed table item.
struct TStrokeItem {
    int Code = -1;
    int Left = 0, Right = 0;
    struct Point {
        int X, Y;
    };
    QVector<Point> Points; // includes the pen-up fields
};
bool ParseStrokeItem(const QString& Item, TStrokeItem& Out);
int StrokeItemCode(const QString& Item);
