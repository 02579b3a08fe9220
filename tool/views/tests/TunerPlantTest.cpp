// The autotune program as the Tuner sends it, on the simulated axis: the gains it chooses give the
// loop it designed for (crossover and overshoot, measured from a step read back through the
// library's records), and with encoder noise its vibration test fails and halves the crossover, as
// on a machine.
#include "tool/views/tests/support/ViewSim.h"

#include "tool/views/Tuner.h"

#include <QPushButton>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
// The servo sample of "TM 1000", in seconds.
constexpr double kTs = movrasim::samplePeriodSeconds(movrasim::kDefaultSampleTime);

// Runs the autotune program for axis A as the Tuner sends it until the program has ended, moving the
// machine's clock by hand a millisecond at a time with an exchange in between, so that the program's
// waits end on time whatever the load of the computer.
bool autotune(ViewSim& controller) {
    openController->command("TR0");
    openController->programDownload(Tuner::autotuneProgram("A", true).toStdString());
    openController->command("XQ");
    for (int ms = 0; ms < 60000; ++ms) {
        controller.machine->advanceTime(0.001);
        if (openController->command("MG_XQ{Z10}") == "-1")
            return controller.sim.variable("REZZ") == 1;
    }
    return false;
}

// A step of the reference of `amplitude` counts as the Tuner's step program makes it, read back one
// record per servo sample: the motor position and the error of samples 0 (the step) to `samples`.
struct StepCapture {
    std::vector<double> position, error;
};

StepCapture captureStep(movrasim::SimMachine& m, int amplitude, int samples) {
    const double t = m.simTime();
    m.advanceTime((std::floor(t / kTs) + 1) * kTs - t); // onto a servo sample
    openController->command("JGA=0;BGA");
    m.advanceTime(0.1);
    openController->command("IPA=" + std::to_string(amplitude));
    StepCapture c;
    for (int n = 0; n <= samples; ++n) {
        const DataRecord r = openController->record("QR");
        c.position.push_back(openController->sourceValue(r, "_TPA"));
        c.error.push_back(openController->sourceValue(r, "_TEA"));
        m.advanceTime(kTs);
    }
    return c;
}

// The open loop L = position / error at w rad/s, from the sampled step response: with both
// sequences differenced they die away, and their transforms at z = exp(j·w·Ts) have the ratio L.
// The filter's sample at the step's instant still saw no error: its error steps at sample 1.
std::complex<double> loopGain(const StepCapture& c, double w) {
    std::complex<double> y, e;
    for (size_t n = 1; n < c.position.size(); ++n) {
        const std::complex<double> z = std::polar(1.0, -w * kTs * double(n));
        y += (c.position[n] - c.position[n - 1]) * z;
        e += (c.error[n] - (n == 1 ? 0.0 : c.error[n - 1])) * z;
    }
    return y / e;
}

// The autotune as an engineer starts it from the Tuner, on a plant with the options given, the
// machine's clock moved by hand: the gains left on axis A and the boxes the Tuner showed.
struct TunerOutcome {
    double kd = 0, kp = 0, ki = 0;
    QStringList boxes;
};

TunerOutcome autotuneThroughTheTuner(const movrasim::PlantOptions& plant) {
    movrasim::MachineOptions options{1.0, true};
    options.plant = plant;
    ViewSim controller("full36", options);
    controller.open();
    openController->command("KDA=64");
    openController->command("KPA=6");
    openController->command("KIA=0.5");
    Tuner tuner(openContext(), "");
    MessageBoxCloser boxes;
    auto* button = tuner.findChild<QPushButton*>("autotuneButton");
    button->click();
    for (int ms = 0; ms < 60000; ms += 10) {
        controller.machine->advanceTime(0.01);
        if (openController->command("MG_XQ{Z10}") == "-1")
            break;
    }
    tuner.TimerSlot();
    EXPECT_FALSE(button->isChecked());
    TunerOutcome out;
    out.kd = openController->commandValue("KDA=?");
    out.kp = openController->commandValue("KPA=?");
    out.ki = openController->commandValue("KIA=?");
    out.boxes = boxes.seen;
    std::printf(
        "autotune through the Tuner (noise %.1f, resonance %.0f Hz): A %.6g, CF %.6g; left KD %g, KP %g, "
        "KI %g; %s\n",
        plant.noise, plant.resonanceHz, controller.sim.variable("A"), controller.sim.variable("CF"), out.kd,
        out.kp, out.ki, boxes.seen.isEmpty() ? "no box" : qPrintable(boxes.seen.join(" / ")));
    return out;
}

} // namespace

