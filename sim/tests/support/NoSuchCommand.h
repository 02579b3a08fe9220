// What tests send as "an unknown command": a digit where a command's second letter stands. The
// controller's commands are named by two letters, so no command the simulator learns later can
// take this name.
#pragma once

namespace simtest {

inline constexpr const char* kNoSuchCommand = "Z9";

} // namespace simtest
