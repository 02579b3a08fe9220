// The simulator's command language: the commands the core answers, operands and "MG", and the
// hand-over of everything else to the extensions.
#include "SimCore.h"

#include "SimCommandTable.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "platform/StdRegex.h"
#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace movrasim {

namespace simcore {

// Gives a fixed text for a code. The strings are literals, so the pointer stays valid and must not
// be freed. A code without a case of its own gets the general text, never null.
const char* errorText(int code) {
    switch (code) {
    case kUnrecognized:
        return "Unrecognized command";
    case kOutOfRange:
        return "Number out of range";
    case kProgramFull:
        return "Program too large";
    case kArrayError:
        return "Bad array or array index";
    default:
        return "Command error";
    }
}

std::string formatArrayValue(double v) {
    return formatValue(v, "");
}

// "NAME=..." or "NAME[...]=..." (a name, an optional index, then "=").
bool isAssignment(const std::string& t) {
    // Looks only at the shape, not at whether the name exists. "SPEED=5" and "A[2] = 7" pass; "MG
    // A=1" does not, because after the name "MG" and the blank comes 'A' instead of '='. "KPA=10"
    // and "IHA=>-1" pass too, so callers must allow for commands that look like assignments.
    size_t i = 0;
    while (i < t.size() && (std::isalnum(static_cast<unsigned char>(t[i])) || t[i] == '_'))
        ++i;
    if (i == 0)
        return false;
    if (i < t.size() && t[i] == '[') {
        i = t.find(']', i);
        if (i == std::string::npos)
            return false;
        ++i;
    }
    while (i < t.size() && t[i] == ' ')
        ++i;
    return i < t.size() && t[i] == '=';
}

} // namespace simcore

// Asks one party after another until one takes the command: the core's own handlers, the
// extensions in their order, then the core's late handlers. Returning true means "taken", even
// when the result is an error; only a command that nobody takes ends as unrecognized.
Result MovraSim::Impl::run(Client& c, const std::string& t) {
    // A host's command acts at the moment it is read, which on a loaded machine can be several
    // samples after the loop last served what fell due: those samples (program statements, records)
    // are served first, with the state before the command. A program's statement runs inside the
    // sample being served and needs none.
    if (heldAt < 0)
        catchUp();
    // While monitor mode is on, none of the normal commands is reachable: each line goes to the
    // monitor instead. Samples that are due have been served by then, so time goes on in this mode
    // too.
    if (monitor)
        return runMonitor(c, t);
    Result r;
    if (core(c, t, r))
        return r;
    if (toExtensions(t, r))
        return r;
    if (fallback(c, t, r))
        return r;
    return Result::error(kUnrecognized);
}

// Offers the command to each extension and stops at the first that does not answer NotMine, so the
// order of the list decides who wins when two know the same command. r is left alone when nobody
// takes it.
bool MovraSim::Impl::toExtensions(const std::string& t, Result& r) {
    for (auto& e : extensions) {
        SimReply reply;
        switch (e->handle(t, reply)) {
        case SimResult::NotMine:
            // Continues the loop, not the switch: the next extension is asked.
            continue;
        case SimResult::Value:
            r = Result::value(reply.value);
            return true;
        case SimResult::Done:
            r = Result::done();
            return true;
        case SimResult::Error:
            // An extension brings its own code and text, which are passed on as they are instead
            // of being looked up in errorText.
            r = Result{Result::Error, {}};
            r.code = reply.errorCode;
            r.errorText = reply.errorText;
            return true;
        case SimResult::Pending:
            r = Result{Result::Pending, {}};
            // A plain pointer to the extension that still has to finish the command; the list
            // keeps ownership, so the extension must outlive the wait.
            r.waitFor = e.get();
            // Prepares the text to send along with the closing prompt. A value without a line end
            // gets one first: "5" becomes "5\r\n:", while "5\r\n" only gets the ":". With no value
            // the text is left as it was.
            if (!reply.value.empty())
                r.text = reply.value + (reply.value.back() == '\n' ? ":" : "\r\n:");
            return true;
        }
    }
    return false;
}

