/*
 * Builds the terminal pane and routes what passes through it. Keys go from the view to the
 * controller, which issues finished commands to the history and then the bridge; replies return
 * through the controller to the view. Messages from the bridge, which the timer polls, and from
 * the interrupt thread meet in processMVTMessage, which picks the view, the log or a message box.
 * Showing the widget starts the polling and the thread, hiding it stops them. The settings decide
 * which pane comes first and how control keys are read.
 */
#include "TerminalWidget.h"

#include "AutoRepeatWorker.h"
#include "CommandHistory.h"
#include "InterruptThread.h"
#include "LookupProvider.h"
#include "MessageLogView.h"
#include "TerminalController.h"
#include "TerminalDeviceBridge.h"
#include "TerminalView.h"
#include "platform/SettingsFile.h"
#include "tool/shell/Globals.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QMessageBox>
#include <QResizeEvent>
#include <QShowEvent>
#include <QSplitter>
#include <QVBoxLayout>

// The order of the steps matters: setupForm makes the layouts that arrangePanes fills, and
// setControlKeys reaches into both the bridge and the controller, so these must exist by then.
TerminalWidget::TerminalWidget(QWidget* parent) : QWidget(parent) {
    setupForm();

    terminalView = new TerminalView(this);
    terminalView->setObjectName("TerminalDisplay");
    messageLog = new MessageLogView(this);
    messageLog->setObjectName("LogDisplay");
    // Made without a parent, like the four objects below, so the destructor has to delete them;
    // the view and the log are child widgets and go with the widget tree.
    terminalController = new TerminalController;
    commandHistory = new CommandHistory;
    lookupProvider = new LookupProvider;
    deviceBridge = new TerminalDeviceBridge;
    autoRepeatWorker = new AutoRepeatWorker;

    terminalView->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    messageLog->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    hintSize = QSize(200, 100);
    terminalFirst = true;
    arrangePanes();
    // The basic keys hold before the settings are read: connecting at start-up queries the model
    // with "^R^V" first, which must reach the controller as bytes.
    setControlKeys(false);

    TerminalView* v = terminalView;
    TerminalController* c = terminalController;
    CommandHistory* h = commandHistory;
    TerminalDeviceBridge* b = deviceBridge;
    AutoRepeatWorker* w = autoRepeatWorker;
    connect(splitter, &QSplitter::splitterMoved, this, &TerminalWidget::processSplitterMove);
    connect(v, &TerminalView::userInput, c, &TerminalController::processUserInput);
    connect(v, &TerminalView::autoRepeat, c, &TerminalController::autoRepeat);
    connect(v, &TerminalView::clearCurrentCommand, c, &TerminalController::clearCurrentCommand);
    connect(v, &TerminalView::restoreCurrentCommand, c, &TerminalController::restoreCurrentCommand);
    connect(v, &TerminalView::insertData, c, &TerminalController::processInsert);
    connect(v, &TerminalView::userSelection, c, &TerminalController::nextKeyPressHadSelection);
    connect(c, &TerminalController::dataUpdated, v, &TerminalView::updateDisplay);
    connect(c, &TerminalController::updateResults, v, &TerminalView::appendResults);
    connect(c, &TerminalController::updateRepeatedResults, v, &TerminalView::appendRepeatedResults);
    connect(c, &TerminalController::appendCommand, v, &TerminalView::appendPrompt);
    connect(c, &TerminalController::refreshCommand, v, &TerminalView::updatePrompt);
    connect(c, &TerminalController::refreshCommandUseFakePrompt, v, &TerminalView::updateSimulatedPrompt);
    connect(c, &TerminalController::letOthersProcessKeyEvent, v, &TerminalView::keyEventsControllerIgnored);
    connect(h, &CommandHistory::currentCommand, c, &TerminalController::updateCommand);
    connect(c, &TerminalController::nextCommand, h, &CommandHistory::moveForward);
    connect(c, &TerminalController::previousCommand, h, &CommandHistory::moveBackward);
    connect(c, &TerminalController::peekPreviousCommand, h, &CommandHistory::peekPrevious);
    // History first, so an issued command is stored before it is sent.
    connect(c, &TerminalController::issueCommand, h, &CommandHistory::addUserCommand);
    // Qt runs the slots of one signal in the order they were connected, so this line must stay
    // below the one for addUserCommand.
    connect(c, &TerminalController::issueCommand, b, &TerminalDeviceBridge::sendCommand);
    connect(c, &TerminalController::issueSilentCommand, this,
            &TerminalWidget::processControllerSilentCommand);
    connect(b, &TerminalDeviceBridge::newResult, c, &TerminalController::processResults);
    connect(b, &TerminalDeviceBridge::newError, v, &TerminalView::appendErrors);
    connect(b, &TerminalDeviceBridge::newUnsolicitedMessage, this, &TerminalWidget::processMVTMessage);
    connect(c, &TerminalController::issueUnknownLookup, lookupProvider, &LookupProvider::lookupUnknown);
    connect(lookupProvider, &LookupProvider::lookupResult, c, &TerminalController::lookupReceived);
    connect(lookupProvider, &LookupProvider::lookupResultHtml, this, &TerminalWidget::processMVTHelp);
    connect(c, &TerminalController::issueAutoRepeatCommand, this, &TerminalWidget::startAutoRepeatCmd);
    connect(c, &TerminalController::stopAutoRepeatCommand, w, &AutoRepeatWorker::halt);
    connect(w, &AutoRepeatWorker::newResult, c, &TerminalController::processAutoRepeatResults);
    connect(w, &AutoRepeatWorker::newError, v, &TerminalView::appendErrors);
    connect(w, &AutoRepeatWorker::workStarted, v, &TerminalView::appendStatus);
    connect(w, &AutoRepeatWorker::workEnded, this, &TerminalWidget::processWorkEnded);
    // initializeTerminal also has a form without arguments, so qOverload has to name the one that
    // takes the signal's bool.
    connect(v, &TerminalView::reinitializeTerminal, this,
            qOverload<bool>(&TerminalWidget::initializeTerminal));
    connect(c, &TerminalController::updateUnsolicitedResults, v, &TerminalView::appendUnsolicitedResults);
    connect(c, &TerminalController::updateInterruptResults, v, &TerminalView::appendInterruptResults);
    connect(&timer, &QTimer::timeout, this, &TerminalWidget::timerSlot);
    // Ten polls a second, beginning here and not at the first show.
    timer.setInterval(100);
    timer.start();
    interruptThread = new InterruptThread(this);
    connect(interruptThread, &InterruptThread::interrupt, this, &TerminalWidget::processMVTMessage);
    interruptThread->listen(currentController);
}

