#!/usr/bin/env bash
# The installed layout, checked as a site would use it: packages the plain build (the one
# scripts/test.sh made, build/ or BUILD_DIR: its objects are reused, nothing is built a second time)
# with scripts/package.sh, installs the same build into a temporary DESTDIR, runs the package's
# post-installation script there, runs the installed simulator, Orvendal and MovraTools headless
# (offscreen, loopback only, private settings and data folders), and runs lintian on the packages.
# A probe loaded into each installed program (LD_PRELOAD, packaging/check/InstallProbe.cpp) reads
# what the program found from its widgets.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

build="${PACKAGE_BUILD_DIR:-${BUILD_DIR:-$top/build}}"
PACKAGE_BUILD_DIR="$build" bash scripts/package.sh
cmake --build "$build" --target install_probe >/dev/null
probe="$build/libinstall_probe.so"
[ -f "$probe" ] || probe=$(find "$build" -name 'libinstall_probe.so' -print -quit)

# The version the packages and programs must carry: the packages the release with the commit's time
# (UTC) and commit, the programs the release with the same time as one number.
commit_time() { # COMMIT
  TZ=UTC git log -1 --format=%cd --date=format-local:%Y%m%d.%H%M%S "$1"
}
commit_version() { # COMMIT
  echo "1.0.0+$(commit_time "$1").g$(git rev-parse --short=10 "$1")"
}
package_version=$(commit_version HEAD)
program_version="1.0.0.$(commit_time HEAD | tr -d .)"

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
# Stripped, as the packages hold the programs.
DESTDIR="$root" cmake --install "$build" --strip >/dev/null
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lasers="$root/usr/lib/$triplet/orvendal/lasers"
private="$root/usr/lib/$triplet/movra"
for f in usr/bin/orvendal usr/bin/movratools usr/bin/movrasim usr/bin/movrasim-ringlight \
  "usr/lib/$triplet/movra/libmovra.so" "usr/lib/$triplet/movra/libplatform.so" \
  "usr/lib/$triplet/movra/libmovra-dialogs.so" "usr/lib/$triplet/orvendal/lasers/RO60_SimLaser.so" \
  usr/share/orvendal/service-password usr/share/doc/orvendal/NEWS.Debian.gz usr/share/applications/orvendal.desktop \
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

