/*
 * Tests drawings kept in a TCADOnPaintBox: how lines and arcs are chained into contours, arc
 * geometry, the drawing file and its refusals, number texts, and zooming, picking and panning.
 * Objects are created with the drawing as their parent and then reached through its CADObjectList,
 * and the tests do not delete them. Outlines are compared in normalised form: x starts at 0, y
 * runs from -0.5 to 0.5, and the reported width is in units of the drawing's height. The fixture
 * sets the arc resolution, collects error messages and provides a temporary folder.
 */
#include "marking/engine/CAD.h"
#include "marking/engine/EngineServices.h"
#include "marking/engine/Settings.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <sys/stat.h>

namespace {

struct Seg {
    double x1, y1, x2, y2;
};

std::vector<TCoord> Points(const TContour& c) {
    std::vector<TCoord> v;
    for (int i = 0; i < c.Count(); ++i)
        v.push_back({c[i].X, c[i].Y});
    return v;
}

// Sets up shared state outside the fixture, a global resolution and an error hook, so each test
// starts from the same values.
class CADTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Six degrees in radians. The point counts expected of Linearize depend on it: a quarter
        // circle gives 90 / 6 = 15 pieces.
        ContourResolution = 6 * M_PI / 180;
        Hooks().ShowError = [this](const QString& t) { errors << t; };
    }
    // The hook captures this fixture, so it must be gone before the fixture is destroyed.
    void TearDown() override { Hooks().ShowError = nullptr; }

    // Messages in the order shown. Tests compare the whole list, so an unexpected extra message
    // fails them too.
    QStringList errors;
    QTemporaryDir dir;
};

} // namespace

// Runs the unit square through all 24 orders of its sides, each with four patterns of reversed
// sides. The result must be one closed contour whatever the order or direction.
TEST_F(CADTest, SquareInAnyOrderChainsIntoOneClosedContour) {
    const Seg sides[4] = {{0, 0, 1, 0}, {1, 0, 1, 1}, {1, 1, 0, 1}, {0, 1, 0, 0}};
    // Must start in ascending order: next_permutation returns false after the last permutation, so
    // a later start would skip some.
    int order[4] = {0, 1, 2, 3};
    int runs = 0;
    do {
        // Takes the values 0, 5, 10 and 15, in bits 0000, 0101, 1010 and 1111: no side, every
        // other side, the remaining ones, and all of them reversed.
        for (int flips = 0; flips < 16; flips += 5) { // a few mixes of reversed sides
            TCADOnPaintBox d;
            for (int k = 0; k < 4; ++k) {
                Seg s = sides[order[k]];
                // Bit k stands for the k-th side added, not for sides[k], so the reversed sides
                // change with the order.
                if (flips & (1 << k))
                    s = {s.x2, s.y2, s.x1, s.y1};
                new TCADLine(&d, {s.x1, s.y1}, {s.x2, s.y2});
            }
            double width = -1;
            std::unique_ptr<TContourList> out(d.GetOutLine(width));
            ASSERT_EQ(out->Count(), 1);
            const auto p = Points(*out->GetContour(0));
            // Four corners plus the start point repeated at the end, which is how a closed contour
            // shows.
            ASSERT_EQ(p.size(), 5u);
            EXPECT_LT(CoordDistance(p.front(), p.back()), 1e-4);
            EXPECT_DOUBLE_EQ(width, 1.0);
            ++runs;
        }
    } while (std::next_permutation(order, order + 4));
    EXPECT_EQ(runs, 24 * 4);
}

