#!/usr/bin/env bash
# Checks the tree's test code (every C++ file under a tests/ folder, and platform/testing/) for what
# the test rules forbid, names each place and fails when there is one:
# - QProcess: tests start helper programs through platform/testing/TestChild.h or ChildWithOutput.h
#   (fork and exec; the child ends with the test, by SIGTERM, and its exit is judged);
# - a sleep of a fixed time (sleep, usleep, QThread::sleep/msleep/usleep, std::this_thread::sleep_for,
#   QTest::qWait, with a number written out): a test waits for what it checks through
#   platform/testing/WaitUntil.h, and a quiet window is scaled through platform/testing/TestTime.h.
# - a window looked up by hand with xdotool's "search": a test finds a program's window through
#   xserver::shownWindow (platform/testing/XServer.h), which takes shown windows only (a Qt program's
#   unmapped client leader bears its name too).
# Comments are not looked at, nor are string literals but for the search's word. The few files whose
# fixed times are what they test are named below with the reason; an entry that no longer needs its
# place fails the check too.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

# file<TAB>why its fixed times are allowed
allowed=$(
  cat <<'LIST'
platform/testing/WaitUntil.h	the tests' one polling loop: its pause between two asks
commlib/tests/PciTest.cpp	the card hands a message line over in pieces, apart in time: reading across that gap is the case
commlib/tests/SerialTest.cpp	the line brings text and replies in pieces, apart in time: reading across those gaps is the case
commlib/tests/RecoveryTest.cpp	a second user of the controller polls its messages at its own pace while the exchange recovers
commlib/tests/support/FakeController.cpp	the fake controller's own pace on a serial line no peer holds yet (no event says when one does)
marking/engine/tests/LaserTest.cpp	the laser's delays and a controller silent for a set time are what it tests
marking/engine/tests/AravisCameraTest.cpp	the program draws at its own pace while the camera stays lost
LIST
)

mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' |
  grep -E '(^|/)tests/|^platform/testing/' | sort -u)

ALLOWED="$allowed" perl -e '
use strict; use warnings;
my %allowed = map { my ($f) = split /\t/; ($f => 1) } grep { length } split /\n/, $ENV{ALLOWED};
my %used;
my @faults;
# the line of a place in a text
sub line { my ($t, $at) = @_; return 1 + (substr($t, 0, $at) =~ tr/\n//); }
# a string or character literal
my $literal = qr{"(?:[^"\\\n]|\\.)*"|\x27(?:[^\x27\\\n]|\\.)*\x27};
my $sleep = qr{
    (?: \bstd::this_thread::sleep_for | \bsleep_for | \bQThread::(?:u|m)?sleep | \bmsleep | \busleep
      | (?<![\w:])sleep | ::sleep | \bQTest::qWait | (?<![\w:])qWait )
    \s*\(\s*
    (?: (?:std::)?(?:chrono::)?(?:nanoseconds|microseconds|milliseconds|seconds|minutes)\s*\(\s* )?
    \d
}x;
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
    while ($text =~ /\bQProcess\b/g) {
        push @found, [line($text, $-[0]), "QProcess (start helper programs through TestChild.h or ChildWithOutput.h)"];
    }
    if ($file ne "platform/testing/XServer.h") {
        while ($code =~ /"search"/g) {
            push @found, [line($code, $-[0]), "a window search by hand (find it through xserver::shownWindow in platform/testing/XServer.h)"];
        }
    }
    while ($text =~ /$sleep/g) {
        push @found, [line($text, $-[0]), "a sleep of a fixed time (wait through WaitUntil.h; scale a quiet window with TestTime.h)"];
    }
    for my $f (@found) {
        my $line = $f->[0];
        if ($f->[1] =~ /^a sleep/ && $allowed{$file}) {
            $used{$file} = 1;
            next;
        }
        push @faults, "$file:$line: $f->[1]";
    }
}
for my $file (sort keys %allowed) {
    push @faults, "$file: allowed fixed sleeps, but it has none now (take it off the list in scripts/check-tests.sh)"
        unless $used{$file};
}
if (@faults) {
    print STDERR "check-tests.sh: ", scalar(@faults), " place(s) break the test rules:\n";
    print STDERR "  $_\n" for sort @faults;
    exit 1;
}
print "check-tests.sh: the test code keeps the test rules (", scalar(@ARGV), " files)\n";
' "${files[@]}"
