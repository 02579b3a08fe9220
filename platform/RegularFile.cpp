/*
 * Turns a path into an open descriptor or a whole byte array, and each refusal into a status with
 * a reason. The text-path overloads encode the name and hand it to the byte-path ones, which do
 * the work. Reading goes through open, so the type and size checks come first; the size is then
 * checked again as the bytes arrive.
 */
#include "RegularFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RegularFile {

namespace {

QString systemText(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

QString tooLarge(qint64 size, qint64 limit) {
    return QStringLiteral("it holds %1 bytes, more than %2").arg(size).arg(limit);
}

} // namespace

QString message(const QString& path, const QString& reason) {
    return QStringLiteral("Cannot read \"%1\": %2").arg(path, reason);
}

Opened open(const QString& path, qint64 limit) {
    return open(QFile::encodeName(path), limit);
}

Opened open(const QByteArray& nativePath, qint64 limit) {
    Opened out;
    // O_NONBLOCK: opening a FIFO without a writer returns at once instead of waiting for one;
    // on a regular file the flag changes nothing.
    const int fd = ::open(nativePath.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // Only ENOENT counts as missing; a denied permission, say, is Failed.
        out.status = errno == ENOENT ? Status::Missing : Status::Failed;
        out.reason = systemText(errno);
        return out;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // The status is still Failed here, its initial value.
        out.reason = systemText(errno);
        ::close(fd);
        return out;
    }
    if (!S_ISREG(st.st_mode)) {
        out.status = Status::NotRegular;
        out.reason = QStringLiteral("it is not a regular file");
        ::close(fd);
        return out;
    }
    // A file of exactly limit bytes passes.
    if (st.st_size > limit) {
        out.status = Status::TooLarge;
        out.reason = tooLarge(qint64(st.st_size), limit);
        ::close(fd);
        return out;
    }
    out.fd = fd;
    out.size = qint64(st.st_size);
    out.status = Status::Ok;
    return out;
}

Status read(const QByteArray& nativePath, qint64 limit, QByteArray* bytes, QString* reason) {
    bytes->clear();
    Opened file = open(nativePath, limit);
    // Drops the bytes gathered so far, so a failed read never leaves part of a file with the
    // caller.
    auto failed = [&](Status status, const QString& why) {
        bytes->clear();
        if (reason)
            *reason = why;
        return status;
    };
    if (file.status != Status::Ok)
        return failed(file.status, file.reason);
    bytes->reserve(file.size);
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Saved first, as close may change errno.
            const int err = errno;
            ::close(file.fd);
            return failed(Status::Failed, systemText(err));
        }
        if (n == 0)
            break;
        // Checked before the append, so the array never outgrows limit: with a limit of 100 and 90
        // bytes held, 20 more would make 110 and are refused.
        if (bytes->size() + n > limit) { // it grew while read
            ::close(file.fd);
            return failed(Status::TooLarge, QStringLiteral("it grew past %1 bytes while read").arg(limit));
        }
        bytes->append(buffer, n);
    }
    ::close(file.fd);
    return Status::Ok;
}

Status read(const QString& path, qint64 limit, QByteArray* bytes, QString* error) {
    QString reason;
    const Status status = read(QFile::encodeName(path), limit, bytes, &reason);
    if (status != Status::Ok && error)
        *error = message(path, reason);
    return status;
}

} // namespace RegularFile
