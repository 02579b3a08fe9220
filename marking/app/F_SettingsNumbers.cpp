// The settings dialog's number boxes without widgets: what a box's text means, the rule that
// stores it, the two frequency checks of OK and the thousands format of the pulse counts.
#include "F_SettingsDialog.h"

#include "marking/engine/SettingsTable.h"

#include <QLocale>
#include <algorithm>
#include <climits>
#include <cmath>

using namespace Settings;

namespace {

// Rounds half to even, as the store's integer settings were always rounded; false out of range.
bool RoundToInt(double v, int& out) {
    // Rounds to even under the default rounding mode: 2.5 gives 2 and 3.5 gives 4. The limits are
    // tested on the rounded double, since casting a double outside the int range is undefined.
    const double r = std::nearbyint(v);
    if (r < double(INT_MIN) || r > double(INT_MAX))
        return false;
    out = int(r);
    return true;
}
} // namespace

std::optional<double> ParseNumberBox(const QString& text) {
    QLocale c = QLocale::c();
    // Group separators are refused, so "1,234" is invalid and is not read as 1234.
    c.setNumberOptions(QLocale::RejectGroupSeparator | QLocale::OmitGroupSeparator);
    bool ok = false;
    const double v = c.toDouble(text.trimmed(), &ok);
    // QLocale also accepts "inf" and "nan"; neither may reach a setting.
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

bool ApplyNumberBox(NumberRule rule, const QString& text, double* d, int* i) {
    const std::optional<double> parsed = ParseNumberBox(text);
    if (!parsed)
        return false;
    const double v = *parsed;
    // This holds for ReadOnly too. Only Position and Delay may be below 0.001.
    if (rule != NumberRule::Position && rule != NumberRule::Delay && v < 0.001)
        return false;
    // After the test above this can only catch a negative Position, such as -0.5.
    if (rule != NumberRule::Delay && v < 0)
        return false;
    int n = 0;
    switch (rule) {
    case NumberRule::ReadOnly:
        return true;
    case NumberRule::CountsXY:
    case NumberRule::Counts:
    case NumberRule::Frequency:
        if (!RoundToInt(v, n))
            return false;
        if (i)
            *i = n;
        return true;
    case NumberRule::MaxReprate:
        if (!RoundToInt(v, n))
            return false;
        // A number that is too small counts as valid: 3 stores 10 and returns true.
        if (i)
            *i = std::max(n, 10);
        return true;
    case NumberRule::PulseTrainRate:
        if (!RoundToInt(v, n))
            return false;
        if (i)
            *i = std::min(std::max(n, 1), MaxReprate);
        return true;
    case NumberRule::MarkingSpeed:
    case NumberRule::PhotoSpeed:
        // Too high a speed is no error either, it is capped by the axis limits in memory at this
        // moment: 300 with X_Speed 200 and Y_Speed 250 stores 200.
        if (d)
            *d = std::min({v, X_Speed, Y_Speed});
        return true;
    case NumberRule::LinearAccel:
        if (d)
            *d = std::min({v, X_Accel, Y_Accel});
        return true;
    case NumberRule::LinearDecel:
        if (d)
            *d = std::min({v, X_Decel, Y_Decel});
        return true;
    case NumberRule::RadialAccel:
        if (d)
            *d = std::min({v, LinearAccel, LinearDecel});
        return true;
    case NumberRule::PhotoPitch:
        if (v < 0.1 || v > 1000)
            return false;
        if (d)
            *d = v;
        return true;
    case NumberRule::Plain:
    case NumberRule::Position:
    case NumberRule::Delay:
        if (d)
            *d = v;
        return true;
    }
    return true;
}

bool MarkingSpeedTooHigh() {
    // The 0.001 turns µm into mm and the 0.1 is a tolerance. At 20000 pulses and 5 µm the limit is
    // 100.0005 mm/s, so 100 passes.
    return MarkingSpeed > (MaxReprate + 0.1) * PulseDistance * 0.001;
}

bool PhotoSpeedTooHigh() {
    return PhotoSpeed > (MaxReprate + 0.1) * PhotoResolution * 0.001;
}

QString FrequencyErrorText() {
    const QLocale l;
    const auto f3 = [&l](double v) { return l.toString(v, 'f', 3); };
    // Keeps the divisions below from dividing by zero.
    const double rate = MaxReprate > 0 ? MaxReprate : 1;
    if (MarkingSpeedTooHigh())
        return "Pulse frequency is too high.  Reduce marking speed to " + f3(PulseDistance * 0.001 * rate) +
               " mm/s, or increase pulse distance to " + f3(MarkingSpeed * 1000 / rate) + " µm.";
    if (PhotoSpeedTooHigh())
        return "Photo engraving frequency is too high.  Reduce photo engraving speed to " +
               f3(PhotoResolution * 0.001 * rate) + " mm/s, or increase photo engraving resolution to " +
               f3(PhotoSpeed * 1000 / rate) + " µm.";
    return QString();
}
QString FormatThousands(int64_t Value) {
    // Negating the lowest int64_t would overflow, so 1 is added before the sign change and again
    // afterwards as unsigned.
    QString digits = QString::number(Value < 0 ? -(Value + 1) + uint64_t(1) : uint64_t(Value));
    // Works from the right: "1234567" gets commas at 4 and then 1. Three digits start at 0 and get
    // none.
    for (int at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, ',');
    return Value < 0 ? "-" + digits : digits;
}
