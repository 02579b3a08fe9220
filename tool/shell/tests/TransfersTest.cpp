/*
 * Drives the main window through its named actions and slots against a simulated controller, and
 * checks what reaches the simulator, the disk, the terminal and the message boxes. The window
 * finds its controller through the global currentController and asks for files through the global
 * fileDialog, so the tests swap the dialog for a lambda and put the old one back afterwards. A
 * fixture test calls open() first, triggers actions, then compares the simulator's state with the
 * text in the terminal. Reports appear in the terminal while it is visible and in boxes while it
 * is hidden, which is why some checks read both. The tests at the end that stand outside the
 * fixture do their own setup and cleanup, because they need special simulator options, a special
 * model or a special way of starting the window.
 */
#include "tool/shell/tests/support/SimController.h"

#include "platform/testing/MessageBoxCloser.h"
#include "tool/shell/Editor.h"
#include "tool/shell/MovraTools.h"
#include "tool/shell/ReverseCaseTextEdit.h"
#include "tool/shell/terminal/TerminalView.h"
#include "tool/shell/terminal/TerminalWidget.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

#include <gtest/gtest.h>

namespace {

// Decodes each byte as one Latin-1 character, so file content never fails to convert. A file that
// cannot be opened gives "<missing>" instead of an empty string, so a failed comparison tells an
// absent file from an empty one.
QString readText(const QString& name) {
    QFile file(name);
    return file.open(QIODevice::ReadOnly | QIODevice::Text) ? QString::fromLatin1(file.readAll())
                                                            : QString("<missing>");
}

// A window connected to the simulator, its file dialogs answered by the test.
class TransfersTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        // fileDialog is global and outlives this fixture, so the previous function is kept for
        // TearDown to restore.
        savedDialog = fileDialog;
        // The lambda reads answer when it is called, not when it is installed, so a test can
        // change the answer between two triggers. The caption is recorded even when the answer
        // stands for a cancelled dialog.
        fileDialog = [this](QWidget*, bool, const QString& caption, const QString&, const QString&) {
            asked << caption;
            return FileChoice{answer, {}};
        };
    }
    void TearDown() override {
        // The window goes first, while the simulator still runs and the test's dialog is still
        // installed, so nothing done on closing can bring up the real dialog.
        window.reset();
        fileDialog = savedDialog;
    }
    // The options are appended directly to the address, so they must start with a blank, as in "
    // -dr 0".
    void open(const QString& options = {}) {
        window = std::make_unique<MovraTools>(path("sim.project"));
        // The slot is looked up by name at run time, so renaming connectSlot still compiles and
        // shows up as a failure here. Window and test share a thread, so the call is direct and
        // the connection attempt is over when the next line runs.
        QMetaObject::invokeMethod(window.get(), "connectSlot",
                                  Q_ARG(QString, controller.address() + options));
        ASSERT_NE(currentController, nullptr);
        // With the terminal visible, later reports land in its text, where terminalText() finds
        // them.
        window->findChild<QDockWidget*>("Terminal")->show();
        boxes.seen.clear(); // the project file is not there yet
    }
    // Looks up the object name among the window's children at any depth. The name must match
    // exactly: an unknown one gives null, and the tests use the result without checking it.
    QAction* action(const char* name) { return window->findChild<QAction*>(name); }
    Editor* active() { return window->activeEditor(); }
    QString terminalText() { return window->terminal()->view()->toPlainText(); }
    QString path(const QString& name) const { return folder.filePath(name); }

    SimController controller;
    QTemporaryDir folder;
    FileDialogFunction savedDialog;
    // The path the next dialog returns. Empty stands for a dialog the engineer cancelled.
    QString answer;
    // Captions in the order the dialogs were opened, so comparing the whole list checks their
    // number as well as their wording.
    QStringList asked;
    // Answers message boxes so that none blocks the test, and keeps their texts in seen.
    MessageBoxCloser boxes;
    std::unique_ptr<MovraTools> window;
};

