// Downloaded programs run: arithmetic as the controller does it, jumps and subroutines, messages,
// errors with their line, threads, and the commands that stop a program that never ends.
#include "platform/testing/WaitUntil.h"
#include "sim/MovraSim.h"
#include "sim/tests/support/NoSuchCommand.h"
#include "sim/tests/support/SimClient.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace movrasim;
using simtest::SimClient;
using simtest::value;

namespace {

// Message text as a "CFS" connection receives it: the top bit of every byte set.
std::string plain(std::string text) {
    // Clearing bit 7 gives the character back: 0xE4 becomes 0x64, 'd'.
    for (char& c : text)
        c = char(uint8_t(c) & 0x7F);
    return text;
}

// Two connections keep the streams apart: host sends commands and counts acknowledgements, while
// listener takes the message text through CFS. On one connection a ':' or '?' in a message would
// be counted as an acknowledgement.
class ProgramRun : public ::testing::Test {
protected:
    void SetUp() override {
        port = sim.start("full36").command;
        host = std::make_unique<SimClient>(SimClient::Kind::Tcp, port);
        listener = std::make_unique<SimClient>(SimClient::Kind::Tcp, port);
        ASSERT_EQ(listener->command("CFS"), ":");
    }
    // The whole block gets one acknowledgement. A failed ASSERT leaves just this helper, and the
    // test goes on after the call.
    void download(const std::vector<std::string>& lines) {
        std::string block = "DL\r";
        for (const auto& l : lines)
            block += l + "\r";
        host->send(block + "\\");
        ASSERT_EQ(host->readAcks(1), ":");
    }
    // Gives the thread's current line without decimals, or -1 once it is not running. Thread 0 is
    // asked for without a number.
    std::string line(int thread = 0) {
        return value(host->command(thread ? "MG_XQ" + std::to_string(thread) + "{Z10}" : "MG_XQ{Z10}"));
    }
    bool ended(int thread = 0) {
        return waitUntilNoEvents([&] { return line(thread) == "-1"; });
    }
    // Message text received so far.
    std::string messages() {
        // A message may arrive in pieces, so the text is added up over the calls and callers
        // compare the whole of it. Each call listens for 20 ms.
        received += plain(listener->readFor(20));
        return received;
    }

