// Program text preparation and compression: any text is prepared or refused with the library's
// error; a prepared text holds no LF, and a compressed text fits the limits it was made for.
#include "FuzzCheck.h"
#include "commlib/Transfer.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const int lineLimit = 1 + data[0] * 8; // 1 .. 2041
    const int columnLimit = 2 + data[1];   // 2 .. 257
    const std::string program(reinterpret_cast<const char*>(data) + 2, size - 2);
    bool disabled = false;
    std::string prepared;
    try {
        prepared = transfer::prepareProgram(program, data[0] & 1, disabled);
    } catch (const std::string&) {
        return 0;
    }
    FUZZ_CHECK(prepared.find('\n') == std::string::npos);
    if (transfer::programFits(prepared, lineLimit, columnLimit))
        return 0;
    try {
        const std::string compressed = transfer::compressProgram(prepared, lineLimit, columnLimit);
        FUZZ_CHECK(transfer::programFits(compressed, lineLimit, columnLimit));
        (void)transfer::downloadTerminator(compressed);
    } catch (const std::string&) {
    }
    return 0;
}