// A chain grows only from its running end. In the first case the second line is walked from its
// end to its start. In the second, the chain has reached (1, 0) while the other line starts at (0,
// 0), so that line gets a contour of its own. In the third, two lines start at (1, 0): the earlier
// in the list is joined and the other is left to start anew.
TEST_F(CADTest, JoinCases) {
    struct Case {
        const char* name;
        std::vector<Seg> lines;
        // The lines above span y from 0 to 1, so the expected points are the same ones moved down
        // by 0.5.
        std::vector<std::vector<TCoord>> contours; // normalised
    } cases[] = {
        {"reversed join", {{0, 0, 1, 0}, {0, 1, 1, 0}}, {{{0, -0.5}, {1, -0.5}, {0, 0.5}}}},
        {"touch at the start only",
         {{0, 0, 1, 0}, {0, 0, 0, 1}},
         {{{0, -0.5}, {1, -0.5}}, {{0, -0.5}, {0, 0.5}}}},
        {"later object joins first in list order",
         {{0, 0, 1, 0}, {1, 0, 1, 1}, {1, 0, 0, 1}},
         {{{0, -0.5}, {1, -0.5}, {1, 0.5}}, {{1, -0.5}, {0, 0.5}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TCADOnPaintBox d;
        for (const Seg& s : c.lines)
            new TCADLine(&d, {s.x1, s.y1}, {s.x2, s.y2});
        double w = 0;
        std::unique_ptr<TContourList> out(d.GetOutLine(w));
        // An assertion rather than an expectation, because the loop below indexes the expected
        // contours by the actual count.
        ASSERT_EQ(out->Count(), int(c.contours.size()));
        for (int i = 0; i < out->Count(); ++i) {
            const auto p = Points(*out->GetContour(i));
            ASSERT_EQ(p.size(), c.contours[size_t(i)].size());
            for (size_t k = 0; k < p.size(); ++k) {
                EXPECT_NEAR(p[k].X, c.contours[size_t(i)][k].X, 1e-12);
                EXPECT_NEAR(p[k].Y, c.contours[size_t(i)][k].Y, 1e-12);
            }
        }
    }
}

// Neither a suppressed nor an invisible object may reach the contours or the box used for
// normalising. The remaining line spans 20 by 10, so the width is 20 / 10 = 2; counting either of
// the others would change it.
TEST_F(CADTest, NormalisingAndHiddenObjects) {
    TCADOnPaintBox d;
    new TCADLine(&d, {5, 5}, {25, 15});
    auto* hidden = new TCADLine(&d, {-100, -100}, {100, 100});
    hidden->Surpressed = true;
    auto* invisible = new TCADArc(&d, TCoord{0, 0}, 1000, 0, M_PI);
    invisible->Visible = false;
    double w = 0;
    std::unique_ptr<TContourList> out(d.GetOutLine(w));
    EXPECT_DOUBLE_EQ(w, 2.0);
    ASSERT_EQ(out->Count(), 1);
    for (const TCoord& p : Points(*out->GetContour(0))) {
        EXPECT_GE(p.Y, -0.5);
        EXPECT_LE(p.Y, 0.5);
    }

    // With nothing left to outline, the result is still a list, though an empty one, and the
    // caller's width keeps its value.
    TCADOnPaintBox none;
    (new TCADLine(&none, {0, 0}, {1, 1}))->Surpressed = true;
    w = 42;
    out.reset(none.GetOutLine(w));
    EXPECT_EQ(out->Count(), 0);
    EXPECT_EQ(w, 42);
}

TEST_F(CADTest, ArcsConstructionBoxesAndLinearising) {
    // The end angle is smaller than the start, so the start is taken one turn back, from 270 to
    // -90 degrees, which leaves a positive sweep of 180 degrees.
    TCADArc fromCentre(nullptr, TCoord{0, 0}, 1, 3 * M_PI / 2, M_PI / 2);
    EXPECT_DOUBLE_EQ(fromCentre.A, M_PI);
    EXPECT_DOUBLE_EQ(fromCentre.A1, -M_PI / 2);
    EXPECT_DOUBLE_EQ(fromCentre.A2, M_PI / 2);

    // Built from two end points and a sweep: a quarter turn from (1, 0) to (0, 1) puts the centre
    // at the origin with radius 1.
    TCADArc chord(nullptr, TCoord{1, 0}, TCoord{0, 1}, M_PI / 2);
    EXPECT_NEAR(chord.Pc.X, 0, 1e-12);
    EXPECT_NEAR(chord.Pc.Y, 0, 1e-12);
    EXPECT_NEAR(chord.R, 1, 1e-12);
    EXPECT_NEAR(chord.A1, 0, 1e-12);

    // The box must include the axis extremes that the sweep passes, not just its end points. From
    // -90 to 90 degrees both ends have x = 0, yet the arc passes 0 degrees and reaches x = 1. The
    // last row sweeps from 180 to 450 degrees, past a full turn, and touches all four sides.
    struct Box {
        double a1, a2, minx, miny, maxx, maxy;
    } boxes[] = {
        {0, M_PI / 2, 0, 0, 1, 1},
        {-M_PI / 2, M_PI / 2, 0, -1, 1, 1},
        {M_PI / 2, 3 * M_PI / 2, -1, -1, 0, 1},
        {M_PI, 2.5 * M_PI, -1, -1, 1, 1},
    };
    for (const Box& b : boxes) {
        TCADArc a(nullptr, TCoord{0, 0}, 1, b.a1, b.a2);
        // An inverted box, so that the first point taken in replaces every bound.
        TCoord m1{1e300, 1e300}, m2{-1e300, -1e300};
        a.ExtendBoundRect(m1, m2);
        EXPECT_NEAR(m1.X, b.minx, 1e-12) << b.a1;
        EXPECT_NEAR(m1.Y, b.miny, 1e-12) << b.a1;
        EXPECT_NEAR(m2.X, b.maxx, 1e-12) << b.a1;
        EXPECT_NEAR(m2.Y, b.maxy, 1e-12) << b.a1;
    }

    // 90 degrees at 6 degrees a piece: 15 pieces, 16 points; reversed runs from the end.
    TCADArc q(nullptr, TCoord{0, 0}, 2, 0, M_PI / 2);
    auto fwd = q.Linearize(false), back = q.Linearize(true);
    ASSERT_EQ(fwd->Count(), 16);
    ASSERT_EQ(back->Count(), 16);
    EXPECT_NEAR((*fwd)[0].X, 2, 1e-12);
    EXPECT_NEAR((*back)[0].Y, 2, 1e-12);
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(std::hypot((*fwd)[i].X, (*fwd)[i].Y), 2, 1e-12);
        // Walking backwards must give the very same points, not ones computed afresh from the
        // other end.
        EXPECT_DOUBLE_EQ((*fwd)[i].X, (*back)[15 - i].X);
    }
}

// Saves a drawing, loads it and saves it again: equal bytes mean that nothing written was lost or
// altered in reading. The objects have non-default flags, layer and line number, so a field that
// fell back to its default would show.
TEST_F(CADTest, DrawingFileRoundTripsByteForByte) {
    TCADOnPaintBox d;
    new TCADLine(&d, {0.1, -2.5}, {1e-7, 123456.789});
    auto* arc = new TCADArc(&d, TCoord{1, 1}, 0.5, 0.25, 2.0);
    arc->LayerName = "Contour layer";
    arc->PLineID = 3;
    arc->Surpressed = true;
    auto* l2 = new TCADLine(&d, {1, 2}, {3, 4});
    l2->Visible = false;
    // A plain base object counts as well: it makes the fourth section and must come back as the
    // same class.
    new TCADObject(&d);

    const QString f1 = dir.filePath("a.ovl"), f2 = dir.filePath("b.ovl");
    ASSERT_TRUE(d.SaveToFile(f1));
    TCADOnPaintBox back;
    ASSERT_TRUE(back.LoadFromFile(f1));
    ASSERT_TRUE(back.SaveToFile(f2));
    QFile a(f1), b(f2);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly));
    ASSERT_TRUE(b.open(QIODevice::ReadOnly));
    const QByteArray text = a.readAll();
    EXPECT_EQ(text, b.readAll());
    EXPECT_TRUE(
        text.startsWith("[General]\r\nDescription=VovorUVU Drawing\r\nVersion=1\r\nObjectCount=4\r\n"));
    EXPECT_TRUE(
        text.contains("[Object_2]\r\nType=TCADArc\r\nSurpressed=1\r\nVisible=1\r\nLayerName=Contour layer\r\n"
                      "PLineID=3\r\n"));
    EXPECT_TRUE(text.contains("BeginX=0.1\r\nBeginY=-2.5\r\nEndX=1E-7\r\nEndY=123456.789\r\n"));

    ASSERT_EQ(back.CADObjectList.Count(), 4);
    // The list counts from 0 while the sections count from 1, so this is Object_2.
    const auto* arc2 = dynamic_cast<TCADArc*>(back.CADObjectList.GetCADObject(1));
    ASSERT_NE(arc2, nullptr);
    EXPECT_EQ(arc2->Pc.X, 1);
    EXPECT_EQ(arc2->A2, arc->A2);
    EXPECT_EQ(arc2->LayerName, "Contour layer");
    EXPECT_TRUE(arc2->Surpressed);
    EXPECT_FALSE(back.CADObjectList.GetCADObject(2)->Visible);
    EXPECT_EQ(back.CADObjectList.GetCADObject(3)->ClassName(), "TCADObject");
    EXPECT_TRUE(errors.isEmpty());
}

