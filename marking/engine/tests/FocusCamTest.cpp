/*
 * Checks the controller commands TLaser sends to make Z follow X through an electronic cam, first
 * as text against a rig and then by the positions of a simulated machine. The fixture collects the
 * log and samples the MovraIsBusy registry entry, while the rig records the commands. A test fills
 * Z_ECAMTable and sets axis directions, scales and speeds before XZ_ECAM_Start, which works from
 * them.
 */
#include "marking/engine/EngineServices.h"
#include "marking/engine/Logging.h"
#include "marking/engine/Settings.h"
#include "marking/engine/tests/support/EngineRig.h"

#include <gtest/gtest.h>

namespace {
// Queries that follow the stop command before the table is loaded. "MG _BGE" is therefore also the
// last command when the start gives up right after them.
const QStringList kMoving = {"MG _BGS", "MG _BGX", "MG _BGY", "MG _BGZ", "MG _BGD", "MG _BGE"};
}

class FocusCam : public ::testing::Test {
protected:
    EngineRig rig;
    TLaser* l = nullptr;
    QStringList busyWrites;
    QStringList log;
    void SetUp() override {
        l = &rig.make();
        // Reads the busy entry at each log line that begins with "Wrote ", so the list shows its
        // value over time. An expected "1", "0" also means that just two such lines were logged.
        SetLogCapture([this](const QString& line) {
            log << line;
            if (line.startsWith("Wrote "))
                busyWrites << rig.registry().readString("LaserSource", "MovraIsBusy");
        });
    }
    // The capture holds a pointer to this fixture and must be gone before the fixture is
    // destroyed.
    void TearDown() override { SetLogCapture(nullptr); }
    QStringList etValues() const {
        QStringList v;
        for (const QString& c : rig.sent())
            if (c.startsWith("ET["))
                v << c;
        return v;
    }
};

TEST_F(FocusCam, NormalAxes) {
    // At 10000 counts per mm the heights 1.0 to 1.05 become 10000 to 10500, hence the change of
    // 500 in "EM 5000,500". In X, 50 intervals of 100 counts make the 5000.
    for (int i = 0; i <= 50; ++i)
        l->Z_ECAMTable[size_t(i)] = 1.0 + i * 0.001;
    l->XZ_ECAM_Start(10.0, 0.01);
    const QStringList s = rig.sent();
    EXPECT_EQ(s.mid(0, 7), QStringList({"ST SXYZW"}) + kMoving);
    const QStringList et = etValues();
    ASSERT_EQ(et.size(), 51);
    EXPECT_EQ(et.first(), "ET[0]=,,10000");
    EXPECT_EQ(et.last(), "ET[50]=,,10500");
    EXPECT_EQ(From(s, "EB0"),
              QStringList({"EB0", "EAX", "EM 5000,500", "EP 100,0", "SHXZ", "LC ,,1", "PA 100000,,10000",
                           "SP 100000,100000,100000", "BGXZ", "MCXZ", "SP 100000,100000,100000",
                           "DE 0,,10000", "DP ,,10000", "EB1", "WT300", "EG,,0"}));
    EXPECT_EQ(busyWrites, QStringList({"1", "0"}));
    EXPECT_EQ(rig.registry().readString("LaserSource", "MovraIsBusy"), "0");
    EXPECT_TRUE(log.contains("X start counts: 100000"));
    EXPECT_TRUE(log.contains("X_Interval_Counts : 100"));
}

TEST_F(FocusCam, ReversedXSendsTheTableBackwards) {
    l->X_Reversed = true;
    for (int i = 0; i <= 50; ++i)
        l->Z_ECAMTable[size_t(i)] = i * 0.01;
    // Doubles only the move to the start position: SP is 200000 there and is set back to 100000
    // before the cam is engaged.
    rig.registry().writeString("Ecam", "SpeedUpMoveToStartPosition", "2");
    l->XZ_ECAM_Start(10.0, 0.01);
    const QStringList et = etValues();
    // Entry 50, 0.5 mm, is sent first. X runs negative, from -(100000 + 5000) = -105000 up to
    // -100000, and the cam engages at 4999, the last count of the 5000 cycle.
    EXPECT_EQ(et.first(), "ET[0]=,,5000");
    EXPECT_EQ(et.last(), "ET[50]=,,0");
    EXPECT_EQ(From(rig.sent(), "EB0"),
              QStringList({"EB0", "EAX", "EM 5000,5000", "EP 100,0", "SHXZ", "LC ,,1", "PA -100000,,0",
                           "SP 200000,200000,200000", "BGXZ", "MCXZ", "SP 100000,100000,100000", "DE 4999,,0",
                           "DP ,,0", "EB1", "WT300", "EG,,4999"}));
    EXPECT_TRUE(log.contains("X start counts : -105000"));
    EXPECT_TRUE(log.contains("Position left : -100000"));
}

