// Address requests of unconfigured controllers: any datagram is read without harm, and the
// answer to a readable request is a datagram of the request's size that carries the address.
#include "FuzzCheck.h"
#include "commlib/dialogs/BootpRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray datagram(reinterpret_cast<const char*>(data), qsizetype(size));
    const bootp::Request r = bootp::read(datagram);
    if (!r.readable)
        return 0;
    FUZZ_CHECK(datagram.size() >= bootp::MinimumSize);
    const QByteArray answer = bootp::reply(datagram, QStringLiteral("192.168.1.17"));
    FUZZ_CHECK(answer.size() == datagram.size());
    FUZZ_CHECK(answer.at(0) == 2 && quint8(answer.at(16)) == 192 && quint8(answer.at(19)) == 17);
    (void)bootp::modelText(data[0], size > 1 ? data[1] : 0);
    (void)bootp::isCompleteAddress(QString::fromLatin1(datagram.left(40)));
    return 0;
}
