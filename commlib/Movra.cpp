// The controller object: made by opening (MovraOpen.cpp) and closed again; command, message and
// interrupt operations.
#include "Movra.h"

#include "ErrorMessage.h"
#include "MovraPrivate.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

// Turns calls on the public object into work on its private part, which holds the devices,
// settings and buffers. Commands pass a check here and then go to transact(), and the destructor
// uses the same path to switch off what the session had set up. Commands and message reading hold
// one shared mutex, so text picked up outside a command lands in the message buffer without
// cutting into an exchange. Interrupt status takes another way: from the device itself, or from a
// ring counted by a semaphore, without that mutex.
void MovraPrivate::ensureApplication() {
    // Made only where needed (the serial port), so that a program that
    // creates its own application object afterwards still can.
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    if (!QCoreApplication::instance()) {
        // Static because QCoreApplication keeps a reference to argc for as long as it lives, which
        // is longer than this call.
        static int argc = 0;
        static char* argv[] = {nullptr};
        new QCoreApplication(argc, argv);
    }
}

Movra::Movra(const std::string& address) : Movra(address, std::string()) {}

Movra::Movra(const std::string& address, const std::string& document) : d(new MovraPrivate(this)) {
    try {
        d->open(address, document);
    } catch (...) {
        // When open() throws, the constructor has not completed and ~Movra() will not run, so the
        // private part is released here before the same error goes on to the caller.
        delete d;
        d = nullptr;
        throw;
    }
}

Movra::~Movra() {
    if (!d)
        return;
    if (!d->settings.silent) {
        // An exception must not leave a destructor, so a closing command that fails is dropped and
        // the next one is still tried.
        auto send = [this](const char* c) {
            try {
                command(c, "\r", ":", true);
            } catch (...) {
            }
        };
        if (d->dataSocket.isConnected()) {
            unsigned v = 0;
            const char letter = d->handleLetter;
            if (letter >= 'A' && letter <= 'H') {
                try {
                    // The port can come back as a negative 16-bit number; the cast restores it, so
                    // -15536 becomes 50000. A failed query leaves 0, which skips the data
                    // channel's shutdown below.
                    v = uint16_t(int(commandValue(std::string("MG_IH") + letter + "1")));
                } catch (...) {
                    v = 0;
                }
            }
            // The handle is closed only while the controller still reports this socket's own port
            // for it; otherwise the letter may by now belong to another connection.
            if (v != 0 && int(v) == d->dataSocket.localPort()) {
                d->dataSocket.write("IHS=>-1\r", 8);
                if (d->settings.interrupts)
                    send("EI,,-1");
                if (d->settings.records)
                    send("DR0");
            }
        }
        if (d->commandDevice)
            for (const std::string& c : d->commandDevice->closeDownCommands())
                send(c.c_str());
    }
    delete d;
}

std::string Movra::libraryVersion() {
    return "MovraTools 1.6.4.578";
}

std::string Movra::connection() {
    if (!d || d->connectionText.empty())
        return "No Controller";
    return d->connectionText;
}

Movra::DataRoute Movra::dataRoute() {
    if (!d || !d->commandDevice || !d->commandDevice->servedByHandle())
        return DataRoute::CommandChannel;
    const ConnectionSettings& s = d->settings;
    // The order of the tests matters: a session that asked for no data is reported as such before
    // the socket's state is looked at.
    if (s.silent || !(s.interrupts || s.messages || s.records))
        return DataRoute::NotAsked;
    if (!d->dataSocket.isConnected())
        return DataRoute::PortClosed;
    if (d->handleLetter >= 'A' && d->handleLetter <= 'H')
        return DataRoute::Handle;
    return d->handleLetter == 'I' ? DataRoute::NoHandle : DataRoute::Unknown;
}

std::string Movra::command(const std::string& command, const std::string& terminator, const std::string& ack,
                           bool trim) {
    // Matches at the start of the line or after a semicolon, but not when the word begins an
    // assignment: "MG 1;UL" is refused, "EDGE=5" passes.
    static const QRegularExpression refused("(^|;)\\s*(DL|UL|ED|QD)(?!\\w*\\s*=)");
    static const QRegularExpression listing("^\\s*LS(?!\\w*\\s*=)");
    QMutexLocker lock(d->mutex);
    auto contains = [&command](const char* s) { return command.find(s) != std::string::npos; };
    auto qc = [&command] { return QString::fromLatin1(command.data(), qsizetype(command.size())); };
    if (terminator == "\r" && (contains("DL") || contains("UL") || contains("ED") || contains("QD")) &&
        refused.match(qc()).hasMatch())
        throw movraerr::commandRefused;
    if (ack == "$")
        return d->transact(command, terminator, -2, "$", trim, "");
    // A listing is awaited up to a colon that follows CR LF, so a colon within a listed line does
    // not count as its end. "LSX=3" is an assignment and keeps the caller's ack.
    const std::string a = contains("LS") && listing.match(qc()).hasMatch() ? std::string("\r\n:") : ack;
    return d->transact(command, terminator, -2, a, trim, "");
}

