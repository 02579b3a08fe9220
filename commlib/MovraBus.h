// What each bus a connection runs over is like, for the code that offers connections and explains
// them (the connection chooser, the option help): ask this instead of comparing with one bus. A new
// bus of MovraBus is opened by MovraPrivate::open, described by movraBusTraits and coloured by the
// connection chooser (switches the compiler holds whole), and listed in MovraBuses.
#pragma once

#include "Movra.h"

// Every bus, in the order of MovraBus (the option help names them in this order).
inline constexpr MovraBus MovraBuses[] = {MovraBus::Ethernet, MovraBus::Serial, MovraBus::Pci};

struct MovraBusTraits {
    const char* name = "";   // as the option help names it: "Ethernet", "RS-232", "PCI"
    const char* colour = ""; // the colour the option help shows the name in
    bool takesBaud = false;  // its address goes with a baud rate (the chooser offers one row per rate)
    bool probed = false;     // the connection chooser may open it to ask its model (a serial port is
                             // never opened unasked: what hangs on it may not be a controller)
};

MOVRA_EXPORT MovraBusTraits movraBusTraits(MovraBus bus);
