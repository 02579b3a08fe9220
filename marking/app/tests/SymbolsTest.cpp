/*
 * Tests the dialog that picks characters from a font, in its two modes: one edits a plain symbol
 * string, the other inserts into a rich text. The dialog is modal, so the checks of its behaviour
 * run inside it: a test sets the public fields, hands run() a function that works the controls,
 * and looks at the fields again once Execute has returned. The list editing rules and the font's
 * symbol table are also tested alone, without a dialog.
 */
#include "marking/app/F_Symbols.h"
#include "marking/engine/F_FontMetrix.h"

#include "TestApplication.h"
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <functional>

#include <gtest/gtest.h>

namespace {

// Has to be installed where the tests run: the dialog replaces a missing font by Arial, and the
// checks of title and font would then fail.
const QString kFont = "DejaVu Sans";
constexpr ushort kOmega = 0x03A9;

class Symbols : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        EnsureApplication();
        frmFontMetrix();
    }
    // Runs the dialog modally; `act` works in it, then OK (true) or Cancel (false) closes it.
    bool run(TfrmSymbols& dlg, const std::function<bool()>& act) {
        // Execute blocks until the dialog closes, so the work is queued first and runs from the
        // dialog's own event loop. The value act returns picks the button, and the click on it
        // ends Execute; without that click the test would hang.
        QTimer::singleShot(0, &dlg, [&dlg, act] { (act() ? dlg.BitBtnOK : dlg.BitBtnCancel)->click(); });
        return dlg.Execute();
    }
    // The grid has 16 symbols to a row, so index 37 is row 2, column 5. Setting the current cell
    // from code sends no click, hence the direct call of the handler. A failed assertion leaves
    // only this helper; the calling test goes on.
    static void pick(TfrmSymbols& dlg, ushort code) {
        const int i = dlg.Symbols.indexOf(code);
        ASSERT_GE(i, 0);
        dlg.DrawGridSymbols->setCurrentCell(i / 16, i % 16);
        dlg.DrawGridSymbolsClick();
    }
    // The symbol list is a single row, and its column number is the position in SymbolString where
    // the next insert or delete works.
    static void listCursor(TfrmSymbols& dlg, int column) {
        dlg.DrawGridSymbolString->setCurrentCell(0, column);
        dlg.DrawGridSymbolStringClick();
    }
};

TEST_F(Symbols, SymbolListEditing) {
    // The cursor stands before the character of its index, so in "AB" it may be 0 to 2, and 2 is
    // the end. Inserting moves it past the new character, deleting takes the character at it and
    // leaves it in place, and at the end there is nothing to delete.
    struct Case {
        const char* start;
        int cursor;
        char op; // i insert 'X', d delete, c clear
        const char* text;
        int cursorAfter;
    } cases[] = {
        {"AB", 0, 'i', "XAB", 1}, {"AB", 2, 'i', "ABX", 3}, {"", 0, 'i', "X", 1},
        {"AB", 0, 'd', "B", 0},   {"AB", 2, 'd', "AB", 2},  {"AB", 1, 'c', "", 0},
    };
    for (const Case& c : cases) {
        TSymbolListEdit e{c.start, c.cursor};
        if (c.op == 'i')
            e.Insert('X');
        else if (c.op == 'd')
            e.Delete();
        else
            e.Clear();
        EXPECT_EQ(e.Text, c.text) << c.start << " " << c.op;
        EXPECT_EQ(e.Cursor, c.cursorAfter) << c.start << " " << c.op;
    }
}

TEST_F(Symbols, TableListsTheFontsCharactersInOrder) {
    const QVector<ushort> table = SymbolTableOf(kFont);
    ASSERT_FALSE(table.isEmpty());
    EXPECT_TRUE(std::is_sorted(table.begin(), table.end()));
    EXPECT_TRUE(table.contains(ushort('A')));
    EXPECT_TRUE(table.contains(kOmega));
    // 0xD800 is half of a surrogate pair and no character by itself, so the table must not offer
    // it.
    EXPECT_FALSE(table.contains(ushort(0xD800)));
    EXPECT_TRUE(SymbolTableOf("").isEmpty());
}

