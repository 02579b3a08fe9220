// Private state of one open controller. Every part of the library works on these fields;
// the exchange primitives (transact, debugLog, the message buffer) are used under `mutex`.
#pragma once

#include "ConnectionSettings.h"
#include "Movra.h"
#include "MovraDevice.h"
#include "MovraProgress.h"
#include "ReplyScan.h"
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
    // Parts of readReply: the scan of the reply's end rules; the owing of what is still to come
    // (shaped: by the end rules the caller sets in owed.reply); a reply that timed out (true: a "$"
    // reply that ends so; throws otherwise); a reply ended by a prompt or that fits no form (throws).
    ReplyScan replyScanFor(const std::string& command, const std::string& terminator, const std::string& ack);
    void oweFromNowOn(int t, bool shaped);
    bool replyTimedOut(const std::string& command, int t, const std::string& ack, ReplyScan& scan, bool ahead,
                       bool aheadEnded, bool sawBytes, bool tooLong);
    void replyEndedBadly(const std::string& command, int t, const std::string& ack, ReplyScan& scan);
    // The sample time that a "TM n" in the line sets (the last one); 0 when none.
    static int sampleTimeSet(const std::string& command);
    // Settles the command stream before a command with timeout t and acknowledgement ack goes
    // out: reply bytes already waiting unsettle it first, and the replies that timed-out
    // exchanges still owe are read and discarded. Waits at most one timeout; false when the
    // stream has not settled by then (the command must not go out). True with the owed reply
    // still pending where the command goes out all the same: after a monitor line, and on a
    // silent connection whose controller sent nothing at all, its reply is read behind the owed
    // one's end; a firmware image takes what comes while it goes out as the owed reply's; a "$"
    // command leaves it owed for the next command.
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

    // Appends program text found among reply bytes to MessageBuffer, leaving out the library's
    // own markers come back; caller holds *mutex.
    void appendProgramText(const std::string& text);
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
    // Silent connections: exchanges in a row whose owed reply ended and whose own reply then
    // timed out (the replies are read one behind).
    int silentShifts = 0;
    // The datagram that ended the last reply (UDP): the same datagram again is a duplicate.
    std::string lastReplyDatagram;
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
