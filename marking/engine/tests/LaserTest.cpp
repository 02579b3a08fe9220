/*
 * Checks the commands TLaser sends to the motion controller and how it behaves when answers are
 * late, wrong or absent. Most tests use EngineRig, which records the commands in order and answers
 * them through a function given to replies; others connect the same class to the controller
 * simulator and compare positions and pulse counts. Settings, Hooks, MarkingAborted and the tick
 * source are global, so tests set them before the call that reads them and several put them back
 * at the end. Delays run on a fake clock where the exact length matters, while the tests of motion
 * waits measure real time.
 */
#include "marking/engine/EngineServices.h"
#include "marking/engine/F_Wait.h"
#include "marking/engine/Settings.h"
#include "marking/engine/tests/support/EngineRig.h"
#include "platform/testing/TestTime.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace {
// The queries of one full IsMoving round, in the order they are sent. A round stops at the first
// flag that says moving, so the whole list appears when no axis moves or when just the last one
// does.
const QStringList kMoving = {"MG _BGS", "MG _BGX", "MG _BGY", "MG _BGZ", "MG _BGD", "MG _BGE"};
}

// Distances become counts at 10 per mm, a half going to the even neighbour: 0.25 mm is 2.5 and
// gives 2, 0.75 mm is 7.5 and gives 8, 0.45 mm is 4.5 and gives 4. A reversed axis then changes
// the sign, so 0.25 mm is sent as -2. Zero must stay "0" when reversed.
TEST(Counts, RoundHalfToEvenThenNegate) {
    EngineRig rig;
    Settings::XY_CountsPerMM = 10;
    TLaser& l = rig.make();
    struct Case {
        double mm;
        bool reversed;
        int counts;
    } cases[] = {{0.25, true, -2}, {0.75, true, -8}, {0.35, false, 4}, {-0.25, false, -2},
                 {0.45, false, 4}, {-0.35, true, 4}, {1.0, true, -10}, {0.0, true, 0}};
    for (const Case& c : cases) {
        l.X_Reversed = c.reversed;
        rig.clear();
        l.MoveTo(c.mm, 0, 0);
        // MoveTo sends the speed first, so the target is the second command.
        EXPECT_EQ(rig.sent().value(1), QString("PA %1,0,0").arg(c.counts)) << c.mm << " " << c.reversed;
    }
    // Reading back: counts times the sign over counts per mm.
    rig.replies([](const QString&) { return QString(" -25, 7, 100, 3"); });
    // X is reversed, so -25 counts read as 25 / 10 = 2.5 mm; Y is 7 / 10 = 0.7 mm. Z has its own
    // scale of 10000 per mm, which makes 100 counts 0.01 mm, and the fourth value is passed on
    // unscaled.
    l.X_Reversed = true;
    double x, y, z, w;
    EXPECT_TRUE(l.GetPosition(x, y, z, w));
    EXPECT_DOUBLE_EQ(x, 2.5);
    EXPECT_DOUBLE_EQ(y, 0.7);
    EXPECT_DOUBLE_EQ(z, 0.01);
    EXPECT_DOUBLE_EQ(w, 3);
}

// One start-up configuration and the exact commands it must produce. The setup function runs after
// the rig exists and before the laser is made, so the laser is built with its settings already in
// force.
struct InitCase {
    const char* name;
    std::function<void(EngineRig&)> setup;
    QStringList expected;
};

// The parameter is an index into initCases, and the list is built anew for each test.
class InitializeGolden : public ::testing::TestWithParam<int> {};

