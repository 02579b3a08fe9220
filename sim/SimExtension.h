// Plug-in point of the controller simulator: the core (protocol, channels, identification,
// records, programs, arrays) hands every command it does not know itself to its extensions,
// and asks them for the live values that go into data records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace movrasim {

// What one command did.
enum class SimResult {
    NotMine, // the extension does not know the command; the core tries the next one
    Value,   // reply holds a value text; the core appends the ":" acknowledgement
    Done,    // an action; the core answers a bare ":"
    Error,   // the core answers "?" and keeps errorCode/errorText for "TC1"
    Pending, // the acknowledgement is due later (e.g. "WT", "MC", "AM"): the core polls ready()
};

struct SimReply {
    std::string value;     // for SimResult::Value (the core adds CR LF unless it ends with LF, then ":");
                           // for SimResult::Pending an optional value sent before the ":"
    int errorCode = 0;     // for SimResult::Error
    std::string errorText; // for SimResult::Error
};

// The record's torque field: counts per volt of motor command (not the DAC's 3276.8 counts per volt).
constexpr double kTorqueCountsPerVolt = 3255.0;

// Live values an extension contributes to a data record (axis 0 = A/X, 1 = B/Y, ...).
struct SimAxisSample {
    int32_t referencePosition = 0; // _RPx
    int32_t motorPosition = 0;     // _TPx
    int32_t positionError = 0;     // _TEx
    int32_t velocity = 0;          // _TVx
    int16_t torque = 0;            // _TTx, kTorqueCountsPerVolt per volt
    uint16_t status = 0;           // axis status word (moving bit 0x8000)
    uint8_t switches = 0;          // limit/home switch byte
    uint8_t stopCode = 0;
};

// The controller's sample period for its "TM" value: TM/1024 ms, so "TM 1000" samples every
// 0.9765625 ms (1024 samples a second, not 1000). The one definition the core's clock, the machine's
// servo loop and the record period go by; a host reads the same from "TM?" and the sample counter.
constexpr int kDefaultSampleTime = 1000; // "TM" after a reset
constexpr double samplePeriodSeconds(int sampleTime) {
    return sampleTime / 1024.0 * 1e-3;
}

// The clock of an extension that keeps simulated time (the machine): the present instant and the
// servo period, in seconds. Sample n is the instant n·period.
struct SimClock {
    double now = 0;
    double period = samplePeriodSeconds(kDefaultSampleTime);
};

// What the core offers its extensions: unsolicited output to the host, routed as "CF" and "EI" say.
// Safe to call from any thread, also from inside handle().
class SimHost {
public:
    virtual ~SimHost() = default;
    virtual void sendMessage(const std::string& text) = 0;
    virtual void sendInterrupt(uint8_t status) = 0;
};

class SimExtension {
public:
    virtual ~SimExtension() = default;

    // Called when the extension is added to a simulator, and with nullptr when that simulator goes.
    virtual void attach(SimHost* /*host*/) {}

    // One command without its terminator, already split at ";" and trimmed.
    virtual SimResult handle(const std::string& command, SimReply& reply) = 0;

    // For SimResult::Pending: true once the acknowledgement may go out.
    virtual bool ready() { return true; }

    // Live values for records; return false when the extension has no axis values.
    virtual bool sampleAxis(int /*axis*/, SimAxisSample& /*out*/) { return false; }
    virtual uint32_t outputs() { return 0; }

    // The simulated clock, when the extension keeps one; the core then goes by it.
    virtual std::optional<SimClock> clock() { return std::nullopt; }
    // Until release(): the state goes no further than this instant, whatever asks for it. The core
    // holds it at each sample that a program statement or a record is due at, so that they see the
    // state of that sample however late the host's loop comes round.
    virtual void holdAt(double /*seconds*/) {}
    virtual void release() {}
    virtual uint32_t inputs() { return 0; }
};

} // namespace movrasim
