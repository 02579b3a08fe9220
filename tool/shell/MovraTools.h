// The main window of MovraTools: an MDI area of program editors, five docks, the menus, the tool
// bar and the status bar, and the one open controller (currentController).
#pragma once

#include <QFont>
#include <QMainWindow>
#include <QMessageBox>
#include <QString>

class QAction;
class QActionGroup;
class QDockWidget;
class QMdiArea;
class QMenu;
class QSettings;
class TerminalWidget;

class MovraTools : public QMainWindow {
    Q_OBJECT
public:
    explicit MovraTools(const QString& arguments, QWidget* parent = nullptr);
    ~MovraTools() override;

    QMessageBox::StandardButton maybeSaveEditors();
    QWidget* activeEditor() const;
    void readProjectSettings();

    // Title of the Scope dock for the controller in use.
    static QString scopeDockTitle(bool connected, const QString& connectionText);
    // Path of a project's companion settings file.
    static QString companionPath(const QString& projectPath);
    // Takes the BOOTP port switches out of the argument string and returns what is left.
    static QString takeBootpPorts(const QString& arguments, int& serverPort, int& clientPort);

    TerminalWidget* terminal() const { return terminalWidget; }
    QMdiArea* editorArea() const { return mdiArea; }
    int bootpServer() const { return bootpServerPort; }
    int bootpClient() const { return bootpClientPort; }
    QString project() const { return projectPath; }

public slots:
    void UpdateWatchTitle(QString info);
    void UpdateScopeTitle(QString info);

private slots:
    void fontSlot(bool dialog);
    void fontSlot() { fontSlot(true); }
    void connectSlot(QString address);
    void connectSlot() { connectSlot(QString()); }
    void offlineSlot();
    void refreshSlot();
    void localHelpSlot();
    void aboutSlot();
    void feedbackSlot();
    void supportSlot();
    void websiteSlot();
    void updateMenusSlot();
    void exportIniSettingsSlot(QSettings* targetSettings);
    void exportIniSettingsSlot() { exportIniSettingsSlot(nullptr); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void createDocks();
    void createMenus();
    void createToolBar();
    void handleArguments(const QString& arguments);
    void updateWindowTitle();
    QAction* makeAction(const QString& member, const QString& icon, const QString& text,
                        const QKeySequence& shortcut, const QString& tip);

    QMdiArea* mdiArea = nullptr;
    QMenu* windowMenu = nullptr;
    QActionGroup* windowActionGroup = nullptr;
    QDockWidget* terminalDock = nullptr;
    QDockWidget* watchDock = nullptr;
    QDockWidget* tunerDock = nullptr;
    QDockWidget* scopeDock = nullptr;
    QDockWidget* findDock = nullptr;
    TerminalWidget* terminalWidget = nullptr;
    QString projectPath;
    QString firmwarePath;
    QFont textFont{"Terminal", 10};
    int bootpServerPort = 67;
    int bootpClientPort = 68;
    QString userSettingsPath;
    bool autoConnect = true;
    bool showUpdates = true;
    bool ignoreProjectSettings = false;

    QAction* closeAction = nullptr;
    QAction* closeAllAction = nullptr;
    QAction* tileAction = nullptr;
    QAction* cascadeAction = nullptr;
    QAction* nextAction = nullptr;
    QAction* previousAction = nullptr;
    QAction* windowSeparatorAction = nullptr;
};
