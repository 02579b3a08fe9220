/*
 * Checks what the shell keeps between runs: the project file, the INI file beside it, the per-user
 * JSON and INI files, and the update notice fetched at start-up. A typical test writes files into
 * a temporary folder, builds a MovraTools on them, drives its slots and reads the files back once
 * the window has gone out of scope, because part of the saving happens as the window goes. The
 * inner braces around windows are therefore part of the test. The fixture replaces the global file
 * dialog and collects message boxes, so no step waits for a person, and it empties the settings
 * folder before each test because all windows share it.
 */
#include "commlib/ObjectLiteral.h"
#include "platform/testing/MessageBoxCloser.h"
#include "tool/common/InputFile.h"
#include "tool/shell/Editor.h"
#include "tool/shell/Globals.h"
#include "tool/shell/MovraTools.h"
#include "tool/shell/ReverseCaseTextEdit.h"
#include "tool/shell/terminal/TerminalView.h"
#include "tool/shell/terminal/TerminalWidget.h"
#include "tool/views/Scope.h"
#include "tool/views/Tuner.h"
#include "tool/views/Watch.h"

#include <QAction>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QNetworkProxy>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

namespace {

// The folder is whatever QSettings uses for this program, cut at the last slash: "/x/y.conf" gives
// "/x". The shell's per-user JSON and default project are looked for there too.
QString iniFolder() {
    const QString file = QSettings().fileName();
    return file.left(file.lastIndexOf('/'));
}

// Each byte becomes one character, so text comparisons work for ASCII and Latin-1; tests with
// UTF-8 names read the bytes themselves. A file that cannot be opened gives "<missing>", which no
// expected text equals.
QString readText(const QString& name) {
    QFile file(name);
    return file.open(QIODevice::ReadOnly | QIODevice::Text) ? QString::fromLatin1(file.readAll())
                                                            : QString("<missing>");
}

// Has to return void for the ASSERT inside. A failure ends this function only, so the calling test
// runs on with the old file.
void writeText(const QString& name, const QString& text) {
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text));
    file.write(text.toLatin1());
}

QStringList editorFiles(MovraTools& window) {
    QStringList files;
    // Creation order does not change when another editor is activated, so the list can be compared
    // with the order in which files were opened. Sub-windows that hold something else are skipped.
    for (QMdiSubWindow* sub : window.editorArea()->subWindowList(QMdiArea::CreationOrder))
        if (auto* editor = qobject_cast<Editor*>(sub->widget()))
            files << editor->curFile;
    return files;
}

// The slot is looked up by name at run time; the check turns a renamed or removed slot into a
// failure instead of a call that silently does nothing.
void invoke(MovraTools& window, const char* slot) {
    ASSERT_TRUE(QMetaObject::invokeMethod(&window, slot)) << slot;
}

// Every test starts as on a first run: no per-user file, no default project, no application keys.
class ProjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        // The whole folder goes, including a JSON or default project left by the test before, and
        // is made again so that later writes find it.
        QDir(iniFolder()).removeRecursively();
        QDir().mkpath(iniFolder());
        // Without this, building a window could ask for the update notice over the network; the
        // notice tests switch it on for themselves.
        QSettings().setValue("MovraTools/ShowUpdates", false);
        savedDialog = fileDialog;
        // Stands in for the file dialog: it notes the caption and returns the prepared answer at
        // once. An empty answer acts as a cancelled dialog.
        fileDialog = [this](QWidget*, bool, const QString& caption, const QString&, const QString&) {
            asked << caption;
            return FileChoice{answer, {}};
        };
    }
    // The replacement holds a pointer to this fixture, so it must not stay in the global after the
    // test.
    void TearDown() override { fileDialog = savedDialog; }
    QString path(const QString& name) const { return folder.filePath(name); }
    // Writes the program into the temporary folder and returns its full path, the form in which
    // editors and projects name it.
    QString program(const QString& name, const QString& text = "SH\n") {
        writeText(path(name), text);
        return path(name);
    }

    // Deleted with its contents when the fixture goes, so each test has its own files.
    QTemporaryDir folder;
    FileDialogFunction savedDialog;
    // Read when the dialog is called, so it is set just before the slot that opens one and stays
    // in force until changed.
    QString answer;
    QStringList asked;
    // A member, so it is at work from before SetUp until after the last window of the test is
    // gone; seen holds each box as "title|text".
    MessageBoxCloser boxes;
};