static std::vector<InitCase> initCases() {
    // The motion block shared by the three cases that leave the motion settings at their defaults;
    // the reversed case spells out its own.
    const QStringList motionDefault = {"STXYZ",
                                       "LC 1,1,1,1",
                                       "AG 1,1,1,0",
                                       "CN -1",
                                       "CN ,-1",
                                       "MT ,,,2",
                                       "AC 50000,50000,50000",
                                       "DC 50000,50000,50000",
                                       "SP 100000,100000,100000",
                                       "GAW=S",
                                       "GMW=1"};
    std::vector<InitCase> cases;
    // At 10000 counts per mm the limits BL and FL are 1 mm and 35 mm, and the last PA goes to 15,
    // 12.5 and 12.5 mm. DC is raised to 67107840 just for homing (HM) and is back at 50000 before
    // the position is set. Each of the two moves is followed by a full round of flag queries.
    cases.push_back({"defaults", [](EngineRig&) {},
                     QStringList{"MG _BGX", "RS", "CB1", "CB2;CB4;CB5", "CB3;CB6;CB7", "SB3", "SB6;WT20;CB6",
                                 "MT -2,-2,-2,-2", "LC 1,1,1,1", "CE 3"} +
                         motionDefault +
                         QStringList{"SH", "WT50", "RPXYZ", "DC 67107840,67107840,67107840", "HM", "BGXYZ"} +
                         kMoving +
                         QStringList{"DC 50000,50000,50000", "DP 0,0,0", "DE 0", "BL 10000,10000,10000",
                                     "FL 350000,350000,350000", "SP 100000,100000,100000",
                                     "PA 150000,125000,125000", "BGXYZ"} +
                         kMoving});
    cases.push_back({"inverted outputs, X and Z reversed, X low current off",
                     [](EngineRig& rig) {
                         // Inverting these outputs swaps SB and CB in the commands at the top of
                         // the list: "CB1" of the default case becomes "SB1", and "SB6;WT20;CB6"
                         // becomes "CB6;WT20;SB6".
                         Settings::InvertGate = Settings::InvertShutter = Settings::InvertSystem = true;
                         Settings::InvertLimits = Settings::InvertHoming = Settings::InvertTrigger = false;
                         // On a reversed axis the range changes sign and its ends change places: 1
                         // to 35 mm becomes BL -350000 and FL -10000. The start-up targets of X
                         // and Z turn negative in the same way, while Y keeps its values.
                         Settings::X_Reversed = Settings::Z_Reversed = true;
                         // The reference position is scaled and reversed like any X value, 2.5 mm
                         // giving -25000, and it goes out in both DP and DE.
                         Settings::X_RefPos = 2.5;
                         Settings::X_Current = 3;
                         rig.registry().writeString("Hardware", "XAxesLowCurrentMode", "0");
                     },
                     QStringList{"MG _BGX",
                                 "RS",
                                 "SB1",
                                 "SB2;SB4;SB5",
                                 "SB3;SB6;SB7",
                                 "CB3",
                                 "CB6;WT20;SB6",
                                 "MT -2,-2,-2,-2",
                                 "LC 0,1,1,1",
                                 "CE 3",
                                 "STXYZ",
                                 "LC 0,1,1,1",
                                 "AG 3,1,1,0",
                                 "CN 1",
                                 "CN ,1",
                                 "MT ,,,-2",
                                 "AC 50000,50000,50000",
                                 "DC 50000,50000,50000",
                                 "SP 100000,100000,100000",
                                 "GAW=S",
                                 "GMW=1",
                                 "SH",
                                 "WT50",
                                 "RPXYZ",
                                 "DC 67107840,67107840,67107840",
                                 "HM",
                                 "BGXYZ"} +
                         kMoving +
                         QStringList{"DC 50000,50000,50000", "DP -25000,0,0", "DE -25000",
                                     "BL -350000,10000,-350000", "FL -10000,350000,-10000",
                                     "SP 100000,100000,100000", "PA -150000,125000,-125000", "BGXYZ"} +
                         kMoving});
    cases.push_back({"Z not in use, no homing",
                     [](EngineRig&) {
                         // Without Z the last move is started with "BGXY", although PA, BL and FL
                         // still carry a Z value.
                         Settings::UseZaxis = false;
                         // Leaves out the whole homing block, from the raised DC to the first
                         // round of flag queries. DC 50000 is sent all the same, as part of what
                         // follows.
                         NoHoming = true;
                     },
                     QStringList{"MG _BGX", "RS", "CB1", "CB2;CB4;CB5", "CB3;CB6;CB7", "SB3", "SB6;WT20;CB6",
                                 "MT -2,-2,-2,-2", "LC 1,1,1,1", "CE 3"} +
                         motionDefault + QStringList{"SH", "WT50", "RPXYZ"} +
                         QStringList{"DC 50000,50000,50000", "DP 0,0,0", "DE 0", "BL 10000,10000,10000",
                                     "FL 350000,350000,350000", "SP 100000,100000,100000",
                                     "PA 150000,125000,125000", "BGXY"} +
                         kMoving});
    cases.push_back({"debug mode, homing declined",
                     [](EngineRig&) {
                         DebugMode = true;
                         // Says no to the homing question and yes to any other, so the rest of the
                         // start-up runs as usual and only the homing block is missing.
                         Hooks().AskYesNo = [](const QString& q) { return q != "Do Homing?"; };
                     },
                     QStringList{"MG _BGX", "RS", "CB1", "CB2;CB4;CB5", "CB3;CB6;CB7", "SB3", "SB6;WT20;CB6",
                                 "MT -2,-2,-2,-2", "LC 1,1,1,1", "CE 3"} +
                         motionDefault + QStringList{"SH", "WT50", "RPXYZ"} +
                         QStringList{"DC 50000,50000,50000", "DP 0,0,0", "DE 0", "BL 10000,10000,10000",
                                     "FL 350000,350000,350000", "SP 100000,100000,100000",
                                     "PA 150000,125000,125000", "BGXYZ"} +
                         kMoving});
    return cases;
}

TEST_P(InitializeGolden, SendsTheSetUpSequence) {
    const InitCase c = initCases()[size_t(GetParam())];
    // The order matters: the rig first, then the settings of the case, then the laser that uses
    // them.
    EngineRig rig;
    c.setup(rig);
    TLaser& l = rig.make();
    l.Initialize();
    EXPECT_EQ(rig.sent(), c.expected) << c.name;
    EXPECT_TRUE(l.Initialized);
}

// The end of the range is not included, so this runs cases 0 to 3. A case added to initCases is
// run only once the 4 is raised too.
INSTANTIATE_TEST_SUITE_P(Settings, InitializeGolden, ::testing::Range(0, 4));

TEST(SetMotionParams, GearRatioIsCappedAndWrittenWithAPoint) {
    EngineRig rig;
    // German writes a decimal comma. With it as the default locale, a number formatted by locale
    // would go out as "0,2", which is not what the controller expects.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    TLaser& l = rig.make();
    EXPECT_DOUBLE_EQ(l.GearRatio, 0.2);
    l.EnablePulses();
    EXPECT_EQ(rig.sent(), QStringList({"GAW=N", "DPW=0", "GAW=S", "GRW=0.2"}));
    // So small a pulse distance asks for a very large ratio, which is held at 127.
    l.PulseDistance = 0.0005;
    l.SetMotionParams();
    EXPECT_DOUBLE_EQ(l.GearRatio, 127);
    rig.clear();
    // The variable name is trimmed and put in capitals before it is sent.
    l.SetVariable(" Speed ", 2.5);
    EXPECT_EQ(rig.sent(), QStringList({"SPEED=2.5"}));
    // The default locale holds for the whole process, so it is put back for the tests that follow.
    QLocale::setDefault(QLocale::c());
}

// Values are written with up to 15 significant digits and without trailing zeros: 1 / 3 gives
// fifteen threes after the point, and 0.2 stays "0.2". Down to 0.00001 the plain notation is kept,
// whatever the sign.
TEST(Numbers, GeneralFloatFormatInCommands) {
    EngineRig rig;
    TLaser& l = rig.make();
    struct Case {
        double value;
        const char* text;
    } cases[] = {{0, "0"},
                 {0.2, "0.2"},
                 {-2.5, "-2.5"},
                 {0.00001, "0.00001"},
                 {-0.000012345, "-0.000012345"},
                 {0.0000987654321012345, "0.0000987654321012345"},
                 {0.0001, "0.0001"},
                 {1.0 / 3, "0.333333333333333"},
                 {123456789012345, "123456789012345"}};
    for (const Case& c : cases) {
        rig.clear();
        l.SetVariable("V", c.value);
        EXPECT_EQ(rig.sent(), QStringList({QString("V=") + c.text})) << c.text;
    }
    // Below 0.00001 and from 16 digits on the value goes in scientific notation.
    for (double v : {0.000001, 1e15}) {
        rig.clear();
        l.SetVariable("V", v);
        // Commands go in capitals.
        EXPECT_TRUE(rig.sent().value(0).contains('E')) << rig.sent().value(0).toStdString();
    }
}

