// Controller families the simulator can play: what they answer to identification and how their data
// record is laid out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace movrasim {

enum class RecordLayout {
    Full36,  // axis controllers, 36-byte axis blocks
    Full28,  // axis controllers, 28-byte axis blocks
    Full24,  // axis controllers, 24-byte axis blocks
    Compact, // general block of 18 bytes
    Slot,    // modular I/O unit, one 22-byte block per slot
    IoUnit,  // I/O controller without axes
};

// One fitted module of a slot I/O unit.
struct SlotModule {
    bool analog = false;
    bool input = false;
    int channels = 0; // 0: empty slot
};

struct SimProfile {
    std::string name;
    std::string modelText; // answer to Ctrl-R Ctrl-V
    RecordLayout layout = RecordLayout::Full36;
    int axes = 4;         // first "QZ" number (slots for a slot unit)
    int generalBlock = 0; // second "QZ" number
    int coordinatedBlock = 0;
    int axisBlock = 0;
    int serialNumber = 4660;
    std::string monitorText = "ZRC Boot Monitor Rev 1.1";
    std::string idText;   // answer to "ID"; empty: "ID" is refused
    int lineLimit = 1000; // program memory
    int columnLimit = 80;
    bool answersQP = false;              // "QP" reports the limits; otherwise downloads must probe
    bool ethernetFirmware = true;        // accepts the firmware handshake on Ethernet
    int configOutputs = 0;               // "_CO": bit k-2 set = bank k is an output bank
    std::vector<int> analogInputConfig;  // "_AQn" per channel (index n-1, or n for I/O units)
    std::vector<int> analogOutputConfig; // "_DQn" (I/O units)
    std::vector<SlotModule> slotModules; // slot units

    // Record length as the layout numbers give it.
    int recordLength() const;
    // The "QZ" answer.
    std::string qzText() const;
};

// Named profiles: "full36" (4 axes), "full36-8", "full28", "full28-8", "full24", "full24-8",
// "compact" (4 axes), "compact1" (1 axis), "slot", "io".
const std::vector<std::string>& profileNames();
// Throws std::invalid_argument for an unknown name.
SimProfile profileByName(const std::string& name);

} // namespace movrasim
