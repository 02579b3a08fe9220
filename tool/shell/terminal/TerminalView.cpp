#include "TerminalView.h"

#include "tool/common/InputFile.h"

#include "tool/common/ToolIcon.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QFile>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextStream>

#include <algorithm>

namespace {
const QString margins = QStringLiteral(" margin-top: 0px; margin-bottom: 0px;\">");

QString divOpen(const char* colour) {
    return QStringLiteral("<div style=\"color:") + colour + ";" + margins;
}
} // namespace

TerminalView::TerminalView(QWidget* parent) : QTextEdit(parent) {
    setCursorWidth(5);
    setReadOnly(false);
    // Also switches undo and redo off.
    document()->setMaximumBlockCount(3000);
    setHelpFolder(QString());
    document()->setDefaultFont(QFont("Terminal", 10));
    normalFormat = currentCharFormat();
    normalFont = document()->defaultFont();
    blockFormat.setTopMargin(0);
}

int TerminalView::plainLength() const {
    return static_cast<int>(toPlainText().size());
}

void TerminalView::setCaret(int position) {
    QTextCursor c = textCursor();
    c.setPosition(qBound(0, position, plainLength()));
    setTextCursor(c);
}

void TerminalView::caretToEnd() {
    QTextCursor c = textCursor();
    c.movePosition(QTextCursor::End);
    setTextCursor(c);
}

void TerminalView::widthForCaret() {
    setCursorWidth(textCursor().atEnd() ? 5 : 1);
}

void TerminalView::promptAtEnd() {
    caretToEnd();
    promptStart = commandStart = textCursor().position();
    setCurrentCharFormat(normalFormat);
    simulatedPrompt = false;
}

void TerminalView::simulatedPromptAtEnd() {
    caretToEnd();
    promptStart = textCursor().position();
    // The line break and ":" that the controller draws in front of the command.
    commandStart = promptStart + 2;
    setCurrentCharFormat(normalFormat);
    simulatedPrompt = true;
}

void TerminalView::placeCaret() {
    if (cursorFromEnd != 0) {
        setCaret(plainLength() - cursorFromEnd);
        setCursorWidth(1);
    } else {
        caretToEnd();
        setCursorWidth(5);
    }
}

void TerminalView::insertBlockAtEnd() {
    QTextCursor c(document());
    c.movePosition(QTextCursor::End);
    c.insertBlock(blockFormat);
}

void TerminalView::insertHtmlAtEnd(const QString& html) {
    QTextCursor c(document());
    c.movePosition(QTextCursor::End);
    c.setCharFormat(normalFormat);
    c.insertHtml(html);
}

void TerminalView::insertCommandAtEnd(const QString& text) {
    // As plain text: the line must hold exactly what the controller's copy of the command holds,
    // blanks included, or the caret positions reported back stop matching it.
    QTextCharFormat blue = normalFormat;
    blue.setForeground(QColor(Qt::blue));
    QTextCursor c(document());
    c.movePosition(QTextCursor::End);
    // A line break stays inside the block, as a drawn line break would: a new block here could push
    // the oldest one out of the full document and shift the prompt positions.
    c.insertText(QString(text).replace('\n', QChar::LineSeparator), blue);
}

void TerminalView::undo() {
    const int end = plainLength();
    QTextCursor c = textCursor();
    c.setPosition(qBound(0, promptStart, end));
    c.setPosition(end, QTextCursor::KeepAnchor);
    c.removeSelectedText();
    setTextCursor(c);
}

void TerminalView::setupCursorForPaste() {
    const QTextCursor c = cursorForPosition(menuPosition);
    if (c.position() >= commandStart) {
        setTextCursor(c);
        paste();
    }
}

void TerminalView::keyEventsControllerIgnored(QKeyEvent* event) {
    QTextEdit::keyPressEvent(event);
}

void TerminalView::updateDisplay(QString output) {
    caretToEnd();
    setHtml(output);
    caretToEnd();
}

