// The machine behind the simulator core, spoken to over a real TCP connection on loopback the way
// the marking engine does: command lines ended by CR, one ":" (or "?") per command.
#include "platform/testing/WaitUntil.h"
#include "sim/MovraSim.h"
#include "sim/machine/SimMachine.h"
#include "sim/tests/support/SimClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace movrasim {
namespace {

using simtest::SimClient;

// Asks until the flag reads 0, the way the marking engine waits for motion to end.
bool untilZero(SimClient& c, const std::string& query) {
    return waitUntilNoEvents([&] { return std::stod(c.query(query)) == 0; });
}

class MachineLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        machine = std::make_shared<SimMachine>(MachineOptions{50.0, false});
        sim.addExtension(machine);
        port = sim.start("full36").command;
    }
    void TearDown() override { sim.stop(); }

    MovraSim sim;
    std::shared_ptr<SimMachine> machine;
    uint16_t port = 0;
};

TEST_F(MachineLoopback, MovesAndWaitsAnswerLikeTheController) {
    SimClient c(SimClient::Kind::Tcp, port);
    EXPECT_EQ(c.command("MT -2,-2,-2,-2"), ":");
    EXPECT_EQ(c.command("SP 20000,20000,20000;AC 400000,400000,400000;DC 400000,400000,400000"), ":::");
    EXPECT_EQ(c.command("PA 10000,-5000,300"), ":");
    machine->setTimeScale(0); // hold the clock so that the move is certainly under way when asked
    EXPECT_EQ(c.command("BGXYZ"), ":");
    EXPECT_EQ(c.query("MG _BGX"), " 1.0000");
    EXPECT_EQ(c.query("MG _BGS"), " 0.0000");
    machine->setTimeScale(50);
    ASSERT_TRUE(untilZero(c, "MG _BGY"));
    ASSERT_TRUE(untilZero(c, "MG _BGX"));
    EXPECT_EQ(c.query("RPXYZW"), " 10000, -5000, 300, 0");
    EXPECT_EQ(c.query("TPXYZW"), " 10000, -5000, 300, 0");
    EXPECT_EQ(c.query("PA ?,?,?"), " 10000, -5000, 300");

    // "WT" holds its acknowledgement, and the rest of the line, until the time is over
    EXPECT_EQ(c.command("SB2;WT20;CB2;SB5"), "::::");
    EXPECT_EQ(machine->outputBits(), 0x10u);
    EXPECT_EQ(c.command("PR 2000;BGX;AMX"), ":::");
    EXPECT_FALSE(machine->moving(kAxisX));
    EXPECT_EQ(machine->position(kAxisX), 12000);
    EXPECT_EQ(c.command("MCXZ"), ":");
}

TEST_F(MachineLoopback, StreamedSegmentsDrainAndAFullBufferRefuses) {
    SimClient c(SimClient::Kind::Tcp, port);
    EXPECT_EQ(c.command("GAW=N;DPW=0;GAW=S;GRW=0.5;SB1"), ":::::");
    EXPECT_EQ(c.command("CS;LM XY;VS 20000;VA 1000000;VD 1000000"), ":::::");
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(c.command("LI 30,40 <20000 >20000"), ":") << i;
    EXPECT_EQ(c.query("LM?"), " 0");
    EXPECT_EQ(c.command("LI 30,40"), "?");
    EXPECT_EQ(c.query("TC1"), "56 Segment buffer full");
    EXPECT_EQ(c.command("LE;BGS"), "::");
    ASSERT_TRUE(untilZero(c, "MG _BGS"));
    EXPECT_EQ(c.query("LM?"), " 512");
    EXPECT_EQ(c.query("RPXYZW"), " 15360, 20480, 0, 12800");
    EXPECT_EQ(machine->laserPulseCount(), 12800);
    EXPECT_EQ(machine->underrunCount(), 0);
    EXPECT_EQ(machine->segmentsDone(), 512);
}

// The tuner's view: gains written and read back, a step of the reference, the following error
// that the core reads from the machine's live values.
TEST_F(MachineLoopback, ServoLoopAnswersTheTuner) {
    SimClient c(SimClient::Kind::Tcp, port);
    EXPECT_EQ(c.command("KDA=64;KPA=6;KIA=0"), ":::");
    EXPECT_EQ(c.query("KDA=?"), " 64.0000");
    EXPECT_EQ(c.query("MG_MOA"), " 0.0000");
    machine->setTimeScale(0);
    EXPECT_EQ(c.command("JGA=0;BGA;IPA=100"), ":::");
    EXPECT_EQ(c.query("MG _TEA"), " 100.0000");
    EXPECT_EQ(c.query("MG _BGA"), " 1.0000");
    machine->setTimeScale(50);
    ASSERT_TRUE(untilZero(c, "MG _TEA"));
    EXPECT_EQ(c.query("TPA"), " 100");
    EXPECT_EQ(c.command("STA"), ":");
    ASSERT_TRUE(untilZero(c, "MG _BGA"));
}

} // namespace
} // namespace movrasim
