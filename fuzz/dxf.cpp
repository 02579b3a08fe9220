// DXF import: any file is read or refused with the DXF error, what was read holds only finite
// numbers, and its outline builds in bounded time with finite vertices.
#include "FuzzEngine.h"
#include "FuzzFiles.h"

#include <memory>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzEngineInit(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = fuzzInputFile(data, size, QStringLiteral(".dxf"));
    TCADOnPaintBox drawing;
    try {
        drawing.LoadDXF(path);
    } catch (const EDXFError&) {
    }
    double width = 0;
    std::unique_ptr<TContourList> outline(drawing.GetOutLine(width));
    fuzzCheckOutline(outline.get());
    FUZZ_CHECK(std::isfinite(width));
    return 0;
}
