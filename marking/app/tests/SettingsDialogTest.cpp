// The simulator's headers first: one of its fields is named like a Qt keyword macro.
#include "sim/MovraSim.h"
#include "sim/machine/SimMachine.h"

#include "commlib/tests/support/ReplyTimeout.h"
#include "marking/app/F_Settings.h"
#include "marking/app/F_SettingsDialog.h"
#include "marking/app/Orvendal.h"
#include "marking/app/ServicePassword.h"
#include "marking/engine/EngineServices.h"
#include "marking/engine/F_TestMotion.h"
#include "marking/engine/Laser.h"
#include "marking/engine/LaserSource.h"
#include "marking/engine/LedsRGB.h"
#include "marking/engine/XYTransform.h"
#include "platform/IniStore.h"
#include "platform/testing/WaitUntil.h"

#include "SettingsStoreSetUp.h"
#include "TestApplication.h"
#include "WholeControls.h"
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>

#include <gtest/gtest.h>
#include <memory>

using namespace Settings;

namespace {

// Radians in one degree. The contour box holds whole degrees while ContourResolution is in
// radians, so 8 in the box is compared as 8 * kDeg, about 0.1396.
constexpr double kDeg = 0.017453292519943295769;

// Every test gets a fresh folder with its own store and package folder. The dialog is not built in
// SetUp, so a test can first write stored values or switch globals, then call create(), which
// starts the dialog from them.
class SettingsDialog : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureApplication(); }
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        OpenTestSettingsStore(dir.filePath("Orvendal.ini"));
        Settings::LaserPackageFolder = dir.filePath("packages");
        QDir().mkpath(Settings::LaserPackageFolder);
        // Messages sent through the application's hook are dropped here; those the dialog reports
        // itself are collected by create().
        Hooks().ShowError = [](const QString&) {};
        // These flags are globals and outlive a test. Several tests leave DebugMode on, which
        // would unlock the service settings for the next one.
        DebugMode = false;
        HalfSizeVideo = false;
        // A laser source chosen by an earlier test is still in the global. Deleting a null pointer
        // does nothing, so the first test passes through here too.
        delete LaserSource;
        LaserSource = nullptr;
    }
    void TearDown() override {
        // The dialog goes first, while the store it was started from is still open.
        dlg.reset();
        CloseAppRegistry();
        Hooks().ShowError = nullptr;
    }
    // Call it after the test has written its stored values. ShowError is replaced after the start,
    // so the list holds what the dialog reports from then on, not messages of the start itself.
    void create() {
        dlg = std::make_unique<TfrmSettings>();
        StartSettingsDialog(*dlg);
        dlg->ShowError = [this](const QString& text) { errors << text; };
    }
    // Reads the file through a new IniStore instead of AppRegistry, so a value counts once it has
    // been saved. "<missing>" tells an absent value from an empty one.
    QString stored(const char* section, const char* name) const {
        return IniStore(dir.filePath("Orvendal.ini"), false).readString(section, name, "<missing>");
    }
    // Setting the text fires the box's change handler just as typing does. The ASSERT leaves this
    // helper alone: on an unknown key the failure is recorded and the calling test goes on.
    void type(const QString& key, const QString& text) {
        QLineEdit* box = dlg->edit(key);
        ASSERT_NE(box, nullptr) << key.toStdString();
        box->setText(text);
    }
    // The dialog marks a refused text by its colour. The key must name an existing box, since the
    // pointer is used unchecked.
    bool red(const QString& key) const {
        return dlg->edit(key)->palette().color(QPalette::Text) == QColor(Qt::red);
    }

    QTemporaryDir dir;
    std::unique_ptr<TfrmSettings> dlg;
    // Messages in the order they came. Nothing clears the list within a test, so a second refusal
    // is found at index 1.
    QStringList errors;
};

