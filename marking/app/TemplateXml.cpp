#include "TemplateXml.h"

#include "TaskTree.h"
#include "marking/engine/CAD.h"
#include "marking/engine/EngineServices.h"
#include "marking/engine/GlyphOutline.h"
#include "marking/engine/GlyphPhoto.h"
#include "marking/engine/Glyphs.h"

#include <QDomDocument>
#include <QFileInfo>
#include <QFont>
#include <QLocale>
#include <QRegularExpression>
#include <QTextEdit>
#include <QTreeWidget>

#include <cmath>

namespace {

QString Num(double v) {
    return QLocale().toString(v, 'g', 15);
}

QString StyleName(TFontStyles s) {
    QString n;
    if (s & fsBold)
        n = "fsBold";
    if (s & fsItalic)
        n = "fsItalic";
    if (s & fsUnderline)
        n = "fsUnderline";
    if (s & fsStrikeOut)
        n = "fsStrikeOut";
    return n;
}

void GlyphToXMLNode(QDomDocument& doc, QDomElement parent, QTreeWidgetItem* node) {
    QDomElement item = doc.createElement("item");
    parent.appendChild(item);
    item.setAttribute("text", node->text(0));
    item.setAttribute("imageIndex", node->data(0, ImageIndexRole).toInt());
    item.setAttribute("stateIndex", node->data(0, StateIndexRole).toInt());
    TGlyph* g = GlyphOfNode(node);
    if (auto* ws = dynamic_cast<TGlyphWideString*>(g)) {
        item.setAttribute("type", "TGlyphWideString");
        // Symbol runs carry their text and sizes too, so that a template with them reads back.
        item.setAttribute("textLabel", ws->WideLabel);
        item.setAttribute("fontName", ws->FontName);
        const QString style = StyleName(ws->FontStyle);
        if (!style.isEmpty())
            item.setAttribute("fontStyle", style);
        item.setAttribute("textHeight", Num(ws->RelativeSize));
        item.setAttribute("textOffset", Num(ws->Offset));
        item.setAttribute("textSpacing", Num(ws->Spacing));
    } else if (auto* sp = dynamic_cast<TGlyphSpace*>(g)) {
        item.setAttribute("type", "TGlyphSpace");
        item.setAttribute("spacing", Num(sp->RelativeSize));
    } else if (auto* lg = dynamic_cast<TGlyphLogo*>(g)) {
        item.setAttribute("type", "TGlyphLogo");
        item.setAttribute("logoFileName", lg->FileName);
        item.setAttribute("logoHeight", Num(lg->RelativeSize));
        item.setAttribute("logoOffset", Num(lg->Offset));
    } else if (auto* ph = dynamic_cast<TGlyphPhoto*>(g)) {
        item.setAttribute("type", "TGlyphPhoto");
        item.setAttribute("photoFileName", ph->Filename);
        item.setAttribute("photoHeight", Num(ph->RelativeSize));
        item.setAttribute("photoOffset", Num(ph->Offset));
        item.setAttribute("photoGamma", Num(ph->Gamma));
    }
    for (int i = 0; i < node->childCount(); ++i)
        GlyphToXMLNode(doc, item, node->child(i));
}

void Collect(QTreeWidgetItem* n, int level, QList<QPair<QTreeWidgetItem*, int>>& out) {
    out << qMakePair(n, level);
    for (int i = 0; i < n->childCount(); ++i)
        Collect(n->child(i), level + 1, out);
}

struct ReadError {
    QString text;
};

QString Attr(const QDomElement& e, const QString& name) {
    if (!e.hasAttribute(name))
        throw ReadError{"Attribute \"" + name + "\" is missing"};
    return e.attribute(name);
}

int IntAttr(const QDomElement& e, const QString& name) {
    bool ok = false;
    const QString t = Attr(e, name);
    const int v = t.trimmed().toInt(&ok);
    if (!ok)
        throw ReadError{"'" + t + "' is not a valid integer value"};
    return v;
}

// Heights, offsets, spacings and gammas of a template are a few label heights at most; "nan",
// "inf" (which the number reader accepts) and values like 1e300 are damage, not sizes.
constexpr double MaxTemplateNumber = 1e6;

double DoubleAttr(const QDomElement& e, const QString& name) {
    bool ok = false;
    const QString t = Attr(e, name);
    const double v = QLocale().toDouble(t.trimmed(), &ok);
    if (!ok || !(std::abs(v) <= MaxTemplateNumber))
        throw ReadError{"'" + t + "' is not a valid floating point value"};
    return v;
}

// Largest photo file read for a template: a device (/dev/zero) or a huge file is refused.
constexpr qint64 MaxPhotoFileSize = 256 << 20;

void XMLNodeToGlyph(QTreeWidget* tree, const QDomElement& item, const TTemplateReader& r) {
    auto* node = new TTaskTreeItem(tree);
    node->setData(0, ImageIndexRole, IntAttr(item, "imageIndex"));
    node->setData(0, StateIndexRole, IntAttr(item, "stateIndex"));
    node->setText(0, Attr(item, "text"));
    const QString type = item.attribute("type");
    if (type == "TGlyphSpace") {
        new TGlyphSpace(node, DoubleAttr(item, "spacing"));
    } else if (type == "TGlyphWideString") {
        const QString font = Attr(item, "fontName");
        const QString text = Attr(item, "textLabel");
        const double h = DoubleAttr(item, "textHeight"), o = DoubleAttr(item, "textOffset"),
                     s = DoubleAttr(item, "textSpacing");
        if (r.LabelFontRead)
            r.LabelFontRead(font);
        QTextEdit* edit = r.RichEdit;
        QTextEdit scratch;
        if (!edit)
            edit = &scratch;
        // The style is not read back: every run comes back regular.
        QFont f(font);
        edit->setFont(f);
        edit->clear();
        edit->setCurrentFont(f);
        edit->setPlainText(text);
        QTextCursor c(edit->document());
        c.select(QTextCursor::Document);
        QTextCharFormat fmt;
        fmt.setFontFamilies({font});
        fmt.setFontWeight(QFont::Normal);
        fmt.setFontItalic(false);
        c.mergeCharFormat(fmt);
        new TGlyphRichString(node, edit->document(), h, o, s);
    } else if (type == "TGlyphLogo") {
        const double h = DoubleAttr(item, "logoHeight"), o = DoubleAttr(item, "logoOffset");
        if (r.LogoHeightRead)
            r.LogoHeightRead(h);
        const QString file = Attr(item, "logoFileName");
        const QFileInfo info(file);
        if (!file.isEmpty() && info.exists() &&
            (!info.isFile() || info.size() > TCADOnPaintBox::MaxDrawingFileSize))
            throw ReadError{"Cannot open file \"" + file + "\""};
        new TGlyphLogo(node, file, h, o);
    } else if (type == "TGlyphPhoto") {
        const QString file = Attr(item, "photoFileName");
        const double h = DoubleAttr(item, "photoHeight"), o = DoubleAttr(item, "photoOffset");
        if (h > MaxPhotoHeight)
            throw ReadError{"The photo height " + Attr(item, "photoHeight") + " is more than " +
                            QString::number(MaxPhotoHeight)};
        QImage picture = r.DefaultPhoto;
        if (!file.isEmpty()) {
            const QFileInfo info(file);
            if (!info.isFile() || info.size() > MaxPhotoFileSize || !picture.load(file))
                throw ReadError{"Cannot open file \"" + file + "\""};
        }
        auto* photo = new TGlyphPhoto(node, picture, h, o);
        photo->Filename = file;
        if (item.hasAttribute("photoGamma")) {
            const double gamma = DoubleAttr(item, "photoGamma");
            photo->UpDate(gamma, h, o);
            if (r.PhotoGammaRead)
                r.PhotoGammaRead(gamma);
        }
    }
}

} // namespace

