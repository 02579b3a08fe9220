#include "MachineFixture.h"

namespace movrasim::testing {
namespace {

class MachinePulses : public MachineTest {
protected:
    void SetUp() override { run("MT -2,-2,-2,-2;SP 1000,1000,1000;AC 100000,100000;DC 100000,100000"); }
    void settle() {
        for (int i = 0; i < 100000 && (m.vectorMoving() || m.moving(kAxisN)); ++i)
            m.advanceTime(0.001);
    }
};

// The pulse train: N runs ten times the shots at ten times the rate, W geared at 0.1 follows.
TEST_F(MachinePulses, PulseTrainCountsOneStepPerShot) {
    struct Case {
        int shots;
        bool gateOpen;
        int laser;
    } const cases[] = {{1, true, 1}, {25, true, 25}, {7, false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shots);
        const int64_t w0 = m.wPulseCount(), l0 = m.laserPulseCount();
        ok(c.gateOpen ? "SB1" : "CB1");
        run("GAW=N;GRW=0.1;ACN=67107840;DCN=67107840;SPN=1000");
        ok("PRN=" + std::to_string(10 * c.shots));
        ok("BGN");
        EXPECT_EQ(ok("MG _BGN"), " 1.0000\r\n");
        settle();
        EXPECT_EQ(ok("MG _BGN"), " 0.0000\r\n");
        EXPECT_EQ(m.wPulseCount() - w0, c.shots);
        EXPECT_EQ(m.laserPulseCount() - l0, c.laser);
    }
    EXPECT_EQ(ok("RPW"), " 33\r\n");
}

// Vector marking: W geared to the path makes one step per path distance set by the ratio.
TEST_F(MachinePulses, GearingToThePathStepsWAlongTheVectorMotion) {
    run("SB1;GAW=N;DPW=0;GAW=S;GRW=0.2");
    run("CS;LM XY;VS 2000;VA 100000;VD 100000");
    for (int i = 0; i < 10; ++i)
        ok("LI 60,80"); // 100 counts of path each
    run("LE;BGS");
    settle();
    EXPECT_EQ(m.wPulseCount(), 200);
    EXPECT_EQ(m.laserPulseCount(), 200);
    run("CB1;GRW=0;CS;LI -600,-800;LE;BGS"); // pulses off: W stays
    settle();
    EXPECT_EQ(m.wPulseCount(), 200);
    EXPECT_EQ(ok("RPXYW"), " 0, 0, 200\r\n");
}

// Photo rows: each pixel is a move with W still and a segment of one W count.
TEST_F(MachinePulses, PulseModeFiresOnePulsePerPixel) {
    run("SB1;GAW=N;GRW=1;CS;LM XYW;VS 500;VA 100000;VD 100000");
    for (int px = 0; px < 6; ++px)
        run("LI 10,0,,0;LI 0,0,,1");
    run("LI 25,0,,0>1;LE;BGS");
    settle();
    EXPECT_EQ(m.wPulseCount(), 6);
    EXPECT_EQ(m.laserPulseCount(), 6);
    EXPECT_EQ(ok("RPXYZW"), " 85, 0, 0, 6\r\n");
    EXPECT_EQ(m.segmentsDone(), 13);
}

} // namespace
} // namespace movrasim::testing
