// Drawings and DXF files with far, huge, tiny or non-finite numbers: they load, chain and paint
// with bounded work and finite results, or are refused.
#include "marking/engine/CAD.h"
#include "marking/engine/EngineServices.h"
#include "marking/engine/GlyphOutline.h"
#include "marking/engine/Settings.h"
#include "platform/testing/TestTime.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <cmath>
#include <limits>

namespace {

const QString Fixtures = QStringLiteral(ENGINE_FIXTURES);

struct Outline {
    int contours = 0;
    int points = 0;
    bool finite = true;
    double width = -1;
};

Outline OutlineOf(const TCADOnPaintBox& d) {
    Outline o;
    std::unique_ptr<TContourList> l(d.GetOutLine(o.width));
    o.contours = l->Count();
    for (int c = 0; c < l->Count(); ++c) {
        const TContour* k = l->GetContour(c);
        o.points += k->Count();
        for (int i = 0; i < k->Count(); ++i)
            o.finite &= std::isfinite((*k)[i].X) && std::isfinite((*k)[i].Y);
    }
    return o;
}

class HostileDrawing : public ::testing::Test {
protected:
    void SetUp() override {
        ContourResolution = 6 * M_PI / 180;
        Hooks().ShowError = [this](const QString& t) { errors << t; };
    }
    void TearDown() override { Hooks().ShowError = nullptr; }
    QString write(const QString& name, const QByteArray& text) {
        const QString path = dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(text);
        return path;
    }
    QStringList errors;
    QTemporaryDir dir;
};

// Most points one arc may give: one full turn plus the part turn to its end, at the resolution.
const int MaxArcPoints = 2 * 60 + 2;

} // namespace

