// Fuzz targets that read files: the input is written to a file of a given suffix in a private
// folder, since the programs' readers take a file name.
#pragma once

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

inline QString fuzzInputFile(const uint8_t* data, size_t size, const QString& suffix) {
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("input") + suffix);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    return path;
}

inline QString fuzzScratchFile(const QString& name) {
    static QTemporaryDir dir;
    return dir.filePath(name);
}
