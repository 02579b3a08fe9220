/*
 * Fills a table that maps source names such as "_TPA" to the byte, type, bit, units and scale with
 * which a controller's data record holds them. parseRecordLayout turns a reply of four numbers
 * into a RecordLayout, and buildSourceTable uses it to choose between the compact layouts (general
 * field 18) and the full ones, which the axis block size tells apart. Static row tables give the
 * fixed positions, and the add functions turn them into entries through put. What the layout
 * cannot tell, such as input ranges or which banks are outputs, is asked through the query
 * callbacks during the build. Rows go into the table as it stands; it is not cleared first.
 */
#include "SourceTable.h"

#include "platform/StdRegex.h"
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

// INT_MIN cannot be mistaken for a real offset, but it has to be tested before a block start is
// added to it: the sum would no longer equal NA and would pass for a position.
constexpr int NA = INT_MIN; // "no such row in this layout"

// Pads on the left and never cuts: 7 at width 2 gives "07" or " 7", while 100 keeps its three
// digits.
std::string pad(int n, int width, char fill) {
    std::string s = std::to_string(n);
    if (static_cast<int>(s.size()) < width)
        s.insert(0, width - s.size(), fill);
    return s;
}
std::string digits2(int n) {
    return pad(n, 2, '0');
}
// Three digits because slot channels are numbered 32 to a slot and so pass 99 from slot 3 on.
std::string digits3(int n) {
    return pad(n, 3, '0');
}
std::string width2(int n) {
    return pad(n, 2, ' ');
}

// Text of nothing but white space gives an empty string; without that early return the npos from
// the first search would reach substr as a start position.
std::string trimmed(const std::string& s) {
    const char* ws = " \t\r\n\f\v";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos)
        return {};
    size_t e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// Whole text as a base-10 integer, 0 when it is not one.
int strictInt(const std::string& text) {
    // strtol skips leading blanks but not trailing ones, so the text is trimmed first and a
    // reply's line end does not count as a stray character. " 36\r\n" reads 36, "36x" reads 0.
    std::string s = trimmed(text);
    if (s.empty())
        return 0;
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    // Where nothing could be read, end still points at the first character, so this one test
    // covers both text without digits and digits followed by something else.
    if (*end != '\0' || v > INT_MAX || v < INT_MIN)
        return 0;
    return static_cast<int>(v);
}

// The controller's numeric reply cut toward zero (atof reading, as commandValue does).
int queryInt(const SourceQuery& query, const std::string& cmd) {
    // atof reads the leading number and ignores what follows, and gives 0 for text without one: "
    // 3.0000" becomes 3 and "-1.9" becomes -1. An exception thrown by the query is not caught
    // here; the caller decides whether it matters.
    double v = std::atof(query(cmd).c_str());
    // Converting a double outside the range of int is undefined, so such values, infinities and
    // NaN become 0 before the cast.
    if (!std::isfinite(v) || v > INT_MAX || v < INT_MIN)
        return 0;
    return static_cast<int>(std::trunc(v));
}

bool startsWith(const std::string& s, const char* prefix) {
    // rfind with position 0 can match only at the start, so the rest of the string is not
    // searched.
    return s.rfind(prefix, 0) == 0;
}

void put(SourceTable& t, const std::string& name, int byte, const char* type, int bit,
         const std::string& units, const std::string& description, double scale = 1.0, double offset = 0.0) {
    // Assigning a fresh entry replaces an earlier one of the same name together with its change
    // marks, so the last row put under a name wins.
    t[name] = SourceEntry(byte, type, bit, units, description, scale, offset);
}

