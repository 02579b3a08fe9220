/*
 * Checks single-axis motion against positions and times worked out by hand. The fixture sets a
 * speed of 1000 and ramps of 10000, so a full ramp lasts 0.1 s and covers 50 counts; the expected
 * numbers rest on this unless a test jogs at another speed. Commands take effect at once, while
 * motion and waits progress only as the test advances the clock, which lets a test look at a state
 * between two commands.
 */
#include "MachineFixture.h"

namespace movrasim::testing {
namespace {

class MachineMotion : public MachineTest {
protected:
    void SetUp() override { run("SP 1000,1000,1000;AC 10000,10000,10000;DC 10000,10000,10000"); }
};

// The 1000-count move lasts 1000 / 1000 + 0.1 = 1.1 s. At 0.05 s X is at 10000 * 0.05² / 2 = 12.5,
// and at 0.6 s at 50 + 500 = 550. The third point lies 0.0001 s before the end, to show that the
// axis still counts as moving there.
TEST_F(MachineMotion, AbsoluteMoveRunsTrapezoidInSimulatedTime) {
    run("PA 1000,-500;BGXY");
    struct {
        double t;
        double x;
        bool moving;
    } const timeline[] = {
        {0.05, 12.5, true}, {0.6, 550, true}, {1.0999, 999.99995, true}, {1.1, 1000, false}};
    double clock = 0;
    for (const auto& at : timeline) {
        // The timeline holds absolute times but advanceTime takes a step, so the previous time is
        // subtracted.
        m.advanceTime(at.t - clock);
        clock = at.t;
        EXPECT_NEAR(m.position(kAxisX), at.x, 1e-3) << "t=" << at.t;
        EXPECT_EQ(m.moving(kAxisX), at.moving) << "t=" << at.t;
    }
    EXPECT_EQ(ok("RPXYZW"), " 1000, -500, 0, 0\r\n");
    EXPECT_EQ(ok("PA ?,?,?"), " 1000, -500, 0\r\n");
    EXPECT_EQ(ok("MG _BGX"), " 0.0000\r\n");
}

TEST_F(MachineMotion, MotionFlagsAndInterrogationsAsPrinted) {
    run("PR 100;BGX");
    EXPECT_EQ(ok("MG _BGX"), " 1.0000\r\n");
    EXPECT_EQ(ok("MG _BGY"), " 0.0000\r\n");
    EXPECT_EQ(ok("MG_BGA"), " 1.0000\r\n");
    EXPECT_EQ(ok("SP ?,?"), " 1000, 1000\r\n");
    EXPECT_EQ(ok("SPX=?"), " 1000\r\n");
    m.advanceTime(1);
    EXPECT_EQ(ok("TPX"), " 100\r\n");
    // A and X name the same axis: the distance is set through one and the move begun through the
    // other. It is relative, so 100 - 300 ends at -200.
    run("PRX=-300;BGA");
    m.advanceTime(2);
    EXPECT_EQ(ok("RPXYZ"), " -200, 0, 0\r\n");
}

TEST_F(MachineMotion, IncrementStartsOrExtendsAMove) {
    ok("IP 100");
    EXPECT_TRUE(m.moving(kAxisX)); // no BG needed
    m.advanceTime(0.05);
    // Arrives while the first move is still accelerating. The increment adds to that move's
    // target, not to the current position, which gives 100 + 200 = 300.
    ok("IP 200");
    m.advanceTime(2);
    EXPECT_EQ(m.position(kAxisX), 300);
    ok("IP ,,-40");
    m.advanceTime(1);
    EXPECT_EQ(m.position(kAxisZ), -40);
}

TEST_F(MachineMotion, JogStopAndAbort) {
    run("JG ,-2000;BGY");
    m.advanceTime(1);
    EXPECT_NEAR(m.velocity(kAxisY), -2000, 1e-9);
    const double before = m.position(kAxisY);
    ok("STY");
    m.advanceTime(1);
    EXPECT_FALSE(m.moving(kAxisY));
    // 2000² / (2 * 10000) = 200 counts of braking, in the negative direction of the jog.
    EXPECT_NEAR(m.position(kAxisY), before - 200, 1e-6); // v²/2d
    run("JG 1000;BGX");
    m.advanceTime(0.5);
    ok("AB");
    // Read straight after the abort without advancing time; the equality below shows that there is
    // no braking distance, unlike with ST.
    const double x = m.position(kAxisX);
    m.advanceTime(1);
    EXPECT_FALSE(m.moving(kAxisX));
    EXPECT_EQ(m.position(kAxisX), x);
}

TEST_F(MachineMotion, RefusalsAnswerWithAnError) {
    run("PA 1000;BGX");
    SimReply reply;
    EXPECT_EQ(send("BGX", &reply), SimResult::Error); // already moving
    EXPECT_NE(reply.errorCode, 0);
    EXPECT_FALSE(reply.errorText.empty());
    run("ST;MOY");
    EXPECT_FALSE(m.servoOn(kAxisY));
    EXPECT_EQ(ok("MG _MOY"), " 1.0000\r\n");
    // A distance may be set while the motor is off. Only starting is refused, which covers IP too
    // because it starts a move by itself.
    EXPECT_EQ(send("PR ,10"), SimResult::Done);
    EXPECT_EQ(send("BGY"), SimResult::Error);
    EXPECT_EQ(send("IP ,10"), SimResult::Error);
    ok("SHY");
    EXPECT_EQ(send("BGY"), SimResult::Done);
    for (const char* bad : {"PA 1,2,3,4,5,6,7,8,9", "SP x+", "BGQ", "SB 0", "WT -5", "PA 1,,?x"})
        EXPECT_EQ(send(bad), SimResult::Error) << bad;
    // NotMine differs from Error: the command is left for the core to answer, and that includes an
    // empty one.
    for (const char* foreign : {"TC1", "QZ", "XQ", "RS", ""})
        EXPECT_EQ(send(foreign), SimResult::NotMine) << foreign;
}

// Both axes are sent beyond their limits, and the moves are accepted but end exactly on the limit.
// Y keeps its -100 into the later DP, whose empty second field leaves that axis unchanged.
TEST_F(MachineMotion, LimitsHomingAndDefinitions) {
    run("BL -100,-100;FL 400,400");
    run("PA 1000;BGX");
    run("JG ,-5000;BGY");
    m.advanceTime(3);
    EXPECT_EQ(m.position(kAxisX), 400);
    EXPECT_EQ(m.position(kAxisY), -100);
    EXPECT_FALSE(m.moving(kAxisY));

    m.setHomeSwitch(kAxisZ, 250);
    run("HM;BGZ");
    EXPECT_TRUE(m.moving(kAxisZ));
    m.advanceTime(2);
    EXPECT_FALSE(m.moving(kAxisZ));
    EXPECT_EQ(m.position(kAxisZ), 0); // the switch is the new origin

    run("DP 5000,,7,-3;DE ,,,123");
    EXPECT_EQ(ok("RPXYZW"), " 5000, -100, 7, -3\r\n");
    EXPECT_EQ(ok("TDW"), " 123\r\n");
    run("PR ,,,10;BGW");
    m.advanceTime(1);
    EXPECT_EQ(ok("MG _TDW"), " 133.0000\r\n"); // the auxiliary position moves along
}

TEST_F(MachineMotion, WaitsAreAcknowledgedWhenOver) {
    EXPECT_EQ(send("WT500"), SimResult::Pending);
    m.advanceTime(0.499);
    EXPECT_FALSE(m.ready());
    m.advanceTime(0.002);
    EXPECT_TRUE(m.ready());

    // X needs 0.2 s for 100 counts and Y 200 / 1000 + 0.1 = 0.3 s, so the wait for both ends with
    // Y.
    run("PA 100,200;BGXY");
    EXPECT_EQ(send("MCXY"), SimResult::Pending);
    EXPECT_FALSE(m.ready());
    m.advanceTime(0.299);
    EXPECT_FALSE(m.ready()); // Y needs 0.3 s
    m.advanceTime(0.001);
    EXPECT_TRUE(m.ready());
    // The reply is Pending even with nothing to wait for, so callers have to ask ready(); a zero
    // WT is Done directly.
    EXPECT_EQ(send("AM"), SimResult::Pending);
    EXPECT_TRUE(m.ready()); // nothing moves: at once
    EXPECT_EQ(send("WT0"), SimResult::Done);
}

TEST_F(MachineMotion, SamplesCarryLiveValues) {
    run("MT -2,-2,-2,-2;PA 300;BGX");
    // Exactly the end of the ramp: 50 counts covered and full speed reached.
    m.advanceTime(0.1);
    SimAxisSample s;
    ASSERT_TRUE(m.sampleAxis(0, s));
    EXPECT_EQ(s.referencePosition, 50);
    EXPECT_EQ(s.motorPosition, 50);
    EXPECT_EQ(s.velocity, 1000);
    EXPECT_EQ(s.status, 0x8000 | 0x4000 | 0x2000 | 0x0020); // moving at speed, in position mode
    EXPECT_EQ(s.switches, 0x01);                            // a stepper
    EXPECT_FALSE(m.sampleAxis(8, s));
    // Now at 0.35 s of a 0.4 s move, and braking began at 0.3 s.
    m.advanceTime(0.25);
    ASSERT_TRUE(m.sampleAxis(0, s));
    EXPECT_EQ(s.status & 0x0028, 0x0008); // braking, no longer slewing
    m.advanceTime(1);
    ASSERT_TRUE(m.sampleAxis(0, s));
    EXPECT_EQ(s.referencePosition, 300);
    EXPECT_EQ(s.status, 0x4000 | 0x2000);
    run("MOY;JG ,-500;SHY;BGY");
    m.advanceTime(0.5);
    ASSERT_TRUE(m.sampleAxis(1, s));
    // The mask also includes 0x0001, which has to be clear here.
    EXPECT_EQ(s.status & 0x80A1, 0x80A0); // moving, slewing, negative, motor on
    ok("STY");
    // No time has passed since STY, so the stopping bits must show as soon as the command is
    // taken.
    ASSERT_TRUE(m.sampleAxis(1, s));
    EXPECT_EQ(s.status & 0x0018, 0x0018); // stopping
}

} // namespace
} // namespace movrasim::testing
