// A template's content: the task tree as XML ("tree2xml" with one "item" per written node) and
// back, and the small texts of the template controls.
#pragma once

#include "marking/engine/FontStyles.h"

#include <QImage>
#include <QString>
#include <QStringList>
#include <functional>

class QDomElement;
class QTextEdit;
class QTreeWidget;
class QTreeWidgetItem;

// Node data roles for the node's image and state indexes, kept with the template.
constexpr int ImageIndexRole = 0x0100 + 40;
constexpr int StateIndexRole = 0x0100 + 41;

// The XML text of the tree. Written are the objects whose kind is written as an item (GlyphKinds):
// the runs of the labels, the spaces, logos and photos, each with its characters as child items.
QString Tree2XML(QTreeWidget* tree, const QString& appPath);

// What the reader needs of the form.
struct TTemplateReader {
    // The rich label editor; every run is rebuilt from it as a label of its own.
    QTextEdit* RichEdit = nullptr;
    // The picture of a photo item without a file.
    QImage DefaultPhoto;
    // A run's font became the label font (font boxes, default font).
    std::function<void(const QString&)> LabelFontRead;
    std::function<void(double)> LogoHeightRead;
    std::function<void(double)> PhotoGammaRead;
};

// A template's text is bounded before a document is built of it, so that reading it takes a
// moment whatever it holds: a real one nests three levels (the root, the objects, the characters
// of a run), holds some tens of objects (each rebuilt, a label run through the label editor),
// labels of some tens of characters and values of a few hundred (a file path at most 4096).
constexpr int kMaxTemplateDepth = 32;
constexpr qint64 kMaxTemplateItems = 100000;   // elements at any depth
constexpr qint64 kMaxTemplateObjects = 1000;   // items under the root
constexpr qsizetype kMaxTemplateValue = 4096;  // characters of one attribute value
constexpr qint64 kMaxTemplateLabelText = 8192; // characters of all label runs' texts
constexpr int kMaxTemplateAttributes = 64;     // attributes of one element (an item writes a dozen)
// attributes of all elements (a character's item writes four): what the document parser builds
constexpr qint64 kMaxTemplateAttributesInAll = 100000;
// Why a template's text passes a bound, or empty when it does not. Linear in the text's size: the
// attributes of each element are counted before an XML reader sees them (it compares each one with
// every earlier one of its element), and a document type declaration, which no template holds and
// whose entities could bring elements the count does not see, is refused.
QString TemplateBoundsError(const QString& text);

// Rebuilds the tree from an XML text (the tree is cleared first). Returns an error text when an
// item could not be read (the items before it stay in the tree) or the text passes a bound.
QString XML2Tree(QTreeWidget* tree, const QString& documentText, const TTemplateReader& reader);
// Templates loaded into a tree since the start: a job loaded anew is another job, whatever it holds.
extern int TemplateLoadCount;

// One item's attributes, for the kind rows that write and read them (GlyphKinds). Numbers are
// written in the locale's format; a missing attribute or a value that is no number of a sensible
// size (damage, not a size) stops the reading with TTemplateError, whose text is shown.
struct TTemplateError {
    QString Text;
};
QString TemplateAttr(const QDomElement& Item, const QString& Name);
double TemplateNumber(const QDomElement& Item, const QString& Name);
QString TemplateNumberText(double Value);
// A font style as written ("fsBold", ...; empty for regular).
QString TemplateStyleText(TFontStyles Style);

// Entry of the templates box: "[Alt+d] name" with a key bind (its key code minus 48), else
// "[index] name".
QString TemplateEntryText(int index, const QString& name, const QString& bind);
// The name offered when a template is saved (names: the store's names, selected: the selected index).
QString SuggestTemplateName(const QStringList& names, int selected);
// Whether a name typed for a new template is taken (compared case-sensitively).
bool TemplateNameTaken(const QStringList& names, const QString& name);