TEST_F(ProjectTest, SavedProjectHoldsAddressProgramsAndLayoutAndReopensThem) {
    const QString first = program("first.zrc");
    const QString second = program("second.zrc");
    const QString project = path("work.project");
    {
        MovraTools window(project);
        window.openProgramFile(first);
        window.openProgramFile(second);
        QMetaObject::invokeMethod(&window, "newProgramSlot"); // untitled: left out
        invoke(window, "saveProjectSlot");
        const QStringList lines = readText(project).split('\n');
        ASSERT_GE(lines.size(), 9);
        EXPECT_EQ(lines.at(0), "{");
        EXPECT_EQ(lines.at(1), "   MovraTools:");
        EXPECT_EQ(lines.at(2), "   {");
        EXPECT_EQ(lines.at(3), "      address: \"OFFLINE\",");
        // The comma after the last entry is part of the format the shell writes, so a reader of
        // project files has to accept it.
        EXPECT_EQ(lines.at(4), "      programs: [\"" + first + "\", \"" + second + "\", ],");
        EXPECT_TRUE(lines.at(5).startsWith("      geometry: [") && lines.at(5).endsWith(",],"));
        EXPECT_TRUE(lines.at(6).startsWith("      state: [") && lines.at(6).endsWith(",]"));
        EXPECT_EQ(lines.mid(7).join('\n'), "   }\n}\n");
        EXPECT_TRUE(QFile::exists(path("work.ini")));

        // The short form carries the layout without address and programs, so applying it neither
        // connects nor opens anything.
        const QString shortText = window.projectText(false);
        EXPECT_TRUE(shortText.startsWith("{\n   MovraTools:\n   {\n      state: ["))
            << shortText.toStdString();
        EXPECT_FALSE(shortText.contains("address") || shortText.contains("programs"));
        window.editorArea()->closeAllSubWindows();
    }
    // An untitled editor still open at the end was closed above; reopening brings both files back.
    MovraTools again(project);
    // Both files return in their saved order, and the untitled editor is not among them since it
    // had no file to name.
    EXPECT_EQ(editorFiles(again), (QStringList{first, second}));
    EXPECT_EQ(currentController, nullptr);
    EXPECT_EQ(again.windowTitle(), "MovraTools {work.project}, OFFLINE");
    // Listed programs already open are not opened twice.
    again.applyProject(readText(project));
    EXPECT_EQ(editorFiles(again).size(), 2);
}

