// Source descriptions, decoding and the "sources" block.
#include "commlib/Movra.h"
#include "commlib/MovraPrivate.h"
#include "commlib/tests/support/FakeController.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <fstream>

namespace {

// Checks how a Movra object describes, decodes, edits, saves and reloads its sources. Each test
// starts with a fresh fake controller, a silent connection to it and two sources put straight into
// the private table through d. The tests then use the public calls source(), setSource(),
// sources() and sourceValue(), and look into the table where the returned text is not enough. An
// edit marks the field it changes, and the block from source("", "") lists marked fields alone, so
// loading that block into a rebuilt table restores the edits.
class Sources : public ::testing::Test {
protected:
    void SetUp() override {
        fake.identifyAs("ZRCX0X0", "0,16,0,0"); // what a rebuild finds: a 16-byte record
        m = std::make_unique<Movra>(fake.address("-s"));
        d = MovraPrivate::of(*m);
        // Offsets 0 to 15 lie inside such a record, so Byte:16 in a loaded block is just past the
        // last valid one.
        d->recordLength = 16;
        // Entries written directly carry no marks, so neither source shows up in a block until a
        // test edits it.
        d->SourceTable["TIME"] = SourceEntry(0, "UW", -1, "samples", "Sample counter");
        d->SourceTable["_TPA"] = SourceEntry(4, "SL", -1, "counts", "Axis A position");
    }
    // Members are destroyed in reverse order: m goes before fake, so the connection closes while
    // its other end still exists. d points into m and must not be used after m is replaced.
    FakeController fake;
    std::unique_ptr<Movra> m;
    MovraPrivate* d = nullptr;
};

// A plain value is raw / Scale + Offset: four FF bytes read as "SL" give -1, and with scale 2 and
// offset 1 the result is 0.5. A Bit of 0 or more selects a flag instead, where 0 and NaN count as
// scales that are not positive.
TEST_F(Sources, ValuesDecodeByTypeScaleAndOffset) {
    // Multi-byte values are stored low byte first: 34 12 at offset 4 is 0x1234, and 34 12 80 00 is
    // 0x801234. The record has 10 bytes, so a 4-byte read at offset 8 would need two more than
    // there are.
    const DataRecord r = {0xFF, 0xFF, 0xFF, 0xFF, 0x34, 0x12, 0x80, 0x00, 0x00, 0x00};
    struct {
        SourceEntry entry;
        double value;
    } cases[] = {
        {{0, "UB", -1, "", ""}, 255},
        {{0, "SB", -1, "", ""}, -1},
        {{0, "UW", -1, "", ""}, 65535},
        {{0, "SW", -1, "", ""}, -1},
        {{0, "UL", -1, "", "", 2.0, 1.0}, 4294967295.0 / 2 + 1},
        {{0, "SL", -1, "", "", 2.0, 1.0}, -1.0 / 2 + 1},
        {{4, "UW", -1, "", ""}, 0x1234},
        {{4, "SL", -1, "", ""}, 0x801234},
        {{6, "SB", -1, "", ""}, -128},
        {{0, "Ux", -1, "", "", 1.0, 5.0}, 5}, // no size letter: raw 0
        {{0, "", -1, "", ""}, 0},             // no type at all
        {{8, "UL", -1, "", ""}, 0},           // runs past the end of the record
        {{-1, "UB", -1, "", ""}, 0},          // before its start
        // flags: set bit gives 1 with a positive scale; polarity inverted otherwise
        {{4, "UW", 2, "", "", 1.0}, 1}, // 0x1234 bit 2 set
        {{4, "UW", 3, "", "", 1.0}, 0},
        {{4, "UW", 3, "", "", -1.0}, 1},
        {{4, "UW", 3, "", "", 0.0}, 1},
        {{4, "UW", 3, "", "", NAN}, 1},
        {{6, "SB", 31, "", ""}, 1}, // sign-extended to 32 bits
        {{6, "UB", 31, "", ""}, 0},
        {{4, "UW", 34, "", ""}, 1}, // bit modulo 32
    };
    for (const auto& c : cases) {
        d->SourceTable["X"] = c.entry;
        EXPECT_DOUBLE_EQ(m->sourceValue(r, "X"), c.value)
            << c.entry.Type << " @" << c.entry.Byte << " bit " << c.entry.Bit;
    }
    // An unknown name and an empty record both give 0 rather than an error, so a caller cannot
    // tell them from a real zero.
    EXPECT_EQ(m->sourceValue(r, "NOT_THERE"), 0);
    EXPECT_EQ(m->sourceValue({}, "TIME"), 0);
}

// Case and extra letters do not matter: "by" finds Byte and "Bits" finds Bit. A lone "B" fits both
// and gives an empty string, as do unknown fields and unknown sources.
TEST_F(Sources, FieldsAreChosenByTheirLeadingLetters) {
    struct {
        const char* field;
        const char* source;
        const char* expected;
    } cases[] = {
        {"Byte", "_TPA", "4"},  {"by", "_TPA", "4"},          {"Type", "_TPA", "SL"},
        {"Bits", "TIME", "-1"}, {"units", "TIME", "samples"}, {"Desc", "TIME", "Sample counter"},
        {"Scale", "TIME", "1"}, {"offset", "TIME", "0"},      {"B", "TIME", ""},
        {"X", "TIME", ""},      {"Units", "NONE", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(m->source(c.field, c.source), c.expected) << c.field << " " << c.source;
    // An empty field name asks for the whole block, and the source name is then ignored, even one
    // that does not exist.
    EXPECT_EQ(m->source("", "NONE"), "   sources:\n   [\n   ]");
    // Names come in byte order, where "T" (0x54) sorts before "_" (0x5F).
    EXPECT_EQ(m->sources(), (std::vector<std::string>{"TIME", "_TPA"}));
}

TEST_F(Sources, EditsAreMarkedAndWrittenAsABlock) {
    m->setSource("Units", "TIME", "ms");
    m->setSource("Scale", "_TPA", "2.5");
    m->setSource("Offset", "_TPA", "-1");
    // Setting a field of an unknown source creates it. Its type starts as "Ux", which has no size
    // letter and so decodes as raw 0 until a real type is set.
    m->setSource("Units", "NEW", "mm");
    EXPECT_EQ(m->source("Type", "NEW"), "Ux");
    EXPECT_EQ(m->sources(), (std::vector<std::string>{"NEW", "TIME", "_TPA"}));
    // Unedited fields stay out, even the default type of NEW. Source closes each item, texts are
    // quoted and numbers are not.
    EXPECT_EQ(m->source("", ""), "   sources:\n   [\n"
                                 "      {Units:\"mm\", Source:\"NEW\"},\n"
                                 "      {Units:\"ms\", Source:\"TIME\"},\n"
                                 "      {Scale:2.5, Offset:-1, Source:\"_TPA\"},\n"
                                 "   ]");
    m->setSource("Scale", "_TPA", "0"); // the single-field form takes 0
    EXPECT_EQ(m->source("Scale", "_TPA"), "0");
}

TEST_F(Sources, BlockReadsBackToTheSameValuesAndMarks) {
    m->setSource("Byte", "A", "3");
    m->setSource("Type", "A", "SW");
    m->setSource("Bit", "A", "5");
    m->setSource("Scale", "A", "-0.125");
    // Quotes, a backslash, line and tab characters and a control byte must all be escaped in the
    // block, or the text could not be read back.
    m->setSource("Units", "A", "say \"hi\"\\\n\t\x01");
    m->setSource("Description", "A", "µm / s");
    m->setSource("Offset", "A", "1e-07");
    m->setSource("Description", "odd \"name\"", "x");
    const std::string block = m->source("", "");
    // The copy is needed because the load below replaces the table's contents.
    const SourceTableMap before = d->SourceTable;

    // Loading with marks set first rebuilds the table from the controller, dropping the edits.
    m->setSource("{\n   project: \"demo\",\n" + block + "\n}", "", "");
    // Identical text also shows that the rebuilt sources brought no marks of their own.
    EXPECT_EQ(m->source("", ""), block);
    for (const char* name : {"A", "odd \"name\""}) {
        const SourceEntry& a = before.at(name);
        const SourceEntry& b = d->SourceTable.at(name);
        EXPECT_EQ(a.Byte, b.Byte);
        EXPECT_EQ(a.Type, b.Type);
        EXPECT_EQ(a.Bit, b.Bit);
        EXPECT_EQ(a.Units, b.Units);
        EXPECT_EQ(a.Description, b.Description);
        EXPECT_DOUBLE_EQ(a.Scale, b.Scale);
        EXPECT_DOUBLE_EQ(a.Offset, b.Offset);
        // The marks are compared too, since they decide what the next block will contain.
        EXPECT_TRUE(std::equal(std::begin(a.changed), std::end(a.changed), std::begin(b.changed)));
    }
}

// Refusal works field by field: a bad value leaves the old one in place, while Offset:2 in the
// same item still takes effect.
TEST_F(Sources, BlockItemsOutsideTheRulesAreRefused) {
    m->setSource("{sources:[{Source:\"_TPA\", Byte:16, Scale:0, Bit:\"3\", Units:7, Offset:2},"
                 "{Byte:2}, {Source:\"NEW\", Type:\"UB\"}]}",
                 "", "");
    const SourceEntry& e = d->SourceTable.at("_TPA");
    EXPECT_EQ(e.Byte, 4);    // not below the record length
    EXPECT_EQ(e.Scale, 1.0); // 0 refused
    EXPECT_EQ(e.Bit, -1);    // not a number
    EXPECT_EQ(e.Units, "counts");
    EXPECT_EQ(e.Offset, 2.0);
    // An item without a Source names no source and is skipped.
    EXPECT_EQ(m->source("", ""), "   sources:\n   [\n"
                                 "      {Type:\"UB\", Source:\"NEW\"},\n"
                                 "      {Offset:2, Source:\"_TPA\"},\n"
                                 "   ]");
    // The missing Source must not turn into a source with the name "undefined".
    EXPECT_EQ(d->SourceTable.count("undefined"), 0u);

    // Holes and nulls in the list are skipped, and the items after them load.
    m->setSource("{sources:[{Source:\"TIME\", Units:\"s\"}, , null, {Source:\"_TPA\", Units:\"mm\"}]}", "",
                 "");
    // NEW and the offset of 2 are gone, because this second load also dropped the earlier edits
    // first.
    EXPECT_EQ(m->source("", ""), "   sources:\n   [\n"
                                 "      {Units:\"s\", Source:\"TIME\"},\n"
                                 "      {Units:\"mm\", Source:\"_TPA\"},\n"
                                 "   ]");
}

TEST_F(Sources, ProjectFilesScriptsAndResets) {
    QTemporaryDir dir;
    const std::string file = dir.filePath("x.project").toStdString();
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // setSource() opens the file.
    std::ofstream(file) << "{ name: \"demo\", sources: [ {Units:\"deg\", Source:\"TIME\"} ] }";
    m->setSource(file, "", "");
    EXPECT_EQ(m->source("Units", "TIME"), "deg");

    // The library throws plain std::string, so the handler must catch that type. FAIL() covers the
    // case where nothing is thrown.
    try {
        m->setSource(dir.filePath("missing.project").toStdString(), "", "");
        FAIL();
    } catch (const std::string& e) {
        EXPECT_EQ(e, "4180 FILE ERROR.  Movra::setSource() failed to open file " +
                         dir.filePath("missing.project").toStdString() + ": No such file or directory\n");
    }

    // An empty field only drops the edits.
    m->setSource("", "", "");
    EXPECT_EQ(m->source("", ""), "   sources:\n   [\n   ]");
    // The rebuild decides whether TIME still exists. count() is asked first because operator[]
    // would add an empty entry.
    EXPECT_EQ(m->source("Units", "TIME"), d->SourceTable.count("TIME") ? d->SourceTable["TIME"].Units : "");
    fake.clearLog();
    m->setSource("", "", ""); // nothing marked: nothing happens
    EXPECT_TRUE(fake.log().empty());

    // A text is read as data, never run: a call or an operator loads nothing, at once.
    m->setSource("{sources: (function(){ for(;;){} })()}", "", "");
    m->setSource("{sources: [{Source: typeof Movra + typeof qt + typeof require, Units:\"u\"},\n"
                 " {Source: \"TIME\", Units: \"s\"}]}",
                 "", "");
    // The second text also holds a well-formed TIME item, yet one expression anywhere makes the
    // whole text load nothing.
    EXPECT_EQ(m->source("", ""), "   sources:\n   [\n   ]");
}

} // namespace
