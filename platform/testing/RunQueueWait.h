// How long the threads of this process waited for a processor while ready to run, read from the
// scheduler's own counts (/proc/self/task/*/schedstat). A property of timing holds on a host that
// gives the test's threads a processor when they can run; beside heavy work (two cores and many
// tests at once, a sanitizer build) a thread, the library's reader among them, may wait longer than
// the property's margin, and the test can tell those stretches from a fault. Where the kernel keeps
// no such counts every reading is 0: the test judges as on a quiet host. Bytes that pass through
// another process on their way (socat between two pseudo-terminals) wait for that process too:
// watch() adds its threads to the reading. Bytes pass from thread to thread on their way (a
// writer, the relay, the reader), and each may wait in turn: what the host added to their way is
// bounded by the sum of the waits, not by the longest one. The kernel's workers that hand a
// pseudo-terminal's bytes to its other end serve everyone, so their own counts tell nothing of this
// test's bytes: takeStallMs() tells instead the time in which any task of the host waited for a
// processor (/proc/pressure/cpu, "some"), a few milliseconds a second on a quiet host.
#pragma once

#include <QDir>
#include <QFile>
#include <QStringList>

#include <sys/types.h>

#include <map>
#include <vector>

class RunQueueWait {
public:
    RunQueueWait() : m_last(read()), m_lastStallUs(stallUs()) {}

    // The threads of another process count from now on (its pid; 0 or less is ignored).
    void watch(pid_t pid) {
        if (pid <= 0)
            return;
        m_processes.push_back(QString::number(pid));
        m_last = read();
    }

    // All that the threads watched waited, ready to run, since the last call (ms).
    long long takeTotalMs() {
        std::map<qint64, qint64> now = read();
        qint64 total = 0;
        for (const auto& [thread, ns] : now) {
            const auto before = m_last.find(thread);
            total += ns - (before == m_last.end() ? 0 : before->second);
        }
        m_last = std::move(now);
        return total / 1000000;
    }

    // The time in which some task of the host waited for a processor, since the last call (ms; 0
    // where the kernel does not report it).
    long long takeStallMs() {
        const qint64 now = stallUs();
        const qint64 stall = now - m_lastStallUs;
        m_lastStallUs = now;
        return stall / 1000;
    }

private:
    // Nanoseconds each thread (of this process and those watched) has waited on a run queue so far.
    std::map<qint64, qint64> read() const {
        std::map<qint64, qint64> waits;
        QStringList processes = m_processes;
        processes << QStringLiteral("self");
        for (const QString& process : processes) {
            const QString tasks = QStringLiteral("/proc/%1/task").arg(process);
            const QStringList threads = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            for (const QString& thread : threads) {
                QFile f(tasks + QLatin1Char('/') + thread + QStringLiteral("/schedstat"));
                if (!f.open(QIODevice::ReadOnly))
                    continue; // the thread ended meanwhile
                const QList<QByteArray> fields = f.readAll().simplified().split(' ');
                if (fields.size() >= 2)
                    waits[thread.toLongLong()] = fields[1].toLongLong();
            }
        }
        return waits;
    }

    // Microseconds in which some task of the host waited for a processor, since boot (0 unknown).
    static qint64 stallUs() {
        QFile f(QStringLiteral("/proc/pressure/cpu"));
        if (!f.open(QIODevice::ReadOnly))
            return 0;
        const QByteArray some = f.readLine();
        const qsizetype at = some.indexOf("total=");
        return at < 0 ? 0 : some.mid(at + 6).trimmed().toLongLong();
    }

    QStringList m_processes; // pids watched beside this process
    std::map<qint64, qint64> m_last;
    qint64 m_lastStallUs = 0;
};
