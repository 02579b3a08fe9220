#include "Discovery.h"

#include "MovraBus.h"
#include "MovraDevice.h"
#include "platform/PciDevice.h"

#include <QHostAddress>
#include <QNetworkInterface>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

// The device file exists and can be opened; it is closed again at once. Non-blocking so that
// a serial line without carrier does not hold the search up.
bool deviceOpens(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

std::vector<std::string> present(const std::string& prefix, std::string (*pathFor)(const std::string&)) {
    std::vector<std::string> found;
    for (int n = 0; n <= 255; ++n) {
        const std::string name = prefix + std::to_string(n);
        const std::string path = pathFor(name);
        // A name that maps to no device path would be looked for in the working folder.
        if (path == name)
            continue;
        if (deviceOpens(path))
            found.push_back(name);
    }
    return found;
}

sockaddr_in endpoint(const std::string& address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    return a;
}

void sendText(int fd, const std::string& text, const sockaddr_in& to) {
    (void)::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// Reads every datagram waiting now; senders of a non-empty answer that is not record data join
// the list once.
void takeAnswers(int fd, std::vector<char>& buffer, std::vector<std::string>& found) {
    for (;;) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0)
            return;
        if (n == 0 || static_cast<unsigned char>(buffer.front()) >= 0x80 || from.sin_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        if (std::find(found.begin(), found.end(), text) == found.end())
            found.emplace_back(text);
    }
}

} // namespace

namespace discovery {

std::vector<std::string> serialPorts() {
    return present(SerialPort::namePrefix, &SerialPort::devicePath);
}

std::vector<std::string> pciCards() {
    return present(PCIController::namePrefix, &CharPciDevice::pathFor);
}

std::vector<std::string> ethernetControllers(const Probe& probe) {
    std::vector<std::string> found;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return found;
    // Another program on the port only means the answers come to a port of the system's choice.
    const sockaddr_in local = endpoint("0.0.0.0", probe.localPort);
    (void)::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local);

    const sockaddr_in group = endpoint(probe.group, probe.port);
    std::vector<char> buffer(65536);
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        bool ipv4 = false;
        const quint32 value = address.toIPv4Address(&ipv4);
        if (!ipv4 || value == 0)
            continue;
        in_addr iface{};
        iface.s_addr = htonl(value);
        if (::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof iface) != 0)
            continue;

        sendText(fd, "\r", group);
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(probe.windowMs)) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10) > 0)
                takeAnswers(fd, buffer, found);
            else
                std::this_thread::yield();
        }
        sendText(fd, "IHS=>-1\r", group);
    }
    ::close(fd);
    return found;
}

} // namespace discovery

// The buses found by their device files first (quick, and in the rows' order), then those found by
// asking the network.
std::vector<std::string> Movra::addresses() {
    std::vector<std::string> result;
    for (const bool network : {false, true})
        for (const MovraBusKind& kind : movraBusKinds())
            if (kind.has(movrabus::NetworkHost) == network) {
                const std::vector<std::string> found = kind.discover();
                result.insert(result.end(), found.begin(), found.end());
            }
    return result;
}
