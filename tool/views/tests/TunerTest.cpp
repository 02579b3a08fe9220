// The Tuner against the controller simulator and its servo plant: what it builds from the
// controller's answers, the gains and programs it sends, the read-back poll and its errors.
#include "tool/views/tests/support/ViewSim.h"

#include "platform/FileName.h"
#include "tool/views/Tuner.h"
#include "tool/views/Watch.h"
#include "tool/views/WatchAll.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using movrasim::SimBehaviour;
using Strings = std::vector<std::string>;

template <typename T> T* child(QWidget* w, const char* name) {
    return w->findChild<T*>(name);
}

// Program lines as the controller holds them, blanks at either end left out.
QStringList trimmedLines(const QString& program) {
    QStringList out;
    for (const QString& line : program.split('\r', Qt::SkipEmptyParts))
        out << line.trimmed();
    return out;
}

QStringList storedProgram(const ViewSim& controller) {
    QStringList out;
    for (const std::string& line : controller.sim.programLines())
        out << QString::fromStdString(line).trimmed();
    return out;
}

// The commands the Tuner sent: what the library exchanges on its own to download a program (between
// "TR0" and "XQ") becomes "<download>", its error queries ("TC1") are left out.
Strings sentByTuner(const Strings& commands) {
    Strings out;
    bool downloading = false;
    for (const auto& c : commands) {
        if (c == "TC1")
            continue;
        if (downloading && c != "XQ")
            continue;
        downloading = c == "TR0";
        out.push_back(c);
        if (downloading)
            out.push_back("<download>");
    }
    return out;
}

} // namespace

class TunerOnline : public ::testing::Test {
protected:
    void SetUp() override { controller.open(); }
    void build() {
        tuner = std::make_unique<Tuner>(openContext(), "");
        axis = child<QComboBox>(tuner.get(), "axisSelector");
        amplitude = child<QSpinBox>(tuner.get(), "stepAmplitude");
        time = child<QSpinBox>(tuner.get(), "stepTime");
        autotune = child<QPushButton>(tuner.get(), "autotuneButton");
        kd = child<QSlider>(tuner.get(), "kdSlider");
        kp = child<QSlider>(tuner.get(), "kpSlider");
        ki = child<QSlider>(tuner.get(), "kiSlider");
        controller.sim.clearLog();
    }
    // A user's slider move: the position changes before the value.
    void move(QSlider* slider, int position) { slider->setSliderPosition(position); }

    ViewSim controller;
    std::unique_ptr<Tuner> tuner;
    QComboBox* axis = nullptr;
    QSpinBox *amplitude = nullptr, *time = nullptr;
    QPushButton* autotune = nullptr;
    QSlider *kd = nullptr, *kp = nullptr, *ki = nullptr;
};

TEST_F(TunerOnline, BuildsWhatTheControllerAnswers) {
    const struct {
        const char* name;
        Strings refused;
        int axes;
        bool step;
        int kiMax, kiPage;
    } cases[] = {
        {"all answered", {}, 4, true, 255, 5},
        {"axis count from the model text", {"MG_BV{Z10}"}, 4, true, 255, 5},
        {"no axis count at all", {"MG_BV{Z10}", "\x12\x16"}, 0, false, 0, 0},
        {"large integrator range", {"MG_NO"}, 4, true, 2047, 50},
        {"no step", {"MG_MOA"}, 4, false, 255, 5},
    };
    for (const auto& c : cases) {
        controller.sim.clearScripts();
        for (const auto& command : c.refused)
            controller.sim.script(command, SimBehaviour::error(1, "Unrecognized command"));
        build();
        if (c.axes == 0) {
            EXPECT_TRUE(tuner->children().isEmpty()) << c.name;
            continue;
        }
        ASSERT_NE(axis, nullptr) << c.name;
        EXPECT_EQ(axis->count(), c.axes) << c.name;
        EXPECT_EQ(axis->itemText(0), "A");
        EXPECT_EQ(axis->itemText(c.axes - 1), QString(QChar('A' + c.axes - 1)));
        EXPECT_EQ(amplitude != nullptr, c.step) << c.name;
        EXPECT_EQ(time != nullptr, c.step) << c.name;
        EXPECT_EQ(autotune != nullptr, c.step) << c.name;
        EXPECT_EQ(tuner->stepDisabled, !c.step);
        EXPECT_EQ(ki->maximum(), c.kiMax) << c.name;
        EXPECT_EQ(ki->pageStep(), c.kiPage) << c.name;
        EXPECT_EQ(kd->maximum(), 4095);
        EXPECT_EQ(kd->pageStep(), 100);
        EXPECT_EQ(kp->maximum(), 1023);
        EXPECT_EQ(kp->pageStep(), 25);
    }
}

