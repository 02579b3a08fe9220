// The PCI card path against a simulated card handed to the device factory.
#include "commlib/Movra.h"
#include "commlib/MovraPrivate.h"
#include "commlib/tests/support/FakeController.h"
#include "platform/PciDevice.h"

#include <gtest/gtest.h>

#include "commlib/tests/support/ErrorOf.h"
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

namespace {

// A card whose command interpreter answers from a table and whose driver queues hold records
// and status bytes.
struct CardState {
    // Held by the card's I/O methods and the fixture's helpers, since a test may feed the card
    // from a second thread while the library reads it.
    std::mutex lock;
    // Signalled by push() when a record is queued. Statuses are set without a signal, which works
    // because a wait tests its condition before it sleeps.
    std::condition_variable changed;
    // Keyed by the command without its carriage return. A value carries its own ":" prompt, so an
    // empty value makes the card stay silent.
    std::map<std::string, std::string> replies;
    std::vector<std::string> log;
    std::string in, out;
    std::deque<std::string> records;
    std::deque<unsigned char> statuses;
    int resets = 0;
    bool present = true;
};

class SimulatedCard : public PciDevice {
public:
    explicit SimulatedCard(std::shared_ptr<CardState> s) : s(std::move(s)) {}
    bool open() override { return isOpen_ = s->present; }
    void close() override { isOpen_ = false; }
    bool isOpen() const override { return isOpen_; }
    long read(char* data, size_t max) override {
        std::lock_guard<std::mutex> lock(s->lock);
        const size_t n = std::min(max, s->out.size());
        std::memcpy(data, s->out.data(), n);
        s->out.erase(0, n);
        return long(n);
    }
    long write(const char* data, size_t size) override {
        std::lock_guard<std::mutex> lock(s->lock);
        s->in.append(data, size);
        size_t cr;
        // One write may hold several commands or a part of one: "TM?\rDU" answers TM? and leaves
        // "DU" for the next write to complete.
        while ((cr = s->in.find('\r')) != std::string::npos) {
            const std::string line = s->in.substr(0, cr);
            s->in.erase(0, cr + 1);
            s->log.push_back(line);
            // The table goes first, so MG_BN{Z10} gets its fixed " 77" although it starts with MG.
            // Other MG commands get what FakeController prints for the text after "MG", and the
            // rest a bare prompt.
            auto it = s->replies.find(line);
            if (it != s->replies.end())
                s->out += it->second;
            else if (line.rfind("MG", 0) == 0)
                s->out += FakeController::printed(line.substr(2)) + ":";
            else
                s->out += ":";
        }
        return long(size);
    }
    // Ignores the time allowed and reports only what is there now, so waiting for later bytes is
    // left to the caller asking again.
    bool waitForReadyRead(int) override {
        std::lock_guard<std::mutex> lock(s->lock);
        return !s->out.empty();
    }
    bool control(uint32_t code, const void* in, size_t inSize, void* out, size_t outSize) override {
        std::unique_lock<std::mutex> lock(s->lock);
        uint32_t timeout = 0;
        // The time limit in milliseconds arrives as a four-byte input. With any other size it
        // stays 0 and the waits below do not sleep.
        if (inSize == 4)
            std::memcpy(&timeout, in, 4);
        // wait_for releases the lock while it sleeps; otherwise push() could not add the record
        // being waited for.
        auto wait = [&](auto ready) {
            return s->changed.wait_for(lock, std::chrono::milliseconds(timeout), ready);
        };
        switch (code) {
        case Reset:
            ++s->resets;
            return true;
        case ReadRecord:
            // front() is reached only once the wait has found a record. One of another size fails
            // the call and stays at the front, so it also holds back those queued behind it.
            if (!wait([&] { return !s->records.empty(); }) || s->records.front().size() != outSize)
                return false;
            std::memcpy(out, s->records.front().data(), outSize);
            s->records.pop_front();
            return true;
        case ReadStatus:
            if (!wait([&] { return !s->statuses.empty(); }) || outSize != 1)
                return false;
            *static_cast<unsigned char*>(out) = s->statuses.front();
            s->statuses.pop_front();
            return true;
        default:
            return false;
        }
    }

private:
    std::shared_ptr<CardState> s;
    bool isOpen_ = false;
};

class Pci : public ::testing::Test {
protected:
    void SetUp() override {
        card->replies["\x12\x16"] = "ZRC1840 Rev 1.0\r\n:";
        card->replies["QZ"] = " 4, 52, 26, 36\r\n:";
        card->replies["MG_BN{Z10}"] = " 77\r\n:";
        card->replies["TM?"] = " 1000\r\n:";
        card->replies["MG_DR{Z10}"] = " 0\r\n:";
        card->statuses = {0xF0, 0xF1, 0xF2}; // pending before the open
        // Each open gets a new device over the same card state, so the log outlives a closed
        // controller. The factory captures this, so TearDown must remove it before the fixture
        // goes.
        PCIController::setFactory([this](const std::string& name) {
            names.push_back(name);
            return std::make_unique<SimulatedCard>(card);
        });
    }
    void TearDown() override { PCIController::setFactory(nullptr); }
    std::vector<std::string> log() {
        std::lock_guard<std::mutex> lock(card->lock);
        return card->log;
    }
    void clearLog() {
        std::lock_guard<std::mutex> lock(card->lock);
        card->log.clear();
    }
    void push(const std::string& record) {
        std::lock_guard<std::mutex> lock(card->lock);
        card->records.push_back(record);
        card->changed.notify_all();
    }
    std::shared_ptr<CardState> card = std::make_shared<CardState>();
    std::vector<std::string> names;
};

TEST_F(Pci, OpenIdentifiesWithoutEthernetStepsAndCloseStopsRecords) {
    {
        Movra m("movrapci1");
        EXPECT_EQ(names, std::vector<std::string>{"movrapci1"});
        EXPECT_EQ(m.connection(), "movrapci1, ZRC1840 Rev 1.0, 77");
        EXPECT_FALSE(m.slowLink());
        EXPECT_EQ(m.interrupt(0), 0); // pending status was discarded at the open
        // the table builder's own queries come between "QZ" and the serial number
        const auto l = log();
        ASSERT_GE(l.size(), 8u);
        EXPECT_EQ(std::vector<std::string>(l.begin(), l.begin() + 7),
                  (std::vector<std::string>{"", "MG_TM", "", "EO0", "CW1", "\x12\x16", "QZ"}));
        EXPECT_EQ(l.back(), "MG_BN{Z10}");
        clearLog();
    }
    EXPECT_EQ(log(), std::vector<std::string>{"DR0"});

    card->present = false;
    EXPECT_EQ(errorOf([] { Movra m("MOVRAPCI2"); }),
              "5002 OPEN ERROR.  Movra::Movra() failed to open PCI device MOVRAPCI2\n");
}

TEST_F(Pci, RecordsAndInterruptsComeFromTheDriverQueues) {
    Movra m("MOVRAPCI1");
    ASSERT_EQ(MovraPrivate::of(m)->recordLength.load(), 222);
    m.timeout_ms = 1000;
    push(std::string(222, 'a'));
    EXPECT_EQ(m.record("DR"), DataRecord(222, 'a'));
    EXPECT_EQ(errorOf([&] { m.record("DR"); }),
              "1150 TIMEOUT ERROR.  Movra::record(\"DR\") took longer than 1000 ms to read 222 bytes\n");
    push(std::string(100, 'b')); // not of the record length: never delivered
    EXPECT_EQ(errorOf([&] { m.record("DR"); }).substr(0, 5), "1150 ");

    {
        std::lock_guard<std::mutex> lock(card->lock);
        card->statuses = {0xE5};
    }
    EXPECT_EQ(m.interrupt(1000), 0xE5);
    EXPECT_EQ(m.interrupt(0), 0);
    EXPECT_EQ(errorOf([&] { m.interrupt(50); }),
              "1040 TIMEOUT ERROR.  Movra::interrupt() took longer than 50 ms to read status\n");

    // Neither data nor a prompt comes back. The 227 bytes expected are a 4-byte header, the 222 of
    // the record and the closing ":".
    card->replies["QR"] = "";
    EXPECT_EQ(errorOf([&] { m.record("QR"); }), "1153 TIMEOUT ERROR.  Movra::record(\"QR\") took longer than "
                                                "1000 ms to read 227 bytes.  Got 0 bytes\n"
                                                "Upgrade firmware:  https://www.movra.example/firmware\n");
}

TEST_F(Pci, RecordStartTranscripts) {
    Movra m("MOVRAPCI1");
    struct {
        // At the TM of 1000 a millisecond is 1.024 samples, and this bus is sent the base-2
        // logarithm: 8 ms is 8.192 samples, or 2 to the power 3.03422. For 0.5 ms the logarithm of
        // 0.512 is negative and 0 is sent. A negative period asks for the current one, but
        // MG_DR{Z10} answers 0 here, so DR1 is sent.
        double period;
        std::string last;
    } cases[] = {{8, "DR3.03422"}, {0.5, "DR0"}, {0, "DR0"}, {-1, "DR1"}};
    for (const auto& c : cases) {
        clearLog();
        push(std::string(222, 'x'));
        push(std::string(222, 'y'));
        m.recordsStart(c.period);
        EXPECT_EQ(log(), (std::vector<std::string>{"MG_DR{Z10}", "TM?", "DU1", "CW,,0", "CW,,1", c.last}))
            << c.period;
        // Taken only after log(), which locks the same non-recursive mutex and would deadlock.
        std::lock_guard<std::mutex> lock(card->lock);
        EXPECT_TRUE(card->records.empty()); // drained between CW,,0 and CW,,1
    }
    // With a stream already running at 4, a negative period leaves it alone and no DR command
    // follows.
    card->replies["MG_DR{Z10}"] = " 4\r\n:";
    clearLog();
    m.recordsStart(-1);
    EXPECT_EQ(log(), (std::vector<std::string>{"MG_DR{Z10}", "TM?", "DU1", "CW,,0", "CW,,1"}));
}

TEST_F(Pci, MessagesAreReadFromTheCardToTheEndOfTheirLine) {
    Movra m("MOVRAPCI1");
    {
        std::lock_guard<std::mutex> lock(card->lock);
        // 0xC1 is "A" with its high bit set, which message() clears. The literal is split because
        // B and C are hex digits and would otherwise extend the escape.
        card->out = "\xC1"
                    "BC";
    }
    std::thread more([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard<std::mutex> lock(card->lock);
        card->out += "D\n";
    });
    // The rest of the line comes later, however late a loaded machine lets it: the wait ends with it.
    EXPECT_EQ(m.message(30000), "ABCD\n");
    more.join();
    EXPECT_EQ(m.message(0), "");
}

} // namespace
