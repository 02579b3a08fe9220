// The Watch's chosen-sources list against the controller simulator: rows from the project, the
// drop-down editor, insert and remove, Tab moves, values, output switching and the project list.
#include "tool/views/tests/support/ViewSim.h"

#include "platform/FileName.h"
#include "tool/views/Watch.h"
#include "tool/views/WatchItemModel.h"
#include "tool/views/WatchSome.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

using namespace watch;

namespace {

// The names go in as raw text, so callers supply the quotes and the trailing comma themselves:
// "_TPA", becomes Some: ["_TPA", ].
QString project(const QString& names) {
    return "{\n   Watch:\n   {\n      Tab: \"Some\",\n      Some: [" + names + "]\n   },\n}";
}

// "Source|Units" of every row; "-" for a missing item.
QStringList rows(const Some* some) {
    // A missing item and an item with empty text are told apart: "|" means both cells exist but
    // are blank, "-|-" means neither cell has an item.
    QStringList out;
    const ItemModel* m = some->itemModel();
    for (int r = 0; r < m->rowCount(); ++r) {
        auto text = [&](int c) { return m->item(r, c) ? m->item(r, c)->text() : QString("-"); };
        out << text(0) + "|" + text(2);
    }
    return out;
}

} // namespace

// Members are destroyed in reverse order, so the Watch goes before the simulator it talks to. Keep
// watch declared last.
class WatchSome : public ::testing::Test {
protected:
    void SetUp() override { controller.open(); }
    Some* open(const QString& names) {
        // The new Watch is built before the assignment destroys the old one. A Some pointer from
        // an earlier call must not be used after this.
        watch = std::make_unique<Watch>(openContext(), project(names));
        return watch->some();
    }
    // Opens the drop-down on a row's Source cell.
    QComboBox* editRow(Some* some, int row) {
        const QModelIndex index = some->itemModel()->index(row, 0);
        some->setCurrentIndex(index);
        some->edit(index);
        // Gives null when the cell has no editor or the editor is not a combo box, so callers
        // check the result before using it.
        return qobject_cast<QComboBox*>(some->indexWidget(index));
    }
    // A user's pick, then the editor closes.
    void pick(Some* some, QComboBox* box, const QString& text) {
        // The match is on the entry's whole text, description included. A failed ASSERT here
        // leaves only this helper, not the calling test.
        const int i = box->findText(text);
        ASSERT_GE(i, 0) << text.toStdString();
        box->setCurrentIndex(i);
        // QComboBox emits activated only for a user's choice, not for setCurrentIndex, so the
        // signal is sent by hand.
        emit box->activated(i);
        emit some->itemDelegateForColumn(0)->closeEditor(box);
    }
    ViewSim controller;
    std::unique_ptr<Watch> watch;
};

TEST_F(WatchSome, RowsFromTheProjectAndBack) {
    // Each case gives the names read, the rows shown and the section written back. Known names
    // gain a description and units on screen but are written back bare. Unknown names stay as
    // typed without a units item, and "_tpa" shows that the lookup is case-sensitive. A blank row
    // is added at the end and left out of the written list, while an empty name in the middle is
    // kept.
    const struct {
        const char* names;
        QStringList rows;
        const char* written;
    } cases[] = {
        {"", {"|"}, "      Some: []"},
        {"\"_TPA\", \"NOPE\", \"\", \"@OUT[01]\", ",
         {"_TPA Axis A encoder position|counts", "NOPE|-", "|-", "@OUT[01] Digital output  1|Boolean", "|"},
         "      Some: [\"_TPA\", \"NOPE\", \"\", \"@OUT[01]\", ]"},
        {"\"_tpa\", ", {"_tpa|-", "|"}, "      Some: [\"_tpa\", ]"},
    };
    for (const auto& c : cases) {
        Some* some = open(c.names);
        EXPECT_EQ(rows(some), c.rows) << c.names;
        EXPECT_EQ(some->projectSection(), c.written) << c.names;
        EXPECT_EQ(some->columnWidth(0), 205);
    }
    // Inspects the Watch left open by the last case. Only the Source column is editable, and
    // neither column is selectable.
    const ItemModel* m = watch->some()->itemModel();
    EXPECT_EQ(m->headerData(1, Qt::Horizontal).toString(), "Value");
    EXPECT_EQ(m->flags(m->index(0, 0)), Qt::ItemIsEnabled | Qt::ItemIsEditable);
    EXPECT_EQ(m->flags(m->index(0, 1)), Qt::ItemIsEnabled);
}

