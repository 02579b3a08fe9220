/*
 * Opens UDP sockets on an address and port, falling back on a separate helper program when the
 * system denies this process the port. The socket is first bound directly; only an access error on
 * HelperPort leads to the helper, which is started with one end of a socket pair as its standard
 * input and sends back a bound descriptor. That descriptor is then handed to the caller's
 * QUdpSocket. The helper's location is derived from the program's folder unless a process-wide
 * override is set, which must happen before the bind to have an effect.
 */
#include "BootpPort.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUdpSocket>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bootp {

namespace {
// Empty means no override, so setting an empty path brings back the installed location.
QString& overridePath() {
    static QString path;
    return path;
}

// Waits for the helper's end, so that no zombie is left.
void reap(pid_t pid) {
    // waitpid is repeated when a signal interrupts it; giving up on EINTR would leave the child
    // unreaped.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}
} // namespace

QString helperPath() {
    if (!overridePath().isEmpty())
        return overridePath();
    // Only where the installation keeps it, found from the program's own folder (a build folder
    // links the helper built there to the same place).
    const QString programDir = QCoreApplication::applicationDirPath();
#ifdef MOVRA_BOOTP_HELPER_INSTALLED
    // cleanPath folds any ".." in the configured part, which is appended to the program's folder.
    return QDir::cleanPath(programDir + "/" MOVRA_BOOTP_HELPER_INSTALLED);
#else
    return programDir + "/movra-bootp";
#endif
}

QString notRunnableReason(const QString& helper) {
    const QFileInfo file(helper);
    if (!file.exists())
        return QString("The BOOTP port helper %1 is not installed.").arg(QDir::toNativeSeparators(helper));
    // The package lets the members of one group run it (the file's group).
    QString user = QString::fromLocal8Bit(qgetenv("USER"));
    // The account database wins over USER, which stays as the fallback when the user has no entry
    // there.
    if (const passwd* pw = ::getpwuid(::getuid()))
        user = QString::fromLocal8Bit(pw->pw_name);
    // Without a usable group name, or with root's, advice to join the group would make no sense,
    // so the text stays general.
    const QString group = file.group();
    if (group.isEmpty() || group == "root")
        return QString("The BOOTP port helper %1 may not be run by this user.")
            .arg(QDir::toNativeSeparators(helper));
    return QString("The BOOTP port helper may be run only by the members of the group %1. An "
                   "administrator adds you with \"sudo adduser %2 %1\"; log out and in again "
                   "afterwards.")
        .arg(group, user.isEmpty() ? QString("<user>") : user);
}

void setHelperPath(const QString& path) {
    overridePath() = path;
}

// Returns a descriptor the caller owns and must close or hand on, or -1 with the reason in error.
// It blocks until the helper has answered and ended, or until the wait runs out.
int bindThroughHelper(const QHostAddress& address, QString* error) {
    auto failed = [error](const QString& why) {
        if (error)
            *error = why;
        return -1;
    };
    if (address.protocol() != QAbstractSocket::IPv4Protocol)
        return failed("The BOOTP port can only be opened on an IPv4 address.");
    const QString helper = helperPath();
    if (::access(QFile::encodeName(helper).constData(), X_OK) != 0)
        return failed(notRunnableReason(helper));

    // SOCK_SEQPACKET keeps message boundaries, so one recvmsg gets the whole answer. Close-on-exec
    // keeps both ends out of the helper, apart from the copy that dup2 makes as its descriptor 0.
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return failed(QString::fromLocal8Bit(std::strerror(errno)));
    // The helper's standard input is its end of the pair; it gets an empty environment.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
    const QByteArray program = QFile::encodeName(helper);
    const QByteArray where = address.toString().toLatin1();
    char* argv[] = {const_cast<char*>("movra-bootp"), const_cast<char*>(where.constData()), nullptr};
    char* envp[] = {nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.constData(), &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pair[1]);
    // posix_spawn returns its error number, so the text comes from that value and not from errno.
    if (spawned != 0) {
        ::close(pair[0]);
        return failed(QString("The BOOTP port helper could not be started: %1")
                          .arg(QString::fromLocal8Bit(std::strerror(spawned))));
    }

    // One message: the socket with "0", or the reason. The helper binds and ends at once; the
    // wait only guards against a helper that hangs.
    char text[256] = {};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    // One byte less than the buffer is offered, so the text stays zero-terminated.
    iovec iov{text, sizeof text - 1};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    pollfd p{pair[0], POLLIN, 0};
    int ready;
    // With this process's copy of the helper's end closed above, a helper that dies silently ends
    // the wait at once: recvmsg then returns 0, which counts as no answer.
    do
        ready = ::poll(&p, 1, 10000);
    while (ready < 0 && errno == EINTR);
    ssize_t got = -1;
    if (ready > 0) {
        // MSG_CMSG_CLOEXEC keeps the received descriptor from leaking into programs started later.
        do
            got = ::recvmsg(pair[0], &msg, MSG_CMSG_CLOEXEC);
        while (got < 0 && errno == EINTR);
    }
    ::close(pair[0]);
    // A helper that did not answer in time must be killed before reap, which would otherwise wait
    // for it without limit.
    if (ready <= 0)
        ::kill(pid, SIGKILL);
    reap(pid);

    int fd = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); got > 0 && c; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int)))
            std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    // Success needs both the descriptor and the exact one-byte answer "0".
    if (fd >= 0 && got == 1 && text[0] == '0')
        return fd;
    // A descriptor that came with any other answer would stay open unless closed here.
    if (fd >= 0)
        ::close(fd);
    if (got <= 0)
        return failed("The BOOTP port helper gave no answer.");
    // "error <errno> <message>"
    const QString answer = QString::fromLocal8Bit(text, int(got));
    // Everything after the second space is the reason: "error 13 Permission denied" gives
    // "Permission denied". An answer with fewer fields is shown whole.
    const QString reason = answer.section(' ', 2);
    return failed(QString("The BOOTP port helper could not open port %1: %2")
                      .arg(HelperPort)
                      .arg(reason.isEmpty() ? answer : reason));
}

bool bindShared(QUdpSocket& socket, const QHostAddress& address, int port, QString* error) {
    const auto shared = QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint;
    if (socket.bind(address, quint16(port), shared))
        return true;
    if (error)
        *error = socket.errorString();
    return false;
}

bool bindOwnOrThroughHelper(QUdpSocket& socket, const QHostAddress& address, int port, bool* throughHelper,
                            QString* error) {
    if (throughHelper)
        *throughHelper = false;
    if (bindShared(socket, address, port, error))
        return true;
    // Other failures, such as an address in use, and other ports keep the error bindShared has
    // stored.
    if (socket.error() != QAbstractSocket::SocketAccessError || port != HelperPort)
        return false;
    // Both reasons are reported, the system's own first and the helper's in parentheses.
    const QString refused = socket.errorString();
    QString why;
    const int fd = bindThroughHelper(address, &why);
    if (fd < 0) {
        if (error)
            *error = refused + " (" + why + ")";
        return false;
    }
    socket.close();
    // On success the socket owns the descriptor and closes it; on failure it is still ours to
    // close.
    if (!socket.setSocketDescriptor(fd, QAbstractSocket::BoundState, QIODevice::ReadWrite)) {
        ::close(fd);
        if (error)
            *error = socket.errorString();
        return false;
    }
    if (throughHelper)
        *throughHelper = true;
    return true;
}

} // namespace bootp
