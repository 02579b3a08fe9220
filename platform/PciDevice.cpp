/*
 * Talks to a character device through non-blocking file calls and sorts their results into bytes
 * moved, nothing for now (0) or failure (-1). A failure that means the device itself is lost also
 * sets a flag, which outlasts close() and is cleared by the next open().
 */
#include "PciDevice.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

CharPciDevice::CharPciDevice(std::string path) : m_path(std::move(path)) {}

CharPciDevice::~CharPciDevice() {
    close();
}

// An empty MOVRA_PCI_DIR counts as unset. Only ASCII capitals are lowered, whatever the locale:
// "Card1" gives "/dev/card1".
std::string CharPciDevice::pathFor(const std::string& deviceName) {
    const char* dir = std::getenv("MOVRA_PCI_DIR");
    std::string base = (dir && *dir) ? dir : "/dev";
    std::string name;
    for (char c : deviceName)
        name += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return base + "/" + name;
}

bool CharPciDevice::open() {
    close();
    m_gone = false;
    // O_NONBLOCK lets an idle read() end in EAGAIN instead of waiting; O_CLOEXEC keeps the
    // descriptor out of programs started later.
    m_fd = ::open(m_path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    return m_fd >= 0;
}

// Other errors, such as EINTR, leave the flag alone: the call failed, but the device may still
// answer.
void CharPciDevice::noteError(int error) {
    if (error == ENODEV || error == ENXIO || error == EIO || error == EBADF || error == ESHUTDOWN)
        m_gone = true;
}

void CharPciDevice::close() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

long CharPciDevice::read(char* data, size_t max) {
    if (m_fd < 0)
        return -1;
    if (max == 0)
        return 0;
    const ssize_t n = ::read(m_fd, data, max);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        noteError(errno);
        return -1;
    }
    if (n == 0) {
        // Nothing waiting is EAGAIN here; an end of file is a device that has hung up.
        m_gone = true;
        return -1;
    }
    return long(n);
}

long CharPciDevice::write(const char* data, size_t size) {
    if (m_fd < 0)
        return -1;
    const ssize_t n = ::write(m_fd, data, size);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        noteError(errno);
        return -1;
    }
    return long(n);
}

bool CharPciDevice::waitForReadyRead(int ms) {
    if (m_fd < 0)
        return false;
    pollfd p{m_fd, POLLIN, 0};
    // A time-out (0) and an error (-1) both count as nothing to read, so a signal can end the wait
    // early.
    if (::poll(&p, 1, ms) <= 0)
        return false;
    if (p.revents & POLLIN)
        return true; // what is left is read first
    // A device that has gone reports a hang-up or an error.
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL))
        m_gone = true;
    return false;
}

bool CharPciDevice::control(uint32_t code, const void* in, size_t inSize, void* out, size_t outSize) {
    if (m_fd < 0)
        return false;
    // The block carries pointers, not copies: both buffers must stay valid until ioctl() returns.
    PciControlBlock block{in, uint32_t(inSize), out, uint32_t(outSize)};
    return ::ioctl(m_fd, static_cast<unsigned long>(code), &block) == 0;
}
