/*
 * Reads the BOOTP and DHCP requests that unconfigured controllers broadcast and builds the
 * answers, as plain functions over bytes and text that share no state. The read function picks out
 * the fields the request table shows, and reply later turns the same bytes into the answer.
 * suggestAddress and controllerAddress supply the address to offer and the string that opens the
 * controller at its new address.
 */
#include "BootpRequest.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QStringList>

namespace bootp {

namespace {
constexpr unsigned char Mark = 0x4C;
constexpr unsigned char BootRequest = 1;
constexpr unsigned char DhcpMessageType = 53;
constexpr unsigned char DhcpDiscover = 1;

unsigned char at(const QByteArray& d, int i) {
    return static_cast<unsigned char>(d.at(i));
}
} // namespace

QString modelText(unsigned char familyCode, unsigned char firstOption) {
    switch (familyCode) {
    case 0:
        return firstOption != 0 ? "ZRC-KLxx" : "ZRC-Wxxx";
    case 8:
        return firstOption != 0 ? "ZRC-FYxE" : "ZRC-HJxG";
    case 16:
        return "JWV-TAFE";
    case 24:
        return "VYQ-KEWA";
    case 32:
        return "ZRC-PUxA";
    case 40:
        return "KUQ-GExxx";
    case 48:
        return "ZRC-FNWK";
    case 56:
        return "ZRC-EGxH";
    case 64:
        return "ZRC-NPVxA";
    default:
        return "UNKNOWN";
    }
}

Request read(const QByteArray& datagram) {
    Request r;
    // Replies of other servers and truncated messages are not requests to answer.
    if (datagram.size() < MinimumSize || at(datagram, 0) != BootRequest)
        return r;
    // The options start at byte 240, after 236 fixed bytes and the four-byte cookie; the size
    // check above keeps this byte and bytes 241 and 242 in range.
    const unsigned char option = at(datagram, 240);
    // A DHCP message type option must have its one-byte length.
    if (option == DhcpMessageType && at(datagram, 241) != 1)
        return r;
    r.readable = true;
    r.model = modelText(at(datagram, 5), option);
    // High byte first: 0x12, 0x34 gives 4660.
    r.serial = (at(datagram, 6) << 8) | at(datagram, 7);
    r.protocol = option == DhcpMessageType ? "DHCP" : "BOOTP";
    r.listable =
        at(datagram, 4) == Mark &&
        (option == 0 || option == 0x80 || (option == DhcpMessageType && at(datagram, 242) == DhcpDiscover));
    return r;
}

bool isCompleteAddress(const QString& text) {
    static const QRegularExpression quad(QRegularExpression::anchoredPattern(
        "((([01]?\\d{1,2})|(2[0-4]\\d)|(25[0-5]))\\.){3}(([01]?\\d{1,2})|(2[0-4]\\d)|(25[0-5]))"));
    return quad.match(text).hasMatch();
}

QByteArray reply(const QByteArray& request, const QString& address) {
    // Starting from a copy keeps the transaction id and hardware address, by which the controller
    // recognises its answer.
    QByteArray out = request;
    out[0] = 2;
    const QStringList parts = address.split('.');
    for (int i = 0; i < 4; ++i)
        out[16 + i] = char(i < parts.size() ? parts[i].toInt() : 0);
    // The request's options are zeroed, not cut off, so the answer keeps the request's length.
    for (int i = 240; i < out.size(); ++i)
        out[i] = 0;
    return out;
}

QString controllerAddress(const QString& address, int serverPort, int clientPort) {
    QString options;
    if (serverPort != 67)
        options += "-bootps " + QString::number(serverPort);
    if (clientPort != 68)
        options += " -bootpc " + QString::number(clientPort);
    options = options.trimmed();
    return (options.isEmpty() ? QString() : options + " ") + address + " -t 10000 -s";
}

QString suggestAddress(const QString& interfaceAddress, const std::function<bool(const QString&)>& taken) {
    if (!isCompleteAddress(interfaceAddress))
        return QString();
    QStringList parts = interfaceAddress.split('.');
    for (int tried = 0; tried < 256; ++tried) {
        parts.last() = QString::number((parts.last().toInt() + 1) % 256);
        const QString candidate = parts.join('.');
        if (!taken(candidate))
            return candidate;
    }
    return QString();
}

} // namespace bootp
