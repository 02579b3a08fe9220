// Photos marked against the controller simulator, read back from the commands it received: where
// each pulse fired, and what the laser enable did around a photo inside a pass.
#include "marking/engine/EngineServices.h"
#include "marking/engine/GlyphOutline.h"
#include "marking/engine/GlyphPhoto.h"
#include "marking/engine/Glyphs.h"
#include "marking/engine/LaserSource.h"
#include "marking/engine/Settings.h"
#include "marking/engine/tests/support/EngineRig.h"
#include "marking/engine/tests/support/SimRig.h"
#include "platform/testing/PictureFromRows.h"

#include "sim/machine/SimMachine.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

using Point = std::pair<long long, long long>;

// Where the pulses fired, replayed from the command log: "PA x,y" puts the head on a point,
// "LI dx,dy,,dw" moves it, and a step of W fires one pulse where the head stands.
std::vector<Point> PulsesOf(const QStringList& log) {
    static const QRegularExpression pa("^PA (-?\\d+),(-?\\d+)$");
    static const QRegularExpression li("^LI (-?\\d+),(-?\\d+),,(-?\\d+)(>\\d+)?$");
    std::vector<Point> pulses;
    long long x = 0, y = 0;
    for (const QString& c : log) {
        if (const auto m = pa.match(c); m.hasMatch()) {
            x = m.captured(1).toLongLong();
            y = m.captured(2).toLongLong();
        } else if (const auto l = li.match(c); l.hasMatch()) {
            x += l.captured(1).toLongLong();
            y += l.captured(2).toLongLong();
            for (long long w = l.captured(3).toLongLong(); w > 0; --w)
                pulses.emplace_back(x, y);
        }
    }
    std::sort(pulses.begin(), pulses.end());
    return pulses;
}

class PhotoOnSimulator : public ::testing::Test {
protected:
    SimRig sim{400.0};
    EngineRig rig;
    TLaser* l = nullptr;
    TLaserSource source;

    void SetUp() override {
        if (!sim.available())
            GTEST_SKIP() << "simulator built without its machine";
        EnsureApp();
        rig.registry().writeString("Hardware", "EnableOnDelay", "0");
        l = &rig.make(sim.address());
        ASSERT_TRUE(l->HardwareFound);
        Laser = l;
        source.FDoesPulseTrain = true;
        LaserSource = &source;
        MarkingAborted = false;
    }
    void TearDown() override {
        Laser = nullptr;
        LaserSource = nullptr;
        GirdleHeight = 1.0;
        Settings::ResetToDefaults();
    }
    // The marking transform of a label of the girdle height, centred on (15, 12) mm.
    static void marking(TXYTransform& t, double girdle) {
        t.SetScale(girdle, girdle);
        t.SetOutTranslation(15, 12);
    }
};

} // namespace

