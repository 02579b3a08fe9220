// Programs on the machine: their waits follow the machine's clock, their motion commands and operands
// are the machine's, and they take turns with the commands of a terminal.
#include "sim/MovraSim.h"
#include "sim/machine/SimMachine.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace movrasim {
namespace {

class Terminal {
public:
    explicit Terminal(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~Terminal() { ::close(fd_); }
    // One command and its reply up to the acknowledgement.
    std::string exchange(const std::string& command) { return sendAndRead(command + "\r"); }
    // Bytes as they are ("DL" blocks end with a backslash), and the reply up to the acknowledgement.
    std::string sendAndRead(const std::string& out) {
        ::send(fd_, out.data(), out.size(), MSG_NOSIGNAL);
        std::string reply;
        while (reply.empty() || (reply.back() != ':' && reply.back() != '?')) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20000) <= 0)
                return reply + "<timeout>";
            char c;
            if (::recv(fd_, &c, 1, 0) != 1)
                return reply + "<closed>";
            reply += c;
        }
        return reply;
    }

private:
    int fd_ = -1;
};

bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 2500 && !condition(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return condition();
}

TEST(ProgramOnTheMachine, WaitsFollowTheMachinesClockAndItsMotion) {
    auto machine = std::make_shared<SimMachine>(MachineOptions{1.0, true});
    MovraSim sim;
    sim.addExtension(machine);
    Terminal t(sim.start("full36").command);
    std::string block = "DL\r";
    for (const char* line : {"#A", "  X = 1", "  WT 500", "  X = 2", "  SPA=10000;PRA=1000", "  BGA", "  AMA",
                             "  X = 3", "  P = _RPA", "EN"})
        block += std::string(line) + "\r";
    ASSERT_EQ(t.sendAndRead(block + "\\"), ":");
    ASSERT_EQ(t.exchange("XQ"), ":");
    ASSERT_TRUE(eventually([&] { return sim.variable("X") == 1; }));

    // Not a statement goes on while the machine's time stands still or has not reached the end of the
    // wait; each exchange lets the program have a turn.
    machine->advanceTime(0.4);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(t.exchange("MG X"), " 1.0000\r\n:");
    machine->advanceTime(0.2);
    ASSERT_TRUE(eventually([&] { return sim.variable("X") == 2; }));
    EXPECT_TRUE(machine->moving(kAxisX));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(t.exchange("MG X"), " 2.0000\r\n:"); // "AMA" holds it while the axis moves
    machine->advanceTime(0.5);
    ASSERT_TRUE(eventually([&] { return sim.variable("X") == 3; }));
    EXPECT_EQ(sim.variable("P"), 1000);
    EXPECT_EQ(t.exchange("MG _XQ"), "-1.0000\r\n:");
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
    Terminal t(sim.start("full36").command);
    std::string block = "DL\r#A\r";
    for (size_t i = 0; i < std::size(cases); ++i)
        block += "  P" + std::to_string(i) + " = " + cases[i].expression + "\r";
    ASSERT_EQ(t.sendAndRead(block + "EN\r\\"), ":");
    ASSERT_EQ(t.exchange("XQ"), ":");
    // each statement takes a servo sample of the machine's time
    ASSERT_TRUE(eventually([&] {
        machine->advanceTime(0.001);
        return t.exchange("MG _XQ") == "-1.0000\r\n:";
    }));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string n = std::to_string(i), expected = std::string(cases[i].value) + "\r\n:";
        EXPECT_EQ(t.exchange(std::string("MG ") + cases[i].expression), expected) << "command " << n;
        EXPECT_EQ(t.exchange("MG P" + n), expected) << "program " << n;
        ASSERT_EQ(t.exchange("M" + n + "=" + cases[i].expression), ":");
        double v = 0;
        EXPECT_TRUE(machine->variable("M" + n, v)) << "the machine's own variable " << n;
        EXPECT_EQ(t.exchange("MG M" + n), expected) << "machine " << n;
    }
}

} // namespace
} // namespace movrasim
