// Program memory with its limits, arrays, and the two firmware roads.
#include "sim/MovraSim.h"
#include "sim/tests/support/SimClient.h"

#include <gtest/gtest.h>

using namespace movrasim;
using simtest::SimClient;
using simtest::value;

namespace {

// Forty characters. One copy plus 39 more makes a 79-character line, which is accepted, and two
// full copies make 80, which is refused.
const std::string kRuler = "1234567890123456789012345678901234567890";

TEST(Program, DownloadUploadAndListing) {
    MovraSim sim;
    SimClient c(SimClient::Kind::Tcp, sim.start("full36").command);
    c.send("DL\r");
    c.send("#A\rX=1\r");
    // The backslash ends the download. The three sends form one block with one acknowledgement, so
    // readAcks is asked for a single ':'.
    c.send("EN\r\\");
    EXPECT_EQ(c.readAcks(1), ":");
    EXPECT_EQ(sim.programLines(), (std::vector<std::string>{"#A", "X=1", "EN"}));
    EXPECT_EQ(c.command("UL"), "#A\r\nX=1\r\nEN\r\n\x1a:");
    EXPECT_EQ(c.command("LS"), "0 #A\r\n1 X=1\r\n2 EN\r\n:");
    EXPECT_EQ(c.command("LS 1,1"), "1 X=1\r\n:");
    // a download from line 2 keeps what comes before it
    c.send("DL2\rY=2\r\\");
    EXPECT_EQ(c.readAcks(1), ":");
    EXPECT_EQ(sim.programLines(), (std::vector<std::string>{"#A", "X=1", "Y=2"}));
    EXPECT_EQ(sim.commandTexts().back(), "DL2\rY=2\r\\");
    // an empty download past the end (a line probe) changes nothing
    c.send("DL10\r\\");
    EXPECT_EQ(c.readAcks(1), ":");
    EXPECT_EQ(sim.programLines().size(), 3u);
    c.send("DL\r\\");
    EXPECT_EQ(c.readAcks(1), ":");
    EXPECT_EQ(c.command("UL"), "\r\n\x1a:");
}

TEST(Program, LimitsRefuseWhatDoesNotFit) {
    struct Case {
        const char* profile;
        std::string block;
        const char* reply;
    } cases[] = {
        {"full36", "DL1000\r", ":"}, // line probes: accepted up to the line limit
        {"full36", "DL1050\r", "?"},
        {"full24", "DL500\r", ":"},
        {"full24", "DL550\r", "?"},
        {"full36", "DL\r" + kRuler, ":"}, // column probe: 40 characters fit into 80 columns
        {"compact", "DL\r" + kRuler, "?"},
        {"full36", "DL\r" + kRuler + kRuler.substr(0, 39), ":"},
        {"full36", "DL\r" + kRuler + kRuler, "?"},
        {"full36", "DL999\rA\rB\r", "?"},
    };
    for (const auto& k : cases) {
        MovraSim sim;
        SimClient c(SimClient::Kind::Tcp, sim.start(k.profile).command);
        c.send(k.block + "\\");
        EXPECT_EQ(c.readAcks(1), k.reply) << k.profile << " " << k.block.substr(0, 8);
    }
}

TEST(Arrays, DimensionDownloadUploadAndDelete) {
    MovraSim sim;
    SimClient c(SimClient::Kind::Tcp, sim.start("full36").command);
    EXPECT_EQ(c.command("DM A[3],B[1];LA"), ":A[3]\r\nB[1]\r\n:");
    // The comma after -3 does not start a fourth value: A has three elements, and a fourth would
    // be refused as in the table below.
    c.send("QD A[]\r1,2.5,-3,\\");
    EXPECT_EQ(c.readAcks(1), ":");
    EXPECT_EQ(sim.array("A"), (std::vector<double>{1, 2.5, -3}));
    EXPECT_EQ(c.command("QU A[]"), " 1.0000\r\n 2.5000\r\n-3.0000\r\n:");
    // Elements 1 to 2 are asked for, and the last argument puts them on one line with commas
    // instead of on a line each.
    EXPECT_EQ(c.command("QU A[],1,2,1"), " 2.5000,-3.0000\r\n:");
    EXPECT_EQ(c.command("A[1]=7;MG A[1]"), ": 7.0000\r\n:");

    struct Case {
        std::string send;
        const char* reply;
    } errors[] = {
        {"QD A[]\r1,2,3,4,\\", "?"}, // more values than the array holds
        {"QD C[]\r1,\\", "?"},       // no such array
        {"DM A[5]\r", "?"},          // already dimensioned
        {"QU C[]\r", "?"},           {"DA C[]\r", "?"}, {"DM BIG[20000]\r", "?"},
    };
    // The cases share the arrays made above: DM A[5] is refused because A still exists, so they
    // have to run before the DA A[] that follows.
    for (const auto& e : errors) {
        c.send(e.send);
        EXPECT_EQ(c.readAcks(1), e.reply) << e.send;
    }
    EXPECT_EQ(c.command("DA A[];LA"), ":B[1]\r\n:");
    EXPECT_EQ(c.command("MG_RC;RC 1;MG_RC;RC0;MG_RC"), " 0.0000\r\n:: 1.0000\r\n:: 0.0000\r\n:");
}

const std::string kImage = ":10010000214601360121470136007EFE09D2190140\r\n:00000001FF\r\n";

TEST(Firmware, EthernetHandshakeThenImage) {
    MovraSim sim;
    SimClient c(SimClient::Kind::Tcp, sim.start("full36").command);
    EXPECT_EQ(c.command("DH?"), "1\r\n:");
    EXPECT_EQ(c.command("\x06\x05"), ":");
    // The break after 20 characters falls inside the first record, so the image has to be joined
    // from two sends. The stored image starts after the handshake line.
    c.send(std::string("\x06\x05$1A2B,$3C4D\r") + kImage.substr(0, 20));
    c.send(kImage.substr(20));
    EXPECT_EQ(c.readAcks(1), ":");
    EXPECT_EQ(sim.firmwareImages(), (std::vector<std::string>{kImage}));
    EXPECT_EQ(c.command("DH0;BN;DH?"), "::0\r\n:");
    EXPECT_EQ(value(c.command("\x12\x16")), "ZRCFY4E Rev 1.2b");
}

TEST(Firmware, FamiliesWithoutTheEthernetRoadRefuseTheHandshake) {
    MovraSim sim;
    SimClient c(SimClient::Kind::Tcp, sim.start("full28").command);
    EXPECT_EQ(c.command("\x06\x05;TC1"), "?1 Unrecognized command\r\n:");
}

TEST(Firmware, MonitorRoad) {
    MovraSim sim;
    SimOptions o;
    o.firmwareQuietMs = 200; // an image without an end record ends after this silence
    SimClient c(SimClient::Kind::Tcp, sim.start("full28", o).command);
    EXPECT_EQ(c.command("\x0f\x13"), ">");
    EXPECT_EQ(c.command(""), ">");
    EXPECT_EQ(c.command("EO0"), ">");
    // send is used because command would count the ';' in the image as a second statement and wait
    // for another acknowledgement. The header ends at the first \r; the rest is stored byte for
    // byte.
    c.send("L1A2B,3C4D\rBINARY;IMAGE\r\n");
    EXPECT_EQ(c.readAcks(1), ":");
    EXPECT_EQ(sim.firmwareImages(), (std::vector<std::string>{"BINARY;IMAGE\r\n"}));
    EXPECT_FALSE(sim.bootMonitor());
    EXPECT_EQ(value(c.command("\x12\x16")), "ZRCEG4H Rev 1.0k");
}

} // namespace