// AutoConnect off is kept whether or not the temporary folder can take a file: the settings are
// read from their own file alone.
TEST_F(ProjectTest, AutoConnectOffLeavesAddressAndProgramsAlone) {
    const QString first = program("first.zrc");
    const QString project = path("manual.project");
    writeText(project, "{\n   MovraTools:\n   {\n      address: \"127.0.0.1 -p1 1\",\n      programs: [\"" +
                           first + "\", ],\n   }\n}\n");
    {
        // The braces matter: QSettings writes its changes out when it is destroyed, and the window
        // built afterwards reads the file.
        QSettings companion(path("manual.ini"), QSettings::IniFormat);
        companion.setValue("MovraTools/AutoConnect", false);
    }
    // A null result means the variable was not set at all, which differs from set but empty and
    // decides how it is restored below.
    const QByteArray savedTemp = qgetenv("TMPDIR");
    // The empty entry leaves the variable alone. The other names a folder below a device file,
    // where no file can be created.
    for (const char* temp : {"", "/dev/null/no-folder"}) {
        SCOPED_TRACE(temp);
        if (*temp)
            qputenv("TMPDIR", temp);
        {
            MovraTools window(project);
            EXPECT_FALSE(window.autoConnects());
            EXPECT_TRUE(editorFiles(window).isEmpty());
            EXPECT_EQ(currentController, nullptr);
            EXPECT_TRUE(window.findChild<QDockWidget*>("Terminal")->isVisible());

            // A text that does not read: nothing connects, nothing opens, the tools take defaults.
            window.applyProject("{ MovraTools: { address: ");
            EXPECT_TRUE(editorFiles(window).isEmpty());
        }
        if (savedTemp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", savedTemp);
    }
}

TEST_F(ProjectTest, CompanionFileWinsUnlessProjectSettingsAreIgnored) {
    const QString project = path("sized.project");
    writeText(project, "{}");
    {
        QSettings companion(path("sized.ini"), QSettings::IniFormat);
        companion.setValue("MovraTools/WindowSize", QSize(640, 480));
        companion.setValue("Terminal/AutoRepeatRateInMs", 250);
    }
    {
        MovraTools window(project);
        // Here the per-user file has no size and the companion's 640x480 applies. Below, both
        // files have one and the ignore switch makes the per-user 500x400 win.
        EXPECT_EQ(window.size(), QSize(640, 480));
    }
    QSettings().setValue("MovraTools/IgnoreProjectSettings", true);
    QSettings().setValue("MovraTools/WindowSize", QSize(500, 400));
    {
        MovraTools window(project);
        EXPECT_EQ(window.size(), QSize(500, 400));
        window.resize(700, 300);
        invoke(window, "saveProjectSlot");
    }
    // Saving writes the companion file all the same, and closing keeps ShowUpdates in the INI.
    QSettings companion(path("sized.ini"), QSettings::IniFormat);
    EXPECT_EQ(companion.value("MovraTools/WindowSize").toSize(), QSize(700, 300));
    // The companion held 250. The second window ignored that file and ran with its default of
    // 1000, and saving wrote the value in use over the old one.
    EXPECT_EQ(companion.value("Terminal/AutoRepeatRateInMs").toInt(), 1000);
    QSettings().remove("MovraTools/IgnoreProjectSettings");
}

TEST_F(ProjectTest, ClosingSavesProjectAndShowUpdates) {
    {
        // With no argument and no project on record, the window works on default.project in the
        // settings folder.
        MovraTools window("");
        EXPECT_TRUE(window.close());
    }
    EXPECT_TRUE(
        readText(iniFolder() + "/default.project").startsWith("{\n   MovraTools:\n   {\n      address: "));
    EXPECT_TRUE(QFile::exists(iniFolder() + "/default.ini"));
    // Read as text, because an INI file stores a boolean as the word itself.
    EXPECT_EQ(QSettings().value("MovraTools/ShowUpdates").toString(), "false");
}

TEST_F(ProjectTest, RecentListsKeepFiveDistinctNamesNewestFirst) {
    MovraTools window(path("a.project"));
    // After the first five names the list reads 5, 4, 3, 2, 1. Adding 2.zrc again moves it to the
    // front, and 6.zrc then pushes 1.zrc off the end. 6.ZRC differs in case, counts as a name of
    // its own and pushes out 3.zrc.
    for (const char* name : {"1.zrc", "2.zrc", "3.zrc", "4.zrc", "5.zrc", "2.zrc", "6.zrc", "6.ZRC"})
        window.addRecent(name);
    EXPECT_EQ(window.recentPrograms(), (QStringList{"6.ZRC", "6.zrc", "2.zrc", "5.zrc", "4.zrc"}));
    window.addRecent(path("b.project"));
    // The suffix decides which list a name joins, so projects do not use up the programs' five
    // places. Naming a.project again moves it forward without a second entry.
    window.addRecent(path("a.project"));
    EXPECT_EQ(window.recentProjects(), (QStringList{path("a.project"), path("b.project")}));
}

TEST_F(ProjectTest, CancelledEditorSaveStopsTheProjectSave) {
    const QString project = path("stop.project");
    MovraTools window(project);
    QMetaObject::invokeMethod(&window, "newProgramSlot");
    auto* editor = qobject_cast<Editor*>(window.editorArea()->subWindowList().value(0)->widget());
    ASSERT_NE(editor, nullptr);
    editor->textEdit->setPlainText("SH");
    // An empty answer cancels the Save As dialog that the untitled editor needs.
    answer.clear();
    invoke(window, "saveProjectSlot");
    EXPECT_EQ(asked, QStringList{"Save Program As"});
    // The editors are saved first, so a cancel there leaves neither the project nor its companion
    // file behind.
    EXPECT_FALSE(QFile::exists(project));
    EXPECT_FALSE(QFile::exists(path("stop.ini")));
    // Clears the modified mark, so the window has no unsaved text to deal with when it goes.
    editor->textEdit->document()->setModified(false);
}

TEST_F(ProjectTest, LifeCycleSlots) {
    MovraTools window(path("start.project"));
    // Opening a project that is not there is reported; its path is taken all the same.
    ASSERT_EQ(boxes.seen.size(), 1);
    EXPECT_TRUE(boxes.seen.at(0).startsWith("MovraTools|")) << boxes.seen.at(0).toStdString();
    // The path stands on the last line of the box, written with the platform's own separators.
    EXPECT_TRUE(boxes.seen.at(0).endsWith("\n" + QDir::toNativeSeparators(path("start.project"))));

    // New over an existing file empties it first; the old project is saved on the way.
    writeText(path("fresh.project"), "{ MovraTools: { programs: [\"x.zrc\"] } }");
    // Typed without a suffix, the name gets ".project" added, as the next check shows.
    answer = path("fresh");
    invoke(window, "newProjectSlot");
    EXPECT_EQ(window.project(), path("fresh.project"));
    EXPECT_TRUE(QFile::exists(path("start.project")));
    // Emptied and not yet written again: the old list naming x.zrc must not come back with the new
    // project.
    EXPECT_EQ(readText(path("fresh.project")), "");

    // The suffix is recognised in any case, so the name stays as typed and does not become
    // "other.PROJECT.project".
    answer = path("other.PROJECT");
    invoke(window, "saveAsProjectSlot");
    EXPECT_EQ(window.project(), path("other.PROJECT"));
    EXPECT_TRUE(readText(path("other.PROJECT")).startsWith("{"));
    EXPECT_EQ(window.windowTitle(), "MovraTools {other.PROJECT}, OFFLINE");

    // This file exists by now, because newProjectSlot saved the project it was leaving.
    answer = path("start.project");
    invoke(window, "openProjectSlot");
    EXPECT_EQ(window.project(), path("start.project"));
    EXPECT_EQ(asked, (QStringList{"New Project", "Save Project As", "Open Project"}));
    EXPECT_EQ(window.recentProjects().value(0), path("start.project"));

    boxes.seen.clear();
    invoke(window, "importIniSettingsSlot");
    EXPECT_EQ(boxes.seen, QStringList{"Under Construction|This needs to be implemented"});
}

TEST_F(ProjectTest, PerUserFileRoundTrip) {
    const QString json = iniFolder() + "/MovraTools.json";
    const QString first = program("first.zrc");
    {
        MovraTools window(path("kept.project"));
        window.openProgramFile(first);
        window.addRecent(path("other.zrc"));
    }
    const QStringList lines = readText(json).split('\n');
    // The text has eleven lines, and splitting after the final line break adds an empty twelfth
    // entry.
    ASSERT_EQ(lines.size(), 12);
    EXPECT_EQ(lines.at(0), "{");
    EXPECT_EQ(lines.at(1), "   firmware: \"\",");
    EXPECT_EQ(lines.at(2), "   font: \"" + QFont("Terminal", 10).toString() + "\",");
    EXPECT_EQ(lines.at(4), "   project: \"" + path("kept.project") + "\",");
    EXPECT_EQ(lines.at(5), "   recent:");
    EXPECT_EQ(lines.at(6), "   [");
    // The recent lists are written programs first, then projects, each with its newest name in
    // front; reading relies on that position, as the lists have no names.
    EXPECT_EQ(lines.at(7), "      [\"" + path("other.zrc") + "\", \"" + first + "\", ],");
    EXPECT_EQ(lines.at(8), "      [\"" + path("kept.project") + "\", ],");
    EXPECT_EQ(lines.mid(9).join('\n'), "   ]\n}\n");

    // Read back: the project named there opens; a third recent list and a font that is no string
    // are ignored.
    writeText(json, "{\n   firmware: \"" + path("fw.hex") + "\",\n   font: 12,\n   path: \"" + folder.path() +
                        "\",\n   project: \"" + path("kept.project") + "\",\n   recent:\n   [\n      [\"" +
                        first + "\", ],\n      [],\n      [\"ignored.zrc\"],\n   ]\n}\n");
    MovraTools window("");
    EXPECT_EQ(window.firmware(), path("fw.hex"));
    // The number given as the font is passed over, and the same default as on a first run applies.
    EXPECT_EQ(window.font().toString(), QFont("Terminal", 10).toString());
    EXPECT_EQ(window.project(), path("kept.project"));
    // The entry called path in the JSON feeds this global, which the program dialogs and other
    // windows share.
    EXPECT_EQ(defaultFolder, folder.path());
    EXPECT_EQ(window.recentPrograms(), QStringList{first});
}

TEST_F(ProjectTest, ProgramArgumentOpensAnEditorThenTheProject) {
    const QString name = program("UPPER.ZRC");
    // The suffix tells a program from a project or an address, here in capitals. No project is
    // named, so the window falls back to the default one.
    MovraTools window(name);
    EXPECT_EQ(editorFiles(window), QStringList{name});
    EXPECT_EQ(window.project(), iniFolder() + "/default.project");
}

TEST_F(ProjectTest, ProgramSlotsActOnTheActiveEditor) {
    const QString first = program("first.zrc", "SH\n");
    MovraTools window(path("p.project"));
    window.openProgramFile(first);
    QMetaObject::invokeMethod(&window, "newProgramSlot");
    Editor* untitled = window.activeEditor();
    untitled->textEdit->setPlainText("BG");
    answer.clear();
    // Works on the active editor, the untitled one, and is cancelled in its dialog because the
    // answer is empty.
    invoke(window, "saveProgramSlot");
    // A cancelled save still puts the untitled name first; choosing it activates that editor.
    EXPECT_EQ(window.recentPrograms(), (QStringList{untitled->curFile, first}));
    // The file is open already, so its editor is activated rather than opened twice: the count
    // stays at 2 and the name moves to the front of the recent list.
    window.openProgramFile(first);
    Editor* titled = window.activeEditor();
    EXPECT_EQ(titled->curFile, first);
    EXPECT_EQ(window.editorArea()->subWindowList().size(), 2);
    EXPECT_EQ(window.recentPrograms(), (QStringList{first, untitled->curFile}));

    titled->textEdit->setPlainText("changed");
    boxes.seen.clear();
    invoke(window, "revertProgramSlot");
    // The fixture's closer answers the question, and the revert goes ahead with the file's text
    // "SH\n" in place of "changed".
    EXPECT_EQ(boxes.seen, QStringList{"Revert to Saved Program?|You will lose changes to " +
                                      QDir::toNativeSeparators(first)});
    EXPECT_EQ(titled->textEdit->toPlainText(), "SH\n");
    EXPECT_FALSE(titled->isWindowModified());
    untitled->textEdit->document()->setModified(false);
}

TEST_F(ProjectTest, UserValuesSurviveQuotesAndBackslashes) {
    // The arguments are firmware, font, program folder, project, recent programs and recent
    // projects. Each value holding a quote or backslash must be escaped on writing, or the string
    // would end early or lose characters when read back.
    const QString text = MovraTools::userSettingsText("C:\\fw\\a.hex", "Mono,10", "/tmp/\"odd\"", "p.project",
                                                      {"a\\b.zrc"}, {});
    QFile::remove(iniFolder() + "/MovraTools.json");
    writeText(iniFolder() + "/MovraTools.json", text);
    MovraTools window("");
    EXPECT_EQ(window.firmware(), "C:\\fw\\a.hex");
    EXPECT_EQ(defaultFolder, "/tmp/\"odd\"");
    EXPECT_EQ(window.recentPrograms(), QStringList{"a\\b.zrc"});
}

TEST_F(ProjectTest, NamesOutsideAsciiSurviveEveryStart) {
    const QString project = path("Prüfung.project");
    // Needs this-> because the new variable already hides the method of the same name inside its
    // own initialiser.
    const QString program = this->program("Maß.zrc");
    writeText(project, "{}");
    {
        MovraTools window(project);
        window.openProgramFile(program);
        window.editorArea()->closeAllSubWindows();
    }
    // Each start reads the per-user file and writes it again at the end, so a name that was
    // wrongly re-encoded would differ by the second or third round.
    for (int start = 0; start < 3; ++start) {
        MovraTools window("");
        EXPECT_EQ(window.project(), project) << start;
        EXPECT_EQ(window.recentPrograms().value(0), program) << start;
    }
    EXPECT_TRUE(boxes.seen.isEmpty()) << boxes.seen.join('\n').toStdString();

    // The address argument takes the address out of such a project and keeps the rest as it was.
    const QString text = "{\n   MovraTools:\n   {\n      address: \"OFFLINE\",\n      programs: [\"" +
                         program + "\", ],\n   }\n}\n";
    QFile file(project);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Text));
    // Written as UTF-8 here, since writeText would store Latin-1.
    file.write(text.toUtf8());
    file.close();
    { MovraTools window("offline"); }
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    // Only the address entry is cut out. The blanks before it and the line break after it stay,
    // which shows that the file was edited in place and not written anew.
    EXPECT_EQ(QString::fromUtf8(file.readAll()), QString(text).remove("address: \"OFFLINE\","));
}

