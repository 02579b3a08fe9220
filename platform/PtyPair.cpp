/*
 * Runs a socat process that joins two raw pseudo-terminals, reached through two links in one
 * folder, and ends it with the object.
 */
#include "PtyPair.h"

#include "platform/testing/EndWithParent.h"
#include <QFileInfo>
#include <QThread>

PtyPair::PtyPair() {
    m_a = m_dir.path() + "/a";
    m_b = m_dir.path() + "/b";
    m_socat.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    EndWithParent(m_socat);
    m_socat.start("socat", {"pty,raw,echo=0,link=" + m_a, "pty,raw,echo=0,link=" + m_b});
    if (!m_socat.waitForStarted(5000))
        return;
    // The links appear some time after socat starts, so they are awaited for about 5 seconds (500
    // times 10 ms).
    for (int i = 0; i < 500; ++i) {
        if (QFileInfo::exists(m_a) && QFileInfo::exists(m_b)) {
            m_ok = true;
            return;
        }
        QThread::msleep(10);
    }
}

PtyPair::~PtyPair() {
    if (m_socat.state() != QProcess::NotRunning) {
        m_socat.terminate();
        if (!m_socat.waitForFinished(2000))
            m_socat.kill();
        m_socat.waitForFinished(1000);
    }
}
