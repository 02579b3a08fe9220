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

// The end rules of one reply, applied to its bytes as they come. In a command line's reply
// (acknowledgement ":", or none, with terminator CR or CR LF) the acknowledgement ":", the error
// prompt "?" and the monitor prompt ">" count only where a reply's line starts: at the reply's
// start, after a line end (CR or LF) or after another acknowledgement; anywhere else they are text
// ("TIME: 12", "Ready?", "a>b"), however the bytes are split. Such a reply ends at the byte that
// ends it, so that what comes behind it is known to be no part of it. An output that runs straight
// into the last acknowledgement it needs ("abc:") leaves that ":" pending: it ends the reply once
// nothing follows it for a while (the caller's quiet wait), and is text when more comes.
// Other replies end by the rules tested at the end of each read: the reply ends with the
// acknowledgement (as often as the line has commands, when counted), with "?" (not in a listing)
// or begins with "?", or ends with the monitor's ">".
class MOVRA_EXPORT ReplyScan {
public:
    enum class End { Open, Done, Error, Monitor };
    ReplyScan() = default;
    // commands: acknowledgements the reply needs (0: the first reply ending with one will do).
    ReplyScan(std::string ack, bool listing, size_t commands, bool lineStarts);
    // Takes bytes up to the one that ends the reply (all of them when none does) and returns how
    // many it took.
    size_t take(const char* data, size_t size);
    // After a read: the rules tested at the end of what has come.
    End end() const { return m_end; }
    // The reply ends here unless more comes: output ran into the last acknowledgement it needs.
    bool endPending() const { return m_pending; }
    // Takes the pending acknowledgement as the reply's end (nothing followed it).
    void closePending();
    // The prompt that ended the reply came after a line of text: more of the reply may follow it.
    bool mayOweMore() const { return m_owesMore; }
    // Answers to the commands of the line that hold this text are no part of the reply: they are
    // dropped as they end (the library's own markers, answered twice).
    void dropAnswersHolding(std::string text) { m_foreign = std::move(text); }
    // What was dropped so, and forgets it.
    std::string takeDropped() { return std::exchange(m_dropped, std::string()); }
    const std::string& text() const { return m_text; }
    std::string& text() { return m_text; }
    const std::string& ack() const { return m_ack; }
    bool lineStarts() const { return m_lineStarts; }

    // The commands of a line: its ";"-separated parts, a ";" inside double quotes being text.
    static std::vector<std::string> commandsOf(const std::string& line);

private:
    void judge();
    std::string m_ack = ":";
    bool m_listing = false;
    size_t m_commands = 1;
    bool m_lineStarts = true;
    std::string m_text;
    size_t m_acks = 0;        // acknowledgements counted so far
    size_t m_lastAckEnd = 0;  // where the last one counted ends (text rules: no overlap)
    size_t m_answerStart = 0; // where the answer of the line's next command starts
    bool m_afterAck = false;  // the last byte was an acknowledgement
    bool m_pending = false;   // the last byte is a ":" that ends the reply unless more comes
    bool m_owesMore = false;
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
    // Whether the controller's message text on the command channel carries the top bit, as the
    // data-adjustment mode the library last sent says: "CW1" (at opening and after a reset) turns
    // it on, a "CW" with another mode off; a reset, a firmware download, a program that holds a
    // "CW", a "CW" whose mode is no plain number, and a connection that never sent one leave it
    // unknown. A line that would change it leaves it unknown until the controller has taken it.
    enum class TopBitText { Unknown, On, Off };
    static TopBitText topBitTextAfter(const std::string& command, TopBitText before);
    // Plain bytes that come while no command is in flight are message text, not reply bytes:
    // always where messages are polled (serial line, card), elsewhere unless the top bit is on.
    bool plainBytesAreText() const;
    // Whether bytes on the command channel may still belong to an earlier exchange.
    bool replyStreamUnsettled() const { return owed.pending; }
    // Sorts bytes read off the command channel while the stream is unsettled: a late record is
    // skipped by its header and length, other top-bit bytes are message text, the rest is kept in
    // `held` for the settling. Caller holds *mutex.
    void takeLateBytes(const char* data, long size);
    // Sorts bytes read off the command channel while no command is in flight: message text, or
    // reply bytes that no command waits for (the stream is then unsettled). While message text is
    // known to carry the top bit, any other byte but a line end is reply; otherwise plain bytes are
    // message text too, as long as nothing is owed, unless they hold a marker's answer.
    // Caller holds *mutex.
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
    TopBitText topBitText = TopBitText::Unknown;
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
