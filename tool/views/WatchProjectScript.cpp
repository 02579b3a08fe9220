/*
 * Evaluates the project text in a script engine and answers queries on the result, while a second
 * thread stands by to interrupt the engine. The limit is wall time from construction, so pauses
 * between calls count too.
 */
#include "WatchProjectScript.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// Interrupts the engine once the limit has run out.
class WatchProjectScript::Watchdog {
public:
    Watchdog(QJSEngine& engine, int ms)
        : thread([this, &engine, ms] {
              std::unique_lock<std::mutex> lock(mutex);
              // The predicate also catches a finish set before the wait begins; wait_for gives
              // false only if finished is still unset when the time is up.
              if (!done.wait_for(lock, std::chrono::milliseconds(ms), [this] { return finished; }))
                  engine.setInterrupted(true);
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            finished = true;
        }
        done.notify_all();
        thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    // Declared last because members are built in this order, and the thread uses the others as
    // soon as it starts.
    std::thread thread;
};

WatchProjectScript::WatchProjectScript(const QString& projectText, int limitMs)
    : watchdog(std::make_unique<Watchdog>(engine, limitMs)) {
    engine.evaluate("o = " + projectText);
}

WatchProjectScript::~WatchProjectScript() {
    watchdog.reset(); // before the engine goes
}

QJSValue WatchProjectScript::value(const QString& expression) {
    return engine.evaluate(expression);
}

int WatchProjectScript::length(const QString& expression) {
    const QJSValue v = engine.evaluate(expression + ".length");
    return v.isNumber() ? v.toInt() : 0;
}
