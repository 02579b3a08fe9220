// Ring-light replies: whatever the board answers to the colour question ("TC") is taken or
// refused without harm, and the colours it gave rotate and are sent back as one command line.
// The board is the far end of a pseudo-terminal served by a thread of this program.
#include "FuzzEngine.h"
#include "marking/engine/LedsRGB.h"

#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

struct Board {
    int master = -1;
    std::mutex lock;
    std::string colours; // the answer to "TC"
    std::thread thread;

    void serve() {
        std::string pending;
        for (;;) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0)
                continue;
            char buf[4096];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0)
                continue;
            pending.append(buf, size_t(n));
            std::lock_guard<std::mutex> guard(lock);
            size_t end;
            while ((end = pending.find("\r\n")) != std::string::npos) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 2);
                const std::string reply = line == "TSN"  ? std::string("TBX-16;")
                                          : line == "TC" ? colours
                                                         : "";
                for (size_t at = 0; at < reply.size();) {
                    const ssize_t w = ::write(master, reply.data() + at, reply.size() - at);
                    if (w <= 0)
                        break;
                    at += size_t(w);
                }
            }
        }
    }
};

Board* board = nullptr;
TLedsRGB* leds = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzEngineInit(argc, argv);
    TLedsRGB::ExchangeWaitMs = 0;
    TLedsRGB::ReplyTimeoutMs = 10000; // the board's thread may answer late on a busy host
    board = new Board;
    int slave = -1;
    char name[256] = {};
    termios raw{};
    cfmakeraw(&raw);
    FUZZ_CHECK(::openpty(&board->master, &slave, name, &raw, nullptr) == 0);
    board->thread = std::thread([] { board->serve(); });
    board->thread.detach();    // serves until the process ends
    leds = new TLedsRGB(true); // no port stored: not connected yet
    leds->connectTo(QString::fromLocal8Bit(name));
    FUZZ_CHECK(leds->IsConnected());
    ::close(slave);                // the port holds its own descriptor
    TLedsRGB::ReplyTimeoutMs = 20; // while fuzzing a late reply is only a refused one
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::lock_guard<std::mutex> guard(board->lock);
        board->colours.assign(reinterpret_cast<const char*>(data), size);
    }
    leds->LoadLedsColor();
    const qsizetype count = leds->GetLedsColor().size();
    leds->RotatePlus();
    leds->RotateMoins();
    leds->LiveRotate(3);
    leds->ChangeLedColor(0, 255, 128, 0);
    leds->ChangeLedColor(int(count) - 1, 1, 2, 3);
    FUZZ_CHECK(leds->GetLedsColor().size() == count);
    leds->ApplyLedsColor();
    return 0;
}
