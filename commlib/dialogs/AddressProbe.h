// Whether an address already answers on the network, asked of the system's own tools.
#pragma once

#include <QString>

class AddressProbe {
public:
    virtual ~AddressProbe() = default;
    virtual bool isTaken(const QString& address) = 0;

    // The probe the IP-assignment dialog uses; null restores the system's one. Not owned.
    static void setCurrent(AddressProbe* probe);
    static AddressProbe& current();
};

// Forgets the address in the neighbour cache ("ip neigh flush to"), then sends one echo request
// ("ping"); taken when ping succeeds and reports an answer "from" the address. Both programs are
// run with argument lists and waited for up to 30 s each.
class SystemAddressProbe : public AddressProbe {
public:
    bool isTaken(const QString& address) override;
};
