// Whether an address already answers on the network, asked of the system's own tools.
#pragma once

#include <QString>

class AddressProbe {
public:
    virtual ~AddressProbe() = default;
    // True when the address answers, and also when it could not be asked (an address that cannot
    // be checked is never handed out); error() then says why.
    virtual bool isTaken(const QString& address) = 0;
    // Why the last question could not be answered; empty when it was.
    virtual QString error() const { return QString(); }

    // The probe the IP-assignment dialog uses; null restores the system's one. Not owned.
    static void setCurrent(AddressProbe* probe);
    static AddressProbe& current();
};

// Forgets the address in the neighbour cache ("ip neigh flush to"), then sends one echo request
// ("ping"); taken when ping succeeds and reports an answer "from" the address, free when ping ends
// with 1 (no answer). A ping that is missing, cannot be started, fails otherwise or hangs is an
// error. Both programs are run with argument lists and waited for up to 30 s each.
class SystemAddressProbe : public AddressProbe {
public:
    bool isTaken(const QString& address) override;
    QString error() const override { return m_error; }

private:
    QString m_error;
};
