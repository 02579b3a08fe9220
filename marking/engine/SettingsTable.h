// The declaration of the stored settings: one row per value of the settings store, giving its
// section and name, how it is held and written, its default, the range its spin box takes and how a
// refusal names it. The engine declares its own values (EngineSettings); the application declares
// the rest beside them and walks both tables to reset, load and save them and to build the settings
// dialog's spin boxes.
#pragma once

#include "Settings.h"

#include <QTime>
#include <cstdint>
#include <variant>
#include <vector>

namespace Settings {

// How a value is held in memory and written as text.
enum class Kind {
    Int,     // decimal text
    Bool,    // "1" / "0"
    Float,   // regional float text
    Color,   // TColor as decimal text
    Time,    // regional long time
    Text,    // as is
    Int64,   // decimal text, unparsable gives 0
    Degrees, // whole degrees in the store, radians in memory
    Lift,    // Positioning/BeforeAndAfterMarking_Z: default the start-up Z, two values in memory
    Secret,  // the service password: default from the installation's defaults file
    Never,   // Hardware/UseAaxis: never loaded, always false
};

using SettingValue = std::variant<int*, bool*, double*, TColor*, QTime*, QString*, int64_t*>;

// Which motion a value is sent with, for StreamSettingsProblem.
enum class Streamed { No, Outlines, Photos };

struct Setting {
    const char* section;
    const char* name;
    Kind kind;
    SettingValue var;
    double design = 0;                  // numbers, states and colours as the dialog shows them at first
    double fallback = 0;                // floats: what unparsable text gives
    const char* text = nullptr;         // times and strings
    const char* defaultsFrom = nullptr; // another section whose control gives the default
    bool load = true;                   // false: loaded on their own (the pulse counters)
    bool save = true;                   // false: loaded only
    bool savedFromControl = false;      // saved from what the dialog's control shows, if it shows it
    // A spin box's range (for Degrees in degrees); values are brought into it after the load.
    bool ranged = false;
    int min = 0, max = 0;
    // How the refusal of an unsendable value names it ("Marking Speed", "mm/s").
    Streamed streamed = Streamed::No;
    const char* caption = nullptr;
    const char* unit = nullptr;

    // Row builders, by kind.
    static Setting Int(const char* s, const char* n, int* v, int d) {
        return {s, n, Kind::Int, v, double(d)};
    }
    static Setting Bool(const char* s, const char* n, bool* v, bool d) {
        return {s, n, Kind::Bool, v, d ? 1.0 : 0.0};
    }
    static Setting Float(const char* s, const char* n, double* v, double d, double fallback) {
        return {s, n, Kind::Float, v, d, fallback};
    }
    static Setting Float(const char* s, const char* n, double* v, double d) { return Float(s, n, v, d, d); }
    static Setting Color(const char* s, const char* n, TColor* v, TColor d) {
        return {s, n, Kind::Color, v, double(d)};
    }
    static Setting Time(const char* s, const char* n, QTime* v, const char* d) {
        return {s, n, Kind::Time, v, 0, 0, d};
    }
    static Setting Text(const char* s, const char* n, QString* v, const char* d) {
        return {s, n, Kind::Text, v, 0, 0, d};
    }
    // The same row with a spin box's range.
    Setting range(int lo, int hi) const {
        Setting r = *this;
        r.ranged = true;
        r.min = lo;
        r.max = hi;
        return r;
    }
    // The same row, saved from what the dialog's control shows.
    Setting fromControl() const {
        Setting r = *this;
        r.savedFromControl = true;
        return r;
    }
    // The same row, loaded but never saved.
    Setting loadedOnly() const {
        Setting r = *this;
        r.save = false;
        return r;
    }
    // The same row, named thus when it cannot be sent.
    Setting refused(Streamed with, const char* c, const char* u) const {
        Setting r = *this;
        r.streamed = with;
        r.caption = c;
        r.unit = u;
        return r;
    }
};

// The engine's stored values (Settings.h), in the order of the load.
const std::vector<Setting>& EngineSettings();

// Puts a value back to its default (Lift: the start-up Z, into both lift values).
void ResetSetting(const Setting& row);
void ResetTable(const std::vector<Setting>& table);

// A design time "HH:mm:ss".
QTime DesignTime(const char* text);

constexpr double kDegToRad = 0.017453292519943295769;

} // namespace Settings
