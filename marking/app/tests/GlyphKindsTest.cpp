// The table of marking-object kinds is whole: every kind has its one row, in the order of the
// kinds, and the row says the kind's property panel, its template item and what Reset (F10) does
// with it; the form builds every row's panel with its fields, the settings table stores the setting
// a row names and the settings dialog offers it, and a sample object of each kind written as a
// template item reads back as the same item. A kind added without one of these fails here instead
// of showing no panel, coming back from a template as nothing or as something else, or outliving a
// stone unasked.
#include "marking/app/GlyphKinds.h"
#include "marking/app/F_Main.h"
#include "marking/app/F_Settings.h"
#include "marking/app/F_SettingsDialog.h"
#include "marking/app/TemplateXml.h"
#include "marking/engine/GlyphOutline.h"
#include "marking/engine/GlyphPhoto.h"
#include "marking/engine/SettingsTable.h"
#include "platform/IniStore.h"
#include "platform/testing/PrintQString.h"

#include "MainFormFixture.h"
#include "SettingsStoreSetUp.h"
#include "TestApplication.h"

#include <gtest/gtest.h>

#include <QAbstractSlider>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QLocale>
#include <QMetaMethod>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTreeWidget>

#include <functional>
#include <map>

// Kinds and rules after a stone printed by name in a failure.
static void PrintTo(TGlyphKind kind, std::ostream* os) {
    *os << "TGlyphKind(" << int(kind) << ")";
    for (const TGlyphKindRow& r : GlyphKinds())
        if (r.Kind == kind && r.Name)
            *os << " " << r.Name;
}
static void PrintTo(TAfterStone rule, std::ostream* os) {
    switch (rule) {
    case TAfterStone::Unsaid:
        *os << "Unsaid";
        return;
    case TAfterStone::Kept:
        *os << "Kept";
        return;
    case TAfterStone::Emptied:
        *os << "Emptied";
        return;
    case TAfterStone::Deleted:
        *os << "Deleted";
        return;
    }
    *os << "TAfterStone(" << int(rule) << ")";
}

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
        for (const TPanelField& f : {r.Height, r.Offset, r.Spacing}) {
            EXPECT_TRUE(f.Field || (!f.AllowsSmall && !f.Millimetres && !f.Remembered))
                << "a field's rule without the field";
            EXPECT_TRUE(!f.Field || f.Remembered) << "a number field without its remembered value";
        }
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

        EXPECT_NE(r.PassCheck.MarksNothing(), r.PassCheck.Function() != nullptr)
            << "check before a pass unsaid (MarksNothing where the kind marks nothing of its own)";
    }
}

// Each row's setting after a stone is a yes/no row of the settings table, and the settings dialog
// has its box: ticked and confirmed, the row's setting is on.
TEST(GlyphKindsSettings, EveryRowsSettingAfterAStoneIsStoredAndOnTheDialog) {
    EnsureApplication();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    OpenTestSettingsStore(dir.filePath("Orvendal.ini"));
    Settings::LaserPackageFolder = dir.filePath("packages");
    QDir().mkpath(Settings::LaserPackageFolder);
    {
        TfrmSettings dialog;
        StartSettingsDialog(dialog);
        dialog.ShowError = [](const QString& text) { ADD_FAILURE() << text.toStdString(); };
        for (const TGlyphKindRow& r : GlyphKinds()) {
            if (!r.AfterStoneSetting)
                continue;
            SCOPED_TRACE(r.AfterStoneSetting);
            const Settings::Setting* row = Settings::FindSetting(r.AfterStoneSetting);
            ASSERT_TRUE(row) << "not in the settings table";
            EXPECT_TRUE(std::holds_alternative<bool*>(row->var)) << "not a yes/no setting";
            EXPECT_FALSE(AfterStoneSettingOn(r)) << "on by default";
            QCheckBox* box = dialog.check(r.AfterStoneSetting);
            ASSERT_TRUE(box) << "not on the settings dialog";
            box->setChecked(true);
        }
        dialog.BitBtnOK->click();
    }
    for (const TGlyphKindRow& r : GlyphKinds()) {
        if (r.AfterStoneSetting) {
            EXPECT_TRUE(AfterStoneSettingOn(r))
                << r.AfterStoneSetting << ": the dialog's box does not set it";
        }
    }
    Settings::ResetAppDefaults();
    CloseAppRegistry();
}