void TerminalView::saveNormalTerminal() {
    // The text itself with its formats, not its HTML: read back, HTML folds runs of blanks and drops
    // leading ones, and the prompt positions would no longer match the text.
    savedText = QTextDocumentFragment(document());
    normalFormat = currentCharFormat();
    normalFont = document()->defaultFont();
}

void TerminalView::restoreNormalTerminal() {
    clear();
    helpMode = false;
    setCurrentCharFormat(normalFormat);
    document()->setDefaultFont(normalFont);
    setReadOnly(false);
    document()->setUndoRedoEnabled(true);
    QTextCursor c(document());
    c.insertFragment(savedText);
    savedText = QTextDocumentFragment();
    emit restoreCurrentCommand();
    caretToEnd();
}

void TerminalView::updateDisplayForHelp(QString output) {
    helpMode = true;
    undo();
    saveNormalTerminal();
    document()->setUndoRedoEnabled(false);
    setReadOnly(true);
    clear();
    document()->setDefaultFont(QFont("sans-serif", 10));
    caretToEnd();

    // Image paths of the reference are relative to its folder.
    int from = 0;
    for (;;) {
        const int img = output.indexOf("<img ", from, Qt::CaseInsensitive);
        if (img < 0)
            break;
        const int src = output.indexOf("src=", img);
        const int quote = src < 0 ? -1 : output.indexOf('"', src);
        const int closing = quote < 0 ? -1 : output.indexOf('"', quote + 1);
        if (closing < 0)
            break;
        output.insert(quote + 1, helpFolder + "/");
        from = quote + 1;
    }
    setHtml(output);
    QTextCursor c = textCursor();
    c.movePosition(QTextCursor::Start);
    setTextCursor(c);
}

void TerminalView::appendResults(QString textOutput) {
    if (helpMode)
        return;
    caretToEnd();
    QTextCursor c = textCursor();
    c.insertText(textOutput, normalFormat);
    setTextCursor(c);
    promptAtEnd();
    ensureCursorVisible();
}

void TerminalView::appendSilentResults(QString textOutput) {
    if (helpMode)
        return;
    QTextCursor c = textCursor();
    c.insertText("\n" + textOutput, normalFormat);
    setTextCursor(c);
    promptAtEnd();
    ensureCursorVisible();
}

void TerminalView::appendRepeatedResults(QString textOutput) {
    if (helpMode)
        return;
    undo();
    if (!simulatedPrompt)
        insertBlockAtEnd();
    insertHtmlAtEnd(divOpen("Black") + Qt::convertFromPlainText(textOutput, Qt::WhiteSpaceNormal) + "</div>");
    insertBlockAtEnd();
    simulatedPromptAtEnd();
    placeCaret();
    ensureCursorVisible();
}

void TerminalView::appendUnsolicitedResults(QString textOutput) {
    if (helpMode)
        return;
    undo();
    setCurrentCharFormat(normalFormat);
    if (!simulatedPrompt)
        insertBlockAtEnd();
    caretToEnd();
    setTextColor(Qt::darkGreen);
    insertPlainText(textOutput);
    simulatedPromptAtEnd();
    placeCaret();
    ensureCursorVisible();
}

void TerminalView::appendInterruptResults(QString textOutput) {
    if (helpMode)
        return;
    undo();
    if (!simulatedPrompt)
        insertBlockAtEnd();
    const int lastLineFeed = textOutput.lastIndexOf('\n');
    if (lastLineFeed >= 0)
        textOutput.truncate(lastLineFeed);
    insertHtmlAtEnd(divOpen("Orange") + Qt::convertFromPlainText(textOutput, Qt::WhiteSpaceNormal) +
                    "</div>");
    if (lastLineFeed >= 0)
        insertBlockAtEnd();
    simulatedPromptAtEnd();
    placeCaret();
    ensureCursorVisible();
}

void TerminalView::appendErrors(QString textOutput) {
    if (helpMode)
        return;
    caretToEnd();
    insertBlockAtEnd();
    insertHtmlAtEnd(divOpen("Red") + textOutput.toHtmlEscaped() +
                    (offline ? "</div><br/>OFFLINE:" : "</div><br/>:"));
    promptAtEnd();
    ensureCursorVisible();
}

