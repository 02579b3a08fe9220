// The simulator's protocol: sockets and clients, the reply of each command, unsolicited output and
// the poll loop that drives it all.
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

namespace simcore {

// Clients of these kinds send through a socket that every peer of that socket shares, so
// closeClient never closes their descriptor.
bool isUdpKind(ClientKind k) {
    return k == ClientKind::Udp || k == ClientKind::Data || k == ClientKind::Discovery;
}

// The descriptor keeps its other flags. Reading until a call fails, as readDatagrams does, needs
// this mode: a blocking read would hang the loop while it holds the lock.
void setNonBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

sockaddr_in makeAddress(const std::string& address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    // An empty address binds to all interfaces. inet_pton takes only dotted numbers, so a host
    // name such as "localhost" throws.
    if (address.empty())
        a.sin_addr.s_addr = htonl(INADDR_ANY);
    else if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1)
        throw std::runtime_error("bad IPv4 address: " + address);
    return a;
}

// After a bind to port 0 the system picks the port, and asking the socket is the way to learn
// which one it got.
uint16_t boundPort(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// Returns a bound, non-blocking socket, or -1 with nothing left open. A stream socket still needs
// listen() from the caller.
int openSocket(int type, const sockaddr_in& at, bool shared) {
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    // This has to come before bind, which is where the address conflict is judged.
    if (shared)
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
        ::close(fd);
        return -1;
    }
    setNonBlocking(fd);
    return fd;
}

// One letter, four hex digits, a comma and four hex digits: "G0100,01FF" matches, "G100,1FF" does
// not. process() asks only while the monitor is active, since a match turns what follows into a
// firmware image.
bool isGuardMonitorForm(const std::string& line) {
    static const std::regex re("^[A-Za-z][0-9A-Fa-f]{4},[0-9A-Fa-f]{4}$");
    return std::regex_match(line, re);
}

} // namespace simcore

// The text is only queued here, and the loop's thread sends it from tick(). Only outboxMutex is
// taken, not the simulator's lock, so a caller may already hold that one. The flag false marks
// text, true an interrupt status.
void MovraSim::Impl::sendMessage(const std::string& text) {
    {
        std::lock_guard<std::mutex> lock(outboxMutex);
        outbox.emplace_back(false, text);
    }
    wake();
}

// The status travels as a one-character string so that it shares the queue with messages and keeps
// its place among them.
void MovraSim::Impl::sendInterrupt(uint8_t status) {
    {
        std::lock_guard<std::mutex> lock(outboxMutex);
        outbox.emplace_back(true, std::string(1, char(status)));
    }
    wake();
}

void MovraSim::Impl::drainOutbox() {
    std::vector<std::pair<bool, std::string>> items;
    {
        std::lock_guard<std::mutex> lock(outboxMutex);
        // The queue is swapped out and sent after the lock is released, so that sendMessage and
        // sendInterrupt never wait for a socket.
        items.swap(outbox);
    }
    for (auto& [isInterrupt, bytes] : items)
        if (isInterrupt)
            interrupt(uint8_t(bytes[0]));
        else
            message(bytes);
}

MovraSim::Impl::~Impl() {
    if (wakeFd >= 0)
        ::close(wakeFd);
}

// Ends the poll in loop() early. The descriptor holds a counter, so several wakes before the loop
// reads it count as one, and a failed write on a full counter does no harm because it is readable
// already.
void MovraSim::Impl::wake() {
    uint64_t one = 1;
    [[maybe_unused]] auto r = ::write(wakeFd, &one, sizeof one);
}

void MovraSim::Impl::rawSend(Client& c, const std::string& bytes) {
    if (bytes.empty() || !c.open)
        return;
    if (isUdpKind(c.kind)) {
        // hosts read datagrams 512 bytes at a time; a longer one would lose its tail
        for (size_t off = 0; off < bytes.size(); off += 512) {
            // 1200 bytes go out as datagrams of 512, 512 and 176 bytes. Nothing is kept for a
            // retry, unlike on the stream channels below.
            const std::string part = bytes.substr(off, 512);
            ::sendto(c.fd, part.data(), part.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&c.peer),
                     sizeof c.peer);
        }
        return;
    }
    // Once a send has failed for good, answers are dropped here while the client's remaining
    // commands still run.
    if (c.outputGone)
        return;
    // New bytes go behind those still unsent, so answers cannot overtake each other.
    c.out += bytes;
    flush(c);
}