// The description decides whether a file is accepted, in any letter case. After that the reader is
// lenient: unknown types and missing sections are passed over, and the count limits which section
// numbers are read, so Object_2 is left out when the count is 1. A count of two billion with no
// sections must still end in an empty drawing.
TEST_F(CADTest, DamagedAndOldDrawingFiles) {
    struct Case {
        const char* name;
        QByteArray text;
        bool loads;
        // Objects expected in the drawing afterwards, which may be fewer than the file's
        // ObjectCount.
        int objects;
    } cases[] = {
        {"other kind", "[General]\r\nDescription=Something\r\nObjectCount=1\r\n", false, 0},
        {"empty", "", false, 0},
        {"letter case",
         "[general]\r\ndescription=VOVORUVU drawing\r\nObjectCount=1\r\n[Object_1]\r\nType=tcadline\r\n",
         true, 1},
        {"unknown type and missing section",
         "[General]\r\nDescription=VovorUVU Drawing\r\nObjectCount=3\r\n[Object_1]\r\nType=TCADSpline\r\n"
         "[Object_3]\r\nType=TCADLine\r\n",
         true, 1},
        {"numbers with a gap",
         "[General]\r\nDescription=VovorUVU Drawing\r\nObjectCount=3\r\n[Object_3]\r\nType=TCADLine\r\n",
         true, 1},
        {"sections beyond the count",
         "[General]\r\nDescription=VovorUVU Drawing\r\nObjectCount=1\r\n[Object_1]\r\nType=TCADLine\r\n"
         "[Object_2]\r\nType=TCADLine\r\n",
         true, 1},
        {"count far beyond the file",
         "[General]\r\nDescription=VovorUVU Drawing\r\nObjectCount=2000000000\r\n", true, 0},
        {"malformed count", "[General]\r\nDescription=VovorUVU Drawing\r\nObjectCount=many\r\n", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The list belongs to the fixture and would carry messages over from the case before.
        errors.clear();
        const QString f = dir.filePath("t.ovl");
        QFile out(f);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(c.text);
        // Closed first, so that buffered bytes are in the file when the drawing reads it.
        out.close();
        TCADOnPaintBox d;
        EXPECT_EQ(d.LoadFromFile(f), c.loads);
        EXPECT_EQ(d.CADObjectList.Count(), c.objects);
        EXPECT_EQ(errors, c.loads ? QStringList() : QStringList{"Invalid file format"});
    }
    errors.clear();
    TCADOnPaintBox d;
    // A missing file has a message of its own, with the path, unlike one whose content is refused.
    EXPECT_FALSE(d.LoadFromFile(dir.filePath("missing.ovl")));
    EXPECT_EQ(errors, QStringList{"File not found:\r\n" + dir.filePath("missing.ovl")});
}

TEST_F(CADTest, NumbersWithCommaOrGarbage) {
    // Texts carry at most 15 significant digits. Small numbers stay in plain notation down to
    // 0.00001 and switch to an exponent below that, as 9.99E-6 shows; 1e15 already has one.
    // Negative zero loses its sign.
    const std::pair<double, const char*> texts[] = {{0.1, "0.1"},
                                                    {1e-7, "1E-7"},
                                                    {1e-5, "0.00001"},
                                                    {-2.5e-5, "-0.000025"},
                                                    {9.99e-6, "9.99E-6"},
                                                    {1e-4, "0.0001"},
                                                    {1e15, "1E15"},
                                                    {-2.5, "-2.5"},
                                                    {-0.0, "0"},
                                                    {1.0 / 3, "0.333333333333333"},
                                                    {123456789012345678.0, "1.23456789012346E17"}};
    for (auto [v, t] : texts) {
        EXPECT_EQ(CADFloatToStr(v), t);
        // A decimal comma reads like a point. Rounding to 15 digits shifts a value by at most
        // 5e-15 of its size, which is within the allowed 1e-14.
        EXPECT_NEAR(CADStrToFloat(QString(t).replace('.', ',')), v, std::abs(v) * 1e-14);
    }

    const QString f = dir.filePath("c.ovl");
    QFile out(f);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // Each bad value falls back alone, without failing the load: abc and nan read as 0, 7.5 is no
    // whole number and gives 0, and Visible=x leaves the object visible. The comma, the
    // surrounding blanks and the exponent are accepted. LayerName is absent and so gives "0".
    out.write("[General]\r\nDescription=VovorUVU Drawing\r\nObjectCount=1\r\n[Object_1]\r\nType=TCADArc\r\n"
              "Visible=x\r\nPLineID=7.5\r\nBeginX=1,5\r\nBeginY= -2.25 "
              "\r\nEndX=abc\r\nRadius=3E-2\r\nAngle=nan\r\n");
    out.close();
    TCADOnPaintBox d;
    ASSERT_TRUE(d.LoadFromFile(f));
    const auto* a = dynamic_cast<TCADArc*>(d.CADObjectList.GetCADObject(0));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->P1.X, 1.5);
    EXPECT_EQ(a->P1.Y, -2.25);
    EXPECT_EQ(a->P2.X, 0);
    EXPECT_EQ(a->R, 0.03);
    EXPECT_EQ(a->A, 0);
    EXPECT_TRUE(a->Visible);
    EXPECT_EQ(a->PLineID, 0);
    EXPECT_EQ(a->LayerName, "0");
}

