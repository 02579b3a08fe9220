/*
 * Holds one program's text, keeps a margin of line numbers level with it, and moves it between the
 * document and its file. loadFile reads and checks a text before it touches the document; the line
 * codes and line ends it found stay in fileLines, which saveFile needs to write the text back the
 * same way. Both finish in setCurrentFile, which clears the modified mark that edits set. The save
 * methods answer Yes or Cancel, and closeEvent keeps the window open on Cancel.
 */
#include "Editor.h"

#include "Globals.h"
#include "ReverseCaseTextEdit.h"
#include "highlight.h"
#include "platform/AtomicSave.h"
#include "platform/TextCode.h"
#include "tool/common/InputFile.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <utility>

int sequenceNumber = 1;

Editor::Editor(QWidget* parent) : QWidget(parent) {
    textEdit = new ReverseCaseTextEdit(this);
    windowMenuAction = new QAction(this);
    windowMenuAction->setCheckable(true);
    connect(windowMenuAction, &QAction::triggered, this, &QWidget::show);
    connect(windowMenuAction, &QAction::triggered, textEdit, qOverload<>(&QWidget::setFocus));
    isUntitled = true;
    // An accepted close deletes the editor, so pointers to it must not outlive closeEvent's
    // acceptance.
    setAttribute(Qt::WA_DeleteOnClose);
    new highlight(textEdit);
    textEdit->setLineWrapMode(QTextEdit::NoWrap);
    connect(textEdit->document(), &QTextDocument::contentsChanged, this, &Editor::documentWasModified);

    lineNumbers.setReadOnly(true);
    fixMarginWidth();
    lineNumbers.setLineWrapMode(QTextEdit::NoWrap);
    lineNumbers.setFocusPolicy(Qt::NoFocus);
    lineNumbers.setContextMenuPolicy(Qt::NoContextMenu);
    numberLines();
    connect(textEdit->document(), &QTextDocument::blockCountChanged, this, &Editor::numberLines);
    lineNumbers.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lineNumbers.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The link runs one way: the margin follows the text. The margin has no scroll bars or focus
    // of its own that would move it separately.
    connect(textEdit->verticalScrollBar(), &QScrollBar::valueChanged, lineNumbers.verticalScrollBar(),
            &QScrollBar::setValue);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The layout makes this editor the parent of lineNumbers, though it is a member and not on the
    // heap. That works because members are destroyed before the QWidget base deletes its remaining
    // children.
    layout->addWidget(&lineNumbers);
    layout->addWidget(textEdit);
    setWindowTitle("[*]");
}

// Equal minimum and maximum fix the width at six digits of the margin's current font, so this must
// run again after each zoom. sizeHint relies on the maximum set here.
void Editor::fixMarginWidth() {
    const int width = lineNumbers.fontMetrics().horizontalAdvance("999999");
    lineNumbers.setMinimumWidth(width);
    lineNumbers.setMaximumWidth(width);
}

QSize Editor::sizeHint() const {
    const QFontMetrics metrics(textEdit->font());
    // Frame and document margin count twice, once for each side.
    const int frame = 2 * textEdit->frameWidth() + 2 * int(textEdit->document()->documentMargin());
    const int bar = textEdit->verticalScrollBar()->sizeHint().width();
    return QSize(lineNumbers.maximumWidth() + metrics.horizontalAdvance(QString(80, '0')) + frame + bar,
                 metrics.lineSpacing() * 25 + frame + textEdit->horizontalScrollBar()->sizeHint().height());
}

void Editor::numberLines() {
    const int lines = std::min(textEdit->document()->blockCount(), 10000);
    // Typing within a line leaves the count alone, and past the cap it stays at 10000, so nothing
    // is rebuilt. An empty document also counts one block; without the isEmpty test a new editor
    // would never get its "0".
    if (lines == lineNumbers.document()->blockCount() && !lineNumbers.document()->isEmpty())
        return;
    QStringList numbers;
    for (int i = 0; i < lines; ++i)
        numbers << QString::number(i);
    lineNumbers.setPlainText(numbers.join('\n'));
    // Replacing the margin's text can lose its scroll position, so it is set from the program text
    // again.
    lineNumbers.verticalScrollBar()->setValue(textEdit->verticalScrollBar()->value());
}

QString Editor::unfitText(const QString& text) {
    // The document takes some hundred bytes for each line, however short, and some tens for each
    // character of a long one: a file within the size bound could still fill memory.
    qsizetype lines = 1, start = 0;
    // The index runs one past the end, where a line feed is pretended, so that a last line without
    // a break is measured too.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const QChar c = i < text.size() ? text.at(i) : QChar(u'\n');
        if (c != u'\n' && c != u'\r' && c != QChar::LineSeparator && c != QChar::ParagraphSeparator)
            continue;
        // The message numbers lines from 0 as the margin does, while lines counts from 1.
        if (i - start > maxLineLength)
            return QString("Line %1 holds more than %2 characters; no program line is that long.")
                .arg(lines - 1)
                .arg(maxLineLength);
        // CR LF is one break. In "ab\r\ncd" the CR at 2 ends a line of 2 characters, the LF at 3
        // is skipped, and the next line starts at 4.
        if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
            ++i;
        start = i + 1;
        // Only a real break opens another line, not the pretended one. A break at the very end
        // counts, since the text edit shows an empty line after it: 100000 breaks make 100001
        // lines and are refused.
        if (i < text.size() && ++lines > maxLines)
            return QString("The text holds more than %1 lines; no program is that long.").arg(maxLines);
    }
    return {};
}

