// Data records at the byte offsets of each family, and the unsolicited-data channel: periodic
// records, interrupt status bytes and message text routed to the handle the host names.
#include "platform/testing/TestTime.h"
#include "sim/MovraSim.h"
#include "sim/tests/support/SimClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace movrasim;
using simtest::SimClient;
using simtest::value;

namespace {

// Axis i reports 1000 + i as position, 2000 + i as reference, inputs and outputs fixed patterns.
class AxisValues : public SimExtension {
public:
    SimResult handle(const std::string&, SimReply&) override { return SimResult::NotMine; }
    bool sampleAxis(int axis, SimAxisSample& out) override {
        // Each axis gets different positions, and axis 1 alone has a status bit set, so a read
        // from the wrong axis block shows. The reference is negative, which also puts the sign of
        // the 32-bit field to the test.
        out.motorPosition = 1000 + axis;
        out.referencePosition = -(2000 + axis);
        out.positionError = 3;
        out.velocity = 100;
        out.status = axis == 1 ? 0x8000 : 0;
        out.switches = 0x0E;
        return true;
    }
    uint32_t outputs() override { return 0x0102; }
    uint32_t inputs() override { return 0x0304; }
};

// Reads a little-endian 32-bit value. Each byte is widened to uint32_t before its shift, since a
// top byte of 0x80 or more would overflow a signed int.
int32_t s32(const std::vector<uint8_t>& r, int at) {
    return int32_t(uint32_t(r[at]) | uint32_t(r[at + 1]) << 8 | uint32_t(r[at + 2]) << 16 |
                   uint32_t(r[at + 3]) << 24);
}
int u16(const std::vector<uint8_t>& r, int at) {
    return r[at] | r[at + 1] << 8;
}

// The offsets are written as axis A's offset plus the size of one axis block: on full36 axis B's
// motor position is at 86 + 36 = 122. The block is 36 bytes on full36 and compact, 28 on full28
// and 24 on full24.
TEST(Records, FieldsSitAtTheOffsetsOfEachLayout) {
    struct Case {
        const char* profile;
        int tpB, rpB, statusB, switchesB; // axis B (index 1)
        int inputs0, outputs0;            // first input and output bank
        int teB;                          // -1: no position error field
        int tvA;
    } cases[] = {
        {"full36", 86 + 36, 82 + 36, 78 + 36, 80 + 36, 2, 12, 90 + 36, 98},
        {"full28", 48 + 28, 44 + 28, 40 + 28, 42 + 28, 2, 12, 52 + 28, 60},
        {"full24", 30 + 24, 26 + 24, 22 + 24, 24 + 24, 2, 3, -1, 38},
        {"compact", 42 + 36, 38 + 36, 34 + 36, 36 + 36, 2, 4, 46 + 36, 54},
    };
    for (const auto& k : cases) {
        MovraSim sim;
        sim.addExtension(std::make_shared<AxisValues>());
        sim.start(k.profile);
        // Combines with the extension's inputs: 0x10 | 0x04 gives the 0x14 expected in the first
        // bank.
        sim.setInputs(0x10);
        const auto r = sim.currentRecord();
        SCOPED_TRACE(k.profile);
        EXPECT_EQ(s32(r, k.tpB), 1001);
        EXPECT_EQ(s32(r, k.rpB), -2001);
        EXPECT_EQ(u16(r, k.statusB), 0x8000);
        EXPECT_EQ(r[k.switchesB], 0x0E);
        EXPECT_EQ(r[k.inputs0], 0x14);
        EXPECT_EQ(r[k.outputs0], 0x02);
        if (k.teB >= 0) {
            EXPECT_EQ(s32(r, k.teB), 3);
        }
        // The record holds the velocity times 64, so 100 becomes 6400.
        EXPECT_EQ(s32(r, k.tvA), 100 * 64);
    }
}

TEST(Records, ErrorCodeFieldHoldsTheLastErrorUntilAsked) {
    MovraSim sim;
    SimClient c(SimClient::Kind::Tcp, sim.start("full36").command);
    // The refusal leaves code 6 in byte 46 of the record. Asking TC1 clears it there too, as the
    // last check shows.
    EXPECT_EQ(c.command("TM 1"), "?");
    EXPECT_EQ(sim.currentRecord()[46], 6);
    c.command("TC1");
    EXPECT_EQ(sim.currentRecord()[46], 0);
}

TEST(Records, IoUnitsReportChannelsAndModules) {
    MovraSim io;
    io.start("io");
    io.setInputs(0xABCDEF);
    io.setAnalogInput(3, 819);
    auto r = io.currentRecord();
    EXPECT_EQ(s32(r, 40), 0xABCDEF);
    EXPECT_EQ(u16(r, 20 + 2 * 3), 819);

    MovraSim slot;
    slot.start("slot");
    slot.setInputs(0x8001);
    r = slot.currentRecord();
    // slot 0: 16 digital inputs; slot 1: 4 analog inputs; slot 3: empty
    EXPECT_EQ(r[4], 1);
    EXPECT_EQ(r[5], 0);
    EXPECT_EQ(r[6], 16);
    EXPECT_EQ(r[7], 1);
    // The slots lie 22 bytes apart, so the channel count read at byte 6 for slot 0 is at 28 for
    // slot 1, and the first field, at 4, is at 70 for slot 3.
    EXPECT_EQ(u16(r, 12), 0x8001);
    EXPECT_EQ(r[22 + 5], 1);
    EXPECT_EQ(r[22 + 6], 4);
    EXPECT_EQ(r[66 + 4], 0);
}

// Commands go over TCP, and data arrives on a UDP socket of its own. SetUp finds the handle that
// the simulator gave this socket, as a letter for CF and as a digit for DR and EI.
class DataChannel : public ::testing::Test {
protected:
    void SetUp() override {
        ports = sim.start("full36");
        cmd = std::make_unique<SimClient>(SimClient::Kind::Tcp, ports.command);
        data = std::make_unique<SimClient>(SimClient::Kind::Udp, ports.data);
        // The simulator gives the socket a handle when a datagram arrives from it, so one has to
        // be sent before the search.
        data->send("\n");
        cmd->command("NO");
        // the handle whose port is the data socket's
        for (char h = 'A'; h <= 'H'; ++h)
            if (std::atoi(value(cmd->command(std::string("MG_IH") + h + "1")).c_str()) == data->localPort())
                letter = h;
        ASSERT_NE(letter, 0);
        // The same handle as a digit: 'A' is 65 and '0' is 48, so A to H become 0 to 7.
        digit = std::string(1, char(letter - 17));
    }
    MovraSim sim;
    SimPorts ports;
    std::unique_ptr<SimClient> cmd, data;
    char letter = 0;
    std::string digit;
};

TEST_F(DataChannel, PeriodicRecordsGoToTheNamedHandleUntilStopped) {
    EXPECT_EQ(cmd->command("DR50," + digit + ";MG_DR{Z10}"), ":50\r\n:");
    const std::string first = data->readDatagram();
    const std::string second = data->readDatagram();
    ASSERT_EQ(first.size(), 226u);
    ASSERT_EQ(second.size(), 226u);
    EXPECT_EQ(uint8_t(first[0]) & 0x80, 0x80);
    EXPECT_EQ(uint8_t(first[2]) | uint8_t(first[3]) << 8, 226);
    const int t1 = uint8_t(first[4]) | uint8_t(first[5]) << 8;
    const int t2 = uint8_t(second[4]) | uint8_t(second[5]) << 8;
    // The sample counter has 16 bits. Taking the difference as uint16_t keeps it right over a
    // wrap: from 65530 to 44 it is 50.
    EXPECT_GT(uint16_t(t2 - t1), 0);

    EXPECT_EQ(cmd->command("DR0"), ":");
    while (!data->readDatagram(testtime::quietWindow(150)).empty()) { // the records still on their way
    }
    EXPECT_EQ(sim.recordPeriod(), 0.0);
    EXPECT_EQ(cmd->command("DR1," + digit), "?");
}

// Every period gets its record, stamped with the sample it is due at: a turn of the simulator's
// loop that comes late sends what it owes instead of skipping a sample.
TEST_F(DataChannel, EveryPeriodGetsItsRecord) {
    EXPECT_EQ(cmd->command("DR2," + digit), ":");
    int previous = -1, records = 0;
    for (; records < 300; ++records) {
        const std::string r = data->readDatagram();
        ASSERT_GE(r.size(), 6u) << "after " << records << " records";
        const int t = uint8_t(r[4]) | uint8_t(r[5]) << 8;
        if (previous >= 0) {
            // Adding 65536 covers the wrap of the counter: from 65535 to 1 gives 2. A step of 0
            // would be the same sample twice, and a skipped record would give 4.
            const int step = (t - previous + 65536) % 65536;
            ASSERT_GE(step, 1) << "record " << records;
            ASSERT_LE(step, 2) << "record " << records; // none missing
        }
        previous = t;
    }
    EXPECT_EQ(cmd->command("DR0"), ":");
}

TEST_F(DataChannel, InterruptsAndMessagesFollowTheirRouting) {
    sim.injectInterrupt(0xD0); // not routed yet: dropped
    EXPECT_EQ(cmd->command("EI,," + digit + ";CF" + letter), "::");
    sim.injectInterrupt(0xD1);
    // This being the first datagram also proves that 0xD0 was dropped and not kept for later.
    EXPECT_EQ(data->readDatagram(), std::string("\x01\xD1\n"));
    EXPECT_EQ(cmd->command("UI 3"), ":");
    EXPECT_EQ(data->readDatagram(), std::string("\x01\xF3\n"));
    sim.injectMessage("Done\r\n");
    EXPECT_EQ(data->readDatagram(), "Done\r\n");

    // messages to the TCP connection's handle arrive there with the top bit set
    EXPECT_EQ(cmd->command("CFA"), ":");
    sim.injectMessage("ok");
    EXPECT_EQ(cmd->readBytes(2), "\xEF\xEB");

    EXPECT_EQ(cmd->command("EI,,-1"), ":");
    sim.injectInterrupt(0xD2);
    EXPECT_EQ(data->readDatagram(testtime::quietWindow(100)), "");
}

TEST(RecordsOverUdp, CommandsOverUdpGetRecordsOnTheirOwnHandle) {
    MovraSim sim;
    auto ports = sim.start("compact");
    SimClient u(SimClient::Kind::Udp, ports.command);
    EXPECT_EQ(value(u.command("WH")), "IHA");
    // Handle 0 is this client's own, IHA, so the records come back on the socket that sent the
    // command.
    EXPECT_EQ(u.command("DR100,0"), ":");
    const std::string rec = u.readDatagram();
    EXPECT_EQ(rec.size(), 182u);
    EXPECT_EQ(u.command("DR0;IHS=>-1"), "::");
    while (!u.readDatagram(testtime::quietWindow(150)).empty()) { // the records still on their way
    }
    EXPECT_EQ(value(u.command("WH")), "IHA"); // a new datagram takes a handle again
}

} // namespace