TEST_F(TransfersTest, ProgramDownloadExecuteAndUpload) {
    open();
    EXPECT_TRUE(action("uploadAction")->isEnabled());
    EXPECT_FALSE(action("downloadAction")->isEnabled()) << "no editor yet";

    QMetaObject::invokeMethod(window.get(), "newProgramSlot");
    ASSERT_NE(active(), nullptr);
    active()->textEdit->setPlainText("#A\nSHA\nEN");
    // Kept now because the upload below makes another editor the active one.
    const QString name = active()->curFile;
    ASSERT_TRUE(action("downloadAction")->isEnabled());
    action("downloadAction")->trigger();
    EXPECT_TRUE(terminalText().contains("Downloaded program from " + name)) << terminalText().toStdString();
    const auto lines = controller.sim.programLines();
    // Guards the at(0) below. The count is a lower bound and just the label line is compared, so
    // the test does not fix how the rest of the program is laid out on the controller.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.at(0), "#A");

    action("executeAction")->trigger();
    EXPECT_TRUE(controller.received("XQ"));
    EXPECT_TRUE(terminalText().contains("Executed program from " + name));

    action("uploadAction")->trigger();
    // The upload opens an editor of its own and does not overwrite the one the program came from,
    // hence the different curFile below.
    Editor* uploaded = active();
    ASSERT_NE(uploaded, nullptr);
    EXPECT_NE(uploaded->curFile, name);
    EXPECT_TRUE(uploaded->textEdit->toPlainText().contains("SHA"));
    EXPECT_TRUE(uploaded->isWindowModified());
    EXPECT_TRUE(terminalText().contains("Uploaded program to " + uploaded->curFile));
    // Leaves no unsaved text in this editor for the window to ask about when TearDown closes it.
    uploaded->textEdit->document()->setModified(false);
    EXPECT_TRUE(boxes.seen.isEmpty()) << boxes.seen.join('\n').toStdString();
}

