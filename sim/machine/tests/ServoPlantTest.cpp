#include "MachineFixture.h"

#include <cmath>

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
        {"stiff", 1023, 4095, 0, true},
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
