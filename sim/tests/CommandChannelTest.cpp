// The command channel over TCP and UDP: framing, replies, errors, several clients, scripted faults
// and the hand-over to extensions.
#include "platform/testing/TestTime.h"
#include "sim/MovraSim.h"
#include "sim/tests/support/NoSuchCommand.h"
#include "sim/tests/support/SimClient.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace movrasim;
using simtest::SimClient;

namespace {

class CommandChannel : public ::testing::Test {
protected:
    // The framework builds a new fixture for each test, so variables, scripts and logs do not
    // carry over from one test to the next.
    void SetUp() override { ports = sim.start("full36"); }
    MovraSim sim;
    SimPorts ports;
};

// All rows share one connection. A value is followed by CR LF and ":", a command without a value
// gives ":" alone, and a failure gives a bare "?". A semicolon inside quotes does not split the
// line, and ":?:" shows that the commands after a failed one still run.
TEST_F(CommandChannel, AnswersEachCommandInTurn) {
    struct Case {
        std::string line;
        const char* reply;
    } cases[] = {
        {"", ":"},
        {"MG 1+2", " 3.0000\r\n:"},
        {"V1=5;MG V1*2", ": 10.0000\r\n:"},
        {"MG \"A;B\", -2", "A;B-2.0000\r\n:"},
        {"MG \"X=\", 4", "X= 4.0000\r\n:"},
        {"MG_BN{Z10}", "4660\r\n:"},
        {"TM?", "1000\r\n:"},
        {"QZ", " 4, 52, 26, 36\r\n:"},
        {"\x12\x16", "ZRCFY4E Rev 1.2b\r\n:"},
        {std::string("NO;") + simtest::kNoSuchCommand + ";CW1", ":?:"},
        {"MG UNDEFD", "?"},
        {"DLX=1;MG DLX", ": 1.0000\r\n:"},
        {"MG_BV{Z10};XQ;MG_XQ{Z10}", "4\r\n::-1\r\n:"},
    };
    SimClient c(SimClient::Kind::Tcp, ports.command);
    for (const auto& k : cases)
        EXPECT_EQ(c.command(k.line), k.reply) << "line: " << k.line;
}

// The "?" carries no reason; the code is kept until TC1 reads it, and that reading resets it to 0.
// "TM 5" names a known command with an unacceptable value, hence code 6 instead of 1.
TEST_F(CommandChannel, ErrorIsReportedByTC1AndThenCleared) {
    SimClient c(SimClient::Kind::Tcp, ports.command);
    EXPECT_EQ(c.command(simtest::kNoSuchCommand), "?");
    EXPECT_EQ(c.command("TC1"), "1 Unrecognized command\r\n:");
    EXPECT_EQ(c.command("TC1"), "0\r\n:");
    EXPECT_EQ(c.command("TM 5"), "?");
    EXPECT_EQ(c.command("TC1"), "6 Number out of range\r\n:");
}

TEST_F(CommandChannel, LinesArriveInPiecesAndLoneLineFeedsAreIgnored) {
    SimClient c(SimClient::Kind::Tcp, ports.command);
    c.send("\n");
    c.send("M");
    c.send("G 4");
    c.send("\n");
    c.send("2;MG");
    c.send(" 7\r\n");
    // The pieces join to "MG 42;MG 7": the line feed between "4" and "2" is dropped, and only the
    // CR ends the line. Two commands mean two acknowledgements to wait for.
    EXPECT_EQ(c.readAcks(2), " 42.0000\r\n: 7.0000\r\n:");
    c.send("\n");
    // Were the lone line feed taken as an empty line, a ":" would arrive here.
    EXPECT_EQ(c.readFor(testtime::quietWindow(100)), "");
    EXPECT_EQ(sim.commandTexts(), (std::vector<std::string>{"MG 42", "MG 7"}));
}

TEST_F(CommandChannel, ServesSeveralClientsAndLogsPerClient) {
    SimClient a(SimClient::Kind::Tcp, ports.command);
    SimClient b(SimClient::Kind::Tcp, ports.command);
    SimClient u(SimClient::Kind::Udp, ports.command);
    SimClient v(SimClient::Kind::Udp, ports.command);
    // The unfinished line has to stay with its own client while three others are served; mixing
    // the input buffers would corrupt their commands or a's second one.
    a.send("MG 1;MG"); // half a line from a
    EXPECT_EQ(b.command("MG 2"), " 2.0000\r\n:");
    EXPECT_EQ(u.command("MG 3"), " 3.0000\r\n:");
    EXPECT_EQ(v.command("MG 4"), " 4.0000\r\n:");
    a.send(" 5\r");
    EXPECT_EQ(a.readAcks(2), " 1.0000\r\n: 5.0000\r\n:");

    auto clients = sim.clients();
    ASSERT_EQ(clients.size(), 4u);
    // The log is kept by client id, which the test does not know, so it matches the peer port the
    // simulator sees with each socket's local port.
    std::map<uint16_t, int> idByPort;
    for (auto& ci : clients)
        idByPort[ci.peerPort] = ci.id;
    EXPECT_EQ(sim.commandLog(idByPort[a.localPort()]), (std::vector<std::string>{"MG 1", "MG 5"}));
    EXPECT_EQ(sim.commandLog(idByPort[u.localPort()]), (std::vector<std::string>{"MG 3"}));
    EXPECT_EQ(sim.commandLog(idByPort[v.localPort()]), (std::vector<std::string>{"MG 4"}));
}

// A simulator serving for hours keeps only the most recent commands; a reader that follows the log
// (the program's --command-log) gets each command once, in order, however many were dropped.
TEST(CommandLog, KeepsTheMostRecentCommandsAndCountsAllOfThem) {
    MovraSim sim;
    SimOptions options;
    options.commandLogLimit = 5;
    SimClient c(SimClient::Kind::Tcp, sim.start(profileByName("full36"), options).command);
    auto texts = [](const std::vector<LoggedCommand>& log) {
        std::vector<std::string> t;
        for (const auto& e : log)
            t.push_back(e.text);
        return t;
    };
    // The reader's position, which commandLogSince() moves forward on each call. It counts
    // commands ever logged, not entries still held.
    uint64_t next = 0;
    for (int i = 1; i <= 3; ++i)
        c.command("MG " + std::to_string(i));
    EXPECT_EQ(texts(sim.commandLogSince(next)), (std::vector<std::string>{"MG 1", "MG 2", "MG 3"}));
    for (int i = 4; i <= 1000; ++i)
        c.command("MG " + std::to_string(i));
    // With a limit of 5, the commands 1 to 995 have been dropped and 996 to 1000 remain.
    EXPECT_EQ(sim.commandTexts(),
              (std::vector<std::string>{"MG 996", "MG 997", "MG 998", "MG 999", "MG 1000"}));
    EXPECT_EQ(texts(sim.commandLogSince(next)), sim.commandTexts()); // those between are gone
    EXPECT_EQ(next, 1000u);
    // Clearing must not restart the count: a reader standing at 1000 would otherwise miss the next
    // command.
    sim.clearLog();
    c.command("MG 1001");
    EXPECT_EQ(texts(sim.commandLogSince(next)), (std::vector<std::string>{"MG 1001"}));
    EXPECT_TRUE(sim.commandLogSince(next).empty());
}

TEST_F(CommandChannel, UnsolicitedTextIsMixedInWithTheTopBitSet) {
    SimClient c(SimClient::Kind::Tcp, ports.command);
    // This round trip makes sure the simulator has registered the client before clients().front()
    // is used.
    EXPECT_EQ(c.command("WH"), "IHA\r\n:");
    sim.injectMessage("Hi\r\n", sim.clients().front().id);
    // Each byte is the character plus 0x80: "H" 0x48 becomes 0xC8, "i" 0x69 becomes 0xE9, CR
    // becomes 0x8D and LF 0x8A. A host can thus tell such text from replies.
    EXPECT_EQ(c.readBytes(4), "\xC8\xE9\x8D\x8A");
}

TEST_F(CommandChannel, ScriptedBehaviours) {
    sim.script("MG 1", SimBehaviour::fixedReply("ABC"));
    sim.script("MG 2", SimBehaviour::error(20, "Begin not valid"));
    sim.script("MG 3", SimBehaviour::delayed(150));
    sim.script("MG 4", SimBehaviour::split(3, 30));
    sim.script("MG 5", SimBehaviour::noReply());
    // With true the text goes out exactly as given, so "X:" arrives without the CR LF and ":" that
    // "ABC" receives. After its one use, MG 6 gets its normal answer again.
    auto once = SimBehaviour::fixedReply("X:", true);
    once.times = 1;
    sim.script("MG 6", once);
    sim.script("QR*", SimBehaviour::error(7, "Busy"));

    SimClient c(SimClient::Kind::Tcp, ports.command);
    EXPECT_EQ(c.command("MG 1"), "ABC\r\n:");
    // A scripted error also sets the code that TC1 reports, just as a real one does.
    EXPECT_EQ(c.command("MG 2;TC1"), "?20 Begin not valid\r\n:");
    // a delayed reply holds back the replies after it
    EXPECT_EQ(c.command("MG 3;MG 0"), " 3.0000\r\n: 0.0000\r\n:");
    EXPECT_EQ(c.command("MG 4"), " 4.0000\r\n:");
    c.send("MG 5\r");
    // The missing reply can only be shown by a quiet spell; the MG 6 that follows proves the
    // connection still works.
    EXPECT_EQ(c.readFor(testtime::quietWindow(100)), "");
    EXPECT_EQ(c.command("MG 6"), "X:");
    EXPECT_EQ(c.command("MG 6"), " 6.0000\r\n:");
    EXPECT_EQ(c.command("QR"), "?");

    sim.script("BYE", SimBehaviour::drop());
    c.send("BYE\r");
    EXPECT_TRUE(c.closedByPeer());
}

// Stands in for an extension with one command per kind of result. The values carry no line end,
// since the simulator adds CR LF and ":" itself.
class WaitExtension : public SimExtension {
public:
    SimResult handle(const std::string& command, SimReply& reply) override {
        if (command == "WT") {
            // Leaves the command unanswered until ready() returns true, which also holds back the
            // commands behind it from the same client.
            return SimResult::Pending;
        }
        if (command == "ZX") {
            reply.value = "7";
            return SimResult::Value;
        }
        if (command == "MG _ZZX") {
            reply.value = " 9.0000";
            return SimResult::Value;
        }
        // A name within an expression is asked for as its own "MG" command: "MG EV*2+_TM" obtains
        // 3 here and gives 3*2+1000 = 1006.
        if (command == "MG EV") { // a variable the extension keeps
            reply.value = " 3.0000";
            return SimResult::Value;
        }
        if (command == "ZE") {
            reply.errorCode = 55;
            reply.errorText = "Not now";
            return SimResult::Error;
        }
        return SimResult::NotMine;
    }
    bool ready() override { return go; }
    // Atomic because the test sets it while the running simulator reads it through ready().
    std::atomic<bool> go{false};
};

TEST(CommandChannelExtension, UnknownCommandsGoToExtensionsAndPendingWaitsForReady) {
    MovraSim sim;
    auto ext = std::make_shared<WaitExtension>();
    sim.addExtension(ext);
    auto ports = sim.start("full24");
    SimClient a(SimClient::Kind::Tcp, ports.command);
    SimClient b(SimClient::Kind::Tcp, ports.command);
    // The line runs through value, value, error and unclaimed: TC1 returns the extension's own
    // code 55, and "YY", which nobody takes, ends in "?".
    EXPECT_EQ(a.command("ZX;MG _ZZX;ZE;TC1;YY"), "7\r\n: 9.0000\r\n:?55 Not now\r\n:?");
    // names the core does not know are asked of the extension one by one
    EXPECT_EQ(a.command("MG EV*2+_TM"), " 1006.0000\r\n:");
    EXPECT_EQ(sim.variable("EV"), 3.0);

    // "MG 8" needs nothing from the extension, yet it must wait, because replies keep the order of
    // the commands.
    a.send("WT;MG 8\r");
    EXPECT_EQ(a.readFor(testtime::quietWindow(100)), "");
    // the waiting client blocks nobody else
    EXPECT_EQ(b.command("MG 1"), " 1.0000\r\n:");
    ext->go = true;
    EXPECT_EQ(a.readAcks(2), ": 8.0000\r\n:");
}

} // namespace
