// One text label marked end to end: characters built from a stroke font, streamed by the laser
// object to the controller simulator over loopback.
#include "marking/engine/EngineServices.h"
#include "marking/engine/GlyphOutline.h"
#include "marking/engine/Glyphs.h"
#include "marking/engine/Settings.h"
#include "marking/engine/tests/support/EngineRig.h"
#include "marking/engine/tests/support/SimRig.h"

#include "sim/machine/SimMachine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

// Visits a node before its children, and the children in index order. A node without a glyph is
// passed over, but its children are still visited. The test relies on this order: the glyph
// reached last is the one whose last contour ends the stream.
void Walk(TTaskNode* n, const std::function<void(TGlyph*)>& f) {
    if (TGlyph* g = GlyphOfNode(n))
        f(g);
    for (int i = 0; i < n->ChildCount(); ++i)
        Walk(n->Child(i), f);
}

} // namespace

TEST(LabelOnSimulator, TextLabelIsStreamedToTheEnd) {
    SimRig sim{20.0};
    if (!sim.available())
        GTEST_SKIP() << "simulator built without its machine";
    EnsureApp();
    Settings::ResetToDefaults();
    ContourResolution = 6 * M_PI / 180;
    ContourBuffering = 20;
    EngineRig rig;
    TLaser& l = rig.make(sim.address());
    ASSERT_TRUE(l.HardwareFound);
    Laser = &l;
    SetOutlineLaser(nullptr);
    MarkingAborted = false;

    TPlainGlyphTree tree;
    TPlainTaskNode* node = tree.AddChild(QString());
    auto* label = new TGlyphString(node, "A1", "ROMANS", 0, 1, 0, 0.1);

    // Label height 0.4 mm, centred on (15, 12).
    TXYTransform t;
    t.SetScale(0.4, 0.4);
    t.SetOutTranslation(15, 12);
    double width = 0;
    Walk(node, [&](TGlyph* g) { width += g->Width(); });
    // Where the stream must end: the last vertex of the last contour, placed as marking places it.
    int segments = 0;
    // The corners start inverted, the low one at 1e300 and the high one at -1e300, so the first
    // point reached replaces both.
    TCoord last, mn{1e300, 1e300}, mx{-1e300, -1e300};
    // Starting half the text width left of zero centres the text there; the translation in t then
    // brings that centre to 15.
    SetMarkingOrigin(-width / 2, 0);
    Walk(node, [&](TGlyph* g) {
        if (auto* o = dynamic_cast<TGlyphOutLine*>(g)) {
            for (int c = 0; c < o->ContourList->Count(); ++c) {
                const TContour& k = *o->ContourList->GetContour(c);
                // A contour of n vertices is drawn with n - 1 segments.
                segments += k.Count() - 1;
                const TVertex v = k[k.Count() - 1];
                last = t.TransFormCoord({MarkingOrigin().X + v.X + o->Spacing / 2, v.Y});
            }
        }
        g->ExtendMarkingRect(t, mn, mx);
    });
    ASSERT_GT(segments, 5);
    EXPECT_LT(mx.X - mn.X, 1.0);
    // The origin is put back because the marking pass must start from the same place as the
    // measuring pass above.
    SetMarkingOrigin(-width / 2, 0);
    Walk(node, [&](TGlyph* g) { g->Mark(t); });
    l.WaitOnMotionComplete();

    EXPECT_FALSE(l.LIXYFailed) << l.LIXYError.toStdString();
    Walk(node, [&](TGlyph* g) { EXPECT_TRUE(g->Processed); });
    // The end point is in mm and the simulator counts steps, so it is scaled first; one count is
    // left for rounding.
    EXPECT_NEAR(sim.machine().position(movrasim::kAxisX), last.X * l.XY_CountsPerMM, 1.0);
    EXPECT_NEAR(sim.machine().position(movrasim::kAxisY), last.Y * l.XY_CountsPerMM, 1.0);
    EXPECT_GT(sim.machine().laserPulseCount(), 0);
    // Marking moves the origin on by the width of the glyphs, from -width / 2 to width / 2.
    EXPECT_NEAR(MarkingOrigin().X, width / 2, 1e-12);
    Laser = nullptr;
    (void)label;
}
