#include "MovraSim.h"

#include "SimExpression.h"
#include "SimRecord.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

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
#include <regex>
#include <stdexcept>
#include <thread>

namespace movrasim {

using namespace lang;
using Clock = std::chrono::steady_clock;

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

namespace {

// Error codes and texts that "TC1" reports.
constexpr int kUnrecognized = 1;
constexpr int kOutOfRange = 6;
constexpr int kProgramFull = 19;
constexpr int kArrayError = 58;
constexpr size_t kMaxLine = 1 << 20;

const char* errorText(int code) {
    switch (code) {
    case kUnrecognized:
        return "Unrecognized command";
    case kOutOfRange:
        return "Number out of range";
    case kProgramFull:
        return "Program too large";
    case kArrayError:
        return "Bad array or array index";
    default:
        return "Command error";
    }
}

struct Result {
    enum Kind { Value, Done, Error, Pending, Silent, Raw } kind = Done;
    std::string text;
    int code = 0;
    std::string errorText;
    SimExtension* waitFor = nullptr;

    Result(Kind k = Done, std::string t = {}) : kind(k), text(std::move(t)) {}
    static Result value(std::string t) { return {Value, std::move(t)}; }
    static Result done() { return {Done, {}}; }
    static Result raw(std::string t) { return {Raw, std::move(t)}; }
    static Result silent() { return {Silent, {}}; }
    static Result error(int code) {
        Result r{Error, {}};
        r.code = code;
        r.errorText = movrasim::errorText(code);
        return r;
    }
};

enum class Mode { Normal, DlData, QdData, FirmwareImage };

struct Chunk {
    Clock::time_point at;
    std::string bytes;
    bool drop = false;
};

struct Client {
    int id = 0;
    ClientKind kind = ClientKind::Tcp;
    int fd = -1; // own fd (TCP, serial) or the socket that answers (UDP kinds)
    sockaddr_in peer{};
    char handle = 0;
    bool open = true;
    std::string in;
    std::string out; // unsent TCP/serial bytes
    std::deque<std::string> queue;
    Mode mode = Mode::Normal;
    std::string blockHead; // "DL5" or "QD A[],0,3"
    int dlStart = 0;
    std::string qdName;
    int qdFirst = 0;
    int qdLast = -1;
    std::deque<Chunk> schedule;
    SimExtension* waiting = nullptr;
    std::string afterReady;
    Clock::time_point lastByte;
    std::string image;
    int errorCode = 0;
    std::string errorText;
    Clock::time_point quietUntil; // a serial line without a peer is looked at again after this
    bool retire = false;          // a datagram peer that released its handle: forget it after the reply

    bool blocked() const { return !schedule.empty() || waiting != nullptr; }
};

bool isUdpKind(ClientKind k) {
    return k == ClientKind::Udp || k == ClientKind::Data || k == ClientKind::Discovery;
}

void setNonBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

sockaddr_in makeAddress(const std::string& address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (address.empty())
        a.sin_addr.s_addr = htonl(INADDR_ANY);
    else if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1)
        throw std::runtime_error("bad IPv4 address: " + address);
    return a;
}

uint16_t boundPort(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

int openSocket(int type, const sockaddr_in& at) {
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
        ::close(fd);
        return -1;
    }
    setNonBlocking(fd);
    return fd;
}

int axisIndex(char c) {
    if (c >= 'A' && c <= 'H')
        return c - 'A';
    switch (c) {
    case 'X':
        return 0;
    case 'Y':
        return 1;
    case 'Z':
        return 2;
    case 'W':
        return 3;
    default:
        return -1;
    }
}

std::string formatArrayValue(double v) {
    return formatValue(v, "");
}

// "NAME=..." or "NAME[...]=..." (a name, an optional index, then "=").
bool isAssignment(const std::string& t) {
    size_t i = 0;
    while (i < t.size() && (std::isalnum(static_cast<unsigned char>(t[i])) || t[i] == '_'))
        ++i;
    if (i == 0)
        return false;
    if (i < t.size() && t[i] == '[') {
        i = t.find(']', i);
        if (i == std::string::npos)
            return false;
        ++i;
    }
    while (i < t.size() && t[i] == ' ')
        ++i;
    return i < t.size() && t[i] == '=';
}

bool isGuardMonitorForm(const std::string& line) {
    static const std::regex re("^[A-Za-z][0-9A-Fa-f]{4},[0-9A-Fa-f]{4}$");
    return std::regex_match(line, re);
}

} // namespace

struct MovraSim::Impl : SimHost {
    mutable std::mutex m;
    // unsolicited output that extensions hand over, drained by the loop under `m`
    std::mutex outboxMutex;
    std::vector<std::pair<bool, std::string>> outbox; // true: interrupt status byte

    void sendMessage(const std::string& text) override {
        {
            std::lock_guard<std::mutex> lock(outboxMutex);
            outbox.emplace_back(false, text);
        }
        wake();
    }
    void sendInterrupt(uint8_t status) override {
        {
            std::lock_guard<std::mutex> lock(outboxMutex);
            outbox.emplace_back(true, std::string(1, char(status)));
        }
        wake();
    }
    void drainOutbox() {
        std::vector<std::pair<bool, std::string>> items;
        {
            std::lock_guard<std::mutex> lock(outboxMutex);
            items.swap(outbox);
        }
        for (auto& [isInterrupt, bytes] : items)
            if (isInterrupt)
                interrupt(uint8_t(bytes[0]));
            else
                message(bytes);
    }

