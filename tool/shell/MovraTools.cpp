// The main window: its docks, menus and tool bar, the command line, the menus' enabling, and
// closing with unsaved editors.
#include "MovraTools.h"

#include "Editor.h"
#include "FindDialog.h"
#include "Globals.h"
#include "ReferenceFolder.h"
#include "ReverseCaseTextEdit.h"
#include "commlib/Movra.h"
#include "platform/AtomicSave.h"
#include "platform/FileName.h"
#include "platform/SettingsFile.h"
#include "platform/TextCode.h"
#include "tool/common/InputFile.h"
#include "tool/common/ToolIcon.h"
#include "tool/shell/terminal/TerminalWidget.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QFontDialog>
#include <QFontMetrics>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPointer>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QUrlQuery>

// Used for the window title and the subject of the support mail, so both name the connection in
// the same way.
QString MovraTools::controllerText() {
    return currentController ? FileName::fromLibraryText(currentController->connection())
                             : QString("OFFLINE");
}

// The order of the steps matters. Menu entries connect to the MDI area, the docks and findDialog,
// so these come first; the tool bar looks up the menus' actions by object name, so it follows
// them. The arguments are handled once the window is visible, and the project is opened after
// that.
MovraTools::MovraTools(const QString& arguments, QWidget* parent) : QMainWindow(parent) {
    // Replaces the start value under the home folder that was set before main.
    defaultFolder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);

    // Declared outside the block because it is needed after the settings object is gone.
    QString updateSite;
    {
        SettingsFile settings(SettingsFile::applicationPath());
        showUpdates = settings.value("MovraTools/ShowUpdates", true).toBool();
        ignoreProjectSettings = settings.value("MovraTools/IgnoreProjectSettings", false).toBool();
        updateSite = settings.value("MovraTools/UpdateSite").toString();
        // Only noted here; the box that tells it comes at the end of the constructor, when the
        // window is up.
        if (!settings.error().isEmpty())
            settingsProblems << settings.error();
    }
    readUserSettings();
    // Only a site the settings name is asked, so that by default nothing leaves the machine; the
    // environment can keep a run off the network whatever the settings say.
    if (showUpdates && isUpdateSite(updateSite) && qEnvironmentVariableIsEmpty("MOVRATOOLS_NO_UPDATES")) {
        // Runs before the docks and menus exist, so a notice has to be answered before the main
        // window appears.
        const QString notice = fetchUpdateNotice(updateSite);
        if (!notice.isEmpty())
            QMessageBox::information(this, "Message from Movra", notice, QMessageBox::Ok);
    }

    mdiArea = new QMdiArea;
    // The signal also comes with a null window when no sub-window is active any more.
    // updateMenusSlot takes no argument and asks for the active editor itself, so both cases end
    // in the same refresh.
    connect(mdiArea, &QMdiArea::subWindowActivated, this, &MovraTools::updateMenusSlot);
    setCentralWidget(mdiArea);

    createDocks();
    createMenus();
    createToolBar();
    setWindowIcon(toolIcon("preferences-system"));
    // The first call creates the bar, which then shows the status tips of the actions.
    statusBar();

    setVisible(true);
    handleArguments(arguments);
    // Must follow handleArguments, which may have set projectPath to another project or written a
    // new address into the current one.
    openProject(projectPath);

    // Applies the current font, without asking, to the terminal and to the editors that the
    // arguments or the project have opened by now.
    fontSlot(false);
    terminalWidget->initializeTerminal(true);
    terminalWidget->clear();
    tellSettingsProblems();
}

// Shows the noted problems in one box, repeated ones once, and empties the list, so that a later
// call tells just the new ones. It runs at the end of the constructor and again when the window
// closes.
void MovraTools::tellSettingsProblems() {
    if (settingsProblems.isEmpty())
        return;
    settingsProblems.removeDuplicates();
    const QString text = settingsProblems.join("\n") +
                         "\n\nThese settings take their defaults in this session and are not written.";
    // Emptied before the box opens: the box runs its own event loop, and a call made from there
    // must not tell the same problems again.
    settingsProblems.clear();
    QMessageBox::warning(this, "MovraTools", text, QMessageBox::Ok);
}

// The order matters here too: the signals are cut first, the settings are written while the docks
// and their widgets still exist, and then the terminal goes by hand. The remaining child widgets
// are deleted later by the base class.
MovraTools::~MovraTools() {
    // Deleting the MDI area below activates no sub-window on a window that is no MovraTools any more.
    disconnect(mdiArea, nullptr, this, nullptr);
    writeUserSettings();
    // Its worker must stop before the controller goes.
    delete terminalWidget;
    // Its own destructor has already taken it out of terminalDock, so the base class does not
    // delete it a second time with the dock.
    terminalWidget = nullptr;
}