// At 10000 counts per mm a jog of -2 becomes -20000 and an increment of 0.001 mm becomes 10. The
// empty field before the comma in "JG ,-20000" leaves X out of the command.
TEST(Moves, JogIncrementAndZGating) {
    EngineRig rig;
    TLaser& l = rig.make();
    l.JogY(-2);
    l.IncrementX(0.001);
    // Takes effect at once on a laser already made: the Z increment and the Z jog that follow add
    // nothing to the list.
    Settings::UseZaxis = false;
    l.IncrementZ(1);
    l.JogZ(1);
    l.MoveTo(1, 2);
    EXPECT_EQ(rig.sent(), QStringList({"JG ,-20000", "BGY", "SP 100000,100000,100000", "IP 10",
                                       "SP 100000,100000,100000", "PA 10000,20000", "BGXY"}));
}

TEST(Moves, IsMovingAsksUntilOneAxisMoves) {
    EngineRig rig;
    TLaser& l = rig.make();
    // Only the last flag asked says moving, so the full round is needed to find it. With X moving,
    // further down, the second query settles it and the other four are not sent. Both "1.0000" and
    // "1" count as moving.
    rig.replies([](const QString& c) { return QString(c == "MG _BGE" ? " 1.0000" : " 0.0000"); });
    EXPECT_TRUE(l.IsMoving());
    EXPECT_EQ(rig.sent(), kMoving);
    rig.clear();
    rig.replies([](const QString& c) { return QString(c == "MG _BGX" ? "1" : "0"); });
    EXPECT_TRUE(l.IsMoving());
    EXPECT_EQ(rig.sent(), QStringList({"MG _BGS", "MG _BGX"}));
}

TEST(Moves, BeforeAndAfterMarkingKeepZWhenThePositionIsUnknown) {
    EngineRig rig;
    Settings::AfterMarking_Z = Settings::BeforeMarking_Z = 2;
    TLaser& l = rig.make();
    // The factor applies to the Z speed alone: 100000 times 3 is the 300000 in the SP command
    // below.
    rig.registry().writeString("Positioning", "BeforeAndAfterMarkingSpeedUp", "3");

    l.MoveToBeforeMarkingPosition(); // not after marking: nothing
    EXPECT_TRUE(rig.sent().isEmpty());

    // A good position first, then a query that fails.
    rig.replies([](const QString& c) -> QString {
        if (c == "RPXYZW")
            return "100000,50000,120000,7";
        return "0";
    });
    l.MoveToAfterMarkingPosition();
    EXPECT_TRUE(l.InAfterMarkingPosition);
    // Z goes from 120000 to 120000 - 2 * 10000 = 100000 counts. X and Y are sent to where they
    // were just reported, so only Z moves.
    EXPECT_EQ(From(rig.sent(), "RPXYZW"),
              QStringList({"RPXYZW", "SP 100000,100000,300000", "PA 100000,50000,100000", "BGXYZ"}));

    rig.replies([](const QString& c) -> QString {
        // The connection reports a timeout by throwing a string, so this stands for a position
        // query that went unanswered.
        if (c == "RPXYZW")
            throw std::string("1011 TIMEOUT ERROR.  Movra::command(\"RPXYZW\") took longer than 500 ms\n");
        return "0";
    });
    rig.clear();
    l.MoveToBeforeMarkingPosition();
    // Without a known position there is no target for Z. The flag stays set, so the way back down
    // can still be asked for later.
    EXPECT_TRUE(l.InAfterMarkingPosition); // nothing moved
    EXPECT_FALSE(rig.sent().contains("BGXYZ"));
    double x, y, z, w;
    EXPECT_FALSE(l.GetPosition(x, y, z, w));
    // A failed query still fills in the values, from the counts of the last good answer: 120000 /
    // 10000 = 12.
    EXPECT_DOUBLE_EQ(z, 12.0); // the last known counts
}

// A speed-up that is not a whole number of at least 1 keeps Z where it is, sends nothing and says
// why, naming the setting; a whole one lifts.
TEST(Moves, LiftRefusedByItsSettingSendsNothingAndSaysWhy) {
    // "1.5" is not whole, "0" is below 1 and "fast" is no number, so these three refuse the lift.
    const struct {
        const char* speedUp;
        bool lifts;
    } cases[] = {{"1.5", false}, {"0", false}, {"fast", false}, {"2", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.speedUp);
        EngineRig rig;
        Settings::AfterMarking_Z = Settings::BeforeMarking_Z = 2;
        TLaser& l = rig.make();
        rig.registry().writeString("Positioning", "BeforeAndAfterMarkingSpeedUp", c.speedUp);
        rig.replies([](const QString& cmd) -> QString {
            if (cmd == "RPXYZW")
                return "100000,50000,120000,7";
            return "0";
        });
        // From here on the list holds what the lift itself sends. A refused one must not even ask
        // for the position.
        rig.clear();
        QString why;
        EXPECT_EQ(l.MoveToAfterMarkingPosition(&why), c.lifts);
        EXPECT_EQ(l.InAfterMarkingPosition, c.lifts);
        // The same judgement can be had without a laser object, and it is empty exactly when the
        // lift is allowed.
        EXPECT_EQ(TLaser::LiftSettingProblem().isEmpty(), c.lifts);
        if (c.lifts) {
            EXPECT_TRUE(rig.sent().contains("BGXYZ"));
            continue;
        }
        EXPECT_TRUE(rig.sent().isEmpty()) << rig.sent().join(" ").toStdString();
        EXPECT_TRUE(why.contains("Positioning/BeforeAndAfterMarkingSpeedUp") && why.contains(c.speedUp))
            << why.toStdString();
    }
}

