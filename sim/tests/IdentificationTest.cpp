// What a host learns when it opens a controller: model texts and record layouts per family, the
// handle that carries its data port, reset and the boot monitor.
#include "platform/testing/TestTime.h"
#include "sim/MovraSim.h"
#include "sim/SimRecord.h"
#include "sim/tests/support/SimClient.h"

#include <gtest/gtest.h>

using namespace movrasim;
using simtest::SimClient;
using simtest::value;

namespace {

// The added comma closes the last field, and atoi() skips leading blanks: " 4, 52, 26, 36" gives
// {4, 52, 26, 36}. Empty text gives a single 0.
std::vector<int> numbers(const std::string& text) {
    std::vector<int> out;
    std::string cur;
    for (char c : text + ",") {
        if (c == ',') {
            out.push_back(std::atoi(cur.c_str()));
            cur.clear();
        } else {
            cur += c;
        }
    }
    return out;
}

TEST(Identification, EachFamilyReportsItsModelAndLayout) {
    // The QZ numbers and the record length must agree: the second plus the third plus the first
    // times the fourth. For full36 that is 52 + 26 + 4*36 = 222, and for io, which has 0 axes'
    // worth of blocks, 36 + 52 = 88.
    struct Case {
        const char* profile;
        const char* model;
        std::vector<int> qz;
        int recordLength;
    } cases[] = {
        {"full36", "ZRCFY4E Rev 1.2b", {4, 52, 26, 36}, 222},
        {"full36-8", "ZRCFY8E Rev 1.2b", {8, 52, 26, 36}, 366},
        {"full28", "ZRCEG4H Rev 1.0k", {4, 24, 16, 28}, 152},
        {"full24-8", "ZRCPU8A Rev 1.0d", {8, 12, 10, 24}, 214},
        {"compact", "ZRCKL40 Rev 1.0c", {4, 18, 16, 36}, 178},
        {"compact1", "ZRCKL10 Rev 1.0c", {1, 18, 16, 36}, 70},
        {"slot", "JWVTAFE Rev 1.0a", {4, 4, 0, 22}, 92},
        {"io", "KUQGE24 Rev 1.1a", {0, 36, 52, 0}, 88},
    };
    for (const auto& k : cases) {
        MovraSim sim;
        auto ports = sim.start(k.profile);
        SimClient c(SimClient::Kind::Tcp, ports.command);
        EXPECT_EQ(value(c.command("\x12\x16")), k.model) << k.profile;
        EXPECT_EQ(numbers(value(c.command("QZ"))), k.qz) << k.profile;
        // a "QR" record carries the header with the total length, the record and ":"
        c.send("QR\r");
        // The 5 extra bytes are the 4-byte header and the closing ":", so full36 sends 227 bytes
        // in all.
        const std::string qr = c.readBytes(size_t(k.recordLength) + 5);
        ASSERT_EQ(qr.size(), size_t(k.recordLength) + 5) << k.profile;
        // The mask requires bit 7 to be set and bits 6, 5 and 3 to be clear; the remaining bits
        // are not checked.
        EXPECT_EQ(uint8_t(qr[0]) & 0xE8, 0x80);
        // The length is stored low byte first and counts the header but not the ":". For full36 it
        // is 226, sent as 0xE2 0x00.
        EXPECT_EQ(uint8_t(qr[2]) | (uint8_t(qr[3]) << 8), k.recordLength + 4);
        EXPECT_EQ(qr.back(), ':');
        // Any byte arriving now would mean the record is longer than its header says.
        EXPECT_EQ(c.readFor(testtime::quietWindow(30)), "") << k.profile;
    }
}

TEST(Identification, OnlyTheIoUnitAnswersIdAndOnlySomeFamiliesReportProgramLimits) {
    MovraSim io;
    SimClient a(SimClient::Kind::Tcp, io.start("io").command);
    EXPECT_EQ(value(a.command("ID")), "KUQGE24 Rev 1.1a analog programmable");
    EXPECT_EQ(a.command("MG_DQ0{Z10};MG_AQ7{Z10}"), "0\r\n:0\r\n:");

    MovraSim full;
    SimClient b(SimClient::Kind::Tcp, full.start("full28").command);
    EXPECT_EQ(b.command("ID"), "?");
    EXPECT_EQ(value(b.command("QP")), "PR, 80, 2000");
    // {Z10} prints a bare whole number, while the default format has a leading blank and four
    // decimals, hence "2" beside " 0.0000".
    EXPECT_EQ(b.command("MG_CO{Z10};MG@AN[1];MG_AQ1{Z10}"), "0\r\n: 0.0000\r\n:2\r\n:");

    MovraSim probing;
    SimClient c(SimClient::Kind::Tcp, probing.start("full36").command);
    EXPECT_EQ(c.command("QP"), "?");
}

TEST(Identification, HandleReportFindsTheDataPort) {
    MovraSim sim;
    auto ports = sim.start("full36");
    SimClient cmd(SimClient::Kind::Tcp, ports.command);
    SimClient data(SimClient::Kind::Udp, ports.data);
    data.send("\n"); // the controller learns the data port from the first datagram
    EXPECT_EQ(value(cmd.command("WH")), "IHA");
    // Handle A is this TCP connection and B the data socket; each reports the port of the host's
    // end, and the unused C reports 0.
    EXPECT_EQ(value(cmd.command("MG_IHA1")), std::to_string(cmd.localPort()) + ".0000");
    EXPECT_EQ(value(cmd.command("MG_IHB1")), std::to_string(data.localPort()) + ".0000");
    EXPECT_EQ(value(cmd.command("MG_IHC1")), "0.0000");

    // releasing it through the data channel frees the handle
    data.send("IHS=>-1\r");
    cmd.command("NO");
    // A released handle reads 0 again, just as the unused C did.
    EXPECT_EQ(value(cmd.command("MG_IHB1")), "0.0000");
}

TEST(Identification, ResetRestoresDefaults) {
    MovraSim sim;
    SimClient c(SimClient::Kind::Tcp, sim.start("full36").command);
    for (const char* reset : {"RS", "\x12\x13"}) {
        // Moves both settings away from their defaults first, so each pass tests its own form of
        // reset. The two leading colons acknowledge the assignments.
        EXPECT_EQ(c.command("TM 500;V1=3;TM?"), "::500\r\n:");
        EXPECT_EQ(c.command(reset), ":");
        // The period is back at 1000 and V1 no longer exists, so asking for it is an error. The
        // same connection carries on after the reset.
        EXPECT_EQ(c.command("TM?;MG V1"), "1000\r\n:?") << reset;
    }
}

TEST(Identification, BootMonitorAnswersPromptsAndItsText) {
    MovraSim sim;
    SimOptions o;
    o.bootMonitor = true;
    SimClient c(SimClient::Kind::Tcp, sim.start("full36", o).command);
    // The monitor prompts with ">" where the command line uses ":", so a host can tell the two
    // apart from an empty line. Requests that normally return a model or number get only the
    // prompt.
    EXPECT_EQ(c.command(""), ">");
    EXPECT_EQ(c.command("\x12\x16"), ">");
    EXPECT_EQ(c.command("MG_BN{Z10}"), ">");
    EXPECT_EQ(c.command("\x12"), "ZRC Boot Monitor Rev 1.1\r\n>");
    // "G" leaves the monitor, and its own answer already carries the normal ":" prompt.
    EXPECT_EQ(c.command("G"), ":");
    EXPECT_FALSE(sim.bootMonitor());
    EXPECT_EQ(value(c.command("\x12\x16")), "ZRCFY4E Rev 1.2b");
    // and back into the monitor from the command line
    EXPECT_EQ(c.command("\x0f\x13"), ">");
    // The prompt alone could be a mere reply; the flag confirms that the simulator really changed
    // its mode.
    EXPECT_TRUE(sim.bootMonitor());
}

} // namespace
