/*
 * Drives a bare TerminalView without a controller: the tests append output, redraw the command
 * line and send key events, then read back the plain text, the colours and the emitted signals.
 * The view does not edit the command line itself. It reports keys and pasted text through signals,
 * and the tests play the controller by calling updatePrompt() or updateSimulatedPrompt() with the
 * new line. The checks lean on commandStartPosition(), the document position where the command
 * text begins, so caret offsets are given relative to it.
 */
#include "tool/shell/terminal/TerminalView.h"
#include "tool/shell/tests/support/Keys.h"

#include <QFile>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <functional>

#include <gtest/gtest.h>

namespace {

// QTextEdit keeps insertFromMimeData() protected; the using declaration makes it public here, so a
// test can hand over its own QMimeData without touching the clipboard.
struct PastingView : TerminalView {
    using TerminalView::insertFromMimeData;
};

// Colour in which the first occurrence of text is shown.
QString colourOf(TerminalView& view, const QString& text) {
    const int at = static_cast<int>(view.toPlainText().indexOf(text));
    if (at < 0)
        return "missing";
    QTextCursor c(view.document());
    // charFormat() describes the character in front of the cursor, so the cursor has to stand one
    // past the match to read the colour of its first character.
    c.setPosition(at + 1);
    const QBrush brush = c.charFormat().foreground();
    // A format without a foreground brush is told apart from explicit black. The table below
    // relies on it: plain results give "default", repeated results "#000000".
    return brush.style() == Qt::NoBrush ? QString("default") : brush.color().name();
}

// A view showing one finished exchange, its caret behind the controller's prompt.
void showReply(TerminalView& view) {
    // The trailing colon is the controller's prompt; the command line starts right behind it.
    view.appendResults("OLD\r\n:");
}

struct KindCase {
    const char* name;
    std::function<void(TerminalView&)> show;
    const char* shown;  // text that must appear
    const char* colour; // its colour
    const char* ending; // how the plain text ends
    bool simulated;     // the next command line sits behind the terminal's own prompt
    bool erases;        // the half-typed command line goes first
};

// One run per row of the table: a half-typed "TPX" stands on the line when the output arrives, and
// afterwards a new command line is drawn in the way that suits the prompt the output left behind.
class OutputKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(OutputKinds, ShowEachKindInItsColourAndPlaceTheNextCommandLine) {
    const KindCase& c = GetParam();
    TerminalView view;
    showReply(view);
    view.updatePrompt("TPX");
    c.show(view);
    const QString text = view.toPlainText();
    EXPECT_EQ(text.contains("TPX"), !c.erases) << text.toStdString();
    EXPECT_EQ(colourOf(view, c.shown), c.colour) << text.toStdString();
    EXPECT_TRUE(text.endsWith(c.ending)) << text.toStdString();
    // The terminal's own prompt is a line break and a colon, hence 2. The distance is already set
    // before that prompt is drawn: the unsolicited row still ends with "hello" at this point.
    // Behind the controller's prompt both positions coincide.
    EXPECT_EQ(view.commandStartPosition() - view.promptStartPosition(), c.simulated ? 2 : 0);

