// Object literals are read as data: the forms the files are written in and hand-written ones
// read; anything a script would run is refused with its line, in time and memory in step with the
// text whatever it says it would make.
#include "commlib/ObjectLiteral.h"
#include "platform/testing/ChildSave.h"
#include "platform/testing/ScalingTable.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Reserves the full length first, so the megabyte-sized inputs below are built without repeated
// regrowth. A count of zero gives an empty text.
QString repeatedText(const QString& piece, int n) {
    QString t;
    t.reserve(piece.size() * n);
    for (int i = 0; i < n; ++i)
        t += piece;
    return t;
}

} // namespace

TEST(ObjectLiteralTest, ReadsTheFormsFilesAreWrittenIn) {
    // Strings the writer escapes come back as they went.
    const QString tricky = QString("C:\\work\\\"axis\"\n\t\x01") + QChar(0x7F) +
                           QString::fromUtf8("Prüfung €") + QChar(0x2028) + "end";
    // One text holds many forms at once: both quote styles, both comment styles, trailing commas,
    // bare, quoted and numeric keys, a key given twice, holes in a list and a closing semicolon.
    const QString text = "// a comment\n{\n   MovraTools:\n   {\n      address: " + quoted(tricky) +
                         ",\n      programs: [\"/a.zrc\", '/b.zrc', ],\n      geometry: [1,2,255,],\n"
                         "   }, /* spans\n two lines */\n   Scope: { Level: -1.5e3, Channel: +2, Hex: 0x1F,"
                         " Half: .5, Whole: 5., 'quoted key': null, \"x\": true, 7: 'seven', 0.5: 'half',"
                         " Start: false, Esc: '\\x41\\u0042\\u{1F600}\\101\\q\\\nZ', x: false },\n"
                         "   holes: [, 'a', , 3],\n}\n;\n";
    const ObjectLiteral literal(text);
    // Stops here on a refusal, because every lookup below would then find nothing and hide the
    // real error.
    ASSERT_TRUE(literal.ok()) << literal.error().toStdString() << " on line " << literal.errorLine();
    const LiteralValue& tool = literal.root().get(u"MovraTools");
    EXPECT_EQ(tool.get(u"address").string(), tricky);
    EXPECT_EQ(tool.get(u"programs").strings(), (QStringList{"/a.zrc", "/b.zrc"}));
    // The comma after 255 adds no entry.
    EXPECT_EQ(tool.get(u"geometry").size(), 3);
    const LiteralValue& scope = literal.root().get(u"Scope");
    EXPECT_EQ(scope.get(u"Level").number(), -1500);
    EXPECT_EQ(scope.get(u"Channel").toInt(), 2);
    EXPECT_EQ(scope.get(u"Hex").number(), 31);
    EXPECT_EQ(scope.get(u"Half").number(), 0.5);
    EXPECT_EQ(scope.get(u"Whole").number(), 5);
    EXPECT_TRUE(scope.get(u"quoted key").isNull());
    EXPECT_EQ(scope.get(u"x").text(), "false") << "the last of a key that comes twice";
    // Numeric keys are found by their text, so 7 is looked up as "7" and 0.5 as "0.5".
    EXPECT_EQ(scope.get(u"7").string(), "seven");
    EXPECT_EQ(scope.get(u"0.5").string(), "half");
    EXPECT_EQ(scope.get(u"Esc").string(), QString("AB") + QString::fromUcs4(U"\U0001F600") + "Aq" + "Z");
    // The entries are a hole, 'a', a hole and 3. Holes count towards the size, but strings()
    // leaves them out along with the number.
    EXPECT_EQ(literal.root().get(u"holes").size(), 4);
    EXPECT_EQ(literal.root().get(u"holes").strings(), QStringList{"a"});
    EXPECT_TRUE(literal.root().get(u"holes").at(0).isMissing());

    // Conversions as a script makes them; what is missing or of another kind reads as nothing.
    const ObjectLiteral values(
        "{ n: 2, s: '1.5', e: '', b: true, o: {length: 5, 0: 'no'}, a: ['x', 3, 'y'] }");
    const LiteralValue& o = values.root();
    EXPECT_EQ(o.get(u"n").text(), "2");
    EXPECT_EQ(o.get(u"s").toNumber(), 1.5);
    // An empty text converts to 0, while a missing value gives NaN. NaN equals nothing, itself
    // included, hence the isnan check below.
    EXPECT_EQ(o.get(u"e").toNumber(), 0);
    EXPECT_EQ(o.get(u"b").toNumber(), 1);
    EXPECT_TRUE(std::isnan(o.get(u"missing").toNumber()));
    // Lookups on a missing value give a missing value again, so callers can chain them without
    // testing each step.
    EXPECT_TRUE(o.get(u"missing").get(u"deeper").at(3).text().isNull());
    EXPECT_TRUE(o.get(u"o").strings().isEmpty()) << "an object with a length is no list";
    EXPECT_EQ(o.get(u"a").strings(), (QStringList{"x", "y"}));
    // The argument limits how many strings come back.
    EXPECT_EQ(o.get(u"a").strings(1), QStringList{"x"});
    // List entries are reached with at(); a key lookup on a list finds nothing, even when the key
    // is an index.
    EXPECT_TRUE(o.get(u"a").get(u"0").isMissing());
}

