#!/usr/bin/env bash
# Builds the Debian packages orvendal, movratools, movrasim (the simulated devices) and movra-common
# (their private libraries) in a build folder of its own, installed prefix /usr, building only what
# the packages hold. The .deb files are left in that folder (build-package/ by default) and listed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

SETUP_NO_BUILD=1 bash scripts/setup.sh

export CCACHE_BASEDIR="$top"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}

build="${PACKAGE_BUILD_DIR:-$top/build-package}"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
  "-DPROJECT_FOLDERS=platform;sim;commlib;commlib/dialogs;marking/engine;marking/app;tool" >/dev/null
cmake --build "$build" -j"$(nproc)" --target packaged_programs
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
ls -1 "$build"/*.deb