TEST(Moves, LiftStaysInsideTheWorkAreaAndReturnsToTheHeightLeft) {
    // The axes stand where the last PA sent them; Z is asked for its position before each move.
    struct Case {
        // Heights in mm. The lift is subtracted and the result held between 1 and 35: 12.5 - 12.5
        // = 0 stops at 1, 20 - 2 gives 18, and 30 + 10 = 40 stops at 35.
        double startZ, lift, liftedZ;
    } cases[] = {
        {12.5, 12.5, 1.0}, // the default lift from the start-up height: Z_MinPos, not 0
        {20.0, 2.0, 18.0},
        {30.0, -10.0, 35.0}, // a lift upwards stops at Z_MaxPos
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.startZ);
        EngineRig rig;
        Settings::AfterMarking_Z = Settings::BeforeMarking_Z = c.lift;
        // The expected heights rest on these two limits, so a changed default shows up here and
        // not as a puzzling height further down.
        ASSERT_EQ(Settings::Z_MinPos, 1.0);
        ASSERT_EQ(Settings::Z_MaxPos, 35.0);
        TLaser& l = rig.make();
        // The Z height of the imitated machine in counts. It is shared because the reply function
        // changes it while the test reads it.
        auto z = std::make_shared<int>(int(c.startZ * 10000));
        rig.replies([z](const QString& cmd) -> QString {
            // The third field of PA is the Z target, and the axis counts as there at once. The MG
            // queries answer "0", so no wait for motion lasts.
            if (cmd.startsWith("PA "))
                *z = cmd.section(',', 2).toInt();
            if (cmd == "RPXYZW")
                return QString("100000,50000,%1,0").arg(*z);
            return cmd.startsWith("MG ") ? "0" : "";
        });
        l.MoveToAfterMarkingPosition();
        EXPECT_EQ(*z, int(std::lround(c.liftedZ * 10000)));
        // The way back must aim at the height that was left, not undo the lift by adding it again:
        // in the first case 1 + 12.5 would end at 13.5 and not at 12.5.
        l.MoveToBeforeMarkingPosition();
        EXPECT_EQ(*z, int(std::lround(c.startZ * 10000)));
        // F10 and F11 once more: the same way down and back.
        l.MoveToAfterMarkingPosition();
        l.MoveToBeforeMarkingPosition();
        EXPECT_EQ(*z, int(std::lround(c.startZ * 10000)));
    }
}

// ---------------------------------------------------------------- laser outputs

TEST(Outputs, PulseCountIsHandedOnBeforeTheControllerResetsIt) {
    // The pulse count is the fourth value of the RPXYZW answer, here 4321. DPW=0 sets it to zero,
    // so the query has to come before that.
    EngineRig rig;
    TLaser& l = rig.make();
    rig.replies([](const QString& c) -> QString { return c == "RPXYZW" ? "0,0,0,4321" : "0"; });
    QList<int> counts;
    Hooks().PulseCountBeforeReset = [&](int count) {
        counts << count;
        // Checked inside the hook because the order can be seen only while it runs; afterwards the
        // list holds the reset as well.
        EXPECT_FALSE(rig.sent().contains("DPW=0")); // read before the reset
    };
    l.EnablePulses();
    EXPECT_EQ(counts, QList<int>{4321});
    EXPECT_EQ(From(rig.sent(), "GAW=N").mid(0, 3), QStringList({"GAW=N", "RPXYZW", "DPW=0"}));
}

TEST(Outputs, PolarityOfGateEnableAndSystem) {
    struct Case {
        // The expected commands pair up one to one: inversion turns each SB into CB and each CB
        // into SB, and leaves order, output numbers and the 20 ms waits as they are.
        bool inverted;
        QStringList expected;
    } cases[] = {
        {false, {"SB1", "CB1", "SB3", "SB6;WT20;CB6", "CB3", "SB7;WT20;CB7", "CB2", "SB5;WT20;CB5"}},
        {true, {"CB1", "SB1", "CB3", "CB6;WT20;SB6", "SB3", "CB7;WT20;SB7", "SB2", "CB5;WT20;SB5"}},
    };
    for (const Case& c : cases) {
        EngineRig rig;
        TLaser& l = rig.make();
        l.InvertGate = l.InvertShutter = l.InvertSystem = c.inverted;
        l.OpenGate();
        EXPECT_TRUE(l.GateIsOpen);
        l.CloseGate();
        l.SystemOn();
        l.SystemOff();
        l.EnableOffImmediate(); // already off: nothing
        // The flag is set by hand so that switching off has something to do without EnableOn
        // adding its own commands and delays to the list.
        l.EnableIsOn = true;
        l.EnableOffImmediate();
        EXPECT_FALSE(l.EnableIsOn);
        EXPECT_EQ(rig.sent(), c.expected) << c.inverted;
    }
}

// Runs the enable delays on a clock the test moves by hand. A delay counted in ticks ends when now
// is raised, so exact limits can be checked without waiting for them.
class EnableOnFixture : public ::testing::Test {
protected:
    uint64_t now = 50000;
    EngineRig rig;
    TLaser* l = nullptr;
    void SetUp() override {
        // The wait box is a window and needs the application object, so that is made first.
        EnsureApp();
        InstallWaitBox();
        SetTickSource([this] { return now; });
        l = &rig.make();
    }
    // The tick source reads a member of this fixture, so it is removed before the fixture is
    // destroyed.
    void TearDown() override { SetTickSource(nullptr); }
    // Runs `action` once the wait box shows.
    void whenBoxShows(std::function<void()> action) { QTimer::singleShot(0, std::move(action)); }
};

