// Reading address requests, building answers and the address suggestion, apart from the widget.
#include "commlib/dialogs/BootpRequest.h"

#include <QSet>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

// Builds a zero-filled request with only the tested bytes set. The serial goes in high byte first,
// so 0x1234 is stored as 0x12 at offset 6 and 0x34 at offset 7.
QByteArray request(int size, unsigned char family, unsigned short serial, unsigned char firstOption,
                   unsigned char at242 = 0, unsigned char mark = 0x4C, unsigned char op = 1) {
    QByteArray d(size, '\0');
    d[0] = char(op);
    d[4] = char(mark);
    d[5] = char(family);
    d[6] = char(serial >> 8);
    d[7] = char(serial & 0xFF);
    // Offset 242 is the highest one written below, so the datagram needs at least 243 bytes.
    if (size > 242) {
        d[240] = char(firstOption);
        // Option 53 carries a length byte of 1 and its value at offset 242; other first options
        // get a length of 0.
        d[241] = char(firstOption == 53 ? 1 : 0);
        d[242] = char(at242);
    }
    return d;
}

TEST(BootpRequest, ModelSerialProtocolAndWhetherListed) {
    struct Case {
        const char* what;
        QByteArray datagram;
        // A readable datagram need not be listable: a DHCP message of type 3 still yields model
        // and serial but is kept off the list, while type 1 is listed.
        bool readable, listable;
        const char *model, *protocol;
        int serial;
    } cases[] = {
        {"BOOTP, family 0, option 0x80", request(300, 0, 0x1234, 0x80), true, true, "ZRC-KLxx", "BOOTP",
         4660},
        {"BOOTP, family 0, option 0", request(300, 0, 7, 0), true, true, "ZRC-Wxxx", "BOOTP", 7},
        {"family 8 either way", request(400, 8, 1, 0), true, true, "ZRC-HJxG", "BOOTP", 1},
        {"DHCP discover", request(300, 8, 65535, 53, 1), true, true, "ZRC-FYxE", "DHCP", 65535},
        {"DHCP request, not a discover", request(300, 16, 2, 53, 3), true, false, "JWV-TAFE", "DHCP", 2},
        {"unknown family", request(300, 12, 3, 0x80), true, true, "UNKNOWN", "BOOTP", 3},
        {"other first option", request(300, 64, 3, 1), true, false, "ZRC-NPVxA", "BOOTP", 3},
        {"without the maker's mark", request(300, 32, 3, 0x80, 0, 0x00), true, false, "ZRC-PUxA", "BOOTP", 3},
        {"one byte short", request(299, 0, 1, 0x80), false, false, "", "", 0},
        {"a reply, not a request", request(300, 0, 1, 0x80, 0, 0x4C, 2), false, false, "", "", 0},
        {"DHCP type option without its length",
         [] {
             QByteArray d = request(300, 0, 1, 53, 1);
             d[241] = 0;
             return d;
         }(),
         false, false, "", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bootp::Request r = bootp::read(c.datagram);
        EXPECT_EQ(r.readable, c.readable);
        EXPECT_EQ(r.listable, c.listable);
        // Rows with readable false hold only fillers in the model, protocol and serial columns, so
        // these are not compared.
        if (!c.readable)
            continue;
        EXPECT_EQ(r.model, c.model);
        EXPECT_EQ(r.protocol, c.protocol);
        EXPECT_EQ(r.serial, c.serial);
    }
}

// Families 0 and 8 are absent because the cases above expect two different models for each; the
// codes here must give the same text with first option 0 and 0x80.
TEST(BootpRequest, FamilyTable) {
    const std::pair<int, const char*> table[] = {{16, "JWV-TAFE"},  {24, "VYQ-KEWA"}, {32, "ZRC-PUxA"},
                                                 {40, "KUQ-GExxx"}, {48, "ZRC-FNWK"}, {56, "ZRC-EGxH"},
                                                 {64, "ZRC-NPVxA"}, {255, "UNKNOWN"}};
    for (const auto& [code, text] : table) {
        EXPECT_EQ(bootp::modelText(uchar(code), 0), text) << code;
        EXPECT_EQ(bootp::modelText(uchar(code), 0x80), text) << code;
    }
}

TEST(BootpRequest, ReplyKeepsTheRequestAndCarriesTheAddress) {
    QByteArray in = request(320, 8, 0x1234, 53, 1);
    // Neighbouring bytes differ by 7, so a shifted or overwritten byte in the copied part shows
    // up.
    for (int i = 8; i < 240; ++i) // identifier, hardware address, cookie...
        in[i] = char(i * 7);
    // Starts at 243 to leave the option bytes at 240 to 242 as request() set them.
    for (int i = 243; i < in.size(); ++i)
        in[i] = char(0xA5);
    const QByteArray out = bootp::reply(in, "192.168.1.254");
    ASSERT_EQ(out.size(), in.size());
    EXPECT_EQ(uchar(out[0]), 2);
    EXPECT_EQ(out.mid(1, 15), in.mid(1, 15));
    EXPECT_EQ(out.mid(16, 4), QByteArray("\xC0\xA8\x01\xFE", 4));
    EXPECT_EQ(out.mid(20, 220), in.mid(20, 220));
    // Everything from offset 240 on must be cleared, so neither option 53 nor the 0xA5 filler may
    // reach the answer.
    EXPECT_EQ(out.mid(240), QByteArray(in.size() - 240, '\0'));
}

// Ports 67 and 68 add no option; when both differ, the server port comes before the client port.
TEST(BootpRequest, ControllerAddressCarriesOnlyChangedPorts) {
    EXPECT_EQ(bootp::controllerAddress("10.0.0.5", 67, 68), "10.0.0.5 -t 10000 -s");
    EXPECT_EQ(bootp::controllerAddress("10.0.0.5", 1067, 68), "-bootps 1067 10.0.0.5 -t 10000 -s");
    EXPECT_EQ(bootp::controllerAddress("10.0.0.5", 67, 1068), "-bootpc 1068 10.0.0.5 -t 10000 -s");
    EXPECT_EQ(bootp::controllerAddress("10.0.0.5", 1067, 1068),
              "-bootps 1067 -bootpc 1068 10.0.0.5 -t 10000 -s");
}

// Each part may have up to three digits, leading zeros included: "010" passes, but "0004" fails
// although its value is in range.
TEST(BootpRequest, CompleteAddresses) {
    for (const char* good : {"0.0.0.0", "255.255.255.255", "10.0.0.010", "192.168.1.1"})
        EXPECT_TRUE(bootp::isCompleteAddress(good)) << good;
    for (const char* bad : {"", "10.0.0.", "10.0.0.256", "10.0.0.1.", "1.2.3.0004", "a.b.c.d", " 10.0.0.1"})
        EXPECT_FALSE(bootp::isCompleteAddress(bad)) << bad;
}

TEST(BootpRequest, SuggestionWrapsAndGivesUpAfterEveryValue) {
    QStringList asked;
    auto takenUpTo = [&asked](const QString& last) {
        // The returned lambda runs after takenUpTo has ended, so it keeps its own copy of last,
        // while asked is shared to record the probes in order.
        return [&asked, last](const QString& a) {
            asked << a;
            // True means taken, so the search stops only at last; an empty last matches no
            // candidate and makes every address taken.
            return a != last;
        };
    };
    EXPECT_EQ(bootp::suggestAddress("10.0.0.255", takenUpTo("10.0.0.0")), "10.0.0.0");
    EXPECT_EQ(asked, QStringList{"10.0.0.0"});

    asked.clear();
    EXPECT_EQ(bootp::suggestAddress("10.0.0.250", takenUpTo("10.0.0.2")), "10.0.0.2");
    // The search starts one above the given address: 251 to 255 are five probes, then 0, 1 and 2
    // make eight.
    EXPECT_EQ(asked.size(), 8);

    // Every address answers: each value is asked once, then nothing is suggested.
    asked.clear();
    EXPECT_EQ(bootp::suggestAddress("10.0.0.7", takenUpTo("")), QString());
    EXPECT_EQ(asked.size(), 256);
    // Starting from 7, the probes run 8 to 255 and then 0 to 7, so the interface's own address
    // comes last.
    EXPECT_EQ(asked.last(), "10.0.0.7");
    EXPECT_EQ(QSet<QString>(asked.begin(), asked.end()).size(), 256);

    // An interface address that is no dotted quad gives no candidates at all.
    asked.clear();
    EXPECT_EQ(bootp::suggestAddress("fe80::1", takenUpTo("")), QString());
    EXPECT_TRUE(asked.isEmpty());
}

} // namespace
