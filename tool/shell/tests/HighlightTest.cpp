/*
 * Checks the colours that the highlighter gives to single program lines, and that it leaves the
 * text itself alone. The helper colours turns the formats in a text block's layout into a string
 * with one letter per character, so an expected result can be read right beneath its line.
 */
#include "tool/shell/highlight.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace {

// One letter per character for the colour it was given: b blue, r red, m magenta, g dark green,
// y gray, l light gray, . none.
QString colours(const QString& line) {
    QTextEdit edit;
    highlight highlighter(&edit);
    edit.setPlainText(line);
    // No events are processed in between, so the colours must be in the layout as soon as
    // setPlainText returns. Just the first block is read, so a sample must be a single line.
    const QTextBlock block = edit.document()->firstBlock();
    QString result(line.size(), '.');
    const struct {
        Qt::GlobalColor colour;
        char letter;
    } names[] = {{Qt::blue, 'b'},      {Qt::red, 'r'},  {Qt::magenta, 'm'},
                 {Qt::darkGreen, 'g'}, {Qt::gray, 'y'}, {Qt::lightGray, 'l'}};
    for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
        // A colour outside the table shows as ?, which matches no expected string and so fails the
        // test.
        char letter = '?';
        for (const auto& n : names)
            if (range.format.foreground().color() == QColor(n.colour))
                letter = n.letter;
        for (int i = range.start; i < range.start + range.length && i < result.size(); ++i)
            result[i] = QChar(letter);
    }
    return result;
}

TEST(HighlightTest, SampleLinesGetTheirColours) {
    // The first 79 characters stay plain and the rest, from the 80th on, turns red. A REM line of
    // the same length keeps its own colour throughout.
    const QString longLine(100, 'x');
    // A comment's gray takes in the semicolon before the apostrophe and stops before the next one:
    // in SH;'note;BG it covers ;'note, and BG is a command again. An operand keeps its green
    // inside a string, so in "_TPA" the _TP is green while the A and the quotes are magenta.
    const struct {
        QString line;
        QString expected;
    } cases[] = {
        {"SH", "bb"},
        {"SH; BG", "bb.bbb"},
        {"sh", ".."},
        {"KPA=10", "bb...."},
        {"VAR=5", "....."},
        {"ET[1]=5", "bb....."},
        {"JP #LOOP", "rrrrrrrr"},
        {"X=1;#LOOP", "........."},
        {"MG \"_TPA\"", "bb.mgggmm"},
        {"@IN[1]", "ggg..."},
        {"P1CD", "gggg"},
        {"SH;'note;BG", "bbyyyyyy.bb"},
        {"NO comment", "yyyyyyyyyy"},
        {"NOTE=1", "......"},
        {longLine, QString(79, '.') + QString(21, 'r')},
        {"REM " + QString(96, 'x'), QString(100, 'l')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(colours(c.line), c.expected) << c.line.toStdString();
}

// The sample has a comment, a tab and a final line end, characters that would show a change most
// readily.
TEST(HighlightTest, TextIsNeverChanged) {
    QTextEdit edit;
    highlight highlighter(&edit);
    const QString program = "#LOOP\nSH;'x\nREM\tdone\n";
    edit.setPlainText(program);
    EXPECT_EQ(edit.toPlainText(), program);
}

} // namespace
