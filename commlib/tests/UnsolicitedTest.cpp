// The unsolicited-data channel: datagram parsing, rings, messages and interrupts.
#include "commlib/Movra.h"
#include "commlib/MovraPrivate.h"
#include "commlib/tests/support/FakeController.h"
#include "platform/testing/TestTime.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "commlib/tests/support/ErrorOf.h"
#include <chrono>
#include <thread>

namespace {

const std::string header6 = std::string("\x87\x05\x0A\x00", 4); // record of 6 bytes: total 10

class Datagrams : public ::testing::Test {
protected:
    void SetUp() override {
        m = std::make_unique<Movra>(fake.address("-s"));
        d = MovraPrivate::of(*m);
        d->recordLength = 6;
        m->timeout_ms = 0;
    }
    void feed(const std::string& block) { d->acceptDatagrams(block.data(), block.size()); }
    std::vector<int> interrupts() {
        std::vector<int> v;
        while (d->interruptSemaphore.available() > 0) {
            d->interruptSemaphore.acquire();
            const uint8_t tail = d->interruptTail;
            v.push_back(d->InterruptRing[tail]);
            d->interruptTail = uint8_t((tail + 1) % MovraPrivate::RingSize);
        }
        return v;
    }
    std::vector<std::string> records() {
        std::vector<std::string> v;
        while (d->recordSemaphore.available() > 0) {
            const DataRecord r = m->record("DR");
            v.emplace_back(r.begin(), r.end());
        }
        return v;
    }
    std::string text() {
        QMutexLocker lock(d->mutex);
        return d->takeMessage();
    }

