// One program file in an MDI sub-window: a line-number margin beside the coloured program text.
#pragma once

#include "LineNumberTextEdit.h"
#include "platform/TextCode.h"

#include <QMessageBox>
#include <QString>
#include <QWidget>

class QAction;
class ReverseCaseTextEdit;

class Editor : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool isUntitled MEMBER isUntitled)
    Q_PROPERTY(QString curFile MEMBER curFile)
public:
    explicit Editor(QWidget* parent = nullptr);

    void setUntitledName();
    // Room for 80 columns and 25 lines of the program text beside the margin.
    QSize sizeHint() const override;
    Q_INVOKABLE bool loadFile(QString path);
    // Most lines a program file may hold: far above any controller's program.
    static constexpr int maxLines = 100000;
    // Longest line it may hold: a controller's line has some tens of columns, and the text edit's
    // layout of a line costs some tens of bytes for each of its characters.
    static constexpr qsizetype maxLineLength = 64 * 1024;
    // Why a text cannot go into an editor (more than maxLines lines or a line longer than
    // maxLineLength, lines ending at every break the text edit makes: LF, CR, CR LF, U+2028, U+2029),
    // or nothing when it can.
    static QString unfitText(const QString& text);
    QMessageBox::StandardButton saveFile(const QString& path);
    QMessageBox::StandardButton saveAs();
    QMessageBox::StandardButton save();
    Q_INVOKABLE QMessageBox::StandardButton maybeSave();
    void setCurrentFile(const QString& path);

    LineNumberTextEdit lineNumbers;
    QAction* windowMenuAction = nullptr;
    ReverseCaseTextEdit* textEdit = nullptr;
    bool isUntitled = true;
    QString curFile;

protected:
    void closeEvent(QCloseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private slots:
    void documentWasModified();

private:
    // How the loaded file's lines were written (code, line end): a save writes them back so.
    TextCode::Lines fileLines;
    void fixMarginWidth();
    // Numbers the text's lines in the margin, from 0, at most 10000 of them.
    void numberLines();
};

// Number of the next untitled editor; it only grows.
extern int sequenceNumber;
