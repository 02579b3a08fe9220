#!/usr/bin/env bash
# ThreadSanitizer runs of the threaded parts' tests: the library's reader thread and exchanges,
# the serial port thread, MovraTools' auto-repeat worker and interrupt thread, the Scope's
# acquisition thread. The threaded code synchronises with what the checker sees (standard mutexes,
# condition variables and atomics, QMutex's annotated lock and unlock; platform/ThreadSync.h);
# scripts/tsan.supp holds no suppression. Any report fails the test that made it.
#
# First a self-test: a deliberate race in a QThread's run() must be reported with these
# suppressions, or the run fails (a suppression that matched every thread Qt starts would hide it).
#
# A test whose thread starts a child process through QProcess or system() (a clone that shares the
# address space, vfork semantics, from code the checker does not follow) loses the checker's view of
# that thread's locks afterwards and gets false reports: PtyPair starts socat with fork() for that
# reason. The discovery tests (which run "ip" through system()) are not in the default selection.
# Arguments replace the default test selection (a ctest -R pattern).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
export BUILD_DIR="${TSAN_BUILD_DIR:-$top/build-tsan}"
export EXTRA_CMAKE_ARGS="-DSANITIZE=thread -DPROJECT_FOLDERS=platform;sim;commlib;commlib/dialogs;tool"
# ignore_noninstrumented_modules: what the uninstrumented Qt libraries do themselves (hand a queued
# call's arguments to another thread, end a thread, allocate) is not checked, since the checker
# cannot see the synchronisation inside them; every access of our own code still is.
export TSAN_OPTIONS="halt_on_error=0:second_deadlock_stack=1:ignore_noninstrumented_modules=1:suppressions=$top/scripts/tsan.supp"
pattern="${1:-Concurrency|Exchange|Unsolicited|Serial|Records|Terminal|Scope|Interrupt|Tuner|AutoRepeat|LateReply|Recovery}"
# The default selection builds only its own test programs; a pattern of one's own builds everything.
targets=()
if [ $# -eq 0 ]; then
  targets=(tsan_race_in_qthread
    commlib_ConcurrencyTest commlib_ExchangeTest commlib_LateReplyTest commlib_RecordsTest commlib_RecoveryTest
    commlib_SerialTest commlib_UnsolicitedTest sim_RecordsTest sim_SerialTest
    tool_AutoRepeatWorkerTest tool_InterruptThreadTest tool_TerminalControllerTest tool_TerminalDeviceBridgeTest
    tool_TerminalViewTest tool_TerminalWidgetTest
    views_ScopePlotTest views_ScopeTest views_ScopeThreadTest views_TunerPlantTest views_TunerTest)
fi
SETUP_NO_BUILD=1 "$top/scripts/setup.sh"
export CCACHE_BASEDIR="$top" CCACHE_NOHASHDIR=1
cmake -S "$top" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $EXTRA_CMAKE_ARGS >/dev/null
if [ ${#targets[@]} -gt 0 ]; then
  cmake --build "$BUILD_DIR" -j"$(nproc)" --target "${targets[@]}"
else
  cmake --build "$BUILD_DIR" -j"$(nproc)"
fi
cd "$BUILD_DIR"
export QT_QPA_PLATFORM=offscreen
if ! ctest --output-on-failure -R '^TsanSelfTest\.' >tsan-selftest.log 2>&1 || ! grep -q '100% tests passed' tsan-selftest.log; then
  cat tsan-selftest.log
  echo "tsan.sh: the deliberate race in a QThread's run() was not reported: the suppressions hide real races" >&2
  exit 1
fi
ctest --output-on-failure --timeout 600 -j"$(nproc)" -R "$pattern" -E '^TsanSelfTest\.'
