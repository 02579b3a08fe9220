// The movrasim program: a free port is chosen and printed, the model option picks the family.
#include "platform/testing/TestChild.h"
#include "platform/testing/WaitUntil.h"
#include "sim/tests/support/SimClient.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/StdRegex.h"
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using simtest::SimClient;
using simtest::value;

namespace {

// movrasim started with some options: its command port (0 when it printed none) and what it
// printed up to its data port's line.
struct Running {
    std::unique_ptr<TestChild> child = std::make_unique<TestChild>();
    int out = -1;
    int port = 0;
    std::string text;
    Running() = default;
    Running(Running&& o) noexcept
        : child(std::move(o.child)), out(std::exchange(o.out, -1)), port(o.port), text(std::move(o.text)) {}
    ~Running() {
        if (out >= 0)
            ::close(out);
    }
};

Running launch(const std::vector<std::string>& args) {
    Running r;
    int out[2];
    if (::pipe(out) != 0)
        return r;
    std::vector<std::string> argv{MOVRASIM_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    TestChild::Setup setup;
    setup.out = out[1];
    const bool started = r.child->Start(argv, setup);
    ::close(out[1]);
    r.out = out[0];
    if (!started)
        return r;
    std::smatch m;
    static const std::regex data("movrasim data port (\\d+)\n");
    while (!std::regex_search(r.text, m, data)) {
        pollfd p{r.out, POLLIN, 0};
        if (::poll(&p, 1, SimClient::WaitMs) != 1)
            break;
        char buf[256];
        ssize_t n = ::read(r.out, buf, sizeof buf);
        if (n <= 0)
            break;
        r.text.append(buf, size_t(n));
    }
    static const std::regex listening("movrasim listening on 127\\.0\\.0\\.1 port (\\d+)\n");
    if (std::regex_search(r.text, m, listening))
        r.port = std::stoi(m[1]);
    return r;
}

// Ends it; true when it exited cleanly.
bool finish(Running& r) {
    return r.child->Signal(SIGTERM, SimClient::WaitMs) && r.child->ExitCode() == 0;
}

TEST(MovrasimProgram, PrintsItsPortAndServesTheChosenModel) {
    // a data port of its own: the fixed spare ports stay free for the case below
    Running sim = launch({"--model", "compact", "--port", "0", "--data-port", "0"});
    const int port = sim.port;
    ASSERT_GT(port, 0) << sim.text;
    {
        SimClient c(SimClient::Kind::Tcp, uint16_t(port));
        EXPECT_EQ(value(c.command("\x12\x16")), "ZRCKL40 Rev 1.0c");
        EXPECT_EQ(value(c.command("QZ")), "4, 18, 16, 36");
    }
    EXPECT_TRUE(finish(sim));
}

// Whether process `pid` holds a UDP socket bound to `port`: its sockets' inodes against the
// kernel's table of UDP sockets.
bool holdsUdpPort(pid_t pid, int port) {
    std::set<std::string> inodes;
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        if (target.rfind("socket:[", 0) == 0)
            inodes.insert(target.substr(8, target.size() - 9));
    }
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
            inode;
        const size_t colon = local.find(':');
        if (colon != std::string::npos && std::stoi(local.substr(colon + 1), nullptr, 16) == port &&
            inodes.count(inode))
            return true;
    }
    return false;
}

// A host opened without a data port option sends from its data socket to 60000 to 60007 (60007 with
// every unsolicited channel on); the program started with neither --data-port nor a model serves
// that port, so the host finds its handle, routes messages to it and gets a program's "MG" text.
TEST(MovrasimProgram, HostWithoutDataPortOptionGetsProgramMessages) {
    {
        // Another process holding the port makes the case impossible to check here; one that
        // another test started is given some time to end.
        const bool free = waitUntilNoEvents(
            [] {
                const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_port = htons(60007);
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                const bool bound = ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
                ::close(probe);
                return bound;
            },
            std::chrono::seconds(15));
        if (!free)
            GTEST_SKIP() << "port 60007 is in use";
    }
    Running sim = launch({"--port", "0"});
    ASSERT_GT(sim.port, 0) << sim.text;
    {
        SimClient host(SimClient::Kind::Tcp, uint16_t(sim.port));
        SimClient data(SimClient::Kind::Udp, 60007);
        data.send("\n");
        // The datagram and the queries travel apart: the handle shows once the simulator read it.
        char handle = 0;
        waitUntilNoEvents(
            [&] {
                for (char h = 'A'; h <= 'H' && !handle; ++h)
                    if (value(host.command(std::string("MG_IH") + h + "1{Z10}")) ==
                        std::to_string(data.localPort()))
                        handle = h;
                return handle != 0;
            },
            std::chrono::seconds(10));
        if (!handle && !holdsUdpPort(sim.child->Pid(), 60007))
            GTEST_SKIP() << "port 60007 went to another process after the check";
        ASSERT_NE(handle, 0);
        EXPECT_EQ(host.command(std::string("CF") + handle), ":");
        host.send("DL\r#STEP\rKPA=40;KDA=200;KIA=0\rSHA\rPRA=2000;BGA;AMA\rWT 200\rPRA=-2000;BGA;AMA\r"
                  "MG \"step done, TP=\", _TPA\rEN\r\\");
        ASSERT_EQ(host.readAcks(1), ":");
        EXPECT_EQ(host.command("XQ #STEP"), ":");
        EXPECT_EQ(data.readDatagram().rfind("step done, TP=", 0), 0u);
        EXPECT_EQ(value(host.command("TC1")), "0");
    }
    EXPECT_TRUE(finish(sim));
}

} // namespace
