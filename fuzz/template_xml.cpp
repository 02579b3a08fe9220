// Template XML: any text rebuilds the task tree or ends in the template's error; a tree that was
// read writes back to XML that reads again and writes the same XML.
#include "FuzzCheck.h"
#include "marking/app/TemplateXml.h"

#include <QApplication>
#include <QTextEdit>
#include <QTreeWidget>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    new QApplication(*argc, *argv); // lives to the end: Qt tears down its own statics first
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    QTreeWidget tree;
    QTextEdit edit;
    TTemplateReader reader;
    reader.RichEdit = &edit;
    reader.LogoHeightRead = [](double v) { FUZZ_CHECK(std::isfinite(v)); };
    reader.PhotoGammaRead = [](double v) { FUZZ_CHECK(std::isfinite(v)); };
    if (!XML2Tree(&tree, text, reader).isEmpty())
        return 0;
    const QString written = Tree2XML(&tree, QString());
    QTreeWidget again;
    QTextEdit editAgain;
    reader.RichEdit = &editAgain;
    FUZZ_CHECK(XML2Tree(&again, written, reader).isEmpty());
    FUZZ_CHECK(Tree2XML(&again, QString()) == written);
    return 0;
}
