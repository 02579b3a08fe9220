// Settling the command stream after an exchange timed out or bytes came that no exchange waited for.
#include "MovraPrivate.h"

#include <QElapsedTimer>
#include <QRandomGenerator>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string_view>
#include <thread>

namespace {

constexpr size_t MaxReply = MovraPrivate::MaxReply;

void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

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
// form, a record, a runaway listing). A controller that prints something else for the marker's
// text (a number, the text with more around it) still ends its answer with an acknowledgement:
// once one that holds no marker is followed by a quiet spell, a marker of numbers follows, and
// when that is not printed as sent either, its acknowledgement and a quiet spell settle the stream.
// The monitor answers the marker with its prompt alone; a ">" is taken as that answer only while
// the controller is known to be in its monitor, and a prompt that ends a settle's whole wait makes
// it known for the next one. The wait is one timeout at most; a stream that has not settled by then
// stays unsettled, the command is not sent (false), and the next command tries with a fresh marker.
// Where the library must not speak (a silent connection, inside a firmware download, a monitor
// exchange), the owed reply is read to the end its form gives it (a record by its header and
// length). A silent connection's next command waits for it one timeout, then goes out with the
// owed reply read ahead of its own; the firmware image and the monitor do the same.
// A "$" command takes whatever comes as its answer: it goes out at once and the owed reply stays
// owed for the next command.
namespace {

// One settling of the command stream: its clock, the bytes it reads and how it ends.
class Settling {
public:
    Settling(MovraPrivate& d, int t) : d(d), dev(d.commandDevice) {
        // One timeout: the shorter of the two exchanges' (a long firmware or burn timeout on one
        // side does not hold the other back).
        const int owedTimeout = d.owed.timeout;
        budget = t < 0 ? owedTimeout : owedTimeout < 0 ? t : std::min(t, owedTimeout);
        if (budget < 0) // neither exchange has a timeout (a runaway reply ended the first)
            budget = d.owner->timeout_ms >= 0 ? d.owner->timeout_ms : 1000;
        // A marker's answer follows the owed reply's end at once; a spell this long after an
        // acknowledgement tells that the controller has nothing more to say.
        quiet = std::clamp(budget / 6, 20, 250);
        clock.start();
        unfit = !d.owed.shaped;
        wasMonitor = d.inMonitor;
    }
    bool quietly(bool mayMark, bool monitorLine);
    bool byMarker();

private:
    long readSome(int waitMs);
    void trail(const std::string& text) {
        if (!text.empty())
            d.debugLog("(" + MovraPrivate::timeStamp() + ") late reply discarded: " + text + "\n");
    }
    bool expired() const { return clock.elapsed() > budget; }
    int left() const { return int(std::max<qint64>(0, budget - clock.elapsed()) + 1); }
    // Bytes behind the end of everything owed: message text, as between exchanges.
    bool settled(const std::string& behind) {
        d.owed = MovraPrivate::OwedReply{};
        d.lateRecord = MovraPrivate::LateRecord{};
        d.held.clear();
        d.takeStrayBytes(behind.data(), long(behind.size()));
        return true;
    }
    void programText(ReplyScan& scan);
    bool feedOwed();
    bool sendMarker(const std::string& command);
    bool searchMarker();
    bool quietAfterAnswer() const;
    bool giveUp(bool search);