QString Tree2XML(QTreeWidget* tree, const QString& appPath) {
    QDomDocument doc;
    QDomElement root = doc.createElement("tree2xml");
    root.setAttribute("app", appPath);
    doc.appendChild(root);
    QList<QPair<QTreeWidgetItem*, int>> nodes;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        Collect(tree->topLevelItem(i), 0, nodes);
    for (const auto& [node, level] : nodes) {
        TGlyph* g = GlyphOfNode(node);
        if (level == 1 || dynamic_cast<TGlyphLogo*>(g) || dynamic_cast<TGlyphPhoto*>(g) ||
            dynamic_cast<TGlyphSpace*>(g))
            GlyphToXMLNode(doc, root, node);
    }
    return doc.toString();
}

QString XML2Tree(QTreeWidget* tree, const QString& documentText, const TTemplateReader& reader) {
    DeleteGlyphTree(tree);
    tree->setCurrentItem(nullptr);
    QDomDocument doc;
    QString error;
    if (!doc.setContent(documentText, &error)) {
        if (error.isEmpty())
            error = "Invalid template";
    } else {
        try {
            for (QDomElement e = doc.documentElement().firstChildElement(); !e.isNull();
                 e = e.nextSiblingElement())
                XMLNodeToGlyph(tree, e, reader);
        } catch (const ReadError& e) {
            error = e.text;
        }
    }
    MarkingAborted = false;
    return error;
}

QString TemplateEntryText(int index, const QString& name, const QString& bind) {
    bool ok = false;
    const int code = bind.toInt(&ok);
    if (!bind.isEmpty() && ok)
        return "[Alt+" + QString::number(code - 48) + "] " + name;
    return "[" + QString::number(index) + "] " + name;
}

QString SuggestTemplateName(const QStringList& L, int sel) {
    const QString selected = sel >= 0 && sel < L.size() ? L[sel] : QString();
    QString v;
    int n = 1;
    static const QRegularExpression digits("^[0-9]+$");
    for (const QString& name : L) {
        if (!v.isEmpty() && name.contains(v)) {
            const int u = name.lastIndexOf('_');
            if (u >= 0) {
                const QString tail = name.mid(u + 1);
                // An empty number part counts as a number 0.
                if (tail.isEmpty() || digits.match(tail).hasMatch()) {
                    n = tail.toInt() + 1;
                    v = selected + "_" + QString::number(n);
                } else {
                    v = selected + "_2";
                }
            } else {
                v = selected;
            }
        } else {
            v = selected;
        }
    }
    const int u = v.indexOf('_');
    if (u >= 0)
        v = v.left(u);
    return v + "_" + QString::number(n);
}

bool TemplateNameTaken(const QStringList& names, const QString& name) {
    return names.contains(name, Qt::CaseSensitive);
}
