// After a timeout the library recovers: no command is held back more than one timeout, each
// command gets its own reply or an honest timeout (never another command's reply), and nothing of
// the library's own traffic or of a late reply reaches message(), whatever the controller does with
// the late reply and with the marker that settles it; bytes that come while nothing is owed are
// message text.
#include "commlib/Movra.h"
#include "commlib/MovraPrivate.h"
#include "commlib/tests/support/ErrorOf.h"
#include "commlib/tests/support/FakeController.h"
#include "commlib/tests/support/MessagePoller.h"
#include "platform/testing/EnsureApplication.h"
#include "platform/testing/PtyPair.h"
#include "platform/testing/TestTime.h"
#include "platform/testing/WaitUntil.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QThread>
#include <QTime>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int T = 1000;                // the connection's timeout: every reply not meant late comes within it
constexpr int Slack = T;               // scheduling allowance on a busy machine
const std::string Marker = "<marker>"; // stands for any marker line in an expected log
const std::string Record = "<record>"; // stands for a whole record of the controller's layout

bool isMarker(const std::string& line) {
    return line.rfind("MG \"SYNC", 0) == 0;
}

std::string printable(const std::string& s) {
    std::string out;
    for (unsigned char c : s)
        out += c < 0x20 ? "^" + std::string(1, char(c + 0x40)) : std::string(1, char(c));
    return out;
}

// The reply to a command, or the error it threw.
std::string replyOf(Movra& m, const std::string& command, const std::string& ack = ":") {
    std::string reply;
    const std::string e = errorOf([&] { reply = m.command(command, "\r", ack, true); });
    return e.empty() ? reply : e;
}

// A timeout that says what happened: the command was not sent, or it went out and got no answer.
bool honestTimeout(const std::string& e) {
    return (e.rfind("1010 ", 0) == 0 &&
            e.find("was not sent: the controller has not answered since an earlier command") !=
                std::string::npos) ||
           (e.rfind("1011 ", 0) == 0 &&
            e.find("may still run when the controller answers") != std::string::npos);
}

// A record of `length` bytes as the controller sends it: header, then bytes that look like
// anything (acknowledgements, prompts, top-bit text).
std::string recordBytes(int length) {
    const size_t total = size_t(length) + 4;
    std::string r = {char(0x87), char(0), char(total & 0xFF), char(total >> 8)};
    for (int i = 0; i < length; ++i)
        r += char(i % 3 == 0 ? ':' : i % 3 == 1 ? char(0xC1 + i % 20) : '?');
    return r;
}

