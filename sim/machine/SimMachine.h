// The simulated machine behind the controller simulator: axes X, Y, Z, W (also A to D, and E to H
// idle), the pulse-train axis N and the vector axis S, moving with trapezoidal profiles in
// simulated time; the segment buffer, gearing, the electronic cam, digital outputs and inputs,
// variables and a servo loop per axis (ServoPlant.h), sampled at the servo period "TM" as the
// controller's. Motion is evaluated lazily at each command, sample or accessor call, so nothing runs
// between calls.
//
// Refusals carry these codes for "TC1": 51 invalid argument, 53 motor off, 54 axis or vector motion
// running, 55 not in vector mode, 56 segment buffer full, 57 cam not enabled.
// A vector motion that runs out of segments before "LE" stays under way ("_BGS" 1, all 512 slots
// free) and counts one underrun; a stopped one drops what was left in its buffer.
#pragma once

#include "sim/SimExtension.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "MotionProfile.h"
#include "ServoPlant.h"
#include "VectorPath.h"

namespace movrasim {

struct MachineOptions {
    MachineOptions(double scale = 1.0, bool manual = false) : timeScale(scale), manualClock(manual) {}
    // Simulated seconds per wall-clock second (tests use large factors).
    double timeScale = 1.0;
    // Time moves only through advanceTime(): for tests that need exact instants.
    bool manualClock = false;
    // The mechanics behind every servo axis.
    PlantOptions plant;
};

// Axis indices: 0..7 = A..H (X, Y, Z, W = A, B, C, D), 8 = N.
constexpr int kPhysicalAxes = 8;
constexpr int kAxisN = 8;
constexpr int kAxisCount = 9;
constexpr int kAxisX = 0, kAxisY = 1, kAxisZ = 2, kAxisW = 3;

struct CamState {
    bool enabled = false;                   // "EB1"
    int master = -1;                        // "EA", -1 when none
    double interval = 0, start = 0;         // "EP"
    std::array<double, kAxisCount> cycle{}; // "EM"
    std::array<bool, kAxisCount> engaged{};
    std::array<std::vector<double>, kAxisCount> table; // "ET[i]" rows per axis
};

enum class CommandHome; // SimCommandTable.h

class SimMachine : public SimExtension {
public:
    explicit SimMachine(const MachineOptions& options = {});
    ~SimMachine() override;

    SimResult handle(const std::string& command, SimReply& reply) override;
    // Pending "WT", "MC" and "AM" are not told apart: true once all of them are over.
    bool ready() override;
    bool sampleAxis(int axis, SimAxisSample& out) override;
    std::optional<SimClock> clock() override;
    void holdAt(double seconds) override;
    void release() override;
    uint32_t outputs() override;
    uint32_t inputs() override;

    // Back to power-up state (axes at 0, buffers empty, variables cleared); the clock keeps running.
    void reset();

    // Clock.
    void setTimeScale(double scale);
    void advanceTime(double seconds); // manual clock, or one stopped by setTimeScale(0)
    double simTime();                 // seconds since start

    // Test accessors (all thread-safe; each first brings the motion up to the present).
    double position(int axis);      // reference (commanded) position, counts
    double motorPosition(int axis); // measured position, counts
    double velocity(int axis);      // commanded speed of the axis's own move, counts/s
    bool moving(int axis);          // own move or part of the running vector motion
    bool servoOn(int axis);
    int64_t wPulseCount();     // steps made by W
    int64_t laserPulseCount(); // steps made by W while output 1 (the gate) is set
    int underrunCount();
    int segmentCount(); // segments accepted since the last "CS"
    int segmentsDone(); // segments finished since the last "CS"
    int freeSlots();
    bool vectorMoving();
    CamState camState();
    uint32_t outputBits();
    void setInputs(uint32_t bits);
    void setInput(int bit, bool on); // bit numbers from 1
    void setHomeSwitch(int axis, double position);
    bool variable(const std::string& name, double& value);
    void setVariable(const std::string& name, double value);

    static constexpr int kBufferSlots = VectorPath::kSlots;

    // For the test that every handler has its command row: the command handed straight to the
    // machine's handlers of one kind, as dispatch would once the command table named that kind.
    SimResult handleAs(CommandHome home, const std::string& command, SimReply& reply);

private:
    struct Axis;
    enum class Mode { Position, Relative, Jog, Home };