// Makes the five docks, all hidden at first. Terminal and Find get their widgets here; Watch,
// Tuner and Scope are left empty, so their widget() is null until one is set.
void MovraTools::createDocks() {
    auto makeDock = [this](const QString& title, const QString& name, Qt::DockWidgetArea area) {
        auto* dock = new QDockWidget(title, this);
        // QMainWindow's saveState and restoreState recognise a dock by this name. A dock whose
        // name changes loses its place in layouts saved before.
        dock->setObjectName(name);
        addDockWidget(area, dock);
        return dock;
    };
    // The right area reaches up to the toolbar: with the Tuner above and the Scope below open on a
    // small screen, the terminal would otherwise keep only the strip between them. The Scope keeps the
    // full width its plot needs.
    setCorner(Qt::TopRightCorner, Qt::RightDockWidgetArea);
    terminalDock = makeDock("Terminal", "Terminal", Qt::RightDockWidgetArea);
    terminalWidget = new TerminalWidget(terminalDock);
    terminalWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Opens wide enough for an 80-column line, unless a saved layout says otherwise.
    terminalWidget->setSizeHint(QFontMetrics(textFont).horizontalAdvance(QString(84, '0')) + 40, 300);
    terminalDock->setWidget(terminalWidget);
    connect(terminalDock, &QDockWidget::dockLocationChanged, terminalWidget,
            &TerminalWidget::processDockLocationChanged);
    terminalDock->hide();

    watchDock = makeDock("Watch", "Watch", Qt::LeftDockWidgetArea);
    // The dock area opens at its least width; the Watch asks for the width of its columns (or the
    // width the user gave it), which it gets when it is shown narrower.
    connect(watchDock, &QDockWidget::visibilityChanged, this, [this](bool visible) {
        if (!visible)
            return;
        // Put off to the next turn of the event loop, when the dock has been laid out and its
        // widths can be relied on. By then it may have been hidden or floated again, which is why
        // the conditions are tested inside the timer's function.
        QTimer::singleShot(0, this, [this] {
            QWidget* watch = watchDock->widget();
            // resizeDocks wants the width of the dock, not of its content, so the difference
            // between the two is kept. With a dock of 210, content of 200 and a hint of 320 it
            // asks for 210 + 320 - 200 = 330. A Watch that is already wide enough is left alone.
            if (watch && watchDock->isVisible() && !watchDock->isFloating() &&
                watch->width() < watch->sizeHint().width())
                resizeDocks({watchDock}, {watchDock->width() + watch->sizeHint().width() - watch->width()},
                            Qt::Horizontal);
        });
    });
    watchDock->hide();
    tunerDock = makeDock("Tuner", "Tuner", Qt::TopDockWidgetArea);
    tunerDock->hide();
    scopeDock = makeDock("Scope", "Scope", Qt::BottomDockWidgetArea);
    scopeDock->hide();
    findDock = makeDock("Find/Replace", "Find", Qt::RightDockWidgetArea);
    findDialog = new FindDialog(findDock);
    findDock->setWidget(findDialog);
    findDock->hide();
}

// Builds an action that the window owns but that is neither connected nor in a menu; addMenuAction
// does both, and other callers do it themselves. The member name has to be unique, since
// createToolBar finds actions by it.
QAction* MovraTools::makeAction(const QString& member, const QString& icon, const QString& text,
                                const QKeySequence& shortcut, const QString& tip) {
    auto* action = icon.isEmpty() ? new QAction(text, this) : new QAction(toolIcon(icon), text, this);
    // Named after its member, so that the window's state and tests can find it.
    action->setObjectName(member);
    if (!shortcut.isEmpty())
        action->setShortcut(shortcut);
    action->setStatusTip(tip);
    return action;
}

// The menu bar, one menu after the other in their order on the bar.
void MovraTools::createMenus() {
    createFileMenu();
    createEditMenu();
    createWindowMenu();
    createControllerMenu();
    createToolsMenu();
    createHelpMenu();
}

// An entry of a menu: the action (see makeAction) triggering slot.
QAction* MovraTools::addMenuAction(QMenu* menu, const char* member, const QString& icon, const QString& text,
                                   const QKeySequence& shortcut, const QString& tip,
                                   void (MovraTools::*slot)()) {
    QAction* action = makeAction(member, icon, text, shortcut, tip);
    // triggered carries a checked flag, which this form of connect drops for a slot without
    // parameters.
    connect(action, &QAction::triggered, this, slot);
    menu->addAction(action);
    return action;
}