TEST(NumberBoxes, RulesOfTheBoxes) {
    // There is no fixture here, so the globals may hold values of an earlier test. The rules read
    // their limits from them, which is why they are set before any text is applied.
    Settings::ResetToDefaults();
    // The lower of the two axes limits a pair: a marking speed of 12 is stored as 8 (from 10 and
    // 8), an acceleration of 5 as 4 (from 4 and 6). MaxReprate caps a train rate of 5000 at 1000.
    X_Speed = 10;
    Y_Speed = 8;
    X_Accel = 4;
    Y_Accel = 6;
    MaxReprate = 1000;
    // Texts are refused or corrected depending on the rule. Halves go to the even count (2.5 gives
    // 2, 3.5 gives 4), and 1e12 is refused as it does not fit an int. A train rate of 0 is
    // refused, yet 0.4 is raised to 1; a maximum rate of 3 is raised to 10. A decimal comma is
    // refused.
    struct Case {
        NumberRule rule;
        const char* text;
        bool valid;
        double stored; // for valid texts
    } cases[] = {
        {NumberRule::Plain, "0.5", true, 0.5},        {NumberRule::Plain, " 2.25 ", true, 2.25},
        {NumberRule::Plain, "0", false, 0},           {NumberRule::Plain, "0.0009", false, 0},
        {NumberRule::Plain, "1,5", false, 0},         {NumberRule::Plain, "", false, 0},
        {NumberRule::Plain, "1.5x", false, 0},        {NumberRule::Position, "0", true, 0},
        {NumberRule::Position, "-1", false, 0},       {NumberRule::Delay, "-1", true, -1},
        {NumberRule::MarkingSpeed, "12", true, 8},    {NumberRule::MarkingSpeed, "0.5", true, 0.5},
        {NumberRule::LinearAccel, "5", true, 4},      {NumberRule::Counts, "2.5", true, 2},
        {NumberRule::Counts, "3.5", true, 4},         {NumberRule::Counts, "1e12", false, 0},
        {NumberRule::MaxReprate, "3", true, 10},      {NumberRule::PulseTrainRate, "0", false, 0},
        {NumberRule::PulseTrainRate, "0.4", true, 1}, {NumberRule::PulseTrainRate, "5000", true, 1000},
        {NumberRule::PhotoPitch, "0.1", true, 0.1},   {NumberRule::PhotoPitch, "0.005", false, 0},
        {NumberRule::PhotoPitch, "1001", false, 0},
    };
    for (const Case& c : cases) {
        // No case stores -99, so a variable still holding it shows that an invalid text wrote
        // nothing.
        double d = -99;
        int i = -99;
        // These three rules deliver an int, the others a double. Exactly one of the two pointers
        // is non-null in each call, and a new integer rule has to be added here.
        const bool integer = c.rule == NumberRule::Counts || c.rule == NumberRule::MaxReprate ||
                             c.rule == NumberRule::PulseTrainRate;
        const bool valid = ApplyNumberBox(c.rule, c.text, integer ? nullptr : &d, integer ? &i : nullptr);
        EXPECT_EQ(valid, c.valid) << c.text;
        if (c.valid)
            EXPECT_DOUBLE_EQ(integer ? double(i) : d, c.stored) << c.text;
        else
            EXPECT_TRUE(d == -99 && i == -99) << c.text << ": an invalid text changes nothing";
    }
}

TEST(NumberBoxes, FormatThousands) {
    // The last case matters most: INT64_MIN has no positive counterpart in int64_t, so formatting
    // by negating the value first would overflow.
    const std::pair<int64_t, const char*> cases[] = {
        {0, "0"},          {999, "999"},
        {1000, "1,000"},   {1234567, "1,234,567"},
        {-1234, "-1,234"}, {INT64_MIN, "-9,223,372,036,854,775,808"}};
    for (const auto& [value, text] : cases)
        EXPECT_EQ(FormatThousands(value), text);
}

TEST_F(SettingsDialog, OkStoresEditsAndCancelRestoresTheStore) {
    // Has to come before create(), which takes the state over when the dialog starts.
    DebugMode = true; // the service settings unlocked
    create();
    type("Marking/PulseDistance", "0.75");
    type("Motion/XY_CountsPerMM", "20000");
    type("Hardware/EnableOnDelay", "2.5");
    dlg->spin("Marking/ContourResolution")->setValue(8);
    dlg->spin("Video/VideoScale")->setValue(250);
    dlg->check("Marking/DeleteLabelAfterF10")->setChecked(true);
    // Reverses the Z axis, which the store later shows as Z_Reversed 1 while X_Reversed stays 0.
    dlg->findChild<QPushButton*>("SpeedButtonZMinus")->click();
    // One counts box serves both axes: its text is copied into the Y box.
    EXPECT_EQ(dlg->edit("Motion/Y_CountsPerMM")->text(), "20000");
    EXPECT_FALSE(DeleteLabelAfterF10) << "Misc boxes are read only on OK";

    dlg->BitBtnOK->click();
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_TRUE(errors.isEmpty());
    // The texts are those of the file. The contour resolution is stored in degrees, "8", although
    // the setting in memory is in radians, and X_Reversed is written although nobody touched it.
    const struct {
        const char *section, *name, *text;
    } saved[] = {
        {"Marking", "PulseDistance", "0.75"}, {"Motion", "XY_CountsPerMM", "20000"},
        {"Hardware", "EnableOnDelay", "2.5"}, {"Marking", "ContourResolution", "8"},
        {"Video", "VideoScale", "250"},       {"Marking", "DeleteLabelAfterF10", "1"},
        {"Motion", "Z_Reversed", "1"},        {"Motion", "X_Reversed", "0"},
    };
    for (const auto& s : saved)
        EXPECT_EQ(stored(s.section, s.name), s.text) << s.section << "/" << s.name;

    // Edits followed by Cancel: the values come back from the store.
    type("Marking/PulseDistance", "0.9");
    // The dialog is closed by now, but its boxes still act on a change of text, so the same object
    // can be edited again and cancelled.
    type("Motion/X_Speed", "3");
    EXPECT_DOUBLE_EQ(PulseDistance, 0.9) << "edits take effect at once";
    dlg->BitBtnCancel->click();
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    EXPECT_DOUBLE_EQ(PulseDistance, 0.75);
    // X_Speed was not edited before OK, so the 10 that comes back is the value OK stored along
    // with the edited ones.
    EXPECT_DOUBLE_EQ(X_Speed, 10);
    EXPECT_EQ(XY_CountsPerMM, 20000);
    EXPECT_NEAR(ContourResolution, 8 * kDeg, 1e-12);
    EXPECT_EQ(stored("Marking", "PulseDistance"), "0.75");
}

