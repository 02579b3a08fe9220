// The focus curve taught from the reference and one point on each side, and the cam's focus table.
#include "marking/app/TeachFocus.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct FitCase {
    const char* name;
    double refX, refZ;
    double lx, lz, rx, rz; // relative teach points, 0 = not taught
    double a, b, c;
};

TEST(TeachFocus, FitsLineOrParabolaThroughTaughtPoints) {
    const FitCase cases[] = {
        {"none", 10, 5, 0, 0, 0, 0, 0, 0, 5},
        {"left only", 10, 5, -2, -0.05, 0, 0, 0, 0.025, 4.75},
        {"right only", 10, 5, 0, 0, 4, 0.2, 0, 0.05, 4.5},
        {"both, symmetric", 0, 0, -1, -0.1, 1, -0.1, -0.1, 0, 0},
        {"both, offset reference", 3, 1, -1, -0.1, 2, -0.4, -0.1, 0.6, 0.1},
    };
    for (const FitCase& k : cases) {
        SCOPED_TRACE(k.name);
        TTeachFocus f;
        f.CuvatureLeft_X = k.lx;
        f.CuvatureLeft_Z = k.lz;
        f.CuvatureRight_X = k.rx;
        f.CuvatureRight_Z = k.rz;
        f.SetFocusCurvature(k.refX, k.refZ);
        EXPECT_NEAR(f.Curvature_A, k.a, 1e-12);
        EXPECT_NEAR(f.Curvature_B, k.b, 1e-12);
        EXPECT_NEAR(f.Curvature_C, k.c, 1e-12);
        // The curve passes through the reference and every taught point.
        EXPECT_NEAR(f.GetFocusHeight(k.refX), k.refZ, 1e-12);
        if (k.lx != 0) {
            EXPECT_NEAR(f.GetFocusHeight(k.refX + k.lx), k.refZ + k.lz, 1e-12);
        }
        if (k.rx != 0) {
            EXPECT_NEAR(f.GetFocusHeight(k.refX + k.rx), k.refZ + k.rz, 1e-12);
        }
    }
}

TEST(TeachFocus, SetFocusTakesThePointOfItsSide) {
    TTeachFocus f;
    f.SetFocus(8, 4.95, 10, 5);
    EXPECT_DOUBLE_EQ(f.CuvatureLeft_X, -2);
    EXPECT_NEAR(f.CuvatureLeft_Z, -0.05, 1e-12);
    EXPECT_NEAR(f.GetFocusHeight(8), 4.95, 1e-12);
    f.SetFocus(12, 4.9, 10, 5);
    EXPECT_DOUBLE_EQ(f.CuvatureRight_X, 2);
    EXPECT_NE(f.Curvature_A, 0);
    // At the reference X nothing changes, but the curve follows a new reference Z.
    const double lx = f.CuvatureLeft_X, rx = f.CuvatureRight_X;
    f.SetFocus(10, 7, 10, 6);
    EXPECT_EQ(f.CuvatureLeft_X, lx);
    EXPECT_EQ(f.CuvatureRight_X, rx);
    EXPECT_NEAR(f.GetFocusHeight(10), 6, 1e-12);
}

TEST(TeachFocus, GirdleChangeDropsPointsWithinTwoGirdleHeights) {
    struct {
        double left, girdle;
        bool kept;
    } cases[] = {{-0.9, 0.5, false}, {-1.0, 0.5, true}, {-3.0, 1.49, true}, {-3.0, 1.51, false}};
    for (const auto& k : cases) {
        TTeachFocus f;
        f.CuvatureLeft_X = k.left;
        f.CuvatureLeft_Z = -0.1;
        f.CuvatureRight_X = 5;
        f.CuvatureRight_Z = -0.2;
        f.SetFocusCurvature(0, 0);
        EXPECT_EQ(f.DropNearPoints(k.girdle, 0, 0), !k.kept) << k.left << " " << k.girdle;
        EXPECT_EQ(f.CuvatureLeft_X != 0, k.kept);
        EXPECT_EQ(f.CuvatureRight_X, 5);
        if (!k.kept) { // recomputed: only the right point is left, a line
            EXPECT_EQ(f.Curvature_A, 0);
        }
    }
}

TEST(TeachFocus, SetFocusNeedsInspectingZAndDistance) {
    EXPECT_TRUE(TTeachFocus::SetFocusEnabled(true, true, 10.6, 10, 0.5));
    EXPECT_FALSE(TTeachFocus::SetFocusEnabled(true, true, 10.5, 10, 0.5)); // strictly greater
    EXPECT_TRUE(TTeachFocus::SetFocusEnabled(true, true, 9.4, 10, 0.5));
    EXPECT_FALSE(TTeachFocus::SetFocusEnabled(false, true, 12, 10, 0.5));
    EXPECT_FALSE(TTeachFocus::SetFocusEnabled(true, false, 12, 10, 0.5));
}

TEST(TeachFocus, GotoTargetsTaughtPointOrLabelEndNeverPastReference) {
    TTeachFocus f;
    EXPECT_EQ(f.TargetX(TFocusTarget::Left, 10, 8, 12), 8);
    EXPECT_EQ(f.TargetX(TFocusTarget::Left, 10, 10.5, 12), 10); // label starts right of the reference
    EXPECT_EQ(f.TargetX(TFocusTarget::Right, 10, 8, 12), 12);
    EXPECT_EQ(f.TargetX(TFocusTarget::Right, 10, 8, 9), 10);
    EXPECT_EQ(f.TargetX(TFocusTarget::Center, 10, 8, 12), 10);
    f.CuvatureLeft_X = -3;
    f.CuvatureRight_X = 4;
    EXPECT_EQ(f.TargetX(TFocusTarget::Left, 10, 8, 12), 7);
    EXPECT_EQ(f.TargetX(TFocusTarget::Right, 10, 8, 12), 14);
}

TEST(TeachFocus, FocusTableHas51WholeCountIntervalsCentredOnTheLabel) {
    TTeachFocus f;
    f.CuvatureLeft_X = -1;
    f.CuvatureLeft_Z = -0.1;
    f.CuvatureRight_X = 1;
    f.CuvatureRight_Z = -0.1;
    f.SetFocusCurvature(10, 2);
    const TFocusTable t = BuildFocusTable(f, 8.0, 12.0, 10000);
    EXPECT_NEAR(t.Interval, 0.0852, 1e-12);
    EXPECT_NEAR(t.Span, 4.1748, 1e-12);
    EXPECT_NEAR(t.Start, 10 - 2.0874, 1e-12);
    ASSERT_EQ(t.Z.size(), 51u);
    double x = t.Start;
    for (size_t i = 0; i < t.Z.size(); ++i, x += t.Interval)
        EXPECT_DOUBLE_EQ(t.Z[i], f.GetFocusHeight(x)) << i;
    // The table covers the label with one interval before and two beyond.
    EXPECT_LE(t.Start, 8.0 - t.Interval);
    EXPECT_GE(t.Start + 50 * t.Interval, 12.0 + 2 * t.Interval - 1e-12);

    // A label narrower than one count per interval still gets a non-zero interval.
    const TFocusTable tiny = BuildFocusTable(f, 10, 10, 10000);
    EXPECT_NEAR(tiny.Interval, 0.0001, 1e-15);
}

} // namespace
