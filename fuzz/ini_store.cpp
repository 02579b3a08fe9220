// The settings store: any text reads, writes and reads back to the same values; a value written
// through the store (whatever characters it holds) reads back unchanged and never adds a section
// or a name of its own.
#include "FuzzCheck.h"
#include "platform/IniStore.h"

#include <QByteArray>

namespace {

bool sameStores(const IniStore& a, const IniStore& b) {
    if (a.sections() != b.sections())
        return false;
    for (const QString& s : a.sections()) {
        if (a.names(s) != b.names(s))
            return false;
        for (const QString& n : a.names(s))
            if (a.readString(s, n) != b.readString(s, n))
                return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    IniStore first(QStringLiteral("/nonexistent/fuzz-first.ini"), false);
    first.fromText(text);
    IniStore second(QStringLiteral("/nonexistent/fuzz-second.ini"), false);
    second.fromText(first.toText());
    FUZZ_CHECK(sameStores(first, second));
    FUZZ_CHECK(second.toText() == first.toText());

    // The input as one value of a known name.
    IniStore third(QStringLiteral("/nonexistent/fuzz-third.ini"), false);
    third.writeString(QStringLiteral("Section"), QStringLiteral("Name"), QStringLiteral("before"));
    third.writeString(QStringLiteral("Other"), QStringLiteral("Kept"), QStringLiteral("yes"));
    const QString value = QString::fromUtf8(text);
    const bool taken = third.writeString(QStringLiteral("Section"), QStringLiteral("Name"), value);
    IniStore fourth(QStringLiteral("/nonexistent/fuzz-fourth.ini"), false);
    fourth.fromText(third.toText());
    FUZZ_CHECK(fourth.sections() == QStringList({QStringLiteral("Section"), QStringLiteral("Other")}));
    FUZZ_CHECK(fourth.names(QStringLiteral("Section")) == QStringList({QStringLiteral("Name")}));
    FUZZ_CHECK(fourth.readString(QStringLiteral("Other"), QStringLiteral("Kept")) == QStringLiteral("yes"));
    const QString back = fourth.readString(QStringLiteral("Section"), QStringLiteral("Name"));
    // The store may refuse a value it cannot keep (then the old one stays), never change it.
    FUZZ_CHECK(taken ? back == value : back == QStringLiteral("before"));
    return 0;
}