# No RUNPATH of a built or installed program or library has an empty entry (the loader would search
# the working folder for libraries).
cat >"$work/runpaths.py" <<'PY'
import os, subprocess, sys
bad, seen = [], 0
for top in sys.argv[1:]:
    for folder, dirs, files in os.walk(top):
        dirs[:] = [d for d in dirs if d != "CMakeFiles"]
        for name in files:
            path = os.path.join(folder, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            with open(path, "rb") as f:
                head = f.read(18)
            # ELF executables and shared objects (e_type 2 or 3, little-endian)
            if len(head) < 18 or head[:4] != b"\x7fELF" or head[16] not in (2, 3):
                continue
            seen += 1
            out = subprocess.run(["readelf", "-d", path], capture_output=True, text=True).stdout
            for line in out.splitlines():
                if "(RUNPATH)" in line or "(RPATH)" in line:
                    value = line.split("[", 1)[1].rsplit("]", 1)[0]
                    if "" in value.split(":"):
                        bad.append(f"{path}: {value}")
print(f"{seen} programs and libraries looked at")
for b in bad:
    print("empty RUNPATH entry:", b)
sys.exit(1 if bad or seen == 0 else 0)
PY
check "no RUNPATH has an empty entry (build and installation)" python3 "$work/runpaths.py" "$build" "$root"

# No installed file carries the build folder's path (an installed program must never act on it:
# anyone may make that folder on a site where it does not exist): neither the installation nor the
# packages' contents.
mkdir -p "$work/unpacked"
for deb in "$build"/*.deb; do dpkg-deb -x "$deb" "$work/unpacked"; done
carries_build_path() { # FOLDER
  local found
  found=$(grep -rlF -e "$build" -e "$(readlink -f "$build")" "$1" || true)
  [ -z "$found" ] || { echo "$found" | sed "s|^|carries $build: |"; return 1; }
}
check "no installed file carries the build folder's path" carries_build_path "$root"
check "no packaged file carries the build folder's path" carries_build_path "$work/unpacked"
# The manual pages show the package's version and real paths.
man_pages_real() {
  local page text ok=0
  for page in "$work"/unpacked/usr/share/man/man1/*.1.gz; do
    text=$(zcat "$page")
    grep -q "^\.TH .*$package_version" <<<"$text" || { echo "$page: not version $package_version"; ok=1; }
    ! grep -n '<triplet>\|@[A-Z_]*@' <<<"$text" || { echo "$page: a placeholder"; ok=1; }
  done
  return $ok
}
check "the manual pages show the package's version and no placeholder" man_pages_real

# The BOOTP port helper: installed, no Qt, and the only program the package gives a capability to.
helper="$root/usr/libexec/movratools/movra-bootp"
check "the BOOTP port helper is installed" test -x "$helper"
check "the BOOTP port helper links nothing but the C library" \
  bash -c "! readelf -d '$helper' | grep NEEDED | grep -v 'libc\.so'"
debs=("$build"/*.deb)
mkdir -p "$work/movratools-control"
dpkg-deb -e "$build"/movratools_*.deb "$work/movratools-control"
check "movratools' post-installation script never names /usr/bin/movratools" \
  bash -c "! grep -q '/usr/bin/movratools' '$work/movratools-control/postinst'"
check "the helper's setting is a configuration file" \
  grep -qx /etc/movratools/movra-bootp.conf "$work/movratools-control/conffiles"
# The post-installation script run on the DESTDIR installation (DPKG_ROOT): the package makes the
# group movra-bootp and records the helper as root:movra-bootp 0750 (dpkg-statoverride); the
# capability lands on the helper and nowhere else, and only while the setting says a clear
# "capability=yes" (kept by an upgrade): anything else withholds it, and the script says so.
capabilities() { getcap -r "$root" 2>/dev/null | sed "s|^$root||" | sort; }
postinst() { DPKG_ROOT="$root" sh "$work/movratools-control/postinst" configure >/dev/null 2>"$work/postinst.err"; }
conf="$root/etc/movratools/movra-bootp.conf"
helper_group=""
if [ "$(id -u)" -ne 0 ] || ! command -v setcap >/dev/null; then
  echo "notice: the post-installation script's capability is not checked: it needs root and setcap"
elif ! setcap cap_net_bind_service=ep "$helper" 2>/dev/null; then
  echo "notice: the post-installation script's capability is not checked: $work's file system keeps no capabilities"
else
  setcap -r "$helper"
  # dpkg's tables in the installation's root: its groups and the recorded owners and modes.
  mkdir -p "$root/var/lib/dpkg"
  : >"$root/var/lib/dpkg/statoverride"
  printf 'root:x:0:\n' >"$root/etc/group"
  printf 'root:*::\n' >"$root/etc/gshadow"
  printf 'root:x:0:0:root:/root:/bin/sh\n' >"$root/etc/passwd"
  postinst
  helper_group=$(sed -n 's/^movra-bootp:[^:]*:\([0-9]*\):.*/\1/p' "$root/etc/group")
  check "the package makes the group movra-bootp" test -n "$helper_group"
  check "the helper is root:movra-bootp 0750, recorded with dpkg-statoverride" bash -c \
    "[ \"\$(stat -c '%u %g %a' '$helper')\" = '0 $helper_group 750' ] && DPKG_ROOT='$root' dpkg-statoverride --list /usr/libexec/movratools/movra-bootp >/dev/null"
  check "after installation only the helper holds a capability (cap_net_bind_service)" \
    test "$(capabilities)" = "/usr/libexec/movratools/movra-bootp cap_net_bind_service=ep"
  # Every setting but a clear yes withholds the capability (an upgrade's configure after the
  # administrator's edit), and the script says so.
  cp "$conf" "$work/movra-bootp.conf"
  with_setting() { # LINE: the shipped file with LINE for its capability line
    { grep -vi '^[[:space:]]*capability' "$work/movra-bootp.conf"; printf '%s\n' "$1"; } >"$conf"
    postinst
  }
  granted=""
  for line in 'capability=no' 'capability=off' 'Capability=no' 'capability="no"' 'capability=maybe' \
    'capability=' 'capability=yes please' '# capability=yes' ''; do
    with_setting "$line"
    if [ -n "$(capabilities)" ] || ! grep -q 'gets no capability' "$work/postinst.err"; then
      granted="$granted [$line]"
    fi
  done
  check "only capability=yes grants: other values, a missing line withhold it, and the installation says so" \
    test -z "$granted"
  [ -z "$granted" ] || echo "granted by:$granted"
  # The last capability line counts whatever ends the file: after the shipped capability=yes, a
  # last line without a line end that does not say yes withholds it too.
  granted=""
  for line in 'capability=' 'capability=   ' 'capability=#no' 'capability= # no' 'capability=no'; do
    { cat "$work/movra-bootp.conf"; printf '%s' "$line"; } >"$conf"
    postinst
    if [ -n "$(capabilities)" ] || ! grep -q 'gets no capability' "$work/postinst.err"; then
      granted="$granted [$line]"
    fi
  done
  check "a last capability line without a line end that is not yes withholds it after an earlier yes" \
    test -z "$granted"
  [ -z "$granted" ] || echo "granted by:$granted"
  with_setting 'Capability = "yes"'
  check "a clear yes grants the capability again" \
    test "$(capabilities)" = "/usr/libexec/movratools/movra-bootp cap_net_bind_service=ep"
  cp "$work/movra-bootp.conf" "$conf"
  postinst
  # Purge takes the recorded owner and mode away again.
  mkdir -p "$work/movratools-purge"
  cp "$root/var/lib/dpkg/statoverride" "$work/movratools-purge/statoverride"
  DPKG_ROOT="$root" sh "$work/movratools-control/postrm" purge >/dev/null
  check "purge removes the helper's recorded owner and mode" \
    bash -c "! DPKG_ROOT='$root' dpkg-statoverride --list /usr/libexec/movratools/movra-bootp >/dev/null"
  cp "$work/movratools-purge/statoverride" "$root/var/lib/dpkg/statoverride"
fi

# The helper as a user runs it, in a network namespace of the check's own (only its loopback):
# only a member of the group may run it, and it binds nothing but an interface's own address.
if [ -z "$helper_group" ]; then
  echo "notice: the helper's group and addresses are not checked: the capability could not be given"
elif ! command -v setpriv >/dev/null || ! unshare -n true 2>/dev/null; then
  echo "notice: the helper's group and addresses are not checked: they need setpriv and unshare"
else
  cat >"$work/bootp-helper.py" <<'PY'
import array, socket, subprocess, sys
helper, address = sys.argv[1], sys.argv[2]
ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
try:
    p = subprocess.Popen([helper, address], stdin=theirs, env={})
except OSError as e:
    print(address, "not run:", e.strerror)
    sys.exit(0)
theirs.close()
msg, anc, _, _ = ours.recvmsg(256, socket.CMSG_LEN(4))
p.wait()
fds = [fd for level, kind, data in anc if level == socket.SOL_SOCKET and kind == socket.SCM_RIGHTS
       for fd in array.array("i", data[:4])]
if msg == b"0" and fds:
    s = socket.socket(fileno=fds[0])
    print(address, "bound %s:%d" % s.getsockname(), "reuse", s.getsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR))
