/*
 * Drives three small windows the way the program does: a marking problem notice, a collector of
 * text lines for the clipboard, and a break point window. Each test begins with
 * InstallSmallFormHooks and then works through the global form pointers and free functions such as
 * ShowMarkingProblem and ClipboardAddLine. The tear-down takes the hooks away and destroys the
 * forms, so that no test sees text or visibility left by another.
 */
#include "marking/app/F_BreakPoint.h"
#include "marking/app/F_Clipboard.h"
#include "marking/app/F_Message.h"
#include "marking/engine/EngineServices.h"

#include "TestApplication.h"
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>

#include <gtest/gtest.h>

namespace {

class SmallForms : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureApplication(); }
    void SetUp() override { InstallSmallFormHooks(); }
    void TearDown() override {
        // The hooks are emptied before the forms go, so that no later engine call is led to a
        // destroyed form.
        Hooks().ShowMarkingProblem = nullptr;
        Hooks().ClipboardClear = nullptr;
        Hooks().ClipboardAddLine = nullptr;
        DestroySmallForms();
    }
};

// Counts by object name among all top-level widgets instead of asking frmMessage, so a second
// notice made by mistake would be counted too.
int VisibleNotices() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        n += w->objectName() == "frmMessage" && w->isVisible();
    return n;
}

TEST_F(SmallForms, UnderrunNoticeIsOneFormShownAgainAndClosed) {
    ASSERT_NE(frmMessage, nullptr);
    EXPECT_EQ(frmMessage->windowTitle(), "Marking problem");
    EXPECT_EQ(frmMessage->Memo1->text(), "There was a buffer underrun during marking.\n"
                                         "Adjust one or more of the following settings:\n"
                                         "\n"
                                         "   1) Increase the Contour Angular resolution\n"
                                         "   2) Reduce the marking speed\n"
                                         "   3) Reduce the contouring acceleration and \n"
                                         "        deceleration\n");
    EXPECT_EQ(VisibleNotices(), 0);
    ShowMarkingProblem();
    ShowMarkingProblem();
    EXPECT_EQ(VisibleNotices(), 1);
    frmMessage->ButtonClose->click();
    EXPECT_EQ(VisibleNotices(), 0);
    EXPECT_NE(frmMessage, nullptr) << "closing only hides it";
}

TEST_F(SmallForms, ClipboardFormCollectsLinesAndHandsThemOn) {
    ASSERT_NE(frmClipboard, nullptr);
    EXPECT_EQ(frmClipboard->windowTitle(), "ClipBoard");
    // Added only to be cleared: "stale" missing from the expected text shows that ClipboardClear
    // emptied the area.
    ClipboardAddLine("stale");
    ClipboardClear();
    ClipboardAddLine("X 1.5 Y 2");
    // Cells without an item still keep their place: row 0 gives "a", an empty cell and "c", so
    // "a\t\tc", and the untouched row 1 gives "\t\t".
    QTableWidget grid(3, 3);
    grid.setItem(0, 0, new QTableWidgetItem("a"));
    grid.setItem(0, 2, new QTableWidgetItem("c"));
    grid.setItem(2, 1, new QTableWidgetItem("e"));
    frmClipboard->AddStringGrid(&grid);
    QTableWidget noColumns(2, 0);
    frmClipboard->AddStringGrid(&noColumns);
    const QString expected = "X 1.5 Y 2\na\t\tc\n\t\t\n\te\t\n\n";
    EXPECT_EQ(frmClipboard->Memo1->toPlainText(), expected);

    frmClipboard->CopyToClipboard();
    EXPECT_EQ(QApplication::clipboard()->text(), expected);
    EXPECT_TRUE(frmClipboard->Memo1->toPlainText().isEmpty());
    // The first copy emptied the area, so this one must overwrite the clipboard with nothing
    // instead of leaving the earlier text there.
    frmClipboard->CopyToClipboard();
    EXPECT_EQ(QApplication::clipboard()->text(), "") << "an empty area gives an empty clipboard";
}

TEST_F(SmallForms, BreakPointContinueClearsTheTag) {
    ASSERT_NE(frmBreakPoint, nullptr);
    EXPECT_EQ(frmBreakPoint->windowTitle(), "BreakPoint");
    EXPECT_TRUE(frmBreakPoint->windowFlags() & Qt::WindowStaysOnTopHint);
    // Set by hand, so that the 0 below can only come from the button.
    frmBreakPoint->Tag = 1;
    frmBreakPoint->ButtonContinue->click();
    EXPECT_EQ(frmBreakPoint->Tag, 0);
}

} // namespace
