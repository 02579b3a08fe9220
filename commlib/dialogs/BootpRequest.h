// The address requests of unconfigured controllers and the answers to them, apart from any widget.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace bootp {

// Requests shorter than this are not looked at.
constexpr int MinimumSize = 300;

struct Request {
    bool readable = false; // long enough and a request at all
    bool listable = false; // carries the maker's mark and asks for an address
    QString model;
    int serial = 0;
    QString protocol; // "DHCP" or "BOOTP"
};

// Reads the few fields of a request that matter; nothing else in it is used.
Request read(const QByteArray& datagram);

// Model text of a family code; the first option byte tells some families apart.
QString modelText(unsigned char familyCode, unsigned char firstOption);

// The request turned into the answer that gives `address` (dotted quad) to the controller.
QByteArray reply(const QByteArray& request, const QString& address);

// Whether text is a complete dotted quad of numbers 0 to 255.
bool isCompleteAddress(const QString& text);

// The controller address string used to store the new address in the controller.
QString controllerAddress(const QString& address, int serverPort, int clientPort);

// The interface's address with the last number counted up (wrapping) until `taken` says no.
// Every value is tried at most once; when all are taken, or the interface address is not a
// dotted quad, the result is empty.
QString suggestAddress(const QString& interfaceAddress, const std::function<bool(const QString&)>& taken);

} // namespace bootp