void TerminalView::appendStatus(QString textOutput, bool simulatePrompt) {
    if (helpMode)
        return;
    // A command typed but not sent is not left drawn above the status as if it had been issued; the
    // controller draws it again behind the new prompt.
    undo();
    caretToEnd();
    insertBlockAtEnd();
    // Dim grey: silver on white is too faint to read.
    insertHtmlAtEnd(QStringLiteral("<pre style=\"color:DimGray;") + margins + textOutput.toHtmlEscaped() +
                    "</pre>");
    setCurrentCharFormat(normalFormat);
    if (simulatePrompt) {
        caretToEnd();
        insertPlainText(offline ? "\nOFFLINE:\n" : "\n:\n");
    } else {
        emit clearCurrentCommand();
    }
    promptAtEnd();
    repaint();
    ensureCursorVisible();
}

void TerminalView::appendPrompt(QString textPrompt) {
    if (helpMode)
        return;
    undo();
    insertCommandAtEnd(textPrompt);
    if (!textPrompt.trimmed().isEmpty())
        insertBlockAtEnd();
    caretToEnd();
    ensureCursorVisible();
}

void TerminalView::updatePrompt(QString textPrompt) {
    if (helpMode)
        return;
    undo();
    promptAtEnd();
    insertCommandAtEnd(textPrompt);
    placeCaret();
    setCurrentCharFormat(normalFormat);
    ensureCursorVisible();
}

void TerminalView::updateSimulatedPrompt(QString textPrompt) {
    if (helpMode)
        return;
    undo();
    simulatedPromptAtEnd();
    insertCommandAtEnd(textPrompt);
    placeCaret();
    setCurrentCharFormat(normalFormat);
    ensureCursorVisible();
}

void TerminalView::clear() {
    if (!helpMode)
        normalFont = document()->defaultFont();
    QTextEdit::clear();
    if (helpMode)
        return;
    setCurrentCharFormat(normalFormat);
    document()->setDefaultFont(normalFont);
    emit reinitializeTerminal(false);
}

void TerminalView::setHelpFolder(QString folder) {
    helpFolder = folder;
    if (folder.isEmpty())
        return;
    QFile file(folder + "/style.css");
    QString error;
    if (!InputFile::open(file, InputFile::textLimit, error))
        return;
    const QString css = QTextStream(&file).readAll();
    if (!css.isEmpty())
        document()->setDefaultStyleSheet(css);
}

void TerminalView::keyPressEvent(QKeyEvent* event) {
    if (helpMode) {
        if (event->key() == Qt::Key_Q || event->key() == Qt::Key_Escape)
            restoreNormalTerminal();
        else
            QTextEdit::keyPressEvent(event);
        return;
    }

    const QString text = toPlainText();
    const int n = static_cast<int>(text.size());
    const int s = commandStart;
    int p = textCursor().position();

    switch (event->key()) {
    case Qt::Key_Home:
        setCaret(s);
        cursorFromEnd = n - s;
        widthForCaret();
        return;
    case Qt::Key_End:
        setCaret(n);
        cursorFromEnd = 0;
        setCursorWidth(5);
        return;
    case Qt::Key_Left: {
        if (p <= s)
            return;
        int to = p - 1;
        // A caret pair such as "^R" moves as one unit.
        if (to > 1 && text.at(to - 1) == '^')
            --to;
        setCaret(to);
        cursorFromEnd = n - to;
        widthForCaret();
        return;
    }
    case Qt::Key_Right: {
        if (p >= n)
            return;
        int to = p + 1;
        if (text.at(p) == '^' && p + 1 < n)
            ++to;
        setCaret(to);
        cursorFromEnd = n - to;
        widthForCaret();
        return;
    }
    default:
        break;
    }

    if (p < s) {
        cursorFromEnd = 0;
    } else if (event->key() == Qt::Key_Delete) {
        if (p >= n)
            cursorFromEnd = n - p;
        else
            // Delete removes a caret pair whole, so the caret ends one further from the end.
            cursorFromEnd = n - p - ((text.at(p) == '^' && p + 1 < n) ? 2 : 1);
    } else {
        cursorFromEnd = n - p;
    }

    QTextCursor c = textCursor();
    if (c.hasSelection()) {
        // Only the part of a selection inside the command line is the command's (Ctrl+A takes the
        // whole text). The view keeps its selection, so a chord handed back (Ctrl+C) copies it all.
        const int from = std::max(c.selectionStart(), s);
        const int to = c.selectionEnd();
        if (to > from) {
            cursorFromEnd = n - to;
            p = to;
            emit userSelection(from - s, to - from);
        } else {
            // Wholly in the output: the key acts at the end of the command line.
            cursorFromEnd = 0;
            p = n;
        }
    } else if (p < s) {
        caretToEnd();
        p = textCursor().position();
    }
    // Up and Down bring another line; typing goes on at its end.
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)
        cursorFromEnd = 0;
    emit userInput(event, p - s);
}

