// What the tool reads from and writes to the engineer's files: hostile settings files, a debug trail a
// project names, programs in either code, and saving a project into a folder that is not there.
#include "platform/testing/FileBytes.h"
#include "tool/shell/tests/support/SimController.h"

#include "platform/SettingsFile.h"
#include "platform/testing/MessageBoxCloser.h"
#include "tool/shell/Editor.h"
#include "tool/shell/MovraTools.h"
#include "tool/shell/OptionHelp.h"
#include "tool/shell/ReverseCaseTextEdit.h"
#include "tool/shell/terminal/TerminalView.h"
#include "tool/shell/terminal/TerminalWidget.h"

#include <QAction>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QString iniFolder() {
    return QFileInfo(SettingsFile::applicationPath()).absolutePath();
}

// Ends the test program when a step does not end within its time: a blocking open never returns.
class Deadline {
public:
    explicit Deadline(std::chrono::seconds limit, std::string what)
        : watcher([this, limit, what = std::move(what)] {
              std::unique_lock lock(m);
              if (!done.wait_for(lock, limit, [this] { return finished; })) {
                  std::fprintf(stderr, "%s did not end within %lld s\n", what.c_str(),
                               (long long)limit.count());
                  std::abort();
              }
          }) {}
    ~Deadline() {
        {
            std::lock_guard lock(m);
            finished = true;
        }
        done.notify_all();
        watcher.join();
    }

private:
    std::mutex m;
    std::condition_variable done;
    bool finished = false;
    std::thread watcher;
};

class DocumentFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        QDir(iniFolder()).removeRecursively();
        QDir().mkpath(iniFolder());
        WriteRaw(SettingsFile::applicationPath(), "[MovraTools]\nShowUpdates=false\n");
        savedDialog = fileDialog;
        fileDialog = [this](QWidget*, bool, const QString&, const QString&, const QString&) {
            return FileChoice{answer, {}};
        };
    }
    void TearDown() override {
        window.reset();
        fileDialog = savedDialog;
        // Later tests of this program read the application's settings file.
        QFile::remove(SettingsFile::applicationPath());
        WriteRaw(SettingsFile::applicationPath(), "[MovraTools]\nShowUpdates=false\n");
    }
    QString path(const QString& name) const { return folder.filePath(name); }
    QString terminalText() { return window->terminal()->view()->toPlainText(); }
    // Runs what the window's start left in the event queue (posted at once, not timed).
    static void settle() { QCoreApplication::processEvents(); }

    QTemporaryDir folder;
    FileDialogFunction savedDialog;
    QString answer;
    MessageBoxCloser boxes;
    std::unique_ptr<MovraTools> window;
};

const QByteArray offlineProject =
    "{\n   MovraTools:\n   {\n      address: \"OFFLINE\",\n      programs: [],\n"
    "      state: []\n   }\n}\n";

// A FIFO, a link to a device or an oversized file where a settings file should be: the tool starts and
// closes within its time, says which file it refused at start and at exit, leaves that file as it was,
// and still saves the project and its per-user file.
TEST_F(DocumentFilesTest, HostileSettingsFilesAreRefusedWithWordsAtStartAndExit) {
    enum Kind { Fifo, DeviceLink, Oversized };
    struct Case {
        const char* name;
        bool companion; // the project's companion file, else the application's settings file
        Kind kind;
    } cases[] = {
        {"settings FIFO", false, Fifo},
        {"settings /dev/zero link", false, DeviceLink},
        {"settings oversized", false, Oversized},
        {"companion FIFO", true, Fifo},
        {"companion /dev/zero link", true, DeviceLink},
        {"companion oversized", true, Oversized},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString project = path("hostile.project");
        WriteRaw(project, offlineProject);
        const QString userFile = iniFolder() + "/MovraTools.json";
        QFile::remove(userFile);
        const QString hostile = c.companion ? path("hostile.ini") : SettingsFile::applicationPath();
        QFile::remove(hostile);
        switch (c.kind) {
        case Fifo:
            ASSERT_EQ(::mkfifo(QFile::encodeName(hostile).constData(), 0600), 0);
            break;
        case DeviceLink:
            ASSERT_TRUE(QFile::link("/dev/zero", hostile));
            break;
        case Oversized:
            WriteRaw(hostile, "[MovraTools]\nAutoConnect=false\n");
            ASSERT_EQ(::truncate(QFile::encodeName(hostile).constData(), IniStore::MaxFileSize + 1), 0);
            break;
        }
        boxes.seen.clear();
        {
            const Deadline deadline(std::chrono::seconds(60),
                                    std::string("start and exit with the ") + c.name);
            window = std::make_unique<MovraTools>(project);
            waitUntil([&] { return !boxes.seen.filter(hostile).isEmpty(); });
            const int atStart = int(boxes.seen.filter(hostile).size());
            EXPECT_GE(atStart, 1) << boxes.seen.join('\n').toStdString();
            window->close();
            EXPECT_GT(int(boxes.seen.filter(hostile).size()), atStart) << boxes.seen.join('\n').toStdString();
            window.reset();
        }
        EXPECT_TRUE(ReadAll(project).contains("geometry")) << "the project is still saved";
        EXPECT_TRUE(QFileInfo(userFile).isFile()) << "the per-user file is still saved";
        switch (c.kind) {
        case Fifo:
            EXPECT_TRUE(QFileInfo(hostile).exists() && !QFileInfo(hostile).isFile());
            break;
        case DeviceLink:
            EXPECT_EQ(QFileInfo(hostile).symLinkTarget(), QString("/dev/zero"));
            break;
        case Oversized:
            EXPECT_EQ(QFileInfo(hostile).size(), IniStore::MaxFileSize + 1);
            break;
        }
        QFile::remove(hostile);
        if (!c.companion)
            WriteRaw(hostile, "[MovraTools]\nShowUpdates=false\n");
    }
}