// Finds the value of a name in an expression; index is null when no brackets followed the name.
// The order decides who wins: indexed I/O names, arrays, names with a leading underscore, then
// variables, extensions and the clock. An empty result means the name is unknown or its index is
// out of range.
std::optional<double> MovraSim::Impl::operand(Client& c, const std::string& name, const double* index) {
    if (name == "@IN" && index) {
        const int n = int(*index);
        uint64_t in = inputs;
        for (auto& e : extensions)
            in |= e->inputs();
        // The IoUnit layout counts inputs from 0, the others from 1: @IN[3] reads bit 3 there and
        // bit 2 elsewhere. A number outside the 64 bits reads as 0 instead of failing, which also
        // keeps the shift below defined.
        const int bit = prof.layout == RecordLayout::IoUnit ? n : n - 1;
        return bit < 0 || bit > 63 ? 0.0 : double((in >> bit) & 1);
    }
    if (name == "@OUT" && index) {
        const int n = int(*index);
        uint64_t out = outputs;
        for (auto& e : extensions)
            out |= e->outputs();
        const int bit = prof.layout == RecordLayout::IoUnit ? n : n - 1;
        return bit < 0 || bit > 63 ? 0.0 : double((out >> bit) & 1);
    }
    if (name == "@AN" && index) {
        const int n = int(*index);
        if (n < 0 || n > 8)
            return std::nullopt;
        // Scales the raw value so that 3276.8 counts make 1.0: a raw 16384 reads as 5.0. Both n=0
        // and n=1 read the first element, and n=8 the eighth.
        return double(analogIn[std::max(0, n - 1) % 8]) / 3276.8;
    }
    // Any other indexed name must be an existing array with the index in range; the search ends
    // here and does not go on to variables or extensions.
    if (index) {
        auto it = arrays.find(name);
        if (it == arrays.end())
            return std::nullopt;
        const int i = int(*index);
        if (i < 0 || i >= int(it->second.size()))
            return std::nullopt;
        return it->second[size_t(i)];
    }
    if (name.size() > 1 && name[0] == '_') {
        const std::string op = name.substr(1);
        // the line a thread runs ("_XQ" thread 0, "_XQ2" thread 2), -1 when it does not run
        if (op == "XQ" || (op.size() == 3 && op.rfind("XQ", 0) == 0 && std::isdigit(uint8_t(op[2]))))
            return double(programs.currentLine(op.size() == 3 ? op[2] - '0' : 0));
        if (op == "ED") // the line of the last program error
            return double(std::max(0, programs.errorLine()));
        if (op == "TM")
            return double(sampleTime);
        if (op == "BN")
            return double(prof.serialNumber);
        if (op == "CO")
            return double(prof.configOutputs);
        if (op == "DR")
            return recordPeriod;
        if (op == "RC")
            return recording ? 1.0 : 0.0;
        // Reading the code this way leaves it in place, unlike the TC command, which clears it.
        if (op == "TC")
            return double(c.errorCode);
        if (op == "DH")
            return double(dhcp);
        if ((op.rfind("AQ", 0) == 0 || op.rfind("DQ", 0) == 0) && op.size() > 2) {
            const int n = std::atoi(op.c_str() + 2);
            const auto& cfg = op[0] == 'A' ? prof.analogInputConfig : prof.analogOutputConfig;
            const int i = prof.layout == RecordLayout::IoUnit ? n : n - 1;
            if (i < 0 || i >= int(cfg.size()))
                return std::nullopt;
            return double(cfg[size_t(i)]);
        }
        // Four characters: "IH", the handle's letter and a digit for what is asked. A handle
        // nobody holds gives 0 for the digits 0 to 2. The address goes through a signed 32-bit
        // number, so one whose first byte is 128 or more reads as negative.
        if (op.size() == 4 && op.rfind("IH", 0) == 0 && op[2] >= 'A' && op[2] <= 'H') {
            Client* o = handleOwner(op[2] - 'A');
            switch (op[3]) {
            case '0':
                return o ? double(int32_t(ntohl(o->peer.sin_addr.s_addr))) : 0.0;
            case '1':
                return o ? double(ntohs(o->peer.sin_port)) : 0.0;
            case '2':
                return o ? (o->kind == ClientKind::Tcp ? 2.0 : 1.0) : 0.0;
            default:
                return std::nullopt;
            }
        }
        if (op.size() == 3) {
            const int axis = axisIndex(op[2]);
            const std::string what = op.substr(0, 2);
            static const char* known[] = {"TP", "RP", "TE", "TV", "TT", "BG", "SC", "TD"};
            if (axis >= 0 && std::find(std::begin(known), std::end(known), what) != std::end(known)) {
                SimAxisSample s;
                // The first extension that knows the axis fills the sample, and the others are not
                // asked.
                for (auto& e : extensions)
                    if (e->sampleAxis(axis, s))
                        break;
                if (what == "TP" || what == "TD")
                    return double(s.motorPosition);
                if (what == "RP")
                    return double(s.referencePosition);
                if (what == "TE")
                    return double(s.positionError);
                if (what == "TV")
                    return double(s.velocity);
                if (what == "TT") // the motor command in volts, as the record's raw value scales it
                    return double(s.torque) / kTorqueCountsPerVolt;
                if (what == "BG")
                    return (s.status & 0x8000) ? 1.0 : 0.0;
                return double(s.stopCode);
            }
        }
        // Asked before the two defaults below, so that an extension's own answer for these names
        // replaces them.
        if (auto v = fromExtensions(name, index))
            return v;
        // what a controller with no program running reports, unless an extension knows better
        if (op == "BV")
            return double(prof.axes);
        if (op == "NO")
            return 0.0;
        return std::nullopt;
    }
    // The user's variables come first and hide an extension's name or TIME: after "TIME=5" the
    // name reads 5, no longer the sample count.
    auto it = variables.find(name);
    if (it != variables.end())
        return it->second;
    if (auto v = fromExtensions(name, index))
        return v;
    if (name == "TIME") // samples since start
        return double(presentSample());
    return std::nullopt;
}

