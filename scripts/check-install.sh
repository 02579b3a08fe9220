#!/usr/bin/env bash
# The installed layout, checked as a site would use it: builds the Debian packages
# (scripts/package.sh), installs the same build into a temporary DESTDIR, runs the installed
# simulator, Orvendal and MovraTools there headless (offscreen, loopback only, private settings),
# and runs lintian on the packages. A probe loaded into each installed program (LD_PRELOAD,
# packaging/check/InstallProbe.cpp) reads what the program found from its widgets.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

bash scripts/package.sh
build="${PACKAGE_BUILD_DIR:-$top/build-package}"
cmake --build "$build" --target install_probe >/dev/null
probe="$build/libinstall_probe.so"
[ -f "$probe" ] || probe=$(find "$build" -name 'libinstall_probe.so' -print -quit)

work=$(mktemp -d /tmp/check-install.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

passed=0
failed=0
check() { # check WHAT COMMAND...
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
    passed=$((passed + 1))
  else
    echo "FAILED: $what"
    failed=$((failed + 1))
  fi
}

root="$work/root"
DESTDIR="$root" cmake --install "$build" >/dev/null
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lasers="$root/usr/lib/$triplet/orvendal/lasers"
private="$root/usr/lib/$triplet/movra"
for f in usr/bin/orvendal usr/bin/movratools usr/bin/movrasim usr/bin/movrasim-ringlight \
  "usr/lib/$triplet/movra/libmovra.so" "usr/lib/$triplet/movra/libplatform.so" \
  "usr/lib/$triplet/movra/libmovra-dialogs.so" "usr/lib/$triplet/orvendal/lasers/RO60_SimLaser.so" \
  etc/orvendal/OrvendalDefaults.ini usr/share/applications/orvendal.desktop \
  usr/share/applications/movratools.desktop usr/share/icons/hicolor/scalable/apps/orvendal.svg \
  usr/share/icons/hicolor/48x48/apps/movratools.png; do
  check "installed /$f" test -f "$root/$f"
done
check "desktop entries valid" desktop-file-validate "$root"/usr/share/applications/*.desktop
# The programs find their libraries in the installation, not through the system's search path.
resolves_in_installation() { # PROGRAM LIBRARY
  local found
  found=$(ldd "$root/usr/bin/$1") || return 1
  ! grep -q 'not found' <<<"$found" || return 1
  [ "$(readlink -f "$(sed -n "s/^[[:space:]]*$2 => \([^ ]*\) .*/\1/p" <<<"$found")")" = "$(readlink -f "$private/$2")" ]
}
check "orvendal's libraries resolve in the installation" resolves_in_installation orvendal libmovra.so
check "movratools' libraries resolve in the installation" \
  resolves_in_installation movratools libmovra-dialogs.so

# Private folders for everything the programs write; nothing reaches the user's own settings.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_STATE_HOME="$work/home/.local/state" XDG_CACHE_HOME="$work/home/.cache"
export XDG_RUNTIME_DIR="$work/runtime" TMPDIR="$work/tmp"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" "$TMPDIR" "$work/cwd"
chmod 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=offscreen MOVRATOOLS_NO_UPDATES=1
unset ORVENDAL_CAMERA_IMAGES MOVRA_PCI_DIR DISPLAY WAYLAND_DISPLAY

# The installed simulator on a free loopback port, logging the commands it receives.
"$root/usr/bin/movrasim" --port 0 --command-log "$work/sim-commands.log" >"$work/sim.out" 2>&1 &
pids+=($!)
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/^movrasim listening on .* port \([0-9][0-9]*\)$/\1/p' "$work/sim.out" | head -n 1)
  [ -n "$port" ] && break
  sleep 0.1
done
check "installed simulator listens on loopback" test -n "$port"

# Runs an installed program with the probe until the probe is done (or 60 s), then ends it as a
# window manager would (SIGTERM). Its standard error is left in $work/NAME.err.
run_probed() {
  local name=$1
  shift
  (cd "$work/cwd" && exec env LD_PRELOAD="$probe" "$@") >"$work/$name.out" 2>"$work/$name.err" &
  local pid=$!
  pids+=($pid)
  for _ in $(seq 600); do
    grep -q '^probe: done\|^probe: timed out' "$work/$name.err" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  grep '^probe:' "$work/$name.err" || { echo "--- $name's standard error:"; tail -n 30 "$work/$name.err"; }
}

# The installed LED ring light simulator on one end of a pseudo-terminal pair, Orvendal on the other.
socat "pty,raw,echo=0,link=$work/ringlight-board" "pty,raw,echo=0,link=$work/ringlight-port" 2>/dev/null &
pids+=($!)
for _ in $(seq 50); do [ -e "$work/ringlight-board" ] && [ -e "$work/ringlight-port" ] && break; sleep 0.1; done
"$root/usr/bin/movrasim-ringlight" "$work/ringlight-board" >"$work/ringlight.out" 2>&1 &
pids+=($!)

