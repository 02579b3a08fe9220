// A pair of connected pseudo-terminals made by socat, as platform/testing/PtyPair.h makes, for test
// programs without Qt (the simulator's): what is written to one end is read from the other.
#pragma once

#include "TestChild.h"

#include "platform/StdRegex.h"
#include <string>
#include <unistd.h>
#include <vector>

// ends holds the two terminals' paths; fewer than two when socat could not be started.
class RawPtyPair {
public:
    RawPtyPair() {
        int err[2];
        if (::pipe(err) != 0)
            return;
        TestChild::Setup setup;
        setup.err = err[1];
        const bool started = socat.Start({"socat", "-d", "-d", "pty,raw,echo=0", "pty,raw,echo=0"}, setup);
        ::close(err[1]);
        errFd = err[0];
        if (!started)
            return;
        std::string text;
        static const std::regex re("PTY is (/dev/[^\\s]+)");
        char buf[512];
        while (ends.size() < 2) {
            ssize_t n = ::read(errFd, buf, sizeof buf);
            if (n <= 0)
                break;
            text.append(buf, size_t(n));
            ends.clear();
            for (std::sregex_iterator it(text.begin(), text.end(), re), e; it != e; ++it)
                ends.push_back((*it)[1]);
        }
    }
    ~RawPtyPair() {
        socat.End();
        if (errFd >= 0)
            ::close(errFd);
    }
    std::vector<std::string> ends;

private:
    TestChild socat;
    int errFd = -1;
};
