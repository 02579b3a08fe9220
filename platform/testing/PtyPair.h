// A pair of connected pseudo-terminals made by socat, for serial tests and simulators:
// what is written to one end is read from the other.
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <sys/types.h>

class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    bool ok() const { return m_ok; }
    QString endA() const { return m_a; }
    QString endB() const { return m_b; }

private:
    QTemporaryDir m_dir;
    // socat, started by fork() and exec: a QProcess starts its child in a way ThreadSanitizer
    // cannot follow, after which it no longer sees the starting thread's locks.
    pid_t m_socat = -1;
    QString m_a, m_b;
    bool m_ok = false;
};