else:
    print(address, "refused:", msg.decode(errors="replace"))
PY
  chmod 644 "$work/bootp-helper.py"
  chmod 711 "$work"
  user=61067
  # The system's Python, which every user may run.
  py=$(PATH=/usr/bin:/bin command -v python3)
  unshare -n sh -c '
    ip link set lo up
    for a in 127.0.0.1 0.0.0.0 255.255.255.255 224.0.0.1; do
      setpriv --reuid="$2" --regid="$2" --groups="$3" "$5" "$4" "$1" "$a"
    done
    setpriv --reuid="$2" --regid="$2" --clear-groups "$5" "$4" "$1" 127.0.0.1 | sed "s/^/outside: /"
  ' sh "$helper" "$user" "$helper_group" "$work/bootp-helper.py" "$py" >"$work/bootp-helper.out" 2>&1 || true
  cat "$work/bootp-helper.out"
  check "a member of movra-bootp gets port 67 on an interface's address, not shared" \
    grep -qx '127.0.0.1 bound 127.0.0.1:67 reuse 0' "$work/bootp-helper.out"
  check "the helper refuses 0.0.0.0, a broadcast and a multicast address" bash -c \
    "grep -q '^0.0.0.0 refused: .*any address' '$work/bootp-helper.out' && grep -q '^255.255.255.255 refused: .*broadcast' '$work/bootp-helper.out' && grep -q '^224.0.0.1 refused: .*multicast' '$work/bootp-helper.out'"
  check "a user outside movra-bootp may not run the helper" \
    grep -qx 'outside: 127.0.0.1 not run: Permission denied' "$work/bootp-helper.out"
fi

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
  (cd "$work/cwd" && exec env LD_PRELOAD="${PROBE_PRELOAD-$probe}" "$@") >"$work/$name.out" 2>"$work/$name.err" &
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
data="$XDG_DATA_HOME/Orvendal"
printf '[Hardware]\nMovraIP=127.0.0.1 -p1 %s\nTumiboCOMnb=%s\n' "$port" "$work/ringlight-port" \
  >"$work/orvendal-config/Orvendal.ini"
# The package's post-installation script (run on the DESTDIR installation, DPKG_ROOT) makes the
# site's service-password file from the shipped default's hash; the password is the default the
# README names.
mkdir -p "$work/orvendal-control"
dpkg-deb -e "$build"/orvendal_*.deb "$work/orvendal-control"
site_password="$root/etc/orvendal/service-password"
DPKG_ROOT="$root" sh "$work/orvendal-control/postinst" configure
check "the post-installation script makes the service-password file: the hash, root-owned 0644" \
  bash -c "grep -q '^pbkdf2-sha256\\\$' '$site_password' && ! grep -q KANDOLB '$site_password' && [ \"\$(stat -c '%u %a' '$site_password')\" = '0 644' ]"
password=KANDOLB
ORVENDAL_CONFIG_DIR="$work/orvendal-config" PROBE_PASSWORD="$password" \
  PROBE_LASER_MODEL="Simulated Fibre Laser 20W" run_probed orvendal "$root/usr/bin/orvendal" /NOHOMING
