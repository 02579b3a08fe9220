/*
 * Leaves Ctrl+wheel to the parent; a plain turn scrolls nothing here.
 */
#include "LineNumberTextEdit.h"

#include <QWheelEvent>

void LineNumberTextEdit::wheelEvent(QWheelEvent* e) {
    if (e->modifiers() & Qt::ControlModifier)
        e->ignore();
}
