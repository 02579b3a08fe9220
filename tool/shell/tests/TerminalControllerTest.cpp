/*
 * Drives the terminal's command line through key events and checks both the line that results and
 * the signals sent. Most tests use a small harness that joins a controller to a history: keys go
 * into the controller, its signals move or fill the history, and the history's answer comes back
 * as the new line. Everything runs in one thread over direct connections, so each key has had its
 * full effect when the call returns. Signal spies count what would go on to the view or the
 * device.
 */
#include "tool/shell/terminal/TerminalController.h"
#include "tool/shell/terminal/CommandHistory.h"
#include "tool/shell/tests/support/Keys.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// The controller wired to a history as the terminal widget wires them.
struct CommandLine {
    TerminalController controller;
    CommandHistory history;
    // The connections form a loop: Up or Down asks the history to move, and currentCommand brings
    // the entry found back through updateCommand. An issued command goes one way, into the
    // history.
    CommandLine() {
        QObject::connect(&history, &CommandHistory::currentCommand, &controller,
                         &TerminalController::updateCommand);
        QObject::connect(&controller, &TerminalController::nextCommand, &history,
                         &CommandHistory::moveForward);
        QObject::connect(&controller, &TerminalController::previousCommand, &history,
                         &CommandHistory::moveBackward);
        QObject::connect(&controller, &TerminalController::peekPreviousCommand, &history,
                         &CommandHistory::peekPrevious);
        QObject::connect(&controller, &TerminalController::issueCommand, &history,
                         &CommandHistory::addUserCommand);
    }
    // The caret is worked out anew for each key, from the line as it stands before that key.
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {}) {
        QKeyEvent event = keyEvent(key, modifiers, text);
        controller.processUserInput(&event, caret());
    }
    // Sends one event per character, so the caret moves on with the growing line, as it does in
    // real typing.
    void type(const QString& text) {
        for (QChar c : text) {
            QKeyEvent event = charEvent(c);
            controller.processUserInput(&event, caret());
        }
    }
    // The caret is at the end of the line unless a test says otherwise.
    int caret() const { return static_cast<int>(controller.currentCommandText().size()); }
    QString line() const { return controller.currentCommandText(); }
};

struct ChordCase {
    const char* name;
    bool extended;
    QString before;        // line before the chords
    std::vector<int> keys; // Ctrl+ these
    QString after;         // line afterwards
    // Tells a chord given back to the view from one that is dropped: both leave the line as it
    // was, but a dropped one is not counted here.
    int handedBack;        // chords given back to the view's own key handling
};

class ControlChords : public ::testing::TestWithParam<ChordCase> {};

// The starting line is set directly and not typed, and the spy is made after that, so it counts
// the chords alone.
TEST_P(ControlChords, InsertCaretPairsOnlyWhereTheStateAllows) {
    const ChordCase& c = GetParam();
    CommandLine line;
    line.controller.setExtendedKeys(c.extended);
    line.controller.updateCommand(c.before);
    QSignalSpy handedBack(&line.controller, &TerminalController::letOthersProcessKeyEvent);
    for (int key : c.keys)
        line.press(key, Qt::ControlModifier);
    EXPECT_EQ(line.line(), c.after);
    EXPECT_EQ(handedBack.count(), c.handedBack);
}