// Files and lists that name more than they hold, devices as programs, getters that never return:
// start-up ends, opens nothing that is not there and asks nothing about it.
TEST_F(ProjectTest, HostileProjectsEndStartUpWithoutHangingOrBoxes) {
    const QString first = program("first.zrc");
    // Each row gives the project text, the files expected in editors, and a part of the one box
    // expected, or null when start-up should stay quiet. In the list with holes, the number and
    // null are skipped and the real path after them still opens.
    const struct {
        const char* name;
        QString text;
        QStringList programs; // editors opened
        const char* told;     // the one message box shown, or none
    } cases[] = {
        {"device as program",
         "{ MovraTools: { address: \"OFFLINE\", programs: [\"/dev/zero\", \"" + first + "\"] } }",
         {first},
         "Not a regular file"},
        {"length without entries",
         "{ MovraTools: { address: \"OFFLINE\", programs: {length: 20} } }",
         {},
         nullptr},
        {"holes and no texts",
         "{ MovraTools: { address: \"OFFLINE\", programs: [, , 7, null, \"" + first + "\"] } }",
         {first},
         nullptr},
        // Script is not run: the project is refused where the script starts, kept and told.
        {"getter that never returns",
         "{ MovraTools: { get address() { for (;;); }, get programs() { for (;;); } },"
         " get Watch() { for (;;); }, get Scope() { for (;;); }, get sources() { for (;;); } }",
         {},
         "after the key \"get\"\" on line 1"},
    };
    for (const auto& c : cases) {
        writeText(path("hostile.project"), c.text);
        // Removes the copy kept for the case before, so each case starts without one.
        QFile::remove(path("hostile.project~"));
        boxes.seen.clear();
        {
            MovraTools window(path("hostile.project"));
            EXPECT_EQ(editorFiles(window), c.programs) << c.name;
            window.editorArea()->closeAllSubWindows();
        }
        // The count is taken after the window has gone, so a box opened while closing would be
        // noticed as well.
        EXPECT_EQ(boxes.seen.size(), c.told ? 1 : 0) << c.name << ": " << boxes.seen.join('\n').toStdString();
        if (c.told) {
            EXPECT_TRUE(boxes.seen.value(0).contains(c.told)) << boxes.seen.value(0).toStdString();
        }
    }

    // A project file that is a device is refused like a missing one; a per-user file that is one is
    // not read, and recent lists give their first five names whatever length they claim.
    ASSERT_TRUE(QFile::link("/dev/zero", path("device.project")));
    boxes.seen.clear();
    { MovraTools window(path("device.project")); }
    ASSERT_EQ(boxes.seen.size(), 1);
    EXPECT_TRUE(boxes.seen.at(0).startsWith("MovraTools|Not a regular file"))
        << boxes.seen.at(0).toStdString();

    QString many;
    // Builds 3000 valid names; the list read back must stop at p4.zrc. The second list is an
    // object that claims a length but has no entries.
    for (int i = 0; i < 3000; ++i)
        many += quoted(QString("p%1.zrc").arg(i)) + ",";
    writeText(iniFolder() + "/MovraTools.json", "{ recent: [[" + many + "], {length: 3000}] }");
    {
        MovraTools window(path("hostile.project"));
        EXPECT_EQ(window.recentPrograms(), (QStringList{"p0.zrc", "p1.zrc", "p2.zrc", "p3.zrc", "p4.zrc"}));
    }
    // A link cannot be made over an existing name, so the file goes first.
    QFile::remove(iniFolder() + "/MovraTools.json");
    ASSERT_TRUE(QFile::link("/dev/zero", iniFolder() + "/MovraTools.json"));
    {
        MovraTools window(path("hostile.project"));
        // Reading /dev/zero never comes to an end, so reaching this check at all shows that the
        // device was not read as settings.
        EXPECT_EQ(window.project(), path("hostile.project"));
    }
}