// Sends as much as the descriptor takes. What is left stays in c.out, and loop() then asks for
// POLLOUT and calls this again.
void MovraSim::Impl::flush(Client& c) {
    while (!c.out.empty() && c.open) {
        // send() works only on sockets, so the serial terminal needs write(). MSG_NOSIGNAL turns a
        // write to a closed connection into an error instead of a signal that would end the
        // process.
        ssize_t n = c.kind == ClientKind::Serial ? ::write(c.fd, c.out.data(), c.out.size())
                                                 : ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (n > 0) {
            c.out.erase(0, size_t(n));
        } else {
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            // A controller runs the commands it has received even when their answers can no
            // longer reach the host; the connection closes when its reading finds the end.
            c.out.clear();
            // Only a TCP connection is given up for good; a terminal may be opened again at its
            // far end and then take output.
            if (c.kind == ClientKind::Tcp)
                c.outputGone = true;
            return;
        }
    }
}

// A controller runs what it has received before the host closed its end; the connection closes
// once nothing of it is left to run.
void MovraSim::Impl::endInput(Client& c) {
    c.inputEnded = true;
    // With input, queued commands or a blocked client left, the connection stays open and tick()
    // closes it later.
    if (c.in.empty() && c.queue.empty() && !c.blocked())
        closeClient(c);
}

// Marks the client closed but leaves it in the map, where tick() erases it at the end of its
// round. References held by callers therefore stay valid after this call. A second call does
// nothing.
void MovraSim::Impl::closeClient(Client& c) {
    if (!c.open)
        return;
    c.open = false;
    releaseHandle(c);
    if (c.kind == ClientKind::Tcp || c.kind == ClientKind::Serial) {
        ::close(c.fd);
        c.fd = -1;
    }
    c.schedule.clear();
    c.waiting = nullptr;
}

// Frees the client's slot and every role tied to it. Without the resets, the next client to get
// the same letter would inherit the records, interrupts or messages of this one.
void MovraSim::Impl::releaseHandle(Client& c) {
    if (c.handle) {
        // The letters 'A' to 'H' stand for slots 0 to 7, so handle 'C' is slot 2.
        const int h = c.handle - 'A';
        if (handleClient[h] == c.id)
            handleClient[h] = 0;
        if (recordHandle == h)
            recordHandle = -1;
        if (interruptHandle == h)
            interruptHandle = -1;
        if (messageHandle == h)
            messageHandle = -1;
        c.handle = 0;
    }
}

// Takes the lowest free slot. When all eight are taken the client gets none, but it is still
// registered and served.
void MovraSim::Impl::assignHandle(Client& c) {
    for (int h = 0; h < 8; ++h)
        if (handleClient[h] == 0) {
            handleClient[h] = c.id;
            c.handle = char('A' + h);
            return;
        }
}

Client& MovraSim::Impl::newClient(ClientKind kind, int fd, const sockaddr_in* peer) {
    auto c = std::make_unique<Client>();
    // An id must never be 0, because handleClient and the owners list in loop() use 0 for "no
    // client".
    c->id = nextClientId++;
    c->kind = kind;
    c->fd = fd;
    if (peer)
        c->peer = *peer;
    if (kind != ClientKind::Serial)
        assignHandle(*c);
    // The map owns the client through a pointer, so this reference outlives the move and later
    // insertions.
    Client& ref = *c;
    clients[ref.id] = std::move(c);
    return ref;
}

// A datagram peer is told apart by socket, kind, address and port, so the same host sending from
// another port becomes a new client with its own handle. The first datagram creates the client.
Client* MovraSim::Impl::udpClient(int fd, ClientKind kind, const sockaddr_in& peer) {
    for (auto& [id, c] : clients)
        if (c->open && c->fd == fd && c->kind == kind && c->peer.sin_port == peer.sin_port &&
            c->peer.sin_addr.s_addr == peer.sin_addr.s_addr)
            return c.get();
    return &newClient(kind, fd, &peer);
}

