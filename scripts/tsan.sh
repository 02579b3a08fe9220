#!/usr/bin/env bash
# ThreadSanitizer runs of the threaded parts' tests: the library's reader thread and exchanges,
# the serial port thread, MovraTools' auto-repeat worker and interrupt thread, the Scope's
# acquisition thread. For a developer; not part of CI (Debian's Qt is not built with
# ThreadSanitizer, so what happens inside Qt's own threads can show as false reports).
# Arguments replace the default test selection (a ctest -R pattern).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
export BUILD_DIR="${TSAN_BUILD_DIR:-$top/build-tsan}"
export EXTRA_CMAKE_ARGS="-DSANITIZE=thread -DPROJECT_FOLDERS=platform;sim;commlib;commlib/dialogs;tool"
export TSAN_OPTIONS="halt_on_error=0:second_deadlock_stack=1:suppressions=$top/scripts/tsan.supp"
pattern="${1:-Concurrency|Exchange|Unsolicited|Serial|Records|Terminal|Scope|Interrupt|Tuner}"
"$top/scripts/setup.sh"
cd "$BUILD_DIR"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 600 -j"$(nproc)" -R "$pattern"
