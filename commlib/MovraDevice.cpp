/*
 * Carries command bytes to and from a controller over a TCP or UDP socket, a serial port or a PCI
 * card, and takes unsolicited datagrams on a separate UDP socket. A caller opens a channel,
 * writes, waits for readiness and then reads; a wait on TCP already receives the bytes, so read()
 * serves that buffer before it turns to the socket. Sockets and the card work in the calling
 * thread. The serial port has a thread of its own that shares two buffers and its state flags with
 * callers under one mutex, and a condition variable reports changes in them.
 */
#include "MovraDevice.h"

#include "platform/SerialPortNames.h"

#include "platform/PciDevice.h"

#include <QSerialPort>
#include <QThread>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

uint32_t movraResolveIPv4(const std::string& host) {
    in_addr a{};
    if (::inet_pton(AF_INET, host.c_str(), &a) == 1)
        return a.s_addr;
    addrinfo hints{};
    // Restricting the lookup to IPv4 is what makes the cast of ai_addr to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res)
        return 0;
    const uint32_t v = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(res);
    return v;
}

namespace {

// Waits for events on one descriptor; negative ms waits without limit. A signal restarts the wait
// with the full ms. True also comes for an error or hang-up, which poll reports unasked, so the
// caller learns the outcome from its next call on the descriptor.
bool pollFor(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    for (;;) {
        const int r = ::poll(&p, 1, ms < 0 ? -1 : ms);
        if (r < 0 && errno == EINTR)
            continue;
        return r > 0;
    }
}

// A terminal whose line has hung up (the far end of a pseudo-terminal closed, a USB adapter
// unplugged) or whose descriptor is no longer valid.
bool deviceGone(int fd) {
    if (fd < 0)
        return true;
    // With no events requested, poll still reports hang-up, error and an invalid descriptor, so
    // waiting data does not count here. The zero timeout makes this a mere look.
    pollfd p{fd, 0, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

} // namespace

// ---------------------------------------------------------------- sockets

SocketDevice::SocketDevice(bool udp, std::string host, int port)
    : m_udp(udp), m_host(std::move(host)), m_port(port) {}

SocketDevice::~SocketDevice() {
    close();
}

// Starts afresh from any earlier connection. The socket is non-blocking at first so that
// timeout_ms can bound the TCP handshake. For UDP, connect sends nothing: it fixes the peer, so
// send() needs no address and the kernel passes on only that peer's datagrams.
bool SocketDevice::connectTo(int timeout_ms) {
    close();
    const uint32_t ip = movraResolveIPv4(m_host);
    if (ip == 0 || m_port <= 0 || m_port > 65535)
        return false;
    m_fd = ::socket(AF_INET, (m_udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return false;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(m_port));
    sa.sin_addr.s_addr = ip;
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        if (errno != EINPROGRESS || !pollFor(m_fd, POLLOUT, timeout_ms)) {
            close();
            return false;
        }
        // Writable only means that the attempt has ended, also when it was refused; SO_ERROR tells
        // which.
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
            close();
            return false;
        }
    }
    if (!m_udp) {
        int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // TCP waits for a reply in the receive itself (one system call where a poll and a receive
        // were two); every other call on the socket says MSG_DONTWAIT.
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
        // A new socket has no receive timeout yet. The value -2 makes the first wait set one, even
        // if it equals the last wait of the previous connection.
        m_receiveWaitMs = -2;
    }
    return true;
}

// Clears the end-of-stream mark and the buffered bytes along with the descriptor, so nothing of an
// old connection reaches the next one. May be called repeatedly.
void SocketDevice::close() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_eof = false;
    m_pending.clear();
}

long SocketDevice::write(const char* data, long size) {
    if (m_fd < 0 || m_eof)
        return -1;
    // MSG_NOSIGNAL turns a write on a broken connection into EPIPE instead of a SIGPIPE that would
    // end the process. MSG_DONTWAIT is needed because connectTo() left the TCP socket blocking; a
    // full send buffer then gives 0 and the caller can try again.
    const ssize_t n = ::send(m_fd, data, size_t(size), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        // Only TCP can end this way. A UDP error fails this one write and leaves the channel
        // usable.
        if (!m_udp && (errno == EPIPE || errno == ECONNRESET))
            m_eof = true;
        return -1;
    }
    return long(n);
}

