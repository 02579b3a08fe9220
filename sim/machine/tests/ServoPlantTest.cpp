#include "MachineFixture.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace movrasim::testing {
namespace {

class ServoPlant : public MachineTest {
protected:
    // The step the tuner's program makes: hold in jog mode at speed 0, then step the reference.
    void stepBy(int counts) {
        run("JGA=0;BGA");
        ok("IPA=" + std::to_string(counts));
    }
    double error() { return value("MG _TEA"); }
};

TEST_F(ServoPlant, GainsShapeTheStepResponse) {
    struct Case {
        const char* name;
        int kp, kd, ki;
        bool settles;
    } const cases[] = {
        {"moderate", 6, 64, 0, true},
        {"autotuned", 25, 188, 1, true},
        {"with integrator", 20, 200, 10, true},
        {"no gains", 0, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run("ST;DPA=0;SHA");
        run("KDA=" + std::to_string(c.kd) + ";KPA=" + std::to_string(c.kp) + ";KIA=" + std::to_string(c.ki));
        stepBy(100);
        EXPECT_EQ(error(), 100); // the reference jumps, the motor has not moved yet
        m.advanceTime(0.003);
        if (c.kp > 0) {
            EXPECT_NE(value("MG _TTA"), 0); // the loop drives the motor
        }
        m.advanceTime(1);
        if (c.settles) {
            EXPECT_LE(std::fabs(error()), 1);
            EXPECT_NEAR(m.motorPosition(kAxisX), 100, 1);
        } else {
            EXPECT_EQ(error(), 100);
        }
        EXPECT_EQ(ok("RPA"), " 100\r\n");
    }
}

// Gains beyond what the sampled loop can hold (the derivative alone moves the motor by more than its
// own speed from one sample to the next) do not settle: the command swings between the DAC's limits
// and the motor chatters about the target, until sane gains bring it back.
TEST_F(ServoPlant, GainsAboveTheStabilityLimitOscillate) {
    run("KDA=4095;KPA=1023;KIA=0");
    stepBy(100);
    m.advanceTime(0.5);
    int saturatedHigh = 0, saturatedLow = 0;
    double largest = 0;
    for (int i = 0; i < 100; ++i) {
        m.advanceTime(0.001);
        const double tt = value("MG _TTA");
        saturatedHigh += tt > 9.9;
        saturatedLow += tt < -9.9;
        largest = std::max(largest, std::fabs(error()));
    }
    EXPECT_GT(saturatedHigh, 20);
    EXPECT_GT(saturatedLow, 20);
    EXPECT_GT(largest, 10);
    run("KDA=64;KPA=6");
    m.advanceTime(1);
    EXPECT_LE(std::fabs(error()), 1);
}

// The filter runs once per servo period ("TM" / 1024 ms, passed on by the core) and holds its
// command in between.
TEST_F(ServoPlant, TheCommandIsHeldForAServoPeriod) {
    for (int tm : {1000, 2000}) {
        SCOPED_TRACE(tm);
        ok("TM" + std::to_string(tm));
        run("ST;DPA=0;SHA;KDA=64;KPA=6;KIA=0");
        m.advanceTime(0.1);
        const double period = samplePeriodSeconds(tm);
        const double t = m.simTime();
        m.advanceTime((std::floor(t / period + 1e-9) + 1) * period - t);
        stepBy(100);
        m.advanceTime(period); // the first sample that sees the step
        std::vector<double> commands;
        for (int i = 0; i < 8; ++i) {
            commands.push_back(value("MG _TTA"));
            m.advanceTime(period / 4);
        }
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(commands[size_t(i)], commands[size_t(i / 4 * 4)]) << i;
        EXPECT_NE(commands[0], commands[4]);
        // the step's first sample: KP·100 + KD·100 DAC counts
        EXPECT_NEAR(commands[0], (6 + 64) * 100 / 3276.8, 1e-3);
    }
    send("RS");
}

// A lightly damped resonance between the motor and its encoder near the crossover turns the gains
// that hold the stiff axis well into a loop that rings on and on.
TEST(PlantResonance, RingsWhereTheStiffAxisSettles) {
    for (double hz : {0.0, 100.0}) {
        SCOPED_TRACE(hz);
        MachineOptions options(1.0, true);
        options.plant.resonanceHz = hz;
        SimMachine m(options);
        SimReply r;
        for (const char* c : {"KDA=188", "KPA=25", "KIA=1", "JGA=0", "BGA", "IPA=100"})
            m.handle(c, r);
        m.advanceTime(0.5);
        double low = 1e9, high = -1e9;
        for (int i = 0; i < 50; ++i) {
            m.advanceTime(0.001);
            low = std::min(low, m.motorPosition(kAxisX));
            high = std::max(high, m.motorPosition(kAxisX));
        }
        if (hz == 0)
            EXPECT_LT(high - low, 0.1);
        else
            EXPECT_GT(high - low, 5);
    }
}

// The mechanics as "--plant" gives them: unknown keys, bad or negative numbers refuse the whole text.
TEST(PlantOptionsText, ParsesTheSwitchesValues) {
    const auto p = parsePlantOptions("noise=1.5,resonance=200,damping=0.03,friction=0.2,gain=2e6,seed=7");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->noise, 1.5);
    EXPECT_EQ(p->resonanceHz, 200);
    EXPECT_EQ(p->resonanceDamping, 0.03);
    EXPECT_EQ(p->friction, 0.2);
    EXPECT_EQ(p->gain, 2e6);
    EXPECT_EQ(p->seed, 7u);
    EXPECT_TRUE(parsePlantOptions("")); // the defaults
    for (const char* bad :
         {"noise", "noise=", "noise=x", "noise=-1", "gain=0", "mass=3", "noise=1,,", "noise=nan"})
        EXPECT_FALSE(parsePlantOptions(bad)) << bad;
}

// Coulomb friction holds the axis against a command below it and slows it above.
TEST(PlantFriction, HoldsBelowItsLevel) {
    MachineOptions options(1.0, true);
    options.plant.friction = 0.5;
    SimMachine m(options);
    SimReply r;
    for (const char* c : {"KPA=0", "KDA=0", "OFA=0.4"})
        m.handle(c, r);
    m.advanceTime(0.05);
    EXPECT_EQ(m.motorPosition(kAxisX), 0);
    m.handle("OFA=0.6", r); // 0.1 V left over: 1e6 counts/s², 1250 counts in 50 ms
    m.advanceTime(0.001);   // the next sample takes the new offset
    const double start = m.motorPosition(kAxisX);
    m.advanceTime(0.05);
    EXPECT_NEAR(m.motorPosition(kAxisX) - start, 0.5 * 1e6 * 0.05 * 0.05, 20);
}

TEST_F(ServoPlant, GainsReadBackAndMotorOffFollowsTheMotor) {
    run("KDA=12.75;KPA=3;KIA=0.5");
    EXPECT_EQ(ok("KDA=?"), " 12.7500\r\n");
    EXPECT_EQ(ok("KP ?"), " 3.0000\r\n");
    EXPECT_EQ(ok("MG _KIA"), " 0.5000\r\n");
    EXPECT_EQ(ok("MG_MOA"), " 0.0000\r\n");
    for (const char* bad : {"KPA=-1", "OFA=10.5", "TLA=-2"})
        EXPECT_EQ(send(bad), SimResult::Error) << bad;
    run("MOA;OFA=0.5");
    m.advanceTime(0.1);
    EXPECT_EQ(value("MG _MOA"), 1);
    EXPECT_EQ(m.motorPosition(kAxisX), 0); // no drive while off
    run("OFA=0;SHA;KPA=6;KDA=64;PRA=500;BGA");
    m.advanceTime(1);
    EXPECT_NEAR(m.motorPosition(kAxisX), 500, 1);
    run("MTA=-2");
    EXPECT_EQ(m.motorPosition(kAxisX), m.position(kAxisX)); // a stepper has no following error
}

} // namespace
} // namespace movrasim::testing
