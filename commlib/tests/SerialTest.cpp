// RS-232 connections over real pseudo-terminal pairs.
#include "sim/MovraSim.h"

#include "commlib/Movra.h"
#include "commlib/MovraDevice.h"
#include "commlib/MovraPrivate.h"
#include "platform/testing/EnsureApplication.h"
#include "platform/testing/PtyPair.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "commlib/tests/support/ErrorOf.h"
#include <chrono>
#include <thread>

namespace {

bool has(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

class Serial : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureCoreApplication("commlib_SerialTest"); }
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        setenv("MOVRA_SERIAL_COM5", pty.endA().toLocal8Bit().constData(), 1);
    }
    PtyPair pty;
};

TEST_F(Serial, PortNamesMapToDevicePathsAndRates) {
    EXPECT_EQ(SerialPort::devicePath("COM1"), "/dev/ttyS0");
    EXPECT_EQ(SerialPort::devicePath("com12"), "/dev/ttyS11");
    EXPECT_EQ(SerialPort::devicePath("COM5"), pty.endA().toStdString());
    for (auto [asked, used] : {std::pair{57600, 115200},
                               {9600, 9600},
                               {1200, 1200},
                               {19200, 19200},
                               {38400, 38400},
                               {115200, 115200},
                               {300, 115200}})
        EXPECT_EQ(SerialPort::effectiveBaud(asked), used) << asked;
}

TEST_F(Serial, EndToEndAgainstTheSimulator) {
    movrasim::MovraSim sim;
    movrasim::SimOptions options;
    options.serialPath = pty.endB().toStdString();
    const auto profile = movrasim::profileByName("full36");
    sim.start(profile, options);
    {
        Movra m("COM5 9600 -t 10000"); // generous: the simulator may answer late on a busy host
        // The port runs at the asked rate.
        termios t{};
        const int fd = ::open(pty.endA().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::tcgetattr(fd, &t), 0);
        ::close(fd);
        EXPECT_EQ(cfgetospeed(&t), speed_t(B9600));

        EXPECT_EQ(m.connection(),
                  "COM5 9600 -t 10000, " + profile.modelText + ", " + std::to_string(profile.serialNumber));
        const auto log = sim.commandTexts();
        EXPECT_TRUE(has(log, "EO0"));
        EXPECT_TRUE(has(log, "CFS"));
        EXPECT_FALSE(has(log, "WH"));
        EXPECT_TRUE(m.slowLink());
        EXPECT_EQ(m.command("MG 1+2"), "3.0000");
        EXPECT_EQ(m.record("QR").size(), 222u);
        EXPECT_EQ(errorOf([&] { m.recordsStart(-1); }),
                  "6140 WRONG BUS ERROR.  Movra::recordsStart() isn't allowed via RS-232.  Use Ethernet\n");
        EXPECT_EQ(errorOf([&] { m.record("DR"); }),
                  "6150 WRONG BUS ERROR.  Movra::record(\"DR\") not supported on RS-232.  Use Ethernet or "
                  "Movra::record(\"QR\")\n");
        EXPECT_EQ(errorOf([&] { m.interrupt(0); }),
                  "6040 WRONG BUS ERROR.  Movra::interrupt() not supported.  Use Movra::message()\n");
    }
    sim.clearLog();
    {
        Movra m("COM5 -t 10000 -mg 0");
        EXPECT_FALSE(has(sim.commandTexts(), "CFS"));
    }
}

TEST_F(Serial, TextArrivesOverSeveralReads) {
    Movra m("COM5 -s");
    const int peer = ::open(pty.endB().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    ASSERT_GE(peer, 0);
    // A message line in two pieces, 60 ms apart, is returned whole (the wait ends with the line,
    // however late a loaded machine lets its end come).
    std::thread a([peer] {
        for (const std::string piece : {"ABC", "\n"}) {
            (void)!::write(peer, piece.data(), piece.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        }
    });
    EXPECT_EQ(m.message(30000), "ABC\n");
    a.join();

    // A reply in pieces, with message bytes between them. The pieces follow the command however
    // late a loaded machine lets it go out: bytes before it would be message text. The timeout is
    // not what is tested: it only ends a test that fails.
    m.timeout_ms = 30000;
    std::string command;
    std::thread c([&] {
        char buf[64];
        while (command.find('\r') == std::string::npos) {
            const ssize_t k = ::read(peer, buf, sizeof buf);
            if (k <= 0)
                return;
            command.append(buf, size_t(k));
        }
        for (const std::string piece : {" 4", "\xC8\xC9", "2\r\n:"}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            (void)!::write(peer, piece.data(), piece.size());
        }
    });
    EXPECT_EQ(m.command("MG 42"), "42");
    c.join();
    EXPECT_EQ(m.message(0), "HI");
    EXPECT_EQ(command, "MG 42\r");
    ::close(peer);
}

// A port or card that goes away (the far end of the line closed, as when a USB adapter is
// unplugged or the card's device is gone) fails at once with the closed-connection texts, instead
// of each operation waiting its timeout.
TEST_F(Serial, LostDeviceIsNoticedAtOnce) {
    QTemporaryDir dir;
    struct Case {
        const char* name;
        std::string address;
    };
    // Long timeouts: a wait for any of them shows as time that no busy machine takes for the rest.
    constexpr int T = 20000;
    const std::string timeout = " -s -t " + std::to_string(T);
    for (const Case& c : {Case{"serial port", "COM5" + timeout}, Case{"PCI card", "movrapci1" + timeout}}) {
        SCOPED_TRACE(c.name);
        auto line = std::make_unique<PtyPair>();
        ASSERT_TRUE(line->ok());
        setenv("MOVRA_SERIAL_COM5", line->endA().toLocal8Bit().constData(), 1);
        // The card's character device is a terminal here, which hangs up in the same way.
        const QString card = dir.filePath("movrapci1");
        QFile::remove(card);
        ASSERT_TRUE(QFile::link(line->endA(), card));
        setenv("MOVRA_PCI_DIR", dir.path().toLocal8Bit().constData(), 1);

        Movra m(c.address);
        EXPECT_EQ(m.message(0), "");
        line.reset(); // ends the line's far side (socat) before it returns

        QElapsedTimer clock;
        clock.start();
        const std::string closed = "the controller closed the connection\n";
        const std::string e = errorOf([&] { m.command("MG 1"); });
        EXPECT_TRUE(
            e.rfind("1010 TIMEOUT ERROR.  Movra::command(\"MG 1\") could not write: " + closed, 0) == 0 ||
            e.rfind("1011 TIMEOUT ERROR.  Movra::command(\"MG 1\") could not read : response: " + closed,
                    0) == 0)
            << e;
        EXPECT_EQ(errorOf([&] { m.command("MG 2"); }),
                  "1010 TIMEOUT ERROR.  Movra::command(\"MG 2\") could not write: " + closed);
        EXPECT_EQ(errorOf([&] { m.message(T); }),
                  "1030 TIMEOUT ERROR.  Movra::message() could not read MG: " + closed);
        EXPECT_EQ(m.message(0), "");
        EXPECT_LT(clock.elapsed(), T / 2);
    }
    unsetenv("MOVRA_PCI_DIR");
}

} // namespace
