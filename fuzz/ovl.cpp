// Drawing files: any file loads or is refused; a loaded drawing builds its outline with finite
// vertices, saves, and loads back to a drawing of as many objects with the same outline size.
#include "FuzzEngine.h"
#include "FuzzFiles.h"

#include <memory>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzEngineInit(argc, argv);
    return 0;
}

namespace {

int vertexCount(const TContourList* list) {
    int n = 0;
    for (int c = 0; list && c < list->Count(); ++c)
        n += list->GetContour(c)->Count();
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = fuzzInputFile(data, size, QStringLiteral(".ovl"));
    TCADOnPaintBox drawing;
    if (!drawing.LoadFromFile(path))
        return 0;
    double width = 0;
    std::unique_ptr<TContourList> outline(drawing.GetOutLine(width));
    fuzzCheckOutline(outline.get());
    FUZZ_CHECK(std::isfinite(width));

    const QString copy = fuzzScratchFile(QStringLiteral("copy.ovl"));
    FUZZ_CHECK(drawing.SaveToFile(copy));
    TCADOnPaintBox again;
    FUZZ_CHECK(again.LoadFromFile(copy));
    FUZZ_CHECK(again.CADObjectList.Count() == drawing.CADObjectList.Count());
    double widthAgain = 0;
    std::unique_ptr<TContourList> outlineAgain(again.GetOutLine(widthAgain));
    FUZZ_CHECK(vertexCount(outlineAgain.get()) == vertexCount(outline.get()));
    return 0;
}
