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
    m_fd = ::open(m_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    return m_fd >= 0;
}

void CharPciDevice::close() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

long CharPciDevice::read(char* data, size_t max) {
    if (m_fd < 0)
        return -1;
    const ssize_t n = ::read(m_fd, data, max);
    if (n < 0)
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    return long(n);
}

long CharPciDevice::write(const char* data, size_t size) {
    if (m_fd < 0)
        return -1;
    const ssize_t n = ::write(m_fd, data, size);
    if (n < 0)
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    return long(n);
}

bool CharPciDevice::waitForReadyRead(int ms) {
    if (m_fd < 0)
        return false;
    pollfd p{m_fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0 && (p.revents & POLLIN);
}

bool CharPciDevice::control(uint32_t code, const void* in, size_t inSize, void* out, size_t outSize) {
    if (m_fd < 0)
        return false;
    PciControlBlock block{in, uint32_t(inSize), out, uint32_t(outSize)};
    return ::ioctl(m_fd, static_cast<unsigned long>(code), &block) == 0;
}
