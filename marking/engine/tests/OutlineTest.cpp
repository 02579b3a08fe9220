/*
 * Checks how glyph outlines become laser movements and how they are stored. A recording laser
 * takes the place of the machine and turns each call into a letter, so the order of a whole
 * marking run can be compared as one string. Speed planning is tested on its own with a table of
 * three-point contours; the other tests cover point reduction, placement, the debug trail, the
 * outline file format and logos built from saved drawings. Marking and painting work through
 * globals such as the origin, the abort flag and the settings, so the fixture resets several of
 * them and tests set the origin before they rely on it.
 */
#include "marking/engine/CAD.h"
#include "marking/engine/EngineServices.h"
#include "marking/engine/GlyphOutline.h"
#include "marking/engine/Settings.h"
#include "platform/testing/EnsureApplication.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QtEndian>

#include <cmath>

namespace {

// Records what outline marking asks of the machine, and can raise the abort flag during a call.
class RecordingLaser : public TOutlineLaser {
public:
    void WaitOnMotionComplete() override { Call("W"); }
    void MoveTo(double X, double Y) override {
        Call("M");
        moves.push_back({X, Y});
    }
    void StartLIXYMode() override { Call("S"); }
    void AddLIXYVertex(double X, double Y, double Speed) override {
        Call("A");
        vertices.push_back({X, Y, Speed});
    }
    // Reports failure if the flag is up, including when it was raised during this very call.
    bool FinishLIXYMode() override {
        Call("F");
        return !MarkingAborted;
    }
    void StopLIXYMode() override { Call("T"); }

    // Raises the flag during call number abortAt, counted from 0, and still records that call. The
    // default -1 never equals a length, so no abort happens.
    void Call(const char* c) {
        if (int(calls.size()) == abortAt)
            MarkingAborted = true;
        calls += c;
    }
    std::string calls;
    int abortAt = -1;
    std::vector<TCoord> moves;
    struct V {
        double x, y, v;
    };
    std::vector<V> vertices;
};

// Builds a contour on the heap; the tests hand it straight to a ContourList and do not delete it
// themselves.
TContour* Contour(std::initializer_list<std::pair<double, double>> pts) {
    auto* c = new TContour;
    for (auto [x, y] : pts)
        c->Add(x, y);
    return c;
}

class OutlineTest : public ::testing::Test {
protected:
    void SetUp() override {
        Settings::ResetToDefaults();
        MarkingAborted = false;
        DebugMode = false;
        // The engine keeps a global pointer to this fixture's member, so TearDown has to clear it
        // before the fixture goes away.
        SetOutlineLaser(&laser);
    }
    void TearDown() override {
        SetOutlineLaser(nullptr);
        MarkingAborted = false;
        DebugMode = false;
        // Tests install hooks that capture their own local variables, so the hooks must not
        // outlive the test.
        Hooks().ClipboardClear = nullptr;
        Hooks().ClipboardAddLine = nullptr;
        Hooks().ShowError = nullptr;
    }
    RecordingLaser laser;
    TXYTransform identity;
};

} // namespace