TEST_F(CADTest, ViewZoomPickAndPaint) {
    // The view's callbacks hold references to these two, so they are declared before the drawing
    // and outlive it.
    QString status;
    int repaints = 0;
    TCADView view;
    // Stands in for a widget, giving the drawing a fixed 200 x 100 area to zoom into.
    view.Size = [] { return QSize(200, 100); };
    view.Repaint = [&] { ++repaints; };
    view.ShowStatus = [&](const QString& text) { status = text; };
    TCADOnPaintBox d(std::move(view));
    auto* line = new TCADLine(&d, {0, 0}, {10, 0});
    auto* arc = new TCADArc(&d, TCoord{5, 0}, 5, 0, M_PI);
    d.ZoomAll();
    // Box 10 x 5 in a 200 x 100 view: height decides, 0.9 * 100 / 5.
    EXPECT_DOUBLE_EQ(d.XYTFW2S.S1, 18);
    // Negative because screen rows grow downwards while drawing y grows upwards.
    EXPECT_DOUBLE_EQ(d.XYTFW2S.S2, -18);
    QImage img(200, 100, QImage::Format_RGB32);
    {
        // The inner block ends the painter before the image's pixels are read.
        QPainter p(&img);
        d.Render(p, 200, 100);
    }
    // The box centre (5, 2.5) lies at pixel (100, 50), so the apex is 2.5 * 18 = 45 pixels above
    // it, in row 5.
    const QPoint top = d.XYTFW2S.TransFormCoord({5, 5});
    EXPECT_EQ(top, QPoint(100, 5));
    EXPECT_EQ(img.pixelColor(top).rgb() & 0xFFFFFF, 0u); // black arc at its apex

    const QPoint onLine = d.XYTFW2S.TransFormCoord({2, 0});
    // Two pixels off the line still picks it, and the next click is about three pixels from the
    // arc. A click far from both clears the selection.
    d.MouseDown(Qt::LeftButton, {}, onLine.x(), onLine.y() + 2);
    EXPECT_EQ(d.CADObjectSelected, line);
    d.MouseDown(Qt::LeftButton, {}, top.x() + 1, top.y() - 3);
    EXPECT_EQ(d.CADObjectSelected, arc);
    d.MouseDown(Qt::LeftButton, {}, 0, 0);
    EXPECT_EQ(d.CADObjectSelected, nullptr);

    const int repaintsBefore = repaints;
    d.AddScale(2);
    EXPECT_DOUBLE_EQ(d.XYTFW2S.S1, 36);
    EXPECT_EQ(status, "Scale : 36");
    EXPECT_GT(repaints, repaintsBefore);
    // Panning by mouse keeps the point under the mouse.
    d.MouseMove(Qt::NoButton, {}, 50, 50);
    const TCoord before = d.XYTFW2S.TransFormCoordBack(QPoint(50, 50));
    EXPECT_EQ(status, QString("Coordinates : (%1,%2)").arg(before.X, 0, 'f', 3).arg(before.Y, 0, 'f', 3));
    // Drags 30 pixels right and 20 up. At scale 36 that shifts the origin by 30 / 36, about 0.833
    // drawing units, in x.
    d.MouseMove(Qt::RightButton, {}, 80, 30);
    const TCoord after = d.XYTFW2S.TransFormCoordBack(QPoint(80, 30));
    EXPECT_NEAR(before.X, after.X, 1e-9);
    EXPECT_NEAR(before.Y, after.Y, 1e-9);
    EXPECT_EQ(status,
              QString("Origin : (%1,%2)").arg(d.XYTFW2S.Oin1, 0, 'f', 3).arg(d.XYTFW2S.Oin2, 0, 'f', 3));
    // Three significant digits, the exponent written as the drawing files write it.
    d.AddScale(40);
    EXPECT_EQ(status, "Scale : 1.44E3");
}

