// Video geometry, overlay, grid, pulse-train rate and the centering tool.
#include "marking/app/F_Settings.h"
#include "marking/app/VideoOverlay.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLocale>

namespace {

TEST(VideoTransform, MapsMillimetresAroundTheAxisToPixels) {
    TXYTransform video;
    SetupVideoTransform(video, VideoGeometry(100, 80, {500, 400}, false, {1008, 820}));
    const TCoord p = video.TransFormCoord({1.0, 1.0});
    EXPECT_DOUBLE_EQ(p.X, 600);
    EXPECT_DOUBLE_EQ(p.Y, 320); // Y up in mm, down in pixels, with the aspect
    const TCoord back = video.TransFormCoordBack({450, 440});
    EXPECT_NEAR(back.X, -0.5, 1e-12);
    EXPECT_NEAR(back.Y, -0.5, 1e-12);

    // Half size: the scale is integer-halved, the cross-hair halfway to the centre.
    const TVideoGeometry half = VideoGeometry(101, 100, {500, 400}, true, {1008, 820});
    EXPECT_EQ(half.Scale, 50);
    EXPECT_EQ(half.CrossHair, QPoint(502, 405));

    // The overlay: the marking reference maps to where it lies from the axis position, and the
    // slant turns the label's X axis.
    TXYTransform overlay;
    SetupOverlayTransform(overlay, &video, 90, 10.5, 20, 10, 20);
    const TCoord ref = overlay.TransFormCoord({0, 0});
    EXPECT_NEAR(ref.X, 550, 1e-9);
    EXPECT_NEAR(ref.Y, 400, 1e-9);
    const TCoord along = overlay.TransFormCoord({1, 0});
    EXPECT_NEAR(along.X, 550, 1e-9);
    EXPECT_NEAR(along.Y, 320, 1e-9);
}

TEST(VideoTransform, HalfSizeMovesTheCrossHairHalfwayToTheCentreRoundedTowardsIt) {
    // The buffer's centre is (504, 410); at half size each coordinate is c + (x - c) / 2, the
    // division truncating towards zero, so odd distances round towards the centre on both sides.
    const struct {
        QPoint cross, half;
    } rows[] = {
        {{504, 410}, {504, 410}}, // the centre stays
        {{503, 409}, {504, 410}}, // odd, one left of and above the centre
        {{501, 407}, {503, 409}}, // odd, left and above
        {{383, 287}, {444, 349}}, // odd, left and above (the default cross-hair, less one)
        {{500, 406}, {502, 408}}, // even, left and above
        {{1, 1}, {253, 206}},     // odd, at the far edges
        {{0, 0}, {252, 205}},     // even, at the edges
        {{505, 411}, {504, 410}}, // odd, one right of and below the centre
        {{507, 413}, {505, 411}}, // odd, right and below
        {{768, 576}, {636, 493}}, // even, right and below
    };
    for (const auto& r : rows) {
        const TVideoGeometry g = VideoGeometry(301, 100, r.cross, true, {1008, 820});
        EXPECT_EQ(g.CrossHair, r.half) << r.cross.x() << "," << r.cross.y();
        EXPECT_EQ(g.Scale, 150);
        TXYTransform t;
        SetupVideoTransform(t, g);
        const TCoord spot = t.TransFormCoord({0, 0});
        EXPECT_DOUBLE_EQ(spot.X, r.half.x());
        EXPECT_DOUBLE_EQ(spot.Y, r.half.y());
        const TCoord mm = t.TransFormCoord({1, 1});
        EXPECT_DOUBLE_EQ(mm.X, r.half.x() + 150);
        EXPECT_DOUBLE_EQ(mm.Y, r.half.y() - 150);
    }
    // The centre is the buffer's own; full size leaves the cross-hair and the scale alone.
    EXPECT_EQ(VideoGeometry(301, 100, {500, 400}, true, {1007, 819}).CrossHair, QPoint(502, 405));
    const TVideoGeometry full = VideoGeometry(301, 100, {383, 287}, false, {1008, 820});
    EXPECT_EQ(full.CrossHair, QPoint(383, 287));
    EXPECT_EQ(full.Scale, 301);
}

TEST(VideoGrid, DrawnOnlyWhenNotTooDenseAndInsideTheWorkarea) {
    const QSize pic(1008, 820);
    const QRect all(0, 0, 1008, 820);
    const QList<QPoint> coarse = GridCrosses({504, 410}, 100, 100, 0.5, pic, all);
    EXPECT_EQ(coarse.size(), 21 * 17);
    EXPECT_EQ(coarse.front(), QPoint(4, 10));
    EXPECT_EQ(coarse.back(), QPoint(1004, 810));
    EXPECT_TRUE(GridCrosses({504, 410}, 100, 100, 0.1, pic, all).isEmpty()); // 82 rows
    EXPECT_FALSE(GridCrosses({504, 410}, 100, 100, 0.12, pic, all).isEmpty());
    const QList<QPoint> inside =
        GridCrosses({504, 410}, 100, 100, 0.5, pic, QRect(QPoint(200, 300), QPoint(800, 500)));
    for (const QPoint& c : inside) {
        EXPECT_GE(c.x(), 200);
        EXPECT_LE(c.x(), 800);
        EXPECT_GE(c.y(), 300);
        EXPECT_LE(c.y(), 500);
    }
    EXPECT_EQ(inside.size(), 12 * 4);
}

TEST(VideoOverlay, CircleWarningCrossHairAndTeachMarkers) {
    int argc = 1;
    char name[] = "videotest";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    Settings::ResetToDefaults();
    Settings::ResetAppDefaults();
    TXYTransform video;
    TOverlayInput in;
    in.Geometry = VideoGeometry(100, 100, {504, 410}, false, {1008, 820});
    SetupVideoTransform(video, in.Geometry);
    in.Video = &video;
    in.AxisX = in.RefX = 10;
    in.AxisY = in.RefY = 10;
    in.AxisZ = 10;
    in.State = aimsInspecting;
    in.LeftX = -2;
    const QRgb grey = qRgb(56, 56, 56);

    QImage img(1008, 820, QImage::Format_RGB32);
    img.fill(grey);
    PaintOnOverlay(img, in);
    const QRgb hair = TColorToQColor(Settings::ColorCrossHair).rgb();
    EXPECT_EQ(img.pixel(504, 5), hair);
    EXPECT_EQ(img.pixel(5, 410), hair);
    EXPECT_EQ(img.pixel(304, 5), hair);              // the left teach marker
    EXPECT_EQ(img.pixel(504 + 48, 410 - 100), grey); // no circles while Z is in range

    in.AxisZ = Settings::Z_MaxPos + 1;
    img.fill(grey);
    PaintOnOverlay(img, in);
    EXPECT_NE(img.pixel(504, 410 - 48), grey);
    EXPECT_NE(img.pixel(504 + 48, 410 - 1), grey);

    // While engraving no circles and no markers.
    in.Idle = false;
    in.State = aimsMarking;
    img.fill(grey);
    PaintOnOverlay(img, in);
    EXPECT_EQ(img.pixel(304, 5), grey);
}

TEST(PulseTrain, RateIsClampedAndRoundedHalfToEven) {
    struct {
        double value;
        int max, rate;
    } rows[] = {{0.4, 1000, 1}, {1.4, 1000, 1}, {2.5, 1000, 2}, {3.5, 1000, 4}, {5000, 1000, 1000}};
    for (const auto& r : rows)
        EXPECT_EQ(PulseTrainRate(r.value, r.max), r.rate) << r.value;
}

TEST(Centering, CentreFromEdgePointsAndGoto) {
    TCenteringTool t;
    t.Clear();
    EXPECT_FALSE(t.ClearEnabled());
    EXPECT_FALSE(t.SetEnabled(aimsAligning));
    t.Chosen = TCirclePoint::Left;
    EXPECT_TRUE(t.SetEnabled(aimsAligning));
    EXPECT_FALSE(t.SetEnabled(aimsMarking));
    EXPECT_FALSE(t.GotoEnabled(aimsAligning));
    t.Set(10.0, 5.0);
    t.Chosen = TCirclePoint::Right;
    t.Set(12.0, 5.2);
    EXPECT_TRUE(t.Circle_Center.XIsSet);
    EXPECT_DOUBLE_EQ(t.Circle_Center.X, 11.0);
    EXPECT_FALSE(t.Circle_Center.YIsSet);
    t.Chosen = TCirclePoint::Center;
    EXPECT_FALSE(t.SetEnabled(aimsAligning)); // the centre cannot be set
    t.Set(0, 0);
    EXPECT_DOUBLE_EQ(t.Circle_Center.X, 11.0);
    EXPECT_TRUE(t.GotoEnabled(aimsInspecting));
    double x = 0, y = 0;
    t.GotoTarget(3, 4, x, y);
    EXPECT_DOUBLE_EQ(x, 11.0);
    EXPECT_DOUBLE_EQ(y, 4.0);
    t.Chosen = TCirclePoint::Top;
    EXPECT_FALSE(t.GotoEnabled(aimsInspecting));
    EXPECT_TRUE(t.ClearEnabled());
    t.Clear();
    EXPECT_FALSE(t.Circle_Left.XIsSet);
    EXPECT_FALSE(t.Circle_Center.XIsSet);
}

TEST(Centering, CoordinateText) {
    EXPECT_EQ(CircleCoordText({1.23456, 2, true, true}), "1.235 , 2");
    EXPECT_EQ(CircleCoordText({1, 2, true, false}), "not set");
    QLocale::setDefault(QLocale(QLocale::German));
    EXPECT_EQ(CircleCoordText({-0.0005, 12.5, true, true}), "-0,001 , 12,5");
    QLocale::setDefault(QLocale::c());
}

} // namespace
