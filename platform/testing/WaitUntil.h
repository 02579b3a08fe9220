// Lets a test's event loop run until something it waits for has happened.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

// Runs the event loop until the condition holds; false when it still does not after limitMs. The
// default limit is only there so that a test that fails ends: what is waited for may take long
// on a busy machine (a sanitizer build beside other work).
inline bool waitUntil(const std::function<bool()>& condition, int limitMs = 30000) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}
