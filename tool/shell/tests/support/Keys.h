// Key presses for the terminal's classes.
#pragma once

#include <QKeyEvent>
#include <QString>

inline QKeyEvent keyEvent(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                          const QString& text = {}) {
    return QKeyEvent(QEvent::KeyPress, key, modifiers, text);
}

// The key event for one printable character, as the keyboard delivers it.
inline QKeyEvent charEvent(QChar c) {
    const int key = c.isLetter() ? Qt::Key_A + (c.toUpper().unicode() - 'A') : c.unicode();
    return QKeyEvent(QEvent::KeyPress, key, c.isUpper() ? Qt::ShiftModifier : Qt::NoModifier, QString(c));
}
