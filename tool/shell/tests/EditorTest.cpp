/*
 * Drives real Editor widgets through naming, loading, saving, closing, typing, zooming and layout,
 * and checks the state a user would see. The fixture swaps the global fileDialog for a function
 * that records each question in asked and hands back answer, so a test sets answer before it
 * triggers a save. MessageBoxCloser deals with message boxes and keeps their text in seen, which
 * lets tests count and compare them. Files are written to a temporary folder that each test gets
 * afresh. The global sequenceNumber carries on from one test to the next, so expected names are
 * worked out from its current value.
 */
#include "tool/shell/Editor.h"
#include "platform/testing/MessageBoxCloser.h"
#include "tool/shell/Globals.h"
#include "tool/shell/ReverseCaseTextEdit.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

class EditorTest : public ::testing::Test {
protected:
    // The replacement captures this and reads answer at call time, so a test may change answer
    // between saves. Since the lambda refers to the fixture, TearDown has to put the old function
    // back before the fixture goes away.
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        savedDialog = fileDialog;
        fileDialog = [this](QWidget*, bool, const QString& caption, const QString& start,
                            const QString& filter) {
            asked << caption + "|" + start + "|" + filter;
            return answer;
        };
    }
    void TearDown() override { fileDialog = savedDialog; }
    QString path(const QString& name) const { return folder.filePath(name); }
    // A file that can't be opened reads as "<missing>", which keeps it distinct from an empty file
    // in a failed comparison.
    static QString read(const QString& name) {
        QFile file(name);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString("<missing>");
    }

    QTemporaryDir folder;
    FileDialogFunction savedDialog;
    FileChoice answer;
    QStringList asked;
};

TEST_F(EditorTest, UntitledNamesCountUpAndAreNeverReused) {
    // Other tests may already have taken numbers, so the count starts from whatever the global
    // holds now.
    const int first = sequenceNumber;
    {
        Editor one;
        one.setUntitledName();
        EXPECT_EQ(one.curFile, QString("program%1.zrc").arg(first));
        EXPECT_EQ(one.windowTitle(), one.curFile + "[*]");
        EXPECT_EQ(one.windowMenuAction->text(), one.curFile);
        EXPECT_TRUE(one.isUntitled);
    }
    // The first editor is gone by now, yet its number stays used: if it was program4.zrc, this one
    // becomes program5.zrc.
    Editor two;
    two.setUntitledName();
    EXPECT_EQ(two.curFile, QString("program%1.zrc").arg(first + 1));
}

TEST_F(EditorTest, LoadAndSaveFollowTheModifiedMark) {
    const QString program = path("axis.zrc");
    {
        // The inner scope closes the file, which flushes its buffer before loadFile opens the same
        // path.
        QFile file(program);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#A\nSH\nEN\n");
    }
    Editor editor;
    ASSERT_TRUE(editor.loadFile(program));
    EXPECT_EQ(editor.textEdit->toPlainText(), "#A\nSH\nEN\n");
    EXPECT_FALSE(editor.isUntitled);
    EXPECT_EQ(editor.windowTitle(), "axis.zrc[*]");
    EXPECT_FALSE(editor.isWindowModified());

    // textCursor() returns a copy, but inserting through it edits the shared document. After a
    // load the cursor is at the start, so BG becomes the first line of the saved file.
    editor.textEdit->textCursor().insertText("BG\n");
    EXPECT_TRUE(editor.isWindowModified());
    EXPECT_EQ(editor.windowMenuAction->text(), program + "*");
    EXPECT_EQ(editor.save(), QMessageBox::Yes);
    EXPECT_FALSE(editor.isWindowModified());
    EXPECT_EQ(editor.windowMenuAction->text(), QDir::toNativeSeparators(program));
    EXPECT_EQ(read(program), "BG\n#A\nSH\nEN\n");
    EXPECT_TRUE(asked.isEmpty()) << "a titled editor saves without asking";
    // Unmodified: nothing to ask.
    EXPECT_EQ(editor.maybeSave(), QMessageBox::Yes);
}

