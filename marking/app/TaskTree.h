// The task tree and the logic of its property panels: the tree's items, which are the marking
// objects' nodes, the walks over them, which panel an object shows, the add, delete and move
// operations, the numeric fields' parsing and texts, and the label text rules.
#pragma once

#include "Workflow.h"
#include "marking/engine/TaskNode.h"

#include <QList>
#include <QString>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <optional>

class TGlyph;

// An item of the task tree, and the node its marking object hangs on.
class TTaskTreeItem : public QTreeWidgetItem, public TTaskNode {
public:
    static constexpr int ItemType = QTreeWidgetItem::UserType + 0x4C;
    // A new item at the end of the tree's top level.
    explicit TTaskTreeItem(QTreeWidget* Tree);
    // A new item at the end of the parent's children.
    TTaskTreeItem(TTaskTreeItem* Parent, const QString& Text);

    int ChildCount() const override { return childCount(); }
    // Null for an item that is no task item.
    TTaskNode* Child(int Index) const override;
    TTaskNode* AddChild(const QString& Text) override { return new TTaskTreeItem(this, Text); }
    QString Text() const override { return text(0); }
    void SetText(const QString& Text) override { setText(0, Text); }
    bool Expanded() const override { return isExpanded(); }
    void SetExpanded(bool Expanded) override { setExpanded(Expanded); }
    bool Selected() const override;
};

// The task item an item is (null for another kind of item or none), and the item a node is.
TTaskTreeItem* AsTaskItem(QTreeWidgetItem* Item);
const TTaskTreeItem* AsTaskItem(const QTreeWidgetItem* Item);
TTaskTreeItem* ItemOfNode(TTaskNode* Node);

// The object held by an item (null for none or for an item that is no task item).
TGlyph* GlyphOfNode(const QTreeWidgetItem* Item);
TGlyph* GlyphOfNode(const TTaskTreeItem* Item);
// Frees the objects of an item and of all its descendants, then deletes the item.
void DeleteGlyphNode(QTreeWidgetItem* Item);
// The same for every item of a tree: the tree deletes its items, never the objects they hold.
void DeleteGlyphTree(QTreeWidget* Tree);

// A tree whose items' objects go with it.
class TGlyphTree : public QTreeWidget {
public:
    using QTreeWidget::QTreeWidget;
    ~TGlyphTree() override;
};

// A number typed into a field: "." is the decimal point whatever the locale.
std::optional<double> ParseFieldNumber(const QString& text);
// The value of a field, or none when it is invalid (below 0.001 unless small values are allowed).
std::optional<double> FieldValue(const QString& text, bool allowsSmall);
// The tallest photo, as a fraction of the girdle height (500 % in the height field): the dots a
// photo is dithered into grow with its height squared, and far taller ones exhaust the memory.
constexpr double MaxPhotoHeight = 5.0;
// Percent fields filled from an object (one decimal, with a point like the parser) and
// millimetre displays (three decimals, in the locale's format).
QString PercentText(double fraction);
QString MmText(double mm);

// Every node of the tree in tree order, all levels.
QList<QTreeWidgetItem*> NodesInOrder(QTreeWidget* tree);
// The first node of a label (a rich string) in tree order, or null.
QTreeWidgetItem* FirstLabelNode(QTreeWidget* tree);

struct TTaskButtons {
    bool Up = false, Down = false, Delete = false;
};
// Only top-level nodes move or are deleted, and not while engraving.
TTaskButtons TaskButtonsFor(QTreeWidgetItem* node, TAIMState state);
// A new node at the end of the top level.
TTaskTreeItem* AppendTaskNode(QTreeWidget* tree, const QString& text);
// Frees the node's objects and the node; clears the designation when it pointed into it.
void DeleteTask(QTreeWidget* tree, QTreeWidgetItem* node, TGlyph*& glyphAutoInc);
void MoveTaskUp(QTreeWidget* tree, QTreeWidgetItem* node);
void MoveTaskDown(QTreeWidget* tree, QTreeWidgetItem* node);

// The label text after the editing rules: "\n" and "\r" typed as two characters are removed,
// only the first line with FormatLabelText, only digits with a custom font.
QString RemoveEscapes(const QString& text);
QString FormatLabelText(const QString& text, bool firstLineOnly, bool customFont);

// One video pixel in Y in mm (the girdle spin moves two of them).
double PixelSizeMM(int videoScale, int videoAspect, bool halfVideo);
// The grid after one spin step, none when going down would reach 0.001 mm or less.
std::optional<double> GridAfterStep(double grid, int videoScale, bool halfVideo, bool up);
