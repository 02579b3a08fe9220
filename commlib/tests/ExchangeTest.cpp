// The command exchange against a scripted loopback controller.
#include "commlib/Movra.h"
#include "commlib/MovraPrivate.h"
#include "commlib/tests/support/FakeController.h"
#include "platform/testing/TestTime.h"
#include "platform/testing/WaitUntil.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>

#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace {

// The exchange timeout: long enough for every reply that is not meant to be late, however busy
// the machine is.
constexpr int T = 1000;
// Built from T, so the expected error texts follow when the timeout is changed.
const std::string tookLonger = "took longer than " + std::to_string(T) + " ms";

// Gives each test a fresh scripted controller and an open connection to it. The log is emptied
// after opening, so fake.log() holds just the lines the test itself caused.
class Exchange : public ::testing::Test {
protected:
    void SetUp() override {
        fake.identifyAs("ZRC4040", "1,2,3"); // no layout: identification stays short
        // Opened with a generous timeout (the library's own default is short for a loaded machine);
        // the exchanges then have theirs.
        m = std::make_unique<Movra>(fake.address("-t 10000"));
        m->timeout_ms = T;
        fake.clearLog();
    }
    // Turns a thrown error into a value, so that success and failure can be compared with the same
    // macro. Only std::string is caught; any other exception fails the test.
    std::string error(const std::function<void()>& f) {
        try {
            f();
        } catch (const std::string& e) {
            return e;
        }
        return "(no error)";
    }
    // Declared before the connection, so it is destroyed after it and is still there while the
    // connection closes.
    FakeController fake;
    std::unique_ptr<Movra> m;
};

// One call of command() and the bytes the controller answers it with.
struct ReplyCase {
    const char* name;
    std::string command, terminator, ack;
    bool trim;
    // Sent one after another with a pause between them, so a reply is spread over several reads.
    // An empty list means that the controller stays silent.
    std::vector<std::string> pieces;
    // With trim, the blanks around the reply and its last acknowledgement go, but those inside
    // stay: " 1\r\n:" and " 2\r\n:" become "1\r\n: 2".
    std::string expected; // reply, or the error text
};

