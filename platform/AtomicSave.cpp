#include "AtomicSave.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace AtomicSave {

namespace {

struct Failure {
    QString path;
    QString* error;
    QString* reason;
    bool operator()(const QString& why) const {
        if (error)
            *error = QStringLiteral("Cannot write \"%1\": %2").arg(path, why);
        if (reason)
            *reason = why;
        return false;
    }
    bool operator()(int err) const { return (*this)(QString::fromLocal8Bit(std::strerror(err))); }
};

bool writeAll(int fd, const char* data, qint64 size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(std::min<qint64>(size, 1 << 30)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

} // namespace

bool write(const QString& path, const QByteArray& data, QString* error, Mode mode, QString* reason) {
    const Failure fail{path, error, reason};
    QString target = path;
    // Replacing a symbolic link by a file would cut the link; the file it names is the one saved.
    const QFileInfo link(path);
    if (link.isSymLink()) {
        const QString resolved = link.symLinkTarget();
        if (!resolved.isEmpty())
            target = resolved;
    }
    const QByteArray native = QFile::encodeName(target);
    struct stat old {};
    const bool exists = ::stat(native.constData(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode))
        return fail(QStringLiteral("it is not a regular file"));
    if (!exists && errno != ENOENT)
        return fail(errno);

    const QFileInfo info(target);
    const QString folder = info.absolutePath();
    QByteArray temp;
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 100; ++tries) {
        // Beside the file, named after it (cut so that a long name still leaves room).
        temp = QFile::encodeName(folder + "/." + info.fileName().left(200) + "." +
                                 QString::number(QRandomGenerator::global()->generate(), 36) + ".tmp");
        // 0666 lets the user's umask decide the mode of a new file, as for any new file.
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return fail(errno);
    }
    if (fd < 0)
        return fail(EEXIST);

    auto abandon = [&](int err) {
        if (fd >= 0)
            ::close(fd);
        ::unlink(temp.constData());
        return fail(err);
    };
    if (mode == Mode::Private) {
        if (::fchmod(fd, 0600) != 0)
            return abandon(errno);
    } else if (mode == Mode::Keep && exists && ::fchmod(fd, old.st_mode & 07777) != 0) {
        return abandon(errno);
    }
    if (!writeAll(fd, data.constData(), data.size()))
        return abandon(errno);
    // EINVAL: a file system that cannot sync at all; the data reached it as far as it goes.
    if (::fsync(fd) != 0 && errno != EINVAL)
        return abandon(errno);
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0)
        return abandon(errno);
    if (::rename(temp.constData(), native.constData()) != 0)
        return abandon(errno);
    // The rename itself is on the disk only once the folder is.
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

} // namespace AtomicSave
