// The terminal's text pane: shows replies, errors, messages and status lines, each in its own
// colour, and redraws the command line after the last prompt. The line itself is edited by
// TerminalController; the view keeps the caret inside it and passes keys on.
#pragma once

#include <QFont>
#include <QPoint>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextDocumentFragment>
#include <QTextEdit>

class QKeyEvent;
class QMenu;

class TerminalView : public QTextEdit {
    Q_OBJECT
public:
    explicit TerminalView(QWidget* parent = nullptr);

    void setHelpFolder(QString folder);
    void setOffline(bool on) { offline = on; }
    // The context menu for the caret and selection as they are now; the caller owns it.
    QMenu* createContextMenu();

    int promptStartPosition() const { return promptStart; }
    int commandStartPosition() const { return commandStart; }
    int cursorDistanceFromEnd() const { return cursorFromEnd; }
    bool isHelpMode() const { return helpMode; }
    bool isOffline() const { return offline; }

signals:
    void userSelection(int distanceFromPrompt, int selectionLength);
    void userInput(QKeyEvent* event, int position);
    void clearCurrentCommand();
    void restoreCurrentCommand();
    void reinitializeTerminal(bool rebuildDictionary);
    void autoRepeat();
    void insertData(QString data, int position);

public slots:
    void undo();
    void setupCursorForPaste();
    void keyEventsControllerIgnored(QKeyEvent* event);
    void updateDisplay(QString output);
    void saveNormalTerminal();
    void restoreNormalTerminal();
    void updateDisplayForHelp(QString output);
    void appendResults(QString textOutput);
    void appendRepeatedResults(QString textOutput);
    void appendUnsolicitedResults(QString textOutput);
    void appendInterruptResults(QString textOutput);
    void appendSilentResults(QString textOutput);
    void appendErrors(QString textOutput);
    void appendStatus(QString textOutput, bool simulatePrompt);
    void appendPrompt(QString textPrompt);
    void updatePrompt(QString textPrompt);
    void updateSimulatedPrompt(QString textPrompt);
    void clear();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    // A drop inserts a copy: text dragged within the view is never taken out of the output or the
    // command line, whose copy of the command the controller keeps.
    void dropEvent(QDropEvent* event) override;

private:
    int plainLength() const;
    void caretToEnd();
    void promptAtEnd();
    void simulatedPromptAtEnd();
    void placeCaret();
    void insertBlockAtEnd();
    void insertHtmlAtEnd(const QString& html);
    // Draws command text in the command line's colour, character for character.
    void insertCommandAtEnd(const QString& text);
    void setCaret(int position);
    void widthForCaret();

    int promptStart = 0;
    int commandStart = 0;
    int cursorFromEnd = 0;
    bool simulatedPrompt = false;
    bool helpMode = false;
    bool offline = false;
    QTextCharFormat normalFormat;
    QFont normalFont;
    QTextDocumentFragment savedText;
    QString helpFolder;
    QTextBlockFormat blockFormat;
    int pasteEnd = 0;
    QPoint menuPosition;
};
