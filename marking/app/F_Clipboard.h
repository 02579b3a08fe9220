// The "ClipBoard" text form in which the marking engine lists coordinates in debug mode.
#pragma once

#include <QWidget>

class QPlainTextEdit;
class QTableWidget;

class TfrmClipboard : public QWidget {
    Q_OBJECT
public:
    explicit TfrmClipboard(QWidget* parent = nullptr);

    QPlainTextEdit* Memo1;

    void Clear();
    void AddString(const QString& St);
    // One line per row: the row's cells each followed by a tab, the last tab removed.
    void AddStringGrid(const QTableWidget* Grid);
    // Copies all text to the system clipboard and empties the text area.
    void CopyToClipboard();
};

extern TfrmClipboard* frmClipboard;
