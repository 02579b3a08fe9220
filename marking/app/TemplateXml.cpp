#include "TemplateXml.h"

#include "GlyphKinds.h"
#include "TaskTree.h"
#include "marking/engine/EngineServices.h"
#include "marking/engine/Glyphs.h"

#include <QDomDocument>
#include <QLocale>
#include <QRegularExpression>
#include <QTreeWidget>
#include <QXmlStreamReader>

#include <cmath>

namespace {

void GlyphToXMLNode(QDomDocument& doc, QDomElement parent, QTreeWidgetItem* node) {
    QDomElement item = doc.createElement("item");
    parent.appendChild(item);
    item.setAttribute("text", node->text(0));
    item.setAttribute("imageIndex", node->data(0, ImageIndexRole).toInt());
    item.setAttribute("stateIndex", node->data(0, StateIndexRole).toInt());
    TGlyph* g = GlyphOfNode(node);
    if (const TGlyphKindRow* row = KindRow(g); row && WrittenAsItem(*row)) {
        item.setAttribute("type", row->TemplateType);
        row->WriteItem(item, g);
    }
    for (int i = 0; i < node->childCount(); ++i)
        GlyphToXMLNode(doc, item, node->child(i));
}

void Collect(QTreeWidgetItem* n, QList<QTreeWidgetItem*>& out) {
    out << n;
    for (int i = 0; i < n->childCount(); ++i)
        Collect(n->child(i), out);
}

int IntAttr(const QDomElement& e, const QString& name) {
    bool ok = false;
    const QString t = TemplateAttr(e, name);
    const int v = t.trimmed().toInt(&ok);
    if (!ok)
        throw TTemplateError{"'" + t + "' is not a valid integer value"};
    return v;
}

// Heights, offsets, spacings and gammas of a template are a few label heights at most; "nan",
// "inf" (which the number reader accepts) and values like 1e300 are damage, not sizes.
constexpr double MaxTemplateNumber = 1e6;

void XMLNodeToGlyph(QTreeWidget* tree, const QDomElement& item, const TTemplateReader& r) {
    auto* node = new TTaskTreeItem(tree);
    node->setData(0, ImageIndexRole, IntAttr(item, "imageIndex"));
    node->setData(0, StateIndexRole, IntAttr(item, "stateIndex"));
    node->setText(0, TemplateAttr(item, "text"));
    // An item of a type no row reads stays a node without object.
    if (const TGlyphKindRow* row = KindRowReading(item.attribute("type")))
        row->ReadItem(node, item, r);
}

} // namespace

namespace {

// Counts the attributes of each start tag in one pass over the raw text (comments, processing
// instructions and character data are skipped; a quoted value may hold anything but its quote).
// Malformed text is counted as far as it goes and left to the parser, which says where.
QString AttributeBoundsError(const QString& text) {
    const qsizetype size = text.size();
    qsizetype line = 1;
    qint64 all = 0;
    auto skipTo = [&](qsizetype from, QLatin1StringView end) {
        const qsizetype at = text.indexOf(end, from);
        const qsizetype stop = at < 0 ? size : at + end.size();
        line += QStringView(text).sliced(from, stop - from).count(u'\n');
        return stop;
    };
    for (qsizetype i = 0; i < size;) {
        const qsizetype open = text.indexOf(u'<', i);
        if (open < 0)
            break;
        line += QStringView(text).sliced(i, open - i).count(u'\n');
        const QStringView rest = QStringView(text).sliced(open);
        if (rest.startsWith(u"<!--")) {
            i = skipTo(open + 4, QLatin1StringView("-->"));
        } else if (rest.startsWith(u"<![CDATA[")) {
            i = skipTo(open + 9, QLatin1StringView("]]>"));
        } else if (rest.startsWith(u"<?")) {
            i = skipTo(open + 2, QLatin1StringView("?>"));
        } else if (rest.startsWith(u"<!")) {
            return QStringLiteral("The template holds a document type declaration (line %1), which "
                                  "templates do not hold")
                .arg(line);
        } else {
            // A start or end tag: its attributes are the "=" outside quoted values.
            int attributes = 0;
            qsizetype j = open + 1;
            for (; j < size && text[j] != u'>'; ++j) {
                const QChar c = text[j];
                if (c == u'\n') {
                    ++line;
                } else if (c == u'"' || c == u'\'') {
                    const qsizetype close = text.indexOf(c, j + 1);
                    const qsizetype end = close < 0 ? size : close;
                    line += QStringView(text).sliced(j, end - j).count(u'\n');
                    j = close < 0 ? size - 1 : close;
                } else if (c == u'=') {
                    if (++attributes > kMaxTemplateAttributes)
                        return QStringLiteral(
                                   "An item of the template's line %1 holds more than %2 attributes")
                            .arg(line)
                            .arg(kMaxTemplateAttributes);
                    if (++all > kMaxTemplateAttributesInAll)
                        return QStringLiteral("The template's items hold more than %1 attributes")
                            .arg(kMaxTemplateAttributesInAll);
                }
            }
            i = j + 1;
        }
    }
    return QString();
}

} // namespace

