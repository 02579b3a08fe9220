// Firmware download on each road against the simulator, with short pauses ("-l").
// The simulator first: Qt's "slots" keyword would otherwise clash with its profile fields.
#include "sim/MovraSim.h"

#include "commlib/Movra.h"
#include "commlib/MovraPrivate.h"
#include "platform/testing/PtyPair.h"
#include "platform/testing/TestTime.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "commlib/tests/support/ErrorOf.h"
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What the progress display was told, across the test's controller objects.
struct ProgressSeen {
    std::string label;
    long maximum = 0;
    long value = 0;
    std::vector<long> values; // every value set, in order
    int resets = 0;
};
ProgressSeen seen;

class RecordingProgress : public MovraProgress {
public:
    void setLabelText(const std::string& text) override { seen.label = text; }
    void setMaximum(long maximum) override { seen.maximum = maximum; }
    void setValue(long value) override {
        seen.value = value;
        seen.values.push_back(value);
    }
    long value() const override { return seen.value; }
    void reset() override { ++seen.resets; }
};

// The long timeout of the firmware exchanges, which also sets the pauses around the image: long
// enough for a loaded machine to answer the monitor in, short enough to keep the roads quick.
std::string longTimeout() {
    return "-l " + std::to_string(testtime::scaled(1000));
}

bool startsWith(const std::string& s, const std::string& prefix) {
    return s.rfind(prefix, 0) == 0;
}

class FirmwareRoads : public ::testing::Test {
protected:
    movrasim::MovraSim sim;
    std::unique_ptr<Movra> movra;
    QTemporaryDir dir;
    std::string image = ":020000040000FA\r\n:10000000000102030405060708090A0B0C0D0E0F78\r\n:00000001FF\r\n";
    std::string file;

    void SetUp() override {
        MovraProgress::setFactory([]() -> MovraProgress* { return new RecordingProgress; });
        seen = {};
        file = dir.filePath("new.hex").toStdString();
        std::ofstream(file, std::ios::binary) << image;
    }
    void TearDown() override {
        movra.reset();
        MovraProgress::setFactory(nullptr);
    }
    void openEthernet(const std::string& profile, const std::string& options = "") {
        const auto ports = sim.start(profile);
        movra =
            std::make_unique<Movra>("127.0.0.1 " + longTimeout() + " -p1 " + std::to_string(ports.command) +
                                    " -p2 " + std::to_string(ports.data) + " -t 10000 " + options);
        sim.clearLog();
    }
};