// A project cut short (a full disk, a copy broken off) is kept beside itself and the engineer told,
// before the save at the end writes the little that was read over it; an empty file is a new
// project and no damage. Opening the same damage again keeps no second copy.
TEST_F(ProjectTest, ADamagedProjectIsKeptAndToldBeforeItIsOverwritten) {
    const QString project = path("axis.project");
    // Ends after the programs entry with both braces still open, as a file looks when writing
    // stopped halfway.
    const QString whole = "{\n   MovraTools:\n   {\n      address: \"OFFLINE\",\n      programs: [\"" +
                          program("first.zrc") + "\", ],\n";
    const struct {
        const char* name;
        QString text;
        bool damaged;
    } cases[] = {{"cut short", whole, true}, {"empty", "", false}, {"cut short again", whole, true}};
    // The cases build on one another: the copy kept in the first stays through the empty project
    // and is still there when the same damage comes again.
    for (const auto& c : cases) {
        writeText(project, c.text);
        boxes.seen.clear();
        {
            MovraTools window(project);
            if (c.damaged) {
                ASSERT_EQ(boxes.seen.size(), 1) << c.name;
                EXPECT_TRUE(
                    boxes.seen.at(0).startsWith("MovraTools|The project " + project + " is damaged: "))
                    << boxes.seen.at(0).toStdString();
                EXPECT_TRUE(boxes.seen.at(0).contains("It was kept as " + project + "~."))
                    << boxes.seen.at(0).toStdString();
            } else {
                EXPECT_TRUE(boxes.seen.isEmpty()) << c.name << ": " << boxes.seen.join('\n').toStdString();
            }
            invoke(window, "saveProjectSlot");
            window.editorArea()->closeAllSubWindows();
        }
        EXPECT_TRUE(readText(project).startsWith("{\n   MovraTools:")) << c.name;
        // For the empty case too this is the first case's copy, so an empty project must not
        // replace it.
        EXPECT_EQ(readText(project + "~"), whole) << c.name; // the damage as it was
    }
    // The third case meets a copy with the same bytes and is content with it; a numbered second
    // one would pile up with each start.
    EXPECT_FALSE(QFile::exists(project + "~2"));
}