TEST(TunerEightAxes, AxisCountFromTheModelText) {
    ViewSim eight("full36-8");
    eight.open();
    eight.sim.script("MG_BV{Z10}", SimBehaviour::error(1, "Unrecognized command"));
    Tuner tuner(openContext(), "");
    auto* selector = child<QComboBox>(&tuner, "axisSelector");
    ASSERT_NE(selector, nullptr);
    EXPECT_EQ(selector->count(), 8);
    EXPECT_EQ(selector->itemText(7), "H");
}

TEST_F(TunerOnline, FocusGoesToTheAxisSelector) {
    build();
    tuner->show();
    QApplication::setActiveWindow(tuner.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(tuner.get()));
    amplitude->setFocus();
    tuner->setFocus();
    EXPECT_EQ(QApplication::focusWidget(), axis);
}

TEST_F(TunerOnline, StepControlsAndLabelsStartAsSet) {
    build();
    EXPECT_EQ(amplitude->value(), 100);
    EXPECT_EQ(amplitude->maximum(), 2000000000);
    EXPECT_EQ(amplitude->suffix(), " counts");
    EXPECT_EQ(time->value(), 100);
    EXPECT_EQ(time->maximum(), 1000);
    EXPECT_EQ(time->suffix(), " ms");
    EXPECT_TRUE(autotune->isCheckable());
    EXPECT_FALSE(autotune->isChecked());
    // A value label follows its slider.
    auto* label = child<QLabel>(tuner.get(), "kpValue");
    EXPECT_EQ(label->text(), "0");
    kp->setValue(17);
    EXPECT_EQ(label->text(), "17");
}

TEST_F(TunerOnline, SliderActionWritesGainsAndStepsWhenItMay) {
    const struct {
        const char* name;
        int amplitude;
        std::vector<std::pair<std::string, SimBehaviour>> scripts;
        Strings direct; // commands sent before the move
        Strings sent;   // expected, downloads left out
        bool stepProgram;
    } cases[] = {
        {"step",
         100,
         {},
         {},
         {"KDA=5", "KPA=3", "KIA=2", "MG_XQ", "MG_BGA", "TR0", "<download>", "XQ"},
         true},
        {"amplitude 0", 0, {}, {}, {"KDA=5", "KPA=3", "KIA=2"}, false},
        {"program running",
         100,
         {{"MG_XQ", SimBehaviour::fixedReply(" 0.0000\r\n")}},
         {},
         {"KDA=5", "KPA=3", "KIA=2", "MG_XQ"},
         false},
        {"axis moving",
         100,
         {},
         {"SHA", "JGA=1000", "BGA"},
         {"KDA=5", "KPA=3", "KIA=2", "MG_XQ", "MG_BGA", "ST"},
         false},
    };
    for (const auto& c : cases) {
        controller.sim.clearScripts();
        for (const auto& [command, behaviour] : c.scripts)
            controller.sim.script(command, behaviour);
        for (const auto& command : c.direct)
            openController->command(command);
        build();
        amplitude->blockSignals(true);
        amplitude->setValue(c.amplitude);
        amplitude->blockSignals(false);
        kp->setValue(3);
        ki->setValue(2);
        kd->setValue(4);
        controller.sim.clearLog();
        kd->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        EXPECT_EQ(sentByTuner(controller.commands()), c.sent) << c.name;
        if (c.stepProgram) {
            EXPECT_EQ(storedProgram(controller), trimmedLines(Tuner::stepProgram("A", 100, 100))) << c.name;
        }
        openController->command("HX"); // the step program runs on the simulator
        openController->command("ST");
        openController->command("MOA");
    }
}