void Editor::setUntitledName() {
    // The name is only a suggestion: with isUntitled set, save asks for a file name first. The
    // first editor named here gets program1.zrc, the next program2.zrc.
    curFile = QString("program%1.zrc").arg(sequenceNumber);
    setWindowTitle(curFile + "[*]");
    windowMenuAction->setText(curFile);
    ++sequenceNumber;
    isUntitled = true;
}

bool Editor::loadFile(QString path) {
    QString error, text;
    TextCode::Lines lines;
    // Each line as UTF-8 when it is, else Windows-1252 (a program written on Windows), and saved
    // back in the code and with the line end it came in.
    if (!InputFile::readText(path, text, lines, error)) {
        QMessageBox::critical(this, "MovraTools", error + "\n" + QDir::toNativeSeparators(path),
                              QMessageBox::Ok);
        return false;
    }
    // Both checks come before fileLines and the document change, so a refused file leaves the
    // editor as it was.
    if (const QString unfit = unfitText(text); !unfit.isEmpty()) {
        QMessageBox::critical(this, "MovraTools", unfit + "\n" + QDir::toNativeSeparators(path),
                              QMessageBox::Ok);
        return false;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    fileLines = std::move(lines);
    textEdit->setPlainText(text);
    QApplication::restoreOverrideCursor();
    // This comes after setPlainText, whose change signal runs documentWasModified; the title and
    // menu text set here are the ones that stay.
    setCurrentFile(path);
    return true;
}

QMessageBox::StandardButton Editor::saveFile(const QString& path) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QString reason;
    // The old program stays until the new text is wholly on the disk.
    const QByteArray bytes = TextCode::encode(textEdit->document()->toPlainText(), fileLines);
    const bool saved = AtomicSave::write(path, bytes, nullptr, AtomicSave::Mode::Keep, &reason);
    // The next save is measured against the file as it now is.
    if (saved)
        TextCode::decode(bytes, &fileLines);
    QApplication::restoreOverrideCursor();
    // A write that did not complete must not clear the modified mark.
    if (!saved) {
        QMessageBox::critical(this, "MovraTools", reason + "\n" + QDir::toNativeSeparators(path),
                              QMessageBox::Ok);
        // Cancel also stands for a failed write, so that a close waiting on this save is called
        // off and the text is kept.
        return QMessageBox::Cancel;
    }
    setCurrentFile(path);
    return QMessageBox::Yes;
}

QMessageBox::StandardButton Editor::saveAs() {
    // An untitled program is offered in the folder last used, a named one at its own path.
    const QString start = isUntitled ? defaultFolder + "/" + curFile : curFile;
    const FileChoice choice = fileDialog(this, true, "Save Program As", start, "*.zrc;;*");
    if (choice.name.isEmpty())
        return QMessageBox::Cancel;
    QString name = choice.name;
    if (choice.filter == "*.zrc" && !name.endsWith(".zrc", Qt::CaseInsensitive))
        name += ".zrc";
    defaultFolder = QFileInfo(name).absolutePath();
    return saveFile(name);
}

QMessageBox::StandardButton Editor::save() {
    return isUntitled ? saveAs() : saveFile(curFile);
}

// Yes means nothing is left to save, No that the user gives the changes up, and Cancel that the
// caller must stop. Choosing Yes in the box returns what save returns, so cancelling the file
// dialog or a failed write also comes back as Cancel.
QMessageBox::StandardButton Editor::maybeSave() {
    if (!isWindowModified())
        return QMessageBox::Yes;
    QMessageBox box(QMessageBox::Warning, "MovraTools",
                    QString("File %1 has been modified.\nDo you want to save your changes?")
                        .arg(QDir::toNativeSeparators(curFile)),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::Cancel);
    const auto answer = QMessageBox::StandardButton(box.exec());
    if (answer == QMessageBox::Yes)
        return save();
    return answer;
}

void Editor::setCurrentFile(const QString& path) {
    curFile = path;
    isUntitled = false;
    windowMenuAction->setText(QDir::toNativeSeparators(path));
    textEdit->document()->setModified(false);
    setWindowTitle(QFileInfo(path).fileName() + "[*]");
    setWindowModified(false);
}

void Editor::documentWasModified() {
    // The document's own flag is asked because a change can also be an undo back to the saved
    // state, which clears the mark.
    setWindowModified(textEdit->document()->isModified());
    windowMenuAction->setText(curFile + (isWindowModified() ? "*" : ""));
}

void Editor::closeEvent(QCloseEvent* event) {
    if (maybeSave() == QMessageBox::Cancel)
        event->ignore();
    else
        event->accept();
}

// Margin and text are zoomed by the same step so that the numbers stay level with their lines.
void Editor::wheelEvent(QWheelEvent* event) {
    if (!(event->modifiers() & Qt::ControlModifier))
        return;
    if (event->angleDelta().y() > 0) {
        lineNumbers.zoomOut(1);
        fixMarginWidth();
        textEdit->zoomOut(1);
    } else {
        lineNumbers.zoomIn(1);
        fixMarginWidth();
        textEdit->zoomIn(1);
    }
}