// The bounds on a program file hold for every line end the text edit breaks lines at, and for one
// long line; a refused file leaves the editor's text as it was.
TEST_F(EditorTest, LineBoundsHoldForEveryLineEnd) {
    MessageBoxCloser boxes;
    const QString lines = QString("more than %1 lines").arg(Editor::maxLines);
    // Exactly as long as a line may be; the last case adds one more x to pass the bound.
    const QByteArray line(Editor::maxLineLength, 'x');
    const struct {
        const char* name;
        QByteArray bytes;
        QString refusal; // "" when it loads
    } cases[] = {
        {"LF", QByteArray(Editor::maxLines, '\n'), lines},
        {"CR", QByteArray(Editor::maxLines, '\r'), lines},
        {"CR LF", QByteArray("\r\n").repeated(Editor::maxLines), lines},
        {"U+2028", QByteArray("\xe2\x80\xa8").repeated(Editor::maxLines), lines},
        {"U+2029", QByteArray("\xe2\x80\xa9").repeated(Editor::maxLines), lines},
        {"every kind, at the bound",
         QByteArray("\n\r\r\n\xe2\x80\xa8\xe2\x80\xa9").repeated(Editor::maxLines / 5 - 1) + "\n\n\n\nEN",
         ""},
        {"a line at the bound", "#A\r" + line + "\rEN", ""},
        {"a line past it", "#A\r" + line + "x\rEN",
         QString("Line 1 holds more than %1 characters").arg(Editor::maxLineLength)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path("p.zrc");
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.bytes);
        // Closing flushes the bytes; without it loadFile could see a shorter file.
        f.close();
        Editor editor;
        editor.textEdit->setPlainText("SH");
        // One closer serves all the cases, so messages of the previous case must go before the
        // count of one is checked.
        boxes.seen.clear();
        EXPECT_EQ(editor.loadFile(file), c.refusal.isEmpty());
        if (c.refusal.isEmpty()) {
            // At most, not equal: a U+2028 can break a line without starting a new text block, so
            // there may be fewer blocks than lines.
            EXPECT_LE(editor.textEdit->document()->blockCount(), Editor::maxLines);
        } else {
            EXPECT_EQ(editor.textEdit->toPlainText(), "SH");
            ASSERT_EQ(boxes.seen.size(), 1);
            EXPECT_TRUE(boxes.seen.at(0).contains(c.refusal)) << boxes.seen.at(0).toStdString();
        }
    }
}

TEST_F(EditorTest, FileErrorsKeepTextAndName) {
    MessageBoxCloser boxes;
    Editor editor;
    editor.setUntitledName();
    const QString name = editor.curFile;
    editor.textEdit->setPlainText("SH");
    EXPECT_FALSE(editor.loadFile(path("missing.zrc")));
    // The parent folders don't exist, so the file can't be created, and saveFile reports the
    // failure as Cancel.
    EXPECT_EQ(editor.saveFile(path("no/such/folder.zrc")), QMessageBox::Cancel);
    EXPECT_EQ(editor.textEdit->toPlainText(), "SH");
    EXPECT_EQ(editor.curFile, name);
    EXPECT_TRUE(editor.isUntitled);
    // One message for the failed load, then one for the failed save. Each entry holds the title, a
    // bar and the text.
    ASSERT_EQ(boxes.seen.size(), 2);
    EXPECT_TRUE(boxes.seen.at(0).startsWith("MovraTools|")) << boxes.seen.at(0).toStdString();
    EXPECT_TRUE(boxes.seen.at(0).endsWith("\n" + QDir::toNativeSeparators(path("missing.zrc"))));
}

TEST_F(EditorTest, SaveAsAddsTheExtensionOnlyForTheProgramFilter) {
    // The *.zrc filter adds the extension unless the name already ends in it, in either case of
    // letters; the * filter keeps the name as typed.
    const struct {
        const char* typed;
        const char* filter;
        const char* saved;
    } cases[] = {
        {"first", "*.zrc", "first.zrc"},
        {"second.ZRC", "*.zrc", "second.ZRC"},
        {"third", "*", "third"},
    };
    // The dialog's start path is built from this folder and the editor's untitled name, which the
    // last check compares.
    defaultFolder = folder.path();
    for (const auto& c : cases) {
        Editor editor;
        editor.setUntitledName();
        editor.textEdit->setPlainText("EN");
        answer = {path(c.typed), c.filter};
        EXPECT_EQ(editor.saveAs(), QMessageBox::Yes) << c.typed;
        EXPECT_EQ(editor.curFile, path(c.saved));
        EXPECT_EQ(read(path(c.saved)), "EN");
    }
    // Each of the three editors took one number, so the first had sequenceNumber - 3: starting at
    // 5, the counter now stands at 8 and the first name was program5.zrc.
    EXPECT_EQ(asked.value(0), "Save Program As|" + folder.path() + "/program" +
                                  QString::number(sequenceNumber - 3) + ".zrc|*.zrc;;*");
}