namespace {

// Sends an interrupt and a message through the host when it sees "ZI".
class Announcer : public SimExtension {
public:
    // Must run before the first ZI, because handle sends through this pointer. The extension does
    // not own the host.
    void attach(SimHost* h) override { host = h; }
    SimResult handle(const std::string& command, SimReply&) override {
        if (command != "ZI")
            return SimResult::NotMine;
        host->sendInterrupt(0xD0);
        host->sendMessage("moved\r\n");
        return SimResult::Done;
    }
    SimHost* host = nullptr;
};

TEST(HostOutput, ExtensionsSendInterruptsAndMessagesAlongTheRouting) {
    MovraSim sim;
    sim.addExtension(std::make_shared<Announcer>());
    auto ports = sim.start("full36");
    SimClient u(SimClient::Kind::Udp, ports.command);
    EXPECT_EQ(u.command("EI,,0;CFA"), "::");
    u.send("ZI\r");
    // The acknowledgement comes first, although handle sends the interrupt and the message before
    // it returns Done.
    EXPECT_EQ(u.readDatagram(), ":");
    EXPECT_EQ(u.readDatagram(), std::string("\x01\xD0\n"));
    EXPECT_EQ(u.readDatagram(), "\xED\xEF\xF6\xE5\xE4\x8D\x8A"); // "moved" CR LF, on a command channel
}

} // namespace

