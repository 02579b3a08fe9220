// Runs a save in a child process whose files may not grow past a given size, as on a full disk:
// with SIGXFSZ ignored a write past the limit fails with EFBIG, so no root and no small file
// system are needed. The child hands back, through a pipe, what the save reported.
#pragma once

#include "EndWithParent.h"

#include <QByteArray>
#include <QString>

#include <csignal>
#include <functional>
#include <optional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// save() runs in the child and returns the failure it reported (empty: it reported success).
// Gives that text, or nothing when the child did not end normally (a crash, a hang past 20 s).
inline std::optional<QString> SaveInChild(rlim_t fileSizeLimit, const std::function<QString()>& save) {
    int fds[2];
    if (::pipe(fds) != 0)
        return std::nullopt;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        return std::nullopt;
    if (pid == 0) {
        ::close(fds[0]);
        EndWithParent(parent);
        ::alarm(20);
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{fileSizeLimit, fileSizeLimit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        QByteArray text = save().toUtf8();
        text.prepend('R'); // something is always sent: an empty report is a success, not a crash
        const char* p = text.constData();
        qsizetype left = text.size();
        while (left > 0) {
            const ssize_t n = ::write(fds[1], p, size_t(left));
            if (n <= 0)
                ::_exit(3);
            p += n;
            left -= n;
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    QByteArray got;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got.append(buffer, n);
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !got.startsWith('R'))
        return std::nullopt;
    return QString::fromUtf8(got.mid(1));
}
