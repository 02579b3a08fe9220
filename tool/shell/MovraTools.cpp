#include "MovraTools.h"

#include "Globals.h"
#include "Movra.h"
#include "TerminalWidget.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QFontDialog>
#include <QIcon>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QToolBar>
#include <QUrl>
#include <QUrlQuery>

#include <exception>

namespace {
const std::string cancelledText =
    "5000 OPEN ERROR.  User cancelled connection from dialog in Movra::Movra()\n";
const std::string offlineText = "5001 OPEN ERROR.  OFFLINE specified to Movra::Movra()\n";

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

    {
        QSettings settings;
        showUpdates = settings.value("MovraTools/ShowUpdates", true).toBool();
        ignoreProjectSettings = settings.value("MovraTools/IgnoreProjectSettings", false).toBool();
    }
    projectPath = iniFolder() + "/default.project";
    userSettingsPath = iniFolder() + "/MovraTools.json";

    mdiArea = new QMdiArea;
    connect(mdiArea, &QMdiArea::subWindowActivated, this, &MovraTools::updateMenusSlot);
    setCentralWidget(mdiArea);

    createDocks();
    createMenus();
    createToolBar();
    setWindowIcon(QIcon(":/images/gear.png"));
    statusBar();

    setVisible(true);
    handleArguments(arguments);
    // Opening a project shows the terminal; without projects in this build it is shown here, and a
    // saved dock layout still has the last word.
    terminalDock->show();
    readProjectSettings();
    updateWindowTitle();
    updateMenusSlot();

    fontSlot(false);
    terminalWidget->initializeTerminal(true);
    terminalWidget->clear();
}

MovraTools::~MovraTools() {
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
    terminalDock->setWidget(terminalWidget);
    connect(terminalDock, &QDockWidget::dockLocationChanged, terminalWidget,
            &TerminalWidget::processDockLocationChanged);
    terminalDock->hide();

    watchDock = makeDock("Watch", "Watch", Qt::LeftDockWidgetArea);
    watchDock->hide();
    tunerDock = makeDock("Tuner", "Tuner", Qt::TopDockWidgetArea);
    tunerDock->hide();
    scopeDock = makeDock("Scope", "Scope", Qt::BottomDockWidgetArea);
    scopeDock->hide();
    findDock = makeDock("Find/Replace", "Find", Qt::RightDockWidgetArea);
    findDock->hide();
}

QAction* MovraTools::makeAction(const QString& member, const QString& icon, const QString& text,
                                const QKeySequence& shortcut, const QString& tip) {
    auto* action =
        icon.isEmpty() ? new QAction(text, this) : new QAction(QIcon(":/images/" + icon), text, this);
    // Named after its member, so that the window's state and tests can find it.
    action->setObjectName(member);
    if (!shortcut.isEmpty())
        action->setShortcut(shortcut);
    action->setStatusTip(tip);
    return action;
}