// Hand-edited characters of either code in the settings files come back as they went.
TEST_F(DocumentFilesTest, SettingsFilesKeepTheirBytes) {
    const QByteArray app = "[MovraTools]\nShowUpdates=false\n; f\xfcr die Werkstatt \x80\n";
    WriteRaw(SettingsFile::applicationPath(), app);
    const QString project = path("bytes.project");
    WriteRaw(project, offlineProject);
    const QByteArray companion = "[Terminal]\r\n; caf\xc3\xa9\r\n; caf\xe9\r\n";
    WriteRaw(path("bytes.ini"), companion);
    window = std::make_unique<MovraTools>(project);
    settle();
    window->close();
    window.reset();
    // The terminal keeps its dictionary folder there; the hand-edited lines stay as they were.
    EXPECT_TRUE(ReadAll(SettingsFile::applicationPath()).startsWith(app))
        << ReadAll(SettingsFile::applicationPath()).toStdString();
    const QByteArray saved = ReadAll(path("bytes.ini"));
    EXPECT_TRUE(saved.startsWith(companion)) << saved.toStdString();
    EXPECT_TRUE(saved.contains("WidgetState=")) << saved.toStdString();
    EXPECT_TRUE(boxes.seen.isEmpty()) << boxes.seen.join('\n').toStdString();
}

// A project is a document: a debug trail its address names is not started (its file stays as it was),
// the engineer is told, and the project saved afterwards no longer names it.
TEST_F(DocumentFilesTest, ADebugTrailAProjectNamesLeavesItsFileAsItWas) {
    SimController controller;
    const QString kept = path("kept.txt");
    WriteRaw(kept, "mine");
    const QString project = path("trail.project");
    WriteRaw(project, "{\n   MovraTools:\n   {\n      address: \"" +
                          (controller.address() + " -d " + kept).toUtf8() + "\",\n   }\n}\n");
    window = std::make_unique<MovraTools>(project);
    ASSERT_NE(currentController, nullptr);
    const auto told = [&] { return boxes.seen.join('\n') + terminalText(); };
    waitUntil([&] { return told().contains("-d " + kept); });
    EXPECT_EQ(ReadAll(kept), "mine");
    EXPECT_TRUE(told().contains("\"" + kept + "\"") && told().contains("-d " + kept)) << told().toStdString();
    window->close();
    window.reset();
    EXPECT_EQ(ReadAll(kept), "mine");
    EXPECT_FALSE(ReadAll(project).contains("-d ")) << ReadAll(project).toStdString();
}

