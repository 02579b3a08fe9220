/*
 * Packs a snapshot of controller state into the byte layout that the profile's record family uses.
 * buildRecord starts from a zeroed buffer, so a byte that no branch writes reads as 0, and one
 * switch picks the offsets. The branches store through Writer, which fixes byte order and bounds,
 * and those with axis blocks fetch samples with axisOf. recordHeader is separate: its bytes are
 * not in what buildRecord returns.
 */
#include "SimRecord.h"

#include <cmath>

namespace movrasim {

namespace {

class Writer {
public:
    explicit Writer(std::vector<uint8_t>& b) : buf(b) {}
    void u8(int at, uint32_t v) { put(at, v, 1); }
    void u16(int at, uint32_t v) { put(at, v, 2); }
    void u32(int at, uint32_t v) { put(at, v, 4); }

private:
    // Stores the low byte first, so u16(0, 0x1234) leaves 0x34 at 0 and 0x12 at 1. Bounds are
    // checked per byte: a field crossing the end of a short record is cut off there.
    void put(int at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            if (at + i >= 0 && at + i < int(buf.size()))
                buf[at + i] = uint8_t(v >> (8 * i));
    }
    std::vector<uint8_t>& buf;
};

// Casting through int32_t keeps the sign in two's complement: with a sample time of 1000 a
// velocity of -1 gives -64, stored as 0xFFFFFFC0; at 500 it gives -32.
uint32_t velocityRaw(const SimAxisSample& a, int sampleTime) {
    // The host divides by 64 scaled with the sample time.
    return uint32_t(int32_t(std::lround(double(a.velocity) * 64.0 * sampleTime / 1000.0)));
}

// An axis the state has no sample for reports a default sample instead of reading past the vector.
SimAxisSample axisOf(const RecordState& s, int i) {
    return i < int(s.axes.size()) ? s.axes[i] : SimAxisSample{};
}

// Fills offsets 0 to 29 of the block. The motor position goes in twice, at 8 and 16, and torque
// takes 32 bits, unlike in Full28.
void axisBlock36(Writer& w, int base, const SimAxisSample& a, uint16_t analog, int tm) {
    w.u16(base, a.status);
    w.u8(base + 2, a.switches);
    w.u8(base + 3, a.stopCode);
    w.u32(base + 4, uint32_t(a.referencePosition));
    w.u32(base + 8, uint32_t(a.motorPosition));
    w.u32(base + 12, uint32_t(a.positionError));
    w.u32(base + 16, uint32_t(a.motorPosition));
    w.u32(base + 20, velocityRaw(a, tm));
    w.u32(base + 24, uint32_t(int32_t(a.torque)));
    w.u16(base + 28, analog);
}

} // namespace

// The length includes these four bytes, low byte first: a 300-byte record gives 304, sent as 0x30
// 0x01.
std::vector<uint8_t> recordHeader(int recordLength) {
    const int total = recordLength + 4;
    return {0x87, 0x0F, uint8_t(total & 0xFF), uint8_t((total >> 8) & 0xFF)};
}

std::vector<uint8_t> buildRecord(const SimProfile& p, const RecordState& s) {
    std::vector<uint8_t> rec(std::max(0, p.recordLength()), 0);
    Writer w(rec);
    w.u16(0, s.sampleCounter);
    const int n = p.axes;
    switch (p.layout) {
    case RecordLayout::Full36: {
        // Ten bytes per direction, but the state holds 64 bits; the k < 8 test also avoids a shift
        // by 64 or more, which is undefined.
        for (int k = 0; k < 10; ++k) {
            w.u8(2 + k, k < 8 ? uint8_t(s.inputs >> (8 * k)) : 0);
            w.u8(12 + k, k < 8 ? uint8_t(s.outputs >> (8 * k)) : 0);
        }
        for (int h = 0; h < 8; ++h)
            w.u8(38 + h, uint8_t(s.handleStatus[h]));
        w.u8(46, s.errorCode);
        w.u8(47, s.threads);
        bool moving = false;
        for (int i = 0; i < n; ++i) {
            const auto a = axisOf(s, i);
            moving = moving || (a.status & 0x8000);
            axisBlock36(w, 78 + 36 * i, a, s.analogIn[i % 8], s.sampleTime);
        }
        // Written after the loop because one axis with bit 15 in its status is enough to set it.
        w.u16(60, moving ? 0x8000 : 0);
        break;
    }
    case RecordLayout::Full28: {
        for (int k = 0; k < 10; ++k) {
            w.u8(2 + k, k < 8 ? uint8_t(s.inputs >> (8 * k)) : 0);
            w.u8(12 + k, k < 8 ? uint8_t(s.outputs >> (8 * k)) : 0);
        }
        w.u8(22, s.errorCode);
        w.u8(23, s.programFlags);
        for (int i = 0; i < n; ++i) {
            const auto a = axisOf(s, i);
            const int b = 40 + 28 * i;
            w.u16(b, a.status);
            w.u8(b + 2, a.switches);
            w.u8(b + 3, a.stopCode);
            w.u32(b + 4, uint32_t(a.referencePosition));
            w.u32(b + 8, uint32_t(a.motorPosition));
            w.u32(b + 12, uint32_t(a.positionError));
            w.u32(b + 16, uint32_t(a.motorPosition));
            w.u32(b + 20, velocityRaw(a, s.sampleTime));
            w.u16(b + 24, uint16_t(a.torque));
            w.u16(b + 26, s.analogIn[i % 8]);
        }
        break;
    }
    case RecordLayout::Full24: {
        w.u8(2, uint8_t(s.inputs));
        w.u8(3, uint8_t(s.outputs));
        w.u8(4, s.errorCode);
        w.u8(5, s.threads);
        for (int i = 0; i < n; ++i) {
            const auto a = axisOf(s, i);
            const int b = 22 + 24 * i;
            w.u16(b, a.status);
            w.u8(b + 2, a.switches);
            w.u8(b + 3, a.stopCode);
            w.u32(b + 4, uint32_t(a.referencePosition));
            w.u32(b + 8, uint32_t(a.motorPosition));
            w.u32(b + 12, uint32_t(a.motorPosition));
            w.u32(b + 16, velocityRaw(a, s.sampleTime));
        }
        break;
    }
    case RecordLayout::Compact: {
        w.u8(2, uint8_t(s.inputs));
        w.u8(4, uint8_t(s.outputs));
        w.u8(6, s.errorCode);
        w.u8(7, s.threads);
        if (n == 1) {
            // Channel 1 comes here because the single axis block below already carries channel 0.
            w.u16(8, s.analogIn[1]);
            w.u16(10, s.analogOut[0]);
            w.u16(12, s.analogOut[1]);
        }
        for (int i = 0; i < n; ++i) {
            const auto a = axisOf(s, i);
            axisBlock36(w, 34 + p.axisBlock * i, a, s.analogIn[i % 8], s.sampleTime);
        }
        break;
    }
    case RecordLayout::Slot: {
        w.u8(2, s.errorCode);
        w.u8(3, s.programFlags);
        int digitalIn = 0, digitalOut = 0, analogIn = 0, analogOut = 0;
        for (int i = 0; i < n && i < int(p.slotModules.size()); ++i) {
            const auto& m = p.slotModules[i];
            // Blocks are placed by slot number, so a skipped slot stays zero. Eight analog
            // channels fill offsets 10 to 25, just short of the next slot's first byte at 26.
            const int b = 22 * i;
            if (m.channels <= 0)
                continue;
            w.u8(b + 4, 1);
            w.u8(b + 5, m.analog ? 1 : 0);
            w.u8(b + 6, uint8_t(m.channels));
            w.u8(b + 7, m.input ? 1 : 0);
            if (m.analog) {
                for (int j = 0; j < m.channels && j < 8; ++j) {
                    // Channel numbers run on across slots: after a 4-channel analog input module
                    // the next one starts at analogIn[4]. Digital modules take 16 bits each, so
                    // the second input module reports bits 16 to 31.
                    const int c = m.input ? analogIn++ : analogOut++;
                    w.u16(b + 10 + 2 * j, m.input ? s.analogIn[c % 8] : s.analogOut[c % 8]);
                }
            } else if (m.input) {
                w.u16(b + 12, uint16_t(s.inputs >> (16 * digitalIn++)));
            } else {
                w.u16(b + 12, uint16_t(s.outputs >> (16 * digitalOut++)));
            }
        }
        break;
    }
    case RecordLayout::IoUnit: {
        w.u8(2, s.errorCode);
        w.u8(3, s.programFlags);
        for (int c = 0; c < 8; ++c) {
            w.u16(4 + 2 * c, s.analogOut[c]);
            w.u16(20 + 2 * c, s.analogIn[c]);
        }
        const int C = p.coordinatedBlock;
        // These sizes carry 24 bits per direction in 32-bit fields; 60 adds bits 24 to 47 at 56
        // and 60. Other sizes use 16-bit fields.
        if (C == 52 || C == 60 || C == 68) {
            w.u32(36, uint32_t(s.outputs & 0xFFFFFF));
            w.u32(40, uint32_t(s.inputs & 0xFFFFFF));
            if (C == 60) {
                w.u32(56, uint32_t((s.outputs >> 24) & 0xFFFFFF));
                w.u32(60, uint32_t((s.inputs >> 24) & 0xFFFFFF));
            }
        } else {
            w.u16(36, uint16_t(s.outputs));
            w.u16(38, uint16_t(s.inputs));
        }
        break;
    }
    }
    return rec;
}

} // namespace movrasim
