// The main form's task tree and the handlers of its property panels: adding, deleting and moving
// objects, filling the panel of the selected object and applying its changes, the numeric fields.
// The decisions live in TaskTree.
#include "F_Main.h"
#include "F_Settings.h"
#include "GlyphKinds.h"
#include "TaskTree.h"
#include "marking/engine/EngineServices.h"
#include "marking/engine/F_FontMetrix.h"
#include "marking/engine/F_PreviewBitmap.h"
#include "marking/engine/GlyphOutline.h"
#include "marking/engine/GlyphPhoto.h"
#include "marking/engine/Glyphs.h"
#include "marking/engine/Logging.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QTreeWidget>

namespace {

// Red or the window text colour; a disabled field keeps the look of a disabled field.
void SetRed(QLineEdit* e, bool red) {
    QPalette p = e->palette();
    const QColor normal = QApplication::palette(e).color(QPalette::Active, QPalette::Text);
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive})
        p.setColor(g, QPalette::Text, red ? QColor(Qt::red) : normal);
    e->setPalette(p);
}

// Sets the label editor's text anew in the face and style of its first character (a label is read
// in that one face), with the cursor at the end, where typing and a scanner go on.
void SetLabelPlainText(QTextEdit* edit, const QString& text) {
    QTextCursor first(edit->document());
    first.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
    const QTextCharFormat format = first.hasSelection() ? first.charFormat() : edit->currentCharFormat();
    const QSignalBlocker block(edit);
    edit->setPlainText(text);
    QTextCursor all(edit->document());
    all.select(QTextCursor::Document);
    all.mergeCharFormat(format);
    all.movePosition(QTextCursor::End);
    edit->setTextCursor(all);
    edit->mergeCurrentCharFormat(format);
}

// Fills the label editor with a label's segments at the editor's font size, with the cursor at the
// end; the editor's handlers do not run. Clearing the editor first keeps the format it types in.
void SetLabelSegments(QTextEdit* edit, const TRichString& segments) {
    const QSignalBlocker block(edit);
    edit->clear();
    segments.SetToRichEdit(edit->document(), edit->font().pointSizeF());
    QTextCursor end(edit->document());
    end.movePosition(QTextCursor::End);
    edit->setTextCursor(end);
}

} // namespace

// Text without a face of its own (an empty label, a character whose format was lost) is read in the
// editor's default face: that is the face of a new label, never the form's own face.
void TfrmMain::SetNewLabelFace(const QString& Face) {
    QFont base = RichEditGlyphLabel->document()->defaultFont();
    base.setFamilies({Face});
    RichEditGlyphLabel->document()->setDefaultFont(base);
}

QFont TfrmMain::LabelTypingFont(const QString& Face, int Style) const {
    QFont f(Face);
    SetFontStyleIndex(f, Style);
    // The editor's size may be given in pixels (the form's font) or in points.
    const QFont shown = RichEditGlyphLabel->document()->defaultFont();
    if (shown.pixelSize() > 0)
        f.setPixelSize(shown.pixelSize());
    else if (shown.pointSizeF() > 0)
        f.setPointSizeF(shown.pointSizeF());
    return f;
}

// ---------------------------------------------------------------- task tree and panels

bool TfrmMain::FieldAllowsSmall(const QLineEdit* Field) const {
    if (Field == EditSlant)
        return true;
    for (const TGlyphKindRow& kind : GlyphKinds())
        for (const TPanelField& f : {kind.Height, kind.Offset, kind.Spacing})
            if (f.Field && f.AllowsSmall && this->*f.Field == Field)
                return true;
    return false;
}

double TfrmMain::FieldFraction(const QLineEdit* Field, double Default) const {
    const auto it = FieldValues.constFind(Field);
    if (it != FieldValues.constEnd())
        return *it / 100;
    // A text set before the field's change handler was connected counts when it is valid.
    std::optional<double> v = FieldValue(Field->text(), FieldAllowsSmall(Field));
    if (v && Field == EditGlyphPhotoHeight && *v / 100 > MaxPhotoHeight)
        v.reset();
    return v ? *v / 100 : Default;
}

void TfrmMain::refreshSelected(QTreeWidgetItem* node) {
    if (node && node == TreeViewGlyphs->currentItem())
        TreeViewGlyphsChange(node);
}

