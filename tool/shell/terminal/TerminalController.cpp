/*
 * Keeps the command line as a string of its own and announces edits by signal, so the display is
 * drawn from it and not read back. A key enters through processUserInput, is sorted by its
 * modifiers and ends in an edit, a submit or a repeat; edits finish in refresh, which picks the
 * plain or the simulated prompt. Replies and messages pass through the process slots to the
 * display signals. A selection has to be reported before its key, and a repeat relies on
 * peekPreviousCommand being answered within the emit.
 */
#include "TerminalController.h"

#include <QCoreApplication>
#include <QKeyEvent>

TerminalController::TerminalController(QObject* parent) : QObject(parent) {}

void TerminalController::refresh() {
    // The plain form fits only while the real prompt is the last thing printed. Repeated results
    // and messages are printed after it, so from then on the line brings a prompt of its own.
    if (!autoRepeating && !messagesShown) {
        emit refreshCommand(command);
        return;
    }
    // "\n:" is the simulated prompt the view counts in front of the command. The view draws the
    // text as it stands, so it goes unescaped: an escaped "<" would show as "&lt;" and shift the caret.
    emit refreshCommandUseFakePrompt("\n:" + command);
}

void TerminalController::lookupReceived(QString results) {
    // On a line of its own: the command line it answers still stands in front of it.
    emit updateResults("\n" + results + (offline ? "\nOFFLINE:" : "\n:"));
    refresh();
}

// The position counts from the start of the command, not of the displayed text. The report must
// come before the key or insertion it belongs to, which looks only at the pending flag.
void TerminalController::nextKeyPressHadSelection(int position, int n) {
    selectionPending = true;
    selectionPosition = position;
    selectionLength = n;
}

// Turns a chord into a caret pair where it can start or continue a control sequence, and otherwise
// swallows it or hands it back. With "^R" on the line Ctrl+V adds "^V"; on a line without control
// keys the same chord goes out through letOthersProcessKeyEvent.
void TerminalController::handleControlChord(QKeyEvent* event, int position) {
    const int key = event->key();
    QString letters;
    if (!hasControlKeys)
        letters = extendedKeys ? "BLORS" : "BLOR";
    else
        letters = extendedKeys ? "ABNORSV" : "KRSV";

    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        const QChar letter(char('A' + (key - Qt::Key_A)));
        if (letters.contains(letter)) {
            processInsert(QString('^') + letter, position);
            return;
        }
        // Without control keys on the line, Ctrl+S is reserved for the extended chords.
        if (!hasControlKeys && !extendedKeys && key == Qt::Key_S)
            return;
    }
    // Handed back, these could edit the text or move the caret in the view while the command here
    // stays as it was.
    switch (key) {
    case Qt::Key_K:
    case Qt::Key_X:
    case Qt::Key_Y:
    case Qt::Key_Z:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Left:
    case Qt::Key_Right:
        return;
    default:
        emit letOthersProcessKeyEvent(event);
    }
}

void TerminalController::processUserInput(QKeyEvent* event, int position) {
    const int key = event->key();
    const Qt::KeyboardModifiers modifiers = event->modifiers();

    if (extendedKeys)
        hasControlKeys = command.contains("^R") || command.contains("^S") || command.contains("^B") ||
                         command.contains("^O");
    else
        hasControlKeys = command.contains("^R") || command.contains("^B") || command.contains("^O") ||
                         command.contains("^L");

    // A selection is reported with the key it came with and counts for that key only: one the key
    // did not use (Tab, Up, Escape, a copy) must not swallow a later key.
    struct SelectionEnds {
        bool& pending;
        // Runs on each return below, after the edit has read the flag.
        ~SelectionEnds() { pending = false; }
    } selectionEnds{selectionPending};

    // The modifier comparisons are exact. A key with some other combination, such as a keypad
    // digit carrying KeypadModifier, falls through to the plain switch at the end.
    if (modifiers == Qt::ControlModifier) {
        handleControlChord(event, position);
        return;
    }
    if (modifiers == (Qt::AltModifier | Qt::ShiftModifier)) {
        if (key == Qt::Key_R)
            autoRepeat();
        return;
    }
    if (modifiers == Qt::AltModifier) {
        if (key == Qt::Key_R)
            singleRepeat();
        return;
    }
    if (modifiers == Qt::ShiftModifier) {
        switch (key) {
        case Qt::Key_Backspace:
            deleteBackwards(position);
            refresh();
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            submit();
            break;
        // The default case would insert the key's text, and Tab or Delete carry a control
        // character there.
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Insert:
        case Qt::Key_Delete:
        case Qt::Key_Home:
        case Qt::Key_End:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Shift:
        case Qt::Key_CapsLock:
            break;
        default:
            processInsert(event->text(), position);
        }
        return;
    }

    switch (key) {
    case Qt::Key_Escape:
        if (autoRepeating) {
            emit stopAutoRepeatCommand();
            autoRepeating = false;
        }
        break;
    case Qt::Key_Tab:
        if (lastKey == Qt::Key_Tab) {
            // Cleared, and left by return, so that a third Tab starts a new pair instead of
            // completing another one.
            lastKey = 0;
            emit issueUnknownLookup(command);
            messagesShown = false;
        } else {
            lastKey = Qt::Key_Tab;
        }
        return;
    case Qt::Key_Backspace:
        deleteBackwards(position);
        refresh();
        break;
    case Qt::Key_Delete:
        deleteForwards(position);
        refresh();
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        submit();
        break;
    case Qt::Key_Up:
        emit previousCommand();
        break;
    case Qt::Key_Down:
        emit nextCommand();
        break;
    default:
        processInsert(event->text(), position);
    }
    lastKey = key;
}

