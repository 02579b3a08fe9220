/*
 * Answers questions about fonts and turns single characters into contours, for custom, stroke and
 * TrueType fonts alike. A name is tried as a stroke font first in the metric queries, while
 * outlines look at the custom fonts before either other kind. Stroke and TrueType outlines are
 * scaled so that the cell height becomes 1 and the baseline offset is taken off Y. The stroke
 * paths share CurrentStrokeTable, which IsStrokeFont selects, so that call has to come before any
 * use of the table.
 */
#include "F_FontMetrix.h"

#include "CAD.h"
#include "CustomFonts.h"
#include "EngineServices.h"
#include "Fonts.h"
#include "StrokeFonts.h"

#include <QFileInfo>

#include <cmath>
#include <memory>

const QStringList* CurrentStrokeTable = nullptr;

TfrmFontMetrix::TfrmFontMetrix() {
    FormCreate();
}

void TfrmFontMetrix::FormCreate() {
    IdentityMatrix[0] = 0x10000;
    IdentityMatrix[1] = 0;
    IdentityMatrix[2] = 0;
    IdentityMatrix[3] = 0x10000;
    ListBoxModern = BuildStrokeTable(QStringLiteral("ROMANS"));
    ListBoxScript = BuildStrokeTable(QStringLiteral("SCRIPTS"));
    ListBoxGreek = BuildStrokeTable(QStringLiteral("GREEKS"));
}

TfrmFontMetrix* frmFontMetrix() {
    // Made at the first call and kept until the program ends, so pointers to its stroke tables
    // stay valid.
    static TfrmFontMetrix* form = new TfrmFontMetrix;
    return form;
}

int FontStyleToIndex(TFontStyles Style) {
    // Bit 0 is italic and bit 1 is bold, so both together give 3; IndexToFontStyle reverses this.
    return ((Style & fsItalic) ? 1 : 0) + ((Style & fsBold) ? 2 : 0);
}

TFontStyles IndexToFontStyle(int Index) {
    TFontStyles s = 0;
    if (Index & 1)
        s |= fsItalic;
    if (Index & 2)
        s |= fsBold;
    return s;
}

QString FontStyleName(TFontStyles Style) {
    switch (FontStyleToIndex(Style)) {
    case 0:
        return QStringLiteral("Regular");
    case 1:
        return QStringLiteral("Italic");
    case 2:
        return QStringLiteral("Bold");
    case 3:
        return QStringLiteral("Italic Bold");
    }
    return QStringLiteral("<Unkown>");
}

// Besides answering, this points CurrentStrokeTable at the font's table. When the answer is false
// the pointer keeps its former value, so the table may be used only after a true result for the
// same font.
bool IsStrokeFont(const QString& FontName) {
    const QString u = FontName.toUpper();
    TfrmFontMetrix* f = frmFontMetrix();
    if (u == QLatin1String("ROMANS"))
        CurrentStrokeTable = &f->ListBoxModern;
    else if (u == QLatin1String("SCRIPTS"))
        CurrentStrokeTable = &f->ListBoxScript;
    else if (u == QLatin1String("GREEKS"))
        CurrentStrokeTable = &f->ListBoxGreek;
    else
        return false;
    return true;
}

bool IsTrueTypeFont(const QString& FontName) {
    if (FontName.isEmpty() || FontName.startsWith(QLatin1Char('@')))
        return false;
    return FindTrueTypeFace(FontName, false, false) != nullptr;
}

ushort FontFirstChar(const QString& FontName) {
    // Taking the first item as the lowest code, and the last as the highest in FontLastChar,
    // relies on a table sorted by ascending code.
    if (IsStrokeFont(FontName))
        return CurrentStrokeTable->isEmpty() ? 0 : ushort(StrokeItemCode(CurrentStrokeTable->first()));
    TTFontMetrics m;
    return TrueTypeMetrics(FindTrueTypeFace(FontName, false, false), m) ? ushort(m.FirstChar) : 0;
}

ushort FontLastChar(const QString& FontName) {
    if (IsStrokeFont(FontName))
        return CurrentStrokeTable->isEmpty() ? 0 : ushort(StrokeItemCode(CurrentStrokeTable->last()));
    TTFontMetrics m;
    return TrueTypeMetrics(FindTrueTypeFace(FontName, false, false), m) ? ushort(m.LastChar) : 0;
}

// For an empty name or a font without metrics the three outputs keep the caller's values, so
// callers have to set them beforehand.
void GetFontMetrics(const QString& FontName, int& UnitSize, int& CellHeight, int& Baseline) {
    if (FontName.isEmpty())
        return;
    if (IsStrokeFont(FontName)) {
        const bool script = FontName.toUpper() == QLatin1String("SCRIPTS");
        UnitSize = 10;
        CellHeight = script ? 330 : 280;
        Baseline = script ? 45 : 20;
        return;
    }
    TTFontMetrics m;
    if (!TrueTypeMetrics(FindTrueTypeFace(FontName, false, false), m))
        return;
    UnitSize = m.EMSquare;
    // The descent counts by its size, whatever its sign: an ascent of 1800 and a descent of -400
    // give a cell height of 2200 and a baseline of 700.
    const int a = m.Ascent, d = std::abs(m.Descent);
    CellHeight = a + d;
    Baseline = (a - d) / 2;
    if (CellHeight <= 0) {
        CellHeight = m.EMSquare;
        Baseline = 0;
    }
}

