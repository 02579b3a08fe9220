#include "U_No2ndInstance.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QWidget>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray kActivate = "activate\n";

// Makes the user's guard folder, or checks the one there: a directory (no link), owned by this user,
// that nobody else may write. Empty with *error set otherwise.
QString PrivateFolder(const QString& path, QString* error) {
    const QByteArray native = QFile::encodeName(path);
    // The folders above it in the home folder (~/.local/state), as other programs make them.
    const QString parent = QFileInfo(path).absolutePath();
    if (!QFileInfo::exists(parent))
        QDir().mkpath(parent);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        *error = QString("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return QString();
    }
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) {
        *error = QString("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return QString();
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        *error = QString("The folder %1 of Orvendal's single-instance guard is not this user's own "
                         "private folder. Remove it and start again.")
                     .arg(path);
        return QString();
    }
    return path;
}

} // namespace

TSingleInstance::TSingleInstance(const QString& name, QObject* parent) : QObject(parent), m_name(name) {}

TSingleInstance::~TSingleInstance() {
    if (m_server)
        m_server->close();
    if (m_fd >= 0)
        ::close(m_fd); // drops the lock
}

QString TSingleInstance::folder() {
    // The session's runtime folder when it is this user's own private folder, else a folder in the
    // user's home: places only this user can make anything in, so no other user can take the
    // guard's place first. (Never a shared folder such as /tmp, where anyone may make it.)
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    struct stat st {};
    if (runtime.startsWith('/') && ::lstat(runtime.constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == ::getuid() && (st.st_mode & (S_IRWXG | S_IRWXO)) == 0)
        return QDir::cleanPath(QFile::decodeName(runtime)) + "/orvendal";
    QString home = QFile::decodeName(qgetenv("HOME"));
    if (!home.startsWith('/'))
        if (const passwd* pw = ::getpwuid(::getuid()))
            home = QFile::decodeName(pw->pw_dir);
    return QDir::cleanPath(home) + "/.local/state/orvendal";
}

QString TSingleInstance::lockPath(int slot) const {
    return folder() + "/" + m_name + (slot > 0 ? QString(".%1").arg(slot) : QString()) + ".lock";
}

QString TSingleInstance::serverPath() const {
    return folder() + "/" + m_name;
}

bool TSingleInstance::Check(std::function<QWidget*()> Window, int Limit) {
    m_window = std::move(Window);
    m_error.clear();
    if (PrivateFolder(folder(), &m_error).isEmpty()) {
        m_registered = false;
        return true;
    }
    for (int slot = 0; slot < std::max(1, Limit); ++slot) {
        const QByteArray path = QFile::encodeName(lockPath(slot));
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            m_error = QString::fromLocal8Bit(std::strerror(errno));
            m_registered = false;
            return true;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            m_fd = fd;
            m_registered = true;
            const QByteArray pid = QByteArray::number(qint64(::getpid())) + "\n";
            // The number is for people looking; the lock is what counts.
            if (::ftruncate(fd, 0) == 0) {
                const ssize_t written = ::write(fd, pid.constData(), size_t(pid.size()));
                (void)written;
            }
            if (slot == 0) {
                // Only the lock holder gets here, so a socket file left by a killed instance is stale.
                QLocalServer::removeServer(serverPath());
                m_server = new QLocalServer(this);
                m_server->setSocketOptions(QLocalServer::UserAccessOption);
                connect(m_server, &QLocalServer::newConnection, this, &TSingleInstance::onNewConnection);
                m_server->listen(serverPath());
            }
            return false;
        }
        const int err = errno;
        ::close(fd);
        if (err != EWOULDBLOCK) {
            m_error = QString::fromLocal8Bit(std::strerror(err));
            m_registered = false;
            return true;
        }
    }

    // Every place is taken: ask the running instance to come to the front. It may be a moment
    // from listening when both started together.
    m_registered = false;
    QLocalSocket socket;
    QElapsedTimer waited;
    waited.start();
    while (true) {
        socket.connectToServer(serverPath());
        if (socket.waitForConnected(500))
            break;
        if (waited.elapsed() > 3000)
            return true;
        QThread::msleep(50);
    }
    socket.write(kActivate);
    socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
    return true;
}

void TSingleInstance::onNewConnection() {
    while (QLocalSocket* s = m_server->nextPendingConnection()) {
        connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        connect(s, &QLocalSocket::readyRead, this, [this, s] {
            if (!s->readAll().contains(kActivate.trimmed()))
                return;
            BringToFront(m_window ? m_window() : nullptr);
            emit activationRequested();
        });
    }
}

void TSingleInstance::BringToFront(QWidget* w) {
    // A window not shown yet is left to its own first show.
    if (!w || !w->isVisible())
        return;
    if (w->windowState() & Qt::WindowMinimized)
        w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    w->raise();
    w->activateWindow();
}

namespace {
TSingleInstance*& Guard() {
    static TSingleInstance* guard = nullptr;
    return guard;
}
} // namespace

QString ProgramGuardName() {
    return ProgramGuardName(QString::fromLocal8Bit(qgetenv("ORVENDAL_CONFIG_DIR")));
}

QString ProgramGuardName(const QString& settingsFolder) {
    const QString name = QString::fromLatin1(TSingleInstance::DefaultName);
    if (settingsFolder.isEmpty())
        return name;
    const QString folder = QDir(settingsFolder).absolutePath();
    return name + "-" +
           QString::fromLatin1(QCryptographicHash::hash(QFile::encodeName(folder), QCryptographicHash::Sha256)
                                   .toHex()
                                   .left(16));
}

bool CheckSingleInstance(std::function<QWidget*()> WindowHandle, int Limit) {
    ReleaseSingleInstance();
    Guard() = new TSingleInstance(ProgramGuardName());
    return Guard()->Check(std::move(WindowHandle), Limit);
}

TSingleInstance* SingleInstance() {
    return Guard();
}

void ReleaseSingleInstance() {
    delete Guard();
    Guard() = nullptr;
}