TEST_F(EditorTest, CancelledSaveKeepsAClosingEditorOpen) {
    // Yes answers the question whether to save, which leads on to the file dialog; the empty
    // answer there stands for a cancelled dialog.
    MessageBoxCloser boxes(QMessageBox::Yes);
    auto* editor = new Editor;
    editor->setUntitledName();
    editor->show();
    editor->textEdit->setPlainText("SH");
    ASSERT_TRUE(editor->isWindowModified());
    answer = {};
    // The cancelled dialog has to travel back through the save to the close event, which is then
    // refused and leaves the text marked as modified.
    EXPECT_FALSE(editor->close());
    EXPECT_TRUE(editor->isWindowModified());
    ASSERT_EQ(boxes.seen.size(), 1);
    EXPECT_EQ(boxes.seen.at(0), "MovraTools|File " + editor->curFile +
                                    " has been modified.\nDo you want to save your changes?");
    // The refused close left the editor alive, so the test has to free it.
    delete editor;
}

TEST_F(EditorTest, TabAndPasteBringPlainBlanksAndText) {
    Editor editor;
    // Tab in an empty line puts in two blanks instead of a tab character, as the expected text
    // below shows.
    QTest::keyClick(editor.textEdit, Qt::Key_Tab);
    QTest::keyClicks(editor.textEdit, "sh");
    auto* data = new QMimeData;
    data->setHtml("<b>BG</b>");
    data->setText("BG");
    // The clipboard takes ownership of the data, so it isn't deleted here.
    QApplication::clipboard()->setMimeData(data);
    editor.textEdit->paste();
    EXPECT_EQ(editor.textEdit->toPlainText(), "  shBG");
    QTextCursor pasted(editor.textEdit->document());
    // charFormat() describes the character before the cursor. In "  shBG" position 5 lies just
    // after the pasted B, so a bold format brought in by the HTML would show here.
    pasted.setPosition(5);
    EXPECT_EQ(pasted.charFormat().fontWeight(), QFont::Normal);
}

TEST_F(EditorTest, CtrlWheelAwayMakesTextSmaller) {
    Editor editor;
    editor.show();
    const qreal size = editor.textEdit->font().pointSizeF();
    // A positive angle delta is the wheel turned away from the user, and here it shrinks the text.
    // The line number margin must shrink along with it, or the numbers would no longer stand
    // beside their lines.
    QWheelEvent away(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton,
                     Qt::ControlModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&editor, &away);
    EXPECT_LT(editor.textEdit->font().pointSizeF(), size);
    EXPECT_LT(editor.lineNumbers.font().pointSizeF(), size);
    QWheelEvent toward(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -120), Qt::NoButton,
                       Qt::ControlModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&editor, &toward);
    // The first step toward the user makes up for the step away; the second takes the font past
    // its starting size.
    QCoreApplication::sendEvent(&editor, &toward);
    EXPECT_GT(editor.textEdit->font().pointSizeF(), size);
}

} // namespace

// The margin numbers the lines the text has (from 0), following typing, loading and deleting.
TEST_F(EditorTest, MarginNumbersOnlyTheLinesOfTheText) {
    Editor editor;
    // A final line end opens one more, empty line, which gets its number too: "MG 1\n" shows 0 and
    // 1. The same editor runs through all the cases, so going from three lines to two also checks
    // that numbers disappear.
    const struct {
        const char* text;
        const char* numbers;
    } cases[] = {
        {"", "0"},
        {"MG 1", "0"},
        {"MG 1\nMG 2\nEN", "0\n1\n2"},
        {"MG 1\n", "0\n1"},
    };
    for (const auto& c : cases) {
        editor.textEdit->setPlainText(c.text);
        EXPECT_EQ(editor.lineNumbers.toPlainText(), c.numbers) << c.text;
    }
    // The text is still "MG 1\n" from the last case. Adding "\nA\nB" makes four lines: MG 1, an
    // empty one, A and B.
    editor.textEdit->moveCursor(QTextCursor::End);
    editor.textEdit->insertPlainText("\nA\nB");
    EXPECT_EQ(editor.lineNumbers.toPlainText(), "0\n1\n2\n3");
}

// At its preferred size an editor shows an 80-column program line whole.
TEST_F(EditorTest, PreferredSizeShowsEightyColumns) {
    Editor editor;
    editor.resize(editor.sizeHint());
    editor.show();
    // Lets pending layout work finish, so that the viewport has its final width before it is
    // measured.
    QCoreApplication::processEvents();
    EXPECT_GE(editor.textEdit->viewport()->width(),
              QFontMetrics(editor.textEdit->font()).horizontalAdvance(QString(80, '0')));
}
