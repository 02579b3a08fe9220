// The main form with what it reaches beyond itself: the laser source chosen in the settings
// dialog, and the marking records of a site that keeps them by report number.
#include "sim/MovraSim.h"

#include "marking/app/F_Main.h"
#include "marking/app/F_Settings.h"
#include "marking/app/F_SettingsDialog.h"
#include "marking/app/OrvendalDB.h"
#include "marking/engine/EngineServices.h"
#include "marking/engine/LaserSource.h"
#include "marking/engine/Settings.h"
#include "platform/IniStore.h"
#include "platform/testing/WaitUntil.h"

#include "MainFormFixture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

namespace {

class LaserGroups : public MainFormFixture {
protected:
    void SetUp() override {
        MainFormFixture::SetUp();
        ASSERT_TRUE(packages.isValid());
        const QDir built(SIM_LASER_PACKAGE_DIR);
        for (const char* f : {"RO60_SimLaser.so", "RO60_MiniLaser.so"})
            ASSERT_TRUE(QFile::copy(built.filePath(f), QDir(packages.path()).filePath(f))) << f;
        Settings::LaserPackageFolder = packages.path();
        Hooks().ShowError = [](const QString&) {};
    }
    void TearDown() override {
        Hooks().ShowError = nullptr;
        MainFormFixture::TearDown();
    }
    QTemporaryDir packages;
};

// The main form's "Emit Pulse Train" and "Timed Pulse" follow the source as it is chosen in the
// dialog, not only at the next start.
TEST_F(LaserGroups, MainFormPulseGroupsFollowTheChosenSource) {
    delete LaserSource;
    LaserSource = nullptr;
    auto dlg = std::make_unique<TfrmSettings>();
    StartSettingsDialog(*dlg);
    dlg->ShowError = [](const QString&) {};
    TfrmMain& f = *form;
    ASSERT_EQ(frmMain, &f);
    ASSERT_EQ(dlg->ComboBoxSource->count(), 4);
    struct Case {
        int entry;
        bool train, timed;
    } cases[] = {{0, true, false}, {1, false, true}, {3, true, false}, {2, false, true}};
    for (const Case& c : cases) {
        dlg->ComboBoxSource->setCurrentIndex(c.entry);
        dlg->ComboBoxSourceSelect();
        EXPECT_EQ(!f.GroupBoxPulseTrain->isHidden(), c.train) << c.entry;
        EXPECT_EQ(!f.GroupBoxTimedPulse->isHidden(), c.timed) << c.entry;
        // Inside the dialog's groups, the read-back row only where the package reads the value.
        EXPECT_EQ(!dlg->LabelActualCurrent->isHidden(), c.entry == 3) << c.entry;
    }
    dlg.reset();
}

// A site whose Database/customer is "KTZ" records every engraving by report number (here through
// the SQLite ODBC driver, in a database that lacks the records' table, so that the record fails).
class ReportNumberSite : public MainFormFixture {
protected:
    void SetUp() override {
        QFile drivers("/etc/odbcinst.ini");
        if (!drivers.open(QIODevice::ReadOnly) || !drivers.readAll().contains("[SQLite3]"))
            GTEST_SKIP() << "the SQLite ODBC driver (libsqliteodbc) is not installed";
        {
            IniStore ini(config.filePath("Orvendal.ini"));
            ini.writeString("Database", "customer", "KTZ");
            ini.writeString("Database", "odbcdriver", "SQLite3");
        }
        QFile::remove(QDir::current().filePath("Orvendal"));
        TDataModule1::ShowMessage() = [this](const QString& text) { messages << text; };
        MainFormFixture::SetUp();
    }
    void TearDown() override {
        MainFormFixture::TearDown();
        CloseAppRegistry();
        QFile::remove(QDir::current().filePath("Orvendal"));
    }
    QStringList messages;
};

TEST_F(ReportNumberSite, EngravingNeedsAReportNumberAndALostRecordIsTold) {
    TfrmMain& f = *form;
    ASSERT_TRUE(TDataModule1::IsKTZ());
    EXPECT_TRUE(f.reportNumber->isVisibleTo(&f));
    f.BitBtnAddRichEditClick();
    f.RichEditGlyphLabel->setPlainText("A1");

    // Without a report number the pass does not start.
    f.SpeedButtonAIMClick(f.SpeedButtonMark);
    EXPECT_EQ(errors, QStringList{kReportNumberMissing});
    EXPECT_EQ(f.AIMState, aimsAligning);
    EXPECT_TRUE(messages.isEmpty()) << messages.join(" | ").toStdString();

    // With one it runs (the stone in the middle of the work area, so that the whole job is
    // engraved: only then is it recorded); the record cannot be written, and the operator is told.
    errors.clear();
    f.reportNumber->setText(" R-17 ");
    f.MarkingReference_X = (Settings::X_MinPos + Settings::X_MaxPos) / 2;
    f.MarkingReference_Y = (Settings::Y_MinPos + Settings::Y_MaxPos) / 2;
    f.MarkingReference_Z = (Settings::Z_MinPos + Settings::Z_MaxPos) / 2;
    f.SpeedButtonAIMClick(f.SpeedButtonMark);
    EXPECT_EQ(f.AIMState, aimsInspecting);
    const QStringList told = errors.filter("marking record");
    ASSERT_EQ(told.size(), 1) << errors.join(" | ").toStdString();
    EXPECT_TRUE(told[0].startsWith(RecordNotSavedText("R-17", QString()))) << told[0].toStdString();
    EXPECT_GT(told[0].size(), RecordNotSavedText("R-17", QString()).size()) << "the database's reason";
}

// The program's key combinations (Alt with a digit loads the template bound to it) are the
// program's wherever the keyboard is, also while a road runs and they do nothing: none of them
// types its digit into the field with the focus, where it would change the report number recorded
// or the girdle height engraved.
TEST_F(ReportNumberSite, KeyCombinationsTypeNothingIntoTheFields) {
    TfrmMain& f = *form;
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    f.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    f.reportNumber->setText("R-17");
    // A key as the window system gives it: to the window, with its text.
    const auto press = [&f](int key, Qt::KeyboardModifiers modifiers, const QString& text) {
        for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent event(type, key, modifiers, text);
            QCoreApplication::sendEvent(f.windowHandle(), &event);
        }
    };
    for (QLineEdit* field : {f.reportNumber, f.EditGirdle}) {
        const std::string name = field->objectName().toStdString();
        for (const bool inRoad : {true, false}) {
            field->setFocus();
            ASSERT_TRUE(waitUntil([field] { return field->hasFocus(); })) << name;
            field->end(false);
            const QString before = field->text();
            const auto pressDigits = [&] {
                for (char digit = '1'; digit <= '9'; ++digit) {
                    press(Qt::Key_0 + (digit - '0'), Qt::AltModifier, QString(QChar(digit)));
                    EXPECT_EQ(field->text(), before)
                        << name << " after Alt+" << digit << (inRoad ? " in a road" : "");
                }
            };
            if (inRoad) {
                ASSERT_TRUE(f.RunRoad(pressDigits));
                // A key of the field's own still reaches it.
                press(Qt::Key_5, Qt::NoModifier, "5");
                EXPECT_EQ(field->text(), before + "5") << name;
            } else {
                pressDigits();
            }
        }
    }
}

// Elsewhere the field stays hidden and nothing asks for it.
TEST_F(LaserGroups, WithoutReportNumbersTheFieldStaysHidden) {
    TfrmMain& f = *form;
    ASSERT_FALSE(TDataModule1::IsKTZ());
    EXPECT_FALSE(f.reportNumber->isVisibleTo(&f));
    f.BitBtnAddRichEditClick();
    f.RichEditGlyphLabel->setPlainText("A1");
    f.MarkingReference_X = (Settings::X_MinPos + Settings::X_MaxPos) / 2;
    f.MarkingReference_Y = (Settings::Y_MinPos + Settings::Y_MaxPos) / 2;
    f.MarkingReference_Z = (Settings::Z_MinPos + Settings::Z_MaxPos) / 2;
    f.SpeedButtonAIMClick(f.SpeedButtonMark);
    EXPECT_EQ(f.AIMState, aimsInspecting);
    EXPECT_TRUE(errors.filter("report number").isEmpty()) << errors.join(" | ").toStdString();
}

} // namespace
