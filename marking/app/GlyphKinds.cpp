/*
 * Holds one table row for each kind of marking object, joining its form panel, its template writer
 * and reader, what happens to it after a stone and its check before a pass. Other code looks up
 * the row by kind, by object or by template type and calls through the row's pointers, so it needs
 * no branches of its own per kind. The functions cast the object to their own class without
 * checking, so they may be called only through the row that matches it. Readers report bad input
 * by throwing TTemplateError; pass checks return a message, empty when there is nothing to report,
 * and add what will be marked to a shared tally.
 */
#include "GlyphKinds.h"
#include "platform/RegularFile.h"

#include "F_Main.h"
#include "F_Settings.h"
#include "TemplateXml.h"
#include "marking/engine/CAD.h"
#include "marking/engine/CustomFonts.h"
#include "marking/engine/F_FontMetrix.h"
#include "marking/engine/GlyphOutline.h"
#include "marking/engine/GlyphPhoto.h"
#include "marking/engine/SettingsTable.h"

#include <QDomElement>
#include <QFileInfo>
#include <QFont>
#include <QTextEdit>

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>

namespace {

// ---------------------------------------------------------------- templates

// Symbol runs carry their text and sizes too, so that a template with them reads back.
void WriteRun(QDomElement& item, TGlyph* g) {
    // Both the Text and the Symbols row use this writer, so the object must be a TGlyphWideString.
    auto* ws = static_cast<TGlyphWideString*>(g);
    item.setAttribute("textLabel", ws->WideLabel);
    item.setAttribute("fontName", ws->FontName);
    // A style with an empty text gets no attribute at all.
    const QString style = TemplateStyleText(ws->FontStyle);
    if (!style.isEmpty())
        item.setAttribute("fontStyle", style);
    item.setAttribute("textHeight", TemplateNumberText(ws->RelativeSize));
    item.setAttribute("textOffset", TemplateNumberText(ws->Offset));
    item.setAttribute("textSpacing", TemplateNumberText(ws->Spacing));
}

// A run comes back as a label of its own, rebuilt through the rich label editor.
void ReadRun(TTaskTreeItem* node, const QDomElement& item, const TTemplateReader& r) {
    const QString font = TemplateAttr(item, "fontName");
    const QString text = TemplateAttr(item, "textLabel");
    const double h = TemplateNumber(item, "textHeight"), o = TemplateNumber(item, "textOffset"),
                 s = TemplateNumber(item, "textSpacing");
    // The reader's callbacks are optional and are tested before each call.
    if (r.LabelFontRead)
        r.LabelFontRead(font);
    // Uses the caller's editor if there is one, whose contents are then replaced, or else a
    // temporary one that lives until this function returns.
    QTextEdit* edit = r.RichEdit;
    QTextEdit scratch;
    if (!edit)
        edit = &scratch;
    // The style is not read back: every run comes back regular.
    QFont f(font);
    edit->setFont(f);
    edit->clear();
    edit->setCurrentFont(f);
    // Set as plain text, so characters such as < in a label are taken literally and not as markup.
    edit->setPlainText(text);
    // Selecting the whole document applies family, weight and slant to the text already in it, not
    // just to what would be typed next.
    QTextCursor c(edit->document());
    c.select(QTextCursor::Document);
    QTextCharFormat fmt;
    fmt.setFontFamilies({font});
    fmt.setFontWeight(QFont::Normal);
    fmt.setFontItalic(false);
    c.mergeCharFormat(fmt);
    new TGlyphRichString(node, edit->document(), h, o, s);
}

void WriteSpace(QDomElement& item, TGlyph* g) {
    // A space has its width in RelativeSize, the member that other kinds use for their height.
    item.setAttribute("spacing", TemplateNumberText(g->RelativeSize));
}

void ReadSpace(TTaskTreeItem* node, const QDomElement& item, const TTemplateReader&) {
    new TGlyphSpace(node, TemplateNumber(item, "spacing"));
}

void WriteLogo(QDomElement& item, TGlyph* g) {
    // Only the file name goes into the template, not the drawing, so reading it back depends on
    // the file.
    item.setAttribute("logoFileName", static_cast<TGlyphLogo*>(g)->FileName);
    item.setAttribute("logoHeight", TemplateNumberText(g->RelativeSize));
    item.setAttribute("logoOffset", TemplateNumberText(g->Offset));
}

void ReadLogo(TTaskTreeItem* node, const QDomElement& item, const TTemplateReader& r) {
    const double h = TemplateNumber(item, "logoHeight"), o = TemplateNumber(item, "logoOffset");
    if (r.LogoHeightRead)
        r.LogoHeightRead(h);
    const QString file = TemplateAttr(item, "logoFileName");
    const QFileInfo info(file);
    // Refuses a path that exists but is not a regular file, such as a directory, or that is larger
    // than a drawing may be. An empty name or a file that does not exist passes this test and goes
    // on to the TGlyphLogo constructor.
    if (!file.isEmpty() && info.exists() &&
        (!info.isFile() || info.size() > TCADOnPaintBox::MaxDrawingFileSize))
        throw TTemplateError{"Cannot open file \"" + file + "\""};
    new TGlyphLogo(node, file, h, o);
}

void WritePhoto(QDomElement& item, TGlyph* g) {
    // As with a logo, the picture itself is not stored, only its file name and the values needed
    // to show it again.
    auto* ph = static_cast<TGlyphPhoto*>(g);
    item.setAttribute("photoFileName", ph->Filename);
    item.setAttribute("photoHeight", TemplateNumberText(ph->RelativeSize));
    item.setAttribute("photoOffset", TemplateNumberText(ph->Offset));
    item.setAttribute("photoGamma", TemplateNumberText(ph->Gamma));
}

// Largest photo file read for a template: a device (/dev/zero) or a huge file is refused.
constexpr qint64 MaxPhotoFileSize = 256 << 20;

void ReadPhoto(TTaskTreeItem* node, const QDomElement& item, const TTemplateReader& r) {
    const QString file = TemplateAttr(item, "photoFileName");
    const double h = TemplateNumber(item, "photoHeight"), o = TemplateNumber(item, "photoOffset");
    // Checked before the file is touched, so an excessive height costs no reading or decoding. The
    // message quotes the attribute as it stands in the template.
    if (h > MaxPhotoHeight)
        throw TTemplateError{"The photo height " + TemplateAttr(item, "photoHeight") + " is more than " +
                             QString::number(MaxPhotoHeight)};
    // The default picture is for items without a file name. A named file that cannot be read or
    // decoded raises an error instead of quietly showing the default.
    QImage picture = r.DefaultPhoto;
    if (!file.isEmpty()) {
        // Read as a regular file within its bound (a FIFO or a device named by a template would
        // hang the load), then decoded.
        QByteArray bytes;
        if (RegularFile::read(file, MaxPhotoFileSize, &bytes) != RegularFile::Status::Ok ||
            !picture.loadFromData(bytes))
            throw TTemplateError{"Cannot open file \"" + file + "\""};
    }
    // Created only after the checks above, so a refused item adds no photo to the node.
    auto* photo = new TGlyphPhoto(node, picture, h, o);
    photo->Filename = file;
    // Gamma is optional: without the attribute the photo keeps the value it was constructed with.
    // UpDate takes all three values, so height and offset are passed again unchanged.
    if (item.hasAttribute("photoGamma")) {
        const double gamma = TemplateNumber(item, "photoGamma");
        photo->UpDate(gamma, h, o);
        if (r.PhotoGammaRead)
            r.PhotoGammaRead(gamma);
    }
}

// ---------------------------------------------------------------- after a stone

void EmptyLabel(TGlyph* g, QTextDocument* emptyEditor) {
    // The label object stays in place and keeps its height, offset and spacing; only its text is
    // replaced by the empty editor's.
    auto* label = static_cast<TGlyphRichString*>(g);
    label->UpDate(emptyEditor, label->RelativeSize, label->Offset, label->Spacing);
}

// ---------------------------------------------------------------- check before a pass

// An outline marks when one of its contours has two points.
bool OutlineDrawn(TGlyphOutLine* outline, TMarkingTally& t) {
    // Stops at the first contour that is long enough: with point counts 1, 0 and 5 the third
    // decides. The tally is shared by all objects of a pass, so its flags are combined with "or"
    // and a later empty outline cannot clear them.
    bool drawn = false;
    for (int c = 0; c < outline->ContourList->Count() && !drawn; ++c)
        drawn = outline->ContourList->GetContour(c)->Count() >= 2;
    t.Marks = t.Marks || drawn;
    t.Outlines = t.Outlines || drawn;
    return drawn;
}

// Reports no problem even for a logo without an outline; such a logo just does not count as
// something that marks.
QString LogoProblem(TGlyph* g, TMarkingTally& t) {
    OutlineDrawn(static_cast<TGlyphLogo*>(g), t);
    return QString();
}

// A character without outline (other than a blank) cannot be engraved: its font is missing, or
// the font has no outline for it.
QString CharProblem(TGlyph* g, TMarkingTally& t) {
    auto* ch = static_cast<TGlyphChar*>(g);
    // OutlineDrawn has to come first, since it also updates the tally; the test for a blank
    // matters only when nothing is drawn.
    if (OutlineDrawn(ch, t) || QChar(ch->UniCode).isSpace())
        return QString();
    // A character that cannot be printed is named by its code, so code 7 appears as "U+0007" and
    // the message stays readable.
    const QString shown =
        QChar(ch->UniCode).isPrint() ? QString(QChar(ch->UniCode)) : QString::asprintf("U+%04X", ch->UniCode);
    // A character inside a run takes the name of the run's font; one without a run uses its own.
    const QString font = ch->GlyphWideString ? ch->GlyphWideString->FontName : ch->FontName;
    QStringList custom;
    TCustomFonts().GetCustomFontNames(custom);
    // The font counts as missing only if it is not a stroke font, a TrueType font or one of the
    // custom fonts, whose names are compared without regard to case. Otherwise the font is there
    // and just lacks this character.
    if (!IsStrokeFont(font) && !IsTrueTypeFont(font) && !custom.contains(font, Qt::CaseInsensitive))
        return QString("The font \"%1\" is not installed: \"%2\" cannot be engraved.").arg(font, shown);
    return QString("The character \"%1\" has no outline in the font \"%2\" and cannot be engraved.")
        .arg(shown, font);
}

QString PhotoProblem(TGlyph* g, TMarkingTally& t) {
    int w, h;
    QString why;
    // Asks for the dots as a trial: the size is not used here, and on failure the reason becomes
    // the message.
    if (!static_cast<TGlyphPhoto*>(g)->MarkingDots(w, h, &why))
        return why;
    t.Marks = t.Photos = true;
    return QString();
}

// ---------------------------------------------------------------- the kinds

using K = TGlyphKind;
using A = TAfterStone;
using F = TfrmMain;
using V = TMainFormValues;

// Fields left out are none: no add button, no item reader, no function to call (but for the pass
// check, which every row says).
const TGlyphKindRow Rows[] = {
    {.Kind = K::Label,
     .Name = "Label",
     .Panel = &F::GroupBoxNodeRichText,
     .BuildPanel = &F::buildLabelPanel,
     .FillPanel = &F::fillLabelPanel,
     .ApplyPanel = &F::applyLabelPanel,
     .Height = {&F::EditGlyphLabelHeight, false, &F::EditGlyphLabelHeightmm, &V::RichLabelHeight},
     .Offset = {&F::EditGlyphLabelOffset, true, &F::EditGlyphLabelOffsetmm, &V::RichLabelOffset},
     .Spacing = {&F::EditGlyphLabelSpacing, true, nullptr, &V::RichLabelSpacing},
     .AddButton = &F::BitBtnAddRichEdit,
     .AddButtonName = "BitBtnAddRichEdit",
     .AddCaption = "Add Label",
     .Add = &F::BitBtnAddRichEditClick,
     .TemplateType = NoOwnItem,
     .AfterStone = A::Emptied,
     .AfterStoneSetting = "Marking/DeleteLabelAfterF10",
     .Empty = EmptyLabel,
     .PassCheck = MarksNothing},
    {.Kind = K::Text,
     .Name = "Text",
     .Panel = &F::GroupBoxNodeText,
     .BuildPanel = &F::buildTextPanel,
     .FillPanel = &F::fillTextPanel,
     .ApplyPanel = &F::applyTextPanel,
     .Height = {&F::EditGlyphTextHeight, false, &F::EditGlyphTextHeightmm, &V::TextLabelHeight},
     .Offset = {&F::EditGlyphTextOffset, true, &F::EditGlyphTextOffsetmm, &V::TextLabelOffset},
     .Spacing = {&F::EditGlyphTextSpacing, true, nullptr, &V::TextLabelSpacing},
     .TemplateType = "TGlyphWideString",
     .WriteItem = WriteRun,
     .ReadItem = ReadRun,
     .AfterStone = A::Kept,
     .PassCheck = MarksNothing},
    {.Kind = K::Symbols,
     .Name = "Symbol List",
     .Panel = &F::GroupBoxNodeSymbols,
     .BuildPanel = &F::buildSymbolsPanel,
     .FillPanel = &F::fillSymbolsPanel,
     .ApplyPanel = &F::applySymbolsPanel,
     .PanelFollowsWorkflow = false,
     .Height = {&F::EditGlyphSymbolsHeight, false, &F::EditGlyphSymbolsHeightmm, &V::SymbolListHeight},
     .Offset = {&F::EditGlyphSymbolsOffset, true, &F::EditGlyphSymbolsOffsetmm, &V::SymbolListOffset},
     .Spacing = {&F::EditGlyphSymbolsSpacing, true, nullptr, &V::SymbolListSpacing},
     .TemplateType = "TGlyphWideString",
     .WriteItem = WriteRun,
     .ReadItem = ReadRun,
     .AfterStone = A::Kept,
     .PassCheck = MarksNothing},
    {.Kind = K::Char,
     .Name = "char",
     .Panel = &F::GroupBoxNodeChar,
     .BuildPanel = &F::buildCharacterPanel,
     .FillPanel = &F::fillCharacterPanel,
     .ApplyPanel = &F::applyCharacterPanel,
     .TemplateType = NoOwnItem,
     .AfterStone = A::Kept,
     .PassCheck = CharProblem},
    {.Kind = K::Space,
     .Name = "Space",
     .Panel = &F::GroupBoxNodeSpace,
     .BuildPanel = &F::buildSpacePanel,
     .FillPanel = &F::fillSpacePanel,
     .ApplyPanel = &F::applySpacePanel,
     .Height = {&F::EditGlyphSpaceWidth, true, &F::EditGlyphSpaceWidthmm, &V::SpaceWidth},
     .AddButton = &F::BitBtnAddSpace,
     .AddButtonName = "BitBtnAddSpace",
     .AddCaption = "Add Space",
     .Add = &F::BitBtnAddSpaceClick,
     .TemplateType = "TGlyphSpace",
     .WriteItem = WriteSpace,
     .ReadItem = ReadSpace,
     .AfterStone = A::Deleted,
     .AfterStoneSetting = "Marking/DeleteSpaceAfterF10",
     .PassCheck = MarksNothing},
    {.Kind = K::Logo,
     .Name = "Logo",
     .Panel = &F::GroupBoxNodeLogo,
     .BuildPanel = &F::buildLogoPanel,
     .FillPanel = &F::fillLogoPanel,
     .ApplyPanel = &F::applyLogoPanel,
     .Height = {&F::EditGlyphLogoHeight, false, &F::EditGlyphLogoHeightmm, &V::LogoHeight},
     .Offset = {&F::EditGlyphLogoOffset, true, &F::EditGlyphLogoOffsetmm, &V::LogoOffset},
     .AddButton = &F::BitBtnAddLogo,
     .AddButtonName = "BitBtnAddLogo",
     .AddCaption = "Add Logo",
     .Add = &F::BitBtnAddLogoClick,
     .TemplateType = "TGlyphLogo",
     .WriteItem = WriteLogo,
     .ReadItem = ReadLogo,
     .AfterStone = A::Deleted,
     .AfterStoneSetting = "Marking/DeleteLogoAfterF10",
     .PassCheck = LogoProblem},
    {.Kind = K::Photo,
     .Name = "Photo",
     .Panel = &F::GroupBoxNodePhoto,
     .BuildPanel = &F::buildPhotoPanel,
     .FillPanel = &F::fillPhotoPanel,
     .ApplyPanel = &F::applyPhotoPanel,
     .Height = {&F::EditGlyphPhotoHeight, false, &F::EditGlyphPhotoHeightmm, &V::PhotoHeight},
     .Offset = {&F::EditGlyphPhotoOffset, true, &F::EditGlyphPhotoOffsetmm, &V::PhotoOffset},
     .AddButton = &F::BitBtnAddPhoto,
     .AddButtonName = "BitBtnAddPhoto",
     .AddCaption = "Add Picture",
     .Add = &F::BitBtnAddPhotoClick,
     .TemplateType = "TGlyphPhoto",
     .WriteItem = WritePhoto,
     .ReadItem = ReadPhoto,
     .AfterStone = A::Deleted,
     .AfterStoneSetting = "Marking/DeletePictureAfterF10",
     .PassCheck = PhotoProblem},
};

// One row per kind: a kind added to TGlyphKind without its row, or a row too many, stops the build.
static_assert(std::size(Rows) == std::size_t(TGlyphKind::Count) - 1, "every kind of object has one row");

} // namespace