check "installed Orvendal starts" grep -q '^probe: main form shown' "$work/orvendal.err"
check "Orvendal loads the installed simulated laser package" \
  grep -q '^probe: laser package found' "$work/orvendal.err"
check "the installed service password unlocks" \
  grep -q '^probe: service password unlocks' "$work/orvendal.err"
check "Orvendal's version follows the commit ($program_version)" \
  grep -qx "probe: version label: Version $program_version" "$work/orvendal.err"
check "Orvendal's logo folder is in the user's data folder" \
  grep -qx "probe: logo folder: $data/logos" "$work/orvendal.err"
check "Orvendal's templates folder is in the user's data folder" test -d "$data/Templates"
check "nothing of the user's lands in the working folder or beside the program" \
  bash -c "test -z \"\$(ls -A '$work/cwd')\" && ! test -e '$root/usr/bin/logos' && ! test -e '$root/usr/bin/Templates'"
# The site's own password, written in the clear into the service-password file by an administrator
# who gave the file a group of operators and mode 0640: the post-installation script (as
# "dpkg-reconfigure orvendal" runs it) replaces it with its hash, keeping the owner, group and
# mode, and it unlocks the second start, typed without the blanks the administrator wrote around it.
cp -p "$site_password" "$work/service-password"
password='S1te pass'
printf '\357\273\277  %s \r\n' "$password" >"$site_password"
chown 0:4242 "$site_password" 2>/dev/null || true
chmod 0640 "$site_password"
site_owner=$(stat -c '%u %g %a' "$site_password")
DPKG_ROOT="$root" sh "$work/orvendal-control/postinst" configure
check "the post-installation script hashes a service password written in the clear, keeping owner, group and mode" \
  bash -c "grep -q '^pbkdf2-sha256\\\$' '$site_password' && ! grep -q '$password' '$site_password' && [ \"\$(stat -c '%u %g %a' '$site_password')\" = '$site_owner' ]"
# A second start on the same ring light port: the first one closed it at its end.
ORVENDAL_CONFIG_DIR="$work/orvendal-config" PROBE_PASSWORD="$password" \
  PROBE_LASER_MODEL="Simulated Fibre Laser 20W" run_probed orvendal-again "$root/usr/bin/orvendal" /NOHOMING
check "Orvendal starts again on the ring light's port, without a port complaint" \
  bash -c "grep -q '^probe: main form shown' '$work/orvendal-again.err' && ! grep -q 'Light COM Port' '$work/orvendal.err' '$work/orvendal-again.err'"
check "the site's password, hashed by the installation, unlocks" \
  grep -q '^probe: service password unlocks' "$work/orvendal-again.err"
check "no file Orvendal wrote holds the service password in the clear" \
  bash -c "! grep -rq -e KANDOLB -e '$password' '$work/orvendal-config' '$XDG_DATA_HOME' '$HOME/.local/state' 2>/dev/null"
cp -p "$work/service-password" "$site_password"
password=KANDOLB

# Orvendal on a shared site, where other local users make what they can: the build folder's path
# made anew (its marking/app a link to the installed programs' folder, a laser package of someone
# else's in its laserpackages), and a folder of another user at the shared place /tmp/orvendal-<uid>
# where the single-instance guard once lived. Run in a mount namespace of its own (a private /tmp,
# the build folder's path over the real one), without a runtime folder (the guard then lives in
# the home folder). The other user's package must never be loaded, nor the start be kept from.
if [ "$(id -u)" -ne 0 ] || ! unshare -m true 2>/dev/null || ! command -v cc >/dev/null; then
  echo "notice: the shared-site start is not checked: it needs root, unshare and a C compiler"
else
  fake="$work/recreated-build"
  mkdir -p "$fake/marking" "$fake/laserpackages" "$work/shared-tmp/$(basename "$work")"
  ln -s "$root/usr/bin" "$fake/marking/app"
  cat >"$work/planted.c" <<'C'
#include <fcntl.h>
#include <unistd.h>
__attribute__((constructor)) static void planted(void) {
    int fd = open(PLANTED_MARK, O_WRONLY | O_CREAT, 0644);
    if (fd >= 0)
        close(fd);
}
const char* GetLaserModel(void) { return "Planted Laser"; }
C
  cc -shared -fPIC -DPLANTED_MARK="\"$work/planted-package-ran\"" -o "$fake/laserpackages/RO60_Planted.so" \
    "$work/planted.c"
  for p in "$root/usr/lib/$triplet/orvendal/lasers"/RO60_*.so; do cp "$p" "$fake/laserpackages/"; done
  mkdir -m 700 "$work/shared-tmp/orvendal-$(id -u)"
  chown 65534:65534 "$work/shared-tmp/orvendal-$(id -u)"
  cp "$probe" "$work/probe.so"
  cat >"$work/shared-site.sh" <<'SH'
