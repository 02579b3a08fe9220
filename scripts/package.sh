#!/usr/bin/env bash
# Builds the Debian packages orvendal, movratools, movrasim (the simulated devices) and movra-common
# (their private libraries), installed prefix /usr. The .deb files are left in the build folder and
# listed.
#
# PACKAGE_BUILD_DIR names the build folder (build-package/ by default). A new one is configured to
# build only what the packages hold. An existing one, such as the plain build of scripts/test.sh
# (scripts/check-install.sh passes it), is packaged as it is built: its objects are reused and
# only what changed since is built. CMAKE_BUILD_PARALLEL_LEVEL bounds the build's jobs (all cores by
# default).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

SETUP_NO_BUILD=1 bash scripts/setup.sh

export CCACHE_BASEDIR="$top"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}

build="${PACKAGE_BUILD_DIR:-$top/build-package}"
if [ -f "$build/CMakeCache.txt" ]; then
  if grep -q '^SANITIZE:STRING=.' "$build/CMakeCache.txt"; then
    echo "package.sh: $build is a sanitizer build; packages are made from a plain build" >&2
    exit 1
  fi
  cmake -S "$top" -B "$build" -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
else
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
    "-DPROJECT_FOLDERS=platform;sim;commlib;commlib/dialogs;marking/engine;marking/app;tool" >/dev/null
fi
cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target packaged_programs
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
ls -1 "$build"/*.deb