// A listing the controller gives is held to the bounds of a program file: lines at every end the
// editor breaks at, and their length.
TEST_F(TransfersTest, AnUploadedListingIsHeldToTheEditorsBounds) {
    open();
    // Both listings pass their bound by a little. The first has maxLines carriage returns, which
    // end maxLines lines, and EN then stands on line maxLines + 1, although the text holds a
    // single line feed. The second line has 4 characters before the x's and 1 after, so it is
    // maxLineLength + 5 long. Lines are counted from 0 in the refusal.
    const struct {
        const char* name;
        std::string listing;
        QString refusal;
    } cases[] = {
        {"carriage returns", std::string(Editor::maxLines, '\r') + "EN\r\n",
         QString("more than %1 lines").arg(Editor::maxLines)},
        {"a long line", "MG \"" + std::string(Editor::maxLineLength, 'x') + "\"\r\n",
         QString("Line 0 holds more than %1 characters").arg(Editor::maxLineLength)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the simulator's answer to UL with a fixed text, so the listing need not be a
        // program the simulator would accept. The hex escape ends before the colon, since a colon
        // is no hex digit.
        controller.sim.script("UL", movrasim::SimBehaviour::fixedReply(c.listing + "\x1a:", true));
        action("uploadAction")->trigger();
        ASSERT_NE(active(), nullptr);
        // A refused listing still leaves an editor, but an empty one: no part of the text is
        // shown.
        EXPECT_TRUE(active()->textEdit->toPlainText().isEmpty());
        // The terminal keeps the first case's report during the second, so it is c.refusal,
        // different in each case, that ties the check to this pass.
        EXPECT_TRUE(terminalText().contains("The listing uploaded is not shown: ") &&
                    terminalText().contains(c.refusal))
            << terminalText().toStdString();
    }
}

// An executed program runs on the controller: its messages show in the terminal, and so does the line
// that stopped it.
TEST_F(TransfersTest, ExecutedProgramsMessagesReachTheTerminal) {
    open();
    QMetaObject::invokeMethod(window.get(), "newProgramSlot");
    // The expression is evaluated from left to right without precedence: 2+3 is 5, times 4 is 20,
    // where the usual rules would give 14. NOSUCH is the fourth line, and the controller counts
    // from 0, so its error reads "?3 NOSUCH".
    active()->textEdit->setPlainText("#A\nN = 2+3*4\nMG \"Hello from the program \", N{Z3}\nNOSUCH\nEN");
    // No download was triggered before, so executing has to send the editor's text itself.
    action("executeAction")->trigger();
    EXPECT_TRUE(terminalText().contains("Executed program from " + active()->curFile));
    // The program runs on after trigger() has returned, so its messages are waited for, while the
    // report of the execution above is expected at once.
    EXPECT_TRUE(waitUntil([&] { return terminalText().contains("Hello from the program 20"); }))
        << terminalText().toStdString();
    EXPECT_TRUE(waitUntil([&] { return terminalText().contains("?3 NOSUCH"); }))
        << terminalText().toStdString();
    active()->textEdit->document()->setModified(false);
}

TEST_F(TransfersTest, RefusedProgramIsReportedAndNothingIsExecuted) {
    open();
    QMetaObject::invokeMethod(window.get(), "newProgramSlot");
    // A line far beyond every column limit cannot be compressed to fit.
    active()->textEdit->setPlainText("MG \"" + QString(400, 'x') + "\"");
    // Empties the record of received commands, so the XQ check below covers this execution alone.
    controller.sim.clearLog();
    action("executeAction")->trigger();
    // The line is 405 characters long: 400 x's, 4 characters before them and 1 after. When the
    // download part of executing is refused, the run command must not follow, or the controller
    // would start whatever program it held before.
    EXPECT_FALSE(controller.received("XQ"));
    EXPECT_FALSE(terminalText().contains("Executed program from"));
    EXPECT_TRUE(terminalText().contains("ERROR")) << terminalText().toStdString();
    active()->textEdit->document()->setModified(false);
}

TEST_F(TransfersTest, ArraysGoToAndComeFromACsvFile) {
    open();
    controller.sim.setArray("LIST", {1, 2, 3});
    // Given without a suffix: the file written, and the name reported, end in ".csv".
    answer = path("arrays");
    action("uploadArraysAction")->trigger();
    EXPECT_EQ(asked, QStringList{"Upload Arrays"});
    const QString csv = readText(path("arrays.csv"));
    EXPECT_TRUE(csv.startsWith("LIST")) << csv.toStdString();
    EXPECT_TRUE(terminalText().contains("Uploaded arrays to " + path("arrays.csv")));
    // The folder of the file just picked becomes the default folder, a global that the cancelled
    // dialog at the end must leave alone.
    EXPECT_EQ(defaultFolder, folder.path());

    // The upper-case suffix counts as a CSV suffix, so no second one is added and the report names
    // back.CSV as it is.
    QFile file(path("back.CSV"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Text));
    file.write("LIST\n7\n8\n9\n");
    file.close();
    answer = path("back.CSV");
    action("downloadArraysAction")->trigger();
    // The first line of the file names the array and the lines below are its elements, replacing
    // the 1, 2, 3 set before.
    EXPECT_EQ(controller.sim.array("LIST"), (std::vector<double>{7, 8, 9}));
    EXPECT_TRUE(terminalText().contains("Downloaded arrays from " + path("back.CSV")));
    EXPECT_FALSE(terminalText().contains("not a number"));

    // Cells that are no numbers go down as 0, and the engineer is told how many there were.
    const struct {
        const char* cells;
        std::vector<double> list;
        QString told;
    } notNumbers[] = {
        {"LIST\n7\nx\n9\n", {7, 0, 9}, "1 cell was not a number and was downloaded as 0"},
        {"LIST,B\n7,1\n8a,1,5\n?,\n", {7, 0, 0}, "2 cells were not numbers and were downloaded as 0"},
    };
    for (const auto& c : notNumbers) {
        // Rewrites back.CSV, which answer still names, so the dialog needs no new answer.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.cells);
        file.close();
        action("downloadArraysAction")->trigger();
        EXPECT_EQ(controller.sim.array("LIST"), c.list) << c.cells;
        EXPECT_TRUE(terminalText().contains(c.told)) << terminalText().toStdString();
    }

    // A cancelled dialog changes nothing.
    answer.clear();
    // A value the upload would not set itself, so any change to it shows.
    defaultFolder = "/elsewhere";
    action("uploadArraysAction")->trigger();
    EXPECT_EQ(defaultFolder, "/elsewhere");
}

TEST_F(TransfersTest, FirmwareDownloadBringsTheWindowBackWithTheTerminal) {
    open();
    // Shown on purpose, so that finding it hidden afterwards is the work of the download.
    window->findChild<QDockWidget*>("Watch")->show();
    answer = path("missing.hex");
    action("downloadFirmwareAction")->trigger();
    // The chosen path is remembered even though the file could not be opened.
    EXPECT_EQ(window->firmware(), path("missing.hex"));
    EXPECT_TRUE(window->isEnabled());
    EXPECT_TRUE(window->findChild<QDockWidget*>("Terminal")->isVisible());
    EXPECT_FALSE(window->findChild<QDockWidget*>("Watch")->isVisible());
    // The terminal was hidden while the error came, so it came in a box.
    ASSERT_FALSE(boxes.seen.isEmpty());
    EXPECT_TRUE(boxes.seen.last().contains("4130 FILE ERROR.")) << boxes.seen.last().toStdString();

    QFile hex(path("image.hex"));
    ASSERT_TRUE(hex.open(QIODevice::WriteOnly | QIODevice::Text));
    // One data record and the end record. FirmwareTest below leaves the end record out to get a
    // broken image.
    hex.write(":0400000001020304F2\n:00000001FF\n");
    hex.close();
    answer = path("image.hex");
    // The window's thread goes on through the download's pauses (more than a second before the
    // image): the window paints, and stays disabled until the download is through.
    int ticks = 0;
    bool enabledMeanwhile = false;
    QTimer ticker;
    // Timeouts are delivered only while the event loop turns, so ticks counts how often the
    // window's thread was free during trigger(). The flag stays true once set, so even a brief
    // enabling is caught.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        ++ticks;
        enabledMeanwhile = enabledMeanwhile || window->isEnabled();
    });
    ticker.start(50);
    action("downloadFirmwareAction")->trigger();
    ticker.stop();
    // At 50 ms a tick, a second of pauses has room for about 20 ticks. Asking for 5 leaves slack
    // for a slow machine, while a blocked thread would give none.
    EXPECT_GE(ticks, 5);
    EXPECT_FALSE(enabledMeanwhile);
    EXPECT_FALSE(controller.sim.firmwareImages().empty());
    EXPECT_TRUE(terminalText().contains("Downloaded firmware from " + path("image.hex")))
        << terminalText().toStdString();
    EXPECT_TRUE(window->isEnabled());
    EXPECT_NE(currentController, nullptr);
}

