/*
 * Keeps the machine's simulated clock and answers the state queries of the simulator's core and of
 * tests. Entry points lock mutex_, and those that report motion then call update(), which carries
 * axes, vector path and pulse counts forward before they are read. The mutex is not recursive and
 * the private helpers here (now, currentSample, encoder) take no lock, so they must be called with
 * it held. now() is the clock's time, while t_ is the instant the state has reached and may lag
 * behind it.
 */
#include "SimMachine.h"

#include "SimMachineAxis.h"

#include <algorithm>
#include <cmath>

namespace movrasim {

SimMachine::SimMachine(const MachineOptions& options)
    : options_(options), origin_(std::chrono::steady_clock::now()), axes_(kAxisCount) {
    cam_.table.fill({});
}

// Defined here because destroying axes_ needs the complete Axis type, which SimMachine.h only
// declares.
SimMachine::~SimMachine() = default;

std::unique_ptr<SimExtension> createMachine(const MachineOptions& options) {
    return std::make_unique<SimMachine>(options);
}

// ---- clock ----------------------------------------------------------------------------------

double SimMachine::now() const {
    if (options_.manualClock)
        return manualTime_;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - origin_).count();
    // Time counts from the last change of scale: after a change to scale 5 at 10 simulated
    // seconds, two wall seconds later this gives 10 + 2 * 5 = 20.
    return simAtScaleChange_ + (wall - wallAtScaleChange_) * options_.timeScale;
}

void SimMachine::setTimeScale(double scale) {
    std::lock_guard lock(mutex_);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - origin_).count();
    // now() has to run before the new base and scale are stored; otherwise simulated time would
    // jump at the change.
    simAtScaleChange_ = now();
    wallAtScaleChange_ = wall;
    // A negative scale becomes 0, a stopped clock, so that time cannot run backwards.
    options_.timeScale = std::max(scale, 0.0);
}

// Only the clock moves here: the state follows at the next look, so that the simulator's core can
// still serve what is due at each sample in between (program statements, records) at its instant.
void SimMachine::advanceTime(double seconds) {
    std::lock_guard lock(mutex_);
    if (options_.manualClock && seconds > 0)
        manualTime_ += seconds;
    else if (options_.timeScale == 0 && seconds > 0)
        simAtScaleChange_ += seconds; // a stopped clock moves by hand too
}

std::optional<SimClock> SimMachine::clock() {
    std::lock_guard lock(mutex_);
    return SimClock{now(), servoPeriod_};
}

void SimMachine::holdAt(double seconds) {
    std::lock_guard lock(mutex_);
    // A negative instant is raised to 0 because a negative hold_ means that nothing is held.
    hold_ = std::max(seconds, 0.0);
}

void SimMachine::release() {
    std::lock_guard lock(mutex_);
    hold_ = -1;
}

uint64_t SimMachine::currentSample() const {
    // The small addend keeps an instant that rounding left just short of a sample on that sample:
    // 2.9999999 periods give sample 3, not 2.
    return static_cast<uint64_t>(std::floor(t_ / servoPeriod_ + 1e-6));
}

double SimMachine::encoder(const Axis& a) const {
    return a.plant.reading(options_.plant, currentSample());
}

double SimMachine::simTime() {
    std::lock_guard lock(mutex_);
    update();
    return t_;
}

// ---- plug-in interface ----------------------------------------------------------------------

bool SimMachine::ready() {
    std::lock_guard lock(mutex_);
    update();
    // The core asks without saying for which command: answer true once everything waited for is over.
    for (const Wait& w : waits_) {
        // A wait for motion alone leaves `until` at -1, which never holds it back.
        if (w.until > t_)
            return false;
        for (int i : w.axes)
            if (axisMoving(i))
                return false;
        if (w.vector && path_.running())
            return false;
    }
    // Waits are dropped together once the last one is over; until then each call tests the list
    // again from its start.
    waits_.clear();
    return true;
}

bool SimMachine::sampleAxis(int axis, SimAxisSample& out) {
    if (axis < 0 || axis >= kPhysicalAxes)
        return false;
    std::lock_guard lock(mutex_);
    update();
    const Axis& a = axes_[axis];
    const auto clamp32 = [](double v) {
        // The clamp comes before the cast because converting a double outside the range of int32_t
        // is undefined behaviour.
        return static_cast<int32_t>(std::clamp(std::round(v), -2147483648.0, 2147483647.0));
    };
    out.referencePosition = clamp32(a.ref());
    const double reading = encoder(a);
    out.motorPosition = clamp32(reading);
    out.positionError = clamp32(a.ref() - reading);
    out.velocity = clamp32(axisVelocity(a));
    out.torque =
        static_cast<int16_t>(std::clamp(std::round(a.plant.volts * kTorqueCountsPerVolt), -32768.0, 32767.0));
    // status word: 0 motor off, 3 decelerating, 4 stopping, 5 slewing, 7 negative move,
    // 8 vector mode, 11 homing, 13 position mode, 14 position or relative mode, 15 moving
    uint16_t status = a.servo ? 0 : 0x0001;
    if (a.moving) {
        const double v = a.prof.velocity(t_), acc = a.prof.acceleration(t_);
        status |= 0x8000;
        // Speed and acceleration of opposite sign mean braking, whichever way the axis moves.
        if (v * acc < 0)
            status |= 0x0008;
        if (a.stopCode == 4)
            status |= 0x0010;
        if (acc == 0 && v != 0)
            status |= 0x0020;
        // At zero speed the sign says nothing, so a move that is about to go negative is
        // recognised by its end lying below the present own position.
        if (v < 0 || (v == 0 && a.prof.finalPosition() < a.own))
            status |= 0x0080;
        if (a.homing)
            status |= 0x0800;
    }
    // A vector motion is tracked by path_ and not by `a.moving`, so its axes get the moving bit
    // here.
    if (axis < VectorPath::kAxes && (vectorAxes_ & (1u << axis)) && path_.running())
        status |= 0x0100 | 0x8000;
    if (a.mode == Mode::Position)
        status |= 0x2000 | 0x4000;
    else if (a.mode == Mode::Relative)
        status |= 0x4000;
    out.status = status;
    out.switches = a.servoType() ? 0 : 0x01; // stepper mode
    out.stopCode = a.stopCode;
    return true;
}

