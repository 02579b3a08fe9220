// The discovery answer: a CR to the controllers' group is answered like an empty command on the UDP
// command channel, and "IHS=>-1" releases the handle it took. The multicast case runs in a network
// namespace of its own (the test re-runs itself under "unshare -rn"), so nothing leaves this machine.
#include "platform/testing/PrivateNetwork.h"
#include "platform/testing/TestChild.h"
#include "platform/testing/WaitUntil.h"
#include "sim/MovraSim.h"
#include "sim/tests/support/SimClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

using namespace movrasim;
using simtest::SimClient;

namespace {

// readlink() adds no terminating null, so the string is built from the returned length. A failure
// gives an empty string.
std::string selfPath() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

TEST(Discovery, AnswersACarriageReturnOnTheAddressTheTestChooses) {
    MovraSim sim;
    sim.start("full36");
    // Port 0 lets the system choose a free port, which the call returns; the test needs no
    // privileges and cannot clash with a port in use.
    const uint16_t port = sim.startDiscovery("127.0.0.1", 0);
    SimClient probe(SimClient::Kind::Udp, port);
    probe.send("\r");
    const std::string reply = probe.readDatagram();
    ASSERT_FALSE(reply.empty());
    // A set top bit marks unsolicited text on the command channel, so a plain reply must have it
    // clear; ":" is 0x3A.
    EXPECT_LT(uint8_t(reply[0]), 0x80);
    EXPECT_EQ(reply, ":");
    int handles = 0;
    // Adds 1 for each open discovery client that holds a handle; the single probe must account for
    // exactly one.
    for (auto& c : sim.clients())
        handles += c.kind == ClientKind::Discovery && c.open && c.handle != 0;
    EXPECT_EQ(handles, 1);
    probe.send("IHS=>-1\r");
    EXPECT_EQ(probe.readDatagram(), ":");
    handles = 0;
    // This count leaves out the handle test and so asks for more: the discovery client itself must
    // no longer be open.
    for (auto& c : sim.clients())
        handles += c.kind == ClientKind::Discovery && c.open;
    EXPECT_EQ(handles, 0);
}

// Runs only inside the namespace that the next test makes.
TEST(Discovery, InsideNamespaceAnswersOnTheMulticastGroup) {
    // Only the parent test sets this variable. In an ordinary run the fixed port and the multicast
    // traffic would touch the real network.
    if (!std::getenv("MOVRASIM_IN_NETNS"))
        GTEST_SKIP() << "runs inside its own network namespace only";
    // A new network namespace starts with its loopback interface down, so this has to succeed
    // before the sockets below can exchange anything.
    ASSERT_TRUE(testing_network::LoopbackMulticast());
    MovraSim sim;
    sim.start("full36");
    // Port 23 is normally reserved for privileged processes; "unshare -r" maps the user to root
    // inside the namespace, which permits the bind.
    ASSERT_EQ(sim.startDiscovery("0.0.0.0", 23, "239.255.19.56", "127.0.0.1"), 23);

    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(50000);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    in_addr iface{};
    inet_pton(AF_INET, "127.0.0.1", &iface);
    // Sends the group datagram out through loopback, as the namespace has no other interface or
    // route to carry it.
    ASSERT_EQ(setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof iface), 0);
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(23);
    inet_pton(AF_INET, "239.255.19.56", &group.sin_addr);
    ASSERT_EQ(::sendto(fd, "\r", 1, 0, reinterpret_cast<sockaddr*>(&group), sizeof group), 1);
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, SimClient::WaitMs), 1);
    char buf[256];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(buf[0], ':');
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    // The answer must come from the controller's own address, not the group's, since that is how a
    // host learns where to connect.
    EXPECT_STREQ(text, "127.0.0.1");
    ::sendto(fd, "IHS=>-1\r", 8, 0, reinterpret_cast<sockaddr*>(&group), sizeof group);
    ::close(fd);
}

TEST(Discovery, MulticastInAPrivateNetworkNamespace) {
    // Stops the recursion: the child has the variable set and must not launch another child.
    if (std::getenv("MOVRASIM_IN_NETNS"))
        GTEST_SKIP();
    // A trial run with "true" finds out whether unshare exists and is permitted here, so that a
    // restricted machine skips the test and does not fail it.
    if (TestChild::Run({"unshare", "-rn", "true"}) != 0)
        GTEST_SKIP() << "no user and network namespaces here";
    TestChild::Setup inside;
    // Without the variable the inner test would skip itself, and a skipped run also exits with 0,
    // so nothing would have been checked.
    inside.env = {"MOVRASIM_IN_NETNS=1"};
    EXPECT_EQ(TestChild::Run({"unshare", "-rn", selfPath(),
                              "--gtest_filter=Discovery.InsideNamespaceAnswersOnTheMulticastGroup"},
                             inside),
              0);
}

} // namespace

namespace {

// The host side of an address assignment, as far as a test needs it: take one request, answer it.
TEST(AddressRequest, RequestCarriesTheMarkAndAnAnswerAssignsTheAddress) {
    MovraSim sim;
    sim.start("full36");
    int server = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The bind leaves the port at 0 for the system to choose; getsockname() then stores the real
    // one in at, from which each request takes its destination.
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    socklen_t len = sizeof at;
    getsockname(server, reinterpret_cast<sockaddr*>(&at), &len);

    // The option is expected at byte 240 of the request. Byte 242 must be 1 for option 53 and 0
    // for the other two.
    struct Case {
        uint8_t option;
        uint8_t at242;
    } cases[] = {{0x80, 0}, {0, 0}, {53, 1}};
    for (const auto& k : cases) {
        const uint16_t replyPort =
            sim.sendAddressRequest("127.0.0.1", ntohs(at.sin_port), 8, 0x1234, k.option);
        unsigned char req[1024];
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        pollfd p{server, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, SimClient::WaitMs), 1);
        ssize_t n = ::recvfrom(server, req, sizeof req, 0, reinterpret_cast<sockaddr*>(&from), &fl);
        ASSERT_EQ(n, 300);
        EXPECT_EQ(req[0], 1);
        EXPECT_EQ(req[4], 0x4C);
        EXPECT_EQ(req[5], 8);
        // The 16-bit value travels high byte first: 0x12 in byte 6 and 0x34 in byte 7.
        EXPECT_EQ((req[6] << 8) | req[7], 0x1234);
        EXPECT_EQ(req[240], k.option);
        EXPECT_EQ(req[242], k.at242);
        EXPECT_EQ(ntohs(from.sin_port), replyPort);

        // Turns the request into its answer in place, so the other fields, 0x1234 among them, go
        // back unchanged. Byte 0 goes from 1 to 2, the address fills bytes 16 to 19, and clearing
        // 60 bytes from 240 reaches the end of the 300.
        req[0] = 2;
        const unsigned char address[4] = {10, 0, 0, 7};
        std::memcpy(req + 16, address, 4);
        std::memset(req + 240, 0, 60);
        ::sendto(server, req, 300, 0, reinterpret_cast<sockaddr*>(&from), fl);
        waitUntilNoEvents([&] { return !sim.assignedAddress().empty(); });
        EXPECT_EQ(sim.assignedAddress(), "10.0.0.7");
    }
    ::close(server);
}

} // namespace
