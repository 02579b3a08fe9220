/*
 * Implements the simulator's public calls as a locked front to the state in Impl, which a
 * background thread works on in loop(). start() binds the sockets and starts that thread; stop()
 * ends and joins it before closing them. The calls between take the mutex d->m, read or change the
 * shared state and return copies, so a caller holds no reference into it. Calls that give the loop
 * new work also wake it. Discovery and address requests need a running simulator and throw without
 * one.
 */
#include "SimCore.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "platform/StdRegex.h"
#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace movrasim {

SimBehaviour SimBehaviour::fixedReply(std::string text, bool raw) {
    SimBehaviour b;
    b.kind = Kind::Reply;
    b.reply = std::move(text);
    b.raw = raw;
    return b;
}
SimBehaviour SimBehaviour::error(int code, std::string text) {
    SimBehaviour b;
    b.kind = Kind::Error;
    b.errorCode = code;
    b.errorText = std::move(text);
    return b;
}
SimBehaviour SimBehaviour::delayed(int ms) {
    SimBehaviour b;
    b.kind = Kind::Delay;
    b.delayMs = ms;
    return b;
}
// The gap goes into delayMs, the field delayed() fills as well, so its meaning depends on kind.
SimBehaviour SimBehaviour::split(int pieces, int gapMs) {
    SimBehaviour b;
    b.kind = Kind::Split;
    b.pieces = pieces;
    b.delayMs = gapMs;
    return b;
}
SimBehaviour SimBehaviour::noReply() {
    SimBehaviour b;
    b.kind = Kind::NoReply;
    return b;
}
SimBehaviour SimBehaviour::drop() {
    SimBehaviour b;
    b.kind = Kind::Drop;
    return b;
}

// ---- public API ------------------------------------------------------------------------------------

MovraSim::MovraSim() : d(std::make_unique<Impl>()) {}

// The thread is joined before the extensions are detached, so the loop cannot be using one at that
// moment. Detaching is needed because extensions are shared: one may outlive this object and would
// keep a pointer to a destroyed Impl.
MovraSim::~MovraSim() {
    stop();
    for (auto& e : d->extensions)
        e->attach(nullptr);
}

void MovraSim::addExtension(std::shared_ptr<SimExtension> extension) {
    std::lock_guard<std::mutex> lock(d->m);
    extension->attach(d.get());
    d->extensions.push_back(std::move(extension));
}

SimPorts MovraSim::start(const std::string& profileName, const SimOptions& options) {
    return start(profileByName(profileName), options);
}

