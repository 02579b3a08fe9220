#!/usr/bin/env bash
# Installs what is missing, builds, then runs Orvendal against the built-in controller simulator.
# Orvendal keeps its settings for these runs in a folder of its own under the build folder, so a
# user's own settings are never touched. Arguments go to Orvendal (e.g. /DEBUG /NOHOMING).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
build="${BUILD_DIR:-$top/build}"
run="$build/orvendal-run"
mkdir -p "$run"
chmod 700 "$run"

# Sets one value in an INI file, keeping everything else (sections and names compare case-blind).
set_ini() {
  local file=$1 section=$2 name=$3 value=$4
  ( umask 077
    touch "$file"
    awk -v s="$section" -v n="$name" -v v="$value" '
      function trim(t) { gsub(/^[ \t]+|[ \t\r]+$/, "", t); return t }
      /^[ \t]*\[.*\][ \t\r]*$/ {
        if (insec && !done) { print n "=" v; done = 1 }
        insec = (tolower(trim($0)) == "[" tolower(s) "]")
        print; next
      }
      insec && index($0, "=") > 0 && tolower(trim(substr($0, 1, index($0, "=") - 1))) == tolower(n) {
        if (!done) { print n "=" v; done = 1 }
        next
      }
      { print }
      END { if (!done) { if (!insec) print "[" s "]"; print n "=" v } }
    ' "$file" > "$file.tmp"
    mv "$file.tmp" "$file" )
}

# The simulator with its machine, on a free loopback port; it prints the port on its first line.
sim_out="$run/movrasim.out"
"$build/sim/movrasim" --port 0 > "$sim_out" 2>&1 &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true' EXIT
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/^movrasim listening on .* port \([0-9][0-9]*\)$/\1/p' "$sim_out" | head -n 1)
  [ -n "$port" ] && break
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "The controller simulator did not start:" >&2
  cat "$sim_out" >&2
  exit 1
fi
echo "Controller simulator on 127.0.0.1 port $port"

export ORVENDAL_CONFIG_DIR="$run"
# No camera hardware here: the simulated camera shows its test pattern (ORVENDAL_CAMERA=simulated
# overrides the setting Video/Camera).
export ORVENDAL_CAMERA=simulated
set_ini "$run/Orvendal.ini" Hardware MovraIP "127.0.0.1 -p1 $port"

# The simulated LED ring light on a pseudo-terminal pair: the board serves one end, Orvendal opens
# the other.
if command -v socat >/dev/null && [ -x "$build/sim/ringlight/movrasim-ringlight" ]; then
  rm -f "$run/ringlight-board" "$run/ringlight-port"
  socat "pty,raw,echo=0,link=$run/ringlight-board" "pty,raw,echo=0,link=$run/ringlight-port" 2>/dev/null &
  socat_pid=$!
  for _ in $(seq 50); do [ -e "$run/ringlight-board" ] && [ -e "$run/ringlight-port" ] && break; sleep 0.1; done
  "$build/sim/ringlight/movrasim-ringlight" "$run/ringlight-board" &
  light_pid=$!
  trap 'kill "$light_pid" "$socat_pid" "$sim_pid" 2>/dev/null || true; wait 2>/dev/null || true' EXIT
  set_ini "$run/Orvendal.ini" Hardware TumiboCOMnb "$run/ringlight-port"
fi

# Orvendal run from its build folder loads the simulated laser-source packages of
# "$build/laserpackages" (never packages of its working folder).

cd "$run"
status=0
"$build/marking/app/orvendal" "$@" || status=$?
exit $status