TEST_F(FocusCam, ReversedZNegatesHeightsButNotTheChange) {
    l->Z_Reversed = true;
    l->Z_CountsPerMM = 1000;
    // A level table: each height is -(1.5 x 1000) = -1500 and the change in the EM command is 0.
    l->Z_ECAMTable.fill(1.5);
    l->XZ_ECAM_Start(5.0, 0.01);
    for (const QString& c : etValues())
        EXPECT_TRUE(c.endsWith("=,,-1500")) << c.toStdString();
    const QStringList s = From(rig.sent(), "EB0");
    EXPECT_EQ(s.value(2), "EM 5000,0");
    EXPECT_EQ(s.value(6), "PA 50000,,-1500");
}

TEST_F(FocusCam, StartMoveSpeedsTakeTheFactorFirst) {
    // k x speed x counts: 3 x 1.35 x 10 comes just above 40.5 and 3 x 1.65 x 10 just below 49.5,
    // where counts x speed x k would land on the ties and round the other way.
    l->XY_CountsPerMM = 10;
    l->X_Speed = 1.35;
    l->Y_Speed = 1.65;
    l->Z_Speed = 2;
    l->Z_CountsPerMM = 1000;
    rig.registry().writeString("Ecam", "SpeedUpMoveToStartPosition", "3");
    l->XZ_ECAM_Start(1.0, 0.1);
    EXPECT_EQ(From(rig.sent(), "EB0").value(7), "SP 41,49,6000");
}

TEST_F(FocusCam, NothingWithoutZAxis) {
    // With the Z axis off the call ends before its first step: not even the stop command goes out,
    // and the busy entry is never created.
    Settings::UseZaxis = false;
    l->XZ_ECAM_Start(10.0, 0.01);
    EXPECT_TRUE(rig.sent().isEmpty());
    EXPECT_TRUE(log.isEmpty());
    EXPECT_FALSE(rig.registry().hasValue("LaserSource", "MovraIsBusy"));
}

TEST_F(FocusCam, BusyFlagIsClearedOnEveryWayOut) {
    struct Case {
        const char* name;
        double interval;
        const char* speedUp;
        const char* lastCommand;
    } cases[] = {
        {"interval under one count", 0.00001, "1", "MG _BGE"},
        {"speed-up not a whole number", 0.01, "1.5", "PA 100000,,0"},
    };
    for (const Case& c : cases) {
        busyWrites.clear();
        // Cleared for each case, so that the last command seen belongs to this start.
        rig.clear();
        rig.registry().writeString("Ecam", "SpeedUpMoveToStartPosition", c.speedUp);
        l->XZ_ECAM_Start(10.0, c.interval);
        EXPECT_EQ(rig.sent().last(), c.lastCommand) << c.name;
        EXPECT_EQ(busyWrites, QStringList({"1", "0"})) << c.name;
    }
    EXPECT_TRUE(log.contains("X_Interval : 0.00001")); // fixed notation down to 0.00001
}

TEST_F(FocusCam, StopDisengages) {
    l->XZ_ECAM_Stop();
    EXPECT_EQ(rig.sent(), QStringList({"EB0", "LC ,,1"}));
}

#include "marking/engine/tests/support/SimRig.h"

#include "sim/machine/SimMachine.h"

TEST(FocusCamOnSimulator, CamIsLoadedAndZFollowsX) {
    SimRig sim(50.0);
    if (!sim.available())
        GTEST_SKIP() << "simulator built without its machine";
    EngineRig rig;
    TLaser& l = rig.make(sim.address());
    ASSERT_TRUE(l.HardwareFound);
    // A parabola with its lowest point in the middle: entries 0 and 50 are 10 + 625 x 0.0004 =
    // 10.25 mm, entry 25 is 10 mm.
    for (int i = 0; i <= 50; ++i)
        l.Z_ECAMTable[size_t(i)] = 10.0 + (i - 25) * (i - 25) * 0.0004; // a curved girdle
    l.XZ_ECAM_Start(10.0, 0.01);
    EXPECT_EQ(rig.registry().readString("LaserSource", "MovraIsBusy"), "0");
    const movrasim::CamState cam = sim.machine().camState();
    EXPECT_TRUE(cam.enabled);
    EXPECT_EQ(cam.master, movrasim::kAxisX);
    // X waits at the start of the label, 10 mm, and Z at the height of entry 0, 10.25 mm or 102500
    // counts.
    EXPECT_EQ(sim.machine().position(movrasim::kAxisX), 100000);
    EXPECT_EQ(sim.machine().position(movrasim::kAxisZ), 102500);
    // Across the label Z follows the table; at the middle it is the lowest height.
    l.MoveTo(10.25, 12.5);
    // Z is coupled to X, so its height may be read only when the X move has ended. X = 10.25 is 25
    // intervals of 0.01 past the start, which is entry 25.
    l.WaitOnMotionComplete();
    EXPECT_NEAR(sim.machine().position(movrasim::kAxisZ), 100000, 2);
    l.XZ_ECAM_Stop();
    EXPECT_FALSE(sim.machine().camState().enabled);
}
