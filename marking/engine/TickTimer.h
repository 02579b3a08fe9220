// Named delay timers on a monotonic millisecond clock (the laser's system-on, enable-on and
// enable-off delays). The clock is 64 bits wide, so it never wraps; tests inject their own clock.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>

// Milliseconds of the monotonic clock (or of the injected test clock).
uint64_t TickCount();
// Replaces the clock; an empty function restores the monotonic clock.
void SetTickSource(std::function<uint64_t()> source);

class TTickTimer {
public:
    TTickTimer(const QString& AName, uint64_t ADelay);

    void Start();
    void Start(uint64_t ADelay);
    void Stop();

    uint64_t Remaining() const;
    // True exactly once per start, when the delay has run out.
    bool Finished();
    bool IsRunning() const { return Running; }

    // Waits out the rest of the delay through the application's visible wait (Hooks().WaitVisibly)
    // when one is installed, else with the event loop running; false when the operator aborted.
    bool Wait();

    QString Name;
    uint64_t StartTick = 0;
    uint64_t EndTick = 0;
    uint64_t Delay = 0;
    bool Running = false;
};