void TfrmMain::BitBtnAddRichEditClick() {
    TTaskTreeItem* n = AppendTaskNode(TreeViewGlyphs, KindRowOf(TGlyphKind::Label).Name);
    // The label is made from the editor: empty, in the new label's face.
    {
        const QSignalBlocker block(RichEditGlyphLabel);
        RichEditGlyphLabel->clear();
        SetNewLabelFace(DefaultRichEditFont);
    }
    new TGlyphRichString(n, RichEditGlyphLabel->document(), FieldFraction(EditGlyphLabelHeight, 0.8),
                         FieldFraction(EditGlyphLabelOffset, 0), FieldFraction(EditGlyphLabelSpacing, 0));
    TreeViewGlyphs->setCurrentItem(n);
    // A new label starts empty, in the default font and style.
    const QSignalBlocker block(RichEditGlyphLabel);
    RichEditGlyphLabel->clear();
    RichEditGlyphLabel->setCurrentFont(LabelTypingFont(DefaultRichEditFont, DefaultRichEditStyle));
    if (auto* label = GlyphOfKind<TGlyphRichString>(GlyphOfNode(n)))
        label->UpDate(RichEditGlyphLabel->document(), label->RelativeSize, label->Offset, label->Spacing);
    // The font and style boxes show what typing will use.
    RichEditGlyphLabelSelectionChange();
    RichEditGlyphLabel->setFocus();
}

void TfrmMain::BitBtnAddTextClick() {
    TTaskTreeItem* n = AppendTaskNode(TreeViewGlyphs, KindRowOf(TGlyphKind::Text).Name);
    const QFont font = EditGlyphTextLabel->font();
    new TGlyphString(n, EditGlyphTextLabel->text(), font.family(), IndexToFontStyle(FontStyleIndex(font)),
                     FieldFraction(EditGlyphTextHeight, 0.8), FieldFraction(EditGlyphTextOffset, 0),
                     FieldFraction(EditGlyphTextSpacing, 0));
    TreeViewGlyphs->setCurrentItem(n);
}

void TfrmMain::BitBtnAddSpaceClick() {
    TTaskTreeItem* n = AppendTaskNode(TreeViewGlyphs, KindRowOf(TGlyphKind::Space).Name);
    new TGlyphSpace(n, FieldFraction(EditGlyphSpaceWidth, 0.5));
    TreeViewGlyphs->setCurrentItem(n);
}

void TfrmMain::BitBtnAddLogoClick() {
    TTaskTreeItem* n = AppendTaskNode(TreeViewGlyphs, KindRowOf(TGlyphKind::Logo).Name);
    new TGlyphLogo(n, LogoFilePath(DefaultLogoName), FieldFraction(EditGlyphLogoHeight, 0.8),
                   FieldFraction(EditGlyphLogoOffset, 0));
    TreeViewGlyphs->setCurrentItem(n);
}

void TfrmMain::BitBtnAddPhotoClick() {
    TTaskTreeItem* n = AppendTaskNode(TreeViewGlyphs, KindRowOf(TGlyphKind::Photo).Name);
    new TGlyphPhoto(n, ImageDefaultBitmap, FieldFraction(EditGlyphPhotoHeight, 0.8),
                    FieldFraction(EditGlyphPhotoOffset, 0));
    TreeViewGlyphs->setCurrentItem(n);
}

void TfrmMain::BitBtnDelTaskClick() {
    MarkingAborted = false;
    QTreeWidgetItem* sel = TreeViewGlyphs->currentItem();
    if (!sel)
        return;
    DeleteTask(TreeViewGlyphs, sel, GlyphAutoInc);
    if (TreeViewGlyphs->topLevelItemCount() == 0)
        TreeViewGlyphsChange(nullptr);
}

void TfrmMain::BitBtnTaskUpClick() {
    if (QTreeWidgetItem* sel = TreeViewGlyphs->currentItem()) {
        MoveTaskUp(TreeViewGlyphs, sel);
        TreeViewGlyphsChange(sel);
    }
}

void TfrmMain::BitBtnTaskDownClick() {
    if (QTreeWidgetItem* sel = TreeViewGlyphs->currentItem()) {
        MoveTaskDown(TreeViewGlyphs, sel);
        TreeViewGlyphsChange(sel);
    }
}

