// Fetching data records and starting the record stream.
#include "sim/MovraSim.h"
#include "sim/tests/support/SimAddress.h"

#include "commlib/Movra.h"
#include "commlib/MovraPrivate.h"
#include "commlib/tests/support/FakeController.h"

#include "commlib/tests/support/ErrorOf.h"
#include <gtest/gtest.h>

using movrasim::MovraSim;
using movrasim::SimBehaviour;

namespace {

using simtest::simAddress;

std::vector<std::string> commandsAfter(const MovraSim& sim, size_t from) {
    const auto all = sim.commandTexts();
    return std::vector<std::string>(all.begin() + long(std::min(from, all.size())), all.end());
}

TEST(Records, StreamStartsWithTheCurrentPeriodAndDelivers) {
    MovraSim sim;
    Movra m(simAddress(sim.start("full36")));
    // The handle letter becomes a digit by the distance from 'A' to '0': 'A' (65) gives '0' (48),
    // 'B' gives '1'.
    const char digit = char(MovraPrivate::of(m)->handleLetter - 17);
    const size_t before = sim.commandTexts().size();
    m.recordsStart(-1);
    EXPECT_EQ(commandsAfter(sim, before),
              (std::vector<std::string>{"MG_DR{Z10}", "TM?", std::string("DR2,") + digit}));
    const DataRecord first = m.record("DR");
    const DataRecord second = m.record("DR");
    ASSERT_EQ(first.size(), 222u);
    EXPECT_NE(m.sourceValue(first, "TIME"), m.sourceValue(second, "TIME"));

    // A period in milliseconds becomes samples at the controller's sample time.
    const size_t again = sim.commandTexts().size();
    // Over Ethernet the sample count is sent as it is, 10 ms times 1.024, where the PCI card gets
    // its logarithm.
    m.recordsStart(10);
    EXPECT_EQ(commandsAfter(sim, again).back(), std::string("DR10.24,") + digit);
}

TEST(Records, RefusedPeriodFallsBackAndMissingHandleIsRefused) {
    MovraSim sim;
    // Refuses a period of 2 whichever handle digit follows. The library then asks for the error
    // with TC1 and tries again with 8.
    sim.script("DR2,*", SimBehaviour::error(6, "Number out of range"));
    Movra m(simAddress(sim.start("full36")));
    MovraPrivate* d = MovraPrivate::of(m);
    const std::string digit(1, char(d->handleLetter - 17));
    size_t before = sim.commandTexts().size();
    m.recordsStart(-1);
    EXPECT_EQ(commandsAfter(sim, before),
              (std::vector<std::string>{"MG_DR{Z10}", "TM?", "DR2," + digit, "TC1", "DR8," + digit}));

    // Both letters are refused after the two queries and before any DR command is sent.
    for (char letter : {'I', '\0'}) {
        d->handleLetter = letter;
        before = sim.commandTexts().size();
        EXPECT_EQ(errorOf([&] { m.recordsStart(-1); }),
                  "6140 WRONG BUS ERROR. All Ethernet handles are used\n");
        EXPECT_EQ(commandsAfter(sim, before), (std::vector<std::string>{"MG_DR{Z10}", "TM?"}));
    }
    // handleLetter is still '\0' from the loop's last round, so the different error also shows
    // that this flag is checked before the handle.
    d->pciSubFamily = true;
    EXPECT_EQ(errorOf([&] { m.recordsStart(-1); }),
              "6140 WRONG BUS ERROR.  Movra::recordsStart() isn't allowed via ZRCQUxT.\n");
}

TEST(Records, QueryReturnsTheRecordWithoutHeader) {
    MovraSim sim;
    Movra m(simAddress(sim.start("full36")));
    const DataRecord r = m.record("QR");
    ASSERT_EQ(r.size(), 222u);
    const DataRecord lower = m.record("dr"); // only "DR" exactly reads the stream
    EXPECT_EQ(lower.size(), 222u);
    EXPECT_EQ(m.message(0), "");
    m.timeout_ms = 1000;
    // No stream was started, so the wait runs out. The 226 bytes are the record's 222 and a 4-byte
    // header; unlike the reply to QR, no ":" is counted.
    EXPECT_EQ(errorOf([&] { m.record("DR"); }),
              "1151 TIMEOUT ERROR.  Movra::record(\"DR\") took longer than 1000 ms to read 226 bytes\n");
}

TEST(Records, QuerySeparatesTextAroundTheRecord) {
    FakeController fake;
    Movra m(fake.address("-s"));
    MovraPrivate* d = MovraPrivate::of(m);
    EXPECT_TRUE(m.record("QR").empty()); // no layout: nothing is asked
    EXPECT_TRUE(fake.log().empty());

    d->recordLength = 6;
    // The length is given because the header contains zero bytes, at which a plain literal would
    // be cut. Its 0x0A is 10, the 4 header bytes plus the 6 of the body.
    const std::string header = std::string("\x87\x00\x0A\x00", 4), body = "\x01\x02\x03\x04\x05\x06";
    struct {
        std::string reply;
        std::string message;
    } cases[] = {
        {"ABC" + header + body + ":Z", "ABCZ"},
        {"ABC" + header + body + ":", "ABC"},
        {header + body + ":\xC1", "A"},
    };
    // Text before the header and after the ":" is kept for message(), with the high bit cleared:
    // 0xC1 comes back as "A".
    for (const auto& c : cases) {
        fake.set("QR", c.reply);
        const DataRecord r = m.record("QR");
        EXPECT_EQ(std::string(r.begin(), r.end()), body);
        EXPECT_EQ(m.message(0), c.message);
    }

    m.timeout_ms = 1000;
    // Without a header no byte counts towards the 11 expected (4 of header, 6 of body, 1 of
    // prompt), and the text before the "?" goes to message().
    fake.set("QR", "bad?");
    EXPECT_EQ(errorOf([&] { m.record("QR"); }), "1153 TIMEOUT ERROR.  Movra::record(\"QR\") took longer than "
                                                "1000 ms to read 11 bytes.  Got 0 bytes\n");
    EXPECT_EQ(m.message(0), "bad");
    // The header is found this time, so its 4 bytes and the 2 of the body count as got.
    fake.set("QR", header + "\x01\x02");
    EXPECT_EQ(errorOf([&] { m.record("QR"); }), "1153 TIMEOUT ERROR.  Movra::record(\"QR\") took longer than "
                                                "1000 ms to read 11 bytes.  Got 6 bytes\n");
}

} // namespace
