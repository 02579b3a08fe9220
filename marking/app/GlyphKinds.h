// The kinds of marking object and what the program does with each: one row per kind, found by the
// object's own kind (TGlyph::Kind). The add buttons, the property panels, the template writer and
// reader, the clearing after a stone (F10) and the check before a pass all walk these rows.
//
// A new kind of object needs exactly this:
// - its class (marking/engine), returning its own value of TGlyphKind, which is added before
//   TGlyphKind::Count;
// - its row in GlyphKinds.cpp, in the order of TGlyphKind, saying every part below (a part the
//   kind has none of is said so: NoOwnItem, TAfterStone::Kept, MarksNothing; null functions do
//   nothing);
// - its property panel: the group box and number fields as members of TfrmMain (F_Main.h) with
//   the panel's build, fill and apply functions (F_MainPanels.cpp, F_MainTaskTree.cpp), all
//   named by the row; the numbers' rules, their millimetre displays, their change handlers,
//   showing the panel for the selected object and enabling it with the workflow follow from the
//   row; every other control of the panel is connected by connectPropertyPanels (GlyphKindsTest
//   fails for a control of a row's panel that nothing is connected to);
// - the values the main form remembers between runs (TMainFormValues, F_Main.h and F_Main.cpp,
//   read and written under their keys): a number field's is named by the row and taken from and
//   given to the form from it (GlyphKindsTest fails for a field without one, and for one that
//   does not come back through the store);
// - where the operator adds it, its add button and handler, named by the row (the button is
//   made and connected from the row);
// - where Reset (F10) empties or deletes it, the setting that says so, named by the row (declared
//   in F_Settings.h, stored by F_Settings.cpp, offered by F_SettingsPages.cpp; GlyphKindsTest fails
//   for a row whose setting is not in the settings table or not on the dialog).
// - its check before a pass (PassCheck), or MarksNothing for a kind whose objects mark nothing of
//   their own: a row that says neither does not build.
// So a kind kept after a stone touches six files (Glyphs.h and .cpp, this table, F_Main.h,
// F_MainPanels.cpp, F_MainTaskTree.cpp), one with its own F10 setting nine. The build stops where
// the rows are fewer or more than the kinds, and GlyphKindsTest fails for a row out of the kinds'
// order or one that leaves its panel, its template item or its rule after a stone unsaid.
#pragma once

#include "TaskTree.h"
#include "marking/engine/Glyphs.h"

#include <QString>
#include <cstddef>
#include <span>

class QDomElement;
class QObject;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QTextDocument;
class QWidget;
class TfrmMain;
struct TMainFormValues;
struct TTemplateReader;

// What the check before a pass has seen so far: something that marks, outlines, photos.
struct TMarkingTally {
    bool Marks = false, Outlines = false, Photos = false;
};

// What Reset (F10) does to the objects of a kind when the kind's setting is on (Unsaid: the row
// does not say, a gap GlyphKindsTest names).
enum class TAfterStone { Unsaid, Kept, Emptied, Deleted };

// The check before a pass over an unprocessed object of a kind: why the object cannot be engraved
// (empty when it can), noting in the tally what it marks; or MarksNothing, for a kind whose objects
// mark nothing of their own (a label's and a run's characters are objects of their own). A row says
// one of the two: the check has no default and takes no null, so a row that leaves it unsaid stops
// the build (a kind without its check would pass every object unchecked, and a job of only that
// kind would be refused as nothing to engrave).
struct TMarksNothing {};
inline constexpr TMarksNothing MarksNothing{};

class TPassCheck {
public:
    using Check = QString (*)(TGlyph* Glyph, TMarkingTally& Tally);
    constexpr TPassCheck(Check CheckOfKind) : m_check(CheckOfKind) {}
    constexpr TPassCheck(TMarksNothing) : m_marksNothing(true) {}
    TPassCheck(std::nullptr_t) = delete;

