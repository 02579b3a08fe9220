// The reply timeout option a test writes into a controller address that the program under test
// stores and compares with its connection text: the library's own timeout scaled to the build, since
// a sanitizer build of the simulator answers several times slower on a busy host than any
// controller would. The library leaves a default-valued option out of its connection text and puts
// "-t" right after the host, so the option is left out for the default and stands there otherwise.
#pragma once

#include "commlib/ConnectionSettings.h"
#include "platform/testing/TestTime.h"

#include <string>

namespace commtest {

// The library's reply timeout scaled to the build, in milliseconds.
inline int replyTimeoutMs() {
    return testtime::scaled(ConnectionSettings().timeout_ms);
}

// " -t <ms>" to follow the host in the address, or nothing where `ms` is the library's default.
inline std::string replyTimeoutOption(int ms = replyTimeoutMs()) {
    return ms == ConnectionSettings().timeout_ms ? std::string() : " -t " + std::to_string(ms);
}

// The simulator on loopback at `commandPort` as the program stores its address and the library
// writes it back in its connection text: the reply timeout, the command port, and neither
// interrupts, messages nor data records asked of the controller.
inline std::string simulatorAddress(int commandPort, int ms = replyTimeoutMs()) {
    return "127.0.0.1" + replyTimeoutOption(ms) + " -p1 " + std::to_string(commandPort) +
           " -ei 0 -mg 0 -dr 0";
}

} // namespace commtest
