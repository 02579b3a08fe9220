// The line-number margin of an editor; it follows the text's scroll bar and never scrolls itself.
#pragma once

#include <QTextEdit>

class LineNumberTextEdit : public QTextEdit {
    Q_OBJECT
public:
    explicit LineNumberTextEdit(QWidget* parent = nullptr) : QTextEdit(parent) {}

protected:
    void wheelEvent(QWheelEvent* e) override;
};
