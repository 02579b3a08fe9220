// The views stand on their own: built with a controller and file dialogs handed in by whoever makes
// them, with no main window and no process-wide controller.
#include "tool/views/tests/support/ViewSim.h"

#include "tool/views/Scope.h"
#include "tool/views/Tuner.h"
#include "tool/views/Watch.h"
#include "tool/views/WatchAll.h"

#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// The same three views are built twice, first with the simulator-backed controller and then with
// null. Without a controller the Watch's full list has no rows, the Tuner has no axis selector and
// the Scope's run button is disabled, yet all three must still construct.
TEST(ViewContext, ViewsUseTheControllerHandedIn) {
    ViewSim sim;
    Movra controller(sim.address() + " -t 10000");
    ASSERT_EQ(openController, nullptr); // nothing process-wide to fall back on

    // The cast gives both list elements the type Movra*; a bare nullptr beside &controller would
    // stop the list's type from being deduced.
    for (Movra* handed : {&controller, static_cast<Movra*>(nullptr)}) {
        const ViewContext context = ViewContext::of(handed);
        const bool online = handed != nullptr;
        Watch watch(context, "");
        EXPECT_EQ(watch.all()->rowCount(), online ? int(controller.sources().size()) : 0) << online;
        Tuner tuner(context, "");
        EXPECT_EQ(tuner.findChild<QComboBox*>("axisSelector") != nullptr, online);
        Scope scope(context, "");
        EXPECT_EQ(scope.runButton->isEnabled(), online);
    }
}

TEST(ViewContext, ScopeFilesGoThroughTheHandedDialogAndFolder) {
    ViewSim sim;
    Movra controller(sim.address() + " -t 10000");
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir("captures"));
    QString folder = dir.path();
    QStringList asked;
    QString answer = dir.filePath("captures/step");

    ViewContext context = ViewContext::of(&controller);
    // The callbacks capture locals by reference, so later changes to answer and folder reach the
    // Scope. Those locals are declared before the Scope and therefore outlive it.
    context.folder = [&] { return folder; };
    context.keepFolder = [&](const QString& kept) { folder = kept; };
    context.fileDialog = [&](QWidget*, bool save, const QString& caption, const QString& start,
                             const QString& filter) {
        asked << QString("%1|%2|%3|%4").arg(save ? "save" : "open", caption, start, filter);
        return FileChoice{answer, filter};
    };

    Scope scope(context, "");
    scope.saveSlot();
    // The dialog answered "captures/step" with no extension, so the Scope added ".Scope.csv"
    // itself. It then kept the file's directory, which is where the second dialog starts.
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("captures/step.Scope.csv")));
    EXPECT_EQ(folder, dir.filePath("captures"));
    answer.clear(); // cancelled
    scope.openSlot();
    EXPECT_EQ(asked, QStringList({"save|Save Scope Data|" + dir.path() + "|*.Scope.csv",
                                  "open|Open Scope Data|" + dir.filePath("captures") + "|*.Scope.csv"}));
}