// What can still call into the helpers is stopped before they are deleted: the timer polls the
// bridge, and the worker may be in the middle of a repeat. The interrupt thread is a child that
// ~QWidget deletes later, and Qt aborts the program if a QThread is destroyed while running, hence
// the wait.
TerminalWidget::~TerminalWidget() {
    timer.stop();
    interruptThread->stop = true;
    interruptThread->wait();
    autoRepeatWorker->halt();
    delete terminalController;
    delete commandHistory;
    delete lookupProvider;
    delete deviceBridge;
    delete autoRepeatWorker;
}

// Makes the form without its contents: a splitter with two containers, each with an empty layout
// that arrangePanes fills once the view and the log exist.
void TerminalWidget::setupForm() {
    resize(388, 464);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    setWindowTitle(QCoreApplication::translate("TerminalWidgetClass", "TerminalWidget"));
    gridLayout = new QGridLayout(this);
    gridLayout->setSpacing(6);
    gridLayout->setContentsMargins(4, 4, 4, 4);
    splitter = new QSplitter(this);
    splitter->setOrientation(Qt::Horizontal);
    splitter->setChildrenCollapsible(true);
    layoutWidget = new QWidget(splitter);
    terminalLayout = new QVBoxLayout(layoutWidget);
    terminalLayout->setSpacing(0);
    terminalLayout->setContentsMargins(0, 0, 0, 0);
    // The order of the two addWidget calls fixes the pane indexes, 0 for this container and 1 for
    // verticalLayoutWidget; arrangePanes and processSplitterMove count on them.
    splitter->addWidget(layoutWidget);
    verticalLayoutWidget = new QWidget(splitter);
    messageLogLayout = new QVBoxLayout(verticalLayoutWidget);
    messageLogLayout->setSpacing(0);
    messageLogLayout->setContentsMargins(0, 0, 0, 0);
    splitter->addWidget(verticalLayoutWidget);
    gridLayout->addWidget(splitter, 0, 0);

    messageLogLayout->setObjectName("LogLayout");
    terminalLayout->setObjectName("TerminalLayout");
    gridLayout->setObjectName("GridLayout");
    layoutWidget->setObjectName("LayoutWidget");
    verticalLayoutWidget->setObjectName("VerticalLayoutWidget");
    splitter->setObjectName("TerminalSplitter");
    setObjectName("TerminalContainer");
}