bool FontHasChar(const QString& FontName, ushort Ch) {
    if (IsStrokeFont(FontName)) {
        for (const QString& item : *CurrentStrokeTable) {
            const int code = StrokeItemCode(item);
            // The first code not below Ch settles the answer, since the codes ascend.
            if (code >= Ch)
                return code == Ch;
        }
        return false;
    }
    return TrueTypeHasChar(FindTrueTypeFace(FontName, false, false), Ch);
}

TContourList* BuildCharOutline(const QString& FontName, TFontStyles Style, ushort Ch, double& OriginX,
                               double& BlackBoxX, double& CellIncX) {
    // The zeros matter: a name without metrics leaves cellHeight at 0, which the test before the
    // scaling catches.
    int unitSize = 0, cellHeight = 0, baseline = 0;
    GetFontMetrics(FontName, unitSize, cellHeight, baseline);
    auto* list = new TContourList;
    if (FontName.isEmpty())
        return list;

    // Custom fonts come before the cell height test because their names need not have metrics of
    // their own. A custom font also takes precedence over a stroke or TrueType font of the same
    // name, ignoring case.
    QStringList custom;
    TCustomFonts().GetCustomFontNames(custom);
    for (const QString& name : custom) {
        if (name.compare(FontName, Qt::CaseInsensitive) != 0)
            continue;
        // Custom fonts have drawings for digits only; another character gives an empty list, not a
        // fallback to another font.
        if (Ch < '0' || Ch > '9')
            return list;
        TCADOnPaintBox drawing;
        drawing.LoadFromFile(TCustomFonts::Folder() + name + QLatin1Char('/') + QChar(Ch) +
                             QStringLiteral(".ovl"));
        // GetOutLine supplies the list to return, so the empty one is dropped. OriginX and
        // BlackBoxX keep the caller's values on this path.
        delete list;
        return drawing.GetOutLine(CellIncX);
    }
    if (cellHeight <= 0)
        return list;
    const double s = 1.0 / cellHeight;

    if (IsStrokeFont(FontName)) {
        for (const QString& item : *CurrentStrokeTable) {
            const int code = StrokeItemCode(item);
            if (code < Ch)
                continue;
            if (code > Ch)
                break;
            TStrokeItem it;
            if (!ParseStrokeItem(item, it))
                break;
            // Stroke characters have no side bearings: a width of 14 table units in ROMANS gives
            // 14 * 10 / 280 = 0.5 for both the box and the advance.
            CellIncX = BlackBoxX = (it.Right - it.Left) * unitSize * s;
            OriginX = 0;
            TContour* stroke = nullptr;
            for (const auto& p : it.Points) {
                // A coordinate of -64 lifts the pen: it is not drawn, and the next real point
                // opens a new contour.
                if (p.X == -64 || p.Y == -64) {
                    stroke = nullptr;
                    continue;
                }
                if (!stroke) {
                    stroke = new TContour;
                    list->Add(stroke);
                }
                // Y is negated because table values grow downwards: in ROMANS, -5 gives (20 + 50)
                // / 280 = 0.25.
                stroke->Add((p.X - it.Left) * unitSize * s, (baseline - p.Y * unitSize) * s);
            }
            break;
        }
        return list;
    }

    TTFace* face = FindTrueTypeFace(FontName, Style & fsBold, Style & fsItalic);
    QVector<TTPolygon> polys;
    TTGlyphMetrics gm;
    TrueTypeGlyphOutline(face, Ch, polys, gm);
    // Only the integer parts of the points count; they are scaled to the cell height before the
    // splines are subdivided, so the subdivision's flatness floor is a share of the cell height.
    auto cell = [&](const QPointF& p) {
        // Floor rounds towards minus infinity, so -0.5 becomes -1, not 0.
        return TVertex{std::floor(p.x()) * s, (std::floor(p.y()) - baseline) * s, false};
    };
    for (const TTPolygon& poly : polys) {
        auto* c = new TContour;
        list->Add(c);
        c->Add(cell(poly.start));
        for (const TTPolyCurve& rec : poly.curves) {
            if (rec.type == TTPolyCurve::Line) {
                for (const QPointF& p : rec.points)
                    c->Add(cell(p));
            } else if (rec.type == TTPolyCurve::QSpline) {
                TVertexList nodes;
                // The spline starts at the contour's last vertex, which AddQubicBSpline expects as
                // first node and does not append again.
                nodes.Add((*c)[c->Count() - 1]);
                for (const QPointF& p : rec.points)
                    nodes.Add(cell(p));
                c->AddQubicBSpline(nodes);
            }
        }
        // Repeating the start vertex is what marks the contour as closed.
        c->Add(cell(poly.start));
    }
    BlackBoxX = gm.BlackBoxX * s;
    OriginX = gm.OriginX * s;
    CellIncX = gm.CellIncX * s;
    return list;
}

QString LogoFilePath(const QString& Name) {
    const QString name = Name.trimmed();
    if (name.isEmpty())
        return QString();
    // AppDir already ends with a separator, so none is added before the folder name.
    return AppDir + QStringLiteral("logos/") + name + QStringLiteral(".ovl");
}

QString LogoNameFromFile(const QString& FileName) {
    // Only the last suffix is removed: "a.b.ovl" gives "a.b", which LogoFilePath turns back into
    // the same file name.
    return QFileInfo(FileName).completeBaseName();
}
