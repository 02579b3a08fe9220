#include "SimMachine.h"

#include "SimMachineAxis.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace movrasim {

// ---- motion ---------------------------------------------------------------------------------

bool SimMachine::anythingActive() const {
    for (const Axis& a : axes_)
        if (a.moving || !a.plantAtRest)
            return true;
    return path_.needsTime();
}

// Small steps where motion is integrated (vector path, servo plants, gearing, cam, W's steps);
// otherwise the profiles are exact at any instant and time may jump to the next profile end.
bool SimMachine::needsFineSteps() const {
    if (path_.needsTime() || cam_.enabled)
        return true;
    for (int i = 0; i < kAxisCount; ++i) {
        const Axis& a = axes_[i];
        if (!a.plantAtRest || (a.gr != 0 && a.ga >= 0))
            return true;
        if (a.moving && (i == kAxisW || (a.servoType() && a.servo && i != kAxisN)))
            return true;
    }
    return false;
}

void SimMachine::update() {
    const double target = hold_ >= 0 ? std::min(now(), hold_) : now();
    while (t_ < target) {
        if (!anythingActive()) {
            t_ = target;
            break;
        }
        // fine steps end on the servo samples, at whole multiples of the servo period; instants less
        // than a nanosecond apart are one (a clock moved by hand adds up rounding errors)
        constexpr double kSame = 1e-9;
        const double sample = std::floor((t_ + kSame) / servoPeriod_) + 1;
        const double nextSample = sample * servoPeriod_;
        double next = t_ + kStep >= nextSample - kSame ? nextSample : t_ + kStep;
        if (!needsFineSteps()) {
            next = target;
            for (const Axis& a : axes_)
                if (a.moving && a.prof.endTime() > t_)
                    next = std::min(next, a.prof.endTime());
        }
        const bool servoTick = next == nextSample && next <= target + kSame;
        if (servoTick)
            servoSample_ = static_cast<uint64_t>(sample);
        step(servoTick ? next : std::min(target, next), servoTick);
    }
    // profiles of no length (a stop from rest) end at once
    for (int i = 0; i < kAxisCount; ++i)
        if (axes_[i].moving && axes_[i].prof.finished(t_))
            finishAxisProfile(i, t_);
}

// An axis moves on its own profile or as part of the running vector motion.
bool SimMachine::axisMoving(int i) const {
    return axes_[i].moving || (i < VectorPath::kAxes && (vectorAxes_ & (1u << i)) && path_.running());
}

// A stepper's speed is its profile's; a servo's is what the plant's motor does.
double SimMachine::axisVelocity(const Axis& a) const {
    return a.moving && !a.servoType() ? a.prof.velocity(t_) : a.plant.motorVel;
}

double SimMachine::auxPosition(int i) const {
    return axes_[i].ref() + axes_[i].auxOffset;
}

void SimMachine::finishAxisProfile(int i, double t) {
    Axis& a = axes_[i];
    a.own = a.prof.finalPosition();
    a.moving = false;
    a.prof = MotionProfile::rest(t, a.own);
    if (a.stopCode == 0)
        a.stopCode = 1;
    if (a.homing) {
        a.homing = false;
        a.mode = Mode::Position;
        defineAxis(i, 0); // the home switch is the origin from now on
    }
}

double SimMachine::camValue(int slave, double master) const {
    const auto& tbl = cam_.table[slave];
    if (tbl.empty() || cam_.interval <= 0)
        return axes_[slave].own;
    double cycle = cam_.master >= 0 ? cam_.cycle[cam_.master] : 0;
    if (cycle <= 0)
        cycle = cam_.interval * static_cast<double>(tbl.size() - 1);
    const double phase = master - cam_.start;
    const double k = cycle > 0 ? std::floor(phase / cycle) : 0;
    const double ph = phase - k * cycle;
    const double pos = ph / cam_.interval;
    size_t idx = static_cast<size_t>(std::max(0.0, std::floor(pos)));
    double value;
    if (idx + 1 < tbl.size())
        value = tbl[idx] + (pos - static_cast<double>(idx)) * (tbl[idx + 1] - tbl[idx]);
    else
        value = tbl.back();
    return value + k * cam_.cycle[slave];
}

