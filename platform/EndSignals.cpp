/*
 * Turns a termination signal into an ordinary call from the Qt event loop. OnSignal sends the
 * signal's number as one byte through the socket pair, and Read takes it out when the notifier
 * fires. Installing clears this shared state first, so a second install replaces the first.
 */
#include "EndSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int pipeEnds[2] = {-1, -1};
std::unique_ptr<QSocketNotifier> notifier;
std::function<void(int)> handler;

void OnSignal(int signal) {
    // The signal can land between a failed call and its look at errno, which write could
    // overwrite.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    // Async-signal-safe: one write; a full socket already holds an unread end request.
    [[maybe_unused]] const ssize_t n = ::write(pipeEnds[1], &byte, 1);
    errno = saved;
}

void Read() {
    unsigned char bytes[16];
    const ssize_t n = ::read(pipeEnds[0], bytes, sizeof bytes);
    if (n <= 0 || !handler)
        return;
    // Several signals before the loop came round end the program once.
    handler(bytes[0]);
}

} // namespace

bool InstallEndSignals(std::function<void(int)> onSignal) {
    RemoveEndSignals();
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipeEnds) != 0) {
        pipeEnds[0] = pipeEnds[1] = -1;
        return false;
    }
    handler = std::move(onSignal);
    notifier = std::make_unique<QSocketNotifier>(pipeEnds[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [] { Read(); });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        if (::sigaction(signal, &action, nullptr) != 0) {
            RemoveEndSignals();
            return false;
        }
    return true;
}

void RemoveEndSignals() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    // Without an open pair nothing is hooked here, so the signals' present actions stay. The reset
    // comes before the close, so that OnSignal is no longer called for a closed end.
    if (pipeEnds[0] >= 0)
        for (int signal : {SIGTERM, SIGINT, SIGHUP})
            ::sigaction(signal, &action, nullptr);
    notifier.reset();
    handler = nullptr;
    for (int& end : pipeEnds) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
}