// What send() took is with the kernel already; a wait only matters when it took nothing.
bool SocketDevice::waitForBytesWritten(int /*ms*/) {
    return m_fd >= 0;
}

bool SocketDevice::waitForReadyRead(int ms) {
    // These bytes have already left the kernel, so polling the socket would not show them.
    if (!m_pending.empty())
        return true;
    // The sleep is at most 5 ms: a wait of 500 or of -1 sleeps 5, a wait of 3 sleeps 3. The caller
    // has to loop on its own clock.
    if (m_fd < 0 || m_eof) {
        // A dropped connection: let the caller's timeout run without spinning.
        if (ms != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms < 0 || ms > 5 ? 5 : ms));
        return false;
    }
    if (m_udp || ms == 0)
        return pollFor(m_fd, POLLIN, ms);
    // TCP: the receive waits, and what it took is served by read(). The socket's receive timeout
    // is set only when the wait changes (most exchanges wait the same timeout).
    if (ms != m_receiveWaitMs) {
        // An all-zero timeval means no timeout, which is what a negative ms needs. A wait of 0
        // must therefore not get here, and the poll above has taken it. Example: 1500 ms becomes 1
        // s and 500000 us.
        timeval tv{};
        if (ms > 0) {
            tv.tv_sec = ms / 1000;
            tv.tv_usec = (ms % 1000) * 1000;
        }
        if (::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
            return pollFor(m_fd, POLLIN, ms);
        m_receiveWaitMs = ms;
    }
    char buf[4096];
    // Returns as soon as some bytes are there, not when the buffer is full. Whatever exceeds 4096
    // bytes stays in the kernel for the next call.
    const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
    if (n > 0) {
        m_pending.assign(buf, size_t(n));
        return true;
    }
    if (n == 0) {
        m_eof = true;
        return false;
    }
    if (errno == ECONNRESET || errno == EPIPE)
        m_eof = true;
    // EAGAIN: the wait ran out; EINTR: a signal cut it short (the caller's own clock decides).
    return false;
}

long SocketDevice::read(char* data, long max) {
    // A receive of zero bytes would return 0 on TCP and be taken for the end of the connection
    // below.
    if (max <= 0)
        return 0;
    // Served before the end-of-stream check, so bytes that arrived before the controller closed
    // the connection are still delivered.
    if (!m_pending.empty()) {
        const long n = std::min<long>(max, long(m_pending.size()));
        std::memcpy(data, m_pending.data(), size_t(n));
        m_pending.erase(0, size_t(n));
        return n;
    }
    if (m_fd < 0 || m_eof)
        return -1;
    if (m_udp) {
        // A datagram must be received whole, because the kernel discards what does not fit the
        // buffer. The rest waits in m_pending: 1000 bytes read with max 400 come out as 400, 400
        // and 200. ECONNREFUSED reports that an earlier datagram was rejected, and counts as
        // nothing waiting.
        char datagram[65536];
        const ssize_t n = ::recv(m_fd, datagram, sizeof datagram, MSG_DONTWAIT);
        if (n < 0)
            return (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNREFUSED) ? 0 : -1;
        m_pending.assign(datagram, size_t(n));
        // Now served from m_pending. An empty datagram leaves that empty, so the call goes on to
        // the next datagram.
        return read(data, max);
    }
    const ssize_t n = ::recv(m_fd, data, size_t(max), MSG_DONTWAIT);
    if (n == 0) {
        m_eof = true;
        return -1;
    }
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        if (errno == ECONNRESET || errno == EPIPE)
            m_eof = true;
        return -1;
    }
    return long(n);
}

std::vector<std::string> SocketDevice::closeDownCommands() const {
    if (m_udp)
        return {"IHS=>-1"};
    return {};
}

// UDP has no flow control, so sleeping in the calling thread is what spaces the datagrams out. TCP
// paces itself.
void SocketDevice::pauseBetweenChunks(bool firmware) {
    if (m_udp)
        std::this_thread::sleep_for(std::chrono::milliseconds(firmware ? 20 : 1));
}

// The result of the write is not passed on. If the connection has broken, write() sets m_eof, and
// the next wait or read reports it.
void SocketDevice::askForMore(int ms) {
    if (m_udp)
        return;
    write("\n", 1);
    waitForBytesWritten(ms);
}

