// Stroke font files (Hershey ".jhf"): any file gives a table or none; every item of a table parses,
// names its code point, and the items are in code point order. The first input byte picks the
// font, the rest is the file.
#include "FuzzCheck.h"
#include "marking/engine/StrokeFonts.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <iterator>

namespace {
QTemporaryDir* folder = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    new QCoreApplication(*argc, *argv); // lives to the end: Qt tears down its own statics first
    folder = new QTemporaryDir;
    setenv("ORVENDAL_HERSHEY_DIR", folder->path().toLocal8Bit().constData(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    static const char* const fonts[] = {"ROMANS", "SCRIPTS", "GREEKS"};
    const QString font = QString::fromLatin1(fonts[data[0] % std::size(fonts)]);
    for (const char* file : {"rowmans.jhf", "scripts.jhf", "greeks.jhf"}) {
        QFile f(folder->filePath(QString::fromLatin1(file)));
        FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(reinterpret_cast<const char*>(data) + 1, qint64(size - 1));
    }
    const QStringList table = BuildStrokeTable(font);
    int last = -1;
    for (const QString& item : table) {
        TStrokeItem parsed;
        FUZZ_CHECK(ParseStrokeItem(item, parsed));
        FUZZ_CHECK(parsed.Code == StrokeItemCode(item));
        FUZZ_CHECK(parsed.Code > last);
        last = parsed.Code;
    }
    return 0;
}