// Gives nullptr for a slot outside 0 to 7, which covers the -1 of an unassigned role, for a free
// slot and for a closed client.
Client* MovraSim::Impl::handleOwner(int h) {
    if (h < 0 || h > 7 || handleClient[h] == 0)
        return nullptr;
    auto it = clients.find(handleClient[h]);
    return it == clients.end() || !it->second->open ? nullptr : it->second.get();
}

RecordState MovraSim::Impl::recordState(uint64_t sample) {
    RecordState s;
    // The counter wraps at 16 bits: sample 65537 is reported as 1.
    s.sampleCounter = uint16_t(sample & 0xFFFF);
    s.inputs = inputs;
    s.outputs = outputs;
    for (auto& e : extensions) {
        // Extensions can only add set bits to the inputs and outputs; none can clear a bit another
        // one set.
        s.inputs |= e->inputs();
        s.outputs |= e->outputs();
    }
    s.analogIn = analogIn;
    s.sampleTime = sampleTime;
    s.errorCode = uint8_t(lastError);
    s.threads = programs.runningMask();
    s.programFlags = programs.running() ? 0x80 : 0;
    const int axes = std::max(prof.axes, 0);
    s.axes.resize(axes);
    // The first extension that answers true for an axis supplies it, so the order of the
    // extensions decides when two of them know the same axis.
    for (int i = 0; i < axes; ++i)
        for (auto& e : extensions)
            if (e->sampleAxis(i, s.axes[i]))
                break;
    for (int h = 0; h < 8; ++h)
        if (auto* o = handleOwner(h))
            s.handleStatus[h] = o->kind == ClientKind::Tcp ? 2 : 1;
    return s;
}

// The acknowledging ':' belongs to a record sent as a reply; the periodic records from catchUp()
// go without it.
std::string MovraSim::Impl::recordBytes(bool withAck, uint64_t sample) {
    auto rec = buildRecord(prof, recordState(sample));
    auto head = recordHeader(int(rec.size()));
    std::string s(head.begin(), head.end());
    s.append(rec.begin(), rec.end());
    if (withAck)
        s += ':';
    return s;
}

// Records and interrupts (asMessage false) reach only datagram clients and go out unchanged.
// Messages get the top bit on TCP and on the UDP command channel, and stay plain on the data
// channel.
void MovraSim::Impl::sendUnsolicited(int handle, const std::string& plain, bool asMessage) {
    Client* c = handleOwner(handle);
    if (!c)
        return;
    if (c->kind == ClientKind::Tcp || (asMessage && c->kind == ClientKind::Udp)) {
        // on a command channel message text carries the top bit, so that it is never reply
        if (!asMessage)
            return; // a TCP channel carries only message text
        std::string hi = plain;
        for (auto& ch : hi)
            ch = char(uint8_t(ch) | 0x80);
        rawSend(*c, hi);
        return;
    }
    rawSend(*c, plain);
}

// The top bit is cleared first, so that the channel alone decides whether it is set: 'A' (0x41)
// leaves as 0xC1 on a command channel and as 0x41 on the data channel.
void MovraSim::Impl::message(const std::string& text) {
    std::string seven = text;
    for (auto& ch : seven)
        ch = char(uint8_t(ch) & 0x7F);
    // A chosen client takes precedence over the handle. If it has closed, the text is dropped
    // rather than sent to the handle's owner.
    if (messageClient) {
        auto it = clients.find(messageClient);
        if (it != clients.end() && it->second->open) {
            std::string hi = seven;
            for (auto& ch : hi)
                ch = char(uint8_t(ch) | 0x80);
            rawSend(*it->second, hi);
        }
        return;
    }
    if (messageHandle >= 0)
        sendUnsolicited(messageHandle, seven, true);
}

void MovraSim::Impl::interrupt(uint8_t status) {
    if (interruptHandle < 0)
        return;
    // Three bytes: 0x01, the status with its top bit set, and a line feed. Status 0x11 goes out as
    // 01 91 0A.
    std::string bytes;
    bytes += '\x01';
    bytes += char(status | 0x80);
    bytes += '\n';
    sendUnsolicited(interruptHandle, bytes, false);
}

void MovraSim::Impl::feed(Client& c, const char* data, size_t n) {
    // The echo goes out before process() runs, so it precedes the answer to the same bytes.
    if (echo && c.kind == ClientKind::Serial)
        rawSend(c, std::string(data, n));
    c.in.append(data, n);
    c.lastByte = Clock::now();
    process(c);
}

