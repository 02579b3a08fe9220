// A machine on a manual clock, and a shorthand for sending it commands.
#pragma once

#include "sim/machine/SimMachine.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace movrasim::testing {

class MachineTest : public ::testing::Test {
protected:
    MachineTest() : m(MachineOptions{1.0, true}) {}

    // Sends one command and expects it to be accepted; returns the value text.
    std::string ok(const std::string& command) {
        SimReply reply;
        const SimResult r = m.handle(command, reply);
        EXPECT_TRUE(r == SimResult::Done || r == SimResult::Value)
            << command << " gave " << static_cast<int>(r) << " " << reply.errorText;
        return reply.value;
    }
    // Sends each ";"-separated command as the core would.
    void run(const std::string& line) {
        std::stringstream ss(line);
        std::string part;
        while (std::getline(ss, part, ';'))
            ok(part);
    }
    SimResult send(const std::string& command, SimReply* out = nullptr) {
        SimReply reply;
        const SimResult r = m.handle(command, reply);
        if (out)
            *out = reply;
        return r;
    }
    double value(const std::string& query) { return std::stod(ok(query)); }

    SimMachine m;
};

} // namespace movrasim::testing
