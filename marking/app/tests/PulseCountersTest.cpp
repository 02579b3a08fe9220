/*
 * Checks how laser pulses are counted, shown, stored and logged per installed part. The first
 * tests feed controller counts to PulseCount and compare the two totals in Settings, which are
 * shared by the whole process, so each counting test sets its own totals and last count first. The
 * PulseCounterFiles tests give TPulseCounters or the settings store a temporary folder, then read
 * back the returned text or the ini files. One of them needs a running event loop, because changed
 * counts are saved with a delay.
 */
#include "marking/app/PulseCounters.h"
#include "marking/app/F_Settings.h"
#include "platform/IniStore.h"
#include "platform/testing/EnsureApplication.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Each count adds its difference from the last one to both totals: 250 after 100 adds 150, giving
// 1250 and 260. A lower count means the controller started again, so 0 after 250 adds nothing and
// 40 then adds 40. Reset clears only the resettable total and keeps the last count, which is why
// 45 after 40 adds 5 and not 45.
TEST(PulseCount, FollowsTheControllerCount) {
    Settings::TotalPulseCount = 1000;
    Settings::PulseCount = 10;
    PulseCount::SetLastCount(0);
    struct Step {
        int count; // -1: Reset
        int64_t total, resettable;
        int last;
    } steps[] = {
        {100, 1100, 110, 100}, {250, 1250, 260, 250}, {250, 1250, 260, 250}, // same count adds nothing
        {0, 1250, 260, 0},     {40, 1290, 300, 40},                          // controller counter reset
        {-1, 1290, 0, 40},     {45, 1295, 5, 45},                            // operator's Reset
    };
    for (const Step& s : steps) {
        if (s.count < 0)
            PulseCount::Reset();
        else
            PulseCount::Update(s.count);
        EXPECT_EQ(Settings::TotalPulseCount, s.total) << s.count;
        EXPECT_EQ(Settings::PulseCount, s.resettable) << s.count;
        EXPECT_EQ(PulseCount::LastCount(), s.last) << s.count;
    }
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(PulseCount::Text(1234567890123LL), "1,234,567,890,123");
    QLocale::setDefault(QLocale::c());
}

// The first count of a run is the baseline (the controller's leftover from before adds nothing);
// the count read just before an outline resets the controller's counter keeps its pulses.
TEST(PulseCount, BaselineAtStartAndTheCountReadBeforeAReset) {
    Settings::TotalPulseCount = 5000;
    Settings::PulseCount = 50;
    // Without a last count the next Update only sets the baseline; with 0 as the last count, the
    // leftover 323 would be added to both totals.
    PulseCount::ForgetLastCount();
    const struct {
        const char* what;
        int count;
        int64_t total;
    } steps[] = {
        {"leftover at start", 323, 5000}, {"first pulses", 400, 5077}, {"read before the reset", 450, 5127},
        {"after the reset", 0, 5127},     {"next outline", 30, 5157},  {"read before the reset", 95, 5222},
        {"after the reset", 12, 5234},
    };
    // The final step goes from 95 straight to 12: the counter restarted and had already counted
    // again, so the whole 12 is added, 5222 + 12 = 5234.
    for (const auto& s : steps) {
        PulseCount::Update(s.count);
        EXPECT_EQ(Settings::TotalPulseCount, s.total) << s.what << " " << s.count;
        // Both totals grow by the same amounts here, so they stay 5000 - 50 = 4950 apart.
        EXPECT_EQ(Settings::PulseCount, s.total - 4950) << s.what << " " << s.count;
    }
    PulseCount::SetLastCount(0);
}

// Gives each test a folder of its own, deleted with the fixture. The default locale is global to
// the process and affects the date texts, so it is set to C before and after each test.
class PulseCounterFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QLocale::setDefault(QLocale::c());
    }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
    static QDateTime At(int y, int mo, int d, int h = 12, int mi = 0, int s = 0) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
    }
    QTemporaryDir dir;
};

