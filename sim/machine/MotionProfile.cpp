/*
 * Describes motion as a start time, position and velocity plus a list of constant-acceleration
 * phases, and answers queries in closed form. The moving builders clamp rates to a usable minimum
 * and queue phases through add; position and velocity walk that list, carrying the state from one
 * phase to the next. After the last phase a jog goes on at its speed, while other profiles hold
 * final_.
 */
#include "MotionProfile.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace movrasim {

namespace {
double sgn(double x) {
    return x > 0 ? 1.0 : (x < 0 ? -1.0 : 0.0);
}
// Guards against a speed or rate of 0 that would make a move last forever.
double atLeastOne(double x) {
    return std::max(std::fabs(x), 1.0);
}
} // namespace

// Drops empty phases, so callers can add a phase whose length works out to 0.
void MotionProfile::add(double duration, double accel) {
    if (duration > 0)
        phases_.push_back({duration, accel});
}

MotionProfile MotionProfile::rest(double t0, double p) {
    MotionProfile m;
    m.t0_ = t0;
    m.p0_ = p;
    m.final_ = p;
    return m;
}

void MotionProfile::appendMove(double& p, double& v, double target, double speed, double a, double d) {
    speed = atLeastOne(speed);
    a = atLeastOne(a);
    d = atLeastOne(d);
    double dist = target - p;
    if (v != 0) {
        const double stopDist = v * v / (2 * d);
        const bool sameDir = dist != 0 && sgn(dist) == sgn(v);
        // Stops first when heading away or unable to stop in time: from 0 at speed 100 with d =
        // 100 the stop takes 50, so a target of 30 means stopping at 50 and returning 20. The tiny
        // tolerance keeps rounding from forcing this when the distances match.
        if (!sameDir || stopDist > std::fabs(dist) * (1 + 1e-12)) {
            const double dur = std::fabs(v) / d;
            add(dur, -sgn(v) * d);
            p += v * dur / 2;
            v = 0;
            dist = target - p;
        }
    }
    if (dist == 0)
        return;
    const double dir = sgn(dist);
    double D = std::fabs(dist);
    double v0 = std::fabs(v);
    // Already too fast: slow to speed, cruise, then stop. The check above leaves room for this,
    // and max absorbs rounding.
    if (v0 > speed) {
        const double dur = (v0 - speed) / d;
        add(dur, -dir * d);
        D -= (v0 * v0 - speed * speed) / (2 * d);
        v0 = speed;
        const double dd = speed * speed / (2 * d);
        add(std::max(0.0, D - dd) / speed, 0);
        add(speed / d, -dir * d);
    } else {
        const double da = (speed * speed - v0 * v0) / (2 * a);
        const double dd = speed * speed / (2 * d);
        if (da + dd <= D) {
            add((speed - v0) / a, dir * a);
            add((D - da - dd) / speed, 0);
            add(speed / d, -dir * d);
        } else {
            // Too short to reach speed, so ramp to a peak where both ramps add up to D. With v0 =
            // 0, a = d = 100 and D = 100 the peak is 100, one second each way.
            const double vp = std::max(v0, std::sqrt((2 * a * d * D + d * v0 * v0) / (a + d)));
            add((vp - v0) / a, dir * a);
            add(vp / d, -dir * d);
        }
    }
    p = target;
    v = 0;
}

MotionProfile MotionProfile::move(double t0, double p, double v, double target, double speed, double accel,
                                  double decel) {
    MotionProfile m;
    m.t0_ = t0;
    m.p0_ = p;
    m.v0_ = v;
    m.appendMove(p, v, target, speed, accel, decel);
    m.final_ = target;
    return m;
}

MotionProfile MotionProfile::jog(double t0, double p, double v, double speed, double accel, double decel) {
    MotionProfile m;
    m.t0_ = t0;
    m.p0_ = p;
    m.v0_ = v;
    m.endless_ = true;
    const double a = atLeastOne(accel), d = atLeastOne(decel);
    // A reversal goes through zero: decelerate at d, then accelerate at a.
    if (v != 0 && speed != 0 && sgn(v) != sgn(speed)) {
        m.add(std::fabs(v) / d, -sgn(v) * d);
        v = 0;
    }
    if (std::fabs(speed) >= std::fabs(v))
        m.add((std::fabs(speed) - std::fabs(v)) / a, sgn(speed) * a);
    else
        m.add((std::fabs(v) - std::fabs(speed)) / d, -sgn(v) * d);
    return m;
}

MotionProfile MotionProfile::stop(double t0, double p, double v, double decel) {
    MotionProfile m;
    m.t0_ = t0;
    m.p0_ = p;
    m.v0_ = v;
    const double d = atLeastOne(decel);
    const double dur = std::fabs(v) / d;
    m.add(dur, -sgn(v) * d);
    m.final_ = p + v * dur / 2;
    return m;
}

double MotionProfile::endTime() const {
    if (endless_)
        return std::numeric_limits<double>::infinity();
    double t = t0_;
    for (const auto& ph : phases_)
        t += ph.duration;
    return t;
}

double MotionProfile::position(double t) const {
    double dt = t - t0_;
    if (dt <= 0)
        return p0_;
    double p = p0_, v = v0_;
    for (const auto& ph : phases_) {
        // Here dt counts from this phase's start, and p and v are the state there.
        if (dt <= ph.duration)
            return p + v * dt + 0.5 * ph.accel * dt * dt;
        p += v * ph.duration + 0.5 * ph.accel * ph.duration * ph.duration;
        v += ph.accel * ph.duration;
        dt -= ph.duration;
    }
    if (endless_)
        return p + v * dt;
    return final_; // exact end, free of rounding along the phases
}

double MotionProfile::velocity(double t) const {
    double dt = t - t0_;
    if (dt <= 0)
        return v0_;
    double v = v0_;
    for (const auto& ph : phases_) {
        if (dt <= ph.duration)
            return v + ph.accel * dt;
        v += ph.accel * ph.duration;
        dt -= ph.duration;
    }
    return endless_ ? v : 0.0;
}

double MotionProfile::acceleration(double t) const {
    double dt = t - t0_;
    for (const auto& ph : phases_) {
        if (dt < ph.duration)
            return ph.accel;
        dt -= ph.duration;
    }
    return 0.0;
}

void MotionProfile::shift(double delta) {
    // Phases hold only durations and accelerations, so moving both end positions is enough;
    // velocity and timing stay unchanged.
    p0_ += delta;
    final_ += delta;
}

} // namespace movrasim
