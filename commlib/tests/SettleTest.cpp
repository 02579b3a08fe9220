// A reply that comes after its exchange timed out, whatever the controller makes of the library's
// markers, on TCP, UDP and a serial line: every later command gets its own reply or an honest
// error while the controller is silent, the stream settles within the few timeouts the trouble
// lasts, and message() hands out only the controller's own text.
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

#include <QMutexLocker>
#include <QThread>
#include <QTime>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// The connection's timeout; every time of the rows is a multiple of it.
const int T = testtime::scaled(400);

bool isTextMarker(const std::string& line) {
    return line.rfind("MG \"SYNC", 0) == 0;
}

std::string replyOf(Movra& m, const std::string& command) {
    std::string reply;
    const std::string e = errorOf([&] { reply = m.command(command); });
    return e.empty() ? reply : e;
}

// The command was not sent while the controller was silent, or went out and got no answer.
bool honestError(const std::string& e) {
    return (e.rfind("1010 ", 0) == 0 && e.find("was not sent") != std::string::npos) ||
           (e.rfind("1011 ", 0) == 0 && e.find("took longer than") != std::string::npos);
}

// How the controller answers the text marker `MG "SYNC…"`.
enum class Marker { AsSent, Number, TextAround, Echoed, NoneAtFirst };

struct Row {
    const char* name;
    Marker marker;
    int lateMs;            // when the answer to "MG 1" comes, after it went out (-1: at once)
    std::string lateReply; // that answer
    bool flood = false;    // 3,000,000 bytes of "SYNC" text come ahead of it
    bool silent = false;
    bool duplicated = false; // the answer to "MG 1" comes twice (datagrams only)
    int settledBy = 1;       // the command after the trouble from which every one gets its reply
};

enum class Link { Tcp, Udp, Serial };

const char* nameOf(Link l) {
    return l == Link::Tcp ? "TCP" : l == Link::Udp ? "UDP" : "RS-232";
}

void runRow(const Row& row, Link link, const std::string& serialName, PtyPair* line) {
    SCOPED_TRACE(std::string(row.name) + ", " + nameOf(link));
    FakeController fake;
    fake.identifyAs("ZRC-4080", " 4, 52, 26, 36");
    if (link == Link::Udp)
        fake.serveUdp();
    if (link == Link::Serial)
        fake.serveSerial(line->endB().toStdString());
    std::atomic<bool> troubled{false};
    std::atomic<long long> troubleAt{0};
    auto sinceTrouble = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
                   .count() -
               troubleAt.load();
    };
    fake.setHandler([&](const std::string& l) -> std::string {
        if (isTextMarker(l)) {
            const std::string text = l.substr(4, l.size() - 5);
            switch (row.marker) {
            case Marker::AsSent:
                return FakeController::useTable;
            case Marker::Number:
                return " 0.0000\r\n:";
            case Marker::TextAround:
                return "x: " + text + " :y\r\n:";
            case Marker::Echoed:
                return l + "\r" + text + "\r\n:";
            case Marker::NoneAtFirst:
                return sinceTrouble() < 4 * T ? "" : FakeController::useTable;
            }
        }
        if (row.marker == Marker::NoneAtFirst && l.rfind("MG ", 0) == 0 && l.size() == 10 &&
            sinceTrouble() < 4 * T)
            return ""; // the marker of numbers goes unanswered as well
        if (l == "MG 1" && !troubled.exchange(true)) {
            troubleAt = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
                            .count();
            if (row.lateMs < 0) {
                if (row.duplicated)
                    fake.sendLater(row.lateReply, T / 4); // the same datagram once more
                return row.lateReply;
            }
            if (row.flood) {
                std::string piece; // a datagram's worth
                for (int i = 0; i < 15000; ++i)
                    piece += "SYNC";
                for (int i = 0; i < 50; ++i)
                    fake.sendLater(piece, row.lateMs);
            }
            fake.sendLater(row.lateReply, row.lateMs);
            return "";
        }
        return FakeController::useTable;
    });

    std::string options = "-t " + std::to_string(10 * T) + (row.silent ? " -s" : "");
    if (link == Link::Udp)
        options += " -udp";
    if (const char* trail = std::getenv("MOVRA_SETTLE_TRAIL")) { // the debug trails of a run looked into
        std::string name = std::string(row.name) + "." + nameOf(link);
        std::replace_if(
            name.begin(), name.end(),
            [](char c) { return !std::isalnum(static_cast<unsigned char>(c)) && c != '.'; }, '-');
        options += " -d " + std::string(trail) + "." + name;
    }
    const std::string address =
        link == Link::Serial ? serialName + " 9600 " + options : fake.address(options);
    std::unique_ptr<Movra> opened;
    const std::string failed = errorOf([&] { opened = std::make_unique<Movra>(address); });
    ASSERT_TRUE(opened) << failed;
    Movra& m = *opened;
    MovraPrivate* d = MovraPrivate::of(m);
    {
        QMutexLocker lock(d->mutex);
        m.timeout_ms = T;
    }
    MessagePoller poller(m);

    const std::string trouble = replyOf(m, "MG 1");
    if (row.lateMs < 0)
        EXPECT_EQ(trouble, "1.0000");
    else
        EXPECT_EQ(trouble.substr(0, 5), "1011 ") << trouble;
    if (row.duplicated) {
        // The duplicate comes while no command is in flight.
        EXPECT_TRUE(fake.waitUntilSent(60 * T));
        std::this_thread::sleep_for(std::chrono::milliseconds(testtime::quietWindow(T / 2)));
    }
    // The next commands: each its own reply or an honest error; none refused once settled.
    for (int n = 11; n <= 16; ++n) {
        const std::string c = "MG " + std::to_string(n);
        const std::string r = replyOf(m, c);
        const std::string own = std::to_string(n) + ".0000";
        if (n - 10 >= row.settledBy)
            EXPECT_EQ(r, own) << c;
        else
            EXPECT_TRUE(r == own || honestError(r)) << c << ": " << r.substr(0, 200);
    }

    // Once everything owed has come, every command gets its own reply.
    EXPECT_TRUE(fake.waitUntilSent(60 * T));
    std::this_thread::sleep_for(std::chrono::milliseconds(testtime::quietWindow(T / 2)));
    {
        QMutexLocker lock(d->mutex); // the poller's message() reads it
        m.timeout_ms = 30000;
    }
    EXPECT_EQ(replyOf(m, "MG 21"), "21.0000");
    EXPECT_EQ(replyOf(m, "MG 22;MG 23"), "22.0000\r\n: 23.0000");
    const std::string messages = poller.stop() + m.message(0);
    EXPECT_EQ(messages, "") << messages.substr(0, 300);
}

