// Serves a simulated LED ring light board on a serial device (one end of a pseudo-terminal pair)
// until it is stopped.
#include "RingLightSim.h"
#include "sim/EndSignal.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <serial device>\n", argv[0]);
        return 2;
    }
    const sigset_t endSignals = movrasim::blockEndSignals();
    movrasim::RingLightSim light;
    if (!light.start(argv[1])) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    movrasim::waitForEndSignal(endSignals, -1);
    light.stop();
    return 0;
}
