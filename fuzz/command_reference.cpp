// The command reference (the terminal's double-Tab dictionary): any reference file builds a
// dictionary or none, and every lookup in it (a key of its index, a prefix, a broken pattern) ends
// in a listing or a help text no longer than the file.
#include "FuzzCheck.h"
#include "platform/SettingsFile.h"
#include "tool/shell/terminal/LookupProvider.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>

namespace {
QTemporaryDir* folder = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // The dictionary folder is a setting of the program's own. Both folders go at exit.
    static QTemporaryDir settings;
    setenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit().constData(), 1);
    new QCoreApplication(*argc, *argv); // lives to the end: Qt tears down its own statics first
    QCoreApplication::setOrganizationName(QStringLiteral("fuzz"));
    QCoreApplication::setApplicationName(QStringLiteral("command_reference"));
    static QTemporaryDir dictionary;
    folder = &dictionary;
    SettingsFile own(SettingsFile::applicationPath());
    own.setValue("Terminal/CommandDictionaryDir", folder->path());
    FUZZ_CHECK(own.save());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    {
        QFile f(folder->filePath(QStringLiteral("commall.html")));
        FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    LookupProvider provider;
    qsizetype longest = 0;
    QObject::connect(&provider, &LookupProvider::lookupResultHtml,
                     [&](const QString& text) { longest = std::max(longest, text.size()); });
    provider.rebuildDictionary(QStringLiteral("ZRC-4040"));

    QStringList keys = {QString(), QStringLiteral("A"), QStringLiteral("["), QStringLiteral("(*")};
    const QList<QByteArray> lines = bytes.split('\n');
    for (qsizetype i = 0; i < lines.size() && keys.size() < 64; ++i)
        keys << QString::fromUtf8(lines.at(i).left(lines.at(i).indexOf('\t')));
    for (const QString& key : keys)
        provider.lookupUnknown(key);
    FUZZ_CHECK(longest <= qsizetype(size));
    return 0;
}