// Analog input ranges: the configured range code picks type and scale.
void applyInputRange(int value, std::string& type, double& scale) {
    // The sign of the code makes no difference here. Type and scale have to change together, since
    // the same scale belongs to different types: 6553.6 goes with SW for code 1 and with UW for
    // code 4. A code outside 1 to 4, including the 0 that queryInt gives for an unreadable reply,
    // leaves the caller's defaults in place.
    switch (value) {
    case 1:
    case -1:
        type = "SW";
        scale = 6553.6;
        break;
    case 2:
    case -2:
        type = "SW";
        scale = 3276.8;
        break;
    case 3:
    case -3:
        type = "UW";
        scale = 13107.2;
        break;
    case 4:
    case -4:
        type = "UW";
        scale = 6553.6;
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// Full layouts

enum Layout { L36, L28, L24, LSlot, LIO, LMinimal };

// The byte array is indexed directly by Layout, so its columns must keep the order of that enum,
// and a new layout needs a column here.
struct GeneralRow {
    const char* name;
    const char* description;
    const char* units;
    const char* type;
    int bit;
    int byte[6]; // L36, L28, L24, slot, I/O unit, minimal
};

// Bit -1 marks a value; the other rows are flags that share one byte, told apart by their bit. The
// 36-byte and 24-byte layouts have no such byte and get only TIME and _TC from here.
const GeneralRow generalRows[] = {
    {"TIME", "Sample counter", "samples", "UW", -1, {0, 0, 0, 0, 0, 0}},
    {"_TC", "Error code", "", "UB", -1, {46, 22, 4, 2, 2, 22}},
    {"_EO", "Echo on", "Boolean", "UB", 0, {NA, 23, NA, 3, 3, 23}},
    {"TR", "Trace on", "Boolean", "UB", 1, {NA, 23, NA, 3, 3, 23}},
    {"IN", "IN waiting for user input", "Boolean", "UB", 2, {NA, 23, NA, 3, 3, 23}},
    {"XQ", "Program running", "Boolean", "UB", 7, {NA, 23, NA, 3, 3, 23}},
};

// Only three columns: the array may be indexed with L36, L28 or L24 and no other Layout value.
// addAxisControllerRows, its one user, is called for just those three.
struct PlaneRow {
    const char* prefix;
    const char* text;
    const char* units;
    const char* type;
    int bit;
    int byte[3]; // plane S in L36, L28, L24 (plane T: +10 / +8)
};

const PlaneRow planeRows[] = {
    {"_CS", "segment count", "segments", "UW", -1, {58, 24, 12}},
    {"VD", "final deceleration", "Boolean", "UW", 3, {60, 26, 14}},
    {"ST", "stopping", "Boolean", "UW", 4, {60, 26, 14}},
    {"VS", "slewing", "Boolean", "UW", 5, {60, 26, 14}},
    {"_BG", "moving", "Boolean", "UW", 15, {60, 26, 14}},
    {"_AV", "length", "counts", "SL", -1, {62, 28, 16}},
    {"_LM", "buffer space", "elements", "UW", -1, {66, NA, 20}},
};
// Distance from a plane S row to the same row of plane T: _BGT lies at 60 + 10 = 70 in the 36-byte
// layout and at 26 + 8 = 34 in the 28-byte one. The 24-byte layout gets no plane T, so its 0 is
// never multiplied by anything but 0.
const int planeStride[3] = {10, 8, 0};

// Axis rows. Offsets are from the start of the axis block; the compact layouts share the
// offsets of the 36-byte column.
enum AxisRowKind { Plain, Analog, HallOnly /* not over PCI; single-axis compact only */ };

// The source name is prefix, axis letter, suffix: "HM" and "3" give "HMA3" for axis A, and "_AL"
// with "=0" gives "_ALA=0". The suffix keeps rows with the same prefix apart, which would
// otherwise overwrite each other in the table.
struct AxisRow {
    const char* prefix;
    const char* suffix;
    const char* text;
    const char* units;
    const char* type;
    int bit;
    double scale;
    int offset[3];      // L36, L28, L24
    // The compact builder reads the L36 offset without testing it for NA, so a row with either
    // compact flag set must have a real offset in that column.
    bool compactSingle; // present in the single-axis compact layout
    bool compactMulti;  // present in the multi-axis compact layout
    AxisRowKind kind;
};

// Some bits change meaning with the layout, and NA keeps the two meanings apart: bit 1 of the
// first word is _OE in the 28-byte layout and HM with suffix 3 in the other two; bit 0 of byte 2
// is SM in the 28-byte layout and MT in the 36-byte one. The @AN row supplies only offset and
// kind, its type and scale being settled while the table is built.
const AxisRow axisRows[] = {
    {"_MO", "", "motor off", "Boolean", "UW", 0, 1.0, {0, 0, 0}, true, true, Plain},
    {"_OE", "", "off-on-error set", "Boolean", "UW", 1, 1.0, {NA, 0, NA}, false, false, Plain},
    {"HM", "3", "found index", "Boolean", "UW", 1, 1.0, {0, NA, 0}, true, true, Plain},
    {"_AL", "", "latch armed", "Boolean", "UW", 2, 1.0, {0, 0, 0}, true, true, Plain},
    {"DC", "", "began deceleration", "Boolean", "UW", 3, 1.0, {0, 0, 0}, true, true, Plain},
    {"ST", "", "began stop", "Boolean", "UW", 4, 1.0, {0, 0, 0}, true, true, Plain},
    {"SP", "", "began slew", "Boolean", "UW", 5, 1.0, {0, 0, 0}, true, true, Plain},
    {"CM", "", "in contour mode", "Boolean", "UW", 6, 1.0, {0, 0, 0}, true, true, Plain},
    {"JG", "-", "negative move", "Boolean", "UW", 7, 1.0, {0, 0, 0}, true, true, Plain},
    {"VM", "", "in VM or LI mode", "Boolean", "UW", 8, 1.0, {0, 0, 0}, true, true, Plain},
    {"HM", "2", "finding index", "Boolean", "UW", 9, 1.0, {0, 0, 0}, true, true, Plain},
    {"HM", "1", "coming off home switch", "Boolean", "UW", 10, 1.0, {0, 0, 0}, true, true, Plain},
    {"HM", "", "home command issued", "Boolean", "UW", 11, 1.0, {0, 0, 0}, true, true, Plain},
    {"FE", "", "find edge issued", "Boolean", "UW", 12, 1.0, {0, 0, 0}, true, true, Plain},
    {"PA", "", "in PA mode", "Boolean", "UW", 13, 1.0, {0, 0, 0}, true, true, Plain},
    {"PR", "", "in PA or PR mode", "Boolean", "UW", 14, 1.0, {0, 0, 0}, true, true, Plain},
    {"_BG", "", "moving", "Boolean", "UW", 15, 1.0, {0, 0, 0}, true, true, Plain},
    {"MT", "", "in stepper mode", "Boolean", "UB", 0, 1.0, {2, NA, NA}, true, true, Plain},
    {"SM", "", "stepper jumper installed", "Boolean", "UB", 0, 1.0, {NA, 2, NA}, false, false, Plain},
    {"_HM", "", "home switch", "Boolean", "UB", 1, 1.0, {2, 2, 2}, true, true, Plain},
    {"_LR", "", "reverse limit switch", "Boolean", "UB", 2, 1.0, {2, 2, 2}, true, true, Plain},
    {"_LF", "", "forward limit switch", "Boolean", "UB", 3, 1.0, {2, 2, 2}, true, true, Plain},
    {"AL", "", "latch digital input", "Boolean", "UB", 6, 1.0, {2, 2, 2}, true, true, Plain},
    {"_AL", "=0", "latch occurred", "Boolean", "UB", 7, 1.0, {2, 2, 2}, true, true, Plain},
    {"_SC", "", "stop code", "", "UB", -1, 1.0, {3, 3, 3}, true, true, Plain},
    {"_RP", "", "reference position", "counts", "SL", -1, 1.0, {4, 4, 4}, true, true, Plain},
    {"_TP", "", "encoder position", "counts", "SL", -1, 1.0, {8, 8, 8}, true, true, Plain},
    {"_TE", "", "position error", "counts", "SL", -1, 1.0, {12, 12, NA}, true, true, Plain},
    {"_TD", "", "dual encoder position", "counts", "SL", -1, 1.0, {16, 16, 12}, true, false, Plain},
    {"_TV", "", "filtered velocity", "counts/s", "SL", -1, 64.0, {20, 20, 16}, true, true, Plain},
    {"_TT", "", "torque (DAC)", "V", "SL", -1, 3255.0, {24, 24, NA}, true, true, Plain},
    {"@AN", "", "", "V", "", -1, 1.0, {28, 26, 44}, false, true, Analog},
    {"_QH", "", "hall sensors", "", "UW", -1, 1.0, {30, NA, NA}, true, false, HallOnly},
    {"_ZA", "", "user variable", "", "SL", -1, 1.0, {32, NA, 20}, true, true, Plain},
};

// The axis blocks start right behind the plane rows: _LMT at 76 ends at 78, _AVT at 36 ends at 40,
// and _LMS at 20 ends at 22. Moving a plane row or changing its size has to agree with these.
const int firstAxisBlock[3] = {78, 40, 22};

void addGeneralRows(SourceTable& t, Layout layout) {
    for (const GeneralRow& r : generalRows)
        if (r.byte[layout] != NA)
            put(t, r.name, r.byte[layout], r.type, r.bit, r.units, r.description);
    // Thread flags are bits of a single byte, one per thread. Layouts with a count of 0 get no
    // rows, so the value threadByte takes for them is never used.
    int threads = layout == L36 ? 4 : layout == L24 ? 8 : 0;
    int threadByte = layout == L36 ? 47 : 5;
    for (int n = 0; n < threads; ++n)
        put(t, "NO" + std::to_string(n), threadByte, "UB", n, "Boolean",
            "Thread " + std::to_string(n) + " running");
}

// co is a bit mask of the banks from 2 up that are set as outputs. If the query throws a string,
// the mask stays 0 and those banks are listed as inputs; other exceptions leave the function.
void addBankRows(SourceTable& t, Layout layout, int axes, bool card, const SourceQuery& query) {
    int co = 0;
    try {
        co = queryInt(query, "MG_CO{Z10}");
    } catch (const std::string&) {
        co = 0;
    }
    // Made unsigned so that the right shift below brings in zeros even when the reply was
    // negative.
    const unsigned coBits = static_cast<unsigned>(co);
    // The highest bank, counted from 0. With 9, the input bytes run from 2 to 11 and the output
    // bytes from 12 to 21, which ends just before _TC at 22 in the 28-byte layout.
    const int last = layout == L24 ? 0 : (layout == L36 && !card) ? 5 : 9;
    for (int k = 0; k <= last; ++k) {
        const int outByte = layout == L24 ? 3 : k + 12;
        put(t, "_TI" + std::to_string(k), k + 2, "UB", -1, "",
            "Digital inputs " + width2(8 * k + 1) + " to " + width2(8 * k + 8));
        // One _OP word covers two banks, so only even banks add one: bank 2 gives _OP1 for outputs
        // 17 to 32.
        if (k % 2 == 0)
            put(t, "_OP" + std::to_string(k / 2), outByte, "UW", -1, "",
                "Digital outputs " + width2(8 * k + 1) + " to " + width2(8 * k + 16));
        // The bitwise "&" binds tighter than "&&", so this reads as k >= 2 and the mask bit being
        // set. Bit 0 stands for bank 2: a mask of 5 makes banks 2 and 4 outputs, that is numbers
        // 17 to 24 and 33 to 40.
        const bool outputBank = k >= 2 && (coBits >> (k - 2)) & 1u;
        for (int j = 0; j < 8; ++j) {
            const int n = 8 * k + j + 1;
            // Numbers 9 to 16 are bank 1, whose single points are listed only with more than four
            // axes. Its _TI1 row has been added by then all the same.
            if (n >= 9 && n <= 16 && axes <= 4)
                continue;
            // Banks 0 and 1 have separate inputs and outputs and pass both tests; from bank 2 on
            // exactly one of the two holds, so a number appears as an input or as an output but
            // not as both.
            if (!(k >= 2 && outputBank))
                put(t, "@IN[" + digits2(n) + "]", k + 2, "UB", j, "Boolean", "Digital input " + width2(n));
            // The 24-byte layout lists outputs 1 to 4 only.
            if (!(k >= 2 && !outputBank) && !(layout == L24 && j > 3))
                put(t, "@OUT[" + digits2(n) + "]", outByte, "UB", j, "Boolean",
                    "Digital output " + width2(n));
        }
    }
}

void addAmplifierRows(SourceTable& t, int axes, bool card) {
    for (int i = 0; i < axes; ++i) {
        const std::string L(1, char('A' + i));
        put(t, "TA2" + L, 49, "UW", i, "Boolean", "Axis " + L + " at _TK" + L + " peak current");
    }
    // A card gets the peak current rows above and none of the rows below.
    if (card)
        return;
    put(t, "TA3AD", 48, "UB", 0, "Boolean", "Axis A-D ELO active");
    if (axes >= 5)
        put(t, "TA3EH", 48, "UB", 1, "Boolean", "Axis E-H ELO active");
    for (int i = 0; i < axes; ++i) {
        const std::string L(1, char('A' + i));
        put(t, "TA1" + L, 50, "UW", i, "Boolean", "Axis " + L + " hall error");
    }
    static const char* const faults[4] = {"over current", "over voltage", "over temperature",
                                          "under voltage"};
    // The second group, for axes E to H, exists from five axes on. With six axes, g = 1 and m = 2
    // give "TA06" at bit 6, "Axis E-H over temperature".
    for (int g = 0; g < (axes >= 5 ? 2 : 1); ++g)
        for (int m = 0; m < 4; ++m)
            put(t, "TA0" + std::to_string(4 * g + m), 51, "UW", 4 * g + m, "Boolean",
                std::string("Axis ") + (g ? "E-H " : "A-D ") + faults[m]);
}

void addAxisControllerRows(SourceTable& t, Layout layout, int axes, const std::string& model, bool card,
                           const SourceQuery& query) {
    addBankRows(t, layout, axes, card, query);

    // Eight handles take bytes 38 to 45, one each, up to _TC at 46.
    if (layout == L36 && !card)
        for (char h = 'A'; h <= 'H'; ++h)
            put(t, std::string("_IH") + h + "2", 38 + (h - 'A'), "SB", -1, "",
                std::string("Handle ") + h + " Ethernet status");

    if (layout == L36)
        addAmplifierRows(t, axes, card);

    if (layout == L36 || layout == L24) {
        put(t, "CD", layout == L36 ? 52 : 6, "UL", -1, "segments", "Contour segment count");
        put(t, "_CM", layout == L36 ? 56 : 10, "UW", -1, "elements", "Contour buffer space");
    }

    // c is 0 for plane S and 1 for plane T; the 24-byte layout stops after S.
    for (int c = 0; c < (layout == L24 ? 1 : 2); ++c) {
        const std::string P(1, c ? 'T' : 'S');
        for (const PlaneRow& r : planeRows)
            if (r.byte[layout] != NA)
                put(t, r.prefix + P, r.byte[layout] + c * planeStride[layout], r.type, r.bit, r.units,
                    "Axis " + P + " " + r.text);
    }

    bool analog = false;
    try {
        // The reply itself is not used: what counts is whether the query throws a string, which is
        // taken to mean that there are no analog inputs. Models matching the pattern get none even
        // when the query succeeds.
        query("MG@AN[1]");
        analog = !std::regex_search(model, std::regex("^ZRCQU.T"));
    } catch (const std::string&) {
        analog = false;
    }

    const int blockStart = firstAxisBlock[layout];
    const int blockSize = layout == L36 ? 36 : layout == L28 ? 28 : 24;
    for (int i = 0; i < axes; ++i) {
        const std::string L(1, char('A' + i));
        const int e = i * blockSize;
        for (const AxisRow& r : axisRows) {
            if (r.offset[layout] == NA)
                continue;
            // Block start, offset in the block and the blocks of the axes before: _TPB in the
            // 28-byte layout is at 40 + 8 + 28 = 76.
            const int byte = blockStart + r.offset[layout] + e;
            if (r.kind == Analog) {
                if (!analog)
                    continue;
                std::string type = "SW";
                double scale = 3276.8;
                // The input type is settled in three ways: models with this prefix have a fixed
                // one and are not asked, other controllers that are no card are asked for the
                // range code of the channel, and cards keep the SW default.
                if (std::regex_search(model, std::regex("^VYQKEWA"))) {
                    type = "UW";
                    scale = 13107.2;
                } else if (!card) {
                    try {
                        applyInputRange(queryInt(query, "MG_AQ" + std::to_string(i + 1) + "{Z10}"), type,
                                        scale);
                    } catch (const std::string&) {
                        type = "SW";
                        scale = 3276.8;
                    }
                }
                put(t, "@AN[" + std::to_string(i + 1) + "]", byte, type.c_str(), -1, "V",
                    "Analog input " + std::to_string(i + 1), scale);
                continue;
            }
            if (r.kind == HallOnly && card)
                continue;
            // In the 28-byte layout _TT has only the two bytes 24 and 25, because @AN starts at
            // offset 26; the SL of the row table would read into it.
            const char* type = (layout == L28 && std::string(r.prefix) == "_TT") ? "SW" : r.type;
            put(t, r.prefix + L + r.suffix, byte, type, r.bit, r.units, "Axis " + L + " " + r.text, r.scale);
        }
    }
}

void addSlotRows(SourceTable& t, int slots, const SourceRecordQuery& record) {
    // The record is fetched once, since the modules present can be learned only from its contents:
    // in the 22 bytes of a slot, byte 4 says whether there is a module, byte 5 whether it is
    // analog, byte 6 how many channels it has and byte 7 whether they are inputs.
    const std::vector<unsigned char> rec = record();
    for (int i = 0; i < slots; ++i) {
        const size_t b = 22u * i;
        // A record too short to carry this slot's marks describes no module there.
        if (b + 7 >= rec.size() || rec[b + 4] == 0)
            continue;
        const bool analog = rec[b + 5] != 0;
        const bool input = rec[b + 7] != 0;
        // Read as a signed byte, so a count of 0x80 or more turns negative and the channel loop
        // adds nothing.
        const int channels = static_cast<signed char>(rec[b + 6]);
        const std::string slot = std::to_string(i);
        for (int j = 0; j < channels; ++j) {
            // The number in the name counts 32 for each slot whether or not they are used: the
            // fourth channel of slot 2 is 32 * 2 + 3 = 67, named "067".
            const std::string k = digits3(32 * i + j);
            // Analog channels have a word each, while digital ones share one word and differ by
            // bit. The third analog channel of slot 1 is at 22 + 10 + 4 = 36; a digital channel
            // there is a bit of the word at 34.
            const int analogByte = static_cast<int>(b) + 10 + 2 * j;
            const int digitalByte = static_cast<int>(b) + 12;
            const std::string ch = std::to_string(j + 1);
            if (analog && input)
                put(t, "@AN[" + k + "]", analogByte, "UW", -1, "V", "Slot " + slot + " analog input " + ch,
                    204.8, -10.0);
            else if (analog)
                put(t, "@AO[" + k + "]", analogByte, "UW", -1, "V", "Slot " + slot + " analog output " + ch,
                    204.8, -10.0);
            else if (input)
                put(t, "@IN[" + k + "]", digitalByte, "UW", j, "Boolean",
                    "Slot " + slot + " digital input " + width2(j + 1));
            else
                put(t, "@OUT[" + k + "]", digitalByte, "UW", j, "Boolean",
                    "Slot " + slot + " digital output " + ch);
        }
    }
}

// Revision from the "ID" reply: true when later than 1.0.
bool revisionAfter10(const std::string& id) {
    // Splits at spaces; runs of them yield no empty words. The revision is the word after the
    // first one that reads "rev" in any case.
    std::vector<std::string> words;
    size_t pos = 0;
    while (pos <= id.size()) {
        size_t next = id.find(' ', pos);
        if (next == std::string::npos)
            next = id.size();
        if (next > pos)
            words.push_back(id.substr(pos, next - pos));
        pos = next + 1;
    }
    std::string rev;
    for (size_t w = 0; w < words.size(); ++w) {
        std::string word = trimmed(words[w]);
        bool isRev = word.size() == 3 && std::tolower(static_cast<unsigned char>(word[0])) == 'r' &&
                     std::tolower(static_cast<unsigned char>(word[1])) == 'e' &&
                     std::tolower(static_cast<unsigned char>(word[2])) == 'v';
        if (isRev) {
            if (w + 1 < words.size())
                rev = trimmed(words[w + 1]);
            // The search ends at the first "rev" even when no word follows it; rev then stays
            // empty and the answer is false.
            break;
        }
    }
    if (rev.empty())
        return false;
    const size_t dot = rev.find('.');
    // Without a dot, substr gets npos as its length and the whole word is the major number. One
    // that is no integer counts as 0 and so as not later.
    const int major = strictInt(rev.substr(0, dot));
    int minor = 0;
    if (dot != std::string::npos) {
        size_t firstNonDigit = 0;
        while (firstNonDigit < rev.size() && std::isdigit(static_cast<unsigned char>(rev[firstNonDigit])))
            ++firstNonDigit;
        minor = strictInt(rev.substr(dot + 1, firstNonDigit));
    }
    return major > 1 || (major == 1 && minor > 0);
}

// The queries here are not guarded: an exception from one leaves the build with the rows added so
// far still in the table.
void addIOUnitRows(SourceTable& t, int coordinated, const SourceQuery& query) {
    const std::string id = query("ID");
    const bool later = revisionAfter10(id);
    // Both words are looked for in lower case exactly as the reply spells them. They affect only
    // the scaling, since the eight analog inputs and outputs are listed either way.
    const bool hasAnalog = id.find("analog") != std::string::npos;
    const bool programmable = id.find("programmable") != std::string::npos;
    for (int n = 0; n < 8; ++n) {
        double outScale = 819.0, outOffset = 0.0;
        std::string inType = "UW";
        double inScale = later ? 13107.2 : 6552.0;
        if (hasAnalog) {
            if (programmable) {
                // Codes other than 1 to 4, the 0 of an unreadable reply among them, keep the 819.0
                // set above. Unlike in applyInputRange, negative codes are not recognised here.
                switch (queryInt(query, "MG_DQ" + std::to_string(n) + "{Z10}")) {
                case 1:
                    outScale = 13107.2;
                    outOffset = 0.0;
                    break;
                case 2:
                    outScale = 6553.6;
                    outOffset = 0.0;
                    break;
                case 3:
                    outScale = 6553.6;
                    outOffset = -5.0;
                    break;
                case 4:
                    outScale = 3276.8;
                    outOffset = -10.0;
                    break;
                default:
                    break;
                }
                // A known range code replaces both defaults, the revision-dependent scale
                // included; an unknown one keeps them.
                applyInputRange(queryInt(query, "MG_AQ" + std::to_string(n) + "{Z10}"), inType, inScale);
            } else {
                outScale = 13107.0;
            }
        }
        const std::string ns = std::to_string(n);
        // Outputs fill the words from 4 to 18 and inputs those from 20 to 34, so the digital part
        // starts at 36.
        put(t, "@AO[" + ns + "]", 4 + 2 * n, "UW", -1, "V", "Analog output " + ns, outScale, outOffset);
        put(t, "@AN[" + ns + "]", 20 + 2 * n, inType.c_str(), -1, "V", "Analog input " + ns, inScale, 0.0);
    }

    struct ByteRow {
        const char* name;
        const char* description;
        const char* units;
        const char* type;
        int byte;
    };
    // The size of the coordinated part tells the variants apart. In the wide ones the last row
    // ends 4 bytes past that size: _ZD at 52 ends at 56 for 52, the third pair of banks ends at 64
    // for 60, and the last _QE ends at 72 for 68. Sizes not named here fall to the 16-point
    // variant.
    const bool wide = coordinated == 52 || coordinated == 60 || coordinated == 68;
    if (wide) {
        // The points and the _OP and _TI rows below are two views of the same bytes: output 10 is
        // bit 10 of the long at 36, while _OP1 at 37 holds outputs 8 to 15.
        for (int n = 0; n < 24; ++n) {
            put(t, "@OUT[" + digits2(n) + "]", 36, "UL", n, "Boolean", "Digital output " + width2(n));
            put(t, "@IN[" + digits2(n) + "]", 40, "UL", n, "Boolean", "Digital input " + width2(n));
        }
        static const ByteRow rows[] = {
            {"_OP0", "Digital outputs 0-7", "", "UB", 36},   {"_OP1", "Digital outputs 8-15", "", "UB", 37},
            {"_OP2", "Digital outputs 16-23", "", "UB", 38}, {"_TI0", "Digital inputs 0-7", "", "UB", 40},
            {"_TI1", "Digital inputs 8-15", "", "UB", 41},   {"_TI2", "Digital inputs 16-23", "", "UB", 42},
            {"_PC", "Pulse counter", "edges", "UL", 44},     {"_ZC", "1st user variable", "", "SL", 48},
            {"_ZD", "2nd user variable", "", "SL", 52},
        };
        for (const ByteRow& r : rows)
            put(t, r.name, r.byte, r.type, -1, r.units, r.description);
        if (coordinated == 68)
            for (int q = 0; q < 4; ++q)
                put(t, "_QE" + std::to_string(q), 56 + 4 * q, "SL", -1, "counts", "encoder position");
        if (coordinated == 60) {
            // The bit number starts again at 0 in the second pair of longs: output 30 is bit 6 of
            // the long at 56.
            for (int n = 24; n < 48; ++n) {
                put(t, "@OUT[" + std::to_string(n) + "]", 56, "UL", n - 24, "Boolean",
                    "Digital output " + width2(n));
                put(t, "@IN[" + std::to_string(n) + "]", 60, "UL", n - 24, "Boolean",
                    "Digital input " + width2(n));
            }
            static const ByteRow more[] = {
                {"_OP3", "Digital outputs 24-31", "", "UB", 56},
                {"_OP4", "Digital outputs 32-39", "", "UB", 57},
                {"_OP5", "Digital outputs 40-47", "", "UB", 58},
                {"_TI3", "Digital inputs 24-31", "", "UB", 60},
                {"_TI4", "Digital inputs 32-39", "", "UB", 61},
                {"_TI5", "Digital inputs 40-47", "", "UB", 62},
            };
            for (const ByteRow& r : more)
                put(t, r.name, r.byte, r.type, -1, r.units, r.description);
        }
    } else {
        // With 16 points a word is enough for each direction, so the inputs move up to 38 and the
        // counter and user variables lie 4 bytes lower than in the wide variant.
        for (int n = 0; n < 16; ++n) {
            put(t, "@OUT[" + digits2(n) + "]", 36, "UW", n, "Boolean", "Digital output " + width2(n));
            put(t, "@IN[" + digits2(n) + "]", 38, "UW", n, "Boolean", "Digital input " + width2(n));
        }
        static const ByteRow rows[] = {
            {"_OP0", "Digital outputs 0-7", "", "UB", 36}, {"_OP1", "Digital outputs 8-15", "", "UB", 37},
            {"_TI0", "Digital inputs 0-7", "", "UB", 38},  {"_TI1", "Digital inputs 8-15", "", "UB", 39},
            {"_PC", "Pulse counter", "edges", "UL", 40},   {"_ZC", "1st user variable", "", "SL", 44},
            {"_ZD", "2nd user variable", "", "SL", 48},
        };
        for (const ByteRow& r : rows)
            put(t, r.name, r.byte, r.type, -1, r.units, r.description);
        // Four longs from 52 on end at 68, again 4 bytes past the size of 64.
        if (coordinated == 64)
            for (int q = 0; q < 4; ++q)
                put(t, "_QE" + std::to_string(q), 52 + 4 * q, "SL", -1, "counts", "encoder position");
    }
}

// ---------------------------------------------------------------------------------------------
// Compact layouts

struct CompactRow {
    const char* name;
    const char* description;
    const char* units;
    const char* type;
    // NA in one of these two columns leaves the row out of that layout, as with @OUT[5] to
    // @OUT[8], which only the multi-axis layout has.
    int single; // byte in the single-axis layout
    int multi;  // byte in the multi-axis layout
    int bit;
    double scale;
};

// Rows before the analog inputs, in order.
const CompactRow compactHead[] = {
    {"TIME", "Sample counter", "samples", "UW", 0, 0, -1, 1.0},
    {"@IN[1]", "Digital input 1", "Boolean", "UB", 2, 2, 0, 1.0},
    {"@IN[2]", "Digital input 2", "Boolean", "UB", 2, 2, 1, 1.0},
    {"@IN[3]", "Digital input 3", "Boolean", "UB", 2, 2, 2, 1.0},
    {"@IN[4]", "Digital input 4", "Boolean", "UB", 2, 2, 3, 1.0},
    {"@IN[5]", "Digital input 5", "Boolean", "UB", 2, 2, 4, 1.0},
    {"@IN[6]", "Digital input 6", "Boolean", "UB", 2, 2, 5, 1.0},
    {"@IN[7]", "Digital input 7", "Boolean", "UB", 2, 2, 6, 1.0},
    {"@IN[8]", "Digital input 8", "Boolean", "UB", 2, 2, 7, 1.0},
    {"_TI0", "Digital inputs 1-8", "", "UB", 2, NA, -1, 1.0},
    {"@OUT[1]", "Digital output 1", "Boolean", "UB", 4, 4, 0, 1.0},
    {"@OUT[2]", "Digital output 2", "Boolean", "UB", 4, 4, 1, 1.0},
    {"@OUT[3]", "Digital output 3", "Boolean", "UB", 4, 4, 2, 1.0},
    {"@OUT[4]", "Digital output 4", "Boolean", "UB", 4, 4, 3, 1.0},
    {"@OUT[5]", "Digital output 5", "Boolean", "UB", NA, 4, 4, 1.0},
    {"@OUT[6]", "Digital output 6", "Boolean", "UB", NA, 4, 5, 1.0},
    {"@OUT[7]", "Digital output 7", "Boolean", "UB", NA, 4, 6, 1.0},
    {"@OUT[8]", "Digital output 8", "Boolean", "UB", NA, 4, 7, 1.0},
    {"_TC", "Error code", "", "UB", 6, 6, -1, 1.0},
    {"NO0", "Thread 0 running", "Boolean", "UB", 7, 7, 0, 1.0},
    {"NO1", "Thread 1 running", "Boolean", "UB", 7, 7, 1, 1.0},
    {"NO2", "Thread 2 running", "Boolean", "UB", 7, 7, 2, 1.0},
    {"NO3", "Thread 3 running", "Boolean", "UB", 7, 7, 3, 1.0},
};

// Rows after the analog inputs, in order.
const CompactRow compactTail[] = {
    {"@AO[1]", "Analog output 1", "V", "SW", 10, NA, -1, 3276.8},
    {"@AO[2]", "Analog output 2", "V", "SW", 12, NA, -1, 3276.8},
    {"TA2A", "Axis A at _TKA peak current", "Boolean", "UW", 15, NA, 0, 1.0},
    {"TA3AD", "Axis A-D ELO active", "Boolean", "UB", 14, NA, 0, 1.0},
    {"TA1A", "Axis A hall error", "Boolean", "UW", 16, NA, 0, 1.0},
    {"TA00", "Axis A over current", "Boolean", "UW", 17, NA, 0, 1.0},
    {"CD", "Contour segment count", "segments", "UL", NA, 18, -1, 1.0},
    {"_CM", "Contour buffer space", "elements", "UW", NA, 22, -1, 1.0},
    {"_CSS", "Axis S segment count", "segments", "UW", 18, 24, -1, 1.0},
    {"VDS", "Axis S final deceleration", "Boolean", "UW", 20, 26, 3, 1.0},
    {"STS", "Axis S stopping", "Boolean", "UW", 20, 26, 4, 1.0},
    {"VSS", "Axis S slewing", "Boolean", "UW", 20, 26, 5, 1.0},
    {"_BGS", "Axis S moving", "Boolean", "UW", 20, 26, 15, 1.0},
    {"_AVS", "Axis S length", "counts", "SL", 22, 28, -1, 1.0},
    {"_LMS", "Axis S buffer space", "elements", "UW", 26, 32, -1, 1.0},
};

// Takes a range of rows so that one routine serves both the head and the tail table, with the
// analog inputs added between them.
void addCompactRows(SourceTable& t, const CompactRow* begin, const CompactRow* end, bool single) {
    for (const CompactRow* r = begin; r != end; ++r) {
        const int byte = single ? r->single : r->multi;
        if (byte != NA)
            put(t, r->name, byte, r->type, r->bit, r->units, r->description, r->scale);
    }
}

} // namespace

// Needs exactly four comma-separated fields; a trailing comma counts as a fifth, empty one and
// fails. "4, 82, 26, 36" gives axes 4, general 82, coordinated 26 and axisBlock 36. On false the
// layout is left untouched; on true a field that is no integer has become 0.
bool parseRecordLayout(const std::string& reply, RecordLayout& layout) {
    std::vector<std::string> fields;
    size_t pos = 0;
    for (;;) {
        size_t comma = reply.find(',', pos);
        fields.push_back(reply.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
        if (comma == std::string::npos)
            break;
        pos = comma + 1;
    }
    if (fields.size() != 4)
        return false;
    layout.axes = strictInt(fields[0]);
    layout.general = strictInt(fields[1]);
    layout.coordinated = strictInt(fields[2]);
    layout.axisBlock = strictInt(fields[3]);
    return true;
}

int layoutAxisCount(const RecordLayout& layout, const std::string& model) {
    // Models of the product prefix outside the ZRCV line carry their axis count in the name.
    if (!model.empty() && model[0] == 'Z' && (model.size() < 4 || model[3] != 'V')) {
        // The count is the sixth character: a name beginning "ZRCQU4" gives 4. A name that is too
        // short or has no digit there gives 0, and then no axis rows are made.
        if (model.size() >= 6 && std::isdigit(static_cast<unsigned char>(model[5])))
            return model[5] - '0';
        return 0;
    }
    // Reached for an empty model, for names that do not begin with Z and for those with V as
    // fourth character; these go by the count in the layout reply.
    return layout.axes;
}

void buildCompactSourceTable(SourceTable& table, const RecordLayout& layout, bool modelFlag,
                             const SourceQuery& query) {
    // A count of 1 selects the single-axis columns; every other count uses the multi-axis ones.
    const bool single = layout.axes == 1;
    addCompactRows(table, std::begin(compactHead), std::end(compactHead), single);

    if (single) {
        std::string type = "UW";
        double scale = 13107.2;
        // The controller is asked for its ranges only when the caller has set modelFlag; otherwise
        // both inputs are UW with 13107.2.
        if (modelFlag)
            applyInputRange(queryInt(query, "MG_AQ1{Z10}"), type, scale);
        // Byte 62 is where the @AN row of the first axis block would fall, 34 + 28. That row is
        // switched off for the single-axis layout because the input is added here.
        put(table, "@AN[1]", 62, type.c_str(), -1, "V", "Analog input 1", scale);
        if (modelFlag)
            applyInputRange(queryInt(query, "MG_AQ2{Z10}"), type, scale);
        put(table, "@AN[2]", 8, type.c_str(), -1, "V", "Analog input 2", scale);
    }
    addCompactRows(table, std::begin(compactTail), std::end(compactTail), single);

    for (int i = 0; i < layout.axes; ++i) {
        const std::string L(1, char('A' + i));
        const std::string N = std::to_string(i + 1);
        // The offsets of the 36-byte column are used from byte 34 on, with the block size taken
        // from the reply. With blocks of 36, _TPC is at 34 + 72 + 8 = 114.
        const int base = 34 + i * layout.axisBlock;
        for (const AxisRow& r : axisRows) {
            if (!(single ? r.compactSingle : r.compactMulti))
                continue;
            const int byte = base + r.offset[L36];
            if (r.kind == Analog) {
                // Runs for the multi-axis layout only, once per axis, and an exception from the
                // query ends the build. Codes 1 and -1 give SW; every other code, an unreadable
                // reply's 0 included, gives UW with 13107.2.
                const int v = queryInt(query, "MG_AQ" + N + "{Z10}");
                const bool bipolar = v == 1 || v == -1;
                put(table, "@AN[" + N + "]", byte, bipolar ? "SW" : "UW", -1, "V", "Analog input " + N,
                    bipolar ? 6553.6 : 13107.2);
                continue;
            }
            const std::string prefix = r.prefix;
            // Only the wording differs from the full layouts; the name, byte and scale of _TD
            // still come from its row.
            const char* text = prefix == "_TD" ? "aux encoder position" : r.text;
            put(table, prefix + L + r.suffix, byte, r.type, r.bit, r.units, "Axis " + L + " " + text,
                r.scale);
        }
    }
}

void buildFullSourceTable(SourceTable& table, const RecordLayout& layout, int layoutAxes,
                          const std::string& model, ControllerBoard board, const SourceQuery& query,
                          const SourceRecordQuery& record) {
    Layout kind;
    // The block size is the only thing that identifies a full layout. A size not listed here gets
    // the general rows and nothing more.
    switch (layout.axisBlock) {
    case 36:
        kind = L36;
        break;
    case 28:
        kind = L28;
        break;
    case 24:
        kind = L24;
        break;
    case 22:
        kind = LSlot;
        break;
    case 0:
        kind = LIO;
        break;
    default:
        kind = LMinimal;
        break;
    }
    addGeneralRows(table, kind);
    const bool card = board == ControllerBoard::Card;
    switch (kind) {
    case L36:
    case L28:
    case L24:
        addAxisControllerRows(table, kind, layoutAxes, model, card, query);
        break;
    case LSlot:
        // In this layout the axis count stands for the number of slots.
        addSlotRows(table, layoutAxes, record);
        break;
    case LIO:
        addIOUnitRows(table, layout.coordinated, query);
        break;
    case LMinimal:
        break;
    }
}

void buildSourceTable(SourceTable& table, const RecordLayout& layout, const std::string& model,
                      ControllerBoard board, const SourceQuery& query, const SourceRecordQuery& record) {
    // The compact builder uses the axis count of the reply as it is, while the full one gets the
    // count corrected by layoutAxisCount from the model name. Neither catches every failed query,
    // so a caller has to expect exceptions and a partly filled table.
    if (layout.general == 18)
        buildCompactSourceTable(table, layout, startsWith(model, "ZRCKL"), query);
    else
        buildFullSourceTable(table, layout, layoutAxisCount(layout, model), model, board, query, record);
}
