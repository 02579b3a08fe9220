// Private state of one open controller. Every part of the library works on these fields;
// the exchange primitives (transact, debugLog, the message buffer) are used under `mutex`.
#pragma once

#include "ConnectionSettings.h"
#include "Movra.h"
#include "MovraDevice.h"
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

// Progress shown during a firmware download. The dialogs library installs a factory that
// makes a real dialog; without it progress goes nowhere.
class MOVRA_EXPORT MovraProgress {
public:
    virtual ~MovraProgress() = default;
    virtual void setLabelText(const std::string& /*text*/) {}
    virtual void setMaximum(long /*maximum*/) {}
    virtual void setValue(long /*value*/) {}
    virtual long value() const { return 0; }
    virtual void reset() {}

    using Factory = MovraProgress* (*)();
    static void setFactory(Factory factory);
    static MovraProgress* create();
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
    void open(const std::string& address);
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
    // Discards the reply that a timed-out exchange still owes, before a command with timeout t
    // and acknowledgement ack goes out. Waits at most one timeout; afterwards nothing is owed
    // any more, whatever came. mayMark: a marker command of the library's own may be sent (not
    // on silent connections, not inside a firmware download). Caller holds *mutex.
    void settleOwedReply(int t, const std::string& ack, bool mayMark);
    // Removes from the front of text everything up to and including the answer to a marker that
    // an earlier settling gave up on; true when one was found. Caller holds *mutex.
    bool dropStaleMarker(std::string& text);
    void ageStaleMarkers();
    // Whether bytes on the command channel may still belong to an earlier exchange, so that
    // reading them as message text would hand the library's own traffic to the caller.
    bool replyStreamUnsettled() const { return owed.pending || !staleMarkers.empty() || lateRecord; }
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
    // Row builders of the source tables (SourceTableHooks.cpp). Both read axes, axisBlock,
    // generalBlock and coordinatedBlock and add rows to SourceTable.
    //   full:    every layout whose general block is not 18 bytes; layoutAxes is the axis count
    //            used for the record length, model the model text of this identification.
    //   compact: general block of 18 bytes; modelFlag = model text starts with "ZRCKL".
    void buildFullSources(int layoutAxes, const std::string& model);
    void buildCompactSources(bool modelFlag);
    void addSource(const std::string& name, const SourceEntry& entry) { SourceTable[name] = entry; }
    // Sets the scale of every "_TV" + letter source from a sample time.
    void rescaleVelocities(double sampleTime);

    bool isEthernet() const { return commandDevice && commandDevice->isEthernet(); }
    MovraDevice::Kind busKind() const { return commandDevice ? commandDevice->kind() : MovraDevice::Tcp; }
    PCIController* pci() const {
        return commandDevice && commandDevice->kind() == MovraDevice::Pci
                   ? static_cast<PCIController*>(commandDevice)
                   : nullptr;
    }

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
    bool movingCheck = false;
    SourceTableMap SourceTable;
    std::atomic<int> recordLength{0}; // read by the reader thread
    int axes = 1;
    int axisBlock = 0;
    int generalBlock = 0;     // second "QZ" number
    int coordinatedBlock = 0; // third "QZ" number
    char handleLetter = 0;
    // What a timed-out exchange left owing: the rest of its reply, ahead of the next command's.
    struct OwedReply {
        bool pending = false;
        int timeout = -1;    // the timed-out exchange's own timeout
        std::string ack;     // its acknowledgement
        std::string got;     // what had come of its reply
        size_t commands = 1; // acknowledgements its line needs when countAcks
        bool countAcks = false;
        bool listing = false;
        bool shaped = true; // false: binary (a record), whose end no reply rule tells
    };
    OwedReply owed;
    // Markers whose answer did not come while settling: if it comes later, it and everything
    // before it is the library's own, never a reply. Forgotten after two later exchanges.
    struct StaleMarker {
        std::string text;
        int exchanges = 0;
    };
    std::vector<StaleMarker> staleMarkers;
    // A record's reply that timed out may still be on the command channel. Its bytes carry the top
    // bit like message text, so none is taken for message text until the stream has settled (a
    // marker's answer came, the stale markers are forgotten, or a whole record was read).
    bool lateRecord = false;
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