TEST_F(TunerOnline, StepFollowsAxisAmplitudeAndTime) {
    build();
    axis->setCurrentIndex(2);
    time->setValue(250); // a change of either box writes and steps like a slider
    EXPECT_EQ(sentByTuner(controller.commands()),
              Strings({"KDC=0", "KPC=0", "KIC=0", "MG_XQ", "MG_BGC", "TR0", "<download>", "XQ"}));
    EXPECT_EQ(storedProgram(controller),
              QStringList({"WT100", "JP#l,_MOC=0", "SHC", "#l", "JP#m,_RPC=0", "DPC=0", "#m", "JGC=0;BGC",
                           "IPC=100;WT250", "IPC=-100;WT250", "STC", "SPC=25000", "EN"}));

    controller.sim.clearLog();
    amplitude->setValue(0);
    EXPECT_EQ(controller.commands(), Strings({"KDC=0", "KPC=0", "KIC=0"}));
    controller.sim.clearLog();
    time->setValue(300);
    EXPECT_EQ(controller.commands(), Strings({"KDC=0", "KPC=0", "KIC=0"}));
}

TEST_F(TunerOnline, WithoutStepOnlyGainsAreWritten) {
    controller.sim.script("MG_MOA", SimBehaviour::error(1, "Unrecognized command"));
    build();
    move(kp, 40);
    EXPECT_EQ(controller.commands(), Strings({"KDA=0", "KPA=40", "KIA=0"}));
}

TEST_F(TunerOnline, PollReadsTheGainsBack) {
    openController->command("KPA=12.75");
    openController->command("KDA=64");
    openController->command("KIA=300");
    build();
    tuner->TimerSlot();
    EXPECT_EQ(kp->value(), 12);
    EXPECT_EQ(kd->value(), 64);
    EXPECT_EQ(ki->value(), 255); // clamped to the small range
    EXPECT_EQ(child<QLabel>(tuner.get(), "kdValue")->text(), "64");
    // Reading back writes nothing.
    EXPECT_EQ(controller.commands(), Strings({"KDA=?", "KPA=?", "KIA=?"}));
}

TEST_F(TunerOnline, PollRunsWhileShownAndAdaptsItsInterval) {
    build();
    EXPECT_FALSE(tuner->pollTimer()->isActive());
    EXPECT_EQ(tuner->pollTimer()->interval(), 100);
    tuner->show();
    EXPECT_TRUE(tuner->pollTimer()->isActive());
    // A tick that took 150 ms or more is followed by one at least 400 ms later.
    controller.sim.script("KDA=?", SimBehaviour::delayed(150));
    ASSERT_TRUE(waitUntil([&] { return tuner->pollTimer()->interval() >= 400; }));
    controller.sim.clearScripts();
    ASSERT_TRUE(waitUntil([&] { return tuner->pollTimer()->interval() < 400; }));
    EXPECT_TRUE(tuner->pollTimer()->isActive());
    tuner->hide();
    EXPECT_FALSE(tuner->pollTimer()->isActive());
}

TEST_F(TunerOnline, PollErrorStopsDisablesAndShowsTheConnection) {
    // The connection names a trail in a folder beyond Latin-1: the box shows its name as typed.
    QTemporaryDir folder;
    const QString trail = folder.filePath(QString::fromUtf8("Рабочая-ü.txt"));
    delete openController;
    openController = new Movra(simtest::simAddress(controller.ports) + " -d " + FileName::toNative(trail));
    build();
    tuner->show();
    MessageBoxCloser boxes;
    controller.sim.script("KPA=?", SimBehaviour::error(1, "Unrecognized command"));
    ASSERT_TRUE(waitUntil([&] { return !boxes.seen.isEmpty(); }));
    EXPECT_FALSE(tuner->isEnabled());
    EXPECT_TRUE(boxes.seen[0].startsWith("Tuner, " + FileName::fromLibraryText(openController->connection()) +
                                         "|2010 "))
        << boxes.seen[0].toStdString();
    EXPECT_TRUE(boxes.seen[0].section('|', 0, 0).contains("-d " + trail)) << boxes.seen[0].toStdString();
    EXPECT_FALSE(tuner->pollTimer()->isActive());

    controller.sim.clearScripts();
    tuner->hide();
    tuner->show();
    EXPECT_TRUE(tuner->isEnabled());
    EXPECT_TRUE(tuner->pollTimer()->isActive());
    controller.sim.clearLog();
    ASSERT_TRUE(waitUntil([&] { return controller.received("KIA=?"); }));
    EXPECT_EQ(boxes.seen.size(), 1);
}

