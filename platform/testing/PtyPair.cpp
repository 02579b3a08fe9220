#include "PtyPair.h"
#include "WaitUntil.h"

#include <QFileInfo>

PtyPair::PtyPair() {
    m_a = m_dir.path() + "/a";
    m_b = m_dir.path() + "/b";
    if (!m_socat.Start({"socat", ("pty,raw,echo=0,link=" + m_a).toStdString(),
                        ("pty,raw,echo=0,link=" + m_b).toStdString()}))
        return;
    // socat starts late on a loaded machine: the bound only ends a wait for one that never does.
    // It ends at once when it cannot start.
    const auto linked = [this] { return QFileInfo::exists(m_a) && QFileInfo::exists(m_b); };
    m_ok = waitUntilNoEvents([&] { return linked() || !m_socat.Running(); }) && linked();
}
