/*
 * Talks to the simulator as a host would, over a TCP or UDP socket or a terminal descriptor handed
 * in. A command goes out with a carriage return, and its reply is gathered until enough
 * acknowledgement characters have come or the time is up. The readers that loop turn their timeout
 * into a fixed end time, so data arriving in pieces does not extend the wait. A timeout gives the
 * caller whatever has arrived, while failed connects and writes throw.
 */
#include "SimClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace simtest {

using Clock = std::chrono::steady_clock;

SimClient::SimClient(Kind kind, uint16_t port, uint16_t localPort) {
    fd_ = ::socket(AF_INET, kind == Kind::Tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (localPort) {
        a.sin_port = htons(localPort);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    a.sin_port = htons(port);
    // On a UDP socket this fixes the peer, so write and recv need no address, and the kernel picks
    // a local port if none was bound.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("connect failed");
    if (kind == Kind::Tcp) {
        int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
}

// The descriptor stays the caller's to close.
SimClient::SimClient(int fd) : fd_(fd), owns_(false) {}

SimClient::~SimClient() {
    if (owns_ && fd_ >= 0)
        ::close(fd_);
}

void SimClient::send(const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::write(fd_, bytes.data() + off, bytes.size() - off);
        if (n <= 0)
            throw std::runtime_error("write failed");
        off += size_t(n);
    }
}

// A negative timeout would make poll wait without end, hence the lower bound of 0.
bool SimClient::wait(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, std::max(0, timeoutMs)) > 0;
}

static int remaining(Clock::time_point end) {
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
}

std::string SimClient::readAcks(int count, int timeoutMs) {
    std::string got;
    int acks = 0;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (acks < count && remaining(end) > 0) {
        if (!wait(remaining(end)))
            break;
        char buf[4096];
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i) {
            got += buf[i];
            // The characters are counted wherever they stand, message text included. What was read
            // behind the last one is returned as well.
            if (buf[i] == ':' || buf[i] == '?' || buf[i] == '>')
                ++acks;
        }
    }
    return got;
}

std::string SimClient::readBytes(size_t want, int timeoutMs) {
    std::string got;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < want && remaining(end) > 0) {
        if (!wait(remaining(end)))
            break;
        char buf[4096];
        // The size limit leaves bytes beyond want in the socket for the next read.
        ssize_t n = ::read(fd_, buf, std::min(sizeof buf, want - got.size()));
        if (n <= 0)
            break;
        got.append(buf, size_t(n));
    }
    return got;
}

std::string SimClient::readFor(int timeoutMs) {
    std::string got;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (remaining(end) > 0) {
        if (!wait(remaining(end)))
            break;
        char buf[4096];
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, size_t(n));
    }
    return got;
}

std::string SimClient::readDatagram(int timeoutMs) {
    if (!wait(timeoutMs))
        return {};
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

std::string SimClient::command(const std::string& line, int timeoutMs) {
    int count = 1;
    bool quoted = false;
    // One acknowledgement is expected per statement, but a ';' inside quotes separates nothing: MG
    // "a;b";WH counts 2.
    for (char c : line) {
        if (c == '"')
            quoted = !quoted;
        else if (c == ';' && !quoted)
            ++count;
    }
    send(line + "\r");
    return readAcks(count, timeoutMs);
}

std::string SimClient::query(const std::string& line, int timeoutMs) {
    std::string r = command(line, timeoutMs);
    // A '?' is left in place, so a refused command stays visible to the caller.
    if (!r.empty() && r.back() == ':')
        r.pop_back();
    while (!r.empty() && (r.back() == '\n' || r.back() == '\r'))
        r.pop_back();
    return r;
}

bool SimClient::closedByPeer(int timeoutMs) {
    if (!wait(timeoutMs))
        return false;
    char c;
    // A read of 0 bytes means the end of the stream. Waiting data gives false and loses its first
    // byte.
    return ::read(fd_, &c, 1) == 0;
}

uint16_t SimClient::localPort() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// Strips one acknowledgement, then the blanks and line ends around the text: " 1.0000\r\n:"
// becomes "1.0000".
std::string value(const std::string& reply) {
    std::string s = reply;
    if (!s.empty() && (s.back() == ':' || s.back() == '?'))
        s.pop_back();
    size_t b = s.find_first_not_of(" \r\n");
    size_t e = s.find_last_not_of(" \r\n");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

} // namespace simtest
