// Source tables per record layout, built against scripted controller answers.
#include "commlib/SourceTable.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace {

// A controller that answers from a fixed list; anything else is refused as the library
// refuses a "?" reply. The list of commands asked is kept to check which queries went out.
struct ScriptedController {
    // The keys are whole command strings compared exactly, so "MG_AQ1{Z10}" and "MG@AN[1]" need an
    // entry each. A command without an entry is refused.
    std::map<std::string, std::string> answers;
    // Commands stand here in the order they were asked, refused ones included, with "QR" for a
    // record query.
    std::vector<std::string> asked;
    std::vector<unsigned char> record;
    bool recordFails = false;

    // The returned function holds a pointer to this object, so the controller must outlive it and
    // must not be moved while it is in use. Changes made to the answers afterwards are seen by the
    // next call.
    SourceQuery query() {
        return [this](const std::string& cmd) {
            // Logging comes before the lookup, so a query that ends in a throw still counts as
            // asked.
            asked.push_back(cmd);
            auto it = answers.find(cmd);
            // The refusal is thrown as a std::string, the type that
            // FailuresEndBuildingWithRowsKept expects to come out of buildSourceTable().
            if (it == answers.end())
                throw std::string("2010 COMMAND ERROR.  Movra::command(\"" + cmd +
                                  "\") got ? instead of : response.\n");
            return it->second;
        };
    }
    SourceRecordQuery recordQuery() {
        return [this]() {
            asked.push_back("QR");
            // The failure is checked after "QR" is logged and before the record is handed out, so
            // a failing query never returns stale bytes.
            if (recordFails)
                throw std::string("1153 TIMEOUT ERROR.  Movra::record(\"QR\") took longer than 500 ms\n");
            return record;
        };
    }
};

// One expected entry of the table. The defaults describe an unscaled value without offset, so a
// case spells out only what differs from that.
struct Row {
    std::string name;
    // Offset of the value from the start of the record. For axis rows it is the start of the axis
    // blocks plus the block size times the axis index plus a place within the block.
    int byte;
    std::string type;
    // Bit number within the value at that byte, or -1 when the row is the whole value. Bit 0 is a
    // real bit, so tests on this field must use >= 0.
    int bit;
    double scale = 1.0;
    std::string description = ""; // checked when not empty
    // Added after the division by the scale: with scale 204.8 and offset -10, a raw 2048 gives 0
    // and a raw 4096 gives 10.
    double offset = 0.0;
};

// One layout with the answers its controller gives and the table expected from them. The cases
// fill it by position, so a new field in the middle would shift the values after it.
struct LayoutCase {
    const char* label;
    // The numbers are, in order, the axis count, the general size, the coordinated size and the
    // size of one axis block.
    RecordLayout layout;
    std::string model;
    ControllerBoard board;
    std::map<std::string, std::string> answers;
    // The exact size of the table. It catches extra or lost rows that neither of the two lists
    // below mentions.
    size_t rows;
    std::vector<Row> present;
    std::vector<std::string> absent;
};

// The record is 4 + 3 * 22 = 70 bytes, which fits the layout {3, 4, 0, 22} of the slot unit case.
// Slot n starts at byte 4 + 22 * n, so slot 1 is at 26 and slot 2 at 48.
std::vector<unsigned char> slotRecord() {
    // Slot 0 empty, slot 1 a 4-channel analog input module, slot 2 a 3-channel digital output module.
    std::vector<unsigned char> r(4 + 3 * 22, 0);
    // The third of the four marks is the channel count: 4 here, 3 for slot 2. Slot 0 keeps its
    // zeros and so counts as empty.
    r[22 + 4] = 1, r[22 + 5] = 1, r[22 + 6] = 4, r[22 + 7] = 1;
    r[44 + 4] = 1, r[44 + 5] = 0, r[44 + 6] = 3, r[44 + 7] = 0;
    return r;
}

// Answers the probe for analog inputs and nothing else. The analog rows then appear, while the
// range queries are refused and leave the signed 3276.8 scale in place.
const std::map<std::string, std::string> analogPresent = {{"MG@AN[1]", "0.0000"}};

