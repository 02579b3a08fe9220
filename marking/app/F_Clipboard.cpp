/*
 * Gathers lines of text in a memo and hands them to the system clipboard in one piece. Table rows
 * go through AddString like single lines, and copying empties the memo, so the next copy starts
 * afresh.
 */
#include "F_Clipboard.h"

#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QVBoxLayout>

TfrmClipboard* frmClipboard = nullptr;

TfrmClipboard::TfrmClipboard(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("frmClipboard");
    setWindowTitle("ClipBoard");
    resize(435, 300);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout->addWidget(Memo1);
}

void TfrmClipboard::Clear() {
    Memo1->clear();
}

void TfrmClipboard::AddString(const QString& St) {
    Memo1->appendPlainText(St);
}

void TfrmClipboard::AddStringGrid(const QTableWidget* Grid) {
    if (!Grid)
        return;
    for (int r = 0; r < Grid->rowCount(); ++r) {
        QString line;
        for (int c = 0; c < Grid->columnCount(); ++c) {
            const QTableWidgetItem* item = Grid->item(r, c);
            // A cell never given an item is null here; it counts as empty text, so later columns
            // keep their place.
            line += (item ? item->text() : QString()) + '\t';
        }
        // Cells "a", none, "c" give a, tab, tab, c, tab; only the final tab goes.
        line.chop(1);
        AddString(line);
    }
}

void TfrmClipboard::CopyToClipboard() {
    Memo1->selectAll();
    QApplication::clipboard()->setText(Memo1->toPlainText());
    Memo1->clear();
}
