// A pair of connected pseudo-terminals made by socat, as platform/testing/PtyPair.h makes, for test
// programs without Qt (the simulator's): what is written to one end is read from the other.
#pragma once

#include "EndWithParent.h"

#include "platform/StdRegex.h"
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// ends holds the two terminals' paths; fewer than two when socat could not be started.
class RawPtyPair {
public:
    RawPtyPair() {
        int err[2];
        if (::pipe(err) != 0)
            return;
        const pid_t parent = ::getpid();
        pid = ::fork();
        if (pid == 0) {
            EndWithParent(parent);
            ::dup2(err[1], 2);
            ::close(err[0]);
            ::execlp("socat", "socat", "-d", "-d", "pty,raw,echo=0", "pty,raw,echo=0", nullptr);
            ::_exit(127);
        }
        ::close(err[1]);
        std::string text;
        static const std::regex re("PTY is (/dev/[^\\s]+)");
        char buf[512];
        while (ends.size() < 2) {
            ssize_t n = ::read(err[0], buf, sizeof buf);
            if (n <= 0)
                break;
            text.append(buf, size_t(n));
            ends.clear();
            for (std::sregex_iterator it(text.begin(), text.end(), re), e; it != e; ++it)
                ends.push_back((*it)[1]);
        }
        errFd = err[0];
    }
    ~RawPtyPair() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        if (errFd >= 0)
            ::close(errFd);
    }
    std::vector<std::string> ends;

private:
    pid_t pid = -1;
    int errFd = -1;
};