TEST(SpeedPlan, Table) {
    // The middle speed is the smallest of several limits, but not below the corner speed, which is
    // itself capped at the marking speed. Straight on, the limit is the clamped cosine times the
    // marking speed: 0.999 * 2 = 1.998. At a right angle the cosine is 0, so the corner speed 0.5
    // holds.
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> pts;
        TSpeedPlanParams p; // marking, corner, radial, decel
        double middle, last;
    } cases[] = {
        {"straight", {{0, 0}, {1, 0}, {2, 0}}, {2, 0.5, 5, 5}, 1.998, 0.5},
        {"right angle", {{0, 0}, {1, 0}, {1, 1}}, {2, 0.5, 5, 5}, 0.5, 0.5},
        {"U-turn", {{0, 0}, {1, 0}, {0, 0}}, {2, 0.5, 5, 5}, 0.5, 0.5},
        {"corner speed above marking speed", {{0, 0}, {1, 0}, {1, 1}}, {2, 3, 5, 5}, 2, 2},
        {"braking to the end", {{0, 0}, {1, 0}, {1.01, 0}}, {2, 0.5, 5, 5}, std::sqrt(0.25 + 0.1), 0.5},
        {"radial limit",
         {{0, 0}, {1, 0}, {1 + 0.001 * std::cos(0.2), 0.001 * std::sin(0.2)}},
         {2, 0.01, 5, 100},
         std::sqrt(5 / (std::acos(std::cos(0.2)) / 0.001)),
         0.01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TPlannedPoint> pts;
        for (auto [x, y] : c.pts) {
            TPlannedPoint q;
            q.X = x;
            q.Y = y;
            pts.push_back(q);
        }
        PlanContourSpeeds(pts, c.p);
        EXPECT_NEAR(pts[1].v, c.middle, 1e-6);
        EXPECT_EQ(pts[2].v, c.last);
        // The cosine is clamped: the straight case would give 1 and the U-turn -1 without it.
        EXPECT_GE(pts[1].c, -0.999);
        EXPECT_LE(pts[1].c, 0.999);
    }
}

TEST_F(OutlineTest, CallOrderWithAnAbortAtEachPoint) {
    const std::string full = "WMWSAAFMWSAF";
    // Entry k is the trace when the flag goes up during call k. Before the stream opens, the move
    // and its wait are still sent (WMW). Once open, a stream is always finished: with vertices
    // left it is stopped first (TF), after its last vertex it just ends (F). The array needs one
    // entry per letter of full.
    const char* expected[] = {
        "WMW",     "WMW",       "WMW",       "WMWSTF",       "WMWSATF",      "WMWSAAF",
        "WMWSAAF", "WMWSAAFMW", "WMWSAAFMW", "WMWSAAFMWSTF", "WMWSAAFMWSAF", "WMWSAAFMWSAF",
    };
    for (int k = -1; k < int(full.size()); ++k) {
        SCOPED_TRACE(k);
        // Assigning in place keeps the object at the address registered in SetUp.
        laser = RecordingLaser();
        laser.abortAt = k;
        MarkingAborted = false;
        TGlyphOutLine o(nullptr);
        o.ContourList->Add(Contour({{0, 0}, {1, 0}, {1, 1}}));
        o.ContourList->Add(new TContour); // skipped
        o.ContourList->Add(Contour({{2, 0}, {3, 0}}));
        o.UnitWidth = 3;
        SetMarkingOrigin(0, 0);
        o.Mark(identity);
        EXPECT_EQ(laser.calls, k < 0 ? full : std::string(expected[k]));
        // Engraved only when no contour was cut short (the last one's end included).
        EXPECT_EQ(o.Processed, k < 0);
        // The origin moves on by UnitWidth even when the run was cut short, so this holds for each
        // k.
        EXPECT_EQ(MarkingOrigin().X, 3);
        if (k < 0) {
            // The first point of a contour goes to MoveTo and the rest become vertices: two from
            // the first contour and one from the last.
            ASSERT_EQ(laser.vertices.size(), 3u);
            EXPECT_EQ(laser.vertices[0].x, 1);
            EXPECT_EQ(laser.vertices[1].y, 1);
            EXPECT_EQ(laser.moves[1].X, 2);
        }
    }
    // Aborted before it starts: nothing sent, no advance, still unmarked.
    laser = RecordingLaser();
    MarkingAborted = true;
    TGlyphOutLine o(nullptr);
    o.ContourList->Add(Contour({{0, 0}, {1, 0}}));
    o.UnitWidth = 1;
    SetMarkingOrigin(0, 0);
    o.Mark(identity);
    EXPECT_EQ(laser.calls, "");
    EXPECT_EQ(MarkingOrigin().X, 0);
    EXPECT_FALSE(o.Processed);

    // A contour of one vertex: a move and an empty stream.
    MarkingAborted = false;
    TGlyphOutLine dot(nullptr);
    dot.ContourList->Add(Contour({{4, 5}}));
    dot.Mark(identity);
    EXPECT_EQ(laser.calls, "WMWSF");
}

