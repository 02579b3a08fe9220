#include "MovraTools.h"

#include "Editor.h"
#include "FindDialog.h"
#include "Globals.h"
#include "ReferenceFolder.h"
#include "ReverseCaseTextEdit.h"
#include "commlib/ErrorMessage.h"
#include "commlib/Movra.h"
#include "commlib/ScriptLiteral.h"
#include "platform/AtomicSave.h"
#include "tool/common/Attempt.h"
#include "tool/common/InputFile.h"
#include "tool/common/ToolIcon.h"
#include "tool/shell/terminal/TerminalWidget.h"
#include "tool/views/Scope.h"
#include "tool/views/Tuner.h"
#include "tool/views/Watch.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QDockWidget>
#include <QTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFontDialog>
#include <QFontMetrics>
#include <QIcon>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPrintDialog>
#include <QPrinter>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTextStream>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QUrlQuery>

#include <exception>

namespace {

// A copy of a file beside it, named after it with "~" (then "~2", "~3", ...): the first name that
// is free or already holds the same bytes. Gives that name, or nothing with the reason in *why.
QString KeepCopy(const QString& path, QString* why) {
    QFile original(path);
    QString error;
    if (!InputFile::open(original, InputFile::textLimit, error)) {
        *why = error;
        return QString();
    }
    const QByteArray bytes = original.readAll();
    original.close();
    for (int n = 1; n < 100; ++n) {
        const QString name = path + "~" + (n == 1 ? QString() : QString::number(n));
        const QFileInfo info(name);
        if (info.exists() || info.isSymLink()) {
            QFile existing(name);
            if (info.isFile() && !info.isSymLink() && info.size() == bytes.size() &&
                existing.open(QIODevice::ReadOnly) && existing.readAll() == bytes)
                return name;
            continue;
        }
        if (AtomicSave::write(name, bytes, nullptr, AtomicSave::Mode::Keep, why))
            return name;
        return QString();
    }
    *why = "no free name for a copy";
    return QString();
}

QString iniFolder() {
    const QString file = QSettings().fileName();
    return file.left(file.lastIndexOf('/'));
}

QString controllerText() {
    return currentController ? fromController(currentController->connection()) : QString("OFFLINE");
}
} // namespace

MovraTools::MovraTools(const QString& arguments, QWidget* parent) : QMainWindow(parent) {
    defaultFolder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);

    QString updateSite;
    {
        QSettings settings;
        showUpdates = settings.value("MovraTools/ShowUpdates", true).toBool();
        ignoreProjectSettings = settings.value("MovraTools/IgnoreProjectSettings", false).toBool();
        updateSite = settings.value("MovraTools/UpdateSite").toString();
    }
    readUserSettings();
    // Only a site the settings name is asked, so that by default nothing leaves the machine; the
    // environment can keep a run off the network whatever the settings say.
    if (showUpdates && isUpdateSite(updateSite) && qEnvironmentVariableIsEmpty("MOVRATOOLS_NO_UPDATES")) {
        const QString notice = fetchUpdateNotice(updateSite);
        if (!notice.isEmpty())
            QMessageBox::information(this, "Message from Movra", notice, QMessageBox::Ok);
    }

    mdiArea = new QMdiArea;
    connect(mdiArea, &QMdiArea::subWindowActivated, this, &MovraTools::updateMenusSlot);
    setCentralWidget(mdiArea);

    createDocks();
    createMenus();
    createToolBar();
    setWindowIcon(toolIcon("preferences-system"));
    statusBar();

    setVisible(true);
    handleArguments(arguments);
    openProject(projectPath);

    fontSlot(false);
    terminalWidget->initializeTerminal(true);
    terminalWidget->clear();
}

MovraTools::~MovraTools() {
    // Deleting the MDI area below activates no sub-window on a window that is no MovraTools any more.
    disconnect(mdiArea, nullptr, this, nullptr);
    writeUserSettings();
    // Its worker must stop before the controller goes.
    delete terminalWidget;
    terminalWidget = nullptr;
}

