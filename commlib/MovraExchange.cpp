#include "MovraPrivate.h"
#include "TextUtil.h"

#include "ErrorMessage.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>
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

} // namespace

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

ReplyScan MovraPrivate::replyScanFor(const std::string& command, const std::string& terminator,
                                     const std::string& ack) {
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
    return scan;
}

void MovraPrivate::oweFromNowOn(int t, bool shaped) {
    owed = OwedReply{};
    owed.pending = true;
    owed.timeout = t;
    owed.shaped = shaped;
    owed.stray = !shaped;
    held.clear();
    lateRecord = LateRecord{};
}

bool MovraPrivate::replyTimedOut(const std::string& command, int t, const std::string& ack, ReplyScan& scan,
                                 bool ahead, bool aheadEnded, bool sawBytes, bool tooLong) {
    const std::string& reply = scan.text();
    debugLog(reply);
    if (ack == "$") {
        // Whatever came is the answer; whatever may still come is owed.
        if (!owed.pending) {
            owed = strayReply(t);
            owed.stray = false;
            held.clear();
            lateRecord = LateRecord{};
        }
        return true;
    }
    // A line that began where program text may begin and never ended is quoted too (a runaway line
    // is no program text).
    const std::string came = reply + (tooLong ? scan.programLine() : std::string());
    const std::string got = came.empty() ? std::string() : "  Got\n" + quotedReply(came);
    silentShifts = aheadEnded ? silentShifts + 1 : 0;
    if (ahead && !tooLong && !sawBytes && settings.silent && owed.reply.formed() && scan.formed() &&
        owed.reply.end() == ReplyScan::End::Open) {
        // Neither the earlier reply nor this one has come: they come in order, this one's answers
        // behind the earlier one's.
        owed.reply.append(command);
        owed.timeout = t;
    } else if (ahead || tooLong) {
        // The earlier reply and this one are both still to come, or a runaway: no text rule tells
        // their end.
        oweFromNowOn(t, false);
        owed.stray = false;
    } else {
        // The rest of this reply is still to come, ahead of the next command's.
        oweFromNowOn(t, true);
        owed.reply = scan;
    }
    if (tooLong)
        throw movraerr::commandReplyTooLong(command, MaxReply, ack, got);
    throw movraerr::commandReadTimeout(command, t, ack, got);
}

void MovraPrivate::replyEndedBadly(const std::string& command, int t, const std::string& ack,
                                   ReplyScan& scan) {
    const std::string& reply = scan.text();
    if (scan.end() == ReplyScan::End::Open || scan.end() == ReplyScan::End::Done)
        return;
    debugLog(reply);
    switch (scan.end()) {
    case ReplyScan::End::Error: {
        inMonitor = false;
        std::string details;
        if (!settings.silent && command != "TC1" && ack != ">") {
            const std::string r = transact("TC1", "\r", -2, ":", true, "");
            details = "  TC1 returned \"" + movraerr::shownBytes(r, true) + "\"";
        }
        throw movraerr::commandRefusedByController(command, ack, details);
    }
    case ReplyScan::End::Monitor:
        inMonitor = true;
        throw movraerr::commandGotMonitor(command, ack, movraerr::shownBytes(reply));
    case ReplyScan::End::Unfit: {
        // Where this reply ends cannot be told: the stream is settled before the next command.
        const std::string got = quotedReply(reply);
        const std::string rest = held;
        oweFromNowOn(t, false);
        held = rest;
        throw movraerr::commandReplyUnfit(command, got);
    }
    case ReplyScan::End::Open:
    case ReplyScan::End::Done:
        break;
    }
}

std::string MovraPrivate::readReply(const std::string& command, const std::string& terminator, int t,
                                    const std::string& ack) {
    MovraDevice* dev = commandDevice;
    const bool commandLine = (terminator == "\r" || terminator == "\r\n") && (ack == ":" || ack.empty());
    ReplyScan scan = replyScanFor(command, terminator, ack);
    // An owed reply that the settle let this command out without: its end comes first.
    bool ahead = owed.pending && owed.shaped && ack != "$";
    bool aheadEnded = false;
    bool sawBytes = false; // any byte at all came
    QElapsedTimer timer;
    timer.start();
    auto expired = [&] { return t >= 0 && timer.elapsed() > t; };
    auto remaining = [&]() -> int { return t < 0 ? -1 : int(std::max<qint64>(0, t - timer.elapsed()) + 1); };
    auto programText = [&](ReplyScan& s) {
        appendProgramText(s.takeProgramText());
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
            if (replyTimedOut(command, t, ack, scan, ahead, aheadEnded, sawBytes, tooLong))
                break;
        }
        if (lastRead > 0)
            dev->askForMore(remaining());
        dev->waitForReadyRead(remaining());
        lastRead = dev->read(buf, sizeof buf);
        sawBytes = sawBytes || lastRead > 0;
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
                    aheadEnded = true;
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
        if (end == ReplyScan::End::Monitor && ack == "$") {
            debugLog(reply);
            inMonitor = true;
            break;
        }
        replyEndedBadly(command, t, ack, scan);
        if (end == ReplyScan::End::Done) {
            inMonitor = ack == ">";
            silentShifts = 0;
            if (dev->readsDatagrams() && lastRead > 0)
                lastReplyDatagram.assign(buf, size_t(lastRead));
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
