// The task tree: node texts, the panel each object shows, add/delete/move, and the fields' rules.
#include "marking/app/TaskTree.h"
#include "marking/app/GlyphKinds.h"
#include "marking/engine/GlyphOutline.h"
#include "marking/engine/GlyphPhoto.h"
#include "marking/engine/Glyphs.h"

#include "TestApplication.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLocale>
#include <QTreeWidget>

namespace {

// Members are built in declaration order and destroyed in reverse, so the application exists
// before the tree widget is made and outlives it. Keep app above tree.
class TaskTreeTest : public ::testing::Test {
protected:
    // Builds a label with one run. The text goes into RichString first, and the UpDate that
    // follows gives the label's node its child nodes. A test that changes the runs later has to
    // call UpDate again before it reads the nodes.
    TGlyphRichString* addLabel(const QString& text, const QString& font = "DejaVu Sans") {
        auto* label = new TGlyphRichString(AppendTaskNode(&tree, "Label"), nullptr, 0.8, 0, 0);
        label->RichString.Add(text, font, 0);
        label->UpDate(nullptr, 0.8, 0, 0);
        return label;
    }
    QStringList topTexts() const {
        QStringList l;
        for (int i = 0; i < tree.topLevelItemCount(); ++i)
            l << tree.topLevelItem(i)->text(0);
        return l;
    }
    AppFirst<EnsureApplication> app;
    TGlyphTree tree;
};

TEST_F(TaskTreeTest, NodeTextsAndPanelsByObject) {
    TGlyphRichString* label = addLabel("A b");
    label->RichString.Add(QString(QChar(0x263A)), "DejaVu Sans", 0);
    label->UpDate(nullptr, 0.8, 0, 0);
    new TGlyphSpace(AppendTaskNode(&tree, "Space"), 0.5);
    new TGlyphLogo(AppendTaskNode(&tree, "Logo"), "", 0.8, 0);
    new TGlyphPhoto(AppendTaskNode(&tree, "Photo"), QImage(4, 4, QImage::Format_RGB32), 0.8, 0);

    QTreeWidgetItem* l = tree.topLevelItem(0);
    // The label's text joins its runs in order and shows the symbol U+263A as a dot, so "A b" plus
    // one symbol reads "A b.".
    EXPECT_EQ(l->text(0), "Label \"A b.\"");
    ASSERT_EQ(l->childCount(), 2);
    QTreeWidgetItem* run = l->child(0);
    EXPECT_EQ(run->text(0), "Text \"A b\"");
    ASSERT_EQ(run->childCount(), 3);
    EXPECT_EQ(run->child(0)->text(0), "char \"A\"");
    EXPECT_EQ(run->child(1)->text(0), "space");
    // The symbol is a run of its own, placed after the text run. Its node lists the character by
    // hexadecimal code instead of drawing it.
    QTreeWidgetItem* symbols = l->child(1);
    EXPECT_EQ(symbols->text(0), "Symbol list");
    ASSERT_EQ(symbols->childCount(), 1);
    EXPECT_EQ(symbols->child(0)->text(0), "char 263A");
    // mid(1) skips the label checked above. A space shows its relative size as a percentage, 0.5
    // giving "50.0%".
    EXPECT_EQ(topTexts().mid(1), QStringList({"Space 50.0%", "Logo", "Photo"}));

    // The panel shown is the one of the object's row.
    struct {
        QTreeWidgetItem* node;
        TGlyphKind kind;
    } rows[] = {{l, TGlyphKind::Label},
                {run, TGlyphKind::Text},
                {symbols, TGlyphKind::Symbols},
                {run->child(0), TGlyphKind::Char},
                {tree.topLevelItem(1), TGlyphKind::Space},
                {tree.topLevelItem(2), TGlyphKind::Logo},
                {tree.topLevelItem(3), TGlyphKind::Photo}};
    // Walks each kind of node through the same two lookups, node to object and object to row. The
    // ASSERT ends the test on a missing row, because the next line dereferences it.
    for (const auto& r : rows) {
        const TGlyphKindRow* row = KindRow(GlyphOfNode(r.node));
        ASSERT_TRUE(row) << r.node->text(0).toStdString();
        EXPECT_EQ(row->Kind, r.kind) << r.node->text(0).toStdString();
    }
    // A null object has no row, so the result for a node without an object can be tested directly.
    EXPECT_EQ(KindRow(nullptr), nullptr);
}

TEST_F(TaskTreeTest, MoveAndDeleteTopLevelNodes) {
    TGlyphRichString* label = addLabel("AB");
    new TGlyphSpace(AppendTaskNode(&tree, "Space"), 0.5);
    new TGlyphSpace(AppendTaskNode(&tree, "Space"), 0.25);
    QTreeWidgetItem* last = tree.topLevelItem(2);

    // The last of three nodes can go up or be deleted, but has nothing below it to change places
    // with.
    TTaskButtons b = TaskButtonsFor(last, aimsAligning);
    EXPECT_TRUE(b.Up && !b.Down && b.Delete);
    b = TaskButtonsFor(tree.topLevelItem(0)->child(0), aimsAligning); // a run moves with its label
    EXPECT_FALSE(b.Up || b.Down || b.Delete);
    // The middle node has neighbours on both sides, so its position would allow both moves. While
    // marking, the state alone turns all three buttons off.
    b = TaskButtonsFor(tree.topLevelItem(1), aimsMarking);
    EXPECT_FALSE(b.Up || b.Down || b.Delete);

    // From Label, 50, 25 the first call gives Label, 25, 50 and the second 25, Label, 50. The same
    // item pointer is passed each time, so a move has to keep the item and not replace it by a
    // copy.
    MoveTaskUp(&tree, last);
    MoveTaskUp(&tree, last);
    EXPECT_EQ(topTexts(), QStringList({"Space 25.0%", "Label \"AB\"", "Space 50.0%"}));
    MoveTaskUp(&tree, last); // already first
    // The label sits at index 1 here and changes places with the 50% space, which leaves it last.
    MoveTaskDown(&tree, tree.topLevelItem(1));
    EXPECT_EQ(topTexts(), QStringList({"Space 25.0%", "Space 50.0%", "Label \"AB\""}));
    EXPECT_EQ(tree.topLevelItem(2)->childCount(), 1); // the label keeps its runs

    // Deleting the designated label clears the designation; another object keeps it.
    TGlyph* autoInc = label;
    // DeleteTask takes the designated object by reference so that it can reset it. The first call
    // removes the 25% space at index 0, and the label then moves from index 2 to index 1, which is
    // the index the second call uses.
    DeleteTask(&tree, tree.topLevelItem(0), autoInc);
    EXPECT_EQ(autoInc, label);
    DeleteTask(&tree, tree.topLevelItem(1), autoInc);
    // From here on label points to a deleted object, so only the cleared designation may be looked
    // at.
    EXPECT_EQ(autoInc, nullptr);
    EXPECT_EQ(topTexts(), QStringList({"Space 50.0%"}));
}

TEST_F(TaskTreeTest, TheTreeItemsAreTheObjectsNodes) {
    TGlyphRichString* label = addLabel("AB");
    auto* space = new TGlyphSpace(AppendTaskNode(&tree, "Space"), 0.5);
    QTreeWidgetItem* l = tree.topLevelItem(0);
    EXPECT_EQ(ItemOfNode(label->TreeNode), l);

    // An object is selected while its item is the tree's current item.
    tree.setCurrentItem(l);
    EXPECT_TRUE(label->NodeSelected());
    EXPECT_FALSE(space->NodeSelected());
    tree.setCurrentItem(tree.topLevelItem(1));
    EXPECT_TRUE(space->NodeSelected());
    EXPECT_FALSE(label->NodeSelected());

    // A label rebuilt from a new text stays expanded, and its new runs and characters are task
    // items holding their objects.
    l->setExpanded(true);
    // Index 0 is the label's only run. UpDate replaces the nodes below the label while l itself
    // stays, so the children are fetched again through l and not kept from before.
    label->RichString.SetText(0, "ABC");
    label->UpDate(nullptr, 0.8, 0, 0);
    EXPECT_TRUE(l->isExpanded());
    ASSERT_EQ(l->childCount(), 1);
    ASSERT_EQ(l->child(0)->childCount(), 3);
    EXPECT_EQ(l->child(0)->child(2)->text(0), "char \"C\"");
    // The cast fails on a null pointer as well as on a wrong type, so this one check covers both
    // the link to the object and its class.
    EXPECT_TRUE(dynamic_cast<TGlyphChar*>(GlyphOfNode(l->child(0)->child(2))));

    // An item of another kind holds no object; the tree deletes it with the others.
    auto* foreign = new QTreeWidgetItem(&tree);
    EXPECT_EQ(GlyphOfNode(foreign), nullptr);
    EXPECT_EQ(AsTaskItem(foreign), nullptr);
}

// The German locale writes a decimal comma, which makes a dependence on the locale visible: "1,5"
// has to be refused and "0.15" accepted.
TEST(TaskFields, NumbersUseAPointInEveryLocale) {
    QLocale::setDefault(QLocale(QLocale::German));
    struct {
        const char* text;
        // When false, zero, negative numbers and values below 0.001 are refused: 0.0005 gives no
        // value, while 0.001 just passes. When true, 0 and -0.5 are accepted as well.
        bool allowsSmall;
        std::optional<double> value;
    } rows[] = {
        {"80", false, 80},
        {" 0.15 ", false, 0.15},
        {"1,5", false, std::nullopt},
        {"0", false, std::nullopt},
        {"0", true, 0},
        {"-0.5", true, -0.5},
        {"-0.5", false, std::nullopt},
        {"1e-2", false, 0.01},
        {".5", false, 0.5},
        {"abc", true, std::nullopt},
        {"", true, std::nullopt},
        {"0.0005", false, std::nullopt},
        {"0.001", false, 0.001},
        {"+2.", false, 2},
    };
    for (const auto& r : rows)
        EXPECT_EQ(FieldValue(r.text, r.allowsSmall), r.value) << r.text << " " << r.allowsSmall;
    EXPECT_EQ(PercentText(0.8), "80.0");
    // The field's number stays a percentage: 0.125 is written as "12.5" and read back as 12.5, not
    // as 0.125.
    EXPECT_EQ(FieldValue(PercentText(0.125), false), 12.5);
    // Unlike the percentage, the millimetre text follows the locale: 0.8 * 0.15 = 0.12 is shown
    // with three decimals and a comma.
    EXPECT_EQ(MmText(0.8 * 0.15), "0,120");
    // The default locale belongs to the whole process, so it is put back before other tests run.
    // The next line then gets a point.
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(MmText(0.1 * 0.8 * 0.15), "0.012");
}

TEST(TaskFields, LabelTextRules) {
    // The input holds the two-character sequences backslash-n and backslash-r, not real line
    // breaks. Both are removed, while the backslash before C stays.
    EXPECT_EQ(RemoveEscapes("A\\nB\\r\\C"), "AB\\C");
    // The first flag cuts the text at the line break and the second keeps digits only. With both
    // set, "A1\n9" gives "1", as the 9 stands on the second line.
    EXPECT_EQ(FormatLabelText("AB12\nCD", true, false), "AB12");
    EXPECT_EQ(FormatLabelText("AB12\nCD", false, false), "AB12\nCD");
    EXPECT_EQ(FormatLabelText("A1-B2 3", false, true), "123");
    EXPECT_EQ(FormatLabelText("A1\n9", true, true), "1");
}

TEST(TaskFields, SpinSteps) {
    EXPECT_DOUBLE_EQ(PixelSizeMM(100, 100, false), 0.01);
    EXPECT_DOUBLE_EQ(PixelSizeMM(101, 50, true), 0.04);
    // VideoScale 100: steps of 0.1 mm rounded to 0.01.
    EXPECT_NEAR(*GridAfterStep(0.5, 100, false, true), 0.6, 1e-12);
    EXPECT_NEAR(*GridAfterStep(0.5, 100, false, false), 0.4, 1e-12);
    // The step is added before rounding: 0.123 + 0.1 = 0.223, which becomes 0.22.
    EXPECT_NEAR(*GridAfterStep(0.123, 100, false, true), 0.22, 1e-12);
    // A step down from 0.1 would reach zero, which is no grid, so there is no value and the result
    // must be tested before use.
    EXPECT_FALSE(GridAfterStep(0.1, 100, false, false).has_value());
}

} // namespace
