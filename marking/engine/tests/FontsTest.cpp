/*
 * Checks character outlines and font queries for three kinds of font: stroke tables, digit
 * drawings in a CustomFontsFolder below the working directory, and installed TrueType faces.
 * Outline() asks BuildCharOutline for a character of any of them, and the tests compare its
 * contours and widths. The working directory, the error hook, the log capture and
 * ContourResolution are shared by the whole process, so a test that needs them sets them first,
 * and the folder tests put theirs back at the end.
 */
#include "marking/engine/Fonts.h"
#include "marking/engine/CAD.h"
#include "marking/engine/CustomFonts.h"
#include "marking/engine/EngineServices.h"
#include "marking/engine/F_FontMetrix.h"
#include "marking/engine/Logging.h"
#include "marking/engine/Settings.h"
#include "marking/engine/StrokeFonts.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

// Takes ownership of the list that BuildCharOutline returns. The three references are results, but
// a character that is not found can leave them as they were, so tests give them known values
// beforehand.
std::unique_ptr<TContourList> Outline(const QString& font, TFontStyles style, ushort ch, double& o, double& b,
                                      double& c) {
    return std::unique_ptr<TContourList>(BuildCharOutline(font, style, ch, o, b, c));
}

int MaxPointFields(const QStringList& table) {
    int best = 0;
    for (const QString& item : table) {
        TStrokeItem it;
        // A line that cannot be parsed is recorded as a failure and the loop goes on, so one run
        // names all bad lines of a table.
        EXPECT_TRUE(ParseStrokeItem(item, it)) << item.toStdString();
        best = std::max(best, int(it.Points.size()) + 1);
    }
    return best;
}

} // namespace

TEST(Fonts, StrokeTablesFromTheSystemData) {
    const TfrmFontMetrix* f = frmFontMetrix();
    EXPECT_EQ(f->ListBoxModern.size(), 83);
    EXPECT_EQ(f->ListBoxScript.size(), 83);
    EXPECT_EQ(f->ListBoxGreek.size(), 127);
    EXPECT_TRUE(f->ListBoxModern.contains("$0020    698  : -4   4:-64 -64:"));
    EXPECT_TRUE(f->ListBoxModern.contains(
        "$0041 A  501  : -9   9:  0 -12: -8   9:-64   0:  0 -12:  8   9:-64   0: -5   2:  5   2:-64 -64:"));
    EXPECT_TRUE(f->ListBoxModern.contains("$007C |  723  : -4   4:  0 -16:  0  16:-64 -64:"));
    // filter() matches parts of strings, so a size of 1 means exactly one such line. Latin A and
    // Greek capital alpha, $0391, are separate entries with the same glyph number 527.
    EXPECT_TRUE(f->ListBoxGreek.filter("$0041 A  527").size() == 1);
    EXPECT_TRUE(f->ListBoxGreek.filter("$0391    527").size() == 1);
    EXPECT_TRUE(f->ListBoxScript.filter("$0041 A  551").size() == 1);
    EXPECT_TRUE(f->ListBoxScript.filter("$0030 0  700").size() == 1);
    // Sorted by code point, each once.
    for (const QStringList* t : {&f->ListBoxModern, &f->ListBoxScript, &f->ListBoxGreek})
        for (int i = 1; i < t->size(); ++i)
            EXPECT_LT(StrokeItemCode((*t)[i - 1]), StrokeItemCode((*t)[i]));
    EXPECT_EQ(MaxPointFields(f->ListBoxModern), 36);
    EXPECT_EQ(MaxPointFields(f->ListBoxGreek), 36);
    EXPECT_EQ(MaxPointFields(f->ListBoxScript), 46);
}

