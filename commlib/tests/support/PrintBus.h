// Readable buses in GoogleTest failures: a MovraBus is printed by its row's name ("Ethernet"), not
// as the bytes of an enumerator.
#pragma once

#include "commlib/Movra.h"
#include "commlib/MovraBus.h"

#include <cstddef>
#include <ostream>

inline void PrintTo(MovraBus bus, std::ostream* os) {
    const std::size_t i = std::size_t(bus);
    if (i < movraBusKinds().size())
        *os << movraBusKinds()[i].name;
    else
        *os << "MovraBus(" << i << ")";
}
