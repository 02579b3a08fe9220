// The settings dialog's pulse counting as the operator uses it: the counter's "Reset" with its
// question, and the "Pulse" page entering laser units into the counter files and showing the files.
#include "marking/app/F_Settings.h"
#include "marking/app/F_SettingsDialog.h"
#include "marking/app/PulseCounters.h"
#include "marking/engine/EngineServices.h"
#include "platform/IniStore.h"

#include "SettingsStoreSetUp.h"
#include "TestApplication.h"
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QTimer>

#include <gtest/gtest.h>
#include <memory>

namespace {

class SettingsPulse : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        EnsureApplication();
        counters = new QTemporaryDir;
    }
    static void TearDownTestSuite() {
        delete counters;
        counters = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        OpenTestSettingsStore(dir.filePath("Orvendal.ini"));
        // The counter files of the whole run lie in one folder (the files are opened once).
        AppRegistry->writeString("PathNames", "PulseCountersFolder", counters->path());
        Settings::LaserPackageFolder = dir.filePath("packages");
        QDir().mkpath(Settings::LaserPackageFolder);
        Hooks().ShowError = [](const QString&) {};
        DebugMode = false;
        dialog = std::make_unique<TfrmSettings>();
        StartSettingsDialog(*dialog);
        dialog->ShowError = [this](const QString& e) { errors << e; };
    }
    void TearDown() override {
        dialog.reset();
        CloseAppRegistry();
        Hooks().ShowError = nullptr;
    }
    // Answers the next question box with the given button, as the operator would.
    static void answerNextQuestion(QMessageBox::StandardButton answer, QString* asked) {
        QTimer::singleShot(0, [answer, asked] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            *asked = box->text();
            box->button(answer)->click();
        });
    }

    static QTemporaryDir* counters;
    QTemporaryDir dir;
    std::unique_ptr<TfrmSettings> dialog;
    QStringList errors;
};
QTemporaryDir* SettingsPulse::counters = nullptr;

TEST_F(SettingsPulse, ResetAsksAndClearsOnlyTheResettableCount) {
    TfrmSettings& d = *dialog;
    PulseCount::SetLastCount(0); // the controller's counter started at 0
    d.UpdatePulseCount(1500);
    d.UpdatePulseCount(2500);
    const int64_t total = Settings::TotalPulseCount;
    EXPECT_EQ(Settings::PulseCount, Settings::TotalPulseCount - (total - 2500));
    ASSERT_NE(d.ButtonCountReset, nullptr);
    EXPECT_TRUE(d.GroupBoxPulseCounter->isAncestorOf(d.ButtonCountReset));
    EXPECT_EQ(d.ButtonCountReset->text(), "Reset");

    const struct {
        QMessageBox::StandardButton answer;
        bool reset;
    } cases[] = {{QMessageBox::No, false}, {QMessageBox::Yes, true}};
    for (const auto& c : cases) {
        const int64_t before = Settings::PulseCount;
        QString asked;
        answerNextQuestion(c.answer, &asked);
        d.ButtonCountReset->click();
        EXPECT_EQ(asked, "Are you sure to reset the counter?");
        EXPECT_EQ(Settings::PulseCount, c.reset ? 0 : before) << c.reset;
        EXPECT_EQ(Settings::TotalPulseCount, total) << c.reset;
        EXPECT_EQ(d.LabelPulseCount->text(), c.reset ? "0" : PulseCount::Text(before)) << c.reset;
    }
    // The next W count adds only what came since the last one.
    d.UpdatePulseCount(2600);
    EXPECT_EQ(Settings::PulseCount, 100);
    EXPECT_EQ(Settings::TotalPulseCount, total + 100);
    EXPECT_EQ(d.LabelTotalPulseCount->text(), PulseCount::Text(total + 100));
}

TEST_F(SettingsPulse, PulsePageEntersLaserUnitsAndShowsTheFiles) {
    TfrmSettings& d = *dialog;
    EXPECT_EQ(d.PageControlSettings->tabText(d.PageControlSettings->indexOf(d.TabSheetPulse)), "Pulse");
    QComboBox* source = d.selectPulseSourceComboBox;
    EXPECT_EQ(source->count(), 4);
    EXPECT_EQ(source->itemText(3), "Optic Exchange");
    EXPECT_EQ(source->currentIndex(), -1);

    const QString laserFile = QDir(counters->path()).filePath("LaserPulses.ini");
    auto laserSections = [&] { return IniStore(laserFile, false).sections(); };
    const QDate day(2026, 5, 17);
    d.pulseSourceDateTimePicker->setDate(day);
    d.pulseSourceDateTimePicker2->setTime(QTime(9, 30, 15));

    // Nothing selected: Set stores nothing and the overview stays.
    d.pulseSourcePartNumberEdit->setText("LU-1");
    d.pulseSourceSetButton->click();
    EXPECT_FALSE(laserSections().contains("LU-1"));
    EXPECT_TRUE(d.pulseSourceDataOverviewEdit->toPlainText().isEmpty());

    // "Laser" with a part number: a new unit installed at the chosen date and time.
    source->setCurrentIndex(0);
    emit source->activated(0);
    d.pulseSourceSetButton->click();
    ASSERT_TRUE(laserSections().contains("LU-1"));
    EXPECT_EQ(
        TPulseCounters::ParseDateTime(IniStore(laserFile, false).readString("LU-1", "InstallationDate", "")),
        QDateTime(day, QTime(9, 30, 15)));
    EXPECT_TRUE(d.pulseSourceDataOverviewEdit->toPlainText().startsWith("LU-1 "))
        << d.pulseSourceDataOverviewEdit->toPlainText().toStdString();

    // The same unit again keeps its first date; an empty part number stores nothing.
    d.pulseSourceDateTimePicker->setDate(day.addDays(3));
    d.pulseSourceSetButton->click();
    d.pulseSourcePartNumberEdit->clear();
    d.pulseSourceSetButton->click();
    EXPECT_EQ(laserSections().size(), 1);
    EXPECT_EQ(
        TPulseCounters::ParseDateTime(IniStore(laserFile, false).readString("LU-1", "InstallationDate", "")),
        QDateTime(day, QTime(9, 30, 15)));

    // Another source shows its own file; "Set" for it stores nothing.
    source->setCurrentIndex(2);
    emit source->activated(2);
    EXPECT_TRUE(d.pulseSourceDataOverviewEdit->toPlainText().isEmpty());
    d.pulseSourcePartNumberEdit->setText("X-9");
    d.pulseSourceSetButton->click();
    EXPECT_FALSE(laserSections().contains("X-9"));
    EXPECT_TRUE(errors.isEmpty());
}

} // namespace