TEST(Fonts, StrokeFontQueries) {
    // Font names are matched without regard to case. The tables have gaps, such as '%' in ROMANS
    // and 'J' in GREEKS, so a character inside a font's range may still be absent.
    struct Case {
        const char* font;
        ushort ch;
        bool has;
    } cases[] = {{"ROMANS", '%', false},  {"romans", 'A', true},  {"GREEKS", 0x3B1, true},
                 {"GREEKS", 'J', false},  {"Greeks", 'v', false}, {"GREEKS", 0x3D5, true},
                 {"SCRIPTS", 0xB0, true}, {"SCRIPTS", '}', false}};
    for (const Case& c : cases)
        EXPECT_EQ(FontHasChar(c.font, c.ch), c.has) << c.font << " " << c.ch;
    EXPECT_TRUE(IsStrokeFont("romans"));
    // IsStrokeFont does more than answer: on a match it points CurrentStrokeTable at that font's
    // table. After a name that is no stroke font the pointer keeps the last match.
    EXPECT_EQ(CurrentStrokeTable, &frmFontMetrix()->ListBoxModern);
    EXPECT_FALSE(IsStrokeFont("Arial"));
    EXPECT_EQ(CurrentStrokeTable, &frmFontMetrix()->ListBoxModern);
    EXPECT_EQ(FontFirstChar("SCRIPTS"), 0x20);
    EXPECT_EQ(FontLastChar("GREEKS"), 0x3D5);
    int u = 0, c = 0, b = 0;
    GetFontMetrics("Scripts", u, c, b);
    EXPECT_EQ(u, 10);
    EXPECT_EQ(c, 330);
    EXPECT_EQ(b, 45);
}

TEST(Fonts, StrokeCharacterOutlines) {
    double o = -1, b = -1, c = -1;
    auto a = Outline("ROMANS", 0, 'A', o, b, c);
    EXPECT_NEAR(c, 0.642857, 1e-6);
    EXPECT_EQ(b, c);
    EXPECT_EQ(o, 0);
    // From the table line of 'A': one unit is 10 / 280. The left bound is -9, so x = -8 gives (-8
    // + 9) / 28 = 0.035714, and the full width is 18 / 28 = 0.642857. The vertical axis turns over
    // around 2: -12 gives (2 + 12) / 28 = 0.5 and 9 gives -0.25. A field that starts with -64 ends
    // a stroke.
    const double expected[3][4] = {
        {0.321429, 0.5, 0.035714, -0.25}, {0.321429, 0.5, 0.607143, -0.25}, {0.142857, 0, 0.5, 0}};
    ASSERT_EQ(a->Count(), 3);
    for (int i = 0; i < 3; ++i) {
        const TContour& k = *a->GetContour(i);
        ASSERT_EQ(k.Count(), 2);
        EXPECT_NEAR(k[0].X, expected[i][0], 1e-6);
        EXPECT_NEAR(k[0].Y, expected[i][1], 1e-6);
        EXPECT_NEAR(k[1].X, expected[i][2], 1e-6);
        EXPECT_NEAR(k[1].Y, expected[i][3], 1e-6);
    }
    auto space = Outline("ROMANS", 0, ' ', o, b, c);
    EXPECT_EQ(space->Count(), 0);
    EXPECT_NEAR(c, 8.0 * 10 / 280, 1e-12);

    // 7 serves as a marker: a missing character gives an empty list, not null, and leaves the
    // width untouched.
    o = b = c = 7;
    auto missing = Outline("ROMANS", 0, '%', o, b, c);
    EXPECT_EQ(missing->Count(), 0);
    EXPECT_EQ(c, 7);
}