    MovraPrivate& d;
    MovraDevice* dev;
    char buf[512];
    int budget = 0;
    int quiet = 20;
    QElapsedTimer clock;
    qint64 lastByte = 0;  // when the last byte came (clock)
    bool unfit = false;   // the owed reply's bytes tell nothing more: only a marker settles them
    bool anyByte = false; // any byte at all came while settling
    bool wasMonitor = false;
    // The marker sent last, as its answer prints it; its answer ends everything owed.
    std::string marker;
    bool numbers = false; // the marker of numbers has gone out
    std::string droppedAnswers;
    bool markerAnswered = false;
    size_t scanned = 0;
    size_t markerAt = std::string::npos;
};

long Settling::readSome(int waitMs) {
    dev->waitForReadyRead(waitMs);
    const long n = dev->read(buf, sizeof buf);
    if (n > 0) {
        d.takeLateBytes(buf, n);
        lastByte = clock.elapsed();
        anyByte = true;
    }
    return n;
}

void Settling::programText(ReplyScan& scan) {
    d.appendProgramText(scan.takeProgramText());
    const std::string dropped = scan.takeDropped();
    trail(dropped);
    // The marker's answer is through with its acknowledgement, which may come in a later read.
    droppedAnswers += dropped;
    const size_t at = marker.empty() || numbers ? std::string::npos : droppedAnswers.find(marker + "\r");
    markerAnswered = at != std::string::npos && droppedAnswers.find(':', at) != std::string::npos;
}

// Feeds held to the owed reply's scan while it is open; true once it has ended. Unfit: its bytes
// tell nothing more, only a marker can settle what follows.
bool Settling::feedOwed() {
    if (unfit || d.held.empty())
        return false;
    ReplyScan& owedReply = d.owed.reply;
    if (!d.markerPrefix.empty())
        owedReply.dropAnswersHolding(d.markerPrefix);
    const size_t used = owedReply.take(d.held.data(), d.held.size());
    programText(owedReply);
    trail(d.held.substr(0, used));
    d.held.erase(0, used);
    const ReplyScan::End e = owedReply.end();
    if (e == ReplyScan::End::Unfit) {
        unfit = true;
        return false;
    }
    if (e == ReplyScan::End::Monitor)
        d.inMonitor = true;
    else if (e != ReplyScan::End::Open)
        d.inMonitor = false;
    return e != ReplyScan::End::Open;
}

// Without a word of our own: the late reply ends where its form ends it.
bool Settling::quietly(bool mayMark, bool monitorLine) {
    MovraPrivate::OwedReply& owed = d.owed;
    std::string& held = d.held;
    if (!owed.shaped && d.lateRecord.active) {
        // A record: its header and length, then its acknowledgement.
        while (!(!d.lateRecord.active && held.find(':') != std::string::npos) && !expired() && !dev->closed())
            readSome(left());
        if (!d.lateRecord.active && held.find(':') != std::string::npos) {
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
            if (expired() || dev->closed() || owed.reply.text().size() > MovraPrivate::MaxReply)
                break;
            readSome(left());
        }
    }
    const bool nothing =
        owed.shaped && owed.reply.text().empty() && owed.reply.formed() && !owed.reply.inProgramText();
    trail(held);
    held.clear();
    if (d.settings.silent && nothing && !anyByte && d.silentShifts < 2) {
        // A controller silent for a whole timeout, not a byte at all: the late reply is still to
        // come, in order; the command goes out and its reply is read behind the late one's.
        return true;
    }
    // Nothing of the late reply came, neither before its exchange gave up nor for a whole timeout
    // since, while the controller spoke otherwise (a program's text), or the replies were read one
    // behind twice in a row: it is taken as never coming (a lost datagram, a command the
    // controller does not answer), so that the connection does not stay stuck.
    if ((d.settings.silent && nothing) || owed.stray) {
        d.silentShifts = 0;
        return settled(std::string());
    }
    // The firmware image and a monitor line go out after one timeout all the same; the owed
    // reply's end is read ahead of theirs.
    return !mayMark || monitorLine;
}

bool Settling::sendMarker(const std::string& command) {
    const std::string line = command + "\r";
    d.debugLog("(" + MovraPrivate::timeStamp() + ") " + line + "\n");
    for (size_t off = 0; off < line.size();) {
        const long n = dev->write(line.data() + off, long(line.size() - off));
        if (n > 0) {
            off += size_t(n);
            dev->waitForBytesWritten(left());
        } else if (expired() || (n < 0 && dev->closed())) {
            return false;
        } else {
            sleepMs(1);
        }
    }
    scanned = 0;
    markerAt = std::string::npos;
    return true;
}

// Looks for the last marker's answer among the bytes behind the owed reply: its text (with no
// digit behind, "N1" being no "N12"), then the acknowledgement that starts a line (a controller
// may print more around the text, ":" included). Only bytes that came since the last look are
// searched: a late reply may be megabytes long.
bool Settling::searchMarker() {
    std::string& held = d.held;
    while (markerAt == std::string::npos) {
        const size_t from = scanned >= marker.size() ? scanned - marker.size() + 1 : 0;
        const size_t at = held.find(marker, from);
        if (at == std::string::npos) {
            scanned = held.size();
            return false;
        }
        if (at + marker.size() == held.size()) {
            scanned = at; // what follows is still to come
            return false;
        }
        scanned = at + marker.size();
        if (!std::isdigit(static_cast<unsigned char>(held[at + marker.size()])))
            markerAt = at;
    }
    for (size_t colon = held.find(':', scanned); colon != std::string::npos;
         colon = held.find(':', colon + 1)) {
        if (held[colon - 1] == '\r' || held[colon - 1] == '\n') {
            trail(held.substr(0, colon + 1));
            d.inMonitor = false;
            settled(held.substr(colon + 1));
            return true;
        }
    }
    if (held.find(':', markerAt) != std::string::npos && held.back() == ':' &&
        clock.elapsed() - lastByte >= quiet) {
        // The answer's own acknowledgement after text on the same line, and nothing after it.
        trail(held);
        d.inMonitor = false;
        settled(std::string());
        return true;
    }
    return false;
}

// An answer that ends with an acknowledgement and holds no marker of ours, with nothing after it
// for a quiet spell: the controller has answered the last marker, printing something else.
bool Settling::quietAfterAnswer() const {
    const std::string& held = d.held;
    if (held.empty() || held.back() != ':' || clock.elapsed() - lastByte < quiet)
        return false;
    const size_t before = held.size() < 2 ? std::string::npos : held.rfind(':', held.size() - 2);
    const size_t start = before == std::string::npos ? 0 : before + 1;
    return held.find("SYNC", start) == std::string::npos;
}

bool Settling::giveUp(bool search) {
    std::string& held = d.held;
    // A prompt that answered the marker and nothing else: the controller is in its monitor, and
    // the next settle takes its prompt as the marker's answer.
    if (!held.empty() && held.back() == '>' &&
        (held.size() == 1 || held[held.size() - 2] == '\r' || held[held.size() - 2] == '\n'))
        d.inMonitor = true;
    trail(held);
    held.clear();
    // Only a marker found among the bytes settles them now.
    if (search)
        d.owed.shaped = false;
    return false;
}

bool Settling::byMarker() {
    std::string& held = d.held;
    if (d.markerPrefix.empty())
        d.markerPrefix = "SYNC" + std::to_string(QRandomGenerator::global()->bounded(100000u, 999999u)) + "N";
    marker = d.markerPrefix + std::to_string(++d.syncCount);
    if (!sendMarker("MG \"" + marker + "\"")) {
        trail(held);
        held.clear();
        return false;
    }
    bool owedEnded = false;
    for (;;) {
        if (!owedEnded && !unfit) {
            owedEnded = feedOwed();
            // The monitor answers every line with its prompt alone: once it is known to be there,
            // the prompt that ended the owed reply also tells that the marker is through.
            if (owedEnded && d.owed.reply.end() == ReplyScan::End::Monitor && wasMonitor)
                return settled(std::string());
        }
        if (markerAnswered) {
            d.inMonitor = false;
            return settled(held);
        }
        const bool search = owedEnded || unfit;
        if (search && searchMarker())
            return true;
        if (search && markerAt == std::string::npos && quietAfterAnswer()) {
            trail(held);
            held.clear();
            if (numbers) // neither marker came back as sent: its acknowledgement is all there is
                return settled(std::string());
            // The text was printed otherwise: a marker of numbers, found by its digits.
            numbers = true;
            marker = std::to_string(QRandomGenerator::global()->bounded(1000000u, 9999999u));
            if (!sendMarker("MG " + marker))
                return false;
            continue;
        }
        if (expired() || held.size() > MovraPrivate::MaxReply || dev->closed())
            return giveUp(search);
        if (search && d.inMonitor && markerAt == std::string::npos && !held.empty() && held.back() == '>') {
            // The monitor's prompt answers the marker; a reply cut after a ">" goes on at once.
            if (readSome(std::min(left(), 50)) <= 0 && !held.empty() && held.back() == '>') {
                trail(held);
                return settled(std::string());
            }
            continue;
        }
        const bool waitingForQuiet = !held.empty() && held.back() == ':';
        readSome(waitingForQuiet ? std::min(left(), quiet) : left());
    }
}

} // namespace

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
    if (ack == "$") {
        // Whatever comes until the timeout is the answer anyway; what is owed stays owed.
        for (long n; (n = dev->read(buf, sizeof buf)) > 0;)
            takeLateBytes(buf, n);
        if (!held.empty())
            debugLog("(" + timeStamp() + ") late reply discarded: " + held + "\n");
        held.clear();
        return true;
    }
    Settling settling(*this, t);
    const bool monitorLine = owed.reply.ack() == ">";
    if (!mayMark || monitorLine || settings.silent)
        return settling.quietly(mayMark, monitorLine);
    return settling.byMarker();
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
    // A reply datagram come twice (UDP may duplicate one): never message text.
    if (commandDevice && commandDevice->readsDatagrams() && !lastReplyDatagram.empty() &&
        std::string_view(data, size_t(size)) == lastReplyDatagram) {
        debugLog("(" + timeStamp() + ") late reply discarded: " + lastReplyDatagram + "\n");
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

void MovraPrivate::appendProgramText(const std::string& text) {
    if (markerPrefix.empty()) {
        appendMessage(text.data(), text.size());
        return;
    }
    // Once the library has sent markers, a line holding the marker's word is its own traffic come
    // back (echoed, inside a late reply or a flood), never a program's.
    for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.size(), text.find('\n', start));
        const size_t next = end == text.size() ? end : end + 1;
        const std::string line = text.substr(start, next - start);
        if (line.find("SYNC") == std::string::npos)
            appendMessage(line.data(), line.size());
        else
            debugLog("(" + timeStamp() + ") late reply discarded: " + line + "\n");
        start = next;
    }
}