uint32_t SimMachine::outputs() {
    std::lock_guard lock(mutex_);
    return outputs_;
}

uint32_t SimMachine::inputs() {
    std::lock_guard lock(mutex_);
    return inputs_;
}

void SimMachine::reset() {
    std::lock_guard lock(mutex_);
    // Time already elapsed is spent on the old state, so the fresh axes do not start with a
    // stretch to catch up. Inputs, the servo period and a hold in force are kept.
    update();
    axes_.assign(kAxisCount, Axis{});
    path_.abort();
    path_.clear();
    path_ = VectorPath{};
    vectorAxes_ = 0;
    cam_ = CamState{};
    outputs_ = 0;
    variables_.clear();
    waits_.clear();
    wSteps_ = laserPulses_ = 0;
    lastW_ = 0;
}

// ---- test accessors -------------------------------------------------------------------------

double SimMachine::position(int axis) {
    std::lock_guard lock(mutex_);
    update();
    // Includes what gearing added. An index outside the table makes at() throw std::out_of_range.
    return axes_.at(axis).ref();
}

double SimMachine::motorPosition(int axis) {
    std::lock_guard lock(mutex_);
    update();
    // The encoder's true position, without the noise that sampleAxis() reports.
    return axes_.at(axis).plant.motor;
}

double SimMachine::velocity(int axis) {
    std::lock_guard lock(mutex_);
    update();
    const Axis& a = axes_.at(axis);
    // Speed from gearing or a vector motion is not part of this value.
    return a.moving ? a.prof.velocity(t_) : 0.0;
}

bool SimMachine::moving(int axis) {
    std::lock_guard lock(mutex_);
    update();
    return axisMoving(axis);
}

bool SimMachine::servoOn(int axis) {
    std::lock_guard lock(mutex_);
    return axes_.at(axis).servo;
}

int64_t SimMachine::wPulseCount() {
    std::lock_guard lock(mutex_);
    update();
    return wSteps_;
}

int64_t SimMachine::laserPulseCount() {
    std::lock_guard lock(mutex_);
    update();
    return laserPulses_;
}

int SimMachine::underrunCount() {
    std::lock_guard lock(mutex_);
    update();
    return path_.underruns();
}

int SimMachine::segmentCount() {
    std::lock_guard lock(mutex_);
    return path_.accepted();
}

int SimMachine::segmentsDone() {
    std::lock_guard lock(mutex_);
    update();
    return path_.done();
}

int SimMachine::freeSlots() {
    std::lock_guard lock(mutex_);
    update();
    return path_.freeSlots();
}

bool SimMachine::vectorMoving() {
    std::lock_guard lock(mutex_);
    update();
    return path_.running();
}

CamState SimMachine::camState() {
    std::lock_guard lock(mutex_);
    update();
    return cam_;
}

uint32_t SimMachine::outputBits() {
    // outputs() takes the lock itself; locking here as well would deadlock.
    return outputs();
}

void SimMachine::setInputs(uint32_t bits) {
    std::lock_guard lock(mutex_);
    inputs_ = bits;
}

void SimMachine::setInput(int bit, bool on) {
    // Other numbers are ignored, which also keeps the shift below 32. Bit 1 is the lowest, so
    // input 3 has the mask 4.
    if (bit < 1 || bit > 32)
        return;
    std::lock_guard lock(mutex_);
    inputs_ = on ? (inputs_ | (1u << (bit - 1))) : (inputs_ & ~(1u << (bit - 1)));
}

void SimMachine::setHomeSwitch(int axis, double position) {
    std::lock_guard lock(mutex_);
    // reset() replaces the axis and so puts the switch back to 0.
    axes_.at(axis).homeSwitch = position;
}

bool SimMachine::variable(const std::string& name, double& value) {
    std::lock_guard lock(mutex_);
    auto v = variables_.find(name);
    // `value` is left untouched when the name is unknown.
    if (v == variables_.end())
        return false;
    value = v->second;
    return true;
}

void SimMachine::setVariable(const std::string& name, double value) {
    std::lock_guard lock(mutex_);
    variables_[name] = value;
}

} // namespace movrasim