// Entries that depend on an editor or a controller are kept in members, so that updateMenusSlot
// can enable and disable them. The others are reachable by their object names.
void MovraTools::createFileMenu() {
    QMenu* fileMenu = menuBar()->addMenu("&File");
    QMenu* newMenu = fileMenu->addMenu(toolIcon("document-new"), "&New");
    addMenuAction(newMenu, "newProgramAction", "document-new", "&Program", QKeySequence::New,
                  "Create a new program", qOverload<>(&MovraTools::newProgramSlot));
    addMenuAction(newMenu, "newProjectAction", "project-development-new-template", "Pro&ject...",
                  QKeySequence("Ctrl+Shift+Alt+N"), "Create a new project", &MovraTools::newProjectSlot);
    QMenu* openMenu = fileMenu->addMenu(toolIcon("document-open"), "&Open");
    addMenuAction(openMenu, "openProgramAction", "document-open", "&Program...", QKeySequence("Ctrl+Shift+O"),
                  "Open an existing program", &MovraTools::openProgramSlot);
    addMenuAction(openMenu, "openProjectAction", "project-open", "Pro&ject...",
                  QKeySequence("Ctrl+Shift+Alt+O"), "Open an existing project", &MovraTools::openProjectSlot);
    QMenu* saveMenu = fileMenu->addMenu(toolIcon("document-save"), "&Save");
    saveProgramAction =
        addMenuAction(saveMenu, "saveProgramAction", "document-save", "Program", QKeySequence("Ctrl+Shift+S"),
                      "Save the program to disk", &MovraTools::saveProgramSlot);
    addMenuAction(saveMenu, "saveProjectAction", "document-save-all", "Pro&ject",
                  QKeySequence("Ctrl+Shift+Alt+S"), "Save the project to disk", &MovraTools::saveProjectSlot);
    QMenu* saveAsMenu = fileMenu->addMenu(toolIcon("document-save-as"), "Save &As");
    saveAsProgramAction =
        addMenuAction(saveAsMenu, "saveAsProgramAction", "document-save-as", "&Program...", {},
                      "Save the program under a new name", &MovraTools::saveAsProgramSlot);
    addMenuAction(saveAsMenu, "saveAsProjectAction", "document-save-as-template", "Pro&ject...", {},
                  "Save the project under a new name", &MovraTools::saveAsProjectSlot);
    QMenu* revertMenu = fileMenu->addMenu(toolIcon("document-revert"), "&Revert");
    revertProgramAction = addMenuAction(revertMenu, "revertProgramAction", "document-revert", "&Program...",
                                        {}, "Revert to saved program", &MovraTools::revertProgramSlot);
    addMenuAction(revertMenu, "revertProjectAction", "edit-reset", "Pro&ject...", {},
                  "Revert to saved project", &MovraTools::revertProjectSlot);
    QMenu* recentMenu = fileMenu->addMenu("Re&cent");
    // List 0 holds the programs and list 1 the projects. Both get five actions however few names
    // are known, so an entry can later be given a name and shown without rebuilding the menu.
    for (int list = 0; list < 2; ++list) {
        QAction** actions = list == 0 ? recentProgramActions : recentProjectActions;
        for (int i = 0; i < 5; ++i) {
            // With three names known, i = 3 and i = 4 get an empty text and stay hidden.
            const QString name = i < startRecent[list].size() ? startRecent[list].at(i) : QString();
            actions[i] = new QAction(name, this);
            actions[i]->setObjectName(
                QString(list == 0 ? "recentProgramAction%1" : "recentProjectAction%1").arg(i));
            actions[i]->setVisible(!name.isEmpty());
            // Programs and projects share this one slot, ten actions in all.
            connect(actions[i], &QAction::triggered, this, &MovraTools::recentSlot);
            recentMenu->addAction(actions[i]);
        }
        recentMenu->addSeparator();
    }
    fileMenu->addSeparator();
    uploadAction =
        addMenuAction(fileMenu, "uploadAction", "go-up", "&Upload", QKeySequence("Ctrl+Up"),
                      "Upload the program from the controller to a new editor", &MovraTools::uploadSlot);
    downloadAction =
        addMenuAction(fileMenu, "downloadAction", "go-down", "&Download", QKeySequence("Ctrl+Down"),
                      "Download the program from the currently-selected editor to the controller",
                      &MovraTools::downloadSlot);
    executeAction = addMenuAction(
        fileMenu, "executeAction", "media-playback-start", "&Execute", QKeySequence("Ctrl+Shift+Down"),
        "Download the program from the currently-selected editor to the controller and issue XQ",
        &MovraTools::executeSlot);
    printAction = addMenuAction(
        fileMenu, "printAction", "document-print", "&Print...", QKeySequence("Ctrl+P"),
        "Send the program in the currently-selected editor to a printer", &MovraTools::printSlot);
    fileMenu->addSeparator();
    QAction* exitAction =
        makeAction("exitAction", "application-exit", "E&xit", QKeySequence("Alt+F4"), "Exit MovraTools");
    // Goes through close(), so that closeEvent can ask about unsaved editors and save the project
    // before the program ends.
    connect(exitAction, &QAction::triggered, this, &QWidget::close);
    fileMenu->addAction(exitAction);
}

void MovraTools::createEditMenu() {
    QMenu* editMenu = menuBar()->addMenu("&Edit");
    cutAction = addMenuAction(editMenu, "cutAction", "edit-cut", "Cu&t", QKeySequence::Cut,
                              "Cut the current selection to the clipboard", &MovraTools::cutSlot);
    copyAction = addMenuAction(editMenu, "copyAction", "edit-copy", "&Copy", QKeySequence::Copy,
                               "Copy the current selection to the clipboard", &MovraTools::copySlot);
    pasteAction =
        addMenuAction(editMenu, "pasteAction", "edit-paste", "&Paste", QKeySequence::Paste,
                      "Paste the clipboard's contents at the cursor position", &MovraTools::pasteSlot);
    editMenu->addSeparator();
    QAction* findAction = makeAction("findAction", "edit-find-replace", "&Find/Replace...",
                                     QKeySequence::Find, "Bring up the Find/Replace dialog");
    // The dock may be hidden or closed, so it is shown before the dialog gets the focus.
    connect(findAction, &QAction::triggered, this, [this] {
        findDock->show();
        findDialog->setFocus();
    });
    editMenu->addAction(findAction);
    findAgainAction = makeAction("findAgainAction", "edit-find", "Find &Again", QKeySequence("F3"),
                                 "Find the text in the Find/Replace dialog");
    // Connects straight to the dialog, so createDocks must have made it before this menu is built.
    connect(findAgainAction, &QAction::triggered, findDialog, &FindDialog::findPressedSlot);
    editMenu->addAction(findAgainAction);
    editMenu->addSeparator();
    QAction* fontAction =
        makeAction("fontAction", "preferences-desktop-font", "Font...", {}, "Set the Terminal/Editor font");
    // Picks the overload without parameters. With the bool one, the checked flag of triggered,
    // which is false for this action, would arrive as dialog and no font dialog would open.
    connect(fontAction, &QAction::triggered, this, qOverload<>(&MovraTools::fontSlot));
    editMenu->addAction(fontAction);
}