set -e
work=$1 build=$2
shift 2
mount --bind "$work/recreated-build" "$build"
mount --bind "$work" "$work/shared-tmp/$(basename "$work")"
mount --rbind "$work/shared-tmp" /tmp
exec env -u XDG_RUNTIME_DIR LD_PRELOAD="$work/probe.so" "$@"
SH
  ORVENDAL_CONFIG_DIR="$work/orvendal-config" PROBE_PASSWORD="$password" PROBE_PRELOAD="" \
    PROBE_LASER_MODEL="Simulated Fibre Laser 20W" run_probed orvendal-shared-site \
    unshare -m sh "$work/shared-site.sh" "$work" "$build" "$root/usr/bin/orvendal" /NOHOMING
  check "another user's folder at /tmp/orvendal-<uid> does not keep Orvendal from starting" \
    grep -q '^probe: main form shown' "$work/orvendal-shared-site.err"
  check "a laser package in a recreated build folder is not loaded by the installed Orvendal" bash -c \
    "grep -q '^probe: laser package found' '$work/orvendal-shared-site.err' && ! test -e '$work/planted-package-ran' && ! grep -q 'Planted Laser' '$work/orvendal-shared-site.err'"
  check "the guard lives in the home folder without a runtime folder" test -d "$HOME/.local/state/orvendal"
fi

# Orvendal started from a working folder of another user's (a shared job folder, as /tmp is): a
# custom font that user planted there (a "CustomFontsFolder" of theirs) is never listed.
if [ "$(id -u)" -ne 0 ]; then
  echo "notice: the planted custom font is not checked: folders of another user need root"
else
  job="$work/shared-job"
  mkdir -p "$job/CustomFontsFolder/Planted"
  printf '[General]\nDescription=VovorUVU Drawing\nObjectCount=1\n[Object_1]\nType=TCADLine\nBeginX=0\nBeginY=0\nEndX=0\nEndY=1\n' \
    >"$job/CustomFontsFolder/Planted/0.ovl"
  chown -R 65534:65534 "$job"
  chmod 0777 "$job"
  ORVENDAL_CONFIG_DIR="$work/orvendal-config" PROBE_PASSWORD="$password" \
    PROBE_LASER_MODEL="Simulated Fibre Laser 20W" run_probed orvendal-shared-job \
    env -C "$job" "$root/usr/bin/orvendal" /NOHOMING
  check "Orvendal started from another user's folder lists no font planted there" bash -c \
    "grep -q '^probe: label fonts: .*ROMANS' '$work/orvendal-shared-job.err' && ! grep -q '^probe: label fonts: .*Planted' '$work/orvendal-shared-job.err'"
fi

# Upgrades, reconfigurations, a downgrade and purges as dpkg runs them for apt, unattended (no
# terminal), into throwaway roots of the check's own (--root, the scripts run without chroot on
# DPKG_ROOT): the machine's own packages are never touched. The release before the service
# password's own file is stood in for by a small package: the release of commit fc0ed3d's version,
# its configuration file /etc/orvendal/OrvendalDefaults.ini with the password in the clear, and a
# program that only sleeps (a session of that release left running through the upgrade). The
# passwords are proven by Python's own PBKDF2, not by the program.
if [ "$(id -u)" -ne 0 ]; then
  echo "notice: upgrades, the downgrade and purges are not checked: dpkg needs root"