TEST(Fonts, CustomDigitFontShadowsStrokeName) {
    QTemporaryDir dir;
    const QString old = QDir::currentPath();
    // "Romans" differs from the stroke font's name only in case, and the folder must win over the
    // table. "Plain" stays empty and is listed all the same.
    ASSERT_TRUE(QDir(dir.path()).mkpath("CustomFontsFolder/Romans"));
    ASSERT_TRUE(QDir(dir.path()).mkpath("CustomFontsFolder/Plain"));
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    {
        // The lines are not kept here: each is handed its box when created, and the box saves
        // them. They meet at (0, 10), so loading must join them into one contour of three points.
        TCADOnPaintBox one;
        new TCADLine(&one, {0, 0}, {0, 10});
        new TCADLine(&one, {0, 10}, {5, 10});
        ASSERT_TRUE(one.SaveToFile("CustomFontsFolder/Romans/1.ovl"));
    }
    QStringList names;
    TCustomFonts().GetCustomFontNames(names);
    names.sort();
    EXPECT_EQ(names, (QStringList{"Plain", "Romans"}));

    QStringList errors;
    Hooks().ShowError = [&](const QString& t) { errors << t; };
    double o = 9, b = 9, c = 9;
    auto digit = Outline("ROMANS", 0, '1', o, b, c);
    ASSERT_EQ(digit->Count(), 1);
    EXPECT_EQ(digit->GetContour(0)->Count(), 3);
    // The drawing is 5 wide and 10 high and is scaled to height 1, which makes the width 0.5.
    EXPECT_DOUBLE_EQ(c, 0.5);
    EXPECT_EQ(o, 9);
    // Once the folder has taken the name, a letter does not fall back to the stroke table: the
    // outline is empty, the width keeps its former value and no error is shown.
    auto letter = Outline("ROMANS", 0, 'A', o, b, c);
    EXPECT_EQ(letter->Count(), 0);
    EXPECT_DOUBLE_EQ(c, 0.5);
    EXPECT_TRUE(errors.isEmpty());
    // A digit without its drawing is an error, unlike a letter, and the message goes through the
    // ShowError hook.
    auto absent = Outline("Romans", 0, '2', o, b, c);
    EXPECT_EQ(absent->Count(), 0);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith("File not found:")) << errors[0].toStdString();
    // The hook refers to the local list of errors, so it must be removed before the test returns.
    Hooks().ShowError = nullptr;
    QDir::setCurrent(old);
}

// A working folder may be anyone's: only font folders that the user (or root) owns and no one
// else may write are listed; each one passed over is named in the log once.
TEST(Fonts, CustomFontsComeOnlyFromTheUsersOwnFolders) {
    QTemporaryDir dir;
    const QString old = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    // Only root can give a folder to another user, so the "Theirs" case is left out for other
    // users.
    const bool root = ::geteuid() == 0;
    const auto own = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                     QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    const struct {
        const char* name;
        QFile::Permissions mode;
        bool otherUser;
        bool listed;
    } fonts[] = {
        {"Own", own, false, true},
        {"GroupMayWrite", own | QFile::WriteGroup, false, false},
        {"OthersMayWrite", own | QFile::WriteOther, false, false},
        {"Theirs", own, true, false},
    };
    QStringList expected;
    for (const auto& f : fonts) {
        if (f.otherUser && !root) {
            std::printf("skipped \"%s\": folders of another user need root\n", f.name);
            continue;
        }
        const QString path = "CustomFontsFolder/" + QString(f.name);
        ASSERT_TRUE(QDir().mkpath(path));
        // Set explicitly because the permissions of a new folder depend on the umask of the
        // process.
        ASSERT_TRUE(QFile::setPermissions(path, f.mode));
        if (f.otherUser) {
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        }
        if (f.listed)
            expected << f.name;
    }
    QStringList logged;
    SetLogCapture([&](const QString& line) { logged << line; });
    auto names = [] {
        QStringList n;
        TCustomFonts().GetCustomFontNames(n);
        n.sort();
        return n;
    };
    // The parent folder has to pass the same check, or all fonts in it would be passed over
    // whatever their own permissions.
    ASSERT_TRUE(QFile::setPermissions("CustomFontsFolder", own));
    // Asked twice: the answer must stay the same while the log does not grow. That leaves one line
    // per refused folder, 3 as root and 2 otherwise.
    for (int round = 0; round < 2; ++round)
        EXPECT_EQ(names(), expected);
    EXPECT_EQ(logged.size(), root ? 3 : 2) << logged.join('\n').toStdString();
    for (const QString& line : logged)
        EXPECT_TRUE(line.contains("passed over")) << line.toStdString();

    // A fonts folder others may write in holds nobody's fonts.
    logged.clear();
    ASSERT_TRUE(QFile::setPermissions("CustomFontsFolder", own | QFile::WriteOther));
    // Again two calls but a single log line, this time about the parent; the fonts inside are not
    // mentioned one by one.
    for (int round = 0; round < 2; ++round)
        EXPECT_TRUE(names().isEmpty());
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged[0].contains("CustomFontsFolder\" passed over: others may write in it"))
        << logged[0].toStdString();
    SetLogCapture(nullptr);
    QDir::setCurrent(old);
}