TEST_F(PulseCounterFiles, DateTimesKeepTheirCenturyInEveryLocale) {
    for (QLocale locale : {QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates),
                           QLocale(QLocale::German, QLocale::Germany)}) {
        QLocale::setDefault(locale);
        // The seconds are not zero, so a text that dropped them would fail the round trip below
        // just as a two-digit year would.
        const QDateTime dt = At(2026, 12, 14, 17, 5, 9);
        const QString text = TPulseCounters::DateTimeText(dt);
        EXPECT_TRUE(text.contains("2026")) << text.toStdString();
        EXPECT_EQ(TPulseCounters::ParseDateTime(text), dt) << text.toStdString();
    }
    EXPECT_FALSE(TPulseCounters::ParseDateTime("yesterday").isValid());
}

TEST_F(PulseCounterFiles, SetEntersLaserUnitsOnceAndShowsTheFiles) {
    TPulseCounters counters(dir.path());
    const QDate day(2025, 3, 4);
    // Nothing stored: no part number, or an item other than "Laser".
    EXPECT_EQ(counters.SetFromDataEntry(0, "", day, QTime(8, 0)), "");
    EXPECT_EQ(counters.SetFromDataEntry(1, "TH-1", day, QTime(8, 0)), "");
    EXPECT_FALSE(QFile::exists(dir.filePath("ThyratronExchange.ini")));

    const QString first = counters.SetFromDataEntry(0, "L-1", day, QTime(8, 30, 15));
    const QString stamp = TPulseCounters::DateTimeText(QDateTime(day, QTime(8, 30, 15)));
    EXPECT_EQ(first, "L-1 InstallationDate=" + stamp + " NumberOfPulses=0 \r\n");
    // A part number already stored keeps its first installation date: entering L-1 again five days
    // later returns the first text.
    EXPECT_EQ(counters.SetFromDataEntry(0, "L-1", day.addDays(5), QTime(9, 0)), first);

    counters.AppendOpticCleaningData(At(2025, 5, 6), 77);
    // Same instant as the entry before: the first count, 77, stays and 99 is dropped.
    counters.AppendOpticCleaningData(At(2025, 5, 6), 99);
    counters.AppendOpticExchangeData(At(2025, 7, 1), 5);
    counters.AppendThyratronExchangeData("T9", At(2024, 1, 1), 3);
    EXPECT_EQ(counters.Overview(2), TPulseCounters::DateTimeText(At(2025, 5, 6)) + " NumberOfPulses=77 \r\n");
    EXPECT_EQ(counters.Overview(3), TPulseCounters::DateTimeText(At(2025, 7, 1)) + " NumberOfPulses=5 \r\n");
    EXPECT_EQ(counters.GetThyratronExchangeData(),
              "T9 InstallationDate=" + TPulseCounters::DateTimeText(At(2024, 1, 1)) +
                  " NumberOfPulses=3 \r\n");
    EXPECT_EQ(counters.Overview(-1), "");

    // Every write is in the file at once.
    TPulseCounters reopened(dir.path());
    // Read through a second object while the first is still alive, so the write cannot have waited
    // for a destructor.
    EXPECT_EQ(reopened.GetLaserPulseData(), first);
}

// The unit is chosen by its installation date, not by its place in the file: "newest" is neither
// the first nor the last added.
TEST_F(PulseCounterFiles, UpdateSetsTheNewestUnitInstalledAfter2000) {
    TPulseCounters counters(dir.path());
    counters.AppendLaserUnitPulses("old", At(1999, 6, 1), 1);
    counters.AppendLaserUnitPulses("newest", At(2024, 2, 2), 2);
    counters.AppendLaserUnitPulses("middle", At(2010, 1, 1), 3);
    // A date that cannot be parsed must not stop the update or be taken for the newest.
    counters.LaserPulses().writeString("broken", "InstallationDate", "soon");
    // Larger than 32 bits can hold, so a narrowed count would show.
    counters.UpdateLaserPulses(123456789012LL);
    EXPECT_EQ(counters.LaserPulses().readString("newest", "NumberOfPulses"), "123456789012");
    EXPECT_EQ(counters.LaserPulses().readString("middle", "NumberOfPulses"), "3");

    // Only units before the reference instant: none is chosen.
    counters.AppendThyratronExchangeData("t", At(2000, 1, 1, 1, 1, 1), 4);
    // With no unit chosen nothing is written: the 4 stays, not 50.
    counters.UpdateThyratronExchangeData(50);
    EXPECT_EQ(counters.ThyratronExchange().readString("t", "NumberOfPulses"), "4");
}