// A path is a file name, never controller text: every transfer reads and writes its file in a folder
// whose name holds letters beyond ASCII, within Latin-1 and beyond it, and a file that cannot be
// opened is told with the system's reason and its name as the engineer picked it.
TEST_F(TransfersTest, EveryTransferTakesAnyFolderName) {
    open(" -l 1000");
    // The file closes when the lambda returns, so its bytes are on disk before the transfer opens
    // it. A short write counts as failure.
    auto write = [](const QString& name, const QByteArray& bytes) {
        QFile file(name);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    // The rows run in order against one controller, so arrays and images from earlier rows, and
    // from the first folder, are still there when later ones run.
    const struct {
        const char* name;
        // Runs the transfer with files in folder; what it did, or why not, in the returned text
        // (empty when all is as it should be).
        std::function<QString(const QString& folder)> run;
        QString told; // the terminal's report, with the folder in place of %1
    } transfers[] = {
        {"program download and upload",
         [&](const QString& folder) {
             if (!write(folder + "/prog.zrc", "#A\nMG \"fine\"\nEN\n"))
                 return QString("no program file");
             window->openProgramFile(folder + "/prog.zrc");
             // Comparing the full path shows that the folder's letters survived the way into the
             // editor.
             if (!active() || active()->curFile != folder + "/prog.zrc")
                 return QString("the program did not open");
             action("downloadAction")->trigger();
             if (controller.sim.programLines().empty() || controller.sim.programLines().at(0) != "#A")
                 return QString("not downloaded");
             action("uploadAction")->trigger();
             // The upload has made its new editor the active one, so this saves the listing that
             // came back and not prog.zrc. Yes is the result of a successful save.
             if (active()->saveFile(folder + "/up.zrc") != QMessageBox::Yes)
                 return QString("the upload was not saved");
             return readText(folder + "/up.zrc").contains("MG \"fine\"") ? QString()
                                                                         : readText(folder + "/up.zrc");
         },
         "Downloaded program from %1/prog.zrc"},
        {"array upload",
         [&](const QString& folder) {
             controller.sim.setArray("LIST", {1, 2, 3});
             answer = folder + "/up";
             action("uploadArraysAction")->trigger();
             // Every array of the controller, this one among them.
             const QString csv = readText(folder + "/up.csv");
             // LIST may stand in any column, since other arrays can come before it. Its 3 elements
             // and the header line make at least 4 line ends.
             return csv.section('\n', 0, 0).split(',').contains("LIST") && csv.count('\n') >= 4 ? QString()
                                                                                                : csv;
         },
         "Uploaded arrays to %1/up.csv"},
        {"array download",
         [&](const QString& folder) {
             // DOWN is not set on the simulator beforehand, so the download also has to create the
             // array.
             if (!write(folder + "/down.csv", "DOWN\n4\n5\n"))
                 return QString("no array file");
             answer = folder + "/down.csv";
             action("downloadArraysAction")->trigger();
             return controller.sim.array("DOWN") == std::vector<double>{4, 5} ? QString()
                                                                              : QString("not downloaded");
         },
         "Downloaded arrays from %1/down.csv"},
        {"firmware download",
         [&](const QString& folder) {
             if (!write(folder + "/image.hex", ":0400000001020304F2\n:00000001FF\n"))
                 return QString("no image");
             // Images add up over the folders, so the number must grow: a check for any image at
             // all would pass on an earlier one.
             const size_t before = controller.sim.firmwareImages().size();
             answer = folder + "/image.hex";
             action("downloadFirmwareAction")->trigger();
             return controller.sim.firmwareImages().size() > before ? QString() : QString("no image arrived");
         },
         "Downloaded firmware from %1/image.hex"},
        // What cannot be opened is told with the system's reason, the name as it was picked.
        {"array upload into a missing folder",
         [&](const QString& folder) {
             // The rows for files that cannot be opened return an empty text, as their whole check
             // is the message in told.
             answer = folder + "/none/up.csv";
             action("uploadArraysAction")->trigger();
             return QString();
         },
         "4110 FILE ERROR.  Movra::arrayUploadFile() failed to open file %1/none/up.csv: No such file or "
         "directory"},
        {"array download of a missing file",
         [&](const QString& folder) {
             answer = folder + "/none.csv";
             action("downloadArraysAction")->trigger();
             return QString();
         },
         "4112 FILE ERROR.  Movra::arrayDownloadFile() failed to open file %1/none.csv: No such file or "
         "directory"},
        {"firmware download of a missing file",
         [&](const QString& folder) {
             answer = folder + "/none.hex";
             action("downloadFirmwareAction")->trigger();
             return QString();
         },
         "4130 FILE ERROR.  Movra::firmwareDownloadFile() failed to open file %1/none.hex: No such file or "
         "directory"},
    };
    for (const QString& name : {QString::fromUtf8("Prüfung"), QString::fromUtf8("Рабочая папка")}) {
        const QString folder = path(name);
        ASSERT_TRUE(QDir().mkpath(folder));
        for (const auto& t : transfers) {
            // Boxes are cleared for each transfer, but the terminal's text goes on growing. The
            // folder and file name in told keep an earlier report from passing for this one.
            boxes.seen.clear();
            const QString failed = t.run(folder);
            EXPECT_EQ(failed.toStdString(), "") << t.name << " in " << name.toStdString();
            // An error that came while the terminal was hidden came in a box; the terminal shows
            // runs of blanks as one.
            const QString shown = (terminalText() + "\n" + boxes.seen.join('\n')).simplified();
            // Both sides are simplified, because the expected errors hold a double blank after
            // "ERROR.".
            EXPECT_TRUE(shown.contains(QString(t.told).arg(folder).simplified()))
                << t.name << " in " << name.toStdString() << ":\n"
                << shown.toStdString();
        }
    }
    // The transfers opened several editors, so each is marked as saved, not just the active one,
    // before TearDown closes the window.
    for (QMdiSubWindow* sub : window->editorArea()->subWindowList())
        if (auto* editor = qobject_cast<Editor*>(sub->widget()))
            editor->textEdit->document()->setModified(false);
}

TEST_F(TransfersTest, ToolEntriesFollowTheDataRecordOption) {
    open(" -dr 0");
    // Connecting rebuilt the data tools against the controller.
    for (const char* name : {"Watch", "Tuner", "Scope"})
        EXPECT_NE(window->findChild<QDockWidget*>(name)->widget(), nullptr) << name;
    // With this option the Scope entry is disabled while Watch stays usable.
    EXPECT_FALSE(action("scopeAction")->isEnabled());
    EXPECT_TRUE(action("watchAction")->isEnabled());
    QMetaObject::invokeMethod(window.get(), "offlineSlot");
    EXPECT_EQ(currentController, nullptr);
    // Going offline lifts the restriction, as it belonged to the connection. The transfer entries
    // go the other way, since they need a controller.
    EXPECT_TRUE(action("scopeAction")->isEnabled());
    EXPECT_FALSE(action("uploadAction")->isEnabled());
    EXPECT_FALSE(action("downloadFirmwareAction")->isEnabled());
}

// A controller still taking in a broken image when the download gives up answers a little later:
// the tools are built for it then, as after a good download, not left empty until a refresh.
TEST(FirmwareTest, FailedDownloadBuildsTheToolsOnceTheControllerAnswersAgain) {
    movrasim::MovraSim sim;
    movrasim::SimOptions options;
    options.firmwareQuietMs = 3000; // the image (without an end record) ends after this silence
    const auto ports = sim.start("full36", options);
    MessageBoxCloser boxes;
    QTemporaryDir folder;
    const QString image = folder.filePath("broken.hex");
    {
        QFile hex(image);
        ASSERT_TRUE(hex.open(QIODevice::WriteOnly));
        hex.write(":0400000001020304F2\n");
    }
    // There is no fixture here, so the dialog is saved and restored by hand. The window lives in
    // an inner block so that it is gone before that happens.
    const FileDialogFunction savedDialog = fileDialog;
    fileDialog = [&](QWidget*, bool, const QString&, const QString&, const QString&) {
        return FileChoice{image, {}};
    };
    {
        MovraTools window(folder.filePath("f.project"));
        // The image's reply is awaited for the long timeout, shorter here than the image's silence.
        QMetaObject::invokeMethod(
            &window, "connectSlot",
            Q_ARG(QString, QString("127.0.0.1 -p1 %1 -p2 %2 -l 500").arg(ports.command).arg(ports.data)));
        ASSERT_NE(currentController, nullptr);
        // The download gives up after about 500 ms, but the simulator takes in the image until
        // 3000 ms of silence have passed. The checks below follow without waiting, so the action
        // has to return with the tools already built.
        window.findChild<QAction*>("downloadFirmwareAction")->trigger();
        // The terminal is hidden while the download runs: its error came in a box.
        const QString shown = boxes.seen.join('\n');
        EXPECT_TRUE(shown.contains("1011 TIMEOUT ERROR.")) << shown.toStdString();
        EXPECT_FALSE(shown.contains("does not answer")) << shown.toStdString();
        EXPECT_TRUE(window.isEnabled());
        auto* tuner = window.findChild<QDockWidget*>("Tuner")->widget();
        ASSERT_NE(tuner, nullptr);
        // A dock can hold a widget with nothing in it, so the check looks for a control inside the
        // Tuner.
        EXPECT_NE(tuner->findChild<QComboBox*>("axisSelector"), nullptr) << "the Tuner is empty";
    }
    fileDialog = savedDialog;
    // The connection outlives the window, so it is deleted here, before the simulator stops, and
    // the global is cleared so that no later test finds a dangling pointer.
    delete currentController;
    currentController = nullptr;
    sim.stop();
}

TEST(ConnectTest, AddressArgumentWinsOverTheProjectsAddress) {
    SimController controller;
    MessageBoxCloser boxes;
    const QString settingsFile = QSettings().fileName();
    // Cuts the settings path at its last slash and puts the project into the same folder, where a
    // window started without a project looks for its default one.
    const QString project = settingsFile.left(settingsFile.lastIndexOf('/')) + "/default.project";
    // Earlier windows left their project in the per-user file; this run starts from the default one.
    QFile::remove(settingsFile.left(settingsFile.lastIndexOf('/')) + "/MovraTools.json");
    {
        QFile file(project);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text));
        file.write(
            "{\n   MovraTools:\n   {\n      address: \"127.0.0.1 -p1 1\",\n      programs: [],\n   }\n}\n");
    }
    {
        MovraTools window(controller.address());
        ASSERT_NE(currentController, nullptr);
        // The project names port 1, so a connection starting with the simulator's address shows
        // which of the two was used.
        EXPECT_TRUE(QString::fromStdString(currentController->connection()).startsWith(controller.address()));
        // The overridden address is taken out of the project file. Its indentation and line end
        // stay behind as a line of six blanks, and the rest of the text is unchanged.
        EXPECT_EQ(readText(project).toStdString(),
                  "{\n   MovraTools:\n   {\n      \n      programs: [],\n   }\n}\n");
        EXPECT_TRUE(boxes.seen.isEmpty()) << boxes.seen.join('\n').toStdString();
    }
    // Removed so that windows started later do not pick up this project.
    QFile::remove(project);
    delete currentController;
    currentController = nullptr;
}

