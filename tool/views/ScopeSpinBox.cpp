/*
 * A number box with two stepping rules chosen by mode. In mode 0 the value stays positive, so
 * stepBy can take its logarithm; in mode 1 it may have either sign and steps along multiples of
 * ten single steps. Computed steps pass through setValueIfInRange, so one that leaves the range
 * changes nothing.
 */
#include "ScopeSpinBox.h"

#include <cmath>

namespace scope {

SpinBox::SpinBox(int mode, QWidget* parent) : QDoubleSpinBox(parent), mode(mode) {
    if (mode == 0) {
        // Decimals come before the range, because bounds are rounded to them and 1e-12 would
        // become 0.
        setDecimals(12);
        setRange(1e-12, 1e12);
        setValue(1);
    } else {
        setDecimals(3);
        setRange(-1e12, 1e12);
        setSingleStep(0.1);
    }
}

void SpinBox::setValueIfInRange(double v) {
    // NaN fails both comparisons, so it needs its own test.
    if (std::isnan(v) || v < minimum() || v > maximum())
        return;
    setValue(v);
}

QValidator::State SpinBox::validate(QString& text, int& pos) const {
    if (mode == 0) {
        QString t = text;
        if (!prefix().isEmpty() && t.startsWith(prefix()))
            t.remove(0, prefix().size());
        if (!suffix().isEmpty() && t.endsWith(suffix()))
            t.chop(suffix().size());
        bool ok = false;
        const double d = t.trimmed().toDouble(&ok);
        // Intermediate still lets "0" be typed on the way to "0.5".
        if (ok && d == 0)
            return QValidator::Intermediate; // a scale of 0 would divide by zero
    }
    return QDoubleSpinBox::validate(text, pos);
}

void SpinBox::stepBy(int steps) {
    const double v = value();
    if (mode == 0) {
        if (steps == 10 || steps == -10) {
            // A step of ten moves the second significant digit: 250 has unit 10 and goes to 260 or
            // 240.
            const double unit = std::pow(10.0, std::floor(std::log10(v)) - 1);
            setValueIfInRange(steps > 0 ? v + unit : v - unit);
            return;
        }
        const double x = std::log10(v);
        // Truncation goes toward zero, so below 1 the fraction f is zero or negative: 0.2 gives w
        // = 0, f = -0.699 and steps up to 0.5. The margin e keeps rounding in the logarithm from
        // repeating a 2 or 5.
        const double w = std::trunc(x);
        const double f = x - w;
        const double L2 = std::log10(2.0), L5 = std::log10(5.0), e = 0.001;
        auto p = [](double n) { return std::pow(10.0, n); };
        // Other step counts leave r as NaN, which setValueIfInRange ignores.
        double r = NAN;
        if (steps == 1) {
            if (v >= 1)
                r = f < L2 - e ? 2 * p(w) : f < L5 - e ? 5 * p(w) : p(w + 1);
            else if (f == 0)
                r = 2 * p(w);
            else
                r = f < -L5 - e ? 2 * p(w - 1) : f < -L2 - e ? 5 * p(w - 1) : p(w);
        } else if (steps == -1) {
            if (v <= 1e-12)
                return;
            if (v >= 1)
                r = f == 0 ? 5 * p(w - 1) : f >= L5 + e ? 5 * p(w) : f >= L2 + e ? 2 * p(w) : p(w);
            else
                r = f >= e - L2 ? 5 * p(w - 1) : f > e - L5 ? 2 * p(w - 1) : p(w - 1);
        }
        setValueIfInRange(r);
        return;
    }
    if (steps != 1 && steps != -1) {
        QDoubleSpinBox::stepBy(steps / 10);
        return;
    }
    // With single step 0.1 the grid is 1: 2.5 goes to 3 or 2, and -2.5 to -2 or -3.
    const double s10 = 10 * singleStep();
    const double q = v / s10;
    const double w = std::trunc(q);
    double f = q - w;
    if (std::fabs(f) < 0.001)
        f = 0;
    double r;
    if (steps == 1)
        r = v >= 0 || f == 0 ? (w + 1) * s10 : w * s10;
    else
        r = v < 0 || f == 0 ? (w - 1) * s10 : w * s10;
    setValueIfInRange(r + 0.0); // no "-0"
}

QString SpinBox::textFromValue(double v) const {
    return QString::number(v, 'g', 6);
}

} // namespace scope