void SimMachine::step(double t, bool servoTick) {
    const double dt = t - t_;
    std::array<double, kAxisCount> before{};
    for (int i = 0; i < kAxisCount; ++i)
        before[i] = axes_[i].ref();
    const double masterAuxBefore = cam_.master >= 0 ? auxPosition(cam_.master) : 0;

    for (int i = 0; i < kAxisCount; ++i) {
        Axis& a = axes_[i];
        if (!a.moving)
            continue;
        if (a.prof.finished(t))
            finishAxisProfile(i, t);
        else
            a.own = a.prof.position(t);
    }

    std::array<double, VectorPath::kAxes> delta{};
    const double ds = path_.advance(dt, delta);
    for (int i = 0; i < VectorPath::kAxes; ++i)
        if (delta[i] != 0)
            axes_[i].own = snap(axes_[i].own + delta[i]); // segments end on whole counts

    std::array<double, kAxisCount> moved{};
    for (int i = 0; i < kAxisCount; ++i)
        moved[i] = axes_[i].ref() - before[i];
    for (Axis& a : axes_) {
        if (a.gr == 0 || a.ga < 0)
            continue;
        a.gear += a.gr * (a.ga == kMasterS ? ds : moved[a.ga]);
    }

    if (cam_.enabled && cam_.master >= 0) {
        const double m = auxPosition(cam_.master);
        for (int i = 0; i < kAxisCount; ++i) {
            Axis& a = axes_[i];
            if (a.engagePending && (masterAuxBefore - a.engageAt) * (m - a.engageAt) <= 0) {
                a.engagePending = false;
                cam_.engaged[i] = true;
            }
            if (cam_.engaged[i])
                a.own = camValue(i, m) - a.gear;
        }
    }

    // every count that W crosses is one step pulse; the gate (output 1) lets it reach the laser
    const double w = snap(axes_[kAxisW].ref());
    const int64_t steps =
        std::llabs(static_cast<int64_t>(std::floor(w)) - static_cast<int64_t>(std::floor(lastW_)));
    wSteps_ += steps;
    if (outputs_ & 1u)
        laserPulses_ += steps;
    lastW_ = w;

    for (int i = 0; i < kAxisCount; ++i) {
        Axis& a = axes_[i];
        const double refMoved = a.ref() - before[i];
        if (!a.servoType() || i == kAxisN) {
            a.plant.follow(a.ref(), a.moving ? a.prof.velocity(t)
                                             : (dt > 0 && dt <= kStep * 1.001 ? refMoved / dt : 0));
            a.plantAtRest = true;
            continue;
        }
        if (!a.servo) {
            a.own = a.plant.motor - a.gear; // the reference follows a free motor
            a.plantAtRest = true;
            continue;
        }
        if (refMoved != 0 || a.of != 0)
            a.plantAtRest = false;
        if (a.plantAtRest)
            continue;
        // the mechanics up to this instant under the command held since the last sample, then the
        // filter's sample when this instant is one
        a.plant.integrate(dt, options_.plant);
        if (servoTick) {
            a.plant.sample(a.ref(), a.gains(), options_.plant, servoSample_);
            if (refMoved == 0 && a.of == 0 && a.plant.settled(a.ref(), options_.plant)) {
                a.plant.rest(a.ref());
                a.plantAtRest = true;
            }
        }
    }
    t_ = t;
}

void SimMachine::defineAxis(int i, double pos) {
    Axis& a = axes_[i];
    const double delta = pos - a.ref();
    a.own += delta;
    a.plant.shift(delta);
    a.homeSwitch += delta;
    a.auxOffset -= delta; // the auxiliary position stays where it is
    a.pa += delta;
    if (a.moving)
        a.prof.shift(delta);
    if (i == kAxisW)
        lastW_ = snap(a.ref());
}

void SimMachine::startMove(int i, double target) {
    Axis& a = axes_[i];
    if (a.bl < a.fl)
        target = std::clamp(target, a.bl, a.fl);
    a.pa = target;
    if (target == a.own)
        return;
    a.prof = MotionProfile::move(t_, a.own, 0, target, a.sp, a.ac, a.dc);
    a.moving = true;
    a.stopCode = 0;
}

void SimMachine::increment(int i, double delta) {
    Axis& a = axes_[i];
    if (a.moving && a.mode == Mode::Jog) {
        // a step of the reference: what a step-response test of a servo loop wants
        a.own += delta;
        a.prof.shift(delta);
        a.plantAtRest = false;
        return;
    }
    if (a.moving) {
        double target = a.pa + delta;
        if (a.bl < a.fl)
            target = std::clamp(target, a.bl, a.fl);
        a.pa = target;
        a.prof = MotionProfile::move(t_, a.own, a.prof.velocity(t_), target, a.sp, a.ac, a.dc);
        return;
    }
    a.mode = Mode::Position;
    startMove(i, a.own + delta);
}

void SimMachine::stopAxis(int i, bool abort) {
    Axis& a = axes_[i];
    if (!a.moving)
        return;
    a.homing = false;
    if (abort) {
        a.moving = false;
        a.prof = MotionProfile::rest(t_, a.own);
        a.stopCode = 6;
        return;
    }
    a.prof = MotionProfile::stop(t_, a.own, a.prof.velocity(t_), a.dc);
    a.stopCode = 4;
}

SimResult SimMachine::begin(const std::vector<int>& axes, bool vector, SimReply& reply) {
    for (int i : axes) {
        const Axis& a = axes_[i];
        if (!a.servo)
            return error(reply, kErrMotorOff, "Begin not valid with motor off");
        if (axisMoving(i))
            return error(reply, kErrMoving, "Begin not valid while running");
    }
    if (vector && path_.running())
        return error(reply, kErrMoving, "Begin not valid while running");
    if (vector)
        for (int i = 0; i < VectorPath::kAxes; ++i)
            if ((vectorAxes_ & (1u << i)) && !axes_[i].servo)
                return error(reply, kErrMotorOff, "Begin not valid with motor off");
    for (int i : axes) {
        Axis& a = axes_[i];
        switch (a.mode) {
        case Mode::Position:
            startMove(i, a.pa);
            break;
        case Mode::Relative:
            startMove(i, a.own + a.pr);
            break;
        case Mode::Home:
            startMove(i, a.homeSwitch);
            a.homing = true;
            if (!a.moving)
                finishAxisProfile(i, t_);
            break;
        case Mode::Jog: {
            const bool limited = a.jg > 0 ? a.fl < kNoLimitHigh : a.bl > kNoLimitLow;
            if (limited) {
                const double sp = a.sp;
                a.sp = std::fabs(a.jg);
                startMove(i, a.jg > 0 ? a.fl : a.bl);
                a.sp = sp;
            } else if (a.jg != 0) {
                a.prof = MotionProfile::jog(t_, a.own, 0, a.jg, a.ac, a.dc);
                a.moving = true;
                a.stopCode = 0;
            } else {
                // a jog at speed 0 holds the axis in jog mode (increments then step it)
                a.prof = MotionProfile::jog(t_, a.own, 0, 0, a.ac, a.dc);
                a.moving = true;
                a.stopCode = 0;
            }
            break;
        }
        }
    }
    if (vector)
        path_.begin();
    return SimResult::Done;
}

} // namespace movrasim
