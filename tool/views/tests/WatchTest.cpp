// The Watch against the controller simulator on loopback: the all-sources table, definitions
// reaching the library and the project text, polling and its errors, and output switching.
#include "tool/views/tests/support/ViewSim.h"

#include "commlib/ObjectLiteral.h"
#include "platform/FileName.h"
#include "tool/views/Watch.h"
#include "tool/views/WatchAll.h"
#include "tool/views/WatchItemModel.h"
#include "tool/views/WatchSome.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace watch;

namespace {

// Searches column 0 for the name, so it works wherever sorting put the row. Null means either that
// no row has the name or that the row has no item in that column.
QTableWidgetItem* cell(All* all, const QString& source, const QString& column) {
    const int c = int(all->columnNames().indexOf(column));
    for (int r = 0; r < all->rowCount(); ++r)
        if (all->item(r, 0) && all->item(r, 0)->text() == source)
            return all->item(r, c);
    return nullptr;
}

QString text(All* all, const QString& source, const QString& column) {
    QTableWidgetItem* item = cell(all, source, column);
    return item ? item->text() : QString("<none>");
}

QColor background(All* all, const QString& source) {
    return cell(all, source, "Value")->background().color();
}

const char* const projectWithSources = R"({
   Watch:
   {
      Tab: "Some",
      Some: ["_TPA", ],
   },

   sources:
   [
      {Units:"mm", Scale:2, Source:"_TPA"},
   ]
})";

} // namespace

TEST(WatchFormat, ValueTextDropsOnlyAllZeroFractions) {
    const struct {
        double value;
        const char* text;
    } cases[] = {{3.0, "3"},        {2.5, "2.5000"}, {1234.56789, "1234.5679"},
                 {-0.5, "-0.5000"}, {0.0, "0"},      {-12.0, "-12"},
                 {100.0, "100"},    {0.00004, "0"},  {10.0001, "10.0001"},
                 {-3.00001, "-3"}};
    for (const auto& c : cases)
        EXPECT_EQ(Watch::valueText(c.value), c.text) << c.value;
}