TEST_F(HostileDrawing, ReproFilesLoadChainAndSaveSoundly) {
    struct Case {
        const char* file;
        int objects;
        int maxPoints;
    } cases[] = {
        {"far-1e20.ovl", 1, 2},                   // a line to 1e20 used to overflow the joining grid
        {"ovl-one-arc-1e9.ovl", 1, MaxArcPoints}, // an arc of 1e9 radians: a million points before
        {"arc5e6.dxf", 1, MaxArcPoints},          // an ARC ending at 5,000,000 degrees
        {"tiny-bulge.dxf", 1, 2},                 // a bulge of 1e-9 gave a centre that was not a number
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TCADOnPaintBox d;
        const QString path = Fixtures + "/" + c.file;
        if (path.endsWith(".dxf"))
            ASSERT_NO_THROW(d.LoadDXF(path));
        else
            ASSERT_TRUE(d.LoadFromFile(path));
        ASSERT_EQ(d.CADObjectList.Count(), c.objects);
        const Outline o = OutlineOf(d);
        EXPECT_EQ(o.contours, 1);
        EXPECT_GE(o.points, 2);
        EXPECT_LE(o.points, c.maxPoints);
        EXPECT_TRUE(o.finite);
        EXPECT_TRUE(std::isfinite(o.width));

        // Saved and read back, nothing turns into "nan" or a spike.
        const QString saved = dir.filePath(QString(c.file) + ".ovl");
        ASSERT_TRUE(d.SaveToFile(saved));
        QFile f(saved);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll().toLower();
        for (const char* bad : {"=nan", "=-nan", "=inf", "=-inf"})
            EXPECT_FALSE(text.contains(bad)) << text.toStdString();
        TCADOnPaintBox back;
        ASSERT_TRUE(back.LoadFromFile(saved));
        const Outline b = OutlineOf(back);
        EXPECT_EQ(b.points, o.points);
        EXPECT_NEAR(b.width, o.width, 1e-9 * std::abs(o.width));

        // The editor's view draws it with a bounded number of strokes.
        QImage img(200, 200, QImage::Format_RGB32);
        QPainter p(&img);
        d.ZoomAll();
        d.Render(p, 200, 200);
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
}

TEST_F(HostileDrawing, TheTinyBulgeIsALineAndAHugeOneAFiniteArc) {
    struct Case {
        const char* bulge;
        bool line;
    } cases[] = {{"0.000000001", true}, {"4e-13", true},  {"-1e-9", true},
                 {"1", false},          {"1e300", false}, {"-1e300", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bulge);
        const QByteArray text = "0\nSECTION\n2\nENTITIES\n0\nLWPOLYLINE\n90\n2\n70\n0\n10\n0\n20\n0\n42\n" +
                                QByteArray(c.bulge) + "\n10\n2\n20\n0\n0\nENDSEC\n0\nEOF\n";
        TCADOnPaintBox d;
        ASSERT_NO_THROW(d.LoadDXF(write("b.dxf", text)));
        ASSERT_EQ(d.CADObjectList.Count(), 1);
        auto* arc = dynamic_cast<TCADArc*>(d.CADObjectList.GetCADObject(0));
        EXPECT_EQ(arc == nullptr, c.line);
        if (arc) {
            for (double v : {arc->Pc.X, arc->Pc.Y, arc->R, arc->A1, arc->A2})
                EXPECT_TRUE(std::isfinite(v)) << v;
        }
        const Outline o = OutlineOf(d);
        EXPECT_TRUE(o.finite);
        EXPECT_LE(o.points, MaxArcPoints);
    }
    // The chord constructor itself stays finite for turns near 0 and a full turn; an arc of no
    // turn to speak of stands for its chord.
    for (double a : {4e-9, -4e-13, 0.0, 4 * std::atan(1e300), -4 * std::atan(1e300)}) {
        SCOPED_TRACE(a);
        TCADOnPaintBox d;
        auto* arc = new TCADArc(&d, TCoord{0, 0}, TCoord{2, 0}, a);
        std::vector<TCoord> pts;
        arc->LinearizeInto(pts, false);
        ASSERT_GE(pts.size(), 2u);
        for (const TCoord& p : pts)
            EXPECT_TRUE(std::isfinite(p.X) && std::isfinite(p.Y));
        if (std::abs(a) < 1) {
            ASSERT_EQ(pts.size(), 2u);
            EXPECT_EQ(pts.front().X, 0);
            EXPECT_EQ(pts.back().X, 2);
        }
    }
}

TEST_F(HostileDrawing, ArcPointsAreBoundedByTheResolution) {
    // Angles of many turns give one turn plus the rest to the end angle; ordinary arcs keep the
    // points the resolution asks for.
    struct Case {
        double a;
        int points;
    } cases[] = {{M_PI / 2, 16}, {2 * M_PI, 61}, {-2 * M_PI, 61}, {1e9, -1}, {-1e9, -1}, {1e300, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a);
        TCADOnPaintBox d;
        auto* arc = new TCADArc(&d);
        arc->Pc = {0, 0};
        arc->R = 1;
        arc->A = c.a;
        arc->A1 = 0;
        arc->A2 = c.a;
        std::vector<TCoord> pts;
        arc->LinearizeInto(pts, true);
        if (c.points > 0) {
            EXPECT_EQ(int(pts.size()), c.points);
        }
        EXPECT_LE(int(pts.size()), MaxArcPoints);
        for (const TCoord& p : pts)
            EXPECT_NEAR(std::hypot(p.X, p.Y), 1, 1e-9);
    }
}

TEST_F(HostileDrawing, ChainingIsSoundForAnyFiniteCoordinate) {
    // A square and a triangle far from it along X: two closed contours wherever they lie, as
    // long as their sides are longer than the joining tolerance (1e-4 of the drawing's height).
    struct Case {
        double at, size, farAt, farSize;
    } cases[] = {{0, 1, 10, 1},
                 {1e6, 1, 2e6, 1},
                 {0, 1e3, 1e20, 1e6},
                 {0, 1, -1e15, 1e3},
                 {-1e300, 1e297, 1e300, 1e297},
                 {1.7e308, 1e305, -1.7e308, 1e305},
                 {0, 1e-6, 1e-3, 1e-6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.at << " " << c.size << " " << c.farAt << " " << c.farSize);
        TCADOnPaintBox d;
        const double a = c.at, s = c.size, f = c.farAt, t = c.farSize;
        new TCADLine(&d, {a, 0}, {a + s, 0});
        new TCADLine(&d, {f, 0}, {f + t, 0});
        new TCADLine(&d, {a + s, s}, {a + s, 0});
        new TCADLine(&d, {f + t, 0}, {f, t});
        new TCADLine(&d, {a, s}, {a + s, s});
        new TCADLine(&d, {f, t}, {f, 0});
        new TCADLine(&d, {a, 0}, {a, s});
        double w = 0;
        std::unique_ptr<TContourList> l(d.GetOutLine(w));
        ASSERT_EQ(l->Count(), 2);
        EXPECT_EQ(l->GetContour(0)->Count(), 5);
        EXPECT_EQ(l->GetContour(1)->Count(), 4);
    }
    // Objects with a point that is not a number still end the chaining, one contour each.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    TCADOnPaintBox d;
    new TCADLine(&d, {nan, 0}, {1, 1});
    new TCADLine(&d, {0, 0}, {1, 0});
    new TCADLine(&d, {1, 0}, {nan, nan});
    double w = 0;
    std::unique_ptr<TContourList> l(d.GetOutLine(w));
    EXPECT_EQ(l->Count(), 2);
}

TEST_F(HostileDrawing, NonFiniteNumbersAreRefusedWhenReading) {
    // DXF: the C-locale reader takes "inf" and "nan"; the import stops there with an error.
    for (const char* v : {"inf", "-inf", "nan", "NaN", "1e999", "infinity"}) {
        SCOPED_TRACE(v);
        const QByteArray text = "0\nSECTION\n2\nENTITIES\n0\nLINE\n10\n0\n20\n0\n11\n1\n21\n1\n"
                                "0\nLINE\n10\n0\n20\n0\n11\n" +
                                QByteArray(v) + "\n21\n1\n0\nENDSEC\n0\nEOF\n";
        TCADOnPaintBox d;
        EXPECT_THROW(d.LoadDXF(write("n.dxf", text)), EDXFError);
        EXPECT_EQ(d.CADObjectList.Count(), 1);
    }
    // Drawing files: such a number reads as 0, as any number that does not convert.
    TCADOnPaintBox d;
    ASSERT_TRUE(d.LoadFromFile(write("n.ovl", "[General]\nDescription=VovorUVU Drawing\nObjectCount=2\n"
                                              "[Object_1]\nType=TCADLine\nBeginX=nan\nBeginY=inf\nEndX=-inf\n"
                                              "EndY=1e999\n[Object_2]\nType=TCADArc\nBeginX=0\nBeginY=0\n"
                                              "EndX=1\nEndY=0\nCenterX=nan\nCenterY=0\nRadius=1\n"
                                              "Angle=inf\nBeginAngle=0\nEndAngle=nan\n")));
    ASSERT_EQ(d.CADObjectList.Count(), 2);
    const auto* line = dynamic_cast<TCADLine*>(d.CADObjectList.GetCADObject(0));
    for (double v : {line->P1.X, line->P1.Y, line->P2.X, line->P2.Y})
        EXPECT_EQ(v, 0);
    const Outline o = OutlineOf(d);
    EXPECT_TRUE(o.finite);
}

TEST_F(HostileDrawing, DevicesAndHugeFilesAreNotRead) {
    TCADOnPaintBox d;
    EXPECT_FALSE(d.LoadFromFile("/dev/zero"));
    EXPECT_EQ(errors, QStringList{"Cannot read \"/dev/zero\": it is not a regular file"});
    EXPECT_THROW(d.LoadDXF("/dev/zero"), EDXFError);
    TGlyphOutLine o(nullptr);
    EXPECT_FALSE(o.LoadFromFile("/dev/zero"));

    const QString big = dir.filePath("big.ovl");
    QFile f(big);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[General]\nDescription=VovorUVU Drawing\n");
    ASSERT_TRUE(f.resize(TCADOnPaintBox::MaxDrawingFileSize + 1));
    f.close();
    errors.clear();
    EXPECT_FALSE(d.LoadFromFile(big));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith("Cannot read \"" + big + "\": it holds")) << errors[0].toStdString();

    // A DXF line that never ends is no DXF.
    EXPECT_THROW(d.LoadDXF(write("long.dxf", "0\nSECTION\n2\nENTITIES\n999\n" + QByteArray(200000, 'x'))),
                 EDXFError);
}

