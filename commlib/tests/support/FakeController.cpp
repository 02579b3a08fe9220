/*
 * Plays the controller's side of a connection on the loopback address, so that tests can run the
 * library against known answers. The constructor opens a TCP command port and a UDP data port and
 * starts one thread, which gathers received bytes into lines ending in \r and finds a reply for
 * each. Replies go into m_later, a queue ordered by due time, from which the thread sends one
 * entry a turn. Tests fill the reply tables, schedule extra output and read the log from their own
 * thread, so this shared state is guarded by m_lock. UDP commands or a serial device can be added
 * after construction.
 */
#include "FakeController.h"

#include "platform/testing/WaitUntil.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Opens a socket on the loopback address and hands back its port through the parameter. The
// address is bound with port 0, for which the system picks a free port, so tests running side by
// side don't collide.
int boundSocket(int type, int& port) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    // Reads back the port that the system picked.
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
    return fd;
}
} // namespace

// A handler returns this to decline a line, and answer then goes on to the tables. An empty text
// would not do, because that means no reply at all.
const std::string FakeController::useTable = std::string("\x01") + "table";

// What "MG" prints for items the table does not know: quoted texts as they are, a number as the
// controller writes it, any other value as 0, and the line end unless "{N}" suppresses it.
std::string FakeController::printed(const std::string& items) {
    // item gathers the characters outside quotes and braces until a comma or the end turns them
    // into a value.
    std::string out, item;
    bool lineEnd = true;
    // Writes the gathered item as a number with four decimals and a blank in place of a plus sign:
    // 5 gives " 5.0000" and -2.5 gives "-2.5000". The whole item must be a number, so a name gives
    // " 0.0000". An item of blanks writes nothing, as happens at the comma after a quoted text.
    auto value = [&] {
        const size_t b = item.find_first_not_of(' ');
        if (b == std::string::npos)
            return;
        const std::string v = item.substr(b, item.find_last_not_of(' ') - b + 1);
        char* end = nullptr;
        const double d = std::strtod(v.c_str(), &end);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s%.4f", d < 0 ? "" : " ", *end == '\0' ? d : 0.0);
        out += buf;
        item.clear();
    };
    for (size_t i = 0; i < items.size(); ++i) {
        const char c = items[i];
        if (c == '"') {
            // With no closing quote the rest of the items is taken as text, and setting i to the
            // size ends the loop.
            const size_t close = items.find('"', i + 1);
            out += items.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
            i = close == std::string::npos ? items.size() : close;
        } else if (c == '{') {
            // {N} drops the line end and {^13} writes the character with code 13. Another format,
            // such as {Z10}, is passed over without output.
            const size_t close = items.find('}', i + 1);
            const std::string f = items.substr(i + 1, close == std::string::npos ? 0 : close - i - 1);
            if (f == "N")
                lineEnd = false;
            else if (!f.empty() && f[0] == '^')
                out += char(std::atoi(f.c_str() + 1));
            i = close == std::string::npos ? items.size() : close;
        } else if (c == ',') {
            value();
        } else {
            item += c;
        }
    }
    // The last item has no comma after it, so it is still waiting here.
    value();
    return lineEnd ? out + "\r\n" : out;
}

// Both sockets are bound, and the first is listening, before the thread starts. A test can
// therefore use address() and connect as soon as the object exists.
FakeController::FakeController() {
    m_listen = boundSocket(SOCK_STREAM, m_commandPort);
    ::listen(m_listen, 4);
    m_data = boundSocket(SOCK_DGRAM, m_dataPort);
    m_thread = std::thread(&FakeController::run, this);
}

FakeController::~FakeController() {
    // The thread must have ended before the descriptors are closed, since it polls and reads them
    // without holding the lock. Its poll waits at most a millisecond, so it soon sees the flag.
    m_stop = true;
    m_thread.join();
    for (int fd : {m_listen, m_data, m_client, m_udp, m_serial})
        if (fd >= 0)
            ::close(fd);
}

std::string FakeController::address(const std::string& options) const {
    return "127.0.0.1 -p1 " + std::to_string(m_commandPort) + " -p2 " + std::to_string(m_dataPort) +
           (options.empty() ? "" : " " + options);
}

// The key is a single command, matched exactly against one part of a line split at ;. The reply is
// sent as given, so it has to bring its own closing colon.
void FakeController::set(const std::string& command, const std::string& reply) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_replies[command] = reply;
}

