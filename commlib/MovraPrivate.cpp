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

ReplyScan::ReplyScan(std::string ack, bool listing, size_t commands)
    : m_ack(std::move(ack)), m_listing(listing), m_commands(commands) {}

namespace {

bool isLineEnd(char c) {
    return c == '\r' || c == '\n';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isHexLetter(char c) {
    return c >= 'A' && c <= 'F';
}

// A byte of a printed number: digits, sign, point, blank and "$" for hexadecimal; a letter only
// behind a digit or "$" (hexadecimal digits, an exponent), so that a word never reads as a number.
bool isNumberByte(char c, char before) {
    if (isDigit(c) || c == ' ' || c == '.' || c == '-' || c == '+' || c == '$')
        return true;
    const bool behindNumber = isDigit(before) || before == '$' || isHexLetter(before);
    return behindNumber && (isHexLetter(c) || c == 'e');
}

// Commands whose answer is lines of text: listings, reports, the model and error texts, and the
// control-character commands.
bool answersText(const std::string& c) {
    if (!c.empty() && static_cast<unsigned char>(c[0]) < 0x20)
        return true;
    static const char* const text[] = {"LS", "LA", "LL", "LV", "ID", "WH", "TC", "TH",
                                       "TZ", "QP", "QH", "HX", "TR", "ED", "UL", "QR"};
    for (const char* t : text)
        if (c.compare(0, 2, t) == 0)
            return true;
    return false;
}

// An assignment to a variable whose name begins with the command's letters ("MGX=1", "LSA = 2").
bool isAssignment(const std::string& c) {
    size_t i = 0;
    while (i < c.size() && (std::isalnum(static_cast<unsigned char>(c[i])) || c[i] == '_'))
        ++i;
    while (i < c.size() && isSpace(c[i]))
        ++i;
    return i < c.size() && c[i] == '=' && (i + 1 == c.size() || c[i + 1] != '=');
}

} // namespace

void ReplyScan::formOf(const std::string& command, std::vector<Place>& form) {
    const size_t firstPlace = form.size();
    auto place = [&form](Place::Kind k, char c = 0) { form.push_back(Place{k, c, false}); };
    const std::string c = trimmed(command);
    const bool mg = c.compare(0, 2, "MG") == 0 && !isAssignment(c);
    if (mg) {
        // Items: quoted texts printed as they are, values, and formats in braces.
        bool lineEnd = true;
        bool value = false; // the item being read holds an expression
        auto endItem = [&] {
            if (value)
                place(Place::Value);
            value = false;
        };
        for (size_t i = 2; i < c.size(); ++i) {
            const char x = c[i];
            if (x == '"') {
                endItem();
                const size_t close = c.find('"', i + 1);
                const size_t stop = close == std::string::npos ? c.size() : close;
                for (size_t k = i + 1; k < stop; ++k)
                    place(Place::Literal, c[k]);
                i = stop;
            } else if (x == '{') {
                const size_t close = c.find('}', i + 1);
                const std::string f =
                    c.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
                i = close == std::string::npos ? c.size() : close;
                if (f == "N") {
                    endItem();
                    lineEnd = false;
                } else if (!f.empty() && f[0] == '^') {
                    endItem();
                    const int code = std::atoi(f.c_str() + 1);
                    if (code > 0 && code < 128)
                        place(Place::Literal, char(code));
                    else
                        place(Place::String);
                } else if (!f.empty() && f[0] == 'S') {
                    value = false;
                    place(Place::String); // a string variable: any text
                }
                // other formats shape the value before them
            } else if (x == ',') {
                endItem();
            } else if (!isSpace(x)) {
                value = true;
            }
        }
        endItem();
        if (lineEnd) {
            place(Place::Literal, '\r');
            place(Place::Literal, '\n');
            place(Place::LineEnds); // a controller that ends the line twice
        }
    } else if (answersText(c) && !isAssignment(c)) {
        place(c.compare(0, 2, "LS") == 0 || c.compare(0, 2, "UL") == 0 ? Place::Listing : Place::Text);
    } else {
        place(Place::Numbers);
    }
    place(Place::Ack);
    form[firstPlace].first = true;
}

ReplyScan ReplyScan::forLine(const std::string& line, bool inMonitor) {
    ReplyScan scan(":", false, 0);
    scan.m_formed = true;
    scan.m_inMonitor = inMonitor;
    for (const std::string& c : commandsOf(line))
        formOf(c, scan.m_form);
    scan.m_states = {0};
    scan.closure(scan.m_states);
    scan.m_startStates = scan.m_states;
    return scan;
}

// Adds the states reached without a byte: past a place that may take nothing more.
void ReplyScan::closure(std::vector<int>& states) const {
    for (size_t i = 0; i < states.size(); ++i) {
        const int p = states[i] / 2, sub = states[i] % 2;
        if (size_t(p) >= m_form.size())
            continue;
        const Place::Kind k = m_form[size_t(p)].kind;
        const bool passes = k == Place::Numbers || k == Place::String || k == Place::LineEnds ||
                            (k == Place::Value && sub == 1) ||
                            ((k == Place::Text || k == Place::Listing) && sub == 0);
        if (passes && std::find(states.begin(), states.end(), (p + 1) * 2) == states.end())
            states.push_back((p + 1) * 2);
    }
}

size_t ReplyScan::take(const char* data, size_t size) {
    if (m_formed)
        return takeFormed(data, size);
    const size_t a = m_ack.size();
    for (size_t i = 0; i < size; ++i) {
        m_text += data[i];
        // Counted left to right without overlap.
        if (a > 0 && m_text.size() >= m_lastAckEnd + a && m_text.compare(m_text.size() - a, a, m_ack) == 0) {
            ++m_acks;
            m_lastAckEnd = m_text.size();
        }
    }
    judge();
    return size;
}

// Whether the form prints this byte as a literal of its own next (an "MG" string that starts with it).
bool ReplyScan::literalNext(char b) const {
    for (const int st : m_states) {
        const size_t p = size_t(st / 2);
        if (st % 2 == 0 && p < m_form.size() && m_form[p].kind == Place::Literal && m_form[p].c == b)
            return true;
    }
    return false;
}

size_t ReplyScan::takeFormed(const char* data, size_t size) {
    const int done = int(m_form.size()) * 2;
    for (size_t i = 0; i < size; ++i) {
        const char b = data[i];
        if (m_inProgram) {
            m_line += b;
            if (b != '\n')
                continue;
            m_inProgram = false;
            if (!m_foreign.empty() && m_line.find(m_foreign) != std::string::npos) {
                m_dropped += m_line;
                m_skipAck = true;
            } else {
                m_program += m_line;
            }
            m_line.clear();
            continue;
        }
        if (m_skipAck) {
            m_skipAck = false;
            if (b == ':') {
                m_dropped += b;
                continue;
            }
        }
        const char before = m_text.empty() ? ':' : m_text.back();
        if (b == '>' && m_inMonitor && (m_text.empty() || isLineEnd(m_text.back()))) {
            // The monitor's prompt where a line starts.
            m_text += b;
            m_end = End::Monitor;
            return i + 1;
        }
        if (b == '>' && m_text.empty() && !literalNext(b)) {
            // The monitor's prompt as the reply's first byte, where no answer of the line prints
            // a ">" of its own (a text answer could take it as text).
            m_text += b;
            m_end = End::Monitor;
            return i + 1;
        }
        std::vector<int>& next = m_next;
        next.clear();
        bool atAnswerStart = false;
        bool acked = false;
        for (const int st : m_states) {
            const int p = st / 2, sub = st % 2;
            if (st == done)
                continue;
            const Place& pl = m_form[size_t(p)];
            atAnswerStart = atAnswerStart || (pl.first && sub == 0);
            int to = -1;
            switch (pl.kind) {
            case Place::Literal:
                to = b == pl.c ? (p + 1) * 2 : -1;
                break;
            case Place::Ack:
                to = b == ':' ? (p + 1) * 2 : -1;
                acked = acked || to >= 0;
                break;
            case Place::Value:
                to = isNumberByte(b, before) ? p * 2 + 1 : -1;
                break;
            case Place::Numbers:
                to = isNumberByte(b, before) || b == ',' || isLineEnd(b) ? p * 2 + 1 : -1;
                break;
            case Place::String:
                to = isLineEnd(b) ? -1 : p * 2 + 1;
                break;
            case Place::LineEnds:
                to = isLineEnd(b) ? p * 2 + 1 : -1;
                break;
            case Place::Text:
            case Place::Listing:
                if (isLineEnd(b))
                    to = p * 2;
                else if (sub == 1 || !(b == ':' || (pl.kind == Place::Text && b == '?')))
                    to = p * 2 + 1;
                break;
            }
            if (to >= 0 && std::find(next.begin(), next.end(), to) == next.end())
                next.push_back(to);
        }
        if (next.empty()) {
            if (b == '?') {
                m_text += b;
                m_end = End::Error;
                return i + 1;
            }
            if (b == '>' && (m_text.empty() || m_inMonitor)) {
                m_text += b;
                m_end = End::Monitor;
                return i + 1;
            }
            if (atAnswerStart && b != ':') {
                // A line that no answer here can begin: a program's text.
                m_inProgram = true;
                m_line.assign(1, b);
                if (b == '\n') {
                    m_inProgram = false;
                    m_program += m_line;
                    m_line.clear();
                }
                continue;
            }
            m_text += b;
            m_end = End::Unfit;
            return i + 1;
        }
        m_text += b;
        closure(next);
        m_states.swap(next);
        if (acked) {
            if (!m_foreign.empty() && m_text.find(m_foreign, m_answerStart) != std::string::npos) {
                // Not this line's answer: dropped, and the line's answers go on where it started.
                m_dropped += m_text.substr(m_answerStart);
                m_text.erase(m_answerStart);
                m_states = m_startStates;
                continue;
            }
            m_answerStart = m_text.size();
            m_startStates = m_states;
        }
        if (std::find(m_states.begin(), m_states.end(), done) != m_states.end()) {
            // Ended, unless the bytes also fit a longer reply: then they tell nothing.
            m_end = m_states.size() == 1 ? End::Done : End::Unfit;
            return i + 1;
        }
    }
    m_end = End::Open;
    return size;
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
    o.reply = ReplyScan::forLine("TC", false); // one answer of text lines
    o.stray = true;
    return o;
}

// The protocol is strictly ordered, so a reply that comes after its exchange timed out arrives
// ahead of the reply to the next command. The timed-out reply's form (what its commands can
// answer) tells where it ends, and a program's text among it goes to the message buffer. Where the
// library may speak, a fresh marker command goes out as well, whose answer no other reply can hold:
// once it has come, nothing earlier can follow, whatever the late bytes held (a reply that fit no
// form, a record, a runaway listing). The monitor answers the marker with its prompt alone; a ">"
// is taken as that answer only while the controller is known to be in its monitor, and a prompt
// that ends a settle's whole wait makes it known for the next one. The wait is one timeout at most;
// a stream that has not settled by then stays unsettled, the command is not sent (false), and the
// next command tries with a fresh marker.
// Where the library must not speak (a silent connection, inside a firmware download, a monitor
// exchange), the owed reply is read to the end its form gives it (a record by its header and
// length). A silent connection's next command waits for it; when nothing at all comes for one
// timeout, the late reply is taken as never coming and the command goes out. The firmware image
// and the monitor go out after one timeout all the same, and the owed reply's end is then read
// ahead of their own reply (its acknowledgement is never theirs).
// A "$" command takes whatever comes as its answer: it goes out at once and the owed reply stays
// owed for the next command.
bool MovraPrivate::settleOwedReply(int t, const std::string& ack, bool mayMark) {
    MovraDevice* dev = commandDevice;
    char buf[512];
    if (!owed.pending) {
        // Bytes already waiting are no reply of the command about to go out: message text.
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
    // The marker sent by this settle, once there is one: its answer ends everything owed.
    std::string marker;
    std::string droppedAnswers;
    bool markerAnswered = false;
    auto programText = [&](ReplyScan& scan) {
        if (const std::string text = scan.takeProgramText(); !text.empty())
            appendMessage(text.data(), text.size());
        const std::string dropped = scan.takeDropped();
        trail(dropped);
        // The marker's answer is through with its acknowledgement, which may come in a later read.
        droppedAnswers += dropped;
        const size_t at = marker.empty() ? std::string::npos : droppedAnswers.find(marker + "\r");
        markerAnswered = at != std::string::npos && droppedAnswers.find(':', at) != std::string::npos;
    };
    // Bytes behind the end of everything owed: message text, as between exchanges.
    auto settled = [&](const std::string& behind) {
        owed = OwedReply{};
        lateRecord = LateRecord{};
        held.clear();
        takeStrayBytes(behind.data(), long(behind.size()));
        return true;
    };
    // Feeds held to the owed reply's scan while it is open; true once it has ended. Unfit: its
    // bytes tell nothing more, only a marker can settle what follows.
    bool unfit = !owed.shaped;
    const bool wasMonitor = inMonitor;
    auto feedOwed = [&]() {
        if (unfit || held.empty())
            return false;
        if (!markerPrefix.empty())
            owed.reply.dropAnswersHolding(markerPrefix);
        const size_t used = owed.reply.take(held.data(), held.size());
        programText(owed.reply);
        trail(held.substr(0, used));
        held.erase(0, used);
        const ReplyScan::End e = owed.reply.end();
        if (e == ReplyScan::End::Unfit) {
            unfit = true;
            return false;
        }
        if (e == ReplyScan::End::Monitor)
            inMonitor = true;
        else if (e != ReplyScan::End::Open)
            inMonitor = false;
        return e != ReplyScan::End::Open;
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
        // Without a word of our own: the late reply ends where its form ends it.
        if (!owed.shaped && lateRecord.active) {
            // A record: its header and length, then its acknowledgement.
            while (!(!lateRecord.active && held.find(':') != std::string::npos) && !expired() &&
                   !dev->closed())
                readSome(left());
            if (!lateRecord.active && held.find(':') != std::string::npos) {
                trail(held.substr(0, held.find(':') + 1));
                return settled(held.substr(held.find(':') + 1));
            }
        } else if (!owed.shaped) {
            // A runaway or unfit reply: what is there now is all that can be told of it.
            while (readSome(0) > 0) {
            }
            trail(held);
            return settled(std::string());
        } else {
            for (;;) {
                if (feedOwed())
                    return settled(held);
                if (unfit) {
                    while (readSome(0) > 0) {
                    }
                    trail(held);
                    return settled(std::string());
                }
                if (expired() || dev->closed() || owed.reply.text().size() > MaxReply)
                    break;
                readSome(left());
            }
        }
        // Nothing at all of the late reply came, neither before its exchange gave up nor for a
        // whole timeout since: it is taken as never coming (a lost datagram, a command the
        // controller does not answer), so that the connection does not stay stuck.
        if ((settings.silent && owed.reply.text().empty() && owed.reply.formed() &&
             !owed.reply.inProgramText()) ||
            owed.stray) {
            trail(held);
            return settled(std::string());
        }
        trail(held);
        held.clear();
        // The firmware image and a monitor line go out after one timeout all the same; the owed
        // reply's end is read ahead of theirs.
        return !mayMark || monitorLine;
    }

    if (markerPrefix.empty())
        markerPrefix = "SYNC" + std::to_string(QRandomGenerator::global()->bounded(100000u, 999999u)) + "N";
    marker = markerPrefix + std::to_string(++syncCount);
    const std::string markerCommand = "MG \"" + marker + "\"";
    const std::string line = markerCommand + "\r";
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
    // The marker's answer, read by its form behind the owed reply's end; once anything fits no form,
    // the bytes are searched for the marker's text instead. Only bytes that came since the last
    // look are searched: a late reply may be megabytes long.
    ReplyScan markerScan;
    bool owedEnded = false;
    bool search = false;
    size_t scanned = 0;
    size_t markerAt = std::string::npos;
    for (;;) {
        if (!search) {
            if (!owedEnded) {
                owedEnded = feedOwed();
                if (owedEnded) {
                    // The monitor answers every line with its prompt alone: once it is known to be
                    // there, the prompt that ended the owed reply also tells that the marker is through.
                    if (owed.reply.end() == ReplyScan::End::Monitor && wasMonitor)
                        return settled(std::string());
                    markerScan = ReplyScan::forLine(markerCommand, inMonitor);
                }
            }
            if (markerAnswered) {
                inMonitor = false;
                return settled(held);
            }
            if (owedEnded && !held.empty()) {
                const size_t used = markerScan.take(held.data(), held.size());
                programText(markerScan);
                const std::string answer = held.substr(0, used);
                held.erase(0, used);
                const ReplyScan::End e = markerScan.end();
                if (e == ReplyScan::End::Done || e == ReplyScan::End::Monitor) {
                    inMonitor = e == ReplyScan::End::Monitor;
                    debugLog("(" + timeStamp() + ") " + answer + "\n");
                    return settled(held);
                }
                if (e != ReplyScan::End::Open) {
                    held = answer + held;
                    search = true;
                }
            }
            if (unfit)
                search = true;
        }
        if (search) {
            if (markerAt == std::string::npos) {
                const std::string answer = marker + "\r";
                markerAt = held.find(answer, scanned >= answer.size() ? scanned - answer.size() + 1 : 0);
                scanned = markerAt == std::string::npos ? held.size() : markerAt + answer.size();
            }
            if (markerAt != std::string::npos) {
                const size_t colon = held.find(':', scanned);
                if (colon != std::string::npos) {
                    trail(held.substr(0, colon + 1));
                    inMonitor = false;
                    return settled(held.substr(colon + 1));
                }
                scanned = held.size();
            }
        }
        if (expired() || held.size() > MaxReply || dev->closed()) {
            // A prompt that answered the marker and nothing else: the controller is in its monitor,
            // and the next settle takes its prompt as the marker's answer.
            if (!held.empty() && held.back() == '>' &&
                (held.size() == 1 || held[held.size() - 2] == '\r' || held[held.size() - 2] == '\n'))
                inMonitor = true;
            trail(held);
            held.clear();
            if (search) {
                owed.shaped = false; // only a marker found among the bytes settles them now
            } else if (owedEnded) {
                // What is owed now is this marker's answer.
                owed.reply = markerScan;
                owed.shaped = true;
            }
            return false;
        }
        if (search && inMonitor && markerAt == std::string::npos && !held.empty() && held.back() == '>') {
            // The monitor's prompt answers the marker; a reply cut after a ">" goes on at once.
            if (readSome(std::min(left(), 50)) <= 0 && !held.empty() && held.back() == '>') {
                trail(held);
                return settled(std::string());
            }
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
    // The answer to one of the library's own markers (a datagram come twice) is never text.
    if (!markerPrefix.empty() &&
        std::string_view(data, size_t(size)).find(markerPrefix) != std::string_view::npos) {
        debugLog("(" + timeStamp() + ") late reply discarded: " + std::string(data, size_t(size)) + "\n");
        return;
    }
    // No command is in flight and no reply is owed: whatever comes is the controller's message
    // text, with the top bit or without, whatever data-adjustment mode the controller is in.
    appendMessage(data, size_t(size));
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

    writeLine(command, terminator, t, firmwareFile);
    std::string reply = readReply(command, terminator, t, ack);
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
    // A command line's reply ends by what its commands can answer, one acknowledgement each; with
    // no acknowledgement asked, the same.
    const bool commandLine = (terminator == "\r" || terminator == "\r\n") && (ack == ":" || ack.empty());
    ReplyScan scan;
    if (commandLine) {
        // The form of the line last sent is kept: a polling loop sends the same line again and again.
        if (formLine != command || formMonitor != inMonitor || !formScan.formed()) {
            formScan = ReplyScan::forLine(command, inMonitor);
            formLine = command;
            formMonitor = inMonitor;
        }
        scan = formScan;
    } else {
        const bool listing = (W.find("LS") != std::string::npos || W.find("UL") != std::string::npos) &&
                             listingPattern().match(latin1(W)).hasMatch();
        scan = ReplyScan(ack, listing, 0);
    }
    if (!markerPrefix.empty())
        scan.dropAnswersHolding(markerPrefix);
    // An owed reply that the settle let this command out without: its end comes first.
    bool ahead = owed.pending && owed.shaped && ack != "$";
    QElapsedTimer timer;
    timer.start();
    auto expired = [&] { return t >= 0 && timer.elapsed() > t; };
    auto remaining = [&]() -> int { return t < 0 ? -1 : int(std::max<qint64>(0, t - timer.elapsed()) + 1); };
    auto unsettle = [&] {
        // What is still to come belongs to no exchange that waits for it.
        owed = OwedReply{};
        owed.pending = true;
        owed.timeout = t;
        owed.shaped = false;
        owed.stray = true;
        held.clear();
        lateRecord = LateRecord{};
    };
    auto programText = [&](ReplyScan& s) {
        if (const std::string text = s.takeProgramText(); !text.empty())
            appendMessage(text.data(), text.size());
        if (const std::string dropped = s.takeDropped(); !dropped.empty())
            debugLog("(" + timeStamp() + ") late reply discarded: " + dropped + "\n");
    };
    long lastRead = 0;
    char buf[512];
    std::string bytes;
    // At the timeout, what has come already is read once more before the reply is given up: a
    // thread that a busy host held back past the timeout finds the rest waiting, and that rest
    // came in time.
    bool lookedLast = false;
    for (;;) {
        const std::string& reply = scan.text();
        const bool tooLong = reply.size() + scan.programLine().size() > MaxReply ||
                             (ahead && owed.reply.text().size() > MaxReply);
        if (expired() && !lookedLast && !tooLong) {
            lookedLast = true;
        } else if (expired() || tooLong) {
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
            // A line that began where program text may begin and never ended is quoted too (a
            // runaway line is no program text).
            const std::string came = reply + (tooLong ? scan.programLine() : std::string());
            const std::string got = came.empty() ? std::string() : "  Got\n" + quotedReply(came);
            if (ahead || tooLong) {
                // The earlier reply and this one are both still to come, or a runaway: no text rule
                // tells their end.
                unsettle();
                owed.stray = false;
            } else {
                // The rest of this reply is still to come, ahead of the next command's.
                owed = OwedReply{};
                owed.pending = true;
                owed.timeout = t;
                owed.reply = scan;
                held.clear();
                lateRecord = LateRecord{};
            }
            if (tooLong)
                throw movraerr::commandReplyTooLong(command, MaxReply, ack, got);
            throw movraerr::commandReadTimeout(command, t, ack, got);
        }
        if (lastRead > 0)
            dev->askForMore(remaining());
        dev->waitForReadyRead(remaining());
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
                const size_t used = owed.reply.take(held.data(), held.size());
                programText(owed.reply);
                if (used > 0 && !owed.reply.text().empty())
                    timer.restart();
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
                if (buf[i] & 0x80) {
                    appendMessage(buf + i, 1);
                    ++topBitBytes;
                } else {
                    bytes += buf[i];
                }
            }
        }
        if (!bytes.empty()) {
            const size_t before = reply.size();
            const size_t used = scan.take(bytes.data(), bytes.size());
            programText(scan);
            // Only bytes of the reply are progress; a program's text is not.
            if (reply.size() > before)
                timer.restart();
            // Bytes behind the reply's end: no part of it, nor of the next command's reply.
            if (used < bytes.size()) {
                if (scan.end() == ReplyScan::End::Unfit)
                    takeLateBytes(bytes.data() + used, long(bytes.size() - used));
                else
                    takeStrayBytes(bytes.data() + used, long(bytes.size() - used));
            }
        }
        const ReplyScan::End end = scan.end();
        if (reply.empty() && end == ReplyScan::End::Open) {
            if (ack.empty() && !commandLine)
                break; // an empty acknowledgement ends after the first read, whatever it brought
            continue;
        }
        if (end == ReplyScan::End::Error) {
            debugLog(reply);
            inMonitor = false;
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
        if (end == ReplyScan::End::Unfit) {
            // Where this reply ends cannot be told: the stream is settled before the next command.
            debugLog(reply);
            const std::string got = quotedReply(reply);
            const std::string rest = held;
            unsettle();
            held = rest;
            throw movraerr::commandReplyUnfit(command, got);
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