TEST_F(ProjectTest, ApplyingBuildsTheDataToolsAndTheirSectionsJoinTheText) {
    writeText(path("tools.project"), "{}");
    MovraTools window(path("tools.project"));
    // Looks the widgets up afresh on each call, because applying a project can replace what the
    // docks hold.
    auto tools = [&] {
        QList<QWidget*> list;
        for (const char* name : {"Watch", "Tuner", "Scope"})
            list << window.findChild<QDockWidget*>(name)->widget();
        return list;
    };
    const QList<QWidget*> first = tools();
    EXPECT_NE(qobject_cast<Watch*>(first.at(0)), nullptr);
    EXPECT_NE(qobject_cast<Tuner*>(first.at(1)), nullptr);
    EXPECT_NE(qobject_cast<Scope*>(first.at(2)), nullptr);
    EXPECT_FALSE(window.findChild<QDockWidget*>("Watch")->isVisible()) << "a hidden dock stays hidden";

    const QString text = window.projectText(true);
    // A blank line parts the window's own section from the tools' sections that follow.
    EXPECT_TRUE(text.contains("   },\n\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("   Watch:\n"));
    EXPECT_TRUE(text.endsWith("\n}\n"));
    // The sections come from separate tools and are joined as text, so the whole is parsed once to
    // show that commas and braces fit together.
    const ObjectLiteral literal(text);
    EXPECT_TRUE(literal.ok()) << literal.error().toStdString() << " on line " << literal.errorLine();

    window.applyProject(window.projectText(false));
    const QList<QWidget*> second = tools();
    // Compares the new pointers with null and leaves those in first alone, as their widgets may no
    // longer exist.
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(second.at(i), nullptr);
    // Exactly one of each: the second application must not leave the earlier tool alive beside the
    // new one.
    EXPECT_EQ(window.findChildren<Watch*>().size(), 1);
    EXPECT_EQ(window.findChildren<Scope*>().size(), 1);
}

// A one-shot HTTP server on loopback standing in for the maker's site.
class NoticeServer {
public:
    // Takes a free port and answers from the event loop of the same thread, so a reply comes only
    // while the caller lets events run. The response is captured by copy, because the reference
    // ends with the constructor call.
    explicit NoticeServer(const QByteArray& response) {
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, [this, response] {
            QTcpSocket* socket = server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, [socket, response, this] {
                // A request may arrive in several pieces, so they are gathered, and the answer
                // waits for the empty line that ends an HTTP header.
                request += socket->readAll();
                if (request.contains("\r\n\r\n")) {
                    socket->write(response);
                    // Qt sends what is still buffered before it closes the connection, so the
                    // response arrives whole.
                    socket->disconnectFromHost();
                }
            });
        });
    }
    // Gives the base address only; the caller under test adds the path.
    QString site() const { return QString("http://127.0.0.1:%1").arg(server.serverPort()); }
    QTcpServer server;
    QByteArray request;
};

