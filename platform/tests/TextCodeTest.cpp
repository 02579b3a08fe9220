#include "platform/TextCode.h"

#include <QStringList>

#include <functional>

#include <gtest/gtest.h>

namespace {

// One line of a file as it is on the disk: its bytes and its line end.
struct RawLine {
    QByteArray bytes;
    QByteArray end; // "\n", "\r\n", or "" for the last
};

QByteArray join(const QByteArray& bom, const QList<RawLine>& lines) {
    QByteArray out = bom;
    for (const RawLine& l : lines)
        out += l.bytes + l.end;
    return out;
}

const QByteArray bomBytes = "\xEF\xBB\xBF";
const QByteArray cafe1252 = "MG \"caf\xe9 \x80\"";            // Windows-1252
const QByteArray cafeUtf8 = "MG \"th\xc3\xa9 \xe2\x82\xac\""; // UTF-8 (another text)

// A saved file differs from the file read only in the lines that changed: for every place a line
// is inserted at or removed from, with and without a byte-order mark, each other line keeps its
// bytes and its line end, and an inserted line takes the file's form.
TEST(TextCodeTest, LinesAroundAnInsertedOrRemovedLineKeepTheirForms) {
    const struct {
        const char* name;
        QList<RawLine> lines;
        RawLine inserted; // how "NEW ü" goes into this file
    } files[] = {
        {"mixed codes and line ends",
         {{"#A", "\r\n"}, {cafe1252, "\n"}, {cafeUtf8, "\r\n"}, {"EN", "\n"}, {"MG 1", "\r\n"}, {"", ""}},
         {"NEW \xc3\xbc", "\n"}},
        {"Windows-1252 with CR LF",
         {{"#A", "\r\n"}, {cafe1252, "\r\n"}, {"", "\r\n"}, {"EN", "\r\n"}, {"", ""}},
         {"NEW \xfc", "\r\n"}},
        {"UTF-8 without a last line end",
         {{"#A", "\n"}, {cafeUtf8, "\n"}, {"EN", ""}},
         {"NEW \xc3\xbc", "\n"}},
    };
    const QString added = QString::fromUtf8("NEW \xc3\xbc");
    for (const auto& f : files) {
        for (const QByteArray& bom : {QByteArray(), bomBytes}) {
            const QByteArray original = join(bom, f.lines);
            TextCode::Lines forms;
            const QString text = TextCode::decode(original, &forms);
            SCOPED_TRACE(std::string(f.name) + (bom.isEmpty() ? "" : ", with a byte-order mark"));
            ASSERT_FALSE(text.startsWith(QChar(0xFEFF)));
            ASSERT_EQ(TextCode::encode(text, forms), original);
            const QStringList lines = text.split('\n');
            // Inserted before each line (the last "line" of a file that ends with a line end is
            // the empty rest after it).
            for (qsizetype at = 0; at < lines.size(); ++at) {
                QStringList edited = lines;
                edited.insert(at, added);
                QList<RawLine> expected = f.lines;
                expected.insert(at, f.inserted);
                EXPECT_EQ(TextCode::encode(edited.join('\n'), forms), join(bom, expected))
                    << "inserted at " << at;
            }
            for (qsizetype at = 0; at + 1 < lines.size(); ++at) {
                QStringList edited = lines;
                edited.removeAt(at);
                QList<RawLine> expected = f.lines;
                expected.removeAt(at);
                EXPECT_EQ(TextCode::encode(edited.join('\n'), forms), join(bom, expected))
                    << "removed at " << at;
            }
        }
    }
}

// A changed line keeps its own code (where that code holds it) and line end, also when lines
// were inserted above it; a byte-order mark stays in front of a file that had one, whatever changed.
TEST(TextCodeTest, ChangedLinesAndByteOrderMark) {
    const struct {
        const char* name;
        QByteArray original;
        std::function<void(QStringList&)> edit;
        QByteArray saved;
    } cases[] = {
        {"only a byte-order mark", bomBytes, [](QStringList&) {}, bomBytes},
        {"byte-order mark, a line changed", bomBytes + "#A\r\nEN\r\n",
         [](QStringList& l) { l[1] = QString::fromUtf8("EN \xc3\xa4"); }, bomBytes + "#A\r\nEN \xc3\xa4\r\n"},
        {"lines inserted above a changed Windows-1252 line", "#A\n" + cafe1252 + "\r\n" + cafeUtf8 + "\nEN\n",
         [](QStringList& l) {
             l.insert(1, "X");
             l.insert(1, "Y");
             l[3] += QString::fromUtf8(" \xc3\xa4");
         },
         "#A\nY\nX\n" + cafe1252 + " \xe4\r\n" + cafeUtf8 + "\nEN\n"},
        {"a line replaced by two", "#A\r\n" + cafe1252 + "\r\nEN\r\n",
         [](QStringList& l) {
             l[1] = QString::fromUtf8("MG \"\xc3\xa4\"");
             l.insert(2, "MG 2");
         },
         "#A\r\nMG \"\xe4\"\r\nMG 2\r\nEN\r\n"},
    };
    for (const auto& c : cases) {
        TextCode::Lines forms;
        QStringList lines = TextCode::decode(c.original, &forms).split('\n');
        c.edit(lines);
        EXPECT_EQ(TextCode::encode(lines.join('\n'), forms), c.saved) << c.name;
    }
}

} // namespace
