/*
 * Provides a millisecond clock with a replaceable source, and delay timers that compare it with a
 * stored end tick. Nothing runs in the background: a timer expires only when Finished() or Wait()
 * looks at the clock.
 */
#include "TickTimer.h"

#include "EngineServices.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace {
std::function<uint64_t()>& tickSource() {
    static std::function<uint64_t()> source;
    return source;
}
} // namespace

uint64_t TickCount() {
    if (tickSource())
        return tickSource()();
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SetTickSource(std::function<uint64_t()> source) {
    tickSource() = std::move(source);
}

TTickTimer::TTickTimer(const QString& AName, uint64_t ADelay) : Name(AName), Delay(ADelay) {
    // With both ticks equal, a timer that was never started has nothing remaining, and Wait()
    // returns true at once.
    StartTick = EndTick = TickCount();
}

void TTickTimer::Start() {
    StartTick = TickCount();
    EndTick = StartTick + Delay;
    Running = true;
}

void TTickTimer::Start(uint64_t ADelay) {
    Delay = ADelay;
    Start();
}

void TTickTimer::Stop() {
    // EndTick is kept, so Remaining() and Wait() still count to it.
    Running = false;
}

uint64_t TTickTimer::Remaining() const {
    const uint64_t now = TickCount();
    return now < EndTick ? EndTick - now : 0;
}

bool TTickTimer::Finished() {
    if (Running && Remaining() == 0) {
        // Clearing the flag makes the expiry report itself once; the next true needs another
        // Start().
        Running = false;
        return true;
    }
    return false;
}

bool TTickTimer::Wait() {
    if (TickCount() >= EndTick)
        return true;
    if (Hooks().WaitVisibly)
        return Hooks().WaitVisibly(*this);
    // Nobody to show the wait to: wait it out, with the events handled while waiting.
    if (!QCoreApplication::instance()) {
        // Sleeps in slices of at most 100 ms and reads the clock again after each: 250 ms left
        // takes about 100, 100 and 50.
        while (const uint64_t left = Remaining())
            SleepMs(int(std::min<uint64_t>(left, 100)));
        return true;
    }
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(int(std::min<uint64_t>(Remaining(), 100)));
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (TickCount() >= EndTick)
            loop.quit();
    });
    poll.start();
    loop.exec();
    return true;
}
