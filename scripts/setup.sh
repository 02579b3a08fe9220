#!/usr/bin/env bash
# Installs the Debian 12 packages that the build, the tests and the run need (only those missing),
# then configures and builds. Safe to run twice.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-serialport-dev
  libqt6sql6-mysql libqt6sql6-odbc libqt6sql6-sqlite libqt6opengl6-dev
  libgl-dev libglx-dev
  libfreetype-dev libfontconfig-dev libjpeg62-turbo-dev liblog4cxx-dev
  unixodbc-dev tdsodbc mariadb-server mariadb-client libsqliteodbc
  libgtest-dev libgmock-dev libbenchmark-dev
  socat iproute2 iputils-ping xvfb xdotool openbox x11-utils
  fonts-dejavu-core fonts-liberation hershey-fonts-data librecad-data
  imagemagick libmagick++-dev
  libqt6svg6
  clang-format-14
  dpkg-dev lintian libcap2-bin desktop-file-utils file python3
  aravis-tools libaravis-dev libaravis-doc libusb-1.0-0-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# SETUP_NO_BUILD=1: only the packages (scripts/package.sh builds in a folder of its own).
[ "${SETUP_NO_BUILD:-}" = 1 ] && exit 0

# ccache: reuse earlier compiles even from another clone of the tree.
export CCACHE_BASEDIR="$top"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}

build="${BUILD_DIR:-$top/build}"
# EXTRA_CMAKE_ARGS: further configure options (the sanitizer scripts set a sanitizer with them).
# Installed below /usr, as the packages are, so that scripts/check-install.sh packages this very
# build (INSTALL_PREFIX chooses another prefix).
# Every warning is an error in the builds made here (the test runs and CI build through this script).
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWARNINGS_AS_ERRORS=ON \
  -DCMAKE_INSTALL_PREFIX="${INSTALL_PREFIX:-/usr}" ${EXTRA_CMAKE_ARGS:-}
cmake --build "$build" -j"$(nproc)"
