#!/usr/bin/env bash
# ThreadSanitizer runs of the threaded parts' tests: the library's reader thread and exchanges,
# the serial port thread, MovraTools' auto-repeat worker and interrupt thread, the Scope's
# acquisition thread. The threaded code synchronises with what the checker sees (standard mutexes,
# condition variables and atomics, QMutex's annotated lock and unlock; platform/ThreadSync.h);
# scripts/tsan.supp names only Qt's own internals. Any report fails the test that made it.
#
# First a self-test: a deliberate race in a QThread's run() must be reported with these
# suppressions, or the run fails (a suppression that matched every thread Qt starts would hide it).
#
# Reports that stand and are false: races on the simulator's state between the simulator's thread
# and the test's main thread in the tests whose main thread starts a child process first
# (FirmwareRoads.SerialThroughTheMonitor starts socat through QProcess, the discovery tests run "ip"
# through system()). Both start the child with a clone that shares the address space (vfork
# semantics) from code the checker does not follow, after which it no longer sees the main thread
# take the simulator's lock, though it does (the same test with socat started by fork() reports
# nothing, and the simulator's own tests, which start no child, report nothing). The default
# selection leaves them out.
# Arguments replace the default test selection (a ctest -R pattern).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
export BUILD_DIR="${TSAN_BUILD_DIR:-$top/build-tsan}"
export EXTRA_CMAKE_ARGS="-DSANITIZE=thread -DPROJECT_FOLDERS=platform;sim;commlib;commlib/dialogs;tool"
export TSAN_OPTIONS="halt_on_error=0:second_deadlock_stack=1:suppressions=$top/scripts/tsan.supp"
pattern="${1:-Concurrency|Exchange|Unsolicited|Serial|Records|Terminal|Scope|Interrupt|Tuner|AutoRepeat|LateReply|Recovery}"
"$top/scripts/setup.sh"
cd "$BUILD_DIR"
export QT_QPA_PLATFORM=offscreen
if ! ctest --output-on-failure -R '^TsanSelfTest\.' | tee tsan-selftest.log | grep -q '100% tests passed'; then
  echo "tsan.sh: the deliberate race in a QThread's run() was not reported: the suppressions hide real races" >&2
  exit 1
fi
ctest --output-on-failure --timeout 600 -j"$(nproc)" -R "$pattern" -E '^TsanSelfTest\.'