// The joins scan the remaining objects from the first after every join; the indexed chaining must
// give exactly the same contours on drawings full of shared end points: small ones, and larger ones
// whose end points are moved by less than the tolerance, across the index's cell borders.
TEST_F(CADTest, ChainingMatchesTheListScan) {
    // A fixed seed repeats the same drawings on each run with the same C library, so a failing
    // round can be run again.
    srand(7);
    // Round 240 has more end points than are sorted in one piece; in round 241 every object has
    // one end on the same spot (a star), where most searches find many objects already taken.
    for (int round = 0; round <= 241; ++round) {
        TCADOnPaintBox d;
        // Rounds 0 to 199 are small, with 1 to 12 objects on a 3 x 3 grid, where shared ends are
        // frequent. Rounds 200 to 239 have 100 to 399 objects on a 12 x 12 grid. The star round
        // counts as large too, but sets its own end points.
        const bool large = round >= 200, huge = round == 240, star = round == 241;
        const int n = star ? 3000 : huge ? 9000 : large ? 100 + rand() % 300 : 1 + rand() % 12;
        const int grid = huge ? 60 : large ? 12 : 3;
        // At most 3e-5 of the drawing's size either way: two such points are still joined.
        auto at = [&] {
            // Two copies of a grid point differ by at most 6e-5 of the grid's size per axis, about
            // 8.5e-5 diagonally, which is below the joining tolerance of 1e-4 of the height when
            // the drawing spans the grid.
            return double(rand() % grid) + (large ? (rand() % 7 - 3) * 1e-5 * (grid - 1) : 0.0);
        };
        for (int i = 0; i < n; ++i) {
            TCoord a{at(), at()}, b{at(), at()};
            if (star) {
                // Tips on a circle, a few of them shared; the centre end first or last.
                const double t = 2 * M_PI * (rand() % 2000) / 2000;
                a = {6, 6};
                b = {6 + 5 * std::cos(t), 6 + 5 * std::sin(t)};
                if (rand() % 2)
                    std::swap(a, b);
            }
            // An arc is built on the chord between its ends, so coinciding ends are left to the
            // line, which may have zero length.
            if (rand() % 4 == 0 && (a.X != b.X || a.Y != b.Y))
                new TCADArc(&d, a, b, (rand() % 2 ? 1 : -1) * M_PI / 2);
            else
                new TCADLine(&d, a, b);
        }
        double w = 0;
        std::unique_ptr<TContourList> got(d.GetOutLine(w));

        // Reference, straight from the rule (drawing units; compared after the same normalising).
        std::vector<TCADLine*> rest;
        TCoord m1{1e300, 1e300}, m2{-1e300, -1e300};
        for (int i = 0; i < d.CADObjectList.Count(); ++i) {
            // Arcs pass this cast as well, so one list holds both kinds in drawing order.
            rest.push_back(dynamic_cast<TCADLine*>(d.CADObjectList.GetCADObject(i)));
            rest.back()->ExtendBoundRect(m1, m2);
        }
        // The tolerance is 1e-4 in normalised units, hence the division by the scale: a height of
        // 11 gives 0.0011 drawing units. A flat drawing has no height to divide by and keeps scale
        // 1.
        const double h = m2.Y - m1.Y, s = h <= 1e-9 ? 1 : 1 / h, tol = 1e-4 / s;
        std::vector<std::vector<TCoord>> want;
        while (!rest.empty()) {
            want.emplace_back();
            // The contour starts at the first remaining object's own start, so that object matches
            // at distance 0 and is taken first, running forwards.
            TCoord cur = rest.front()->P1;
            for (size_t k = 0; k < rest.size();) {
                // The start is tested before the end, so an object with both ends within the
                // tolerance runs forwards.
                const bool fwd = CoordDistance(rest[k]->P1, cur) < tol;
                if (fwd || CoordDistance(rest[k]->P2, cur) < tol) {
                    auto pts = rest[k]->Linearize(!fwd);
                    // Leaves out the last point, because the next object begins there; the
                    // contour's final point is added once the scan finds nothing more.
                    for (int j = 0; j + 1 < pts->Count(); ++j)
                        want.back().push_back({(*pts)[j].X, (*pts)[j].Y});
                    cur = fwd ? rest[k]->P2 : rest[k]->P1;
                    rest.erase(rest.begin() + long(k));
                    // Starts again from the first object, since one passed over earlier may fit
                    // the new end. With 0-1, 2-3 and 1-2 in the list, 2-3 fits only after 1-2 has
                    // been joined.
                    k = 0;
                } else {
                    ++k;
                }
            }
            want.back().push_back(cur);
        }
        ASSERT_EQ(got->Count(), int(want.size())) << "round " << round;
        for (int c = 0; c < got->Count(); ++c) {
            const auto p = Points(*got->GetContour(c));
            ASSERT_EQ(p.size(), want[size_t(c)].size()) << "round " << round;
            for (size_t k = 0; k < p.size(); ++k) {
                // Normalises as GetOutLine does: x from the left edge, y from mid-height, both
                // times the same scale.
                EXPECT_NEAR(p[k].X, (want[size_t(c)][k].X - m1.X) * s, 1e-9);
                EXPECT_NEAR(p[k].Y, (want[size_t(c)][k].Y - (m1.Y + m2.Y) / 2) * s, 1e-9);
            }
        }
    }
}