    double now() const;
    // The servo sample the state stands at (or last passed).
    uint64_t currentSample() const;
    double encoder(const Axis& a) const;
    void update();
    void step(double t, bool servoTick);
    bool anythingActive() const;
    bool needsFineSteps() const;
    void finishAxisProfile(int i, double t);
    double camValue(int slave, double master) const;
    double auxPosition(int i) const;
    double axisVelocity(const Axis& a) const;
    bool axisMoving(int i) const;

    SimResult dispatch(const std::string& cmd, SimReply& reply);
    SimResult message(const std::string& args, SimReply& reply);
    SimResult variableCommand(const std::string& name, const std::string& rhs, SimReply& reply);
    SimResult lettersCommand(const std::string& name, const std::string& args, SimReply& reply);
    // The axes a letters command names: physical axes, the vector path, or none (all).
    struct Selection {
        std::vector<int> axes;
        bool vector = false;
        bool all = false;
        std::vector<int> physical; // every physical axis
    };
    SimResult beginCommand(const std::string& name, Selection& sel, SimReply& reply);
    SimResult stopCommand(const std::string& name, Selection& sel, SimReply& reply);
    SimResult servoCommand(const std::string& name, Selection& sel, SimReply& reply);
    SimResult motionWait(const std::string& name, Selection& sel, SimReply& reply);
    SimResult homeCommand(const std::string& name, Selection& sel, SimReply& reply);
    SimResult clearSegments(const std::string& name, Selection& sel, SimReply& reply);
    SimResult endSegments(const std::string& name, Selection& sel, SimReply& reply);
    SimResult camMasterCommand(const std::string& name, Selection& sel, SimReply& reply);
    SimResult vectorModeCommand(const std::string& name, Selection& sel, SimReply& reply);
    SimResult interrogation(const std::string& name, Selection& sel, SimReply& reply);
    SimResult valueCommand(const std::string& name, const std::string& args, SimReply& reply);
    SimResult pathValue(const std::string& name, const std::string& args, SimReply& reply);
    SimResult camSpan(const std::string& name, const std::string& args, SimReply& reply);
    SimResult camEnable(const std::string& name, const std::string& args, SimReply& reply);
    SimResult waitTime(const std::string& name, const std::string& args, SimReply& reply);
    SimResult outputBit(const std::string& name, const std::string& args, SimReply& reply);
    SimResult outputWord(const std::string& name, const std::string& args, SimReply& reply);
    SimResult inputBank(const std::string& name, const std::string& args, SimReply& reply);
    SimResult axisParameters(const std::string& name, const std::string& args, SimReply& reply);
    std::optional<double> parameterValue(const std::string& name, int axis);
    SimResult setParameter(const std::string& name, int axis, double value, SimReply& reply);
    SimResult lineSegment(const std::string& name, const std::string& args, SimReply& reply);
    SimResult camTableRow(const std::string& cmd, SimReply& reply);

    SimResult begin(const std::vector<int>& axes, bool vector, SimReply& reply);
    void stopAxis(int i, bool abort);
    void startMove(int i, double target);
    void increment(int i, double delta);
    void defineAxis(int i, double pos);
    std::optional<double> operand(const std::string& name);
    std::optional<double> evaluate(const std::string& text);
    SimResult error(SimReply& reply, int code, const std::string& text);

    mutable std::mutex mutex_;
    MachineOptions options_;
    std::chrono::steady_clock::time_point origin_;
    double wallAtScaleChange_ = 0, simAtScaleChange_ = 0;
    double manualTime_ = 0;
    double t_ = 0;                                                 // simulated time the state stands at
    double servoPeriod_ = samplePeriodSeconds(kDefaultSampleTime); // "TM", seconds
    uint64_t servoSample_ = 0; // number of the servo sample at t_ (when t_ is one)
    double hold_ = -1;         // the state goes no further than this instant while >= 0

    std::vector<Axis> axes_;
    VectorPath path_;
    uint32_t vectorAxes_ = 0; // axes in vector mode ("LM")
    CamState cam_;
    uint32_t outputs_ = 0;
    uint32_t inputs_ = 0;
    std::map<std::string, double> variables_;
    int64_t wSteps_ = 0, laserPulses_ = 0;
    double lastW_ = 0;
    // Conditions that "WT", "MC" and "AM" wait for: a time or a set of axes.
    struct Wait {
        double until = -1;
        std::vector<int> axes;
        bool vector = false;
        bool inPosition = false;
    };
    std::vector<Wait> waits_;
};

std::unique_ptr<SimExtension> createMachine(const MachineOptions& options = {});

} // namespace movrasim