// Works through the client's input until it is used up, the client closes or something blocks it.
// A blocked client keeps its rest, and tick() calls this again once it is free.
void MovraSim::Impl::process(Client& c) {
    while (c.open && !c.blocked()) {
        // Queued statements run before more input is looked at, since a statement may change the
        // mode in which the following bytes have to be read.
        if (!c.queue.empty()) {
            std::string cmd = std::move(c.queue.front());
            c.queue.pop_front();
            execute(c, cmd);
            if (c.retire) {
                c.open = false;
                return;
            }
            continue;
        }
        if (c.mode == Mode::DlData || c.mode == Mode::QdData) {
            auto pos = c.in.find('\\');
            if (pos == std::string::npos)
                return;
            std::string data = c.in.substr(0, pos);
            c.in.erase(0, pos + 1);
            // Only line feeds are removed; carriage returns stay as separators, so "1\r\n2\" is
            // handed on as "1\r2".
            data.erase(std::remove(data.begin(), data.end(), '\n'), data.end());
            finishBlock(c, data);
            continue;
        }
        if (c.mode == Mode::FirmwareImage) {
            // The search runs over the whole image collected so far, so an end record split
            // between two reads is still found.
            c.image += c.in;
            c.in.clear();
            static const std::string endRecord = ":00000001FF";
            auto pos = c.image.find(endRecord);
            if (pos == std::string::npos)
                pos = c.image.find(":00000001ff");
            if (pos == std::string::npos)
                return;
            size_t end = pos + endRecord.size();
            while (end < c.image.size() && (c.image[end] == '\r' || c.image[end] == '\n'))
                ++end;
            // What follows the end record is ordinary input again and is read as commands in the
            // next round.
            c.in = c.image.substr(end);
            c.image.erase(end);
            finishImage(c);
            continue;
        }
        auto pos = c.in.find('\r');
        if (pos == std::string::npos) {
            // lone LFs never start a command
            auto lf = c.in.find_first_not_of('\n');
            c.in.erase(0, lf == std::string::npos ? c.in.size() : lf);
            if (c.in.size() > kMaxLine) { // no line is that long: drop it rather than grow
                c.in.clear();
                deliver(c, Result::error(kUnrecognized), 0, 1);
            }
            return;
        }
        std::string line = c.in.substr(0, pos);
        c.in.erase(0, pos + 1);
        // Hosts that end lines with CR LF leave the line feed at the start of the next line;
        // removing it here keeps it out of the command.
        line.erase(std::remove(line.begin(), line.end(), '\n'), line.end());
        // This check precedes the splitting, as the line starts an image and is no command. It
        // gets no answer itself; the ':' comes from finishImage() when the image is complete.
        if (line.size() >= 3 && line[0] == '\x06' && line[1] == '\x05' && line[2] == '$') {
            logCommand(c, line);
            startImage(c);
            continue;
        }
        if (monitor && isGuardMonitorForm(line)) {
            logCommand(c, line);
            startImage(c);
            continue;
        }
        // Each statement is queued and answered on its own, so a line with three statements
        // normally gets three answers.
        for (auto& part : splitTopLevel(line, ';'))
            c.queue.push_back(part);
    }
}

void MovraSim::Impl::startImage(Client& c) {
    c.mode = Mode::FirmwareImage;
    c.image.clear();
    // The quiet time counts from here, so tick() also ends an image of which no byte ever comes.
    c.lastByte = Clock::now();
}

// Reached from process() at the end record or from tick() after the quiet time. Whatever was
// collected is stored and acknowledged in both cases.
void MovraSim::Impl::finishImage(Client& c) {
    images.push_back(c.image);
    c.image.clear();
    c.mode = Mode::Normal;
    monitor = false; // the new firmware runs
    rawSend(c, ":");
}

