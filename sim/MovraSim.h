// The controller simulator: a stand-in for the motion controller on loopback. It serves the command
// channel (TCP and UDP on one port number, and optionally a serial line), the unsolicited-data UDP
// channel (records, message text, interrupt status bytes), the boot monitor, program and array memory,
// firmware download and the discovery answer. It runs its own poll-loop thread, so tests may use it
// with or without a Qt event loop of their own.
//
// What it answers, in short:
//  - Lines end with CR (LF is ignored); ";" separates commands; each command gets "value CR LF :",
//    ":" or "?" in turn. "TC1" reports the last error of that connection ("1 Unrecognized command")
//    and clears it. Message text on the command channel carries the top bit.
//  - Handles A to H: each TCP connection and each datagram peer (command port, data ports,
//    discovery) takes the first free one; "WH" names the caller's, "MG_IHx1" gives a handle's peer
//    port, "IHS=>-1" releases the caller's and "IHx=>-1" handle x. "DR n,h" sends records every n
//    samples to handle h ("DR0" stops), "EI,,h" routes interrupt status bytes (0x01, byte, LF),
//    "CFx" message text ("CFS": the caller's own channel). Records go out only on datagram handles.
//  - "DL[n]" CR text "\" stores lines from line n; a line must be shorter than the column limit and
//    the program must fit the line limit, else "?". "QP" answers "PR, columns, lines" only for
//    families that report it. "UL" ends with CR LF Ctrl-Z ":", "LS" with CR LF ":".
//  - Firmware: Ctrl-F Ctrl-E is accepted on Ethernet by families that take firmware there; a line
//    beginning Ctrl-F Ctrl-E "$" (or, in the monitor, a letter and "hhhh,hhhh") is the guard, and the
//    image after it ends at an Intel-HEX end record or after firmwareQuietMs of silence; then ":".
//  - "XQ[#label][,thread]" runs the program in memory in simulated time while the channels stay
//    answered (ProgramRunner.h); "HX[n]" halts threads, "AB" aborts motion and every thread ("AB1"
//    only motion), and a download or reset halts them too. "_XQ"/"_XQn" give the running line (-1:
//    none), "_ED" the line of the last program error, which "TC1" reports with its code.
//  - Unknown commands go to the extensions; names an "MG" expression does not know are asked of them
//    one by one ("MG name"); assignments, SB/CB/OP, ST, UI are the core's only when no extension
//    takes them.
//
// Usage in a test:
//   movrasim::MovraSim sim;
//   auto ports = sim.start("full36");
//   ... open "127.0.0.1 -p1 <ports.command> -p2 <ports.data>" ...
//   sim.commandLog();  sim.stop();
#pragma once

#include "SimExtension.h"
#include "SimProfile.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace movrasim {

struct SimOptions {
    std::string bindAddress = "127.0.0.1";
    uint16_t commandPort = 0;             // TCP and UDP; 0 picks a free one
    uint16_t dataPort = 0;                // unsolicited-data UDP port; 0 picks a free one
    std::vector<uint16_t> extraDataPorts; // further data ports, e.g. 60000 to 60007 for trial runs
    std::vector<uint16_t> spareDataPorts; // further data ports served only when free (others skipped)
    bool bootMonitor = false;             // start in the boot monitor
    std::string serialPath;               // a tty or pty to serve the command protocol on as well
    int firmwareQuietMs = 12000;          // a firmware image without an end record ends after this silence
    bool serialEcho = false; // echo what arrives on the serial line until "EO0" (as after power-on)
    // The command log keeps the most recent commands only, so that a simulator serving for hours
    // stays the same size: at most this many, and at most this much of their text (program downloads
    // are logged whole). Some 20 MB at most by default.
    size_t commandLogLimit = 100000;
    size_t commandLogTextLimit = size_t(16) << 20;
};

struct SimPorts {
    uint16_t command = 0; // TCP and UDP command port
    uint16_t data = 0;    // unsolicited-data port
};

// Scripted behaviour of one command (matched by its text without blanks at either end; a key ending
// in "*" matches every command beginning with the rest).
struct SimBehaviour {
    enum class Kind {
        Reply,   // answer `reply` followed by ":" (raw when `raw` is set: exactly the bytes of `reply`)
        Error,   // answer "?" and keep errorCode/errorText for "TC1"
        Delay,   // answer normally after delayMs
        Split,   // answer normally, in `pieces` pieces delayMs apart
        NoReply, // answer nothing
        Drop,    // close the connection instead of answering
    };
    Kind kind = Kind::Reply;
    std::string reply;
    bool raw = false;
    int errorCode = 1;
    std::string errorText = "Unrecognized command";
    int delayMs = 0;
    int pieces = 2;
    int times = -1; // how many matches this applies to; -1 = always

