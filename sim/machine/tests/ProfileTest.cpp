/*
 * Checks the motion profiles against closed-form kinematics: moves from rest, a retarget in
 * mid-motion, a jog through a reversal and a stop. Each profile is built once with its start time,
 * position and velocity, then queried at chosen times, so no clock or machine is involved.
 */
#include "sim/machine/MotionProfile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using movrasim::MotionProfile;

namespace {

struct MoveCase {
    const char* name;
    double start, target, speed, accel, decel;
    double endTime;
    double t, positionAtT;
};

// Trapezoids and triangles from rest, checked at the end time and one instant inside.
TEST(MachineMotionProfile, MovesFromRestFollowTheirProfile) {
    const MoveCase cases[] = {
        {"trapezoid", 0, 1000, 1000, 10000, 10000, 1.1, 0.05, 12.5},
        {"trapezoid cruise", 0, 1000, 1000, 10000, 10000, 1.1, 0.6, 550},
        {"slow decel", 0, 1000, 1000, 10000, 5000, 1.15, 1.1, 1000 - 0.5 * 5000 * 0.05 * 0.05},
        {"triangle", 0, 100, 1000, 10000, 10000, 0.2, 0.1, 50},
        {"backwards", 500, -500, 1000, 10000, 10000, 1.1, 0.05, 487.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = MotionProfile::move(0, c.start, 0, c.target, c.speed, c.accel, c.decel);
        EXPECT_NEAR(p.endTime(), c.endTime, 1e-9);
        EXPECT_NEAR(p.position(c.t), c.positionAtT, 1e-6);
        EXPECT_FALSE(p.finished(c.endTime - 1e-6));
        EXPECT_TRUE(p.finished(c.endTime));
        // Compared exactly: past its end a profile must hold the target itself, without rounding
        // left over from the ramps.
        EXPECT_EQ(p.position(c.endTime + 5), c.target);
        EXPECT_EQ(p.velocity(c.endTime + 5), 0);
    }
}

// A new target behind a moving axis: it brakes, comes back and ends exactly on the target.
TEST(MachineMotionProfile, RetargetWhileMovingBrakesAndReturns) {
    const auto p = MotionProfile::move(0, 0, 1000, 10, 1000, 10000, 10000);
    EXPECT_NEAR(p.position(0.1), 50, 1e-9); // stopped 50 counts further on
    EXPECT_NEAR(p.velocity(0.1), 0, 1e-9);
    EXPECT_DOUBLE_EQ(p.position(p.endTime()), 10);
    double lowest = 1e9, highest = -1e9;
    for (double t = 0; t <= p.endTime(); t += 0.001) {
        lowest = std::min(lowest, p.position(t));
        highest = std::max(highest, p.position(t));
    }
    EXPECT_GE(lowest, 0 - 1e-9);
    EXPECT_LE(highest, 50 + 1e-9);
}

TEST(MachineMotionProfile, JogReversesAndStopDecelerates) {
    // Braking from 1000 at 5000 takes 0.2 s and 100 counts; reaching -1000 at 10000 takes 0.1 s
    // and gives back 50.
    const auto jog = MotionProfile::jog(0, 0, 1000, -1000, 10000, 5000);
    EXPECT_TRUE(jog.endless());
    EXPECT_EQ(jog.endTime(), std::numeric_limits<double>::infinity());
    EXPECT_NEAR(jog.velocity(0.2), 0, 1e-9);     // braked at the deceleration
    EXPECT_NEAR(jog.velocity(0.3), -1000, 1e-9); // then accelerated the other way
    EXPECT_NEAR(jog.position(0.3), 100 - 50, 1e-9);
    EXPECT_NEAR(jog.position(1.3), 50 - 1000, 1e-9);

    // Starts at time 2, so the end is absolute: 2 + 2000/20000. Moving backwards, it covers
    // 2000²/(2·20000) = 100 counts, from 300 down to 200.
    const auto stop = MotionProfile::stop(2, 300, -2000, 20000);
    EXPECT_NEAR(stop.endTime(), 2.1, 1e-12);
    EXPECT_NEAR(stop.finalPosition(), 200, 1e-9);
}

} // namespace
