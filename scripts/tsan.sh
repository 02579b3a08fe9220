#!/usr/bin/env bash
# ThreadSanitizer runs of the threaded parts' tests: the library's reader thread and exchanges,
# the serial port thread, MovraTools' auto-repeat worker and interrupt thread, the Scope's
# acquisition thread. For a developer; not part of CI (Debian's Qt is not built with
# ThreadSanitizer, so what happens inside Qt's own threads can show as false reports).
# Arguments replace the default test selection (a ctest -R pattern).
#
# Reports that stand and are false: races on the simulator's state between the simulator's thread
# and the test's main thread in the tests whose main thread starts a child process first
# (FirmwareRoads.SerialThroughTheMonitor starts socat through QProcess, the discovery tests run "ip"
# through system()). Both start the child with a clone that shares the address space (vfork
# semantics) from code the checker does not follow, after which it no longer sees the main thread
# take the simulator's lock, though it does (the same test with socat started by fork() reports
# nothing, and the simulator's own tests, which start no child, report nothing).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
export BUILD_DIR="${TSAN_BUILD_DIR:-$top/build-tsan}"
export EXTRA_CMAKE_ARGS="-DSANITIZE=thread -DPROJECT_FOLDERS=platform;sim;commlib;commlib/dialogs;tool"
export TSAN_OPTIONS="halt_on_error=0:second_deadlock_stack=1:suppressions=$top/scripts/tsan.supp"
pattern="${1:-Concurrency|Exchange|Unsolicited|Serial|Records|Terminal|Scope|Interrupt|Tuner}"
"$top/scripts/setup.sh"
cd "$BUILD_DIR"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 600 -j"$(nproc)" -R "$pattern"