// A name the core does not know may be an extension's variable or operand: ask for its value.
std::optional<double> MovraSim::Impl::fromExtensions(const std::string& name, const double* index) {
    // Extensions are asked through the same text interface as for commands, so "speed" becomes the
    // query "MG speed".
    std::string query = "MG " + name;
    if (index)
        query += "[" + std::to_string(int(*index)) + "]";
    for (auto& e : extensions) {
        SimReply reply;
        if (e->handle(query, reply) != SimResult::Value)
            continue;
        const std::string v = trim(reply.value);
        char* end = nullptr;
        const double d = std::strtod(v.c_str(), &end);
        // strtod leaves end at the start when it finds no number. Such a reply is not taken as 0;
        // the next extension is asked instead.
        if (end != v.c_str())
            return d;
    }
    return std::nullopt;
}

OperandLookup MovraSim::Impl::lookupFor(Client& c) {
    // The function returned refers to this object and to the client, so it may be used only while
    // both exist; the callers here use it up within one evaluation.
    return [this, &c](const std::string& n, const double* i) { return operand(c, n, i); };
}

// "MG": texts in quotes and values, each value with an optional {format}.
bool MovraSim::Impl::messageCommand(Client& c, const std::string& args, Result& r) {
    std::string out;
    for (auto& raw : splitTopLevel(args, ',')) {
        std::string item = trim(raw);
        if (item.empty())
            continue;
        if (item.front() == '"') {
            auto end = item.find('"', 1);
            // `"ab"` has its closing quote at position 3, so two characters are taken. Without a
            // closing quote the rest of the item is the text; whatever follows a closing quote is
            // dropped.
            out += item.substr(1, end == std::string::npos ? std::string::npos : end - 1);
            continue;
        }
        std::string format;
        // Splits "_TPA{F4.2}" into the expression "_TPA" and the format "F4.2". The last opening
        // brace counts, and without one the item stays whole.
        if (item.back() == '}') {
            auto b = item.rfind('{');
            if (b != std::string::npos) {
                format = item.substr(b + 1, item.size() - b - 2);
                item = trim(item.substr(0, b));
            }
        }
        try {
            out += formatValue(evaluate(item, lookupFor(c)), format);
        } catch (const UnknownName&) {
            // Drops what has been put together so far and leaves r untouched, so that an extension
            // gets the whole command and no half message goes out.
            return false; // perhaps an extension knows it
        } catch (const std::exception&) {
            r = Result::error(kUnrecognized);
            return true;
        }
    }
    r = Result::value(out);
    return true;
}