// Unlike set, the key here is the whole line, semicolons included. The first piece is the reply,
// and the others follow at gapMs intervals.
void FakeController::setPieces(const std::string& command, std::vector<std::string> pieces, int gapMs) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_pieces[command] = {std::move(pieces), gapMs};
}

// The handler sees each line before the tables do and runs on the controller's thread.
void FakeController::setHandler(std::function<std::string(const std::string&)> handler) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_handler = std::move(handler);
}

void FakeController::identifyAs(const std::string& model, const std::string& qz) {
    set("\x12\x16", model + "\r\n:");
    set("QZ", qz + "\r\n:");
    set("MG_BN{Z10}", "1234\r\n:");
    set("WH", "IHA\r\n:");
    set("MG_TM", "1000\r\n:");
}

// Uses the same port number as the TCP socket, which is possible because the two protocols number
// their ports separately. The socket is bound before m_udp makes it visible to the thread.
void FakeController::serveUdp() {
    int port = m_commandPort;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(uint16_t(port));
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    std::lock_guard<std::mutex> lock(m_lock);
    m_udp = fd;
}

void FakeController::serveSerial(const std::string& path) {
    // Opened non-blocking, so a read or write can't hang the thread when the other end is idle or
    // full.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    std::lock_guard<std::mutex> lock(m_lock);
    m_serial = fd;
}

// A serial line carries a byte a millisecond; elsewhere an answer goes as one write.
void FakeController::queue(const std::string& bytes, std::chrono::steady_clock::time_point at) {
    // An entry is never due before the one ahead of it, so the queue stays in time order and the
    // front is the next to go. If the last is due at 50 ms, one asked for at 10 ms moves to 50.
    // Callers hold m_lock, which is not taken here.
    if (!m_later.empty() && m_later.back().first > at)
        at = m_later.back().first;
    if (m_serial < 0 && !m_bytePace) {
        m_later.emplace_back(at, bytes);
        return;
    }
    // The bytes share one due time, and firstDue spaces them when they are sent.
    for (char c : bytes)
        m_later.emplace_back(at, std::string(1, c));
}

void FakeController::sendLater(const std::string& bytes, int ms) {
    std::lock_guard<std::mutex> lock(m_lock);
    queue(bytes, std::chrono::steady_clock::now() + std::chrono::milliseconds(ms));
}

// The caller holds m_lock. The serial device comes first, then the TCP client, then the last UDP
// sender. With none of them the bytes are dropped.
void FakeController::sendToClient(const std::string& bytes) {
    if (m_serial >= 0) {
        // The device is non-blocking and may take part of the bytes or none, so the rest is tried
        // again after a millisecond.
        for (size_t off = 0; off < bytes.size();) {
            const ssize_t n = ::write(m_serial, bytes.data() + off, bytes.size() - off);
            if (n > 0)
                off += size_t(n);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    } else if (m_client >= 0) {
        ::send(m_client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    } else if (m_udp >= 0 && m_udpPeerPort > 0) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(uint16_t(m_udpPeerPort.load()));
        ::sendto(m_udp, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
}

// Runs parallel to log(): both lists grow and are cleared together, so equal indexes belong to the
// same line.
std::vector<std::chrono::steady_clock::time_point> FakeController::logTimes() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_logTimes;
}

std::vector<std::string> FakeController::log() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_log;
}

void FakeController::clearLog() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_log.clear();
    m_logTimes.clear();
}

bool FakeController::waitForLog(size_t count, int ms) const {
    return waitUntilNoEvents([&] { return log().size() >= count; }, std::chrono::milliseconds(ms));
}

// An entry is sent and removed under one hold of the lock, so an empty queue means that the last
// one has already been written.
bool FakeController::waitUntilSent(int ms) const {
    return waitUntilNoEvents(
        [this] {
            std::lock_guard<std::mutex> lock(m_lock);
            return m_later.empty();
        },
        std::chrono::milliseconds(ms));
}

// The front entry waits for its own time and for a millisecond after the last send, whichever is
// later. Needs a non-empty queue and m_lock held by the caller.
std::chrono::steady_clock::time_point FakeController::firstDue() const {
    return std::max(m_later.front().first, m_lastSent + std::chrono::milliseconds(1));
}