    std::thread thread;
    std::atomic<bool> stopping{false};
    bool isRunning = false;
    int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); // lives as long as the simulator

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() override {
        if (wakeFd >= 0)
            ::close(wakeFd);
    }
    int tcpListen = -1, udpCommand = -1, udpData = -1;
    std::vector<int> extraDataFds; // further data ports (a host picks its port from its options)
    int bootpFd = -1;              // where answers to address requests arrive
    std::string lastRequest;       // the request last sent
    std::string assigned;          // address from the last matching answer
    std::vector<int> discoveryFds;
    SimProfile prof;
    SimOptions opts;
    SimPorts bound;
    std::vector<std::shared_ptr<SimExtension>> extensions;
    std::map<int, std::unique_ptr<Client>> clients;
    int nextClientId = 1;
    std::array<int, 8> handleClient{}; // client id per handle, 0 = free
    std::vector<LoggedCommand> log;
    std::vector<std::pair<std::string, SimBehaviour>> scripts;

    // controller state
    Clock::time_point startTime;
    int sampleTime = 1000;
    double recordPeriod = 0; // samples; 0 = off
    int recordHandle = -1, interruptHandle = -1, messageHandle = -1;
    int messageClient = 0; // "CFS": the client whose channel takes messages
    Clock::time_point nextRecord;
    std::map<std::string, double> variables;
    std::map<std::string, std::vector<double>> arrays;
    std::vector<std::string> program;
    uint64_t inputs = 0, outputs = 0;
    std::array<uint16_t, 8> analogIn{};
    bool monitor = false;
    int lastError = 0; // the record's error code field
    bool echo = false;
    bool recording = false;
    int dhcp = 1;
    std::vector<std::string> images;

    // ---- plumbing -------------------------------------------------------------------------------

    void wake() {
        uint64_t one = 1;
        [[maybe_unused]] auto r = ::write(wakeFd, &one, sizeof one);
    }

    void rawSend(Client& c, const std::string& bytes) {
        if (bytes.empty() || !c.open)
            return;
        if (isUdpKind(c.kind)) {
            // hosts read datagrams 512 bytes at a time; a longer one would lose its tail
            for (size_t off = 0; off < bytes.size(); off += 512) {
                const std::string part = bytes.substr(off, 512);
                ::sendto(c.fd, part.data(), part.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&c.peer),
                         sizeof c.peer);
            }
            return;
        }
        c.out += bytes;
        flush(c);
    }

    void flush(Client& c) {
        while (!c.out.empty() && c.open) {
            ssize_t n = c.kind == ClientKind::Serial ? ::write(c.fd, c.out.data(), c.out.size())
                                                     : ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
            if (n > 0) {
                c.out.erase(0, size_t(n));
            } else {
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    return;
                if (c.kind == ClientKind::Tcp)
                    closeClient(c);
                else
                    c.out.clear();
                return;
            }
        }
    }

    void closeClient(Client& c) {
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

    void releaseHandle(Client& c) {
        if (c.handle) {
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

    void assignHandle(Client& c) {
        for (int h = 0; h < 8; ++h)
            if (handleClient[h] == 0) {
                handleClient[h] = c.id;
                c.handle = char('A' + h);
                return;
            }
    }

    Client& newClient(ClientKind kind, int fd, const sockaddr_in* peer) {
        auto c = std::make_unique<Client>();
        c->id = nextClientId++;
        c->kind = kind;
        c->fd = fd;
        if (peer)
            c->peer = *peer;
        if (kind != ClientKind::Serial)
            assignHandle(*c);
        Client& ref = *c;
        clients[ref.id] = std::move(c);
        return ref;
    }

    Client* udpClient(int fd, ClientKind kind, const sockaddr_in& peer) {
        for (auto& [id, c] : clients)
            if (c->open && c->fd == fd && c->kind == kind && c->peer.sin_port == peer.sin_port &&
                c->peer.sin_addr.s_addr == peer.sin_addr.s_addr)
                return c.get();
        return &newClient(kind, fd, &peer);
    }

    Client* handleOwner(int h) {
        if (h < 0 || h > 7 || handleClient[h] == 0)
            return nullptr;
        auto it = clients.find(handleClient[h]);
        return it == clients.end() || !it->second->open ? nullptr : it->second.get();
    }

    // ---- the record ------------------------------------------------------------------------------

    RecordState recordState() {
        RecordState s;
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - startTime).count();
        s.sampleCounter = uint16_t(int64_t(ms * 1024.0 / sampleTime) & 0xFFFF);
        s.inputs = inputs;
        s.outputs = outputs;
        for (auto& e : extensions) {
            s.inputs |= e->inputs();
            s.outputs |= e->outputs();
        }
        s.analogIn = analogIn;
        s.sampleTime = sampleTime;
        s.errorCode = uint8_t(lastError);
        s.programFlags = 0;
        const int axes = std::max(prof.axes, 0);
        s.axes.resize(axes);
        for (int i = 0; i < axes; ++i)
            for (auto& e : extensions)
                if (e->sampleAxis(i, s.axes[i]))
                    break;
        for (int h = 0; h < 8; ++h)
            if (auto* o = handleOwner(h))
                s.handleStatus[h] = o->kind == ClientKind::Tcp ? 2 : 1;
        return s;
    }

    std::string recordBytes(bool withAck) {
        auto rec = buildRecord(prof, recordState());
        auto head = recordHeader(int(rec.size()));
        std::string s(head.begin(), head.end());
        s.append(rec.begin(), rec.end());
        if (withAck)
            s += ':';
        return s;
    }

    double periodMs() const { return recordPeriod * sampleTime / 1024.0; }

    // ---- unsolicited output -----------------------------------------------------------------------

    void sendUnsolicited(int handle, const std::string& plain, bool asMessage) {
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

    void message(const std::string& text) {
        std::string seven = text;
        for (auto& ch : seven)
            ch = char(uint8_t(ch) & 0x7F);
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

    // ---- input -----------------------------------------------------------------------------------

    void feed(Client& c, const char* data, size_t n) {
        if (echo && c.kind == ClientKind::Serial)
            rawSend(c, std::string(data, n));
        c.in.append(data, n);
        c.lastByte = Clock::now();
        process(c);
    }

    void process(Client& c) {
        while (c.open && !c.blocked()) {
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
                data.erase(std::remove(data.begin(), data.end(), '\n'), data.end());
                finishBlock(c, data);
                continue;
            }
            if (c.mode == Mode::FirmwareImage) {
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
            line.erase(std::remove(line.begin(), line.end(), '\n'), line.end());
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
            for (auto& part : splitTopLevel(line, ';'))
                c.queue.push_back(part);
        }
    }

    void startImage(Client& c) {
        c.mode = Mode::FirmwareImage;
        c.image.clear();
        c.lastByte = Clock::now();
    }

    void finishImage(Client& c) {
        images.push_back(c.image);
        c.image.clear();
        c.mode = Mode::Normal;
        monitor = false; // the new firmware runs
        rawSend(c, ":");
    }

    void logCommand(Client& c, const std::string& text) { log.push_back({c.id, c.kind, text}); }

    // ---- one command -----------------------------------------------------------------------------

    void execute(Client& c, const std::string& cmd) {
        logCommand(c, cmd);
        const std::string t = trim(cmd);
        for (auto it = scripts.begin(); it != scripts.end(); ++it) {
            const std::string& key = it->first;
            const bool match = (!key.empty() && key.back() == '*')
                                   ? t.compare(0, key.size() - 1, key, 0, key.size() - 1) == 0
                                   : t == key;
            if (!match || it->second.times == 0)
                continue;
            SimBehaviour b = it->second;
            if (it->second.times > 0)
                --it->second.times;
            applyScript(c, t, b);
            return;
        }
        deliver(c, run(c, t), 0, 1);
    }

    void applyScript(Client& c, const std::string& t, const SimBehaviour& b) {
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
            deliver(c, run(c, t), b.delayMs, 1);
            return;
        case K::Split:
            deliver(c, run(c, t), b.delayMs, std::max(1, b.pieces));
            return;
        case K::NoReply:
            return;
        case K::Drop:
            if (c.kind == ClientKind::Tcp || c.kind == ClientKind::Serial)
                c.schedule.push_back({Clock::now(), {}, true});
            return;
        }
    }

    // Turns a result into bytes; a delay or pieces go through the client's schedule.
    void deliver(Client& c, const Result& r, int delayMs, int pieces) {
        std::string bytes;
        switch (r.kind) {
        case Result::Value:
            bytes = r.text;
            if (bytes.empty() || bytes.back() != '\n')
                bytes += "\r\n";
            bytes += ':';
            break;
        case Result::Done:
            bytes = ":";
            break;
        case Result::Error:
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
            c.waiting = r.waitFor;
            c.afterReady = r.text.empty() ? ":" : r.text;
            return;
        }
        if (delayMs <= 0 && pieces <= 1) {
            rawSend(c, bytes);
            return;
        }
        auto at = Clock::now() + std::chrono::milliseconds(pieces > 1 ? 0 : delayMs);
        const size_t step = std::max<size_t>(1, (bytes.size() + pieces - 1) / size_t(pieces));
        for (size_t off = 0; off < bytes.size(); off += step) {
            c.schedule.push_back({at, bytes.substr(off, step)});
            at += std::chrono::milliseconds(delayMs);
        }
    }

    Result run(Client& c, const std::string& t) {
        if (monitor)
            return runMonitor(c, t);
        Result r;
        if (core(c, t, r))
            return r;
        if (toExtensions(t, r))
            return r;
        if (fallback(c, t, r))
            return r;
        return Result::error(kUnrecognized);
    }

    Result runMonitor(Client& c, const std::string& t) {
        if (t == "\x12")
            return Result::raw(prof.monitorText + "\r\n>");
        if (t == "G") {
            monitor = false;
            return Result::done();
        }
        (void)c;
        return Result::raw(">");
    }

    bool toExtensions(const std::string& t, Result& r) {
        for (auto& e : extensions) {
            SimReply reply;
            switch (e->handle(t, reply)) {
            case SimResult::NotMine:
                continue;
            case SimResult::Value:
                r = Result::value(reply.value);
                return true;
            case SimResult::Done:
                r = Result::done();
                return true;
            case SimResult::Error:
                r = Result{Result::Error, {}};
                r.code = reply.errorCode;
                r.errorText = reply.errorText;
                return true;
            case SimResult::Pending:
                r = Result{Result::Pending, {}};
                r.waitFor = e.get();
                if (!reply.value.empty())
                    r.text = reply.value + (reply.value.back() == '\n' ? ":" : "\r\n:");
                return true;
            }
        }
        return false;
    }

    std::optional<double> operand(Client& c, const std::string& name, const double* index) {
        if (name == "@IN" && index) {
            const int n = int(*index);
            uint64_t in = inputs;
            for (auto& e : extensions)
                in |= e->inputs();
            const int bit = prof.layout == RecordLayout::IoUnit ? n : n - 1;
            return bit < 0 || bit > 63 ? 0.0 : double((in >> bit) & 1);
        }
        if (name == "@OUT" && index) {
            const int n = int(*index);
            uint64_t out = outputs;
            for (auto& e : extensions)
                out |= e->outputs();
            const int bit = prof.layout == RecordLayout::IoUnit ? n : n - 1;
            return bit < 0 || bit > 63 ? 0.0 : double((out >> bit) & 1);
        }
        if (name == "@AN" && index) {
            const int n = int(*index);
            if (n < 0 || n > 8)
                return std::nullopt;
            return double(analogIn[std::max(0, n - 1) % 8]) / 3276.8;
        }
        if (index) {
            auto it = arrays.find(name);
            if (it == arrays.end())
                return std::nullopt;
            const int i = int(*index);
            if (i < 0 || i >= int(it->second.size()))
                return std::nullopt;
            return it->second[size_t(i)];
        }
        if (name.size() > 1 && name[0] == '_') {
            const std::string op = name.substr(1);
            if (op == "TM")
                return double(sampleTime);
            if (op == "BN")
                return double(prof.serialNumber);
            if (op == "CO")
                return double(prof.configOutputs);
            if (op == "DR")
                return recordPeriod;
            if (op == "RC")
                return recording ? 1.0 : 0.0;
            if (op == "TC")
                return double(c.errorCode);
            if (op == "DH")
                return double(dhcp);
            if ((op.rfind("AQ", 0) == 0 || op.rfind("DQ", 0) == 0) && op.size() > 2) {
                const int n = std::atoi(op.c_str() + 2);
                const auto& cfg = op[0] == 'A' ? prof.analogInputConfig : prof.analogOutputConfig;
                const int i = prof.layout == RecordLayout::IoUnit ? n : n - 1;
                if (i < 0 || i >= int(cfg.size()))
                    return std::nullopt;
                return double(cfg[size_t(i)]);
            }
            if (op.size() == 4 && op.rfind("IH", 0) == 0 && op[2] >= 'A' && op[2] <= 'H') {
                Client* o = handleOwner(op[2] - 'A');
                switch (op[3]) {
                case '0':
                    return o ? double(int32_t(ntohl(o->peer.sin_addr.s_addr))) : 0.0;
                case '1':
                    return o ? double(ntohs(o->peer.sin_port)) : 0.0;
                case '2':
                    return o ? (o->kind == ClientKind::Tcp ? 2.0 : 1.0) : 0.0;
                default:
                    return std::nullopt;
                }
            }
            if (op.size() == 3) {
                const int axis = axisIndex(op[2]);
                const std::string what = op.substr(0, 2);
                static const char* known[] = {"TP", "RP", "TE", "TV", "TT", "BG", "SC", "TD"};
                if (axis >= 0 && std::find(std::begin(known), std::end(known), what) != std::end(known)) {
                    SimAxisSample s;
                    for (auto& e : extensions)
                        if (e->sampleAxis(axis, s))
                            break;
                    if (what == "TP" || what == "TD")
                        return double(s.motorPosition);
                    if (what == "RP")
                        return double(s.referencePosition);
                    if (what == "TE")
                        return double(s.positionError);
                    if (what == "TV")
                        return double(s.velocity);
                    if (what == "TT")
                        return double(s.torque);
                    if (what == "BG")
                        return (s.status & 0x8000) ? 1.0 : 0.0;
                    return double(s.stopCode);
                }
            }
            if (auto v = fromExtensions(name, index))
                return v;
            // what a controller with no program running reports, unless an extension knows better
            if (op == "BV")
                return double(prof.axes);
            if (op == "XQ")
                return -1.0;
            if (op == "NO")
                return 0.0;
            return std::nullopt;
        }
        auto it = variables.find(name);
        if (it != variables.end())
            return it->second;
        if (auto v = fromExtensions(name, index))
            return v;
        if (name == "TIME") // samples since start
            return std::floor(std::chrono::duration<double, std::milli>(Clock::now() - startTime).count() *
                              1024.0 / sampleTime);
        return std::nullopt;
    }

    // A name the core does not know may be an extension's variable or operand: ask for its value.
    std::optional<double> fromExtensions(const std::string& name, const double* index) {
        std::string query = "MG " + name;
        if (index)
            query += "[" + std::to_string(int(*index)) + "]";
        for (auto& e : extensions) {
            SimReply reply;
            if (e->handle(query, reply) != SimResult::Value)
                continue;
            const std::string v = trim(reply.value);
            char* end = nullptr;
            const double d = std::strtod(v.c_str(), &end);
            if (end != v.c_str())
                return d;
        }
        return std::nullopt;
    }

    OperandLookup lookupFor(Client& c) {
        return [this, &c](const std::string& n, const double* i) { return operand(c, n, i); };
    }

    // "MG": texts in quotes and values, each value with an optional {format}.
    bool messageCommand(Client& c, const std::string& args, Result& r) {
        std::string out;
        for (auto& raw : splitTopLevel(args, ',')) {
            std::string item = trim(raw);
            if (item.empty())
                continue;
            if (item.front() == '"') {
                auto end = item.find('"', 1);
                out += item.substr(1, end == std::string::npos ? std::string::npos : end - 1);
                continue;
            }
            std::string format;
            if (item.back() == '}') {
                auto b = item.rfind('{');
                if (b != std::string::npos) {
                    format = item.substr(b + 1, item.size() - b - 2);
                    item = trim(item.substr(0, b));
                }
            }
            try {
                out += formatValue(evaluate(item, lookupFor(c)), format);
            } catch (const UnknownOperand&) {
                return false; // perhaps an extension knows it
            } catch (const std::exception&) {
                r = Result::error(kUnrecognized);
                return true;
            }
        }
        r = Result::value(out);
        return true;
    }

    static bool startsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

    void reset() {
        sampleTime = 1000;
        recordPeriod = 0;
        recordHandle = interruptHandle = messageHandle = -1;
        messageClient = 0;
        variables.clear();
        arrays.clear();
        recording = false;
        lastError = 0;
        for (auto& [id, cl] : clients) {
            cl->errorCode = 0;
            cl->errorText.clear();
        }
    }

    // A reset from the host also reaches the extensions, whatever they make of it.
    void resetAll() {
        reset();
        for (auto& e : extensions) {
            SimReply ignored;
            e->handle("RS", ignored);
        }
    }

    // Commands the core answers itself. Returns false for unknown ones.
    bool core(Client& c, const std::string& t, Result& r) {
        if (t.empty() || t[0] == '\'' || t == "NO" || startsWith(t, "NO ") || t == "REM" ||
            startsWith(t, "REM ")) {
            r = Result::done();
            return true;
        }
        if (t[0] == '\x12') {
            if (t == "\x12\x16" || t == "\x12") {
                r = Result::value(prof.modelText);
                return true;
            }
            if (t == "\x12\x13") {
                resetAll();
                r = Result::done();
                return true;
            }
            return false;
        }
        if (t == "\x06\x05") {
            const bool ethernet = c.kind == ClientKind::Tcp || c.kind == ClientKind::Udp;
            r = prof.ethernetFirmware && ethernet ? Result::done() : Result::error(kUnrecognized);
            return true;
        }
        if (t == "\x0f\x13" || t == "\x02\x12") {
            monitor = true;
            r = Result::raw(">");
            return true;
        }
        if (t.size() < 2)
            return false;
        const std::string code = t.substr(0, 2);
        const std::string args = trim(t.substr(2));
        if (isAssignment(t) && code != "IH")
            return false; // an assignment to a variable that merely begins like a command

        if (code == "QZ" && args.empty()) {
            r = Result::value(prof.qzText());
        } else if (code == "QR" && args.empty()) {
            r = Result::raw(recordBytes(true));
        } else if (code == "QP" && args.empty()) {
            r = prof.answersQP ? Result::value("PR, " + std::to_string(prof.columnLimit) + ", " +
                                               std::to_string(prof.lineLimit))
                               : Result::error(kUnrecognized);
        } else if (code == "ID" && args.empty()) {
            r = prof.idText.empty() ? Result::error(kUnrecognized) : Result::value(prof.idText);
        } else if (code == "WH" && args.empty()) {
            if (c.kind == ClientKind::Serial)
                r = Result::value("RS232");
            else
                r = Result::value(c.handle ? std::string("IH") + c.handle : "IH?");
        } else if (code == "TC") {
            if (args == "1")
                r = Result::value(c.errorCode ? std::to_string(c.errorCode) + " " + c.errorText : "0");
            else if (args.empty() || args == "0")
                r = Result::value(std::to_string(c.errorCode));
            else
                return false;
            c.errorCode = 0;
            c.errorText.clear();
            lastError = 0;
        } else if (code == "TM") {
            if (args == "?") {
                r = Result::value(std::to_string(sampleTime));
            } else {
                char* end = nullptr;
                long v = std::strtol(args.c_str(), &end, 10);
                if (args.empty() || *end || v < 250 || v > 20000) {
                    r = Result::error(kOutOfRange);
                } else {
                    sampleTime = int(v);
                    r = Result::done();
                }
            }
        } else if (code == "EO" && (args == "0" || args == "1")) {
            echo = args == "1";
            r = Result::done();
        } else if (code == "CW" || code == "DU" || code == "BN" || code == "BP" || code == "BV") {
            r = Result::done();
        } else if (code == "EI") {
            auto f = splitTopLevel(args, ',');
            if (f.size() >= 3 && !trim(f[2]).empty())
                interruptHandle = std::atoi(trim(f[2]).c_str());
            r = Result::done();
        } else if (code == "CF") {
            if (args.size() == 1 && args[0] >= 'A' && args[0] <= 'H') {
                messageHandle = args[0] - 'A';
                messageClient = 0;
                r = Result::done();
            } else if (args == "S") {
                messageClient = c.id;
                messageHandle = -1;
                r = Result::done();
            } else {
                r = Result::error(kOutOfRange);
            }
        } else if (code == "DR") {
            return recordCommand(c, args, r);
        } else if (code == "RS" && args.empty()) {
            resetAll();
            r = Result::done();
        } else if (code == "DH") {
            if (args == "?")
                r = Result::value(std::to_string(dhcp));
            else if (args == "0" || args == "1") {
                dhcp = args[0] - '0';
                r = Result::done();
            } else
                r = Result::error(kOutOfRange);
        } else if (code == "IH") {
            // IHx=>-1 releases handle x ("S": the one this command came on)
            if (args.size() >= 5 && args.substr(1) == "=>-1") {
                if (args[0] == 'S') {
                    if (c.kind != ClientKind::Tcp)
                        c.retire = true; // the next datagram opens a new handle
                    releaseHandle(c);
                } else if (args[0] >= 'A' && args[0] <= 'H') {
                    if (Client* o = handleOwner(args[0] - 'A')) {
                        if (o->kind == ClientKind::Tcp)
                            closeClient(*o);
                        else {
                            releaseHandle(*o);
                            o->open = false;
                        }
                    }
                }
                r = Result::done();
            } else {
                r = Result::error(kOutOfRange);
            }
        } else if (code == "DL") {
            int start = 0;
            if (!args.empty()) {
                char* end = nullptr;
                long v = std::strtol(args.c_str(), &end, 10);
                if (*end || v < 0)
                    return false;
                start = int(v);
            }
            c.mode = Mode::DlData;
            c.blockHead = t;
            c.dlStart = start;
            log.pop_back(); // logged whole when the block ends
            r = Result::silent();
        } else if (code == "UL" && args.empty()) {
            std::string s;
            for (auto& l : program)
                s += l + "\r\n";
            if (program.empty())
                s = "\r\n";
            r = Result::raw(s + "\x1a:");
        } else if (code == "LS") {
            r = listing(args);
        } else if (code == "LA" && args.empty()) {
            std::string s;
            for (auto& [name, v] : arrays)
                s += name + "[" + std::to_string(v.size()) + "]\r\n";
            r = Result::raw(s + ":");
        } else if (code == "QU") {
            r = arrayUpload(args);
        } else if (code == "QD") {
            return arrayDownloadStart(c, t, args, r);
        } else if (code == "DA") {
            r = Result::done();
            for (auto& f : splitTopLevel(args, ',')) {
                std::string name = trim(f);
                auto b = name.find('[');
                name = trim(name.substr(0, b));
                if (name == "*")
                    arrays.clear();
                else if (!arrays.erase(name))
                    r = Result::error(kArrayError);
            }
        } else if (code == "DM") {
            r = Result::done();
            for (auto& f : splitTopLevel(args, ',')) {
                std::string item = trim(f);
                auto b = item.find('['), e = item.find(']');
                if (b == std::string::npos || e == std::string::npos || e < b) {
                    r = Result::error(kArrayError);
                    continue;
                }
                std::string name = trim(item.substr(0, b));
                int size = std::atoi(item.substr(b + 1, e - b - 1).c_str());
                size_t total = size_t(std::max(size, 0));
                for (auto& [n, v] : arrays)
                    total += v.size();
                if (name.empty() || size <= 0 || arrays.count(name) || total > 16000 || arrays.size() >= 30)
                    r = Result::error(kArrayError);
                else
                    arrays[name] = std::vector<double>(size_t(size), 0.0);
            }
        } else if (code == "RC") {
            if (args == "0")
                recording = false;
            else if (!args.empty())
                recording = std::atoi(args.c_str()) > 0;
            else
                return false;
            r = Result::done();
        } else if (code == "MG") {
            return messageCommand(c, args, r);
        } else {
            return false;
        }
        return true;
    }

    bool recordCommand(Client& c, const std::string& args, Result& r) {
        if (args == "?") {
            r = Result::value(formatValue(recordPeriod, "Z10.2"));
            return true;
        }
        auto f = splitTopLevel(args, ',');
        if (f.size() > 2)
            return false;
        const std::string period = trim(f[0]);
        const std::string handle = f.size() > 1 ? trim(f[1]) : std::string();
        if (!period.empty()) {
            char* end = nullptr;
            double v = std::strtod(period.c_str(), &end);
            if (*end || v < 0 || (v > 0 && v < 2) || v > 30000) {
                r = Result::error(kOutOfRange);
                return true;
            }
            recordPeriod = v;
            nextRecord = Clock::now();
        }
        if (!handle.empty()) {
            int h = std::atoi(handle.c_str());
            if (h < -1 || h > 7) {
                r = Result::error(kOutOfRange);
                return true;
            }
            recordHandle = h;
        } else if (!period.empty() && recordHandle < 0 && c.handle) {
            recordHandle = c.handle - 'A';
        }
        r = Result::done();
        return true;
    }

    Result listing(const std::string& args) {
        int from = 0, to = int(program.size()) - 1;
        if (!args.empty()) {
            auto f = splitTopLevel(args, ',');
            if (!trim(f[0]).empty())
                from = std::atoi(trim(f[0]).c_str());
            if (f.size() > 1 && !trim(f[1]).empty())
                to = std::min(to, std::atoi(trim(f[1]).c_str()));
        }
        std::string s;
        for (int i = std::max(0, from); i <= to; ++i)
            s += std::to_string(i) + " " + program[size_t(i)] + "\r\n";
        if (s.empty())
            s = "\r\n";
        return Result::raw(s + ":");
    }

    Result arrayUpload(const std::string& args) {
        auto f = splitTopLevel(args, ',');
        std::string name = trim(f[0]);
        auto b = name.find('[');
        if (b == std::string::npos)
            return Result::error(kArrayError);
        name = trim(name.substr(0, b));
        auto it = arrays.find(name);
        if (it == arrays.end())
            return Result::error(kArrayError);
        const auto& v = it->second;
        int first = 0, last = int(v.size()) - 1;
        if (f.size() > 1 && !trim(f[1]).empty())
            first = std::atoi(trim(f[1]).c_str());
        if (f.size() > 2 && !trim(f[2]).empty())
            last = std::atoi(trim(f[2]).c_str());
        const bool comma = f.size() > 3 && trim(f[3]) == "1";
        if (first < 0 || last >= int(v.size()) || first > last + 1)
            return Result::error(kArrayError);
        std::string s;
        for (int i = first; i <= last; ++i) {
            s += formatArrayValue(v[size_t(i)]);
            s += comma ? (i < last ? "," : "\r\n") : "\r\n";
        }
        return Result::raw(s + ":");
    }

    bool arrayDownloadStart(Client& c, const std::string& t, const std::string& args, Result& r) {
        auto f = splitTopLevel(args, ',');
        std::string name = trim(f[0]);
        auto b = name.find('[');
        if (b == std::string::npos)
            return false;
        c.qdName = trim(name.substr(0, b));
        c.qdFirst = f.size() > 1 && !trim(f[1]).empty() ? std::atoi(trim(f[1]).c_str()) : 0;
        c.qdLast = f.size() > 2 && !trim(f[2]).empty() ? std::atoi(trim(f[2]).c_str()) : -1;
        c.mode = Mode::QdData;
        c.blockHead = t;
        log.pop_back();
        r = Result::silent();
        return true;
    }

    void finishBlock(Client& c, const std::string& data) {
        const Mode mode = c.mode;
        c.mode = Mode::Normal;
        logCommand(c, c.blockHead + "\r" + data + "\\");
        Result r = Result::done();
        if (mode == Mode::DlData) {
            std::vector<std::string> lines;
            std::string cur;
            for (char ch : data) {
                if (ch == '\r') {
                    lines.push_back(cur);
                    cur.clear();
                } else {
                    cur += ch;
                }
            }
            if (!cur.empty())
                lines.push_back(cur);
            bool fits = c.dlStart <= prof.lineLimit && c.dlStart + int(lines.size()) <= prof.lineLimit;
            for (auto& l : lines)
                fits = fits && int(l.size()) < prof.columnLimit;
            if (!fits) {
                r = Result::error(kProgramFull);
            } else {
                program.resize(size_t(std::min<int>(c.dlStart, int(program.size()))));
                program.resize(size_t(c.dlStart));
                program.insert(program.end(), lines.begin(), lines.end());
                // a download that starts past the end leaves no blank tail behind
                while (!program.empty() && program.back().empty())
                    program.pop_back();
            }
        } else {
            auto it = arrays.find(c.qdName);
            if (it == arrays.end()) {
                r = Result::error(kArrayError);
            } else {
                std::vector<double> values;
                for (auto& cell : splitTopLevel(data, ',')) {
                    std::string v = trim(cell);
                    if (!v.empty())
                        values.push_back(std::strtod(v.c_str(), nullptr));
                }
                auto& arr = it->second;
                const int last = c.qdLast < 0 ? int(arr.size()) - 1 : c.qdLast;
                if (c.qdFirst < 0 || last >= int(arr.size()) || c.qdFirst + int(values.size()) - 1 > last) {
                    r = Result::error(kArrayError);
                } else {
                    std::copy(values.begin(), values.end(), arr.begin() + c.qdFirst);
                }
            }
        }
        deliver(c, r, 0, 1);
    }

    // Commands the core answers only when no extension claims them.
    bool fallback(Client& c, const std::string& t, Result& r) {
        static const std::regex assign(R"(^([A-Za-z_][A-Za-z0-9_]{0,7})(\[(.+)\])?\s*=\s*(.+)$)");
        std::smatch mm;
        if (std::regex_match(t, mm, assign)) {
            const std::string name = mm[1];
            const std::string value = trim(mm[4]);
            try {
                if (value == "?") {
                    double idx = 0;
                    if (mm[2].matched)
                        idx = evaluate(mm[3], lookupFor(c));
                    auto v = operand(c, name, mm[2].matched ? &idx : nullptr);
                    r = v ? Result::value(formatValue(*v, "")) : Result::error(kUnrecognized);
                    return true;
                }
                const double v = evaluate(value, lookupFor(c));
                if (mm[2].matched) {
                    const int idx = int(evaluate(mm[3], lookupFor(c)));
                    auto it = arrays.find(name);
                    if (it == arrays.end() || idx < 0 || idx >= int(it->second.size())) {
                        r = Result::error(kArrayError);
                        return true;
                    }
                    it->second[size_t(idx)] = v;
                } else {
                    if (name[0] == '_')
                        return false;
                    variables[name] = v;
                }
                r = Result::done();
            } catch (...) {
                r = Result::error(kUnrecognized);
            }
            return true;
        }
        if (t.size() < 2)
            return false;
        const std::string code = t.substr(0, 2);
        const std::string args = trim(t.substr(2));
        auto number = [&](double& out) {
            try {
                out = evaluate(args, lookupFor(c));
                return true;
            } catch (...) {
                return false;
            }
        };
        double v = 0;
        if (code == "ST" || code == "AB" || code == "HX" || (code == "TR" && (args == "0" || args == "1"))) {
            r = Result::done();
        } else if (code == "XQ") {
            // programs are stored, not run: a started program has ended at once ("_XQ" reads -1)
            r = Result::done();
        } else if ((code == "SB" || code == "CB") && number(v)) {
            const int bit = prof.layout == RecordLayout::IoUnit ? int(v) : int(v) - 1;
            if (bit < 0 || bit > 63) {
                r = Result::error(kOutOfRange);
            } else {
                if (code == "SB")
                    outputs |= uint64_t(1) << bit;
                else
                    outputs &= ~(uint64_t(1) << bit);
                r = Result::done();
            }
        } else if (code == "OP" && number(v)) {
            outputs = (outputs & ~uint64_t(0xFFFF)) | (uint64_t(int64_t(v)) & 0xFFFF);
            r = Result::done();
        } else if (code == "UI" && number(v) && v >= 0 && v <= 15) {
            interrupt(uint8_t(0xF0 + int(v)));
            r = Result::done();
        } else {
            return false;
        }
        return true;
    }

    void interrupt(uint8_t status) {
        if (interruptHandle < 0)
            return;
        std::string bytes;
        bytes += '\x01';
        bytes += char(status | 0x80);
        bytes += '\n';
        sendUnsolicited(interruptHandle, bytes, false);
    }

    // ---- the loop --------------------------------------------------------------------------------

    void loop() {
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
                    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - now).count();
                    timeout = std::min<int>(timeout, int(std::max<int64_t>(0, ms)));
                };
                fds.push_back({wakeFd, POLLIN, 0});
                owners.push_back(0);
                for (int fd : {tcpListen, udpCommand, udpData})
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
                    if (!c->open)
                        continue;
                    if (c->kind == ClientKind::Serial && c->quietUntil > now) {
                        until(c->quietUntil);
                    } else if (c->kind == ClientKind::Tcp || c->kind == ClientKind::Serial) {
                        fds.push_back({c->fd, short(POLLIN | (c->out.empty() ? 0 : POLLOUT)), 0});
                        owners.push_back(id);
                    }
                    if (!c->schedule.empty())
                        until(c->schedule.front().at);
                    if (c->waiting)
                        timeout = std::min(timeout, 2);
                    if (c->mode == Mode::FirmwareImage)
                        until(c->lastByte + std::chrono::milliseconds(opts.firmwareQuietMs));
                }
                if (recordPeriod > 0 && recordHandle >= 0)
                    until(nextRecord);
            }
            ::poll(fds.data(), fds.size(), timeout);
            if (stopping)
                break;
            std::lock_guard<std::mutex> lock(m);
            for (size_t i = 0; i < fds.size(); ++i) {
                if (!fds[i].revents)
                    continue;
                const int fd = fds[i].fd;
                if (fd == wakeFd) {
                    uint64_t v;
                    [[maybe_unused]] auto r = ::read(wakeFd, &v, sizeof v);
                } else if (fd == tcpListen) {
                    sockaddr_in peer{};
                    socklen_t len = sizeof peer;
                    int cfd = ::accept4(tcpListen, reinterpret_cast<sockaddr*>(&peer), &len,
                                        SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (cfd >= 0) {
                        int one = 1;
                        setsockopt(cfd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                        newClient(ClientKind::Tcp, cfd, &peer);
                    }
                } else if (fd == bootpFd) {
                    readBootp();
                } else if (owners[i] == 0) {
                    readDatagrams(fd);
                } else {
                    auto it = clients.find(owners[i]);
                    if (it == clients.end())
                        continue;
                    Client& c = *it->second;
                    if (fds[i].revents & POLLOUT)
                        flush(c);
                    if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                        ssize_t n = ::read(c.fd, buf, sizeof buf);
                        if (n > 0)
                            feed(c, buf, size_t(n));
                        else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                            if (c.kind == ClientKind::Tcp)
                                closeClient(c);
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
    void readBootp() {
        char buf[2048];
        for (;;) {
            ssize_t n = ::recv(bootpFd, buf, sizeof buf, 0);
            if (n < 0)
                return;
            if (n < 240 || buf[0] != 2 || lastRequest.size() < 8 ||
                std::memcmp(buf + 4, lastRequest.data() + 4, 4) != 0)
                continue;
            char text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, buf + 16, text, sizeof text);
            assigned = text;
        }
    }

    bool isExtraData(int fd) const {
        return std::find(extraDataFds.begin(), extraDataFds.end(), fd) != extraDataFds.end();
    }

    void readDatagrams(int fd) {
        char buf[65536];
        for (;;) {
            sockaddr_in peer{};
            socklen_t len = sizeof peer;
            ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&peer), &len);
            if (n < 0)
                return;
            ClientKind kind = fd == udpCommand                   ? ClientKind::Udp
                              : fd == udpData || isExtraData(fd) ? ClientKind::Data
                                                                 : ClientKind::Discovery;
            Client* c = udpClient(fd, kind, peer);
            if (kind == ClientKind::Data) {
                // the data channel takes commands ("IHS=>-1") but answers none
                std::string in(buf, size_t(n));
                c->in += in;
                for (auto pos = c->in.find('\r'); pos != std::string::npos; pos = c->in.find('\r')) {
                    std::string line = c->in.substr(0, pos);
                    c->in.erase(0, pos + 1);
                    line.erase(std::remove(line.begin(), line.end(), '\n'), line.end());
                    for (auto& part : splitTopLevel(line, ';')) {
                        logCommand(*c, part);
                        Result r;
                        const std::string t = trim(part);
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

    void tick() {
        drainOutbox();
        const auto now = Clock::now();
        for (auto& [id, cp] : clients) {
            Client& c = *cp;
            if (!c.open)
                continue;
            while (!c.schedule.empty() && c.schedule.front().at <= now) {
                Chunk ch = std::move(c.schedule.front());
                c.schedule.pop_front();
                if (ch.drop) {
                    closeClient(c);
                    break;
                }
                rawSend(c, ch.bytes);
            }
            if (c.waiting && c.waiting->ready()) {
                c.waiting = nullptr;
                rawSend(c, c.afterReady);
            }
            if (c.mode == Mode::FirmwareImage &&
                now - c.lastByte >= std::chrono::milliseconds(opts.firmwareQuietMs))
                finishImage(c);
            if (c.open && !c.blocked() && (!c.in.empty() || !c.queue.empty()))
                process(c);
        }
        // closed connections and released datagram peers are forgotten; their commands stay logged
        for (auto it = clients.begin(); it != clients.end();)
            it = it->second->open ? std::next(it) : clients.erase(it);
        if (recordPeriod > 0 && recordHandle >= 0 && now >= nextRecord) {
            sendUnsolicited(recordHandle, recordBytes(false), false);
            auto step = std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double, std::milli>(periodMs()));
            nextRecord += step;
            if (nextRecord < now)
                nextRecord = now + step;
        }
    }
};

// ---- public API ------------------------------------------------------------------------------------

MovraSim::MovraSim() : d(std::make_unique<Impl>()) {}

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

SimPorts MovraSim::start(const SimProfile& profile, const SimOptions& options) {
    stop();
    std::lock_guard<std::mutex> lock(d->m);
    d->prof = profile;
    d->opts = options;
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
        const uint16_t port = boundPort(d->tcpListen);
        d->udpCommand = openSocket(SOCK_DGRAM, makeAddress(options.bindAddress, port));
        if (d->udpCommand >= 0)
            break;
        ::close(d->tcpListen);
        d->tcpListen = -1;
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
    d->bound.command = boundPort(d->tcpListen);
    d->bound.data = boundPort(d->udpData);
    for (uint16_t port : options.extraDataPorts) {
        int fd = openSocket(SOCK_DGRAM, makeAddress(options.bindAddress, port));
        if (fd < 0)
            fail("cannot bind data port " + std::to_string(port));
        d->extraDataFds.push_back(fd);
    }

    if (!options.serialPath.empty()) {
        int fd = ::open(options.serialPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            fail("cannot open " + options.serialPath);
        termios tio{};
        if (tcgetattr(fd, &tio) == 0) {
            cfmakeraw(&tio);
            tcsetattr(fd, TCSANOW, &tio);
        }
        d->newClient(ClientKind::Serial, fd, nullptr);
    }

    d->isRunning = true;
    d->thread = std::thread([this] { d->loop(); });
    return d->bound;
}

void MovraSim::stop() {
    {
        std::lock_guard<std::mutex> lock(d->m);
        if (!d->isRunning)
            return;
        d->stopping = true;
        d->wake();
    }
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
    return d->log;
}

std::vector<std::string> MovraSim::commandLog(int client) const {
    std::lock_guard<std::mutex> lock(d->m);
    std::vector<std::string> out;
    for (auto& e : d->log)
        if (e.client == client)
            out.push_back(e.text);
    return out;
}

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
    d->log.clear();
}

std::vector<ClientInfo> MovraSim::clients() const {
    std::lock_guard<std::mutex> lock(d->m);
    std::vector<ClientInfo> out;
    for (auto& [id, c] : d->clients)
        out.push_back({id, c->kind, c->handle, ntohs(c->peer.sin_port), c->open});
    return out;
}

void MovraSim::script(const std::string& command, const SimBehaviour& behaviour) {
    std::lock_guard<std::mutex> lock(d->m);
    d->scripts.insert(d->scripts.begin(), {command, behaviour});
}

void MovraSim::clearScripts() {
    std::lock_guard<std::mutex> lock(d->m);
    d->scripts.clear();
}

void MovraSim::setVariable(const std::string& name, double value) {
    std::lock_guard<std::mutex> lock(d->m);
    // an extension that keeps variables of its own (the machine) gets them, so that both agree
    char text[64];
    std::snprintf(text, sizeof text, "%.10g", value);
    for (auto& e : d->extensions) {
        SimReply reply;
        if (e->handle(name + "=" + text, reply) == SimResult::Done) {
            d->variables.erase(name);
            return;
        }
    }
    d->variables[name] = value;
}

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

void MovraSim::injectMessage(const std::string& text, int client) {
    std::lock_guard<std::mutex> lock(d->m);
    auto it = d->clients.find(client);
    if (it == d->clients.end())
        return;
    std::string hi = text;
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
    return buildRecord(d->prof, d->recordState());
}

double MovraSim::recordPeriod() const {
    std::lock_guard<std::mutex> lock(d->m);
    return d->recordPeriod;
}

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
    if (d->bootpFd < 0) {
        d->bootpFd = openSocket(SOCK_DGRAM, makeAddress(replyAddress, replyPort));
        if (d->bootpFd < 0)
            throw std::runtime_error("cannot bind the address-request socket: " +
                                     std::string(std::strerror(errno)));
        int one = 1;
        setsockopt(d->bootpFd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    }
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
    if (firstOption == 53) { // DHCP message type: discover
        req[241] = 1;
        req[242] = 1;
        req[243] = char(0xFF);
    }
    d->lastRequest = req;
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
