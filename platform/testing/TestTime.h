// How long a test waits for something NOT to happen. A test waits for what it expects with
// waitUntil or waitUntilNoEvents (WaitUntil.h): those end as soon as it happened. A wait that proves
// that nothing more comes ("a second move would come now") cannot end early, so it is scaled: to the
// build (sanitizer builds run several times slower than the plain one) and to the time the action it
// guards took when the test measured it (a loaded machine shows there).
#pragma once

#include <algorithm>

namespace testtime {

// How many times slower this build runs the tree's code than the plain build.
constexpr int buildSlowdown() {
#if defined(__SANITIZE_THREAD__)
    return 6;
#elif defined(__SANITIZE_ADDRESS__)
    return 3;
#else
    return 1;
#endif
}

// `ms` as measured on the plain build, scaled to this one.
constexpr int scaled(int ms) {
    return ms * buildSlowdown();
}

// A quiet window after an action: long enough for a second action of the same kind to show, judged
// by the plain build's time (`ms`, scaled to the build) and by how long the action itself was seen
// to take here (`measuredMs`; three times that, since a second one would take as long again and
// the machine may be slower still by then).
constexpr int quietWindow(int ms, long long measuredMs = 0) {
    return static_cast<int>(std::max<long long>(scaled(ms), 3 * measuredMs));
}

} // namespace testtime
