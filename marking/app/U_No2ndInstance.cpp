#include "U_No2ndInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QWidget>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

const QByteArray kActivate = "activate\n";

QString RuntimeFolder() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder;
}

} // namespace

TSingleInstance::TSingleInstance(const QString& name, QObject* parent) : QObject(parent), m_name(name) {}

TSingleInstance::~TSingleInstance() {
    if (m_server)
        m_server->close();
    if (m_fd >= 0)
        ::close(m_fd); // drops the lock
}

QString TSingleInstance::lockPath(int slot) const {
    return RuntimeFolder() + "/" + m_name + (slot > 0 ? QString(".%1").arg(slot) : QString()) + ".lock";
}

QString TSingleInstance::serverPath() const {
    return RuntimeFolder() + "/" + m_name;
}

bool TSingleInstance::Check(std::function<QWidget*()> Window, int Limit) {
    m_window = std::move(Window);
    m_error.clear();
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

bool CheckSingleInstance(std::function<QWidget*()> WindowHandle, int Limit) {
    ReleaseSingleInstance();
    Guard() = new TSingleInstance();
    return Guard()->Check(std::move(WindowHandle), Limit);
}

TSingleInstance* SingleInstance() {
    return Guard();
}

void ReleaseSingleInstance() {
    delete Guard();
    Guard() = nullptr;
}