TEST_F(WatchSome, DropDownChoosesAndTurnsOffSources) {
    Some* some = open("\"NOPE\", ");
    // "NOPE" fills row 0, so row 1 is the blank last row.
    QComboBox* box = editRow(some, 1);
    ASSERT_NE(box, nullptr);
    // One entry more than there are sources: the empty entry at index 0 that turns a row off.
    EXPECT_EQ(box->count(), int(openController->sources().size()) + 1);
    EXPECT_EQ(box->itemText(0), "");
    EXPECT_EQ(box->itemData(0, Qt::ToolTipRole).toString(), "Turns the item off (Home key)");
    EXPECT_EQ(box->currentIndex(), 0); // a blank row opens on the empty entry

    // A pick in the blank row is written at once and brings a new blank row.
    pick(some, box, "_TPB Axis B encoder position");
    // The blank row added by a pick has no items yet, hence "-|-", unlike the "|" of a blank row
    // built from the project.
    EXPECT_EQ(rows(some), QStringList({"NOPE|-", "_TPB Axis B encoder position|counts", "-|-"}));

    // The empty entry turns a row off; the row stays and its value goes blank.
    controller.sim.clearLog();
    some->refresh(openController->record("QR"));
    EXPECT_EQ(some->itemModel()->item(1, 1)->text(), "0");
    box = editRow(some, 1);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->currentText(), "_TPB Axis B encoder position");
    pick(some, box, "");
    EXPECT_EQ(rows(some), QStringList({"NOPE|-", "|", "-|-"}));
    // A second refresh with a record proves that the turned-off row no longer receives a number;
    // before the pick the same step gave "0".
    some->refresh(openController->record("QR"));
    EXPECT_EQ(some->itemModel()->item(1, 1)->text(), "");
    // The turned-off row is written as "" because it is not the last one. Only the trailing blank
    // row is dropped.
    EXPECT_EQ(some->projectSection(), "      Some: [\"NOPE\", \"\", ]");
}

TEST_F(WatchSome, LeavingTheEditorWithoutAPickKeepsAnUnknownName) {
    Some* some = open("\"NOPE\", ");
    watch->show();
    QComboBox* box = editRow(some, 0);
    ASSERT_NE(box, nullptr);
    // An unknown name matches no entry, so nothing is selected. Committing in that state must
    // leave the cell's text alone rather than overwrite it with an empty choice.
    EXPECT_EQ(box->currentIndex(), -1);
    emit some->itemDelegateForColumn(0)->commitData(box);
    EXPECT_EQ(rows(some), QStringList({"NOPE|-", "|"}));
}

TEST_F(WatchSome, InsertAndRemoveKeepTheBlankLastRow) {
    Some* some = open("\"_TPA\", \"_TPB\", ");
    some->insertSlot(); // no current cell: at the top
    EXPECT_EQ(rows(some).value(0), "-|-");
    EXPECT_EQ(some->projectSection(), "      Some: [\"\", \"_TPA\", \"_TPB\", ]");

    // Row 2 now holds _TPB, after the inserted row and _TPA. The new row takes index 2 and pushes
    // _TPB to 3; the current column does not matter.
    some->setCurrentIndex(some->itemModel()->index(2, 1));
    some->insertSlot(); // above the current row
    EXPECT_EQ(some->projectSection(), "      Some: [\"\", \"_TPA\", \"\", \"_TPB\", ]");
    // The lower blank row is removed first, so the one at row 0 keeps its index for the next
    // removal.
    some->setCurrentIndex(some->itemModel()->index(2, 0));
    some->removeSlot();
    some->setCurrentIndex(some->itemModel()->index(0, 0));
    some->removeSlot();
    EXPECT_EQ(some->projectSection(), "      Some: [\"_TPA\", \"_TPB\", ]");

    // With _TPA, _TPB and the blank row, last is 2. Removing there must do nothing, so the count
    // stays 3.
    const int last = some->itemModel()->rowCount() - 1;
    some->setCurrentIndex(some->itemModel()->index(last, 1));
    some->removeSlot();
    EXPECT_EQ(some->itemModel()->rowCount(), last + 1);
}

TEST_F(WatchSome, ContextMenuOffersRemoveOnlyAboveTheBlankRowAndEndsAnEdit) {
    Some* some = open("\"_TPA\", ");
    watch->show();
    auto removeEnabled = [&] {
        bool enabled = false, seen = false;
        // The sendEvent call below does not return until the menu is closed, so the check is
        // queued beforehand and runs while the menu is open. It must close the menu, or the test
        // would hang. The locals captured by reference are still alive then.
        QTimer::singleShot(0, [&] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                seen = true;
                for (QAction* a : menu->actions())
                    if (a->text() == "Remove")
                        enabled = a->isEnabled();
                menu->close();
            }
        });
        // The click point is the same every time, so the differing results come from the current
        // cell, not from the position under the mouse.
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), some->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(some->viewport(), &event);
        EXPECT_TRUE(seen);
        return enabled;
    };
    EXPECT_TRUE(removeEnabled()); // no current cell
    some->setCurrentIndex(some->itemModel()->index(0, 1));
    EXPECT_TRUE(removeEnabled());
    some->setCurrentIndex(some->itemModel()->index(1, 1));
    EXPECT_FALSE(removeEnabled());
    // The click that opens the menu opened the cell's editor too: the menu ends that edit first.
    ASSERT_NE(editRow(some, 0), nullptr);
    EXPECT_TRUE(removeEnabled());
    EXPECT_EQ(some->indexWidget(some->currentIndex()), nullptr);
}

