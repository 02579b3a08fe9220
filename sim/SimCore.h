// Inside the controller simulator: the state of one running simulator and the types its parts share.
// The work is split by concern: MovraSim.cpp holds the public interface, SimChannels.cpp the
// protocol (sockets, clients, replies, unsolicited output, the poll loop), SimCommands.cpp the
// command language and SimProgramStore.cpp program and array memory.
#pragma once

#include "MovraSim.h"
#include "ProgramRunner.h"
#include "SimExpression.h"
#include "SimRecord.h"

#include <netinet/in.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace movrasim {

using Clock = std::chrono::steady_clock;

namespace simcore {

using namespace lang;

// Error codes and texts that "TC1" reports.
constexpr int kUnrecognized = 1;
constexpr int kOutOfRange = 6;
constexpr int kProgramFull = 19;
constexpr int kArrayError = 58;
constexpr size_t kMaxLine = 1 << 20;

// The text "TC1" gives for a code.
const char* errorText(int code);

struct Result {
    enum Kind { Value, Done, Error, Pending, Silent, Raw } kind = Done;
    std::string text;
    int code = 0;
    std::string errorText;
    SimExtension* waitFor = nullptr;

    Result(Kind k = Done, std::string t = {}) : kind(k), text(std::move(t)) {}
    static Result value(std::string t) { return {Value, std::move(t)}; }
    static Result done() { return {Done, {}}; }
    static Result raw(std::string t) { return {Raw, std::move(t)}; }
    static Result silent() { return {Silent, {}}; }
    static Result error(int code) {
        Result r{Error, {}};
        r.code = code;
        r.errorText = simcore::errorText(code);
        return r;
    }
};

enum class Mode { Normal, DlData, QdData, FirmwareImage };

struct Chunk {
    Clock::time_point at;
    std::string bytes;
    bool drop = false;
};

struct Client {
    int id = 0;
    ClientKind kind = ClientKind::Tcp;
    int fd = -1; // own fd (TCP, serial) or the socket that answers (UDP kinds)
    sockaddr_in peer{};
    char handle = 0;
    bool open = true;
    std::string in;
    std::string out; // unsent TCP/serial bytes
    // The host is gone (a send failed): what it sent before still runs, answered to nobody.
    bool outputGone = false;
    // What reached a hung controller's input while it was stalled, taken in at its release before
    // anything is answered (an answer to a host that has gone brings a reset, which would discard
    // what still waits in the socket).
    std::string arrived;
    // The host closed its end (TCP): the commands it sent before still run, then the connection
    // closes.
    bool inputEnded = false;
    std::deque<std::string> queue;
    Mode mode = Mode::Normal;
    std::string blockHead; // "DL5" or "QD A[],0,3"
    int dlStart = 0;
    std::string qdName;
    int qdFirst = 0;
    int qdLast = -1;
    std::deque<Chunk> schedule;
    SimExtension* waiting = nullptr;
    std::string afterReady;
    Clock::time_point lastByte;
    std::string image;
    int errorCode = 0;
    std::string errorText;
    Clock::time_point quietUntil; // a serial line without a peer is looked at again after this
    bool retire = false;          // a datagram peer that released its handle: forget it after the reply

    bool blocked() const { return !schedule.empty() || waiting != nullptr; }
};

bool isUdpKind(ClientKind k);
void setNonBlocking(int fd);
sockaddr_in makeAddress(const std::string& address, uint16_t port);
uint16_t boundPort(int fd);
// shared: SO_REUSEADDR, which lets a UDP port be bound twice; without it a port in use is refused.
int openSocket(int type, const sockaddr_in& at, bool shared = true);
std::string formatArrayValue(double v);
// "NAME=..." or "NAME[...]=..." (a name, an optional index, then "=").
bool isAssignment(const std::string& t);
bool isGuardMonitorForm(const std::string& line);

} // namespace simcore

using namespace simcore;

struct MovraSim::Impl : SimHost, program::ProgramHost {
    mutable std::mutex m;
    // unsolicited output that extensions hand over, drained by the loop under `m`
    std::mutex outboxMutex;
    std::vector<std::pair<bool, std::string>> outbox; // true: interrupt status byte

    void sendMessage(const std::string& text) override;
    void sendInterrupt(uint8_t status) override;
    void drainOutbox();