void TfrmMain::TreeViewGlyphsChange(QTreeWidgetItem* Node) {
    const TTaskButtons b = TaskButtonsFor(Node, AIMState);
    BitBtnTaskUp->setEnabled(b.Up);
    BitBtnTaskDown->setEnabled(b.Down);
    BitBtnDelTask->setEnabled(b.Delete);
    TGlyph* g = Node ? GlyphOfNode(Node) : nullptr;
    showPanelFor(g);
    DisableGlyphPropertiesChangeEvent = true;
    if (const TGlyphKindRow* kind = KindRow(g))
        (this->*kind->FillPanel)(g);
    DisableGlyphPropertiesChangeEvent = false;
}

void TfrmMain::FormatRichLabelText() {
    const QString plain = RichEditGlyphLabel->toPlainText();
    const QString cleaned =
        FormatLabelText(plain, Settings::FormatLabelText,
                        CurrentCustomFonts.contains(ComboBoxExGlyphLabelFontName->currentText()));
    if (cleaned != plain)
        SetLabelPlainText(RichEditGlyphLabel, cleaned);
}

void TfrmMain::GlyphPropertiesChange(QObject* Sender) {
    // The label text rule holds for the editor whatever is selected (a scanned bar code arrives
    // before its label exists).
    FormatRichLabelText();
    // While a pass runs the objects stay as the pass found them.
    if (DisableGlyphPropertiesChangeEvent || AIMState == aimsMarking)
        return;
    QTreeWidgetItem* sel = TreeViewGlyphs->currentItem();
    TGlyph* g = sel ? GlyphOfNode(sel) : nullptr;
    if (!g)
        return;
    if (const TGlyphKindRow* kind = KindRow(g))
        (this->*kind->ApplyPanel)(g, Sender);
}

// ---------------------------------------------------------------- the panels, kind by kind

void TfrmMain::fillLabelPanel(TGlyph* g) {
    auto* label = static_cast<TGlyphRichString*>(g);
    SetLabelSegments(RichEditGlyphLabel, label->RichString);
    EditGlyphLabelHeight->setText(PercentText(label->RelativeSize));
    EditGlyphLabelOffset->setText(PercentText(label->Offset));
    EditGlyphLabelSpacing->setText(PercentText(label->Spacing));
    CheckBox_AutoInc->setChecked(g == GlyphAutoInc);
    RichEditGlyphLabelSelectionChange();
}

void TfrmMain::applyLabelPanel(TGlyph* g, QObject*) {
    const QString plain = RichEditGlyphLabel->toPlainText();
    const QString cleaned = RemoveEscapes(plain);
    if (cleaned != plain)
        SetLabelPlainText(RichEditGlyphLabel, cleaned);
    static_cast<TGlyphRichString*>(g)->UpDate(
        RichEditGlyphLabel->document(), FieldFraction(EditGlyphLabelHeight, g->RelativeSize),
        FieldFraction(EditGlyphLabelOffset, g->Offset), FieldFraction(EditGlyphLabelSpacing, g->Spacing));
}

void TfrmMain::fillTextPanel(TGlyph* g) {
    auto* run = static_cast<TGlyphString*>(g);
    ComboBoxExGlyphTextFontName->setCurrentIndex(FontBoxIndex(ComboBoxExGlyphTextFontName, run->FontName));
    ComboBoxGlyphTextFontStyle->setCurrentIndex(FontStyleToIndex(run->FontStyle));
    QFont font(run->FontName);
    SetFontStyleIndex(font, FontStyleToIndex(run->FontStyle));
    EditGlyphTextLabel->setFont(font);
    EditGlyphTextLabel->setText(run->TextLabel);
    EditGlyphTextHeight->setText(PercentText(run->RelativeSize));
    EditGlyphTextOffset->setText(PercentText(run->Offset));
    EditGlyphTextSpacing->setText(PercentText(run->Spacing));
    // Runs of a label are edited through the label.
    for (QWidget* w : std::initializer_list<QWidget*>{
             EditGlyphTextLabel, EditGlyphTextHeight, EditGlyphTextOffset, EditGlyphTextSpacing,
             ComboBoxExGlyphTextFontName, ComboBoxGlyphTextFontStyle})
        w->setEnabled(!run->Parent);
}

