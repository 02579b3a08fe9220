/*
 * Drives the shell's main window as a user or the system would: a window is built from a
 * command-line text, its slots and actions are reached by object name through Qt's meta-object
 * system, and titles, enabled states, files and message boxes are read back. Static helpers of the
 * window are checked without building one. Connections are judged through the global
 * currentController and a simulated controller, so that pointer, like defaultFolder and the
 * desktop's URL handlers, is shared between tests. A MessageBoxCloser has to exist before the step
 * that may open a modal box, because the box's own event loop would otherwise wait for a person.
 */
#include "tool/shell/MovraTools.h"
#include "platform/SettingsFile.h"
#include "platform/testing/MessageBoxCloser.h"
#include "tool/shell/Editor.h"
#include "tool/shell/FindDialog.h"
#include "tool/shell/Globals.h"
#include "tool/shell/ReverseCaseTextEdit.h"
#include "tool/shell/terminal/TerminalView.h"
#include "tool/shell/terminal/TerminalWidget.h"
#include "tool/shell/tests/support/SimController.h"

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QHeaderView>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScopeGuard>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QUrlQuery>

#include <gtest/gtest.h>

// A program editor as far as closing the window asks it.
class StubEditor : public QTextEdit {
    Q_OBJECT
    Q_PROPERTY(bool isUntitled MEMBER untitled)
public:
    // The answer is fixed at construction, so a test decides beforehand how this editor reacts to
    // closing. The untitled flag is true unless told otherwise and is readable as the Qt property
    // isUntitled, so it can be asked for without knowing the class.
    explicit StubEditor(QMessageBox::StandardButton answer, bool untitled = true)
        : answer(answer), untitled(untitled) {}
    // Invokable, so it can be called by name on any widget in the MDI area. It opens no box: it
    // counts the call and hands back the prepared answer.
    Q_INVOKABLE QMessageBox::StandardButton maybeSave() {
        ++asked;
        return answer;
    }
    QMessageBox::StandardButton answer;
    bool untitled;
    // Stays 0 when closing stops before this editor's turn, which is how a test sees that the
    // window gave up early.
    int asked = 0;
};

