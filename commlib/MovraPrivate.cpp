#include "MovraPrivate.h"

#include <QMutexLocker>
#include <QTime>

#include <cstring>

namespace {

std::atomic<MovraProgress::Factory> g_progressFactory{nullptr};

// The total length of a data record's frame at p (a top-bit byte, any byte, the total length as
// 16 bits) that lies whole within the `left` bytes, whatever its layout; 0 when p holds none. Text
// never carries the zero to two in the length's high byte.
size_t otherRecordLength(const unsigned char* p, size_t left) {
    if (left < 4 || !(p[0] & 0x80))
        return 0;
    const size_t total = size_t(p[2]) | size_t(p[3]) << 8;
    return total > 4 && total <= size_t(MovraPrivate::SlotSize) + 4 && total <= left ? total : 0;
}

} // namespace

// ---------------------------------------------------------------- hooks

void MovraProgress::setFactory(Factory factory) {
    g_progressFactory = factory;
}

MovraProgress* MovraProgress::create() {
    const Factory f = g_progressFactory;
    MovraProgress* p = f ? f() : nullptr;
    return p ? p : new MovraProgress;
}

// ---------------------------------------------------------------- life

MovraPrivate::MovraPrivate(Movra* owner) : owner(owner), mutex(new QMutex), thread(this) {}

MovraPrivate::~MovraPrivate() {
    thread.stop = true;
    dataSocket.wake();
    if (thread.isRunning() && !thread.wait(1000))
        thread.wait();
    thread.ended.joined();
    delete progressDialog;
    if (commandDevice)
        commandDevice->close();
    delete commandDevice;
    delete mutex;
    if (debugFile && debugFileOwned)
        std::fclose(debugFile);
    dataSocket.close();
}

EthernetThread::~EthernetThread() {
    stop = true;
    if (isRunning() && !wait(1000))
        wait(); // run() looks at stop at least every 500 ms
    ended.joined();
}

void EthernetThread::run() {
    const ThreadEnd::Mark leaving(ended);
    while (!stop) {
        if (!owner->dataSocket.waitForReadyRead(500))
            continue;
        const std::string block = owner->dataSocket.readAll();
        if (!block.empty())
            owner->acceptDatagrams(block.data(), block.size());
    }
}

// ---------------------------------------------------------------- trail and buffers

std::string MovraPrivate::timeStamp() {
    return QTime::currentTime().toString("hh:mm:ss:zzz").toStdString();
}

void MovraPrivate::debugLog(const std::string& text) {
    if (!debugFile)
        return;
    std::fwrite(text.data(), 1, text.size(), debugFile);
    std::fflush(debugFile);
}

void MovraPrivate::appendMessage(const char* data, size_t size) {
    for (size_t i = 0; i < size && messageCount < MessageBufferSize - 1; ++i)
        MessageBuffer[messageCount++] = char(data[i] & 0x7F);
}

std::string MovraPrivate::takeMessage() {
    const std::string text(MessageBuffer, strnlen(MessageBuffer, messageCount));
    std::memset(MessageBuffer, 0, messageCount);
    messageCount = 0;
    return text;
}

void MovraPrivate::acceptDatagrams(const char* data, size_t size) {
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    std::string text;
    const int length = recordLength;
    const size_t total = size_t(length) + 4;
    // Only a known layout that fits a slot makes records; anything else is text.
    const bool records = length >= 1 && length <= SlotSize;
    size_t n = 0;
    while (n < size) {
        if (records && size - n >= total && (p[n] & 0x80) && p[n + 2] == (total & 0xFF) &&
            p[n + 3] == ((total >> 8) & 0xFF)) {
            const uint8_t head = recordHead.load(std::memory_order_relaxed);
            const uint8_t next = uint8_t((head + 1) % RingSize);
            if (next != recordTail.load(std::memory_order_acquire)) {
                std::memcpy(RecordRing[head], p + n + 4, size_t(length));
                recordHead.store(next, std::memory_order_release);
                recordSemaphore.release();
            }
            n += total;
        } else if (size_t framed = otherRecordLength(p + n, size - n); framed > 0) {
            // A record of a layout other than the one known (none while identification runs, as
            // after a firmware download with the record stream still on): its bytes are no text.
            n += framed;
        } else if (p[n] == 0x01) {
            ++n;
            while (n < size && (p[n] & 0x80)) {
                const uint8_t head = interruptHead.load(std::memory_order_relaxed);
                const uint8_t next = uint8_t((head + 1) % RingSize);
                if (next != interruptTail.load(std::memory_order_acquire)) {
                    InterruptRing[head] = p[n];
                    interruptHead.store(next, std::memory_order_release);
                    interruptSemaphore.release();
                }
                ++n;
            }
            if (n < size)
                ++n; // the byte that ends the run is no data
        } else {
            text += char(p[n] & 0x7F);
            ++n;
        }
    }
    if (!text.empty()) {
        QMutexLocker lock(mutex);
        appendMessage(text.data(), text.size());
        messageArrived.wakeAll();
    }
}

// The consumer takes what the semaphore counts, so count and tail stay in step with the producer.
void MovraPrivate::emptyRecordRing() {
    const int n = recordSemaphore.available();
    if (n > 0 && recordSemaphore.tryAcquire(n))
        recordTail.store(uint8_t((recordTail.load() + n) % RingSize), std::memory_order_release);
}

void MovraPrivate::emptyInterruptRing() {
    const int n = interruptSemaphore.available();
    if (n > 0 && interruptSemaphore.tryAcquire(n))
        interruptTail.store(uint8_t((interruptTail.load() + n) % RingSize), std::memory_order_release);
}

void MovraPrivate::rescaleVelocities(double sampleTime) {
    for (char c = 'A'; c <= 'H'; ++c) {
        auto it = SourceTable.find(std::string("_TV") + c);
        if (it != SourceTable.end())
            it->second.Scale = sampleTime / 1000.0 * 64.0;
    }
}
