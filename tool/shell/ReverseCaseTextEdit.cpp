/*
 * Narrows what keys, the wheel, the context menu and pasting do to the text; keys and wheel turns
 * not treated here go on to QTextEdit.
 */
#include "ReverseCaseTextEdit.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QWheelEvent>

void ReverseCaseTextEdit::keyPressEvent(QKeyEvent* e) {
    // Tests the text the key produces, not its key code; at(0) needs a character, so emptiness is
    // checked first.
    if (!e->text().isEmpty() && e->text().at(0) == '\t') {
        textCursor().insertText("  ");
        return;
    }
    QTextEdit::keyPressEvent(e);
}

void ReverseCaseTextEdit::wheelEvent(QWheelEvent* e) {
    if (e->modifiers() & Qt::ControlModifier) {
        e->ignore();
        return;
    }
    QTextEdit::wheelEvent(e);
}

void ReverseCaseTextEdit::contextMenuEvent(QContextMenuEvent* e) {
    QMenu* menu = createStandardContextMenu();
    const QList<QAction*> entries = menu->actions();
    if (!entries.isEmpty())
        menu->removeAction(entries.last());
    menu->exec(e->globalPos());
    delete menu;
}

void ReverseCaseTextEdit::insertFromMimeData(const QMimeData* source) {
    textCursor().insertText(source->text());
}
