// Makes a child process end with the process that starts it, also when that one dies without
// cleaning up (killed, or stopped by a sanitizer report), so that no display, simulator or socat
// started for a test outlives it.
#pragma once

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

// In a child after fork(), before exec: parent is what getpid() gave in the parent.
inline void EndWithParent(pid_t parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) // the parent is gone already
        ::_exit(127);
}