TEST_F(SettingsDialog, InvalidBoxesTurnRedAndKeepTheirSetting) {
    create();
    type("Marking/CornerSpeed", "abc");
    EXPECT_TRUE(red("Marking/CornerSpeed"));
    // The refused text leaves the setting at its default of 0.02.
    EXPECT_DOUBLE_EQ(CornerSpeed, 0.02);
    type("Marking/CornerSpeed", "0.03");
    EXPECT_FALSE(red("Marking/CornerSpeed"));
    EXPECT_DOUBLE_EQ(CornerSpeed, 0.03);

    // Speed above what the pulse rate allows: red, and OK refuses with the numbers.
    type("Marking/MarkingSpeed", "0.5");
    EXPECT_FALSE(red("Marking/MarkingSpeed")) << "0.5 is below the limit 0.50005";
    // At 1000 pulses a second and 0.5 µm between pulses the speed can reach 0.5 mm/s. 0.6 mm/s
    // would need 0.6 / 1000 mm = 0.6 µm, the two figures the message offers.
    type("Marking/MarkingSpeed", "0.6");
    EXPECT_TRUE(red("Marking/MarkingSpeed"));
    dlg->BitBtnOK->click();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0], "Pulse frequency is too high.  Reduce marking speed to 0.500 mm/s, or increase "
                         "pulse distance to 0.600 µm.");
    EXPECT_NE(dlg->result(), QDialog::Accepted);
    // A refused OK writes nothing at all to the store, not even the speed that caused it.
    EXPECT_EQ(stored("Marking", "MarkingSpeed"), "<missing>");

    // A train rate above the pulse rate is stored limited; Shoot shows what is stored.
    type("LaserSource/PulseTrainRate", "5000");
    EXPECT_EQ(PulseTrainRate, 1000);
    dlg->ButtonPulseTrainShoot->click();
    EXPECT_EQ(dlg->edit("LaserSource/PulseTrainRate")->text(), "1000");

    // A larger pulse rate clears the red of the speed box too.
    type("Marking/MaxReprate", "2000");
    EXPECT_FALSE(red("Marking/MarkingSpeed"));
    // 1 µm at 2000 pulses a second allows 2 mm/s. The 3 typed next would need 3 / 2000 mm = 1.5
    // µm, again the figures of the message.
    type("Marking/PhotoResolution", "1");
    type("Marking/PhotoSpeed", "3");
    EXPECT_TRUE(red("Marking/PhotoSpeed"));
    dlg->BitBtnOK->click();
    ASSERT_EQ(errors.size(), 2);
    EXPECT_TRUE(
        errors[1].startsWith("Photo engraving frequency is too high.  Reduce photo engraving speed to "
                             "2.000 mm/s, or increase photo engraving resolution to 1.500 µm."))
        << errors[1].toStdString();
}

TEST_F(SettingsDialog, StoredValuesAreClampedAndTheVideoStepsFollowTheScale) {
    // Both values lie outside their range: 2 is below the smallest step of 3 degrees, and 5000 is
    // above the 500 allowed. The setting is clamped as well as the box.
    AppRegistry->writeString("Marking", "ContourResolution", "2");
    AppRegistry->writeString("Marking", "ContourBuffering", "5000");
    create();
    EXPECT_EQ(dlg->spin("Marking/ContourResolution")->value(), 3);
    EXPECT_NEAR(ContourResolution, 3 * kDeg, 1e-12);
    EXPECT_EQ(ContourBuffering, 500);
    // The video scale is 300 here, and 1000 / 300 = 3.33 is shown as 3.3.
    EXPECT_EQ(dlg->edit("MouseWheel/WheelTick1_X")->text(), "3.3");

    // The point (1, 1) lands 300 pixels right of 384 and 300 above 288. Y is subtracted because
    // picture rows count downwards, so the result of -12 lies above the picture.
    const TCoord spot = VideoTransform->TransFormCoord(MakeCoord(1, 1));
    EXPECT_DOUBLE_EQ(spot.X, 384 + 300);
    EXPECT_DOUBLE_EQ(spot.Y, 288 - 300);

    HalfSizeVideo = true;
    // Works out the transform for the new flag and refreshes the open dialog. With half of 300
    // pixels the wheel step becomes 1000 / 150 = 6.67, shown as 6.7.
    SetupVideoTransform();
    EXPECT_EQ(dlg->edit("MouseWheel/WheelTick1_Y")->text(), "6.7");
    // The cross hair at 504 moves halfway towards 384: 504 - 60 = 444.
    EXPECT_EQ(CrossHairEffectiveX, 504 + (384 - 504) / 2);
    HalfSizeVideo = false;
}

