// The controller's vector motion: a buffer of straight segments that the axes in vector mode
// follow along one path at the planned speeds, looking ahead through the whole buffer so that the
// path always stops by the end of the last segment it knows of.
#pragma once

#include <array>
#include <deque>
#include <vector>

namespace movrasim {

class VectorPath {
public:
    static constexpr int kSlots = 512;
    static constexpr int kAxes = 8;

    struct Segment {
        std::array<double, kAxes> delta{}; // counts per axis
        double length = 0;                 // path length in counts
        double speed = 0;                  // counts/s along the path
        double endSpeed = -1;              // speed limit at its end; negative: none
    };

    void clear();                     // drop all segments and end marks
    bool add(const Segment& segment); // false when the buffer is full
    void end() { ended_ = true; }
    void begin();
    void stop();
    void abort();

    // Moves along the path for dt seconds; adds each axis's displacement to axisDelta and returns the
    // distance travelled along the path.
    double advance(double dt, std::array<double, kAxes>& axisDelta);

    bool running() const { return running_; }
    // Whether time changes anything: not while starved and waiting for segments or an end.
    bool needsTime() const { return running_ && !(segments_.empty() && starved_ && !ended_ && !stopping_); }
    bool starved() const { return starved_; }
    bool ended() const { return ended_; }
    int freeSlots() const { return kSlots - static_cast<int>(segments_.size()); }
    int accepted() const { return accepted_; }
    int done() const { return done_; }
    int underruns() const { return underruns_; }
    double pathSpeed() const { return v_; }
    double pathPosition() const { return pathPos_; }

    double speed = 25000, accel = 256000, decel = 256000;

private:
    void plan();
    void finishFront();

    std::deque<Segment> segments_;
    std::deque<double> endLimit_; // highest speed allowed at the end of each queued segment
    double s_ = 0;                // progress along the front segment
    double v_ = 0;
    double pathPos_ = 0;
    bool running_ = false, stopping_ = false, starved_ = false, ended_ = false;
    int accepted_ = 0, done_ = 0, underruns_ = 0;
};

} // namespace movrasim