TEST_F(FirmwareRoads, EthernetHandshakeImageAndStoredAddressing) {
    struct Case {
        const char* label;
        std::string dhReply; // empty: the query fails
        bool storesAddressing;
    };
    const std::vector<Case> cases = {
        {"DHCP off", "0", true}, {"DHCP on", "1", false}, {"query refused", "", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        openEthernet("full36");
        if (c.dhReply.empty())
            sim.script("DH?", movrasim::SimBehaviour::error(1, "Unrecognized command"));
        else
            sim.script("DH?", movrasim::SimBehaviour::fixedReply(c.dhReply));
        seen = {};
        ASSERT_EQ(errorOf([&] { movra->firmwareDownloadFile(file); }), "");

        const auto log = sim.commandTexts();
        ASSERT_GE(log.size(), 3u);
        EXPECT_EQ(log[0], "DH?");
        const size_t guard = c.dhReply.empty() ? 3 : 2; // a refused query is followed by "TC1"
        EXPECT_EQ(log[guard - 1], "\x06\x05");
        EXPECT_TRUE(startsWith(log[guard], "\x06\x05$")) << log[guard];
        const bool stored = log.size() > guard + 2 && log[guard + 1] == "DH0" && log[guard + 2] == "BN";
        EXPECT_EQ(stored, c.storesAddressing);
        ASSERT_EQ(sim.firmwareImages().size(), 1u);
        EXPECT_EQ(sim.firmwareImages()[0], image);

        EXPECT_EQ(seen.maximum, long(14 + image.size()));
        EXPECT_EQ(seen.value, seen.maximum); // progress reached the end of the image
        EXPECT_EQ(seen.label, "Downloading firmware from " + file + " to " + movra->connection());
        // Identified again afterwards.
        EXPECT_FALSE(movra->sources().empty());
        EXPECT_NE(std::find(log.begin(), log.end(), "QZ"), log.end());
        movra.reset();
        sim.stop();
    }
}

TEST_F(FirmwareRoads, RefusedHandshakeAndMissingFile) {
    openEthernet("full28"); // takes firmware only through its monitor
    EXPECT_EQ(
        errorOf([&] { movra->firmwareDownloadFile(file); }),
        "6130 WRONG BUS ERROR.  Movra::firmwareDownloadFile() isn't allowed via Ethernet.  Use RS-232\n");
    EXPECT_TRUE(sim.firmwareImages().empty());

    // Only a regular file of an image's size is read: a missing file, a FIFO (which would block),
    // a device or a huge file is refused before a byte of it is read, and nothing but "DH?" went.
    const std::string missing = dir.filePath("none.hex").toStdString();
    const std::string fifo = dir.filePath("fifo.hex").toStdString();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string huge = dir.filePath("huge.hex").toStdString();
    std::ofstream(huge).close();
    ASSERT_EQ(::truncate(huge.c_str(), 16 * 1024 * 1024 + 1), 0); // sparse: takes no room
    const std::string head = "4130 FILE ERROR.  Movra::firmwareDownloadFile() ";
    const std::pair<std::string, std::string> refused[] = {
        {missing, head + "failed to open file " + missing + ": No such file or directory\n"},
        {fifo, head + "refused file " + fifo + ": not a regular file\n"},
        {"/dev/zero", head + "refused file /dev/zero: not a regular file\n"},
        {huge, head + "refused file " + huge + ": larger than 16777216 bytes\n"},
    };
    for (const auto& [file, error] : refused) {
        sim.clearLog();
        EXPECT_EQ(errorOf([&] { movra->firmwareDownloadFile(file); }), error);
        EXPECT_EQ(sim.commandTexts(), std::vector<std::string>{"DH?"}) << file;
    }
}

// Without "TC1" a silent connection cannot tell a refusal from other errors: the image goes.
TEST_F(FirmwareRoads, SilentConnectionSendsImageAfterRefusal) {
    openEthernet("full28", "-s");
    EXPECT_EQ(errorOf([&] { movra->firmwareDownloadFile(file); }), "");
    EXPECT_EQ(sim.firmwareImages().size(), 1u);
}

// A progress dialog ignores values past its maximum and closes only on reaching it: the values
// count the bytes gone, rise with every write and end exactly at the maximum.
TEST_F(FirmwareRoads, ProgressCountsBytesWrittenUpToTheMaximum) {
    std::string big;
    for (int i = 0; big.size() < 2000; ++i)
        big += ":10" + std::to_string(1000 + i) + "000102030405060708090A0B0C0D0E0F78\r\n";
    big += ":00000001FF\r\n";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << big;
    openEthernet("full36");
    seen = {};
    ASSERT_EQ(errorOf([&] { movra->firmwareDownloadFile(file); }), "");
    ASSERT_EQ(sim.firmwareImages().size(), 1u);
    EXPECT_EQ(sim.firmwareImages()[0], big);

    const long maximum = long(14 + big.size());
    EXPECT_EQ(seen.maximum, maximum);
    ASSERT_GE(seen.values.size(), 3u); // the start, the guard with 180 bytes, then the 450-byte pieces
    EXPECT_EQ(seen.values.front(), 1);
    EXPECT_EQ(seen.values[1], 14 + 180);
    EXPECT_TRUE(std::is_sorted(seen.values.begin(), seen.values.end()));
    EXPECT_LE(*std::max_element(seen.values.begin(), seen.values.end()), maximum);
    EXPECT_EQ(seen.values.back(), maximum);
}

TEST_F(FirmwareRoads, SerialThroughTheMonitor) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    movrasim::SimOptions options;
    options.serialPath = pty.endB().toStdString();
    sim.start("full28", options);
    sim.script("DH?", movrasim::SimBehaviour::fixedReply("0"));
    ::setenv("MOVRA_SERIAL_COM9", pty.endA().toStdString().c_str(), 1);
    // A generous timeout: the simulator may answer late on a busy host.
    movra = std::make_unique<Movra>("COM9 " + longTimeout() + " -t 10000");
    sim.clearLog();

    ASSERT_EQ(errorOf([&] { movra->firmwareDownloadFile(file); }), "");
    const auto log = sim.commandTexts();
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(log[0], "DH?");
    EXPECT_EQ(log[1], "\x0f\x13");
    EXPECT_EQ(log[3], "EO0");
    EXPECT_EQ(log[4].size(), 10u); // letter, 4 digits, ",", 4 digits
    EXPECT_EQ(std::find(log.begin(), log.end(), "DH0"), log.end());
    EXPECT_EQ(std::find(log.begin(), log.end(), "BN"), log.end());
    ASSERT_EQ(sim.firmwareImages().size(), 1u);
    EXPECT_EQ(sim.firmwareImages()[0], image);
    EXPECT_EQ(seen.maximum, long(11 + image.size()));
    EXPECT_FALSE(sim.bootMonitor());
    EXPECT_FALSE(movra->sources().empty());
}

} // namespace