// A poll that times out says so in the dock title, as the Watch and the Scope do; showing the Tuner
// again clears it.
TEST_F(TunerOnline, TimeoutReachesTheDockTitle) {
    build();
    QStringList titles;
    QObject::connect(tuner.get(), &Tuner::windowTitleUpdate, [&](const QString& t) { titles << t; });
    tuner->show();
    MessageBoxCloser boxes;
    openController->timeout_ms = 500;
    controller.sim.script("KPA=?", SimBehaviour::noReply());
    ASSERT_TRUE(waitUntil([&] { return !boxes.seen.isEmpty(); }, 10000));
    EXPECT_EQ(titles.value(titles.size() - 1), "Timeout Error");
    EXPECT_FALSE(tuner->isEnabled());
    tuner->hide();
    tuner->show();
    EXPECT_EQ(titles.value(titles.size() - 1), "");
}

// The step values a new Tuner takes over from the last one start no step.
TEST_F(TunerOnline, StepValuesCarryOverWithoutAStep) {
    build();
    ASSERT_TRUE(tuner->stepValues());
    EXPECT_EQ(tuner->stepValues()->amplitude, 100);
    tuner->setStepValues({2500, 40});
    EXPECT_EQ(amplitude->value(), 2500);
    EXPECT_EQ(time->value(), 40);
    EXPECT_EQ(tuner->stepValues()->time, 40);
    EXPECT_TRUE(controller.commands().empty());
}

TEST_F(TunerOnline, WriteErrorShowsTheBoxAndSkipsTheRest) {
    build();
    // Only the write fails: the poll's "KPA=?" (due whenever a tick comes, sooner on a busy machine
    // than the test's next step) is answered.
    controller.sim.script("KPA=0", SimBehaviour::error(1, "Unrecognized command"));
    MessageBoxCloser boxes;
    move(kd, 9);
    EXPECT_EQ(sentByTuner(controller.commands()), Strings({"KDA=9", "KPA=0"}));
    ASSERT_EQ(boxes.seen.size(), 1);
    EXPECT_TRUE(boxes.seen[0].startsWith("Tuner, "));
    EXPECT_TRUE(tuner->isEnabled());
    tuner->show();
    move(kd, 10);
    EXPECT_TRUE(tuner->pollTimer()->isActive()); // a write error leaves the poll running
}