// Gives how late the sends have been in total since the last call and starts again from zero. An
// entry overdue but not yet sent counts too. Rounding comes after the summing, so three delays of
// 0.4 ms give 1, not 0.
long long FakeController::takeSlipMs() {
    std::lock_guard<std::mutex> lock(m_lock);
    auto slip = m_slip;
    m_slip = {};
    const auto now = std::chrono::steady_clock::now();
    if (!m_later.empty() && now > firstDue())
        slip += now - firstDue();
    return std::chrono::duration_cast<std::chrono::milliseconds>(slip).count();
}

// Writes at once from the calling thread, ahead of anything still queued. The lock keeps it from
// running into a send by the controller's thread.
void FakeController::sendRaw(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(m_lock);
    sendToClient(bytes);
}

// Goes to the port that run noted when the client last sent something to the data socket, so the
// client has to have sent a datagram first.
void FakeController::sendData(const std::string& datagram) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(uint16_t(m_dataPeerPort.load()));
    ::sendto(m_data, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

// Shuts the connection down but leaves the descriptor open, because the thread may be polling it.
// The thread then reads the end of the connection, closes it and resets m_client.
void FakeController::dropClient() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_client >= 0)
        ::shutdown(m_client, SHUT_RDWR);
}

// Logs the line, then looks for a reply in a fixed order: the handler, the pieces set for the
// whole line, then each command on its own. An empty result means that nothing is sent.
std::string FakeController::answer(const std::string& line) {
    std::function<std::string(const std::string&)> handler;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_log.push_back(line);
        m_logTimes.push_back(std::chrono::steady_clock::now());
        // The handler is copied so that it can be called without the lock. It may then call
        // sendLater or log, which take the same lock and would otherwise wait forever.
        handler = m_handler;
    }
    if (handler) {
        const std::string r = handler(line);
        if (r != useTable)
            return r;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_pieces.find(line);
        if (it != m_pieces.end()) {
            const auto& [pieces, gap] = it->second;
            auto at = std::chrono::steady_clock::now();
            // The due times add up: with a gap of 10 ms the second piece is due after 10, the
            // third after 20.
            for (size_t i = 1; i < pieces.size(); ++i)
                queue(pieces[i], at += std::chrono::milliseconds(gap));
            return pieces.empty() ? std::string() : pieces[0];
        }
    }
    std::string reply;
    size_t start = 0;
    for (;;) {
        // Splits the line at each ; outside quotes, so MG "a;b";QZ has two parts. The replies of
        // all parts are joined into one: X=1;MG 5 gives ":" and then " 5.0000\r\n:", unless the
        // table says otherwise. A ; at the end leaves an empty last part, which is answered too.
        size_t semi = start;
        for (bool quoted = false; semi < line.size() && (quoted || line[semi] != ';'); ++semi)
            quoted = quoted != (line[semi] == '"');
        if (semi == line.size())
            semi = std::string::npos;
        std::string part = line.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
        // Comes before the table, so a reply stored with set has no effect on these.
        if (part.rfind("MG_IH", 0) == 0 && part.size() == 7) {
            // handle A carries the client's data socket
            reply += (part[5] == 'A' ? std::to_string(m_dataPeerPort.load()) : std::string("0")) + "\r\n:";
        } else {
            std::lock_guard<std::mutex> lock(m_lock);
            auto it = m_replies.find(part);
            if (it != m_replies.end())
                reply += it->second;
            else if (part.rfind("MG", 0) == 0 && part.find('=') == std::string::npos)
                reply += printed(part.substr(2)) + ":";
            else
                reply += ":";
        }
        if (semi == std::string::npos)
            break;
        start = semi + 1;
    }
    return reply;
}

