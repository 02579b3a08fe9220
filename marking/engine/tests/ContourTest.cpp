/*
 * Checks how TContour turns spline nodes into vertices and how it stores them. AddQubicBSpline
 * appends to whatever the contour already holds, splitting the curve until the direction changes
 * by no more than the given angle between neighbouring pieces. The remaining test covers plain
 * storage: order across reallocations, and the shift after a deletion.
 */
#include "marking/engine/Contour.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Resolution in radians, the largest turn allowed from one piece to the next.
const double Deg6 = 6 * M_PI / 180;

TVertexList Nodes(std::initializer_list<std::pair<double, double>> pts) {
    TVertexList l;
    for (auto [x, y] : pts)
        l.Add(x, y);
    return l;
}

} // namespace

// With three nodes the start is left to the caller, so the straight case yields its end point
// alone, while two nodes are both copied. Coincident nodes collapse to one vertex.
TEST(Contour, SplineCases) {
    struct Case {
        const char* name;
        TVertexList nodes;
        std::vector<std::pair<double, double>> expected; // empty: checked below instead
        int count;
    };
    Case cases[] = {
        {"straight", Nodes({{0, 0}, {1, 0}, {2, 0}}), {{2, 0}}, 1},
        {"empty", Nodes({}), {}, 0},
        {"one node", Nodes({{3, 4}}), {{3, 4}}, 1},
        {"two nodes", Nodes({{0, 0}, {1, 1}}), {{0, 0}, {1, 1}}, 2},
        {"coincident", Nodes({{5, 5}, {5, 5}, {5, 5}}), {{5, 5}}, 1},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        TContour k;
        k.AddQubicBSpline(c.nodes, Deg6);
        // Stops here on a wrong count, so the loop below cannot index past the vertices.
        ASSERT_EQ(k.Count(), c.count);
        for (int i = 0; i < c.count; ++i) {
            EXPECT_DOUBLE_EQ(k[i].X, c.expected[size_t(i)].first);
            EXPECT_DOUBLE_EQ(k[i].Y, c.expected[size_t(i)].second);
        }
    }
}

// Nodes (0,0), (1,1), (2,0) give x = 2t, y = 2t(1 - t). The direction falls from 45 to -45
// degrees, so the angles compared below do not wrap.
TEST(Contour, ParabolaIsSubdividedToTheResolution) {
    TContour k;
    k.Add(0, 0);
    k.AddQubicBSpline(Nodes({{0, 0}, {1, 1}, {2, 0}}), Deg6);
    ASSERT_GT(k.Count(), 8);
    EXPECT_DOUBLE_EQ(k[k.Count() - 1].X, 2);
    EXPECT_DOUBLE_EQ(k[k.Count() - 1].Y, 0);
    EXPECT_GT(k[1].X, 0); // the start is not appended again
    double lastAngle = 0;
    for (int i = 1; i < k.Count(); ++i) {
        // On the parabola y = x - x^2/2, in order.
        EXPECT_NEAR(k[i].Y, k[i].X - k[i].X * k[i].X / 2, 1e-12);
        EXPECT_GT(k[i].X, k[i - 1].X);
        const double a = std::atan2(k[i].Y - k[i - 1].Y, k[i].X - k[i - 1].X);
        if (i > 1) {
            EXPECT_LE(std::abs(a - lastAngle), Deg6 + 1e-9);
        }
        lastAngle = a;
    }
    // A coarser resolution gives fewer pieces.
    TContour coarse;
    coarse.AddQubicBSpline(Nodes({{0, 0}, {1, 1}, {2, 0}}), 10 * M_PI / 180);
    // k holds the start that was added by hand and coarse does not, hence the minus one.
    EXPECT_LT(coarse.Count(), k.Count() - 1);
}

// The pieces meet halfway between the inner nodes (1,1) and (3,1), at (2,1), which must appear as
// a vertex exactly.
TEST(Contour, FourNodesMakeTwoPiecesJoinedAtTheMidpoint) {
    TContour k;
    k.AddQubicBSpline(Nodes({{0, 0}, {1, 1}, {3, 1}, {4, 0}}), Deg6);
    bool sawJoin = false;
    for (int i = 0; i < k.Count(); ++i)
        sawJoin |= k[i].X == 2 && k[i].Y == 1;
    EXPECT_TRUE(sawJoin);
    EXPECT_DOUBLE_EQ(k[k.Count() - 1].X, 4);
}

TEST(Contour, GrowthKeepsOrderAndDeleteShifts) {
    TContour k;
    EXPECT_EQ(k.Capacity(), 256);
    // The room grows geometrically: a million vertices take a handful of reallocations, not
    // one per 256 vertices (which made a long arc cost minutes).
    int grown = 0;
    for (int i = 0; i < 1000000; ++i) {
        const int before = k.Capacity();
        // Add returns the index of the new vertex.
        ASSERT_EQ(k.Add(i, -i), i);
        grown += k.Capacity() != before;
    }
    // Doubling from 256 passes a million after 12 steps, whereas steps of 256 would need 3906.
    EXPECT_LE(grown, 20);
    for (int i = 0; i < 1000000; ++i)
        ASSERT_EQ(k[i].X, i);

    TContour three;
    three.Add(TVertex{1, 1, true});
    three.Add(2, 2);
    three.Add(3, 3);
    EXPECT_TRUE(three.GetVertex(0).Processed);
    three.Delete(0);
    ASSERT_EQ(three.Count(), 2);
    EXPECT_EQ(three[0].X, 2);
    EXPECT_EQ(three[1].X, 3);
}
