#include "MachineFixture.h"

#include <cmath>

namespace movrasim::testing {
namespace {

class VectorBuffer : public MachineTest {
protected:
    void SetUp() override { run("MT -2,-2,-2,-2;CS;LM XY;VS 1000;VA 100000;VD 100000"); }

    // Runs the clock in 1 ms steps until the vector motion ends; returns the time it took.
    double drain(double limit = 60) {
        double t = 0;
        while (m.vectorMoving() && t < limit) {
            m.advanceTime(0.001);
            t += 0.001;
        }
        return t;
    }
};

TEST_F(VectorBuffer, FillsTo512AndRefusesTheNext) {
    EXPECT_EQ(ok("LM?"), " 512\r\n");
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(send("LI 10,0"), SimResult::Done) << i;
    EXPECT_EQ(ok("LM?"), " 0\r\n");
    SimReply reply;
    EXPECT_EQ(send("LI 10,0", &reply), SimResult::Error);
    EXPECT_NE(reply.errorCode, 0);
    EXPECT_EQ(m.segmentCount(), 512);
    EXPECT_EQ(ok("MG _LMS"), " 0.0000\r\n");
    ok("CS");
    EXPECT_EQ(m.freeSlots(), 512);
    EXPECT_EQ(m.segmentCount(), 0);
}

TEST_F(VectorBuffer, DrainsAtThePlannedSpeedAndEndsAfterLE) {
    for (int i = 0; i < 20; ++i)
        ok("LI 30,40"); // 50 counts each
    ok("LE");
    ok("BGS");
    EXPECT_EQ(ok("MG _BGS"), " 1.0000\r\n");
    EXPECT_EQ(ok("MG _BGY"), " 1.0000\r\n"); // the vector axes move with it
    EXPECT_EQ(ok("MG _BGZ"), " 0.0000\r\n");
    EXPECT_EQ(send("BGX"), SimResult::Error);
    m.advanceTime(0.5);
    EXPECT_EQ(m.segmentsDone(), 9); // 495 counts of path at 1000 counts/s after a 10 ms ramp
    EXPECT_EQ(ok("LM?"), " 501\r\n");
    const double t = drain();
    EXPECT_NEAR(0.5 + t, 1.01, 0.005);
    EXPECT_EQ(ok("MG _BGS"), " 0.0000\r\n");
    EXPECT_EQ(ok("RPXY"), " 600, 800\r\n");
    EXPECT_EQ(m.underrunCount(), 0);
    EXPECT_EQ(m.freeSlots(), 512);
}

TEST_F(VectorBuffer, SegmentSpeedAndEndSpeedOptionsShapeThePath) {
    // the same 2000 counts: at VS, at a slower "<", and with corners that must be passed slowly
    struct Case {
        const char* name;
        std::vector<std::string> segments;
        double seconds;
    } const cases[] = {
        {"vector speed", {"LI 1000,0", "LI 1000,0"}, 2.1},
        {"slower segment", {"LI 1000,0 <500", "LI 1000,0"}, 3.0875},
        {"end speed", {"LI 1000,0 >10", "LI 1000,0"}, 2.198},
    };
    run("VA 10000;VD 10000");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run("CS;DP 0,0");
        for (const auto& s : c.segments)
            ok(s);
        run("LE;BGS");
        EXPECT_NEAR(drain(), c.seconds, 0.01);
        EXPECT_EQ(m.position(kAxisX), 2000);
    }
}

TEST_F(VectorBuffer, RunningDryBeforeLEIsAnUnderrunAndResumes) {
    for (int i = 0; i < 3; ++i)
        ok("LI 100,0");
    ok("BGS");
    m.advanceTime(1);
    EXPECT_EQ(m.underrunCount(), 1);
    EXPECT_EQ(ok("MG _BGS"), " 1.0000\r\n"); // still running, starved
    EXPECT_EQ(ok("LM?"), " 512\r\n");
    EXPECT_EQ(m.position(kAxisX), 300);
    m.advanceTime(1);
    EXPECT_EQ(m.underrunCount(), 1); // counted once per running dry
    run("LI 0,100;LE");
    drain();
    EXPECT_EQ(ok("RPXY"), " 300, 100\r\n");
    EXPECT_EQ(m.underrunCount(), 1);
    EXPECT_FALSE(m.vectorMoving());

    // run dry, then only the end mark or a stop comes: the motion is over either way
    for (const char* closing : {"LE", "STS", "ST"}) {
        SCOPED_TRACE(closing);
        run("CS;LI 50,0;BGS");
        m.advanceTime(1);
        EXPECT_TRUE(m.vectorMoving());
        ok(closing);
        m.advanceTime(0.01);
        EXPECT_EQ(ok("MG _BGS"), " 0.0000\r\n");
    }
    EXPECT_EQ(m.underrunCount(), 4);
}

TEST_F(VectorBuffer, StopDeceleratesAndDropsTheRest) {
    for (int i = 0; i < 100; ++i)
        ok("LI 100,0");
    run("LE;BGS");
    m.advanceTime(0.5);
    ok("STS");
    m.advanceTime(0.1);
    EXPECT_FALSE(m.vectorMoving());
    EXPECT_EQ(m.freeSlots(), 512);
    EXPECT_NEAR(m.position(kAxisX), 500, 10);
    SimReply reply;
    EXPECT_EQ(send("LI 1,0", &reply), SimResult::Error); // ended: a new sequence needs "CS"
}

TEST_F(VectorBuffer, SegmentsOutsideVectorModeAreRefused) {
    EXPECT_EQ(send("LI 0,0,5"), SimResult::Error); // Z is not in "LM XY"
    EXPECT_EQ(send("LI 1,2 <"), SimResult::Error);
    EXPECT_EQ(send("LI 1,2 <-5"), SimResult::Error);
    ok("BGS");
    EXPECT_EQ(send("CS"), SimResult::Error); // not while it runs
    EXPECT_EQ(send("LM XZ"), SimResult::Error);
    ok("AB");
    SimMachine fresh(MachineOptions{1.0, true});
    SimReply reply;
    EXPECT_EQ(fresh.handle("LI 1,1", reply), SimResult::Error); // no vector mode yet
}

} // namespace
} // namespace movrasim::testing