// ---------------------------------------------------------------- serial port

SerialPort::SerialPort(std::string portName, int baud) : m_portName(std::move(portName)), m_baud(baud) {}

SerialPort::~SerialPort() {
    close();
}

std::string SerialPort::devicePath(const std::string& portName) {
    return SerialDevicePath(QString::fromStdString(portName)).toStdString();
}

// A rate outside the list is replaced rather than refused: 57600 opens at 115200.
int SerialPort::effectiveBaud(int baud) {
    switch (baud) {
    case 1200:
    case 9600:
    case 19200:
    case 38400:
        return baud;
    default:
        return 115200;
    }
}

// Any earlier thread is ended first, so the buffers and flags are reset with nobody using them.
// The call then blocks until run() has published the outcome of opening the port. A port lost
// before this thread wakes up also gives false.
bool SerialPort::open() {
    close();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop = false;
        m_state = 0;
        m_lost = false;
        m_in.clear();
        m_out.clear();
    }
    const std::string path = devicePath(m_portName);
    m_thread.reset(QThread::create([this, path] { run(path); }));
    m_thread->start();
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait(lock, [this] { return m_state != 0; });
    if (m_state < 0) {
        lock.unlock();
        m_thread->wait();
        m_ended.joined();
        m_thread.reset();
        return false;
    }
    return true;
}

// Setting m_stop releases callers blocked in a wait, and the port's thread sees it at the top of
// its next round. Output still in m_out at that point is not sent. May be called repeatedly, and
// without a prior open().
void SerialPort::close() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
    }
    m_changed.notify_all();
    if (m_thread) {
        m_thread->wait();
        m_ended.joined();
        m_thread.reset();
    }
}

void SerialPort::run(std::string path) {
    // Declared before the port, so it is destroyed after the port on each way out of this
    // function.
    const ThreadEnd::Mark leaving(m_ended);
    // Created here and not as a member, because a QSerialPort belongs to the thread that creates
    // it.
    QSerialPort port;
    port.setPortName(QString::fromStdString(path));
    bool ok = port.open(QIODevice::ReadWrite);
    if (ok) {
        // 8N1 with RTS/CTS; results are not looked at (pseudo-terminals refuse some of them).
        port.setBaudRate(effectiveBaud(m_baud));
        port.setDataBits(QSerialPort::Data8);
        port.setParity(QSerialPort::NoParity);
        port.setStopBits(QSerialPort::OneStop);
        port.setFlowControl(QSerialPort::HardwareControl);
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Published only after the line settings are made, so open() returns with the port
        // configured.
        m_state = ok ? 1 : -1;
    }
    m_changed.notify_all();
    if (!ok)
        return;

    // One round takes the queued output, writes it, listens for up to 2 ms and checks the port.
    // The lock is held only to move data or flags, never during port I/O, so callers are not held
    // up by a slow line. The 2 ms also limit how long new output waits on an idle line.
    for (;;) {
        std::string out;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_stop)
                break;
            // Takes all queued output in one step and leaves m_out empty for the next writer.
            out.swap(m_out);
        }
        if (!out.empty()) {
            port.write(out.data(), qint64(out.size()));
            // A write gives up after one second.
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            while (port.bytesToWrite() > 0 && std::chrono::steady_clock::now() < until)
                port.waitForBytesWritten(50);
            // Drops what a stalled line did not take, so that it does not go out later in front of
            // newer commands.
            if (port.bytesToWrite() > 0)
                port.clear(QSerialPort::Output);
            m_changed.notify_all();
        }
        // The wait reports only new arrivals; bytesAvailable() also catches bytes already in Qt's
        // buffer.
        if (port.waitForReadyRead(2) || port.bytesAvailable() > 0) {
            const QByteArray data = port.readAll();
            if (!data.isEmpty()) {
                {
                    std::lock_guard<std::mutex> lock(m_lock);
                    m_in.append(data.constData(), size_t(data.size()));
                }
                m_changed.notify_all();
            }
        }
        const QSerialPort::SerialPortError error = port.error();
        if (error == QSerialPort::ResourceError || error == QSerialPort::NotOpenError ||
            error == QSerialPort::DeviceNotFoundError || deviceGone(int(port.handle()))) {
            // The port went away: reads and writes fail from now on, and exchanges say so at once.
            std::lock_guard<std::mutex> lock(m_lock);
            // The state makes read() and write() fail, while m_lost ends the waits. m_lost is
            // atomic because closed() reads it without the lock.
            m_state = -1;
            m_lost = true;
            break;
        }
        // A timeout is the normal result of a round in which nothing arrived.
        if (error != QSerialPort::NoError && error != QSerialPort::TimeoutError)
            port.clearError(); // line errors are cleared and never reported
    }
    // Wakes waiting callers after both ways out of the loop; without it, a wait without limit
    // would not notice that the port is lost.
    m_changed.notify_all();
    port.close();
}

