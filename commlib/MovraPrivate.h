// Private state of one open controller. Every part of the library works on these fields;
// the exchange primitives (transact, debugLog, the message buffer) are used under `mutex`.
#pragma once

#include "ConnectionSettings.h"
#include "Movra.h"
#include "MovraDevice.h"
#include "MovraProgress.h"
#include "SourceEntry.h"
#include "platform/ThreadSync.h"

#include <QMutex>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

class MovraPrivate;

// Reader of the unsolicited-data socket.
class MOVRA_EXPORT EthernetThread : public QThread {
public:
    explicit EthernetThread(MovraPrivate* owner) : owner(owner) {}
    ~EthernetThread() override;
    void run() override;

    MovraPrivate* owner;
    std::atomic<bool> stop{false};
    ThreadEnd ended;
};

// The end rules of one reply, applied to its bytes as they come.
// A command line's reply (acknowledgement ":", or none, with terminator CR or CR LF) ends by what
// its commands can answer, known from the line itself: an "MG" prints its string literals (which
// may hold ":", "?", ">" or ";"), values (which never hold them) and a line end unless "{N}" asks
// for none; listing and report commands print lines of text, in which ":" ends the answer only
// where a line starts; every other command prints numbers or nothing. Each answer ends with ":".
// The bytes are matched against that form as they come, so the reply ends at the byte that ends
// it, however the bytes are split, and what follows it is known to be no part of it.
//  - "?" where the form has no place for it is the controller's error prompt;
//  - ">" where the form has no place for it, or first of all while the controller is known to be
//    in its monitor, is the monitor's prompt; elsewhere it is no prompt;
//  - a line that starts where an answer may start but cannot begin that answer is program text
//    (a controller that marks no message text with the top bit): it is handed out as message
//    text, never taken into the reply;
//  - bytes that fit no place of the form, or a reply that fits two ways (a string variable
//    holding ":"), cannot be told apart from what follows: the scan ends as Unfit.
// Other replies (acknowledgements of the transfers, the monitor's ">", "$") end by the rules tested
// at the end of each read: the reply ends with the acknowledgement (as often as the line has
// commands, when counted), with "?" (not in a listing) or begins with "?", or ends with ">".
class MOVRA_EXPORT ReplyScan {
public:
    enum class End { Open, Done, Error, Monitor, Unfit };
    ReplyScan() = default;
    // commands: acknowledgements the reply needs (0: the first reply ending with one will do).
    ReplyScan(std::string ack, bool listing, size_t commands);
    // The reply of a command line, by the forms of its commands. inMonitor: the controller was in
    // its monitor when the line went out.
    static ReplyScan forLine(const std::string& line, bool inMonitor);
    // Takes bytes up to the one that ends the reply (all of them when none does) and returns how
    // many it took.
    size_t take(const char* data, size_t size);
    End end() const { return m_end; }
    // Program text found among the reply's bytes (complete lines), in arrival order; taken once.
    std::string takeProgramText() { return std::exchange(m_program, std::string()); }
    // Whether bytes of a program text line are still open (no line end yet).
    bool inProgramText() const { return m_inProgram; }
    // The bytes of that open line.
    const std::string& programLine() const { return m_line; }
    // Answers that hold this text are no part of the reply (the library's own markers, answered
    // twice): they are dropped where they stand.
    void dropAnswersHolding(std::string text) { m_foreign = std::move(text); }
    // What was dropped so, and forgets it.
    std::string takeDropped() { return std::exchange(m_dropped, std::string()); }
    const std::string& text() const { return m_text; }
    std::string& text() { return m_text; }
    const std::string& ack() const { return m_ack; }
    // Whether the reply is matched against the forms of its commands.
    bool formed() const { return m_formed; }

    // The commands of a line: its ";"-separated parts, a ";" inside double quotes being text.
    static std::vector<std::string> commandsOf(const std::string& line);

    // One place of a line's answer form.
    struct Place {
        enum Kind : uint8_t { Literal, Value, Numbers, Text, Listing, String, LineEnds, Ack };
        Kind kind;
        char c = 0;         // Literal: the byte
        bool first = false; // the first place of a command's answer
    };
    // The form of one command's answer, acknowledgement included.
    static void formOf(const std::string& command, std::vector<Place>& form);

private:
    void judge();
    size_t takeFormed(const char* data, size_t size);
    bool literalNext(char b) const;
    void closure(std::vector<int>& states) const;
    std::string m_ack = ":";
    bool m_listing = false;
    size_t m_commands = 1;
    bool m_formed = false;
    bool m_inMonitor = false;
    std::string m_text;
    size_t m_acks = 0;       // acknowledgements counted so far (unformed replies)
    size_t m_lastAckEnd = 0; // where the last one counted ends (no overlap)
    std::vector<Place> m_form;
    std::vector<int> m_states;      // place * 2 + sub-state, closed under empty moves
    std::vector<int> m_next;        // the states after the byte being taken (kept for its room)
    std::vector<int> m_startStates; // the states where the answer being read started
    size_t m_answerStart = 0;       // where in m_text it started
    bool m_inProgram = false;
    bool m_skipAck = false; // a dropped marker answer's acknowledgement is still to come
    std::string m_line;     // the program text line being read
    std::string m_program;
    std::string m_foreign;
    std::string m_dropped;
    End m_end = End::Open;
};

