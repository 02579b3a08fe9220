// What the machine's source files share: its constants, its refusal codes and the state of one axis.
#pragma once

#include "SimMachine.h"

#include "ServoPlant.h"

#include <cmath>

namespace movrasim {

constexpr double kStep = 0.001; // simulated seconds per evaluation step while something moves
constexpr double kDefaultServoPeriod = samplePeriodSeconds(kDefaultSampleTime);
constexpr double kNoLimitLow = -2147483648.0;
constexpr double kNoLimitHigh = 2147483647.0;
constexpr int kMasterS = 9; // gearing master: the vector path
constexpr size_t kMaxVariables = 510;

// Error codes that "TC1" reports for this machine's refusals.
constexpr int kErrArgument = 51;
constexpr int kErrMotorOff = 53;
constexpr int kErrMoving = 54;
constexpr int kErrVectorMode = 55;
constexpr int kErrBufferFull = 56;
constexpr int kErrCam = 57;

inline double snap(double x) {
    const double r = std::round(x);
    return std::fabs(x - r) < 1e-6 ? r : x;
}

struct SimMachine::Axis {
    double sp = 25000, ac = 256000, dc = 256000, jg = 25000;
    double kp = 6, kd = 64, ki = 0, of = 0, tl = kMaxVolts;
    double mt = 1, ag = 0, lc = 0, ce = 0, cn = 0, gm = 0, em = 0;
    double bl = kNoLimitLow, fl = kNoLimitHigh;
    double pa = 0, pr = 0, gr = 0;
    int ga = -1;
    Mode mode = Mode::Position;
    bool servo = true;
    bool moving = false;
    bool homing = false;
    MotionProfile prof;
    double own = 0;  // own commanded position (profiles, vector segments, cam)
    double gear = 0; // what gearing added
    double homeSwitch = 0;
    double auxOffset = 0;
    double engageAt = 0;
    bool engagePending = false;
    ServoPlant plant;
    bool plantAtRest = true;
    uint8_t stopCode = 0;

    double ref() const { return own + gear; }
    bool servoType() const { return std::fabs(mt) < 2; }
    ServoGains gains() const { return {kp, kd, ki, of, tl}; }
};

} // namespace movrasim
