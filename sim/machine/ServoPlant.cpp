#include "ServoPlant.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace movrasim {

namespace {

constexpr double kPi = 3.14159265358979323846;

uint64_t splitmix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A standard normal number that depends on the seed and the sample only (Box-Muller).
double gaussian(uint64_t seed, uint64_t sample) {
    const uint64_t a = splitmix(seed * 0x2545F4914F6CDD1Dull + sample * 2);
    const uint64_t b = splitmix(seed * 0x2545F4914F6CDD1Dull + sample * 2 + 1);
    const double u1 = (static_cast<double>(a >> 11) + 1.0) / 9007199254740993.0; // (0, 1]
    const double u2 = static_cast<double>(b >> 11) / 9007199254740992.0;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2 * kPi * u2);
}

} // namespace

std::optional<PlantOptions> parsePlantOptions(const std::string& text) {
    PlantOptions p;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, ',')) {
        const size_t eq = item.find('=');
        if (eq == std::string::npos)
            return std::nullopt;
        const std::string key = item.substr(0, eq), val = item.substr(eq + 1);
        char* end = nullptr;
        const double v = std::strtod(val.c_str(), &end);
        if (val.empty() || *end || !std::isfinite(v) || v < 0)
            return std::nullopt;
        if (key == "gain" && v > 0)
            p.gain = v;
        else if (key == "friction")
            p.friction = v;
        else if (key == "noise")
            p.noise = v;
        else if (key == "resonance")
            p.resonanceHz = v;
        else if (key == "damping")
            p.resonanceDamping = v;
        else if (key == "seed")
            p.seed = static_cast<uint64_t>(v);
        else
            return std::nullopt;
    }
    return p;
}

// The filter, in the units the autotune program's formulas assume.
//
// The program measures the plant as A = 2·D / (V·T1²): the distance D that an offset of V volts
// drives the axis in T1 = 20 ms, so A is counts/s² per volt. For a plant A/s² and a PD filter of
// Kp volts per count and Kd volt-seconds per count, the loop crosses over at wc with a phase lead
// B when |Kp + j·wc·Kd|·A/wc² = 1 and atan(wc·Kd/Kp) = B, that is
//     Kp = cos B · wc² / A,    Kd = sin B · wc / A.
// The program (CF for wc, NT the servo period in ms, Ts = NT/1000 s) writes
//     KP = K1 = PF²·820·cos B·CF²/A            = 820·PF² · Kp
//     KD = K2 = PF²·820·sin B·CF/(A·.001) / NT = 820·PF² · Kd / Ts
// so one unit of KP is 1/(820·PF²) volts per count of error, and KD works on the change of the
// error over one servo period (Kd·de/dt = Kd·Δe/Ts) in the same unit. This simulator answers
// "MG_NO", for which the Tuner runs the program with PF = 2: 820·4 = 3280, one count of the
// 16-bit DAC (10 V / 32768 = 1/3276.8 V) per count of error. Hence the filter's output in DAC
// counts
//     u[n] = KP·e[n] + KD·(e[n] − e[n−1]) + Σ KI·e
// and for the integrator the program's
//     KI = K3 = .09·K1·CF·.008/PF³ · NT,
// with the integral Ki·∫e dt = Ki·Ts·Σe in the same unit, puts the integrator's zero at
// Ki/Kp = KI/(KP·Ts) = .09·CF·8/PF³ = .09·CF: a tenth of the crossover, as a PID design does.
// The phase lead B = 60° + .03·NT·CF degrees is 60° plus CF·Ts/2 radians (28.6·CF·Ts degrees):
// the lag of an output held for one period. So the filter acts on each sample at once and holds its
// output for the period; the backward difference of the derivative costs a further
// CF·Ts/2 of lead on that term, which the program does not allow for (at CF 535 the phase margin
// comes to about 45° instead of 60°, as on a controller).
void ServoPlant::sample(double ref, const ServoGains& g, const PlantOptions& p, uint64_t n) {
    if (p.noise > 0)
        noise = std::round(motor + p.noise * gaussian(p.seed, n)) - motor;
    else
        noise = 0;
    const double e = ref - measured();
    // the integrator sums KI·e, so that a change of KI does not jolt the axis and no sum grows while
    // KI is 0; on its own it never asks for more than the DAC gives
    integ = std::clamp(integ + g.ki * e, -32768.0, 32767.0);
    const double u = g.kp * e + g.kd * (e - prevError) + integ;
    prevError = e;
    const double limit = std::min(std::fabs(g.torqueLimit), kMaxVolts);
    volts = std::clamp(u / kDacCountsPerVolt + g.offset, -limit, limit);
}