    // The command line redrawn behind the prompt starts exactly at commandStart.
    if (c.simulated)
        view.updateSimulatedPrompt("\n:MG");
    else
        view.updatePrompt("MG");
    EXPECT_EQ(view.toPlainText().mid(view.commandStartPosition()), "MG") << view.toPlainText().toStdString();
    EXPECT_EQ(colourOf(view, "MG"), "#0000ff");
}

// The last argument turns the name of a row into the test's suffix, so names must be unique and
// made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, OutputKinds,
    ::testing::Values(KindCase{"Results", [](TerminalView& v) { v.appendResults(" 42\r\n:"); }, "42",
                               "default", ":", false, false},
                      KindCase{"Silent", [](TerminalView& v) { v.appendSilentResults("ZRC-4080\r\n:"); },
                               "ZRC-4080", "default", ":", false, false},
                      KindCase{"Repeated", [](TerminalView& v) { v.appendRepeatedResults("TPA:  1234"); },
                               "1234", "#000000", "1234\n", true, true},
                      KindCase{"Unsolicited", [](TerminalView& v) { v.appendUnsolicitedResults("hello"); },
                               "hello", "#008000", "hello", true, true},
                      KindCase{"Interrupt",
                               [](TerminalView& v) { v.appendInterruptResults("Interrupt $d1 (209)\n"); },
                               "Interrupt", "#ffa500", "(209)\n", true, true},
                      KindCase{"Error", [](TerminalView& v) { v.appendErrors("2010 COMMAND ERROR.  <x>\n"); },
                               "<x>", "#ff0000", "\n:", false, false},
                      KindCase{"OfflineError",
                               [](TerminalView& v) {
                                   // Offline has to be set before the error is appended, because
                                   // it decides the prompt that follows: "OFFLINE:" in place of a
                                   // bare colon.
                                   v.setOffline(true);
                                   v.appendErrors("OFFLINE");
                               },
                               "OFFLINE", "#ff0000", "OFFLINE\nOFFLINE:", false, false},
                      KindCase{"Status", [](TerminalView& v) { v.appendStatus("Auto Repeat stopped", true); },
                               "stopped", "#696969", "stopped\n:\n", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TerminalViewTest, StatusWithoutPromptClearsTheCommandLine) {
    TerminalView view;
    QSignalSpy cleared(&view, &TerminalView::clearCurrentCommand);
    // With false no prompt follows the note, and the view asks for the command to be cleared. The
    // Status row above passes true and gets a new colon.
    view.appendStatus("note", false);
    EXPECT_EQ(cleared.count(), 1);
}

// A control character is shown as two characters, such as "^R", and the caret must not stop
// between them. In "MG^R^V" the pairs start at offsets 2 and 4 and the line ends at 6, so Left
// from the end visits 4, 2, 1, 0.
TEST(TerminalViewTest, CaretStaysInTheCommandLineAndStepsOverCaretPairs) {
    TerminalView view;
    showReply(view);
    view.updatePrompt("MG^R^V");
    const int s = view.commandStartPosition();
    // The spy stores signal arguments as QVariant, so the pointer type must be registered before
    // the spy is created.
    qRegisterMetaType<QKeyEvent*>();
    QSignalSpy input(&view, &TerminalView::userInput);

    auto press = [&](int key) {
        QKeyEvent event = keyEvent(key);
        // sendEvent() delivers synchronously, so the caret can be read right after it, and the
        // view needs neither focus nor a visible window.
        QCoreApplication::sendEvent(&view, &event);
        return view.textCursor().position() - s;
    };
    EXPECT_EQ(press(Qt::Key_Left), 4); // in front of "^V"
    EXPECT_EQ(press(Qt::Key_Left), 2); // in front of "^R"
    EXPECT_EQ(press(Qt::Key_Left), 1);
    EXPECT_EQ(press(Qt::Key_Left), 0);
    EXPECT_EQ(press(Qt::Key_Left), 0); // not into the output
    EXPECT_EQ(press(Qt::Key_Right), 1);
    EXPECT_EQ(press(Qt::Key_Right), 2);
    EXPECT_EQ(press(Qt::Key_Right), 4); // over "^R"
    EXPECT_EQ(press(Qt::Key_End), 6);
    EXPECT_EQ(press(Qt::Key_Home), 0);
    // Caret keys are handled inside the view and are not reported as input.
    EXPECT_EQ(input.count(), 0);

    // A key typed in the output area is reported at the end of the command line.
    QTextCursor c = view.textCursor();
    c.setPosition(0);
    view.setTextCursor(c);
    QKeyEvent x = charEvent('x');
    QCoreApplication::sendEvent(&view, &x);
    ASSERT_EQ(input.count(), 1);
    // The second argument is the offset in the command line: 6, the length of "MG^R^V", although
    // the caret stood at document position 0.
    EXPECT_EQ(input.at(0).at(1).toInt(), 6);
}

// Delete removes what is behind the caret, so the caret must keep its offset when the shorter line
// is drawn. The two endings differ in shown width: "2" takes one character, "^V" takes two.
TEST(TerminalViewTest, DeleteKeepsTheCaretInFrontOfTheSameText) {
    for (const QString& after : {QString("2"), QString("^V")}) {
        TerminalView view;
        showReply(view);
        const QString line = "MG1" + after;
        view.updatePrompt(line);
        const int s = view.commandStartPosition();
        QTextCursor c = view.textCursor();
        c.setPosition(s + 2); // in front of "1"
        view.setTextCursor(c);
        QKeyEvent del = keyEvent(Qt::Key_Delete);
        QCoreApplication::sendEvent(&view, &del);
        // The controller removed one character (the "1") and redraws.
        view.updatePrompt("MG" + after);
        EXPECT_EQ(view.textCursor().position() - s, 2) << after.toStdString();

        // Second half: the full line is put back and the ending itself is deleted. The shown line
        // shrinks by one character for "2" and by two for "^V", yet the caret has to stay at 3
        // both times, so it cannot be derived from the change in length.
        view.updatePrompt(line);
        c.setPosition(s + 3); // in front of what follows the "1"
        view.setTextCursor(c);
        QCoreApplication::sendEvent(&view, &del);
        view.updatePrompt("MG1");
        EXPECT_EQ(view.textCursor().position() - s, 3) << after.toStdString();
    }
}

TEST(TerminalViewTest, PasteKeepsTheFirstLineWithoutTabsOrOneLeadingColon) {
    // Tabs are dropped rather than turned into blanks, and "::TP" loses just one colon. An empty
    // clipboard, or one that starts with a line break, still gives a signal, with empty text.
    const struct {
        QString clipboard;
        QString inserted;
    } cases[] = {
        {"MG 1\nMG 2", "MG 1"}, {"M\tG\t1", "MG1"}, {"::TP", ":TP"}, {"", ""}, {"\nrest", ""},
    };
    for (const auto& c : cases) {
        PastingView view;
        showReply(view);
        QSignalSpy inserted(&view, &TerminalView::insertData);
        QMimeData data;
        data.setText(c.clipboard);
        view.insertFromMimeData(&data);
        ASSERT_EQ(inserted.count(), 1) << c.clipboard.toStdString();
        EXPECT_EQ(inserted.at(0).at(0).toString(), c.inserted);
        // The offset for the insertion is 0 because nothing has been typed yet.
        EXPECT_EQ(inserted.at(0).at(1).toInt(), 0);
    }
}

TEST(TerminalViewTest, HelpPageSwallowsOutputAndEscapeBringsTheTerminalBack) {
    TerminalView view;
    showReply(view);
    view.updatePrompt("MG");
    QSignalSpy restored(&view, &TerminalView::restoreCurrentCommand);

    view.updateDisplayForHelp("<html><body><h1>BG</h1><img src=\"bg.png\"></body></html>");
    EXPECT_TRUE(view.isHelpMode());
    EXPECT_TRUE(view.isReadOnly());
    EXPECT_TRUE(view.toPlainText().contains("BG"));
    // Output that arrives while the help page is open is dropped, not queued: it must be missing
    // after Escape too.
    view.appendResults("lost while help is shown");
    view.appendErrors("lost too");

    QKeyEvent escape = keyEvent(Qt::Key_Escape);
    QCoreApplication::sendEvent(&view, &escape);
    EXPECT_FALSE(view.isHelpMode());
    EXPECT_FALSE(view.isReadOnly());
    // The view brings back its output but asks for the command through this signal. Nothing is
    // connected to it here, so the checks below look at the output and not at "MG".
    EXPECT_EQ(restored.count(), 1);
    const QString text = view.toPlainText();
    EXPECT_TRUE(text.contains("OLD")) << text.toStdString();
    EXPECT_FALSE(text.contains("lost"));
    EXPECT_FALSE(text.contains("BG"));
}

TEST(TerminalViewTest, HelpPagesTakeImagesAndStyleFromTheReferenceFolder) {
    QTemporaryDir reference;
    QFile css(reference.filePath("style.css"));
    ASSERT_TRUE(css.open(QIODevice::WriteOnly));
    css.write("h1 { color: #123456; }");
    // Closing flushes the rules to disk before setHelpFolder() reads them.
    css.close();

    TerminalView view;
    const QString before = view.document()->defaultStyleSheet();
    view.setHelpFolder(reference.path() + "/missing");
    // A folder without a style sheet leaves the current one in place.
    EXPECT_EQ(view.document()->defaultStyleSheet(), before);
    view.setHelpFolder(reference.path());
    EXPECT_EQ(view.document()->defaultStyleSheet(), "h1 { color: #123456; }");

    // Every quoted image source is made absolute; a last one without quotes ends the search.
    view.updateDisplayForHelp("<body><IMG src=\"a.png\"><img alt=\"x\" src=\"b.png\"><img src=c.png></body>");
    // toHtml() writes the image names back out, which shows the paths the view put into the page.
    const QString html = view.toHtml();
    EXPECT_TRUE(html.contains(reference.path() + "/a.png")) << html.toStdString();
    EXPECT_TRUE(html.contains(reference.path() + "/b.png")) << html.toStdString();
    EXPECT_FALSE(html.contains(reference.path() + "/c.png")) << html.toStdString();
}

TEST(TerminalViewTest, ClearAsksForANewTerminal) {
    TerminalView view;
    showReply(view);
    QSignalSpy reinit(&view, &TerminalView::reinitializeTerminal);
    view.clear();
    EXPECT_TRUE(view.toPlainText().isEmpty());
    ASSERT_EQ(reinit.count(), 1);
    EXPECT_FALSE(reinit.at(0).at(0).toBool());
}

} // namespace

namespace {

// Old blocks leave the top of the document once it holds 3000, so a long auto repeat does not grow
// it; the command line is still redrawn in place, not left behind as a copy.
TEST(TerminalViewTest, CommandLineStaysInPlaceWhenOldOutputIsDropped) {
    TerminalView view;
    // Each round draws a command line and lets a repeated result take its place, leaving at least
    // one line, so 3200 rounds go well past the limit of 3000 blocks.
    for (int i = 0; i < 3200; ++i) {
        view.updateSimulatedPrompt("\n:MG");
        view.appendRepeatedResults(QString("MG: %1").arg(i));
    }
    view.updateSimulatedPrompt("\n:MG 1");
    view.updateSimulatedPrompt("\n:MG 12");
    const QString text = view.toPlainText();
    EXPECT_EQ(view.document()->blockCount(), 3000);
    // The blank line comes from two line breaks: one ends the repeated result, the other opens the
    // simulated prompt.
    EXPECT_TRUE(text.endsWith("MG: 3199\n\n:MG 12")) << text.right(80).toStdString();
    // Dropping blocks at the top shifts the text behind them, so the stored start position has to
    // move along or this would cut at the wrong place.
    EXPECT_EQ(text.mid(view.commandStartPosition()), "MG 12");
}

} // namespace

namespace {

TEST(TerminalViewTest, ContextMenuPastesOnlyIntoTheCommandLine) {
    TerminalView view;
    showReply(view);
    view.updatePrompt("MG");
    auto entries = [&] {
        // The caller owns the menu, so every call builds a new one and frees it on return.
        std::unique_ptr<QMenu> menu(view.createContextMenu());
        QStringList enabled;
        for (QAction* action : menu->actions())
            if (!action->isSeparator() && action->isEnabled())
                enabled << action->text();
        return enabled.join(',');
    };
    EXPECT_EQ(entries(), "Paste,Select All,Clear,Auto Repeat");

    QTextCursor c = view.textCursor();
    // "OLD" and its line break fill positions 0 to 3, so position 1, and the selection up to 3
    // below, lie in the output, where Paste has to be disabled.
    c.setPosition(1);
    view.setTextCursor(c);
    EXPECT_EQ(entries(), "Select All,Clear,Auto Repeat");

    c.setPosition(3, QTextCursor::KeepAnchor);
    view.setTextCursor(c);
    EXPECT_EQ(entries(), "Copy,Select All,Clear,Auto Repeat");
}

} // namespace