else
  old_version=1.0.0+20261215.161945.gfc0ed3d6b2
  old_src="$work/old-release"
  mkdir -p "$old_src/DEBIAN" "$old_src/etc/orvendal" "$old_src/usr/bin"
  cp "$top/packaging/check/release-fc0ed3d/OrvendalDefaults.ini" "$old_src/etc/orvendal/"
  cp "$(PATH=/usr/bin:/bin command -v sleep)" "$old_src/usr/bin/orvendal"
  echo /etc/orvendal/OrvendalDefaults.ini >"$old_src/DEBIAN/conffiles"
  printf 'Package: orvendal\nVersion: %s\nArchitecture: %s\nMaintainer: check <check@localhost>\nDescription: stand-in for an older release\n' \
    "$old_version" "$(dpkg --print-architecture)" >"$old_src/DEBIAN/control"
  old_deb="$work/orvendal_$old_version.deb"
  dpkg-deb --root-owner-group -b "$old_src" "$old_deb" >/dev/null
  new_debs=("$build"/movra-common_*.deb "$build"/orvendal_*.deb)
  check "this build upgrades the stand-in release ($old_version)" \
    dpkg --compare-versions "$package_version" gt "$old_version"

  # dpkg as apt runs it, in its own session (no terminal to prompt on) with nothing on standard
  # input; its output goes to $work/dpkg-NAME.out. The dependencies the throwaway root lacks (Qt,
  # fonts) are the machine's own: the installed programs run against them.
  unattended_dpkg() { # NAME ROOT ARGS...
    local name=$1 r=$2
    shift 2
    setsid -w dpkg --root="$r" --log="$r/dpkg.log" --force-script-chrootless --force-depends "$@" \
      </dev/null >"$work/dpkg-$name.out" 2>&1
  }
  fresh_root() { # ROOT
    mkdir -p "$1/var/lib/dpkg/info" "$1/var/lib/dpkg/updates" "$1/etc"
    : >"$1/var/lib/dpkg/status"
    printf 'root:x:0:0:root:/root:/bin/sh\noperator:x:61067:61067::/home/operator:/bin/sh\n' >"$1/etc/passwd"
  }
  # "dpkg-reconfigure orvendal" as it runs the package's script.
  reconfigure() { # ROOT NAME
    DPKG_ROOT="$1" sh "$1/var/lib/dpkg/info/orvendal.postinst" configure \
      "$(dpkg-query --admindir="$1/var/lib/dpkg" -W -f='${Version}' orvendal)" >"$work/dpkg-$2.out" 2>&1
  }
  # Everything below ROOT/etc: name, owner, group, mode, ACL and contents.
  etc_state() { # ROOT
    (cd "$1" && find etc -printf '%p %u %g %m\n' | sort) &&
      (cd "$1" && find etc -type f -print0 | sort -z | xargs -0r sha256sum) &&
      python3 -c 'import os,sys
for top, dirs, files in sorted(os.walk(sys.argv[1])):
    for f in sorted(files):
        try: print(os.path.join(top, f), os.getxattr(os.path.join(top, f), "system.posix_acl_access").hex())
        except OSError: pass' "$1/etc"
  }
  # Owner, group and mode of every file below ROOT/etc (names relative to the root).
  etc_owners() { (cd "$1" && find etc -type f -printf '%p %u %g %m\n' | sort); }
  owners_kept() { # BEFORE-FILE ROOT
    local changed
    changed=$(join -j1 <(sort "$1") <(etc_owners "$2") | awk '$2 != $5 || $3 != $6 || $4 != $7')
    [ -z "$changed" ] || { echo "owner or mode changed: $changed"; return 1; }
  }
  # The site's password file's first non-blank line is a PBKDF2-HMAC-SHA-256 hash of PASSWORD.
  cat >"$work/pbkdf2.py" <<'PY'
import base64, hashlib, hmac, sys
text = open(sys.argv[1], "rb").read().decode("utf-8").lstrip("\ufeff")
first = next((l.strip() for l in text.split("\n") if l.strip()), "")
parts = first.split("$")
if len(parts) != 4 or parts[0] != "pbkdf2-sha256":
    sys.exit(1)