TEST_F(Exchange, RepliesEndAtTheirAcknowledgement) {
    const ReplyCase cases[] = {
        {"one ack per command, across reads",
         "MG 1;MG 2",
         "\r",
         ":",
         true,
         {" 1\r\n:", " 2\r\n:"},
         "1\r\n: 2"},
        {"CR LF: one ack per command, across reads",
         "MG 1;MG 2",
         "\r\n",
         ":",
         false,
         {" 1\r\n:", " 2\r\n:"},
         " 1\r\n: 2\r\n:"},
        {"CR LF, no ack: up to the controller's ack",
         "TH",
         "\r\n",
         "",
         false,
         {"xy", "z\r\n", ":"},
         "xyz\r\n:"},
        {"listing waits for CR LF colon", "LS", "\r", ":", true, {" 0 A:", "\r\n 1 B\r\n:"}, "0 A:\r\n 1 B"},
        {"trim", "MG 1", "\r", ":", true, {"  1.0000\r\n:"}, "1.0000"},
        {"trim of a bare ack", "XX", "\r", ":", true, {":"}, ""},
        {"no trim", "MG 1", "\r", ":", false, {" 1\r\n:"}, " 1\r\n:"},
        {"monitor prompt with ack >", "XX", "\r", ">", true, {"boot>"}, "boot"},
        {"monitor prompt with ack $", "XX", "\r", "$", true, {"boot>"}, "boot"},
        {"$ ends quietly at the timeout", "XX", "\r", "$", false, {"abc"}, "abc"},
        {"zero byte ends the reply", "TH", "\r", ":", false, {std::string("ab\0cd\r\n:", 8)}, "ab"},
        {"monitor prompt with ack :",
         "XX",
         "\r",
         ":",
         true,
         {">"},
         "3010 MONITOR ERROR.  Movra::command(\"XX\") got > instead of : response.  Got\n>"},
        // Once the monitor has answered, its prompt ends a banner too.
        {"control bytes named in a monitor reply",
         "TH",
         "\r",
         ":",
         true,
         {"\x0f\x13"
          "boot\r\n>"},
         "3010 MONITOR ERROR.  Movra::command(\"TH\") got > instead of : response.  Got\n^O^Sboot\n>"},
        {"read timeout with reply",
         "TH",
         "\r",
         ":",
         true,
         {"abc"},
         "1011 TIMEOUT ERROR.  Movra::command(\"TH\") " + tookLonger +
             " to read : response.  The command may still run when the "
             "controller answers.  Got\nabc\n"},
        {"read timeout without reply",
         "XX",
         "\r",
         ":",
         true,
         {},
         "1011 TIMEOUT ERROR.  Movra::command(\"XX\") " + tookLonger +
             " to read : response.  The command may still run when the "
             "controller answers.\n"},
        // Control bytes of the command and of the reply are named, not drawn as boxes.
        {"control bytes named in a timeout",
         "\x12\x16",
         "\r",
         ":",
         true,
         {std::string("ab\x06\x1a\x7f\r\ncd\x1b", 10)},
         "1011 TIMEOUT ERROR.  Movra::command(\"^R^V\") " + tookLonger +
             " to read : response.  The command may still run when the "
             "controller answers.  Got\nab^F^Z^?\ncd^[\n"},
        {"quoted command: 80 characters, CR as LF",
         std::string("A\rB") + std::string(100, 'x'),
         "\r",
         ":",
         true,
         {},
         "1011 TIMEOUT ERROR.  Movra::command(\"A\nB" + std::string(77, 'x') + "\") " + tookLonger +
             " to read : response.  The command may still run when the "
             "controller answers.\n"},
    };
    // The case with a CR inside its command reaches the controller as two lines, "A" and the B
    // with 100 x, so each half is told to stay silent. The error quotes the first 80 of its 103
    // characters: A, the line feed, B and 77 x.
    fake.setPieces("\x12\x16", {}, 0);
    fake.setPieces("A", {}, 0);
    fake.setPieces("B" + std::string(100, 'x'), {}, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.setPieces(c.command, c.pieces, 30);
        std::string got;
        try {
            // A reply and an error text land in the same variable, so one comparison serves both
            // kinds of case.
            got = m->command(c.command, c.terminator, c.ack, c.trim);
        } catch (const std::string& e) {
            got = e;
        }
        EXPECT_EQ(got, c.expected);
        // Drain what the case left behind before the next one: once all of it is sent, a window
        // for the last bytes to cross the loopback.
        EXPECT_TRUE(fake.waitUntilSent());
        std::this_thread::sleep_for(std::chrono::milliseconds(testtime::quietWindow(20)));
        m->message(0);
    }
}

TEST_F(Exchange, ErrorPromptAsksForTheErrorCode) {
    fake.set("XX", "?");
    fake.set("TC1", "1 Unrecognized command\r\n:");
    // The "?" makes the library send TC1 by itself and quote the answer without its line end and
    // colon. The log below shows that second command.
    EXPECT_EQ(error([&] { m->command("XX"); }),
              "2010 COMMAND ERROR.  Movra::command(\"XX\") got ? instead of : response.  TC1 returned \"1 "
              "Unrecognized command\"\n");
    EXPECT_EQ(fake.log(), (std::vector<std::string>{"XX", "TC1"}));

    // A leading "?" is an error even for a listing; with ack ">" no TC1 is asked.
    fake.clearLog();
    fake.set("MG 1", "?junk:");
    EXPECT_EQ(error([&] { m->command("MG 1", "\r", ">", true); }),
              "2010 COMMAND ERROR.  Movra::command(\"MG 1\") got ? instead of > response.\n");
    EXPECT_EQ(fake.log(), (std::vector<std::string>{"MG 1"}));

    // A failing TC1 is thrown in place of 2010.
    fake.set("TC1", "");
    // The empty answer is silence, so TC1 runs into the timeout and its own error is what the
    // caller sees.
    EXPECT_EQ(error([&] { m->command("XX"); }).substr(0, 5), "1011 ");
}