void MovraTools::createMenus() {
    QMenu* fileMenu = menuBar()->addMenu("&File");
    QAction* exitAction =
        makeAction("exitAction", "x.png", "E&xit", QKeySequence("Alt+F4"), "Exit MovraTools");
    connect(exitAction, &QAction::triggered, this, &QWidget::close);
    fileMenu->addAction(exitAction);

    QMenu* editMenu = menuBar()->addMenu("&Edit");
    QAction* fontAction = makeAction("fontAction", "font.png", "Font...", {}, "Set the Terminal/Editor font");
    connect(fontAction, &QAction::triggered, this, qOverload<>(&MovraTools::fontSlot));
    editMenu->addAction(fontAction);

    windowMenu = menuBar()->addMenu("&Window");
    closeAction = makeAction("closeAction", "x.png", "Cl&ose", {}, "Close the active program editor");
    connect(closeAction, &QAction::triggered, mdiArea, &QMdiArea::closeActiveSubWindow);
    closeAllAction = makeAction("closeAllAction", "x.png", "Close &All", {}, "Close all program editors");
    connect(closeAllAction, &QAction::triggered, mdiArea, &QMdiArea::closeAllSubWindows);
    tileAction = makeAction("tileAction", "tile.png", "&Tile", {}, "Tile the program editors");
    connect(tileAction, &QAction::triggered, mdiArea, &QMdiArea::tileSubWindows);
    cascadeAction = makeAction("cascadeAction", "cascade.png", "&Cascade", {}, "Cascade the program editors");
    connect(cascadeAction, &QAction::triggered, mdiArea, &QMdiArea::cascadeSubWindows);
    nextAction = makeAction("nextAction", "next.png", "Ne&xt", QKeySequence::NextChild,
                            "Move the focus to the next program editor");
    connect(nextAction, &QAction::triggered, mdiArea, &QMdiArea::activateNextSubWindow);
    previousAction = makeAction("previousAction", "previous.png", "Pre&vious", QKeySequence::PreviousChild,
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

    QMenu* controllerMenu = menuBar()->addMenu("&Controller");
    QAction* connectAction = makeAction("connectAction", "connect.png", "&Connect...", QKeySequence("Ctrl++"),
                                        "Connect to a different controller");
    connect(connectAction, &QAction::triggered, this, qOverload<>(&MovraTools::connectSlot));
    QAction* offlineAction =
        makeAction("offlineAction", "x.png", "&Offline", QKeySequence("Ctrl+-"), "Disconnect controller");
    connect(offlineAction, &QAction::triggered, this, &MovraTools::offlineSlot);
    QAction* refreshAction = makeAction("refreshAction", "reload.png", "Refresh", QKeySequence("F5"),
                                        "Refresh controller connection");
    connect(refreshAction, &QAction::triggered, this, &MovraTools::refreshSlot);
    controllerMenu->addAction(connectAction);
    controllerMenu->addAction(offlineAction);
    controllerMenu->addAction(refreshAction);

    QMenu* toolsMenu = menuBar()->addMenu("&Tools");
    QAction* terminalAction = makeAction("terminalAction", "terminal.png", "&Terminal",
                                         QKeySequence("Ctrl+Alt+T"), "Show the Terminal tool");
    connect(terminalAction, &QAction::triggered, this, [this] {
        terminalDock->show();
        terminalWidget->setFocus();
    });
    toolsMenu->addAction(terminalAction);

    QMenu* helpMenu = menuBar()->addMenu("&Help");
    QAction* contentsAction =
        makeAction("contentsAction", "about.png", "&Contents", QKeySequence("F1"), "Browse the documentaion");
    connect(contentsAction, &QAction::triggered, this, &MovraTools::localHelpSlot);
    QAction* aboutAction =
        makeAction("aboutAction", {}, "&About...", {}, "Show version and contact information");
    connect(aboutAction, &QAction::triggered, this, &MovraTools::aboutSlot);
    QAction* feedbackAction =
        makeAction("feedbackAction", {}, "&Feedback...", {}, "Submit suggestions or bug reports");
    connect(feedbackAction, &QAction::triggered, this, &MovraTools::feedbackSlot);
    QAction* supportAction = makeAction("supportAction", {}, "&Support...", {}, "Send a support email");
    connect(supportAction, &QAction::triggered, this, &MovraTools::supportSlot);
    QAction* websiteAction = makeAction("websiteAction", {}, "&Website...", {}, "Visit Movra's website");
    connect(websiteAction, &QAction::triggered, this, &MovraTools::websiteSlot);
    helpMenu->addAction(contentsAction);
    helpMenu->addAction(aboutAction);
    helpMenu->addSeparator();
    helpMenu->addAction(feedbackAction);
    helpMenu->addAction(supportAction);
    helpMenu->addAction(websiteAction);
}

void MovraTools::createToolBar() {
    QToolBar* toolBar = addToolBar("Toolbar");
    toolBar->setObjectName("Toolbar");
    toolBar->addAction(findChild<QAction*>("connectAction"));
    toolBar->addAction(findChild<QAction*>("offlineAction"));
    toolBar->addAction(findChild<QAction*>("refreshAction"));
    toolBar->addSeparator();
    toolBar->addAction(findChild<QAction*>("terminalAction"));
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
        // Program files open in the editor, which this build does not have yet.
        return;
    }
    if (rest.endsWith(".project", Qt::CaseInsensitive)) {
        projectPath = QString(rest).replace('\\', '/');
        return;
    }
    if (!rest.isEmpty())
        connectSlot(rest);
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

void MovraTools::exportIniSettingsSlot(QSettings* targetSettings) {
    QSettings* settings = targetSettings ? targetSettings : new QSettings;
    settings->setValue("MovraTools/ShowUpdates", showUpdates);
    settings->sync();
    delete settings;
}

void MovraTools::updateWindowTitle() {
    setWindowTitle("MovraTools {" + QFileInfo(projectPath).fileName() + "}, " + controllerText());
}

QWidget* MovraTools::activeEditor() const {
    QMdiSubWindow* window = mdiArea->activeSubWindow();
    return window ? window->widget() : nullptr;
}

QString MovraTools::scopeDockTitle(bool connected, const QString& connectionText) {
    if (connected && connectionText.contains("COM", Qt::CaseSensitive))
        return "Scope (Ethernet is recommended for increased performance)";
    return "Scope";
}

void MovraTools::updateMenusSlot() {
    const bool hasEditor = activeEditor() != nullptr;
    for (QAction* action :
         {closeAction, closeAllAction, tileAction, cascadeAction, nextAction, previousAction})
        action->setEnabled(hasEditor);
    windowSeparatorAction->setVisible(hasEditor);
    scopeDock->setWindowTitle(scopeDockTitle(currentController != nullptr, controllerText()));
}

void MovraTools::UpdateWatchTitle(QString info) {
    if (watchDock)
        watchDock->setWindowTitle(info.isEmpty() ? QString("Watch") : "Watch - " + info);
}

void MovraTools::UpdateScopeTitle(QString info) {
    if (scopeDock)
        scopeDock->setWindowTitle(info.isEmpty() ? QString("Scope") : "Scope - " + info);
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
    try {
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
            if (e != offlineText)
                throw;
            statusBar()->clearMessage();
        }

        const bool scopeShown = scopeDock->isVisible();
        scopeDock->hide();
        terminalWidget->stopInterrupts();
        delete currentController;
        currentController = fresh;
        if (scopeShown)
            scopeDock->show();
        if (terminalWidget->isVisible())
            terminalWidget->startInterrupts();
        updateWindowTitle();
        updateMenusSlot();
        if (newText != oldText)
            terminalWidget->initializeTerminal(true);
    } catch (const ErrorMessage& e) {
        if (e != cancelledText)
            terminalWidget->processMVTMessage(fromController(e), 1);
    } catch (const QString& e) {
        terminalWidget->processMVTMessage(e, 1);
    } catch (const std::exception& e) {
        terminalWidget->processMVTMessage(QString::fromLocal8Bit(e.what()), 1);
    }
}

void MovraTools::offlineSlot() {
    if (!currentController)
        return;
    try {
        const bool scopeShown = scopeDock->isVisible();
        scopeDock->hide();
        terminalWidget->stopInterrupts();
        delete currentController;
        currentController = nullptr;
        if (scopeShown)
            scopeDock->show();
        if (terminalWidget->isVisible())
            terminalWidget->startInterrupts();
        updateWindowTitle();
        updateMenusSlot();
        terminalWidget->initializeTerminal(true);
    } catch (...) {
        // Going offline reports nothing; what is left is dropped with the controller.
    }
}

void MovraTools::refreshSlot() {
    if (!currentController)
        return;
    const QString address = fromController(currentController->connection()).section(',', 0, 0).trimmed();
    offlineSlot();
    connectSlot(address);
}

void MovraTools::localHelpSlot() {
    const QString appFolder = QCoreApplication::applicationDirPath();
    const QDir docFolder(appFolder + "/../doc");
    const QString index =
        docFolder.exists() ? docFolder.absoluteFilePath("index.html") : appFolder + "/index.html";
    QDesktopServices::openUrl(QUrl::fromLocalFile(index));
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
    exportIniSettingsSlot();
    event->accept();
}
