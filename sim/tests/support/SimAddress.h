// The loopback address a test opens a started simulator with: its two ports and a generous timeout
// (the simulator may answer late on a busy host), then the test's own options, which may set a
// timeout of their own.
#pragma once

#include "sim/MovraSim.h"

#include <string>

namespace simtest {

inline std::string simAddress(const movrasim::SimPorts& ports, const std::string& options = "") {
    return "127.0.0.1 -p1 " + std::to_string(ports.command) + " -p2 " + std::to_string(ports.data) +
           " -t 10000" + (options.empty() ? "" : " " + options);
}

} // namespace simtest
