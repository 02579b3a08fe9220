// Array files, value replies and "LA" listings: any text reads; the arrays of a file write and
// read back to the same names and values, and every value read is a finite number.
#include "FuzzCheck.h"
#include "commlib/Transfer.h"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    for (double v : transfer::parseValues(text))
        FUZZ_CHECK(std::isfinite(v));
    (void)transfer::parseArrayListing(text);
    // Names of a listing go into commands: each is a plain identifier or refused.
    for (const std::string& name : transfer::arrayNamesOfListing(text)) {
        try {
            transfer::checkArrayName(name, "fuzz");
        } catch (const std::string&) {
        }
    }

    const std::vector<transfer::ArrayColumn> columns = transfer::parseArrayFile(text);
    std::vector<std::string> names;
    std::vector<std::vector<double>> arrays;
    for (const auto& c : columns) {
        for (double v : c.values)
            FUZZ_CHECK(std::isfinite(v));
        names.push_back(c.name);
        arrays.push_back(c.values);
    }
    // Names that hold the file's own separators cannot be written back as they are.
    for (const auto& n : names)
        if (n.find_first_of(",\r\n\"") != std::string::npos)
            return 0;
    const std::vector<transfer::ArrayColumn> back =
        transfer::parseArrayFile(transfer::formatArrayFile(names, arrays));
    FUZZ_CHECK(back.size() == columns.size());
    for (size_t i = 0; i < back.size(); ++i) {
        FUZZ_CHECK(back[i].name == columns[i].name);
        FUZZ_CHECK(back[i].values.size() == columns[i].values.size());
        for (size_t j = 0; j < back[i].values.size(); ++j)
            FUZZ_CHECK(transfer::formatValue(back[i].values[j]) ==
                       transfer::formatValue(columns[i].values[j]));
        for (const auto& v : columns[i].values)
            (void)transfer::arrayDownloadCommand("A", {v});
    }
    return 0;
}