TEST_F(Exchange, TopBitBytesGoToTheMessageBuffer) {
    // Bytes with the top bit set are message text: 0xC8 less 0x80 is 0x48, "H", and 0xC9 gives
    // "I". They are taken out of the reply, which is then just "5".
    fake.set("MG 5", "\xC8\xC9 5\r\n:");
    EXPECT_EQ(m->command("MG 5"), "5");
    fake.sendRaw("\xA1\x8A"); // between exchanges: read by message()
    std::string text;
    // The "HI" is already buffered from the exchange, while "!" and the line feed may still be on
    // their way, so message() is called until all four characters are in.
    waitUntilNoEvents([&] {
        text += m->message(0);
        return text.size() >= 4;
    });
    EXPECT_EQ(text, "HI!\n");
}

TEST_F(Exchange, DownloadUploadEditAndQueryDownloadAreRefused) {
    const std::string refused =
        "7020 INVALID COMMAND ERROR.  DL, UL, ED, and QD are not allowed from Movra::command()\n";
    // The names are refused at the start of the line or after a semicolon, with or without blanks
    // before them.
    for (const char* c : {"DL", "MG 1;UL", "ED", "QD", " DL", "MG 1; QD A[]"})
        EXPECT_EQ(error([&] { m->command(c); }), refused) << c;
    // None of these is such a command: a longer name, lower case, and the letters inside a quoted
    // string all pass.
    for (const char* c : {"DLX=1", "ULTRA = 2", "dl", "MG\"DL\""})
        EXPECT_EQ(error([&] { m->command(c); }), "(no error)") << c;
    // The same DL goes through when the terminator is CR LF, so the refusal depends on the
    // terminator as well as on the name.
    EXPECT_EQ(error([&] { m->command("DL", "\r\n", ":", true); }), "(no error)");
    // Also proves that the refused lines were never sent.
    EXPECT_EQ(fake.log(), (std::vector<std::string>{"DLX=1", "ULTRA = 2", "dl", "MG\"DL\"", "DL"}));
}

