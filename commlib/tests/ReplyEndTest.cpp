// Where a command line's reply ends, whatever its text holds and however its bytes are split, and
// that no program text on the command channel is lost between exchanges.
#include "commlib/Movra.h"
#include "commlib/MovraPrivate.h"
#include "commlib/tests/support/ErrorOf.h"
#include "commlib/tests/support/FakeController.h"
#include "platform/testing/EnsureApplication.h"
#include "platform/testing/PtyPair.h"
#include "platform/testing/TestTime.h"
#include "platform/testing/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

using End = ReplyScan::End;

// A bound only: every exchange of these tests ends by its reply's form, never by the timeout, so it
// lies far beyond any delay of theirs however busy the machine is (with many tests at once on two
// cores, a reply, the identification's among them, has come more than a second late).
constexpr int T = 10000;

const char* endName(End e) {
    switch (e) {
    case End::Open:
        return "open";
    case End::Done:
        return "done";
    case End::Error:
        return "error";
    case End::Monitor:
        return "monitor";
    case End::Unfit:
        return "unfit";
    }
    return "?";
}

// The reply of a line fed whole, split in two at every position, and byte by byte: it ends at the
// same byte, the same way, with the same text and the same program text, whatever the split; no
// wait decides anything.
TEST(ReplyEnd, TheFormOfTheLineEndsTheReplyHoweverTheBytesAreSplit) {
    struct Case {
        const char* name;
        std::string line, bytes;
        End end;
        std::string text;         // what the reply holds when it ends (all of it while open)
        std::string program = ""; // program text found among the bytes
        bool inMonitor = false;
        std::string foreign = "";
    };
    const Case cases[] = {
        {"value", "MG 1", " 1.0000\r\n:", End::Done, " 1.0000\r\n:"},
        {"\":\" inside the text", "MG \"TIME:\", 12", "TIME: 12.0000\r\n:", End::Done, "TIME: 12.0000\r\n:"},
        {"text starting with \":\"", "MG \":x\"", ":x\r\n:", End::Done, ":x\r\n:"},
        {"text starting with \">\"", "MG \">x\"", ">x\r\n:", End::Done, ">x\r\n:"},
        {"text starting with \"?\"", "MG \"?x\"", "?x\r\n:", End::Done, "?x\r\n:"},
        {"\"?\" ending the text", "MG \"Ready?\"", "Ready?\r\n:", End::Done, "Ready?\r\n:"},
        {"\">\" inside the text", "MG \"a>b\"", "a>b\r\n:", End::Done, "a>b\r\n:"},
        {"\";\" inside quotes, two commands", "MG \"x;y\";MG 2", "x;y\r\n: 2.0000\r\n:", End::Done,
         "x;y\r\n: 2.0000\r\n:"},
        {"no line end", "MG \"abc\" {N}", "abc:", End::Done, "abc:"},
        {"the line ended twice", "MG 1", " 1.0000\r\n\r\n:", End::Done, " 1.0000\r\n\r\n:"},
        {"no line end, then a value", "MG \"a:\" {N};MG 2", "a:: 2.0000\r\n:", End::Done, "a:: 2.0000\r\n:"},
        {"a character by its code", "MG {^58}, 3", ": 3.0000\r\n:", End::Done, ": 3.0000\r\n:"},
        {"bare acknowledgements", "SH;BG;MG 1", ":: 1.0000\r\n:", End::Done, ":: 1.0000\r\n:"},
        {"numbers of a report", "TP", " 1, -2,$0A\r\n:", End::Done, " 1, -2,$0A\r\n:"},
        {"text of a report", "TC1", " 1 Unrecognized: cmd\r\n:", End::Done, " 1 Unrecognized: cmd\r\n:"},
        {"bytes behind the end", "MG 1", " 1\r\n:junk", End::Done, " 1\r\n:"},
        {"program text first", "MG 5", "Hello 7\r\n 5.0000\r\n:", End::Done, " 5.0000\r\n:", "Hello 7\r\n"},
        {"program text between answers", "MG 1;SH", " 1.0000\r\n:p: >?\r\n:", End::Done,
         " 1.0000\r\n::", "p: >?\r\n"},
        {"error prompt", "XX", "?junk", End::Error, "?"},
        {"error of the second command", "MG 1;XX", " 1.0000\r\n:?", End::Error, " 1.0000\r\n:?"},
        {"monitor prompt", "MG 1", ">", End::Monitor, ">"},
        {"monitor prompt where text may start with it", "MG \">x\"", ">", End::Monitor, ">", "", true},
        {"\">\" outside the monitor starts program text", "MG 1;MG 2", " 1.0000\r\n:>", End::Open,
         " 1.0000\r\n:"},
        {"bytes no answer has", "MG 5", " 5.00x\r\n:", End::Unfit, " 5.00x"},
        {"a string that may hold \":\"", "MG s{S6} {N}", "ab:", End::Unfit, "ab:"},
        {"a marker's answer", "MG 5", "SYNC7N3\r\n: 5.0000\r\n:", End::Done, " 5.0000\r\n:", "", false,
         "SYNC7N"},
        {"cut", "MG \"TIME:\", 12", "TIME: 12.0", End::Open, "TIME: 12.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto fed = [&](const std::vector<size_t>& cuts, std::string& program) {
            ReplyScan scan = ReplyScan::forLine(c.line, c.inMonitor);
            if (!c.foreign.empty())
                scan.dropAnswersHolding(c.foreign);
            size_t from = 0;
            for (size_t i = 0; i <= cuts.size() && scan.end() == End::Open; ++i) {
                const size_t to = i < cuts.size() ? cuts[i] : c.bytes.size();
                const size_t used = scan.take(c.bytes.data() + from, to - from);
                EXPECT_TRUE(used == to - from || scan.end() != End::Open);
                from += used;
                program += scan.takeProgramText();
            }
            return scan;
        };
        std::vector<std::vector<size_t>> splits = {{}};
        std::vector<size_t> bytewise;
        for (size_t k = 1; k < c.bytes.size(); ++k) {
            splits.push_back({k});
            bytewise.push_back(k);
        }
        splits.push_back(bytewise);
        for (const auto& cuts : splits) {
            SCOPED_TRACE(cuts.size() == 1 ? "split at " + std::to_string(cuts[0])
                         : cuts.empty()   ? std::string("whole")
                                          : std::string("byte by byte"));
            std::string program;
            const ReplyScan scan = fed(cuts, program);
            EXPECT_STREQ(endName(scan.end()), endName(c.end));
            EXPECT_EQ(scan.text(), c.text);
            EXPECT_EQ(program, c.program);
        }
    }
}

