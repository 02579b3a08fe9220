// The kinds of marking object and what the program does with each: one row per kind, found by the
// object's own kind (TGlyph::Kind). The task tree's panels, the add buttons, the template writer and
// reader, the clearing after a stone and the check before a pass all walk these rows, so that a new
// kind of object is its class and one row here.
#pragma once

#include "TaskTree.h"
#include "marking/engine/Glyphs.h"

#include <QString>
#include <span>

class QDomElement;
class QPushButton;
class QTextDocument;
class TfrmMain;
struct TTemplateReader;

// What the check before a pass has seen so far: something that marks, outlines, photos.
struct TMarkingTally {
    bool Marks = false, Outlines = false, Photos = false;
};

// What Reset (F10) does to the objects of a kind when the kind's setting is on.
enum class TAfterStone { Kept, Emptied, Deleted };

struct TGlyphKindRow {
    TGlyphKind Kind = TGlyphKind::None;
    // The node text of a new object (the parts of a label as their label names them).
    const char* Name = nullptr;
    TPropertyPanel Panel = TPropertyPanel::None;

    // The button of "Objects to Engrave" that adds one (none for the parts of a label): its member
    // and object name, its caption and the form's handler.
    QPushButton* TfrmMain::*AddButton = nullptr;
    const char* AddButtonName = nullptr;
    const char* AddCaption = nullptr;
    void (TfrmMain::*Add)() = nullptr;

    // Templates: the item type the object is written as (null: no item of its own; a label is
    // written as its runs, a character inside its run) and the item's attributes; how an item of
    // that type is read back (null: another row of the type reads it). Reading throws
    // TTemplateError.
    const char* TemplateType = nullptr;
    void (*WriteItem)(QDomElement& Item, TGlyph* Glyph) = nullptr;
    void (*ReadItem)(TTaskTreeItem* Node, const QDomElement& Item, const TTemplateReader& Reader) = nullptr;

    // After a stone: the setting that empties or deletes the kind's objects, and how a label is
    // emptied (from the cleared label editor's document).
    TAfterStone AfterStone = TAfterStone::Kept;
    const bool* AfterStoneSetting = nullptr;
    void (*Empty)(TGlyph* Glyph, QTextDocument* EmptyEditor) = nullptr;

    // The check before a pass over an unprocessed object: why it cannot be engraved (empty when it
    // can), noting in Tally what it marks. Null: the kind marks nothing of its own.
    QString (*MarkingProblem)(TGlyph* Glyph, TMarkingTally& Tally) = nullptr;
};

// Every kind, once, in the order of TGlyphKind.
std::span<const TGlyphKindRow> GlyphKinds();
// The row of an object's kind; null for no object or an object of no kind.
const TGlyphKindRow* KindRow(const TGlyph* Glyph);
// The row that reads template items of a type; null for a type no row reads.
const TGlyphKindRow* KindRowReading(const QString& TemplateType);