// The span refers to the constant table itself, so it stays valid for the whole run of the
// program.
std::span<const TGlyphKindRow> GlyphKinds() {
    return Rows;
}

// For callers that cannot go on without a row: a kind that has none throws. The build check
// compares only the number of rows, so a kind entered twice in place of another would show up
// here.
const TGlyphKindRow& KindRowOf(TGlyphKind kind) {
    const auto it = std::find_if(std::begin(Rows), std::end(Rows),
                                 [kind](const TGlyphKindRow& r) { return r.Kind == kind; });
    if (it == std::end(Rows))
        throw std::logic_error("no row for the marking object kind " + std::to_string(int(kind)));
    return *it;
}

// The tolerant lookup: a null object or a kind without a row gives null, which the caller has to
// test for.
const TGlyphKindRow* KindRow(const TGlyph* g) {
    if (!g)
        return nullptr;
    const TGlyphKind kind = g->Kind();
    const auto it = std::find_if(std::begin(Rows), std::end(Rows),
                                 [kind](const TGlyphKindRow& r) { return r.Kind == kind; });
    return it == std::end(Rows) ? nullptr : &*it;
}

// The pointer is tested before its first character is read, so a row without any type is accepted
// as well.
bool WrittenAsItem(const TGlyphKindRow& row) {
    return row.TemplateType && *row.TemplateType;
}

// Returns false when the row names no setting, as for Text, Symbols and Char, when the name is not
// in the settings table, or when the setting is not a bool. The table holds a pointer to the
// variable, so each call sees its current value.
bool AfterStoneSettingOn(const TGlyphKindRow& row) {
    const Settings::Setting* setting =
        row.AfterStoneSetting ? Settings::FindSetting(row.AfterStoneSetting) : nullptr;
    bool* const* on = setting ? std::get_if<bool*>(&setting->var) : nullptr;
    return on && **on;
}

// The comparison is exact, including case, and the first match wins. Text and Symbols share
// "TGlyphWideString", so the Text row is returned for both; this does no harm to reading because
// both rows use ReadRun. An unknown type gives null.
const TGlyphKindRow* KindRowReading(const QString& type) {
    for (const TGlyphKindRow& r : Rows)
        if (WrittenAsItem(r) && r.ReadItem && type == QLatin1String(r.TemplateType))
            return &r;
    return nullptr;
}
