// Character outlines of the three kinds of font (custom digit drawings, stroke fonts and TrueType
// fonts) and the font helpers of the font lists, style boxes and the symbol picker.
#pragma once

#include "Contour.h"
#include "FontStyles.h"

#include <QString>
#include <QStringList>

// Holds the stroke-font tables (built once from the system's stroke-font data) and the identity
// matrix of the glyph-outline queries. Created once; never shown.
class TfrmFontMetrix {
public:
    TfrmFontMetrix();
    void FormCreate();

    QStringList ListBoxModern; // "ROMANS"
    QStringList ListBoxScript; // "SCRIPTS"
    QStringList ListBoxGreek;  // "GREEKS"
    // 16.16 fixed-point 2x2 matrix, the identity after FormCreate.
    int IdentityMatrix[4] = {0, 0, 0, 0};
};

// The one hidden font form, made on first use.
TfrmFontMetrix* frmFontMetrix();

// The table that IsStrokeFont selected last (null before the first stroke font).
extern const QStringList* CurrentStrokeTable;

int FontStyleToIndex(TFontStyles Style);
TFontStyles IndexToFontStyle(int Index);
QString FontStyleName(TFontStyles Style);

bool IsTrueTypeFont(const QString& FontName);
bool IsStrokeFont(const QString& FontName);
ushort FontFirstChar(const QString& FontName);
ushort FontLastChar(const QString& FontName);
void GetFontMetrics(const QString& FontName, int& UnitSize, int& CellHeight, int& Baseline);
bool FontHasChar(const QString& FontName, ushort Ch);

// The outline of one character in units of the font's cell height, with its left side bearing,
// ink width and advance. The caller owns the list.
TContourList* BuildCharOutline(const QString& FontName, TFontStyles Style, ushort Ch, double& OriginX,
                               double& BlackBoxX, double& CellIncX);

// Logos: AppDir + "logos/" + the trimmed name + ".ovl" (empty for a blank name), and back.
QString LogoFilePath(const QString& Name);
QString LogoNameFromFile(const QString& FileName);