// The first WT is what remains of the delay after SystemOn: 0.5 s less the 300 ms already gone
// leaves WT200. The WT at the end is the delay after the enable, here 0.
TEST_F(EnableOnFixture, ShortDelaysRunOnTheController) {
    struct Case {
        const char* registryDelay;
        double systemOnDelay;
        uint64_t after; // ms between SystemOn and EnableOn
        QStringList expected;
    } cases[] = {
        {"0", 0.5, 300, {"WT200", "SB2", "SB4;WT20;CB4", "WT0"}},
        {"0", 0.0, 0, {"WT0", "SB2", "SB4;WT20;CB4", "WT0"}},
    };
    for (const Case& c : cases) {
        rig.registry().writeString("Hardware", "EnableOnDelay", c.registryDelay);
        l->SystemOnDelay = c.systemOnDelay;
        l->SystemOn();
        now += c.after;
        rig.clear();
        EXPECT_TRUE(l->EnableOn());
        EXPECT_EQ(rig.sent(), c.expected);
        EXPECT_TRUE(l->EnableIsOn);
        // Switched off again because EnableOn returns at once, sending nothing, while the enable
        // is on.
        l->EnableOffImmediate();
    }
}

TEST_F(EnableOnFixture, LongDelaysRunInTheWaitBox) {
    struct Case {
        const char* registryDelay;
        // The delay that must result. The text "2" is taken as it is, while "0.4" and "abc" are
        // not usable and give 8 seconds.
        double seconds;
    } cases[] = {{"2", 2}, {"0.4", 8}, {"abc", 8}};
    for (const Case& c : cases) {
        rig.registry().writeString("Hardware", "EnableOnDelay", c.registryDelay);
        QString shownName;
        whenBoxShows([&] {
            shownName = WaitBox()->LabelTimerName->text();
            // Moves the clock by the whole delay while the box is open, so it closes on its own at
            // its next look at the clock.
            now += uint64_t(c.seconds * 1000);
        });
        rig.clear();
        EXPECT_TRUE(l->EnableOn()) << c.registryDelay;
        EXPECT_EQ(shownName, "Enabling laser system");
        EXPECT_DOUBLE_EQ(l->EnableOnDelay, c.seconds);
        // There is no WT after the enable, in contrast to the short delays: this wait took place
        // in the box and not on the controller.
        EXPECT_EQ(rig.sent(), QStringList({"WT0", "SB2", "SB4;WT20;CB4"}));
        l->EnableOffImmediate();
    }
}

TEST_F(EnableOnFixture, AbortSwitchesTheEnableOffAgain) {
    rig.registry().writeString("Hardware", "EnableOnDelay", "3");
    // The delay of the enable is aborted here, so the outputs are already on, and "CB2" and
    // "SB5;WT20;CB5" must take them back.
    whenBoxShows([] { WaitBox()->BitBtnAbort->click(); });
    EXPECT_FALSE(l->EnableOn());
    EXPECT_FALSE(l->EnableIsOn);
    EXPECT_EQ(rig.sent(), QStringList({"WT0", "SB2", "SB4;WT20;CB4", "CB2", "SB5;WT20;CB5"}));

    // Aborting the system-on delay sends nothing at all.
    l->SystemOnDelay = 5;
    // Starts the count of the 5 seconds. The wait for them comes before the first enable command,
    // so an abort there has nothing to take back.
    l->SystemOn();
    rig.clear();
    whenBoxShows([] { WaitBox()->BitBtnAbort->click(); });
    EXPECT_FALSE(l->EnableOn());
    EXPECT_TRUE(rig.sent().isEmpty());
}

// With status 2 the stored 5 seconds are ignored and the controller gets WT0, so no wait box
// opens. A second call finds the enable on and just reports success.
TEST_F(EnableOnFixture, BlowerStatusTwoSkipsTheDelays) {
    rig.registry().writeString("LaserSource", "EX5BlowerStatus", "2");
    rig.registry().writeString("Hardware", "EnableOnDelay", "5");
    EXPECT_TRUE(l->EnableOn());
    EXPECT_EQ(rig.sent(), QStringList({"WT0", "SB2", "SB4;WT20;CB4", "WT0"}));
    rig.clear();
    EXPECT_TRUE(l->EnableOn()); // already on
    EXPECT_TRUE(rig.sent().isEmpty());
}

TEST_F(EnableOnFixture, BlowerStatusWrittenByAnotherProgramIsSeenAtOnce) {
    rig.registry().writeString("Hardware", "EnableOnDelay", "5");
    // A second store on the same file writes behind the back of the first one. If the laser used a
    // remembered value, it would still apply the 5 seconds.
    IniStore other(rig.registry().path()); // the blower's own program on the same file
    other.writeString("LaserSource", "EX5BlowerStatus", "2");
    EXPECT_TRUE(l->EnableOn());
    EXPECT_DOUBLE_EQ(l->EnableOnDelay, 0.0);
}

// Up to 0.5 s the delay goes to the controller as WT500, and the outputs are switched off within
// the same call. One millisecond more and EnableOff returns with the enable still on, leaving the
// rest to CheckTimers.
TEST_F(EnableOnFixture, EnableOffWaitsOnTheControllerUpToHalfASecond) {
    l->EnableIsOn = true;
    l->EnableOffDelay = 0.5;
    l->EnableOff();
    EXPECT_EQ(rig.sent(), QStringList({"WT500", "CB2", "SB5;WT20;CB5"}));

    rig.clear();
    l->EnableIsOn = true;
    l->EnableOffDelay = 0.501;
    l->EnableOff();
    EXPECT_TRUE(l->EnableIsOn);
    now += 500;
    l->CheckTimers();
    // After 500 of the 501 ms the enable must still be on; the next millisecond ends it. No WT is
    // sent, since the time has already passed on this side.
    EXPECT_TRUE(l->EnableIsOn);
    now += 1;
    l->CheckTimers();
    EXPECT_FALSE(l->EnableIsOn);
    EXPECT_EQ(rig.sent(), QStringList({"CB2", "SB5;WT20;CB5"}));
}

