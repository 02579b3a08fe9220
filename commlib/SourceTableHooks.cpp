// Connects identification to the per-layout row builders.
#include "MovraPrivate.h"
#include "SourceTable.h"

namespace {

SourceQuery queryOf(MovraPrivate& d) {
    return [&d](const std::string& cmd) { return d.owner->command(cmd, "\r", ":", true); };
}

SourceBus busOf(const MovraPrivate& d) {
    switch (d.busKind()) {
    case MovraDevice::Pci:
        return SourceBus::PCI;
    case MovraDevice::Serial:
        return SourceBus::Serial;
    default:
        return SourceBus::Ethernet;
    }
}

RecordLayout layoutOf(const MovraPrivate& d) {
    return {d.axes, d.generalBlock, d.coordinatedBlock, d.axisBlock};
}

void buildFull(MovraPrivate& d, int layoutAxes, const std::string& model) {
    auto record = [&d]() {
        const DataRecord r = d.owner->record("QR");
        return std::vector<unsigned char>(r.begin(), r.end());
    };
    buildFullSourceTable(d.SourceTable, layoutOf(d), layoutAxes, model, busOf(d), queryOf(d), record);
}

void buildCompact(MovraPrivate& d, bool modelFlag) {
    buildCompactSourceTable(d.SourceTable, layoutOf(d), modelFlag, queryOf(d));
}

const bool registered = [] {
    sourceTableBuilders().full = buildFull;
    sourceTableBuilders().compact = buildCompact;
    return true;
}();

} // namespace