// These entries drive the MDI area directly, without a slot of the window in between. The menu,
// the actions and the separator are kept in members because their state or content depends on the
// editors.
void MovraTools::createWindowMenu() {
    windowMenu = menuBar()->addMenu("&Window");
    closeAction =
        makeAction("closeAction", "document-close", "Cl&ose", {}, "Close the active program editor");
    connect(closeAction, &QAction::triggered, mdiArea, &QMdiArea::closeActiveSubWindow);
    closeAllAction = makeAction("closeAllAction", "project-development-close-all", "Close &All", {},
                                "Close all program editors");
    // The sub-windows are sent close events, so an editor can still refuse to go.
    connect(closeAllAction, &QAction::triggered, mdiArea, &QMdiArea::closeAllSubWindows);
    tileAction = makeAction("tileAction", "view-list-icons", "&Tile", {}, "Tile the program editors");
    connect(tileAction, &QAction::triggered, mdiArea, &QMdiArea::tileSubWindows);
    cascadeAction =
        makeAction("cascadeAction", "window-duplicate", "&Cascade", {}, "Cascade the program editors");
    connect(cascadeAction, &QAction::triggered, mdiArea, &QMdiArea::cascadeSubWindows);
    nextAction = makeAction("nextAction", "go-next", "Ne&xt", QKeySequence::NextChild,
                            "Move the focus to the next program editor");
    connect(nextAction, &QAction::triggered, mdiArea, &QMdiArea::activateNextSubWindow);
    previousAction = makeAction("previousAction", "go-previous", "Pre&vious", QKeySequence::PreviousChild,
                                "Move the focus to the previous program editor");
    connect(previousAction, &QAction::triggered, mdiArea, &QMdiArea::activatePreviousSubWindow);
    windowMenu->addAction(closeAction);
    windowMenu->addAction(closeAllAction);
    windowMenu->addSeparator();
    windowMenu->addAction(tileAction);
    windowMenu->addAction(cascadeAction);
    windowMenu->addSeparator();
    windowMenu->addAction(nextAction);
    windowMenu->addAction(previousAction);
    // Kept so that updateMenusSlot can hide the line while no editor is active.
    windowSeparatorAction = windowMenu->addSeparator();
    windowSeparatorAction->setObjectName("windowSeparatorAction");
    // A group is exclusive by default: checking one of its actions unchecks the others.
    windowActionGroup = new QActionGroup(this);
}

// Connect, Offline and Refresh are not kept in members. The array and firmware entries are,
// because updateMenusSlot disables them while no controller is open.
void MovraTools::createControllerMenu() {
    QMenu* controllerMenu = menuBar()->addMenu("&Controller");
    // The overload without an address; handleArguments calls the one that takes the address from
    // the command line.
    addMenuAction(controllerMenu, "connectAction", "network-connect", "&Connect...", QKeySequence("Ctrl++"),
                  "Connect to a different controller", qOverload<>(&MovraTools::connectSlot));
    addMenuAction(controllerMenu, "offlineAction", "network-disconnect", "&Offline", QKeySequence("Ctrl+-"),
                  "Disconnect controller", &MovraTools::offlineSlot);
    addMenuAction(controllerMenu, "refreshAction", "view-refresh", "Refresh", QKeySequence("F5"),
                  "Refresh controller connection", &MovraTools::refreshSlot);
    controllerMenu->addSeparator();
    uploadArraysAction = addMenuAction(
        controllerMenu, "uploadArraysAction", "go-up-skip", "&Upload Arrays...", QKeySequence("Alt+Up"),
        "Upload ALL arrays defined on the controller to a csv file on the PC", &MovraTools::uploadArraysSlot);
    downloadArraysAction =
        addMenuAction(controllerMenu, "downloadArraysAction", "go-down-skip", "&Download Arrays...",
                      QKeySequence("Alt+Down"),
                      "Download arrays from a csv file on the PC to the controller.  The first line of "
                      "the file MUST contain the array names.",
                      &MovraTools::downloadArraysSlot);
    controllerMenu->addSeparator();
    downloadFirmwareAction = addMenuAction(controllerMenu, "downloadFirmwareAction", "run-build-install",
                                           "Download &Firmware...", QKeySequence("Alt+Shift+Down"),
                                           "Download firmware from a hex file on the PC to the controller",
                                           &MovraTools::downloadFirmwareSlot);
}

