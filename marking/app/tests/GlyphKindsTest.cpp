// The table of marking-object kinds is whole: every kind has its one row, in the order of the
// kinds, and the row says the kind's property panel, its template item and what Reset (F10) does
// with it; the form builds every row's panel with its fields. A kind added without one of these
// fails here instead of showing no panel, coming back from a template as nothing, or outliving a
// stone unasked.
#include "marking/app/GlyphKinds.h"
#include "marking/app/F_Main.h"

#include "MainFormFixture.h"

#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLineEdit>

namespace {

TEST(GlyphKinds, EveryKindHasOneRowThatSaysItsPanelTemplateItemAndResetRule) {
    const std::span<const TGlyphKindRow> rows = GlyphKinds();
    ASSERT_EQ(rows.size(), size_t(TGlyphKind::Count) - 1);
    for (size_t i = 0; i < rows.size(); ++i) {
        const TGlyphKindRow& r = rows[i];
        SCOPED_TRACE(r.Name ? r.Name : "a row without name");
        EXPECT_EQ(r.Kind, TGlyphKind(i + 1)) << "rows follow the order of TGlyphKind";
        EXPECT_TRUE(r.Name && *r.Name);

        EXPECT_TRUE(r.Panel && r.BuildPanel && r.FillPanel && r.ApplyPanel) << "panel unsaid";
        for (const TPanelField& f : {r.Height, r.Offset, r.Spacing})
            EXPECT_TRUE(f.Field || (!f.AllowsSmall && !f.Millimetres)) << "a field's rule without the field";
        // An offset in millimetres is a share of the height in millimetres.
        EXPECT_TRUE(!r.Offset.Millimetres || r.Height.Millimetres);

        const bool added = r.AddButton;
        EXPECT_EQ(bool(r.AddButtonName), added);
        EXPECT_EQ(bool(r.AddCaption), added);
        EXPECT_EQ(bool(r.Add), added);

        ASSERT_NE(r.TemplateType, nullptr) << "template item unsaid (NoOwnItem where it has none)";
        if (WrittenAsItem(r)) {
            EXPECT_TRUE(r.WriteItem);
            EXPECT_NE(KindRowReading(r.TemplateType), nullptr) << "no row reads " << r.TemplateType;
        } else {
            EXPECT_FALSE(r.WriteItem || r.ReadItem);
        }

        EXPECT_NE(r.AfterStone, TAfterStone::Unsaid) << "rule after a stone (F10) unsaid";
        EXPECT_EQ(r.AfterStoneSetting != nullptr, r.AfterStone != TAfterStone::Kept)
            << "a kind emptied or deleted after a stone has the setting that says so, a kept one none";
        EXPECT_EQ(r.Empty != nullptr, r.AfterStone == TAfterStone::Emptied);
    }
}

class GlyphKindsForm : public MainFormFixture {};

TEST_F(GlyphKindsForm, EveryRowsPanelIsBuiltWithItsFieldsAndDisplays) {
    TfrmMain& f = *form;
    for (const TGlyphKindRow& r : GlyphKinds()) {
        SCOPED_TRACE(r.Name);
        QGroupBox* panel = f.*r.Panel;
        ASSERT_TRUE(panel);
        EXPECT_TRUE(f.PanelProperties->isAncestorOf(panel));
        for (const TPanelField& field : {r.Height, r.Offset, r.Spacing}) {
            if (!field.Field)
                continue;
            ASSERT_TRUE(f.*field.Field);
            EXPECT_TRUE(panel->isAncestorOf(f.*field.Field)) << (f.*field.Field)->objectName().toStdString();
            if (field.Millimetres) {
                ASSERT_TRUE(f.*field.Millimetres)
                    << "no display named " << (f.*field.Field)->objectName().toStdString() << "mm";
                EXPECT_TRUE(panel->isAncestorOf(f.*field.Millimetres));
            }
        }
    }
}

} // namespace