void MovraTools::createDocks() {
    auto makeDock = [this](const QString& title, const QString& name, Qt::DockWidgetArea area) {
        auto* dock = new QDockWidget(title, this);
        dock->setObjectName(name);
        addDockWidget(area, dock);
        return dock;
    };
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
        QTimer::singleShot(0, this, [this] {
            QWidget* watch = watchDock->widget();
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
                                   const QKeySequence& shortcut, const QString& tip, void (MovraTools::*slot)()) {
    QAction* action = makeAction(member, icon, text, shortcut, tip);
    connect(action, &QAction::triggered, this, slot);
    menu->addAction(action);
    return action;
}

void MovraTools::createFileMenu() {
    QMenu* fileMenu = menuBar()->addMenu("&File");
    QMenu* newMenu = fileMenu->addMenu(toolIcon("document-new"), "&New");
    addMenuAction(newMenu, "newProgramAction", "document-new", "&Program", QKeySequence::New, "Create a new program",
        qOverload<>(&MovraTools::newProgramSlot));
    addMenuAction(newMenu, "newProjectAction", "project-development-new-template", "Pro&ject...",
        QKeySequence("Ctrl+Shift+Alt+N"), "Create a new project", &MovraTools::newProjectSlot);
    QMenu* openMenu = fileMenu->addMenu(toolIcon("document-open"), "&Open");
    addMenuAction(openMenu, "openProgramAction", "document-open", "&Program...", QKeySequence("Ctrl+Shift+O"),
        "Open an existing program", &MovraTools::openProgramSlot);
    addMenuAction(openMenu, "openProjectAction", "project-open", "Pro&ject...", QKeySequence("Ctrl+Shift+Alt+O"),
        "Open an existing project", &MovraTools::openProjectSlot);
    QMenu* saveMenu = fileMenu->addMenu(toolIcon("document-save"), "&Save");
    saveProgramAction =
        addMenuAction(saveMenu, "saveProgramAction", "document-save", "Program", QKeySequence("Ctrl+Shift+S"),
            "Save the program to disk", &MovraTools::saveProgramSlot);
    addMenuAction(saveMenu, "saveProjectAction", "document-save-all", "Pro&ject", QKeySequence("Ctrl+Shift+Alt+S"),
        "Save the project to disk", &MovraTools::saveProjectSlot);
    QMenu* saveAsMenu = fileMenu->addMenu(toolIcon("document-save-as"), "Save &As");
    saveAsProgramAction = addMenuAction(saveAsMenu, "saveAsProgramAction", "document-save-as", "&Program...", {},
                              "Save the program under a new name", &MovraTools::saveAsProgramSlot);
    addMenuAction(saveAsMenu, "saveAsProjectAction", "document-save-as-template", "Pro&ject...", {},
        "Save the project under a new name", &MovraTools::saveAsProjectSlot);
    QMenu* revertMenu = fileMenu->addMenu(toolIcon("document-revert"), "&Revert");
    revertProgramAction = addMenuAction(revertMenu, "revertProgramAction", "document-revert", "&Program...", {},
                              "Revert to saved program", &MovraTools::revertProgramSlot);
    addMenuAction(revertMenu, "revertProjectAction", "edit-reset", "Pro&ject...", {}, "Revert to saved project",
        &MovraTools::revertProjectSlot);
    QMenu* recentMenu = fileMenu->addMenu("Re&cent");
    for (int list = 0; list < 2; ++list) {
        QAction** actions = list == 0 ? recentProgramActions : recentProjectActions;
        for (int i = 0; i < 5; ++i) {
            const QString name = i < startRecent[list].size() ? startRecent[list].at(i) : QString();
            actions[i] = new QAction(name, this);
            actions[i]->setObjectName(
                QString(list == 0 ? "recentProgramAction%1" : "recentProjectAction%1").arg(i));
            actions[i]->setVisible(!name.isEmpty());
            connect(actions[i], &QAction::triggered, this, &MovraTools::recentSlot);
            recentMenu->addAction(actions[i]);
        }
        recentMenu->addSeparator();
    }
    fileMenu->addSeparator();
    uploadAction = addMenuAction(fileMenu, "uploadAction", "go-up", "&Upload", QKeySequence("Ctrl+Up"),
                       "Upload the program from the controller to a new editor", &MovraTools::uploadSlot);
    downloadAction = addMenuAction(fileMenu, "downloadAction", "go-down", "&Download", QKeySequence("Ctrl+Down"),
                         "Download the program from the currently-selected editor to the controller",
                         &MovraTools::downloadSlot);
    executeAction =
        addMenuAction(fileMenu, "executeAction", "media-playback-start", "&Execute", QKeySequence("Ctrl+Shift+Down"),
            "Download the program from the currently-selected editor to the controller and issue XQ",
            &MovraTools::executeSlot);
    printAction =
        addMenuAction(fileMenu, "printAction", "document-print", "&Print...", QKeySequence("Ctrl+P"),
            "Send the program in the currently-selected editor to a printer", &MovraTools::printSlot);
    fileMenu->addSeparator();
    QAction* exitAction =
        makeAction("exitAction", "application-exit", "E&xit", QKeySequence("Alt+F4"), "Exit MovraTools");
    connect(exitAction, &QAction::triggered, this, &QWidget::close);
    fileMenu->addAction(exitAction);
}

void MovraTools::createEditMenu() {
    QMenu* editMenu = menuBar()->addMenu("&Edit");
    cutAction = addMenuAction(editMenu, "cutAction", "edit-cut", "Cu&t", QKeySequence::Cut,
                    "Cut the current selection to the clipboard", &MovraTools::cutSlot);
    copyAction = addMenuAction(editMenu, "copyAction", "edit-copy", "&Copy", QKeySequence::Copy,
                     "Copy the current selection to the clipboard", &MovraTools::copySlot);
    pasteAction = addMenuAction(editMenu, "pasteAction", "edit-paste", "&Paste", QKeySequence::Paste,
                      "Paste the clipboard's contents at the cursor position", &MovraTools::pasteSlot);
    editMenu->addSeparator();
    QAction* findAction = makeAction("findAction", "edit-find-replace", "&Find/Replace...",
                                     QKeySequence::Find, "Bring up the Find/Replace dialog");
    connect(findAction, &QAction::triggered, this, [this] {
        findDock->show();
        findDialog->setFocus();
    });
    editMenu->addAction(findAction);
    findAgainAction = makeAction("findAgainAction", "edit-find", "Find &Again", QKeySequence("F3"),
                                 "Find the text in the Find/Replace dialog");
    connect(findAgainAction, &QAction::triggered, findDialog, &FindDialog::findPressedSlot);
    editMenu->addAction(findAgainAction);
    editMenu->addSeparator();
    QAction* fontAction =
        makeAction("fontAction", "preferences-desktop-font", "Font...", {}, "Set the Terminal/Editor font");
    connect(fontAction, &QAction::triggered, this, qOverload<>(&MovraTools::fontSlot));
    editMenu->addAction(fontAction);
}

void MovraTools::createWindowMenu() {
    windowMenu = menuBar()->addMenu("&Window");
    closeAction =
        makeAction("closeAction", "document-close", "Cl&ose", {}, "Close the active program editor");
    connect(closeAction, &QAction::triggered, mdiArea, &QMdiArea::closeActiveSubWindow);
    closeAllAction = makeAction("closeAllAction", "project-development-close-all", "Close &All", {},
                                "Close all program editors");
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
    windowSeparatorAction = windowMenu->addSeparator();
    windowSeparatorAction->setObjectName("windowSeparatorAction");
    windowActionGroup = new QActionGroup(this);
}

void MovraTools::createControllerMenu() {
    QMenu* controllerMenu = menuBar()->addMenu("&Controller");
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
    downloadFirmwareAction =
        addMenuAction(controllerMenu, "downloadFirmwareAction", "run-build-install", "Download &Firmware...",
            QKeySequence("Alt+Shift+Down"), "Download firmware from a hex file on the PC to the controller",
            &MovraTools::downloadFirmwareSlot);
}

void MovraTools::createToolsMenu() {
    QMenu* toolsMenu = menuBar()->addMenu("&Tools");
    watchAction = makeAction("watchAction", "view-visible", "&Watch", QKeySequence("Ctrl+Alt+W"),
                             "Show the Watch tool");
    connect(watchAction, &QAction::triggered, watchDock, &QWidget::show);
    tunerAction = makeAction("tunerAction", "adjustlevels", "T&uner", QKeySequence("Ctrl+Alt+U"),
                             "Show the Tuner tool");
    connect(tunerAction, &QAction::triggered, tunerDock, &QWidget::show);
    scopeAction = makeAction("scopeAction", "office-chart-line", "&Scope", QKeySequence("Ctrl+Alt+S"),
                             "Show the Scope tool");
    connect(scopeAction, &QAction::triggered, scopeDock, &QWidget::show);
    QAction* terminalAction = makeAction("terminalAction", "utilities-terminal", "&Terminal",
                                         QKeySequence("Ctrl+Alt+T"), "Show the Terminal tool");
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
    addMenuAction(helpMenu, "supportAction", {}, "&Support...", {}, "Send a support email", &MovraTools::supportSlot);
    addMenuAction(helpMenu, "websiteAction", {}, "&Website...", {}, "Visit Movra's website", &MovraTools::websiteSlot);
}

void MovraTools::createToolBar() {
    QToolBar* toolBar = addToolBar("Toolbar");
    toolBar->setObjectName("Toolbar");
    // The icons' own grid: sharp at one and at two device pixels per point.
    toolBar->setIconSize(QSize(22, 22));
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
    for (QAction* action : {downloadAction, executeAction})
        if (QWidget* button = toolBar->widgetForAction(action))
            button->setStyleSheet(yellow);
}

QString MovraTools::takeBootpPorts(const QString& arguments, int& serverPort, int& clientPort) {
    serverPort = 67;
    clientPort = 68;
    QStringList words = arguments.split(' ');
    for (int i = 0; i < words.size();) {
        const QString& word = words.at(i);
        const bool server = word == "-bootp" || word == "-bootps";
        const bool client = word == "-bootpc";
        if ((server || client) && i + 1 < words.size()) {
            bool ok = false;
            const int port = words.at(i + 1).toInt(&ok, 10);
            if (ok && port >= 1)
                (server ? serverPort : clientPort) = port;
            words.removeAt(i);
            words.removeAt(i);
        } else {
            ++i;
        }
    }
    QString rest;
    for (const QString& word : words)
        rest += word + " ";
    return rest.trimmed();
}

void MovraTools::handleArguments(const QString& arguments) {
    const QString rest = takeBootpPorts(arguments, bootpServerPort, bootpClientPort);
    if (rest.endsWith(".zrc", Qt::CaseInsensitive)) {
        openProgramFile(QString(rest).replace('\\', '/'));
    } else if (rest.endsWith(".project", Qt::CaseInsensitive)) {
        projectPath = QString(rest).replace('\\', '/');
    } else if (!rest.isEmpty()) {
        connectSlot(rest);
        // The address given here wins over the one the project holds, now and when it is next opened.
        // Read and written as the project is everywhere else: UTF-8 text.
        QFile file(projectPath);
        QString error;
        if (!InputFile::open(file, InputFile::textLimit, error))
            return;
        QString text = QString::fromUtf8(file.readAll());
        file.close();
        text.remove(QRegularExpression("address: \"[^\"]+\","));
        saveProjectFile(projectPath, text.toUtf8());
    }
}

QString MovraTools::companionPath(const QString& path) {
    const int slash = path.lastIndexOf('/');
    const QString folder = slash < 0 ? QString() : path.left(slash);
    QString name = slash < 0 ? path : path.mid(slash + 1);
    const int dot = name.lastIndexOf('.');
    if (dot >= 0)
        name.truncate(dot);
    name += ".ini";
    return folder.isEmpty() ? name : folder + "/" + name;
}

void MovraTools::readProjectSettings() {
    const QString companion = companionPath(projectPath);
    QSettings* settings = (!ignoreProjectSettings && QFileInfo::exists(companion))
                              ? new QSettings(companion, QSettings::IniFormat)
                              : new QSettings;
    autoConnect = settings->value("MovraTools/AutoConnect", true).toBool();
    resize(settings->value("MovraTools/WindowSize", size()).toSize());
    move(settings->value("MovraTools/WindowPosition", pos()).toPoint());
    const QVariant state = settings->value("MovraTools/WidgetState");
    if (state.isValid())
        restoreState(state.toByteArray(), 1);
    terminalWidget->processDockLocationChanged(dockWidgetArea(terminalDock));
    terminalWidget->readSettings(settings);
    settings->sync();
    delete settings;
}

void MovraTools::writeWindowSettings(QSettings* settings) {
    settings->setValue("MovraTools/AutoConnect", autoConnect);
    settings->setValue("MovraTools/WindowPosition", pos());
    settings->setValue("MovraTools/WindowSize", size());
    settings->setValue("MovraTools/WidgetState", saveState(1));
    terminalWidget->writeSettings(settings);
    settings->sync();
}

void MovraTools::exportIniSettingsSlot(QSettings* targetSettings) {
    QSettings* settings = targetSettings ? targetSettings : new QSettings;
    settings->setValue("MovraTools/ShowUpdates", showUpdates);
    settings->sync();
    delete settings;
}

void MovraTools::importIniSettingsSlot() {
    QMessageBox::information(this, "Under Construction", "This needs to be implemented", QMessageBox::Ok);
}

void MovraTools::updateWindowTitle() {
    setWindowTitle("MovraTools {" + QFileInfo(projectPath).fileName() + "}, " + controllerText());
}

Editor* MovraTools::activeEditor() const {
    QMdiSubWindow* window = mdiArea->activeSubWindow();
    return window ? qobject_cast<Editor*>(window->widget()) : nullptr;
}

QString MovraTools::scopeDockTitle(bool connected, const QString& connectionText) {
    if (connected && connectionText.contains("COM", Qt::CaseSensitive))
        return "Scope (Ethernet is recommended for increased performance)";
    return "Scope";
}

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
    revertProgramAction->setEnabled(hasEditor && !editor->isUntitled);
    for (QAction* action : {uploadAction, uploadArraysAction, downloadArraysAction, downloadFirmwareAction})
        action->setEnabled(connected);
    downloadAction->setEnabled(hasEditor && connected);
    executeAction->setEnabled(hasEditor && connected);
    cutAction->setEnabled(selection);
    copyAction->setEnabled(selection);
    windowSeparatorAction->setVisible(hasEditor);
    if (hasEditor)
        editor->windowMenuAction->setChecked(true);
    scopeDock->setWindowTitle(scopeDockTitle(connected, controllerText()));
}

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

void MovraTools::fontSlot(bool dialog) {
    if (dialog) {
        bool ok = false;
        const QFont chosen = QFontDialog::getFont(&ok, textFont, this);
        if (ok)
            textFont = chosen;
    }
    terminalDock->widget()->setFont(textFont);
    for (QMdiSubWindow* window : mdiArea->subWindowList(QMdiArea::CreationOrder))
        if (window->widget())
            window->widget()->setFont(textFont);
}

void MovraTools::connectSlot(QString address) {
    const std::optional<QString> error = attempt([&] {
        if (currentController &&
            address == fromController(currentController->connection()).section(',', 0, 0))
            return;
        const QString oldText = controllerText();

        QString prefix;
        if (bootpServerPort != 67)
            prefix += "-bootps " + QString::number(bootpServerPort);
        if (bootpClientPort != 68)
            prefix += " -bootpc " + QString::number(bootpClientPort);
        prefix = prefix.trimmed();
        const QString full = prefix.isEmpty() ? address : prefix + " " + address;

        Movra* fresh = nullptr;
        QString newText = "OFFLINE";
        try {
            fresh = new Movra(toController(full));
            newText = fromController(fresh->connection());
            statusBar()->showMessage("Connected");
        } catch (const ErrorMessage& e) {
            if (e != movraerr::offline)
                throw;
            statusBar()->clearMessage();
        }

        const QString shortText = projectText(false);
        const bool scopeShown = scopeDock->isVisible();
        scopeDock->hide();
        terminalWidget->stopInterrupts();
        delete currentController;
        currentController = fresh;
        if (scopeShown)
            scopeDock->show();
        if (terminalWidget->isVisible())
            terminalWidget->startInterrupts();
        applyProject(shortText);
        if (newText != oldText)
            terminalWidget->initializeTerminal(true);

        if (currentController) {
            const QString connection = fromController(currentController->connection());
            const bool noRecords = newText.contains("-dr 0");
            if (!connection.contains("ZRCHJEF")) {
                tunerAction->setEnabled(true);
                watchAction->setEnabled(true);
                // Without data records the Scope has nothing to show.
                scopeAction->setEnabled(!noRecords);
            } else {
                watchDock->hide();
                tunerDock->hide();
                scopeDock->hide();
                watchAction->setEnabled(false);
                tunerAction->setEnabled(false);
                scopeAction->setEnabled(false);
            }
        }
    });
    if (error && *error != fromController(movraerr::cancelled))
        terminalWidget->processMVTMessage(*error, 1);
}

void MovraTools::offlineSlot() {
    if (!currentController)
        return;
    try {
        const QString shortText = projectText(false);
        const bool scopeShown = scopeDock->isVisible();
        scopeDock->hide();
        terminalWidget->stopInterrupts();
        delete currentController;
        currentController = nullptr;
        if (scopeShown)
            scopeDock->show();
        if (terminalWidget->isVisible())
            terminalWidget->startInterrupts();
        applyProject(shortText);
        terminalWidget->initializeTerminal(true);
        tunerAction->setEnabled(true);
        scopeAction->setEnabled(true);
        watchAction->setEnabled(true);
    } catch (...) {
        // Going offline reports nothing; what is left is dropped with the controller.
    }
}

void MovraTools::refreshSlot() {
    if (!currentController)
        return;
    auto* scope = qobject_cast<Scope*>(scopeDock->widget());
    const bool scopeRunning = scope && scope->isRunning();
    const QString address = fromController(currentController->connection()).section(',', 0, 0).trimmed();
    offlineSlot();
    connectSlot(address);
    if (scopeRunning)
        if (auto* fresh = qobject_cast<Scope*>(scopeDock->widget()))
            fresh->start();
}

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
    QMessageBox::about(this, "About " + QCoreApplication::applicationName(),
                       QString("<a href=\"%1\">MovraTools %2</a><HR><a href=\"%3\">%4</a><P>%5")
                           .arg(MovraToolsLinks::productPage, MovraToolsVersion::program,
                                MovraToolsLinks::homePage, MovraToolsLinks::firmName,
                                MovraToolsLinks::telephone));
}