// The whole leading number decides, after any blanks: 1153 has a wording of its own, whereas
// 11530, which begins with the same digits, is shown as a plain number.
TEST(WatchFormat, ErrorStatusReadsTheLeadingCode) {
    const struct {
        const char* error;
        const char* status;
    } cases[] = {
        {"1153 TIMEOUT ERROR.  Movra::record(\"QR\") took longer than 500 ms\n", "Timeout Error"},
        {"1152 TIMEOUT ERROR.  Movra::record(\"QR\") took longer than 500 ms to write\n", "Error 1152"},
        {"  2010 COMMAND ERROR.  something\n", "Error 2010"},
        {"11530 odd\n", "Error 11530"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Watch::errorStatus(c.error), c.status) << c.error;
}

TEST(WatchFormat, QuotedTextStaysOneScriptString) {
    // The input holds two quotes, one backslash and one line break. Each quote and backslash gains
    // a backslash and the break turns into the two characters \n, so the result stays on one line.
    EXPECT_EQ(quoted("Axis \"A\" \\ back\nslash"), "\"Axis \\\"A\\\" \\\\ back\\nslash\"");
}

// A Watch made in a test body is destroyed before the fixture, whose ViewSim then deletes the
// controller, sets openController to null and stops the simulator. No view outlives the controller
// it asks for, and the offline tests find the pointer null.
class WatchOnline : public ::testing::Test {
protected:
    void SetUp() override { controller.open(); }
    ViewSim controller;
};

TEST_F(WatchOnline, AllTableHoldsEverySourceWithItsDefinition) {
    Watch watch(openContext(), "");
    All* all = watch.all();
    const auto names = openController->sources();
    ASSERT_EQ(all->rowCount(), int(names.size()));
    EXPECT_EQ(all->columnNames(), QStringList({"Source", "Value", "Units", "Description", "Type", "Scale",
                                               "Offset", "Byte", "Bit"}));
    for (int c = 0; c < all->columnCount(); ++c)
        EXPECT_EQ(all->isColumnHidden(c), c == 4 || c == 7 || c == 8) << c;
    for (int r = 0; r < all->rowCount(); ++r)
        EXPECT_EQ(all->item(r, 0)->text().toStdString(), names[size_t(r)]);

    // Bit is -1 for a source that takes a whole value. For a single bit it counts from 0, so
    // @OUT[02] is bit 1 of byte 12.
    const struct {
        const char* source;
        const char* units;
        const char* description;
        const char* type;
        const char* scale;
        const char* byte;
        const char* bit;
    } cases[] = {
        {"TIME", "samples", "Sample counter", "UW", "1", "0", "-1"},
        {"_TPA", "counts", "Axis A encoder position", "SL", "1", "86", "-1"},
        {"@AN[1]", "V", "Analog input 1", "SW", "3276.8", "106", "-1"},
        {"@OUT[02]", "Boolean", "Digital output  2", "UB", "1", "12", "1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text(all, c.source, "Units"), c.units) << c.source;
        EXPECT_EQ(text(all, c.source, "Description"), c.description) << c.source;
        EXPECT_EQ(text(all, c.source, "Type"), c.type) << c.source;
        EXPECT_EQ(text(all, c.source, "Scale"), c.scale) << c.source;
        EXPECT_EQ(text(all, c.source, "Offset"), "0") << c.source;
        EXPECT_EQ(text(all, c.source, "Byte"), c.byte) << c.source;
        EXPECT_EQ(text(all, c.source, "Bit"), c.bit) << c.source;
    }
    // Only the definition columns can be edited.
    for (const char* column : {"Source", "Value"})
        EXPECT_FALSE(cell(all, "_TPA", column)->flags() & Qt::ItemIsEditable) << column;
    for (const char* column : {"Units", "Description", "Scale", "Offset"})
        EXPECT_TRUE(cell(all, "_TPA", column)->flags() & Qt::ItemIsEditable) << column;
}

TEST_F(WatchOnline, RefreshDecodesTheRecordWithBitColours) {
    openController->command("DPA=1234");
    openController->command("SB1");
    // Index 0 is @AN[1]. With its scale of 3276.8 the raw 16384 reads as 16384 / 3276.8 = 5, the
    // text expected below.
    controller.sim.setAnalogInput(0, 16384);
    Watch watch(openContext(), "");
    All* all = watch.all();
    // A bit of the record decoded by the library, whatever the poll saw first.
    ASSERT_TRUE(waitUntil([&] {
        // Every try requests a new record, since one made before the commands took effect would
        // show the old position or output. The wait ends once a single record holds both.
        all->refresh(openController->record("QR"));
        return text(all, "_TPA", "Value") == "1234" && text(all, "@OUT[01]", "Value") == "1";
    }));
    EXPECT_EQ(background(all, "@OUT[01]"), QColor(Qt::green));
    EXPECT_EQ(text(all, "@OUT[02]", "Value"), "0");
    EXPECT_EQ(background(all, "@OUT[02]"), QColor(Qt::red));
    EXPECT_EQ(background(all, "_TPA"), QColor(Qt::white));
    EXPECT_EQ(text(all, "@AN[1]", "Value"), "5");
    EXPECT_EQ(background(all, "TIME"), QColor(Qt::white));
    // Velocity scales follow the library's rescaling when the sample time changes; showing them is
    // no definition change, so they stay out of the project and follow the next change too.
    QSignalSpy changed(all, &All::sourceChanged);
    all->refresh(openController->record("QR"));
    EXPECT_TRUE(changed.isEmpty());
    EXPECT_FALSE(watch.projectSection().contains("_TVA"));
    const QString before = text(all, "_TVA", "Scale");
    const std::string sampleTime = openController->command("TM?");
    openController->command("TM 2048");
    all->refresh(openController->record("QR"));
    EXPECT_EQ(text(all, "_TVA", "Scale"), fromController(openController->source("Scale", "_TVA")));
    // Guards the comparison above, which would also hold for a cell that is never updated if the
    // scale had not really changed.
    EXPECT_NE(text(all, "_TVA", "Scale"), before);
    EXPECT_TRUE(changed.isEmpty());
    EXPECT_FALSE(watch.projectSection().contains("_TVA"));
    openController->command("TM " + sampleTime);
    // The scale has to follow a second change as well: a cell frozen after the first would still
    // show the scale for TM 2048.
    all->refresh(openController->record("QR"));
    EXPECT_EQ(text(all, "_TVA", "Scale"), before);
    // Rows stay in name order after the refresh's relayout.
    for (int r = 1; r < all->rowCount(); ++r)
        EXPECT_LT(all->item(r - 1, 0)->text(), all->item(r, 0)->text());
}

// The number editor shows a value with all its digits, so that Enter alone changes nothing, and
// takes digits beyond the second decimal.
TEST_F(WatchOnline, NumberEditorKeepsThePrecisionOfTheValues) {
    Watch watch(openContext(), R"({ Watch: { Tab: "All" }, sources: [{Source: "_TPA", Offset: 0.125}] })");
    All* all = watch.all();
    watch.resize(800, 600);
    watch.show();
    QSignalSpy changed(all, &All::sourceChanged);
    // Opens the cell's editor in place and looks it up as a QLineEdit below the viewport, null if
    // none opened. The previous editor must be gone by then, or the lookup could find that one.
    auto edit = [&](const char* column) {
        QTableWidgetItem* item = cell(all, "_TPA", column);
        all->setCurrentItem(item);
        all->editItem(item);
        return all->viewport()->findChild<QLineEdit*>();
    };
    // Enter commits on the next pass of the event loop; the editor goes after it.
    auto closeEditor = [] {
        QCoreApplication::processEvents();
        // processEvents leaves deferred deletions pending when no event loop is running, so they
        // are sent explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };

    QLineEdit* editor = edit("Offset");
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), "0.125");
    QTest::keyClick(editor, Qt::Key_Return);
    closeEditor();
    EXPECT_EQ(fromController(openController->source("Offset", "_TPA")), "0.125");
    EXPECT_TRUE(changed.isEmpty());

    // The expected text is the form the library gives back, so 2.5e-7 is compared as 2.5e-07.
    const struct {
        const char* column;
        const char* typed;
        const char* stored;
    } cases[] = {
        {"Scale", "0.0005", "0.0005"}, {"Offset", "-1.0625", "-1.0625"}, {"Scale", "2.5e-7", "2.5e-07"}};
    for (const auto& c : cases) {
        editor = edit(c.column);
        ASSERT_NE(editor, nullptr) << c.column;
        editor->selectAll();
        QTest::keyClicks(editor, c.typed);
        QTest::keyClick(editor, Qt::Key_Return);
        closeEditor();
        EXPECT_EQ(fromController(openController->source(c.column, "_TPA")), c.stored) << c.typed;
    }
    EXPECT_EQ(changed.size(), 3);
}

// A scale of 0 would make every value infinite: refused like text that is no number.
TEST_F(WatchOnline, ScaleEditorRefusesZeroAndNonNumbers) {
    Watch watch(openContext(), R"({ Watch: { Tab: "All" }, sources: [{Source: "_TPA", Scale: 2}] })");
    All* all = watch.all();
    watch.resize(800, 600);
    watch.show();
    // Refused entries expect 2, the value set before each round. "-0.0" shows that zero is
    // recognised by value and not by its text, "-3" that a negative scale is accepted.
    const struct {
        const char* typed;
        const char* stored;
    } cases[] = {{"0", "2"}, {"-0.0", "2"}, {"abc", "2"}, {"0.5", "0.5"}, {"-3", "-3"}};
    for (const auto& c : cases) {
        // An accepted entry leaves its own value behind, 0.5 after the fourth round, so library
        // and cell are both set back to 2 first.
        openController->setSource("Scale", "_TPA", "2");
        QTableWidgetItem* item = cell(all, "_TPA", "Scale");
        {
            // Keeps the reset of the cell from being announced as an edit. The block ends with
            // this scope, before the editor opens, because the table's signals are needed again
            // for the commit.
            const QSignalBlocker quiet(all);
            item->setData(Qt::DisplayRole, 2.0);
        }
        all->setCurrentItem(item);
        all->editItem(item);
        auto* editor = all->viewport()->findChild<QLineEdit*>();
        ASSERT_NE(editor, nullptr) << c.typed;
        editor->selectAll();
        QTest::keyClicks(editor, c.typed);
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(fromController(openController->source("Scale", "_TPA")), c.stored) << c.typed;
    }
}

TEST_F(WatchOnline, EditedDefinitionReachesLibraryProjectAndChosenList) {
    Watch watch(openContext(), R"({ Watch: { Tab: "All", Some: ["_TPA", "_TPAX", ], }, })");
    QSignalSpy relayed(&watch, &Watch::sourceChanged);

    // Numbers are written bare and texts quoted. The library gets Table "X" as typed, while the
    // project text holds it as "Table \"X\"", with a backslash before each inner quote.
    const struct {
        const char* column;
        const char* value;
        const char* field;
        const char* pair;
    } cases[] = {
        {"Scale", "2", "Scale", "Scale:2"},
        {"Offset", "-1.5", "Offset", "Offset:-1.5"},
        {"Units", "mm", "Units", "Units:\"mm\""},
        {"Description", "Table \"X\"", "Description", "Description:\"Table \\\"X\\\"\""},
    };
    for (const auto& c : cases) {
        cell(watch.all(), "_TPA", c.column)->setText(c.value);
        EXPECT_EQ(fromController(openController->source(c.field, "_TPA")), c.value) << c.column;
        ASSERT_FALSE(relayed.isEmpty());
        EXPECT_EQ(relayed.takeLast().at(0).toString(), "_TPA");
    }
    const QString section = watch.projectSection();
    // value(0) gives an empty string when no line matches, which turns a missing entry into failed
    // checks instead of an invalid access.
    const QString line = section.split('\n').filter("Source:\"_TPA\"").value(0);
    for (const auto& c : cases)
        EXPECT_TRUE(line.contains(c.pair)) << line.toStdString();
    EXPECT_TRUE(section.endsWith("   ]"));

    // The chosen list follows: the row holding _TPA, not the unknown name that merely starts alike.
    Some* some = watch.some();
    EXPECT_EQ(some->itemModel()->item(0, 0)->text(), "_TPA Table \"X\"");
    EXPECT_EQ(some->itemModel()->item(0, 2)->text(), "mm");
    EXPECT_EQ(some->itemModel()->item(1, 0)->text(), "_TPAX");
    EXPECT_EQ(some->itemModel()->item(1, 2), nullptr);

    // Source and Value cells are not definitions.
    relayed.clear();
    cell(watch.all(), "_TPA", "Value")->setText("99");
    EXPECT_TRUE(relayed.isEmpty());
}

TEST_F(WatchOnline, ChosenRowWithLongerNameIsNotAnotherSourcesRow) {
    Watch watch(openContext(), R"({ Watch: { Some: ["HMA", "HMA1", ], }, })");
    // HMA is a prefix of HMA1, and both are real sources. Matching rows by how their text begins
    // would also write "flag" into the second row, which has to keep "Boolean".
    cell(watch.all(), "HMA", "Units")->setText("flag");
    const ItemModel* model = watch.some()->itemModel();
    EXPECT_EQ(model->item(0, 0)->text(), "HMA Axis A home command issued");
    EXPECT_EQ(model->item(0, 2)->text(), "flag");
    EXPECT_EQ(model->item(1, 0)->text(), "HMA1 Axis A coming off home switch");
    EXPECT_EQ(model->item(1, 2)->text(), "Boolean");
}

TEST_F(WatchOnline, NewWatchKeepsOnlyTheProjectsDefinitions) {
    {
        // The edit lands in the library's definition, and the controller outlives this Watch.
        // Without a reset when the second Watch is built, "inch" would still be there.
        Watch first(openContext(), "");
        cell(first.all(), "_TPB", "Units")->setText("inch");
    }
    Watch watch(openContext(), projectWithSources);
    EXPECT_EQ(fromController(openController->source("Units", "_TPB")), "counts");
    EXPECT_EQ(text(watch.all(), "_TPB", "Units"), "counts");
    EXPECT_EQ(text(watch.all(), "_TPA", "Units"), "mm");
    EXPECT_EQ(text(watch.all(), "_TPA", "Scale"), "2");
    EXPECT_EQ(watch.some()->itemModel()->item(0, 2)->text(), "mm");
    EXPECT_EQ(watch.currentIndex(), 1);

    const QString section = watch.projectSection();
    EXPECT_TRUE(
        section.startsWith("   Watch:\n   {\n      Tab: \"Some\",\n      Some: [\"_TPA\", ]\n   },\n\n"
                           "   sources:\n   [\n"))
        << section.toStdString();
    EXPECT_TRUE(section.contains("Source:\"_TPA\"}"));
    // _TPB holds its standard definition again, so nothing about it is written.
    EXPECT_FALSE(section.contains("_TPB"));
    EXPECT_TRUE(section.endsWith("\n   ]"));
}

// The tab name is matched with its case, so "some" falls back to All, index 0. So do an empty
// project, one without a Watch section and text that breaks off halfway.
TEST_F(WatchOnline, TabFromProject) {
    const struct {
        const char* project;
        int index;
    } cases[] = {
        {"", 0},
        {"{ x: 1 }", 0},
        {R"({ Watch: { Tab: "Some" } })", 1},
        {R"({ Watch: { Tab: "some" } })", 0},
        {R"({ Watch: { Tab: "All" } })", 0},
        {"{ Watch: ", 0},
    };
    for (const auto& c : cases) {
        Watch watch(openContext(), c.project);
        EXPECT_EQ(watch.currentIndex(), c.index) << c.project;
        EXPECT_EQ(watch.tabText(0), "&All");
        EXPECT_EQ(watch.tabText(1), "&Some");
    }
}

TEST_F(WatchOnline, PollingRunsWhileShownAndAdaptsItsInterval) {
    Watch watch(openContext(), "");
    EXPECT_FALSE(watch.pollTimer()->isActive());
    EXPECT_EQ(watch.pollTimer()->interval(), 100);
    QSignalSpy titles(&watch, &Watch::windowTitleUpdate);
    watch.show();
    EXPECT_TRUE(watch.pollTimer()->isActive());
    ASSERT_EQ(titles.size(), 1);
    EXPECT_EQ(titles.at(0).at(0).toString(), "");

    // A slow record reply stretches the period to twice the tick plus 100 ms.
    controller.sim.script("QR", movrasim::SimBehaviour::delayed(150));
    controller.sim.clearLog();
    // A tick that waits at least 150 ms for its record gives 2 * 150 + 100 = 400 ms or more.
    ASSERT_TRUE(waitUntil([&] { return watch.pollTimer()->interval() >= 400; }));
    EXPECT_TRUE(watch.pollTimer()->isActive());
    controller.sim.clearScripts();
    ASSERT_TRUE(waitUntil([&] { return watch.pollTimer()->interval() < 400; }));

    // Only the visible tab is refreshed.
    cell(watch.all(), "TIME", "Value")->setText("");
    // No events are processed between blanking the cell and changing the tab, so no tick can fill
    // it in between. A later tick that still refreshed the All table would put a count back.
    watch.setCurrentIndex(1);
    // The result is not checked: the wait lets ticks pass, whether or not the list has a row to
    // fill.
    waitUntil([&] { return watch.some()->itemModel()->item(0, 1) != nullptr; });
    EXPECT_EQ(text(watch.all(), "TIME", "Value"), "");

    watch.hide();
    EXPECT_FALSE(watch.pollTimer()->isActive());
}

TEST_F(WatchOnline, PollErrorStopsAndDisablesUntilShownAgain) {
    // Shortens the wait for a reply that never comes. The setting goes with this controller, which
    // the fixture deletes, so nothing has to be restored.
    openController->timeout_ms = 150;
    Watch watch(openContext(), "");
    QSignalSpy titles(&watch, &Watch::windowTitleUpdate);
    watch.show();
    controller.sim.script("QR", movrasim::SimBehaviour::noReply());
    // Covers the whole chain: a tick asks for QR, the reply times out, and the error stops the
    // timer and disables the window.
    ASSERT_TRUE(waitUntil([&] { return !watch.isEnabled(); }));
    EXPECT_FALSE(watch.pollTimer()->isActive());
    EXPECT_EQ(titles.last().at(0).toString(), "Timeout Error");

    // The simulator must answer again before the window is shown, or a new tick would fail and
    // disable it once more.
    controller.sim.clearScripts();
    // Being shown is what enables the window and restarts the timer. The hide is needed because
    // show() on a visible window changes nothing.
    watch.hide();
    watch.show();
    EXPECT_TRUE(watch.isEnabled());
    EXPECT_TRUE(watch.pollTimer()->isActive());
    EXPECT_EQ(titles.last().at(0).toString(), "");
}

TEST_F(WatchOnline, DoubleClickOnOutputSourceOrValueSwitchesIt) {
    Watch watch(openContext(), "");
    watch.resize(600, 400);
    watch.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&watch));
    watch.pollTimer()->stop(); // the log holds only what the clicks send
    All* all = watch.all();
    // The rectangle is taken after scrolling and event processing, so that the row is in view and
    // its centre can be clicked. It is in viewport coordinates, which is why the mouse events go
    // to the viewport and not to the table.
    auto doubleClick = [&](const QString& source, const QString& column) {
        QTableWidgetItem* item = cell(all, source, column);
        all->scrollToItem(item, QAbstractItemView::PositionAtCenter);
        QCoreApplication::processEvents();
        const QPoint at = all->visualItemRect(item).center();
        // A view reacts to a double-click on the cell its press went to.
        QTest::mouseClick(all->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(all->viewport(), Qt::LeftButton, {}, at);
    };

    controller.sim.clearLog();
    doubleClick("@OUT[03]", "Value");
    // The state is read before it is switched: the output is off at first, so SB3 turns it on, and
    // the second double-click reads it as on and sends CB3. The commands use the plain number 3,
    // though the source is named @OUT[03].
    EXPECT_EQ(controller.commands(), std::vector<std::string>({"MG@OUT[3]", "SB3"}));
    controller.sim.clearLog();
    doubleClick("@OUT[03]", "Source");
    EXPECT_EQ(controller.commands(), std::vector<std::string>({"MG@OUT[3]", "CB3"}));

    // Elsewhere the table's own behaviour: the Units cell opens its editor, nothing is sent.
    controller.sim.clearLog();
    doubleClick("@OUT[03]", "Units");
    auto* editor = all->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->isVisible());
    // An input cannot be switched, so even its Value cell sends nothing. The log was last cleared
    // before the Units click, so the check below covers both clicks.
    doubleClick("@IN[01]", "Value");
    EXPECT_TRUE(controller.commands().empty());
}

