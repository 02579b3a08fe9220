// How long the threads of this process waited for a processor while ready to run, read from the
// scheduler's own counts (/proc/self/task/*/schedstat). A property of timing holds on a host that
// gives the test's threads a processor when they can run; beside heavy work (two cores and many
// tests at once, a sanitizer build) a thread, the library's reader among them, may wait longer than
// the property's margin, and the test can tell those stretches from a fault. Where the kernel keeps
// no such counts every reading is 0: the test judges as on a quiet host.
#pragma once

#include <QDir>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <map>

class RunQueueWait {
public:
    RunQueueWait() : m_last(read()) {}

    // The longest that one thread of this process waited, ready to run, since the last call (ms).
    long long takeLongestMs() {
        std::map<qint64, qint64> now = read();
        qint64 longest = 0;
        for (const auto& [thread, ns] : now) {
            const auto before = m_last.find(thread);
            longest = std::max(longest, ns - (before == m_last.end() ? 0 : before->second));
        }
        m_last = std::move(now);
        return longest / 1000000;
    }

private:
    // Nanoseconds each thread has waited on a run queue so far.
    static std::map<qint64, qint64> read() {
        std::map<qint64, qint64> waits;
        const QStringList threads =
            QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& thread : threads) {
            QFile f(QStringLiteral("/proc/self/task/%1/schedstat").arg(thread));
            if (!f.open(QIODevice::ReadOnly))
                continue; // the thread ended meanwhile
            const QList<QByteArray> fields = f.readAll().simplified().split(' ');
            if (fields.size() >= 2)
                waits[thread.toLongLong()] = fields[1].toLongLong();
        }
        return waits;
    }

    std::map<qint64, qint64> m_last;
};
