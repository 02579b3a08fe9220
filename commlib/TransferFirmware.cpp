// Movra::firmwareDownloadFile.
#include "MovraPrivate.h"
#include "ErrorMessage.h"

#include <QMutexLocker>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The pair the controller expects in front of an image, in both forms.
constexpr unsigned guardHigh = 0x5A3C;
constexpr unsigned guardLow = 0xC3A5;
constexpr char monitorGuardLetter = 'U';

// Far above any controller's firmware image; a larger file is no image (a device or a disk image
// picked by mistake would otherwise be read until memory runs out).
constexpr off_t maxImageSize = 16 * 1024 * 1024;

// The whole image, read only once the file has shown itself a regular file of an image's size.
std::string readImage(const std::string& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw movraerr::firmwareFileOpen(file);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throw movraerr::firmwareFileOpen(file);
    if (!S_ISREG(st.st_mode))
        throw movraerr::firmwareFileRefused(file, ": not a regular file");
    const std::string tooLarge = ": larger than " + std::to_string(maxImageSize) + " bytes";
    if (st.st_size > maxImageSize)
        throw movraerr::firmwareFileRefused(file, tooLarge);
    std::string image;
    image.reserve(size_t(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw movraerr::firmwareFileOpen(file);
        if (n == 0)
            break;
        image.append(buffer, size_t(n));
        if (image.size() > size_t(maxImageSize)) // it grew while read
            throw movraerr::firmwareFileRefused(file, tooLarge);
    }
    return image;
}

std::string hex4(unsigned v) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s(4, '0');
    for (int i = 3; i >= 0; --i, v >>= 4)
        s[i] = digits[v & 0xF];
    return s;
}

} // namespace

void Movra::firmwareDownloadFile(const std::string& file) {
    int dh = -1;
    try {
        QMutexLocker lock(d->mutex);
        dh = std::atoi(d->transact("DH?", "\r", -2, ":", true, "").c_str());
    } catch (const std::string&) {
        dh = -1;
    }

    const std::string image = readImage(file);

    {
        QMutexLocker lock(d->mutex);
        const int longTimeout = d->settings.longTimeout_ms;
        if (!d->isEthernet()) {
            d->transact("\x0f\x13\r", "", longTimeout, ">", true, "");
            try {
                d->transact("\r", "", longTimeout, ">", true, "");
            } catch (const std::string&) {
            }
            d->transact("EO0\r", "", longTimeout, ">", true, "");
            const std::string guard =
                std::string(1, monitorGuardLetter) + hex4(guardHigh) + "," + hex4(guardLow) + "\r";
            d->transact(guard, image, longTimeout, ":", true, file);
        } else {
            try {
                d->transact("\x06\x05", "\r", -2, ":", true, "");
            } catch (const std::string& error) {
                if (error.find("1 Unrecognized command") != std::string::npos)
                    throw movraerr::firmwareOverEthernet;
            }
            const std::string guard = "\x06\x05$" + hex4(guardHigh) + ",$" + hex4(guardLow) + "\r";
            d->transact(guard, image, longTimeout, ":", true, file);
            if (dh == 0) {
                for (const char* cmd : {"DH0\r", "BN\r"}) {
                    try {
                        d->transact(cmd, "", 1000, ":", true, "");
                    } catch (const std::string&) {
                    }
                }
            }
        }
    }

    d->buildSources();
}