TEST_F(TunerOnline, AutotuneRunsItsProgramAndEndsWithThePoll) {
    openController->command("FLA=50"); // a forward limit short of the program's first 100 counts
    build();
    autotune->click();
    EXPECT_TRUE(autotune->isChecked());
    // the gains it starts from are kept, to be put back if the tuning does not finish
    EXPECT_EQ(sentByTuner(controller.commands()),
              Strings({"KDA=?", "KPA=?", "KIA=?", "TR0", "<download>", "XQ"}));
    EXPECT_EQ(storedProgram(controller), trimmedLines(Tuner::autotuneProgram("A", true)));

    // No program runs any more (the axis never got there: an abort at #V2ERR): unchecked, the gains
    // from before put back and read (REZZ is asked once more: the program might have finished between
    // the questions), and a box says why, from the count of torque readings the program left.
    ASSERT_TRUE(waitUntil([] { return openController->command("MG_XQ{Z10}") == "-1"; }));
    EXPECT_EQ(controller.sim.variable("REZZ"), 0);
    controller.sim.clearLog();
    {
        MessageBoxCloser boxes;
        tuner->TimerSlot();
        ASSERT_EQ(boxes.seen.size(), 1);
        EXPECT_TRUE(boxes.seen[0].contains("|Autotune of axis A is not kept: the axis did not move 100 "
                                           "counts within 1 s"))
            << boxes.seen[0].toStdString();
        EXPECT_TRUE(boxes.seen[0].contains("KD 64.0000, KP 6.0000, KI 0.0000"))
            << boxes.seen[0].toStdString();
    }
    EXPECT_FALSE(autotune->isChecked());
    EXPECT_EQ(controller.commands(),
              Strings({"KDA=?", "KPA=?", "KIA=?", "REZZ={Z10}", "MG_XQ{Z10}", "REZZ={Z10}", "I=?",
                       "KDA=64.0000", "KPA=6.0000", "KIA=0.0000", "KDA=?", "KPA=?", "KIA=?"}));

    // Finished: the gains now shown are written once more and a step follows.
    autotune->click();
    openController->command("AB"); // the program and its motion stop where they are
    openController->command("FLA=2147483647");
    openController->command("KDA=64");
    openController->command("KPA=20");
    openController->command("A=10000000");
    openController->command("CF=535");
    openController->command("REZZ=1");
    controller.sim.script("MG_XQ{Z10}", SimBehaviour::fixedReply("0\r\n"));
    controller.sim.clearLog();
    tuner->TimerSlot();
    EXPECT_FALSE(autotune->isChecked());
    EXPECT_EQ(sentByTuner(controller.commands()),
              Strings({"KDA=?", "KPA=?", "KIA=?",  "REZZ={Z10}", "A=?",        "CF=?",   "KDA=?",
                       "KPA=?", "KIA=?", "KDA=?",  "KPA=?",      "KIA=?",      "KDA=64", "KPA=20",
                       "KIA=0", "MG_XQ", "MG_BGA", "TR0",        "<download>", "XQ",     "MG_XQ{Z10}"}));
}

TEST_F(TunerOnline, AutotuneClickWhileTuningDownloadsAnEmptyProgram) {
    controller.sim.script("MG_NO", SimBehaviour::error(1, "Unrecognized command"));
    build();
    autotune->click();
    const QStringList program = storedProgram(controller);
    EXPECT_TRUE(program.contains("PF   = 1"));
    EXPECT_TRUE(program.contains("JP#E, K3 > 2047.8"));
    EXPECT_EQ(program, trimmedLines(Tuner::autotuneProgram("A", false)));

    controller.sim.clearLog();
    autotune->click();
    EXPECT_FALSE(autotune->isChecked());
    EXPECT_TRUE(controller.sim.programLines().empty());
    EXPECT_FALSE(controller.received("XQ"));
}

// "1000" typed over "100" steps once, by 1000 counts, when Return commits it; no step of 1 count.
TEST_F(TunerOnline, TypedAmplitudeActsOnceWhenCommitted) {
    build();
    amplitude->setFocus();
    amplitude->selectAll();
    QTest::keyClicks(amplitude, "1000");
    QTest::keyClick(amplitude, Qt::Key_Return);
    int big = 0, small = 0;
    for (const std::string& c : controller.commands()) {
        big += c.find("IPA=1000;") != std::string::npos;
        small += c.find("IPA=1;") != std::string::npos;
    }
    EXPECT_EQ(big, 1);
    EXPECT_EQ(small, 0);
}

// An aborted autotune leaves the gains it started from, not half-tuned ones.
TEST_F(TunerOnline, AutotuneAbortPutsThePreviousGainsBack) {
    openController->command("KDA=7");
    openController->command("KPA=3.5");
    openController->command("KIA=1");
    build();
    autotune->click();
    ASSERT_TRUE(waitUntil([] { return openController->commandValue("KDA=?") != 7; }));
    autotune->click();
    EXPECT_FALSE(autotune->isChecked());
    EXPECT_EQ(openController->commandValue("KDA=?"), 7);
    EXPECT_EQ(openController->commandValue("KPA=?"), 3.5);
    EXPECT_EQ(openController->commandValue("KIA=?"), 1);
}

TEST_F(TunerOnline, AutotuneErrorKeepsTheButtonState) {
    build();
    controller.sim.script("TR0", SimBehaviour::error(1, "Unrecognized command"));
    MessageBoxCloser boxes;
    autotune->click();
    EXPECT_TRUE(autotune->isChecked());
    ASSERT_EQ(boxes.seen.size(), 1);
    EXPECT_FALSE(controller.received("XQ"));
}