// Takes the links the Help menu hands to the desktop.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Qt keeps one handler per scheme for the whole process and calls it by method name, which is
    // why open is a slot. While this object lives, a link of these four schemes lands in opened
    // and no browser or mail program starts.
    UrlCatcher() {
        for (const char* scheme : {"file", "https", "http", "mailto"})
            QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    // The handlers outlast a test unless they are taken back, so this list has to name the same
    // schemes as the constructor's.
    ~UrlCatcher() override {
        for (const char* scheme : {"file", "https", "http", "mailto"})
            QDesktopServices::unsetUrlHandler(scheme);
    }
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

namespace {

// A missing action counts as disabled, so a misspelled name shows up only where the entry is
// expected to be enabled.
bool enabled(MovraTools& window, const char* name) {
    QAction* action = window.findChild<QAction*>(name);
    return action && action->isEnabled();
}

TEST(MovraToolsTest, EntriesFollowTheActiveEditorAndItsSelection) {
    // An empty command line gives a window without a program editor, the state the first round of
    // checks needs.
    MovraTools window("");
    const char* editorEntries[] = {"closeAction",         "closeAllAction",  "tileAction",
                                   "cascadeAction",       "nextAction",      "previousAction",
                                   "pasteAction",         "findAgainAction", "saveProgramAction",
                                   "saveAsProgramAction", "printAction"};
    // Kept apart from editorEntries because an open editor is not enough for these: they depend on
    // its file, the connection or a selection as well.
    const char* otherEntries[] = {"revertProgramAction", "downloadAction", "executeAction", "cutAction",
                                  "copyAction"};
    for (const char* name : editorEntries)
        EXPECT_FALSE(enabled(window, name)) << name;
    for (const char* name : otherEntries)
        EXPECT_FALSE(enabled(window, name)) << name;
    EXPECT_FALSE(window.findChild<QAction*>("windowSeparatorAction")->isVisible());
    EXPECT_FALSE(window.finder()->isEnabled());
    for (const char* name :
         {"connectAction", "offlineAction", "refreshAction", "terminalAction", "fontAction", "findAction"})
        EXPECT_TRUE(enabled(window, name)) << name;

    QMetaObject::invokeMethod(&window, "newProgramSlot");
    Editor* editor = window.activeEditor();
    ASSERT_NE(editor, nullptr);
    for (const char* name : editorEntries)
        EXPECT_TRUE(enabled(window, name)) << name;
    // Untitled and offline: no revert, no transfer; no selection: no cut or copy.
    for (const char* name : otherEntries)
        EXPECT_FALSE(enabled(window, name)) << name;
    EXPECT_TRUE(window.findChild<QAction*>("windowSeparatorAction")->isVisible());
    EXPECT_TRUE(window.finder()->isEnabled());
    // The find dialog works on the text of the active editor, so its target has to move along with
    // the activation and not merely be non-null.
    EXPECT_EQ(window.finder()->target, editor->textEdit);
    EXPECT_TRUE(editor->windowMenuAction->isChecked());

    // Text comes first, since selecting all of an empty document selects nothing and cut and copy
    // would stay disabled.
    editor->textEdit->setPlainText("SH");
    editor->textEdit->selectAll();
    EXPECT_TRUE(enabled(window, "cutAction"));
    EXPECT_TRUE(enabled(window, "copyAction"));

    // Set up before the editors close, so that a question about the changed text gets its answer
    // without a person.
    MessageBoxCloser boxes(QMessageBox::No);
    window.editorArea()->closeAllSubWindows();
    // Lets the events that closing has posted run before the entries are read again.
    QCoreApplication::processEvents();
    for (const char* name : editorEntries)
        EXPECT_FALSE(enabled(window, name)) << name;
}

// Each entry with an image shows its own, drawn at the tool bar's size (which also needs Qt's SVG
// plugins). Entries without an image: Recent, and Help's About,
// Feedback, Support and Website.
TEST(MovraToolsTest, EachEntryShowsAnIconOfItsOwn) {
    MovraTools window("");
    // Renders the icon at 22x22 and returns its raw pixels, so two icons are equal here when they
    // look equal, whatever file or theme they come from.
    auto bytesOf = [](const QIcon& icon) {
        const QImage image = icon.pixmap(QSize(22, 22)).toImage();
        return QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
    };
    // Returns how many actions were really compared, so that the caller can pin the count: a
    // filter that skipped everything would otherwise pass without checking anything.
    auto checkDistinct = [&](const QList<QAction*>& actions, const QStringList& without) {
        QMap<QByteArray, QString> shownBy;
        int checked = 0;
        for (QAction* action : actions) {
            // An action without an object name goes by its visible text, and one with neither is
            // skipped below.
            const QString name = action->objectName().isEmpty() ? action->text() : action->objectName();
            if (action->isSeparator() || name.isEmpty() || name.startsWith("recent") ||
                without.contains(name))
                continue;
            ++checked;
            EXPECT_FALSE(action->icon().isNull()) << name.toStdString();
            const QByteArray drawn = bytesOf(action->icon());
            EXPECT_FALSE(drawn.isEmpty()) << name.toStdString();
            EXPECT_FALSE(shownBy.contains(drawn))
                << name.toStdString() << " looks like " << shownBy.value(drawn).toStdString();
            // The picture is the key and the name the value, so a later action with the same
            // pixels can report which earlier one it resembles.
            shownBy.insert(drawn, name);
        }
        return checked;
    };
    QList<QAction*> entries;
    // Direct children only: actions owned by nested widgets, such as a menu's own, are not entries
    // of the window.
    for (QAction* action : window.findChildren<QAction*>(QString(), Qt::FindDirectChildrenOnly))
        if (action->objectName().endsWith("Action"))
            entries << action;
    // The four names are skipped before counting, so 38 is the number of entries that must carry
    // an image. Adding or removing such an entry means changing this number.
    EXPECT_EQ(checkDistinct(entries, {"aboutAction", "feedbackAction", "supportAction", "websiteAction"}),
              38);
    EXPECT_FALSE(window.windowIcon().isNull());
}

TEST(MovraToolsTest, ScopeTitleAdvisesEthernetOnlyOverASlowLink) {
    // True asks for the title with the advice, false for the bare name; being static, it needs no
    // window or connection.
    EXPECT_EQ(MovraTools::scopeDockTitle(true), "Scope (Ethernet is recommended for increased performance)");
    EXPECT_EQ(MovraTools::scopeDockTitle(false), "Scope");
}

TEST(MovraToolsTest, DockTitlesAndNames) {
    MovraTools window("");
    // Docks are found by object name, which stays fixed while the visible title changes: the dock
    // named Find is titled "Find/Replace".
    auto dock = [&](const char* name) { return window.findChild<QDockWidget*>(name); };
    for (const char* name : {"Terminal", "Watch", "Tuner", "Scope", "Find"})
        ASSERT_NE(dock(name), nullptr) << name;
    EXPECT_EQ(dock("Find")->windowTitle(), "Find/Replace");

    QMetaObject::invokeMethod(&window, "UpdateWatchTitle", Q_ARG(QString, "TPA, TPB"));
    EXPECT_EQ(dock("Watch")->windowTitle(), "Watch - TPA, TPB");
    // An empty text has to drop the separator too, giving "Watch" and not "Watch - ".
    QMetaObject::invokeMethod(&window, "UpdateWatchTitle", Q_ARG(QString, ""));
    EXPECT_EQ(dock("Watch")->windowTitle(), "Watch");
    QMetaObject::invokeMethod(&window, "UpdateScopeTitle", Q_ARG(QString, "running"));
    EXPECT_EQ(dock("Scope")->windowTitle(), "Scope - running");
    // The closing brace belongs to the project part of the title, so this also checks that the
    // connection text follows it directly.
    EXPECT_TRUE(window.windowTitle().endsWith("}, OFFLINE")) << window.windowTitle().toStdString();
}

TEST(MovraToolsTest, HelpEntriesOpenTheirPagesAndNameVersionAndConnection) {
    MovraTools window("");
    UrlCatcher desktop;
    // The ASSERT returns from this lambda alone, so a missing action is reported and the test goes
    // on with its later checks.
    auto trigger = [&](const char* name) {
        QAction* action = window.findChild<QAction*>(name);
        ASSERT_NE(action, nullptr) << name;
        action->trigger();
    };

    // No "../doc" beside the test program: the index beside the program itself; missing, a box says so.
    ASSERT_FALSE(QDir(QCoreApplication::applicationDirPath() + "/../doc").exists());
    const QString index = QCoreApplication::applicationDirPath() + "/index.html";
    {
        // Clears a page left by an interrupted earlier run, as this part needs the file to be
        // absent.
        QFile::remove(index);
        MessageBoxCloser boxes;
        trigger("contentsAction");
        ASSERT_EQ(boxes.seen.size(), 1);
        EXPECT_EQ(boxes.seen.at(0), "Help|The help pages are not installed here: " + index + " is missing.");
        EXPECT_TRUE(desktop.opened.isEmpty());
    }
    // An empty file is enough, because the Help entry depends on the page being there and the
    // catcher takes the link before anything reads it.
    QFile page(index);
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.close();
    trigger("contentsAction");
    QFile::remove(index);
    trigger("feedbackAction");
    trigger("supportAction");
    // Three links for three triggers: the first attempt, which found no page, added none, so index
    // 0 is the help page, 1 the feedback form and 2 the mail.
    ASSERT_EQ(desktop.opened.size(), 3);
    EXPECT_EQ(desktop.opened.at(0),
              QUrl::fromLocalFile(QCoreApplication::applicationDirPath() + "/index.html"));
    EXPECT_EQ(desktop.opened.at(1).path(), "/support/feedback/software-feedback.php");
    EXPECT_EQ(desktop.opened.at(1).query(), "version=1.6.4.578");
    EXPECT_EQ(desktop.opened.at(2).scheme(), "mailto");
    const QUrlQuery mail(desktop.opened.at(2));
    // Compared fully decoded, so the check does not depend on how blanks and line breaks are
    // escaped inside the mailto link.
    EXPECT_EQ(mail.queryItemValue("subject", QUrl::FullyDecoded), "MovraTools 1.6.4.578 OFFLINE");
    EXPECT_EQ(mail.queryItemValue("body", QUrl::FullyDecoded), "\n");

    MessageBoxCloser boxes;
    trigger("aboutAction");
    ASSERT_EQ(boxes.seen.size(), 1);
    EXPECT_TRUE(boxes.seen.at(0).startsWith("About MovraTools|<a href=")) << boxes.seen.at(0).toStdString();
    EXPECT_TRUE(boxes.seen.at(0).contains(">MovraTools 1.6.4.578</a><HR>")) << boxes.seen.at(0).toStdString();
}

TEST(MovraToolsTest, BootpSwitchesLeaveTheAddress) {
    const struct {
        QString arguments;
        int server, client;
        QString rest;
    } cases[] = {
        {"-bootp 6700 -bootpc 6800 10.0.0.5", 6700, 6800, "10.0.0.5"},
        {"-bootps 1067 10.0.0.5 -p1 23", 1067, 68, "10.0.0.5 -p1 23"},
        {"-bootp x 10.0.0.5", 67, 68, "10.0.0.5"},
        {"10.0.0.5 -bootp", 67, 68, "10.0.0.5 -bootp"},
        {"10.0.0.5  -t 900", 67, 68, "10.0.0.5  -t 900"},
        {"-BOOTP 6700 10.0.0.5", 67, 68, "-BOOTP 6700 10.0.0.5"},
        {"", 67, 68, ""},
    };
    for (const auto& c : cases) {
        // Both start at 0, so the 67 and 68 expected for an empty text show that the function sets
        // the defaults itself.
        int server = 0, client = 0;
        EXPECT_EQ(MovraTools::takeBootpPorts(c.arguments, server, client), c.rest)
            << c.arguments.toStdString();
        EXPECT_EQ(server, c.server) << c.arguments.toStdString();
        EXPECT_EQ(client, c.client) << c.arguments.toStdString();
    }
}

TEST(MovraToolsTest, CompanionSettingsFileBesideTheProject) {
    // Only the last suffix is exchanged, so "axis.test.project" keeps its inner dot and becomes
    // "axis.test.ini"; a name without the suffix simply gets ".ini" added.
    EXPECT_EQ(MovraTools::companionPath("C:/work/axis.test.project"), "C:/work/axis.test.ini");
    EXPECT_EQ(MovraTools::companionPath("/work/axis"), "/work/axis.ini");
    EXPECT_EQ(MovraTools::companionPath("demo.project"), "demo.ini");
}

TEST(MovraToolsTest, CloseStopsUnlessEveryEditorIsSavedOrDropped) {
    // The first editor's answer decides each case. Yes and No let the closing go on to the second
    // editor, while Cancel and NoButton stop it there, so the second is asked 0 times.
    const struct {
        const char* name;
        QMessageBox::StandardButton first;
        bool closes;
        int secondAsked;
    } cases[] = {
        {"saved", QMessageBox::Yes, true, 1},
        {"dropped", QMessageBox::No, true, 1},
        {"cancelled", QMessageBox::Cancel, false, 0},
        {"save failed", QMessageBox::NoButton, false, 0},
    };
    for (const auto& c : cases) {
        MovraTools window("");
        auto* first = new StubEditor(c.first);
        auto* second = new StubEditor(QMessageBox::Yes);
        // Adding a stub to the area hands its ownership to the sub-window, so nothing here deletes
        // it.
        window.editorArea()->addSubWindow(first)->show();
        window.editorArea()->addSubWindow(second)->show();
        EXPECT_EQ(window.close(), c.closes) << c.name;
        // Read before the event loop runs again, while both stubs still exist for sure.
        EXPECT_EQ(second->asked, c.secondAsked) << c.name;
        if (c.first == QMessageBox::No) {
            // A dropped editor goes by way of the event loop; once that has run, one sub-window is
            // left, the second editor's.
            QCoreApplication::processEvents();
            EXPECT_EQ(window.editorArea()->subWindowList().size(), 1) << "an untitled editor goes";
        }
    }
}

// Ended by a signal or the session's end, the window closes as the engineer closes it but asks
// nothing: a box open then goes, an edited program is saved, an untitled one is kept as a new file
// in the program folder, and the project and its window settings are saved.
TEST(MovraToolsTest, EndWithoutQuestionsWritesTheExitSaves) {
    QTemporaryDir folder;
    const QString project = folder.filePath("end.project");
    const QString program = folder.filePath("a.zrc");
    for (const auto& [name, text] : {std::pair{program, "#A\nEN\n"}, std::pair{project, "{}\n"}}) {
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    // The window leaves this project in the per-user settings file as it goes: the file is put back
    // afterwards, so that later windows of this program do not look for the project.
    const QString userFile = SettingsFile::applicationPath().section('/', 0, -2) + "/MovraTools.json";
    QFile user(userFile);
    // Opening fails when there is no such file, and the guard below then removes what the window
    // wrote instead of restoring bytes.
    const bool hadUserFile = user.open(QIODevice::ReadOnly);
    const QByteArray userBytes = hadUserFile ? user.readAll() : QByteArray();
    user.close();
    // Declared before the window, so it runs after the window's destructor, which still writes the
    // file.
    auto restore = qScopeGuard([&] {
        if (!hadUserFile) {
            QFile::remove(userFile);
        } else if (user.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            user.write(userBytes);
        }
    });
    MovraTools window(project);
    // Set after the window is built, because start-up takes this global from the per-user settings
    // file and would replace it.
    defaultFolder = folder.path();
    window.openProgramFile(program);
    ASSERT_NE(window.activeEditor(), nullptr);
    window.activeEditor()->textEdit->setPlainText("#A\nMG 1\nEN\n");
    QMetaObject::invokeMethod(&window, "newProgramSlot");
    Editor* untitled = window.activeEditor();
    ASSERT_TRUE(untitled && untitled->isUntitled);
    // Copied now, since the editor may be gone by the time the saved file is looked up.
    const QString untitledName = untitled->curFile;
    untitled->textEdit->setPlainText("#B\nEN\n");
    // A box that waits for an answer when the end comes.
    QTimer::singleShot(0, &window, [&] { window.closeWithoutQuestions(); });
    QMessageBox::question(&window, "MovraTools", "Still there?");
    EXPECT_TRUE(waitUntil([&] { return !window.isVisible(); }));
    // A box that opens meanwhile does not hold the end either: it goes at once.
    QMessageBox::warning(&window, "MovraTools", "Late");
    // Gives a marker text for a file that cannot be opened, so a failed comparison says that the
    // file is missing and not that it is empty.
    auto read = [](const QString& name) {
        QFile file(name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    };
    EXPECT_EQ(read(program), "#A\nMG 1\nEN\n");
    EXPECT_EQ(read(folder.filePath(untitledName)), "#B\nEN\n");
    EXPECT_TRUE(read(project).contains("a.zrc")) << read(project).toStdString();
    EXPECT_TRUE(read(MovraTools::companionPath(project)).contains("WindowPosition"));
}

// Deleting the window with an editor active: the MDI area going with it deactivates that editor,
// which must not run the menu update on a window whose own part is gone already.
TEST(MovraToolsTest, DeletedWindowUpdatesNoMenusWhileItGoes) {
    auto* window = new MovraTools("");
    QMetaObject::invokeMethod(window, "newProgramSlot");
    QMetaObject::invokeMethod(window, "newProgramSlot");
    ASSERT_NE(window->activeEditor(), nullptr);
    QDockWidget* scopeDock = window->findChild<QDockWidget*>("Scope");
    // windowTitleChanged is emitted only when the text differs. This title is one that an update
    // would not set, so a late update is sure to show as a change.
    scopeDock->setWindowTitle("closed");
    int updates = 0;
    // The lambda holds a reference to updates, which is safe to use because the counter outlives
    // the window deleted below.
    QObject::connect(scopeDock, &QWidget::windowTitleChanged, [&] { ++updates; });
    delete window;
    EXPECT_EQ(updates, 0);
}

TEST(MovraToolsTest, FailedOpenIsReportedAndOfflineAddressStaysQuiet) {
    // A port with nothing listening: the connection is refused at once.
    QTcpServer probe;
    // With no port given the system picks a free one; closing the socket again leaves a number on
    // which nobody answers.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();

    // Needed before the window exists, since the connection is tried while it is being constructed
    // and a failure opens a box there.
    MessageBoxCloser boxes;
    {
        MovraTools window(QString("127.0.0.1 -p1 %1 -t 300").arg(port));
        EXPECT_EQ(currentController, nullptr);
    }
    ASSERT_EQ(boxes.seen.size(), 1);
    EXPECT_TRUE(
        boxes.seen.at(0).startsWith("An error occured while processing your request|5004 OPEN ERROR."))
        << boxes.seen.at(0).toStdString();

    boxes.seen.clear();
    {
        // The word is taken in lower case here and in capitals further down; either way no
        // connection is tried and the terminal shows the offline prompt.
        MovraTools window("offline");
        EXPECT_EQ(currentController, nullptr);
        EXPECT_TRUE(window.terminal()->view()->toPlainText().contains("OFFLINE:"));
    }
    EXPECT_TRUE(boxes.seen.isEmpty()) << boxes.seen.join("\n").toStdString();
}

TEST(MovraToolsTest, AddressOnTheCommandLineConnectsAndTheControllerMenuSwitches) {
    // Declared before the window, so the simulated controller is still there when the window
    // disconnects on its way out.
    SimController controller;
    MessageBoxCloser boxes;
    MovraTools window("-bootp 1067 " + controller.address());
    ASSERT_NE(currentController, nullptr);
    // The switch was taken out of the text before the rest served as the address, so both the port
    // and the connection have to come out right.
    EXPECT_EQ(window.bootpServer(), 1067);
    const QString connection = QString::fromStdString(currentController->connection());
    EXPECT_TRUE(window.windowTitle().endsWith("}, " + connection)) << window.windowTitle().toStdString();
    EXPECT_EQ(window.statusBar()->currentMessage(), "Connected");
    EXPECT_TRUE(window.terminal()->view()->toPlainText().contains(connection));
    // The model query of the first connect goes out as control bytes, before any settings are read.
    EXPECT_TRUE(controller.received("\x12\x16"));
    // The caret spelling would be four printable characters, while the query consists of the two
    // bytes 0x12 and 0x16.
    EXPECT_FALSE(controller.received("^R^V"));
    // Counts the QZ commands the simulator has received. The number grows when a connection is
    // opened, which tells a reopened connection from one that was left alone.
    auto identifications = [&] {
        const auto texts = controller.sim.commandTexts();
        return std::count(texts.begin(), texts.end(), std::string("QZ"));
    };
    const auto opened = identifications();
    ASSERT_GE(opened, 1);

    // The address already connected: nothing is reopened.
    Movra* before = currentController;
    QMetaObject::invokeMethod(&window, "connectSlot", Q_ARG(QString, controller.address()));
    EXPECT_EQ(currentController, before);
    // The pointer alone would not prove it, because a new object can be given the address of a
    // deleted one; the unchanged count does.
    EXPECT_EQ(identifications(), opened);

    QMetaObject::invokeMethod(&window, "refreshSlot");
    ASSERT_NE(currentController, nullptr);
    // Refresh closes and opens again even though the address is the same, unlike connectSlot
    // above.
    EXPECT_GT(identifications(), opened);

    QMetaObject::invokeMethod(&window, "connectSlot", Q_ARG(QString, "OFFLINE"));
    EXPECT_EQ(currentController, nullptr);
    EXPECT_EQ(window.statusBar()->currentMessage(), "");
    EXPECT_TRUE(window.windowTitle().endsWith("}, OFFLINE"));
    EXPECT_TRUE(window.terminal()->view()->toPlainText().endsWith("OFFLINE:"));

    QMetaObject::invokeMethod(&window, "connectSlot", Q_ARG(QString, controller.address()));
    ASSERT_NE(currentController, nullptr);
    QMetaObject::invokeMethod(&window, "offlineSlot");
    EXPECT_EQ(currentController, nullptr);
    EXPECT_TRUE(boxes.seen.isEmpty()) << boxes.seen.join("\n").toStdString();
}

} // namespace

#include "MovraToolsTest.moc"

namespace {

// With every tool shown in its own dock area, connected, the window fits a 1024x768 screen, and the
// Watch opens wide enough for its Value column.
TEST(MovraToolsTest, DefaultDocksFitA1024x768Screen) {
    SimController controller;
    MessageBoxCloser boxes;
    MovraTools window(controller.address());
    ASSERT_NE(currentController, nullptr);
    window.resize(1024, 768 - 40); // room for a desktop's panel and the title bar
    for (const char* name : {"Terminal", "Watch", "Tuner", "Scope"})
        window.findChild<QDockWidget*>(name)->show();
    // Laying out docks can post further layout events, so several rounds run before sizes are
    // read.
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    // Takes the larger of the layout's hint and the explicit minimum in each direction, as either
    // can keep the window from shrinking. The height must stay within 768 - 40 = 728.
    const QSize least = window.minimumSizeHint().expandedTo(window.minimumSize());
    EXPECT_LE(least.height(), 768 - 40) << least.width() << "x" << least.height();
    EXPECT_LE(least.width(), 1024);
    window.resize(1024, 768 - 40); // showing the docks may have grown it: it can be made to fit
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    EXPECT_LE(window.height(), 768 - 40);
    auto* watch = window.findChild<QDockWidget*>("Watch")->widget();
    auto* tabs = qobject_cast<QTabWidget*>(watch);
    ASSERT_NE(tabs, nullptr);
    auto* table = qobject_cast<QTableView*>(tabs->currentWidget());
    ASSERT_NE(table, nullptr);
    // Stays -1 when no header reads "Value", and the ASSERT below then stops before it is used as
    // a section index.
    int value = -1;
    for (int c = 0; c < table->model()->columnCount(); ++c)
        if (table->model()->headerData(c, Qt::Horizontal).toString() == "Value")
            value = c;
    ASSERT_GE(value, 0);
    // Section positions count from the start of the horizontal header, so the vertical header's
    // width is added on both sides of the comparison. With a vertical header of 30 and the column
    // at 100 with width 80, it ends at 210 and the viewport needs at least 180.
    const int valueEnd = table->verticalHeader()->width() +
                         table->horizontalHeader()->sectionPosition(value) +
                         table->horizontalHeader()->sectionSize(value);
    EXPECT_GE(table->viewport()->width() + table->verticalHeader()->width(), valueEnd)
        << "the Watch is " << watch->width() << " wide, its Value column ends at " << valueEnd;
}

} // namespace