// The driven inertia accelerates at gain·(command − friction). Without friction or resonance the
// motion under a constant command is integrated exactly; otherwise in steps of at most 0.1 ms (and
// a tenth of the resonance's period over 2π), the encoder following the inertia through
//     x_enc'' = wr²·(x − x_enc) + 2·ζ·wr·(x' − x_enc'),
// a transfer function wr²/(s² + 2ζ·wr·s + wr²) from the inertia to the reading.
void ServoPlant::integrate(double dt, const PlantOptions& p) {
    if (dt <= 0)
        return;
    if (p.friction <= 0 && p.resonanceHz <= 0) {
        const double acc = p.gain * volts;
        motor += motorVel * dt + 0.5 * acc * dt * dt;
        motorVel += acc * dt;
        drive = motor;
        driveVel = motorVel;
        return;
    }
    const double wr = 2 * kPi * p.resonanceHz;
    double hMax = 1e-4;
    if (wr > 0)
        hMax = std::min(hMax, 0.1 / wr);
    const int steps = static_cast<int>(std::ceil(dt / hMax - 1e-9));
    const double h = dt / steps;
    for (int s = 0; s < steps; ++s) {
        double force = volts;
        if (p.friction > 0) {
            if (driveVel == 0 && std::fabs(volts) <= p.friction)
                force = 0; // stuck
            else
                force -= std::copysign(p.friction, driveVel != 0 ? driveVel : volts);
        }
        const double v = driveVel + p.gain * force * h;
        const bool stops = p.friction > 0 && driveVel != 0 && (v > 0) != (driveVel > 0);
        drive += (stops ? 0.5 * driveVel : 0.5 * (driveVel + v)) * h;
        driveVel = stops ? 0 : v;
        if (wr > 0) {
            const double acc =
                wr * wr * (drive - motor) + 2 * p.resonanceDamping * wr * (driveVel - motorVel);
            motorVel += acc * h;
            motor += motorVel * h;
        } else {
            motor = drive;
            motorVel = driveVel;
        }
    }
}

double ServoPlant::reading(const PlantOptions& p, uint64_t n) const {
    if (p.noise <= 0)
        return motor;
    return std::round(motor + p.noise * gaussian(p.seed, n));
}

bool ServoPlant::settled(double ref, const PlantOptions& p) const {
    return p.noise <= 0 && std::fabs(ref - motor) < 0.05 && std::fabs(ref - drive) < 0.05 &&
           std::fabs(motorVel) < 1e-3 && std::fabs(driveVel) < 1e-3 && std::fabs(volts) < 1e-4;
}

void ServoPlant::rest(double ref) {
    motor = drive = ref;
    motorVel = driveVel = 0;
    noise = 0;
    prevError = 0;
    volts = 0;
}

void ServoPlant::shift(double delta) {
    motor += delta;
    drive += delta;
}

void ServoPlant::clearFilter() {
    integ = 0;
    prevError = 0;
}

void ServoPlant::follow(double position, double velocity) {
    motor = drive = position;
    motorVel = driveVel = velocity;
    noise = 0;
    volts = 0;
}

} // namespace movrasim