void TerminalView::insertFromMimeData(const QMimeData* source) {
    QString text = source->text();
    const int lineFeed = text.indexOf('\n');
    if (lineFeed >= 0)
        text.truncate(lineFeed);
    text.remove('\t');
    if (text.startsWith(':'))
        text.remove(0, 1);
    // The text goes where the caret is, or in place of the command line's part of a selection,
    // whichever end of it the caret is at; pasted over a selection wholly in the output, it goes to
    // the end of the line, as a typed key does.
    const QTextCursor c = textCursor();
    const int n = plainLength();
    int from = c.position();
    int to = from;
    if (c.hasSelection()) {
        from = std::max(c.selectionStart(), commandStart);
        to = c.selectionEnd();
        if (to <= from)
            from = to = n;
        else if (text.isEmpty())
            to = from; // nothing to put in its place: the selection stays as it is
        else
            emit userSelection(from - commandStart, to - from);
    } else if (from < commandStart) {
        from = to = n;
    }
    // The text behind the insertion keeps its distance from the end, so a redraw of the line puts
    // the caret right behind the pasted text.
    cursorFromEnd = n - to;
    pasteEnd = from + static_cast<int>(text.size());
    emit insertData(text, from - commandStart);
    setCaret(pasteEnd);
    widthForCaret();
}

void TerminalView::dropEvent(QDropEvent* event) {
    event->setDropAction(Qt::CopyAction);
    QTextEdit::dropEvent(event);
}

void TerminalView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    setCursorWidth(cursorForPosition(event->position().toPoint()).atEnd() ? 5 : 1);
    QTextEdit::mousePressEvent(event);
}

QMenu* TerminalView::createContextMenu() {
    auto* menu = new QMenu(this);
    const QTextCursor c = textCursor();

    QAction* copyEntry = menu->addAction("Copy", this, &QTextEdit::copy);
    copyEntry->setShortcut(QKeySequence("Ctrl+C"));
    copyEntry->setEnabled(c.hasSelection());

    QAction* pasteEntry = menu->addAction("Paste", this, &TerminalView::setupCursorForPaste);
    pasteEntry->setShortcut(QKeySequence("Ctrl+V"));
    pasteEntry->setEnabled(c.position() >= commandStart && !c.hasSelection());

    QAction* selectAllEntry = menu->addAction("Select All", this, &QTextEdit::selectAll);
    selectAllEntry->setShortcut(QKeySequence("Ctrl+A"));
    selectAllEntry->setEnabled(!document()->isEmpty());

    menu->addAction(toolIcon("edit-clear"), "Clear", this, &TerminalView::clear);
    menu->addSeparator();

    QAction* repeatEntry = menu->addAction("Auto Repeat", this, &TerminalView::autoRepeat);
    repeatEntry->setShortcut(QKeySequence("Alt+Shift+R"));
    return menu;
}

void TerminalView::contextMenuEvent(QContextMenuEvent* event) {
    menuPosition = event->pos();
    QMenu* menu = createContextMenu();
    menu->exec(event->globalPos());
    delete menu;
}
