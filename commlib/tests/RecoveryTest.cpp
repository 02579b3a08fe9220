// After a timeout the library recovers: the next command reaches the wire within one timeout and
// gets its own reply, and nothing of the library's own traffic reaches the caller, whatever the
// controller does with the late reply and with the marker that settles it.
#include "commlib/Movra.h"
#include "commlib/MovraPrivate.h"
#include "commlib/tests/support/ErrorOf.h"
#include "commlib/tests/support/FakeController.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QThread>
#include <QTime>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int T = 1000;                // the connection's timeout: every reply not meant late comes within it
constexpr int Late = T * 3 / 2;        // a reply that comes after it, halfway through the next timeout
constexpr int Never = -1;              // a reply that never comes
constexpr int Slack = T;               // scheduling allowance on a busy machine
const std::string Marker = "<marker>"; // stands for any marker line in an expected log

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

// Everything message(0) hands out while the row runs, polled as the terminal does.
class MessagePoller {
public:
    explicit MessagePoller(Movra& m)
        : m_thread([this, &m] {
              while (!m_stop) {
                  const std::string text = m.message(0);
                  if (!text.empty()) {
                      std::lock_guard<std::mutex> lock(m_lock);
                      m_text += text;
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          }) {}
    ~MessagePoller() { stop(); }
    std::string stop() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        std::lock_guard<std::mutex> lock(m_lock);
        return m_text;
    }

private:
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::string m_text;
    std::thread m_thread;
};

TEST(Recovery, NextCommandGoesOutWithinOneTimeoutAndGetsItsOwnReply) {
    enum class MarkerAnswer { Echo, Never, Late };
    struct Row {
        const char* name;
        std::string options;
        std::string trouble;      // the line whose reply is late or never comes
        std::string troubleReply; // what it answers when it does
        int troubleDelay;         // Late or Never
        MarkerAnswer marker;
        bool monitorAfter; // the controller is in its boot monitor after the trouble
        // Makes the trouble happen (empty: it happens while the object opens) and then sends the
        // next command, returning its result or error.
        std::function<std::string(Movra&, const std::string& firmware)> run;
        std::string expected;          // what run returns
        std::vector<std::string> sent; // the log from the trouble on
    };
    auto commandAfterTimeout = [](const std::string& next, const std::string& ack = ":") {
        return [next, ack](Movra& m, const std::string&) {
            const std::string e = errorOf([&] { m.command("MG 1"); });
            EXPECT_EQ(e.substr(0, 5), "1011 ") << e;
            return replyOf(m, next, ack);
        };
    };
    auto firmware = [](Movra& m, const std::string& file) {
        const std::string e = errorOf([&] { m.firmwareDownloadFile(file); });
        return e.empty() ? std::string("done") : e;
    };
    auto opened = [](Movra& m, const std::string&) { return MovraPrivate::of(m)->modelText; };
    const std::string guard = "\x06\x05$5A3C,$C3A5";
    const std::string tail = ", 1234, IHA IHA"; // no model, serial number, handle report, matched handle

    const Row rows[] = {
        {"controller answers the marker",
         "",
         "MG 1",
         " 1.0000\r\n:",
         Never,
         MarkerAnswer::Echo,
         false,
         commandAfterTimeout("MG 3"),
         "3.0000",
         {"MG 1", Marker, "MG 3"}},
        {"marker never answered, late reply",
         "",
         "MG 1",
         " 1.0000\r\n:",
         Late,
         MarkerAnswer::Never,
         false,
         commandAfterTimeout("MG 3"),
         "3.0000",
         {"MG 1", Marker, "MG 3"}},
        {"marker answered late",
         "",
         "MG 1",
         " 1.0000\r\n:",
         Never,
         MarkerAnswer::Late,
         false,
         commandAfterTimeout("MG 3"),
         "3.0000",
         {"MG 1", Marker, "MG 3"}},
        {"returns in its boot monitor",
         "",
         "MG 1",
         "",
         Never,
         MarkerAnswer::Echo,
         true,
         commandAfterTimeout("\x12", ">"),
         "Boot Monitor",
         {"MG 1", Marker, "\x12"}},
        {"silent connection",
         "-s",
         "MG 1",
         " 1.0000\r\n:",
         Late,
         MarkerAnswer::Echo,
         false,
         commandAfterTimeout("MG 3"),
         "3.0000",
         {"MG 1", "MG 3"}},
        {"UDP",
         "-udp",
         "MG 1",
         " 1.0000\r\n:",
         Late,
         MarkerAnswer::Echo,
         false,
         commandAfterTimeout("MG 3"),
         "3.0000",
         {"MG 1", Marker, "MG 3"}},
        {"firmware handshake answered late",
         "-l 400",
         "\x06\x05",
         ":",
         Late,
         MarkerAnswer::Echo,
         false,
         firmware,
         "done",
         {"\x06\x05", guard, ":00000001FF"}},
        {"firmware handshake never answered",
         "-l 400",
         "\x06\x05",
         ":",
         Never,
         MarkerAnswer::Echo,
         false,
         firmware,
         "done",
         {"\x06\x05", guard, ":00000001FF"}},
        {"identification question times out",
         "",
         "\x12\x16",
         "ZRC-4080:",
         Late,
         MarkerAnswer::Echo,
         false,
         opened,
         "",
         {"\x12\x16", Marker, "MG_BN{Z10}"}},
    };

    QTemporaryDir dir;
    const std::string file = dir.filePath("new.hex").toStdString();
    std::ofstream(file, std::ios::binary) << ":00000001FF\r";

    // The rows run side by side: each has its own controller, and most of their time is waiting.
    auto runRow = [&](const Row& row) {
        SCOPED_TRACE(row.name);
        FakeController fake;
        fake.identifyAs("ZRC-4080", " 4, 52, 26, 36");
        fake.set("MG 2", " 2.0000\r\n:");
        fake.set("MG 3", " 3.0000\r\n:");
        fake.set("DH?", " 1.0000\r\n:");
        if (row.options.find("-udp") != std::string::npos)
            fake.serveUdp();
        auto monitor = std::make_shared<std::atomic<bool>>(false);
        fake.setHandler([&row, &fake, monitor](const std::string& line) -> std::string {
            if (*monitor)
                return line == "\x12" ? "Boot Monitor\r\n>" : ">";
            if (isMarker(line)) {
                if (row.marker == MarkerAnswer::Never)
                    return "";
                if (row.marker == MarkerAnswer::Late) {
                    fake.sendLater(line.substr(4, line.size() - 5) + "\r\n:", Late);
                    return "";
                }
                return FakeController::useTable;
            }
            if (line == row.trouble) {
                if (row.monitorAfter)
                    *monitor = true;
                if (row.troubleDelay != Never)
                    fake.sendLater(row.troubleReply, row.troubleDelay);
                return "";
            }
            if (line.rfind("\x06\x05$", 0) == 0)
                return ""; // the guard: the image after it is answered
            return FakeController::useTable;
        });

        const std::string address =
            fake.address("-t " + std::to_string(T) + (row.options.empty() ? "" : " " + row.options));
        Movra m(address);
        MessagePoller poller(m);
        EXPECT_EQ(row.run(m, file), row.expected);

        // What was sent from the trouble on, and how soon the line after it went out: the
        // trouble's own timeout and at most one more.
        const auto log = fake.log();
        const auto times = fake.logTimes();
        const auto at = std::find(log.begin(), log.end(), row.trouble);
        EXPECT_NE(at, log.end());
        const size_t first = size_t(at - log.begin());
        EXPECT_GE(log.size(), first + row.sent.size());
        if (log.size() < first + row.sent.size())
            return;
        for (size_t i = 0; i < row.sent.size(); ++i) {
            const std::string& got = log[first + i];
            EXPECT_TRUE(row.sent[i] == Marker ? isMarker(got) : got == row.sent[i])
                << i << ": " << printable(got);
        }
        size_t next = first + 1;
        while (next + 1 < first + row.sent.size() && row.sent[next - first] == Marker)
            ++next;
        EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(times[next] - times[first]).count(),
                  2 * T + Slack);
        if (row.options.find("-s") != std::string::npos || row.trouble == "\x06\x05") {
            // No word of the library's own on a silent connection, nor inside a firmware download.
            for (size_t i = first; i <= next; ++i)
                EXPECT_FALSE(isMarker(log[i])) << i;
        }
        if (row.trouble == "\x12\x16") {
            const std::string c = m.connection();
            EXPECT_EQ(c.substr(std::min(c.size(), c.find(", "))), ", " + tail) << c;
        }

        // Every later command gets its own reply (the monitor answers every line with its prompt).
        if (row.monitorAfter) {
            EXPECT_EQ(replyOf(m, "MG 2").substr(0, 5), "3010 ");
        } else {
            EXPECT_EQ(replyOf(m, "MG 2"), "2.0000");
            EXPECT_EQ(replyOf(m, "MG 3"), "3.0000");
        }
        // Give whatever is still due the time to come, then nothing of it may have been handed out.
        std::this_thread::sleep_for(std::chrono::milliseconds(Late));
        if (!row.monitorAfter) {
            EXPECT_EQ(replyOf(m, "MG 2"), "2.0000");
        }
        EXPECT_EQ(poller.stop() + m.message(0), "");
    };
    // Qt's threads: the controller objects made on them leave no per-thread Qt data behind.
    // The C library reads the time zone at its first local time, without a lock the thread checker
    // sees: that happens here, before the rows' threads take their time stamps.
    (void)QTime::currentTime();
    std::vector<std::unique_ptr<QThread>> running;
    for (const Row& row : rows) {
        running.emplace_back(QThread::create(runRow, std::cref(row)));
        running.back()->start();
    }
    for (auto& t : running)
        t->wait();
}

} // namespace