TEST_F(OutlineTest, PointReductionPlacementAndRemarking) {
    // At this setting the second point, 0.0005 from the start, is dropped. The last point is even
    // closer to its neighbour, 0.0004, yet stays so that the contour ends where it should.
    Settings::MinSegmentLength = 1;
    TGlyphOutLine o(nullptr);
    o.ContourList->Add(Contour({{0, 0}, {0.0005, 0}, {1, 0}, {1.0004, 0}}));
    o.UnitWidth = 1;
    o.RelativeSize = 2;
    o.Spacing = 0.2;
    o.Offset = 0.5;
    SetMarkingOrigin(10, 0);
    // Inverted limits, so the first point replaces both corners.
    TCoord mn{1e300, 1e300}, mx{-1e300, -1e300};
    o.ExtendMarkingRect(identity, mn, mx);
    // The extents cover where the ink goes: shifted right by half the spacing share, as marked.
    EXPECT_DOUBLE_EQ(mn.X, 10.2);
    EXPECT_DOUBLE_EQ(mx.X, 12.2008);
    EXPECT_DOUBLE_EQ(mn.Y, 1);
    // Measuring moves the marking origin too, by (1 + 0.2) * 2 = 2.4, so it has to be set back
    // before Mark.
    EXPECT_DOUBLE_EQ(MarkingOrigin().X, 12.4);

    SetMarkingOrigin(10, 0);
    o.Mark(identity);
    ASSERT_EQ(laser.moves.size(), 1u);
    EXPECT_DOUBLE_EQ(laser.moves[0].X, mn.X);
    ASSERT_EQ(laser.vertices.size(), 2u);
    EXPECT_DOUBLE_EQ(laser.vertices[0].x, 12.2);
    EXPECT_DOUBLE_EQ(laser.vertices[1].x, mx.X); // the last vertex always stays

    laser.calls.clear();
    SetMarkingOrigin(0, 0);
    // A glyph already marked sends nothing but still takes up its 2.4 of width, so what follows
    // keeps its place. ResetMarking makes it markable again.
    o.Mark(identity);
    EXPECT_EQ(laser.calls, "");
    EXPECT_DOUBLE_EQ(MarkingOrigin().X, 2.4);
    o.ResetMarking();
    o.Mark(identity);
    EXPECT_EQ(laser.calls, "WMWSAAF");
}

TEST_F(OutlineTest, DebugTrail) {
    QStringList memo;
    Hooks().ClipboardClear = [&] { memo << "<clear>"; };
    Hooks().ClipboardAddLine = [&](const QString& l) { memo << l; };
    TGlyphOutLine o(nullptr);
    o.ContourList->Add(Contour({{0, 0}, {1, 0}, {1, 1}}));
    SetMarkingOrigin(0, 0);
    o.Mark(identity);
    EXPECT_TRUE(memo.isEmpty());
    DebugMode = true;
    o.ResetMarking();
    SetMarkingOrigin(0, 0);
    o.Mark(identity);
    ASSERT_EQ(memo.size(), 4);
    EXPECT_EQ(memo[0], "<clear>");
    EXPECT_EQ(memo[1], "0.000,0.000 Start Contour");
    // At the right angle the cosine limit Vc is 0, and v is lifted from there to the corner speed
    // of 0.020.
    EXPECT_EQ(memo[2], "1.000,0.000,Vd=3.162,Vr=0.500,Vc=0.000,v=0.020");
    EXPECT_TRUE(memo[3].startsWith("1.000,1.000,Vd=0.020,")) << memo[3].toStdString();
}

