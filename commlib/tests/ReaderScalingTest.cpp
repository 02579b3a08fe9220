// The library's readers of files (array files, programs for download, connection files, project
// literals) take time linear in every dimension their input can grow in, within a stated multiple
// of it in memory.
#include "commlib/ConnectionSettings.h"
#include "commlib/ErrorMessage.h"
#include "commlib/ObjectLiteral.h"
#include "commlib/Transfer.h"
#include "platform/testing/EnsureApplication.h"
#include "platform/testing/ScalingTable.h"

#include <QFile>

namespace {

using scaling::repeated;

std::string fileText(const QString& path) {
    return transfer::readRegularFileOrThrow(path.toStdString(), movraerr::arrayDownloadFileOpen,
                                            movraerr::arrayDownloadFileRefused);
}

// An array file: the columns as the download sends them.
QString readArrayFile(const QString& path) {
    const auto columns = transfer::parseArrayFile(fileText(path));
    return columns.empty() ? "no columns" : QString();
}

// A program as the download prepares and compresses it, for a controller of ample size (a smaller
// one only refuses sooner).
QString readProgram(const QString& path) {
    try {
        bool disabled = false;
        const std::string prepared = transfer::prepareProgram(fileText(path), false, disabled);
        transfer::compressProgram(prepared, 1 << 30, 1 << 30);
        return QString();
    } catch (const std::string& e) {
        return QString::fromStdString(e);
    }
}

// A connection file, read as the library opens one.
QString readConnectionFile(const QString& path) {
    try {
        ConnectionSettings s;
        s.parse(path.toStdString());
        return s.address.empty() ? "no address" : QString();
    } catch (const std::string& e) {
        return QString::fromStdString(e);
    }
}

// A project's literal, its sources read as the library takes them in.
QString readProjectLiteral(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "cannot open";
    const ObjectLiteral literal(QString::fromUtf8(f.readAll()));
    const LiteralValue& sources = literal.root().get(u"sources");
    for (qsizetype i = 0; i < sources.size(); ++i)
        if (sources.at(i).get(u"Source").text().isNull())
            return "a source without a name";
    return literal.ok() ? QString() : literal.error();
}

QByteArray program(int lines, const QByteArray& line) {
    return repeated(line + "\n", lines);
}

// A project whose one object holds n keys.
QByteArray keys(int n) {
    QByteArray t = "{ sources: [{Source: \"A\"}], x: {";
    for (int i = 0; i < n; ++i)
        t += "k" + QByteArray::number(i) + ": 1, ";
    return t + "} }\n";
}

const scaling::Row arrayRows[] = {
    {"ArrayFile", "Lines", "a.csv", 20000, [](int n) { return "A,B,C\n" + repeated("1.5,2,3\n", n); }, 48},
    {"ArrayFile", "Columns", "a.csv", 5000,
     [](int n) {
         QByteArray h, l;
         for (int j = 0; j < n; ++j) {
             h += (j ? ",A" : "A") + QByteArray::number(j);
             l += j ? ",1" : "1";
         }
         return h + "\n" + l + "\n" + l + "\n";
     },
     96},
    {"ArrayFile", "BlankLines", "a.csv", 50000, [](int n) { return "A\n1\n" + QByteArray(n, '\n'); }, 64},
    {"ArrayFile", "LineLength", "a.csv", 100000,
     [](int n) { return "A,B\n" + QByteArray(n, ' ') + "1,2\n"; }},
};

const scaling::Row programRows[] = {
    {"ProgramFile", "Lines", "p.dmc", 5000,
     [](int n) { return program(n, "#A;PA 1000;BG A;AM A;MG \"done\""); }, 64},
    {"ProgramFile", "Statements", "p.dmc", 1000,
     [](int n) { return program(4, repeated("PR 10;", n) + "EN"); }, 64},
    {"ProgramFile", "RemLines", "p.dmc", 20000,
     [](int n) { return "#A\n" + program(n, "REM a comment") + "EN\n"; }, 64},
    {"ProgramFile", "LineLength", "p.dmc", 20000,
     [](int n) { return "#A\nMG \"" + QByteArray(n, 'x') + "\"\nEN\n"; }, 64},
};

const scaling::Row connectionRows[] = {
    // A connection file holds at most 64 kB.
    {"ConnectionFile", "Options", "c.con", 1000, [](int n) { return "10.0.0.1 " + repeated("-t 500 ", n); },
     64},
    {"ConnectionFile", "Blanks", "c.con", 7000,
     [](int n) { return "10.0.0.1" + QByteArray(n, ' ') + "-t 5"; }, 64},
};

const scaling::Row literalRows[] = {
    {"ProjectLiteral", "Entries", "p.project", 2000,
     [](int n) {
         QByteArray t = "{ sources: [\n";
         for (int i = 0; i < n; ++i)
             t += "{Source: \"S" + QByteArray::number(i) + "\", Byte: " + QByteArray::number(i % 100) +
                  ", Scale: 2},\n";
         return t + "] }\n";
     },
     256, 64 << 20},
    {"ProjectLiteral", "KeysOfOneObject", "p.project", 400, [](int n) { return keys(n); }, 256, 64 << 20},
    {"ProjectLiteral", "KeysPastTheBound", "p.project", 2000,
     [](int n) { return keys(ObjectLiteral::maxObjectEntries + n); }, 256, 64 << 20,
     scaling::Expect::Refused},
    {"ProjectLiteral", "StringLength", "p.project", 100000,
     [](int n) { return "{ sources: [{Source: \"" + QByteArray(n, 'x') + "\"}] }\n"; }, 64, 64 << 20},
    // Nesting past the bound is refused where it passes the bound, however deep the text goes.
    {"ProjectLiteral", "DepthPastTheBound", "p.project", 100,
     [](int n) { return "{ sources: [], x: " + repeated("[", n) + repeated("]", n) + " }\n"; }, 256, 64 << 20,
     scaling::Expect::Refused},
};

} // namespace

INSTANTIATE_SCALING_TABLE(ArrayFile, arrayRows, readArrayFile);
INSTANTIATE_SCALING_TABLE(ProgramFile, programRows, readProgram);
INSTANTIATE_SCALING_TABLE(ConnectionFile, connectionRows, readConnectionFile);
INSTANTIATE_SCALING_TABLE(ProjectLiteral, literalRows,
                          (EnsureCoreApplication("commlib_ReaderScalingTest"), readProjectLiteral));
