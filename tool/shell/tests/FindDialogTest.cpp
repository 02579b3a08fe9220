/*
 * Checks searching and replacing in a QTextEdit that a FindDialog is pointed at through target.
 * Each test fills the dialog's fields, triggers one of its slots and reads the outcome from the
 * text and its cursor, because the cursor's selection is both the result of one search and the
 * starting point of the next. All tests begin with the same text, in which SH starts at 0 and 15,
 * sh at 10, and A stands at 3 and 8.
 */
#include "tool/shell/FindDialog.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace {

class FindDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        finder.target = &text;
        text.setPlainText("SH A;BG A;sh B;SH C");
    }
    // Sets both boxes on each call, so a direction or case choice from an earlier call doesn't
    // linger.
    void find(const QString& what, bool backward = false, bool matchCase = false) {
        finder.findEdit->setText(what);
        finder.backwardBox->setChecked(backward);
        finder.matchCaseBox->setChecked(matchCase);
        finder.findPressedSlot();
    }
    int selectionStart() const { return text.textCursor().selectionStart(); }
    QString selected() const { return text.textCursor().selectedText(); }

    // Declared before finder and therefore destroyed after it, so the dialog's target outlives the
    // dialog.
    QTextEdit text;
    FindDialog finder;
};

TEST_F(FindDialogTest, ReturnInTheFindFieldFindsTheNextMatch) {
    finder.findEdit->setText("SH");
    QTest::keyClick(finder.findEdit, Qt::Key_Return);
    EXPECT_EQ(selectionStart(), 0);
    // The search goes on from the end of the selected match. The next one is the lower-case sh at
    // 10, since the match case box starts out unchecked.
    QTest::keyClick(finder.findEdit, Qt::Key_Return);
    EXPECT_EQ(selectionStart(), 10);
}

TEST_F(FindDialogTest, ForwardAndBackwardSearchWrapWithoutAMessage) {
    // Match case off finds the lower-case occurrence too.
    const int forward[] = {0, 10, 15};
    for (int start : forward) {
        find("SH");
        EXPECT_EQ(selectionStart(), start);
    }
    // Wrapping takes two presses: past the last match the cursor goes to the start with nothing
    // selected, and the search after that finds the first match again.
    find("SH");
    EXPECT_FALSE(text.textCursor().hasSelection());
    EXPECT_EQ(text.textCursor().position(), 0);

    // Backward from the last occurrence walks to the previous ones, then to the end.
    find("SH");
    find("SH");
    find("SH");
    ASSERT_EQ(selectionStart(), 15);
    find("SH", true);
    EXPECT_EQ(selectionStart(), 10);
    find("SH", true);
    EXPECT_EQ(selectionStart(), 0);
    // The mirror image of the forward wrap: with no match before 0 the cursor goes to the end,
    // position 19, and the next backward search finds 15.
    find("SH", true);
    EXPECT_EQ(text.textCursor().position(), text.toPlainText().size());
    find("SH", true);
    EXPECT_EQ(selectionStart(), 15);

    text.moveCursor(QTextCursor::Start);
    find("sh", false, true);
    EXPECT_EQ(selectionStart(), 10);
    EXPECT_EQ(selected(), "sh");
}

TEST_F(FindDialogTest, EmptyTextFindsNothing) {
    // Leaves BG selected, so the empty search that follows has a selection to clear and a cursor
    // to move back to 0.
    find("BG");
    find("");
    EXPECT_FALSE(text.textCursor().hasSelection());
    EXPECT_EQ(text.textCursor().position(), 0);
    finder.replaceEdit->setText("X");
    // The slot is called by its name as a string, so a renamed slot would still compile and fail
    // just at run time.
    QMetaObject::invokeMethod(&finder, "replaceAllPressedSlot");
    EXPECT_EQ(text.toPlainText(), "SH A;BG A;sh B;SH C");
}

TEST_F(FindDialogTest, ReplaceChangesTheSelectionThenFindsTheNext) {
    finder.replaceEdit->setText("XX");
    // Without a selection only a search.
    find("A");
    QTextCursor none = text.textCursor();
    none.clearSelection();
    none.setPosition(0);
    text.setTextCursor(none);
    QMetaObject::invokeMethod(&finder, "replacePressedSlot");
    EXPECT_EQ(text.toPlainText(), "SH A;BG A;sh B;SH C");
    EXPECT_EQ(selectionStart(), 3);
    // A selection that is no occurrence is replaced all the same.
    QTextCursor other = text.textCursor();
    // Selects BG, positions 5 to 7, although the find field still holds A. Replacing it and
    // searching on from there reaches the A at 8.
    other.setPosition(5);
    other.setPosition(7, QTextCursor::KeepAnchor);
    text.setTextCursor(other);
    QMetaObject::invokeMethod(&finder, "replacePressedSlot");
    EXPECT_EQ(text.toPlainText(), "SH A;XX A;sh B;SH C");
    EXPECT_EQ(selectionStart(), 8);
}

TEST_F(FindDialogTest, ReplaceAllIsOnePassAndOneUndoStep) {
    finder.findEdit->setText("A");
    finder.replaceEdit->setText("AA");
    // Backward is set and the cursor stands at the end, yet both matches are replaced, so neither
    // setting limits the pass. The replacement contains the searched text; a pass that looked
    // again at what it had inserted would go on growing it.
    finder.backwardBox->setChecked(true);
    QTextCursor end = text.textCursor();
    end.movePosition(QTextCursor::End);
    text.setTextCursor(end);
    QMetaObject::invokeMethod(&finder, "replaceAllPressedSlot");
    EXPECT_EQ(text.toPlainText(), "SH AA;BG AA;sh B;SH C");
    text.document()->undo();
    EXPECT_EQ(text.toPlainText(), "SH A;BG A;sh B;SH C");
}

} // namespace