TEST(TunerSmallProgramMemory, CompressionWarningStopsBeforeTheStart) {
    auto profile = movrasim::profileByName("full36");
    profile.lineLimit = 60; // the autotune program has to be squeezed to fit
    ViewSim controller(profile);
    controller.open();
    Tuner tuner(openContext(), "");
    controller.sim.clearLog();
    MessageBoxCloser boxes;
    child<QPushButton>(&tuner, "autotuneButton")->click();
    ASSERT_EQ(boxes.seen.size(), 1);
    EXPECT_TRUE(boxes.seen[0].contains("|8060 COMPRESSION WARNING.")) << boxes.seen[0].toStdString();
    EXPECT_FALSE(controller.sim.programLines().empty());
    EXPECT_FALSE(controller.received("XQ"));
}

TEST(TunerPrograms, LinesEndWithCarriageReturns) {
    const QString step = Tuner::stepProgram("B", 2500, 40);
    EXPECT_TRUE(step.endsWith("EN\r"));
    EXPECT_EQ(step.count('\r'), 13);
    EXPECT_TRUE(step.contains("\rIPB=2500;WT40\rIPB=-2500;WT40\r"));
    const QString tune = Tuner::autotuneProgram("B", true);
    EXPECT_EQ(tune.count('\r'), 95);
    EXPECT_TRUE(tune.startsWith("#A\r  REZZ = 0\r  F    = 0\r"));
    EXPECT_TRUE(tune.contains("\r      NE = _TEB=\r"));
    EXPECT_TRUE(tune.endsWith("\rEN\r#V2ERR\r  AB\r"));
}

// The gains the Tuner writes are the plant's: with none the axis does not follow a step, with the
// written ones it settles on the new position (as a Watch on the position error shows).
TEST_F(TunerOnline, GainsShapeTheStepResponseOfThePlant) {
    build();
    amplitude->setValue(0);
    Watch watch(openContext(), "");
    auto error = [&] {
        watch.all()->refresh(openController->record("QR"));
        for (int r = 0; r < watch.all()->rowCount(); ++r)
            if (watch.all()->item(r, 0)->text() == "_TEA")
                return watch.all()->item(r, 1)->text();
        return QString();
    };

    move(kd, 0); // all three gains 0
    openController->command("SHA");
    openController->command("IPA=100");
    openController->command("WT 300");
    EXPECT_EQ(error(), "100");

    move(kp, 6);
    move(kd, 64);
    EXPECT_TRUE(waitUntil([&] { return error() == "0"; }));
    tuner->TimerSlot();
    EXPECT_EQ(kp->value(), 6);
    EXPECT_EQ(kd->value(), 64);
}

TEST(TunerOffline, IsAnEmptyWidget) {
    ASSERT_EQ(openController, nullptr);
    Tuner tuner(openContext(), "");
    EXPECT_TRUE(tuner.children().size() <= 1); // at most its timer
    EXPECT_EQ(tuner.layout(), nullptr);
    tuner.show();
    tuner.TimerSlot();
    tuner.sliderMovedByUserSlot();
}