// A trail path with a blank, typed without quotes: the terminal says why it is refused, and no file
// is made beside the folder; given whole (as the command line gives a quoted argument), the trail
// goes into the folder.
TEST_F(DocumentFilesTest, ATrailPathWithABlankIsRefusedOrTakenWhole) {
    SimController controller;
    const QString folder = path(QString::fromUtf8("Рабочая папка"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString trail = folder + "/trail.log";
    window = std::make_unique<MovraTools>(path("blank.project"));
    window->findChild<QDockWidget*>("Terminal")->show();
    QMetaObject::invokeMethod(window.get(), "connectSlot",
                              Q_ARG(QString, controller.address() + " -d " + trail));
    EXPECT_EQ(currentController, nullptr);
    EXPECT_TRUE(terminalText().contains("refused debug file \"" + path(QString::fromUtf8("Рабочая")) +
                                        QString::fromUtf8("\": the words \"папка/trail.log\" follow it")))
        << terminalText().toStdString();
    EXPECT_FALSE(QFileInfo::exists(path(QString::fromUtf8("Рабочая"))));

    const QString typed =
        OptionHelp::joinArguments(controller.address().split(' ') + QStringList{"-d", trail});
    QMetaObject::invokeMethod(window.get(), "connectSlot", Q_ARG(QString, typed));
    ASSERT_NE(currentController, nullptr) << terminalText().toStdString();
    window.reset();
    EXPECT_GT(QFileInfo(trail).size(), 0);
    EXPECT_EQ(QDir(path(".")).entryList(QStringList{QString::fromUtf8("Рабочая*")}),
              QStringList{QString::fromUtf8("Рабочая папка")});
}

// Programs in Windows-1252, in UTF-8 and in both open, save and download byte for byte: the file keeps
// each line's code and line end, the controller gets its own code; a character it cannot hold is
// refused before anything is sent.
TEST_F(DocumentFilesTest, ProgramsOpenSaveAndDownloadByteForByte) {
    SimController controller;
    window = std::make_unique<MovraTools>(path("programs.project"));
    QMetaObject::invokeMethod(window.get(), "connectSlot", Q_ARG(QString, controller.address()));
    ASSERT_NE(currentController, nullptr);
    window->findChild<QDockWidget*>("Terminal")->show();
    const QByteArray cafe1252 = "MG \"caf\xe9 \x80\"";
    const QByteArray cafeUtf8 = "MG \"caf\xc3\xa9 \xe2\x82\xac\"";
    struct Case {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"Windows-1252", "#A\n" + cafe1252 + "\nEN\n"},
        {"UTF-8", "#A\n" + cafeUtf8 + "\nEN\n"},
        {"mixed", "#A\r\n" + cafe1252 + "\r\n" + cafeUtf8 + "\r\nEN\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QString(c.name) + ".zrc");
        WriteRaw(file, c.bytes);
        QMetaObject::invokeMethod(window.get(), "newProgramSlot", Q_ARG(QString, file));
        Editor* editor = window->activeEditor();
        ASSERT_NE(editor, nullptr);
        EXPECT_FALSE(editor->textEdit->toPlainText().contains(QChar(0xFFFD)));
        // An edit on the last line, then Save: every other line keeps its bytes.
        QTextCursor cursor = editor->textEdit->textCursor();
        cursor.movePosition(QTextCursor::End);
        cursor.insertText("MG \"\u00e4\"");
        editor->textEdit->setTextCursor(cursor);
        ASSERT_EQ(editor->save(), QMessageBox::Yes);
        const QByteArray added = QByteArray(c.name) == "Windows-1252" ? "MG \"\xe4\"" : "MG \"\xc3\xa4\"";
        EXPECT_EQ(ReadAll(file), c.bytes + added);

        // The controller gives bytes above 127 back only as message text: the download says so,
        // naming the line as the margin numbers it, before anything is sent.
        window->terminal()->view()->clear();
        window->findChild<QAction*>("downloadAction")->trigger();
        EXPECT_TRUE(controller.sim.programLines().empty()) << terminalText().toStdString();
        EXPECT_TRUE(terminalText().contains("Line 1 holds \"\u00e9\" (U+00E9)"))
            << terminalText().toStdString();
    }

    // The advice names what the controller takes, and what it names is taken.
    QMetaObject::invokeMethod(window.get(), "newProgramSlot", Q_ARG(QString, QString()));
    window->terminal()->view()->clear();
    window->activeEditor()->textEdit->setPlainText("#B\nMG \"\u03a9\"\nEN");
    window->findChild<QAction*>("downloadAction")->trigger();
    EXPECT_TRUE(terminalText().contains("Line 1 holds \"\u03a9\" (U+03A9), which the controller cannot hold"))
        << terminalText().toStdString();
    EXPECT_TRUE(terminalText().contains("ASCII characters only (codes 0 to 127); in MG commands write others "
                                        "as {^n}"))
        << terminalText().toStdString();
    EXPECT_TRUE(controller.sim.programLines().empty()) << "nothing was sent";
    window->activeEditor()->textEdit->setPlainText("#B\nMG \"caf\", {^233}\nEN");
    window->findChild<QAction*>("downloadAction")->trigger();
    EXPECT_EQ(controller.sim.programLines().size(), 3u) << terminalText().toStdString();
    window->activeEditor()->textEdit->document()->setModified(false);
    for (Editor* editor : window->findChildren<Editor*>())
        editor->textEdit->document()->setModified(false);
    window.reset(); // before the controller it uses
}

// Save Project As into a folder that is not there says so and makes nothing; the project stays.
TEST_F(DocumentFilesTest, SaveProjectAsIntoAMissingFolderIsRefused) {
    const QString project = path("here.project");
    WriteRaw(project, offlineProject);
    window = std::make_unique<MovraTools>(project);
    answer = path("missing/there.project");
    QMetaObject::invokeMethod(window.get(), "saveAsProjectSlot");
    EXPECT_FALSE(QFileInfo::exists(path("missing")));
    EXPECT_EQ(window->project(), project);
    EXPECT_TRUE(boxes.seen.join('\n').contains("does not exist")) << boxes.seen.join('\n').toStdString();
}

} // namespace