// An autotune whose gains are not kept puts back the ones it started from and says why in a box. On
// the resonant plant the starting gains ring, the plant is measured moving and its gain comes out
// negative; on the noisy one the vibration test fails at once and the crossover collapses (the KP it
// would leave is a fraction of a count). Friction the starting gains cannot overcome within a second
// aborts the program while it waits for the axis to move.
TEST(TunerOnThePlant, GainsThatCannotHoldTheAxisAreNotKept) {
    movrasim::PlantOptions noisy;
    noisy.noise = 1.5;
    movrasim::PlantOptions resonant = noisy;
    resonant.resonanceHz = 200;
    movrasim::PlantOptions stuck;
    stuck.friction = 8;
    const struct {
        movrasim::PlantOptions plant;
        const char* why;
    } cases[] = {
        // The resonant plant is noisy too: which of its two faults stops the tuning first depends on
        // where its ringing falls between servo samples.
        {resonant, "plant gain it measured|crossover collapsed"},
        {noisy, "crossover collapsed"},
        {stuck, "the axis did not move 100 counts within 1 s"},
    };
    for (const auto& c : cases) {
        const TunerOutcome out = autotuneThroughTheTuner(c.plant);
        ASSERT_EQ(out.boxes.size(), 1) << c.why;
        const std::string box = out.boxes[0].toStdString();
        EXPECT_TRUE(out.boxes[0].startsWith("Tuner, ")) << box;
        EXPECT_TRUE(out.boxes[0].contains("Autotune of axis A is not kept: ")) << box;
        EXPECT_TRUE(out.boxes[0].contains(QRegularExpression(c.why))) << box;
        EXPECT_TRUE(out.boxes[0].contains("KD 64.0000, KP 6.0000, KI 0.5000")) << box;
        EXPECT_EQ(out.kd, 64) << box;
        EXPECT_EQ(out.kp, 6) << box;
        EXPECT_EQ(out.ki, 0.5) << box; // a fraction the controller holds stays as it is
    }
}

// On the plain plant the tuning is kept, without a box, and no gain is cut to zero.
TEST(TunerOnThePlant, AGoodTuningIsKept) {
    const TunerOutcome out = autotuneThroughTheTuner({});
    EXPECT_TRUE(out.boxes.isEmpty()) << out.boxes.join("\n").toStdString();
    EXPECT_GE(out.kd, 1);
    EXPECT_GE(out.kp, 1);
    EXPECT_GE(out.ki, 1);
}

TEST(TunerOnThePlant, AutotunesTheCrossoverItDesigns) {
    ViewSim controller("full36", movrasim::MachineOptions{1.0, true});
    controller.open();
    ASSERT_TRUE(autotune(controller));
    const double cf = controller.sim.variable("CF");
    const double kp = openController->commandValue("KPA=?"), kd = openController->commandValue("KDA=?"),
                 ki = openController->commandValue("KIA=?");

    const StepCapture c = captureStep(*controller.machine, 100, 400);
    double crossover = 0;
    for (double w = 20; w < 3000 && crossover == 0; w *= 1.005)
        if (std::abs(loopGain(c, w)) < 1)
            crossover = w;
    const double margin = 180 + std::arg(loopGain(c, crossover)) * 180 / kPi;
    double peak = 0;
    for (double p : c.position)
        peak = std::max(peak, p - c.position[0]);
    const double overshoot = peak / 100 - 1;
    std::printf("autotune: CF %.1f, KP %.3f, KD %.3f, KI %.3f; measured crossover %.1f rad/s, phase "
                "margin %.1f deg, overshoot %.1f %%\n",
                cf, kp, kd, ki, crossover, margin, overshoot * 100);

    EXPECT_GT(cf, 100);
    EXPECT_NEAR(crossover, cf, 0.25 * cf);
    // a margin of 40° to 60° overshoots by some 15 % to 35 % (the integrator adds to it)
    EXPECT_GT(margin, 35);
    EXPECT_LT(margin, 65);
    EXPECT_GT(overshoot, 0.1);
    EXPECT_LT(overshoot, 0.45);
    EXPECT_NEAR(c.position.back() - c.position[0], 100, 1);
}

TEST(TunerOnThePlant, EncoderNoiseFailsTheVibrationTestAndHalvesTheCrossover) {
    movrasim::MachineOptions options{1.0, true};
    options.plant.noise = 1.5;
    options.plant.seed = 40;
    ViewSim controller("full36", options);
    controller.open();
    ASSERT_TRUE(autotune(controller));
    const double cf = controller.sim.variable("CF");
    std::printf("autotune with encoder noise: CF %.1f\n", cf);
    // without noise the tuning ends at 535 rad/s, after its phase lead limit; a failed vibration test
    // halves CF first, and the program ends one pass (× 1.2) later
    EXPECT_EQ(controller.sim.variable("F"), 1);
    EXPECT_LT(cf, 450);
}
