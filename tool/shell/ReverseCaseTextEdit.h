// The program text of an editor: Tab inserts two blanks, pastes bring plain text only, and
// Ctrl+wheel goes on to the editor's zoom.
#pragma once

#include <QTextEdit>

class ReverseCaseTextEdit : public QTextEdit {
    Q_OBJECT
public:
    explicit ReverseCaseTextEdit(QWidget* parent = nullptr) : QTextEdit(parent) {}

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void insertFromMimeData(const QMimeData* source) override;
};