// Text that does not start with a number gives 0; errors from command() pass through to the
// caller.
double Movra::commandValue(const std::string& c) {
    return std::atof(command(c, "\r", ":", true).c_str());
}

std::string Movra::message(int timeout) {
    QMutexLocker lock(d->mutex);
    MovraPrivate& p = *d;
    auto finish = [&p] {
        const std::string text = p.takeMessage();
        if (!text.empty())
            p.debugLog("(" + MovraPrivate::timeStamp() + ") " + text);
        return text;
    };
    // Text already buffered is returned at once, without reading the channel.
    if (p.messageCount > 0)
        return finish();

    MovraDevice* dev = p.commandDevice;
    const bool polled = dev->pollsMessages();
    QElapsedTimer timer;
    timer.start();
    bool marked = false;
    bool lost = dev->closed();
    char buf[512];
    // No command is in flight: the channel is read. Only message text is taken; reply bytes (a
    // late, split or duplicated reply) are kept for the next exchange, which discards them.
    auto readOnce = [&] {
        if (lost)
            return;
        const long n = dev->read(buf, sizeof buf);
        // A negative read alone is not taken as a lost connection; the device must also report
        // itself closed.
        if (n < 0 && dev->closed()) {
            lost = true;
        } else if (n > 0) {
            dev->askForMore(timeout);
            p.takeStrayBytes(buf, n);
        }
    };
    // A wait on the reader thread's text, in slices, so that a connection that closes meanwhile
    // ends it at once.
    auto waitForText = [&] {
        // With a timeout of 250 ms the waits are at most 100, 100 and 50 ms. A negative timeout
        // sets no limit here.
        constexpr qint64 slice = 100;
        while (p.messageCount == 0 && !lost) {
            qint64 wait = slice;
            if (timeout > 0) {
                const qint64 left = timeout - timer.elapsed();
                if (left <= 0)
                    return;
                wait = std::min(wait, left);
            }
            // The wait releases the mutex while it sleeps, which lets the reader thread store its
            // text.
            if (p.messageArrived.wait(p.mutex, QDeadlineTimer(wait)))
                return;
            // Readable also when the controller has closed the connection: the read tells.
            if (dev->waitForReadyRead(0))
                return;
        }
    };
    // Makes at least one pass even when text is already there; the line-completion loop below
    // relies on that to fetch the rest. Only a positive timeout repeats passes, so zero or
    // negative can end with empty text.
    auto gather = [&] {
        do {
            if (!polled) {
                dev->waitForReadyRead(0);
                readOnce(); // also notices a connection the controller has closed
                if (p.messageCount == 0 && timeout != 0 && !lost) {
                    waitForText();
                    dev->waitForReadyRead(0);
                    readOnce();
                }
            } else {
                if (timeout != 0 && !lost)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                readOnce();
            }
            if (timeout > 0 && timer.elapsed() > timeout)
                marked = true;
        } while (p.messageCount == 0 && timeout > 0 && !marked && !lost);
    };
    gather();
    // Text that arrived before the connection closed is still returned, and a call with timeout 0
    // gets an empty string instead of an error.
    if (p.messageCount == 0 && lost && timeout != 0)
        throw movraerr::connectionClosed("1030", "Movra::message()", "read MG");
    if (p.messageCount == 0 && marked)
        throw movraerr::messageTimeout(timeout);
    // A polled message is read up to the end of its line.
    while (polled && timeout != 0 && !marked && !lost && p.messageCount > 0 &&
           p.MessageBuffer[p.messageCount - 1] != '\n')
        gather();
    return finish();
}

int Movra::interrupt(int timeout) {
    MovraDevice* dev = d->commandDevice;
    switch (dev->interruptsAndRecords()) {
    case MovraDevice::Delivery::None:
        throw movraerr::interruptRs232;
    case MovraDevice::Delivery::Device: {
        unsigned char status = 0;
        if (dev->readStatus(&status, timeout))
            return status;
        // Without a positive timeout, no status is reported as 0 rather than thrown.
        if (timeout > 0)
            throw movraerr::interruptTimeout(timeout);
        return 0;
    }
    case MovraDevice::Delivery::DataChannel:
        break;
    }
    // Each permit stands for one status in the ring, so a successful acquire means the tail slot
    // is filled. A negative timeout waits without limit.
    if (d->interruptSemaphore.tryAcquire(1, timeout < 0 ? -1 : timeout)) {
        const uint8_t tail = d->interruptTail.load(std::memory_order_acquire);
        const int status = d->InterruptRing[tail];
        // The tail moves on only after the slot has been copied, and wraps from RingSize - 1 to 0;
        // the release order keeps the read ahead of the slot's reuse.
        d->interruptTail.store(uint8_t((tail + 1) % MovraPrivate::RingSize), std::memory_order_release);
        return status;
    }
    if (timeout == 0)
        return 0;
    throw movraerr::interruptTimeout(timeout);
}

std::string Movra::trailNote() const {
    return d ? d->trailNote : std::string();
}
