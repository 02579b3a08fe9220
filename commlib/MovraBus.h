// The kinds of connection, one registration row each: the bus's name, the prefix of the addresses
// it takes, what it is like (traits), how a connection over it is opened, and how its addresses are
// found. Opening (Movra::busOf, MovraPrivate::open), discovery (Movra::addresses), the connection
// chooser and the option help all walk these rows; the connection options say which traits they
// need, so the buses an option applies to follow from the rows too.
//
// A new bus is its enumerator in MovraBus (before Count), its device class (MovraDevice.h) and its
// row in MovraOpen.cpp, in the order of MovraBus. The build stops where the rows are fewer or more
// than the buses, out of their order, or where more than one bus (or none) takes the addresses no
// prefix claims; BusKindsTest fails for a prefix another bus's prefix hides.
#pragma once

#include "Movra.h"

#include <span>
#include <string>
#include <vector>

// What a bus is like; the connection chooser and the connection options ask these, never one bus.
namespace movrabus {
// Its address goes with a baud rate (the chooser offers one row per rate).
inline constexpr unsigned TakesBaud = 1u << 0;
// A host on a network: a command port and protocol, and a data channel of its own with its port and
// switches; found by asking the network, not by its device files.
inline constexpr unsigned NetworkHost = 1u << 1;
// Program messages to the host can be switched off.
inline constexpr unsigned MessageSwitch = 1u << 2;
// The chooser may open it to ask its model (a serial port is never opened unasked: what hangs on it
// may be no controller).
inline constexpr unsigned Probed = 1u << 3;
} // namespace movrabus

struct MovraBusKind {
    MovraBus bus = MovraBus::Count;
    const char* name = "";   // as the option help names it: "Ethernet", "RS-232", "PCI"
    const char* colour = ""; // the colour the option help shows the name in
    // The text colour of its rows in the connection chooser ("#rrggbb"); null: the colour of the
    // local interface whose subnet holds the address.
    const char* chooserColour = nullptr;
    // The prefix of its addresses, compared case-blind; null: every address no other bus claims.
    const char* prefix = nullptr;
    unsigned traits = 0; // movrabus::
    // Makes the command device for d.settings.address and opens it (throws the bus's open error).
    void (*open)(MovraPrivate& d) = nullptr;
    // The addresses of the bus that can be reached now, in the order Movra::addresses lists them.
    std::vector<std::string> (*discover)() = nullptr;

    bool has(unsigned trait) const { return (traits & trait) == trait; }
};

// Every bus's row, in the order of MovraBus (the option help names them in this order).
MOVRA_EXPORT std::span<const MovraBusKind> movraBusKinds();
MOVRA_EXPORT const MovraBusKind& movraBusKind(MovraBus bus);
// The buses (bit 1 << bus) that have every trait of `traits` (all buses for none).
MOVRA_EXPORT unsigned movraBusesWith(unsigned traits);