TEST(Fonts, StyleHelpers) {
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(FontStyleToIndex(IndexToFontStyle(i)), i);
    // An index beyond the four styles still gives a valid one: 7 comes out as italic and bold,
    // like 3.
    EXPECT_EQ(IndexToFontStyle(7), TFontStyles(fsItalic | fsBold));
    const QString names[] = {"Regular", "Italic", "Bold", "Italic Bold"};
    // Underline and strikeout do not show in the name.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(FontStyleName(IndexToFontStyle(i) | fsUnderline | fsStrikeOut), names[i]);
    // AppDir ends with a slash, and "logos/" is joined directly to it. An empty logo name must
    // give an empty path, not the path of the folder.
    AppDir = "/opt/orvendal/";
    EXPECT_EQ(LogoFilePath("Star"), "/opt/orvendal/logos/Star.ovl");
    EXPECT_EQ(LogoFilePath(""), "");
    EXPECT_EQ(LogoNameFromFile("/opt/orvendal/logos/Star.ovl"), "Star");
}

TEST(Fonts, TrueTypeFamilies) {
    struct Case {
        // Case does not matter, while an empty name, a name with a leading "@" and the name of a
        // stroke font are refused.
        const char* name;
        bool trueType;
    } cases[] = {{"DejaVu Sans", true}, {"dejavu sans", true},   {"Liberation Serif", true},
                 {"", false},           {"@DejaVu Sans", false}, {"No Such Font Family", false},
                 {"ROMANS", false}};
    for (const Case& c : cases)
        EXPECT_EQ(IsTrueTypeFont(c.name), c.trueType) << c.name;
    const QStringList all = TrueTypeFamilies();
    EXPECT_TRUE(all.contains("DejaVu Sans"));
    EXPECT_TRUE(all.contains("Liberation Sans"));
    EXPECT_EQ(FontFirstChar("DejaVu Sans"), 0x20);
    EXPECT_GT(FontLastChar("DejaVu Sans"), 0x3000);
    EXPECT_TRUE(FontHasChar("DejaVu Sans", 0x3A9));
    EXPECT_FALSE(FontHasChar("DejaVu Sans", 0x4E00));
}

// A face the system lacks is found the way fontconfig's substitution finds it ("Arial" is the
// metric-compatible Liberation Sans on Debian); an unknown name gets no default face.
TEST(Fonts, AFaceIsFoundThroughFontconfigSubstitution) {
    struct Case {
        const char* asked;
        const char* installed; // null: no face
    } cases[] = {{"Arial", "Liberation Sans"},
                 {"arial", "Liberation Sans"},
                 {"Times New Roman", "Liberation Serif"},
                 {"Courier New", "Liberation Mono"},
                 {"No Such Font Family", nullptr}};
    ContourResolution = 6 * M_PI / 180;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        EXPECT_EQ(IsTrueTypeFont(c.asked), c.installed != nullptr);
        int unit = 0, cell = 0, base = 0;
        GetFontMetrics(c.asked, unit, cell, base);
        double o = 0, b = 0, inc = 0;
        auto g = Outline(c.asked, 0, 'G', o, b, inc);
        // An unknown font is no failure for the caller: the metrics and the width are 0 and the
        // outline is an empty list.
        if (!c.installed) {
            EXPECT_EQ(cell, 0);
            EXPECT_EQ(g->Count(), 0);
            EXPECT_EQ(inc, 0);
            continue;
        }
        int u2 = 0, cell2 = 0, base2 = 0;
        GetFontMetrics(c.installed, u2, cell2, base2);
        EXPECT_EQ(unit, u2);
        EXPECT_EQ(cell, cell2);
        EXPECT_EQ(base, base2);
        EXPECT_EQ(FontFirstChar(c.asked), FontFirstChar(c.installed));
        EXPECT_EQ(FontLastChar(c.asked), FontLastChar(c.installed));
        double o2 = 0, b2 = 0, inc2 = 0;
        auto g2 = Outline(c.installed, 0, 'G', o2, b2, inc2);
        EXPECT_GT(g->Count(), 0);
        // Both names must lead to the same face, so contour counts and widths are compared
        // exactly.
        EXPECT_EQ(g->Count(), g2->Count());
        EXPECT_EQ(inc, inc2);
        EXPECT_GT(inc, 0);
    }
}

