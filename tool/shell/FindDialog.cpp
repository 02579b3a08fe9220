/*
 * Searches and replaces in the text edit that target points to, and does nothing while target is
 * null. The field texts and check boxes are read afresh at each press. The position of a search is
 * kept in the target's own cursor: a match becomes its selection, which Replace then overwrites
 * before searching on.
 */
#include "FindDialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTextCursor>
#include <QTextEdit>

FindDialog::FindDialog(QWidget* parent) : QWidget(parent) {
    findEdit = new QLineEdit(this);
    replaceEdit = new QLineEdit(this);
    backwardBox = new QCheckBox("Backward", this);
    matchCaseBox = new QCheckBox("Match case", this);
    findButton = new QPushButton("Find", this);
    findButton->setDefault(true);
    replaceButton = new QPushButton("Replace", this);
    replaceAllButton = new QPushButton("Replace All", this);

    auto* grid = new QGridLayout(this);
    grid->addWidget(findEdit, 0, 0);
    grid->addWidget(findButton, 0, 1);
    grid->addWidget(replaceEdit, 1, 0);
    grid->addWidget(replaceButton, 1, 1);
    grid->addWidget(replaceAllButton, 2, 1);
    grid->addWidget(backwardBox, 3, 0);
    grid->addWidget(matchCaseBox, 4, 0);
    grid->setRowStretch(5, 1);
    setWindowTitle(tr("Find/Replace"));

    connect(findButton, &QPushButton::clicked, this, &FindDialog::findPressedSlot);
    // A default button acts only inside a dialog; in the dock, Return in a field presses it by hand.
    connect(findEdit, &QLineEdit::returnPressed, findButton, &QPushButton::click);
    connect(replaceEdit, &QLineEdit::returnPressed, findButton, &QPushButton::click);
    connect(replaceButton, &QPushButton::clicked, this, &FindDialog::replacePressedSlot);
    connect(replaceAllButton, &QPushButton::clicked, this, &FindDialog::replaceAllPressedSlot);
}

QTextDocument::FindFlags FindDialog::flags() const {
    QTextDocument::FindFlags f;
    if (backwardBox->isChecked())
        f |= QTextDocument::FindBackward;
    if (matchCaseBox->isChecked())
        f |= QTextDocument::FindCaseSensitively;
    return f;
}

void FindDialog::findPressedSlot() {
    if (!target)
        return;
    if (backwardBox->isChecked()) {
        QTextCursor cursor = target->textCursor();
        // Drops the selection at its anchor, which is the start of a match just found, so that the
        // backward search goes on from in front of it.
        cursor.setPosition(cursor.anchor());
        target->setTextCursor(cursor);
    }
    // An empty text would match everywhere; it finds nothing instead.
    const QString text = findEdit->text();
    // When nothing is found the cursor goes to the end the search sets out from, so the next press
    // wraps round: a forward search starts again at the top.
    if (text.isEmpty() || !target->find(text, flags()))
        target->moveCursor(backwardBox->isChecked() ? QTextCursor::End : QTextCursor::Start);
    target->setFocus(Qt::OtherFocusReason);
}

// With nothing selected, the first press only finds; the next one replaces that match and moves to
// the following one.
void FindDialog::replacePressedSlot() {
    if (!target)
        return;
    QTextCursor cursor = target->textCursor();
    if (cursor.hasSelection())
        cursor.insertText(replaceEdit->text());
    findPressedSlot();
}

void FindDialog::replaceAllPressedSlot() {
    if (!target)
        return;
    const QString text = findEdit->text();
    // Replace All runs forward from the top whatever the Backward box says, so it covers the whole
    // text once.
    target->moveCursor(QTextCursor::Start);
    QTextCursor block(target->document());
    // The edit block joins the replacements into a single undo step, even though they are made
    // through the target's own cursor.
    block.beginEditBlock();
    QTextDocument::FindFlags f;
    if (matchCaseBox->isChecked())
        f |= QTextDocument::FindCaseSensitively;
    // Each search resumes behind the text just inserted, so replacing "a" with "aa" still comes to
    // an end.
    while (!text.isEmpty() && target->find(text, f))
        target->textCursor().insertText(replaceEdit->text());
    block.endEditBlock();
}

void FindDialog::showEvent(QShowEvent* e) {
    // A spontaneous show comes from the window system, such as a window being restored, and must
    // not move the focus.
    if (!e->spontaneous())
        findEdit->setFocus(Qt::OtherFocusReason);
    QWidget::showEvent(e);
}

void FindDialog::focusInEvent(QFocusEvent* e) {
    findEdit->setFocus(Qt::OtherFocusReason);
    QWidget::focusInEvent(e);
}