    bool MarksNothing() const { return m_marksNothing; }
    Check Function() const { return m_check; }
    // The check's answer; empty for a kind that marks nothing.
    QString operator()(TGlyph* Glyph, TMarkingTally& Tally) const {
        return m_check ? m_check(Glyph, Tally) : QString();
    }

private:
    Check m_check = nullptr;
    bool m_marksNothing = false;
};

// The template type of a kind whose objects are no item of their own (a label is written as its
// runs, a character inside its run).
inline constexpr char NoOwnItem[] = "";

// A number field of a property panel, in percent: the form's field, whether it takes values below
// 0.001 (an offset, a spacing, the width of a space), the display of its size in millimetres
// beside it (none for a spacing), the field's object name followed by "mm", and the main form's
// remembered value the field's text is kept in between runs (read and written by TMainFormValues
// under its own key; the form's side of it follows from the row).
struct TPanelField {
    QLineEdit* TfrmMain::*Field = nullptr;
    bool AllowsSmall = false;
    QLineEdit* TfrmMain::*Millimetres = nullptr;
    QString TMainFormValues::*Remembered = nullptr;
};

struct TGlyphKindRow {
    TGlyphKind Kind = TGlyphKind::None;
    // The node text of a new object (the parts of a label as their label names them).
    const char* Name = nullptr;

    // The property panel shown for the selected object: the form's group box; how it is built into
    // the panels' column, filled from an object and applied to it when one of its controls
    // (Sender) changes; whether the workflow enables it with the others (the symbol list's keeps
    // its state); its number fields: the height (a space's width), a share of the girdle height,
    // the offset, a share of the height, and the spacing.
    QGroupBox* TfrmMain::*Panel = nullptr;
    void (TfrmMain::*BuildPanel)(QWidget* Host) = nullptr;
    void (TfrmMain::*FillPanel)(TGlyph* Glyph) = nullptr;
    void (TfrmMain::*ApplyPanel)(TGlyph* Glyph, QObject* Sender) = nullptr;
    bool PanelFollowsWorkflow = true;
    TPanelField Height{}, Offset{}, Spacing{};

    // The button of "Objects to Engrave" that adds one (none for the parts of a label): its member
    // and object name, its caption and the form's handler.
    QPushButton* TfrmMain::*AddButton = nullptr;
    const char* AddButtonName = nullptr;
    const char* AddCaption = nullptr;
    void (TfrmMain::*Add)() = nullptr;

    // Templates: the item type the object is written as (NoOwnItem: none; null: unsaid) and the
    // item's attributes; how an item of that type is read back (null: another row of the type
    // reads it). Reading throws TTemplateError.
    const char* TemplateType = nullptr;
    void (*WriteItem)(QDomElement& Item, TGlyph* Glyph) = nullptr;
    void (*ReadItem)(TTaskTreeItem* Node, const QDomElement& Item, const TTemplateReader& Reader) = nullptr;

    // After a stone: the setting that empties or deletes the kind's objects ("Section/Name" of a
    // yes/no row of the settings table, offered by the settings dialog), and how a label is emptied
    // (from the cleared label editor's document).
    TAfterStone AfterStone = TAfterStone::Unsaid;
    const char* AfterStoneSetting = nullptr;
    void (*Empty)(TGlyph* Glyph, QTextDocument* EmptyEditor) = nullptr;

    // The check before a pass over an unprocessed object (no default: every row says it).
    TPassCheck PassCheck;
};

// Every kind, once, in the order of TGlyphKind.
std::span<const TGlyphKindRow> GlyphKinds();
// Whether the kind's objects are written as template items of their own.
bool WrittenAsItem(const TGlyphKindRow& Row);
// Whether the kind's setting after a stone is on (false for a kind without one).
bool AfterStoneSettingOn(const TGlyphKindRow& Row);
// The row of a kind (one of the kinds between None and Count).
const TGlyphKindRow& KindRowOf(TGlyphKind Kind);
// The row of an object's kind; null for no object or an object of no kind.
const TGlyphKindRow* KindRow(const TGlyph* Glyph);
// The row that reads template items of a type; null for a type no row reads.
const TGlyphKindRow* KindRowReading(const QString& TemplateType);