TEST_F(Symbols, ListModeEditsTheSymbolList) {
    TfrmSymbols dlg;
    EXPECT_EQ(dlg.windowTitle(), "Symbols");
    EXPECT_EQ(dlg.ComboBoxStyle->count(), 4);
    EXPECT_EQ(dlg.ComboBoxStyle->itemText(3), "Italic Bold");
    dlg.UseRichEdit = false;
    dlg.SymbolString = "AB";
    dlg.SymbolFont = kFont;
    dlg.SymbolStyle = fsBold;
    const bool ok = run(dlg, [&dlg] {
        EXPECT_TRUE(dlg.GroupBoxLabel->isHidden());
        EXPECT_FALSE(dlg.GroupBoxSelected->isHidden());
        EXPECT_EQ(dlg.windowTitle(), kFont);
        EXPECT_EQ(dlg.ComboBoxStyle->currentIndex(), 2);
        // One column more than the text has characters: the empty last cell is where a symbol is
        // appended.
        EXPECT_EQ(dlg.DrawGridSymbolString->columnCount(), 3);
        EXPECT_EQ(dlg.DrawGridSymbolString->currentColumn(), 2) << "on the empty last cell";

        pick(dlg, kOmega);
        // Inserting at column 0 puts the omega before "AB" and moves the cursor to 1, just behind
        // it.
        listCursor(dlg, 0);
        dlg.BitBtnInsert->click();
        EXPECT_EQ(dlg.SymbolString, QString(QChar(kOmega)) + "AB");
        EXPECT_EQ(dlg.DrawGridSymbolString->currentColumn(), 1);
        listCursor(dlg, 3);
        dlg.BitBtnDelete->click(); // the empty last cell: nothing
        EXPECT_EQ(dlg.SymbolString.size(), 3);
        // The cursor still stands in the empty cell 3, so the double click, which inserts as the
        // button does, appends: four characters, hence five columns.
        pick(dlg, ushort('Z'));
        dlg.DrawGridSymbolsDblClick();
        EXPECT_EQ(dlg.SymbolString, QString(QChar(kOmega)) + "ABZ");
        EXPECT_EQ(dlg.Symbols.value(dlg.SelectedSymbol), ushort('Z')) << "stays selected";
        EXPECT_EQ(dlg.DrawGridSymbolString->columnCount(), 5);

        // Another style draws differently but lists the same symbols.
        const QVector<ushort> before = dlg.Symbols;
        dlg.ComboBoxStyle->setCurrentIndex(1);
        dlg.ComboBoxStyleClick();
        EXPECT_EQ(dlg.SymbolStyle, TFontStyles(fsItalic));
        EXPECT_EQ(dlg.Symbols, before);
        return true;
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(dlg.SymbolFont, kFont);
    EXPECT_EQ(dlg.SymbolString, QString(QChar(kOmega)) + "ABZ");

    // The same dialog runs a second time with fields set anew. Cancel makes Execute return false,
    // but the font replaced while opening stays replaced.
    dlg.SymbolFont = "No Such Font Here";
    dlg.SymbolString = "Q";
    EXPECT_FALSE(run(dlg, [&dlg] {
        dlg.BitBtnClear->click();
        EXPECT_TRUE(dlg.SymbolString.isEmpty());
        EXPECT_EQ(dlg.DrawGridSymbolString->columnCount(), 1);
        return false;
    }));
    EXPECT_EQ(dlg.SymbolFont, "Arial") << "a font that is not installed falls back to Arial";
    // ... and Arial, found through fontconfig's substitution, offers its symbols.
    EXPECT_TRUE(dlg.Symbols.contains(ushort('A')));
}

TEST_F(Symbols, RichModeInsertsAtTheCursorInTheChosenFont) {
    TfrmSymbols dlg;
    QTextCharFormat fmt;
    fmt.setFontFamilies({kFont});
    QTextCursor c(dlg.RichEdit->document());
    c.insertText("AB", fmt);
    // Between "A" and "B", so a symbol put at either end of the text would show.
    c.setPosition(1);
    dlg.RichEdit->setTextCursor(c);
    dlg.UseRichEdit = true;
    EXPECT_TRUE(run(dlg, [&dlg] {
        EXPECT_FALSE(dlg.GroupBoxLabel->isHidden());
        EXPECT_TRUE(dlg.GroupBoxSelected->isHidden());
        EXPECT_EQ(dlg.ComboBoxExFonts->currentItem() ? dlg.ComboBoxExFonts->currentItem()->text() : "",
                  kFont);
        pick(dlg, kOmega);
        dlg.BitBtnInsertRich->click();
        return true;
    }));
    EXPECT_EQ(dlg.RichEdit->toPlainText(), QString("A") + QChar(kOmega) + "B");
    QTextCursor at(dlg.RichEdit->document());
    // A cursor reports the format of the character before it, so position 2 gives that of the
    // inserted omega.
    at.setPosition(2);
    EXPECT_EQ(at.charFormat().fontFamilies().toStringList().value(0), kFont);
    EXPECT_EQ(at.charFormat().property(QTextFormat::FontPixelSize).toInt(), 37);
}

} // namespace

namespace {

// Stroke fonts are no system faces: the grid and the preview draw their own strokes, so that GREEKS
// shows an alpha where ROMANS shows an "a".
TEST_F(Symbols, StrokeFontsShowTheirOwnCharacters) {
    // Filled while each dialog is open and compared after both are gone, one entry per font.
    QImage cells[2], previews[2];
    const char* fonts[2] = {"ROMANS", "GREEKS"};
    for (int k = 0; k < 2; ++k) {
        TfrmSymbols dlg;
        dlg.UseRichEdit = false;
        dlg.SymbolFont = fonts[k];
        run(dlg, [&] {
            const int i = dlg.Symbols.indexOf(ushort('a'));
            // An ASSERT cannot be used in a function that returns a value, so the missing symbol
            // is reported here and the return below closes the dialog before the index is used.
            EXPECT_GE(i, 0) << fonts[k];
            if (i < 0)
                return false;
            pick(dlg, ushort('a'));
            QTableWidget* grid = dlg.DrawGridSymbols;
            grid->clearSelection(); // the cell as it shows unselected
            const QRect r = grid->visualItemRect(grid->item(i / 16, i % 16));
            cells[k] = grid->viewport()->grab(r).toImage();
            previews[k] = dlg.ImageSymbol->pixmap().toImage();
            return false;
        });
    }
    // Two null images compare equal, so a failed grab is told apart here from fonts that look
    // alike.
    ASSERT_FALSE(cells[0].isNull());
    EXPECT_NE(cells[0], cells[1]) << "both fonts' \"a\" look alike";
    EXPECT_NE(previews[0], previews[1]);
    // Differing pictures could still include a blank one, so each cell must also hold more than
    // five dark pixels.
    for (const QImage& c : cells) {
        int ink = 0;
        for (int y = 0; y < c.height(); ++y)
            for (int x = 0; x < c.width(); ++x)
                ink += qGray(c.pixel(x, y)) < 128;
        EXPECT_GT(ink, 5);
    }
}

} // namespace
