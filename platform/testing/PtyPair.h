// A pair of connected pseudo-terminals made by socat, for serial tests and simulators:
// what is written to one end is read from the other.
#pragma once

#include "TestChild.h"

#include <QString>
#include <QTemporaryDir>

class PtyPair {
public:
    PtyPair();
    bool ok() const { return m_ok; }
    QString endA() const { return m_a; }
    QString endB() const { return m_b; }
    // The process that carries the bytes from one end to the other.
    pid_t relayPid() const { return m_socat.Pid(); }

private:
    QTemporaryDir m_dir;
    TestChild m_socat;
    QString m_a, m_b;
    bool m_ok = false;
};
