// The Scope's data files are read in time linear in every dimension they can grow in, within a
// stated multiple of their size in memory; a file whose lines would keep far more than it holds is
// refused with words.
#include "platform/testing/ScalingTable.h"
#include "tool/views/Scope.h"
#include "tool/views/tests/support/OpenController.h"

#include <memory>

namespace {

QByteArray header(int columns) {
    QByteArray h = "t (ms)";
    for (int j = 1; j < columns; ++j)
        h += ",S" + QByteArray::number(j) + " Source " + QByteArray::number(j) + " (counts)";
    return h + "\n";
}

QByteArray lines(int count, int columns) {
    QByteArray text;
    for (int i = 0; i < count; ++i) {
        text += QByteArray::number(i);
        for (int j = 1; j < columns; ++j)
            text += "," + QByteArray::number((i * 7 + j) % 1000) + ".5";
        text += "\n";
    }
    return text;
}

// The bound of every row: each of the 16 source boxes holds the header's text (UTF-16) and an entry
// for each of at most 4096 columns; the values the lines keep stay within 16 times the file.
constexpr double perByte = 48;
constexpr qint64 fixed = 48 << 20;

const scaling::Row rows[] = {
    {"ScopeFile", "Lines", "a.Scope.csv", 5000, [](int n) { return header(4) + lines(n, 4); }, perByte,
     fixed},
    {"ScopeFile", "Columns", "a.Scope.csv", 400, [](int n) { return header(n) + lines(8, n); }, perByte,
     fixed},
    {"ScopeFile", "LinesOfManyColumns", "a.Scope.csv", 40, [](int n) { return header(500) + lines(n, 500); },
     perByte, fixed},
    {"ScopeFile", "LineLength", "a.Scope.csv", 60000,
     [](int n) { return header(2) + "0," + QByteArray(n, ' ') + "1\n1,2\n"; }, perByte, fixed},
    {"ScopeFile", "HeaderWords", "a.Scope.csv", 10000,
     [](int n) { return "t (ms),A" + scaling::repeated(" word", n) + " (units)\n" + lines(4, 2); }, perByte,
     fixed},
    // The widest header over lines of the time alone: every line would keep a number for each of
    // its columns. Refused after a bounded part of the file.
    {"ScopeFile", "ColumnsTimesLines", "a.Scope.csv", 4000,
     [](int n) {
         QByteArray text = header(Scope::maxColumns);
         for (int i = 0; i < n; ++i)
             text += QByteArray::number(i % 10) + "\n";
         return text;
     },
     perByte, fixed, scaling::Expect::Refused},
};

// An offline Scope made before the children fork; the outcome is the dock title an open leaves
// (the empty text after a good open, the never-started window having no mode yet).
scaling::Reader scopeReader() {
    auto scope = std::make_shared<Scope>(openContext(), "");
    auto title = std::make_shared<QString>();
    QObject::connect(scope.get(), &Scope::windowTitleUpdate, [title](const QString& t) { *title = t; });
    return [scope, title](const QString& path) {
        title->clear();
        scope->readFile(path);
        return *title;
    };
}

} // namespace

INSTANTIATE_SCALING_TABLE(ScopeFile, rows, scopeReader());
