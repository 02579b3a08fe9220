#!/usr/bin/env bash
# Runs one fuzz target under libFuzzer for a while (default 600 seconds), for a developer:
#   bash scripts/fuzz.sh TARGET [SECONDS]
# Builds the targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer in build-fuzz.
# New inputs go to build-fuzz/corpus/TARGET; a crash or hang is written as crash-*/timeout-* in the
# current folder: copy it into fuzz/corpus/TARGET once the fault is mended, so the tests replay it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
target=${1:?"usage: fuzz.sh TARGET [SECONDS]"}
seconds=${2:-600}
need=()
for p in clang-14 libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}"
fi
build="${FUZZ_BUILD_DIR:-$top/build-fuzz}"
export CCACHE_BASEDIR="$top" CCACHE_NOHASHDIR=1
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DFUZZING=ON \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DPROJECT_FOLDERS="platform;sim;commlib;commlib/dialogs;marking/engine;marking/app;tool;fuzz" >/dev/null
cmake --build "$build" --target "fuzz_$target"
mkdir -p "$build/corpus/$target"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Inputs may name addresses (projects, connection texts): the target runs in a network namespace
# of its own with only loopback, so nothing it does can leave the machine.
isolate=()
if unshare -rn true 2>/dev/null; then
  isolate=(unshare -rn sh -c 'ip link set lo up && exec "$@"' sh)
else
  echo "fuzz.sh: cannot make a private network namespace; not running a target that could reach the network" >&2
  exit 1
fi
"${isolate[@]}" "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -print_final_stats=1 "$build/corpus/$target" "$top/fuzz/corpus/$target"