void MovraTools::createToolsMenu() {
    QMenu* toolsMenu = menuBar()->addMenu("&Tools");
    watchAction = makeAction("watchAction", "view-visible", "&Watch", QKeySequence("Ctrl+Alt+W"),
                             "Show the Watch tool");
    // Connected to show and not to a toggle, so choosing the entry again leaves an open dock open.
    // Tuner and Scope work the same way.
    connect(watchAction, &QAction::triggered, watchDock, &QWidget::show);
    tunerAction = makeAction("tunerAction", "adjustlevels", "T&uner", QKeySequence("Ctrl+Alt+U"),
                             "Show the Tuner tool");
    connect(tunerAction, &QAction::triggered, tunerDock, &QWidget::show);
    scopeAction = makeAction("scopeAction", "office-chart-line", "&Scope", QKeySequence("Ctrl+Alt+S"),
                             "Show the Scope tool");
    connect(scopeAction, &QAction::triggered, scopeDock, &QWidget::show);
    QAction* terminalAction = makeAction("terminalAction", "utilities-terminal", "&Terminal",
                                         QKeySequence("Ctrl+Alt+T"), "Show the Terminal tool");
    // Unlike the other three tools, the terminal also gets the keyboard focus, so that typing can
    // start at once.
    connect(terminalAction, &QAction::triggered, this, [this] {
        terminalDock->show();
        terminalWidget->setFocus();
    });
    toolsMenu->addAction(watchAction);
    toolsMenu->addAction(tunerAction);
    toolsMenu->addAction(scopeAction);
    toolsMenu->addAction(terminalAction);
}

void MovraTools::createHelpMenu() {
    QMenu* helpMenu = menuBar()->addMenu("&Help");
    addMenuAction(helpMenu, "contentsAction", "help-contents", "&Contents", QKeySequence("F1"),
                  "Browse the documentaion", &MovraTools::localHelpSlot);
    addMenuAction(helpMenu, "aboutAction", {}, "&About...", {}, "Show version and contact information",
                  &MovraTools::aboutSlot);
    helpMenu->addSeparator();
    addMenuAction(helpMenu, "feedbackAction", {}, "&Feedback...", {}, "Submit suggestions or bug reports",
                  &MovraTools::feedbackSlot);
    addMenuAction(helpMenu, "supportAction", {}, "&Support...", {}, "Send a support email",
                  &MovraTools::supportSlot);
    addMenuAction(helpMenu, "websiteAction", {}, "&Website...", {}, "Visit Movra's website",
                  &MovraTools::websiteSlot);
}

// Puts the menus' own actions on the bar, so that a button shares enabling, shortcut and slot with
// its menu entry. It must run after createMenus, which makes those actions.
void MovraTools::createToolBar() {
    QToolBar* toolBar = addToolBar("Toolbar");
    // Needed by saveState and restoreState, as with the docks.
    toolBar->setObjectName("Toolbar");
    // The icons' own grid: sharp at one and at two device pixels per point.
    toolBar->setIconSize(QSize(22, 22));
    // findChild gives null for a name it does not know, so each name in these lists must match one
    // passed to makeAction. The compiler does not check this.
    for (const char* name : {"newProgramAction", "openProgramAction", "saveProgramAction"})
        toolBar->addAction(findChild<QAction*>(name));
    toolBar->addSeparator();
    for (const char* name : {"connectAction", "offlineAction", "refreshAction", "uploadAction",
                             "downloadAction", "executeAction"})
        toolBar->addAction(findChild<QAction*>(name));
    toolBar->addSeparator();
    for (const char* name : {"watchAction", "tunerAction", "scopeAction", "terminalAction"})
        toolBar->addAction(findChild<QAction*>(name));
    const QString yellow = "background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 rgba(255, 255, 0, 0), "
                           "stop:1 rgba(255, 255, 0, 50%))";
    // Marks the two buttons that send a program to the controller. A button exists only once its
    // action is on the bar, so this comes after the loops above.
    for (QAction* action : {downloadAction, executeAction})
        if (QWidget* button = toolBar->widgetForAction(action))
            button->setStyleSheet(yellow);
}

// Takes the port switches out of the arguments and returns the rest. For example, "-bootp 1067
// -bootpc 1068 demo.zrc" sets the server port to 1067 and the client port to 1068 and returns
// "demo.zrc".
QString MovraTools::takeBootpPorts(const QString& arguments, int& serverPort, int& clientPort) {
    // The standard BOOTP ports, which hold unless a switch gives a valid number.
    serverPort = 67;
    clientPort = 68;
    QStringList words = arguments.split(' ');
    for (int i = 0; i < words.size();) {
        const QString& word = words.at(i);
        const bool server = word == "-bootp" || word == "-bootps";
        const bool client = word == "-bootpc";
        // A switch that is the last word has no value; it is not taken out and ends up in the
        // returned rest.
        if ((server || client) && i + 1 < words.size()) {
            bool ok = false;
            const int port = words.at(i + 1).toInt(&ok, 10);
            // A value such as "abc" or "0" leaves the port as it was, but the switch and the value
            // are still removed below.
            if (ok && port >= 1)
                (server ? serverPort : clientPort) = port;
            // The first call removes the switch, the second its value, which has moved to the same
            // index. For the same reason i is not advanced: the next word now stands there. word
            // refers into the list and must not be used from here on.
            words.removeAt(i);
            words.removeAt(i);
        } else {
            ++i;
        }
    }
    // split keeps empty words, so two blanks in a row inside a file name come back as two when the
    // words are joined. Blanks at the two ends are trimmed.
    QString rest;
    for (const QString& word : words)
        rest += word + " ";
    return rest.trimmed();
}