TEST_F(SettingsDialog, ServicePasswordGatesTheMachineSettings) {
    // The Z axis is switched off both in memory and in the store, so it is off whichever of the
    // two the dialog starts from.
    UseZaxis = false;
    AppRegistry->writeString("Hardware", "UseZaxis", "0");
    create();
    QLineEdit* corner = dlg->edit("Marking/CornerSpeed");
    QLineEdit* zSpeed = dlg->edit("Motion/Z_Speed");
    EXPECT_FALSE(corner->isEnabled());
    EXPECT_FALSE(dlg->ButtonEnter->isEnabled());
    EXPECT_FALSE(dlg->ButtonExit->isEnabled());
    EXPECT_TRUE(dlg->Button_Vaultrel_link->isHidden());

    // Blanks around the password are ignored, case is not, and neither an empty text nor the
    // beginning of the password opens the lock. No entry may equal "KANDOLB" exactly: the box
    // already holds that text, and QLineEdit reports no change for an equal one.
    const std::pair<const char*, bool> typed[] = {
        {"KANDOLB ", true}, {"kandolb", false}, {"", false}, {"KANDOL", false}};
    // The box is checked off the window's thread: "Enter" goes off at once and comes on when the
    // result for the text in the box comes.
    for (const auto& [text, enables] : typed) {
        // Each round starts with Enter on, so that finding it off right after the next text is due
        // to that text.
        dlg->EditPassword->setText("KANDOLB");
        ASSERT_TRUE(waitUntil([&] { return dlg->ButtonEnter->isEnabled(); }));
        dlg->EditPassword->setText(text);
        EXPECT_FALSE(dlg->ButtonEnter->isEnabled()) << text;
        // For a wrong text this holds at once, as Enter is already off. The event loop below is
        // what gives a stale result the chance to arrive and switch it on wrongly.
        EXPECT_TRUE(waitUntil([&] { return dlg->ButtonEnter->isEnabled() == enables; })) << text;
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents(); // a late result for an older text changes nothing
        EXPECT_EQ(dlg->ButtonEnter->isEnabled(), enables) << text;
    }
    dlg->EditPassword->setText("KANDOLB");
    ASSERT_TRUE(waitUntil([&] { return dlg->ButtonEnter->isEnabled(); }));
    dlg->ButtonEnter->click();
    EXPECT_TRUE(dlg->ST_Service);
    EXPECT_TRUE(dlg->EditPassword->text().isEmpty());
    EXPECT_TRUE(corner->isEnabled());
    EXPECT_TRUE(dlg->ButtonExit->isEnabled());
    EXPECT_FALSE(dlg->Button_Vaultrel_link->isHidden());
    // The Z boxes need both the service state and the Z axis in use; unlocking alone is not
    // enough.
    EXPECT_FALSE(zSpeed->isEnabled()) << "no Z axis";
    dlg->check("Hardware/UseZaxis")->click();
    EXPECT_TRUE(UseZaxis);
    EXPECT_TRUE(zSpeed->isEnabled());
    // The A axis box stays off even in the service state.
    EXPECT_FALSE(dlg->check("Hardware/UseAaxis")->isEnabled());

    dlg->ButtonExit->click();
    EXPECT_FALSE(dlg->ST_Service);
    EXPECT_FALSE(corner->isEnabled());
    // Leaving the service state locks the Z boxes too, although the Z axis is still in use.
    EXPECT_FALSE(zSpeed->isEnabled());
}