void MovraSim::Impl::reset() {
    programs.halt();
    programErrorCode = 0;
    sampleTime = kDefaultSampleTime;
    recordPeriod = 0;
    recordHandle = interruptHandle = messageHandle = -1;
    messageClient = 0;
    variables.clear();
    arrays.clear();
    recording = false;
    lastError = 0;
    // Clears the waiting error of every connection, not only of the one that asked for the reset.
    for (auto& [id, cl] : clients) {
        cl->errorCode = 0;
        cl->errorText.clear();
    }
}

// A reset from the host also reaches the extensions, whatever they make of it.
void MovraSim::Impl::resetAll() {
    reset();
    // The core answers RS itself, so the extensions would not see it in the normal course and have
    // to be told here.
    for (auto& e : extensions) {
        SimReply ignored;
        e->handle("RS", ignored);
    }
}

// Commands the core answers itself. Returns false for unknown ones.
bool MovraSim::Impl::core(Client& c, const std::string& t, Result& r) {
    // A blank must follow the word, so "NOTE=5" is not swallowed as a comment and can still set a
    // variable.
    if (t.empty() || t[0] == '\'' || t == "NO" || startsWith(t, "NO ") || t == "REM" ||
        startsWith(t, "REM ")) {
        r = Result::done();
        return true;
    }
    if (t[0] == '\x12') {
        if (t == "\x12\x16" || t == "\x12") {
            r = Result::value(prof.modelText);
            return true;
        }
        if (t == "\x12\x13") {
            resetAll();
            r = Result::done();
            return true;
        }
        return false;
    }
    if (t == "\x06\x05") {
        const bool ethernet = c.kind == ClientKind::Tcp || c.kind == ClientKind::Udp;
        // Acknowledged only when the profile has Ethernet firmware and the client came over TCP or
        // UDP; otherwise the client gets an error.
        r = prof.ethernetFirmware && ethernet ? Result::done() : Result::error(kUnrecognized);
        return true;
    }
    if (t == "\x0f\x13" || t == "\x02\x12") {
        monitor = true;
        r = Result::raw(">");
        return true;
    }
    if (t.size() < 2)
        return false;
    const std::string code = t.substr(0, 2);
    const std::string args = trim(t.substr(2));
    // Without this test "SPEED=5" would be looked up as SP, and "MGX=1" would reach the MG
    // handler. IH is exempt because its real form, "IHA=>-1", has the shape of an assignment.
    if (isAssignment(t) && code != "IH")
        return false; // an assignment to a variable that merely begins like a command
    const CommandEntry* entry = findCommand(code);
    // A handler may still return false, for instance because the arguments do not suit it; the
    // command then goes on to the extensions.
    return entry && entry->core && (this->*entry->core)(c, t, args, r);
}

bool MovraSim::Impl::cmdXQ(Client&, const std::string&, const std::string& args, Result& r) {
    r = startProgram(args);
    return true;
}

bool MovraSim::Impl::cmdHX(Client&, const std::string&, const std::string& args, Result& r) {
    char* end = nullptr;
    const long thread = args.empty() ? -1 : std::strtol(args.c_str(), &end, 10);
    // The empty case has to be tested first, because end is still null then. Trailing characters,
    // as in "2x", and numbers without a thread are refused. With no argument -1 is passed on,
    // which halts every thread.
    if (!args.empty() && (*end || thread < 0 || thread >= programs.threadCount())) {
        r = Result::error(kOutOfRange);
    } else {
        programs.halt(int(thread));
        r = Result::done();
    }
    return true;
}

bool MovraSim::Impl::cmdAB(Client&, const std::string&, const std::string& args, Result& r) {
    if (!args.empty() && args != "1")
        return false;
    // "AB" aborts motion and every program thread, "AB1" only motion
    if (args.empty())
        programs.halt();
    // The extensions get plain "AB" for both forms, since the difference, whether programs end,
    // has been dealt with above. If none takes it, the command is still acknowledged.
    if (!toExtensions("AB", r))
        r = Result::done();
    return true;
}

bool MovraSim::Impl::cmdQZ(Client&, const std::string&, const std::string& args, Result& r) {
    if (!args.empty())
        return false;
    r = Result::value(prof.qzText());
    return true;
}