// What is left after the ports is one of three things, told apart by its ending without regard to
// case: a program to open, a project to use, or otherwise the address of a controller to connect
// to. Without a rest nothing happens.
void MovraTools::handleArguments(const QString& arguments) {
    const QString rest = takeBootpPorts(arguments, bootpServerPort, bootpClientPort);
    // A file name with blanks comes quoted (OptionHelp::joinArguments).
    const bool quoted = rest.size() > 1 && rest.startsWith('"') && rest.endsWith('"');
    // "a b.zrc" in quotes has 9 characters, and mid(1, 7) gives the 7 between them. A lone quote
    // character does not count as quoted, since it would be start and end at once.
    const QString file = quoted ? rest.mid(1, rest.size() - 2) : rest;
    if (file.endsWith(".zrc", Qt::CaseInsensitive)) {
        openProgramFile(QString(file).replace('\\', '/'));
    } else if (file.endsWith(".project", Qt::CaseInsensitive)) {
        // Just sets the path; the constructor opens the project right after this method returns.
        projectPath = QString(file).replace('\\', '/');
    } else if (!rest.isEmpty()) {
        connectSlot(rest);
        // The address given here wins over the one the project holds, now and when it is next opened.
        // Read and written as the project is everywhere else, its code kept.
        QString text, error;
        TextCode::Lines lines;
        // Without a readable project there is no stored address to take out. The connection made
        // above is kept and the file is left alone.
        if (!InputFile::readText(projectPath, text, lines, error))
            return;
        // Takes out entries such as address: "COM3", together with the comma, so that none is left
        // hanging. The character class stops at the closing quote, which keeps a match from
        // running into the next entry.
        text.remove(QRegularExpression("address: \"[^\"]+\","));
        saveProjectFile(projectPath, TextCode::encode(text, lines));
    }
}

// Gives, for example, "MovraTools {demo.project}, OFFLINE". The text is put together at the moment
// of the call, so it has to be called again after the project or the controller changes.
void MovraTools::updateWindowTitle() {
    setWindowTitle("MovraTools {" + QFileInfo(projectPath).fileName() + "}, " + controllerText());
}

// Null both when no sub-window is active and when the active one holds something other than an
// Editor, so callers need a single test.
Editor* MovraTools::activeEditor() const {
    QMdiSubWindow* window = mdiArea->activeSubWindow();
    return window ? qobject_cast<Editor*>(window->widget()) : nullptr;
}

QString MovraTools::scopeDockTitle(bool slowLink) {
    if (slowLink)
        return "Scope (Ethernet is recommended for increased performance)";
    return "Scope";
}

// Works out the whole state anew from the active editor, its selection and the open controller,
// and keeps nothing from the call before. It can therefore be called after a change to any of the
// three; a change of the active sub-window triggers it by itself.
void MovraTools::updateMenusSlot() {
    Editor* editor = activeEditor();
    const bool hasEditor = editor != nullptr;
    const bool selection = hasEditor && editor->textEdit->textCursor().hasSelection();
    const bool connected = currentController != nullptr;
    if (hasEditor)
        findDialog->target = editor->textEdit;
    findDialog->setEnabled(hasEditor);
    for (QAction* action :
         {findAgainAction, saveProgramAction, saveAsProgramAction, printAction, pasteAction, closeAction,
          closeAllAction, tileAction, cascadeAction, nextAction, previousAction})
        action->setEnabled(hasEditor);
    // An untitled program has no file on disk to go back to.
    revertProgramAction->setEnabled(hasEditor && !editor->isUntitled);
    for (QAction* action : {uploadAction, uploadArraysAction, downloadArraysAction, downloadFirmwareAction})
        action->setEnabled(connected);
    // Needs both sides: the program comes from the editor and goes to the controller.
    downloadAction->setEnabled(hasEditor && connected);
    executeAction->setEnabled(hasEditor && connected);
    // Cut and Copy follow the selection, while Paste above needs no more than an editor.
    cutAction->setEnabled(selection);
    copyAction->setEnabled(selection);
    windowSeparatorAction->setVisible(hasEditor);
    if (hasEditor)
        editor->windowMenuAction->setChecked(true);
    // connected is tested first, so currentController is not dereferenced while it is null.
    scopeDock->setWindowTitle(scopeDockTitle(connected && currentController->slowLink()));
}

// An empty info gives the plain title, and "axis A" gives "Watch - axis A". The Scope and Tuner
// methods below follow the same pattern.
void MovraTools::UpdateWatchTitle(QString info) {
    if (watchDock)
        watchDock->setWindowTitle(info.isEmpty() ? QString("Watch") : "Watch - " + info);
}

void MovraTools::UpdateScopeTitle(QString info) {
    if (scopeDock)
        scopeDock->setWindowTitle(info.isEmpty() ? QString("Scope") : "Scope - " + info);
}