// Restarts from any state: a running simulator is stopped first. That call comes before the lock
// because stop() takes the same non-recursive mutex and would deadlock under it. Throws
// std::runtime_error when a required socket or the serial path cannot be opened.
SimPorts MovraSim::start(const SimProfile& profile, const SimOptions& options) {
    stop();
    std::lock_guard<std::mutex> lock(d->m);
    d->prof = profile;
    d->opts = options;
    d->programs.setThreadCount(d->threadCount());
    d->reset();
    d->program.clear();
    d->images.clear();
    d->inputs = d->outputs = 0;
    d->analogIn = {};
    d->dhcp = 1;
    d->monitor = options.bootMonitor;
    d->echo = options.serialEcho;
    d->startTime = Clock::now();
    d->stopping = false;

    // Gives up a start: isRunning is still false here, so stop() would return early and leave
    // these three sockets open. The lock is released as the exception leaves start().
    auto fail = [&](const std::string& what) {
        for (int fd : {d->tcpListen, d->udpCommand, d->udpData})
            if (fd >= 0)
                ::close(fd);
        d->tcpListen = d->udpCommand = d->udpData = -1;
        throw std::runtime_error(what + ": " + std::strerror(errno));
    };
    // TCP and UDP share the command port number; a free TCP port may still be taken for UDP, so retry.
    for (int attempt = 0; attempt < 20; ++attempt) {
        d->tcpListen = openSocket(SOCK_STREAM, makeAddress(options.bindAddress, options.commandPort));
        if (d->tcpListen < 0)
            fail("cannot bind the TCP command port");
        // With commandPort 0 the system picks the TCP port, so its number is read back and asked
        // for again on UDP. If it picked 40001 and UDP 40001 is taken, both are given up and the
        // next round gets a new pick.
        const uint16_t port = boundPort(d->tcpListen);
        d->udpCommand = openSocket(SOCK_DGRAM, makeAddress(options.bindAddress, port));
        if (d->udpCommand >= 0)
            break;
        ::close(d->tcpListen);
        // Marked as closed so that fail() does not close the same descriptor a second time.
        d->tcpListen = -1;
        // A fixed port would be the same on another attempt, so only port 0 is retried.
        if (options.commandPort != 0)
            fail("cannot bind the UDP command port");
    }
    if (d->udpCommand < 0)
        fail("cannot bind the UDP command port");
    if (::listen(d->tcpListen, 16) != 0)
        fail("cannot listen");
    d->udpData = openSocket(SOCK_DGRAM, makeAddress(options.bindAddress, options.dataPort));
    if (d->udpData < 0)
        fail("cannot bind the data port");
    // The ports are read back from the sockets because the options may hold 0; callers learn the
    // real numbers from the return value or ports().
    d->bound.command = boundPort(d->tcpListen);
    d->bound.data = boundPort(d->udpData);
    for (uint16_t port : options.extraDataPorts) {
        int fd = openSocket(SOCK_DGRAM, makeAddress(options.bindAddress, port));
        if (fd < 0)
            fail("cannot bind data port " + std::to_string(port));
        d->extraDataFds.push_back(fd);
    }
    for (uint16_t port : options.spareDataPorts) {
        // bound only when no other process (another simulator) holds the port
        int fd = openSocket(SOCK_DGRAM, makeAddress(options.bindAddress, port), false);
        if (fd >= 0)
            d->extraDataFds.push_back(fd);
    }

    if (!options.serialPath.empty()) {
        // O_NOCTTY keeps the opened terminal from becoming the controlling terminal of this
        // process, and O_NONBLOCK lets reads return at once when nothing has arrived.
        int fd = ::open(options.serialPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            fail("cannot open " + options.serialPath);
        termios tio{};
        // Fails for a path that is no terminal, which is then used as it is. On a terminal, raw
        // mode stops the driver from echoing, translating line ends or waiting for whole lines.
        if (tcgetattr(fd, &tio) == 0) {
            cfmakeraw(&tio);
            tcsetattr(fd, TCSANOW, &tio);
        }
        d->newClient(ClientKind::Serial, fd, nullptr);
    }

    // Set while the lock is held, so another call that sees isRunning true after taking the lock
    // also finds a thread to join.
    d->isRunning = true;
    d->thread = std::thread([this] { d->loop(); });
    return d->bound;
}

// Does nothing more when the simulator is not running, so start() and the destructor can call it
// without a check. The order is flag, wake, join, then close: descriptors stay open until the loop
// has ended, since a closed number could be reused while the loop still polls it.
void MovraSim::stop() {
    // The loop is told before its lock is taken: a loop that fell behind a running program (a busy
    // host) holds the lock through its catch-up, and the catch-up ends at this flag.
    d->stopping = true;
    d->wake();
    {
        std::lock_guard<std::mutex> lock(d->m);
        if (!d->isRunning)
            return;
    }
    // Joined without the lock, because the loop needs the lock itself to get to its end.
    d->thread.join();
    std::lock_guard<std::mutex> lock(d->m);
    for (auto& [id, c] : d->clients)
        if (c->open && (c->kind == ClientKind::Tcp || c->kind == ClientKind::Serial))
            ::close(c->fd);
    d->clients.clear();
    d->handleClient = {};
    for (int fd : {d->tcpListen, d->udpCommand, d->udpData})
        if (fd >= 0)
            ::close(fd);
    for (int fd : d->discoveryFds)
        ::close(fd);
    d->discoveryFds.clear();
    for (int fd : d->extraDataFds)
        ::close(fd);
    d->extraDataFds.clear();
    if (d->bootpFd >= 0)
        ::close(d->bootpFd);
    d->bootpFd = -1;
    d->tcpListen = d->udpCommand = d->udpData = -1;
    d->isRunning = false;
}

bool MovraSim::running() const {
    std::lock_guard<std::mutex> lock(d->m);
    return d->isRunning;
}

SimPorts MovraSim::ports() const {
    std::lock_guard<std::mutex> lock(d->m);
    return d->bound;
}

SimProfile MovraSim::profile() const {
    std::lock_guard<std::mutex> lock(d->m);
    return d->prof;
}

std::vector<LoggedCommand> MovraSim::commandLog() const {
    std::lock_guard<std::mutex> lock(d->m);
    return {d->log.begin(), d->log.end()};
}

// Returns the entries from position next on and moves next past the newest one. Positions count
// from the first command ever logged, so they survive dropped entries. With logDropped 10 and 5
// entries held, next = 12 gives the last three and becomes 15; next = 4 gives all five, the lost
// ones being skipped.
std::vector<LoggedCommand> MovraSim::commandLogSince(uint64_t& next) const {
    std::lock_guard<std::mutex> lock(d->m);
    const uint64_t first = std::max(next, d->logDropped);
    next = d->logDropped + d->log.size();
    if (first >= next)
        return {};
    return {d->log.begin() + std::ptrdiff_t(first - d->logDropped), d->log.end()};
}

std::vector<std::string> MovraSim::commandLog(int client) const {
    std::lock_guard<std::mutex> lock(d->m);
    std::vector<std::string> out;
    for (auto& e : d->log)
        if (e.client == client)
            out.push_back(e.text);
    return out;
}

// Leaves out entries whose kind is not a TCP, UDP or serial client, which commandLog() does
// include.
std::vector<std::string> MovraSim::commandTexts() const {
    std::lock_guard<std::mutex> lock(d->m);
    std::vector<std::string> out;
    for (auto& e : d->log)
        if (e.kind == ClientKind::Tcp || e.kind == ClientKind::Udp || e.kind == ClientKind::Serial)
            out.push_back(e.text);
    return out;
}

void MovraSim::clearLog() {
    std::lock_guard<std::mutex> lock(d->m);
    // The cleared entries count as dropped, so a position held for commandLogSince() stays valid
    // and new commands are numbered on from it.
    d->logDropped += d->log.size();
    d->log.clear();
    d->logText = 0;
}

std::vector<ClientInfo> MovraSim::clients() const {
    std::lock_guard<std::mutex> lock(d->m);
    std::vector<ClientInfo> out;
    // Closed clients still in the map are listed too, with open false. The port is stored in
    // network byte order, hence ntohs.
    for (auto& [id, c] : d->clients)
        out.push_back({id, c->kind, c->handle, ntohs(c->peer.sin_port), c->open});
    return out;
}

void MovraSim::script(const std::string& command, const SimBehaviour& behaviour) {
    std::lock_guard<std::mutex> lock(d->m);
    // The newest script goes to the front, ahead of an older one for the same command.
    d->scripts.insert(d->scripts.begin(), {command, behaviour});
}

void MovraSim::clearScripts() {
    std::lock_guard<std::mutex> lock(d->m);
    d->scripts.clear();
}

void MovraSim::stall(bool on) {
    {
        std::lock_guard<std::mutex> lock(d->m);
        d->stalled = on;
        if (!on)
            for (auto& [id, c] : d->clients) {
                if (!c->open || (c->kind != ClientKind::Tcp && c->kind != ClientKind::Serial))
                    continue;
                char buf[4096];
                // Takes over what the peers sent during the stall, until a read finds nothing more
                // or fails. This happens under the lock and before the wake, so those bytes are in
                // arrived when the loop goes on.
                for (ssize_t n; (n = ::read(c->fd, buf, sizeof buf)) > 0;)
                    c->arrived.append(buf, size_t(n));
            }
    }
    d->wake();
}

void MovraSim::setVariable(const std::string& name, double value) {
    std::lock_guard<std::mutex> lock(d->m);
    // an extension that keeps variables of its own (the machine) gets them, so that both agree
    char text[64];
    // Extensions get the value as command text with ten significant digits: 0.125 becomes "0.125",
    // a third becomes 0.3333333333. The value stored below, when no extension takes it, is not
    // rounded.
    std::snprintf(text, sizeof text, "%.10g", value);
    for (auto& e : d->extensions) {
        SimReply reply;
        if (e->handle(name + "=" + text, reply) == SimResult::Done) {
            // variable() looks in this map before it asks the extensions, so a copy left here
            // would hide the extension's value.
            d->variables.erase(name);
            return;
        }
    }
    d->variables[name] = value;
}

// Looks among the simulator's own variables first, then asks the extensions; a name nobody knows
// reads as 0.
double MovraSim::variable(const std::string& name) const {
    std::lock_guard<std::mutex> lock(d->m);
    auto it = d->variables.find(name);
    if (it != d->variables.end())
        return it->second;
    return d->fromExtensions(name, nullptr).value_or(0.0);
}

std::vector<double> MovraSim::array(const std::string& name) const {
    std::lock_guard<std::mutex> lock(d->m);
    auto it = d->arrays.find(name);
    return it == d->arrays.end() ? std::vector<double>{} : it->second;
}

void MovraSim::setArray(const std::string& name, const std::vector<double>& values) {
    std::lock_guard<std::mutex> lock(d->m);
    d->arrays[name] = values;
}

std::vector<std::string> MovraSim::programLines() const {
    std::lock_guard<std::mutex> lock(d->m);
    return d->program;
}

void MovraSim::setInputs(uint64_t inputs) {
    std::lock_guard<std::mutex> lock(d->m);
    d->inputs = inputs;
}

uint64_t MovraSim::outputs() const {
    std::lock_guard<std::mutex> lock(d->m);
    return d->outputs;
}

void MovraSim::setAnalogInput(int channel, uint16_t raw) {
    std::lock_guard<std::mutex> lock(d->m);
    // Channels outside 0 to 7 are ignored, as the index would fall outside the array.
    if (channel >= 0 && channel < 8)
        d->analogIn[size_t(channel)] = raw;
}

void MovraSim::setBootMonitor(bool on) {
    std::lock_guard<std::mutex> lock(d->m);
    d->monitor = on;
}

bool MovraSim::bootMonitor() const {
    std::lock_guard<std::mutex> lock(d->m);
    return d->monitor;
}

std::vector<std::string> MovraSim::firmwareImages() const {
    std::lock_guard<std::mutex> lock(d->m);
    return d->images;
}

void MovraSim::injectMessage(const std::string& text) {
    std::lock_guard<std::mutex> lock(d->m);
    d->message(text);
}

// Sends to one client only, and does nothing when the id is unknown.
void MovraSim::injectMessage(const std::string& text, int client) {
    std::lock_guard<std::mutex> lock(d->m);
    auto it = d->clients.find(client);
    if (it == d->clients.end())
        return;
    std::string hi = text;
    // Sets the top bit of the bytes sent, so 'A' (0x41) goes out as 0xC1; the text passed in
    // should be plain ASCII, since a bit already set cannot be told apart afterwards.
    for (auto& ch : hi)
        ch = char(uint8_t(ch) | 0x80);
    d->rawSend(*it->second, hi);
}

void MovraSim::injectInterrupt(uint8_t status) {
    std::lock_guard<std::mutex> lock(d->m);
    d->interrupt(status);
}

std::vector<uint8_t> MovraSim::currentRecord() const {
    std::lock_guard<std::mutex> lock(d->m);
    // Built afresh from the present sample, so it does not depend on a client having asked for
    // records.
    return buildRecord(d->prof, d->recordState(d->presentSample()));
}

double MovraSim::recordPeriod() const {
    std::lock_guard<std::mutex> lock(d->m);
    return d->recordPeriod;
}

// Opens one more discovery socket on each call; they stay open until stop(). A group is joined
// only when one is named, and the port returned is the one bound, which matters when port is 0.
uint16_t MovraSim::startDiscovery(const std::string& address, uint16_t port, const std::string& group,
                                  const std::string& interfaceAddress) {
    std::lock_guard<std::mutex> lock(d->m);
    if (!d->isRunning)
        throw std::runtime_error("the simulator is not running");
    int fd = openSocket(SOCK_DGRAM, makeAddress(address, port));
    if (fd < 0)
        throw std::runtime_error("cannot bind the discovery socket: " + std::string(std::strerror(errno)));
    if (!group.empty()) {
        ip_mreq req{};
        inet_pton(AF_INET, group.c_str(), &req.imr_multiaddr);
        // INADDR_ANY leaves the choice of interface to the system; a named interface replaces it.
        req.imr_interface.s_addr = htonl(INADDR_ANY);
        if (!interfaceAddress.empty())
            inet_pton(AF_INET, interfaceAddress.c_str(), &req.imr_interface);
        if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &req, sizeof req) != 0) {
            ::close(fd);
            throw std::runtime_error("cannot join " + group + ": " + std::strerror(errno));
        }
    }
    d->discoveryFds.push_back(fd);
    d->wake();
    return boundPort(fd);
}

} // namespace movrasim