// A layer name from a DXF file that the drawing file cannot hold is not left out silently: the save
// is refused with the name, and the old drawing stays.
TEST_F(CADTest, ALayerNameTheFileCannotHoldRefusesTheSave) {
    TCADOnPaintBox d;
    new TCADLine(&d, {0, 0}, {1, 1});
    const QString path = dir.filePath("layers.ovl");
    ASSERT_TRUE(d.SaveToFile(path));
    QFile before(path);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray old = before.readAll();
    (new TCADLine(&d, {1, 1}, {2, 2}))->LayerName = QString("Kontur\x01") + "1";
    QString error;
    EXPECT_FALSE(d.SaveToFile(path, &error));
    // The control character appears as a question mark in the message, and the object is numbered
    // from 1.
    EXPECT_TRUE(error.contains("Kontur?1") && error.contains("object 2")) << qPrintable(error);
    QFile after(path);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), old);
}

TEST_F(CADTest, DrawingsAreSavedWithTheUmasksModeNotThePrivateOne) {
    // A logo in a shared folder must be readable by the other accounts the umask lets read it;
    // the settings store stays private (its own test).
    TCADOnPaintBox d;
    new TCADLine(&d, {0, 0}, {1, 1});
    const QString path = dir.filePath("shared.ovl");
    // These masks should give modes 0644, 0640 and 0600. The later rounds save over an existing
    // file, so a replaced file must follow the current mask and not keep its former mode.
    for (mode_t mask : {mode_t(022), mode_t(027), mode_t(077)}) {
        SCOPED_TRACE(mask);
        // The umask belongs to the whole process, so it is put back before an assertion can leave
        // the test.
        const mode_t saved = ::umask(mask);
        const bool ok = d.SaveToFile(path);
        ::umask(saved);
        ASSERT_TRUE(ok);
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    }
}