bool MovraSim::Impl::cmdQR(Client&, const std::string&, const std::string& args, Result& r) {
    if (!args.empty())
        return false;
    r = Result::raw(recordBytes(true, presentSample()));
    return true;
}

bool MovraSim::Impl::cmdQP(Client&, const std::string&, const std::string& args, Result& r) {
    if (!args.empty())
        return false;
    r = prof.answersQP
            ? Result::value("PR, " + std::to_string(prof.columnLimit) + ", " + std::to_string(prof.lineLimit))
            : Result::error(kUnrecognized);
    return true;
}

bool MovraSim::Impl::cmdID(Client&, const std::string&, const std::string& args, Result& r) {
    if (!args.empty())
        return false;
    r = prof.idText.empty() ? Result::error(kUnrecognized) : Result::value(prof.idText);
    return true;
}

bool MovraSim::Impl::cmdWH(Client& c, const std::string&, const std::string& args, Result& r) {
    if (!args.empty())
        return false;
    if (c.kind == ClientKind::Serial)
        r = Result::value("RS232");
    else
        r = Result::value(c.handle ? std::string("IH") + c.handle : "IH?");
    return true;
}

bool MovraSim::Impl::cmdTC(Client& c, const std::string&, const std::string& args, Result& r) {
    // this connection's own error, else the error that ended a program
    int error = c.errorCode;
    std::string text = c.errorText;
    // Only a connection without an error of its own is told about the program's error. If both
    // exist, the first TC reports the connection's and the next one the program's.
    if (!error) {
        error = programErrorCode;
        text = programErrorText;
    }
    if (args == "1")
        r = Result::value(error ? std::to_string(error) + " " + text : "0");
    else if (args.empty() || args == "0")
        r = Result::value(std::to_string(error));
    else
        return false;
    // Must stand before the line that clears c.errorCode, which still tells here whose error was
    // reported. The program's error is dropped only if it was the one shown.
    if (!c.errorCode)
        programErrorCode = 0;
    c.errorCode = 0;
    c.errorText.clear();
    lastError = 0;
    return true;
}

bool MovraSim::Impl::cmdTM(Client&, const std::string&, const std::string& args, Result& r) {
    if (args == "?") {
        r = Result::value(std::to_string(sampleTime));
    } else {
        char* end = nullptr;
        long v = std::strtol(args.c_str(), &end, 10);
        // An empty argument needs its own test: strtol would give 0 with end at the terminator, as
        // if a number had been read.
        if (args.empty() || *end || v < 250 || v > 20000) {
            r = Result::error(kOutOfRange);
        } else {
            sampleTime = int(v);
            // The core takes TM for itself, so it passes the new period on here; the replies are
            // not looked at.
            for (auto& e : extensions) { // the machine's servo loop runs at this period
                SimReply ignored;
                e->handle("TM" + std::to_string(v), ignored);
            }
            r = Result::done();
        }
    }
    return true;
}

bool MovraSim::Impl::cmdEO(Client&, const std::string&, const std::string& args, Result& r) {
    if (args != "0" && args != "1")
        return false;
    echo = args == "1";
    r = Result::done();
    return true;
}

bool MovraSim::Impl::cmdAccept(Client&, const std::string&, const std::string&, Result& r) {
    r = Result::done();
    return true;
}

bool MovraSim::Impl::cmdEI(Client&, const std::string&, const std::string& args, Result& r) {
    auto f = splitTopLevel(args, ',');
    // Only the third field has an effect; with fewer fields, or an empty one, the handle chosen
    // earlier stays.
    if (f.size() >= 3 && !trim(f[2]).empty())
        interruptHandle = std::atoi(trim(f[2]).c_str());
    r = Result::done();
    return true;
}

bool MovraSim::Impl::cmdCF(Client& c, const std::string&, const std::string& args, Result& r) {
    if (args.size() == 1 && args[0] >= 'A' && args[0] <= 'H') {
        messageHandle = args[0] - 'A';
        // Handle and client exclude each other as targets: setting one resets the other, with 0
        // for no client and -1 for no handle.
        messageClient = 0;
        r = Result::done();
    } else if (args == "S") {
        messageClient = c.id;
        messageHandle = -1;
        r = Result::done();
    } else {
        r = Result::error(kOutOfRange);
    }
    return true;
}