std::vector<LayoutCase> layoutCases() {
    std::vector<LayoutCase> c;
    // Axis blocks start at byte 78 and take 36 bytes, so axis D starts at 78 + 3 * 36 = 186 and
    // _TPD, 8 bytes in, is at 194. Only the second range is answered: its 3 makes @AN[2] unsigned
    // with scale 13107.2, while @AN[1] keeps the default.
    c.push_back({"full36 ethernet 4 axes",
                 {4, 78, 0, 36},
                 "ZRCV4000",
                 ControllerBoard::Standalone,
                 {{"MG@AN[1]", "1"}, {"MG_AQ2{Z10}", "3"}},
                 228,
                 {{"_TPA", 86, "SL", -1, 1.0, "Axis A encoder position"},
                  {"_TPD", 194, "SL", -1},
                  {"_ZAB", 146, "SL", -1},
                  {"@AN[1]", 106, "SW", -1, 3276.8, "Analog input 1"}, // MG_AQ1 refused
                  {"@AN[2]", 142, "UW", -1, 13107.2},
                  {"_TVC", 78 + 72 + 20, "SL", -1, 64.0},
                  {"_TTA", 102, "SL", -1, 3255.0, "Axis A torque (DAC)"},
                  {"NO3", 47, "UB", 3, 1.0, "Thread 3 running"},
                  {"_TI0", 2, "UB", -1, 1.0, "Digital inputs  1 to  8"},
                  {"_OP1", 14, "UW", -1, 1.0, "Digital outputs 17 to 32"},
                  {"@IN[01]", 2, "UB", 0, 1.0, "Digital input  1"},
                  {"@IN[24]", 4, "UB", 7},
                  {"@OUT[08]", 12, "UB", 7, 1.0, "Digital output  8"},
                  {"_IHH2", 45, "SB", -1, 1.0, "Handle H Ethernet status"},
                  {"TA2D", 49, "UW", 3, 1.0, "Axis D at _TKD peak current"},
                  {"TA03", 51, "UW", 3, 1.0, "Axis A-D under voltage"},
                  {"_CSS", 58, "UW", -1, 1.0, "Axis S segment count"},
                  {"_LMT", 76, "UW", -1},
                  {"HMB3", 78 + 36, "UW", 1, 1.0, "Axis B found index"}},
                 {"_TI6", "@IN[09]", "@OUT[16]", "TA3EH", "TA04", "@OUT[17]", "_EO", "NO4"}});
    // Same layout and model as the case before, on a card. The board alone brings in rows such as
    // _TI9 and _OP4 and takes out the Ethernet handle rows.
    c.push_back({"full36 pci 4 axes",
                 {4, 78, 0, 36},
                 "ZRCV4000",
                 ControllerBoard::Card,
                 analogPresent,
                 245,
                 {{"_TI9", 11, "UB", -1, 1.0, "Digital inputs 73 to 80"},
                  {"_OP4", 20, "UW", -1},
                  {"TA2A", 49, "UW", 0},
                  {"@AN[3]", 106 + 72, "SW", -1, 3276.8}},
                 {"_IHA2", "TA3AD", "TA1A", "TA00", "_QHA"}});
    c.push_back({"full36 ethernet 8 layout axes from model, bank 2 as outputs",
                 {4, 78, 0, 36},
                 "ZRCX08",
                 ControllerBoard::Standalone,
                 {{"MG_CO{Z10}", "1.9"}},
                 6 + 9 + (16 + 16 + 8 + 24) + 8 + (8 + 2 + 8 + 8) + 2 + 14 + 31 * 8,
                 {{"@OUT[17]", 14, "UB", 0},
                  {"@OUT[24]", 14, "UB", 7},
                  {"@IN[09]", 3, "UB", 0},
                  {"@IN[25]", 5, "UB", 0},
                  {"TA3EH", 48, "UB", 1, 1.0, "Axis E-H ELO active"},
                  {"TA07", 51, "UW", 7, 1.0, "Axis E-H under voltage"},
                  {"_ZAH", 78 + 7 * 36 + 32, "SL", -1}},
                 {"@IN[17]", "@OUT[25]", "@AN[1]"}});
    // Blocks of 28 bytes start at 40, so axis B starts at 68. Torque is a 16-bit value here, at 68
    // + 24 = 92, where the 36-byte blocks hold 32 bits.
    c.push_back({"full28 2 axes",
                 {2, 40, 0, 28},
                 "ZRCV2000",
                 ControllerBoard::Standalone,
                 analogPresent,
                 173,
                 {{"_MOB", 68, "UW", 0},
                  {"_TTB", 92, "SW", -1, 3255.0},
                  {"_OEA", 40, "UW", 1, 1.0, "Axis A off-on-error set"},
                  {"SMA", 42, "UB", 0},
                  {"_AVT", 36, "SL", -1},
                  {"XQ", 23, "UB", 7, 1.0, "Program running"},
                  {"@AN[2]", 94, "SW", -1, 3276.8}},
                 {"HMA3", "_ZAA", "CD", "_LMS", "MTA", "_QHA", "NO0"}});
    // The record ends at 22 + 4 * 24 = 118, yet the analog rows start at 66 and step by 24, so
    // @AN[4] at 138 lies beyond it. The table still holds the row; reading it is what has to cope
    // with the end.
    c.push_back({"full24 4 axes",
                 {4, 22, 0, 24},
                 "ZRCV4000",
                 ControllerBoard::Standalone,
                 analogPresent,
                 145,
                 {{"NO7", 5, "UB", 7},
                  {"@OUT[04]", 3, "UB", 3},
                  {"_OP0", 3, "UW", -1},
                  {"_TC", 4, "UB", -1},
                  {"HMB3", 46, "UW", 1},
                  {"_TDB", 58, "SL", -1},
                  {"_ZAA", 42, "SL", -1},
                  {"@AN[4]", 66 + 72, "SW", -1, 3276.8},
                  {"CD", 6, "UL", -1}},
                 {"_TEA", "_CST", "@OUT[05]", "_TTA", "MTA", "_TI1"}});
    // Two conditions at once: the probe is answered and yet no analog row may appear, and the axis
    // count is the 1 from the name rather than the layout's 4.
    c.push_back({"PCI sub-family model has no analog rows, one axis from its name",
                 {4, 40, 0, 28},
                 "ZRCQU1T",
                 ControllerBoard::Card,
                 {{"MG@AN[1]", "1"}},
                 6 + 95 + 12 + 29,
                 {{"_MOA", 40, "UW", 0}},
                 {"@AN[1]", "_MOB"}});
    // An axis block of 30 bytes matches none of the other cases. Just the six basic rows remain,
    // without axis rows even though the layout names two axes.
    c.push_back({"minimal layout",
                 {2, 40, 0, 30},
                 "ZRCV2",
                 ControllerBoard::Standalone,
                 {},
                 6,
                 {{"_TC", 22, "UB", -1}, {"TR", 23, "UB", 1}, {"IN", 23, "UB", 2}},
                 {"_TPA"}});
    // The axis block starts after both the general and the coordinated part, at 18 + 16 = 34,
    // which puts _TPA at 42 and @AN[1] at 62. @AN[2] comes from the general part, at byte 8.
    c.push_back({"compact single axis",
                 {1, 18, 16, 36},
                 "ZRCN1",
                 ControllerBoard::Standalone,
                 {},
                 65,
                 {{"_TPA", 42, "SL", -1},
                  {"_ZAA", 66, "SL", -1},
                  {"@AN[1]", 62, "UW", -1, 13107.2},
                  {"@AN[2]", 8, "UW", -1, 13107.2},
                  {"_TDA", 50, "SL", -1, 1.0, "Axis A aux encoder position"},
                  {"_TI0", 2, "UB", -1, 1.0, "Digital inputs 1-8"},
                  {"@AO[2]", 12, "SW", -1, 3276.8},
                  {"TA00", 17, "UW", 0}},
                 {"@OUT[5]", "CD"}});
    // Both ranges need an answer on this model, because a refused one ends the building here
    // instead of leaving a default.
    c.push_back({"compact single axis, ranged model",
                 {1, 18, 16, 36},
                 "ZRCKL1",
                 ControllerBoard::Standalone,
                 {{"MG_AQ1{Z10}", "2"}, {"MG_AQ2{Z10}", "0"}},
                 65,
                 {{"@AN[1]", 62, "SW", -1, 3276.8}, {"@AN[2]", 8, "SW", -1, 3276.8}},
                 {}});
    c.push_back({"compact single axis, ranges cut toward zero",
                 {1, 18, 16, 36},
                 "ZRCKL1",
                 ControllerBoard::Standalone,
                 {{"MG_AQ1{Z10}", "1.9"}, {"MG_AQ2{Z10}", "-0.5"}},
                 65,
                 {{"@AN[1]", 62, "SW", -1, 6553.6}, {"@AN[2]", 8, "SW", -1, 6553.6}},
                 {}});
    // The total is the 31 rows of the case without axes plus 30 for each of four axes. Axis D
    // starts at 34 + 3 * 36 = 142, so _TPD is at 150.
    c.push_back({"compact four axes",
                 {4, 18, 16, 36},
                 "ZRCN4",
                 ControllerBoard::Standalone,
                 {{"MG_AQ2{Z10}", "2"}, {"MG_AQ3{Z10}", "-1"}, {"MG_AQ1{Z10}", "0"}, {"MG_AQ4{Z10}", "4"}},
                 151,
                 {{"_TPD", 150, "SL", -1},
                  {"@AN[3]", 134, "SW", -1, 6553.6},
                  {"@AN[2]", 34 + 36 + 28, "UW", -1, 13107.2},
                  {"@OUT[8]", 4, "UB", 7},
                  {"_CM", 22, "UW", -1},
                  {"_LMS", 32, "UW", -1}},
                 {"_TDA", "_QHA", "_TI0", "@AO[1]", "TA2A"}});
    c.push_back({"compact no axes",
                 {0, 18, 16, 36},
                 "ZRCN0",
                 ControllerBoard::Standalone,
                 {},
                 31,
                 {{"_BGS", 26, "UW", 15}},
                 {"_MOA"}});
    // The 48 lines are split over 32-bit values of 24 lines each, so output 47 is bit 47 - 24 = 23
    // of the second one. The revision in the ID reply goes with the 6552 and 819 scales.
    c.push_back({"I/O unit, 48 lines, rev 1.0",
                 {0, 4, 60, 0},
                 "ZRCIO",
                 ControllerBoard::Standalone,
                 {{"ID", "IO unit Rev 1.0 digital"}},
                 133,
                 {{"@OUT[47]", 56, "UL", 23},
                  {"@IN[00]", 40, "UL", 0, 1.0, "Digital input  0"},
                  {"_TI5", 62, "UB", -1, 1.0, "Digital inputs 40-47"},
                  {"_PC", 44, "UL", -1},
                  {"@AN[3]", 26, "UW", -1, 6552.0, "Analog input 3"},
                  {"@AO[7]", 18, "UW", -1, 819.0, "Analog output 7"},
                  {"_EO", 3, "UB", 0}},
                 {"_QE0", "NO0"}});
    c.push_back({"I/O unit, 16 lines, rev 1.1, encoders",
                 {0, 4, 64, 0},
                 "ZRCIO",
                 ControllerBoard::Standalone,
                 {{"ID", "IO  rev  1.1  "}},
                 65,
                 {{"@IN[15]", 38, "UW", 15},
                  {"_QE3", 64, "SL", -1},
                  {"_ZD", 48, "SL", -1},
                  {"@AN[0]", 20, "UW", -1, 13107.2}},
                 {"@OUT[16]", "_OP2"}});
    // Analog outputs start at byte 4 and inputs at 20, two bytes apiece, so @AN[7] is at 20 + 14 =
    // 34. Note the slightly different scales, 13107.0 for outputs and 13107.2 for inputs.
    c.push_back({"I/O unit, fixed analog",
                 {0, 4, 52, 0},
                 "ZRCIO",
                 ControllerBoard::Standalone,
                 {{"ID", "IO Rev 2.0 analog"}},
                 6 + 16 + 57,
                 {{"@AO[0]", 4, "UW", -1, 13107.0}, {"@AN[7]", 34, "UW", -1, 13107.2}},
                 {"_QE0"}});
    // All sixteen ranges are answered, since a refusal would end the building. Bipolar outputs are
    // stored unsigned and shifted: with 3276.8 and -10, a raw 32768 gives 0. Bipolar inputs are
    // signed instead and need no offset.
    c.push_back({"I/O unit, programmable ranges",
                 {0, 4, 52, 0},
                 "ZRCIO",
                 ControllerBoard::Standalone,
                 {{"ID", "IO Rev 1.2a analog programmable"},
                  {"MG_DQ1{Z10}", "3"},
                  {"MG_AQ1{Z10}", "-2"},
                  {"MG_DQ0{Z10}", "9"},
                  {"MG_AQ0{Z10}", "0"},
                  {"MG_DQ2{Z10}", "4"},
                  {"MG_AQ2{Z10}", "3"},
                  {"MG_DQ3{Z10}", "0"},
                  {"MG_AQ3{Z10}", "0"},
                  {"MG_DQ4{Z10}", "0"},
                  {"MG_AQ4{Z10}", "0"},
                  {"MG_DQ5{Z10}", "0"},
                  {"MG_AQ5{Z10}", "0"},
                  {"MG_DQ6{Z10}", "0"},
                  {"MG_AQ6{Z10}", "0"},
                  {"MG_DQ7{Z10}", "0"},
                  {"MG_AQ7{Z10}", "0"}},
                 6 + 16 + 57,
                 {{"@AO[0]", 4, "UW", -1, 819.0},
                  {"@AO[1]", 6, "UW", -1, 6553.6, "", -5.0},
                  {"@AN[1]", 22, "SW", -1, 3276.8},
                  {"@AO[2]", 8, "UW", -1, 3276.8, "", -10.0},
                  {"@AN[2]", 24, "UW", -1, 13107.2},
                  {"@AN[0]", 20, "UW", -1, 13107.2}},
                 {}});
    // Channel names count 32 to a slot, so slot 2's third output is 2 * 32 + 2 = 66. Slot 0 is
    // empty and gives no names, and 067 would be a fourth channel on a three-channel module.
    c.push_back({"slot unit",
                 {3, 4, 0, 22},
                 "IOSLOT",
                 ControllerBoard::Standalone,
                 {},
                 6 + 4 + 3,
                 {{"@AN[032]", 32, "UW", -1, 204.8, "Slot 1 analog input 1", -10.0},
                  {"@AN[035]", 38, "UW", -1, 204.8, "Slot 1 analog input 4", -10.0},
                  {"@OUT[066]", 56, "UW", 2, 1.0, "Slot 2 digital output 3"}},
                 {"@AN[000]", "@OUT[067]"}});
    return c;
}