void TfrmMain::applyTextPanel(TGlyph* g, QObject*) {
    QFont font(ComboBoxExGlyphTextFontName->currentText());
    SetFontStyleIndex(font, std::max(0, ComboBoxGlyphTextFontStyle->currentIndex()));
    EditGlyphTextLabel->setFont(font);
    static_cast<TGlyphString*>(g)->UpDate(
        EditGlyphTextLabel->text(), font.family(), IndexToFontStyle(FontStyleIndex(font)),
        FieldFraction(EditGlyphTextHeight, g->RelativeSize), FieldFraction(EditGlyphTextOffset, g->Offset),
        FieldFraction(EditGlyphTextSpacing, g->Spacing));
}

void TfrmMain::fillSymbolsPanel(TGlyph* g) {
    auto* list = static_cast<TGlyphWideString*>(g);
    EditGlyphSymbolsFontName->setText(list->FontName);
    EditGlyphSymbolsFontStyle->setText(FontStyleName(list->FontStyle));
    DefaultSymbolList = list->WideLabel;
    SymbolImageFont = QFont(list->FontName);
    SetFontStyleIndex(SymbolImageFont, FontStyleToIndex(list->FontStyle));
    EditGlyphSymbolsHeight->setText(PercentText(list->RelativeSize));
    EditGlyphSymbolsOffset->setText(PercentText(list->Offset));
    EditGlyphSymbolsSpacing->setText(PercentText(list->Spacing));
    for (QWidget* w : std::initializer_list<QWidget*>{EditGlyphSymbolsHeight, EditGlyphSymbolsOffset,
                                                      EditGlyphSymbolsSpacing, EditGlyphSymbolsFontName,
                                                      EditGlyphSymbolsFontStyle})
        w->setEnabled(!list->Parent);
    BitBtnEditSymbolList->setVisible(!list->Parent);
    DrawSymbolList();
}

void TfrmMain::applySymbolsPanel(TGlyph* g, QObject*) {
    auto* list = static_cast<TGlyphWideString*>(g);
    list->UpDate(
        DefaultSymbolList, SymbolImageFont.family(), IndexToFontStyle(FontStyleIndex(SymbolImageFont)),
        FieldFraction(EditGlyphSymbolsHeight, g->RelativeSize),
        FieldFraction(EditGlyphSymbolsOffset, g->Offset), FieldFraction(EditGlyphSymbolsSpacing, g->Spacing));
    DrawSymbolList();
    EditGlyphSymbolsFontName->setText(list->FontName);
    EditGlyphSymbolsFontStyle->setText(FontStyleName(list->FontStyle));
}

void TfrmMain::fillCharacterPanel(TGlyph* g) {
    showCharacter(static_cast<TGlyphChar*>(g));
}

void TfrmMain::applyCharacterPanel(TGlyph* g, QObject*) {
    g->Processed = RadioGroupCharProcessed->ItemIndex() == 1;
}

void TfrmMain::fillSpacePanel(TGlyph* g) {
    EditGlyphSpaceWidth->setText(PercentText(g->RelativeSize));
}

void TfrmMain::applySpacePanel(TGlyph* g, QObject*) {
    static_cast<TGlyphSpace*>(g)->Update(FieldFraction(EditGlyphSpaceWidth, g->RelativeSize));
}

void TfrmMain::fillLogoPanel(TGlyph* g) {
    EditGlyphLogoHeight->setText(PercentText(g->RelativeSize));
    EditGlyphLogoOffset->setText(PercentText(g->Offset));
    LoadLogoList();
    DefaultLogoName = LogoNameFromFile(static_cast<TGlyphLogo*>(g)->FileName);
    ComboBoxLogo->setCurrentIndex(ComboBoxLogo->findText(DefaultLogoName));
    DrawLogoOnImageLogo(static_cast<TGlyphLogo*>(g));
    RadioGroupLogoProcessed->SetItemIndex(g->Processed ? 1 : 0);
}