// The site changes its service password while the dialog is open: the box checks against the
// site's file as it is now, Enter and OK write no password into the user's file, and the next
// change by the site reaches the user too (the new password unlocks, the one before does not). A
// user's copy of the site's password, hashed with another salt, goes once that password is
// entered.
TEST_F(SettingsDialog, SitePasswordChangedWhileRunningReachesTheUser) {
    // The site's password file is looked up beside the defaults file, so this path leads the
    // program to the "service-password" that setSite writes. The defaults file itself is not
    // created.
    SetInstallationDefaultsPath(dir.filePath("OrvendalDefaults.ini"));
    const auto setSite = [this](const QString& text) {
        // The QFile closes when the lambda returns, so the whole text is on disk before the next
        // step reads it.
        QFile f(dir.filePath("service-password"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.toUtf8() + "\n");
    };
    // Each call of Hash takes its own salt, so this text differs from the site's hash of the same
    // password. A plain comparison of texts would not recognise the copy.
    const QString usersCopy = ServicePassword::Hash("old 1");
    // "before" has to fail once the site has changed its file. In the first two cases it is the
    // replaced password; in the last two the password stays "old 1" and "new 2" is just a wrong
    // one.
    const struct {
        const char* what;
        QString usersFile, siteAtStart, siteWhileOpen, typed, before;
    } cases[] = {
        {"a new password in the clear", {}, ServicePassword::Hash("old 1"), "new 2", "new 2", "old 1"},
        {"a new password hashed", {}, "old 1", ServicePassword::Hash("new 2"), "new 2", "old 1"},
        {"the same password hashed anew",
         {},
         ServicePassword::Hash("old 1"),
         ServicePassword::Hash("old 1"),
         "old 1",
         "new 2"},
        {"the user's copy, another salt", usersCopy, ServicePassword::Hash("old 1"),
         ServicePassword::Hash("old 1"), "old 1", "new 2"},
    };
    for (const auto& c : cases) {
        // Clears what the previous round left, then saves, so that the file holds exactly the
        // state this case describes.
        AppRegistry->deleteValue("Administration", "Password");
        if (!c.usersFile.isEmpty())
            AppRegistry->writeString("Administration", "Password", c.usersFile);
        ASSERT_TRUE(AppRegistry->save());
        setSite(c.siteAtStart);
        create();
        // The change comes between the start of the dialog and the typing. A password remembered
        // from the start would fail the first two cases.
        setSite(c.siteWhileOpen);
        dlg->EditPassword->setText(c.typed);
        ASSERT_TRUE(waitUntil([&] { return dlg->ButtonEnter->isEnabled(); })) << c.what;
        EXPECT_FALSE(ServicePasswordMatches(c.before)) << c.what;
        dlg->ButtonEnter->click();
        // In the last case this shows that Enter removed the user's copy; in the others, that it
        // wrote none. The check is repeated after OK because OK saves the settings.
        EXPECT_EQ(stored("Administration", "Password"), "<missing>") << c.what;
        dlg->BitBtnOK->click();
        EXPECT_EQ(stored("Administration", "Password"), "<missing>") << c.what;
        // A user's file holding any password of its own would hide this change, first in the
        // running program and then after the settings are loaded again.
        setSite("later 3");
        EXPECT_TRUE(ServicePasswordMatches("later 3")) << c.what << ": the running program";
        EXPECT_FALSE(ServicePasswordMatches(c.typed)) << c.what;
        dlg.reset();
        LoadSettingsFromRegistery(); // the next start
        EXPECT_TRUE(ServicePasswordMatches("later 3")) << c.what;
        EXPECT_FALSE(ServicePasswordMatches(c.typed)) << c.what;
    }
    // The path is global, so later tests need the built-in one back.
    SetInstallationDefaultsPath(ORVENDAL_DEFAULTS_FILE);
}

TEST_F(SettingsDialog, ChangeColourTakesOnlyAnAcceptedChoice) {
    create();
    // Stands in for the colour dialog, which would otherwise wait for a user. An empty value means
    // the user cancelled; the lambda holds a reference, so assigning it changes the next answer.
    std::optional<QColor> answer;
    dlg->PickColor = [&answer](const QColor&) { return answer; };
    QPushButton* change = dlg->findChild<QPushButton*>("ButtonChangeGrid");
    ASSERT_NE(change, nullptr);
    change->click();
    // 32896 is 0x008080, red and green at 0x80 and no blue: the colour from before the cancelled
    // choice.
    EXPECT_EQ(ColorGrid, 32896u);
    answer = QColor(0, 0, 255);
    change->click();
    EXPECT_EQ(ColorGrid, 0xFF0000u) << "TColor is 0x00BBGGRR";
    EXPECT_EQ(dlg->controlText("Colors", "Grid"), QString::number(0xFF0000));
}

TEST_F(SettingsDialog, CancelKeepsWhatTheDialogShowedForValuesNotStored) {
    // The one value given a place in the store. Cancel reads the store again, and a setting
    // without an entry there keeps what it holds, which is the edited value.
    AppRegistry->writeString("Marking", "CornerSpeed", "0.04");
    create();
    type("Marking/CornerSpeed", "0.05");
    type("Marking/PhotoResolution", "7");
    dlg->spin("Video/VideoRefresh")->setValue(100);
    dlg->BitBtnCancel->click();
    EXPECT_DOUBLE_EQ(CornerSpeed, 0.04) << "stored: the store's value";
    EXPECT_DOUBLE_EQ(PhotoResolution, 7) << "not stored: what the dialog showed";
    EXPECT_EQ(VideoRefresh, 100);
}

TEST_F(SettingsDialog, UnderADecimalCommaStoredTextsShowRedUntilRetyped) {
    // The store's numbers follow the default locale, while the boxes accept a decimal point alone.
    // So "0,75" loads as 0.75 but shows red, and the typed "0.8" is stored as "0,8".
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    AppRegistry->writeString("Marking", "PulseDistance", "0,75");
    create();
    EXPECT_DOUBLE_EQ(PulseDistance, 0.75);
    EXPECT_EQ(dlg->edit("Marking/PulseDistance")->text(), "0,75");
    EXPECT_TRUE(red("Marking/PulseDistance"));
    type("Marking/PulseDistance", "0.8");
    EXPECT_FALSE(red("Marking/PulseDistance"));
    dlg->BitBtnOK->click();
    EXPECT_EQ(stored("Marking", "PulseDistance"), "0,8");
    // The default locale belongs to the whole process; left German, it would change how later
    // tests read and write numbers.
    QLocale::setDefault(QLocale::c());
}

TEST_F(SettingsDialog, MotorCurrentListsKeepEachAxisOwnValue) {
    // The values are indexes into a list that ends at 3. 0 is a valid entry and must not be taken
    // for "not set"; the A axis has no stored value and keeps 1.
    AppRegistry->writeString("Hardware", "X_Current", "3");
    AppRegistry->writeString("Hardware", "Y_Current", "0");
    AppRegistry->writeString("Hardware", "Z_Current", "9");
    create();
    EXPECT_EQ(X_Current, 3);
    EXPECT_EQ(Y_Current, 0);
    EXPECT_EQ(Z_Current, 3) << "an index beyond the list is brought into it";
    EXPECT_EQ(A_Current, 1);
}

TEST_F(SettingsDialog, TestMotionFormSitsBelowTheDialogWhileTheMotionPageIsShown) {
    DebugMode = true;
    create();
    // The form lives on the stack and the dialog reaches it through the global pointer. The dialog
    // lasts until TearDown, after the form is gone, so the pointer is cleared at the end of the
    // test.
    TfrmTestMotion form;
    frmTestMotion = &form;
    dlg->show();
    dlg->PageControlSettings->setCurrentWidget(dlg->TabSheetMotion);
    dlg->ButtonTest->click();
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.x(), dlg->frameGeometry().left());
    EXPECT_EQ(form.width(), dlg->frameGeometry().width());
    dlg->PageControlSettings->setCurrentIndex(0);
    EXPECT_FALSE(form.isVisible());
    // Brings the form up a second time, so that hiding the dialog is tested apart from changing
    // the page.
    dlg->PageControlSettings->setCurrentWidget(dlg->TabSheetMotion);
    dlg->ButtonTest->click();
    dlg->hide();
    EXPECT_FALSE(form.isVisible());
    frmTestMotion = nullptr;
}