TEST_F(OutlineTest, TrimZeroLengthSegments) {
    TGlyphOutLine o(nullptr);
    // Points 2 and 4 lie about 0.000005 and 0.000009 from the point before them and are removed.
    // The earlier point of each close pair stays, so X is exactly 1 below, not 1.000001.
    o.ContourList->Add(Contour({{0, 0}, {0, 0.000005}, {1, 0}, {1.000001, 0.000009}, {1, 1}}));
    o.TrimZeroLengthSegments();
    const TContour& k = *o.ContourList->GetContour(0);
    ASSERT_EQ(k.Count(), 3);
    EXPECT_EQ(k[1].X, 1);
    EXPECT_EQ(k[2].Y, 1);
}

TEST_F(OutlineTest, OutlineFile) {
    QTemporaryDir dir;
    QStringList errors;
    Hooks().ShowError = [&](const QString& t) { errors << t; };
    TGlyphOutLine o(nullptr);
    o.UnitWidth = 0.6;
    o.ContourList->Add(Contour({{0, 0}, {1, 0.5}}));
    const QString f = dir.filePath("a.xol");
    o.SaveToFile(f);

    // The header is a length byte, 15, and 15 characters. Little-endian doubles follow: unit
    // width, contour count, then for the contour its vertex count and X, Y pairs, 16 + 7 * 8 = 72
    // bytes in all.
    QByteArray expected("\x0FQOR Outline V01", 16);
    for (double d : {0.6, 1.0, 2.0, 0.0, 0.0, 1.0, 0.5}) {
        char b[8];
        qToLittleEndian(d, b);
        expected.append(b, 8);
    }
    QFile in(f);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    in.close();
    EXPECT_EQ(bytes, expected);

    auto write = [&](const QByteArray& b) {
        QFile out(f);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(b);
    };
    // Overwrites the double at byte record * 8. The header fills records 0 and 1, so 2 is the unit
    // width, 3 the contour count, 4 the vertex count and 5 the first X.
    auto withCount = [&](int record, double v) {
        QByteArray b = expected;
        qToLittleEndian(v, b.data() + record * 8);
        return b;
    };
    QByteArray otherVersion = expected;
    otherVersion.replace(12, 4, " V99");
    QByteArray otherWord = expected;
    otherWord.replace(1, 3, "XYZ");
    // The magic is a length-prefixed text: only its first 11 characters are compared, so a length
    // below 11 cuts "QOR Outline" short.
    QByteArray length11 = expected;
    length11[0] = 11;
    QByteArray length10 = expected;
    length10[0] = 10;
    struct Case {
        const char* name;
        QByteArray bytes;
        bool loads;
    } cases[] = {
        {"same", expected, true},
        {"other version", otherVersion, true},
        {"other word", otherWord, false},
        {"magic length 11", length11, true},
        {"magic length 10", length10, false},
        {"truncated", expected.left(64), false},
        {"too short for the magic", expected.left(10), false},
        {"contour count too big", withCount(3, 2), false},
        {"vertex count too big", withCount(4, 3), false},
        {"huge count", withCount(3, 1e300), false},
        {"negative count", withCount(4, -1), false},
        {"count not a number", withCount(3, std::nan("")), false},
        {"vertex not a number", withCount(5, std::nan("")), false},
        {"infinite unit width", withCount(2, HUGE_VAL), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.bytes);
        errors.clear();
        TGlyphOutLine back(nullptr);
        // Recognisable old content: a good file must replace it, a bad one must leave it
        // untouched.
        back.UnitWidth = 9;
        back.ContourList->Add(Contour({{5, 5}}));
        EXPECT_EQ(back.LoadFromFile(f), c.loads);
        if (c.loads) {
            EXPECT_TRUE(errors.isEmpty());
            EXPECT_EQ(back.UnitWidth, 0.6);
            ASSERT_EQ(back.ContourList->Count(), 1);
            const QString again = dir.filePath("b.xol");
            back.SaveToFile(again);
            QFile a(again);
            ASSERT_TRUE(a.open(QIODevice::ReadOnly));
            // Saving writes the standard header again, even after loading a file with another
            // version or length byte.
            EXPECT_EQ(a.readAll(), expected);
        } else {
            ASSERT_EQ(errors.size(), 1);
            EXPECT_TRUE(errors[0].startsWith("Invalid file format"));
            EXPECT_EQ(back.UnitWidth, 9); // nothing changed
            ASSERT_EQ(back.ContourList->Count(), 1);
            EXPECT_EQ(back.ContourList->GetContour(0)->GetVertex(0).X, 5);
        }
    }
    errors.clear();
    TGlyphOutLine back(nullptr);
    back.ContourList->Add(Contour({{5, 5}}));
    EXPECT_FALSE(back.LoadFromFile(dir.filePath("none.xol")));
    EXPECT_EQ(errors, QStringList{"File \"" + dir.filePath("none.xol") + "\" does not exist"});
    EXPECT_TRUE(back.LoadFromFile(""));
    EXPECT_EQ(back.ContourList->Count(), 0);
    // A failed save throws, unlike a failed load, which reports through ShowError and returns
    // false.
    EXPECT_THROW(o.SaveToFile(dir.filePath("no/such/folder/x.xol")), std::runtime_error);
}