TEST(Fonts, TrueTypeCharacterOutlines) {
    Settings::ResetToDefaults();
    // The largest turn between neighbouring pieces of a flattened curve, here 6 degrees in
    // radians. It is global and must be set before outlines are built.
    ContourResolution = 6 * M_PI / 180;
    for (const char* font : {"DejaVu Sans", "Liberation Sans"}) {
        SCOPED_TRACE(font);
        int unit = 0, cell = 0, base = 0;
        GetFontMetrics(font, unit, cell, base);
        EXPECT_EQ(unit, 2048);
        EXPECT_GT(cell, 1500);

        double o = 0, b = 0, c = 0;
        auto letter = Outline(font, 0, 'O', o, b, c);
        // The outer and the inner edge of the letter.
        ASSERT_EQ(letter->Count(), 2);
        for (int i = 0; i < 2; ++i) {
            const TContour& k = *letter->GetContour(i);
            ASSERT_GT(k.Count(), 20); // the curves are subdivided
            // Contours are closed by repeating the first point, so both ends must be equal to the
            // last bit.
            EXPECT_EQ(k[0].X, k[k.Count() - 1].X);
            EXPECT_EQ(k[0].Y, k[k.Count() - 1].Y);
            for (int v = 0; v < k.Count(); ++v) {
                // All points lie between o and o + b, with 1e-9 allowed for rounding.
                EXPECT_GE(k[v].X, o - 1e-9);
                EXPECT_LE(k[v].X, o + b + 1e-9);
                EXPECT_GT(k[v].Y, -0.5);
                EXPECT_LT(k[v].Y, 0.6);
            }
        }
        EXPECT_GT(o, 0);
        EXPECT_GT(b, 0.3);
        EXPECT_GT(c, o + b);

        double ob = 0, bb = 0, cb = 0;
        auto bold = Outline(font, fsBold, 'O', ob, bb, cb);
        EXPECT_NE(bb, b); // the bold face has its own outline
        EXPECT_GE(cb, c);

        // A blank has no contours, yet it must still move the next character along.
        auto blank = Outline(font, 0, ' ', o, b, c);
        EXPECT_EQ(blank->Count(), 0);
        EXPECT_GT(c, 0.1);
    }
}