    std::thread thread;
    std::atomic<bool> stopping{false};
    // The command channels are not served (a controller that hangs): what arrives waits unread.
    bool stalled = false;
    bool isRunning = false;
    int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); // lives as long as the simulator

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() override;
    int tcpListen = -1, udpCommand = -1, udpData = -1;
    std::vector<int> extraDataFds; // further data ports (a host picks its port from its options)
    int bootpFd = -1;              // where answers to address requests arrive
    std::string lastRequest;       // the request last sent
    std::string assigned;          // address from the last matching answer
    std::vector<int> discoveryFds;
    SimProfile prof;
    SimOptions opts;
    SimPorts bound;
    std::vector<std::shared_ptr<SimExtension>> extensions;
    std::map<int, std::unique_ptr<Client>> clients;
    int nextClientId = 1;
    std::array<int, 8> handleClient{}; // client id per handle, 0 = free
    std::deque<LoggedCommand> log;     // the most recent commands, within the options' limits
    uint64_t logDropped = 0;           // commands no longer in the log (dropped or cleared)
    size_t logText = 0;                // bytes of text the log holds
    std::vector<std::pair<std::string, SimBehaviour>> scripts;

    // controller state
    Clock::time_point startTime;
    int sampleTime = kDefaultSampleTime;
    double recordPeriod = 0; // samples; 0 = off
    int recordHandle = -1, interruptHandle = -1, messageHandle = -1;
    int messageClient = 0;       // "CFS": the client whose channel takes messages
    double nextRecordSample = 0; // the sample the next record is due at
    std::map<std::string, double> variables;
    std::map<std::string, std::vector<double>> arrays;
    std::vector<std::string> program;
    uint64_t inputs = 0, outputs = 0;
    std::array<uint16_t, 8> analogIn{};
    bool monitor = false;
    int lastError = 0; // the record's error code field
    bool echo = false;
    bool recording = false;
    int dhcp = 1;
    std::vector<std::string> images;

    // programs: the interpreter, the client its commands run as, and its last error for "TC1"
    program::ProgramRunner programs{*this};
    Client programClient;
    int programErrorCode = 0;
    std::string programErrorText;

    // the interpreter's view of the controller (SimProgramHost.cpp)
    std::optional<double> lookup(const std::string& name, const double* index) override;
    bool store(const std::string& name, const double* index, double value) override;
    program::CommandReply command(const std::string& text) override;
    void output(const std::string& text) override;
    double clockMs() override;
    void programError(int code, const std::string& text) override;
    // "XQ" and "HX" from a terminal
    Result startProgram(const std::string& args);
    // threads the modelled controller has
    int threadCount() const;

    // ---- plumbing -------------------------------------------------------------------------------

    void wake();

    void rawSend(Client& c, const std::string& bytes);

    void flush(Client& c);

    void endInput(Client& c);
    void closeClient(Client& c);

    void releaseHandle(Client& c);

    void assignHandle(Client& c);

    Client& newClient(ClientKind kind, int fd, const sockaddr_in* peer);

    Client* udpClient(int fd, ClientKind kind, const sockaddr_in& peer);

    Client* handleOwner(int h);

    // ---- the controller's clock -------------------------------------------------------------------

    // The clock the controller goes by: an extension's simulated clock (the machine's), else the
    // wall clock since start with the sample period TM/1024 ms.
    SimClock clockNow();
    // The sample the clock stands at.
    uint64_t presentSample();
    // Serves, sample by sample up to the present, what is due at each: one statement of every running
    // program thread and the record of the record period, the extensions' state held at that sample.
    void catchUp();
    void holdAt(double seconds);
    double heldAt = -1;         // the instant the extensions are held at during catchUp, else < 0
    uint64_t programSample = 0; // the sample the programs last ran a statement at

    // ---- the record ------------------------------------------------------------------------------

    // The record of a sample (its counter; the state as it stands, which catchUp holds at that sample).
    RecordState recordState(uint64_t sample);

    std::string recordBytes(bool withAck, uint64_t sample);

    // ---- unsolicited output -----------------------------------------------------------------------

    void sendUnsolicited(int handle, const std::string& plain, bool asMessage);

    void message(const std::string& text);

    // ---- input -----------------------------------------------------------------------------------

    void feed(Client& c, const char* data, size_t n);

    void process(Client& c);

    void startImage(Client& c);

    void finishImage(Client& c);

    void logCommand(Client& c, const std::string& text) {
        log.push_back({c.id, c.kind, text});
        logText += text.size();
        while (log.size() > 1 && (log.size() > opts.commandLogLimit || logText > opts.commandLogTextLimit)) {
            logText -= log.front().text.size();
            log.pop_front();
            ++logDropped;
        }
    }
    void unlogLast() {
        logText -= log.back().text.size();
        log.pop_back();
    }

    // ---- one command -----------------------------------------------------------------------------

    void execute(Client& c, const std::string& cmd);

    void applyScript(Client& c, const std::string& t, const SimBehaviour& b);

    // Turns a result into bytes; a delay or pieces go through the client's schedule.
    void deliver(Client& c, const Result& r, int delayMs, int pieces);

    Result run(Client& c, const std::string& t);

    Result runMonitor(Client& c, const std::string& t);

    bool toExtensions(const std::string& t, Result& r);

    std::optional<double> operand(Client& c, const std::string& name, const double* index);

    // A name the core does not know may be an extension's variable or operand: ask for its value.
    std::optional<double> fromExtensions(const std::string& name, const double* index);

    OperandLookup lookupFor(Client& c);

    // "MG": texts in quotes and values, each value with an optional {format}.
    bool messageCommand(Client& c, const std::string& args, Result& r);

    static bool startsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

    void reset();

    // A reset from the host also reaches the extensions, whatever they make of it.
    void resetAll();

    // Commands the core answers itself. Returns false for unknown ones.
    bool core(Client& c, const std::string& t, Result& r);

    bool recordCommand(Client& c, const std::string& args, Result& r);

    Result listing(const std::string& args);

    Result arrayUpload(const std::string& args);

    bool arrayDownloadStart(Client& c, const std::string& t, const std::string& args, Result& r);

    void finishBlock(Client& c, const std::string& data);

    // Commands the core answers only when no extension claims them.
    bool fallback(Client& c, const std::string& t, Result& r);

    // The handlers the command table names (SimCommandTable.cpp): true when the command was theirs.
    bool cmdXQ(Client& c, const std::string& t, const std::string& args, Result& r);
    bool cmdHX(Client& c, const std::string& t, const std::string& args, Result& r);
    bool cmdAB(Client& c, const std::string& t, const std::string& args, Result& r);
    bool cmdQZ(Client& c, const std::string& t, const std::string& args, Result& r);
    bool cmdQR(Client& c, const std::string& t, const std::string& args, Result& r);
    bool cmdQP(Client& c, const std::string& t, const std::string& args, Result& r);
    bool cmdID(Client& c, const std::string& t, const std::string& args, Result& r);
    bool cmdWH(Client& c, const std::string& t, const std::string& args, Result& r);
    bool cmdTC(Client& c, const std::string& t, const std::string& args, Result& r);
    bool cmdTM(Client& c, const std::string& t, const std::string& args, Result& r);
    bool cmdEO(Client& c, const std::string& t, const std::string& args, Result& r);
    bool cmdAccept(Client& c, const std::string& t, const std::string& args, Result& r);
    bool cmdEI(Client& c, const std::string& t, const std::string& args, Result& r);
    bool cmdCF(Client& c, const std::string& t, const std::string& args, Result& r);
    bool cmdDR(Client& c, const std::string& t, const std::string& args, Result& r);
    bool cmdRS(Client& c, const std::string& t, const std::string& args, Result& r);
    bool cmdDH(Client& c, const std::string& t, const std::string& args, Result& r);
    bool cmdIH(Client& c, const std::string& t, const std::string& args, Result& r);
    // program and array memory (SimProgramStore.cpp)
    bool cmdDL(Client& c, const std::string& t, const std::string& args, Result& r);
    bool cmdUL(Client& c, const std::string& t, const std::string& args, Result& r);
    bool cmdLS(Client& c, const std::string& t, const std::string& args, Result& r);
    bool cmdLA(Client& c, const std::string& t, const std::string& args, Result& r);
    bool cmdQU(Client& c, const std::string& t, const std::string& args, Result& r);
    bool cmdQD(Client& c, const std::string& t, const std::string& args, Result& r);
    bool cmdDA(Client& c, const std::string& t, const std::string& args, Result& r);
    bool cmdDM(Client& c, const std::string& t, const std::string& args, Result& r);
    bool cmdRC(Client& c, const std::string& t, const std::string& args, Result& r);
    bool cmdMG(Client& c, const std::string& t, const std::string& args, Result& r);
    bool fbDone(Client& c, const std::string& t, const std::string& args, Result& r);
    bool fbTR(Client& c, const std::string& t, const std::string& args, Result& r);
    bool fbBit(Client& c, const std::string& t, const std::string& args, Result& r);
    bool fbOP(Client& c, const std::string& t, const std::string& args, Result& r);
    bool fbUI(Client& c, const std::string& t, const std::string& args, Result& r);
    bool numberArgument(Client& c, const std::string& args, double& out);

    void interrupt(uint8_t status);

    // ---- the loop --------------------------------------------------------------------------------

    void loop();

    // An answer to our address request: op 2 and our transaction identifier.
    void readBootp();

    bool isExtraData(int fd) const;

    void readDatagrams(int fd);

    void tick();
};

} // namespace movrasim
