// Data records: the bytes a controller reports for "QR" and in its periodic records, laid out as its
// family's record map places them.
#pragma once

#include "SimExtension.h"
#include "SimProfile.h"

#include <array>
#include <cstdint>
#include <vector>

namespace movrasim {

// Live values at one instant.
struct RecordState {
    uint16_t sampleCounter = 0;
    uint8_t errorCode = 0;
    uint8_t programFlags = 0; // bit 0 echo, 1 trace, 2 waiting for input, 7 running
    uint8_t threads = 0;      // bit n: thread n running
    uint64_t inputs = 0;      // digital inputs, bit 0 = input 1 (input 0 on I/O units)
    uint64_t outputs = 0;     // digital outputs
    std::vector<SimAxisSample> axes;
    std::array<uint16_t, 8> analogIn{};  // raw analog input counts
    std::array<uint16_t, 8> analogOut{}; // raw analog output counts
    std::array<int8_t, 8> handleStatus{};
    int sampleTime = kDefaultSampleTime; // "TM" value, scales the velocity field
};

std::vector<uint8_t> buildRecord(const SimProfile& profile, const RecordState& state);

// The 4-byte header that precedes a record on the wire.
std::vector<uint8_t> recordHeader(int recordLength);

} // namespace movrasim
