// Source tables built at identification, decoding values that the simulator puts into records.
#include "commlib/Movra.h"
#include "sim/MovraSim.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TEST(SourceTableSim, ValuesPlacedInRecordsComeBackByName) {
    struct Case {
        const char* profile;
        size_t rows; // 0: not checked
        std::vector<std::pair<std::string, double>> values;
    };
    const double an2 = 6553; // raw analog value of channel 1
    const std::vector<Case> cases = {
        {"full36",
         228,
         {{"@IN[01]", 1},
          {"@IN[02]", 0},
          {"@IN[03]", 1},
          {"_TI0", 5},
          {"_TI1", 1},
          {"@AN[2]", an2 / 3276.8}}},
        {"full28", 0, {{"@IN[03]", 1}, {"_TI1", 1}, {"@AN[2]", an2 / 3276.8}}},
        // "@AN[4]" of this layout lies past the end of the record: it reads 0.
        {"full24", 145, {{"@IN[03]", 1}, {"_TI0", 5}, {"@AN[4]", 0}}},
        {"compact", 151, {{"@IN[1]", 1}, {"@IN[2]", 0}, {"@IN[3]", 1}, {"@AN[2]", an2 / 13107.2}}},
        {"compact1", 65, {{"@IN[3]", 1}, {"_TI0", 5}, {"@AN[2]", an2 / 13107.2}}},
        {"slot",
         6 + 16 + 4 + 16,
         {{"@IN[000]", 1}, {"@IN[001]", 0}, {"@IN[008]", 1}, {"@AN[033]", an2 / 204.8 - 10}}},
        {"io", 6 + 16 + 57, {{"@IN[00]", 1}, {"@IN[08]", 1}, {"@IN[09]", 0}, {"@AN[1]", an2 / 13107.2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        movrasim::MovraSim sim;
        const auto ports = sim.start(c.profile);
        sim.setInputs(0x0105);
        sim.setAnalogInput(1, uint16_t(an2));
        Movra movra("127.0.0.1 -p1 " + std::to_string(ports.command) + " -p2 " + std::to_string(ports.data) +
                    " -t 10000");
        const auto names = movra.sources();
        if (c.rows) {
            EXPECT_EQ(names.size(), c.rows);
        }
        EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
        const DataRecord record = movra.record("QR");
        ASSERT_FALSE(record.empty());
        for (const auto& [name, value] : c.values) {
            EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
            EXPECT_NEAR(movra.sourceValue(record, name), value, 1e-9) << name;
        }
    }
}

// Records streamed on the data channel decode like queried ones; a row past the record's
// end keeps its place in the table but reads 0.
TEST(SourceTableSim, StreamedRecords) {
    movrasim::MovraSim sim;
    const auto ports = sim.start("full24");
    sim.setInputs(0x04);
    Movra movra("127.0.0.1 -p1 " + std::to_string(ports.command) + " -p2 " + std::to_string(ports.data) +
                " -t 10000");
    movra.timeout_ms = 5000;
    movra.recordsStart(-1);
    const DataRecord record = movra.record("DR");
    ASSERT_EQ(record.size(), 118u);
    EXPECT_EQ(movra.sourceValue(record, "@IN[03]"), 1);
    EXPECT_EQ(movra.sourceValue(record, "@IN[01]"), 0);
    EXPECT_EQ(movra.source("Byte", "@AN[4]"), "138");
    EXPECT_EQ(movra.sourceValue(record, "@AN[4]"), 0);
}

} // namespace
