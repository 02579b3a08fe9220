// TrueType fonts through fontconfig (finding a family by name, with bold and italic) and FreeType
// (metrics and the glyphs' native outlines of lines and quadratic splines, in font units).
#pragma once

#include <QPointF>
#include <QString>
#include <QStringList>
#include <QVector>

// One polygon of a native glyph outline: its start point and its records, in font units.
struct TTPolyCurve {
    enum Type { Line = 1, QSpline = 2 };
    Type type;
    QVector<QPointF> points;
};
struct TTPolygon {
    QPointF start;
    QVector<TTPolyCurve> curves;
};

struct TTGlyphMetrics {
    int BlackBoxX = 0, BlackBoxY = 0;
    int OriginX = 0, OriginY = 0;
    int CellIncX = 0, CellIncY = 0;
};

struct TTFontMetrics {
    int EMSquare = 0;
    int Ascent = 0;  // typographic ascent
    int Descent = 0; // typographic descent (negative below the baseline)
    int FirstChar = 0, LastChar = 0;
};

// The face of a family with bold and italic as given; null when fontconfig knows no family of
// that name or the face is not a TrueType outline font. Faces stay open for the process.
struct TTFace;
TTFace* FindTrueTypeFace(const QString& Family, bool Bold, bool Italic);
bool TrueTypeMetrics(TTFace* Face, TTFontMetrics& M);
bool TrueTypeHasChar(TTFace* Face, uint Code);
// The native outline of one character; false when the font has no outline for it (the metrics
// are still filled when the character exists, e.g. a blank).
bool TrueTypeGlyphOutline(TTFace* Face, uint Code, QVector<TTPolygon>& Polygons, TTGlyphMetrics& Metrics);
// FreeType's own loading of the same glyph, unscaled (for comparisons).
bool TrueTypeLoadGlyph(TTFace* Face, uint Code);

// The TrueType families fontconfig knows, sorted, each once (the application's font list).
QStringList TrueTypeFamilies();
