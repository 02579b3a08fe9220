// For test programs that send multicast or broadcast: the program runs itself again inside a
// network namespace of its own (`unshare -rn`), where only loopback exists and multicast is routed
// to it, so that nothing reaches the machine's real interfaces.
#pragma once

#include "TestChild.h"

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace testing_network {

// Inside a private namespace: loopback up, multicast allowed on it and routed to it.
inline bool LoopbackMulticast() {
    return TestChild::RunEach({{"ip", "link", "set", "lo", "up"},
                               {"ip", "link", "set", "lo", "multicast", "on"},
                               {"ip", "route", "add", "224.0.0.0/4", "dev", "lo"}});
}

// Call first thing in main. Returns true inside the private namespace with loopback multicast set
// up; false where no namespace can be made (the tests that need one then skip). `flag` names the
// environment variable that marks the second run.
inline bool EnterPrivateNetwork(int argc, char** argv, const char* flag) {
    if (std::getenv(flag))
        return LoopbackMulticast();
    if (TestChild::Run({"unshare", "-rn", "true"}) != 0)
        return false;
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    const std::string self = n > 0 ? std::string(buf, size_t(n)) : std::string();
    std::vector<char*> args{const_cast<char*>("unshare"), const_cast<char*>("-rn"),
                            const_cast<char*>(self.c_str())};
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    setenv(flag, "1", 1);
    ::execvp("unshare", args.data());
    unsetenv(flag); // the namespace could not be entered after all
    return false;
}

} // namespace testing_network