// Builds each case's table from a fresh scripted controller, so no row or answer carries over,
// then checks size, listed rows and missing names.
TEST(SourceTable, LayoutsAndConditions) {
    for (const LayoutCase& c : layoutCases()) {
        SCOPED_TRACE(c.label);
        ScriptedController ctl;
        ctl.answers = c.answers;
        ctl.record = slotRecord();
        SourceTable t;
        buildSourceTable(t, c.layout, c.model, c.board, ctl.query(), ctl.recordQuery());
        EXPECT_EQ(t.size(), c.rows);
        for (const Row& r : c.present) {
            SCOPED_TRACE(r.name);
            auto it = t.find(r.name);
            // Must be an ASSERT: the lines below dereference the iterator, which is undefined for
            // end(). A missing row therefore ends the whole test, later cases included.
            ASSERT_NE(it, t.end());
            EXPECT_EQ(it->second.Byte, r.byte);
            EXPECT_EQ(it->second.Type, r.type);
            EXPECT_EQ(it->second.Bit, r.bit);
            EXPECT_DOUBLE_EQ(it->second.Scale, r.scale);
            EXPECT_DOUBLE_EQ(it->second.Offset, r.offset);
            // Checked in one direction only: a bit row must have the unit "Boolean", while nothing
            // is said about the units of other rows.
            if (r.bit >= 0) {
                EXPECT_EQ(it->second.Units, "Boolean");
            }
            if (!r.description.empty()) {
                EXPECT_EQ(it->second.Description, r.description);
            }
            // A table that was just built must not report any row as changed.
            EXPECT_FALSE(it->second.anyChanged());
        }
        for (const std::string& name : c.absent)
            EXPECT_EQ(t.count(name), 0u) << name;
    }
}

