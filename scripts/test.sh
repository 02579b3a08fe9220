#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# The test rules first: a test that breaks them is named before anything is built.
"$top/scripts/check-tests.sh"
"$top/scripts/setup.sh"
build="${BUILD_DIR:-$top/build}"
export QT_QPA_PLATFORM=offscreen

# A private MariaDB server for the service-log tests, stopped when this script ends.
db_dir="$build/test-mariadb"
source "$top/scripts/private-mariadb.sh"
trap stop_mariadb EXIT
start_mariadb

cd "$build"
# A test that runs longer than TEST_TIMEOUT seconds is taken for hung (the sanitizer build runs
# about three times slower, and sets twice the plain build's limit).
ctest --output-on-failure --timeout "${TEST_TIMEOUT:-300}" -j"$(nproc)" "$@"