bool MovraSim::Impl::cmdDR(Client& c, const std::string&, const std::string& args, Result& r) {
    return recordCommand(c, args, r);
}

bool MovraSim::Impl::cmdRS(Client&, const std::string&, const std::string& args, Result& r) {
    if (!args.empty())
        return false;
    resetAll();
    r = Result::done();
    return true;
}

bool MovraSim::Impl::cmdDH(Client&, const std::string&, const std::string& args, Result& r) {
    if (args == "?")
        r = Result::value(std::to_string(dhcp));
    else if (args == "0" || args == "1") {
        dhcp = args[0] - '0';
        r = Result::done();
    } else
        r = Result::error(kOutOfRange);
    return true;
}

bool MovraSim::Impl::cmdIH(Client& c, const std::string&, const std::string& args, Result& r) {
    // IHx=>-1 releases handle x ("S": the one this command came on)
    if (args.size() >= 5 && args.substr(1) == "=>-1") {
        if (args[0] == 'S') {
            if (c.kind != ClientKind::Tcp)
                c.retire = true; // the next datagram opens a new handle
            releaseHandle(c);
        } else if (args[0] >= 'A' && args[0] <= 'H') {
            // A TCP owner loses its connection. A datagram peer has none, so its handle is freed
            // and its entry marked as no longer open. A handle nobody holds is acknowledged all
            // the same.
            if (Client* o = handleOwner(args[0] - 'A')) {
                if (o->kind == ClientKind::Tcp)
                    closeClient(*o);
                else {
                    releaseHandle(*o);
                    o->open = false;
                }
            }
        }
        r = Result::done();
    } else {
        r = Result::error(kOutOfRange);
    }
    return true;
}

bool MovraSim::Impl::cmdRC(Client&, const std::string&, const std::string& args, Result& r) {
    if (args == "0")
        recording = false;
    else if (!args.empty())
        recording = std::atoi(args.c_str()) > 0;
    else
        return false;
    r = Result::done();
    return true;
}

bool MovraSim::Impl::cmdMG(Client& c, const std::string&, const std::string& args, Result& r) {
    return messageCommand(c, args, r);
}

bool MovraSim::Impl::recordCommand(Client& c, const std::string& args, Result& r) {
    if (args == "?") {
        r = Result::value(formatValue(recordPeriod, "Z10.2"));
        return true;
    }
    auto f = splitTopLevel(args, ',');
    if (f.size() > 2)
        return false;
    const std::string period = trim(f[0]);
    const std::string handle = f.size() > 1 ? trim(f[1]) : std::string();
    // Both fields may be left out on their own: "DR ,2" changes only the handle and keeps the
    // period.
    if (!period.empty()) {
        char* end = nullptr;
        double v = std::strtod(period.c_str(), &end);
        // Takes 0, which stops the records, or 2 to 30000; 1 is refused, and so is any text after
        // the number.
        if (*end || v < 0 || (v > 0 && v < 2) || v > 30000) {
            r = Result::error(kOutOfRange);
            return true;
        }
        recordPeriod = v;
        // Counts from the present, so the first record falls due one sample from now whatever the
        // period was before.
        nextRecordSample = double(presentSample() + 1);
    }
    if (!handle.empty()) {
        int h = std::atoi(handle.c_str());
        if (h < -1 || h > 7) {
            r = Result::error(kOutOfRange);
            return true;
        }
        recordHandle = h;
    } else if (!period.empty() && recordHandle < 0 && c.handle) {
        // With no handle named and none chosen earlier, the records go to the asking connection's
        // own: letter 'C' becomes number 2. A choice made earlier is kept.
        recordHandle = c.handle - 'A';
    }
    r = Result::done();
    return true;
}