class MOVRA_EXPORT MovraPrivate {
public:
    static constexpr int MessageBufferSize = 102400;
    static constexpr int RingSize = 255;
    static constexpr int SlotSize = 512;
    // A reply that grows past this without an acknowledgement is garbage, not a reply.
    static constexpr size_t MaxReply = 4u << 20;

    explicit MovraPrivate(Movra* owner);
    ~MovraPrivate();
    // The private part of an open controller (for the library's own code and its tests).
    static MovraPrivate* of(Movra& m) { return m.d; }
    MovraPrivate(const MovraPrivate&) = delete;
    MovraPrivate& operator=(const MovraPrivate&) = delete;

    // Construction steps after the private object exists (parse, open, identify, start reading).
    // document: what the address came from when the engineer did not type it (empty when typed).
    void open(const std::string& address, const std::string& document = std::string());
    // Opens the debug trail's file: a new file or a regular one, opened without blocking; a FIFO,
    // a device or a folder is refused (trailNote says why).
    void openTrailFile();
    // The note that a 5004 text carries when the address lies on no local subnet; entries are
    // (address, netmask) pairs in host order.
    static std::string subnetNote(const std::string& address,
                                  const std::vector<std::pair<uint32_t, uint32_t>>& entries);
    static std::vector<std::pair<uint32_t, uint32_t>> localIPv4Entries();
    // A core application object when the process has none yet.
    static void ensureApplication();

    // One exchange on the command channel; the caller holds *mutex. timeout -2 = automatic,
    // other negative values = none.
    // An empty command and terminator only run the set-up after a reset.
    std::string transact(const std::string& command, const std::string& terminator, int timeout,
                         const std::string& ack, bool trim, const std::string& firmwareFile);
    // The steps of transact, in order. exchangeTimeout: the timeout in force (a reset or a burn
    // gets the long one; resets tells that the set-up must follow). writeLine: the whole line,
    // or the guard command and image of a firmware download. readReply: up to the reply's end by
    // its rules, or the error text. setUpAfterReset: the modes a reset cleared, unless silent.
    int exchangeTimeout(const std::string& line, int timeout, bool& resets) const;
    void writeLine(const std::string& command, const std::string& terminator, int t,
                   const std::string& firmwareFile);
    std::string readReply(const std::string& command, const std::string& terminator, int t,
                          const std::string& ack);
    void setUpAfterReset();
    // The sample time that a "TM n" in the line sets (the last one); 0 when none.
    static int sampleTimeSet(const std::string& command);
    // Settles the command stream before a command with timeout t and acknowledgement ack goes
    // out: reply bytes already waiting unsettle it first, and the replies that timed-out
    // exchanges still owe are read and discarded. Waits at most one timeout; false when the
    // stream has not settled by then (the command must not go out). True with the owed reply
    // still pending where the command goes out all the same: after a monitor line its reply is
    // read behind the owed one's end; a firmware image takes what comes while it goes out as the
    // owed reply's; a "$" command leaves it owed for the next command.
    // mayMark: a marker command of the library's own may be sent (not on silent connections,
    // not inside a firmware download). Caller holds *mutex.
    bool settleOwedReply(int t, const std::string& ack, bool mayMark);
    // Whether bytes on the command channel may still belong to an earlier exchange.
    bool replyStreamUnsettled() const { return owed.pending; }
    // Sorts bytes read off the command channel while the stream is unsettled: a late record is
    // skipped by its header and length, other top-bit bytes are message text, the rest is kept in
    // `held` for the settling. Caller holds *mutex.
    void takeLateBytes(const char* data, long size);
    // Sorts bytes read off the command channel while no command is in flight: while a reply is
    // owed they are kept for the settling; otherwise they are message text, whatever the
    // data-adjustment mode (a marker's answer come twice is dropped). Caller holds *mutex.
    void takeStrayBytes(const char* data, long size);
    // A datagram that carries the answer to one of this object's markers (UDP, where it may come
    // after the stream settled). Never a reply, never message text.
    bool isMarkerDatagram(const char* data, long size) const;
    // Writes text unchanged to the debug trail, when there is one.
    void debugLog(const std::string& text);
    // "hh:mm:ss:zzz" of now, as the trail shows it.
    static std::string timeStamp();