// Only queues the bytes, all of them, and leaves the sending to the port's thread. m_stop is
// checked as well because m_state stays 1 after close().
long SerialPort::write(const char* data, long size) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_state != 1 || m_stop)
        return -1;
    m_out.append(data, size_t(size));
    return size;
}

// Closing or losing the port ends the wait too, since nothing would empty m_out any more. True is
// therefore no proof that the bytes were sent.
bool SerialPort::waitForBytesWritten(int ms) {
    std::unique_lock<std::mutex> lock(m_lock);
    auto done = [this] { return m_out.empty() || m_stop || m_lost; };
    if (ms < 0) {
        m_changed.wait(lock, done);
        return true;
    }
    return m_changed.wait_for(lock, std::chrono::milliseconds(ms), done);
}

// True only when bytes are there. A closed or lost port ends the wait early, with false if the
// buffer is empty.
bool SerialPort::waitForReadyRead(int ms) {
    std::unique_lock<std::mutex> lock(m_lock);
    auto ready = [this] { return !m_in.empty() || m_stop || m_lost; };
    if (ms < 0) {
        m_changed.wait(lock, ready);
        return !m_in.empty();
    }
    return m_changed.wait_for(lock, std::chrono::milliseconds(ms), ready) && !m_in.empty();
}

long SerialPort::read(char* data, long max) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_state != 1)
        return -1;
    const long n = std::min<long>(max, long(m_in.size()));
    if (n > 0) {
        std::memcpy(data, m_in.data(), size_t(n));
        m_in.erase(0, size_t(n));
    }
    return n;
}

// ---------------------------------------------------------------- PCI card

namespace {
std::mutex g_factoryLock;
PCIController::Factory g_factory;
} // namespace

// Affects later open() calls only; a card that is already open keeps its device.
void PCIController::setFactory(Factory factory) {
    std::lock_guard<std::mutex> lock(g_factoryLock);
    g_factory = std::move(factory);
}

PCIController::PCIController(std::string deviceName) : m_deviceName(std::move(deviceName)) {}

PCIController::~PCIController() {
    close();
}

// Each call makes a new device, which replaces the previous one. The factory runs with
// g_factoryLock held, so it must not call setFactory(), which would deadlock. The device itself is
// opened after the lock is released.
bool PCIController::open() {
    {
        std::lock_guard<std::mutex> lock(g_factoryLock);
        if (g_factory)
            m_device = g_factory(m_deviceName);
        else
            m_device = std::make_unique<CharPciDevice>(CharPciDevice::pathFor(m_deviceName));
    }
    return m_device && m_device->open();
}

// The device object is kept after closing, which is why the other methods ask isOpen() and not
// just for a device.
void PCIController::close() {
    if (m_device)
        m_device->close();
}

long PCIController::write(const char* data, long size) {
    return m_device && m_device->isOpen() ? m_device->write(data, size_t(size)) : -1;
}

bool PCIController::waitForReadyRead(int ms) {
    return m_device && m_device->isOpen() && !m_device->gone() && m_device->waitForReadyRead(ms);
}

bool PCIController::closed() const {
    return m_device && m_device->gone();
}

long PCIController::read(char* data, long max) {
    return m_device && m_device->isOpen() ? m_device->read(data, size_t(max)) : -1;
}

// Blocks the calling thread for the settling time; a negative time counts as 0.
void PCIController::afterFirmware(int settle_ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max(0, settle_ms)));
    reset();
}

bool PCIController::reset() {
    return m_device && m_device->isOpen() && m_device->control(PciDevice::Reset, nullptr, 0, nullptr, 0);
}