TEST_F(WatchSome, TabGoesToTheNextRowsSourceAndOpensItsDropDown) {
    Some* some = open("\"_TPA\", \"_TPB\", ");
    watch->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(watch.get()));
    watch->pollTimer()->stop();
    some->setFocus();
    // Starts in the Units column of row 1. Tab skips to column 0 of row 2, which is the blank last
    // row, so its drop-down opens on the empty entry at index 0.
    some->setCurrentIndex(some->itemModel()->index(1, 2));
    QTest::keyClick(some->viewport(), Qt::Key_Tab);
    EXPECT_EQ(some->currentIndex(), some->itemModel()->index(2, 0));
    auto* box = qobject_cast<QComboBox*>(some->indexWidget(some->currentIndex()));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->currentIndex(), 0);

    // Going backwards from the Value column lands on the previous row's Source, not on the Source
    // cell of the same row.
    some->setCurrentIndex(some->itemModel()->index(1, 1));
    QTest::keyClick(some->viewport(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(some->currentIndex(), some->itemModel()->index(0, 0));
}

TEST_F(WatchSome, RefreshShowsValuesAndBitStates) {
    openController->command("SB1");
    openController->command("DPA=-25");
    Some* some = open("\"@OUT[01]\", \"@OUT[02]\", \"_TPA\", \"NOPE\", ");
    const ItemModel* m = some->itemModel();
    // A record may not show the two commands yet, so fresh ones are fetched until output 1 reads
    // "1". Only then are the other rows compared.
    ASSERT_TRUE(waitUntil([&] {
        some->refresh(openController->record("QR"));
        return m->item(0, 1)->text() == "1";
    }));
    // Bit rows are green at 1 and red at 0, while the numeric _TPA stays white. The unknown name
    // in row 3 also shows "0" on red, and the blank last row 4 stays empty and white.
    const struct {
        int row;
        const char* text;
        Qt::GlobalColor colour;
    } cases[] = {
        {0, "1", Qt::green}, {1, "0", Qt::red}, {2, "-25", Qt::white}, {3, "0", Qt::red}, {4, "", Qt::white},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(m->item(c.row, 1)->text(), c.text) << c.row;
        EXPECT_EQ(m->item(c.row, 1)->background().color(), QColor(c.colour)) << c.row;
    }
}

TEST_F(WatchSome, DoubleClickSwitchesAnOutputRowWithItsDescription) {
    Some* some = open("\"@OUT[02]\", \"_TPA\", ");
    watch->resize(500, 300);
    watch->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(watch.get()));
    // The exact command log is compared below, so polling is stopped to keep its traffic out.
    watch->pollTimer()->stop();
    auto doubleClick = [&](int row, int column) {
        const QPoint at = some->visualRect(some->itemModel()->index(row, column)).center();
        QTest::mouseClick(some->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(some->viewport(), Qt::LeftButton, {}, at);
    };
    controller.sim.clearLog();
    doubleClick(0, 1);
    // The output's state is read first and the opposite is then sent: output 2 is off, so SB2 sets
    // it. The "02" in the name becomes plain 2 in both commands.
    EXPECT_EQ(controller.commands(), std::vector<std::string>({"MG@OUT[2]", "SB2"}));

    // The bare name (without its description) and other sources do not react.
    controller.sim.clearLog();
    some->itemModel()->item(0, 0)->setText("@OUT[02]");
    doubleClick(0, 2);
    doubleClick(1, 1);
    EXPECT_TRUE(controller.commands().empty());

    // The scripted reply of 0 makes the slot choose SB2, which is scripted to fail, so the error
    // path is certain to run.
    controller.sim.script("SB2", movrasim::SimBehaviour::error(1, "Unrecognized command"));
    controller.sim.script("MG@OUT[2]", movrasim::SimBehaviour::fixedReply(" 0.0000\r\n"));
    some->itemModel()->item(0, 0)->setText("@OUT[02] Digital output  2");
    // Has to exist before the slot runs, as it records and closes the message box the failure
    // brings up.
    MessageBoxCloser boxes;
    some->doubleClickedSlot(some->itemModel()->index(0, 2));
    ASSERT_EQ(boxes.seen.size(), 1);
    EXPECT_TRUE(boxes.seen[0].startsWith("Watch, " + FileName::fromLibraryText(openController->connection()) +
                                         "|2010 "));
}

// Uses a plain TEST instead of the fixture, whose SetUp would open a controller.
TEST(WatchChosenOffline, ShowsNamesOnlyAndCannotBeEdited) {
    ASSERT_EQ(openController, nullptr);
    Watch watch(openContext(), project("\"_TPA\", \"\", "));
    Some* some = watch.some();
    // With no controller even "_TPA" gets no description or units, but the blank last row is still
    // added.
    EXPECT_EQ(rows(some), QStringList({"_TPA|-", "|-", "|"}));
    EXPECT_EQ(some->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(some->itemDelegateForColumn(0), nullptr);
    // The project's Tab entry "Some" still selects the second tab.
    EXPECT_EQ(watch.currentIndex(), 1);
    // Inserting by slot works although editing is off. With no current cell the row goes to the
    // top, and the empty name after _TPA survives in the written list.
    some->insertSlot();
    EXPECT_EQ(some->projectSection(), "      Some: [\"\", \"_TPA\", \"\", ]");
}
