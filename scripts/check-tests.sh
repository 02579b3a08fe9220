#!/usr/bin/env bash
# Checks the tree's test code (every C++ file under a tests/ folder, and platform/testing/) for what
# the test rules forbid, names each place and fails when there is one. It looks for the call, however
# its time or its program is spelled:
# - a child started other than through platform/testing/TestChild.h (or ChildWithOutput.h):
#   QProcess, system(), popen(), posix_spawn(), vfork(), an exec call by hand. TestChild forks and
#   execs; the child ends with the test, by SIGTERM, and its exit is judged. (A fork() without exec,
#   a copy of the test that saves or reads, is no program started.)
# - a sleep or timed wait whose time does not come from platform/testing/TestTime.h: sleep_for,
#   sleep_until, sleep/usleep/nanosleep, QThread::sleep/msleep/usleep, QTest::qSleep/qWait, a
#   QTimer::singleShot with a time other than 0, poll() or select() on no descriptor. A test waits
#   for what it checks through WaitUntil.h; a quiet window (waiting for something NOT to happen) is
#   scaled through testtime::. The time comes from TestTime.h when the call's argument names
#   testtime::, or names a variable or function of the same file whose definition does.
# - a polling loop other than WaitUntil.h: QTRY_VERIFY, QTRY_COMPARE and the rest, QTest::qWaitFor.
# - a window looked up by hand with xdotool's "search": a test finds a program's window through
#   xserver::shownWindow (platform/testing/XServer.h), which takes shown windows only (a Qt program's
#   unmapped client leader bears its name too).
# Comments are not looked at, nor are string literals but for the search's word. The few files whose
# fixed times are what they test are named below with the reason; an entry that no longer needs its
# place fails the check too.
#
# Before the tree, the check runs itself on a few snippets it must refuse and accept (--self-test
# runs only those).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

# file<TAB>why its fixed times are allowed
allowed=$(
  cat <<'LIST'
platform/testing/WaitUntil.h	the tests' one polling loop: its pause between two asks
commlib/tests/PciTest.cpp	the card hands a message line over in pieces, apart in time: reading across that gap is the case
commlib/tests/SerialTest.cpp	the line brings text and replies in pieces, apart in time: reading across those gaps is the case
commlib/tests/LateReplyTest.cpp	replies come late on purpose: the pause after a timed-out exchange lets the late reply arrive before the next command
commlib/tests/support/FakeController.cpp	the fake controller's own pace on a serial line no peer holds yet (no event says when one does)
marking/engine/tests/LaserTest.cpp	the laser's delays and a controller silent for a set time are what it tests
marking/engine/tests/AravisCameraTest.cpp	the program draws at its own pace while the camera stays lost
marking/app/tests/e2e/OrvendalOnX.h	the road starts from a timer in the program's own event loop, asked again until that loop runs (no call of the test waits inside the program's start)
LIST
)

# file<TAB>why it may exec by hand
execs=$(
  cat <<'LIST'
platform/testing/TestChild.h	the one start of a child program
platform/testing/PrivateNetwork.h	the test program runs itself again in a network namespace of its own: it replaces itself, no child is started
LIST
)