void MovraTools::UpdateTunerTitle(QString info) {
    if (tunerDock)
        tunerDock->setWindowTitle(info.isEmpty() ? QString("Tuner") : "Tuner - " + info);
}

// Asks for a font if dialog is true; in either case it then applies textFont to the terminal and
// the open editors. The constructor passes false to apply the font without asking.
void MovraTools::fontSlot(bool dialog) {
    if (dialog) {
        bool ok = false;
        const QFont chosen = QFontDialog::getFont(&ok, textFont, this);
        // Cancelling keeps the old font, which is then simply applied again.
        if (ok)
            textFont = chosen;
    }
    terminalDock->widget()->setFont(textFont);
    for (QMdiSubWindow* window : mdiArea->subWindowList(QMdiArea::CreationOrder))
        if (window->widget())
            window->widget()->setFont(textFont);
}

// Uses the command reference folder if it exists and the program's own folder otherwise. The
// choice depends on the folder alone: if it exists but lacks index.html, the user gets the message
// about the missing page.
void MovraTools::localHelpSlot() {
    const QString appFolder = QCoreApplication::applicationDirPath();
    const QDir docFolder(commandReferenceFolder());
    const QString index =
        docFolder.exists() ? docFolder.absoluteFilePath("index.html") : appFolder + "/index.html";
    // Opening can fail quietly (no page, no program for it): say so rather than show nothing.
    if (!QFileInfo(index).isFile())
        QMessageBox::warning(this, "Help",
                             "The help pages are not installed here: " + index + " is missing.");
    else if (!QDesktopServices::openUrl(QUrl::fromLocalFile(index)))
        QMessageBox::warning(this, "Help",
                             "No program to show web pages was found. The help pages are in " + index + ".");
}

void MovraTools::aboutSlot() {
    // One arg call fills in the five texts in a single pass, so a percent sign inside one of them
    // is not taken for a marker.
    QMessageBox::about(this, "About " + QCoreApplication::applicationName(),
                       QString("<a href=\"%1\">MovraTools %2</a><HR><a href=\"%3\">%4</a><P>%5")
                           .arg(MovraToolsLinks::productPage, MovraToolsVersion::program,
                                MovraToolsLinks::homePage, MovraToolsLinks::firmName,
                                MovraToolsLinks::telephone));
}

// Sends the program version along as the query, so that the page can tell which version the
// feedback is about.
void MovraTools::feedbackSlot() {
    QUrl url(QString(MovraToolsLinks::feedbackHost) + "/support/feedback/software-feedback.php");
    url.setQuery(QString("version=") + MovraToolsVersion::program);
    QDesktopServices::openUrl(url);
}

void MovraTools::supportSlot() {
    QString connection;
    // Whatever goes wrong while the connection is asked for its text, the mail still opens, with
    // OFFLINE in its subject.
    try {
        connection = controllerText();
    } catch (...) {
        connection = "OFFLINE";
    }
    QUrl url(QString("mailto:") + MovraToolsLinks::supportAddress);
    QUrlQuery query;
    query.addQueryItem("subject", QString("MovraTools ") + MovraToolsVersion::program + " " + connection);
    query.addQueryItem("body", "\n");
    url.setQuery(query);
    QDesktopServices::openUrl(url);
}

void MovraTools::websiteSlot() {
    QDesktopServices::openUrl(QUrl(MovraToolsLinks::homePage));
}

// Settles the unsaved changes of the editors one after the other. Yes means that the close may go
// on; Cancel comes back at the first editor that was neither saved nor told to drop its changes.
// The editors are reached by name through their meta-object, so renaming maybeSave, loadFile,
// isUntitled or curFile breaks this without a compile error.
QMessageBox::StandardButton MovraTools::maybeSaveEditors() {
    // The list is a copy, so taking a window out of the area inside the loop does not disturb it.
    for (QMdiSubWindow* window : mdiArea->subWindowList(QMdiArea::CreationOrder)) {
        QWidget* editor = window->widget();
        if (!editor || editor->metaObject()->indexOfMethod("maybeSave()") < 0)
            continue;
        // Starts as Cancel, so that a call that does not go through counts as a refusal and not as
        // saved.
        QMessageBox::StandardButton answer = QMessageBox::Cancel;
        // A direct call, because the answer has to be there when the next line reads it.
        QMetaObject::invokeMethod(editor, "maybeSave", Qt::DirectConnection,
                                  Q_RETURN_ARG(QMessageBox::StandardButton, answer));
        if (answer == QMessageBox::No) {
            // Dropping the changes: an untitled editor goes, one with a file reloads it.
            if (editor->property("isUntitled").toBool()) {
                // removeSubWindow takes the window out of the area but does not delete it, so that
                // is left to deleteLater.
                mdiArea->removeSubWindow(window);
                window->deleteLater();
            } else {
                QMetaObject::invokeMethod(editor, "loadFile", Qt::DirectConnection,
                                          Q_ARG(QString, editor->property("curFile").toString()));
            }
            // Goes on to the next editor. Changes dropped here stay dropped even if a later editor
            // is answered with Cancel and the window remains open.
            continue;
        }
        // A save that failed must not let the close go on and lose the changes.
        if (answer != QMessageBox::Yes)
            return QMessageBox::Cancel;
    }
    return QMessageBox::Yes;
}

