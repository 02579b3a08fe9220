// The main window of MovraTools: an MDI area of program editors, five docks, the menus, the tool
// bar and the status bar, and the one open controller (currentController). MovraTools.cpp holds the
// window and its menus; MovraToolsSettings.cpp, MovraToolsProject.cpp, MovraToolsConnect.cpp,
// MovraToolsEditors.cpp and MovraToolsTransfers.cpp one concern each.
#pragma once

#include "platform/TextCode.h"
#include "tool/views/Tuner.h"

#include <QFont>
#include <QMainWindow>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <memory>

class QAction;
class QActionGroup;
class QDockWidget;
class QMdiArea;
class QMenu;
class SettingsFile;
class FindDialog;
class TerminalWidget;
class Editor;

class MovraTools : public QMainWindow {
    Q_OBJECT
public:
    explicit MovraTools(const QString& arguments, QWidget* parent = nullptr);
    ~MovraTools() override;

    QMessageBox::StandardButton maybeSaveEditors();
    // Ends the program as closing the window does, without the questions it cannot ask then
    // (SIGTERM, SIGHUP, the session's end): edited programs with a file are saved, an untitled one
    // is kept as a new file in the program folder, the project and the settings are saved, and a
    // message box or dialog open now or opening meanwhile is closed (its text goes to the error
    // output). During a firmware download the window closes once the download is through.
    void closeWithoutQuestions();
    bool endsWithoutQuestions() const { return withoutQuestions; }
    // From now on (as long as owner lives, the application when none is given), a message box or
    // dialog that opens is closed at once (its text goes to the error output), and those open now
    // are closed.
    static void declineQuestions(QObject* owner = nullptr);
    Editor* activeEditor() const;
    void readProjectSettings();

    // Title of the Scope dock for the controller in use: over a slow link (Movra::slowLink, a
    // serial line) it recommends Ethernet.
    static QString scopeDockTitle(bool slowLink);
    // Path of a project's companion settings file.
    static QString companionPath(const QString& projectPath);
    // Takes the BOOTP port switches out of the argument string and returns what is left.
    static QString takeBootpPorts(const QString& arguments, int& serverPort, int& clientPort);

    // The per-user settings file's text for the given values.
    static QString userSettingsText(const QString& firmware, const QString& font, const QString& path,
                                    const QString& project, const QStringList& programs,
                                    const QStringList& projects);
    // The update notice of the maker's site for this version: what a 200 reply holds within about a
    // second, or empty.
    static QString fetchUpdateNotice(const QString& site);
    // Whether a setting names a site to ask for the notice: an http or https address of a host
    // that is no reserved example or test name.
    static bool isUpdateSite(const QString& site);

    QString projectText(bool full);
    // Gives the reason the text did not read as a project ("" when it did), as the debug output shows it.
    QString applyProject(const QString& text);
    void openProject(const QString& path);
    void addRecent(const QString& fileName);
    void openProgramFile(const QString& file);
    void writeWindowSettings(SettingsFile* settings);
    void readUserSettings();
    // Saves the per-user settings file; false (told on the error output) when it cannot.
    bool writeUserSettings();
    // Saves a project's text atomically; a failure is told in a critical message box.
    bool saveProjectFile(const QString& path, const QByteArray& text);
    // Saves the editors, the companion settings and the project file; true when the project file
    // was written (false: an editor save cancelled, or the file refused, which is told).
    bool saveProject();
    QStringList recentPrograms() const;
    QStringList recentProjects() const;