// Every page at the size the dialog opens with shows every control whole, and every tab.
TEST_F(SettingsDialog, EveryPageShowsEveryControlWholeAtItsOpeningSize) {
    DebugMode = true; // the service state shows the most
    create();
    dlg->show();
    // Sizes are final once the window is on screen, so the opening size is taken after this wait.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    const QSize opening = dlg->size();
    EXPECT_TRUE(wholecontrols::HiddenTabs(dlg->PageControlSettings).isEmpty())
        << wholecontrols::HiddenTabs(dlg->PageControlSettings).join("\n").toStdString();
    for (int i = 0; i < dlg->PageControlSettings->count(); ++i) {
        dlg->PageControlSettings->setCurrentIndex(i);
        // Lets the new page be laid out before it is measured. A page that made the dialog grow
        // would hide its own faults, hence the check of the size that follows.
        QApplication::processEvents();
        ASSERT_EQ(dlg->size(), opening);
        QWidget* page = dlg->PageControlSettings->widget(i);
        const QStringList faults = wholecontrols::Faults(page);
        EXPECT_TRUE(faults.isEmpty()) << dlg->PageControlSettings->tabText(i).toStdString() << ":\n"
                                      << faults.join("\n").toStdString();
    }
    // The LED page's port box takes any device: it offers the stored path as it is.
    EXPECT_EQ(LedPortName(" 8 "), "COM8");
    // A bare number becomes a COM name with its blanks dropped; a path passes through unchanged.
    // In the list of choices a stored path comes first, and an empty one adds no blank entry.
    EXPECT_EQ(LedPortName("/dev/serial/by-id/usb-ring-if00"), "/dev/serial/by-id/usb-ring-if00");
    EXPECT_EQ(LedPortChoices("/tmp/ringlight-port").value(0), "/tmp/ringlight-port");
    EXPECT_EQ(LedPortChoices("").count(""), 0);
}

// The LED port box takes a device path; OK stores it, Cancel stores nothing.
TEST_F(SettingsDialog, LedPortIsStoredByOkOnly) {
    create();
    TLedsRGB leds(true); // no port stored: not connected
    dlg->LightLED = &leds;
    const QString device = "/dev/serial/by-id/usb-ring-light-if00";
    // Cancel has to come first: once OK has stored the path, "<missing>" could no longer be seen.
    for (bool ok : {false, true}) {
        dlg->show();
        // Each showing fills the box from the store, so the path typed before Cancel is gone in
        // the second round.
        EXPECT_EQ(dlg->ComboBoxPort->currentText(), "");
        dlg->ComboBoxPort->setEditText(device);
        (ok ? dlg->BitBtnOK : dlg->BitBtnCancel)->click();
        EXPECT_FALSE(dlg->isVisible());
        EXPECT_EQ(stored("Hardware", "TumiboCOMnb"), ok ? device : QString("<missing>")) << ok;
    }
    dlg->show();
    EXPECT_EQ(dlg->ComboBoxPort->currentText(), device);
    dlg->BitBtnCancel->click();
}