// Hostile but small files (a few megabytes, inside every size bound) are read or refused with the
// bound they pass in a moment; the deadline is many times that moment, for a loaded machine.
TEST_F(HostileDrawing, ManyObjectsAndLongLinesAreRefusedInAMoment) {
    const int over = TCADOnPaintBox::MaxDrawingObjects + 1;
    QByteArray manyLines = "0\nSECTION\n2\nENTITIES\n", manyVertices = manyLines, manySections;
    for (int i = 0; i < over; ++i) {
        manyLines +=
            "0\nLINE\n10\n0\n20\n" + QByteArray::number(i) + "\n11\n1\n21\n" + QByteArray::number(i) + "\n";
        manySections += "[Object_" + QByteArray::number(i + 1) + "]\nType=TCADLine\n";
    }
    manyVertices += "0\nLWPOLYLINE\n90\n" + QByteArray::number(over + 1) + "\n";
    for (int i = 0; i <= over; ++i)
        manyVertices += "10\n" + QByteArray::number(i) + "\n20\n0\n";
    const QByteArray end = "0\nENDSEC\n0\nEOF\n";
    const QByteArray drawing =
        "[General]\nDescription=VovorUVU Drawing\nObjectCount=" + QByteArray::number(over) + "\n";
    const struct {
        const char* name;
        QByteArray text;
        const char* said;
        int objects; // what stays in the drawing
    } cases[] = {
        {"dxf:many lines", manyLines + end, "more than 100000 objects", over - 1},
        {"dxf:a polyline of many vertices", manyVertices + end, "more than 100000 objects", over - 1},
        {"dxf:a long line", "0\nSECTION\n2\nENTITIES\n999\n" + QByteArray(70000, 'x') + "\n" + end,
         "too long", 0},
        {"ovl:many objects", drawing + manySections, "more than 100000", 0},
        {"ovl:a long line", drawing + "[Object_1]\nType=TCADLine\nBeginX=" + QByteArray(1 << 20, '1') + "\n",
         "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool dxf = QByteArray(c.name).startsWith("dxf");
        const QString path = write(dxf ? "h.dxf" : "h.ovl", c.text);
        errors.clear();
        TCADOnPaintBox d;
        QElapsedTimer clock;
        clock.start();
        QString said;
        if (dxf) {
            try {
                d.LoadDXF(path);
            } catch (const EDXFError& e) {
                said = e.what();
            }
        } else if (!d.LoadFromFile(path)) {
            said = errors.join('\n');
        }
        const Outline o = OutlineOf(d);
        EXPECT_LT(clock.elapsed(), testtime::scaled(30000));
        EXPECT_TRUE(said.contains(c.said)) << said.toStdString();
        EXPECT_EQ(said.isEmpty(), !*c.said) << said.toStdString();
        EXPECT_EQ(d.CADObjectList.Count(), c.objects);
        EXPECT_TRUE(o.finite);
    }
    // What would not load again is not written.
    TCADOnPaintBox d;
    for (int i = 0; i < over; ++i)
        new TCADLine(&d, {0, double(i)}, {1, double(i)});
    QString error;
    EXPECT_FALSE(d.SaveToFile(dir.filePath("over.ovl"), &error));
    EXPECT_TRUE(error.contains("more than 100000")) << error.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath("over.ovl")));
}
