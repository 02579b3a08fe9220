// The task tree and its property panels without widgets: the walks over the tree's nodes, which
// panel an object shows, the add, delete and move operations, the numeric fields' parsing and
// texts, and the label text rules.
#pragma once

#include "Workflow.h"

#include <QList>
#include <QString>
#include <optional>

class QTreeWidget;
class QTreeWidgetItem;
class TGlyph;

enum class TPropertyPanel { None, Label, Symbols, Text, Char, Space, Logo, Photo };
TPropertyPanel PanelFor(const TGlyph* g);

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
QTreeWidgetItem* AppendTaskNode(QTreeWidget* tree, const QString& text);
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