void TfrmMain::applyLogoPanel(TGlyph* g, QObject* Sender) {
    if (Sender == RadioGroupLogoProcessed) {
        g->Processed = RadioGroupLogoProcessed->ItemIndex() == 1;
        return;
    }
    auto* logo = static_cast<TGlyphLogo*>(g);
    // Only the logo box changes the drawing: a logo read from elsewhere keeps its file when
    // its size changes.
    QString file = logo->FileName;
    if (Sender == ComboBoxLogo) {
        DefaultLogoName = ComboBoxLogo->currentText();
        file = LogoFilePath(DefaultLogoName);
    }
    logo->UpDate(file, FieldFraction(EditGlyphLogoHeight, g->RelativeSize),
                 FieldFraction(EditGlyphLogoOffset, g->Offset));
    RadioGroupLogoProcessed->SetItemIndex(g->Processed ? 1 : 0);
    DrawLogoOnImageLogo(logo);
}

void TfrmMain::fillPhotoPanel(TGlyph* g) {
    EditGlyphPhotoHeight->setText(PercentText(g->RelativeSize));
    EditGlyphPhotoOffset->setText(PercentText(g->Offset));
    showPhoto(static_cast<TGlyphPhoto*>(g));
    RadioGroupPhotoProcessed->SetItemIndex(g->Processed ? 1 : 0);
}

void TfrmMain::applyPhotoPanel(TGlyph* g, QObject* Sender) {
    if (Sender == RadioGroupPhotoProcessed) {
        g->Processed = RadioGroupPhotoProcessed->ItemIndex() == 1;
        return;
    }
    auto* photo = static_cast<TGlyphPhoto*>(g);
    RadioGroupPhotoProcessed->SetItemIndex(g->Processed ? 1 : 0);
    photo->UpDate(TrackBarGamma->value() * 0.1, FieldFraction(EditGlyphPhotoHeight, g->RelativeSize),
                  FieldFraction(EditGlyphPhotoOffset, g->Offset));
    DisableGlyphPropertiesChangeEvent = true;
    showPhoto(photo);
    DisableGlyphPropertiesChangeEvent = false;
}

void TfrmMain::EditFloatChange(QLineEdit* Sender) {
    std::optional<double> v = FieldValue(Sender->text(), FieldAllowsSmall(Sender));
    // A photo height is refused where it is typed, with the reason at the field.
    if (Sender == EditGlyphPhotoHeight) {
        const bool tooTall = v && *v / 100 > MaxPhotoHeight;
        Sender->setToolTip(tooTall ? QString("The photo height %1 is more than %2")
                                         .arg(Sender->text().trimmed())
                                         .arg(MaxPhotoHeight * 100)
                                   : QString());
        if (tooTall)
            v.reset();
    }
    SetRed(Sender, !v);
    if (!v)
        return;
    // Only an accepted value is kept: what the objects and the Add buttons take later.
    FieldValues.insert(Sender, *v);
    if (Sender == EditDiam) {
        Diameter = *v;
    } else if (Sender == EditSlant) {
        Slant = *v;
    } else if (Sender == EditGirdle) {
        GirdleHeight = *v;
        if (Workflow && Focus().DropNearPoints(GirdleHeight, MarkingReference_X, MarkingReference_Z))
            LogDebug("Teach - girdle changed, teach points too close to the reference dropped.");
    } else if (Sender == EditGrid) {
        GridSpacing = *v;
    } else if (Sender == Edit_PulseTrainRate) {
        Settings::PulseTrainRate = PulseTrainRate(*v, Settings::MaxReprate);
    } else {
        GlyphPropertiesChange(Sender);
    }
    UpdateMillimetreDisplays();
}

void TfrmMain::SelectFirstRichLabel() {
    if (!Settings::TargetLabelAfterF10)
        return;
    if (QTreeWidgetItem* n = FirstLabelNode(TreeViewGlyphs)) {
        TreeViewGlyphs->setCurrentItem(n);
        RichEditGlyphLabel->setFocus();
        RichEditGlyphLabel->selectAll();
    }
}

void TfrmMain::SelectTemplateLabel() {
    if (ComboBoxTemplates->count() < 1)
        return;
    if (QTreeWidgetItem* n = FirstLabelNode(TreeViewGlyphs))
        TreeViewGlyphs->setCurrentItem(n);
}
