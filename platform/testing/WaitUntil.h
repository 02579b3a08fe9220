// Waiting in a test for something it checks: the one way tests poll (scripts/check-tests.sh refuses
// fixed sleeps in test code). Each wait ends as soon as the condition holds; the limit is only
// there so that a test that fails ends: what is waited for may take long on a busy machine (a
// sanitizer build beside other work). So the limit is scaled to the build, as a plain build's
// limit is written (testtime::scaled): it costs a passing test nothing.
#pragma once

#include "TestTime.h"

#include <chrono>
#include <functional>
#include <thread>

#ifdef QT_CORE_LIB
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#endif

// Asks the condition until it holds, without running an event loop (a test without Qt, another
// thread than the one whose events are waited for, a test helper); false when it still does not
// hold after `limit`.
inline bool waitUntilNoEvents(const std::function<bool()>& condition,
                              std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit * testtime::buildSlowdown();
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

#ifdef QT_CORE_LIB
// Runs the event loop until the condition holds; false when it still does not after limitMs.
inline bool waitUntil(const std::function<bool()>& condition, int limitMs = 30000) {
    const int limit = testtime::scaled(limitMs);
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > limit)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}
#endif
