// How the simulator's programs wait for their end (SIGINT or SIGTERM) without losing it: the
// signals are blocked before anything starts, threads started afterwards inherit the block, and
// the main thread takes them with sigtimedwait. An end requested while the program is still
// starting, or between a check and a wait, is kept pending rather than killing the program
// unclean or being missed by pause().
#pragma once

#include <csignal>
#include <ctime>
#include <pthread.h>

namespace movrasim {

inline sigset_t blockEndSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    return set;
}

// Waits up to ms milliseconds (ms < 0: without a limit); true when an end was requested.
inline bool waitForEndSignal(const sigset_t& set, int ms) {
    while (true) {
        int got = -1;
        if (ms < 0) {
            got = sigwaitinfo(&set, nullptr);
        } else {
            const timespec limit{ms / 1000, long(ms % 1000) * 1000000L};
            got = sigtimedwait(&set, nullptr, &limit);
        }
        if (got == SIGINT || got == SIGTERM)
            return true;
        if (ms >= 0)
            return false; // the time ran out (or an unrelated interruption: the caller loops)
    }
}

} // namespace movrasim
