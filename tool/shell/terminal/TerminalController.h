// The terminal's command line: edits its own copy of the line from the keys the view passes on,
// turns control-key chords into caret pairs and issues commands on Return.
#pragma once

#include <QObject>
#include <QString>

// Slots take in keys, history entries and replies, and signals carry out redraws and the commands
// to send, so the class holds no pointer to a view, history or device. Its flags outlive the
// single call and decide how the next key or redraw is treated.
class QKeyEvent;

class TerminalController : public QObject {
    Q_OBJECT
public:
    explicit TerminalController(QObject* parent = nullptr);

    // The device bridge has a flag of its own that has to agree, or extended caret pairs typed
    // here are sent untranslated.
    void setExtendedKeys(bool on) { extendedKeys = on; }
    void setOffline(bool on) { offline = on; }
    int msRepeatRate() const { return repeatRate; }

    QString currentCommandText() const { return command; }
    bool isAutoRepeating() const { return autoRepeating; }
    bool isOffline() const { return offline; }

signals:
    void issueUnknownLookup(QString result);
    void dataUpdated(QString output);
    void letOthersProcessKeyEvent(QKeyEvent* event);
    void issueCommand(QString command);
    void issueSilentCommand(QString command);
    void issueAutoRepeatCommand(QString command, int repeatDelay);
    void stopAutoRepeatCommand();
    void nextCommand();
    void previousCommand();
    // Needs a direct connection whose slot calls updateCommand, because the command is read right
    // after the emit.
    void peekPreviousCommand();
    void refreshCommand(QString command);
    void refreshCommandUseFakePrompt(QString command);
    void appendCommand(QString command);
    void updateResults(QString result);
    void updateRepeatedResults(QString result);
    void updateUnsolicitedResults(QString result);
    void updateInterruptResults(QString result);

public slots:
    void lookupReceived(QString results);
    void nextKeyPressHadSelection(int position, int n);
    void processUserInput(QKeyEvent* event, int position);
    void processInsert(QString text, int position);
    void processReplace(QString text, int position, int n);
    void autoRepeat();
    void singleRepeat();
    void processMVTInput(QString command);
    void processResults(QString results);
    void processAutoRepeatResults(QString results);
    void processUnsolicitedResults(QString results);
    void processInterruptResults(QString results);
    void processWorkEnded();
    void updatePastOutput(QString outputUpdated);
    void updateCommand(QString command);
    void clearCurrentCommand();
    void restoreCurrentCommand();
    void setMsRepeatRate(int newMsRepeatRate);

private:
    void refresh();
    void submit();
    void deleteBackwards(int position);
    void deleteForwards(int position);
    void handleControlChord(QKeyEvent* event, int position);

    QString command;
    QString pastOutput;
    QString repeatCommand;
    // Serves to recognise two Tabs in a row.
    int lastKey = 0;
    // Passed along when a repeat starts; changing it later emits nothing.
    int repeatRate = 1000;
    // Worked out anew from the command at each key, before a chord is looked at.
    bool hasControlKeys = true;
    bool extendedKeys = false;
    bool offline = false;
    bool autoRepeating = false;
    bool messagesShown = false;
    bool selectionPending = false;
    // Meaningful only while selectionPending is set.
    int selectionPosition = 0;
    int selectionLength = 0;
};
