// MovraTools' readers of files (projects, programs, the command reference) take time linear in
// every dimension their input can grow in, within a stated multiple of it in memory. (The
// companion settings files are the settings files of platform/, read by the same reader; the
// Scope's data files have their rows beside the Scope's tests.)
#include "commlib/ObjectLiteral.h"
#include "platform/testing/MessageBoxCloser.h"
#include "platform/testing/ScalingTable.h"
#include "tool/common/InputFile.h"
#include "tool/shell/Editor.h"
#include "tool/shell/MovraTools.h"
#include "tool/shell/terminal/LookupProvider.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>

namespace {

using scaling::repeated;

// A command reference: the help texts, then the index whose place the head gives.
QByteArray reference(int entries, int helpLength) {
    const QByteArray head = "<html>0000000000<body>";
    QByteArray body, index;
    for (int i = 0; i < entries; ++i) {
        const QByteArray key = "C" + QByteArray::number(i);
        // No digit in the help: the head's first characters give the index's place by their digits.
        const QByteArray help = "<p>" + QByteArray(helpLength, 'h') + "</p>";
        index += key + "\t" + key + "\tCommand " + key + "\t" +
                 QByteArray::number(head.size() + body.size()) + "\t" + QByteArray::number(help.size()) +
                 "\n";
        body += help;
    }
    QByteArray text = head + body + "</body></html>\n";
    text.replace(head.indexOf("0000000000"), 10, QByteArray::number(text.size()).rightJustified(10, '0'));
    return text + index;
}

// The reference as the terminal reads it: its index, then the help page of the first command (the
// index is read whole; a help text only when it is looked up).
QString readReference(const QString& path) {
    QSettings().setValue("Terminal/CommandDictionaryDir", QFileInfo(path).absolutePath());
    QSettings().sync();
    LookupProvider provider;
    provider.rebuildDictionary("any");
    if (provider.commands().isEmpty())
        return "no commands";
    QString help;
    QObject::connect(&provider, &LookupProvider::lookupResultHtml,
                     [&help](const QString& html) { help = html; });
    provider.lookupUnknown(provider.commands().first().section(" - ", 0, 0));
    return help.startsWith("<p>") && help.endsWith("</p>") ? QString() : "help page not shown";
}

// A program as the editor opens it.
scaling::Reader programReader() {
    auto closer = std::make_shared<MessageBoxCloser>();
    return [closer](const QString& path) {
        Editor editor;
        return editor.loadFile(path) ? QString() : "not opened";
    };
}

// A project as the window applies it, the window made before the children fork.
scaling::Reader projectReader() {
    struct Parts {
        MessageBoxCloser closer;
        QTemporaryDir dir;
        std::unique_ptr<MovraTools> window;
    };
    auto parts = std::make_shared<Parts>();
    const QString project = parts->dir.filePath("start.project");
    QFile f(project);
    if (f.open(QIODevice::WriteOnly))
        f.write("{ MovraTools: { } }\n");
    f.close();
    parts->window = std::make_unique<MovraTools>(project);
    return [parts](const QString& path) {
        QString text, error;
        TextCode::Lines lines;
        if (!InputFile::readText(path, text, lines, error))
            return error;
        return parts->window->applyProject(text);
    };
}

const scaling::Row referenceRows[] = {
    {"CommandReference", "Entries", "commall.html", 2000, [](int n) { return reference(n, 40); }, 96},
    // One help text, long enough that reading it outweighs building the index (the reader's fixed
    // part): 32 MB at 8n. A sanitizer build judges only the verdict, and a text of that length takes
    // it minutes: there it is read at a sixteenth.
    {"CommandReference", "HelpLength", "commall.html", scaling::costJudged() ? 4000000 : 250000,
     [](int n) { return reference(1, n); }, 8},
    {"CommandReference", "IndexLineLength", "commall.html", 20000,
     [](int n) { return reference(4, 10) + "X\tX\t" + QByteArray(n, 'd') + "\t0\t1\n"; }, 24},
};

const scaling::Row programRows[] = {
    {"Program", "Lines", "p.zrc", 4000, [](int n) { return repeated("#A;PR 1000;BG A;AM A;EN\n", n); }, 128},
    {"Program", "LineLength", "p.zrc", 4000,
     [](int n) { return "#A\nMG \"" + QByteArray(n, 'x') + "\"\nEN\n"; }, 128},
    // The editor's document takes some hundred bytes for each line, however short.
    {"Program", "LinesPastTheBound", "p.zrc", 20000,
     [](int n) { return "#A\n" + QByteArray(Editor::maxLines + n, '\n') + "EN\n"; }, 1024, 16 << 20,
     scaling::Expect::Refused},
    {"Program", "BlankLines", "p.zrc", 10000, [](int n) { return "#A\n" + QByteArray(n, '\n') + "EN\n"; },
     1024},
    // Every line end the text edit breaks at counts against the bound.
    {"Program", "CarriageReturnsPastTheBound", "p.zrc", 20000,
     [](int n) { return "#A\r" + QByteArray(Editor::maxLines + n, '\r') + "EN\r"; }, 1024, 16 << 20,
     scaling::Expect::Refused},
    // One line, up to the bound on a line's length and past it (2 MB at the large size).
    {"Program", "LineLengthToTheBound", "p.zrc", int(Editor::maxLineLength / 8),
     [](int n) { return "#A\nMG \"" + QByteArray(n - 5, 'x') + "\"\nEN\n"; }, 128},
    {"Program", "LineLengthPastTheBound", "p.zrc", 256 * 1024,
     [](int n) { return "#A\nMG \"" + QByteArray(n, 'x') + "\"\nEN\n"; }, 24, 16 << 20,
     scaling::Expect::Refused},
    // One line of statements the colouring looks ahead from.
    {"Program", "ElementStatements", "p.zrc", int(Editor::maxLineLength / 8),
     [](int n) { return "#A\n" + repeated(";ET[", n / 4) + "\nEN\n"; }, 128},
};

// Keys of one object and the length of one text grow to their bounds at 8n.
const scaling::Row projectRows[] = {
    {"Project", "Keys", "p.project", ObjectLiteral::maxObjectEntries / scaling::factor,
     [](int n) {
         QByteArray t = "{ MovraTools: { }, Extra: {";
         for (int i = 0; i < n; ++i)
             t += " k" + QByteArray::number(i) + ": " + QByteArray::number(i) + ",";
         return t + " } }\n";
     },
     256, 64 << 20},
    {"Project", "StringLength", "p.project", int(ObjectLiteral::maxTextLength / scaling::factor),
     [](int n) { return "{ MovraTools: { }, Note: \"" + QByteArray(n, 'x') + "\" }\n"; }, 64, 64 << 20},
    {"Project", "Lines", "p.project", 2000,
     [](int n) { return "{ MovraTools: { }\n" + QByteArray(n, '\n') + "}\n"; }, 256, 64 << 20},
};

} // namespace

INSTANTIATE_SCALING_TABLE(CommandReference, referenceRows, readReference);
INSTANTIATE_SCALING_TABLE(Program, programRows, programReader());
INSTANTIATE_SCALING_TABLE(Project, projectRows, projectReader());