// The timeout goes in as a 32-bit number and the record comes back in buffer, which must hold size
// bytes. A negative timeout becomes 0xFFFFFFFF, while 500 stays 500. A size below 1 is refused, as
// the cast to size_t would make -1 a huge length.
bool PCIController::readRecord(unsigned char* buffer, int size, int timeout_ms) {
    if (!m_device || !m_device->isOpen() || size <= 0)
        return false;
    const uint32_t t = uint32_t(timeout_ms < 0 ? 0xFFFFFFFFu : uint32_t(timeout_ms));
    return m_device->control(PciDevice::ReadRecord, &t, sizeof t, buffer, size_t(size));
}

// Handles the timeout as readRecord() does; status must have room for one byte.
bool PCIController::readStatus(unsigned char* status, int timeout_ms) {
    if (!m_device || !m_device->isOpen())
        return false;
    const uint32_t t = uint32_t(timeout_ms < 0 ? 0xFFFFFFFFu : uint32_t(timeout_ms));
    return m_device->control(PciDevice::ReadStatus, &t, sizeof t, status, 1);
}

// ---------------------------------------------------------------- unsolicited-data socket

DataSocket::~DataSocket() {
    close();
}

// Despite its name it does not connect the socket: the peer is only remembered, write() addresses
// each datagram to it and readAll() filters by it. A positive bindPort asks for that local port;
// otherwise the kernel picks a free one. Binding at once gives the socket a port before anything
// is sent, for localPort() to report.
bool DataSocket::connectTo(const std::string& host, int port, int bindPort) {
    close();
    m_peer = movraResolveIPv4(host);
    m_port = port;
    if (m_peer == 0 || port <= 0 || port > 65535)
        return false;
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return false;
    // Non-blocking, so neither wake() nor the read that resets it can hang.
    m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (bindPort > 0) {
        int one = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(uint16_t(bindPort));
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    } else {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    return true;
}

// Asks the kernel, since the port may have been its choice. 0 means no socket or no answer.
int DataSocket::localPort() const {
    if (m_fd < 0)
        return 0;
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &len) != 0)
        return 0;
    return ntohs(local.sin_port);
}

// The socket is non-blocking, so a full send buffer gives -1 here, not 0 as in
// SocketDevice::write().
long DataSocket::write(const char* data, long size) {
    if (m_fd < 0)
        return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(m_port));
    to.sin_addr.s_addr = m_peer;
    const ssize_t n =
        ::sendto(m_fd, data, size_t(size), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
    return n < 0 ? -1 : long(n);
}

bool DataSocket::waitForReadyRead(int ms) {
    if (m_fd < 0)
        return false;
    pollfd p[2] = {{m_fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
    // The wake descriptor is polled only if it exists. A signal restarts the wait with the full
    // ms.
    while (::poll(p, m_wake >= 0 ? 2 : 1, ms < 0 ? -1 : ms) < 0 && errno == EINTR) {
    }
    if (m_wake >= 0 && (p[1].revents & POLLIN)) {
        // Reading sets the counter back to 0, so several wake() calls end one wait between them. A
        // wake() that comes before the wait is kept and ends it at once.
        uint64_t v = 0;
        (void)!::read(m_wake, &v, sizeof v);
    }
    // Looks at the socket alone: a wait ended by wake() gives false unless a datagram is there
    // too.
    return p[0].revents & POLLIN;
}

void DataSocket::wake() {
    if (m_wake >= 0) {
        const uint64_t one = 1;
        (void)!::write(m_wake, &one, sizeof one);
    }
}

// Reads until the socket is empty and never waits. An empty datagram adds nothing and does not end
// the loop. The result is empty when nothing from the controller was pending.
std::string DataSocket::readAll() {
    std::string block;
    if (m_fd < 0)
        return block;
    char datagram[65536];
    for (;;) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(m_fd, datagram, sizeof datagram, MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0)
            break;
        // Only the controller's own datagrams count; anything from another host is dropped.
        if (from.sin_family == AF_INET && from.sin_addr.s_addr == m_peer)
            block.append(datagram, size_t(n));
    }
    return block;
}

// The descriptors have no lock, so a thread inside waitForReadyRead() must be woken and finished
// before this is called.
void DataSocket::close() {
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_wake >= 0)
        ::close(m_wake);
    m_fd = -1;
    m_wake = -1;
}