TEST_F(EnableOnFixture, PulsesAndTheirCommands) {
    rig.registry().writeString("Hardware", "EnableOnDelay", "0");
    rig.replies([](const QString&) { return QString("0"); });
    l->EmitPulse(50);
    EXPECT_EQ(rig.sent(), QStringList({"WT0", "SB2", "SB4;WT20;CB4", "WT0", "SB1;WT50;CB1", "WT0", "CB2",
                                       "SB5;WT20;CB5"}));
    rig.clear();
    // One shot is a move of 10 counts (PRN=10) at a ratio of 0.1, which makes one pulse. For 100
    // shots a second the speed is therefore 100 * 10 = 1000. The gate opens with SB1 before the
    // move and closes with CB1 once the flag query says it has ended.
    l->EmitPulseTrain(1, 100);
    EXPECT_EQ(From(rig.sent(), "SB1"),
              QStringList({"SB1", "GAW=N", "GRW=0.1", "ACN=67107840", "DCN=67107840", "SPN=1000", "PRN=10",
                           "BGN", "MG _BGN", "CB1", "WT0", "CB2", "SB5;WT20;CB5"}));
}

#include "marking/engine/tests/support/SimRig.h"

#include "sim/machine/SimMachine.h"

// Runs the laser class against the simulated controller. The simulator is declared before the rig,
// so it is destroyed after it and is still there while the laser shuts down.
class OnSimulator : public ::testing::Test {
protected:
    SimRig sim;
    EngineRig rig;
    TLaser* l = nullptr;
    void SetUp() override {
        // Skipping in SetUp also skips the test body, so the null laser pointer is not used.
        if (!sim.available())
            GTEST_SKIP() << "simulator built without its machine";
        rig.registry().writeString("Hardware", "EnableOnDelay", "0");
        l = &rig.make(sim.address());
        ASSERT_TRUE(l->HardwareFound);
    }
};

TEST_F(OnSimulator, InitializeEndsAtTheStartUpPosition) {
    Settings::X_Reversed = true;
    // The laser was made in SetUp, before X was reversed, so the changed setting has to be passed
    // to it here.
    ApplyMotionSettings(*l);
    l->Initialize();
    EXPECT_TRUE(l->Initialized);
    double x, y, z, w;
    ASSERT_TRUE(l->GetPosition(x, y, z, w));
    EXPECT_DOUBLE_EQ(x, 15.0);
    EXPECT_DOUBLE_EQ(y, 12.5);
    EXPECT_DOUBLE_EQ(z, 12.5);
    // Read back through the laser X is 15 mm, but the machine itself stands at -15 * 10000 counts.
    EXPECT_EQ(sim.machine().position(movrasim::kAxisX), -150000);
}

TEST_F(OnSimulator, PulseTrainFiresEachShotThroughTheOpenGate) {
    struct Case {
        int shots, freq;
    } cases[] = {{1, 100}, {25, 2000}};
    for (const Case& c : cases) {
        // The simulator goes on counting from one case to the next, so the difference is compared.
        const int64_t before = sim.machine().laserPulseCount();
        l->EmitPulseTrain(c.shots, c.freq);
        EXPECT_EQ(sim.machine().laserPulseCount() - before, c.shots) << c.shots;
        EXPECT_FALSE(l->GateIsOpen);
        EXPECT_FALSE(l->EnableIsOn);
    }
}

// A position query that timed out is answered late; the next one gets its own position, not
// the late one, since the library discards the owed reply.
TEST_F(OnSimulator, PositionQueryAfterATimedOutOneGetsItsOwnPosition) {
    sim.delayReply("RPXYZW", testtime::scaled(900), 1); // past the reply timeout, scaled as it is
    double x, y, z, w;
    EXPECT_FALSE(l->GetPosition(x, y, z, w));
    // The axes are moved between the two queries, so that the late answer and the right one
    // differ.
    l->ZRCCmd("PR 1000,2000");
    l->ZRCCmd("BGXY");
    while (l->IsMoving()) {
    }
    ASSERT_TRUE(l->GetPosition(x, y, z, w));
    EXPECT_EQ(l->CountX, sim.machine().position(movrasim::kAxisX));
    EXPECT_EQ(l->CountY, sim.machine().position(movrasim::kAxisY));
    // Shows that X really moved. Had it stayed at 0, a late answer would have looked just like the
    // right one.
    EXPECT_NE(l->CountX, 0);
}

