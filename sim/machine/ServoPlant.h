// One servo axis of the simulated machine: the controller's digital filter, run once per servo
// period with its output held in between, and the mechanics it drives (an inertia, optionally with
// Coulomb friction, one mechanical resonance between the motor and its encoder, and noise on the
// encoder's reading).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace movrasim {

// The mechanics behind every servo axis. The defaults are a stiff, frictionless, noiseless axis, so
// that every run is the same; the rest is switched on by "--plant" or by tests.
struct PlantOptions {
    // Acceleration per volt of motor command, counts/s² (a drive of 0.1 N·m per volt on 0.13 kg·cm²
    // of rotor and load, with 8000 counts a turn, comes to about this). The controller's default
    // gains (KP 6, KD 64) give it a damping ratio of about 0.7 at some 135 rad/s.
    double gain = 1e7;
    // Coulomb friction in volts of motor command: the motor sticks while the command stays below it.
    double friction = 0;
    // Standard deviation of the encoder reading's noise, counts; the reading is then whole counts.
    double noise = 0;
    // One resonance between the driven inertia and the encoder: frequency in Hz (0: none) and
    // damping ratio.
    double resonanceHz = 0;
    double resonanceDamping = 0.05;
    // Seed of the noise: the noise of servo sample n is a function of the seed and n.
    uint64_t seed = 1;
};

// "noise=1.5,resonance=180,damping=0.03,friction=0.2,gain=2e6,seed=7"; nullopt on any fault.
std::optional<PlantOptions> parsePlantOptions(const std::string& text);

// The gains and limits the filter works with ("KP", "KD", "KI", "OF", "TL").
struct ServoGains {
    double kp = 0, kd = 0, ki = 0, offset = 0, torqueLimit = 0;
};

struct ServoPlant {
    double motor = 0, motorVel = 0; // where the encoder is, counts and counts/s
    double drive = 0, driveVel = 0; // the driven inertia (the same as the encoder without a resonance)
    double noise = 0;               // this sample's reading minus the encoder's true position
    double prevError = 0;           // the error of the previous sample
    double integ = 0;               // the integrator: sum of KI·e of all samples since "SH", DAC counts
    double volts = 0;               // the held motor command

    // The encoder's reading that the filter's last sample worked with.
    double measured() const { return motor + noise; }
    // The encoder as it reads at servo sample `n`: with noise, that sample's draw, the one the filter
    // works with, so that everything that reads one sample agrees (hosts, programs, records).
    double reading(const PlantOptions& p, uint64_t n) const;

    // One servo sample: reads the encoder (noise drawn for sample `sample`), runs the filter on the
    // error against `ref` and sets the command held until the next sample.
    void sample(double ref, const ServoGains& g, const PlantOptions& p, uint64_t sample);
    // The mechanics under the held command for `dt` seconds.
    void integrate(double dt, const PlantOptions& p);
    // Everything still: the encoder on `ref` within a fraction of a count, no command, no motion.
    bool settled(double ref, const PlantOptions& p) const;
    // Brings a settled axis to rest exactly on `ref`.
    void rest(double ref);
    // The whole axis shifted, as a redefinition of its position does.
    void shift(double delta);
    // Servo here: the filter starts afresh where the encoder is.
    void clearFilter();
    // A free axis, or one that follows its reference exactly (a stepper).
    void follow(double position, double velocity);
};

// Volts of motor command per unit of filter output: one count of the 16-bit DAC over ±10 V.
constexpr double kDacCountsPerVolt = 3276.8;
constexpr double kMaxVolts = 9.998;

} // namespace movrasim
