// The machine behind the simulator core, spoken to over a real TCP connection on loopback the way
// the marking engine does: command lines ended by CR, one ":" (or "?") per command.
#include "sim/MovraSim.h"
#include "sim/machine/SimMachine.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

namespace movrasim {
namespace {

class Connection {
public:
    explicit Connection(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~Connection() { ::close(fd_); }
    bool connected() const { return connected_; }

    // Sends one line and reads until every command of it is answered; the reply includes the
    // acknowledgements. Gives up after 20 s without a byte so that a broken build cannot hang.
    std::string exchange(const std::string& line) {
        const std::string out = line + "\r";
        if (::send(fd_, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size()))
            return "<send failed>";
        const size_t expected = static_cast<size_t>(std::count(line.begin(), line.end(), ';')) + 1;
        std::string reply;
        size_t acks = 0;
        while (acks < expected) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20000) <= 0)
                return reply + "<timeout>";
            char buf[512];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0)
                return reply + "<closed>";
            for (ssize_t i = 0; i < n; ++i)
                if (buf[i] == ':' || buf[i] == '?')
                    ++acks;
            reply.append(buf, static_cast<size_t>(n));
        }
        return reply;
    }
    // The reply of a single query without its line end and acknowledgement.
    std::string query(const std::string& command) {
        std::string r = exchange(command);
        if (!r.empty() && r.back() == ':')
            r.pop_back();
        while (!r.empty() && (r.back() == '\n' || r.back() == '\r'))
            r.pop_back();
        return r;
    }
    // Polls a flag the way the marking engine waits for motion to end.
    bool waitUntilZero(const std::string& command) {
        for (int i = 0; i < 2000; ++i) {
            if (std::stod(query(command)) == 0)
                return true;
            ::usleep(2000);
        }
        return false;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

class MachineLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        machine = std::make_shared<SimMachine>(MachineOptions{50.0, false});
        sim.addExtension(machine);
        port = sim.start("full36").command;
    }
    void TearDown() override { sim.stop(); }

    MovraSim sim;
    std::shared_ptr<SimMachine> machine;
    uint16_t port = 0;
};

TEST_F(MachineLoopback, MovesAndWaitsAnswerLikeTheController) {
    Connection c(port);
    ASSERT_TRUE(c.connected());
    EXPECT_EQ(c.exchange("MT -2,-2,-2,-2"), ":");
    EXPECT_EQ(c.exchange("SP 20000,20000,20000;AC 400000,400000,400000;DC 400000,400000,400000"), ":::");
    EXPECT_EQ(c.exchange("PA 10000,-5000,300"), ":");
    machine->setTimeScale(0); // hold the clock so that the move is certainly under way when asked
    EXPECT_EQ(c.exchange("BGXYZ"), ":");
    EXPECT_EQ(c.query("MG _BGX"), " 1.0000");
    EXPECT_EQ(c.query("MG _BGS"), " 0.0000");
    machine->setTimeScale(50);
    ASSERT_TRUE(c.waitUntilZero("MG _BGY"));
    ASSERT_TRUE(c.waitUntilZero("MG _BGX"));
    EXPECT_EQ(c.query("RPXYZW"), " 10000, -5000, 300, 0");
    EXPECT_EQ(c.query("TPXYZW"), " 10000, -5000, 300, 0");
    EXPECT_EQ(c.query("PA ?,?,?"), " 10000, -5000, 300");

    // "WT" holds its acknowledgement, and the rest of the line, until the time is over
    EXPECT_EQ(c.exchange("SB2;WT20;CB2;SB5"), "::::");
    EXPECT_EQ(machine->outputBits(), 0x10u);
    EXPECT_EQ(c.exchange("PR 2000;BGX;AMX"), ":::");
    EXPECT_FALSE(machine->moving(kAxisX));
    EXPECT_EQ(machine->position(kAxisX), 12000);
    EXPECT_EQ(c.exchange("MCXZ"), ":");
}

TEST_F(MachineLoopback, StreamedSegmentsDrainAndAFullBufferRefuses) {
    Connection c(port);
    ASSERT_TRUE(c.connected());
    EXPECT_EQ(c.exchange("GAW=N;DPW=0;GAW=S;GRW=0.5;SB1"), ":::::");
    EXPECT_EQ(c.exchange("CS;LM XY;VS 20000;VA 1000000;VD 1000000"), ":::::");
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(c.exchange("LI 30,40 <20000 >20000"), ":") << i;
    EXPECT_EQ(c.query("LM?"), " 0");
    EXPECT_EQ(c.exchange("LI 30,40"), "?");
    EXPECT_EQ(c.query("TC1"), "56 Segment buffer full");
    EXPECT_EQ(c.exchange("LE;BGS"), "::");
    ASSERT_TRUE(c.waitUntilZero("MG _BGS"));
    EXPECT_EQ(c.query("LM?"), " 512");
    EXPECT_EQ(c.query("RPXYZW"), " 15360, 20480, 0, 12800");
    EXPECT_EQ(machine->laserPulseCount(), 12800);
    EXPECT_EQ(machine->underrunCount(), 0);
    EXPECT_EQ(machine->segmentsDone(), 512);
}

// The tuner's view: gains written and read back, a step of the reference, the following error
// that the core reads from the machine's live values.
TEST_F(MachineLoopback, ServoLoopAnswersTheTuner) {
    Connection c(port);
    ASSERT_TRUE(c.connected());
    EXPECT_EQ(c.exchange("KDA=64;KPA=6;KIA=0"), ":::");
    EXPECT_EQ(c.query("KDA=?"), " 64.0000");
    EXPECT_EQ(c.query("MG_MOA"), " 0.0000");
    machine->setTimeScale(0);
    EXPECT_EQ(c.exchange("JGA=0;BGA;IPA=100"), ":::");
    EXPECT_EQ(c.query("MG _TEA"), " 100.0000");
    EXPECT_EQ(c.query("MG _BGA"), " 1.0000");
    machine->setTimeScale(50);
    ASSERT_TRUE(c.waitUntilZero("MG _TEA"));
    EXPECT_EQ(c.query("TPA"), " 100");
    EXPECT_EQ(c.exchange("STA"), ":");
    ASSERT_TRUE(c.waitUntilZero("MG _BGA"));
}

} // namespace
} // namespace movrasim
