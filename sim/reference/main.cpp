// Writes the command reference into the folder given: movrasim_reference <folder>
#include "SimReference.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    try {
        const std::filesystem::path folder(argv[1]);
        std::filesystem::create_directories(folder);
        for (const auto& [name, content] : movrasim::referenceFiles()) {
            // Binary mode writes the content byte for byte, and truncation keeps the tail of a
            // longer earlier file from surviving.
            std::ofstream file(folder / name, std::ios::binary | std::ios::trunc);
            file << content;
            // The stream buffers, so a full disk may show only at the flush. The first failure
            // ends the run, and files already written stay.
            if (!file.flush()) {
                std::fprintf(stderr, "cannot write %s\n", (folder / name).c_str());
                return 1;
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