// Answers each complete line in pending and leaves an unfinished one there for the next read.
void FakeController::takeLines(std::string& pending) {
    size_t cr;
    while ((cr = pending.find('\r')) != std::string::npos) {
        std::string line = pending.substr(0, cr);
        pending.erase(0, cr + 1);
        // Newlines at the front are left over from a \r\n line end or sent to keep the connection
        // alive, and would stop the line from matching a table key.
        line.erase(0, line.find_first_not_of('\n') == std::string::npos ? line.size()
                                                                        : line.find_first_not_of('\n'));
        // Replies keep their order, as the controller's do: behind pieces still due.
        size_t due = 0;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // Counted before answer runs, because answer may itself add entries. The lock is
            // released in between, since answer takes it.
            due = m_later.size();
        }
        const std::string reply = answer(line);
        std::lock_guard<std::mutex> lock(m_lock);
        if (reply.empty())
            continue;
        // Behind what was due before this line, ahead of what answering it scheduled.
        const long keep = long(std::min(due, m_later.size()));
        // Moves the entries added while answering out of the way, so the reply can go in front of
        // them. With two entries due before and two pieces added, the order becomes the two old
        // ones, the reply, then the pieces.
        std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> after(
            m_later.begin() + keep, m_later.end());
        m_later.erase(m_later.begin() + keep, m_later.end());
        queue(reply, std::chrono::steady_clock::now());
        // No piece may be due before the reply now ahead of it. back() is valid because the
        // non-empty reply was queued just above.
        for (auto& [at, bytes] : after)
            m_later.emplace_back(std::max(at, m_later.back().first), std::move(bytes));
    }
    // keep-alive newlines alone carry nothing
    if (pending.find_first_not_of('\n') == std::string::npos)
        pending.clear();
}

// Each turn sends at most one due entry, then waits up to a millisecond for input and handles what
// arrived. UDP commands have a pending text of their own, so their half lines don't mix with those
// of the other line.
void FakeController::run() {
    std::string pending, udpPending;
    while (!m_stop) {
        int udp = -1;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            udp = m_udp;
        }
        int serial = -1;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            serial = m_serial;
        }
        // Once a serial device is set, it takes the place of the TCP client.
        const int line = serial >= 0 ? serial : m_client;
        // The positions are fixed, as the code below tests them by index. poll ignores a negative
        // descriptor, so an unset udp can stay in its place.
        pollfd fds[4] = {{m_listen, POLLIN, 0}, {m_data, POLLIN, 0}, {udp, POLLIN, 0}, {line, POLLIN, 0}};
        const int n = line >= 0 ? 4 : 3;
        {
            // One answer per write, a millisecond apart at least.
            std::lock_guard<std::mutex> lock(m_lock);
            const auto now = std::chrono::steady_clock::now();
            if (!m_later.empty() && firstDue() <= now) {
                // Adds up how late the entries went out, for takeSlipMs.
                m_slip += now - firstDue();
                sendToClient(m_later.front().second);
                m_later.erase(m_later.begin());
                m_lastSent = now;
            }
        }
        // The short wait also brings the loop back to the queue and to m_stop when no input comes.
        if (::poll(fds, nfds_t(n), 1) <= 0)
            continue;
        if (fds[0].revents & POLLIN) {
            // A new connection replaces the former one, and a half line left from that is dropped.
            // TCP_NODELAY sends small writes at once, so that separate pieces aren't held back and
            // merged.
            const int c = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            int one = 1;
            ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_client >= 0)
                ::close(m_client);
            m_client = c;
            pending.clear();
        }
        if (fds[1].revents & POLLIN) {
            char buf[2048];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            // Only the sender's port matters here. It is where sendData sends and what the MG_IH
            // query reports for handle A.
            if (::recvfrom(m_data, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len) >= 0)
                m_dataPeerPort = ntohs(from.sin_port);
        }
        if (udp >= 0 && (fds[2].revents & POLLIN)) {
            char buf[65536];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t got = ::recvfrom(udp, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (got > 0) {
                m_udpPeerPort = ntohs(from.sin_port);
                udpPending.append(buf, size_t(got));
                takeLines(udpPending);
            }
        }
        if (n == 4 && serial >= 0 && (fds[3].revents & POLLIN)) {
            char buf[4096];
            const ssize_t got = ::read(serial, buf, sizeof buf);
            if (got > 0) {
                pending.append(buf, size_t(got));
                takeLines(pending);
            }
        } else if (n == 4 && serial >= 0 && (fds[3].revents & POLLHUP)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1)); // no peer on the line yet
        } else if (n == 4 && (fds[3].revents & (POLLIN | POLLHUP))) {
            char buf[4096];
            const ssize_t got = ::recv(m_client, buf, sizeof buf, 0);
            // Zero means that the client closed or dropClient shut the connection down, and a
            // negative result is an error. The lock is needed because other threads send through
            // m_client.
            if (got <= 0) {
                std::lock_guard<std::mutex> lock(m_lock);
                ::close(m_client);
                m_client = -1;
                continue;
            }
            pending.append(buf, size_t(got));
            takeLines(pending);
        }
    }
}