TEST_F(Exchange, ResetRunsTheSetUpSequenceWithTheKnownHandle) {
    // The A in "CFA" is the handle letter learned when the connection was opened; it is used again
    // without asking the controller.
    const std::vector<std::string> setup = {"CW1", "EI,,0", "CFA", "DR,0"};
    struct {
        std::string command;
        bool runsSetUp;
    } cases[] = {{"RS", true},  {"\x12\x13", true}, {"MG 1;RS", true},
                 {"rs", false}, {"BP", false},      {"RS;MG 1", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        fake.clearLog();
        m->command(c.command);
        std::vector<std::string> expected = {c.command};
        if (c.runsSetUp)
            expected.insert(expected.end(), setup.begin(), setup.end());
        EXPECT_EQ(fake.log(), expected);
    }
    // An empty line with no terminator writes nothing and runs the set-up.
    fake.clearLog();
    EXPECT_EQ(m->command("", "", ":", true), "");
    EXPECT_EQ(fake.log(), setup);
}

TEST_F(Exchange, ResetAndBurnWaitTheLongTimeout) {
    // The answers below take 400 ms, which lies between the two timeouts: too late for the
    // ordinary 100 ms, in good time for the long 5000 ms. RS and BP therefore succeed, while MG 1
    // ends in a timeout.
    Movra slow(fake.address("-t 100 -l 5000 -s"));
    // The empty first piece sends nothing, so the pause before the second one delays the whole
    // answer.
    fake.setPieces("RS", {"", ":"}, 400);
    fake.setPieces("BP", {"", ":"}, 400);
    fake.setPieces("MG 1", {"", ":"}, 400);
    EXPECT_NO_THROW(slow.command("RS"));
    EXPECT_NO_THROW(slow.command("BP"));
    EXPECT_EQ(error([&] { slow.command("MG 1"); }).substr(0, 5), "1011 ");
}

TEST_F(Exchange, LongLinesLeaveInChunksAndCountEveryCommand) {
    std::string line, reply;
    // Builds 120 commands, 599 characters with the semicolons, and a reply with one colon for
    // each. Counting too few commands would cut the reply short; counting too many would end in a
    // timeout.
    for (int i = 0; i < 120; ++i) {
        line += (i ? ";" : "") + std::string("MG 1");
        reply += " 1\r\n:";
    }
    ASSERT_GT(line.size(), 450u);
    fake.setPieces(line, {reply.substr(0, 100), reply.substr(100)}, 20);
    EXPECT_EQ(m->command(line, "\r", ":", false), reply);
    // However many writes it took, the controller must see a single line, so no terminator may
    // slip in between the chunks.
    EXPECT_EQ(fake.log(), std::vector<std::string>{line});
}

TEST_F(Exchange, SampleTimeRescalesVelocitySources) {
    m->setSource("Units", "_TVA", "cnt/s");
    m->setSource("Units", "_TVH", "cnt/s");
    m->command("TM 500");
    // The scale follows the sample time in proportion: 500 gives 32, and 250 further down gives
    // 16.
    EXPECT_EQ(m->source("Scale", "_TVA"), "32");
    EXPECT_EQ(m->source("Scale", "_TVH"), "32");
    m->command("TM?");
    // The new sample time must be found between other commands and with blanks around its number.
    m->command("MG 1; TM  250 ;MG 2");
    EXPECT_EQ(m->source("Scale", "_TVA"), "16");
}

TEST_F(Exchange, BrokenRepliesEndInNumberedErrors) {
    // Garbage without an acknowledgement, then silence.
    std::string garbage;
    // Every byte value but the three prompts and zero, which would end the reply at once, as the
    // table of replies shows.
    for (int i = 1; i < 256; ++i)
        if (i != ':' && i != '?' && i != '>')
            garbage += char(i);
    fake.setPieces("G1", {garbage}, 0);
    EXPECT_EQ(error([&] { m->command("G1"); }).substr(0, 5), "1011 ");

    // A connection dropped in the middle of a reply.
    fake.setHandler([&](const std::string& line) {
        if (line == "D1") {
            fake.dropClient();
            return std::string(" 12");
        }
        return FakeController::useTable;
    });
    EXPECT_EQ(
        error([&] { m->command("D1"); }),
        "1011 TIMEOUT ERROR.  Movra::command(\"D1\") could not read : response: the controller closed the "
        "connection\n");
    // Later commands on the dropped connection fail at once, as a write.
    EXPECT_EQ(error([&] { m->command("MG 1"); }),
              "1010 TIMEOUT ERROR.  Movra::command(\"MG 1\") could not write: the controller closed the "
              "connection\n");
}

TEST_F(Exchange, CommandValueReadsANumber) {
    fake.set("MG 1", " 12.5000\r\n:");
    fake.set("WH", " abc\r\n:");
    EXPECT_DOUBLE_EQ(m->commandValue("MG 1"), 12.5);
    // Text that is no number gives 0 without an error, so a caller cannot tell it from a real
    // zero.
    EXPECT_DOUBLE_EQ(m->commandValue("WH"), 0.0);
}

TEST(ExchangeTrail, DebugTrailShowsTimeStampedCommandsAndRawReplies) {
    FakeController fake;
    fake.set("MG 7", " 7\r\n:");
    QTemporaryDir dir;
    const std::string path = dir.filePath("trail.txt").toStdString();
    {
        // The inner block closes the connection, and the trail with it, before the file is read
        // back.
        Movra m(fake.address("-s -d " + path));
        m.command("MG 7");
        fake.sendRaw("\xC8\xC9\n");
        std::string text;
        // At most 50 tries: the first 20 pass 0 to message() and the rest pass 10, so the message
        // has time to arrive but a lost one cannot hang the test.
        for (int i = 0; i < 50 && text.empty(); ++i)
            text = m.message(20 > i ? 0 : 10);
    }
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    const QString trail = QString::fromStdString(all.str());
    EXPECT_TRUE(
        QRegularExpression(
            "^\\(\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d\\) MG 7\r\n 7\r\n:\\(\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d\\) HI\n$")
            .match(trail)
            .hasMatch())
        << all.str();

    testing::internal::CaptureStderr();
    {
        // A trail target of "2" is standard error rather than a file of that name, so capturing
        // has to begin before the connection opens.
        Movra m(fake.address("-s -d 2"));
        m.command("MG 7");
    }
    EXPECT_NE(testing::internal::GetCapturedStderr().find(") MG 7\r\n 7\r\n:"), std::string::npos);
}

} // namespace