// Scripted behaviour is tried before the real command. The first matching script with uses left
// decides.
void MovraSim::Impl::execute(Client& c, const std::string& cmd) {
    logCommand(c, cmd);
    const std::string t = trim(cmd);
    for (auto it = scripts.begin(); it != scripts.end(); ++it) {
        const std::string& key = it->first;
        // A key ending in '*' matches by prefix: "KP*" takes "KPA=5", and "*" alone takes
        // everything. Other keys must equal the trimmed command.
        const bool match = (!key.empty() && key.back() == '*')
                               ? t.compare(0, key.size() - 1, key, 0, key.size() - 1) == 0
                               : t == key;
        if (!match || it->second.times == 0)
            continue;
        SimBehaviour b = it->second;
        // A positive count is used up, 0 means spent, and a negative count never runs out.
        if (it->second.times > 0)
            --it->second.times;
        applyScript(c, t, b);
        return;
    }
    deliver(c, run(c, t), 0, 1);
}

// Only Delay and Split run the command. For the other kinds it has no effect on the controller,
// whatever the host is told.
void MovraSim::Impl::applyScript(Client& c, const std::string& t, const SimBehaviour& b) {
    using K = SimBehaviour::Kind;
    switch (b.kind) {
    case K::Reply:
        if (b.raw)
            deliver(c, Result::raw(b.reply), 0, 1);
        else
            deliver(c, b.reply.empty() ? Result::done() : Result::value(b.reply), 0, 1);
        return;
    case K::Error: {
        Result r{Result::Error, {}};
        r.code = b.errorCode;
        r.errorText = b.errorText;
        deliver(c, r, 0, 1);
        return;
    }
    case K::Delay:
        // The command takes effect at once; only its answer is late.
        deliver(c, run(c, t), b.delayMs, 1);
        return;
    case K::Split:
        deliver(c, run(c, t), b.delayMs, std::max(1, b.pieces));
        return;
    case K::NoReply:
        return;
    case K::Drop:
        // The close goes through the schedule, so tick() does it rather than this call, which sits
        // inside process(). A datagram client has no connection to lose and merely gets no answer.
        if (c.kind == ClientKind::Tcp || c.kind == ClientKind::Serial)
            c.schedule.push_back({Clock::now(), {}, true});
        return;
    }
}

// Turns a result into bytes; a delay or pieces go through the client's schedule.
void MovraSim::Impl::deliver(Client& c, const Result& r, int delayMs, int pieces) {
    std::string bytes;
    switch (r.kind) {
    case Result::Value:
        // The value "5" becomes "5\r\n:", while a text that already ends in a line feed gets only
        // the ':'.
        bytes = r.text;
        if (bytes.empty() || bytes.back() != '\n')
            bytes += "\r\n";
        bytes += ':';
        break;
    case Result::Done:
        bytes = ":";
        break;
    case Result::Error:
        // The host sees just "?". The code is kept for the whole controller, where records report
        // it, and for this client together with its text.
        lastError = r.code;
        c.errorCode = r.code;
        c.errorText = r.errorText;
        bytes = "?";
        break;
    case Result::Raw:
        bytes = r.text;
        break;
    case Result::Silent:
        return;
    case Result::Pending:
        // Nothing is sent yet: tick() sends afterReady once the awaited condition is ready. Delay
        // and pieces do not apply to such an answer.
        c.waiting = r.waitFor;
        c.afterReady = r.text.empty() ? ":" : r.text;
        return;
    }
    if (delayMs <= 0 && pieces <= 1) {
        rawSend(c, bytes);
        return;
    }
    // Pieces start at once and follow delayMs apart; a single piece waits delayMs. Ten bytes in 3
    // pieces at 50 ms give a step of 4, so 4, 4 and 2 bytes go out at 0, 50 and 100 ms.
    auto at = Clock::now() + std::chrono::milliseconds(pieces > 1 ? 0 : delayMs);
    const size_t step = std::max<size_t>(1, (bytes.size() + pieces - 1) / size_t(pieces));
    for (size_t off = 0; off < bytes.size(); off += step) {
        c.schedule.push_back({at, bytes.substr(off, step)});
        at += std::chrono::milliseconds(delayMs);
    }
}

// The monitor ends its answers with a '>' prompt instead of ':', hence the raw results. Only "G"
// leaves it and is acknowledged in the normal way.
Result MovraSim::Impl::runMonitor(Client& c, const std::string& t) {
    if (t == "\x12")
        return Result::raw(prof.monitorText + "\r\n>");
    if (t == "G") {
        monitor = false;
        return Result::done();
    }
    (void)c;
    return Result::raw(">");
}