    MovraSim sim;
    uint16_t port = 0;
    std::unique_ptr<SimClient> host, listener;
    std::string received;
};

TEST_F(ProgramRun, ArithmeticGoesFromLeftToRightInFixedPoint) {
    const struct {
        const char* expression;
        double expected;
    } cases[] = {
        {"2+3*4", 20},   // no precedence of * over +
        {"2+(3*4)", 14}, // parentheses group
        {"10-4-3", 3},
        {"-3*2", -6},
        {"7/2", 3.5},
        {"1/3", 21845 / 65536.0}, // 16 bits after the point
        {"@SIN[30]", 0.5},
        {"@COS[60]*4", 2},
        {"@ABS[-2.5]", 2.5},
        {"@SQR[16]", 4},
        {"@INT[2.75]", 2},
        {"@FRAC[2.75]", 0.75},
        {"3>2", 1},
        {"2+1=3", 1},
        {"1<>1", 0},
        {"V*2 >= 5", 1},
        {"$10", 16},
        {"6&3", 2},
        {"4|1", 5},
        {"ARR[1]+1", 8},
        {"V", 3},
    };
    // V and ARR[1] are set first because some expressions read them: V*2 >= 5 is 6 >= 5, which
    // gives 1, and ARR[1]+1 gives 8.
    std::vector<std::string> program = {"#A", "  V = 3", "DM ARR[3]", "ARR[1]=7"};
    for (size_t i = 0; i < std::size(cases); ++i)
        program.push_back("  R" + std::to_string(i) + " = " + cases[i].expression);
    program.push_back("EN");
    download(program);
    ASSERT_EQ(host->command("XQ"), ":");
    ASSERT_TRUE(ended());
    // The tolerance is far below the 0.000005 between 1/3 and 21845/65536, so a plain
    // floating-point quotient would fail.
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_NEAR(sim.variable("R" + std::to_string(i)), cases[i].expected, 1e-9) << cases[i].expression;
    EXPECT_EQ(value(host->command("MG R5")), "0.3333");
    EXPECT_EQ(sim.array("ARR"), (std::vector<double>{0, 7, 0}));
}

TEST_F(ProgramRun, JumpsSubroutinesAndMessages) {
    download({"#A", "I=0;N=0", "#L", "  JS#ADD", "  I=I+1", "JP #L, I < 5", "MG \"done \",N{Z3},\" of \",I",
              "JS#ADD,I>9", "EN", "#ADD", "  N=N+2", "EN"});
    ASSERT_EQ(host->command("XQ#A"), ":");
    ASSERT_TRUE(ended());
    EXPECT_EQ(sim.variable("N"), 10); // the conditional call at I = 5 was not made
    EXPECT_TRUE(waitUntilNoEvents([&] { return messages() == "done 10 of  5.0000\r\n"; })) << received;
}

TEST_F(ProgramRun, ARefusedStatementEndsTheProgramWithItsErrorAndLine) {
    const struct {
        const char* statement;
        const char* tc1;
    } cases[] = {
        {simtest::kNoSuchCommand, "1 Unrecognized command"},
        {"JP#NOWHERE", "12 Label not found"},
        {"Y=1/0", "6 Number out of range"},
        {"Y=NOSUCH+1", "1 Unrecognized command"},
        {"ARR[5]=1", "58 Bad array or array index"},
    };
    for (const auto& c : cases) {
        received.clear();
        download({"#A", "X=1", "DA *", "DM ARR[2]", c.statement, "X=2", "EN"});
        ASSERT_EQ(host->command("XQ"), ":");
        ASSERT_TRUE(ended()) << c.statement;
        EXPECT_EQ(sim.variable("X"), 1) << c.statement;
        EXPECT_EQ(value(host->command("TC1")), c.tc1);
        EXPECT_EQ(value(host->command("TC1")), "0"); // read once
        EXPECT_EQ(value(host->command("MG_ED")), "4.0000");
        EXPECT_TRUE(waitUntilNoEvents([&] {
            return messages() == std::string("?4 ") + c.statement + "\r\n";
        })) << received;
    }
}

TEST_F(ProgramRun, StopCommandsEndAnEndlessLoopWhileCommandsAreAnswered) {
    for (const char* stop : {"HX", "HX0", "AB"}) {
        download({"#A", "N=N+1", "JP#A", "EN"});
        ASSERT_EQ(host->command("N=0;XQ"), "::");
        // Waiting for N to pass 1000 makes sure that the loop is running before it is stopped.
        ASSERT_TRUE(waitUntilNoEvents([&] { return sim.variable("N") > 1000; }));
        EXPECT_EQ(value(host->command("MG 1+1")), "2.0000"); // the loop does not hold the channel
        EXPECT_NE(line(), "-1");
        EXPECT_EQ(host->command(stop), ":");
        EXPECT_EQ(line(), "-1") << stop;
        // N is read after the stop was acknowledged; the command that follows gives a loop still
        // running time to change it.
        const double n = sim.variable("N");
        EXPECT_EQ(value(host->command("MG_XQ")), "-1.0000");
        EXPECT_EQ(sim.variable("N"), n) << stop;
    }
}

TEST_F(ProgramRun, ThreadsRunSideBySideAndStopOneByOne) {
    // #A starts #B in thread 1 once, then loops from #LA, so the XQ is not repeated.
    download({"#A", "XQ#B,1", "#LA", "A=A+1", "JP#LA", "EN", "#B", "B=B+1", "JP#B", "EN"});
    ASSERT_EQ(host->command("A=0;B=0;XQ#A,0"), ":::");
    ASSERT_TRUE(waitUntilNoEvents([&] { return sim.variable("A") > 100 && sim.variable("B") > 100; }));
    EXPECT_EQ(host->command("HX1"), ":");
    EXPECT_EQ(line(1), "-1");
    EXPECT_NE(line(0), "-1");
    const double b = sim.variable("B");
    const double a = sim.variable("A");
    // A growing by another 100 shows that time has passed in which B would have moved if thread 1
    // still ran.
    EXPECT_TRUE(waitUntilNoEvents([&] { return sim.variable("A") > a + 100; }));
    EXPECT_EQ(sim.variable("B"), b);
    // a new download stops what ran the old program
    download({"EN"});
    EXPECT_EQ(line(0), "-1");
    // a thread the controller does not have, a label the program does not have
    EXPECT_EQ(host->command("XQ#A,4"), "?");
    EXPECT_EQ(value(host->command("TC1")), "6 Number out of range");
    EXPECT_EQ(host->command("XQ#ZZ"), "?");
}

} // namespace
