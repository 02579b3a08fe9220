// A TestChild whose output goes to a file of its own, read as it grows: the child never waits on a
// full pipe, and what it said stays readable after it ended. Its error output goes to the same file,
// or to a second one when the test reads the standard output line by line.
#pragma once

#include "ChildVerdict.h"
#include "TestChild.h"
#include "TestTime.h"
#include "WaitUntil.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>

#include <chrono>
#include <memory>
#include <thread>

#include <unistd.h>

class ChildWithOutput : public TestChild {
public:
    enum class Errors { WithOutput, Apart };

    // `env`: "NAME=value" entries set in the child's environment; `folder`: its working folder.
    bool Start(const QString& program, const QStringList& args, const QStringList& env = {},
               const QString& folder = {}, Errors errors = Errors::WithOutput) {
        End();
        m_out = std::make_unique<QTemporaryFile>();
        m_err.reset();
        m_readSoFar = 0;
        if (program.isEmpty() || !m_out->open())
            return false;
        if (errors == Errors::Apart) {
            m_err = std::make_unique<QTemporaryFile>();
            if (!m_err->open())
                return false;
        }
        std::vector<std::string> argv{program.toStdString()};
        for (const QString& a : args)
            argv.push_back(a.toStdString());
        Setup setup;
        for (const QString& e : env)
            setup.env.push_back(e.toStdString());
        setup.folder = folder.toStdString();
        setup.out = m_out->handle();
        setup.err = m_err ? m_err->handle() : setup.out;
        return TestChild::Start(argv, setup);
    }

    // What it wrote since the last call.
    QByteArray ReadAll() {
        const QByteArray got = Read(m_out.get(), m_readSoFar);
        m_readSoFar += got.size();
        return got;
    }

    // Everything it wrote so far.
    QByteArray Output() const { return Read(m_out.get(), 0); }

    // Its error output, when it went apart; else the same as Output().
    QByteArray ErrorOutput() const { return m_err ? Read(m_err.get(), 0) : Output(); }

    // Line `n` (from 0) of its output, waited for up to `ms`; empty when it did not come.
    QString Line(int n, int ms = 30000) const {
        QByteArrayList lines;
        waitUntilNoEvents([&] { return (lines = Output().split('\n')).size() > n + 1; },
                          std::chrono::milliseconds(ms));
        return lines.size() > n + 1 ? QString::fromUtf8(lines[n]).trimmed() : QString();
    }

    // Ends it as a user does (SIGTERM) and says what went wrong in it (ChildVerdict): empty when
    // nothing did. `readBefore`: what the test read of its output already.
    QString End(const QString& name, const QByteArray& readBefore = {}) {
        // a sanitizer build's leak check at the end takes a while (the bound only ends a hang)
        const int boundMs = testtime::scaled(30000);
        const bool ended = Signal(SIGTERM, boundMs);
        const QString threads = ended ? QString() : ThreadStates();
        if (!ended)
            Kill();
        const QByteArray said = readBefore + ReadAll() + (m_err ? ErrorOutput() : QByteArray());
        if (!ended)
            return name +
                   QStringLiteral(" did not end within %1 s of SIGTERM; its threads then:\n")
                       .arg(boundMs / 1000) +
                   threads + QString::fromLocal8Bit(said);
        return ChildVerdict(name, said, true, ExitedNormally(), ExitCode());
    }
    using TestChild::End;

private:
    // One line per thread of the running child: its name, state, what it waits in and its CPU time
    // so far, which tell a hang (asleep in a lock) from a starved child (runnable, little CPU).
    QString ThreadStates() const {
        QString out;
        const QString tasks = QStringLiteral("/proc/%1/task").arg(Pid());
        const double ticks = double(sysconf(_SC_CLK_TCK));
        for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            auto read = [&](const char* file) {
                QFile f(tasks + "/" + tid + "/" + file);
                return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).trimmed() : QString();
            };
            const QString stat = read("stat");
            const QStringList after = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
            const double cpu = after.size() > 12 ? (after[11].toDouble() + after[12].toDouble()) / ticks : 0;
            out += QStringLiteral("  %1 %2 state %3 in %4, %5 s of CPU\n")
                       .arg(tid, read("comm"), after.value(0), read("wchan"))
                       .arg(cpu, 0, 'f', 1);
        }
        return out;
    }

    static QByteArray Read(const QTemporaryFile* file, qint64 from) {
        if (!file)
            return {};
        QFile f(file->fileName());
        if (!f.open(QIODevice::ReadOnly) || !f.seek(from))
            return {};
        return f.readAll();
    }

    std::unique_ptr<QTemporaryFile> m_out, m_err;
    qint64 m_readSoFar = 0;
};
