/*
 * Checks how TLaserSource lists laser packages, binds the functions of the selected one and
 * reports in State which controls the operator gets. Each test has its own temporary working
 * folder and package folder, and installPackages fills the latter with two working libraries and
 * one file that cannot load. LoadLaserSourcePackage must run first, since it builds the list from
 * which an entry is then chosen, either by index with Select or by the stored name with
 * ApplyLaserSettings. The last test puts a loaded package behind a TLaser, to see that emission
 * follows an aborted enable.
 */
#include "marking/engine/LaserSource.h"
#include "marking/engine/EngineServices.h"
#include "marking/engine/F_Wait.h"
#include "marking/engine/Settings.h"
#include "marking/engine/tests/support/EngineRig.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#ifndef SIM_LASER_PACKAGE_DIR
#define SIM_LASER_PACKAGE_DIR ""
#endif

class Packages : public ::testing::Test {
protected:
    QTemporaryDir work, dev;
    // Taken while the fixture is constructed, before SetUp changes the folder, so TearDown has the
    // real one to go back to.
    QString oldCwd = QDir::currentPath();
    const QString sim = "Simulated Fibre Laser 20W";
    const QString mini = "Mini Gated Laser";

    void SetUp() override {
        // The reset comes before the package folder is set; the other way round it could undo that
        // setting.
        Settings::ResetToDefaults();
        QDir::setCurrent(work.path());
        Settings::LaserPackageFolder = dev.path();
    }
    // Leaves the temporary folder before the members that own it are destroyed, and gives the next
    // test its usual working folder.
    void TearDown() override { QDir::setCurrent(oldCwd); }

    // The two simulated packages in the development folder, and a file that is no package.
    void installPackages() {
        const QDir built(SIM_LASER_PACKAGE_DIR);
        ASSERT_TRUE(built.exists("RO60_SimLaser.so")) << SIM_LASER_PACKAGE_DIR;
        ASSERT_TRUE(QFile::copy(built.filePath("RO60_SimLaser.so"), dev.filePath("RO60_SimLaser.so")));
        ASSERT_TRUE(QFile::copy(built.filePath("RO60_MiniLaser.so"), dev.filePath("RO60_MiniLaser.so")));
        // Its name has the same form as the two real packages, so only the attempt to load it can
        // tell it apart.
        QFile broken(dev.filePath("RO60_Broken.so"));
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write("not a shared library");
    }
};

TEST_F(Packages, WithoutPackagesOnlyTheFixedEntries) {
    TLaserSource src;
    src.LoadLaserSourcePackage();
    EXPECT_EQ(src.Entries, QStringList({TLaserSource::FixedEntries[0], TLaserSource::FixedEntries[1]}));
    EXPECT_EQ(src.ItemIndex, 0);
    // Entry 0 drives a pulse train with a pulse counter, entry 1 offers timed pulses only. Neither
    // has a package behind it, so the package groups and the panel button stay off for both.
    struct Case {
        int entry;
        bool pulseTrain, laser, counter, timed;
    } cases[] = {{0, true, true, true, false}, {1, false, false, false, true}};
    for (const Case& c : cases) {
        const auto& st = src.Select(c.entry);
        EXPECT_EQ(src.DoesPulseTrain(), c.pulseTrain);
        EXPECT_EQ(st.GroupLaser, c.laser);
        EXPECT_EQ(st.GroupPulseCounter, c.counter);
        EXPECT_EQ(st.GroupPulseTrain, c.pulseTrain);
        EXPECT_EQ(st.GroupTimedPulse, c.timed);
        EXPECT_FALSE(st.ShowPanelEnabled);
        EXPECT_FALSE(st.GroupCurrent || st.GroupPower || st.GroupFrequency || st.GroupReport);
        EXPECT_EQ(st.RowLaserProcs, c.counter);
        src.EmissionOn(); // nothing bound: nothing happens
    }
}

TEST_F(Packages, ScanSkipsWhatDoesNotLoadAndListsBothPackages) {
    installPackages();
    TLaserSource src;
    src.LoadLaserSourcePackage();
    // The first two entries are the fixed ones, so the packages start at index 2: the mini laser
    // is 2 and the full one is 3. The tests below select by these numbers.
    EXPECT_EQ(src.Entries.mid(2), QStringList({mini, sim}));
    EXPECT_EQ(src.LaserPackageNames.value(3), dev.filePath("RO60_SimLaser.so"));
    EXPECT_FALSE(src.IsLoaded());
}

// Loading a package runs its code: one lying in the working folder (a download folder, a shared
// folder) is never loaded, only the package folder's.
TEST_F(Packages, WorkingFolderPackagesAreNeverLoaded) {
    const QDir built(SIM_LASER_PACKAGE_DIR);
    ASSERT_TRUE(QFile::copy(built.filePath("RO60_SimLaser.so"), work.filePath("RO60_SimLaser.so")));
    TLaserSource src;
    src.LoadLaserSourcePackage();
    EXPECT_EQ(src.Entries.size(), 2);
    // The stored name asks for the very package that lies in the working folder. It is not in the
    // list, so the selection falls back to entry 0.
    Settings::LaserName = sim;
    src.ApplyLaserSettings();
    EXPECT_FALSE(src.IsLoaded());
    EXPECT_EQ(src.ItemIndex, 0);
}