// Ignoring the event keeps the window open. With withoutQuestions set the editors are not asked,
// but a running firmware download still holds the window.
void MovraTools::closeEvent(QCloseEvent* event) {
    // not in the middle of a firmware image: the controller would be left in its monitor
    if (downloadingFirmware || (!withoutQuestions && maybeSaveEditors() != QMessageBox::Yes)) {
        event->ignore();
        return;
    }
    // Reached only when the close goes ahead, so a refused close neither saves the project nor
    // exports the settings.
    saveProjectSlot();
    exportIniSettingsSlot();
    // The last chance to tell problems noted since the start. After closeWithoutQuestions the
    // event filter declines this box as it opens, so it does not hold up the end.
    tellSettingsProblems();
    event->accept();
}

namespace {

// While the program ends without questions, a window that would wait for an answer (a message
// box, a file dialog) is closed as it opens; what a message box said goes to the error output.
class NoQuestions : public QObject {
public:
    using QObject::QObject;

    // Closes the dialogs open now (each ends its own loop once control returns to it).
    static void closeOpenDialogs() {
        // Dialogs that are already visible get no new show event, so the filter alone would miss
        // them.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = asking(w); dialog && dialog->isVisible())
                decline(dialog);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show)
            if (auto* dialog = asking(watched))
                decline(dialog);
        // The event is passed on untouched: the dialog does open, and the queued reject then
        // closes it.
        return false;
    }

private:
    // A dialog that waits for an answer: any but the progress of a firmware download, which ends by
    // itself.
    static QDialog* asking(QObject* object) {
        // The cast gives null for anything that is not a dialog, which lets the filter pass in
        // whatever object an event was meant for.
        auto* dialog = qobject_cast<QDialog*>(object);
        return dialog && !qobject_cast<QProgressDialog*>(dialog) ? dialog : nullptr;
    }

    static void decline(QDialog* dialog) {
        // The text is written out before the box goes, since nobody will get to read it on the
        // screen.
        if (auto* box = qobject_cast<QMessageBox*>(dialog))
            qWarning("%s: %s", qPrintable(box->windowTitle()), qPrintable(box->text()));
        // Queued because a dialog run with exec() is shown before its own event loop starts. A
        // reject made during the show event would come too early to end that loop; a queued one is
        // handled inside it.
        QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
    }
};

} // namespace

// Installs one filter for the whole application, however often it is called, and on each call
// closes the dialogs that are open at that moment.
void MovraTools::declineQuestions(QObject* owner) {
    // The filter is deleted with its owner. The QPointer then turns null, and the next call
    // installs a new one.
    static QPointer<NoQuestions> filter;
    if (!filter) {
        // Without an owner the application object owns the filter, so it stays until the program
        // ends.
        filter = new NoQuestions(owner ? owner : qApp);
        qApp->installEventFilter(filter);
    }
    NoQuestions::closeOpenDialogs();
}

// Ends the program when nobody is there to answer.
void MovraTools::closeWithoutQuestions() {
    // Set before close() is reached, because closeEvent reads it to skip the questions about
    // unsaved editors.
    withoutQuestions = true;
    declineQuestions(this);
    // A firmware download runs on: its end closes the window (an image cut off would leave the
    // controller in its monitor).
    if (downloadingFirmware)
        return;
    // Once the loops of the dialogs closed above have ended.
    QTimer::singleShot(0, this, [this] { close(); });
}

// Returns true once the text is on disk. Nothing is shown to the user; success and failure both go
// to the error output.
bool MovraTools::keepUntitledProgram(Editor* editor) {
    // No name can be asked for: the program is kept under its untitled name in the program folder
    // (else the project's, else the home folder), beside (never over) what is there.
    const QByteArray bytes = editor->textEdit->toPlainText().toUtf8();
    // Holds the reason of the latest failed attempt, which the warning at the end reports.
    QString error;
    for (const QString& folder : {defaultFolder, QFileInfo(projectPath).absolutePath(), QDir::homePath()}) {
        // A folder that is not set or no longer exists is passed over, and the next one is tried.
        if (folder.isEmpty() || !QFileInfo(folder).isDir())
            continue;
        const QString base = folder + "/" + editor->curFile;
        // For an editor named Untitled1 the names are Untitled1, Untitled1~2 and so on up to
        // Untitled1~99. If all 99 are taken, the next folder gets its turn.
        for (int n = 1; n < 100; ++n) {
            const QString name = n == 1 ? base : base + "~" + QString::number(n);
            bool existed = false;
            if (AtomicSave::writeNew(name, bytes, &existed, &error)) {
                qWarning("The untitled program %s was kept as %s", qPrintable(editor->curFile),
                         qPrintable(QDir::toNativeSeparators(name)));
                return true;
            }
            // The name was free and writing still failed, for instance for lack of permission.
            // Another name in the same folder would hardly fare better, so the search moves on to
            // the next folder.
            if (!existed)
                break;
        }
    }
    qWarning("The untitled program %s could not be kept: %s", qPrintable(editor->curFile), qPrintable(error));
    return false;
}
