/*
 * A read-only log written at the text cursor. setMessageGroup() moves the cursor to the end and
 * sets the colour, and appendMessage() then inserts there. The group is therefore set before each
 * message: a click or a selection may have moved the cursor since the last one.
 */
#include "MessageLogView.h"

#include "tool/common/ToolIcon.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QIcon>
#include <QMenu>
#include <QTextCursor>
#include <QTextDocument>
#include <QTime>

MessageLogView::MessageLogView(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    // Beyond 3000 blocks Qt drops the oldest from the top, which bounds the memory a long session
    // takes.
    document()->setMaximumBlockCount(3000);
}

void MessageLogView::setMessageGroup(MessageType::Group group) {
    QTextCursor c = textCursor();
    c.movePosition(QTextCursor::End);
    c.movePosition(QTextCursor::EndOfBlock);
    setTextCursor(c);
    switch (group) {
    case MessageType::Status:
        setTextColor(Qt::darkYellow);
        break;
    case MessageType::Error:
        setTextColor(Qt::red);
        break;
    case MessageType::Interrupt:
        setTextColor(QColor("orange"));
        break;
    case MessageType::Unsolicited:
        setTextColor(Qt::darkGreen);
        break;
    }
}

void MessageLogView::appendMessage(QString message) {
    if (showTimeStamps)
        insertPlainText(QTime::currentTime().toString("h:m:ss AP - ") + message);
    else
        insertPlainText(message);
    QTextCursor c = textCursor();
    c.movePosition(QTextCursor::End);
    setTextCursor(c);
}

void MessageLogView::contextMenuEvent(QContextMenuEvent* event) {
    // Built anew for each request, so that its entries are enabled by the selection and text of
    // that moment. exec() returns once the menu has closed, so it can live on the stack.
    QMenu menu(this);
    QAction* copyEntry = menu.addAction("Copy", this, &QTextEdit::copy);
    copyEntry->setShortcut(QKeySequence("Ctrl+C"));
    copyEntry->setEnabled(textCursor().hasSelection());
    QAction* selectAllEntry = menu.addAction("Select All", this, &QTextEdit::selectAll);
    selectAllEntry->setShortcut(QKeySequence("Ctrl+A"));
    selectAllEntry->setEnabled(!document()->isEmpty());
    menu.addAction(toolIcon("edit-clear"), "Clear", this, &QTextEdit::clear);
    menu.exec(event->globalPos());
}
