// The program editors in the MDI area: new, open, save, revert, print and the clipboard.
#include "MovraTools.h"

#include "Editor.h"
#include "Globals.h"
#include "ReverseCaseTextEdit.h"

#include <QAction>
#include <QActionGroup>
#include <QDir>
#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPrintDialog>
#include <QPrinter>

// Puts each program in its own editor inside the MDI area and routes the menu commands to the
// active one. Opening a file first looks for an editor that already holds it and makes a new one
// only when there is none. Saving and opening also feed the Recent menu, and without an active
// editor the commands do nothing.
void MovraTools::newProgramSlot(QString file) {
    auto* editor = new Editor;
    editor->setFont(textFont);
    if (file.isEmpty()) {
        editor->setUntitledName();
    } else if (!editor->loadFile(file)) {
        // The editor is not yet in the MDI area, so nothing else would delete it.
        delete editor;
        return;
    }
    // Cut and Copy follow the selection: copyAvailable gives true when text becomes selected and
    // false when the selection goes.
    connect(editor->textEdit, &QTextEdit::copyAvailable, cutAction, &QAction::setEnabled);
    connect(editor->textEdit, &QTextEdit::copyAvailable, copyAction, &QAction::setEnabled);
    QMdiSubWindow* window = mdiArea->addSubWindow(editor);
    // Opens showing a whole program line where the area has room for it.
    window->resize(window->sizeHint().boundedTo(mdiArea->viewport()->size()));
    windowMenu->addAction(editor->windowMenuAction);
    windowActionGroup->addAction(editor->windowMenuAction);
    editor->show();
}

void MovraTools::openProgramSlot() {
    const QString name = fileDialog(this, false, "Open Program", defaultFolder, "*.zrc;;*").name;
    if (name.isEmpty())
        return;
    // Later file dialogs start here, also those the Watch, Tuner and Scope open through their
    // context.
    defaultFolder = QFileInfo(name).absolutePath();
    openProgramFile(name);
}

void MovraTools::openProgramFile(const QString& file) {
    // Done before the search, so a program that is already open moves to the front of Recent too.
    addRecent(file);
    for (QMdiSubWindow* window : mdiArea->subWindowList(QMdiArea::CreationOrder)) {
        auto* editor = qobject_cast<Editor*>(window->widget());
        if (editor && editor->curFile == file) {
            mdiArea->setActiveSubWindow(window);
            return;
        }
    }
    newProgramSlot(file);
}

void MovraTools::saveProgramSlot() {
    Editor* editor = activeEditor();
    if (!editor)
        return;
    editor->save();
    updateMenusSlot();
    addRecent(editor->curFile);
}

void MovraTools::saveAsProgramSlot() {
    Editor* editor = activeEditor();
    if (!editor)
        return;
    // curFile is read only after this, so a name set by saving is the one that enters Recent.
    editor->saveAs();
    updateMenusSlot();
    addRecent(editor->curFile);
}

void MovraTools::revertProgramSlot() {
    Editor* editor = activeEditor();
    if (!editor)
        return;
    // Cancel is the default button, so pressing Enter keeps the changes.
    const auto answer =
        QMessageBox::warning(this, "Revert to Saved Program?",
                             "You will lose changes to " + QDir::toNativeSeparators(editor->curFile),
                             QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel);
    if (answer == QMessageBox::Ok)
        editor->loadFile(editor->curFile);
}

void MovraTools::printSlot() {
    Editor* editor = activeEditor();
    if (!editor)
        return;
    QPrinter printer(QPrinter::ScreenResolution);
    QPrintDialog dialog(&printer);
    // The dialog has stored the engineer's choices in printer by now.
    if (dialog.exec() == QDialog::Accepted)
        editor->textEdit->print(&printer);
}

void MovraTools::cutSlot() {
    if (Editor* editor = activeEditor())
        editor->textEdit->cut();
}

void MovraTools::copySlot() {
    if (Editor* editor = activeEditor())
        editor->textEdit->copy();
}

void MovraTools::pasteSlot() {
    if (Editor* editor = activeEditor())
        editor->textEdit->paste();
}
