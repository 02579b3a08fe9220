// The operator program's readers of files (templates, their previews, the pulse counters) take
// time linear in every dimension their input can grow in, within a stated multiple of it in memory.
#include "TestApplication.h"
#include "marking/app/PulseCounters.h"
#include "marking/app/TaskTree.h"
#include "marking/app/TemplateList.h"
#include "marking/app/TemplateXml.h"
#include "platform/IniStore.h"
#include "platform/testing/ScalingTable.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTreeWidget>

#include <memory>

namespace {

const QByteArray space =
    R"(<item text="Space" imageIndex="0" stateIndex="0" type="TGlyphSpace" spacing="0.5")";

using scaling::repeated;

QByteArray document(const QByteArray& body) {
    return R"(<tree2xml app="a">)" + body + "</tree2xml>";
}

// What a template is read with, made before the children fork.
scaling::Reader templateReader() {
    EnsureApplication();
    struct Parts {
        QTextEdit edit;
        TTemplateReader reader;
    };
    auto parts = std::make_shared<Parts>();
    parts->reader.RichEdit = &parts->edit;
    parts->reader.DefaultPhoto = QImage(4, 4, QImage::Format_RGB32);
    return [parts](const QString& path) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return QString("cannot open");
        // A tree of its own for each reading: it owns the objects read and frees them with it.
        TGlyphTree tree;
        return XML2Tree(&tree, QString::fromUtf8(f.readAll()), parts->reader);
    };
}

QString readPreview(const QString& path) {
    try {
        return LoadJpegImage(path).isNull() ? "no picture" : QString();
    } catch (const TemplateError& e) {
        return QString::fromStdString(e.what());
    }
}

QString readCounters(const QString& path) {
    IniStore store(path, false);
    if (!store.loadError().isEmpty())
        return store.loadError();
    return TPulseCounters::ReadFullFile(store).isEmpty() ? "nothing read" : QString();
}

// A preview of w x h pixels as the program writes them.
QByteArray preview(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb((x * 7) & 255, (y * 13) & 255, ((x ^ y) * 5) & 255));
    QTemporaryDir dir;
    const QString path = dir.filePath("p.jpg");
    if (!SaveJpegImage(image, path))
        return {};
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

const scaling::Row templateRows[] = {
    {"Template", "Objects", "t.xml", 100, [](int n) { return document(repeated(space + "/>", n)); }, 512,
     32 << 20},
    {"Template", "ItemsOfAnObject", "t.xml", 5000,
     [](int n) { return document(space + ">" + repeated("<item/>", n) + "</item>"); }, 512, 32 << 20},
    {"Template", "Depth", "t.xml", 3,
     [](int n) { return document(space + ">" + repeated("<item>", n) + repeated("</item>", n) + "</item>"); },
     512, 32 << 20},
    {"Template", "AttributesPerElement", "t.xml", 2000,
     [](int n) {
         QByteArray attributes;
         for (int i = 0; i < n; ++i)
             attributes += " a" + QByteArray::number(i) + "=\"1\"";
         return document(space + attributes + "/>");
     },
     512, 32 << 20, scaling::Expect::Refused},
    {"Template", "AttributesOfManyElements", "t.xml", 200,
     [](int n) {
         QByteArray attributes;
         for (int i = 0; i < 60; ++i)
             attributes += " a" + QByteArray::number(i) + "=\"1\"";
         return document(space + ">" + repeated("<item" + attributes + "/>", n) + "</item>");
     },
     512, 32 << 20},
    {"Template", "ValueLength", "t.xml", 400,
     [](int n) { return document(space + " note=\"" + QByteArray(n, 'v') + "\"/>"); }, 512, 32 << 20},
    {"Template", "BlanksBetweenElements", "t.xml", 400000,
     [](int n) { return document(space + "/>" + QByteArray(n, ' ') + space + "/>"); }, 64, 32 << 20},
    // What a person's editor leaves in a file: comments, processing instructions and CDATA
    // sections, many of them and one long one, between the objects and inside one. Each is a node
    // of the document the reader builds, some 20 times its text in memory.
    {"Template", "Comments", "t.xml", 20000,
     [](int n) { return document(space + "/>" + repeated("<!-- a note -->", n) + space + "/>"); }, 32,
     32 << 20},
    {"Template", "CommentLength", "t.xml", 1000000,
     [](int n) { return document(space + "/><!--" + QByteArray(n, 'c') + "-->" + space + "/>"); }, 16,
     32 << 20},
    {"Template", "ProcessingInstructions", "t.xml", 20000,
     [](int n) { return document(space + "/>" + repeated("<?editor mark?>", n) + space + "/>"); }, 32,
     32 << 20},
    {"Template", "InstructionLength", "t.xml", 1000000,
     [](int n) { return document(space + "/><?editor " + QByteArray(n, 'p') + "?>" + space + "/>"); }, 16,
     32 << 20},
    {"Template", "CDataSections", "t.xml", 20000,
     [](int n) { return document(space + ">" + repeated("<![CDATA[a <b> c]]>", n) + "</item>"); }, 32,
     32 << 20},
    {"Template", "CDataLength", "t.xml", 1000000,
     [](int n) { return document(space + "><![CDATA[" + QByteArray(n, 'd') + "]]></item>"); }, 16, 32 << 20},
};

const scaling::Row previewRows[] = {
    {"Preview", "Rows", "p.jpg", 64, [](int n) { return preview(256, n); }, 64, 16 << 20},
    {"Preview", "Columns", "p.jpg", 64, [](int n) { return preview(n, 256); }, 64, 16 << 20},
};

const scaling::Row counterRows[] = {
    {"Counters", "Events", "c.ini", 1000,
     [](int n) {
         QByteArray text;
         for (int i = 0; i < n; ++i)
             text += "[2024-01-01 00:00:" + QByteArray::number(i).rightJustified(7, '0') +
                     "]\nNumberOfPulses=" + QByteArray::number(i).rightJustified(7, '0') + "\n";
         return text;
     },
     128},
    {"Counters", "NamesOfAUnit", "c.ini", 2000,
     [](int n) {
         QByteArray text = "[Unit]\n";
         for (int i = 0; i < n; ++i)
             text += "N" + QByteArray::number(i) + "=" + QByteArray::number(i) + "\n";
         return text;
     },
     128},
};

} // namespace

INSTANTIATE_SCALING_TABLE(Template, templateRows, templateReader());
INSTANTIATE_SCALING_TABLE(Preview, previewRows, readPreview);
INSTANTIATE_SCALING_TABLE(Counters, counterRows, readCounters);
