// One-dimensional motion of an axis as a chain of constant-acceleration phases, so that the
// position at any simulated time is computed exactly instead of being integrated.
#pragma once

#include <vector>

namespace movrasim {

struct ProfilePhase {
    double duration = 0; // seconds
    double accel = 0;    // counts/s², signed
};

class MotionProfile {
public:
    // At rest at p.
    static MotionProfile rest(double t0, double p);
    // Trapezoidal move from (p, v) to target, reversing first when v points away or is too fast to stop.
    static MotionProfile move(double t0, double p, double v, double target, double speed, double accel,
                              double decel);
    // Change to jog speed (signed) from (p, v) and keep it.
    static MotionProfile jog(double t0, double p, double v, double speed, double accel, double decel);
    // Decelerate from (p, v) to a stop.
    static MotionProfile stop(double t0, double p, double v, double decel);

    double position(double t) const;
    double velocity(double t) const;
    double acceleration(double t) const;
    // Time at which the motion is over; a jog never ends.
    double endTime() const;
    bool endless() const { return endless_; }
    bool finished(double t) const { return !endless_ && t >= endTime(); }
    double finalPosition() const { return final_; }
    // Shift every position of the profile (redefining the axis position during motion).
    void shift(double delta);
    const std::vector<ProfilePhase>& phases() const { return phases_; }

private:
    void add(double duration, double accel);
    void appendMove(double& p, double& v, double target, double speed, double accel, double decel);

    double t0_ = 0, p0_ = 0, v0_ = 0;
    std::vector<ProfilePhase> phases_;
    bool endless_ = false;
    double final_ = 0;
};

} // namespace movrasim