// Exchanges with a controller that sends a byte a millisecond, over TCP and a serial line: each
// gets its own reply or an honest error, and the next command gets its own.
TEST(ReplyEnd, ExchangesAtBytePaceGetTheirOwnReplies) {
    EnsureCoreApplication("commlib_ReplyEndTest");
    struct Row {
        const char* name;
        std::string command, terminator, ack;
        std::vector<std::string> reply; // pieces, 5 ms apart (empty: the table's answer)
        std::string expected;           // the reply, or the error text
    };
    const Row rows[] = {
        {"\">\" inside the text", "MG \"a>b\"", "\r", ":", {}, "a>b"},
        {"\">\" with blanks", "MG \"1 > 0\"", "\r", ":", {}, "1 > 0"},
        {"\">\" ending a line", "MG \"speed >\"", "\r", ":", {}, "speed >"},
        {"a value no answer has",
         "MG 3",
         "\r",
         ":",
         {" 3.0x\r\n:"},
         "2011 COMMAND ERROR.  Movra::command(\"MG 3\") got a reply that does not fit the command; it is "
         "discarded up to the controller's next answer.  Got\n 3.0x\n"},
        {"\":\" inside the text", "MG \"TIME:\", 12", "\r", ":", {"TIME: 12.0000\r\n:"}, "TIME: 12.0000"},
        {"program text, then the error prompt",
         "MG 4",
         "\r",
         ":",
         {"a\r\n?"},
         "2010 COMMAND ERROR.  Movra::command(\"MG 4\") got ? instead of : response.  TC1 returned \"0\"\n"},
        {"monitor prompt",
         "MG 5",
         "\r",
         ":",
         {">"},
         "3010 MONITOR ERROR.  Movra::command(\"MG 5\") got > instead of : response.  Got\n>"},
        {"text starting with \":\"", "MG \":x\"", "\r", ":", {}, ":x"},
        {"text starting with \">\"", "MG \">x\"", "\r", ":", {}, ">x"},
        {"text starting with \"?\"", "MG \"?x\"", "\r", ":", {}, "?x"},
        {"\";\" inside quotes", "MG \"a;b\"", "\r", ":", {}, "a;b"},
        {"\";\" inside quotes, two commands", "MG \"x;y\";MG 2", "\r", ":", {}, "x;y\r\n: 2.0000"},
        {"late \":\" behind a CR LF value", "MG 6", "\r\n", "", {" 6.0000\r\n", ":"}, "6.0000"},
        {"CR LF, two commands", "MG 11;MG 12", "\r\n", "", {}, "11.0000\r\n: 12.0000"},
        {"output into \":\"", "MG \"abc\" {N}", "\r", ":", {"abc:"}, "abc"},
        {"a marker answered twice", "MG 7", "\r", ":", {"SYNC1N2\r\n: 7.0000\r\n:"}, "7.0000"},
    };
    PtyPair line;
    ASSERT_TRUE(line.ok());
    setenv("MOVRA_SERIAL_COM61", line.endA().toLocal8Bit().constData(), 1);
    for (const bool serial : {false, true}) {
        SCOPED_TRACE(serial ? "serial line" : "TCP");
        FakeController fake;
        fake.identifyAs("ZRC4040", "1,2,3");
        fake.set("TC1", " 0\r\n:");
        fake.set("MG 2", " 2.0000\r\n:");
        fake.set("MG 11", " 11.0000\r\n:");
        fake.set("MG 12", " 12.0000\r\n:");
        for (const Row& r : rows)
            if (!r.reply.empty())
                fake.setPieces(r.command, r.reply, 5);
        if (serial)
            fake.serveSerial(line.endB().toStdString());
        else
            fake.bytePace();
        const std::string options = "-t " + std::to_string(T);
        Movra m(serial ? "COM61 9600 " + options : fake.address(options));
        MovraPrivate::of(m)->markerPrefix = "SYNC1N";
        for (const Row& r : rows) {
            SCOPED_TRACE(r.name);
            std::string got;
            const std::string e = errorOf([&] { got = m.command(r.command, r.terminator, r.ack, true); });
            EXPECT_EQ(e.empty() ? got : e, r.expected);
            EXPECT_EQ(m.command("MG 11"), "11.0000");
        }
        // Once all of it is sent, a window for the last bytes to cross the line.
        EXPECT_TRUE(fake.waitUntilSent());
        std::this_thread::sleep_for(std::chrono::milliseconds(testtime::quietWindow(50)));
        EXPECT_EQ(m.command("MG 12"), "12.0000");
        EXPECT_EQ(m.message(0), "a\r\n"); // the program's line ahead of the error prompt
    }
}