    static SimBehaviour fixedReply(std::string text, bool raw = false);
    static SimBehaviour error(int code, std::string text);
    static SimBehaviour delayed(int ms);
    static SimBehaviour split(int pieces, int gapMs);
    static SimBehaviour noReply();
    static SimBehaviour drop();
};

enum class ClientKind { Tcp, Udp, Serial, Data, Discovery };

struct LoggedCommand {
    int client = 0;
    ClientKind kind = ClientKind::Tcp;
    std::string text; // one command, without terminator; DL/QD blocks with their data and "\"
};

struct ClientInfo {
    int id = 0;
    ClientKind kind = ClientKind::Tcp;
    char handle = 0; // 'A'..'H', 0 when none
    uint16_t peerPort = 0;
    bool open = true;
};

class MovraSim {
public:
    MovraSim();
    ~MovraSim();
    MovraSim(const MovraSim&) = delete;
    MovraSim& operator=(const MovraSim&) = delete;

    // Extensions get every command the core does not know, in the order added. Add before start().
    void addExtension(std::shared_ptr<SimExtension> extension);

    // Throws std::runtime_error when a socket or the serial line cannot be opened, and
    // std::invalid_argument for an unknown profile name.
    SimPorts start(const SimProfile& profile, const SimOptions& options = {});
    SimPorts start(const std::string& profileName, const SimOptions& options = {});
    void stop();
    bool running() const;
    SimPorts ports() const;
    SimProfile profile() const;

    // The commands received, in arrival order: all of them, or the most recent
    // SimOptions::commandLogLimit when more have come.
    std::vector<LoggedCommand> commandLog() const;
    // The commands kept that arrived since `next` commands had arrived (counted from the start,
    // cleared ones included); `next` becomes the count now. For following the log as it grows.
    std::vector<LoggedCommand> commandLogSince(uint64_t& next) const;
    std::vector<std::string> commandLog(int client) const;
    // The commands of all command clients (TCP, UDP, serial) as plain texts.
    std::vector<std::string> commandTexts() const;
    void clearLog();
    std::vector<ClientInfo> clients() const;

    void script(const std::string& command, const SimBehaviour& behaviour);
    void clearScripts();
    // A controller that hangs and comes back: while stalled, no command channel is read, answered
    // or accepted (what arrives waits in the sockets, the machine keeps running); once released,
    // everything that waited is executed in order.
    void stall(bool on);

    void setVariable(const std::string& name, double value);
    double variable(const std::string& name) const;
    std::vector<double> array(const std::string& name) const;
    void setArray(const std::string& name, const std::vector<double>& values);
    std::vector<std::string> programLines() const;
    void setInputs(uint64_t inputs);
    uint64_t outputs() const;
    void setAnalogInput(int channel, uint16_t raw);
    void setBootMonitor(bool on);
    bool bootMonitor() const;
    // Firmware images received (guard command excluded), oldest first.
    std::vector<std::string> firmwareImages() const;

    // Message text: routed to the handle named by "CF" (plain bytes on the data channel, top-bit bytes
    // on a command channel). With a client id: top-bit bytes on that client's command channel now.
    void injectMessage(const std::string& text);
    void injectMessage(const std::string& text, int client);
    // An interrupt status byte to the handle named by "EI" (0x01, the byte, LF on the data channel).
    void injectInterrupt(uint8_t status);

    // The data record as it stands now (without header), and the record period in samples ("DR").
    std::vector<uint8_t> currentRecord() const;
    double recordPeriod() const;

    // Discovery: answer datagrams on address:port like the UDP command channel. With a group, join
    // it on the interface given (use only inside a network namespace of the test's own).
    // Returns the bound port.
    uint16_t startDiscovery(const std::string& address, uint16_t port, const std::string& group = {},
                            const std::string& interfaceAddress = {});

    // An unconfigured controller's address request: a 300-byte BOOTP request with the maker's mark
    // 0x4C, the family code and the serial number in the transaction identifier, and `firstOption`
    // at byte 240 (0 or 0x80 as BOOTP controllers send it; 53 makes it a DHCP discover), sent to
    // address:port. Answers are taken on `replyAddress`:`replyPort` (0: a free port, returned); the
    // address an answer assigns is then reported by assignedAddress().
    uint16_t sendAddressRequest(const std::string& address, uint16_t port, uint8_t familyCode,
                                uint16_t serial, uint8_t firstOption = 0x80,
                                const std::string& replyAddress = "127.0.0.1", uint16_t replyPort = 0);
    // Dotted address of the last answer to a request, empty before one came.
    std::string assignedAddress() const;

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

} // namespace movrasim