// The lock is held while state is read or changed and released only around poll, which is when
// other threads get their turn. Without any event a round comes at least every 100 ms, so a stop
// is noticed even if nothing wakes the loop.
void MovraSim::Impl::loop() {
    std::vector<pollfd> fds;
    std::vector<int> owners; // client id per fd entry, 0 for listening sockets
    char buf[65536];
    while (!stopping) {
        int timeout = 100;
        fds.clear();
        owners.clear();
        {
            std::lock_guard<std::mutex> lock(m);
            const auto now = Clock::now();
            auto until = [&](Clock::time_point t) {
                // A time already past must give 0, because a negative timeout would make poll wait
                // without limit.
                auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - now).count();
                timeout = std::min<int>(timeout, int(std::max<int64_t>(0, ms)));
            };
            fds.push_back({wakeFd, POLLIN, 0});
            owners.push_back(0);
            // While stalled, the command sockets are not watched at all, but the data socket goes
            // on.
            for (int fd : {stalled ? -1 : tcpListen, stalled ? -1 : udpCommand, udpData})
                if (fd >= 0) {
                    fds.push_back({fd, POLLIN, 0});
                    owners.push_back(0);
                }
            if (bootpFd >= 0) {
                fds.push_back({bootpFd, POLLIN, 0});
                owners.push_back(0);
            }
            for (int fd : extraDataFds) {
                fds.push_back({fd, POLLIN, 0});
                owners.push_back(0);
            }
            for (int fd : discoveryFds) {
                fds.push_back({fd, POLLIN, 0});
                owners.push_back(0);
            }
            for (auto& [id, c] : clients) {
                if (!c->open || (stalled && c->kind != ClientKind::Data))
                    continue;
                // A terminal whose far end is closed reports a hang-up at every poll, so it is
                // left out until its quiet time is over.
                if (c->kind == ClientKind::Serial && c->quietUntil > now) {
                    until(c->quietUntil);
                } else if (c->inputEnded) {
                    // nothing more to read; its commands are served by the timeouts below
                } else if (c->kind == ClientKind::Tcp || c->kind == ClientKind::Serial) {
                    // POLLOUT is asked for only with bytes to send; an idle writable socket would
                    // otherwise end every poll at once.
                    fds.push_back({c->fd, short(POLLIN | (c->out.empty() ? 0 : POLLOUT)), 0});
                    owners.push_back(id);
                }
                if (!c->schedule.empty())
                    until(c->schedule.front().at);
                // The awaited condition has no descriptor that could end the poll, so it is looked
                // at every 2 ms.
                if (c->waiting)
                    timeout = std::min(timeout, 2);
                if (c->mode == Mode::FirmwareImage)
                    until(c->lastByte + std::chrono::milliseconds(opts.firmwareQuietMs));
            }
            // records and running programs are served every millisecond, each sample at its own
            if ((recordPeriod > 0 && recordHandle >= 0) || programs.running())
                timeout = std::min(timeout, 1);
        }
        ::poll(fds.data(), fds.size(), timeout);
        if (stopping)
            break;
        std::lock_guard<std::mutex> lock(m);
        for (auto& [id, c] : clients)
            if (c->open && !c->arrived.empty()) {
                const std::string arrived = std::move(c->arrived);
                c->arrived.clear();
                feed(*c, arrived.data(), arrived.size());
            }
        // what fell due while the loop slept is served before the commands that came meanwhile
        catchUp();
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            const int fd = fds[i].fd;
            if (fd == wakeFd) {
                uint64_t v;
                // Reading resets the counter; left unread, it would make every later poll return
                // at once.
                [[maybe_unused]] auto r = ::read(wakeFd, &v, sizeof v);
            } else if (fd == tcpListen) {
                sockaddr_in peer{};
                socklen_t len = sizeof peer;
                // One connection is accepted per round; poll reports any further ones again next
                // time. The flags are given here because Linux does not pass on those of the
                // listening socket.
                int cfd = ::accept4(tcpListen, reinterpret_cast<sockaddr*>(&peer), &len,
                                    SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (cfd >= 0) {
                    int one = 1;
                    // Answers are often a single byte, which the system might otherwise hold back
                    // to join it with later data.
                    setsockopt(cfd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    newClient(ClientKind::Tcp, cfd, &peer);
                }
            } else if (fd == bootpFd) {
                readBootp();
            } else if (owners[i] == 0) {
                readDatagrams(fd);
            } else {
                // The entry holds an id and not a pointer, since the lock was released during poll
                // and the client may be gone.
                auto it = clients.find(owners[i]);
                if (it == clients.end())
                    continue;
                Client& c = *it->second;
                if (fds[i].revents & POLLOUT)
                    flush(c);
                // Hang-ups and errors also go to read(), whose result then tells whether data is
                // left or the input has ended.
                if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                    ssize_t n = ::read(c.fd, buf, sizeof buf);
                    if (n > 0)
                        feed(c, buf, size_t(n));
                    else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                        if (c.kind == ClientKind::Tcp)
                            endInput(c);
                        else // the far end of a terminal is closed: wait for it without spinning
                            c.quietUntil = Clock::now() + std::chrono::milliseconds(50);
                    }
                }
            }
        }
        tick();
    }
}