// Plain 7-bit program text between commands, and behind a reply in the same read: message text
// whatever data-adjustment mode the library believes in (a program may have changed it); the
// commands around it get their own replies, and no marker goes out for it.
TEST(ReplyEnd, PlainTextBetweenCommandsIsMessageTextWhateverTheMode) {
    EnsureCoreApplication("commlib_ReplyEndTest");
    enum class Mode { CW1, CW2, Silent };
    struct Row {
        const char* transport;
        Mode mode;
    };
    const Row rows[] = {
        {"tcp", Mode::CW1},    {"tcp", Mode::CW2},    {"tcp", Mode::Silent},
        {"udp", Mode::CW1},    {"udp", Mode::CW2},    {"udp", Mode::Silent},
        {"serial", Mode::CW1}, {"serial", Mode::CW2}, {"serial", Mode::Silent},
    };
    const char* modeNames[] = {"CW1", "CW2", "silent"};
    std::vector<std::unique_ptr<PtyPair>> lines;
    int port = 62;
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.transport) + ", " + modeNames[int(r.mode)]);
        FakeController fake;
        fake.identifyAs("ZRC4040", "1,2,3");
        fake.set("MG 1", " 1.0000\r\n:");
        fake.set("MG 2", " 2.0000\r\n:hello ");
        fake.set("MG 3", " 3.0000\r\n:");
        std::string options = "-t " + std::to_string(T) + (r.mode == Mode::Silent ? " -s" : "");
        std::string address;
        const std::string transport = r.transport;
        if (transport == "serial") {
            lines.push_back(std::make_unique<PtyPair>());
            ASSERT_TRUE(lines.back()->ok());
            const std::string name = "COM" + std::to_string(port++);
            setenv(("MOVRA_SERIAL_" + name).c_str(), lines.back()->endA().toLocal8Bit().constData(), 1);
            fake.serveSerial(lines.back()->endB().toStdString());
            address = name + " 9600 " + options;
        } else {
            if (transport == "udp") {
                fake.serveUdp();
                options += " -udp";
            }
            address = fake.address(options);
        }
        std::unique_ptr<Movra> opened;
        const std::string failed = errorOf([&] { opened = std::make_unique<Movra>(address); });
        ASSERT_TRUE(opened) << failed;
        Movra& m = *opened;
        MovraPrivate* d = MovraPrivate::of(m);
        // A command's reply, or the error it ended in.
        auto answer = [&](const char* line) {
            std::string got;
            const std::string e = errorOf([&] { got = m.command(line); });
            return e.empty() ? got : e;
        };
        std::string text;
        // Reads between commands until the plain bytes sent so far have come in as message text.
        auto arrived = [&](const std::string& upTo) {
            return waitUntilNoEvents([&] {
                text += m.message(0);
                QMutexLocker lock(d->mutex);
                return text == upTo && !d->replyStreamUnsettled();
            });
        };
        if (r.mode == Mode::CW2) {
            EXPECT_EQ(answer("CW2"), "");
        }
        EXPECT_EQ(answer("MG 1"), "1.0000");
        fake.sendRaw("program says hi\r\n");
        EXPECT_TRUE(arrived("program says hi\r\n")) << text;
        EXPECT_EQ(answer("MG 2"), "2.0000"); // text behind the reply in the same read
        EXPECT_TRUE(fake.waitUntilSent());
        EXPECT_TRUE(arrived("program says hi\r\nhello ")) << text;
        EXPECT_EQ(answer("MG 3"), "3.0000");
        text += m.message(0);
        EXPECT_EQ(text, "program says hi\r\nhello ");
        // The commands went out at once: no settle waited for a reply that was text.
        const auto log = fake.log();
        EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                [](const std::string& l) { return l.rfind("MG \"SYNC", 0) == 0; }),
                  0);
    }
}

} // namespace