# The checker: the files to look at are its arguments (paths from the current folder); ALLOWED and
# EXECS hold the two lists above.
read -r -d '' checker <<'PERL' || true
use strict; use warnings;
sub table { my %t = map { my ($f) = split /\t/; ($f => 1) } grep { length } split /\n/, ($_[0] // ""); return %t; }
my %allowed = table($ENV{ALLOWED});
my %execs = table($ENV{EXECS});
my %used;
my @faults;
# the line of a place in a text
sub line { my ($t, $at) = @_; return 1 + (substr($t, 0, $at) =~ tr/\n//); }
# a string or character literal
my $literal = qr{"(?:[^"\\\n]|\\.)*"|\x27(?:[^\x27\\\n]|\\.)*\x27};
# what is between the parenthesis that opens at $open and the one that closes it
sub arguments {
    my ($t, $open) = @_;
    my $depth = 0;
    for (my $i = $open; $i < length $t; ++$i) {
        my $c = substr($t, $i, 1);
        ++$depth if $c eq "(";
        --$depth if $c eq ")";
        return substr($t, $open + 1, $i - $open - 1) if $depth == 0;
    }
    return substr($t, $open + 1);
}
# the first argument of an argument list
sub first {
    my ($args) = @_;
    my $depth = 0;
    for (my $i = 0; $i < length $args; ++$i) {
        my $c = substr($args, $i, 1);
        ++$depth if $c =~ /[(\[{<]/;
        --$depth if $c =~ /[)\]}>]/;
        return substr($args, 0, $i) if $c eq "," && $depth == 0;
    }
    return $args;
}
# whether a time comes from TestTime.h: it names testtime::, or a name whose definition in the same
# text does (a variable's initialiser, a function's body)
sub scaled {
    my ($time, $t) = @_;
    return 1 if $time =~ /\btesttime\s*::/;
    my %skip = map { $_ => 1 } qw(std chrono this_thread int long unsigned double static_cast
        nanoseconds microseconds milliseconds seconds minutes duration_cast qint64 quint64 size_t);
    while ($time =~ /\b([A-Za-z_]\w*)\b/g) {
        my $name = $1;
        next if $skip{$name};
        return 1 if $t =~ /\b\Q$name\E\s*(?:=|\{)[^;]*?\btesttime\s*::/;
        return 1 if $t =~ /\b\Q$name\E\s*\([^;{}]*\)\s*(?:const\s*)?(?:->[^{;]*)?\{[^}]*?\btesttime\s*::/;
    }
    return 0;
}
my $start = "(?<![\\w.>:])(?:std\\s*::\\s*|::\\s*)?";
my $children = qr{\bQProcess\b|${start}(?:system|popen|posix_spawnp?|vfork)\s*\(};
my $exec = qr{${start}(?:execl|execlp|execle|execv|execvp|execvpe|execve|fexecve)\s*\(};
my $sleep = qr{(?:\bsleep_for|\bsleep_until|\bQThread\s*::\s*(?:u|m)?sleep|\bmsleep|\busleep|\bnanosleep
    |\bclock_nanosleep|${start}sleep|\bqSleep|\bqWait)\s*\(}x;
my $nothingPolled = qr{${start}(?:poll\s*\(\s*(?:nullptr|NULL|0)\s*,|select\s*\(\s*0\s*,\s*(?:nullptr|NULL|0)\s*,)};
for my $file (@ARGV) {
    open(my $in, "<", $file) or die "$file: $!";
    local $/;
    my $text = <$in>;
    close $in;
    # comments become blanks (their line ends kept); literals are passed over whole, so that a
    # comment mark inside one stays
    (my $code = $text) =~ s{(//[^\n]*)|(/\*.*?\*/)|($literal)}{
        defined $1 ? "" : defined $2 ? ($2 =~ tr/\n//cdr) : $3
    }gse;
    # then string and character literals become empty ("" and \x27\x27)
    ($text = $code) =~ s{$literal}{substr($&, 0, 1) x 2}ge;
    my @found;
    my $child = "a child started by hand (start helper programs through TestChild.h or ChildWithOutput.h)";
    while ($text =~ /$children/g) {
        push @found, [line($text, $-[0]), "$child: " . ($& =~ s/\s*\($//r)];
    }
    unless ($execs{$file}) {
        while ($text =~ /$exec/g) {
            push @found, [line($text, $-[0]), "$child: " . ($& =~ s/\s*\($//r)];
        }
    }
    while ($text =~ /\bQTRY_\w+|\bqWaitFor\s*\(/g) {
        push @found, [line($text, $-[0]), "a polling loop of QTest (wait through waitUntil in WaitUntil.h)"];
    }
    if ($file ne "platform/testing/XServer.h") {
        while ($code =~ /"search"/g) {
            push @found, [line($code, $-[0]), "a window search by hand (find it through xserver::shownWindow in platform/testing/XServer.h)"];
        }
    }
    my @timed;
    while ($text =~ /$sleep/g) {
        push @timed, [$-[0], arguments($text, $+[0] - 1)];
    }
    while ($text =~ /\bsingleShot\s*\(/g) {
        my $time = first(arguments($text, $+[0] - 1));
        push @timed, [$-[0], $time] unless $time =~ /^\s*0\s*$/;
    }
    while ($text =~ /$nothingPolled/g) {
        push @timed, [$-[0], arguments($text, index($text, "(", $-[0]))];
    }
    for my $t (@timed) {
        next if scaled($t->[1], $text);
        push @found, [line($text, $t->[0]), "a wait of a fixed time (wait through WaitUntil.h; scale a quiet window with TestTime.h)"];
    }
    for my $f (@found) {
        my $line = $f->[0];
        if ($f->[1] =~ /^a wait of a fixed time/ && $allowed{$file}) {
            $used{$file} = 1;
            next;
        }
        push @faults, "$file:$line: $f->[1]";
    }
}
for my $file (sort keys %allowed) {
    push @faults, "$file: allowed fixed waits, but it has none now (take it off the list in scripts/check-tests.sh)"
        unless $used{$file};
}
if (@faults) {
    print STDERR "check-tests.sh: ", scalar(@faults), " place(s) break the test rules:\n";
    print STDERR "  $_\n" for sort @faults;
    exit 1;
}
print "check-tests.sh: the test code keeps the test rules (", scalar(@ARGV), " files)\n";
PERL

# Snippets the check must refuse (R) or accept (A), each the body of one test file. A line of its
# own holding "----" ends a snippet; its first line is the verdict and what it shows.
self_test() {
  local dir
  dir=$(mktemp -d)
  trap 'rm -rf "$dir"' RETURN
  mkdir -p "$dir/x/tests"
  local failed=0 n=0 body="" head=""
  run_case() {
    n=$((n + 1))
    printf '%s\n' "$body" >"$dir/x/tests/Case$n.cpp"
    local got=A
    (cd "$dir" && ALLOWED="${1:-}" perl -e "$checker" "x/tests/Case$n.cpp" >/dev/null 2>&1) || got=R
    if [ "$got" != "${head:0:1}" ]; then
      echo "check-tests.sh --self-test: wrong verdict ($got) on: ${head:2}" >&2
      failed=1
    fi
  }
  while IFS= read -r l; do
    if [ "$l" = "----" ]; then
      run_case
      body="" head=""
    elif [ -z "$head" ]; then
      head=$l
    else
      body+="$l"$'\n'
    fi
  done <<'CASES'
R a sleep through a named constant
void f() { std::this_thread::sleep_for(kSettle); }
----
R sleep_until
void f() { std::this_thread::sleep_until(std::chrono::steady_clock::now() + 1s); }
----
R QThread::msleep through a constant
void f() { QThread::msleep(kPauseMs); }
----
R QTest::qSleep with a number
void f() { QTest::qSleep(200); }
----
R QTest::qWait through a constant
void f() { QTest::qWait(kPauseMs); }
----
R a fixed sleep through a parameter
void pause(int ms) { usleep(ms * 1000); }
----
R a QTimer::singleShot wait loop
void f() { QEventLoop loop; QTimer::singleShot(kPause, &loop, &QEventLoop::quit); loop.exec(); }
----
R poll on no descriptor
void f() { ::poll(nullptr, 0, 200); }
----
R select on no descriptor
void f() { timeval tv{0, 200000}; select(0, nullptr, nullptr, nullptr, &tv); }
----
R std::system
void f() { std::system("ip addr add 10.0.0.1/24 dev lo"); }
----
R popen
void f() { FILE* p = popen("ls", "r"); }
----
R posix_spawn
void f() { posix_spawnp(&pid, "ls", nullptr, nullptr, argv, environ); }
----
R fork and exec by hand
void f() { if (fork() == 0) execvp("socat", args); }
----
R QProcess
void f() { QProcess p; }
----
R QTRY_VERIFY
void f() { QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 20000); }
----
R QTest::qWaitFor
void f() { ASSERT_TRUE(QTest::qWaitFor([&] { return done; })); }
----
A a quiet window from TestTime.h
void f() { std::this_thread::sleep_for(std::chrono::milliseconds(testtime::quietWindow(300, took))); }
----
A a variable whose time comes from TestTime.h
void f() { const int quiet = testtime::scaled(2000); QThread::msleep(unsigned(quiet + 1000)); }
----
A a timer for the next round of the event loop, a fork without exec, a wait through WaitUntil.h
void f() { QTimer::singleShot(0, [] {}); if (fork() == 0) _exit(0); ASSERT_TRUE(waitUntil([&] { return done; })); }
----
A calls in comments and literals, member functions of the same names
// std::this_thread::sleep_for(kSettle); QProcess
void f() { log("sleep(5)"); machine.system(3); t.select(0, 3); }
----
CASES
  # an allowed file still holding its fixed sleep passes; one that holds none any more fails
  head="A an allowed file" body="void f() { usleep(100); }"
  ALLOWED_CASE="x/tests/Case$((n + 1)).cpp	why"
  run_case "$ALLOWED_CASE"
  head="R an allowed file without a fixed sleep" body="void f() {}"
  ALLOWED_CASE="x/tests/Case$((n + 1)).cpp	why"
  run_case "$ALLOWED_CASE"
  [ "$failed" = 0 ] || return 1
  echo "check-tests.sh: self-test passed ($n snippets)"
}

self_test
[ "${1:-}" = "--self-test" ] && exit 0

cd "$top"
mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' |
  grep -E '(^|/)tests/|^platform/testing/' | sort -u)
ALLOWED="$allowed" EXECS="$execs" perl -e "$checker" "${files[@]}"