namespace {

// What the step program does to the axis, in the controller's time.
struct StepResponse {
    double rise = -1;      // seconds from the step until the motor has gone 90 % of it
    double afterUp = -1;   // motor position just before the step back
    double afterDown = -1; // motor position just before the program stops the axis
    bool ended = false;    // the program ran to its end
};

// Moves the machine's clock by hand by dt and waits until the simulator's core has served the
// samples up to there: while a program runs, the core holds the machine at each sample that falls due
// until it has run that sample's statements. A clock moved on meanwhile (the core's thread late on a
// busy host) would lump the samples it has not served, and the program would run past the instant
// the test means to read.
void advanceServed(movrasim::SimMachine& m, double dt) {
    const double target = m.simTime() + dt;
    m.advanceTime(dt);
    waitUntil([&] { return m.simTime() >= target - 1e-9; });
}

// A user's move of the KP slider with a step amplitude of 100 counts and a step time of 200 ms: the
// Tuner writes the gains and downloads and starts its step program, which the simulator runs on its
// servo plant. The machine's clock is moved by hand, so that the rise is measured in simulated time.
StepResponse stepThroughTheSlider(int kpGain) {
    ViewSim controller("full36", movrasim::MachineOptions{1.0, true});
    controller.open();
    Tuner tuner(openContext(), "");
    auto* amplitude = child<QSpinBox>(&tuner, "stepAmplitude");
    auto* time = child<QSpinBox>(&tuner, "stepTime");
    amplitude->blockSignals(true);
    time->blockSignals(true);
    amplitude->setValue(100);
    time->setValue(200);
    amplitude->blockSignals(false);
    time->blockSignals(false);
    child<QSlider>(&tuner, "kdSlider")->setValue(64);
    child<QSlider>(&tuner, "kpSlider")->setSliderPosition(kpGain);

    movrasim::SimMachine& m = *controller.machine;
    StepResponse r;
    // the program's first "WT100", then its statements up to the step, a servo sample each
    if (!waitUntil([&] {
            m.advanceTime(0.001);
            return openController->commandValue("MG_RPA") == 100;
        }))
        return r;
    const double start = m.simTime();
    while (m.simTime() - start < 0.19) {
        advanceServed(m, 0.00025);
        if (r.rise < 0 && m.motorPosition(0) >= 90)
            r.rise = m.simTime() - start;
    }
    r.afterUp = m.motorPosition(0);
    advanceServed(m, 0.02); // the step time is over: the step back
    if (!waitUntil([&] { return m.position(0) == 0; }))
        return r;
    for (int i = 0; i < 190; ++i)
        advanceServed(m, 0.001);
    r.afterDown = m.motorPosition(0);
    advanceServed(m, 0.05);
    r.ended = waitUntil([&] { return openController->command("MG_XQ{Z10}") == "-1"; });
    return r;
}

} // namespace

TEST(TunerStep, TheSliderActionsStepProgramMovesTheAxisAndAStifferGainRisesFaster) {
    const StepResponse soft = stepThroughTheSlider(4);
    const StepResponse stiff = stepThroughTheSlider(40);
    for (const StepResponse& r : {soft, stiff}) {
        EXPECT_GT(r.rise, 0);
        EXPECT_NEAR(r.afterUp, 100, 2);
        EXPECT_NEAR(r.afterDown, 0, 2);
        EXPECT_TRUE(r.ended);
    }
    EXPECT_LT(stiff.rise, soft.rise * 0.75) << "soft " << soft.rise << " s, stiff " << stiff.rise << " s";
}

// The autotune program as the Tuner sends it runs to its end on the simulated plant: REZZ becomes 1,
// the poll unchecks the button, and the gains the program chose are on the controller and within the
// program's own limits.
TEST(TunerAutotune, RunsToItsEndWithGainsInRange) {
    ViewSim controller("full36", movrasim::MachineOptions{4.0, false});
    controller.open();
    Tuner tuner(openContext(), "");
    auto* autotune = child<QPushButton>(&tuner, "autotuneButton");
    autotune->click();
    ASSERT_TRUE(autotune->isChecked());
    ASSERT_TRUE(waitUntil(
        [&] {
            tuner.TimerSlot();
            return !autotune->isChecked();
        },
        60000));
    EXPECT_EQ(controller.sim.variable("REZZ"), 1);
    const double k1 = controller.sim.variable("K1"), k2 = controller.sim.variable("K2"),
                 k3 = controller.sim.variable("K3");
    EXPECT_GT(k1, 0);
    EXPECT_LE(k1, 1023.8);
    EXPECT_GT(k2, 0);
    EXPECT_LE(k2, 4095.8);
    EXPECT_GT(k3, 0);
    EXPECT_LE(k3, 255);
    // the sliders were read back from the controller and written once more (a fraction below 1 as 1)
    EXPECT_EQ(child<QSlider>(&tuner, "kpSlider")->value(), std::max(1, int(k1)));
    EXPECT_EQ(child<QSlider>(&tuner, "kdSlider")->value(), std::max(1, int(k2)));
    EXPECT_EQ(child<QSlider>(&tuner, "kiSlider")->value(), std::max(1, int(k3)));
    EXPECT_EQ(openController->commandValue("KPA=?"), std::max(1, int(k1)));
}

