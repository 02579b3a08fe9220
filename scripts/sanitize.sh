#!/usr/bin/env bash
# Builds every test with AddressSanitizer and UndefinedBehaviorSanitizer in a build folder of its
# own and runs them all (the private MariaDB server included, as scripts/test.sh does). Any report
# ends the test that made it, so the run fails. Arguments go to ctest.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
export BUILD_DIR="${SANITIZE_BUILD_DIR:-$top/build-sanitize}"
export TEST_TIMEOUT="${TEST_TIMEOUT:-600}"
# Benchmarks are left out: they are not run, and their timings mean nothing under a sanitizer.
export EXTRA_CMAKE_ARGS="-DSANITIZE=address -DPROJECT_FOLDERS=platform;sim;commlib;commlib/dialogs;marking/engine;marking/app;tool;fuzz"
# No strict_string_checks: with it, strndup of a buffer that holds exactly n bytes and no NUL (as
# libxkbcommon-x11 reads key names from the X server) is reported although strndup reads no further.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$top/scripts/lsan.supp:print_suppressions=0"
exec bash "$top/scripts/test.sh" "$@"
