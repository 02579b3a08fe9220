#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job against the built-in controller simulator.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
build="${BUILD_DIR:-$top/build}"
exec "$build/sim/movrasim" --port 0 "$@"
