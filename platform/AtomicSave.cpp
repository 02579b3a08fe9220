#include "AtomicSave.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace AtomicSave {

namespace {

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

// The fixed name of a file's temporary file: hidden, beside it, named after it. A name too long
// to take the extra characters keeps its start and a digest of the whole.
QByteArray temporaryName(const QString& folder, const QString& fileName) {
    QByteArray name = QFile::encodeName(fileName);
    if (name.size() > 200)
        name =
            name.left(100) + '.' + QCryptographicHash::hash(name, QCryptographicHash::Sha1).toHex().left(16);
    return QFile::encodeName(folder) + "/." + name + ".tmp";
}

bool lockExclusive(int fd) {
    for (;;) {
        if (::flock(fd, LOCK_EX) == 0)
            return true;
        if (errno == EINTR)
            continue;
        // A file system without locks: the save still works, only unguarded against a second one.
        return errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS;
    }
}

} // namespace

QString finalTarget(const QString& path) {
    QByteArray current = QFile::encodeName(path);
    // As the system does, a chain longer than this is taken for a loop; the last name stands.
    for (int level = 0; level < 40; ++level) {
        struct stat st {};
        if (::lstat(current.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            break;
        QByteArray next(PATH_MAX, '\0');
        const ssize_t n = ::readlink(current.constData(), next.data(), size_t(next.size()));
        if (n <= 0 || n >= next.size())
            break;
        next.truncate(n);
        if (!next.startsWith('/')) {
            const qsizetype slash = current.lastIndexOf('/');
            next.prepend(slash < 0 ? QByteArray() : current.left(slash + 1));
        }
        current = next;
    }
    return QFile::decodeName(current);
}

Session::Session(const QString& path, Mode mode) : m_path(path) {
    const QString target = finalTarget(path);
    m_target = QFile::encodeName(target);
    struct stat old {};
    const bool exists = ::stat(m_target.constData(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode)) {
        fail(QStringLiteral("it is not a regular file"));
        return;
    }
    if (!exists && errno != ENOENT) {
        fail(errno);
        return;
    }
    const QFileInfo info(target);
    m_folder = QFile::encodeName(info.absolutePath());
    m_temp = temporaryName(info.absolutePath(), info.fileName());

    // The mode the saved file gets, given to the temporary file when it is made, so that it is
    // never readable by more people than the saved file will be. 0666 lets the user's umask decide.
    mode_t finalMode = 0666;
    bool exact = false;
    if (mode == Mode::Private) {
        finalMode = 0600;
        exact = true;
    } else if ((mode == Mode::Keep || mode == Mode::KeepOwner) && exists) {
        finalMode = old.st_mode & 07777;
        exact = true;
    } else if (mode == Mode::KeepOwner) {
        finalMode = 0644;
        exact = true;
    }
    const bool keepOwner = mode == Mode::KeepOwner && exists;

    for (int tries = 0; tries < 1000; ++tries) {
        bool made = true;
        int fd = ::open(m_temp.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, finalMode);
        if (fd < 0 && errno == EEXIST) {
            made = false;
            fd = ::open(m_temp.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            // Left by another account (a shared folder): reading is enough to lock and remove it.
            if (fd < 0 && errno == EACCES)
                fd = ::open(m_temp.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0 && errno == ENOENT)
                continue; // its save has just ended
            if (fd < 0 && errno == ELOOP) {
                // A link in the temporary file's place is nothing a save made: away with the link.
                ::unlink(m_temp.constData());
                continue;
            }
        }
        if (fd < 0) {
            fail(errno);
            return;
        }
        if (!lockExclusive(fd)) {
            const int err = errno;
            ::close(fd);
            fail(err);
            return;
        }
        // The lock is on the file that had the name when it was opened; a save that held it
        // before may have renamed or removed that file meanwhile.
        struct stat held {
        }, named{};
        if (::fstat(fd, &held) != 0 || ::lstat(m_temp.constData(), &named) != 0 ||
            held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
            ::close(fd);
            continue;
        }
        if (!made || !S_ISREG(held.st_mode)) {
            // Left by a save that did not end (killed, or a power cut): removed, and made anew
            // with the right mode.
            const bool removed = ::unlink(m_temp.constData()) == 0 || errno == ENOENT;
            const int err = errno;
            ::close(fd);
            if (!removed) {
                fail(QStringLiteral("cannot remove the temporary file an earlier save left: ") +
                     QString::fromLocal8Bit(std::strerror(err)));
                return;
            }
            continue;
        }
        // The owner before the mode: a change of owner clears the set-user and set-group bits.
        const bool newOwner = keepOwner && (held.st_uid != old.st_uid || held.st_gid != old.st_gid);
        if ((newOwner && ::fchown(fd, old.st_uid, old.st_gid) != 0) ||
            (exact && (newOwner || (held.st_mode & 07777) != finalMode) && ::fchmod(fd, finalMode) != 0)) {
            const int err = errno;
            ::unlink(m_temp.constData());
            ::close(fd);
            fail(err);
            return;
        }
        m_fd = fd;
        return;
    }
    fail(EEXIST);
}

Session::~Session() {
    if (m_fd >= 0)
        abandon();
}

bool Session::fail(const QString& why) {
    m_error = QStringLiteral("Cannot write \"%1\": %2").arg(m_path, why);
    m_reason = why;
    return false;
}

bool Session::fail(int err) {
    return fail(QString::fromLocal8Bit(std::strerror(err)));
}

void Session::abandon() {
    // Still under the lock: no other save can be using the name.
    ::unlink(m_temp.constData());
    ::close(m_fd);
    m_fd = -1;
}

namespace {

// Puts temp in target's place unless target exists (errno EEXIST then).
bool renameNoReplace(const char* temp, const char* target) {
    if (::renameat2(AT_FDCWD, temp, AT_FDCWD, target, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without that kind of rename: a hard link fails as well when the name is taken.
    if (::link(temp, target) != 0)
        return false;
    ::unlink(temp);
    return true;
}

} // namespace

bool Session::commit(const QByteArray& data, bool replace) {
    if (m_fd < 0)
        return false;
    // The writes go through a second descriptor whose close is checked (some file systems report
    // a failed write only there); the first keeps the lock until the rename is done.
    const int fd = ::dup(m_fd);
    if (fd < 0) {
        const int err = errno;
        abandon();
        return fail(err);
    }
    auto failed = [&](int err) {
        if (fd >= 0)
            ::close(fd);
        abandon();
        return fail(err);
    };
    if (!writeAll(fd, data.constData(), data.size()))
        return failed(errno);
    // EINVAL: a file system that cannot sync at all; the data reached it as far as it goes.
    if (::fsync(fd) != 0 && errno != EINVAL)
        return failed(errno);
    if (::close(fd) != 0) {
        const int err = errno;
        abandon();
        return fail(err);
    }
    if (replace ? ::rename(m_temp.constData(), m_target.constData()) != 0
                : !renameNoReplace(m_temp.constData(), m_target.constData())) {
        const int err = errno;
        m_existed = !replace && err == EEXIST;
        abandon();
        return fail(err);
    }
    ::close(m_fd);
    m_fd = -1;
    // The rename itself is on the disk only once the folder is.
    const int dir = ::open(m_folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool write(const QString& path, const QByteArray& data, QString* error, Mode mode, QString* reason) {
    Session session(path, mode);
    const bool saved = session.ok() && session.commit(data);
    if (!saved) {
        if (error)
            *error = session.error();
        if (reason)
            *reason = session.reason();
    }
    return saved;
}

bool writeNew(const QString& path, const QByteArray& data, bool* existed, QString* error, Mode mode,
              QString* reason) {
    *existed = false;
    if (QFileInfo(path).exists() || QFileInfo(path).isSymLink()) {
        *existed = true;
        if (error)
            *error = QStringLiteral("Cannot write \"%1\": %2")
                         .arg(path, QString::fromLocal8Bit(std::strerror(EEXIST)));
        if (reason)
            *reason = QString::fromLocal8Bit(std::strerror(EEXIST));
        return false;
    }
    Session session(path, mode);
    const bool saved = session.ok() && session.commit(data, false);
    if (!saved) {
        *existed = session.existed();
        if (error)
            *error = session.error();
        if (reason)
            *reason = session.reason();
    }
    return saved;
}

int removeLeftovers(const QString& folder, const std::function<bool(const QString& fileName)>& belongs) {
    int removed = 0;
    const QByteArray dir = QFile::encodeName(folder);
    const QStringList names =
        QDir(folder).entryList({QStringLiteral(".*.tmp")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        // ".NAME.tmp" is the temporary file of NAME.
        const QString saved = name.mid(1, name.size() - 5);
        if (saved.isEmpty() || !belongs(saved) ||
            temporaryName(folder, saved) != dir + "/" + QFile::encodeName(name))
            continue;
        const QByteArray temp = dir + "/" + QFile::encodeName(name);
        const int fd = ::open(temp.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        // A save that holds its lock is still running: its file is not left over.
        struct stat held {
        }, named{};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 &&
            ::lstat(temp.constData(), &named) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev && S_ISREG(held.st_mode) && ::unlink(temp.constData()) == 0)
            ++removed;
        ::close(fd);
    }
    return removed;
}

} // namespace AtomicSave
