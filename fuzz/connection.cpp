// Connection texts and ".con" files: any text parses or throws one of the library's errors, and
// the canonical text of what was parsed parses back to the same canonical text. The first byte
// chooses between a text and a ".con" file holding the rest.
#include "FuzzCheck.h"
#include "commlib/ConnectionSettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <stdexcept>
#include <string>

namespace {

bool parseText(const std::string& text, ConnectionSettings& s) {
    try {
        s.parse(text);
        return true;
    } catch (const std::exception&) {
        return false;
    } catch (const std::string&) {
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    static QTemporaryDir dir;
    if (data[0] & 1) {
        // A ".con" file; "@" in its text names the file itself, "@2" a second file naming the first.
        const QString first = dir.filePath(QStringLiteral("first.con"));
        const QString second = dir.filePath(QStringLiteral("second.con"));
        auto write = [](const QString& path, std::string content) {
            QFile f(path);
            if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
                f.write(content.data(), qint64(content.size()));
        };
        std::string firstText = text;
        for (size_t at; (at = firstText.find("@2")) != std::string::npos;)
            firstText.replace(at, 2, second.toStdString());
        for (size_t at; (at = firstText.find('@')) != std::string::npos;)
            firstText.replace(at, 1, first.toStdString());
        write(first, firstText);
        write(second, first.toStdString());
        text = first.toStdString();
    }
    ConnectionSettings parsed;
    if (!parseText(text, parsed))
        return 0;
    const std::string canonical = parsed.optionString();
    // A text ending in ".con" names a connection file: an address that ends so (followed by
    // options in the input) cannot stand alone.
    if (QString::fromLatin1(canonical.c_str()).endsWith(QLatin1String(".con"), Qt::CaseInsensitive))
        return 0;
    ConnectionSettings again;
    FUZZ_CHECK(parseText(canonical, again));
    FUZZ_CHECK(again.optionString() == canonical);
    return 0;
}