TEST(Recovery, EveryCommandGetsItsOwnReplyOrAnHonestTimeout) {
    EnsureCoreApplication("commlib_RecoveryTest");
    // How the controller answers the library's markers: all at once, or the first one never, late,
    // or late with "?".
    enum class MarkerAnswer { Echo, FirstNever, FirstLate, FirstRefusedLate };
    struct Row {
        const char* name;
        std::string options; // "serial" puts the connection on a pseudo-terminal at 9600 baud
        std::string trouble; // the line whose answer is late or never comes
        // Its answer: (ms after the line, bytes), each its own write; none: never.
        std::vector<std::pair<int, std::string>> answer;
        MarkerAnswer marker;
        bool monitorAfter; // the controller is in its boot monitor after the trouble
        // Makes the trouble happen (it happens while the object opens when this is empty) and
        // returns its result or error, which must begin with `result`.
        std::function<std::string(Movra&, const std::string& firmware)> run;
        std::string result;
        std::vector<std::string> sent; // the log from the trouble on (empty: not looked at)
        bool quiet;                    // no marker goes out between the trouble and the line after it
        std::string messages;          // what message() hands out, all told
        bool messageBeforeNext;        // ... once the answer is in, before any other command
    };
    auto command = [](const std::string& c) {
        return [c](Movra& m, const std::string&) { return replyOf(m, c); };
    };
    auto firmware = [](Movra& m, const std::string& file) {
        const std::string e = errorOf([&] { m.firmwareDownloadFile(file); });
        return e.empty() ? std::string("done") : e;
    };
    auto opened = [](Movra& m, const std::string&) { return MovraPrivate::of(m)->modelText; };
    auto upload = [](Movra& m, const std::string&) { return errorOf([&] { m.arrayUpload("A"); }); };
    auto record = [](Movra& m, const std::string&) { return errorOf([&] { m.record("QR"); }); };
    const std::string guard = "\x06\x05$5A3C,$C3A5";
    const std::string one = " 1.0000\r\n:";
    const std::string longReply = std::string(300, '7') + "\r\n:";
    const int late = 3 * T / 2;       // after the timeout, within the settle that follows
    const int pastWindow = 5 * T / 2; // after the settle that follows the timeout

    const Row rows[] = {
        {"controller answers the marker",
         "",
         "MG 1",
         {},
         MarkerAnswer::Echo,
         false,
         command("MG 1"),
         "1011 ",
         {"MG 1", Marker, "MG 11"},
         false,
         "",
         false},
        {"first marker lost, late reply",
         "",
         "MG 1",
         {{late, one}},
         MarkerAnswer::FirstNever,
         false,
         command("MG 1"),
         "1011 ",
         {"MG 1", Marker, Marker},
         false,
         "",
         false},
        {"first marker answered late",
         "",
         "MG 1",
         {},
         MarkerAnswer::FirstLate,
         false,
         command("MG 1"),
         "1011 ",
         {"MG 1", Marker},
         false,
         "",
         false},
        {"returns in its boot monitor",
         "",
         "MG 1",
         {},
         MarkerAnswer::Echo,
         true,
         command("MG 1"),
         "1011 ",
         // The first marker's prompt only tells that the controller is in its monitor: the
         // command after it is held back, the next marker is taken as answered by the prompt.
         {"MG 1", Marker, Marker, "MG 12", "MG 13"},
         false,
         "",
         false},
        {"silent connection",
         "-s",
         "MG 1",
         {{late, one}},
         MarkerAnswer::Echo,
         false,
         command("MG 1"),
         "1011 ",
         {"MG 1", "MG 11"},
         true,
         "",
         false},
        {"UDP",
         "-udp",
         "MG 1",
         {{late, one}},
         MarkerAnswer::Echo,
         false,
         command("MG 1"),
         "1011 ",
         {"MG 1", Marker, "MG 11"},
         false,
         "",
         false},
        {"firmware handshake answered late",
         "-l 600",
         "\x06\x05",
         {{late, ":"}},
         MarkerAnswer::Echo,
         false,
         firmware,
         "done",
         {"\x06\x05", guard, ":00000001FF"},
         true,
         "",
         false},
        {"firmware handshake never answered",
         "-l 600",
         "\x06\x05",
         {},
         MarkerAnswer::Echo,
         false,
         firmware,
         "done",
         {"\x06\x05", guard, ":00000001FF"},
         true,
         "",
         false},
        {"identification question times out",
         "",
         "\x12\x16",
         {{late, "ZRC-4080:"}},
         MarkerAnswer::Echo,
         false,
         opened,
         "",
         {"\x12\x16", Marker, "MG_BN{Z10}"},
         false,
         "",
         false},
        // The controller answers everything it owes only after the settle has given up.
        {"late reply after the window",
         "",
         "MG 1",
         {{pastWindow, one}},
         MarkerAnswer::Echo,
         false,
         command("MG 1"),
         "1011 ",
         {},
         false,
         "",
         false},
        {"late reply after the window, UDP",
         "-udp",
         "MG 1",
         {{pastWindow, one}},
         MarkerAnswer::Echo,
         false,
         command("MG 1"),
         "1011 ",
         {},
         false,
         "",
         false},
        {"reply in pieces across the window",
         "",
         "MG 1",
         {{late, " 1.0"}, {pastWindow, "000\r\n:"}},
         MarkerAnswer::Echo,
         false,
         command("MG 1"),
         "1011 ",
         {},
         false,
         "",
         false},
        {"serial trickle at 9600 baud",
         "serial",
         "MG 1",
         {{late, longReply}},
         MarkerAnswer::Echo,
         false,
         command("MG 1"),
         "1011 ",
         {},
         false,
         "",
         false},
        {"array upload late",
         "",
         "QU A[]",
         {{pastWindow, " 1.0000, 2.0000, 3.0000\r\n:"}},
         MarkerAnswer::Echo,
         false,
         upload,
         "1011 ",
         {},
         false,
         "",
         false},
        {"record read late",
         "",
         "QR",
         {{pastWindow, Record + ":"}},
         MarkerAnswer::Echo,
         false,
         record,
         "1153 ",
         {},
         false,
         "",
         false},
        {"record late with message text behind it",
         "",
         "QR",
         {{pastWindow, Record}, {pastWindow, "\xC8\xC9\x8A"}, {pastWindow, ":"}},
         MarkerAnswer::Echo,
         false,
         record,
         "1153 ",
         {},
         false,
         "HI\n",
         true},
        {"record late with message text behind it, serial",
         "serial",
         "QR",
         {{pastWindow, Record}, {pastWindow, "\xC8\xC9\x8A"}, {pastWindow, ":"}},
         MarkerAnswer::Echo,
         false,
         record,
         "1153 ",
         {},
         false,
         "HI\n",
         true},
        {"marker answered ? after the window",
         "",
         "MG 1",
         {},
         MarkerAnswer::FirstRefusedLate,
         false,
         command("MG 1"),
         "1011 ",
         {},
         false,
         "",
         false},
        {"stall across the timeout and two settles",
         "",
         "MG 1",
         {{7 * T / 2, one}},
         MarkerAnswer::Echo,
         false,
         command("MG 1"),
         "1011 ",
         {},
         false,
         "",
         false},
        // Replies that reach no timeout: whatever came before a command went out, or behind the
        // end of the reply, is no reply of the next command: while nothing is owed, it is message
        // text.
        // A datagram that repeats the reply just read is the reply come twice, not message text.
        {"duplicated answer, UDP",
         "-udp",
         "MG 1",
         {{0, one}, {0, one}},
         MarkerAnswer::Echo,
         false,
         command("MG 1"),
         "1.0000",
         {},
         true,
         "",
         true},
        {"\":\" inside the text, in pieces",
         "",
         "MG \"TIME:\", 12",
         {{0, "TIME:"}, {30, " 12.0000"}, {60, "\r\n:"}},
         MarkerAnswer::Echo,
         false,
         command("MG \"TIME:\", 12"),
         "TIME: 12.0000",
         {"MG \"TIME:\", 12", "MG 11"},
         true,
         "",
         false},
        {"\"?\" ending the text, in pieces",
         "",
         "MG \"Ready?\"",
         {{0, "Ready?"}, {30, "\r\n:"}},
         MarkerAnswer::Echo,
         false,
         command("MG \"Ready?\""),
         "Ready?",
         {"MG \"Ready?\"", "MG 11"},
         true,
         "",
         false},
        {"\":\" inside the text, serial",
         "serial",
         "MG \"TIME:\", 12",
         {{0, "TIME: 12.0000\r\n:"}},
         MarkerAnswer::Echo,
         false,
         command("MG \"TIME:\", 12"),
         "TIME: 12.0000",
         {"MG \"TIME:\", 12", "MG 11"},
         true,
         "",
         false},
        {"\"?\" ending the text, serial",
         "serial",
         "MG \"Ready?\"",
         {{0, "Ready?\r\n:"}},
         MarkerAnswer::Echo,
         false,
         command("MG \"Ready?\""),
         "Ready?",
         {"MG \"Ready?\"", "MG 11"},
         true,
         "",
         false},
        {"bytes behind the end of a reply",
         "",
         "MG 1",
         {{0, one + "junk"}},
         MarkerAnswer::Echo,
         false,
         command("MG 1"),
         "1.0000",
         {"MG 1", "MG 11"},
         true,
         "junk",
         true},
        {"bytes behind an error prompt",
         "",
         "XX",
         {{0, "?#%&junk::::"}},
         MarkerAnswer::Echo,
         false,
         command("XX"),
         "2010 ",
         {"XX", "TC1", "MG 11"},
         true,
         "#%&junk::::",
         true},
        // Plain bytes on a silent connection are the program's text (no "CW1" marks it).
        {"bytes behind an error prompt, in a later read, silent",
         "-s",
         "XX",
         {{0, "?"}, {30, "#%&junk::::"}},
         MarkerAnswer::Echo,
         false,
         command("XX"),
         "2010 ",
         {"XX", "MG 11"},
         true,
         "#%&junk::::",
         true},
        {"late reply with \">\" and a pause while settling",
         "",
         "MG 1",
         {{late, " IF (_TPX>"}, {late + 150, "1000)\r\n:"}},
         MarkerAnswer::Echo,
         false,
         command("MG 1"),
         "1011 ",
         {"MG 1", Marker, "MG 11"},
         false,
         "",
         false},
        {"\"$\" command after a timeout",
         "",
         "MG 1",
         {{late, one}},
         MarkerAnswer::Echo,
         false,
         [](Movra& m, const std::string&) {
             const std::string e = replyOf(m, "MG 1");
             replyOf(m, "MG 2", "$"); // whatever comes until its timeout is its answer
             return e;
         },
         "1011 ",
         {"MG 1", "MG 2", Marker, "MG 11"},
         false,
         "",
         false},
        {"firmware handshake answered late, image never acknowledged",
         "-l 600",
         "\x06\x05",
         {{21 * T / 10, ":"}}, // after the settle before the image, before the image goes out
         MarkerAnswer::Echo,
         false,
         firmware,
         "1011 ",
         {"\x06\x05", guard, ":00000001FF"},
         true,
         "",
         false},
    };

    QTemporaryDir dir;
    const std::string file = dir.filePath("new.hex").toStdString();
    std::ofstream(file, std::ios::binary) << ":00000001FF\r";
    // Serial rows each get their own line; the port names are set before any row runs.
    std::vector<std::unique_ptr<PtyPair>> lines(std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i)
        if (rows[i].options == "serial") {
            lines[i] = std::make_unique<PtyPair>();
            ASSERT_TRUE(lines[i]->ok());
            setenv(("MOVRA_SERIAL_COM" + std::to_string(40 + i)).c_str(),
                   lines[i]->endA().toLocal8Bit().constData(), 1);
        }

    // The rows run side by side: each has its own controller, and most of their time is waiting.
    auto runRow = [&](size_t index) {
        const Row& row = rows[index];
        SCOPED_TRACE(row.name);
        FakeController fake;
        fake.identifyAs("ZRC-4080", " 4, 52, 26, 36");
        for (int n = 11; n <= 14; ++n)
            fake.set("MG " + std::to_string(n), " " + std::to_string(n) + ".0000\r\n:");
        fake.set("DH?", " 1.0000\r\n:");
        const bool serial = row.options == "serial";
        if (row.options.find("-udp") != std::string::npos)
            fake.serveUdp();
        if (serial)
            fake.serveSerial(lines[index]->endB().toStdString());
        auto monitor = std::make_shared<std::atomic<bool>>(false);
        auto markers = std::make_shared<std::atomic<int>>(0);
        auto troubled = std::make_shared<std::atomic<bool>>(false);
        auto length = std::make_shared<std::atomic<int>>(0);
        fake.setHandler(
            [&row, &fake, monitor, markers, troubled, length](const std::string& line) -> std::string {
                if (*monitor)
                    return line == "\x12" ? "Boot Monitor\r\n>" : ">";
                if (isMarker(line)) {
                    const std::string echo = line.substr(4, line.size() - 5) + "\r\n:";
                    if ((*markers)++ > 0 || row.marker == MarkerAnswer::Echo)
                        return FakeController::useTable;
                    if (row.marker == MarkerAnswer::FirstLate)
                        fake.sendLater(echo, 3 * T / 2);
                    if (row.marker == MarkerAnswer::FirstRefusedLate)
                        fake.sendLater("?", 3 * T / 2);
                    return "";
                }
                if (line == row.trouble && !troubled->exchange(true)) {
                    if (row.monitorAfter)
                        *monitor = true;
                    for (const auto& [ms, bytes] : row.answer)
                        fake.sendLater(bytes == Record ? recordBytes(*length) : bytes, ms);
                    return "";
                }
                if (line.rfind("\x06\x05$", 0) == 0)
                    return ""; // the guard: the image after it is answered, unless the row fails it
                if (line == ":00000001FF" && row.result != "done")
                    return "";
                return FakeController::useTable;
            });

        // Opened with a generous timeout, unless the trouble happens while it opens.
        const int opening = row.trouble == "\x12\x16" ? T : 10 * T;
        const std::string options =
            "-t " + std::to_string(opening) + (serial || row.options.empty() ? "" : " " + row.options);
        const std::string address =
            serial ? "COM" + std::to_string(40 + index) + " 9600 " + options : fake.address(options);
        std::unique_ptr<Movra> opened;
        const std::string failed = errorOf([&] { opened = std::make_unique<Movra>(address); });
        ASSERT_TRUE(opened) << failed;
        Movra& m = *opened;
        m.timeout_ms = T;
        MovraPrivate* d = MovraPrivate::of(m);
        if (d->recordLength <= 0)
            d->recordLength = 40;
        *length = d->recordLength.load();
        MessagePoller poller(m);
        EXPECT_EQ(row.run(m, file).substr(0, row.result.size()), row.result);

        if (row.messageBeforeNext) {
            // The answer comes while no command is in flight: its message text is handed out then.
            EXPECT_TRUE(fake.waitUntilSent(20 * T));
            waitUntilNoEvents([&] { return poller.text().size() >= row.messages.size(); });
            EXPECT_EQ(poller.text(), row.messages);
        }
        // The next three commands: each its own reply or an honest timeout, none held back more
        // than one timeout besides its own.
        for (int n = 11; n <= 13; ++n) {
            const std::string c = "MG " + std::to_string(n);
            const auto start = Clock::now();
            const std::string r = replyOf(m, c);
            const auto took =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            if (row.monitorAfter) // the first may be held back while the library learns the monitor
                EXPECT_TRUE(r.substr(0, 5) == "3010 " || (n == 11 && honestTimeout(r))) << c << ": " << r;
            else
                EXPECT_TRUE(r == std::to_string(n) + ".0000" || honestTimeout(r)) << c << ": " << r;
            EXPECT_LE(took, 2 * T + Slack) << c;
        }

        // What was sent from the trouble on.
        const auto log = fake.log();
        const auto at = std::find(log.begin(), log.end(), row.trouble);
        EXPECT_NE(at, log.end());
        const size_t first = size_t(at - log.begin());
        for (size_t i = 0; i < row.sent.size() && first + i < log.size(); ++i) {
            const std::string& got = log[first + i];
            EXPECT_TRUE(row.sent[i] == Marker ? isMarker(got) : got == row.sent[i])
                << i << ": " << printable(got);
        }
        EXPECT_GE(log.size(), first + row.sent.size());
        if (row.quiet) {
            // No word of the library's own on a silent connection, nor inside a firmware download.
            for (size_t i = first; i < std::min(log.size(), first + row.sent.size()); ++i)
                EXPECT_FALSE(isMarker(log[i])) << i;
        }
        if (row.trouble == "\x12\x16") {
            const std::string c = m.connection();
            EXPECT_EQ(c.substr(std::min(c.size(), c.find(", "))), ", , 1234, IHA IHA") << c; // no model
        }

        // Once everything owed has come, every command gets its own reply. Once all of it is sent,
        // a window for the last bytes to cross and for the poller to read them.
        EXPECT_TRUE(fake.waitUntilSent(20 * T));
        std::this_thread::sleep_for(std::chrono::milliseconds(testtime::quietWindow(T / 2)));
        // Whose reply each command gets is checked here, not how soon it comes: a loaded machine
        // may take longer than the connection's timeout to carry a reply across a serial line.
        {
            QMutexLocker lock(d->mutex); // the poller's message() reads it
            m.timeout_ms = 30000;
        }
        if (row.monitorAfter) {
            EXPECT_EQ(replyOf(m, "\x12", ">"), "Boot Monitor");
        } else {
            EXPECT_EQ(replyOf(m, "MG 14"), "14.0000");
            EXPECT_EQ(replyOf(m, "MG 11"), "11.0000");
        }
        EXPECT_EQ(poller.stop() + m.message(0), row.messages);
    };
    // Qt's threads: the controller objects made on them leave no per-thread Qt data behind.
    // The C library reads the time zone at its first local time, without a lock the thread checker
    // sees: that happens here, before the rows' threads take their time stamps.
    (void)QTime::currentTime();
    std::vector<std::unique_ptr<QThread>> running;
    for (size_t i = 0; i < std::size(rows); ++i) {
        running.emplace_back(QThread::create(runRow, i));
        running.back()->start();
    }
    for (auto& t : running)
        t->wait();
}

} // namespace
