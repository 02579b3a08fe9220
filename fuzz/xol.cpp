// Outline files: any file loads or is refused without changing the outline; a loaded outline
// holds finite vertices and saves and loads back to the same vertices.
#include "FuzzEngine.h"
#include "FuzzFiles.h"
#include "marking/engine/GlyphOutline.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzEngineInit(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = fuzzInputFile(data, size, QStringLiteral(".xol"));
    TGlyphOutLine outline(nullptr);
    if (!outline.LoadFromFile(path))
        return 0;
    fuzzCheckOutline(outline.ContourList);

    const QString copy = fuzzScratchFile(QStringLiteral("copy.xol"));
    outline.SaveToFile(copy);
    TGlyphOutLine again(nullptr);
    FUZZ_CHECK(again.LoadFromFile(copy));
    FUZZ_CHECK(again.ContourList->Count() == outline.ContourList->Count());
    for (int c = 0; c < outline.ContourList->Count(); ++c) {
        const TContour* a = outline.ContourList->GetContour(c);
        const TContour* b = again.ContourList->GetContour(c);
        FUZZ_CHECK(a->Count() == b->Count());
        for (int i = 0; i < a->Count(); ++i)
            FUZZ_CHECK((*a)[i].X == (*b)[i].X && (*a)[i].Y == (*b)[i].Y);
    }
    return 0;
}
