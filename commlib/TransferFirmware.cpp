// Movra::firmwareDownloadFile.
#include "ErrorMessage.h"
#include "MovraPrivate.h"
#include "Transfer.h"

#include <QMutexLocker>

#include <cstdlib>

namespace {

// The pair the controller expects in front of an image, in both forms.
constexpr unsigned guardHigh = 0x5A3C;
constexpr unsigned guardLow = 0xC3A5;
constexpr char monitorGuardLetter = 'U';

// Fills the digits from the right, one nibble per step, so the result has four digits with leading
// zeros: 0x5A3C gives C, 3, A, 5 from the back, hence "5A3C".
std::string hex4(unsigned v) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s(4, '0');
    for (int i = 3; i >= 0; --i, v >>= 4)
        s[i] = digits[v & 0xF];
    return s;
}

} // namespace

void Movra::firmwareDownloadFile(const std::string& file) {
    // The DH setting is read before the load, since it decides whether DH0 is sent afterwards. A
    // failed query leaves -1, which skips that step.
    int dh = -1;
    try {
        QMutexLocker lock(d->mutex);
        dh = std::atoi(d->transact("DH?", "\r", -2, ":", true, "").c_str());
    } catch (const std::string&) {
        dh = -1;
    }

    const std::string image =
        transfer::readRegularFileOrThrow(file, movraerr::firmwareFileOpen, movraerr::firmwareFileRefused);

    {
        QMutexLocker lock(d->mutex);
        const int longTimeout = d->settings.longTimeout_ms;
        // Through the monitor the replies end with ">" until the guard is sent; the image's own
        // reply ends with ":". The guard line reads "U5A3C,C3A5" and the image follows it in the
        // same transaction.
        if (d->commandDevice->firmwareThroughMonitor()) {
            d->transact("\x0f\x13\r", "", longTimeout, ">", true, "");
            try {
                d->transact("\r", "", longTimeout, ">", true, "");
            } catch (const std::string&) {
            }
            d->transact("EO0\r", "", longTimeout, ">", true, "");
            const std::string guard =
                std::string(1, monitorGuardLetter) + hex4(guardHigh) + "," + hex4(guardLow) + "\r";
            d->transact(guard, image, longTimeout, ":", true, file);
        } else {
            // Sent without an image first, to learn whether this connection takes the command at
            // all. Only the unrecognized-command answer stops the load; other errors are ignored
            // here.
            try {
                d->transact("\x06\x05", "\r", -2, ":", true, "");
            } catch (const std::string& error) {
                if (error.find("1 Unrecognized command") != std::string::npos)
                    throw movraerr::firmwareOverEthernet;
            }
            // Here each half carries a "$": "$5A3C,$C3A5" after the two control bytes.
            const std::string guard = "\x06\x05$" + hex4(guardHigh) + ",$" + hex4(guardLow) + "\r";
            d->transact(guard, image, longTimeout, ":", true, file);
            if (dh == 0) {
                // DH0 must come before BN. Each has its own try, so a failure of either neither
                // skips the other nor fails a load that is already done.
                for (const char* cmd : {"DH0\r", "BN\r"}) {
                    try {
                        d->transact(cmd, "", 1000, ":", true, "");
                    } catch (const std::string&) {
                    }
                }
            }
        }
    }

    // Called after the block above has released the mutex.
    d->buildSources();
}