TEST_F(WatchOnline, OutputSwitchErrorShowsTheConnection) {
    Watch watch(openContext(), "");
    controller.sim.script("MG@OUT[2]", movrasim::SimBehaviour::error(1, "Unrecognized command"));
    MessageBoxCloser boxes;
    const int row = int(watch.all()->row(cell(watch.all(), "@OUT[02]", "Source")));
    // Calls the slot directly with the Value column, so no window has to be shown for a click.
    watch.all()->cellDoubleClickedSlot(row, 1);
    ASSERT_EQ(boxes.seen.size(), 1);
    EXPECT_TRUE(boxes.seen[0].startsWith("Watch, " + FileName::fromLibraryText(openController->connection()) +
                                         "|2010 "))
        << boxes.seen[0].toStdString();
    // SB2 is what an output read as off would get; after the failed read it must not be sent.
    EXPECT_FALSE(controller.received("SB2"));
}

// A number cell whose project text is no number is left out when written, so it adds no keys.
TEST(WatchOffline, WriterPutsOutOnlyFiniteNumbersBare) {
    ASSERT_EQ(openController, nullptr);
    // Scale is a string here. Written bare it would become Scale:2, Units:"evil", and reading that
    // back would give the source a key it never had. It is dropped, while the numeric Offset
    // beside it stays.
    Watch watch(openContext(), R"({ sources: [{Source:"_TPA", Scale:"2, Units:\"evil\"", Offset:1.5}] })");
    const QString section = watch.all()->sourcesSection();
    EXPECT_TRUE(section.contains("{Source:\"_TPA\", Offset:1.5}")) << section.toStdString();
    EXPECT_FALSE(section.contains("evil")) << section.toStdString();
}

