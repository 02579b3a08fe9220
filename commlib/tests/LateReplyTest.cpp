// Replies that come after their exchange timed out never answer a later command.
#include "sim/MovraSim.h"

#include "commlib/Movra.h"
#include "commlib/MovraPrivate.h"
#include "commlib/tests/support/ErrorOf.h"
#include "commlib/tests/support/FakeController.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

using movrasim::MovraSim;
using movrasim::SimBehaviour;

namespace {

void pause(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The exchange timeout of these tests. Every delay is a multiple of it: a late reply comes well
// past it, and every reply that is not late has the whole timeout to come, however busy the
// machine is.
constexpr int T = 1000;

std::string timeoutOption(const char* more = "") {
    return "-t " + std::to_string(T) + more;
}

std::string addressOf(const movrasim::SimPorts& ports, const std::string& options) {
    return "127.0.0.1 -p1 " + std::to_string(ports.command) + " -p2 " + std::to_string(ports.data) + " " +
           options;
}

// The simulator answers one command 1.75 timeouts late; every later command gets
// its own reply, whether the late one arrives before the next command goes out (pause) or while
// it waits, on both transports, for one- and several-command lines, and for a late error prompt.
TEST(LateReply, LaterCommandsGetTheirOwnReplies) {
    struct Case {
        const char* name;
        std::string options;
        std::string late;       // the line whose reply comes late
        SimBehaviour behaviour; // for its first command
        int pauseMs;
    };
    const SimBehaviour late = SimBehaviour::delayed(T * 7 / 4);
    const int afterIt = T * 3 / 2; // a pause after which the late reply has come
    const Case cases[] = {
        {"TCP, at once", timeoutOption(), "MG 1", late, 0},
        {"TCP, after a pause", timeoutOption(), "MG 1", late, afterIt},
        {"UDP, at once", timeoutOption(" -udp"), "MG 1", late, 0},
        {"UDP, after a pause", timeoutOption(" -udp"), "MG 1", late, afterIt},
        {"TCP, several commands", timeoutOption(), "MG 1;MG 11;MG 12", late, 0},
        {"UDP, several commands", timeoutOption(" -udp"), "MG 1;MG 11", late, 0},
        {"late error prompt", timeoutOption(), "XX", late, 0},
        {"reply never comes", timeoutOption(), "MG 1", SimBehaviour::noReply(), 0},
        {"reply never comes, UDP", timeoutOption(" -udp"), "MG 1", SimBehaviour::noReply(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MovraSim sim;
        Movra m(addressOf(sim.start("full36"), c.options));
        SimBehaviour b = c.behaviour;
        b.times = 1;
        sim.script(c.late.substr(0, c.late.find(';')), b);

        EXPECT_EQ(errorOf([&] { m.command(c.late); }).substr(0, 5), "1011 ");
        pause(c.pauseMs);
        EXPECT_EQ(m.command("MG 2"), "2.0000");
        EXPECT_EQ(m.command("MG 3;MG 4", "\r", ":", false), " 3.0000\r\n: 4.0000\r\n:");
        EXPECT_EQ(m.commandValue("MG 5"), 5.0);
    }
}

// A controller that stops answering while the Scope's record and a command are out, and then
// answers everything at once: the record's bytes carry the top bit, but they are a reply, never
// message text, however many exchanges timed out before the stream settles.
TEST(LateReply, LateRecordNeverBecomesMessageText) {
    MovraSim sim;
    Movra m(addressOf(sim.start("full36"), timeoutOption()));
    const size_t recordSize = m.record("QR").size();
    ASSERT_GT(recordSize, 0u);
    SimBehaviour slow = SimBehaviour::delayed(T * 7 / 2);
    slow.times = 1;
    sim.script("QR", slow);
    EXPECT_EQ(errorOf([&] { m.record("QR"); }).substr(0, 5), "1153 ");
    // Asked while the record is still held back: the stream does not settle in time, so the
    // command is not sent.
    EXPECT_EQ(errorOf([&] { m.command("MG 1"); }),
              "1010 TIMEOUT ERROR.  Movra::command(\"MG 1\") was not sent: the controller has not answered "
              "since an earlier command that timed out\n");
    pause(T * 7 / 2);
    EXPECT_EQ(m.command("MG 2"), "2.0000");
    EXPECT_EQ(m.command("MG 3"), "3.0000");
    EXPECT_EQ(m.record("QR").size(), recordSize);
    EXPECT_EQ(m.message(0), "");
}

// Replies that hold the acknowledgement in their text, and the listing's own end, are discarded
// whole; top-bit bytes in them still reach the message buffer, and the trail shows what was dropped.
TEST(LateReply, LateListingIsDiscardedWholeAndShownInTheTrail) {
    FakeController fake;
    QTemporaryDir dir;
    const std::string trail = dir.filePath("trail.txt").toStdString();
    const std::string listing = " 0 MG \"a:b\"\r\n\xC8\xC9 1 EN\r\n:";
    fake.setPieces("LS", {"", listing}, T * 7 / 4);
    fake.set("MG 2", " 2.0000\r\n:");
    {
        Movra m(fake.address("-s " + timeoutOption(" -d ") + trail));
        EXPECT_EQ(errorOf([&] { m.command("LS"); }).substr(0, 5), "1011 ");
        EXPECT_EQ(m.command("MG 2"), "2.0000");
        EXPECT_EQ(m.message(0), "HI");
    }
    std::ifstream in(trail, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    EXPECT_NE(all.str().find(") late reply discarded:  0 MG \"a:b\"\r\n 1 EN\r\n:\n"), std::string::npos)
        << all.str();
}

// A runaway reply ends the exchange with a text that says so (with or without a timeout), quoted
// only up to a readable length, with a marker.
TEST(LateReply, RunawayReplyIsQuotedShort) {
    FakeController fake;
    fake.setPieces("G1", {std::string(5u << 20, 'x')}, 0);
    Movra m(fake.address("-s -t 10000"));
    for (int timeout : {10000, -1}) {
        m.timeout_ms = timeout;
        const std::string e = errorOf([&] { m.command("G1"); });
        EXPECT_EQ(e.substr(0, 87),
                  "1011 TIMEOUT ERROR.  Movra::command(\"G1\") stopped reading: the reply was too long (more")
            << e.substr(0, 200);
        EXPECT_EQ(e.find("took longer"), std::string::npos);
        EXPECT_LT(e.size(), 2000u);
        EXPECT_NE(e.find("more bytes not shown)\n"), std::string::npos) << e.substr(e.size() - 80);
    }
    // A record query flooded with text says how long it read, not the timeout it did not reach.
    MovraPrivate::of(m)->recordLength = 6;
    m.timeout_ms = 60000;
    fake.setPieces("QR", {std::string(5u << 20, 'x')}, 0);
    const std::string e = errorOf([&] { m.record("QR"); });
    EXPECT_EQ(e.rfind("1153 TIMEOUT ERROR.  Movra::record(\"QR\") stopped reading after ", 0), 0u) << e;
    EXPECT_NE(e.find(" ms: more than 4194304 bytes came without a record"), std::string::npos) << e;
    EXPECT_EQ(e.find("60000"), std::string::npos) << e;
}

// A controller that closes the connection fails the exchange at once with a text that says so,
// and every later command the same way, keeping the codes of a read and a write.
TEST(ClosedConnection, IsReportedAtOnceAndForLaterCommands) {
    MovraSim sim;
    Movra m(addressOf(sim.start("full36"), "-t 5000"));
    sim.script("MG 1", SimBehaviour::drop());
    EXPECT_EQ(errorOf([&] { m.command("MG 1"); }),
              "1011 TIMEOUT ERROR.  Movra::command(\"MG 1\") could not read : response: the controller "
              "closed the connection\n");
    const std::string write = "1010 TIMEOUT ERROR.  Movra::command(\"MG 2\") could not write: the controller "
                              "closed the connection\n";
    EXPECT_EQ(errorOf([&] { m.command("MG 2"); }), write);
    EXPECT_EQ(errorOf([&] { m.command("MG 2"); }), write);
    EXPECT_EQ(errorOf([&] { m.record("QR"); }),
              "1152 TIMEOUT ERROR.  Movra::record(\"QR\") could not write: the controller closed the "
              "connection\n");
    EXPECT_EQ(errorOf([&] { m.programDownload("MG 1\n"); }).substr(0, 5), "1010 ");
    // Waiting for message text on a closed connection ends at once, not after its timeout.
    EXPECT_EQ(
        errorOf([&] { m.message(60000); }),
        "1030 TIMEOUT ERROR.  Movra::message() could not read MG: the controller closed the connection\n");
    EXPECT_EQ(m.message(0), "");
}

// A controller that closes the connection while message() waits ends the wait at once.
TEST(ClosedConnection, EndsAWaitForMessageText) {
    FakeController fake;
    Movra m(fake.address("-s -t 5000"));
    std::thread drop([&] {
        pause(150);
        fake.dropClient();
    });
    EXPECT_EQ(
        errorOf([&] { m.message(-1); }),
        "1030 TIMEOUT ERROR.  Movra::message() could not read MG: the controller closed the connection\n");
    drop.join();
}

} // namespace