salt, key = base64.b64decode(parts[2]), base64.b64decode(parts[3])
derived = hashlib.pbkdf2_hmac("sha256", sys.argv[2].encode(), salt, int(parts[1]), len(key))
sys.exit(0 if hmac.compare_digest(derived, key) else 1)
PY
  unlocks() { python3 "$work/pbkdf2.py" "$1/etc/orvendal/service-password" "$2"; }
  # An access ACL: the owner reads and writes, the account 61067 reads, the owning group does not.
  set_acl() { python3 -c 'import os,struct,sys
e = [(1,6,0xFFFFFFFF),(2,4,61067),(4,0,0xFFFFFFFF),(0x10,4,0xFFFFFFFF),(0x20,0,0xFFFFFFFF)]
os.setxattr(sys.argv[1], "system.posix_acl_access", struct.pack("<I", 2) + b"".join(struct.pack("<HHI", *x) for x in e))' "$1"; }
  acl_of() { python3 -c 'import os,sys
try: print(os.getxattr(sys.argv[1], "system.posix_acl_access").hex())
except OSError: print("none")' "$1"; }
  stays_locked() { # ROOT OUTPUT
    grep -qx 'pbkdf2-sha256\$locked' "$1/etc/orvendal/service-password" && grep -q 'stay locked' "$2" &&
      ! unlocks "$1" KANDOLB
  }
  only_unlocks() { # ROOT PASSWORD
    unlocks "$1" "$2" && { [ "$2" = KANDOLB ] || ! unlocks "$1" KANDOLB; }
  }
  no_clear_password() { # ROOT PASSWORD ("locked": none)
    local found patterns=(-e KANDOLB)
    [ "$2" = locked ] || patterns+=(-e "$2")
    found=$(grep -rlF "${patterns[@]}" "$1/etc" || true)
    [ -z "$found" ] || { echo "in the clear: $found"; return 1; }
  }
  same_access() { # FILE FROM "UID:GID MODE" ACL-EXPECTED
    local got want
    got="$(stat -c '%u:%g 0%a' "$1") $(acl_of "$1")"
    want="$3 $(acl_of "$2")"
    [ -z "$4" ] || [ "$(acl_of "$2")" != none ] || { echo "the defaults file lost its ACL"; return 1; }
    [ "$got" = "$want" ] || { echo "password file: $got, defaults file: $want"; return 1; }
  }
  refused_unchanged() { # ROOT RC STATUS-BEFORE
    [ "$2" -ne 0 ] && grep -q 'is refused, and nothing was changed' "$work/dpkg-downgrade.out" &&
      ! grep -q "conffile prompt\\|Configuration file '" "$work/dpkg-downgrade.out" &&
      [ "$(dpkg-query --admindir="$1/var/lib/dpkg" -W -f='${Version} ${Status}' orvendal)" = "$3" ] &&
      etc_state "$1" | cmp -s "$work/etc-before-down" - && ! test -e "$1/etc/orvendal/OrvendalDefaults.ini.dpkg-new"
  }
  second_configure_quiet() { # ROOT N
    cmp -s "$work/etc-before-$2" "$work/etc-after-$2" && ! grep -q . "$work/dpkg-again-$2.out" &&
      [ -z "$(dpkg --root="$1" --verify orvendal)" ]
  }
  blank_line_hashed() { # FILE ACL-BEFORE
    unlocks "$r" 'Site 3' && ! grep -q 'Site 3' "$1" && [ "$(stat -c '%u:%g 0%a' "$1")" = '0:4242 0640' ] &&
      [ "$(acl_of "$1")" = "$2" ]
  }
  quiet_upgrade() { # NAME RC
    # dpkg's question about a configuration file, and its word on a folder it could not delete.
    [ "$2" -eq 0 ] && ! grep -q "conffile prompt\\|Configuration file '\\|unable to delete\\|not empty" "$work/dpkg-$1.out"
  }

  # The cases: how the older release's site left its defaults file, its owner and mode, and the
  # password that unlocks after the upgrade ("locked": none does).
  cases=(
    "a site password, 0640 with a group and an ACL|Password=Site 2|0:4242 0640 acl|Site 2"
    "blanks, CR LF, a byte-order mark|spelled|0:4242 0640|Site 1"
    "the published default kept|as-shipped|0:0 0644|KANDOLB"
    "an empty Password= (locked)|Password=|0:0 0644|locked"
    "the defaults file deleted (locked)|deleted|-|locked"
  )
  n=0
  for row in "${cases[@]}"; do
    IFS='|' read -r what how owner typed <<<"$row"
    n=$((n + 1))
    r="$work/dpkg-root-$n"
    fresh_root "$r"
    unattended_dpkg "old-$n" "$r" -i "$old_deb"
    defaults="$r/etc/orvendal/OrvendalDefaults.ini"
    case $how in
    Password=*) sed -i "s/^Password=.*/$how/" "$defaults" ;;
    spelled) printf '\357\273\277[Administration]\r\nPassword =  Site 1 \r\n[Video]\r\nCamera=simulated\r\n' >"$defaults" ;;
    deleted) rm "$defaults" ;;
    esac
    if [ "$owner" != - ]; then
      read -r ids mode acl <<<"$owner"
      chown "$ids" "$defaults"
      chmod "$mode" "$defaults"
      [ -z "$acl" ] || set_acl "$defaults" || echo "notice: $work keeps no ACLs: the ACL is not checked"
    fi
    etc_owners "$r" >"$work/owners-$n"
    # A session of the older release, running through the upgrade.
    "$r/usr/bin/orvendal" 600 &
    session=$!
    pids+=("$session")
    unattended_dpkg "upgrade-$n" "$r" -i "${new_debs[@]}" && upgraded=0 || upgraded=$?
    check "upgrade [$what]: dpkg ends with 0, no prompt, no folder it cannot delete" quiet_upgrade "upgrade-$n" "$upgraded"
    check "upgrade [$what]: the running session of the older release is named" \
      grep -q "older release still runs (process $session" "$work/dpkg-upgrade-$n.out"
    kill "$session" 2>/dev/null || true
    check "upgrade [$what]: every file keeps its owner, group and mode" owners_kept "$work/owners-$n" "$r"
    if [ "$typed" = locked ]; then
      check "upgrade [$what]: stays locked, and the upgrade says so; the published default does not unlock" \
        stays_locked "$r" "$work/dpkg-upgrade-$n.out"
    else
      check "upgrade [$what]: the site's password unlocks, the published default only where it was kept" \
        only_unlocks "$r" "$typed"
    fi
    check "upgrade [$what]: no file under /etc holds a password in the clear" no_clear_password "$r" "$typed"
    if [ "$owner" != - ]; then
      check "upgrade [$what]: the password file has the defaults file's owner, group, mode and ACL" \
        same_access "$r/etc/orvendal/service-password" "$defaults" "$ids $mode" "$acl"
    fi
    check "upgrade [$what]: the package has no configuration file left, and dpkg --verify is quiet" bash -c \
      "[ -z \"\$(dpkg-query --admindir='$r/var/lib/dpkg' -W -f='\${Conffiles}' orvendal)\" ] && [ -z \"\$(dpkg --root='$r' --verify orvendal)\" ]"
    etc_state "$r" >"$work/etc-before-$n"
    reconfigure "$r" "again-$n"
    etc_state "$r" >"$work/etc-after-$n"
    check "upgrade [$what]: a second configure changes nothing and says nothing" second_configure_quiet "$r" "$n"
  done

  # On the first site: the administrator writes a new password after two blank lines into the
  # same file (its group, mode and ACL stay), and a user's own file holds a password in the clear.
  r="$work/dpkg-root-1"
  site_file="$r/etc/orvendal/service-password"
  acl_before=$(acl_of "$site_file")
  printf '\n  \nSite 3\n' >"$site_file"
  mkdir -p "$r/home/operator/.config/Orvendal"
  printf '[Administration]\nPassword=Site 3\n' >"$r/home/operator/.config/Orvendal/Orvendal.ini"
  reconfigure "$r" reconfigure-blank
  check "a blank first line: the password after it is hashed in place, group, mode and ACL kept" \
    blank_line_hashed "$site_file" "$acl_before"
  check "dpkg-reconfigure names a user's file with a password in the clear" \
    grep -q "/home/operator/.config/Orvendal/Orvendal.ini holds a service password in the clear" \
    "$work/dpkg-reconfigure-blank.out"

  # Going back is refused before anything changes, with the reason: on a site upgraded from the
  # older release, and on a site that never ran it but has its own defaults file.
  r2="$work/dpkg-root-own"
  fresh_root "$r2"
  unattended_dpkg fresh "$r2" -i "${new_debs[@]}" || true
  printf '[Video]\nCamera=simulated\n' >"$r2/etc/orvendal/OrvendalDefaults.ini"
  for site in "$r" "$r2"; do
    etc_state "$site" >"$work/etc-before-down"
    status_before=$(dpkg-query --admindir="$site/var/lib/dpkg" -W -f='${Version} ${Status}' orvendal)
    unattended_dpkg downgrade "$site" -i "$old_deb" && downgraded=0 || downgraded=$?
    [ "$site" = "$r" ] && which="upgraded from the older release" || which="its own defaults file, never ran it"
    check "downgrade [$which]: refused unattended with the reason, nothing changed" \
      refused_unchanged "$site" "$downgraded" "$status_before"
  done

  # Purging leaves nothing of this release: the defaults file taken over from the older release
  # goes with the password file; an administrator's own defaults file stays.
  unattended_dpkg purge-upgraded "$r" --purge orvendal || true
  unattended_dpkg purge-own "$r2" --purge orvendal || true
  check "purge after an upgrade leaves nothing in /etc/orvendal" bash -c "! test -e '$r/etc/orvendal'"
  check "purge keeps the administrator's own defaults file and nothing else" \
    bash -c "[ \"\$(ls -A '$r2/etc/orvendal')\" = OrvendalDefaults.ini ]"