// A drawing saves only what loads again: one just over the store's former 16 MB bound (a large
// DXF file gives such a drawing) saves and loads back whole; one beyond the bound
// that reading keeps is refused before anything is written, naming the reason, and the old file
// stays.
TEST_F(CADTest, ALargeDrawingSavesOnlyWhatLoadsBack) {
    const QString path = dir.filePath("large.ovl");
    // Long layer names make the file large with few objects, so that the test stays light.
    const QString layer = QString(2000, 'L');
    auto fill = [&](TCADOnPaintBox& d, int objects) {
        for (int i = 0; i < objects; ++i)
            (new TCADLine(&d, {i * 0.123456789, -i * 0.987654321}, {i * 1.5 + 0.333333333, i * 2.25 - 0.1}))
                ->LayerName = layer;
    };
    // Bytes one object takes in the file, measured on a small drawing of the same kind.
    TCADOnPaintBox sample;
    fill(sample, 1000);
    ASSERT_TRUE(sample.SaveToFile(path));
    // An average that includes the header, so the sizes aimed at below are approximate; the cases
    // keep 1 MB of distance from the bounds to allow for that.
    const qint64 perObject = QFileInfo(path).size() / 1000;
    // Guards the division that works out the number of objects.
    ASSERT_GT(perObject, 0);

    const struct {
        const char* name;
        qint64 bytes; // about what the file would hold
        bool saves;
    } cases[] = {
        {"just over the former bound", (16 << 20) + (1 << 20), true},
        {"over the bound", TCADOnPaintBox::MaxDrawingFileSize + (1 << 20), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile before(path);
        ASSERT_TRUE(before.open(QIODevice::ReadOnly));
        // For the first case this is the sample drawing, for the second the large file that the
        // first case saved.
        const QByteArray previous = before.readAll();
        before.close();
        const int objects = int(c.bytes / perObject);
        TCADOnPaintBox d;
        fill(d, objects);
        QString error;
        EXPECT_EQ(d.SaveToFile(path, &error), c.saves) << qPrintable(error);
        if (c.saves) {
            // Confirms that the estimate really took the file past 16 MB; otherwise the case would
            // prove nothing.
            EXPECT_GT(QFileInfo(path).size(), 16 << 20);
            TCADOnPaintBox back;
            ASSERT_TRUE(back.LoadFromFile(path));
            EXPECT_TRUE(errors.isEmpty()) << qPrintable(errors.join('\n'));
            ASSERT_EQ(back.CADObjectList.Count(), objects);
            // The last object is the one a shortened read would lose, so its end point and layer
            // name are checked.
            const auto* last = dynamic_cast<const TCADLine*>(back.CADObjectList.GetCADObject(objects - 1));
            ASSERT_TRUE(last);
            EXPECT_NEAR(last->P2.X, (objects - 1) * 1.5 + 0.333333333, 1e-6);
            EXPECT_EQ(last->LayerName, layer);
        } else {
            EXPECT_TRUE(error.contains(path) && error.contains("can be read back")) << qPrintable(error);
            QFile after(path);
            ASSERT_TRUE(after.open(QIODevice::ReadOnly));
            // Compared inside EXPECT_TRUE so that a failure does not print megabytes of file
            // content.
            EXPECT_TRUE(after.readAll() == previous);
        }
    }
}
