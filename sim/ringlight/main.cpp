// Serves a simulated LED ring light board on a serial device (one end of a pseudo-terminal pair)
// until it is stopped.
#include "RingLightSim.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {
volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) {
    g_stop = 1;
}
} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <serial device>\n", argv[0]);
        return 2;
    }
    movrasim::RingLightSim light;
    if (!light.start(argv[1])) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    while (!g_stop)
        pause();
    light.stop();
    return 0;
}