// Puts the view and the log into the two containers in the order terminalFirst asks for. It can
// run again at a later time, as readSettings does, because it empties both layouts first.
void TerminalWidget::arrangePanes() {
    // takeAt hands over the layout item, which is then ours to delete; the widget it held lives on
    // and is added again below.
    while (terminalLayout->count() > 0)
        delete terminalLayout->takeAt(0);
    while (messageLogLayout->count() > 0)
        delete messageLogLayout->takeAt(0);
    if (terminalFirst) {
        terminalLayout->addWidget(terminalView);
        messageLogLayout->addWidget(messageLog);
    } else {
        terminalLayout->addWidget(messageLog);
        messageLogLayout->addWidget(terminalView);
    }
    // Only the log's pane may be dragged shut. With terminalFirst true, pane 0 holds the terminal
    // and keeps its minimum, while pane 1 can collapse.
    splitter->setCollapsible(0, !terminalFirst);
    splitter->setCollapsible(1, terminalFirst);
    // Room goes to the terminal first; the log is the smaller pane until the splitter is moved.
    splitter->setStretchFactor(terminalFirst ? 0 : 1, 3);
    splitter->setStretchFactor(terminalFirst ? 1 : 0, 1);
}

void TerminalWidget::setFocus() {
    terminalView->setFocus(Qt::OtherFocusReason);
}

void TerminalWidget::processMVTInput(QString command) {
    terminalController->processMVTInput(command);
}

// Chooses where a message is shown by its type and by what is visible now, so the same type can
// land in different places from one call to the next.
void TerminalWidget::processMVTMessage(QString message, int messageType) {
    switch (messageType) {
    case MessageType::Status:
        terminalView->appendStatus(message, true);
        // Comes after the status text, so that the command being typed is put back below it.
        terminalController->restoreCurrentCommand();
        break;
    case MessageType::Error:
        // isVisible is also false when a parent, such as the dock, is hidden. An error written to
        // the view would then go unnoticed, so a modal box shows it, and this call returns only
        // once the box is closed.
        if (isVisible()) {
            terminalController->clearCurrentCommand();
            terminalView->appendErrors(message);
        } else {
            QMessageBox::critical(this, "An error occured while processing your request", message,
                                  QMessageBox::Ok);
        }
        break;
    case MessageType::Interrupt:
    case MessageType::Unsolicited:
        // With the log hidden, by the splitter or along with the whole widget, these messages go
        // through the controller instead and its signals carry them to the view.
        if (messageLog->isVisible()) {
            // Set before the text is added, since appendMessage is given no type.
            messageLog->setMessageGroup(static_cast<MessageType::Group>(messageType));
            messageLog->appendMessage(message);
        } else if (messageType == MessageType::Interrupt) {
            terminalController->processInterruptResults(message);
        } else {
            terminalController->processUnsolicitedResults(message);
        }
        break;
    default:
        messageLog->appendMessage(message);
    }
}

void TerminalWidget::processMVTHelp(QString helpHtml) {
    // Ends a running repeat first, so that its results do not keep coming in while the help is
    // shown.
    autoRepeatWorker->halt();
    terminalView->updateDisplayForHelp(helpHtml);
}

void TerminalWidget::processWorkEnded(QString textOutput, bool) {
    // Lets events already queued run first, so that output still waiting is drawn above the
    // closing status line.
    QCoreApplication::processEvents();
    terminalController->processWorkEnded();
    terminalView->appendStatus(textOutput, true);
}

// Announces the current connection in the view and sets the offline state of the view and the
// controller to match. With rebuildDictionary false, the dictionary and the help folder stay as
// they are.
void TerminalWidget::initializeTerminal(bool rebuildDictionary) {
    const QString connection = deviceBridge->connectionText();
    // Remains the model name when the connection is offline or its text contains "-s", because the
    // controller is not asked in those cases.
    QString model = "fake-name-to-trigger-comall";
    if (connection.contains("OFFLINE")) {
        terminalView->appendSilentResults("OFFLINE:");
        terminalView->setOffline(true);
        terminalController->setOffline(true);
    } else {
        if (!connection.contains("-s"))
            model = deviceBridge->sendCommandSync("^R^V");
        terminalView->setOffline(false);
        terminalController->setOffline(false);
        // Said with the connection it belongs to, and only there: what it lacks shows nowhere else.
        const QString note = deviceBridge->missingDataNote();
        if (note.isEmpty()) {
            // The colon ends the text only when no note follows; otherwise the error text comes
            // next.
            terminalView->appendSilentResults(connection + "\n:");
        } else {
            terminalView->appendSilentResults(connection);
            terminalView->appendErrors(note);
        }
    }
    if (rebuildDictionary) {
        // Must come before dictionaryFolder is read, so that the view gets the folder of the
        // rebuilt dictionary.
        lookupProvider->rebuildDictionary(model);
        terminalView->setHelpFolder(lookupProvider->dictionaryFolder());
        terminalController->clearCurrentCommand();
    }
    terminalController->restoreCurrentCommand();
    // If the widget was hidden, becoming visible brings on showEvent, which starts the polling and
    // the interrupt thread.
    show();
    terminalView->setFocus(Qt::OtherFocusReason);
}

