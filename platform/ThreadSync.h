// Counterparts of QSemaphore and QWaitCondition, with the same calls, built on the standard
// library's mutex and condition variables, and a mark for the end of a QThread's run().
//
// Qt's own primitives order threads inside QtCore; Debian's QtCore is not built for
// ThreadSanitizer, so the checker sees neither the order they give nor the mutex a
// QWaitCondition::wait releases, nor the end of a thread that QThread::wait() waited for (Qt's
// threads are detached: no join it could see). The classes here give the same order in code the
// checker sees. QMutex itself is seen: its lock and unlock are inline and annotated.
#pragma once

#include <QDeadlineTimer>
#include <QMutex>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>

// As QSemaphore.
class Semaphore {
public:
    explicit Semaphore(int n = 0) : count(n) {}
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    void release(int n = 1) {
        {
            std::lock_guard<std::mutex> lock(m);
            count += n;
        }
        changed.notify_all();
    }
    void acquire(int n = 1) { tryAcquire(n, -1); }
    // Takes n when they are there within timeoutMs (a negative timeout waits for ever).
    bool tryAcquire(int n = 1, int timeoutMs = 0) {
        std::unique_lock<std::mutex> lock(m);
        const auto enough = [&] { return count >= n; };
        if (timeoutMs < 0)
            changed.wait(lock, enough);
        else if (!changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), enough))
            return false;
        count -= n;
        return true;
    }
    int available() const {
        std::lock_guard<std::mutex> lock(m);
        return count;
    }

private:
    mutable std::mutex m;
    std::condition_variable changed;
    int count;
};

// As QWaitCondition, for a QMutex the caller holds. A wait returns true when woken (never for a
// spurious wake-up), false when its time ran out.
class WaitCondition {
public:
    bool wait(QMutex* mutex, QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever)) {
        const unsigned seen = wakes.load(std::memory_order_relaxed);
        const auto woken = [&] { return wakes.load(std::memory_order_relaxed) != seen; };
        if (deadline.isForever()) {
            cv.wait(*mutex, woken);
            return true;
        }
        return cv.wait_until(*mutex, deadline.deadline<std::chrono::steady_clock>(), woken);
    }
    bool wait(QMutex* mutex, unsigned long ms) {
        return ms == ULONG_MAX ? wait(mutex) : wait(mutex, QDeadlineTimer(qint64(ms)));
    }
    void wakeAll() {
        wakes.fetch_add(1, std::memory_order_relaxed);
        cv.notify_all();
    }
    void wakeOne() {
        wakes.fetch_add(1, std::memory_order_relaxed);
        cv.notify_one();
    }

private:
    std::condition_variable_any cv;
    std::atomic<unsigned> wakes{0};
};

// The end of a QThread's run(): the thread calls left() as the last thing it does (ThreadEnd::Mark
// in run() does it on every way out), and whoever QThread::wait()ed for the thread calls joined()
// before touching what the thread used.
class ThreadEnd {
public:
    void left() { done.store(true, std::memory_order_release); }
    void joined() const { (void)done.load(std::memory_order_acquire); }
    void rearm() { done.store(false, std::memory_order_relaxed); }

    struct Mark {
        explicit Mark(ThreadEnd& end) : end(end) {}
        ~Mark() { end.left(); }
        Mark(const Mark&) = delete;
        Mark& operator=(const Mark&) = delete;
        ThreadEnd& end;
    };

private:
    std::atomic<bool> done{false};
};
