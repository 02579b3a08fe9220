// The terminal tool of the "Terminal" dock: owns and wires the view, message log, command-line
// controller, history, device bridge and auto-repeat worker, and polls unsolicited messages.
#pragma once

#include <QSize>
#include <QStringList>
#include <QTimer>
#include <QWidget>

class QGridLayout;
class SettingsFile;
class QSplitter;
class QVBoxLayout;

class AutoRepeatWorker;
class CommandHistory;
class InterruptThread;
class LookupProvider;
class MessageLogView;
class TerminalController;
class TerminalDeviceBridge;
class TerminalView;

// Lives on the GUI thread. The pointers its accessors return stay its property and are valid only
// as long as the widget is.
class TerminalWidget : public QWidget {
    Q_OBJECT
public:
    explicit TerminalWidget(QWidget* parent = nullptr);
    ~TerminalWidget() override;

    QSize sizeHint() const override { return hintSize; }
    QSize minimumSizeHint() const override { return QSize(200, 100); }
    // Only stores the value; the next resizeEvent overwrites it with the actual size.
    virtual void setSizeHint(int width, int height) { hintSize = QSize(width, height); }

    void readSettings(SettingsFile* settings);
    void writeSettings(SettingsFile* settings);
    // showEvent and hideEvent call this pair too, so a stop made by hand lasts only until the
    // widget is next shown.
    void startInterrupts();
    void stopInterrupts();
    void clear();

    TerminalView* view() const { return terminalView; }
    MessageLogView* log() const { return messageLog; }
    TerminalController* controller() const { return terminalController; }
    TerminalDeviceBridge* bridge() const { return deviceBridge; }
    CommandHistory* history() const { return commandHistory; }
    LookupProvider* lookup() const { return lookupProvider; }
    InterruptThread* interrupts() const { return interruptThread; }
    AutoRepeatWorker* worker() const { return autoRepeatWorker; }
    QSplitter* terminalSplitter() const { return splitter; }
    // Tells of the timer alone; the interrupt thread may be in another state.
    bool isPolling() const { return timer.isActive(); }

public slots:
    // Hides QWidget::setFocus, which is not virtual: a call through a QWidget pointer focuses this
    // container, not the view.
    void setFocus();
    void processMVTInput(QString command);
    void processMVTMessage(QString message, int messageType);
    void processMVTHelp(QString helpHtml);
    void processWorkEnded(QString textOutput, bool simulatePrompt);
    void initializeTerminal(bool rebuildDictionary);
    // For callers and signals that have no flag to give; it rebuilds the dictionary.
    void initializeTerminal() { initializeTerminal(true); }
    void timerSlot();
    void processControllerSilentCommand(QString command);
    void processSplitterMove();
    void processDockLocationChanged(Qt::DockWidgetArea area);
    void startAutoRepeatCmd(QString cmd, int cycleTime);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void setupForm();
    void arrangePanes();
    void setControlKeys(bool extended);

    // The form "TerminalWidgetClass".
    QGridLayout* gridLayout = nullptr;
    QSplitter* splitter = nullptr;
    // Pane 0 of the splitter; verticalLayoutWidget is pane 1. Which of the two holds the terminal
    // depends on terminalFirst.
    QWidget* layoutWidget = nullptr;
    QVBoxLayout* terminalLayout = nullptr;
    QWidget* verticalLayoutWidget = nullptr;
    QVBoxLayout* messageLogLayout = nullptr;

    TerminalView* terminalView = nullptr;
    AutoRepeatWorker* autoRepeatWorker = nullptr;
    MessageLogView* messageLog = nullptr;
    TerminalController* terminalController = nullptr;
    TerminalDeviceBridge* deviceBridge = nullptr;
    CommandHistory* commandHistory = nullptr;
    LookupProvider* lookupProvider = nullptr;
    InterruptThread* interruptThread = nullptr;
    // An invalid size, which to Qt means no preference, until the constructor sets 200 by 100.
    QSize hintSize{-1, -1};
    bool extendedKeys = false;
    // Takes effect only through arrangePanes, so call that after a change.
    bool terminalFirst = true;
    QTimer timer;
};
