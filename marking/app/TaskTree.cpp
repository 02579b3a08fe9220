/*
 * Keeps the marking objects on the tree's items in step with the widget, and turns panel input
 * into numbers and label text. An item counts as a task item by its type, and its object is then
 * reached through the node that it also is. Deletion goes through DeleteGlyphNode, because the
 * widget alone would drop items without freeing their objects. Parsing and grid steps return no
 * value for input they refuse.
 */
#include "TaskTree.h"

#include "marking/engine/Glyphs.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTreeWidget>

#include <cmath>

TTaskTreeItem::TTaskTreeItem(QTreeWidget* Tree) : QTreeWidgetItem(Tree, ItemType) {}

TTaskTreeItem::TTaskTreeItem(TTaskTreeItem* Parent, const QString& Text)
    : QTreeWidgetItem(Parent, QStringList(Text), ItemType) {}

TTaskNode* TTaskTreeItem::Child(int Index) const {
    return AsTaskItem(child(Index));
}

bool TTaskTreeItem::Selected() const {
    const QTreeWidget* tree = treeWidget();
    return tree && tree->currentItem() == this;
}

// Both constructors pass ItemType, so comparing the type is enough to make the static cast valid.
TTaskTreeItem* AsTaskItem(QTreeWidgetItem* Item) {
    return Item && Item->type() == TTaskTreeItem::ItemType ? static_cast<TTaskTreeItem*>(Item) : nullptr;
}

const TTaskTreeItem* AsTaskItem(const QTreeWidgetItem* Item) {
    return Item && Item->type() == TTaskTreeItem::ItemType ? static_cast<const TTaskTreeItem*>(Item)
                                                           : nullptr;
}

TTaskTreeItem* ItemOfNode(TTaskNode* Node) {
    return dynamic_cast<TTaskTreeItem*>(Node);
}

TGlyph* GlyphOfNode(const QTreeWidgetItem* Item) {
    const TTaskTreeItem* t = AsTaskItem(Item);
    return t ? t->Glyph() : nullptr;
}

TGlyph* GlyphOfNode(const TTaskTreeItem* Item) {
    return Item ? Item->Glyph() : nullptr;
}

void DeleteGlyphNode(QTreeWidgetItem* Item) {
    if (!Item)
        return;
    if (TTaskTreeItem* t = AsTaskItem(Item)) {
        // The cast picks the overload for nodes: a task item converts to both of its bases, so the
        // bare call would be ambiguous.
        DeleteGlyphNode(static_cast<TTaskNode*>(t));
        return;
    }
    // An item of another kind holds no object; the task items below it may.
    while (Item->childCount() > 0)
        DeleteGlyphNode(Item->child(0));
    delete Item;
}

void DeleteGlyphTree(QTreeWidget* Tree) {
    if (!Tree)
        return;
    // Each deletion takes the item out of the tree, so index 0 is the next one until none is left.
    while (Tree->topLevelItemCount() > 0)
        DeleteGlyphNode(Tree->topLevelItem(0));
}

TGlyphTree::~TGlyphTree() {
    // Whoever follows the current item may be half destroyed already (the window owning the tree).
    blockSignals(true);
    // Must run before the base destructor, which deletes the items without freeing their objects.
    DeleteGlyphTree(this);
}

