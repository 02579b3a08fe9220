#!/usr/bin/env bash
# ThreadSanitizer run of the tests. Every test program of the tree (the folders that
# scripts/sanitize.sh builds: all but the benchmarks) is built with ThreadSanitizer in a build folder
# of its own, and every test in it is run, the private MariaDB server included as in scripts/test.sh.
# So no selection is kept up by hand: a test program that starts a thread of the project's own (the
# library's reader, the serial port and PCI device threads, the script watchdog, the simulators'
# threads, the ring light board of the fuzz replay, MovraTools' auto-repeat worker and interrupt
# thread, the Scope's acquisition, the camera's worker, the service-log writer) or runs the simulator
# in its process is checked from the day it exists. No program is left out; one that has to be is
# named here with its reason and taken out with the ctest -E pattern below.
#
# The threaded code synchronises with what the checker sees (standard mutexes, condition variables
# and atomics, QMutex's annotated lock and unlock; platform/ThreadSync.h); scripts/tsan.supp holds no
# suppression. Any report fails the test that made it.
#
# First a self-test: a deliberate race in a QThread's run() must be reported with these
# suppressions, or the run fails (a suppression that matched every thread Qt starts would hide it).
#
# A thread that starts a child process from code the checker does not follow (QProcess's clone with
# vfork semantics) can lose the checker's view of its locks afterwards: PtyPair starts socat with
# fork() for that reason. A report whose stack goes through a process start is that before it is a
# race.
#
# An argument is a ctest -R pattern: only the matching tests run (everything is still built).
# TSAN_JOBS sets the build's and the run's parallelism (all cores by default).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${TSAN_BUILD_DIR:-$top/build-tsan}"
jobs="${TSAN_JOBS:-$(nproc)}"
# ignore_noninstrumented_modules: what the uninstrumented Qt libraries do themselves (hand a queued
# call's arguments to another thread, end a thread, allocate) is not checked, since the checker
# cannot see the synchronisation inside them; every access of our own code still is.
export TSAN_OPTIONS="halt_on_error=0:second_deadlock_stack=1:ignore_noninstrumented_modules=1:suppressions=$top/scripts/tsan.supp"
SETUP_NO_BUILD=1 "$top/scripts/setup.sh"
export CCACHE_BASEDIR="$top" CCACHE_NOHASHDIR=1
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=thread -DWARNINGS_AS_ERRORS=ON \
  "-DPROJECT_FOLDERS=platform;sim;commlib;commlib/dialogs;marking/engine;marking/app;tool;fuzz" >/dev/null
cmake --build "$build" -j"$jobs"

cd "$build"
export QT_QPA_PLATFORM=offscreen
if ! ctest --output-on-failure -R '^TsanSelfTest\.' >tsan-selftest.log 2>&1 || ! grep -q '100% tests passed' tsan-selftest.log; then
  cat tsan-selftest.log
  echo "tsan.sh: the deliberate race in a QThread's run() was not reported: the suppressions hide real races" >&2
  exit 1
fi

db_dir="$build/test-mariadb"
source "$top/scripts/private-mariadb.sh"
trap stop_mariadb EXIT
start_mariadb

# A test that runs longer than TEST_TIMEOUT seconds is taken for hung: this build runs about six times
# slower than the plain one (whose limit is 300 s), and the longest roads, begun late in a fresh
# run's order on a shared host, got under half a processor and passed 600 s still moving.
ctest --output-on-failure --timeout "${TEST_TIMEOUT:-1200}" -j"$jobs" ${1:+-R "$1"} -E '^TsanSelfTest\.'
