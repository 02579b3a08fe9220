#include "VectorPath.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace movrasim {

void VectorPath::clear() {
    segments_.clear();
    endLimit_.clear();
    s_ = 0;
    v_ = 0;
    running_ = stopping_ = starved_ = ended_ = false;
    accepted_ = done_ = 0;
}

bool VectorPath::add(const Segment& segment) {
    if (static_cast<int>(segments_.size()) >= kSlots)
        return false;
    segments_.push_back(segment);
    ++accepted_;
    plan();
    return true;
}

void VectorPath::begin() {
    running_ = true;
    stopping_ = false;
    starved_ = false;
    v_ = 0;
}

void VectorPath::stop() {
    if (!running_)
        return;
    if (v_ <= 0)
        abort(); // nothing to brake
    else
        stopping_ = true;
}

void VectorPath::abort() {
    segments_.clear();
    endLimit_.clear();
    s_ = 0;
    v_ = 0;
    running_ = stopping_ = starved_ = false;
}

// Backward pass: the path must be able to stop at the end of the last known segment, and no
// segment may be left faster than its end speed or entered faster than the next one allows.
void VectorPath::plan() {
    const size_t n = segments_.size();
    endLimit_.assign(n, 0.0);
    double next = 0; // speed allowed at the start of the segment after i
    const double d = std::max(decel, 1.0);
    for (size_t k = n; k-- > 0;) {
        const Segment& sg = segments_[k];
        double lim = next;
        if (sg.endSpeed >= 0)
            lim = std::min(lim, sg.endSpeed);
        endLimit_[k] = lim;
        next = std::min(std::max(sg.speed, 1.0), std::sqrt(lim * lim + 2 * d * sg.length));
    }
}

void VectorPath::finishFront() {
    segments_.pop_front();
    endLimit_.pop_front();
    s_ = 0;
    ++done_;
}

double VectorPath::advance(double dt, std::array<double, kAxes>& axisDelta) {
    double travelled = 0;
    if (!running_)
        return 0;
    const double a = std::max(accel, 1.0), d = std::max(decel, 1.0);
    double h = dt;
    auto move = [&](const Segment& sg, double ds) {
        if (sg.length > 0)
            for (int i = 0; i < kAxes; ++i)
                axisDelta[i] += sg.delta[i] * ds / sg.length;
        travelled += ds;
        pathPos_ += ds;
    };
    while (h > 1e-12) {
        if (stopping_ && v_ <= 0) {
            abort(); // a stopped sequence is over; what was left in the buffer is dropped
            return travelled;
        }
        if (segments_.empty()) {
            if (ended_ || stopping_) {
                running_ = stopping_ = starved_ = false;
            } else if (!starved_) {
                starved_ = true;
                ++underruns_;
            }
            v_ = 0;
            return travelled;
        }
        starved_ = false;
        const Segment& sg = segments_.front();
        const double r = sg.length - s_;
        if (r <= 1e-9) {
            move(sg, std::max(r, 0.0));
            finishFront();
            continue;
        }
        double vnew;
        if (stopping_) {
            vnew = std::max(0.0, v_ - d * h);
        } else {
            // the limit where this step ends, so that braking never starts late
            const double ahead = std::max(0.0, r - v_ * h);
            const double target = std::min(std::max(sg.speed, 1.0),
                                           std::sqrt(endLimit_.front() * endLimit_.front() + 2 * d * ahead));
            vnew = v_ < target ? std::min(target, v_ + a * h) : target;
        }
        const double avg = (v_ + vnew) / 2;
        const double ds = avg * h;
        if (ds >= r && avg > 0) {
            const double used = std::min(h, r / avg);
            move(sg, r);
            v_ = v_ + (vnew - v_) * used / h;
            finishFront();
            h -= used;
        } else {
            move(sg, ds);
            s_ += ds;
            v_ = vnew;
            h = 0;
        }
    }
    if (stopping_ && v_ <= 0)
        abort();
    return travelled;
}

} // namespace movrasim