namespace {

// Binding to port 0 lets the kernel choose a free port, and getsockname tells which. The socket is
// closed before the return so that the simulator can bind the number itself.
uint16_t freeUdpPort() {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

TEST(DataPorts, FurtherDataPortsTakeHandlesAlike) {
    MovraSim sim;
    SimOptions o;
    o.extraDataPorts = {freeUdpPort()};
    auto ports = sim.start("full36", o);
    SimClient cmd(SimClient::Kind::Tcp, ports.command);
    SimClient data(SimClient::Kind::Udp, o.extraDataPorts[0]);
    data.send("\n");
    cmd.command("NO");
    // The TCP connection holds handle A, so the data socket gets B, which DR below names as 1.
    EXPECT_EQ(value(cmd.command("MG_IHB1{Z10}")), std::to_string(data.localPort()));
    EXPECT_EQ(cmd.command("DR100,1"), ":");
    EXPECT_EQ(data.readDatagram().size(), 226u);
}

TEST(DataPorts, LongRepliesOverUdpComeInDatagramsOf512BytesAtMost) {
    MovraSim sim;
    auto ports = sim.start("full36");
    SimClient u(SimClient::Kind::Udp, ports.command);
    // The listing differs from the download just in its line ends, \r\n for \r. It is 10 * 13 + 90
    // * 14 = 1390 bytes long, more than two datagrams of 512 bytes can carry.
    std::string program = "DL\r", listing;
    for (int i = 0; i < 100; ++i) {
        program += "MG \"LINE " + std::to_string(i) + "\"\r";
        listing += "MG \"LINE " + std::to_string(i) + "\"\r\n";
    }
    u.send(program + "\\");
    EXPECT_EQ(u.readDatagram(), ":");
    u.send("UL\r");
    // Datagrams until the listing's end and acknowledgement.
    const std::string end = "\x1a:";
    std::string all;
    // The size is compared first because all.size() - end.size() would wrap below zero on a short
    // text. An empty datagram means a timeout and ends the loop, so the final comparison fails
    // instead of the test waiting forever.
    while (all.size() < end.size() || all.compare(all.size() - end.size(), end.size(), end) != 0) {
        const std::string d = u.readDatagram();
        if (d.empty())
            break;
        EXPECT_LE(d.size(), 512u);
        all += d;
    }
    EXPECT_EQ(all, listing + end);
}

} // namespace
