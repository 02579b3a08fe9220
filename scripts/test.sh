#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
build="${BUILD_DIR:-$top/build}"
export QT_QPA_PLATFORM=offscreen

# A private MariaDB server for the service-log tests, stopped when this script ends.
db_dir="$build/test-mariadb"
source "$top/scripts/private-mariadb.sh"
trap stop_mariadb EXIT
start_mariadb

cd "$build"
ctest --output-on-failure --timeout 300 -j"$(nproc)" "$@"