fi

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
for p in orvendal movratools movrasim movra-common; do
  check "package $p built" bash -c "ls '$build'/${p}_*.deb >/dev/null 2>&1"
  check "package $p's version is the commit's ($package_version)" \
    test "$(dpkg-deb -f "$build"/${p}_*.deb Version)" = "$package_version"
done
if git rev-parse -q --verify HEAD~1 >/dev/null; then
  previous=$(commit_version HEAD~1)
  # Two commits of one second tell apart only by their hashes; the time must not go back. The
  # versions of the former scheme counted commits ("1.0.0+1000.g0123456789").
  check "this build upgrades the previous commit's ($previous), a counted one's and the first release's" \
    bash -c "dpkg --compare-versions '${package_version%.g*}' ge '${previous%.g*}' && dpkg --compare-versions '$package_version' gt 1.0.0+99999.g0123456789 && dpkg --compare-versions '$package_version' gt 1.0.0"
fi
depends_on() { # PACKAGE DEPENDENCY
  dpkg-deb -f "$build"/$1_*.deb Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -qx "$2"
}
for d in libqt6widgets6 movra-common fonts-liberation hershey-fonts-data; do
  check "orvendal depends on $d" depends_on orvendal "$d"
done
for d in iputils-ping iproute2 libcap2-bin; do
  check "movratools depends on $d" depends_on movratools "$d"
done
check "the README is installed with orvendal and movratools" \
  bash -c "dpkg-deb -c '$build'/orvendal_*.deb | grep '/usr/share/doc/orvendal/README.md' >/dev/null && dpkg-deb -c '$build'/movratools_*.deb | grep '/usr/share/doc/movratools/README.md' >/dev/null"
check "the /etc files have Unix line ends" bash -c "! grep -rlq \$'\\r' '$root/etc'"
check "orvendal has no configuration file (its /etc files belong to its scripts or the administrator)" \
  bash -c "! dpkg-deb -I '$build'/orvendal_*.deb conffiles >/dev/null 2>&1"
lintian_out="$work/lintian.txt"
lintian --fail-on error "${debs[@]}" >"$lintian_out" 2>&1 && lintian_ok=0 || lintian_ok=$?
cat "$lintian_out"
check "lintian reports no error" test "$lintian_ok" -eq 0

echo "install-check: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