// Commands the core answers only when no extension claims them.
bool MovraSim::Impl::fallback(Client& c, const std::string& t, Result& r) {
    // Takes names of up to eight characters with an optional index. It runs after the extensions,
    // because "KPA=10" matches as well and would otherwise be stored as a variable instead of
    // reaching the machine. Being static, the pattern is compiled only once.
    static const std::regex assign(R"(^([A-Za-z_][A-Za-z0-9_]{0,7})(\[(.+)\])?\s*=\s*(.+)$)");
    std::smatch mm;
    if (std::regex_match(t, mm, assign)) {
        const std::string name = mm[1];
        const std::string value = trim(mm[4]);
        try {
            if (value == "?") {
                double idx = 0;
                if (mm[2].matched)
                    idx = evaluate(mm[3], lookupFor(c));
                auto v = operand(c, name, mm[2].matched ? &idx : nullptr);
                r = v ? Result::value(formatValue(*v, "")) : Result::error(kUnrecognized);
                return true;
            }
            const double v = evaluate(value, lookupFor(c));
            if (mm[2].matched) {
                const int idx = int(evaluate(mm[3], lookupFor(c)));
                auto it = arrays.find(name);
                // An assignment never creates or enlarges an array; it must exist and the index
                // must lie within it.
                if (it == arrays.end() || idx < 0 || idx >= int(it->second.size())) {
                    r = Result::error(kArrayError);
                    return true;
                }
                it->second[size_t(idx)] = v;
            } else {
                // A name with a leading underscore is an operand that can be read but not set, so
                // the assignment is left untaken and ends as unrecognized.
                if (name[0] == '_')
                    return false;
                variables[name] = v;
            }
            r = Result::done();
        } catch (...) {
            r = Result::error(kUnrecognized);
        }
        return true;
    }
    if (t.size() < 2)
        return false;
    const CommandEntry* entry = findCommand(t.substr(0, 2));
    return entry && entry->fallback && (this->*entry->fallback)(c, t, trim(t.substr(2)), r);
}

bool MovraSim::Impl::numberArgument(Client& c, const std::string& args, double& out) {
    // Turns any failure to evaluate into false. out is assigned only after success, so the
    // caller's value stays as it was otherwise.
    try {
        out = evaluate(args, lookupFor(c));
        return true;
    } catch (...) {
        return false;
    }
}

bool MovraSim::Impl::fbDone(Client&, const std::string&, const std::string&, Result& r) {
    r = Result::done();
    return true;
}

bool MovraSim::Impl::fbTR(Client&, const std::string&, const std::string& args, Result& r) {
    if (args != "0" && args != "1")
        return false;
    r = Result::done();
    return true;
}

bool MovraSim::Impl::fbBit(Client& c, const std::string& t, const std::string& args, Result& r) {
    double v = 0;
    if (!numberArgument(c, args, v))
        return false;
    // "SB 3" sets bit 2, or bit 3 with the IoUnit layout. Fractions are cut off first, so 3.9
    // counts as 3.
    const int bit = prof.layout == RecordLayout::IoUnit ? int(v) : int(v) - 1;
    if (bit < 0 || bit > 63) {
        r = Result::error(kOutOfRange);
    } else {
        // SB and CB share this handler, so the command text decides the direction. The 1 must be
        // 64 bits wide, since a shift of a plain int by 32 or more is undefined.
        if (t.rfind("SB", 0) == 0)
            outputs |= uint64_t(1) << bit;
        else
            outputs &= ~(uint64_t(1) << bit);
        r = Result::done();
    }
    return true;
}

bool MovraSim::Impl::fbOP(Client& c, const std::string&, const std::string& args, Result& r) {
    double v = 0;
    if (!numberArgument(c, args, v))
        return false;
    // Replaces the lowest 16 outputs and keeps the others: "OP 5" switches bits 0 and 2 on and the
    // rest of the 16 off. The step through int64_t matters for negative numbers, whose direct
    // conversion to an unsigned type is undefined; -1 sets all 16.
    outputs = (outputs & ~uint64_t(0xFFFF)) | (uint64_t(int64_t(v)) & 0xFFFF);
    r = Result::done();
    return true;
}

bool MovraSim::Impl::fbUI(Client& c, const std::string&, const std::string& args, Result& r) {
    double v = 0;
    if (!numberArgument(c, args, v) || v < 0 || v > 15)
        return false;
    // The range test above keeps the sum within one byte: interrupt 3 is sent as 0xF3, and 15 as
    // 0xFF.
    interrupt(uint8_t(0xF0 + int(v)));
    r = Result::done();
    return true;
}

} // namespace movrasim