// The program may finish its tuning between the poll's two questions (REZZ still 0, then no program
// running): the gains it leaves are still read back and written once more, as whole numbers.
TEST(TunerAutotune, EndBetweenThePollsQuestionsStillWritesTheGainsBack) {
    ViewSim controller("full36", movrasim::MachineOptions{4.0, false});
    controller.open();
    Tuner tuner(openContext(), "");
    openController->command("KPA=229.261");
    openController->command("KDA=1500.5");
    openController->command("KIA=12.75");
    openController->command("A=10000000"); // a plant gain and crossover the tuning keeps
    openController->command("CF=535");
    openController->command("REZZ=1");
    auto* autotune = child<QPushButton>(&tuner, "autotuneButton");
    {
        // as while the tuning program runs, without starting one
        const QSignalBlocker quiet(autotune);
        autotune->setChecked(true);
    }
    SimBehaviour stillRunning = SimBehaviour::fixedReply("0");
    stillRunning.times = 1;
    controller.sim.script("REZZ={Z10}", stillRunning);
    tuner.TimerSlot();
    EXPECT_FALSE(autotune->isChecked());
    EXPECT_EQ(child<QSlider>(&tuner, "kpSlider")->value(), 229);
    EXPECT_EQ(openController->commandValue("KPA=?"), 229);
    EXPECT_EQ(openController->commandValue("KDA=?"), 1500);
    EXPECT_EQ(openController->commandValue("KIA=?"), 12);
}

// A gain read back is cut toward zero as a slider holds it, but a fraction the controller holds is
// never shown (and written back) as zero.
TEST(TunerGains, ReadBackKeepsFractionsAboveZero) {
    const struct {
        const char* reply;
        int shown;
    } cases[] = {{"12.7500", 12}, {" 0.8100", 1}, {"0.0004", 1}, {"0", 0}, {"-0.3", -1}, {"255", 255}};
    for (const auto& c : cases)
        EXPECT_EQ(Tuner::gainValue(c.reply), c.shown) << c.reply;
}

// What an autotune leaves is kept only when it can hold the axis.
TEST(TunerGains, TuningFaults) {
    const struct {
        double a, cf, kd, kp, ki;
        const char* fault; // a word of the reason, empty when kept
    } cases[] = {
        {1e7, 534.9, 154, 20.6, 0.99, ""},
        {1e7, 534.9, 154, 20.6, 0.0, ""}, // no integrator still servos
        {-2.35e7, 0.0004, 0, 0, 0, "not positive"},
        {0, 534.9, 154, 20.6, 1, "not positive"},
        {1.08e7, 72, 20.9, 0.81, 0.005, "collapsed"},
        {1e7, 120, 100, 0.4, 0, "KP = 0.4"},
        {1e7, 120, 0.3, 5, 0, "KD = 0.3"},
    };
    for (const auto& c : cases) {
        const QString fault = Tuner::tuningFault(c.a, c.cf, c.kd, c.kp, c.ki);
        if (*c.fault == 0)
            EXPECT_TRUE(fault.isEmpty()) << fault.toStdString();
        else
            EXPECT_TRUE(fault.contains(c.fault)) << c.fault << ": " << fault.toStdString();
    }
}

// Why an autotune program that stopped half-way did: the count of torque readings it left, and the
// offset it found it needs once it has them all.
TEST(TunerGains, StopFaults) {
    const struct {
        double readings, offset;
        const char* fault;
    } cases[] = {
        {0, 0, "did not move 100 counts within 1 s"},
        {100, 12.5, "the offset it needed to move the axis, 12.5 V, exceeded the limit of 9.9 V"},
        {100, 9.5, "stopped before it finished"}, // the offset fits: halted from outside
        {40, 0, "stopped before it finished"},
        {-1, 0, "stopped before it finished"},
    };
    for (const auto& c : cases) {
        const QString fault = Tuner::stopFault(c.readings, c.offset);
        EXPECT_TRUE(fault.contains(c.fault)) << c.fault << ": " << fault.toStdString();
    }
}
