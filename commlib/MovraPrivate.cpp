#include "MovraPrivate.h"
#include "TextUtil.h"

#include "ErrorMessage.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringList>
#include <QTime>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>

namespace {

constexpr size_t MaxReply = MovraPrivate::MaxReply;

const QRegularExpression& resetPattern() {
    static const QRegularExpression re("(^|;)\\s*(RS|\\x12\\x13)\\s*$");
    return re;
}
const QRegularExpression& burnPattern() {
    static const QRegularExpression re("(^|;)\\s*(BP|BV|BX|BZ)");
    return re;
}
const QRegularExpression& listingPattern() {
    static const QRegularExpression re("^\\s*(LS|UL)(?!\\w*\\s*=)");
    return re;
}

QString latin1(const std::string& s) {
    return QString::fromLatin1(s.data(), qsizetype(s.size()));
}

void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

using movratext::isSpace;
using movratext::trimmed;

std::string upToZero(const std::string& s) {
    const size_t z = s.find('\0');
    return z == std::string::npos ? s : s.substr(0, z);
}

// A runaway reply is quoted only this far in an error text.
constexpr size_t MaxQuotedReply = 1024;

std::string quotedReply(const std::string& reply) {
    if (reply.size() <= MaxQuotedReply)
        return movraerr::shownBytes(reply);
    return movraerr::shownBytes(reply.substr(0, MaxQuotedReply)) + "\n... (" +
           std::to_string(reply.size() - MaxQuotedReply) + " more bytes not shown)";
}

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

// ---------------------------------------------------------------- late replies

ReplyScan::ReplyScan(std::string ack, bool listing, size_t commands, bool lineStarts)
    : m_ack(std::move(ack)), m_listing(listing), m_commands(commands),
      m_lineStarts(lineStarts && m_ack == ":") {}

size_t ReplyScan::take(const char* data, size_t size) {
    if (!m_lineStarts) {
        const size_t a = m_ack.size();
        for (size_t i = 0; i < size; ++i) {
            m_text += data[i];
            // Counted left to right without overlap.
            if (a > 0 && m_text.size() >= m_lastAckEnd + a &&
                m_text.compare(m_text.size() - a, a, m_ack) == 0) {
                ++m_acks;
                m_lastAckEnd = m_text.size();
            }
        }
        judge();
        return size;
    }
    const size_t needed = std::max<size_t>(1, m_commands);
    for (size_t i = 0; i < size; ++i) {
        const char c = data[i];
        const bool afterLineEnd = !m_text.empty() && (m_text.back() == '\r' || m_text.back() == '\n');
        const bool lineStart = m_text.empty() || m_afterAck || afterLineEnd;
        m_text += c;
        m_afterAck = false;
        m_pending = false; // more came behind a pending ":": it was text
        if (c == '?' && (m_text.size() == 1 || (lineStart && !m_listing))) {
            m_end = End::Error;
            m_owesMore = afterLineEnd;
            return i + 1;
        }
        if (c == '>' && lineStart && !m_listing) {
            m_end = End::Monitor;
            m_owesMore = afterLineEnd;
            return i + 1;
        }
        if (c != ':')
            continue;
        if (!lineStart) {
            m_pending = m_acks + 1 >= needed;
            continue;
        }
        if (!m_foreign.empty() && m_text.find(m_foreign, m_answerStart) != std::string::npos) {
            // Not this line's answer: dropped, and the line's answers go on where it started.
            m_dropped += m_text.substr(m_answerStart);
            m_text.erase(m_answerStart);
            m_afterAck = m_answerStart > 0;
            continue;
        }
        ++m_acks;
        m_afterAck = true;
        m_answerStart = m_text.size();
        if (m_acks >= needed) {
            m_end = End::Done;
            return i + 1;
        }
    }
    m_end = End::Open;
    return size;
}

void ReplyScan::closePending() {
    if (!m_pending)
        return;
    m_pending = false;
    ++m_acks;
    m_answerStart = m_text.size();
    m_end = End::Done;
}

std::vector<std::string> ReplyScan::commandsOf(const std::string& line) {
    std::vector<std::string> parts(1);
    bool quoted = false;
    for (const char c : line) {
        if (c == '"')
            quoted = !quoted;
        if (c == ';' && !quoted)
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

void ReplyScan::judge() {
    if (m_text.empty()) {
        m_end = m_ack.empty() ? End::Done : End::Open;
    } else if ((m_text.back() == '?' && !m_listing) || m_text.front() == '?') {
        m_end = End::Error;
    } else if (m_text.back() == '>' && m_ack != ">" && !m_listing) {
        m_end = End::Monitor;
    } else {
        const bool endsWithAck = m_text.size() >= m_ack.size() &&
                                 m_text.compare(m_text.size() - m_ack.size(), m_ack.size(), m_ack) == 0;
        m_end = endsWithAck && (m_ack.empty() || m_acks >= m_commands) ? End::Done : End::Open;
    }
}

MovraPrivate::OwedReply MovraPrivate::strayReply(int timeout) {
    OwedReply o;
    o.pending = true;
    o.timeout = timeout;
    o.reply = ReplyScan(":", false, 1, true);
    o.stray = true;
    return o;
}

// The protocol is strictly ordered, so a reply that comes after its exchange timed out arrives
// ahead of the reply to the next command. Nothing in its bytes tells for certain where it ends
// (listings, texts holding ":", records), so where the library may speak, a fresh marker command
// goes out first, whose answer no other reply can hold, and everything up to that answer is
// discarded: once it has come, nothing earlier can follow. The same holds for reply bytes that came
// while no command was in flight (a duplicated datagram, the rest of a reply cut by an error or a
// prompt): they are found before the command goes out. The monitor answers the marker with its
// prompt alone; a ">" is taken as that answer only while the controller is known to be in its
// monitor (a ">" inside a late listing or text is not), and a prompt that ends a settle's whole
// wait makes it known for the next one. The wait is one timeout at most; a stream that has not
// settled by then stays unsettled, the command is not sent (false), and the next command tries
// with a fresh marker.
// Where the library must not speak (a silent connection, inside a firmware download, a monitor
// exchange), the owed reply is read to the end the timed-out exchange's own rules give it (a
// record by its header and length); on a silent connection the next command waits for it too,
// while the firmware image and the monitor go out after one timeout all the same, and the owed
// reply's end is then read ahead of their own reply (its acknowledgement is never theirs).
// A "$" command takes whatever comes as its answer: it goes out at once and the owed reply stays
// owed for the next command.
bool MovraPrivate::settleOwedReply(int t, const std::string& ack, bool mayMark) {
    MovraDevice* dev = commandDevice;
    char buf[512];
    if (!owed.pending) {
        // Bytes already waiting are no reply of the command about to go out.
        for (long n; (n = dev->read(buf, sizeof buf)) > 0;)
            takeStrayBytes(buf, n);
        if (!owed.pending)
            return true;
    }
    auto readSome = [&](int waitMs) {
        dev->waitForReadyRead(waitMs);
        const long n = dev->read(buf, sizeof buf);
        if (n > 0)
            takeLateBytes(buf, n);
        return n;
    };
    auto trail = [&](const std::string& text) {
        if (!text.empty())
            debugLog("(" + timeStamp() + ") late reply discarded: " + text + "\n");
    };
    auto settled = [&] {
        trail(held);
        held.clear();
        owed = OwedReply{};
        lateRecord = LateRecord{};
        return true;
    };

    // One timeout: the shorter of the two exchanges' (a long firmware or burn timeout on one side
    // does not hold the other back).
    int budget = t < 0 ? owed.timeout : owed.timeout < 0 ? t : std::min(t, owed.timeout);
    if (budget < 0) // neither exchange has a timeout (a runaway reply ended the first)
        budget = owner->timeout_ms >= 0 ? owner->timeout_ms : 1000;
    QElapsedTimer clock;
    clock.start();
    auto expired = [&] { return clock.elapsed() > budget; };
    auto left = [&] { return int(std::max<qint64>(0, budget - clock.elapsed()) + 1); };

    if (ack == "$") {
        // Whatever comes until the timeout is the answer anyway; what is owed stays owed.
        while (readSome(0) > 0) {
        }
        trail(held);
        held.clear();
        return true;
    }

    const bool monitorLine = owed.reply.ack() == ">";
    if (!mayMark || monitorLine || settings.silent) {
        // Without a word of our own: the late reply ends where the timed-out exchange's rules end it.
        bool ended = false;
        if (!owed.shaped) {
            if (lateRecord.active) {
                // A record: its header and length, then its acknowledgement.
                while (!(ended = !lateRecord.active && held.find(':') != std::string::npos) && !expired() &&
                       !dev->closed())
                    readSome(left());
            } else {
                while (readSome(0) > 0) {
                }
                ended = true; // a runaway reply: what is there
            }
        } else {
            for (;;) {
                trail(held);
                const size_t used = owed.reply.take(held.data(), held.size());
                if (owed.reply.end() != ReplyScan::End::Open) {
                    // Bytes behind its end belong to no exchange either.
                    held.erase(0, used);
                    if (held.empty()) {
                        ended = true;
                        break;
                    }
                    const OwedReply next = strayReply(owed.timeout);
                    owed = next;
                    continue;
                }
                held.clear();
                if (expired() || dev->closed() || owed.reply.text().size() > MaxReply)
                    break;
                readSome(left());
            }
        }
        if (ended || owed.stray || !owed.shaped)
            return settled();
        trail(held);
        held.clear();
        // The firmware image and a monitor line go out after one timeout all the same; the owed
        // reply's end is read ahead of theirs.
        return !mayMark || monitorLine;
    }

    if (markerPrefix.empty())
        markerPrefix = "SYNC" + std::to_string(QRandomGenerator::global()->bounded(100000u, 999999u)) + "N";
    const std::string marker = markerPrefix + std::to_string(++syncCount);
    const std::string line = "MG \"" + marker + "\"\r";
    debugLog("(" + timeStamp() + ") " + line + "\n");
    for (size_t off = 0; off < line.size();) {
        const long n = dev->write(line.data() + off, long(line.size() - off));
        if (n > 0) {
            off += size_t(n);
            dev->waitForBytesWritten(left());
        } else if (expired() || (n < 0 && dev->closed())) {
            trail(held);
            held.clear();
            return false;
        } else {
            sleepMs(1);
        }
    }
    // Only bytes that came since the last look are searched: a late reply may be megabytes long.
    // held may start with bytes that came before the marker went out.
    const size_t sent = held.size();
    size_t scanned = 0;
    size_t markerAt = std::string::npos;
    auto atPrompt = [&] {
        // The monitor's prompt: where a line starts, among what came since the marker went out.
        const size_t at = held.size() - 1;
        return at == sent || (at > 0 && (held[at - 1] == '\r' || held[at - 1] == '\n'));
    };
    for (;;) {
        if (markerAt == std::string::npos) {
            markerAt = held.find(marker, scanned >= marker.size() ? scanned - marker.size() + 1 : 0);
            scanned = markerAt == std::string::npos ? held.size() : markerAt + marker.size();
        }
        if (markerAt != std::string::npos) {
            const size_t colon = held.find(':', scanned);
            if (colon != std::string::npos) {
                trail(held.substr(0, markerAt));
                held.erase(0, colon + 1);
                inMonitor = false;
                return settled();
            }
            scanned = held.size();
        }
        if (expired() || held.size() > MaxReply || dev->closed()) {
            // A prompt that answered the marker and nothing else: the controller is in its monitor,
            // and the next settle takes its prompt as the marker's answer.
            if (markerAt == std::string::npos && held.size() > sent && held.back() == '>' && atPrompt())
                inMonitor = true;
            trail(held);
            held.clear();
            return false;
        }
        if (inMonitor && markerAt == std::string::npos && held.size() > sent && held.back() == '>') {
            // The monitor's prompt answers the marker; a reply cut after a ">" goes on at once.
            if (readSome(std::min(left(), 50)) <= 0 && !held.empty() && held.back() == '>')
                return settled();
            continue;
        }
        readSome(left());
    }
}

void MovraPrivate::takeLateBytes(const char* data, long size) {
    for (long i = 0; i < size; ++i) {
        const auto b = static_cast<unsigned char>(data[i]);
        if (lateRecord.active) {
            if (lateRecord.counting) {
                if (lateRecord.left <= 1)
                    lateRecord = LateRecord{};
                else
                    --lateRecord.left;
                continue;
            }
            if (!lateRecord.header.empty() || (b & 0xE8) == 0x80) {
                lateRecord.header += char(b);
                if (lateRecord.header.size() == 4) {
                    // The record's own length, unless it is none a record can have.
                    size_t total = size_t(static_cast<unsigned char>(lateRecord.header[2])) |
                                   size_t(static_cast<unsigned char>(lateRecord.header[3])) << 8;
                    if (total <= 4 || total > size_t(SlotSize) + 4)
                        total = size_t(std::max(0, recordLength.load())) + 4;
                    lateRecord.left = total - 4;
                    lateRecord.counting = true;
                    if (lateRecord.left == 0)
                        lateRecord = LateRecord{};
                }
                continue;
            }
        }
        if (b & 0x80)
            appendMessage(data + i, 1);
        else
            held += char(b);
    }
}

void MovraPrivate::takeStrayBytes(const char* data, long size) {
    if (size <= 0)
        return;
    if (owed.pending) {
        takeLateBytes(data, size);
        return;
    }
    if (isMarkerDatagram(data, size)) {
        debugLog("(" + timeStamp() + ") late reply discarded: " + std::string(data, size_t(size)) + "\n");
        return;
    }
    // Message text without its top bit is text; while it carries the top bit, plain bytes are reply.
    // The answer to one of the library's own markers is never text.
    const bool marker = !markerPrefix.empty() &&
                        std::string_view(data, size_t(size)).find(markerPrefix) != std::string_view::npos;
    const bool reply = marker || (!plainBytesAreText() && std::any_of(data, data + size, [](char c) {
                           return !(static_cast<unsigned char>(c) & 0x80) && c != '\r' && c != '\n';
                       }));
    if (!reply) {
        appendMessage(data, size_t(size));
        return;
    }
    owed = strayReply(owner->timeout_ms);
    held.clear();
    lateRecord = LateRecord{};
    takeLateBytes(data, size);
}

bool MovraPrivate::plainBytesAreText() const {
    return commandDevice->pollsMessages() || topBitText != TopBitText::On;
}

MovraPrivate::TopBitText MovraPrivate::topBitTextAfter(const std::string& command, TopBitText before) {
    if (command.find("CW") == std::string::npos)
        return before;
    if (command.compare(0, 3, "DL\r") == 0)
        return TopBitText::Unknown; // a program that sets it when it runs
    TopBitText after = before;
    for (const std::string& part : ReplyScan::commandsOf(command)) {
        const std::string c = trimmed(part);
        if (c.compare(0, 2, "CW") != 0)
            continue;
        std::string mode = c.substr(2);
        const auto letter = [](char x) { return std::isalpha(static_cast<unsigned char>(x)) || x == '_'; };
        if ((!mode.empty() && letter(mode[0])) || mode.find('=') != std::string::npos)
            continue; // a variable of that name
        mode = trimmed(mode.substr(0, mode.find(',')));
        if (mode.empty() || mode == "?")
            continue; // the mode is left as it is, or asked
        const bool number = std::all_of(mode.begin(), mode.end(),
                                        [](char x) { return std::isdigit(static_cast<unsigned char>(x)); });
        after = !number ? TopBitText::Unknown : mode == "1" ? TopBitText::On : TopBitText::Off;
    }
    return after;
}

bool MovraPrivate::isMarkerDatagram(const char* data, long size) const {
    return size > 0 && !markerPrefix.empty() && commandDevice && commandDevice->readsDatagrams() &&
           std::string_view(data, size_t(size)).find(markerPrefix) != std::string_view::npos;
}

// ---------------------------------------------------------------- the exchange

// One exchange, step by step: its timeout, the settling of what an earlier exchange still owes,
// the write, the read, and the set-up that a reset needs. What differs between transports is
// asked of the command device (MovraDevice).
std::string MovraPrivate::transact(const std::string& command, const std::string& terminator, int timeout,
                                   const std::string& ack, bool trim, const std::string& firmwareFile) {
    const std::string W = command + terminator;
    if (W.empty()) {
        setUpAfterReset();
        return {};
    }
    bool resets = false;
    const int t = exchangeTimeout(W, timeout, resets);
    MovraDevice* dev = commandDevice;
    if (dev->closed())
        throw movraerr::connectionClosed("1010", movraerr::commandCall(command), "write");
    const bool settled = settleOwedReply(t, ack, firmwareFile.empty());
    if (dev->closed())
        throw movraerr::connectionClosed("1011", movraerr::commandCall(command), "read " + ack + " response");
    if (!settled)
        throw movraerr::commandNotSent(command);
    if (debugFile)
        debugLog("(" + timeStamp() + ") " + W + "\n");

    // A line that changes the data-adjustment mode: unknown until the controller has taken it.
    const TopBitText mode =
        !firmwareFile.empty() || resets ? TopBitText::Unknown : topBitTextAfter(command, topBitText);
    if (mode != topBitText)
        topBitText = TopBitText::Unknown;
    writeLine(command, terminator, t, firmwareFile);
    std::string reply = readReply(command, terminator, t, ack);
    topBitText = mode;
    debugLog(upToZero(reply));
    if (trim && !reply.empty()) {
        reply.back() = ' ';
        reply = trimmed(reply);
    }
    if (const int sampleTime = sampleTimeSet(command); sampleTime > 0)
        rescaleVelocities(sampleTime);
    if (resets)
        setUpAfterReset();
    return upToZero(reply);
}

// A "TM n" anywhere in the line changes the sample time once the exchange succeeds; the last
// one counts. 0 when the line sets none.
int MovraPrivate::sampleTimeSet(const std::string& command) {
    if (command.find("TM") == std::string::npos)
        return 0;
    bool pending = false;
    int sampleTime = 0;
    for (const std::string& text : ReplyScan::commandsOf(command)) {
        const QString p = latin1(text).simplified();
        if (p.startsWith("TM")) {
            bool ok = false;
            sampleTime = p.mid(2).toInt(&ok, 10);
            pending = ok;
        }
    }
    return pending ? sampleTime : 0;
}

int MovraPrivate::exchangeTimeout(const std::string& line, int timeout, bool& resets) const {
    resets = false;
    if (timeout != -2)
        return timeout;
    // Cheap substring tests first: most commands need none of the expressions.
    auto contains = [&line](const char* s) { return line.find(s) != std::string::npos; };
    if ((contains("RS") || contains("\x12\x13")) && resetPattern().match(latin1(line)).hasMatch()) {
        resets = true;
        return settings.longTimeout_ms;
    }
    if (contains("B") && burnPattern().match(latin1(line)).hasMatch())
        return settings.longTimeout_ms;
    return owner->timeout_ms;
}

void MovraPrivate::writeLine(const std::string& command, const std::string& terminator, int t,
                             const std::string& firmwareFile) {
    MovraDevice* dev = commandDevice;
    const std::string W = command + terminator;
    bool download = W.compare(0, 3, "DL\r") == 0;
    QElapsedTimer timer;
    auto expired = [&] { return t >= 0 && timer.elapsed() > t; };
    auto remaining = [&]() -> int { return t < 0 ? -1 : int(std::max<qint64>(0, t - timer.elapsed()) + 1); };
    size_t off = 0;
    auto writeTimeout = [&] {
        if (progressDialog)
            progressDialog->reset();
        if (off > 0 && !settings.silent && firmwareFile.empty()) {
            // Part of the line is with the controller: whatever it makes of it comes ahead of the
            // next command's reply.
            owed = strayReply(t);
            owed.stray = false;
            held.clear();
            lateRecord = LateRecord{};
        }
        if (dev->closed())
            throw movraerr::connectionClosed("1010", movraerr::commandCall(command), "write");
        throw movraerr::commandWriteTimeout(command, t);
    };

    const bool firmware = !firmwareFile.empty();
    // The controller acknowledges an image only once it has all of it: what comes before its last
    // bytes go out is the owed reply's, never the image's acknowledgement; an owed reply that has
    // not come by then is taken as never coming.
    auto ownedByEarlier = [&] {
        if (!firmware || !owed.pending)
            return;
        char buf[512];
        for (long n; (n = dev->read(buf, sizeof buf)) > 0;)
            takeLateBytes(buf, n);
        if (!held.empty())
            debugLog("(" + timeStamp() + ") late reply discarded: " + held + "\n");
        held.clear();
    };

    timer.start();
    bool first = true;
    while (off < W.size()) {
        if (!first)
            dev->pauseBetweenChunks(firmware);
        long written = 0;
        if (first && firmware) {
            // Firmware: the guard command whole, then the first 180 bytes of the image.
            progressDialog->setLabelText("Downloading firmware from " + firmwareFile + " to " +
                                         owner->connection());
            progressDialog->setMaximum(long(W.size()));
            progressDialog->setValue(1);
            auto writeAll = [&](const char* data, size_t size) {
                size_t done = 0;
                while (done < size) {
                    const long n = dev->write(data + done, long(size - done));
                    if (n > 0) {
                        done += size_t(n);
                        timer.restart();
                    } else {
                        if (expired() || (n < 0 && dev->closed()))
                            writeTimeout();
                        sleepMs(1);
                    }
                }
                dev->waitForBytesWritten(t);
                return long(done);
            };
            written = writeAll(command.data(), command.size());
            sleepMs(1000);
            ownedByEarlier();
            written += writeAll(terminator.data(), std::min<size_t>(180, terminator.size()));
            sleepMs(std::max(0, settings.longTimeout_ms));
        } else if (download) {
            written = dev->write("DL\r", 3);
            download = false;
            sleepMs(600);
            dev->waitForBytesWritten(100);
        } else {
            ownedByEarlier();
            const long chunk = long(std::min<size_t>(450, W.size() - off));
            written = dev->write(W.data() + off, chunk);
            if (written > 0)
                dev->waitForBytesWritten(remaining());
        }
        first = false;
        if (written > 0) {
            off += size_t(written);
            timer.restart();
            // The bytes gone so far: the last value is the maximum, which closes the dialog.
            if (firmware)
                progressDialog->setValue(long(off));
        } else {
            if (expired() || (written < 0 && dev->closed()))
                writeTimeout();
            sleepMs(1);
        }
        if (off < W.size() && expired())
            writeTimeout();
    }
    if (firmware && owed.pending) {
        owed = OwedReply{};
        lateRecord = LateRecord{};
    }
    if (firmware)
        dev->afterFirmware(settings.longTimeout_ms);
}

std::string MovraPrivate::readReply(const std::string& command, const std::string& terminator, int t,
                                    const std::string& ack) {
    MovraDevice* dev = commandDevice;
    const std::string W = command + terminator;
    const bool listing = (W.find("LS") != std::string::npos || W.find("UL") != std::string::npos) &&
                         listingPattern().match(latin1(W)).hasMatch();
    // A command line's reply ends by the rules of its acknowledgements and prompts where lines
    // start, one acknowledgement per command; with no acknowledgement asked, the same.
    const bool commandLine = (terminator == "\r" || terminator == "\r\n") && (ack == ":" || ack.empty());
    size_t commandsInLine = 1;
    bool quoted = false;
    for (const char c : W) {
        quoted = quoted != (c == '"');
        commandsInLine += c == ';' && !quoted;
    }
    ReplyScan scan(commandLine ? ":" : ack, listing, commandLine ? commandsInLine : 0, commandLine);
    if (!markerPrefix.empty())
        scan.dropAnswersHolding(markerPrefix);
    // An output that ran into its last acknowledgement ends once nothing follows for this long.
    const int quiet = t > 0 ? std::max(1, t / 4) : 250;
    // An owed reply that the settle let this command out without: its end comes first.
    bool ahead = owed.pending && owed.shaped && ack != "$";
    QElapsedTimer timer;
    timer.start();
    auto expired = [&] { return t >= 0 && timer.elapsed() > t; };
    auto remaining = [&]() -> int { return t < 0 ? -1 : int(std::max<qint64>(0, t - timer.elapsed()) + 1); };
    long lastRead = 0;
    char buf[512];
    std::string bytes;
    for (;;) {
        const std::string& reply = scan.text();
        const bool tooLong = reply.size() > MaxReply || (ahead && owed.reply.text().size() > MaxReply);
        if (expired() || tooLong) {
            debugLog(reply);
            if (ack == "$") {
                // Whatever came is the answer; whatever may still come is owed.
                if (!owed.pending) {
                    owed = strayReply(t);
                    owed.stray = false;
                    held.clear();
                    lateRecord = LateRecord{};
                }
                break;
            }
            const std::string got = reply.empty() ? std::string() : "  Got\n" + quotedReply(reply);
            if (ahead) {
                // The earlier reply and this one are both still to come.
                const bool both = owed.reply.ack() == ":" && scan.ack() == ":";
                owed = OwedReply{};
                owed.pending = true;
                owed.timeout = t;
                owed.reply = ReplyScan(":", false, 2, true);
                owed.shaped = both && !tooLong;
            } else {
                // The rest of this reply is still to come, ahead of the next command's.
                owed = OwedReply{};
                owed.pending = true;
                owed.timeout = t;
                if (!tooLong)
                    owed.reply = scan;
                owed.shaped = !tooLong;
            }
            held.clear();
            lateRecord = LateRecord{};
            if (tooLong)
                throw movraerr::commandReplyTooLong(command, MaxReply, ack, got);
            throw movraerr::commandReadTimeout(command, t, ack, got);
        }
        if (lastRead > 0)
            dev->askForMore(remaining());
        const bool pending = scan.endPending();
        if (pending && timer.elapsed() >= quiet) {
            scan.closePending();
            inMonitor = false;
            break;
        }
        dev->waitForReadyRead(pending ? std::min(remaining() < 0 ? quiet : remaining(),
                                                 int(std::max<qint64>(1, quiet - timer.elapsed())))
                                      : remaining());
        lastRead = dev->read(buf, sizeof buf);
        if (lastRead < 0 && dev->closed()) {
            debugLog(reply);
            throw movraerr::connectionClosed("1011", movraerr::commandCall(command),
                                             "read " + ack + " response");
        }
        if (isMarkerDatagram(buf, lastRead)) {
            // UDP: the answer to a marker, come after the stream settled (a datagram may be overtaken).
            debugLog("(" + timeStamp() + ") late reply discarded: " + std::string(buf, size_t(lastRead)) +
                     "\n");
            continue;
        }
        bytes.clear();
        if (ahead && lastRead > 0) {
            takeLateBytes(buf, lastRead);
            if (!held.empty()) {
                timer.restart();
                const size_t used = owed.reply.take(held.data(), held.size());
                debugLog("(" + timeStamp() + ") late reply discarded: " + held.substr(0, used) + "\n");
                if (owed.reply.end() != ReplyScan::End::Open) {
                    bytes = held.substr(used);
                    owed = OwedReply{};
                    lateRecord = LateRecord{};
                    ahead = false;
                }
                held.clear();
            }
        } else {
            for (long i = 0; i < lastRead; ++i) {
                if (buf[i] & 0x80)
                    appendMessage(buf + i, 1);
                else
                    bytes += buf[i];
            }
        }
        if (!bytes.empty()) {
            timer.restart();
            const size_t used = scan.take(bytes.data(), bytes.size());
            if (const std::string dropped = scan.takeDropped(); !dropped.empty())
                debugLog("(" + timeStamp() + ") late reply discarded: " + dropped + "\n");
            const ReplyScan::End e = scan.end();
            if ((e == ReplyScan::End::Error || e == ReplyScan::End::Monitor) && scan.mayOweMore() &&
                !owed.pending) {
                // A prompt behind a line of text: the rest of the reply may still come.
                owed = strayReply(t);
                held.clear();
                lateRecord = LateRecord{};
            }
            // Bytes behind the reply's end: no part of it, nor of the next command's reply.
            if (bytes.find_first_not_of("\r\n", used) != std::string::npos)
                takeStrayBytes(bytes.data() + used, long(bytes.size() - used));
        }
        const ReplyScan::End end = scan.end();
        if (reply.empty()) {
            if (ack.empty() && !commandLine)
                break; // an empty acknowledgement ends after the first read, whatever it brought
            continue;
        }
        if (end == ReplyScan::End::Error) {
            debugLog(reply);
            std::string details;
            if (!settings.silent && command != "TC1" && ack != ">") {
                const std::string r = transact("TC1", "\r", -2, ":", true, "");
                details = "  TC1 returned \"" + movraerr::shownBytes(r, true) + "\"";
            }
            throw movraerr::commandRefusedByController(command, ack, details);
        }
        if (end == ReplyScan::End::Monitor) {
            debugLog(reply);
            inMonitor = true;
            if (ack == "$")
                break;
            throw movraerr::commandGotMonitor(command, ack, movraerr::shownBytes(reply));
        }
        if (end == ReplyScan::End::Done) {
            inMonitor = ack == ">";
            break;
        }
    }
    return scan.text();
}

// Set-up after a reset (or when asked with an empty line): echo off where the channel echoes,
// the controller's messages in their short form, and on Ethernet the unsolicited channels routed
// to this connection's handle again.
void MovraPrivate::setUpAfterReset() {
    if (settings.silent)
        return;
    if (commandDevice && commandDevice->echoesAfterReset())
        transact("EO0", "\r", -2, ":", true, "");
    transact("CW1", "\r", -2, ":", true, "");
    // With no handle found ('I') the commands still go out, naming no handle of the data
    // channel; before identification (0) there is no character to name at all.
    if (commandDevice && commandDevice->servedByHandle() && handleLetter >= 'A' && handleLetter <= 'I') {
        const char digit = char(handleLetter - 17);
        auto quietly = [&](const std::string& c) {
            try {
                transact(c, "\r", -2, ":", true, "");
            } catch (const std::string&) {
            }
        };
        if (settings.interrupts)
            quietly(std::string("EI,,") + digit);
        if (settings.messages)
            quietly(std::string("CF") + handleLetter);
        if (settings.records)
            quietly(std::string("DR,") + digit);
    }
}