TEST_F(SettingsDialog, LedMarksTakeTheColoursOfTheList) {
    create();
    TLedsRGB leds(true); // no port stored: not connected, nothing is sent
    dlg->LightLED = &leds;
    dlg->UpdateLedButtons();
    EXPECT_EQ(dlg->LabelLedStatus->text(), "Disconnected");
    EXPECT_FALSE(dlg->findChild<QPushButton*>("ButtonLedColors")->isEnabled());
    EXPECT_TRUE(dlg->ButtonConnect->isEnabled());

    dlg->RadioInspection->click(); // a missing template is made all black
    ASSERT_EQ(leds.GetLedsColor().size(), 16);
    leds.ChangeLedColor(3, 255, 0, 0);
    // An entry is the LED's number and three colour parts, each closed by "#". The first text here
    // lacks a part, the second names LED 99 of 16.
    leds.GetLedsColor()[7] = "7#0#255"; // malformed entries are skipped
    leds.GetLedsColor()[8] = "99#0#0#255#";
    dlg->ShowLedColors();
    EXPECT_EQ(dlg->Labelled[3]->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_EQ(dlg->Labelled[4]->palette().color(QPalette::WindowText), QColor(Qt::black));
    // Green is what a lenient reading of "7#0#255" would give.
    EXPECT_NE(dlg->Labelled[7]->palette().color(QPalette::WindowText), QColor(0, 255, 0));

    dlg->CheckBoxAll->click();
    for (QCheckBox* box : dlg->LedBoxes)
        EXPECT_TRUE(box->isChecked());
    // The list is ordered by LED, not by the names of the boxes, so an index must not be worked
    // out from an object name.
    EXPECT_EQ(dlg->LedBoxes[14]->objectName(), "CheckBox9");
    // leds goes out of scope before TearDown destroys the dialog, which must not keep a pointer to
    // it.
    dlg->LightLED = nullptr;
}

TEST_F(SettingsDialog, SavingAnLedTemplateNeedsATarget) {
    create();
    dlg->ButtonSaveTemplate->click();
    EXPECT_EQ(errors, QStringList({"No target to save!"}));
}

TEST_F(SettingsDialog, GetReadsTheMachinePositionAndOkHandsTheMotionToTheLaser) {
    auto machine = std::make_shared<movrasim::SimMachine>(movrasim::MachineOptions{20.0, false});
    movrasim::MovraSim sim;
    sim.addExtension(machine);
    const movrasim::SimPorts ports = sim.start("full36");
    // The address has to be stored before TLaser is constructed, because the connection is made
    // there; HardwareFound is checked straight after.
    AppRegistry->writeString("Hardware", "MovraIP",
                             QString::fromStdString(commtest::simulatorAddress(ports.command, 10000)));
    auto laser = std::make_unique<TLaser>();
    ASSERT_TRUE(laser->HardwareFound);
    Laser = laser.get();
    create();
    // Comes after create(), which loads the settings that are handed to the laser here.
    ApplyMotionSettings(*laser);
    laser->MoveTo(4.5, 2.25, 1.5);
    // Without the wait, Get could read a position on the way instead of the target.
    laser->WaitOnMotionComplete();

    dlg->findChild<QPushButton*>("ButtonGetGoto2")->click();
    EXPECT_EQ(dlg->edit("Positioning/Goto2_X")->text(), "4.5");
    EXPECT_DOUBLE_EQ(Goto2_X, 4.5);
    EXPECT_DOUBLE_EQ(Goto2_Y, 2.25);
    EXPECT_DOUBLE_EQ(Goto2_Z, 1.5);
    EXPECT_DOUBLE_EQ(Goto2_A, 0) << "the A box is not touched";

    type("Motion/X_Speed", "7.5");
    type("Hardware/SystemOnDelay", "0.25");
    dlg->BitBtnOK->click();
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    // The laser has its own members of the same names as the global settings; OK has to copy the
    // new values across.
    EXPECT_DOUBLE_EQ(laser->X_Speed, 7.5);
    EXPECT_DOUBLE_EQ(laser->SystemOnDelay, 0.25);
    // Taken down in reverse order of use: the dialog, the global pointer, the laser while its
    // simulator still answers, and the simulator last.
    dlg.reset();
    Laser = nullptr;
    laser.reset();
    sim.stop();
}

// Adds laser packages, real shared libraries from the build, to the test's package folder. They
// must be copied before create(), which lists the sources found there.
class SettingsDialogPackages : public SettingsDialog {
protected:
    void installPackages() {
        const QDir built(SIM_LASER_PACKAGE_DIR);
        ASSERT_TRUE(built.exists("RO60_SimLaser.so")) << SIM_LASER_PACKAGE_DIR;
        // QFile::copy does not overwrite, so a package can be copied once per test. A test that
        // needs another set copies its own files instead of calling this first.
        for (const char* f : {"RO60_SimLaser.so", "RO60_MiniLaser.so"})
            ASSERT_TRUE(QFile::copy(built.filePath(f), QDir(Settings::LaserPackageFolder).filePath(f)));
    }
};

TEST_F(SettingsDialogPackages, LaserPageFollowsTheChosenSource) {
    installPackages();
    AppRegistry->writeString("LaserSource", "LaserName", "Simulated Fibre Laser 20W");
    int groupsChanged = 0;
    create();
    // Set after create(), so the choice made at the start is not counted.
    dlg->LaserGroupsChanged = [&groupsChanged] { ++groupsChanged; };
    ASSERT_EQ(dlg->ComboBoxSource->count(), 4);
    EXPECT_EQ(dlg->ComboBoxSource->currentText(), "Simulated Fibre Laser 20W");
    EXPECT_EQ(MaxReprate, 50000) << "the package's maximum pulse rate";
    EXPECT_EQ(dlg->edit("Marking/MaxReprate")->text(), "50000");

    // Entry is the position in the source list; the flags tell which group boxes that source
    // shows.
    struct Case {
        int entry;
        bool laser, counter, train, timed, current;
    } cases[] = {
        {3, false, true, true, false, true},   // the full simulated package (already chosen)
        {2, false, false, false, true, false}, // a package with emission switching only
        {1, false, false, false, true, false},
        {0, true, true, true, false, false},
    };
    for (const Case& c : cases) {
        dlg->ComboBoxSource->setCurrentIndex(c.entry);
        // Changing the index in code is not a user's choice, so the handler is called by hand. The
        // count of 4 after the loop confirms one run per case, the already chosen source included.
        dlg->ComboBoxSourceSelect();
        // The dialog is not shown in this test, so isVisible() would be false for everything;
        // isHidden() tells what the dialog itself has hidden.
        EXPECT_EQ(!dlg->GroupBoxLaser->isHidden(), c.laser) << c.entry;
        EXPECT_EQ(!dlg->GroupBoxPulseCounter->isHidden(), c.counter) << c.entry;
        EXPECT_EQ(!dlg->GroupBoxPulseTrain->isHidden(), c.train) << c.entry;
        EXPECT_EQ(!dlg->GroupBoxTimedPulse->isHidden(), c.timed) << c.entry;
        EXPECT_EQ(!dlg->GroupBoxCurrent->isHidden(), c.current) << c.entry;
        EXPECT_EQ(LaserName, dlg->ComboBoxSource->currentText());
    }
    EXPECT_EQ(groupsChanged, 4);

    // The read-back of the laser page shows what the package reports.
    dlg->ComboBoxSource->setCurrentIndex(3);
    dlg->ComboBoxSourceSelect();
    type("LaserSource/LaserFrequency", "25000");
    LaserSource->SetFrequencyClick();
    // Runs the timer's work directly instead of waiting for it to fire.
    dlg->TimerLaserInfoTimer();
    EXPECT_EQ(dlg->LabelActualFrequency->text(), "25000");
    EXPECT_TRUE(dlg->MemoReport->toPlainText().contains("25000"))
        << dlg->MemoReport->toPlainText().toStdString();
    // Chooses a source other than the one stored at the beginning, so the name found after OK must
    // have been written by it.
    dlg->ComboBoxSource->setCurrentIndex(0);
    dlg->ComboBoxSourceSelect();

    // OK stores the choice; the next dialog picks it again.
    dlg->BitBtnOK->click();
    EXPECT_EQ(stored("LaserSource", "LaserName"), LaserSource->Entries[0]);
}

// "Actual" shows where the package reads the value back, "Command" and "Set" where it sets it.
TEST_F(SettingsDialogPackages, LaserValueRowsFollowWhatThePackageBinds) {
    const QDir built(SIM_LASER_PACKAGE_DIR);
    for (const char* f : {"RO60_SimLaser.so", "RO60_SplitLaser.so"})
        ASSERT_TRUE(QFile::copy(built.filePath(f), QDir(Settings::LaserPackageFolder).filePath(f)));
    create();
    const QStringList names = LaserSource->Entries;
    // Holds pointers to the dialog's group boxes, so it can be built only after create().
    struct Case {
        QString source;
        QGroupBox* group;
        bool shown, actual, command;
    } cases[] = {
        {"Simulated Fibre Laser 20W", dlg->GroupBoxCurrent, true, true, true},
        {"Simulated Fibre Laser 20W", dlg->GroupBoxPower, true, true, true},
        {"Split Readout Laser", dlg->GroupBoxCurrent, true, true, false}, // read back only
        {"Split Readout Laser", dlg->GroupBoxPower, true, false, true},   // commanded only
        {"Split Readout Laser", dlg->GroupBoxFrequency, true, true, true},
    };
    for (const Case& c : cases) {
        // Sources are looked up by name, as their positions depend on which packages are
        // installed. -1 means the package did not load.
        const int entry = int(names.indexOf(c.source));
        ASSERT_GE(entry, 0) << c.source.toStdString();
        dlg->ComboBoxSource->setCurrentIndex(entry);
        dlg->ComboBoxSourceSelect();
        const std::string where = c.source.toStdString() + " " + c.group->title().toStdString();
        EXPECT_EQ(!c.group->isHidden(), c.shown) << where;
        // Finds a label by its caption within the group; a caption that does not exist counts as
        // not shown.
        auto shown = [&c](const QString& caption) {
            for (QLabel* l : c.group->findChildren<QLabel*>())
                if (l->text() == caption)
                    return !l->isHidden();
            return false;
        };
        // Takes the first button found in the group as its "Set" button. It has to appear and
        // vanish together with the "Command:" label.
        auto* set = c.group->findChild<QPushButton*>();
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(shown("Actual:"), c.actual) << where;
        EXPECT_EQ(shown("Command:"), c.command) << where;
        EXPECT_EQ(!set->isHidden(), c.command) << where;
    }
}

} // namespace