// An answer to our address request: op 2 and our transaction identifier.
void MovraSim::Impl::readBootp() {
    char buf[2048];
    for (;;) {
        ssize_t n = ::recv(bootpFd, buf, sizeof buf, 0);
        if (n < 0)
            return;
        // A datagram that does not fit the last request is skipped and the next one is read.
        if (n < 240 || buf[0] != 2 || lastRequest.size() < 8 ||
            std::memcmp(buf + 4, lastRequest.data() + 4, 4) != 0)
            continue;
        char text[INET_ADDRSTRLEN];
        // In a BOOTP answer these four bytes hold the address given to the client.
        inet_ntop(AF_INET, buf + 16, text, sizeof text);
        assigned = text;
    }
}

bool MovraSim::Impl::isExtraData(int fd) const {
    return std::find(extraDataFds.begin(), extraDataFds.end(), fd) != extraDataFds.end();
}

void MovraSim::Impl::readDatagrams(int fd) {
    char buf[65536];
    for (;;) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&peer), &len);
        if (n < 0)
            return;
        // The receiving socket alone decides the kind of client, whatever the datagram contains.
        ClientKind kind = fd == udpCommand                   ? ClientKind::Udp
                          : fd == udpData || isExtraData(fd) ? ClientKind::Data
                                                             : ClientKind::Discovery;
        Client* c = udpClient(fd, kind, peer);
        if (kind == ClientKind::Data) {
            // the data channel takes commands ("IHS=>-1") but answers none
            std::string in(buf, size_t(n));
            // A command may be spread over several datagrams of one peer; it runs when its
            // carriage return arrives.
            c->in += in;
            for (auto pos = c->in.find('\r'); pos != std::string::npos; pos = c->in.find('\r')) {
                std::string line = c->in.substr(0, pos);
                c->in.erase(0, pos + 1);
                line.erase(std::remove(line.begin(), line.end(), '\n'), line.end());
                for (auto& part : splitTopLevel(line, ';')) {
                    logCommand(*c, part);
                    Result r;
                    const std::string t = trim(part);
                    // The controller's own commands come first, then the extensions, then the
                    // fallback. The result is dropped, and scripts do not apply, as execute() is
                    // not used on this channel.
                    if (!core(*c, t, r) && !toExtensions(t, r))
                        fallback(*c, t, r);
                    if (c->retire) {
                        c->open = false;
                        break;
                    }
                }
                if (!c->open)
                    break;
            }
            continue;
        }
        feed(*c, buf, size_t(n));
    }
}