TEST(Settle, EveryCommandGetsItsOwnReplyAndMessagesHoldNoMarker) {
    EnsureCoreApplication("commlib_SettleTest");
    const std::string one = " 1.0000\r\n:";
    const Row rows[] = {
        // settles in the third window after the timeout
        {"late reply past the wait", Marker::AsSent, 7 * T / 2, one, false, false, false, 4},
        {"marker-like text in a late reply", Marker::AsSent, 3 * T / 2,
         "SYNC123456N1 a:b\r\nSYNC123456N2:\r\n" + one, false, false, false, 2},
        {"marker answered with a number", Marker::Number, 3 * T / 2, one, false, false, false, 2},
        {"marker answered with text around it", Marker::TextAround, 3 * T / 2, one, false, false, false, 2},
        {"marker echoed", Marker::Echoed, 3 * T / 2, one, false, false, false, 2},
        {"markers unanswered for a while", Marker::NoneAtFirst, 3 * T / 2, one, false, false, false, 6},
        {"flood after the wait", Marker::AsSent, 5 * T / 2, one, true, false, false, 6},
        {"silent connection, very late reply", Marker::AsSent, 5 * T, one, false, true, false, 5},
        {"duplicated datagram", Marker::AsSent, -1, one, false, false, true, 1},
    };
    struct Run {
        const Row* row;
        Link link;
    };
    std::vector<Run> runs;
    for (const Row& r : rows)
        for (Link l : {Link::Tcp, Link::Udp, Link::Serial}) {
            if ((r.duplicated && l != Link::Udp) || (r.flood && l == Link::Serial))
                continue; // a duplicate is a datagram's; a serial line carries no flood in time
            runs.push_back({&r, l});
        }
    // Serial runs each get their own line; the port names are set before any run starts.
    std::vector<std::unique_ptr<PtyPair>> lines(runs.size());
    for (size_t i = 0; i < runs.size(); ++i)
        if (runs[i].link == Link::Serial) {
            lines[i] = std::make_unique<PtyPair>();
            ASSERT_TRUE(lines[i]->ok());
            setenv(("MOVRA_SERIAL_COM" + std::to_string(60 + i)).c_str(),
                   lines[i]->endA().toLocal8Bit().constData(), 1);
        }
    // The C library reads the time zone at its first local time, without a lock the thread checker
    // sees: that happens here, before the runs' threads take their time stamps.
    (void)QTime::currentTime();
    std::vector<std::unique_ptr<QThread>> running;
    for (size_t i = 0; i < runs.size(); ++i) {
        running.emplace_back(QThread::create(
            [&, i] { runRow(*runs[i].row, runs[i].link, "COM" + std::to_string(60 + i), lines[i].get()); }));
        running.back()->start();
    }
    for (auto& t : running)
        t->wait();
}

} // namespace