    FakeController fake;
    std::unique_ptr<Movra> m;
    MovraPrivate* d = nullptr;
};

TEST_F(Datagrams, BlocksSplitIntoRecordsInterruptsAndText) {
    struct Case {
        const char* name;
        std::string block;
        std::string text;
        std::vector<int> interrupts;
        std::vector<std::string> records;
    } cases[] = {
        {"text then an interrupt run",
         "AB\x01\x85\x86\x0A"
         "C",
         "ABC",
         {0x85, 0x86},
         {}},
        {"run at the end", "\x01\x85", "", {0x85}, {}},
        {"top bit of text cleared", "\xC8\xC9", "HI", {}, {}},
        {"record between text", "x" + header6 + "abcdef" + "y", "xy", {}, {"abcdef"}},
        {"two records", header6 + "abcdef" + header6 + "ghijkl", "", {}, {"abcdef", "ghijkl"}},
        // not records: text, which ends at the zero byte of the length
        {"length that does not match", std::string("\x87\x05\x0B\x00", 4) + "abcdef", "\x07\x05\x0B", {}, {}},
        {"record cut short", header6 + "abc", "\x07\x05\x0A", {}, {}},
        // a whole record of another layout is passed over: no record, and none of its bytes as text
        {"record of another layout",
         "x" + std::string("\x87\x05\x0C\x00", 4) + "abcdefgh" + "y",
         "xy",
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        feed(c.block);
        EXPECT_EQ(text(), std::string(c.text.c_str())); // the buffer text ends at its first zero byte
        EXPECT_EQ(interrupts(), c.interrupts);
        EXPECT_EQ(records(), c.records);
    }
}

TEST_F(Datagrams, LayoutsThatFitNoSlotMakeNoRecords) {
    for (int length : {0, 513}) {
        d->recordLength = length;
        const uint16_t total = uint16_t(length + 4);
        std::string block = {'\x80', 'x', char(total & 0xFF), char(total >> 8)};
        block += std::string(size_t(length), 'r');
        feed(block);
        EXPECT_EQ(d->recordSemaphore.available(), 0);
        text();
    }
    // While identification runs (no layout known), records still streaming in are no message text.
    d->recordLength = 0;
    feed(header6 + "abcdef");
    EXPECT_EQ(text(), "");
}

TEST_F(Datagrams, FullRingsKeepTheOldestEntries) {
    for (int i = 0; i < 300; ++i) {
        std::string body = "rec";
        body += char('0' + i / 100);
        body += char('0' + i / 10 % 10);
        body += char('0' + i % 10);
        feed(header6 + body + "\x01" + char(0x80 | (i & 0x7F)) + "\n");
    }
    EXPECT_EQ(d->recordSemaphore.available(), 254);
    EXPECT_EQ(d->interruptSemaphore.available(), 254);
    const auto r = records();
    ASSERT_EQ(r.size(), 254u);
    EXPECT_EQ(r.front(), "rec000");
    EXPECT_EQ(r.back(), "rec253");

    // Emptying keeps the count and the indexes in step: the next record is the next one stored.
    feed(header6 + "first!");
    feed(header6 + "second");
    d->emptyRecordRing();
    EXPECT_EQ(d->recordSemaphore.available(), 0);
    feed(header6 + "third!");
    EXPECT_EQ(records(), std::vector<std::string>{"third!"});
}

TEST_F(Datagrams, MessageBufferHoldsAtMostItsBound) {
    feed(std::string(200000, 'm'));
    EXPECT_EQ(d->messageCount, uint32_t(MovraPrivate::MessageBufferSize - 1));
    EXPECT_EQ(m->message(0).size(), size_t(MovraPrivate::MessageBufferSize - 1));
    EXPECT_EQ(m->message(0), "");
}

class Channel : public ::testing::Test {
protected:
    void SetUp() override {
        fake.identifyAs("ZRC4040", "1,2,3");
        // Opened with a generous timeout: the library's own default is short for a loaded machine.
        m = std::make_unique<Movra>(fake.address("-t 10000"));
        ASSERT_NE(fake.dataPeerPort(), 0);
    }
    // Sends the datagram once the test's wait for it has begun: `ms` as the plain build needs it,
    // scaled to this build.
    void later(int ms, const std::string& datagram) {
        sender = std::thread([this, ms, datagram] {
            std::this_thread::sleep_for(std::chrono::milliseconds(testtime::scaled(ms)));
            fake.sendData(datagram);
        });
    }
    void TearDown() override {
        if (sender.joinable())
            sender.join();
    }
    FakeController fake;
    std::unique_ptr<Movra> m;
    std::thread sender;
};

TEST_F(Channel, MessagesWaitForTextOrTimeOut) {
    EXPECT_EQ(m->message(0), "");
    EXPECT_EQ(errorOf([&] { m->message(150); }),
              "1030 TIMEOUT ERROR.  Movra::message() took longer than 150 ms to read MG\n");
    // Text that comes later ends the wait, however late a loaded machine lets it come.
    later(100, "hello\r\n");
    EXPECT_EQ(m->message(30000), "hello\r\n");
    sender.join();
    later(50, "world");
    EXPECT_EQ(m->message(-1), "world");
}

TEST_F(Channel, InterruptsWaitForStatusBytesOrTimeOut) {
    EXPECT_EQ(m->interrupt(0), 0);
    EXPECT_EQ(errorOf([&] { m->interrupt(150); }),
              "1040 TIMEOUT ERROR.  Movra::interrupt() took longer than 150 ms to read status\n");
    later(50, "\x01\xF0\xD9\n");
    EXPECT_EQ(m->interrupt(30000), 0xF0);
    EXPECT_EQ(m->interrupt(30000), 0xD9);
}

TEST_F(Channel, DatagramsFromAnotherHostAreDropped) {
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = inet_addr("127.0.0.2");
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = inet_addr("127.0.0.1");
    to.sin_port = htons(uint16_t(MovraPrivate::of(*m)->dataSocket.localPort()));
    const char injected[] = "\x01\x81\ninjected";
    ::sendto(s, injected, sizeof injected - 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(s);
    fake.sendData("genuine");
    EXPECT_EQ(m->message(30000), "genuine");
    EXPECT_EQ(m->interrupt(0), 0);
}

} // namespace