TEST(ConnectTest, VectoredControllerHidesTheDataTools) {
    movrasim::MovraSim sim;
    movrasim::SimProfile profile = movrasim::profileByName("full36");
    // Only the model text differs from the ordinary profile, so the hidden tools below follow from
    // the model name.
    profile.modelText = "ZRCHJEF4 Rev 1.0a";
    const auto ports = sim.start(profile);
    MessageBoxCloser boxes;
    QTemporaryDir folder;
    {
        MovraTools window(folder.filePath("v.project"));
        // The docks start out visible, so that finding them hidden after connecting proves
        // something.
        for (const char* name : {"Watch", "Tuner", "Scope"})
            window.findChild<QDockWidget*>(name)->show();
        QMetaObject::invokeMethod(
            &window, "connectSlot",
            Q_ARG(QString, QString("127.0.0.1 -p1 %1 -p2 %2").arg(ports.command).arg(ports.data)));
        ASSERT_NE(currentController, nullptr);
        // Makes sure the changed model text arrived, as the checks below would otherwise test an
        // ordinary controller.
        ASSERT_TRUE(QString::fromStdString(currentController->connection()).contains("ZRCHJEF"))
            << currentController->connection();
        for (const char* name : {"Watch", "Tuner", "Scope"}) {
            EXPECT_FALSE(window.findChild<QDockWidget*>(name)->isVisible()) << name;
            // Builds the action's name from the dock's: "Watch" gives "watchAction".
            EXPECT_FALSE(window.findChild<QAction*>(QString(name).toLower() + "Action")->isEnabled()) << name;
        }
        // Going offline enables the entries again but does not reopen the docks: that is left to
        // the engineer. It also ends the connection, so this test has no controller to delete.
        QMetaObject::invokeMethod(&window, "offlineSlot");
        for (const char* name : {"Watch", "Tuner", "Scope"}) {
            EXPECT_FALSE(window.findChild<QDockWidget*>(name)->isVisible()) << name;
            EXPECT_TRUE(window.findChild<QAction*>(QString(name).toLower() + "Action")->isEnabled()) << name;
        }
    }
    sim.stop();
}

} // namespace