// What a script would compute, call or run is refused where it stands, and the text then reads as
// nothing; so are texts past the bounds. Each is read in a child of its own, whose peak memory
// stays within a fixed part and a small multiple of the text.
TEST(ObjectLiteralTest, HostileTextsAreRefusedWithTheirLineInBoundedMemory) {
    // One entry past the limit; the keys are all different, so repeats cannot lower the count.
    const int keysPast = ObjectLiteral::maxObjectEntries + 1;
    QString manyKeys = "{ MovraTools: { },\n x: {";
    for (int i = 0; i < keysPast; ++i)
        manyKeys += QString("k%1: 1, ").arg(i);
    manyKeys += "} }";
    const struct {
        const char* name;
        QString text;
        int line;
        const char* why; // part of the refusal
    } rows[] = {
        {"repeat", "{ MovraTools: { address: \"OFFLINE\" },\n x: \"abcd\".repeat(1<<28) }", 2,
         "unexpected \".\""},
        {"fill", "{ MovraTools: { address: \"OFFLINE\" },\n\n x: new Array(1<<27).fill(1.5) }", 3,
         "unknown word \"new\""},
        {"push loop", "(function () { var a = []; for (;;) a.push(1.5); })()", 1, "unexpected \"(\""},
        {"getter", "{ MovraTools: {\n get address() { for (;;); } } }", 2, "after the key \"get\""},
        {"from entries", "{\r\n x: Object.fromEntries([...Array(1e6).keys()].map(k => [k, 1])) }", 2,
         "unknown word \"Object\""},
        {"shift", "{ x:\u2028 1 << 28 }", 2, "unexpected \"<\""},
        {"unclosed text", "{ a: 1,\n b: 'open\n }", 2, "a text is not closed"},
        {"unclosed comment", "{ a: 1 }\n\n/* open", 3, "a comment is not closed"},
        {"no digits", "{ a: 1,\n b: .e5 }", 2, "\".e5\" is no number"},
        {"infinite", "{\n a: 1e999 }", 2, "too large"},
        {"deep nesting", "{ a:\n" + QString("[").repeated(1 << 20) + QString("]").repeated(1 << 20) + "}", 2,
         "nested deeper than 64"},
        {"many keys", manyKeys, 2, "more than 4096 entries"},
        {"long list", "{ a: [\n" + repeatedText("1.5,", 1 << 20) + "] }", 2, "more than 65536 entries"},
        {"many values", "{ a: [\n" + repeatedText("[" + repeatedText("1,", 4000) + "],\n", 200) + "] }",
         2 + ObjectLiteral::maxValues / 4001, "more than 262144 values"},
        {"long text", "{ a: 'x',\n b: '" + QString(8 << 20, 'x') + "' }", 2, "longer than 1048576"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const std::optional<QString> report = SaveInChild(RLIM_INFINITY, [&] {
            // The peak is reset before the starting size is taken; otherwise an earlier, higher
            // peak would count as growth caused by this text.
            scaling::detail::resetPeak();
            const qint64 before = scaling::detail::statusBytes("VmRSS");
            const ObjectLiteral literal(r.text);
            const qint64 growth = scaling::detail::statusBytes("VmHWM") - before;
            // The error goes in last: an earlier place would let a later arg() replace a percent
            // marker inside the quoted text.
            return QString("%1|%2|%3|%4")
                .arg(literal.errorLine())
                .arg(literal.root().isMissing())
                .arg(growth)
                .arg(literal.error());
        });
        ASSERT_TRUE(report.has_value());
        const QStringList parts = report->split('|');
        // Exactly four parts are needed before they are indexed; a bar inside the error message
        // would give more.
        ASSERT_EQ(parts.size(), 4) << report->toStdString();
        EXPECT_EQ(parts[0].toInt(), r.line) << parts[3].toStdString();
        EXPECT_EQ(parts[1], "1");
        EXPECT_TRUE(parts[3].contains(r.why)) << parts[3].toStdString();
        if (scaling::costJudged()) {
            // The bound is 32 MiB plus four times the text's own size at two bytes a character.
            // The long text of 8 Mi characters takes 16 MiB, so about 96 MiB is allowed.
            const qint64 bound = 32 * 1024 * 1024 + 4 * r.text.size() * qint64(sizeof(QChar));
            EXPECT_LT(parts[2].toLongLong(), bound);
        }
    }
}

// At the bounds the text still reads.
TEST(ObjectLiteralTest, TextsAtTheBoundsRead) {
    // Every key holds its own index, which lets the last line confirm that the final entry was
    // kept and not just accepted.
    QString keys = "{";
    for (int i = 0; i < ObjectLiteral::maxObjectEntries; ++i)
        keys += QString("k%1: %1, ").arg(i);
    keys += "}";
    // The string sits inside as many lists as the depth limit allows, so the innermost value must
    // not count as a further level.
    const QString deep = QString("[").repeated(ObjectLiteral::maxDepth) + "'in'" +
                         QString("]").repeated(ObjectLiteral::maxDepth);
    // The list ends in a comma after its last 1, which must not count as an entry past the limit.
    for (const QString& text : {keys, deep, "['" + QString(int(ObjectLiteral::maxTextLength), 'x') + "']",
                                "[" + repeatedText("1,", ObjectLiteral::maxArrayEntries) + "]"}) {
        const ObjectLiteral literal(text);
        EXPECT_TRUE(literal.ok()) << literal.error().toStdString();
    }
    EXPECT_EQ(ObjectLiteral(keys).root().get(u"k4095").number(), 4095);
}
