// The command protocol on a serial line: one end of a socat pseudo-terminal pair is served, the test
// talks on the other.
#include "platform/testing/RawPtyPair.h"
#include "sim/MovraSim.h"
#include "sim/tests/support/SimClient.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

using namespace movrasim;
using simtest::SimClient;
using simtest::value;

namespace {

TEST(Serial, ServesTheCommandProtocolOnATerminal) {
    RawPtyPair pty;
    ASSERT_EQ(pty.ends.size(), 2u) << "socat did not report two terminals";
    MovraSim sim;
    SimOptions o;
    o.serialPath = pty.ends[0];
    o.serialEcho = true; // as after power-on, until "EO0"
    sim.start("full36", o);

    int fd = ::open(pty.ends[1].c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios tio{};
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
    {
        SimClient line(fd);
        EXPECT_EQ(line.command("MG 1"), "MG 1\r 1.0000\r\n:");
        EXPECT_EQ(line.command("EO0;MG_TM"), "EO0;MG_TM\r: 1000.0000\r\n:");
        EXPECT_EQ(value(line.command("WH")), "RS232");
        EXPECT_EQ(line.command("\x06\x05"), "?"); // firmware goes through the monitor here
        EXPECT_EQ(line.command("CFS"), ":");
        sim.injectMessage("Go\n");
        EXPECT_EQ(line.readBytes(3), "\xC7\xEF\x8A");
    }
    ::close(fd);
    bool served = false;
    for (auto& ci : sim.clients())
        served = served || (ci.kind == ClientKind::Serial && sim.commandLog(ci.id).size() == 6);
    EXPECT_TRUE(served);
}

} // namespace
