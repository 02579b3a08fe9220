// Drawing files: any file loads or is refused; a loaded drawing builds its outline with finite
// vertices, saves, and loads back to a drawing of as many objects with the same layer names and
// outline size. Only a layer name the file cannot hold (a control character) refuses the save,
// and the refusal says so.
#include "FuzzEngine.h"
#include "FuzzFiles.h"
#include "platform/IniStore.h"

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
    QString error;
    if (!drawing.SaveToFile(copy, &error)) {
        bool unstorable = false;
        for (int i = 0; i < drawing.CADObjectList.Count(); ++i)
            unstorable =
                unstorable || !IniStore::isStorableValue(drawing.CADObjectList.GetCADObject(i)->LayerName);
        FUZZ_CHECK(unstorable && error.contains(QStringLiteral("layer name")));
        return 0;
    }
    TCADOnPaintBox again;
    FUZZ_CHECK(again.LoadFromFile(copy));
    FUZZ_CHECK(again.CADObjectList.Count() == drawing.CADObjectList.Count());
    for (int i = 0; i < again.CADObjectList.Count(); ++i)
        FUZZ_CHECK(again.CADObjectList.GetCADObject(i)->LayerName ==
                   drawing.CADObjectList.GetCADObject(i)->LayerName);
    double widthAgain = 0;
    std::unique_ptr<TContourList> outlineAgain(again.GetOutLine(widthAgain));
    FUZZ_CHECK(vertexCount(outlineAgain.get()) == vertexCount(outline.get()));
    return 0;
}