// With "AB^R" and p = 4 the "R" goes first, then the caret at index 2, which leaves "AB". At p = 0
// nothing is removed.
void TerminalController::deleteBackwards(int p) {
    if (selectionPending) {
        processReplace(QString(), selectionPosition, selectionLength);
        return;
    }
    if (p >= 1 && p <= command.size()) {
        command.remove(p - 1, 1);
        // A caret pair goes as a whole.
        if (p - 2 >= 0 && command.at(p - 2) == '^')
            command.remove(p - 2, 1);
    }
}

void TerminalController::deleteForwards(int p) {
    if (selectionPending) {
        processReplace(QString(), selectionPosition, selectionLength);
        return;
    }
    if (p >= 0 && p < command.size()) {
        // Read before the removal, which moves the next character to p: from "^RA" at p = 0 the
        // caret goes, then the "R" now at index 0, leaving "A".
        const bool caret = command.at(p) == '^';
        command.remove(p, 1);
        if (caret && p < command.size())
            command.remove(p, 1);
    }
}

// A position equal to the size appends; one outside the line is dropped without a redraw.
void TerminalController::processInsert(QString text, int position) {
    if (position < 0 || position > command.size())
        return;
    if (selectionPending) {
        // A key that types nothing must not replace the selection with nothing, which would delete
        // it.
        if (text.isEmpty())
            return;
        selectionPending = false;
        const bool selectionInLine = selectionPosition >= 0 && selectionLength >= 0 &&
                                     selectionPosition + selectionLength <= command.size();
        if (selectionInLine) {
            processReplace(text, selectionPosition, selectionLength);
            return;
        }
        // A selection that is not the line's to replace: the typed text still goes in.
    }
    command.insert(position, text);
    refresh();
    selectionPending = false;
}

// An empty text deletes the range, which is how both delete methods use it. The range must lie
// wholly inside the command, or nothing changes.
void TerminalController::processReplace(QString text, int position, int n) {
    if (position < 0 || n < 0 || position + n > command.size())
        return;
    command.replace(position, n, text);
    refresh();
    selectionPending = false;
}

// The display gets the finished line before the command goes out, with the same choice of prompt
// as in refresh. Offline the line is only cleared, and an empty line goes out as a silent command.
void TerminalController::submit() {
    emit appendCommand((autoRepeating || messagesShown) ? "\n:" + command : command);
    if (offline) {
        command.clear();
        refresh();
    } else if (command.isEmpty()) {
        emit issueSilentCommand(QString());
    } else {
        // A directly connected slot runs inside the emit and may cause a redraw, so the line is
        // emptied first and the command travels as a copy.
        const QString issued = command;
        command.clear();
        emit issueCommand(issued);
    }
    messagesShown = false;
}

// Works as a switch: a second call stops the running repeat.
void TerminalController::autoRepeat() {
    if (offline)
        return;
    if (autoRepeating) {
        emit stopAutoRepeatCommand();
        autoRepeating = false;
        return;
    }
    // The history puts its last entry into the line: the last issued command repeats.
    emit peekPreviousCommand();
    // Kept apart because the line can be edited while the repeat runs, and results are still
    // labelled with the command that produced them.
    repeatCommand = command;
    emit issueAutoRepeatCommand(command, repeatRate);
    QCoreApplication::processEvents();
    autoRepeating = true;
}

// The emit must have put the history entry into the line by the time it returns, since the next
// statement sends whatever the line holds.
void TerminalController::singleRepeat() {
    if (offline)
        return;
    emit peekPreviousCommand();
    emit issueSilentCommand(command);
    command.clear();
}

void TerminalController::processMVTInput(QString command) {
    emit issueCommand(command);
}

void TerminalController::processResults(QString results) {
    emit updateResults(results);
}

void TerminalController::processAutoRepeatResults(QString results) {
    // The part after the last line feed is the reply's prompt and is dropped: "5\n:" for the
    // command "TP" is shown as "TP: 5". A reply without a line feed leaves only the label.
    const int lastLineFeed = results.lastIndexOf('\n');
    const QString cut = lastLineFeed < 0 ? QString() : results.left(lastLineFeed);
    emit updateRepeatedResults(repeatCommand + ": " + cut);
    refresh();
}

void TerminalController::processUnsolicitedResults(QString results) {
    emit updateUnsolicitedResults(results);
    // Set before refresh, which reads it to choose the simulated prompt. It holds until the next
    // submit or double-Tab lookup.
    messagesShown = true;
    refresh();
}

void TerminalController::processInterruptResults(QString results) {
    emit updateInterruptResults(results);
    messagesShown = true;
    refresh();
}

// Only resets the state: no stop signal goes out and nothing is redrawn.
void TerminalController::processWorkEnded() {
    autoRepeating = false;
    command.clear();
}

void TerminalController::updatePastOutput(QString outputUpdated) {
    pastOutput = outputUpdated;
    // This signal carries HTML, so the command is escaped here, unlike in refresh; the past output
    // goes in as it came.
    emit dataUpdated(pastOutput + "\n" + "<p style=\"color:Blue;\">" + QString("$").toHtmlEscaped() +
                     command.toHtmlEscaped() + "</p>");
}

void TerminalController::updateCommand(QString newCommand) {
    command = newCommand;
    refresh();
}

void TerminalController::clearCurrentCommand() {
    emit refreshCommand(QString());
    command.clear();
}

void TerminalController::restoreCurrentCommand() {
    refresh();
}

void TerminalController::setMsRepeatRate(int newMsRepeatRate) {
    repeatRate = newMsRepeatRate;
}