TEST_F(Packages, FullPackageIsBoundOpenedAndDriven) {
    installPackages();
    TLaserSource src;
    src.LoadLaserSourcePackage();
    Settings::LaserName = sim;
    // These values are stored before the package is applied; ReadInfo below gets them back from
    // the package, which shows they were handed over on opening.
    Settings::LaserFrequency = 30000;
    Settings::LaserPower = 80;
    Settings::LaserCurrent = 12.5;
    src.ApplyLaserSettings();
    ASSERT_TRUE(src.IsLoaded());
    EXPECT_EQ(src.Text(), sim);
    EXPECT_EQ(src.State.Caption, sim);
    EXPECT_EQ(src.LaserState(), 1); // opened
    EXPECT_TRUE(src.DoesPulseTrain());
    EXPECT_EQ(Settings::MaxReprate, 50000);
    const auto& st = src.State;
    EXPECT_TRUE(st.ShowPanelEnabled && st.GroupPulseCounter && st.GroupPulseTrain && !st.GroupTimedPulse);
    EXPECT_TRUE(st.CurrentGet && st.CurrentSet && st.PowerGet && st.PowerSet && st.FrequencyGet &&
                st.FrequencySet);
    EXPECT_TRUE(st.GroupReport && st.RowLaserProcs && !st.GroupLaser);

    TLaserSource::Info info = src.ReadInfo();
    EXPECT_EQ(info.Frequency, 30000);
    EXPECT_DOUBLE_EQ(info.Power, 80);
    EXPECT_DOUBLE_EQ(info.Current, 12.5);
    EXPECT_TRUE(info.Report.contains("Frequency: 30000 Hz"));

    src.EmissionOn();
    EXPECT_EQ(src.LaserIsEmitting(), 1);
    src.Select(3); // the same entry: nothing is reloaded or closed
    // State 2 goes with emission switched on, against 1 just after opening; a reload here would
    // have lost it.
    EXPECT_EQ(src.LaserState(), 2);
    src.EmissionOff();
    EXPECT_EQ(src.LaserIsEmitting(), 0);

    EnsureApp();
    src.ShowPanelClick(true);
    bool panel = false;
    // The panel belongs to the package, so it is looked for by object name among the top-level
    // windows. It is closed so that it does not stay open for later tests.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "SimLaserPanel" && w->isVisible()) {
            panel = true;
            w->close();
        }
    EXPECT_TRUE(panel);
}

TEST_F(Packages, MinimalPackageShowsTimedPulseOnly) {
    installPackages();
    TLaserSource src;
    src.LoadLaserSourcePackage();
    // The full package is loaded first, so that the change to the mini one must also drop what the
    // mini one lacks: OpenLaser has to be empty afterwards.
    src.Select(3);
    const auto& st = src.Select(2);
    EXPECT_EQ(st.Caption, mini);
    EXPECT_FALSE(src.DoesPulseTrain());
    EXPECT_TRUE(st.GroupTimedPulse && !st.GroupPulseTrain && !st.GroupPulseCounter);
    EXPECT_FALSE(st.GroupCurrent || st.GroupPower || st.GroupFrequency || st.GroupReport || st.RowLaserProcs);
    EXPECT_TRUE(src.LaserEmissionOn && src.LaserEmissionOff && !src.OpenLaser);
}

TEST_F(Packages, StoredNameNoLongerListedSelectsEntryZero) {
    TLaserSource src;
    src.LoadLaserSourcePackage();
    // Starts from entry 1, so that the fall back to entry 0 is a change that can be seen. The
    // stored name is then overwritten with that of entry 0.
    src.Select(1);
    Settings::LaserName = "A laser that went away";
    src.ApplyLaserSettings();
    EXPECT_EQ(src.ItemIndex, 0);
    EXPECT_EQ(Settings::LaserName, TLaserSource::FixedEntries[0]);
}

TEST_F(Packages, RefusedEnableSwitchesEmissionOffAgain) {
    installPackages();
    EnsureApp();
    TLaserSource src;
    src.LoadLaserSourcePackage();
    src.Select(3);
    LaserSource = &src;
    EngineRig rig;
    TLaser& l = rig.make();
    LaserSource = &src;
    InstallWaitBox();
    // Three seconds is long enough for the delay to run in the wait box, where it can be aborted.
    rig.registry().writeString("Hardware", "EnableOnDelay", "3");
    int emittingWhileWaiting = -1;
    // The timer fires in the event loop of the wait box, so it sees the emission state during the
    // delay and then presses Abort. EmitPulse must then switch emission off and never send the
    // gate pulse.
    QTimer::singleShot(0, [&] {
        emittingWhileWaiting = src.LaserIsEmitting();
        WaitBox()->BitBtnAbort->click();
    });
    l.EmitPulse(50);
    EXPECT_EQ(emittingWhileWaiting, 1);
    EXPECT_EQ(src.LaserIsEmitting(), 0);
    EXPECT_FALSE(rig.sent().contains("SB1;WT50;CB1"));
    // The global points to a local object, so it is cleared before that object goes away.
    LaserSource = nullptr;
}