namespace movrasim {

uint16_t MovraSim::sendAddressRequest(const std::string& address, uint16_t port, uint8_t familyCode,
                                      uint16_t serial, uint8_t firstOption, const std::string& replyAddress,
                                      uint16_t replyPort) {
    std::lock_guard<std::mutex> lock(d->m);
    if (!d->isRunning)
        throw std::runtime_error("the simulator is not running");
    // The socket is opened once and kept until stop(), so on later calls replyAddress and
    // replyPort have no effect.
    if (d->bootpFd < 0) {
        d->bootpFd = openSocket(SOCK_DGRAM, makeAddress(replyAddress, replyPort));
        if (d->bootpFd < 0)
            throw std::runtime_error("cannot bind the address-request socket: " +
                                     std::string(std::strerror(errno)));
        int one = 1;
        // Without this option the system refuses to send to a broadcast address.
        setsockopt(d->bootpFd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    }
    // A BOOTP request with the fields not set below left at zero. Bytes 4 to 7 are the transaction
    // id, the hardware address starts at 28, the magic cookie at 236 and the options at 240. A
    // serial of 0x1234 puts 0x12 and 0x34 at the end of both the id and the hardware address.
    std::string req(300, '\0');
    req[0] = 1; // request
    req[1] = 1; // Ethernet
    req[2] = 6;
    req[4] = char(0x4C);
    req[5] = char(familyCode);
    req[6] = char(serial >> 8);
    req[7] = char(serial & 0xFF);
    const unsigned char mac[6] = {0x00, 0x50, 0x4C, familyCode, uint8_t(serial >> 8), uint8_t(serial)};
    std::memcpy(&req[28], mac, 6);
    const unsigned char cookie[4] = {99, 130, 83, 99};
    std::memcpy(&req[236], cookie, 4);
    req[240] = char(firstOption);
    // Option 53 is written out in full: length 1, value 1, then the end mark 0xFF. For another
    // code only the code byte is set, with zeros after it.
    if (firstOption == 53) { // DHCP message type: discover
        req[241] = 1;
        req[242] = 1;
        req[243] = char(0xFF);
    }
    d->lastRequest = req;
    // Cleared before sending, so assignedAddress() does not return the answer to an earlier
    // request.
    d->assigned.clear();
    const sockaddr_in to = makeAddress(address, port);
    ::sendto(d->bootpFd, req.data(), req.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    d->wake();
    return boundPort(d->bootpFd);
}

std::string MovraSim::assignedAddress() const {
    std::lock_guard<std::mutex> lock(d->m);
    return d->assigned;
}

} // namespace movrasim
