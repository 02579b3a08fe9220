#include "PtyPair.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

PtyPair::PtyPair() {
    m_a = m_dir.path() + "/a";
    m_b = m_dir.path() + "/b";
    if (!m_socat.Start({"socat", ("pty,raw,echo=0,link=" + m_a).toStdString(),
                        ("pty,raw,echo=0,link=" + m_b).toStdString()}))
        return;
    // socat starts late on a loaded machine: the bound only ends a wait for one that never does.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30000 && m_socat.Running()) { // it ends at once when it cannot start
        if (QFileInfo::exists(m_a) && QFileInfo::exists(m_b)) {
            m_ok = true;
            return;
        }
        QThread::msleep(10);
    }
}
