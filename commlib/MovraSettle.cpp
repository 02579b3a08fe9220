// Settling the command stream after an exchange timed out or bytes came that no exchange waited for.
#include "MovraPrivate.h"

#include <QElapsedTimer>
#include <QRandomGenerator>

#include <algorithm>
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
