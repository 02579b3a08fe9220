/*
 * Builds the table of controller profiles in code and hands out copies by name. allProfiles()
 * creates the whole list anew on each call; profileNames() keeps just the names from one such run,
 * in the same order, while profileByName() searches a fresh list. The record length and the "QZ"
 * text are computed from the block sizes, so changing a size changes both answers together.
 */
#include "SimProfile.h"

#include <stdexcept>

namespace movrasim {

// For "full36" this is 4*36 + 52 + 26 = 222 bytes; for "slot", where axes counts slots, 4*22 + 4 +
// 0 = 92.
int SimProfile::recordLength() const {
    return axes * axisBlock + generalBlock + coordinatedBlock;
}

// The axis block size comes last, after the coordinated block: "full36" answers " 4, 52, 26, 36".
std::string SimProfile::qzText() const {
    return " " + std::to_string(axes) + ", " + std::to_string(generalBlock) + ", " +
           std::to_string(coordinatedBlock) + ", " + std::to_string(axisBlock);
}

namespace {

SimProfile full(const std::string& name, const std::string& model, RecordLayout layout, int axes) {
    SimProfile p;
    p.name = name;
    p.modelText = model;
    p.layout = layout;
    p.axes = axes;
    switch (layout) {
    case RecordLayout::Full36:
        // general block up to the contour rows, coordinated block = planes S and T
        p.generalBlock = 52;
        p.coordinatedBlock = 26;
        p.axisBlock = 36;
        p.lineLimit = 1000;
        break;
    case RecordLayout::Full28:
        p.generalBlock = 24;
        p.coordinatedBlock = 16;
        p.axisBlock = 28;
        p.lineLimit = 2000;
        p.answersQP = true;
        p.ethernetFirmware = false;
        break;
    case RecordLayout::Full24:
    // the layouts of the other families are set up by their own profiles, never through here
    case RecordLayout::Compact:
    case RecordLayout::Slot:
    case RecordLayout::IoUnit:
        p.generalBlock = 12;
        p.coordinatedBlock = 10;
        p.axisBlock = 24;
        p.lineLimit = 500;
        break;
    }
    p.analogInputConfig.assign(axes, 2);
    return p;
}

std::vector<SimProfile> allProfiles() {
    std::vector<SimProfile> v;
    v.push_back(full("full36", "ZRCFY4E Rev 1.2b", RecordLayout::Full36, 4));
    v.push_back(full("full36-8", "ZRCFY8E Rev 1.2b", RecordLayout::Full36, 8));
    v.push_back(full("full28", "ZRCEG4H Rev 1.0k", RecordLayout::Full28, 4));
    v.push_back(full("full28-8", "ZRCEG8H Rev 1.0k", RecordLayout::Full28, 8));
    v.push_back(full("full24", "ZRCPU4A Rev 1.0d", RecordLayout::Full24, 4));
    v.push_back(full("full24-8", "ZRCPU8A Rev 1.0d", RecordLayout::Full24, 8));

    for (int axes : {4, 1}) {
        SimProfile p;
        p.name = axes == 1 ? "compact1" : "compact";
        p.modelText = axes == 1 ? "ZRCKL10 Rev 1.0c" : "ZRCKL40 Rev 1.0c";
        p.layout = RecordLayout::Compact;
        p.axes = axes;
        p.generalBlock = 18;
        p.coordinatedBlock = 16;
        p.axisBlock = 36;
        p.lineLimit = 1000;
        p.columnLimit = 40;
        p.ethernetFirmware = false;
        // At least two channels, even with one axis: "compact1" gets 2 entries and "compact" gets
        // 4.
        p.analogInputConfig.assign(std::max(axes, 2), 0);
        v.push_back(p);
    }

    SimProfile slot;
    slot.name = "slot";
    slot.modelText = "JWVTAFE Rev 1.0a";
    slot.layout = RecordLayout::Slot;
    slot.axes = 4;
    slot.generalBlock = 4;
    slot.coordinatedBlock = 0;
    slot.axisBlock = 22;
    slot.lineLimit = 200;
    slot.ethernetFirmware = false;
    // One entry per slot, so the count must match axes. In order: 16 digital inputs, 4 analog
    // inputs, 16 digital outputs and an empty slot.
    slot.slotModules = {{false, true, 16}, {true, true, 4}, {false, false, 16}, {false, false, 0}};
    v.push_back(slot);

    SimProfile io;
    io.name = "io";
    io.modelText = "KUQGE24 Rev 1.1a";
    io.idText = "KUQGE24 Rev 1.1a analog programmable";
    io.layout = RecordLayout::IoUnit;
    // Without axes the record is just the two shared blocks, 36 + 52 = 88 bytes.
    io.axes = 0;
    io.generalBlock = 36;
    io.coordinatedBlock = 52;
    io.axisBlock = 0;
    io.lineLimit = 500;
    io.ethernetFirmware = false;
    io.analogInputConfig.assign(8, 0);
    io.analogOutputConfig.assign(8, 0);
    v.push_back(io);
    return v;
}

} // namespace

const std::vector<std::string>& profileNames() {
    // Filled once, on the first call, so the returned reference stays valid for the rest of the
    // program.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const auto& p : allProfiles())
            n.push_back(p.name);
        return n;
    }();
    return names;
}

// The list is a temporary that dies on return, so the match is copied out; callers may change
// their copy without affecting later lookups.
SimProfile profileByName(const std::string& name) {
    for (auto& p : allProfiles())
        if (p.name == name)
            return p;
    throw std::invalid_argument("unknown controller profile: " + name);
}

} // namespace movrasim