// The same key can act differently by what stands before it. Ctrl+V on an empty line is handed
// back, but after "^R" it adds "^V". Ctrl+K does nothing on an empty line, but follows "^L".
// Ctrl+S adds nothing to an empty line with extended keys off, yet completes "^O^S". The row names
// become test names, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, ControlChords,
    ::testing::Values(
        ChordCase{"ModelQuery", false, "", {Qt::Key_R, Qt::Key_V}, "^R^V", 0},
        ChordCase{"PasteOnEmptyLine", false, "", {Qt::Key_V}, "", 1},
        ChordCase{"CtrlSReservedWithoutExtendedKeys", false, "", {Qt::Key_S}, "", 0},
        ChordCase{"CtrlSStartsExtendedChord", true, "", {Qt::Key_S, Qt::Key_N}, "^S^N", 0},
        ChordCase{"SecondKeysAfterFirst", false, "", {Qt::Key_L, Qt::Key_K}, "^L^K", 0},
        ChordCase{"BurnAndSave", false, "", {Qt::Key_O, Qt::Key_S}, "^O^S", 0},
        ChordCase{"SelectAllAndCopyHandedBack", false, "MG 1", {Qt::Key_A, Qt::Key_C}, "MG 1", 2},
        ChordCase{"CutAndMovesDropped", false, "^R", {Qt::Key_X, Qt::Key_Home, Qt::Key_Left}, "^R", 0},
        ChordCase{"KOnlyAfterAControlKey", false, "", {Qt::Key_K}, "", 0},
        ChordCase{"ExtendedAfterControlKey", true, "^S", {Qt::Key_A, Qt::Key_V}, "^S^A^V", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A caret and the letter after it count as one key, so deleting takes both or neither. In
// "MG^R^V", Backspace at 6 and Delete at 4 remove the same two characters, at 4 and 5. Plain text
// loses one character: Backspace at 2 in "MG 1" takes the "G" at index 1.
TEST(TerminalControllerTest, CaretPairsAreDeletedWhole) {
    struct Case {
        QString line;
        int key;
        int position;
        QString after;
    };
    const Case cases[] = {
        {"MG^R^V", Qt::Key_Backspace, 6, "MG^R"}, // just behind "^V"
        {"MG^R^V", Qt::Key_Delete, 4, "MG^R"},    // just in front of "^V"
        {"MG 1", Qt::Key_Backspace, 2, "M 1"},
        {"MG 1", Qt::Key_Delete, 4, "MG 1"}, // at the end: nothing to delete
        {"MG 1", Qt::Key_Backspace, 0, "MG 1"},
        {"^", Qt::Key_Delete, 0, ""}, // a lone caret at the end goes alone
    };
    for (const Case& c : cases) {
        CommandLine line;
        line.controller.updateCommand(c.line);
        QKeyEvent event = keyEvent(c.key);
        // The position is passed directly here, because the harness would place the caret at the
        // end of the line.
        line.controller.processUserInput(&event, c.position);
        EXPECT_EQ(line.line(), c.after) << c.line.toStdString() << " key " << c.key << " at " << c.position;
    }
}

TEST(TerminalControllerTest, SelectionIsReplacedByTheNextKey) {
    CommandLine line;
    line.controller.updateCommand("MG abc");
    // The arguments are a start and a length: 3 and 3 cover "abc", at indexes 3 to 5, and "x"
    // takes its place.
    line.controller.nextKeyPressHadSelection(3, 3);
    line.type("x");
    EXPECT_EQ(line.line(), "MG x");

    // 2 + 5 = 7 lies past the 4 characters of "MG x". Backspace then does not even delete the "x",
    // as it would with no selection.
    line.controller.nextKeyPressHadSelection(2, 5); // reaches past the end: nothing changes
    line.press(Qt::Key_Backspace);
    EXPECT_EQ(line.line(), "MG x");
}

TEST(TerminalControllerTest, HistoryWalk) {
    CommandLine line;
    // With an empty history there is nothing to fetch, and the line stays empty.
    line.press(Qt::Key_Up);
    EXPECT_EQ(line.line(), "");

    for (const char* command : {"MG 1", "  TP  ", "MG 3"}) {
        line.type(command);
        line.press(Qt::Key_Return);
    }
    EXPECT_EQ(line.history.commands(), QStringList({"MG 1", "TP", "MG 3"}));

    // The newest comes first. The fourth Up finds nothing older than "MG 1" and stays on it.
    const char* walk[] = {"MG 3", "TP", "MG 1", "MG 1"};
    for (const char* expected : walk) {
        line.press(Qt::Key_Up);
        EXPECT_EQ(line.line(), expected);
    }
    line.press(Qt::Key_Down);
    EXPECT_EQ(line.line(), "TP");
    // From "TP" the first Down reaches "MG 3" and the second goes past the newest entry to an
    // empty line, where a further Down stays.
    line.press(Qt::Key_Down);
    line.press(Qt::Key_Down);
    EXPECT_EQ(line.line(), "");
    line.press(Qt::Key_Down);
    EXPECT_EQ(line.line(), "");
}

TEST(TerminalControllerTest, ReturnIssuesTypedTextAndEmptyLineGoesSilently) {
    CommandLine line;
    QSignalSpy issued(&line.controller, &TerminalController::issueCommand);
    QSignalSpy silent(&line.controller, &TerminalController::issueSilentCommand);
    QSignalSpy echoed(&line.controller, &TerminalController::appendCommand);

    line.type(" MG 1 ");
    line.press(Qt::Key_Return);
    ASSERT_EQ(issued.count(), 1);
    EXPECT_EQ(issued.at(0).at(0).toString(), " MG 1 "); // sent as typed, stored trimmed
    EXPECT_EQ(line.history.commands().last(), "MG 1");
    EXPECT_EQ(line.line(), "");

    // Enter on an empty line sends an empty command by the silent signal, so issueCommand, which
    // fills the history, is not involved.
    line.press(Qt::Key_Enter, Qt::KeypadModifier);
    ASSERT_EQ(silent.count(), 1);
    EXPECT_EQ(silent.at(0).at(0).toString(), "");

    line.controller.setOffline(true);
    line.type("TP");
    line.press(Qt::Key_Return);
    EXPECT_EQ(issued.count(), 1);
    EXPECT_EQ(silent.count(), 1);
    EXPECT_EQ(line.line(), "");
    // All three lines were echoed: " MG 1 ", the empty one and "TP". Offline stops the sending,
    // not the echo or the clearing of the line.
    EXPECT_EQ(echoed.count(), 3);
    EXPECT_EQ(echoed.at(2).at(0).toString(), "TP");
}

TEST(TerminalControllerTest, OnlyTwoTabsInARowLookUp) {
    CommandLine line;
    QSignalSpy lookups(&line.controller, &TerminalController::issueUnknownLookup);
    line.type("MG");
    line.press(Qt::Key_Tab);
    // A character between two Tabs breaks the pair, so the next Tab counts as a first one again.
    line.type("x");
    line.press(Qt::Key_Tab);
    EXPECT_EQ(lookups.count(), 0);
    line.press(Qt::Key_Tab);
    ASSERT_EQ(lookups.count(), 1);
    EXPECT_EQ(lookups.at(0).at(0).toString(), "MGx");
    // A third Tab in a row does not repeat the lookup.
    line.press(Qt::Key_Tab);
    EXPECT_EQ(lookups.count(), 1);
}

TEST(TerminalControllerTest, MessagesMoveTheLineBehindASimulatedPrompt) {
    CommandLine line;
    QSignalSpy plain(&line.controller, &TerminalController::refreshCommand);
    QSignalSpy simulated(&line.controller, &TerminalController::refreshCommandUseFakePrompt);
    QSignalSpy echoed(&line.controller, &TerminalController::appendCommand);

    line.type("MG");
    EXPECT_EQ(plain.last().at(0).toString(), "MG");
    line.controller.processUnsolicitedResults("hello\n");
    // The message has taken the place where the line stood, so the line is shown again on a new
    // row behind a ":" of its own.
    EXPECT_EQ(simulated.last().at(0).toString(), "\n:MG");
    line.press(Qt::Key_Return);
    EXPECT_EQ(echoed.last().at(0).toString(), "\n:MG");
    // Return ends the simulated prompt: the next key refreshes the plain line again.
    line.type("T");
    EXPECT_EQ(plain.last().at(0).toString(), "T");
}

TEST(TerminalControllerTest, AutoRepeatRepeatsTheLastIssuedCommand) {
    CommandLine line;
    QSignalSpy started(&line.controller, &TerminalController::issueAutoRepeatCommand);
    QSignalSpy stopped(&line.controller, &TerminalController::stopAutoRepeatCommand);
    QSignalSpy repeated(&line.controller, &TerminalController::updateRepeatedResults);
    line.controller.setMsRepeatRate(250);

    line.press(Qt::Key_R, Qt::AltModifier | Qt::ShiftModifier); // empty history: an empty command
    ASSERT_EQ(started.count(), 1);
    EXPECT_EQ(started.at(0).at(0).toString(), "");
    line.press(Qt::Key_Escape);
    EXPECT_EQ(stopped.count(), 1);
    EXPECT_FALSE(line.controller.isAutoRepeating());

    line.type("TPA");
    line.press(Qt::Key_Return);
    // Text typed but not issued must not be repeated; the command comes from the last one issued.
    line.type("ignored");
    line.controller.autoRepeat();
    ASSERT_EQ(started.count(), 2);
    EXPECT_EQ(started.at(1).at(0).toString(), "TPA");
    EXPECT_EQ(started.at(1).at(1).toInt(), 250);
    EXPECT_TRUE(line.controller.isAutoRepeating());

    // The closing "\n:" is cut off, the "\r" stays, and the command with ": " is put ahead. Two
    // spaces follow the colon because the reply begins with one. A bare ":" leaves only "TPA: ".
    line.controller.processAutoRepeatResults(" 1234\r\n:");
    EXPECT_EQ(repeated.last().at(0).toString(), "TPA:  1234\r");
    line.controller.processAutoRepeatResults(":");
    EXPECT_EQ(repeated.last().at(0).toString(), "TPA: ");

    line.controller.autoRepeat(); // a second request stops it
    EXPECT_EQ(stopped.count(), 2);

    // Offline neither call starts a repeat, so the count stays at the 2 from before.
    line.controller.setOffline(true);
    line.controller.autoRepeat();
    line.controller.singleRepeat();
    EXPECT_EQ(started.count(), 2);
}

} // namespace