TEST_F(OutlineTest, LogoFromADrawing) {
    EnsureQApplication("OutlineTest");
    QTemporaryDir dir;
    const QString star = dir.filePath("Star.ovl"), box = dir.filePath("Box.ovl");
    {
        TCADOnPaintBox d;
        // Each line adds itself to the drawing passed to it, so no other call is needed. Star has
        // two joined lines; Box is the same drawing with a third.
        new TCADLine(&d, {0, 0}, {20, 0});
        new TCADLine(&d, {20, 0}, {20, 10});
        ASSERT_TRUE(d.SaveToFile(star));
        new TCADLine(&d, {20, 10}, {0, 10});
        ASSERT_TRUE(d.SaveToFile(box));
    }
    TPlainGlyphTree tree;
    TPlainTaskNode* node = tree.AddChild(QString());
    TGlyphLogo logo(node, star, 0.5, 0.1);
    EXPECT_EQ(node->Text(), "Logo \"Star\"");
    // Width is relative to height: 20 / 10 = 2. The two lines share the corner (20, 0), so they
    // join into one contour of 3 points.
    EXPECT_DOUBLE_EQ(logo.UnitWidth, 2);
    EXPECT_EQ(logo.RelativeSize, 0.5);
    ASSERT_EQ(logo.ContourList->Count(), 1);
    EXPECT_EQ(logo.ContourList->GetContour(0)->Count(), 3);

    logo.Processed = true;
    logo.UpDate(star, 0.7, 0);
    EXPECT_TRUE(logo.Processed); // same file: no reload
    EXPECT_EQ(logo.RelativeSize, 0.7);
    logo.UpDate(box, 0.7, 0);
    // Another file means another shape, so it is loaded and the marked state is dropped; a changed
    // size alone did not do that.
    EXPECT_FALSE(logo.Processed);
    EXPECT_EQ(logo.ContourList->GetContour(0)->Count(), 4);
    logo.UpDate("", 0.7, 0);
    EXPECT_EQ(node->Text(), "Logo");

    // Painted in the colour of its state.
    logo.UpDate(box, 1, 0);
    logo.Processed = true;
    TXYTransform t;
    t.SetScale(50, -50);
    t.SetOutTranslation(10, 100);
    QImage img(200, 200, QImage::Format_RGB32);
    img.fill(Qt::white);
    {
        QPainter p(&img);
        SetPaintOrigin(0, 0);
        logo.Paint(p, t);
    }
    // The logo is 1 high and centred on Y = 0. The bottom edge at -0.5 lands on 100 + 0.5 * 50 =
    // 125, and X = 1, half the width of 2, on 10 + 50 = 60.
    EXPECT_EQ(img.pixelColor(60, 125), TColorToQColor(Settings::ColorProcessed)); // bottom edge
    EXPECT_DOUBLE_EQ(PaintOrigin().X, 2);
}
