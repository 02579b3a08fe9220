// Identification's calls into the per-layout row builders of SourceTable.cpp.
#include "MovraPrivate.h"
#include "SourceTable.h"

namespace {

// The returned function holds a reference to the private object, so it must not outlive it; here
// it is passed on and dropped within one build call.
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
    // All four fields are ints filled by position, so this order must follow the declaration of
    // RecordLayout; a swapped pair would still compile.
    return {d.axes, d.generalBlock, d.coordinatedBlock, d.axisBlock};
}

} // namespace

void MovraPrivate::buildFullSources(int layoutAxes, const std::string& model) {
    MovraPrivate& d = *this;
    // The builder takes plain bytes, so the record is copied out of DataRecord.
    auto record = [&d]() {
        const DataRecord r = d.owner->record("QR");
        return std::vector<unsigned char>(r.begin(), r.end());
    };
    buildFullSourceTable(SourceTable, layoutOf(d), layoutAxes, model, busOf(d), queryOf(d), record);
}

void MovraPrivate::buildCompactSources(bool modelFlag) {
    buildCompactSourceTable(SourceTable, layoutOf(*this), modelFlag, queryOf(*this));
}