// Rows whose run-in on the stone is a few counts, half a count or less: the row's start lands
// on or next to its first dot, and one-dot rows start right on their dot.
TEST_F(PhotoOnSimulator, EveryBlackDotFiresExactlyOnce) {
    const QStringList rows = {"#.#..#", "...#..", "#.....", ".....#", "..##.."};
    struct Case {
        double girdle, accel, speed; // mm, mm/s^2, mm/s
    } cases[] = {
        {0.15, 5, 0.05},  // run-in 2.5 counts on the stone, 0.375 if taken in label units
        {0.5, 100, 0.1},  // run-in half a count
        {0.15, 5, 0.01},  // run-in a tenth of a count: the row starts on its first dot
        {0.15, 5, 0.002}, // and a two-hundredth
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "girdle " << c.girdle << " accel " << c.accel << " speed " << c.speed);
        GirdleHeight = c.girdle;
        Settings::PhotoResolution = 1000 * c.girdle / rows.size(); // one dot row per picture row
        Settings::PhotoSpeed = c.speed;
        Settings::X_Accel = Settings::Y_Accel = Settings::X_Decel = Settings::Y_Decel = c.accel;
        ApplyMotionSettings(*l);
        TGlyphPhoto photo(nullptr, PictureFromRows(rows), 1.0, 0.0);
        TXYTransform t;
        marking(t, c.girdle);
        SetMarkingOrigin(0, 0);
        sim.clearLog();
        const int64_t before = sim.machine().laserPulseCount();
        photo.Mark(t);
        l->WaitOnMotionComplete();
        ASSERT_TRUE(photo.Processed);
        ASSERT_FALSE(MarkingAborted);

        // Where the dots are: the same placement, in counts.
        std::vector<Point> dots;
        const double across = photo.UnitWidth / rows[0].size(), down = 1.0 / rows.size();
        for (int r = 0; r < rows.size(); ++r)
            for (int x = 0; x < rows[r].size(); ++x)
                if (rows[r][x] == '#') {
                    const TCoord p = t.TransFormCoord({x * across, 0.5 - r * down});
                    dots.emplace_back(std::llround(std::nearbyint(p.X * 10000)),
                                      std::llround(std::nearbyint(p.Y * 10000)));
                }
        // The first row runs right to left from its right-most dot: the move before it stops the
        // run-in v^2/2a to the right of that dot, on the stone.
        const QStringList moves = sim.commands().filter(QRegularExpression("^PA -?\\d+,-?\\d+$"));
        ASSERT_FALSE(moves.isEmpty());
        const double runIn = c.speed * c.speed / (2 * c.accel) * 10000;
        const TCoord firstDot = t.TransFormCoord({5 * across, 0.5});
        EXPECT_NEAR(moves[0].mid(3).section(',', 0, 0).toDouble() - firstDot.X * 10000, runIn, 0.5 + 1e-9);
        std::sort(dots.begin(), dots.end());
        EXPECT_EQ(PulsesOf(sim.commands()), dots);
        EXPECT_EQ(sim.machine().laserPulseCount() - before, int64_t(dots.size()));
    }
}

// A pass switches the enable on, marks its objects and switches it off: a photo in the middle
// leaves it on for the label after it and waits no second enable delay.
TEST_F(PhotoOnSimulator, PhotoInsideAPassLeavesTheEnableOn) {
    GirdleHeight = 0.4;
    Settings::PhotoResolution = 200; // two dot rows
    ContourBuffering = 20;
    TGlyphPhoto photo(nullptr, PictureFromRows({"#.#", ".#."}), 1.0, 0.0);
    TPlainGlyphTree tree;
    TPlainTaskNode* node = tree.AddChild(QString());
    new TGlyphString(node, "I", "ROMANS", 0, 1, 0, 0.1);
    std::vector<TGlyph*> label;
    std::function<void(TTaskNode*)> walk = [&](TTaskNode* n) {
        if (TGlyph* g = GlyphOfNode(n))
            label.push_back(g);
        for (int i = 0; i < n->ChildCount(); ++i)
            walk(n->Child(i));
    };
    walk(node);
    TXYTransform t;
    marking(t, GirdleHeight);

    sim.clearLog();
    SetMarkingOrigin(-1, 0);
    ASSERT_TRUE(l->EnableOn());
    photo.Mark(t);
    for (TGlyph* g : label)
        g->Mark(t);
    l->EnableOff();
    l->WaitOnMotionComplete();

    const QStringList log = sim.commands();
    EXPECT_EQ(log.count("SB2"), 1) << "the enable is switched on once, by the pass";
    EXPECT_EQ(log.count("CB2"), 1);
    const int off = int(log.indexOf("CB2"));
    int lastSegment = -1, labelSegments = 0;
    for (int i = 0; i < log.size(); ++i)
        if (log[i].startsWith("LI ")) {
            lastSegment = i;
            labelSegments += log[i].contains('<');
        }
    EXPECT_GT(labelSegments, 0);
    EXPECT_GT(off, lastSegment) << "the label is streamed with the enable on";
    EXPECT_TRUE(photo.Processed);
    for (TGlyph* g : label)
        EXPECT_TRUE(g->Processed);
    EXPECT_EQ(sim.machine().outputBits() & 2u, 0u); // off at the end of the pass
}
