// Finding controllers without opening one: serial ports and PCI cards that exist, and Ethernet
// controllers that answer a CR sent to their multicast group.
#pragma once

#include "Movra.h"

#include <cstdint>
#include <string>
#include <vector>

namespace discovery {

struct MOVRA_EXPORT Probe {
    std::string group = "239.255.19.56";
    uint16_t port = 23;         // the controllers' command port
    uint16_t localPort = 50000; // where the answers come back
    int windowMs = 500;         // listening time per local IPv4 address
};

// "COM<n>" / "MOVRAPCI<n>" for n = 0..255 whose device file opens, in ascending order.
MOVRA_EXPORT std::vector<std::string> serialPorts();
MOVRA_EXPORT std::vector<std::string> pciCards();

// Dotted addresses of the hosts that answered, in the order of their first answer, each once.
// Sends multicast on every local IPv4 address: run it only where that is wanted.
MOVRA_EXPORT std::vector<std::string> ethernetControllers(const Probe& probe = Probe());

} // namespace discovery