// A sample object of every kind written as a template item of its own, read back and written
// again gives the same item: the row's reader reads what its writer wrote.
TEST(GlyphKindsTemplates, EveryWrittenKindsSampleComesBackTheSame) {
    EnsureApplication();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage picture(6, 4, QImage::Format_RGB32);
    picture.fill(Qt::gray);
    const QString photoFile = dir.filePath("photo.png");
    ASSERT_TRUE(picture.save(photoFile));
    // Every value distinct, so that a reader taking one attribute for another shows.
    const std::map<TGlyphKind, std::function<void(TTaskTreeItem*)>> samples = {
        {TGlyphKind::Text,
         [](TTaskTreeItem* n) { new TGlyphString(n, "AB12", "DejaVu Sans", 0, 0.625, 0.125, 0.0625); }},
        {TGlyphKind::Symbols,
         [](TTaskTreeItem* n) { new TGlyphWideString(n, "XY", "DejaVu Sans", 0, 0.375, 0.25, 0.03125); }},
        {TGlyphKind::Space, [](TTaskTreeItem* n) { new TGlyphSpace(n, 0.4375); }},
        {TGlyphKind::Logo, [](TTaskTreeItem* n) { new TGlyphLogo(n, "/nowhere/ring.ovl", 0.6875, 0.1875); }},
        {TGlyphKind::Photo,
         [&](TTaskTreeItem* n) {
             auto* photo = new TGlyphPhoto(n, picture, 0.8125, 0.3125);
             photo->Filename = photoFile;
             photo->UpDate(1.5, 0.8125, 0.3125);
         }},
    };
    QTextEdit edit;
    TTemplateReader reader;
    reader.RichEdit = &edit;
    reader.DefaultPhoto = picture;
    for (const TGlyphKindRow& r : GlyphKinds()) {
        if (!WrittenAsItem(r))
            continue;
        SCOPED_TRACE(r.Name);
        const auto sample = samples.find(r.Kind);
        ASSERT_NE(sample, samples.end()) << "no sample object of this kind here";
        TGlyphTree tree;
        sample->second(new TTaskTreeItem(&tree));
        const QString written = Tree2XML(&tree, "app");
        ASSERT_TRUE(written.contains(QString("type=\"%1\"").arg(r.TemplateType))) << written.toStdString();
        TGlyphTree back;
        ASSERT_EQ(XML2Tree(&back, written, reader), QString());
        // The items' own values, without the node captions the tree makes (a symbol list comes back
        // as a run of text, as every run does).
        const auto values = [](QString xml) {
            return xml.remove(QRegularExpression(" text=\"[^\"]*\"")).toStdString();
        };
        EXPECT_EQ(values(Tree2XML(&back, "app")), values(written));
    }
}

// Each number field's remembered value comes back from the store and goes to the form and back:
// every field is given a text of its own, so that a value read under another's key, or one the
// store does not keep, shows.
TEST(GlyphKindsRemembered, EveryNumberFieldsValueComesBackFromTheStore) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("Orvendal.ini");
    TMainFormValues written;
    int n = 0;
    for (const TGlyphKindRow& r : GlyphKinds())
        for (const TPanelField& f : {r.Height, r.Offset, r.Spacing})
            if (f.Remembered)
                written.*f.Remembered = QString::number(11.5 + n++);
    ASSERT_GT(n, 0);
    {
        IniStore store(path, false);
        QString error;
        ASSERT_TRUE(written.Write(store, &error)) << error.toStdString();
        ASSERT_TRUE(store.save()) << store.saveError().toStdString();
    }
    TMainFormValues back;
    back.Read(IniStore(path, false));
    for (const TGlyphKindRow& r : GlyphKinds())
        for (const TPanelField& f : {r.Height, r.Offset, r.Spacing})
            if (f.Remembered) {
                EXPECT_EQ(back.*f.Remembered, written.*f.Remembered) << r.Name << ": not kept by the store";
            }
}

class GlyphKindsForm : public MainFormFixture {};

// The form gives each field its remembered value and takes it back from the field.
TEST_F(GlyphKindsForm, EveryNumberFieldShowsItsRememberedValue) {
    TfrmMain& f = *form;
    TMainFormValues given = f.LayoutValues();
    int n = 0;
    for (const TGlyphKindRow& r : GlyphKinds())
        for (const TPanelField& field : {r.Height, r.Offset, r.Spacing})
            if (field.Remembered)
                given.*field.Remembered = QString::number(21.5 + n++);
    f.SetLayoutValues(given);
    const TMainFormValues taken = f.LayoutValues();
    for (const TGlyphKindRow& r : GlyphKinds())
        for (const TPanelField& field : {r.Height, r.Offset, r.Spacing})
            if (field.Remembered) {
                EXPECT_EQ((f.*field.Field)->text(), given.*field.Remembered) << r.Name;
                EXPECT_EQ(taken.*field.Remembered, given.*field.Remembered) << r.Name;
            }
}

// Whether anything is connected to one of the object's own signals (those of QObject left aside).
struct SignalPeek : QObject {
    using QObject::isSignalConnected;
};

bool AnySignalConnected(const QObject* o) {
    const QMetaObject* meta = o->metaObject();
    for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
        const QMetaMethod m = meta->method(i);
        if (m.methodType() == QMetaMethod::Signal && (o->*(&SignalPeek::isSignalConnected))(m))
            return true;
    }
    return false;
}

// Every control an operator changes on a row's panel does something: a control added to a panel
// without its connect fails here. A radio button counts through its group.
TEST_F(GlyphKindsForm, EveryControlOfARowsPanelIsConnected) {
    TfrmMain& f = *form;
    for (const TGlyphKindRow& r : GlyphKinds()) {
        SCOPED_TRACE(r.Name);
        for (QWidget* w : (f.*r.Panel)->findChildren<QWidget*>()) {
            bool control = false;
            if (auto* b = qobject_cast<QAbstractButton*>(w))
                control = !b->group();
            else if (auto* e = qobject_cast<QLineEdit*>(w))
                control = !e->isReadOnly();
            else if (auto* t = qobject_cast<QTextEdit*>(w))
                control = !t->isReadOnly();
            else
                control = qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSlider*>(w) ||
                          qobject_cast<TRadioGroup*>(w);
            if (control) {
                EXPECT_TRUE(AnySignalConnected(w)) << w->objectName().toStdString() << ": nothing connected";
            }
        }
    }
}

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