TEST(Fonts, StylesAFamilyLacksAreMadeFromItsRegularFace) {
    const char* font = "DejaVu Math TeX Gyre"; // a regular face only
    if (!IsTrueTypeFont(font))
        GTEST_SKIP() << font << " not installed";
    ContourResolution = 6 * M_PI / 180;
    double o = 0, b = 0, c = 0, ob = 0, bb = 0, cb = 0, oi = 0, bi = 0, ci = 0;
    auto regular = Outline(font, 0, 'I', o, b, c);
    auto bold = Outline(font, fsBold, 'I', ob, bb, cb);
    auto italic = Outline(font, fsItalic, 'I', oi, bi, ci);
    // A made-up bold gets wider in its outline and in its step to the next character, while a
    // made-up italic only leans and keeps the regular step.
    EXPECT_GT(bb, b);
    EXPECT_GT(cb, c);
    EXPECT_EQ(ci, c);
    // Slanted: the top of the stem moves right against the bottom.
    auto topMinusBottom = [](const TContourList& l) {
        double top = -1e9, xTop = 0, bottom = 1e9, xBottom = 0;
        for (int i = 0; i < l.Count(); ++i)
            for (int v = 0; v < l.GetContour(i)->Count(); ++v) {
                const TVertex p = l.GetContour(i)->GetVertex(v);
                if (p.Y > top || (p.Y == top && p.X > xTop)) {
                    top = p.Y;
                    xTop = p.X;
                }
                if (p.Y < bottom || (p.Y == bottom && p.X > xBottom)) {
                    bottom = p.Y;
                    xBottom = p.X;
                }
            }
        return xTop - xBottom;
    };
    // The letter may have some offset even when upright, so the slant is measured against the
    // regular face; 0.05 is a share of the cell height.
    EXPECT_GT(topMinusBottom(*italic), topMinusBottom(*regular) + 0.05);
}

TEST(Fonts, TrueTypeSplinesAreSubdividedInCellHeightUnits) {
    // The flatness floor of the subdivision is a share of the cell height: with an almost zero
    // turn limit the pieces stop halving once their legs are about 1/100 of the cell, so a
    // curved letter keeps a few hundred points instead of hundreds of thousands.
    Settings::ResetToDefaults();
    ContourResolution = 1e-9;
    const QString font = QStringLiteral("DejaVu Sans");
    int unit = 0, cell = 0, base = 0;
    GetFontMetrics(font, unit, cell, base);
    ASSERT_GT(cell, 0);
    double o = 0, b = 0, c = 0;
    auto letter = Outline(font, 0, 'O', o, b, c);

    // The same letter built point by point: integer parts, scaled, then the splines.
    QVector<TTPolygon> polys;
    TTGlyphMetrics gm;
    ASSERT_TRUE(TrueTypeGlyphOutline(FindTrueTypeFace(font, false, false), 'O', polys, gm));
    const double s = 1.0 / cell;
    // The coordinates are rounded down to whole font units first, then moved to the baseline and
    // scaled. Another order would give slightly different numbers, and the comparison below allows
    // almost no difference.
    auto at = [&](const QPointF& p) {
        return TVertex{std::floor(p.x()) * s, (std::floor(p.y()) - base) * s, false};
    };
    ASSERT_EQ(letter->Count(), polys.size());
    int total = 0;
    for (int i = 0; i < polys.size(); ++i) {
        TContour expected;
        expected.Add(at(polys[i].start));
        for (const TTPolyCurve& rec : polys[i].curves) {
            TVertexList nodes;
            // A curve record does not hold its own starting point; it goes on from the last point
            // already in the contour.
            nodes.Add(expected[expected.Count() - 1]);
            for (const QPointF& p : rec.points)
                if (rec.type == TTPolyCurve::Line)
                    expected.Add(at(p));
                else
                    nodes.Add(at(p));
            if (rec.type == TTPolyCurve::QSpline)
                expected.AddQubicBSpline(nodes);
        }
        // Closes the contour with the starting point, as BuildCharOutline does.
        expected.Add(at(polys[i].start));
        const TContour& got = *letter->GetContour(i);
        // Must hold before the loop, which uses the same index for both contours.
        ASSERT_EQ(got.Count(), expected.Count());
        for (int v = 0; v < got.Count(); ++v) {
            EXPECT_DOUBLE_EQ(got[v].X, expected[v].X);
            EXPECT_DOUBLE_EQ(got[v].Y, expected[v].Y);
        }
        total += got.Count();
    }
    EXPECT_LT(total, 2000);
    // Back to 6 degrees, as the limit is global and later outlines would otherwise be cut into far
    // more points.
    ContourResolution = 6 * M_PI / 180;
}