QString TemplateBoundsError(const QString& text) {
    if (QString error = AttributeBoundsError(text); !error.isEmpty())
        return error;
    // The stream reader walks the text once, in time linear in its size whatever the nesting, and
    // stops at the first bound passed; the document parser after it takes time that grows with the
    // square of the depth. Malformed text is left to the parser, which says where.
    QXmlStreamReader r(text);
    int depth = 0;
    qint64 items = 0, read = 0, labelText = 0;
    while (!r.atEnd()) {
        switch (r.readNext()) {
        case QXmlStreamReader::StartElement:
            if (++depth > kMaxTemplateDepth)
                return QStringLiteral("The template nests its items more than %1 levels deep (line %2)")
                    .arg(kMaxTemplateDepth)
                    .arg(r.lineNumber());
            if (++items > kMaxTemplateItems)
                return QStringLiteral("The template holds more than %1 items").arg(kMaxTemplateItems);
            // The items under the root are the ones read, each into an object of the tree.
            if (depth == 2 && ++read > kMaxTemplateObjects)
                return QStringLiteral("The template holds more than %1 objects").arg(kMaxTemplateObjects);
            for (const QXmlStreamAttribute& a : r.attributes()) {
                if (a.value().size() > kMaxTemplateValue)
                    return QStringLiteral("The value \"%1\" of the template's line %2 holds more than %3 "
                                          "characters")
                        .arg(a.name().left(40))
                        .arg(r.lineNumber())
                        .arg(kMaxTemplateValue);
                if (depth == 2 && a.name() == QLatin1String("textLabel") &&
                    (labelText += a.value().size()) > kMaxTemplateLabelText)
                    return QStringLiteral("The template's labels hold more than %1 characters")
                        .arg(kMaxTemplateLabelText);
            }
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        default:
            break;
        }
    }
    return QString();
}

QString TemplateAttr(const QDomElement& e, const QString& name) {
    if (!e.hasAttribute(name))
        throw TTemplateError{"Attribute \"" + name + "\" is missing"};
    return e.attribute(name);
}

double TemplateNumber(const QDomElement& e, const QString& name) {
    bool ok = false;
    const QString t = TemplateAttr(e, name);
    const double v = QLocale().toDouble(t.trimmed(), &ok);
    if (!ok || !(std::abs(v) <= MaxTemplateNumber))
        throw TTemplateError{"'" + t + "' is not a valid floating point value"};
    return v;
}

QString TemplateNumberText(double v) {
    return QLocale().toString(v, 'g', 15);
}

QString TemplateStyleText(TFontStyles s) {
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

QString Tree2XML(QTreeWidget* tree, const QString& appPath) {
    QDomDocument doc;
    QDomElement root = doc.createElement("tree2xml");
    root.setAttribute("app", appPath);
    doc.appendChild(root);
    QList<QTreeWidgetItem*> nodes;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        Collect(tree->topLevelItem(i), nodes);
    // The objects of a kind that is written as an item, each with its children (a run with its
    // characters); a label is its runs.
    for (QTreeWidgetItem* node : nodes)
        if (const TGlyphKindRow* row = KindRow(GlyphOfNode(node)); row && WrittenAsItem(*row))
            GlyphToXMLNode(doc, root, node);
    return doc.toString();
}

int TemplateLoadCount = 0;

QString XML2Tree(QTreeWidget* tree, const QString& documentText, const TTemplateReader& reader) {
    ++TemplateLoadCount;
    DeleteGlyphTree(tree);
    tree->setCurrentItem(nullptr);
    QString error = TemplateBoundsError(documentText);
    QDomDocument doc;
    if (!error.isEmpty()) {
        // refused before the parser sees it
    } else if (!doc.setContent(documentText, &error)) {
        if (error.isEmpty())
            error = "Invalid template";
    } else {
        try {
            for (QDomElement e = doc.documentElement().firstChildElement(); !e.isNull();
                 e = e.nextSiblingElement())
                XMLNodeToGlyph(tree, e, reader);
        } catch (const TTemplateError& e) {
            error = e.Text;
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