void MovraSim::Impl::tick() {
    // Serving commands took time, so samples that fell due meanwhile are played before anything
    // else is sent.
    catchUp();
    drainOutbox();
    const auto now = Clock::now();
    for (auto& [id, cp] : clients) {
        Client& c = *cp;
        if (!c.open || (stalled && c.kind != ClientKind::Data))
            continue;
        // Chunks leave strictly in order: one that is not yet due holds back those behind it.
        while (!c.schedule.empty() && c.schedule.front().at <= now) {
            Chunk ch = std::move(c.schedule.front());
            c.schedule.pop_front();
            if (ch.drop) {
                closeClient(c);
                break;
            }
            rawSend(c, ch.bytes);
        }
        // This stands before the call of process() below, so that a client freed here goes on with
        // its next command in the same round.
        if (c.waiting && c.waiting->ready()) {
            c.waiting = nullptr;
            rawSend(c, c.afterReady);
        }
        if (c.mode == Mode::FirmwareImage &&
            now - c.lastByte >= std::chrono::milliseconds(opts.firmwareQuietMs))
            finishImage(c);
        if (c.open && !c.blocked() && (!c.in.empty() || !c.queue.empty()))
            process(c);
        // served: what is left in its input is no whole command
        if (c.open && c.inputEnded && c.queue.empty() && !c.blocked())
            closeClient(c);
    }
    // closed connections and released datagram peers are forgotten; their commands stay logged
    for (auto it = clients.begin(); it != clients.end();)
        it = it->second->open ? std::next(it) : clients.erase(it);
}

// The first extension with a clock of its own sets the time for the whole simulator; otherwise it
// is real time since the start.
SimClock MovraSim::Impl::clockNow() {
    for (auto& e : extensions)
        if (auto c = e->clock())
            return *c;
    return {std::chrono::duration<double>(Clock::now() - startTime).count(), samplePeriodSeconds(sampleTime)};
}

uint64_t MovraSim::Impl::presentSample() {
    const SimClock c = clockNow();
    // The small addition absorbs rounding: 0.003 s at a period of 0.001 s may divide to
    // 2.9999999999, which would count as sample 2 instead of 3.
    return uint64_t(std::max(0.0, std::floor(c.now / c.period + 1e-6)));
}

void MovraSim::Impl::holdAt(double seconds) {
    // A value of 0 or more marks the state as held; catchUp() sets it back to -1 and releases the
    // extensions.
    heldAt = seconds;
    for (auto& e : extensions)
        e->holdAt(seconds);
}

// A controller runs its program threads and sends its records sample by sample; the loop that plays
// it comes round when the host lets it, late under load. So each sample that fell due since the last
// turn is served in order, with the state held at it: a record carries the state of the sample it is
// stamped with, and the statements of one thread land in successive samples.
void MovraSim::Impl::catchUp() {
    // The clock is read once, so the loop below has a fixed end even though time goes on while it
    // works.
    const SimClock c = clockNow();
    const uint64_t present = uint64_t(std::max(0.0, std::floor(c.now / c.period + 1e-6)));
    const bool records = recordPeriod > 0 && recordHandle >= 0;
    // a loop that fell further behind than a datagram queue holds starts its records again from now
    constexpr double kMostRecordsOwed = 1000;
    if (records && present - nextRecordSample > kMostRecordsOwed * recordPeriod)
        nextRecordSample = double(present);
    // Without a running program no statements are owed, so one started later begins with the
    // sample after this one.
    if (!programs.running())
        programSample = present;
    // A stop ends the catch-up: behind a program on a busy host, each catch-up can take longer
    // than the time it caught up with.
    while (!stopping) {
        const bool running = programs.running();
        // The earliest sample that is due for either the program or a record comes next. With
        // programSample 10, a record due at 12 and present 12, the loop steps at 11, then steps
        // and records at 12.
        uint64_t next = running ? programSample + 1 : UINT64_MAX;
        // A record due between two samples goes out with the later one: 12.5 is served at 13.
        if (records)
            next = std::min(next, uint64_t(std::ceil(nextRecordSample - 1e-6)));
        if (next > present)
            break;
        holdAt(double(next) * c.period);
        if (running && next == programSample + 1) {
            programSample = next;
            // The program steps before the record of the same sample is built, so the record shows
            // what the statement changed.
            programs.step(1);
        }
        if (records && double(next) >= nextRecordSample - 1e-6) {
            sendUnsolicited(recordHandle, recordBytes(false, next), false);
            // The period is added to the exact due time and not to the sample served, so rounding
            // does not add up over many records.
            nextRecordSample += recordPeriod;
        }
    }
    if (heldAt >= 0) {
        heldAt = -1;
        for (auto& e : extensions)
            e->release();
    }
    // A program that ended during the catch-up owes nothing more; without this, the next start
    // would run a burst of statements for the time in between.
    if (!programs.running())
        programSample = present;
}

} // namespace movrasim
