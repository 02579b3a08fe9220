// Controller discovery. Probing sends multicast on every local IPv4 address, so this program runs
// its tests inside a network namespace of its own (it re-executes itself under "unshare -rn"),
// where only the loopback interface exists; without one the tests are skipped.
#include "sim/MovraSim.h"

#include "commlib/Discovery.h"
#include "commlib/Movra.h"
#include "platform/testing/PtyPair.h"
#include "platform/testing/WaitUntil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/testing/PrivateNetwork.h"
#include <thread>
#include <vector>

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

namespace {

const char* const NamespaceFlag = "MOVRA_DISCOVERY_NETNS";
bool g_inNamespace = false;

#define REQUIRE_OWN_NETWORK()                                                                                \
    if (!g_inNamespace)                                                                                      \
    GTEST_SKIP() << "needs a network namespace of its own (unshare -rn)"

sockaddr_in endpoint(const char* address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

int udpSocket(const char* address, uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in at = endpoint(address, port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A peer on the group that answers each probe with what other hosts might send: an empty
// datagram (from 127.0.0.2), record data with the top bit set (127.0.0.3), ordinary text twice
// (127.0.0.4), and a second answer from the simulator's own address. It keeps what it received.
class GroupPeer {
public:
    GroupPeer() {
        m_fd = udpSocket("0.0.0.0", 23);
        ip_mreq req{};
        inet_pton(AF_INET, "239.255.19.56", &req.imr_multiaddr);
        inet_pton(AF_INET, "127.0.0.1", &req.imr_interface);
        m_ok = m_fd >= 0 && setsockopt(m_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &req, sizeof req) == 0;
        m_thread = std::thread([this] { run(); });
    }
    ~GroupPeer() {
        m_stop = true;
        m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool ok() const { return m_ok; }
    // What arrived once `count` datagrams are in (the release text may still be on its way).
    std::vector<std::string> received(size_t count) const {
        waitUntilNoEvents([&] { return size() >= count; });
        std::lock_guard<std::mutex> lock(m_lock);
        return m_received;
    }
    size_t size() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_received.size();
    }

private:
    void run() {
        const int empty = udpSocket("127.0.0.2", 0), record = udpSocket("127.0.0.3", 0),
                  text = udpSocket("127.0.0.4", 0), again = udpSocket("127.0.0.1", 0);
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            char buf[512];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0)
                continue;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                m_received.emplace_back(buf, size_t(n));
            }
            if (std::string(buf, size_t(n)) != "\r")
                continue;
            auto answer = [&](int fd, const std::string& bytes) {
                ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
            };
            answer(empty, "");
            answer(record, std::string("\x80\x01\x10\x00", 4));
            answer(text, "hello\r\n");
            answer(text, "hello again\r\n");
            answer(again, ":");
        }
        for (int fd : {empty, record, text, again})
            ::close(fd);
    }

    int m_fd = -1;
    bool m_ok = false;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_lock;
    std::vector<std::string> m_received;
    std::thread m_thread;
};

// The simulated controller answering on the group, as a controller on this host would.
struct GroupController {
    GroupController() {
        sim.start("full36");
        sim.startDiscovery("0.0.0.0", 23, "239.255.19.56", "127.0.0.1");
    }
    std::vector<std::string> discoveryLog(size_t count) const {
        std::vector<std::string> texts;
        waitUntilNoEvents([&] {
            texts.clear();
            for (const auto& c : sim.commandLog())
                if (c.kind == movrasim::ClientKind::Discovery)
                    texts.push_back(c.text);
            return texts.size() >= count;
        });
        return texts;
    }
    // Whether the probe still holds a handle once the release has had time to arrive.
    bool discoveryHandleHeld() const {
        return !waitUntilNoEvents([&] {
            bool held = false;
            for (const auto& c : sim.clients())
                held = held || (c.kind == movrasim::ClientKind::Discovery && c.open && c.handle != 0);
            return !held;
        });
    }
    movrasim::MovraSim sim;
};

TEST(Discovery, EachAnsweringHostOnceAndOnlyTextAnswersCount) {
    REQUIRE_OWN_NETWORK();
    GroupController controller;
    GroupPeer peer;
    ASSERT_TRUE(peer.ok());

    const std::vector<std::string> found = discovery::ethernetControllers();

    // Empty and top-bit answers add nothing; two answers from one host give one entry.
    EXPECT_THAT(found, UnorderedElementsAre("127.0.0.1", "127.0.0.4"));
    // One probe, then the release text once the window has passed.
    EXPECT_THAT(peer.received(2), ElementsAre("\r", "IHS=>-1\r"));
    EXPECT_THAT(controller.discoveryLog(2), ElementsAre("", "IHS=>-1"));
    EXPECT_FALSE(controller.discoveryHandleHeld());
}

TEST(Discovery, ProbesOnEveryLocalAddressAndListsAControllerOnce) {
    REQUIRE_OWN_NETWORK();
    // A second local address: the probe goes out once per address, and the host that answers
    // both probes from one address (127.0.0.4) is still one entry.
    ASSERT_EQ(TestChild::Run({"ip", "addr", "add", "10.9.0.1/24", "dev", "lo"}), 0);
    GroupController controller;
    GroupPeer peer;
    ASSERT_TRUE(peer.ok());

    const std::vector<std::string> found = discovery::ethernetControllers();
    TestChild::Run({"ip", "addr", "del", "10.9.0.1/24", "dev", "lo"});

    EXPECT_THAT(peer.received(4), ElementsAre("\r", "IHS=>-1\r", "\r", "IHS=>-1\r"));
    // The simulator answers each probe from the address the probe came from.
    EXPECT_THAT(found, UnorderedElementsAre("127.0.0.1", "10.9.0.1", "127.0.0.4"));
}

TEST(Discovery, AddressesListSerialPortsThenPciCardsThenControllers) {
    REQUIRE_OWN_NETWORK();
    PtyPair ptys;
    ASSERT_TRUE(ptys.ok());
    QTemporaryDir pciDir;
    for (const char* name : {"movrapci0", "movrapci10"}) {
        QFile card(pciDir.filePath(name));
        ASSERT_TRUE(card.open(QIODevice::WriteOnly));
    }
    // Every port name maps somewhere that does not exist but COM3 and COM12, so the machine's
    // own serial ports do not show.
    for (int n = 0; n <= 255; ++n)
        setenv(("MOVRA_SERIAL_COM" + std::to_string(n)).c_str(), "/nonexistent/tty", 1);
    setenv("MOVRA_SERIAL_COM3", ptys.endA().toLocal8Bit().constData(), 1);
    setenv("MOVRA_SERIAL_COM12", ptys.endB().toLocal8Bit().constData(), 1);
    setenv("MOVRA_PCI_DIR", pciDir.path().toLocal8Bit().constData(), 1);
    GroupController controller;

    EXPECT_THAT(Movra::addresses(), ElementsAre("COM3", "COM12", "MOVRAPCI0", "MOVRAPCI10", "127.0.0.1"));

    for (int n = 0; n <= 255; ++n)
        unsetenv(("MOVRA_SERIAL_COM" + std::to_string(n)).c_str());
    unsetenv("MOVRA_PCI_DIR");
}

TEST(Discovery, NothingAnsweringGivesNoEthernetEntries) {
    REQUIRE_OWN_NETWORK();
    EXPECT_TRUE(discovery::ethernetControllers().empty());
}

} // namespace

int main(int argc, char** argv) {
    g_inNamespace = testing_network::EnterPrivateNetwork(argc, argv, NamespaceFlag);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