    TerminalWidget* terminal() const { return terminalWidget; }
    FindDialog* finder() const { return findDialog; }
    QMdiArea* editorArea() const { return mdiArea; }
    int bootpServer() const { return bootpServerPort; }
    int bootpClient() const { return bootpClientPort; }
    QString project() const { return projectPath; }
    QString firmware() const { return firmwarePath; }
    QFont font() const { return textFont; }
    bool autoConnects() const { return autoConnect; }

public slots:
    void UpdateWatchTitle(QString info);
    void UpdateScopeTitle(QString info);
    void UpdateTunerTitle(QString info);

private slots:
    void newProgramSlot(QString file);
    void newProgramSlot() { newProgramSlot(QString()); }
    void openProgramSlot();
    void saveProgramSlot();
    void saveAsProgramSlot();
    void revertProgramSlot();
    void recentSlot();
    void newProjectSlot();
    void openProjectSlot();
    void saveProjectSlot();
    void saveAsProjectSlot();
    void revertProjectSlot();
    void printSlot();
    void uploadSlot();
    void downloadSlot();
    void executeSlot();
    void cutSlot();
    void copySlot();
    void pasteSlot();
    void fontSlot(bool dialog);
    void fontSlot() { fontSlot(true); }
    void connectSlot(QString address);
    void connectSlot() { connectSlot(QString()); }
    void offlineSlot();
    void refreshSlot();
    void uploadArraysSlot();
    void downloadArraysSlot();
    void downloadFirmwareSlot();
    void localHelpSlot();
    void aboutSlot();
    void feedbackSlot();
    void supportSlot();
    void websiteSlot();
    void updateMenusSlot();
    void importIniSettingsSlot();
    void exportIniSettingsSlot(SettingsFile* targetSettings);
    void exportIniSettingsSlot() { exportIniSettingsSlot(nullptr); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void createDocks();
    void createMenus();
    void createFileMenu();
    void createEditMenu();
    void createWindowMenu();
    void createControllerMenu();
    void createToolsMenu();
    void createHelpMenu();
    QAction* addMenuAction(QMenu* menu, const char* member, const QString& icon, const QString& text,
                           const QKeySequence& shortcut, const QString& tip, void (MovraTools::*slot)());
    void createToolBar();
    void handleArguments(const QString& arguments);
    // Connects to an address; document names what holds it when the engineer did not type it (a
    // project), so that a debug trail it names is not started.
    void connectTo(const QString& address, const QString& document);
    // Keeps a copy of the current project file that did not read, and tells the engineer in a box.
    void keepDamagedProject(const QString& unread);
    // A project file that exists but cannot be read (no right to read it, too large): moved aside
    // to a "~" name so that the save at the end cannot write over it, or, when that fails, kept
    // from every save of this session; the engineer is told. Gives the text told.
    QString keepUnreadableProject(const QString& error);
    void updateWindowTitle();
    // Whether the folder a project is to be saved in is there; when not, says so in a box.
    bool folderExists(const QString& file);
    // The settings files that could not be read or written, told in one box and forgotten.
    void tellSettingsProblems();
    // The settings of a project: its companion file when it has one and IgnoreProjectSettings is
    // off, otherwise the application's; a companion that cannot be read is told, and the
    // application's serve.
    std::unique_ptr<SettingsFile> projectSettings();
    // The open controller's connection text, or "OFFLINE".
    static QString controllerText();
    // Rebuilds the Watch, Tuner and Scope in their docks from a project text.
    void buildTools(const QString& text);
    void controllerError(const QString& text) const;
    // The active editor's program in the controller's bytes; false (told in the terminal) when it
    // holds a character the controller cannot hold.
    bool programBytes(Editor* editor, std::string& bytes);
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
    FindDialog* findDialog = nullptr;
    QString projectPath;
    // How the project file's lines were written (code and line end): they are written back so.
    TextCode::Lines projectLines;
    // A project file that could not be read nor moved aside: never written over.
    QString unsavedProject;
    // The Tuner's step amplitude and time, kept for the Tuner the next project application builds.
    Tuner::StepValues tunerSteps;
    QString firmwarePath;
    QFont textFont{"Terminal", 10};
    int bootpServerPort = 67;
    int bootpClientPort = 68;
    QString userSettingsPath;
    TextCode::Lines userSettingsLines; // as projectLines, for the per-user settings file
    bool autoConnect = true;
    bool showUpdates = true;
    bool ignoreProjectSettings = false;
    // Why settings files could not be read or written, to tell at start and at exit.
    QStringList settingsProblems;
    // A firmware download is under way (on its worker): the window stays open until it is through.
    bool downloadingFirmware = false;
    // The program ends without questions (closeWithoutQuestions).
    bool withoutQuestions = false;
    // An untitled edited program, kept at an end without questions; false (told on the error
    // output) when it could not be.
    bool keepUntitledProgram(Editor* editor);

    QAction* recentProgramActions[5] = {};
    QAction* recentProjectActions[5] = {};
    QAction* saveProgramAction = nullptr;
    QAction* saveAsProgramAction = nullptr;
    QAction* revertProgramAction = nullptr;
    QAction* uploadAction = nullptr;
    QAction* downloadAction = nullptr;
    QAction* executeAction = nullptr;
    QAction* printAction = nullptr;
    QAction* cutAction = nullptr;
    QAction* copyAction = nullptr;
    QAction* pasteAction = nullptr;
    QAction* findAgainAction = nullptr;
    QAction* uploadArraysAction = nullptr;
    QAction* downloadArraysAction = nullptr;
    QAction* downloadFirmwareAction = nullptr;
    QAction* watchAction = nullptr;
    QAction* tunerAction = nullptr;
    QAction* scopeAction = nullptr;
    QStringList startRecent[2];
    QAction* closeAction = nullptr;
    QAction* closeAllAction = nullptr;
    QAction* tileAction = nullptr;
    QAction* cascadeAction = nullptr;
    QAction* nextAction = nullptr;
    QAction* previousAction = nullptr;
    QAction* windowSeparatorAction = nullptr;
};
