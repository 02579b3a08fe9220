// Template JPEG previews: any file gives a picture within the preview limits or the template's
// error; a picture that was read saves and reads back at the same size.
#include "FuzzCheck.h"
#include "FuzzFiles.h"
#include "marking/app/TemplateList.h"

#include <QApplication>
#include <QImage>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    new QApplication(*argc, *argv); // lives to the end: Qt tears down its own statics first
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = fuzzInputFile(data, size, QStringLiteral(".jpg"));
    QImage image;
    try {
        image = LoadJpegImage(path);
    } catch (const TemplateError&) {
        return 0;
    }
    FUZZ_CHECK(!image.isNull());
    FUZZ_CHECK(image.width() <= kMaxPreviewSide && image.height() <= kMaxPreviewSide);
    const QString copy = fuzzScratchFile(QStringLiteral("copy.jpg"));
    FUZZ_CHECK(SaveJpegImage(image, copy));
    const QImage again = LoadJpegImage(copy);
    FUZZ_CHECK(again.size() == image.size());
    return 0;
}