TEST_F(ProjectTest, UpdateNoticeShowsOnlyAnOkReply) {
    const QByteArray body = "<b>New version</b>";
    NoticeServer ok("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" +
                    body);
    EXPECT_EQ(MovraTools::fetchUpdateNotice(ok.site()), QString(body));
    // The page asked for is named after the program's version, so each version has its own notice.
    EXPECT_TRUE(ok.request.startsWith("GET /MovraTools/1.6.4.578.html HTTP/1.1\r\n"));

    NoticeServer missing("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnone");
    // The 404 reply has a body, "none", which must not be shown as if it were a notice.
    EXPECT_EQ(MovraTools::fetchUpdateNotice(missing.site()), "");

    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    // The port is noted while the server still listens, as it is lost on closing; afterwards a
    // connection there is refused.
    const QString nobody = QString("http://127.0.0.1:%1").arg(closed.serverPort());
    closed.close();
    EXPECT_EQ(MovraTools::fetchUpdateNotice(nobody), "");

    // Only an http or https address of a real host names a site.
    for (const char* site : {"", "www.movra.com", "ftp://movra.com", "http://www.movra.example.com",
                             "https://updates.example", "http://a.invalid", "http://site.test/x"})
        EXPECT_FALSE(MovraTools::isUpdateSite(site)) << site;
    // A trailing slash, a port number and the loopback address are all accepted; the last is what
    // lets NoticeServer pass as a site.
    for (const char* site : {"http://www.movra.com", "https://updates.movra.com/", "http://127.0.0.1:8080"})
        EXPECT_TRUE(MovraTools::isUpdateSite(site)) << site;

    // At start-up the notice comes in a box titled as the maker's message.
    QSettings().setValue("MovraTools/ShowUpdates", true);
    QSettings().setValue("MovraTools/UpdateSite", ok.site());
    { MovraTools window(path("n.project")); }
    QSettings().remove("MovraTools/UpdateSite");
    QSettings().setValue("MovraTools/ShowUpdates", false);
    EXPECT_TRUE(boxes.seen.contains("Message from Movra|" + QString(body)))
        << boxes.seen.join('\n').toStdString();
}

// With the notice on but no site named, starting asks nobody: a proxy on loopback that every
// request of the program would pass sees none, while a named site reaches it.
TEST_F(ProjectTest, UpdateNoticeWithoutASiteSendsNothing) {
    QTcpServer proxy;
    ASSERT_TRUE(proxy.listen(QHostAddress::LocalHost));
    int requests = 0;
    QObject::connect(&proxy, &QTcpServer::newConnection, [&] {
        // Counting the connection is enough. It is dropped unanswered, so the fetch fails and no
        // notice is shown.
        ++requests;
        delete proxy.nextPendingConnection();
    });
    // Applies to the whole process, so it has to be taken back at the end or later tests would
    // send their requests here.
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", proxy.serverPort()));
    QSettings().setValue("MovraTools/ShowUpdates", true);
    { MovraTools window(path("quiet.project")); }
    // Gives a connection still waiting at the proxy the chance to be counted before zero is
    // expected.
    QCoreApplication::processEvents();
    EXPECT_EQ(requests, 0);

    // The host is reached through the proxy, so the request stops on loopback and the real name is
    // not contacted.
    QSettings().setValue("MovraTools/UpdateSite", "http://updates.movra.com");
    { MovraTools window(path("quiet.project")); }
    QSettings().remove("MovraTools/UpdateSite");
    QSettings().setValue("MovraTools/ShowUpdates", false);
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    // At least one, since how often the client tries again after a dropped connection is not
    // fixed.
    EXPECT_GE(requests, 1);
}

} // namespace

// A project that exists but cannot be read (here: larger than any project text) is never written
// over by the save at the end: it is moved aside to a "~" name with its bytes, and the engineer
// is told, for the default project as for any other.
TEST_F(ProjectTest, AnUnreadableProjectIsKeptAndToldNeverOverwritten) {
    const struct {
        const char* name;
        QString project;
        QString argument;
    } cases[] = {
        {"default project", iniFolder() + "/default.project", ""},
        {"named project", path("large.project"), path("large.project")},
    };
    for (const auto& c : cases) {
        // Without this the empty argument could lead to the project recorded by an earlier window
        // instead of the default one.
        QFile::remove(iniFolder() + "/MovraTools.json");
        QFile big(c.project);
        ASSERT_TRUE(big.open(QIODevice::WriteOnly | QIODevice::Truncate));
        big.write("{ MovraTools: { address: \"OFFLINE\" } }\n");
        // One byte over the limit is enough to be refused. Growing the file by resize keeps the
        // text at its start, which later identifies the kept copy.
        ASSERT_TRUE(big.resize(InputFile::textLimit + 1)); // sparse
        big.close();
        boxes.seen.clear();
        {
            MovraTools window(c.argument);
            EXPECT_EQ(window.project(), c.project) << c.name;
            invoke(window, "saveProjectSlot");
            window.editorArea()->closeAllSubWindows();
        }
        const QString told = "The project " + QDir::toNativeSeparators(c.project) + " cannot be read";
        // Looks for one box that names both the project and its "~" copy, so other boxes shown on
        // the way do no harm.
        EXPECT_TRUE(std::any_of(boxes.seen.begin(), boxes.seen.end(),
                                [&](const QString& box) {
                                    return box.contains(told) &&
                                           box.contains("It was kept as " +
                                                        QDir::toNativeSeparators(c.project) + "~");
                                }))
            << c.name << ": " << boxes.seen.join('\n').toStdString();
        EXPECT_EQ(QFileInfo(c.project + "~").size(), InputFile::textLimit + 1) << c.name;
        QFile kept(c.project + "~");
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        // Nine bytes show that the kept file has the old contents; the full size is checked just
        // above.
        EXPECT_TRUE(kept.read(9) == "{ MovraTo") << c.name;
        // The save wrote a new project in its place.
        EXPECT_TRUE(readText(c.project).startsWith("{\n   MovraTools:")) << c.name;
        // Leaves no copy behind, so each case starts with the "~" name free.
        QFile::remove(c.project + "~");
    }
}