// Runs on the GUI thread, so a slow poll holds up the window.
void TerminalWidget::timerSlot() {
    deviceBridge->pollMessages();
}

// Sends the command and prints its reply in one call, passing by both the history and the
// controller's processResults.
void TerminalWidget::processControllerSilentCommand(QString command) {
    terminalView->appendSilentResults(deviceBridge->sendCommandSync(command));
}

// Hides the log when its pane is too narrow to read: sizes of 600 and 29 hide it, 600 and 30 show
// it. Only the log is hidden, not its container, so the pane can be dragged open again.
void TerminalWidget::processSplitterMove() {
    const QList<int> sizes = splitter->sizes();
    const int logPane = terminalFirst ? 1 : 0;
    messageLog->setVisible(sizes.size() > logPane && sizes.at(logPane) > 29);
}

// A dock at the left or right is tall, so the panes are stacked; at the top or bottom they stand
// side by side. Other values leave the orientation alone.
void TerminalWidget::processDockLocationChanged(Qt::DockWidgetArea area) {
    switch (area) {
    case Qt::LeftDockWidgetArea:
    case Qt::RightDockWidgetArea:
        splitter->setOrientation(Qt::Vertical);
        break;
    case Qt::TopDockWidgetArea:
    case Qt::BottomDockWidgetArea:
        splitter->setOrientation(Qt::Horizontal);
        break;
    default:
        break;
    }
}

void TerminalWidget::startAutoRepeatCmd(QString cmd, int cycleTime) {
    // The worker is given the controller and not the bridge, so the control keys are translated
    // before the command is handed over.
    autoRepeatWorker->initialize(currentController, deviceBridge->translateControlKeys(cmd), cycleTime);
}

// The widget, the bridge and the controller each hold this choice; changing it only here keeps the
// three in step.
void TerminalWidget::setControlKeys(bool extended) {
    extendedKeys = extended;
    deviceBridge->useControlKeys(extendedKeys);
    terminalController->setExtendedKeys(extendedKeys);
}

void TerminalWidget::readSettings(SettingsFile* settings) {
    setControlKeys(settings->value("MovraTools/EnableExtendedKeys", false).toBool());
    messageLog->showTimeStamps = settings->value("Terminal/ShowUnsolicitedTimeStamps", false).toBool();
    terminalFirst = settings->value("Terminal/TerminalFirst", true).toBool();
    // Comes before restoreState, because the saved sizes belong to pane indexes and the panes must
    // already be in their saved order.
    arrangePanes();
    terminalController->setMsRepeatRate(settings->value("Terminal/AutoRepeatRateInMs", 1000).toInt());
    // The state holds the orientation as well as the sizes. Without a saved value the array is
    // empty, and restoreState changes nothing.
    splitter->restoreState(settings->value("Terminal/SplitterState").toByteArray());
    // restoreState does not emit splitterMoved, so the log's visibility is worked out here.
    processSplitterMove();
}

// Uses the keys readSettings reads, except for the extended-keys choice, which is not written
// here.
void TerminalWidget::writeSettings(SettingsFile* settings) {
    settings->setValue("Terminal/ShowUnsolicitedTimeStamps", messageLog->showTimeStamps);
    settings->setValue("Terminal/TerminalFirst", terminalFirst);
    settings->setValue("Terminal/AutoRepeatRateInMs", terminalController->msRepeatRate());
    settings->setValue("Terminal/SplitterState", splitter->saveState());
}

// Can be called while already started: the timer merely begins its interval anew, and a running
// thread is left alone.
void TerminalWidget::startInterrupts() {
    timer.start();
    if (!interruptThread->isRunning())
        interruptThread->listen(currentController);
}

// Blocks until the interrupt thread has ended. It also ends an auto-repeat, which startInterrupts
// does not resume.
void TerminalWidget::stopInterrupts() {
    timer.stop();
    interruptThread->stop = true;
    interruptThread->wait();
    autoRepeatWorker->halt();
}

void TerminalWidget::clear() {
    terminalView->clear();
}

void TerminalWidget::resizeEvent(QResizeEvent* event) {
    // Makes the last real size the preferred one, in place of the constructor's 200 by 100.
    hintSize = event->size();
    QWidget::resizeEvent(event);
}

void TerminalWidget::showEvent(QShowEvent* event) {
    // Spontaneous events come from the window system, as when a minimized window is restored. They
    // are passed over here and in hideEvent, so polling goes on while the window is minimized.
    if (!event->spontaneous())
        startInterrupts();
    QWidget::showEvent(event);
}

void TerminalWidget::hideEvent(QHideEvent* event) {
    if (!event->spontaneous())
        stopInterrupts();
    QWidget::hideEvent(event);
}