TEST(WatchOffline, ShowsTheProjectsSourcesAndWritesThemBack) {
    ASSERT_EQ(openController, nullptr);
    const char* project = R"({
   Watch: { Tab: "All", Some: ["_TPA", "", "NOPE", ], },
   sources:
   [
      {Units:"mm", Scale:2, Source:"_TPA"},
      {Description:"Quote \" inside", Source:"_RPA"},
      {Scale:128, Source:"_TVA"},
      {Units:"x", Source:"_tvb"},
   ]
})";
    Watch watch(openContext(), project);
    All* all = watch.all();
    ASSERT_EQ(all->rowCount(), 4);
    EXPECT_EQ(all->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(text(all, "_TPA", "Units"), "mm");
    EXPECT_EQ(text(all, "_TPA", "Scale"), "2");
    // A key missing from the project leaves no item at all, which is not the same as an empty
    // text.
    EXPECT_EQ(cell(all, "_TPA", "Description"), nullptr);
    EXPECT_EQ(text(all, "_RPA", "Description"), "Quote \" inside");

    // Rows are sorted by name; velocity sources are dropped when written.
    const QString section = watch.projectSection();
    // _TVA and _tvb are both missing, so velocity names are recognised in either case and dropped
    // even with a definition from the project. The chosen list keeps its empty and unknown names.
    EXPECT_EQ(section, "   Watch:\n"
                       "   {\n"
                       "      Tab: \"All\",\n"
                       "      Some: [\"_TPA\", \"\", \"NOPE\", ]\n"
                       "   },\n"
                       "\n"
                       "   sources:\n"
                       "   [\n"
                       "      {Source:\"_RPA\", Description:\"Quote \\\" inside\"},\n"
                       "      {Source:\"_TPA\", Units:\"mm\", Scale:2},\n"
                       "   ]");

    // What was written reads back the same.
    Watch again(openContext(), "{\n" + section + "\n}");
    EXPECT_EQ(again.projectSection(), section);

    // Offline the timer runs while shown, with nothing behind it.
    QSignalSpy ticks(watch.pollTimer(), &QTimer::timeout);
    watch.show();
    EXPECT_TRUE(watch.pollTimer()->isActive());
    // The Watch took its ticks before the spy (connected first), and stays usable.
    ASSERT_TRUE(waitUntil([&] { return ticks.count() >= 2; }));
    // Having no controller is not a poll error, so the ticks so far have not disabled the window
    // as a timeout would.
    EXPECT_TRUE(watch.isEnabled());
}

// Until the user sizes it, the Watch asks for room for every column of the All tab.
TEST_F(WatchOnline, PreferredSizeShowsEveryColumn) {
    Watch watch(openContext(), "");
    ASSERT_TRUE(watch.sizeHint().isValid());
    watch.resize(watch.sizeHint());
    watch.show();
    QCoreApplication::processEvents();
    // The header's length is the sum of the shown columns' widths. The viewport leaves out the
    // frame and any vertical scroll bar, so reaching that length means no column is cut off.
    EXPECT_GE(watch.all()->viewport()->width(), watch.all()->horizontalHeader()->length());
}