// Opening (or choosing from Recent) a project that cannot be read tells it and leaves the open
// project current: its title, its place first in Recent, the per-user file and the next save.
TEST_F(ProjectTest, AProjectThatCannotBeOpenedNeverBecomesTheCurrentOne) {
    const QString fifo = path("pipe.project");
    // Opening a pipe for reading waits until someone writes to it, so a window that opened it
    // without looking at its kind first would hang here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkdir(path("folder.project")));
    QFile big(path("large.project"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(InputFile::textLimit + 1)); // sparse
    big.close();
    const QString json = iniFolder() + "/MovraTools.json";
    const QString project = path("work.project");
    for (const QString& bad :
         {fifo, path("folder.project"), path("large.project"), path("missing.project")}) {
        SCOPED_TRACE(bad.toStdString());
        {
            MovraTools window(project);
            // Puts the good project on disk first, so there is a current project that the failed
            // opening could displace.
            invoke(window, "saveProjectSlot");
            const QString title = window.windowTitle();
            boxes.seen.clear();
            answer = bad;
            invoke(window, "openProjectSlot");
            ASSERT_EQ(boxes.seen.size(), 1);
            EXPECT_TRUE(boxes.seen.at(0).contains(QDir::toNativeSeparators(bad)))
                << boxes.seen.at(0).toStdString();
            EXPECT_EQ(window.project(), project);
            EXPECT_EQ(window.windowTitle(), title);
            EXPECT_EQ(window.recentProjects().value(0), project);
            EXPECT_FALSE(window.recentProjects().contains(bad));
            // Deleted so that the next save shows by the file's return which path the window still
            // takes as its project.
            QFile::remove(project);
            invoke(window, "saveProjectSlot");
            EXPECT_TRUE(readText(project).startsWith("{\n   MovraTools:"));
        }
        // Checked after the window has gone, because the per-user file is written as it closes and
        // decides what the next start opens.
        EXPECT_TRUE(readText(json).contains("project: " + quoted(project))) << readText(json).toStdString();
        EXPECT_FALSE(readText(json).contains(quoted(bad)));
    }
    // None of the four paths may have been touched: the large file keeps its size, the missing one
    // was not created, and the pipe and the folder are still what they were.
    EXPECT_EQ(QFileInfo(path("large.project")).size(), InputFile::textLimit + 1);
    EXPECT_FALSE(QFile::exists(path("missing.project")));
    EXPECT_FALSE(QFileInfo(fifo).isFile());
    EXPECT_TRUE(QFileInfo(path("folder.project")).isDir());
}

// A byte of Windows-1252 that a hand edit put into the per-user settings file (a folder name with
// "ü") reads as its character and is written back as the same byte, not as U+FFFD or UTF-8.
TEST_F(ProjectTest, AWindowsByteInSettingsAndProjectFilesIsKept) {
    const QString json = iniFolder() + "/MovraTools.json";
    { MovraTools window(path("p.project")); }
    QFile first(json);
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    QByteArray bytes = first.readAll();
    first.close();
    // Finds the path line in the file the first window wrote, so the rest keeps the exact form the
    // shell gives it and can be compared byte for byte later.
    const qsizetype at = bytes.indexOf("   path: \"");
    ASSERT_GE(at, 0);
    const qsizetype end = bytes.indexOf('\n', at);
    // The byte 0xFC is "ü" in Windows-1252 and cannot stand alone in UTF-8. The escape ends by
    // itself, because the "l" after it is no hexadecimal digit.
    bytes.replace(at, end - at, "   path: \"/data/M\xfcller\",");
    QFile::remove(json);
    QFile edited(json);
    ASSERT_TRUE(edited.open(QIODevice::WriteOnly));
    edited.write(bytes);
    edited.close();
    {
        MovraTools window("");
        EXPECT_EQ(defaultFolder, QString::fromUtf8("/data/Müller"));
    }
    QFile again(json);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    // The window has read and written the whole file once in between, so equality covers the
    // untouched entries as well as the odd byte.
    EXPECT_EQ(again.readAll(), bytes);

    // A project file by the same rule: a program named in Windows-1252 opens and is saved back so.
    const QString program = this->program("Maß.zrc");
    // The file on disk has its name in UTF-8, where "ß" is the two bytes C3 9F. The project names
    // it with the single byte DF, so opening works only if that byte is first read as the
    // character.
    const QByteArray line =
        "      programs: [\"" + QFile::encodeName(program).replace("\xc3\x9f", "\xdf") + "\", ],";
    QFile project(path("w.project"));
    ASSERT_TRUE(project.open(QIODevice::WriteOnly));
    project.write("{\n   MovraTools:\n   {\n      address: \"OFFLINE\",\n" + line + "\n   }\n}\n");
    project.close();
    {
        MovraTools window(path("w.project"));
        EXPECT_EQ(editorFiles(window), QStringList{program});
        invoke(window, "saveProjectSlot");
        window.editorArea()->closeAllSubWindows();
    }
    ASSERT_TRUE(project.open(QIODevice::ReadOnly));
    // After the save the line must still hold DF: written as UTF-8 it would have one byte more and
    // not match.
    EXPECT_TRUE(project.readAll().contains(line));
}