// Counts once reached the store only at a normal exit, so a killed program lost a day of them.
TEST_F(PulseCounterFiles, ChangedCountsReachTheStoreSoonAndResetAtOnce) {
    EnsureCoreApplication("orvendal");
    const QString path = dir.filePath("Orvendal.ini");
    OpenAppRegistry(path);
    Settings::TotalPulseCount = 1000;
    Settings::PulseCount = 10;
    PulseCount::SetLastCount(0);
    // Opens the file afresh on each call, so it sees what was really written and not values held
    // in memory.
    const auto stored = [&path](const char* name) {
        return IniStore(path, false).readString("Hardware", name, "<missing>");
    };

    PulseCount::Update(0); // no change, nothing to save
    EXPECT_FALSE(PulseCount::SavePending());
    PulseCount::Update(100);
    PulseCount::Update(150); // both changes go out in one save
    EXPECT_TRUE(PulseCount::SavePending());
    // The delayed save runs from the event loop, so events must be processed for it to happen.
    // After 30 s the loop gives up and the checks below fail.
    for (QDeadlineTimer limit(30000); PulseCount::SavePending() && !limit.hasExpired();)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    EXPECT_EQ(stored("TotalPulseCount"), "1150");
    EXPECT_EQ(stored("PulseCount"), "160");

    // No events are processed between this call and the checks, so Reset itself must have written
    // the file, both totals included.
    PulseCount::Reset();
    EXPECT_FALSE(PulseCount::SavePending());
    EXPECT_EQ(stored("PulseCount"), "0");
    EXPECT_EQ(stored("TotalPulseCount"), "1150");

    // Counts still waiting when the store closes go to that store.
    PulseCount::Update(170);
    // The count went from 150 to 170, so closing must write 1150 + 20 = 1170 and leave no save
    // pending.
    CloseAppRegistry();
    EXPECT_EQ(stored("TotalPulseCount"), "1170");
    EXPECT_FALSE(PulseCount::SavePending());
}

// A part number with a line feed once added sections and values of its own to the file.
TEST_F(PulseCounterFiles, PartNumbersThatWouldLeaveTheirLineAreRefused) {
    TPulseCounters counters(dir.path());
    counters.AppendLaserUnitPulses("L-1", At(2020, 1, 1), 0);
    QFile file(dir.filePath("LaserPulses.ini"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    // Set between section brackets, this text would become three lines: a section L-2, a value in
    // it, and a second header for the existing L-1.
    const QString hostile = "L-2]\nNumberOfPulses=0\n[L-1";
    for (int item : {0, 1, 2, 3})
        EXPECT_THROW(counters.SetFromDataEntry(item, hostile, QDate(2026, 1, 1), QTime(8, 0)),
                     PulseCounterInputError);
    // A direct append refuses control characters too, here a tab, but with the write error instead
    // of the input error.
    EXPECT_THROW(counters.AppendLaserUnitPulses("tab\tid", At(2021, 1, 1), 0), PulseCounterWriteError);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Compared byte for byte, so a refused call may not even rewrite the file in another form.
    EXPECT_EQ(file.readAll(), before);
}

TEST_F(PulseCounterFiles, RefusedWriteNamesTheFile) {
    // A folder of that name makes the write fail even for root, whom file permissions would not
    // stop.
    QDir(dir.path()).mkdir("LaserPulses.ini"); // a folder where the file should be
    TPulseCounters counters(dir.path());
    try {
        counters.AppendLaserUnitPulses("L", At(2020, 1, 1), 0);
        FAIL() << "no error";
    } catch (const PulseCounterWriteError& e) {
        EXPECT_NE(std::string(e.what()).find("LaserPulses.ini"), std::string::npos) << e.what();
    }
}

} // namespace