    // Appends bytes, top bit cleared, to MessageBuffer up to its bound; caller holds *mutex.
    void appendMessage(const char* data, size_t size);
    // Takes the buffered text (up to its first zero byte) and empties the buffer; caller holds *mutex.
    std::string takeMessage();

    // Splits one block from the unsolicited-data socket into records, interrupt bytes and text.
    void acceptDatagrams(const char* data, size_t size);
    // Drops every stored record / interrupt byte, consistently with the reader thread.
    void emptyRecordRing();
    void emptyInterruptRing();

    // Identification and source table (runs its own exchanges through owner).
    void buildSources();
    // Row builders of the source tables (MovraIdentify.cpp). Both read axes, axisBlock,
    // generalBlock and coordinatedBlock and add rows to SourceTable.
    //   full:    every layout whose general block is not 18 bytes; layoutAxes is the axis count
    //            used for the record length, model the model text of this identification.
    //   compact: general block of 18 bytes; modelFlag = model text starts with "ZRCKL".
    void buildFullSources(int layoutAxes, const std::string& model);
    void buildCompactSources(bool modelFlag);
    void addSource(const std::string& name, const SourceEntry& entry) { SourceTable[name] = entry; }
    // Sets the scale of every "_TV" + letter source from a sample time.
    void rescaleVelocities(double sampleTime);

    Movra* owner;
    ConnectionSettings settings;
    MovraProgress* progressDialog = nullptr;
    QMutex* mutex;
    MovraDevice* commandDevice = nullptr;
    DataSocket dataSocket;
    bool pciSubFamily = false;
    char MessageBuffer[MessageBufferSize] = {};
    uint32_t messageCount = 0;
    // Bytes with the top bit set that exchanges took as message text (counted for uploads).
    size_t topBitBytes = 0;
    std::string connectionText;
    std::string modelText;
    FILE* debugFile = nullptr;
    bool debugFileOwned = false;
    std::string trailNote; // why the trail named was not started, for the caller to tell
    bool movingCheck = false;
    SourceTableMap SourceTable;
    std::atomic<int> recordLength{0}; // read by the reader thread
    int axes = 1;
    int axisBlock = 0;
    int generalBlock = 0;     // second "QZ" number
    int coordinatedBlock = 0; // third "QZ" number
    char handleLetter = 0;
    // What a timed-out exchange left owing: the rest of its reply, ahead of the next command's (no
    // command goes out while it is owed, except where the library must not speak: then its end is
    // read ahead of the command's own reply). Where the library may speak, a marker settles the
    // stream whatever is owed; where it must not, the owed reply is read by the timed-out
    // exchange's end rules. Bytes that came while no command was in flight are owed the same way
    // (stray): they are a late, split or duplicated reply, never the next command's.
    struct OwedReply {
        bool pending = false;
        int timeout = -1;   // the timed-out exchange's own timeout
        ReplyScan reply;    // its end rules and what has come of it
        bool shaped = true; // false: binary (a record) or a runaway reply, whose end no text rule tells
        bool stray = false; // bytes of no known exchange: without a marker, one timeout drops them
    };
    // The owing of bytes no exchange was waiting for (the end rules of a command line).
    static OwedReply strayReply(int timeout);
    OwedReply owed;
    // 7-bit bytes read off the channel while the stream was unsettled, not yet settled.
    std::string held;
    // The controller has answered with its monitor's prompt since it last acknowledged a command:
    // only then does a ">" answer a settling marker.
    bool inMonitor = false;
    // A record reply still owed: skipped by its own header and length, so that message text behind
    // it survives. left: record bytes still to skip once the header is known (or counted).
    struct LateRecord {
        bool active = false;
        std::string header; // the header bytes seen so far (up to 4)
        size_t left = 0;
        bool counting = false; // left counts the rest of a record whose header has passed
    };
    LateRecord lateRecord;
    // The form of the command line last sent, as the reply scan starts it.
    std::string formLine;
    bool formMonitor = false;
    ReplyScan formScan;
    // Every marker of this object starts with this text ("SYNC" and a number of its own).
    std::string markerPrefix;
    unsigned syncCount = 0;
    int lineLimit = 100;
    int columnLimit = 80;
    Semaphore interruptSemaphore{0};
    Semaphore recordSemaphore{0};
    WaitCondition messageArrived;
    unsigned char InterruptRing[RingSize] = {};
    std::atomic<uint8_t> interruptHead{0}, interruptTail{0};
    unsigned char RecordRing[RingSize][SlotSize] = {};
    std::atomic<uint8_t> recordHead{0}, recordTail{0};
    EthernetThread thread;
};