// Pins down which queries leave for a layout and in which order, as each is a round trip to the
// controller and a needless one may be refused.
TEST(SourceTable, QueriesSentPerLayout) {
    struct Case {
        const char* label;
        RecordLayout layout;
        std::string model;
        ControllerBoard board;
        std::map<std::string, std::string> answers;
        std::vector<std::string> asked;
    };
    // The neighbouring cases differ in one condition each. With 36-byte blocks, the ranges are
    // asked only after the probe is answered, on a standalone board and with a model that has
    // ranges; two axes then mean two queries. The compact ZRCKL1 asks for two ranges although it
    // has one axis.
    const std::vector<Case> cases = {
        {"36 over ethernet",
         {2, 78, 0, 36},
         "ZRCV2",
         ControllerBoard::Standalone,
         {{"MG@AN[1]", "0"}},
         {"MG_CO{Z10}", "MG@AN[1]", "MG_AQ1{Z10}", "MG_AQ2{Z10}"}},
        {"36 over PCI asks no ranges",
         {2, 78, 0, 36},
         "ZRCV2",
         ControllerBoard::Card,
         {{"MG@AN[1]", "0"}},
         {"MG_CO{Z10}", "MG@AN[1]"}},
        {"fixed-range model asks no ranges",
         {2, 78, 0, 36},
         "VYQKEWA2",
         ControllerBoard::Standalone,
         {{"MG@AN[1]", "0"}},
         {"MG_CO{Z10}", "MG@AN[1]"}},
        {"no analog inputs",
         {2, 78, 0, 36},
         "ZRCV2",
         ControllerBoard::Standalone,
         {},
         {"MG_CO{Z10}", "MG@AN[1]"}},
        {"fixed analog I/O unit",
         {0, 4, 52, 0},
         "IO",
         ControllerBoard::Standalone,
         {{"ID", "x analog"}},
         {"ID"}},
        {"compact plain model", {1, 18, 16, 36}, "ZRCN1", ControllerBoard::Standalone, {}, {}},
        {"compact ranged model",
         {1, 18, 16, 36},
         "ZRCKL1",
         ControllerBoard::Standalone,
         {{"MG_AQ1{Z10}", "1"}, {"MG_AQ2{Z10}", "1"}},
         {"MG_AQ1{Z10}", "MG_AQ2{Z10}"}},
        {"compact two axes",
         {2, 18, 16, 36},
         "ZRCN2",
         ControllerBoard::Standalone,
         {{"MG_AQ1{Z10}", "1"}, {"MG_AQ2{Z10}", "1"}},
         {"MG_AQ1{Z10}", "MG_AQ2{Z10}"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScriptedController ctl;
        ctl.answers = c.answers;
        SourceTable t;
        buildSourceTable(t, c.layout, c.model, c.board, ctl.query(), ctl.recordQuery());
        // Compares order and number too, so a repeated or swapped query fails as well as a missing
        // one.
        EXPECT_EQ(ctl.asked, c.asked);
    }
}

// Failures that end the building keep the rows made so far and reach the caller.
TEST(SourceTable, FailuresEndBuildingWithRowsKept) {
    struct Case {
        const char* label;
        RecordLayout layout;
        std::string model;
        std::map<std::string, std::string> answers;
        bool recordFails;
        // Number of rows already in the table when the exception leaves buildSourceTable().
        size_t rows;
    };
    // The two-axis case stops within axis B: 31 common rows, all 30 of axis A and 28 of axis B,
    // for 89. The programmable I/O unit keeps just its first six, so its ranges are asked before
    // the digital and analog rows go in.
    const std::vector<Case> cases = {
        {"compact ranged model, first range refused", {1, 18, 16, 36}, "ZRCKL1", {}, false, 19},
        {"compact multi-axis, second axis refused",
         {2, 18, 16, 36},
         "ZRCN2",
         {{"MG_AQ1{Z10}", "1"}},
         false,
         31 + 30 + 28},
        {"I/O unit without ID", {0, 4, 52, 0}, "IO", {}, false, 6},
        {"I/O unit, range refused",
         {0, 4, 52, 0},
         "IO",
         {{"ID", "analog programmable"}, {"MG_DQ0{Z10}", "1"}},
         false,
         6},
        {"slot unit without record", {2, 4, 0, 22}, "SL", {}, true, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScriptedController ctl;
        ctl.answers = c.answers;
        ctl.recordFails = c.recordFails;
        SourceTable t;
        // The builder must let the query's own std::string through; wrapping it in another type
        // would fail here.
        EXPECT_THROW(buildSourceTable(t, c.layout, c.model, ControllerBoard::Standalone, ctl.query(),
                                      ctl.recordQuery()),
                     std::string);
        // Read after the throw: the table belongs to the caller, and the rows made so far must not
        // be rolled back.
        EXPECT_EQ(t.size(), c.rows);
    }
}

TEST(SourceTable, SlotRecordShorterThanItsSlotsCountsThemEmpty) {
    ScriptedController ctl;
    ctl.record = slotRecord();
    // Leaves bytes 0 to 27, so slot 1 has two of its four marks and slot 2 is gone entirely. The
    // builder must check the length before it reads a mark.
    ctl.record.resize(22 + 6); // slot 1's marks are cut off after its channel count
    SourceTable t;
    buildSourceTable(t, {3, 4, 0, 22}, "SL", ControllerBoard::Standalone, ctl.query(), ctl.recordQuery());
    EXPECT_EQ(t.size(), 6u);
    // An empty record is the extreme of the same rule: no slot rows and no exception, unlike a
    // record query that throws.
    ctl.record.clear();
    // Without this the six rows of the first build would still be there and the second count would
    // prove nothing.
    t.clear();
    buildSourceTable(t, {3, 4, 0, 22}, "SL", ControllerBoard::Standalone, ctl.query(), ctl.recordQuery());
    EXPECT_EQ(t.size(), 6u);
}

TEST(SourceTable, LayoutReplyAndAxisCount) {
    struct Case {
        std::string reply;
        bool ok;
        RecordLayout layout;
    };
    // Exactly four fields are needed, and a trailing comma counts as a fifth. Blanks around a
    // number are ignored, and a field that is empty or not a number reads as 0 instead of failing
    // the reply.
    const std::vector<Case> cases = {
        {"4,52,26,36", true, {4, 52, 26, 36}},
        {" 1 , 18, 16 ,36", true, {1, 18, 16, 36}},
        {"x,52,,36", true, {0, 52, 0, 36}},
        {"4,52,26", false, {}},
        {"4,52,26,36,", false, {}},
        {"", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        RecordLayout l;
        ASSERT_EQ(parseRecordLayout(c.reply, l), c.ok);
        // After a refused reply the contents of the layout are not checked, so callers should not
        // rely on them.
        if (c.ok) {
            EXPECT_EQ(l.axes, c.layout.axes);
            EXPECT_EQ(l.general, c.layout.general);
            EXPECT_EQ(l.coordinated, c.layout.coordinated);
            EXPECT_EQ(l.axisBlock, c.layout.axisBlock);
        }
    }

    // The layout's own count is 4, so a result of 8 or 0 below can only come from the model name.
    const RecordLayout four{4, 52, 26, 36};
    EXPECT_EQ(layoutAxisCount(four, "ZRC4x8"), 8);
    // One digit is taken, not the number 48 and not the last digit.
    EXPECT_EQ(layoutAxisCount(four, "ZRCV48"), 4);
    // A name of this family without a usable digit gives 0 axes; it does not fall back to the
    // layout's 4.
    EXPECT_EQ(layoutAxisCount(four, "ZRC4xy"), 0);
    EXPECT_EQ(layoutAxisCount(four, "ZRC"), 0);
    // For a model outside that family, or an empty one, the layout's count stands.
    EXPECT_EQ(layoutAxisCount(four, "VYQKEWA"), 4);
    EXPECT_EQ(layoutAxisCount(four, ""), 4);
}

} // namespace