std::optional<double> ParseFieldNumber(const QString& text) {
    static const QRegularExpression number(R"(^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$)");
    const QString t = text.trimmed();
    // The pattern keeps out words such as "inf" and "nan" that the conversion accepts. "5.", ".5"
    // and "1e3" pass, "1,5" does not.
    if (!number.match(t).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double v = QLocale::c().toDouble(t, &ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::optional<double> FieldValue(const QString& text, bool allowsSmall) {
    const std::optional<double> v = ParseFieldNumber(text);
    // Without allowsSmall, zero and negative numbers fall out here too; exactly 0.001 passes.
    if (!v || (!allowsSmall && *v < 0.001))
        return std::nullopt;
    return v;
}

QString PercentText(double fraction) {
    // Written as it is parsed, so that a field filled from an object reads back in every locale.
    return QLocale::c().toString(fraction * 100, 'f', 1);
}

QString MmText(double mm) {
    return QLocale().toString(mm, 'f', 3);
}

TTaskButtons TaskButtonsFor(QTreeWidgetItem* node, TAIMState state) {
    TTaskButtons b;
    if (!node || node->parent() || state == aimsMarking)
        return b;
    QTreeWidget* tree = node->treeWidget();
    // A node outside a tree has index -1: it can be deleted but not moved.
    const int i = tree ? tree->indexOfTopLevelItem(node) : -1;
    b.Delete = true;
    b.Up = i > 0;
    b.Down = tree && i >= 0 && i + 1 < tree->topLevelItemCount();
    return b;
}

namespace {
void Collect(QTreeWidgetItem* n, QList<QTreeWidgetItem*>& out) {
    out << n;
    for (int i = 0; i < n->childCount(); ++i)
        Collect(n->child(i), out);
}
} // namespace

QList<QTreeWidgetItem*> NodesInOrder(QTreeWidget* tree) {
    QList<QTreeWidgetItem*> out;
    if (tree)
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            Collect(tree->topLevelItem(i), out);
    return out;
}

QTreeWidgetItem* FirstLabelNode(QTreeWidget* tree) {
    for (QTreeWidgetItem* n : NodesInOrder(tree))
        if (GlyphOfKind<TGlyphRichString>(GlyphOfNode(n)))
            return n;
    return nullptr;
}

TTaskTreeItem* AppendTaskNode(QTreeWidget* tree, const QString& text) {
    auto* n = new TTaskTreeItem(tree);
    n->setText(0, text);
    return n;
}

namespace {

// Pass a non-null object: null would match the first item that holds none.
bool Contains(QTreeWidgetItem* n, const TGlyph* g) {
    if (GlyphOfNode(n) == g)
        return true;
    for (int i = 0; i < n->childCount(); ++i)
        if (Contains(n->child(i), g))
            return true;
    return false;
}

} // namespace

void DeleteTask(QTreeWidget* tree, QTreeWidgetItem* node, TGlyph*& glyphAutoInc) {
    if (!node)
        return;
    // Compared while the objects still exist; after the deletion the designation would point to
    // freed memory.
    if (glyphAutoInc && Contains(node, glyphAutoInc))
        glyphAutoInc = nullptr;
    // Done while the node is still whole, so that whoever follows the current item leaves it
    // before it is freed.
    if (tree)
        tree->setCurrentItem(nullptr);
    DeleteGlyphNode(node);
}

void MoveTaskUp(QTreeWidget* tree, QTreeWidgetItem* node) {
    const int i = tree->indexOfTopLevelItem(node);
    if (i <= 0)
        return;
    // The view forgets the expansion of an item taken out, so it is set again after the insertion.
    const bool expanded = node->isExpanded();
    tree->takeTopLevelItem(i);
    tree->insertTopLevelItem(i - 1, node);
    node->setExpanded(expanded);
    tree->setCurrentItem(node);
}

void MoveTaskDown(QTreeWidget* tree, QTreeWidgetItem* node) {
    const int i = tree->indexOfTopLevelItem(node);
    if (i < 0 || i + 1 >= tree->topLevelItemCount())
        return;
    // Moves the item below up instead, so the node itself stays in the tree.
    QTreeWidgetItem* next = tree->topLevelItem(i + 1);
    const bool expanded = next->isExpanded();
    tree->takeTopLevelItem(i + 1);
    tree->insertTopLevelItem(i, next);
    next->setExpanded(expanded);
    tree->setCurrentItem(node);
}

QString RemoveEscapes(const QString& text) {
    QString t = text;
    t.remove("\\n");
    t.remove("\\r");
    return t;
}

QString FormatLabelText(const QString& text, bool firstLineOnly, bool customFont) {
    QString t = text;
    // The cut comes before the digit filter, which would drop the line break: "A12", a line break
    // and "34" give "12" with both rules, not "1234".
    if (firstLineOnly) {
        const int e = t.indexOf(QRegularExpression("[\r\n\u2029]"));
        if (e >= 0)
            t = t.left(e);
    }
    if (customFont) {
        QString digits;
        for (const QChar c : t)
            if (c >= '0' && c <= '9')
                digits += c;
        t = digits;
    }
    return t;
}

double PixelSizeMM(int videoScale, int videoAspect, bool halfVideo) {
    const int s = halfVideo ? videoScale / 2 : videoScale;
    if (s <= 0 || videoAspect <= 0)
        return 0;
    // Scale 200 at aspect 50 gives 1 / 100 = 0.01 mm; half video first halves the scale in whole
    // numbers.
    return 1.0 / (s * videoAspect / 100.0);
}

std::optional<double> GridAfterStep(double grid, int videoScale, bool halfVideo, bool up) {
    const int s = halfVideo ? videoScale / 2 : videoScale;
    if (s <= 0)
        return std::nullopt;
    const double d = 10.0 / s;
    // With a scale of 200 the step is 0.05, the logarithm truncates to -1 and the unit is 0.01, so
    // 0.1 goes up to 0.15. From 0.05 a step down reaches 0 and gives no value.
    const double digits = std::trunc(std::log10(d)) - 1;
    const double unit = std::pow(10.0, digits);
    const double v = std::round((up ? grid + d : grid - d) / unit) * unit;
    if (!up && v <= 0.001)
        return std::nullopt;
    return v;
}
