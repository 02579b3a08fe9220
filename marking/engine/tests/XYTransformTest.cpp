/*
 * Checks the plane transform: one link moves, rotates, scales and moves again, and links can be
 * chained so that the result of one enters the next. Points are sent forward and back, both
 * through the functions that return a coordinate and through the Xin, Yin, Xout and Yout members.
 * Chained links are either owned by the link before them or belong to the caller, who must then
 * keep them alive as long as they are linked.
 */
#include "marking/engine/XYTransform.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

void ExpectNear(const TCoord& a, const TCoord& b, double tol = 1e-9) {
    EXPECT_NEAR(a.X, b.X, tol);
    EXPECT_NEAR(a.Y, b.Y, tol);
}

struct LinkSetup {
    double sx, sy, rot, inx, iny, outx, outy;
};

void Apply(TXYTransform& t, const LinkSetup& s) {
    t.SetScale(s.sx, s.sy);
    t.SetRotation(s.rot);
    t.SetInTranslation(s.inx, s.iny);
    t.SetOutTranslation(s.outx, s.outy);
}

} // namespace

TEST(XYTransform, NewTransformIsIdentity) {
    TXYTransform t;
    for (TCoord p : {TCoord{0, 0}, TCoord{3.5, -2}, TCoord{-1e6, 7e-3}}) {
        ExpectNear(t.TransFormCoord(p), p);
        ExpectNear(t.TransFormCoordBack(p), p);
    }
}

TEST(XYTransform, OrderIsTranslateRotateScaleTranslate) {
    TXYTransform t;
    t.SetRotation(M_PI / 2);
    t.SetScale(2, 3);
    t.SetOutTranslation(10, 20);
    // (1, 0) turns to (0, 1), is scaled to (0, 3) and moved to (10, 23). Scaling first would have
    // given (10, 22).
    ExpectNear(t.TransFormCoord({1, 0}), {10, 23});
    // Set last, but it acts first: (0, 0) becomes (1, 0) and then goes the same way.
    t.SetInTranslation(1, 0);
    ExpectNear(t.TransFormCoord({0, 0}), {10, 23});
    // A second rotation acts after the first.
    t.AddRotation(M_PI / 2);
    // The added quarter turn joins the rotation, ahead of the scale: (1, 0) turns to (-1, 0) and
    // scales to (-2, 0). After the scale it would have given (7, 20).
    ExpectNear(t.TransFormCoord({0, 0}), {10 - 2, 20});
}

TEST(XYTransform, RoundTripOverChains) {
    // The second link mirrors X and the third enlarges a thousand times. Rounding errors grow with
    // such values, so the way back is allowed 1e-7.
    const LinkSetup links[] = {
        {2, 3, 0.3, 1, -2, 10, 20},
        {-0.5, 4, -2.1, 0, 0, -7, 0.25},
        {1e3, 1e3, M_PI, 5, 5, 0, 0},
    };
    const TCoord points[] = {{0, 0}, {1, 1}, {-3.25, 12.5}, {1e4, -1e-4}};
    for (int n = 1; n <= 3; ++n) {
        TXYTransform head;
        Apply(head, links[0]);
        for (int i = 1; i < n; ++i) {
            auto* next = new TXYTransform;
            Apply(*next, links[i]);
            // With true the head takes over the link, so nothing is deleted here. Links are added
            // at the end of the chain.
            head.AddTransform(next, true);
        }
        for (const TCoord& p : points) {
            SCOPED_TRACE(n);
            const TCoord q = head.TransFormCoord(p);
            ExpectNear(head.TransFormCoordBack(q), p, 1e-7);
            // The register form gives the same results.
            head.Xin = p.X;
            head.Yin = p.Y;
            head.TransFormXY();
            ExpectNear({head.Xout, head.Yout}, q, 1e-9);
            // Cleared so that the way back must work from Xout and Yout, and cannot pass on values
            // left from before.
            head.Xin = head.Yin = 0;
            head.TransFormXYBack();
            ExpectNear({head.Xin, head.Yin}, p, 1e-7);
        }
    }
}

TEST(XYTransform, ChainAppliesHeadFirstAndOwnershipIsPerLink) {
    TXYTransform video;
    video.SetScale(4, -4);
    video.SetOutTranslation(320, 240);
    TXYTransform middle;
    middle.SetRotation(0.7);
    {
        TXYTransform head;
        head.SetScale(2, 2);
        head.SetOutTranslation(1, 1);
        head.AddTransform(&middle, false);
        head.AddTransform(&video, false);
        EXPECT_EQ(head.NextTransForm, &middle);
        EXPECT_EQ(middle.NextTransForm, &video);
        EXPECT_FALSE(middle.NextTransFormOwned);

        const TCoord p{0.5, -1.5};
        TXYTransform alone;
        // CloneFrom copies the link without its chain, so `alone` is the head by itself; the same
        // is done for the middle link below. This lets the chain be compared with its links
        // applied by hand.
        alone.CloneFrom(head);
        // middle already hands on to video.
        const TCoord viaMiddle = middle.TransFormCoord(alone.TransFormCoord(p));
        TXYTransform rotOnly;
        rotOnly.CloneFrom(middle);
        ExpectNear(viaMiddle, video.TransFormCoord(rotOnly.TransFormCoord(alone.TransFormCoord(p))));
        ExpectNear(head.TransFormCoord(p), viaMiddle);
        // Clear lets go of the next link, which is not deleted as it was added with false.
        head.Clear();
        EXPECT_EQ(head.NextTransForm, nullptr);
    }
    // The unowned links outlived their head; the middle one still holds the video link.
    middle.Clear();
    ExpectNear(video.TransFormCoord({0, 0}), {320, 240});
}

TEST(XYTransform, CloneFromKeepsChainAndRegisters) {
    TXYTransform src, tail, dst;
    src.SetRotation(1);
    src.SetScale(2, 5);
    dst.AddTransform(&tail, false);
    dst.Xin = 7;
    dst.Yout = 9;
    dst.CloneFrom(src);
    EXPECT_EQ(dst.NextTransForm, &tail);
    EXPECT_EQ(dst.Xin, 7);
    EXPECT_EQ(dst.Yout, 9);
    EXPECT_EQ(dst.S2, 5);
    EXPECT_EQ(dst.B12, src.B12);
    dst.Clear();
}

TEST(XYTransform, CoordHelpers) {
    struct Case {
        TCoord c;
        QPoint p;
    } cases[] = {
        {{2.5, 3.5}, {2, 4}}, {{-0.5, 1.5}, {0, 2}}, {{-2.5, 0.49}, {-2, 0}}, {{7.51, -7.51}, {8, -8}}};
    for (const Case& c : cases)
        EXPECT_EQ(CoordToPoint(c.c), c.p) << c.c.X << "," << c.c.Y;
    EXPECT_DOUBLE_EQ(CoordDistance(MakeCoord(1, 1), IntsToCoord(4, 5)), 5.0);
    ExpectNear(PointToCoord(QPoint(-3, 8)), {-3, 8});
}