void MovraTools::feedbackSlot() {
    QUrl url(QString(MovraToolsLinks::feedbackHost) + "/support/feedback/software-feedback.php");
    url.setQuery(QString("version=") + MovraToolsVersion::program);
    QDesktopServices::openUrl(url);
}

void MovraTools::supportSlot() {
    QString connection;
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

QMessageBox::StandardButton MovraTools::maybeSaveEditors() {
    for (QMdiSubWindow* window : mdiArea->subWindowList(QMdiArea::CreationOrder)) {
        QWidget* editor = window->widget();
        if (!editor || editor->metaObject()->indexOfMethod("maybeSave()") < 0)
            continue;
        QMessageBox::StandardButton answer = QMessageBox::Cancel;
        QMetaObject::invokeMethod(editor, "maybeSave", Qt::DirectConnection,
                                  Q_RETURN_ARG(QMessageBox::StandardButton, answer));
        if (answer == QMessageBox::No) {
            // Dropping the changes: an untitled editor goes, one with a file reloads it.
            if (editor->property("isUntitled").toBool()) {
                mdiArea->removeSubWindow(window);
                window->deleteLater();
            } else {
                QMetaObject::invokeMethod(editor, "loadFile", Qt::DirectConnection,
                                          Q_ARG(QString, editor->property("curFile").toString()));
            }
            continue;
        }
        // A save that failed must not let the close go on and lose the changes.
        if (answer != QMessageBox::Yes)
            return QMessageBox::Cancel;
    }
    return QMessageBox::Yes;
}

void MovraTools::closeEvent(QCloseEvent* event) {
    if (maybeSaveEditors() != QMessageBox::Yes) {
        event->ignore();
        return;
    }
    saveProjectSlot();
    exportIniSettingsSlot();
    event->accept();
}

// ---- per-user settings file and update notice

QString MovraTools::userSettingsText(const QString& firmware, const QString& font, const QString& path,
                                     const QString& project, const QStringList& programs,
                                     const QStringList& projects) {
    auto list = [](const QStringList& names) {
        QString line = "      [";
        for (const QString& name : names)
            line += quoted(name) + ", ";
        return line + "],\n";
    };
    return "{\n   firmware: " + quoted(firmware) + ",\n   font: " + quoted(font) +
           ",\n   path: " + quoted(path) + ",\n   project: " + quoted(project) + ",\n   recent:\n   [\n" +
           list(programs) + list(projects) + "   ]\n}\n";
}

void MovraTools::readUserSettings() {
    projectPath = iniFolder() + "/default.project";
    userSettingsPath = iniFolder() + "/MovraTools.json";
    QFile file(userSettingsPath);
    QString error;
    if (!InputFile::open(file, InputFile::textLimit, error))
        return;
    QByteArray bytes = file.readAll();
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    // Written as UTF-8 (writeUserSettings), so read as UTF-8: a name such as "Prüfung.project" comes
    // back as it went.
    ScriptLiteral literal(QString::fromUtf8(bytes));
    literal.stringValue("o.firmware", firmwarePath);
    QString font;
    if (literal.stringValue("o.font", font))
        textFont.fromString(font);
    literal.stringValue("o.path", defaultFolder);
    literal.stringValue("o.project", projectPath);
    // The Recent menu shows five names of each list; only the names the lists hold are read.
    for (int i = 0; i < 2; ++i)
        startRecent[i] = literal.strings(QString("o.recent[%1]").arg(i), 5);
}

QStringList MovraTools::recentPrograms() const {
    QStringList names;
    for (QAction* action : recentProgramActions)
        if (action->isVisible())
            names << action->text();
    return names;
}

QStringList MovraTools::recentProjects() const {
    QStringList names;
    for (QAction* action : recentProjectActions)
        if (action->isVisible())
            names << action->text();
    return names;
}

bool MovraTools::writeUserSettings() {
    // Written at exit, when no window is left to show a message in: a failure goes to the error
    // output, and the previous file stays as it was.
    QString error;
    const QString text = userSettingsText(firmwarePath, textFont.toString(), defaultFolder, projectPath,
                                          recentPrograms(), recentProjects());
    if (AtomicSave::write(userSettingsPath, text.toUtf8(), &error))
        return true;
    qWarning("%s", qPrintable(error));
    return false;
}

bool MovraTools::saveProjectFile(const QString& path, const QByteArray& text) {
    QString reason;
    if (AtomicSave::write(path, text, nullptr, AtomicSave::Mode::Keep, &reason))
        return true;
    QMessageBox::critical(this, "MovraTools", reason + "\n" + QDir::toNativeSeparators(path),
                          QMessageBox::Ok);
    return false;
}

bool MovraTools::isUpdateSite(const QString& site) {
    const QUrl url(site.trimmed(), QUrl::StrictMode);
    const QString host = url.host().toLower();
    if (!url.isValid() || host.isEmpty() || (url.scheme() != "http" && url.scheme() != "https"))
        return false;
    // Names reserved for documentation and tests never belong to a real site.
    for (const char* reserved : {"example", "example.com", "example.net", "example.org", "invalid", "test"})
        if (host == reserved || host.endsWith(QString(".") + reserved))
            return false;
    return true;
}

QString MovraTools::fetchUpdateNotice(const QString& site) {
    QNetworkAccessManager manager;
    QNetworkReply* reply =
        manager.get(QNetworkRequest(QUrl(site + "/MovraTools/" + MovraToolsVersion::program + ".html")));
    QElapsedTimer clock;
    clock.start();
    while (reply->error() == QNetworkReply::NoError && !reply->isFinished() && clock.elapsed() < 1000 &&
           reply->bytesAvailable() == 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QString notice;
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200) {
        QByteArray bytes = reply->readAll();
        const qsizetype zero = bytes.indexOf('\0');
        if (zero >= 0)
            bytes.truncate(zero);
        notice = QString::fromLatin1(bytes);
    }
    reply->abort();
    delete reply;
    return notice;
}

// ---- projects

QString MovraTools::projectText(bool full) {
    QString text = "{\n   MovraTools:\n   {\n";
    if (full) {
        const QString address = currentController
                                    ? fromController(currentController->connection()).section(',', 0, 0)
                                    : QString("OFFLINE");
        text += "      address: " + quoted(address) + ",\n";
        text += "      programs: [";
        for (QMdiSubWindow* window : mdiArea->subWindowList(QMdiArea::CreationOrder)) {
            auto* editor = qobject_cast<Editor*>(window->widget());
            if (editor && !editor->isUntitled)
                text += quoted(editor->curFile) + ", ";
        }
        text += "],\n";
        text += "      geometry: [";
        for (const char byte : saveGeometry())
            text += QString::number(static_cast<unsigned char>(byte)) + ",";
        text += "],\n";
    }
    text += "      state: [";
    for (const char byte : saveState(0))
        text += QString::number(static_cast<unsigned char>(byte)) + ",";
    text += "]\n   }";
    if (auto* scope = qobject_cast<Scope*>(scopeDock->widget()))
        text += ",\n\n" + scope->projectSection();
    if (auto* watch = qobject_cast<Watch*>(watchDock->widget()))
        text += ",\n\n" + watch->projectSection();
    text += "\n}\n";
    return text;
}

QString MovraTools::applyProject(const QString& text) {
    // One time limit for everything that reads this text, the tools built from it included.
    const ScriptLiteral::TimeLimit limit(projectReadLimitMs);
    ScriptLiteral literal(text);
    QString unread;
    if (literal.result.isError()) {
        unread = "\"" + literal.result.toString() + "\" on line " +
                 QString::number(literal.result.property("lineNumber").toInt());
        qDebug().noquote() << unread;
    }

    QString address;
    if (literal.stringValue("o.MovraTools.address", address)) {
        const QString companion = companionPath(projectPath);
        QSettings* settings = (!ignoreProjectSettings && QFileInfo::exists(companion))
                                  ? new QSettings(companion, QSettings::IniFormat)
                                  : new QSettings;
        autoConnect = settings->value("MovraTools/AutoConnect", true).toBool();
        delete settings;
        if (autoConnect) {
            connectSlot(address);
        } else {
            terminalWidget->initializeTerminal(true);
            terminalDock->show();
        }
    }
    updateWindowTitle();

    // Only the names the list holds: a bare length or entries that are no text open nothing.
    const QStringList programs = autoConnect ? literal.strings("o.MovraTools.programs") : QStringList();
    for (const QString& name : programs) {
        bool open = false;
        for (QMdiSubWindow* window : mdiArea->subWindowList(QMdiArea::CreationOrder)) {
            auto* editor = qobject_cast<Editor*>(window->widget());
            if (editor && editor->curFile == name)
                open = true;
        }
        if (!open)
            newProgramSlot(name);
    }
    buildTools(text);
    updateMenusSlot();
    return unread;
}

void MovraTools::buildTools(const QString& text) {
    // the engineer's step is kept from one Tuner to the next
    if (auto* old = qobject_cast<Tuner*>(tunerDock->widget()))
        tunerSteps = old->stepValues().value_or(tunerSteps);
    if (watchDock->widget()) {
        for (QDockWidget* dock : {watchDock, tunerDock, scopeDock}) {
            QWidget* tool = dock->widget();
            dock->setWidget(nullptr);
            delete tool;
        }
    }
    // The views ask the window for the controller each time, since connecting replaces it, and
    // go through the shell's file-dialog function and folder.
    ViewContext context;
    context.controller = [] { return currentController; };
    context.fileDialog = [](QWidget* parent, bool save, const QString& caption, const QString& start,
                            const QString& filter) {
        return fileDialog(parent, save, caption, start, filter);
    };
    context.folder = [] { return defaultFolder; };
    context.keepFolder = [](const QString& folder) { defaultFolder = folder; };

    auto* watch = new Watch(context, text, watchDock);
    connect(watch, &Watch::windowTitleUpdate, this, &MovraTools::UpdateWatchTitle);
    watchDock->setWidget(watch);
    connect(watchAction, &QAction::triggered, watch, qOverload<>(&QWidget::setFocus));

    auto* tuner = new Tuner(context, text, tunerDock);
    tuner->setStepValues(tunerSteps);
    connect(tuner, &Tuner::windowTitleUpdate, this, &MovraTools::UpdateTunerTitle);
    UpdateTunerTitle(QString());
    tunerDock->setWidget(tuner);
    connect(tunerAction, &QAction::triggered, tuner, qOverload<>(&QWidget::setFocus));

    auto* scope = new Scope(context, text, scopeDock);
    connect(watch, &Watch::sourceChanged, scope, &Scope::sourceChangedSlot);
    connect(scope, &Scope::windowTitleUpdate, this, &MovraTools::UpdateScopeTitle);
    scopeDock->setWidget(scope);
    connect(scopeAction, &QAction::triggered, scope, qOverload<>(&QWidget::setFocus));
}

void MovraTools::openProject(const QString& path) {
    if (projectPath != path) {
        saveProjectSlot();
        mdiArea->closeAllSubWindows();
        projectPath = path;
    }
    addRecent(projectPath);
    QFile file(projectPath);
    QString error;
    if (InputFile::open(file, InputFile::textLimit, error)) {
        const QString text = QTextStream(&file).readAll();
        file.close();
        const QString unread = applyProject(text);
        // An empty file is a new project; any other text that does not read is a damaged one,
        // which the next save would replace by what little was read: it is kept first, and told.
        if (!unread.isEmpty() && !text.trimmed().isEmpty())
            keepDamagedProject(unread);
    } else if (projectPath.endsWith("default.project")) {
        showMaximized();
        // The chooser asks for a controller only when the command line did not already open one.
        if (!currentController)
            connectSlot(QString());
        // A cancelled chooser applies nothing; the title still names the project.
        updateWindowTitle();
        updateMenusSlot();
        terminalDock->show();
    } else {
        QMessageBox::critical(this, "MovraTools", error + "\n" + QDir::toNativeSeparators(projectPath),
                              QMessageBox::Ok);
    }
    readProjectSettings();
}

void MovraTools::keepDamagedProject(const QString& unread) {
    QString why;
    const QString kept = KeepCopy(projectPath, &why);
    const QString where = kept.isEmpty() ? "It could not be kept (" + why +
                                               "): copy it now if you need it, before the project is saved."
                                         : "It was kept as " + QDir::toNativeSeparators(kept) + ".";
    QMessageBox::warning(
        this, "MovraTools",
        "The project " + QDir::toNativeSeparators(projectPath) + " is damaged: " + unread + ".\n" + where +
            "\nWhat could not be read starts from its defaults; saving the project writes a new "
            "file in its place.",
        QMessageBox::Ok);
}

void MovraTools::addRecent(const QString& fileName) {
    const bool project = fileName.endsWith(".project");
    QAction** actions = project ? recentProjectActions : recentProgramActions;
    QStringList names = project ? recentProjects() : recentPrograms();
    names.removeAll(fileName);
    names.prepend(fileName);
    for (int i = 0; i < 5; ++i) {
        actions[i]->setText(i < names.size() ? names.at(i) : QString());
        actions[i]->setVisible(i < names.size());
    }
}

void MovraTools::recentSlot() {
    auto* action = qobject_cast<QAction*>(sender());
    if (!action)
        return;
    const QString name = action->text();
    if (name.endsWith(".project")) {
        if (maybeSaveEditors() != QMessageBox::Yes)
            return;
        openProject(name);
    } else {
        openProgramFile(name);
    }
}

void MovraTools::saveProjectSlot() {
    for (QMdiSubWindow* window : mdiArea->subWindowList(QMdiArea::CreationOrder)) {
        auto* editor = qobject_cast<Editor*>(window->widget());
        if (!editor || !editor->isWindowModified())
            continue;
        const auto answer = editor->save();
        if (answer == QMessageBox::Cancel)
            return;
        if (answer == QMessageBox::Yes)
            addRecent(editor->curFile);
    }
    QSettings companion(companionPath(projectPath), QSettings::IniFormat);
    writeWindowSettings(&companion);
    // The old project stays until the new text is wholly on the disk; a failure is told.
    saveProjectFile(projectPath, projectText(true).toUtf8());
}

namespace {
QString withProjectExtension(QString name) {
    if (!name.endsWith(".project", Qt::CaseInsensitive))
        name += ".project";
    return name;
}
} // namespace

void MovraTools::saveAsProjectSlot() {
    if (maybeSaveEditors() != QMessageBox::Yes)
        return;
    const QString chosen = fileDialog(this, true, "Save Project As", projectPath, "*.project").name;
    if (chosen.isEmpty())
        return;
    const QString name = withProjectExtension(chosen);
    projectPath = name;
    addRecent(name);
    saveProjectSlot();
    updateWindowTitle();
}

void MovraTools::newProjectSlot() {
    if (maybeSaveEditors() != QMessageBox::Yes)
        return;
    const QString chosen = fileDialog(this, true, "New Project", projectPath, "*.project").name;
    if (chosen.isEmpty())
        return;
    const QString name = withProjectExtension(chosen);
    saveProjectFile(name, QByteArray());
    openProject(name);
}

void MovraTools::openProjectSlot() {
    if (maybeSaveEditors() != QMessageBox::Yes)
        return;
    const QString name = fileDialog(this, false, "Open Project", projectPath, "*.project").name;
    if (!name.isEmpty())
        openProject(name);
}

void MovraTools::revertProjectSlot() {
    if (maybeSaveEditors() != QMessageBox::Yes)
        return;
    const auto answer = QMessageBox::warning(
        this, "Revert to Saved Project?", "You will lose changes to " + QDir::toNativeSeparators(projectPath),
        QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel);
    if (answer == QMessageBox::Ok)
        openProject(projectPath);
}

// ---- program editors

void MovraTools::newProgramSlot(QString file) {
    auto* editor = new Editor;
    editor->setFont(textFont);
    if (file.isEmpty()) {
        editor->setUntitledName();
    } else if (!editor->loadFile(file)) {
        delete editor;
        return;
    }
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
    defaultFolder = QFileInfo(name).absolutePath();
    openProgramFile(name);
}

void MovraTools::openProgramFile(const QString& file) {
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
    editor->saveAs();
    updateMenusSlot();
    addRecent(editor->curFile);
}

void MovraTools::revertProgramSlot() {
    Editor* editor = activeEditor();
    if (!editor)
        return;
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

// ---- transfers

void MovraTools::controllerError(const QString& text) const {
    terminalWidget->processMVTMessage(text, 1);
}

void MovraTools::uploadSlot() {
    if (!currentController)
        return;
    newProgramSlot(QString());
    Editor* editor = activeEditor();
    if (!editor)
        return;
    const std::optional<QString> error = attempt([&] {
        const QString listing = fromController(currentController->programUpload());
        editor->textEdit->setPlainText(listing);
        editor->textEdit->document()->setModified(true);
    });
    if (error)
        return controllerError(*error);
    terminalWidget->processMVTMessage("Uploaded program to " + QDir::toNativeSeparators(editor->curFile), 0);
}

void MovraTools::downloadSlot() {
    Editor* editor = activeEditor();
    if (!currentController || !editor)
        return;
    const std::optional<QString> error =
        attempt([&] { currentController->programDownload(toController(editor->textEdit->toPlainText())); });
    if (error)
        return controllerError(*error);
    terminalWidget->processMVTMessage("Downloaded program from " + QDir::toNativeSeparators(editor->curFile),
                                      0);
}

void MovraTools::executeSlot() {
    Editor* editor = activeEditor();
    if (!currentController || !editor)
        return;
    std::optional<QString> error =
        attempt([&] { currentController->programDownload(toController(editor->textEdit->toPlainText())); });
    if (error) {
        controllerError(*error);
        if (!movraerr::isWarning(toController(*error)))
            return;
    }
    error = attempt([&] { currentController->command("XQ", "\r", ":", true); });
    if (error)
        return controllerError(*error);
    terminalWidget->processMVTMessage("Executed program from " + QDir::toNativeSeparators(editor->curFile),
                                      0);
}

void MovraTools::uploadArraysSlot() {
    if (!currentController)
        return;
    QString name = fileDialog(this, true, "Upload Arrays", defaultFolder, "*.csv").name;
    if (name.isEmpty())
        return;
    if (!name.endsWith(".csv", Qt::CaseInsensitive))
        name += ".csv";
    defaultFolder = QFileInfo(name).absolutePath();
    const std::optional<QString> error =
        attempt([&] { currentController->arrayUploadFile(toController(name), ""); });
    if (error)
        return controllerError(*error);
    terminalWidget->processMVTMessage("Uploaded arrays to " + QDir::toNativeSeparators(name), 0);
}

void MovraTools::downloadArraysSlot() {
    if (!currentController)
        return;
    const QString name = fileDialog(this, false, "Download Arrays", defaultFolder, "*.csv").name;
    if (name.isEmpty())
        return;
    defaultFolder = QFileInfo(name).absolutePath();
    const std::optional<QString> error =
        attempt([&] { currentController->arrayDownloadFile(toController(name)); });
    if (error)
        return controllerError(*error);
    terminalWidget->processMVTMessage("Downloaded arrays from " + QDir::toNativeSeparators(name) + "\n", 0);
}

void MovraTools::downloadFirmwareSlot() {
    if (!currentController)
        return;
    const QString name = fileDialog(this, false, "Download Firmware", firmwarePath, "*.hex").name;
    if (name.isEmpty())
        return;
    firmwarePath = name;
    const QString shortText = projectText(false);
    setEnabled(false);
    for (QDockWidget* dock : {terminalDock, watchDock, tunerDock, scopeDock, findDock})
        dock->hide();
    const std::optional<QString> error = attempt([&] {
        currentController->firmwareDownloadFile(toController(name));
        terminalWidget->processMVTMessage("Downloaded firmware from " + QDir::toNativeSeparators(name), 0);
        terminalWidget->processMVTInput("^R^V");
    });
    if (error)
        controllerError(*error);
    applyProject(shortText);
    terminalWidget->initializeTerminal(true);
    setEnabled(true);
    terminalDock->show();
}
