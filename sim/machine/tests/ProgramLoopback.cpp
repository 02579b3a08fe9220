// Programs on the machine: their waits follow the machine's clock, their motion commands and operands
// are the machine's, and they take turns with the commands of a terminal.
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

TEST(ProgramOnTheMachine, WaitsFollowTheMachinesClockAndItsMotion) {
    auto machine = std::make_shared<SimMachine>(MachineOptions{1.0, true});
    MovraSim sim;
    sim.addExtension(machine);
    SimClient t(SimClient::Kind::Tcp, sim.start("full36").command);
    std::string block = "DL\r";
    for (const char* line : {"#A", "  X = 1", "  WT 500", "  X = 2", "  SPA=10000;PRA=1000", "  BGA", "  AMA",
                             "  X = 3", "  P = _RPA", "EN"})
        block += std::string(line) + "\r";
    t.send(block + "\\");
    ASSERT_EQ(t.readAcks(1), ":");
    ASSERT_EQ(t.command("XQ"), ":");
    ASSERT_TRUE(waitUntilNoEvents([&] { return sim.variable("X") == 1; }));

    // Not a statement goes on while the machine's time stands still or has not reached the end of the
    // wait; each exchange lets the program have a turn.
    machine->advanceTime(0.4);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(t.command("MG X"), " 1.0000\r\n:");
    machine->advanceTime(0.2);
    ASSERT_TRUE(waitUntilNoEvents([&] { return sim.variable("X") == 2; }));
    EXPECT_TRUE(machine->moving(kAxisX));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(t.command("MG X"), " 2.0000\r\n:"); // "AMA" holds it while the axis moves
    machine->advanceTime(0.5);
    ASSERT_TRUE(waitUntilNoEvents([&] { return sim.variable("X") == 3; }));
    EXPECT_EQ(sim.variable("P"), 1000);
    EXPECT_EQ(t.command("MG _XQ"), "-1.0000\r\n:");
}

// The command line, a program and the machine read an expression alike: from left to right, with no
// rank of * over +; parentheses group and a comparison binds last.
TEST(ProgramOnTheMachine, CommandsProgramsAndTheMachineEvaluateAlike) {
    const struct {
        const char* expression;
        const char* value; // as "MG" shows it
    } cases[] = {
        {"2+3*4", " 20.0000"},       {"2+(3*4)", " 14.0000"},     {"10-4-3", " 3.0000"},
        {"12/2*3", " 18.0000"},      {"1+2*3-4/2", " 2.5000"},    {"-2*3+1", "-5.0000"},
        {"2*-3", "-6.0000"},         {"(1+1)*(2+3)", " 10.0000"}, {"@ABS[1-3]*2+1", " 5.0000"},
        {"@SIN[30]*4+1", " 3.0000"}, {"1+2>2", " 1.0000"},        {"$10+1*2", " 34.0000"},
        {"6&3+1", " 3.0000"},        {"3+4|8", " 15.0000"},
    };
    auto machine = std::make_shared<SimMachine>(MachineOptions{1.0, true});
    MovraSim sim;
    sim.addExtension(machine);
    SimClient t(SimClient::Kind::Tcp, sim.start("full36").command);
    std::string block = "DL\r#A\r";
    for (size_t i = 0; i < std::size(cases); ++i)
        block += "  P" + std::to_string(i) + " = " + cases[i].expression + "\r";
    t.send(block + "EN\r\\");
    ASSERT_EQ(t.readAcks(1), ":");
    ASSERT_EQ(t.command("XQ"), ":");
    // each statement takes a servo sample of the machine's time
    ASSERT_TRUE(waitUntilNoEvents([&] {
        machine->advanceTime(0.001);
        return t.command("MG _XQ") == "-1.0000\r\n:";
    }));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string n = std::to_string(i), expected = std::string(cases[i].value) + "\r\n:";
        EXPECT_EQ(t.command(std::string("MG ") + cases[i].expression), expected) << "command " << n;
        EXPECT_EQ(t.command("MG P" + n), expected) << "program " << n;
        ASSERT_EQ(t.command("M" + n + "=" + cases[i].expression), ":");
        double v = 0;
        EXPECT_TRUE(machine->variable("M" + n, v)) << "the machine's own variable " << n;
        EXPECT_EQ(t.command("MG M" + n), expected) << "machine " << n;
    }
}

} // namespace
} // namespace movrasim