// A controller that fails in the middle of a vector stream is reported once, for what it did: one
// that closes the connection is gone (the hardware counts as lost), one that stops answering does
// not answer; neither "refused" a segment.
// A segment answered after the library has given up on it (over UDP, where the late answer comes
// as a datagram of its own) stops the pass the same way, and the contour started again runs to
// its end on replies that are its own.
TEST(StreamFault, TheOperatorIsToldWhatTheControllerDid) {
    constexpr int T = 400; // the UDP row's timeout
    struct Case {
        const char* name;
        bool closes;
        int delayMs; // the segment's answer comes this late (-1: every segment's, 5 s late)
        bool udp;
        const char* told;
        bool hardwareLeft;
    } cases[] = {
        {"closes the connection", true, 0, false,
         "Marking stopped: the motion controller closed the connection.", false},
        {"stops answering", false, -1, false, "Marking stopped: the motion controller stopped answering.",
         true},
        {"UDP, a segment answered past the window", false, 3 * T, true,
         "Marking stopped: the motion controller stopped answering.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimRig sim;
        if (!sim.available())
            GTEST_SKIP() << "simulator built without its machine";
        EngineRig rig;
        rig.registry().writeString("Hardware", "EnableOnDelay", "0");
        QString address = sim.address();
        // The address is made anew with the short timeout T, and the UDP option is inserted before
        // "-ei".
        if (c.udp)
            address = sim.address(T).replace(" -ei", " -udp -ei");
        TLaser& l = rig.make(address);
        ASSERT_TRUE(l.HardwareFound);
        QStringList shown;
        Hooks().ShowError = [&](const QString& text) { shown << text; };
        // The fault applies to the segment commands only ("LI*"), so the connection and the move
        // to the start still work. With a count of 1 just one answer is late.
        if (c.closes)
            sim.dropConnectionAt("LI*");
        else if (c.delayMs < 0)
            sim.delayReply("LI*", 5000);
        else
            sim.delayReply("LI*", c.delayMs, 1);
        MarkingAborted = false;
        // One straight contour along X, of up to 39 segments of 0.001 mm. The loop ends as soon as
        // marking is aborted, but FinishLIXYMode is called in either case.
        auto contour = [&] {
            l.MoveTo(0, 0);
            l.StartLIXYMode();
            for (int i = 1; i < 40 && !MarkingAborted; ++i)
                l.AddLIXYVertex(i * 0.001, 0, 0.1);
            l.FinishLIXYMode();
        };
        contour();
        EXPECT_EQ(l.HardwareFound, c.hardwareLeft);
        // Exactly one message is wanted, although several commands may fail after the first.
        ASSERT_EQ(shown.size(), 1) << shown.join("\n").toStdString();
        EXPECT_TRUE(shown[0].startsWith(c.told)) << shown[0].toStdString();
        if (c.delayMs > 0) {
            // Restarted once the controller answers again: the contour runs to its end.
            QThread::msleep(2 * c.delayMs);
            // Cleared before the restart, since the loop in contour does not add a vertex while it
            // is set.
            MarkingAborted = false;
            contour();
            EXPECT_EQ(shown.size(), 1) << shown.join("\n").toStdString();
            EXPECT_FALSE(l.LIXYFailed);
            EXPECT_FALSE(l.IsMoving());
            // The last vertex is 39 * 0.001 = 0.039 mm. The machine itself and the position query
            // must both agree with it; the latter would be off if it took an answer meant for an
            // earlier command.
            EXPECT_EQ(sim.machine().position(movrasim::kAxisX), l.XCounts(0.039));
            double x, y, z, w;
            EXPECT_TRUE(l.GetPosition(x, y, z, w));
            EXPECT_EQ(l.CountX, l.XCounts(0.039));
        }
        // The hook refers to a list local to this loop, so it is removed before the list goes.
        Hooks().ShowError = nullptr;
        MarkingAborted = false;
    }
}

// Every wait for motion or a flag ends when the operator aborts while it waits (Esc), whatever the
// controller answers meanwhile, and ends by itself after the bound derived from the move; a reply
// that is not the flag's value (another command's answer) counts as no answer, never as stopped.
TEST(MotionWait, EscOrTheBoundEndsAWaitWhoseFlagNeverComes) {
    EnsureApp();
    // Each wait, for a move that takes long (Esc must end it) or one whose bound is about 1.3 s.
    struct Wait {
        const char* name;
        // The second argument asks for a long move, whose bound lies far beyond the test, or a
        // short one that runs into its bound.
        std::function<void(TLaser&, bool longMove)> run;
    };
    const Wait waits[] = {
        {"motion",
         [](TLaser& l, bool longMove) {
             // Sets the expected duration directly, with no move behind it, because the bound of
             // the wait is derived from it.
             l.MotionSeconds = longMove ? 1000 : 0.1;
             l.WaitOnMotionComplete();
         }},
        {"pulse train", [](TLaser& l, bool longMove) { l.EmitPulseTrain(longMove ? 1000000 : 1, 10); }},
        {"vector sequence", [](TLaser& l, bool) { l.FinishLIXYMode(); }},
    };
    // Three ways in which the flag never says stopped: a number that belongs to another query, a
    // flag that stays at moving, and no answer at all.
    const char* flagReplies[] = {"512", "1.0000", "timeout"};
    for (const Wait& w : waits) {
        for (const char* flag : flagReplies) {
            for (bool esc : {true, false}) {
                SCOPED_TRACE(std::string(w.name) + ", flag " + flag + (esc ? ", Esc" : ", bound"));
                EngineRig rig;
                rig.registry().writeString("Hardware", "EnableOnDelay", "0");
                TLaser& l = rig.make();
                MarkingAborted = false;
                l.StartLIXYMode();
                l.AddLIXYVertex(esc ? 100 : 0.001, 0, 0.1); // 500 s at the vector speed, or next to nothing
                const std::string answer = flag;
                rig.replies([answer](const QString& c) -> QString {
                    // Only the flag queries misbehave. "LM?" reports 512 and the rest "0", so the
                    // commands before the wait go through.
                    if (!c.startsWith("MG _BG"))
                        return c == "LM?" ? "512" : "0";
                    if (answer == "timeout")
                        throw std::string(
                            "1011 TIMEOUT ERROR.  Movra::command(\"MG _BGS\") took longer than 50 ms "
                            "to read : response.\n");
                    return QString::fromStdString(answer);
                });
                // The timer can fire only if the wait handles events, which is also the way a key
                // press reaches the program.
                QTimer::singleShot(100, [esc] {
                    if (esc)
                        MarkingAborted = true;
                });
                QElapsedTimer clock;
                clock.start();
                // The same value chooses the long move, so that with Esc the bound cannot be what
                // ended the wait.
                w.run(l, esc);
                const qint64 took = clock.elapsed();
                if (esc) {
                    EXPECT_LT(took, testtime::scaled(30000)); // its bound is far longer
                } else if (answer == "timeout" && std::string(w.name) == "vector sequence") {
                    // Gone while the sequence runs, the controller is owed the stop; it goes with
                    // the next exchange, which this one answers: the sequence ends, not done.
                    EXPECT_LT(took, testtime::scaled(13000));
                    EXPECT_TRUE(l.LIXYFailed);
                } else {
                    // The lower limit matters as much as the upper one: an end before one second
                    // would mean that one of these replies had been taken for a stopped axis.
                    EXPECT_GE(took, 1000);
                    EXPECT_LT(took, testtime::scaled(13000));
                }
                MarkingAborted = false;
            }
        }
    }
}

// A controller that stops answering costs one timeout per query. A wait for motion asks no
// further flag once one goes unanswered and looks at Esc (a window message) and its bound after
// every query, so either ends it within about one timeout, not a round of six.
TEST(MotionWait, EscOrTheBoundEndsAWaitOnASilentControllerWithinATimeout) {
    EnsureApp();
    constexpr int T = 600; // the connection's timeout (not the default, which the address would not show)
    for (const bool esc : {true, false}) {
        SCOPED_TRACE(esc ? "Esc" : "bound");
        SimRig sim;
        if (!sim.available())
            GTEST_SKIP() << "simulator built without its machine";
        EngineRig rig;
        rig.registry().writeString("Hardware", "EnableOnDelay", "0");
        TLaser& l = rig.make(sim.address(T));
        ASSERT_TRUE(l.HardwareFound);
        // Set after the connection is made, so that connecting is not held up.
        sim.delayReply("MG _BG*", 100 * T); // the flags are never answered while the test runs
        MarkingAborted = false;
        l.MotionSeconds = esc ? 20 : 0.1; // a bound of a minute, or of 1.3 s (over two timeouts)
        const qint64 bound = esc ? 0 : 1300;

        QElapsedTimer clock;
        clock.start();
        // Written by the key thread and read by this one. It holds the moment of the key press,
        // from which the reaction is measured.
        std::atomic<qint64> pressed{-1};
        // Esc is pressed while a query waits: it comes through the event queue, as a key does.
        std::thread key([&] {
            if (!esc)
                return;
            // Half a timeout puts the key press in the middle of the first unanswered query, the
            // worst moment for a quick reaction.
            std::this_thread::sleep_for(std::chrono::milliseconds(T / 2));
            pressed = clock.elapsed();
            // The queued call hands the change to the main thread, which makes it when it next
            // handles events. The flag is thus not touched from the other thread.
            QMetaObject::invokeMethod(
                qApp, [] { MarkingAborted = true; }, Qt::QueuedConnection);
        });
        l.WaitOnMotionComplete();
        const qint64 took = clock.elapsed();
        // Joined before the time is read, so that the press has been recorded and the thread does
        // not outlive the clock it uses.
        key.join();
        // One query's timeout, and as much to spare (more in a slower build).
        const qint64 spare = T + testtime::scaled(T);
        if (esc)
            EXPECT_LT(took - pressed, spare) << took;
        else
            EXPECT_LT(took, bound + spare);
        // Neither end may come too early: not before the key press, and not before the bound of
        // 1.3 s.
        EXPECT_GE(took, esc ? qint64(T / 2) : bound);
        MarkingAborted = false;
    }
}

#include "marking/engine/F_laser.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>

TEST(NoHardware, TellsTheOperatorAndEndsTheProgram) {
    EngineRig rig;
    // Set before the laser is made, because connecting is part of making it.
    rig.shared()->connectFails = true;
    QString shown;
    Hooks().ShowError = [&](const QString& text) { shown = text; };
    TLaser& l = rig.make();
    EXPECT_FALSE(l.HardwareFound);
    EXPECT_EQ(shown, "No hardware detected! please make sure the power is on and restart Orvendal.");
    EXPECT_TRUE(ApplicationTerminated);
    // With no controller found these calls must do nothing: no command is recorded and the laser
    // does not count as initialized.
    l.Initialize();
    l.MoveTo(1, 2, 3);
    EXPECT_TRUE(rig.sent().isEmpty());
    EXPECT_FALSE(l.Initialized);
}

TEST(LaserConsole, CommandLineEchoAndGauge) {
    EnsureApp();
    EngineRig rig;
    auto shared = rig.shared();
    // The form makes its own laser and not through the rig, so the factory gives it a connection
    // that records into the same list and uses the same replies.
    TZRC::MovraFactory = [shared] { return std::make_unique<RecordingMovra>(shared); };
    rig.replies([](const QString& c) {
        return QString(c == "MG _BGX" ? "1.0000" : c == "LM?" ? "400" : "");
    });
    {
        TfrmLaser form;
        form.ConnectController();
        ASSERT_EQ(frmLaser, &form);
        ASSERT_NE(Laser, nullptr);
        // On top, system menu only.
        const Qt::WindowFlags flags = form.windowFlags();
        EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
        EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
        EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
        form.EditCmd->setText("mg _bgx");
        form.EditCmdReturn();
        // The command was typed in small letters, yet the reply function, which knows only "MG
        // _BGX", recognised it: it had been put in capitals before sending.
        EXPECT_EQ(form.MemoReply->toPlainText(), "1.0000");
        EXPECT_TRUE(form.EditCmd->text().isEmpty());

        form.CheckBoxShowZRCCommands->click();
        EXPECT_TRUE(Laser->ShowZRCCmd);
        Laser->ZRCCmd("MG _BGX");
        Laser->IsMoving(); // queries are not echoed
        // With the box ticked, a command sent by the program appears with its reply. The flag
        // queries of IsMoving leave no trace, or they would flood the window during a wait.
        EXPECT_EQ(form.MemoReply->toPlainText(), "1.0000\nMG _BGX\n1.0000");

        rig.replies([](const QString& c) { return QString(c == "LM?" ? "400" : "0"); });
        Laser->StartLIXYMode();
        // With a buffering of 1 the motion starts at the second vertex, so the third one already
        // meets a running sequence and updates the gauge.
        ContourBuffering = 1;
        Laser->AddLIXYVertex(0.001, 0, 0.1);
        Laser->AddLIXYVertex(0.002, 0, 0.1); // starts the motion
        Laser->AddLIXYVertex(0.003, 0, 0.1); // running: asks "LM?" and shows the queue
        // "LM?" reports the free places, 400 of 512, so the gauge shows the 112 in use.
        EXPECT_EQ(form.GaugeLI->value(), 112);
    }
    // The laser made by the form is still there after the form has gone, so it is deleted here,
    // and its destruction must also clear the global pointer.
    delete Laser;
    EXPECT_EQ(Laser, nullptr);
}
