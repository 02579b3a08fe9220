// Every file MovraTools writes, saved on a full disk (a child process whose files may not grow past
// a few bytes): the old file stays whole and the failure is told in the words of the save.
#include "tool/shell/tests/support/SimController.h"

#include "platform/testing/ChildSave.h"
#include "platform/testing/FileBytes.h"
#include "platform/testing/MessageBoxCloser.h"
#include "tool/shell/Editor.h"
#include "tool/shell/Globals.h"
#include "tool/shell/MovraTools.h"
#include "tool/shell/ReverseCaseTextEdit.h"
#include "tool/views/Scope.h"
#include "tool/views/ViewContext.h"

#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

namespace {

QString iniFolder() {
    const QString file = QSettings().fileName();
    return file.left(file.lastIndexOf('/'));
}

// What the save put on the error output (the per-user file is written at exit, with no window).
QString* warnings = nullptr;
void KeepWarnings(QtMsgType, const QMessageLogContext&, const QString& text) {
    if (warnings)
        *warnings += text;
}

TEST(MovraToolsSaves, AFullDiskKeepsEveryOldFileAndTellsTheFailure) {
    QTemporaryDir folder;
    SimController sim;
    sim.open();
    MessageBoxCloser boxes;
    const QString project = folder.filePath("work.project");
    MovraTools window(project);
    Editor* editor = nullptr;
    ViewContext context;
    context.controller = [] { return currentController; };
    Scope scope(context, "");

    struct Case {
        const char* writer;
        QString path;
        std::function<void()> first;   // makes the old file, with no limit
        std::function<QString()> save; // in the child: the failure it told
    };
    const Case cases[] = {
        {"project", project, [&] { QMetaObject::invokeMethod(&window, "saveProjectSlot"); },
         [&] {
             QMetaObject::invokeMethod(&window, "saveProjectSlot");
             return boxes.seen.join('\n');
         }},
        {"per-user file", iniFolder() + "/MovraTools.json", [&] { ASSERT_TRUE(window.writeUserSettings()); },
         [&] {
             QString told;
             warnings = &told;
             qInstallMessageHandler(KeepWarnings);
             window.writeUserSettings();
             return told;
         }},
        {"program", folder.filePath("p.zrc"),
         [&] {
             QFile f(folder.filePath("p.zrc"));
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("SH\n");
             f.close();
             window.openProgramFile(folder.filePath("p.zrc"));
             editor = window.activeEditor();
             ASSERT_TRUE(editor);
             editor->textEdit->setPlainText(QString(200, 'x'));
         },
         [&] {
             editor->saveFile(folder.filePath("p.zrc"));
             return boxes.seen.join('\n');
         }},
        {"scope data", folder.filePath("d.Scope.csv"),
         [&] { ASSERT_EQ(scope.writeFile(folder.filePath("d")), ""); },
         [&] { return scope.writeFile(folder.filePath("d")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.writer);
        c.first();
        const QByteArray old = ReadAll(c.path);
        ASSERT_FALSE(old.isEmpty());
        // Paint what waits for it here: the raster engine's worker threads do not exist in the child.
        QApplication::processEvents();
        const std::optional<QString> told = SaveInChild(24, c.save);
        ASSERT_TRUE(told) << "the child did not end normally";
        EXPECT_TRUE(told->contains("too large")) << qPrintable(*told);
        EXPECT_TRUE(told->contains(c.path) || told->contains(QDir::toNativeSeparators(c.path)))
            << qPrintable(*told);
        EXPECT_EQ(ReadAll(c.path), old);
    }
}

// Save Project As onto a full disk: the box tells it, and the project stays the one that was open
// (its title, Recent, and so the per-user file and the next save).
TEST(MovraToolsSaves, SaveAsOntoAFullDiskKeepsTheProject) {
    QTemporaryDir folder;
    MessageBoxCloser boxes;
    const QString project = folder.filePath("work.project");
    QFile first(project);
    ASSERT_TRUE(first.open(QIODevice::WriteOnly));
    first.write("{ MovraTools: { address: \"OFFLINE\" } }\n");
    first.close();
    MovraTools window(project);
    const QString title = window.windowTitle();
    ASSERT_EQ(title, "MovraTools {work.project}, OFFLINE");
    const QStringList recent = window.recentProjects();
    const QString target = folder.filePath("elsewhere.project");
    const FileDialogFunction savedDialog = fileDialog;
    fileDialog = [&](QWidget*, bool, const QString&, const QString&, const QString&) {
        return FileChoice{target, {}};
    };
    QApplication::processEvents();
    boxes.seen.clear();
    const std::optional<QString> told = SaveInChild(24, [&] {
        QMetaObject::invokeMethod(&window, "saveAsProjectSlot");
        return QStringList{window.project(), window.windowTitle(), window.recentProjects().join(','),
                           boxes.seen.join('\n')}
            .join(QChar(0x1F));
    });
    fileDialog = savedDialog;
    ASSERT_TRUE(told) << "the child did not end normally";
    const QStringList parts = told->split(QChar(0x1F));
    ASSERT_EQ(parts.size(), 4) << qPrintable(*told);
    EXPECT_EQ(parts[0], project);
    EXPECT_EQ(parts[1], title);
    EXPECT_EQ(parts[2], recent.join(','));
    EXPECT_TRUE(parts[3].contains("too large") && parts[3].contains(target)) << qPrintable(parts[3]);
    EXPECT_FALSE(QFile::exists(target));
}

} // namespace
