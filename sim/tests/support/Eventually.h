// Waiting in a test for what another thread does: a program's next line, a motion's end.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace simtest {

// Asks the condition until it holds; false when it still does not after `limit`. The default limit
// is only there so that a test that fails ends: what is waited for may take long on a loaded machine.
// A caller that waits for a known time gives a limit that grows with it.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace simtest