# Orvendal: its settings in a folder of its own, pointed at the simulators; started from an empty
# working folder, so that the defaults file and the laser packages can only come from the
# installation.
mkdir -p "$work/orvendal-config"
printf '[Hardware]\nMovraIP=127.0.0.1 -p1 %s\nTumiboCOMnb=%s\n' "$port" "$work/ringlight-port" \
  >"$work/orvendal-config/Orvendal.ini"
password=$(sed -n 's/^Password=//p' "$root/etc/orvendal/OrvendalDefaults.ini" | tr -d '\r')
ORVENDAL_CONFIG_DIR="$work/orvendal-config" PROBE_PASSWORD="$password" \
  PROBE_LASER_MODEL="Simulated Fibre Laser 20W" run_probed orvendal "$root/usr/bin/orvendal" /NOHOMING
check "installed Orvendal starts" grep -q '^probe: main form shown' "$work/orvendal.err"
check "Orvendal loads the installed simulated laser package" \
  grep -q '^probe: laser package found' "$work/orvendal.err"
check "the installed defaults file's service password unlocks" \
  grep -q '^probe: service password unlocks' "$work/orvendal.err"

# MovraTools: connects to the simulator; with a command reference installed, a double Tab after the
# start of a command's key lists the command.
reference="$root/usr/share/movratools/doc/commall.html"
lookup_text="" lookup_expect=""
if [ -f "$reference" ]; then
  # The reference's index: its first 50 characters hold the index's position; each index line is
  # key, name, description, start and length, separated by tabs. Typed: the first key that is
  # letters and digits, less its last character, when that is no key itself (a key shows its help
  # page instead of the list).
  cat >"$work/pick.py" <<'PY'
import re, sys
data = open(sys.argv[1], encoding="latin-1").read()
start = int(re.sub(r"\D", "", data[:50]) or 0)
entries = [l.split("\t") for l in data[start:].splitlines()]
entries = [e for e in entries if len(e) == 5]
keys = {e[0] for e in entries}
for key, name, desc, _, _ in entries:
    prefix = key[:-1]
    if re.fullmatch(r"[A-Za-z0-9]+", prefix) and prefix not in keys and name.startswith(prefix):
        print(prefix, f"{name} - {desc}")
        break
PY
  read -r lookup_text lookup_expect < <(python3 "$work/pick.py" "$reference") || true
fi
PROBE_LOOKUP_TEXT="$lookup_text" PROBE_LOOKUP_EXPECT="$lookup_expect" \
  run_probed movratools "$root/usr/bin/movratools" "127.0.0.1 -p1 $port"
check "installed MovraTools connects to the simulator" \
  bash -c "grep -q '^probe: connected: .*127.0.0.1' '$work/movratools.err' && test -s '$work/sim-commands.log'"
if [ -n "$lookup_text" ]; then
  check "MovraTools' double-Tab lookup finds a command in the installed reference" \
    grep -q '^probe: lookup found' "$work/movratools.err"
elif [ -f "$reference" ]; then
  check "a command to look up in the installed reference" false
else
  echo "notice: no command reference was built (no movratools_reference target): the double-Tab lookup step is skipped"
fi

# The packages: their contents and lintian (errors fail; warnings are printed).
debs=("$build"/*.deb)
for p in orvendal movratools movrasim movra-common; do
  check "package $p built" bash -c "ls '$build'/${p}_*.deb >/dev/null 2>&1"
done
check "movratools grants cap_net_bind_service at install" \
  bash -c "dpkg-deb -I '$build'/movratools_*.deb postinst | grep -q 'setcap cap_net_bind_service=+ep /usr/bin/movratools'"
check "orvendal's dependencies are computed" \
  bash -c "dpkg-deb -f '$build'/orvendal_*.deb Depends | grep -q 'libqt6widgets6' && dpkg-deb -f '$build'/orvendal_*.deb Depends | grep -q 'movra-common'"
check "OrvendalDefaults.ini is a configuration file" \
  bash -c "dpkg-deb -I '$build'/orvendal_*.deb conffiles | grep -qx '/etc/orvendal/OrvendalDefaults.ini'"
lintian_out="$work/lintian.txt"
lintian --fail-on error "${debs[@]}" >"$lintian_out" 2>&1 && lintian_ok=0 || lintian_ok=$?
cat "$lintian_out"
check "lintian reports no error" test "$lintian_ok" -eq 0

echo "install-check: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
