#include "PtyPair.h"

#include "platform/testing/EndWithParent.h"
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

PtyPair::PtyPair() {
    m_a = m_dir.path() + "/a";
    m_b = m_dir.path() + "/b";
    const QByteArray a = ("pty,raw,echo=0,link=" + m_a).toLocal8Bit();
    const QByteArray b = ("pty,raw,echo=0,link=" + m_b).toLocal8Bit();
    const pid_t parent = ::getpid();
    m_socat = ::fork();
    if (m_socat == 0) {
        EndWithParent(parent);
        ::execlp("socat", "socat", a.constData(), b.constData(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (m_socat < 0)
        return;
    // socat starts late on a loaded machine: the bound only ends a wait for one that never does.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30000) {
        if (QFileInfo::exists(m_a) && QFileInfo::exists(m_b)) {
            m_ok = true;
            return;
        }
        if (::waitpid(m_socat, nullptr, WNOHANG) == m_socat) { // socat ended (not installed?)
            m_socat = -1;
            return;
        }
        QThread::msleep(10);
    }
}

PtyPair::~PtyPair() {
    if (m_socat <= 0)
        return;
    ::kill(m_socat, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(m_socat, nullptr, WNOHANG) == m_socat)
            return;
        QThread::msleep(10);
    }
    ::kill(m_socat, SIGKILL);
    ::waitpid(m_socat, nullptr, 0);
}
