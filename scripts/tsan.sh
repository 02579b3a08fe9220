#!/usr/bin/env bash
# ThreadSanitizer runs of the threaded parts' tests: the library's reader thread and exchanges,
# the serial port thread, MovraTools' auto-repeat worker and interrupt thread, the Scope's
# acquisition thread, the camera's worker and frame pool. The threaded code synchronises with what
# the checker sees (standard mutexes, condition variables and atomics, QMutex's annotated lock and
# unlock; platform/ThreadSync.h); scripts/tsan.supp holds no suppression. Any report fails the test
# that made it.
#
# First a self-test: a deliberate race in a QThread's run() must be reported with these
# suppressions, or the run fails (a suppression that matched every thread Qt starts would hide it).
#
# A test whose thread starts a child process through QProcess or system() (a clone that shares the
# address space, vfork semantics, from code the checker does not follow) loses the checker's view of
# that thread's locks afterwards and gets false reports: PtyPair starts socat with fork() for that
# reason. The discovery tests (which run "ip" through system()) are not in the default selection.
# Only the programs of the threaded parts are built (a fraction of the tree). An argument replaces
# that selection by a ctest -R pattern over everything in the folders, which is then all built.
# TSAN_JOBS sets the build's and the run's parallelism (all cores by default).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
export BUILD_DIR="${TSAN_BUILD_DIR:-$top/build-tsan}"
jobs="${TSAN_JOBS:-$(nproc)}"
export EXTRA_CMAKE_ARGS="-DSANITIZE=thread -DPROJECT_FOLDERS=platform;sim;commlib;commlib/dialogs;marking/engine;tool"
# ignore_noninstrumented_modules: what the uninstrumented Qt libraries do themselves (hand a queued
# call's arguments to another thread, end a thread, allocate) is not checked, since the checker
# cannot see the synchronisation inside them; every access of our own code still is.
export TSAN_OPTIONS="halt_on_error=0:second_deadlock_stack=1:ignore_noninstrumented_modules=1:suppressions=$top/scripts/tsan.supp"
# The test programs of the threaded parts; only these are built, and every test in them is run.
targets=(
  commlib_ConcurrencyTest commlib_ExchangeTest commlib_LateReplyTest commlib_RecordsTest commlib_RecoveryTest
  commlib_SerialTest commlib_UnsolicitedTest sim_RecordsTest sim_SerialTest
  tool_AutoRepeatWorkerTest tool_InterruptThreadTest tool_TerminalControllerTest tool_TerminalDeviceBridgeTest
  tool_TerminalViewTest tool_TerminalWidgetTest
  views_ScopePlotTest views_ScopeTest views_ScopeThreadTest views_TunerPlantTest views_TunerTest
  engine_AravisCameraTest)
pattern=""
if [ $# -gt 0 ]; then
  # A pattern of one's own: everything in these folders is built and the matching tests run.
  pattern="$1"
  targets=()
fi
SETUP_NO_BUILD=1 "$top/scripts/setup.sh"
export CCACHE_BASEDIR="$top" CCACHE_NOHASHDIR=1
cmake -S "$top" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $EXTRA_CMAKE_ARGS >/dev/null
if [ ${#targets[@]} -gt 0 ]; then
  cmake --build "$BUILD_DIR" -j"$jobs" --target tsan_race_in_qthread "${targets[@]}"
else
  cmake --build "$BUILD_DIR" -j"$jobs"
fi
cd "$BUILD_DIR"
export QT_QPA_PLATFORM=offscreen
if ! ctest --output-on-failure -R '^TsanSelfTest\.' >tsan-selftest.log 2>&1 || ! grep -q '100% tests passed' tsan-selftest.log; then
  cat tsan-selftest.log
  echo "tsan.sh: the deliberate race in a QThread's run() was not reported: the suppressions hide real races" >&2
  exit 1
fi
if [ -z "$pattern" ]; then
  # The tests whose program is one of the targets, by name (the other programs are not built).
  pattern=$(ctest --show-only=json-v1 | python3 -c '
import json, os, re, sys
programs = set(sys.argv[1:])
names = [t["name"] for t in json.load(sys.stdin)["tests"]
         if t.get("command") and os.path.basename(t["command"][0]) in programs]
print("^(" + "|".join(re.escape(n) for n in names) + ")$" if names else "")
' "${targets[@]}")
  if [ -z "$pattern" ]; then
    echo "tsan.sh: no tests found in the programs built" >&2
    exit 1
  fi
fi
# Three camera tests wait for whole 2048x2048 frames of the emulator, which do not get through in
# the checker's time: the other camera tests still run its worker and frame pool.
ctest --output-on-failure --timeout 600 -j"$jobs" -R "$pattern" \
  -E '^TsanSelfTest\.|_NOT_BUILT$|^AravisCameraTest\.(OpensTheCamera|PixelFormats|LostCamera)'
