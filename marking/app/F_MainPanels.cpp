// The main form's property panels (one per kind of object, shown for the selected one) and what
// they do: the label's fonts, styles and edit menu, symbol lists and characters, the logo list and
// its picture, the logo editor and "Save As Logo", photo loading, the gamma track bar and the
// engraving preview, the sizes in millimetres; and the video roll-down's gain control.
#include "F_Main.h"
#include "F_Symbols.h"
#include "GlyphKinds.h"
#include "Orvendal.h"
#include "TaskTree.h"
#include "marking/engine/CustomFonts.h"
#include "marking/engine/EngineServices.h"
#include "marking/engine/F_FontMetrix.h"
#include "marking/engine/F_PreviewBitmap.h"
#include "marking/engine/F_VovorUVU.h"
#include "marking/engine/Fonts.h"
#include "marking/engine/GlyphOutline.h"
#include "marking/engine/GlyphPhoto.h"
#include "marking/engine/Glyphs.h"
#include "marking/engine/U_uEye.h"
#include "marking/engine/XYTransform.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The gamma track bar's neutral position (gamma 1.5).
constexpr int NeutralGamma = 15;

// The fixed size also sets how large the pictures are drawn: showPhoto, DrawSymbolList,
// DrawLogoOnImageLogo and showCharacter read the label's size back and make their pixmaps to fit
// it.
QLabel* Picture(QWidget* parent, const char* name, int w, int h) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    l->setFixedSize(w, h);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

QPushButton* PanelButton(QWidget* parent, const char* name, const QString& caption) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    return b;
}

QLineEdit* PanelField(QWidget* parent, const char* name) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    return e;
}

// A read-only millimetre display. Its object name must be the percent field's name followed by
// "mm", because buildPropertyPanels finds the display by that name and not through a returned
// pointer.
QLineEdit* MmDisplay(QWidget* parent, const QString& name) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setReadOnly(true);
    e->setToolTip("mm");
    return e;
}

QComboBox* Box(QWidget* parent, const char* name) {
    auto* b = new QComboBox(parent);
    b->setObjectName(name);
    // As wide as the panel allows, not as its longest entry (font names can be long).
    b->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    b->setMinimumContentsLength(5);
    return b;
}

// Pictures of the font lists: 0 TrueType, 1 custom and stroke fonts.
// The property panels' parts. A panel is a group box, hidden, in the host's column: its own
// controls in a grid on the left, the sizes in percent and millimetres beside them, the processed
// state on the right.
QGridLayout* PropertyPanel(QWidget* host, QGroupBox*& box, const char* name, const QString& caption) {
    box = new QGroupBox(caption, host);
    box->setObjectName(name);
    // Panels start hidden; showPanelFor shows the one that belongs to the selected object's kind.
    box->hide();
    // The cast relies on the host already having a box layout, so the host's column must be
    // installed before any panel is built.
    static_cast<QBoxLayout*>(host->layout())->addWidget(box);
    // This row becomes the box's own layout. SizeFields, ProcessedGroup and ClosePanel reach it
    // again through parent->layout() and append to it, so the order in which a builder calls them
    // is the order from left to right.
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(4, 2, 4, 3);
    row->setSpacing(8);
    auto* own = new QGridLayout;
    own->setSpacing(3);
    row->addLayout(own);
    return own;
}

QGridLayout* SizeFields(QWidget* parent, QLineEdit*& h, const char* hn, QLineEdit*& o, const char* on,
                        QLineEdit** sp, const char* sn, const QString& heightCaption = "Height (%)") {
    // Adds the percent fields and their millimetre displays to the panel's row and hands the
    // fields back through h, o and sp. A null sp means the kind has no spacing, and that row is
    // left out, as for logos and photos.
    auto* grid = new QGridLayout;
    grid->setSpacing(3);
    h = PanelField(parent, hn);
    o = PanelField(parent, on);
    grid->addWidget(new QLabel(heightCaption, parent), 0, 0);
    grid->addWidget(h, 0, 1);
    grid->addWidget(new QLabel("Offset (%)", parent), 1, 0);
    grid->addWidget(o, 1, 1);
    // The "mm" suffix is the link to the percent field: "EditGlyphLogoHeight" gets
    // "EditGlyphLogoHeightmm". Changing either name alone breaks the lookup in
    // buildPropertyPanels.
    QLineEdit* hmm = MmDisplay(parent, QString(hn) + "mm");
    QLineEdit* omm = MmDisplay(parent, QString(on) + "mm");
    grid->addWidget(hmm, 0, 2);
    grid->addWidget(new QLabel("mm", parent), 0, 3);
    grid->addWidget(omm, 1, 2);
    grid->addWidget(new QLabel("mm", parent), 1, 3);
    for (QLineEdit* e : {h, o, hmm, omm})
        e->setFixedWidth(56);
    if (sp) {
        *sp = PanelField(parent, sn);
        (*sp)->setFixedWidth(56);
        grid->addWidget(new QLabel("Spacing (%)", parent), 2, 0);
        grid->addWidget(*sp, 2, 1);
    }
    // The empty row below the fields takes the spare height, so the fields stay together at the
    // top.
    grid->setRowStretch(3, 1);
    static_cast<QBoxLayout*>(parent->layout())->addLayout(grid);
    return grid;
}

// Item 0 is "No" and item 1 is "Yes"; code that sets the group, such as showCharacter, depends on
// that order.
TRadioGroup* ProcessedGroup(QWidget* parent, const char* name) {
    auto* g = new TRadioGroup("Processed", {"No", "Yes"}, parent);
    g->setObjectName(name);
    static_cast<QBoxLayout*>(parent->layout())->addWidget(g, 0, Qt::AlignTop);
    return g;
}

// Must be the last call of a builder: the stretch takes the spare width to the right of everything
// added before it, and parts added later would land beyond it.
void ClosePanel(QWidget* parent) {
    static_cast<QBoxLayout*>(parent->layout())->addStretch();
}

// Draws a blue "T" for picture 0 and a red "S" for any other value. LoadFonts and FontBoxIndex use
// 1 for custom and stroke fonts alike.
QIcon FontTypeIcon(int picture) {
    QPixmap p(16, 16);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setPen(picture == 0 ? Qt::darkBlue : Qt::darkRed);
    g.drawText(p.rect(), Qt::AlignCenter, picture == 0 ? "T" : "S");
    return QIcon(p);
}

// Gives the face a piece of text really shows. Properties the format leaves unset come from the
// document's default font; the first entry of the family list wins, and family() is used when that
// list gives nothing.
QString FaceOf(const QTextCharFormat& format, const QFont& base) {
    const QFont font = format.font().resolve(base);
    const QString face = font.families().value(0);
    return face.isEmpty() ? font.family() : face;
}

// Codes the style as italic 1 plus bold 2, which matches the order Regular, Italic, Bold, Bold
// Italic in the label's style box; bold italic gives 3. Weights of Bold and heavier count as bold,
// a demi-bold does not.
int StyleIndexOf(const QTextCharFormat& format, const QFont& base) {
    const QFont font = format.font().resolve(base);
    return (font.italic() ? 1 : 0) + (font.weight() >= QFont::Bold ? 2 : 0);
}

} // namespace

// Reports the face and style index common to the selection, or those at the insertion point when
// nothing is selected. Where the selection mixes values, face comes back empty and styleIndex as
// -1, each independently of the other.
void RichEditSelectionFormat(const QTextEdit* edit, QString& face, int& styleIndex) {
    const QFont base = edit->document()->defaultFont();
    const QTextCursor cursor = edit->textCursor();
    if (!cursor.hasSelection()) {
        face = FaceOf(edit->currentCharFormat(), base);
        styleIndex = StyleIndexOf(edit->currentCharFormat(), base);
        return;
    }
    bool first = true;
    for (int p = cursor.selectionStart(); p < cursor.selectionEnd(); ++p) {
        QTextCursor c(edit->document());
        c.setPosition(p);
        // charFormat() describes the character before the cursor's position, so the cursor has to
        // stand at p + 1 to report the character at p.
        c.setPosition(p + 1, QTextCursor::KeepAnchor);
        const QString f = FaceOf(c.charFormat(), base);
        const int s = StyleIndexOf(c.charFormat(), base);
        if (first) {
            face = f;
            styleIndex = s;
            first = false;
            continue;
        }
        // A mismatch sticks. With styles 0, 2, 0 the second character sets -1, and as StyleIndexOf
        // gives 0 to 3, the third differs from -1 and leaves it there. The emptied face stays
        // empty in the same way.
        if (f != face)
            face.clear();
        if (s != styleIndex)
            styleIndex = -1;
    }
}

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent)
    : QGroupBox(caption, parent), Buttons(new QButtonGroup(this)) {
    auto* row = new QHBoxLayout(this);
    for (int i = 0; i < items.size(); ++i) {
        auto* b = new QRadioButton(items[i], this);
        // The button's id is its position in items, which is what ItemIndex returns and
        // SetItemIndex looks up.
        Buttons->addButton(b, i);
        row->addWidget(b);
    }
    // idClicked comes from clicks, not from setChecked, so setting the group from code through
    // SetItemIndex does not raise Click and is not taken for an operator's change.
    connect(Buttons, &QButtonGroup::idClicked, this, &TRadioGroup::Click);
}

// Gives -1 when no button is checked.
int TRadioGroup::ItemIndex() const {
    return Buttons->checkedId();
}

// Checks the button at index. An index that has no button, such as -1, clears the group instead.
void TRadioGroup::SetItemIndex(int index) {
    if (QAbstractButton* b = Buttons->button(index)) {
        b->setChecked(true);
    } else if (QAbstractButton* on = Buttons->checkedButton()) {
        // An exclusive group does not let its checked button be unchecked, so exclusivity is
        // lifted for this one step and restored right after.
        Buttons->setExclusive(false);
        on->setChecked(false);
        Buttons->setExclusive(true);
    }
}

QWidget* TfrmMain::buildPropertyPanels(QWidget* parent) {
    // One panel at a time, laid out wide and low: its own controls on the left, the sizes in
    // percent and millimetres beside them, the processed state on the right.
    auto* host = new QWidget(parent);
    auto* column = new QVBoxLayout(host);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Each row of the kinds table names its builder by member pointer. The builders append to the
    // host's column, so the layout above has to be there first.
    for (const TGlyphKindRow& kind : GlyphKinds())
        (this->*kind.BuildPanel)(host);
    column->addStretch();
    // Runs after the builders, since it needs the fields and displays they made. A kind without a
    // given millimetre display has a null member pointer there and is passed over before Field is
    // used. UpdateMillimetreDisplays writes through the stored pointers unchecked, so the names
    // must match.
    for (const TGlyphKindRow& kind : GlyphKinds())
        for (const TPanelField& f : {kind.Height, kind.Offset, kind.Spacing})
            if (f.Millimetres)
                this->*f.Millimetres = host->findChild<QLineEdit*>((this->*f.Field)->objectName() + "mm");

    // Never shown.
    BitBtnAddText = PanelButton(host, "BitBtnAddText", "Add Text");
    BitBtnAddSymbol = PanelButton(host, "BitBtnAddSymbol", "Add Symbols");
    ButtonSaveAsLogo = PanelButton(host, "ButtonSaveAsLogo", "Save As Logo");
    BitBtnAddText->hide();
    BitBtnAddSymbol->hide();
    ButtonSaveAsLogo->hide();

    ImageDefaultBitmap = QImage(64, 64, QImage::Format_RGB32);
    ImageDefaultBitmap.fill(Qt::white);

    // Comes last because it connects widgets of every panel as well as the hidden buttons. It also
    // connects BitBtnLogos and SpeedButtonRollDown, which the panel builders do not create, so
    // those must exist before this method is called.
    connectPropertyPanels();
    return host;
}

// The label, with its automatic increment and its edit menu.
void TfrmMain::buildLabelPanel(QWidget* host) {
    QGridLayout* grid = PropertyPanel(host, GroupBoxNodeRichText, "GroupBoxNodeRichText", "Label properties");
    QWidget* p = GroupBoxNodeRichText;
    RichEditGlyphLabel = new QTextEdit(p);
    RichEditGlyphLabel->setObjectName("RichEditGlyphLabel");
    RichEditGlyphLabel->setAcceptRichText(true);
    RichEditGlyphLabel->setFixedHeight(40);
    RichEditGlyphLabel->setMinimumWidth(170);
    RichEditGlyphLabel->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    RichEditGlyphLabel->setLineWrapMode(QTextEdit::NoWrap);
    // With this policy the editor emits customContextMenuRequested instead of opening Qt's
    // standard menu; connectPropertyPanels answers that signal with PopupMenuEdit.
    RichEditGlyphLabel->setContextMenuPolicy(Qt::CustomContextMenu);
    ComboBoxExGlyphLabelFontName = Box(p, "ComboBoxExGlyphLabelFontName");
    ComboBoxGlyphLabelFontStyle = Box(p, "ComboBoxGlyphLabelFontStyle");
    // The position is the style code used by StyleIndexOf, italic 1 plus bold 2, so these entries
    // cannot be reordered on their own.
    ComboBoxGlyphLabelFontStyle->addItems({"Regular", "Italic", "Bold", "Bold Italic"});
    BitBtnRichCharMap = PanelButton(p, "BitBtnRichCharMap", "keymap editing");
    grid->addWidget(RichEditGlyphLabel, 0, 0, 1, 2);
    grid->addWidget(ComboBoxExGlyphLabelFontName, 1, 0);
    grid->addWidget(ComboBoxGlyphLabelFontStyle, 1, 1);
    grid->addWidget(BitBtnRichCharMap, 2, 0, 1, 2, Qt::AlignLeft);
    grid->setRowStretch(3, 1);
    SizeFields(p, EditGlyphLabelHeight, "EditGlyphLabelHeight", EditGlyphLabelOffset, "EditGlyphLabelOffset",
               &EditGlyphLabelSpacing, "EditGlyphLabelSpacing");
    // Automatic increment of the label.
    CheckBox_AutoInc = new QCheckBox("On Reset", p);
    CheckBox_AutoInc->setObjectName("CheckBox_AutoInc");
    BitBtnIncLabel = PanelButton(p, "BitBtnIncLabel", "ABC++");
    BitBtnIncLabel->setToolTip("Increment label");
    auto* inc = new QVBoxLayout;
    inc->setSpacing(3);
    inc->addWidget(CheckBox_AutoInc);
    inc->addWidget(BitBtnIncLabel);
    inc->addStretch();
    static_cast<QBoxLayout*>(p->layout())->addLayout(inc);
    ClosePanel(p);
    PopupMenuEdit = new QMenu(RichEditGlyphLabel);
    mnuItemEditCut =
        PopupMenuEdit->addAction("Cu&t", QKeySequence("Ctrl+X"), RichEditGlyphLabel, &QTextEdit::cut);
    mnuItemEditCopy =
        PopupMenuEdit->addAction("&Copy", QKeySequence("Ctrl+C"), RichEditGlyphLabel, &QTextEdit::copy);
    mnuItemEditPaste =
        PopupMenuEdit->addAction("&Paste", QKeySequence("Ctrl+V"), RichEditGlyphLabel, &QTextEdit::paste);
    // textCursor() returns a copy, but the copy edits the same document, so removing its selected
    // text changes the editor. Without a selection nothing is removed.
    mnuItemEditDelete =
        PopupMenuEdit->addAction("Delete", QKeySequence("Ctrl+Del"), RichEditGlyphLabel,
                                 [this] { RichEditGlyphLabel->textCursor().removeSelectedText(); });
    mnuItemEditSelectAll = PopupMenuEdit->addAction("Select All", QKeySequence("Ctrl+A"), RichEditGlyphLabel,
                                                    &QTextEdit::selectAll);
}

// A text run.
void TfrmMain::buildTextPanel(QWidget* host) {
    QGridLayout* grid = PropertyPanel(host, GroupBoxNodeText, "GroupBoxNodeText", "Text properties");
    QWidget* p = GroupBoxNodeText;
    EditGlyphTextLabel = PanelField(p, "EditGlyphTextLabel");
    EditGlyphTextLabel->setMinimumWidth(170);
    // Both boxes are still empty here: LoadFonts fills the fonts, in step with the label's font
    // box, and FillTextStyleBox fills the styles.
    ComboBoxExGlyphTextFontName = Box(p, "ComboBoxExGlyphTextFontName");
    ComboBoxGlyphTextFontStyle = Box(p, "ComboBoxGlyphTextFontStyle");
    grid->addWidget(EditGlyphTextLabel, 0, 0, 1, 2);
    grid->addWidget(ComboBoxExGlyphTextFontName, 1, 0);
    grid->addWidget(ComboBoxGlyphTextFontStyle, 1, 1);
    grid->setRowStretch(2, 1);
    SizeFields(p, EditGlyphTextHeight, "EditGlyphTextHeight", EditGlyphTextOffset, "EditGlyphTextOffset",
               &EditGlyphTextSpacing, "EditGlyphTextSpacing");
    ClosePanel(p);
}

// A symbol list.
void TfrmMain::buildSymbolsPanel(QWidget* host) {
    QGridLayout* grid =
        PropertyPanel(host, GroupBoxNodeSymbols, "GroupBoxNodeSymbols", "Symbol list properties");
    QWidget* p = GroupBoxNodeSymbols;
    ImageSymbols = Picture(p, "ImageSymbols", 200, 40);
    EditGlyphSymbolsFontName = PanelField(p, "EditGlyphSymbolsFontName");
    EditGlyphSymbolsFontStyle = PanelField(p, "EditGlyphSymbolsFontStyle");
    // Font and style are only displayed here; they are chosen in the symbol picker, which
    // BitBtnEditSymbolList opens.
    EditGlyphSymbolsFontName->setReadOnly(true);
    EditGlyphSymbolsFontStyle->setReadOnly(true);
    BitBtnEditSymbolList = PanelButton(p, "BitBtnEditSymbolList", "Edit Symbols");
    grid->addWidget(ImageSymbols, 0, 0, 1, 2);
    grid->addWidget(EditGlyphSymbolsFontName, 1, 0);
    grid->addWidget(EditGlyphSymbolsFontStyle, 1, 1);
    grid->addWidget(BitBtnEditSymbolList, 2, 0);
    SizeFields(p, EditGlyphSymbolsHeight, "EditGlyphSymbolsHeight", EditGlyphSymbolsOffset,
               "EditGlyphSymbolsOffset", &EditGlyphSymbolsSpacing, "EditGlyphSymbolsSpacing");
    ClosePanel(p);
}

// A character of a label.
void TfrmMain::buildCharacterPanel(QWidget* host) {
    QGridLayout* grid = PropertyPanel(host, GroupBoxNodeChar, "GroupBoxNodeChar", "Character properties");
    QWidget* p = GroupBoxNodeChar;
    EditCharFontName = PanelField(p, "EditCharFontName");
    EditCharFontStyle = PanelField(p, "EditCharFontStyle");
    EditCharUniCode = PanelField(p, "EditCharUniCode");
    for (QLineEdit* e : {EditCharFontName, EditCharFontStyle, EditCharUniCode})
        e->setReadOnly(true);
    imageOutline = Picture(p, "imageOutline", 64, 64);
    grid->addWidget(new QLabel("Font", p), 0, 0);
    grid->addWidget(EditCharFontName, 0, 1);
    grid->addWidget(new QLabel("Style", p), 1, 0);
    grid->addWidget(EditCharFontStyle, 1, 1);
    grid->addWidget(new QLabel("Unicode", p), 2, 0);
    grid->addWidget(EditCharUniCode, 2, 1);
    grid->addWidget(imageOutline, 0, 2, 3, 1);
    RadioGroupCharProcessed = ProcessedGroup(p, "RadioGroupCharProcessed");
    ClosePanel(p);
}

// A logo.
void TfrmMain::buildLogoPanel(QWidget* host) {
    QGridLayout* grid = PropertyPanel(host, GroupBoxNodeLogo, "GroupBoxNodeLogo", "Logo properties");
    QWidget* p = GroupBoxNodeLogo;
    ComboBoxLogo = Box(p, "ComboBoxLogo");
    ImageLogo = Picture(p, "ImageLogo", 160, 64);
    grid->addWidget(ComboBoxLogo, 0, 0);
    grid->addWidget(ImageLogo, 1, 0);
    // No spacing row: a null sp makes SizeFields leave it out, and its name is then not read.
    SizeFields(p, EditGlyphLogoHeight, "EditGlyphLogoHeight", EditGlyphLogoOffset, "EditGlyphLogoOffset",
               nullptr, nullptr);
    RadioGroupLogoProcessed = ProcessedGroup(p, "RadioGroupLogoProcessed");
    ClosePanel(p);
}

// A picture, with its gamma track bar.
void TfrmMain::buildPhotoPanel(QWidget* host) {
    QGridLayout* grid = PropertyPanel(host, GroupBoxNodePhoto, "GroupBoxNodePhoto", "Picture properties");
    QWidget* p = GroupBoxNodePhoto;
    BitBtnLoadPhoto = PanelButton(p, "BitBtnLoadPhoto", "Load Picture");
    BitBtnPreviewBitMap = PanelButton(p, "BitBtnPreviewBitMap", "Preview");
    ImagePhoto = Picture(p, "ImagePhoto", 88, 66);
    ImageDither = Picture(p, "ImageDither", 88, 66);
    TrackBarGamma = new TTrackBar(p);
    TrackBarGamma->setObjectName("TrackBarGamma");
    TrackBarGamma->setToolTip("Image correction");
    // The track bar holds ten times the gamma, so 5 to 25 covers gamma 0.5 to 2.5; showPhoto does
    // the conversion.
    TrackBarGamma->setRange(5, 25);
    TrackBarGamma->setValue(NeutralGamma);
    // At the neutral position the marked range is empty. TrackBarGammaChange stretches it from
    // neutral to the current position, but it is not connected yet while the panel is being built.
    TrackBarGamma->SetSelection(NeutralGamma, NeutralGamma);
    grid->addWidget(ImagePhoto, 0, 0);
    grid->addWidget(ImageDither, 0, 1);
    grid->addWidget(BitBtnLoadPhoto, 1, 0);
    grid->addWidget(BitBtnPreviewBitMap, 1, 1);
    grid->addWidget(new QLabel("Gamma", p), 2, 0);
    grid->addWidget(TrackBarGamma, 2, 1);
    SizeFields(p, EditGlyphPhotoHeight, "EditGlyphPhotoHeight", EditGlyphPhotoOffset, "EditGlyphPhotoOffset",
               nullptr, nullptr);
    RadioGroupPhotoProcessed = ProcessedGroup(p, "RadioGroupPhotoProcessed");
    ClosePanel(p);
}

// A space.
void TfrmMain::buildSpacePanel(QWidget* host) {
    QGridLayout* grid = PropertyPanel(host, GroupBoxNodeSpace, "GroupBoxNodeSpace", "Space properties");
    QWidget* p = GroupBoxNodeSpace;
    EditGlyphSpaceWidth = PanelField(p, "EditGlyphSpaceWidth");
    grid->addWidget(new QLabel("Width (%)", p), 0, 0);
    grid->addWidget(EditGlyphSpaceWidth, 0, 1);
    // Named by the same "mm" rule as the displays SizeFields makes, because this panel lays out
    // its single field itself.
    grid->addWidget(MmDisplay(p, "EditGlyphSpaceWidthmm"), 0, 2);
    EditGlyphSpaceWidth->setFixedWidth(62);
    p->findChild<QLineEdit*>("EditGlyphSpaceWidthmm")->setFixedWidth(62);
    grid->addWidget(new QLabel("mm", p), 0, 3);
    grid->setRowStretch(1, 1);
    ClosePanel(p);
}

// The panels' questions and bindings.
void TfrmMain::connectPropertyPanels() {
    // The question is held in a member, so BitBtnLoadPhotoClick depends only on its answer: a file
    // name, or an empty string when the dialog is cancelled.
    AskPictureFile = [this] {
        return QFileDialog::getOpenFileName(this, "Load Picture", QString(), "Bitmaps (*.bmp)");
    };
    // currentIndexChanged also fires when code moves the index. The handlers therefore test
    // DisableGlyphPropertiesChangeEvent, and code that fills the boxes sets that flag or blocks
    // their signals.
    connect(ComboBoxExGlyphLabelFontName, &QComboBox::currentIndexChanged, this,
            &TfrmMain::GlyphRichFontChange);
    connect(ComboBoxGlyphLabelFontStyle, &QComboBox::currentIndexChanged, this,
            &TfrmMain::GlyphRichStyleChange);
    connect(RichEditGlyphLabel, &QTextEdit::cursorPositionChanged, this,
            &TfrmMain::RichEditGlyphLabelSelectionChange);
    // Both signals are needed: moving the cursor without a selection changes only the position,
    // while a selection can change with the position staying put. One action may call the handler
    // twice, which does no harm as it just reads the state again.
    connect(RichEditGlyphLabel, &QTextEdit::selectionChanged, this,
            &TfrmMain::RichEditGlyphLabelSelectionChange);
    connect(RichEditGlyphLabel, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // The entries are enabled or greyed for the selection and clipboard of this moment, so
        // this has to run before the menu appears.
        PopupMenuEditPopup();
        PopupMenuEdit->popup(RichEditGlyphLabel->mapToGlobal(at));
    });
    connect(EditGlyphTextLabel, &QLineEdit::textChanged, this,
            [this] { GlyphPropertiesChange(EditGlyphTextLabel); });
    connect(ComboBoxExGlyphTextFontName, &QComboBox::currentIndexChanged, this,
            [this] { GlyphPropertiesChange(ComboBoxExGlyphTextFontName); });
    connect(ComboBoxGlyphTextFontStyle, &QComboBox::currentIndexChanged, this,
            [this] { GlyphPropertiesChange(ComboBoxGlyphTextFontStyle); });
    // The group is captured by value because g is the loop's variable; GlyphPropertiesChange
    // receives the control that was changed as its argument.
    for (TRadioGroup* g : {RadioGroupCharProcessed, RadioGroupLogoProcessed, RadioGroupPhotoProcessed})
        connect(g, &TRadioGroup::Click, this, [this, g] { GlyphPropertiesChange(g); });
    connect(BitBtnAddText, &QPushButton::clicked, this, &TfrmMain::BitBtnAddTextClick);
    connect(BitBtnAddSymbol, &QPushButton::clicked, this, &TfrmMain::BitBtnAddSymbolClick);
    connect(ButtonSaveAsLogo, &QPushButton::clicked, this, &TfrmMain::ButtonSaveAsLogoClick);
    AskOutlineFile = [this] {
        // A fresh installation has no such folder yet: the dialog would start elsewhere.
        QDir().mkpath(AppDir + "Logos");
        QFileDialog dialog(this, "Save As Logo", AppDir + "Logos", "Logo Files (*.xol)");
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix("xol");
        // Accepting gives the chosen file, with "xol" added if no suffix was typed; cancelling
        // gives an empty string, which ButtonSaveAsLogoClick takes as "do nothing".
        return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
    };
    connect(BitBtnEditSymbolList, &QPushButton::clicked, this, &TfrmMain::BitBtnEditSymbolListClick);
    connect(BitBtnRichCharMap, &QPushButton::clicked, this, &TfrmMain::BitBtnRichCharMapClick);
    connect(ComboBoxLogo, &QComboBox::currentIndexChanged, this,
            [this] { GlyphPropertiesChange(ComboBoxLogo); });
    connect(BitBtnLogos, &QPushButton::clicked, this, &TfrmMain::BitBtnLogosClick);
    connect(BitBtnLoadPhoto, &QPushButton::clicked, this, &TfrmMain::BitBtnLoadPhotoClick);
    connect(BitBtnPreviewBitMap, &QPushButton::clicked, this, &TfrmMain::BitBtnPreviewBitMapClick);
    connect(TrackBarGamma, &QSlider::valueChanged, this, &TfrmMain::TrackBarGammaChange);
    connect(SpeedButtonRollDown, &QPushButton::clicked, this, &TfrmMain::SpeedButtonRollDownClick);
}

// Shows the panel whose table row KindRow returns and hides the others. Rows are compared by
// address, so KindRow must return a row of the very table GlyphKinds gives; when no row matches,
// every panel is hidden.
void TfrmMain::showPanelFor(const TGlyph* g) {
    const TGlyphKindRow* shown = KindRow(g);
    for (const TGlyphKindRow& kind : GlyphKinds())
        (this->*kind.Panel)->setVisible(&kind == shown);
}

void TfrmMain::LoadLogoList() {
    // Clearing and refilling would otherwise emit currentIndexChanged and reach
    // GlyphPropertiesChange as if the operator had picked another logo. Filling an empty box
    // selects its first entry, so a caller has to restore the selection afterwards.
    const QSignalBlocker block(ComboBoxLogo);
    ComboBoxLogo->clear();
    QStringList names;
    for (const QFileInfo& f : QDir(AppDir + "logos").entryInfoList({"*.ovl"}, QDir::Files))
        names << f.completeBaseName();
    names.sort(Qt::CaseInsensitive);
    ComboBoxLogo->addItems(names);
}

// Paints the logo centred in the panel's picture; a null Logo leaves just the panel's background
// colour.
void TfrmMain::DrawLogoOnImageLogo(TGlyphLogo* Logo) {
    const int w = ImageLogo->width(), h = ImageLogo->height();
    QPixmap picture(w, h);
    picture.fill(ImageLogo->parentWidget()->palette().color(QPalette::Window));
    if (Logo) {
        // Drawn at size 1 and without its node, so that no selection colour applies.
        const double size = Logo->RelativeSize;
        TTaskNode* node = Logo->TreeNode;
        // The paint origin is shared with other painting, so it is saved here and put back below
        // together with the logo's own size and node.
        const TCoord origin = PaintOrigin();
        Logo->RelativeSize = 1;
        Logo->TreeNode = nullptr;
        // Pixels per logo unit. With h = 64, a logo 2 units wide gets 0.9 * 64 / 2 = 28.8 and
        // fills 57.6 pixels. Widths of 1 or less are treated as 1, which gives 57.6 and rules out
        // a division by zero.
        const double scale = 0.9 * h / (Logo->UnitWidth > 1 ? Logo->UnitWidth : 1);
        TXYTransform t;
        // The vertical scale is negative because y grows downwards in a pixmap and upwards in the
        // logo's coordinates.
        t.SetScale(scale, -scale);
        t.SetOutTranslation(w / 2.0, h / 2.0);
        // Starting half the logo's width left of zero puts its middle at zero, which the
        // translation above maps to the centre of the picture.
        SetPaintOrigin(-Logo->UnitWidth / 2, 0);
        {
            // The inner scope ends the painter before the pixmap is handed to the label.
            QPainter p(&picture);
            p.setPen(Qt::black);
            Logo->Paint(p, t);
        }
        SetPaintOrigin(origin.X, origin.Y);
        Logo->RelativeSize = size;
        Logo->TreeNode = node;
    }
    ImageLogo->setPixmap(picture);
}

// An editor set in frmVovorUVU takes precedence. Otherwise the form makes its own on first use and
// keeps it, so later calls return the same one.
TfrmVovorUVU* TfrmMain::LogoEditor() {
    if (frmVovorUVU)
        return frmVovorUVU;
    if (!m_logoEditor)
        m_logoEditor = new TfrmVovorUVU(this);
    return m_logoEditor;
}

void TfrmMain::BitBtnLogosClick() {
    LogoEditor()->exec();
    // The editor may have added or removed logo files while it was open, so the list is read again
    // from the folder.
    LoadLogoList();
    // The list was refilled: the selected logo keeps its name in it, and shows its drawing as the
    // editor may just have saved it (also when its file did not exist before).
    if (QTreeWidgetItem* sel = TreeViewGlyphs->currentItem())
        if (auto* logo = GlyphOfKind<TGlyphLogo>(GlyphOfNode(sel))) {
            {
                // Choosing the entry again only restores what was selected before, so it must not
                // reach GlyphPropertiesChange. If the name is no longer listed, findText gives -1
                // and the box shows no selection.
                const QSignalBlocker block(ComboBoxLogo);
                ComboBoxLogo->setCurrentIndex(ComboBoxLogo->findText(LogoNameFromFile(logo->FileName)));
            }
            // Without a file the logo keeps the drawing it has in memory, and the picture is left
            // as it is.
            if (QFileInfo(logo->FileName).isFile()) {
                logo->Reload();
                DrawLogoOnImageLogo(logo);
            }
        }
}

void TfrmMain::showPhoto(TGlyphPhoto* photo) {
    ImagePhoto->setPixmap(QPixmap::fromImage(
        photo->Bitmap.scaled(ImagePhoto->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    // Gamma 1.7 becomes position 17; rounding keeps a product that falls just short of a whole
    // number from dropping a step. A changed value calls TrackBarGammaChange, which passes it on
    // as an edit unless DisableGlyphPropertiesChangeEvent is set, so a caller that only displays
    // the photo needs that flag.
    TrackBarGamma->setValue(int(std::lround(photo->Gamma * 10)));
    ImageDither->setPixmap(
        QPixmap::fromImage(photo->Dithered(ImageDither->width(), ImageDither->height(), true)));
}

void TfrmMain::BitBtnLoadPhotoClick() {
    QTreeWidgetItem* sel = TreeViewGlyphs->currentItem();
    auto* photo = sel ? GlyphOfKind<TGlyphPhoto>(GlyphOfNode(sel)) : nullptr;
    if (!photo || !AskPictureFile)
        return;
    const QString file = AskPictureFile();
    if (file.isEmpty())
        return;
    // The file is read into a local image first, so the photo's fields change only once loading
    // has succeeded.
    QImage picture;
    QString why;
    // An unreadable file leaves the photo as it was, and the operator is told.
    if (!LoadPhotoPicture(file, picture, why)) {
        if (ShowError)
            ShowError(why);
        return;
    }
    photo->Bitmap = picture.convertToFormat(QImage::Format_RGB32);
    // The processed state belonged to the previous picture, so it is reset before the change is
    // reported below.
    photo->Processed = false;
    photo->Filename = file;
    GlyphPropertiesChange(BitBtnLoadPhoto);
}

// Returns the form set in frmPreviewBitmap if there is one, else the main form's own, made on
// first use.
TfrmPreviewBitmap* TfrmMain::PreviewBitmap() {
    TfrmPreviewBitmap* preview = frmPreviewBitmap;
    if (!preview) {
        if (!m_preview)
            m_preview = new TfrmPreviewBitmap(this);
        preview = m_preview;
    }
    // Bound on every call, so whichever preview form is returned reads and moves this track bar.
    // Positions it sets pass through TrackBarGammaChange like the operator's own moves.
    preview->MainGammaPosition = [this] { return TrackBarGamma->value(); };
    preview->SetMainGammaPosition = [this](int position) { TrackBarGamma->setValue(position); };
    return preview;
}

void TfrmMain::BitBtnPreviewBitMapClick() {
    QTreeWidgetItem* sel = TreeViewGlyphs->currentItem();
    auto* photo = sel ? GlyphOfKind<TGlyphPhoto>(GlyphOfNode(sel)) : nullptr;
    if (!photo)
        return;
    TfrmPreviewBitmap* preview = PreviewBitmap();
    preview->GlyphPhoto = photo;
    preview->exec();
    // The photo is lent only while the dialog runs. The form outlives this call, so the pointer is
    // cleared to keep it from holding a photo that may be deleted later.
    preview->GlyphPhoto = nullptr;
}

void TfrmMain::TrackBarGammaChange() {
    const int position = TrackBarGamma->value();
    // Marks the stretch between neutral and the current position on whichever side it lies:
    // position 20 marks 15 to 20, position 10 marks 10 to 15.
    TrackBarGamma->SetSelection(std::min(position, NeutralGamma), std::max(position, NeutralGamma));
    // The marked range is updated even while the panel is being filled; only the report of an edit
    // is held back.
    if (!DisableGlyphPropertiesChangeEvent)
        GlyphPropertiesChange(TrackBarGamma);
}

// Refills the four styles in index order and selects the one the text field's font has. Signals
// are blocked, so the refill does not count as a style change.
void TfrmMain::FillTextStyleBox() {
    const QSignalBlocker block(ComboBoxGlyphTextFontStyle);
    const int index = FontStyleIndex(EditGlyphTextLabel->font());
    ComboBoxGlyphTextFontStyle->clear();
    for (int i = 0; i < 4; ++i)
        ComboBoxGlyphTextFontStyle->addItem(FontStyleName(IndexToFontStyle(i)));
    ComboBoxGlyphTextFontStyle->setCurrentIndex(index);
}

void TfrmMain::LoadFonts() {
    // Both font boxes are silenced until the end of the method, as clearing, filling and selecting
    // would each look like a font picked by the operator.
    const QSignalBlocker blockLabel(ComboBoxExGlyphLabelFontName);
    const QSignalBlocker blockText(ComboBoxExGlyphTextFontName);
    ComboBoxExGlyphLabelFontName->clear();
    ComboBoxExGlyphTextFontName->clear();
    CurrentCustomFonts.clear();
    auto add = [this](const QString& name, int picture) {
        for (QComboBox* box : {ComboBoxExGlyphLabelFontName, ComboBoxExGlyphTextFontName}) {
            // The picture number is stored as item data as well, because FontBoxIndex reads it to
            // find where the custom fonts end.
            box->addItem(FontTypeIcon(picture), name, picture);
        }
    };
    QStringList custom;
    TCustomFonts().GetCustomFontNames(custom);
    custom.sort(Qt::CaseInsensitive);
    // Custom fonts form a sorted group at the top, and the other fonts follow as a second sorted
    // group. FontBoxIndex relies on this order when it inserts a face.
    for (const QString& name : custom) {
        add(name, 1);
        CurrentCustomFonts << name;
    }
    // The stroke fonts are sorted in among the installed families. A name that is both counts as a
    // stroke font, since that is tested first, and a family that is neither is left out.
    QStringList installed = TrueTypeFamilies() + QStringList{"ROMANS", "SCRIPTS", "GREEKS"};
    installed.sort(Qt::CaseInsensitive);
    installed.removeDuplicates();
    for (const QString& name : installed) {
        if (IsStrokeFont(name))
            add(name, 1);
        else if (IsTrueTypeFont(name))
            add(name, 0);
    }
    // Done after filling: FontBoxIndex may add a face that is not listed yet, and gives -1,
    // meaning no selection, for one it does not recognise.
    ComboBoxExGlyphLabelFontName->setCurrentIndex(
        FontBoxIndex(ComboBoxExGlyphLabelFontName, DefaultRichEditFont));
    ComboBoxExGlyphTextFontName->setCurrentIndex(
        FontBoxIndex(ComboBoxExGlyphTextFontName, EditGlyphTextLabel->font().family()));
    EditGlyphSymbolsFontName->setText(SymbolImageFont.family());
}

// Returns the entry for Face in Box, comparing without regard to case, and adds a usable but
// unlisted face to both font boxes. An empty face, as from a mixed selection, or an unknown one
// gives -1.
int TfrmMain::FontBoxIndex(QComboBox* Box, const QString& Face) {
    if (Face.isEmpty())
        return -1;
    const int index = Box->findText(Face, Qt::MatchFixedString);
    if (index >= 0)
        return index;
    // Installed families are listed; a face known by another name (a template's "Arial", which
    // fontconfig resolves to Liberation Sans) joins both boxes under the name it was asked by.
    const bool stroke = IsStrokeFont(Face);
    if (!stroke && !IsTrueTypeFont(Face))
        return -1;
    for (QComboBox* box : {ComboBoxExGlyphLabelFontName, ComboBoxExGlyphTextFontName}) {
        // An insertion above the current entry shifts its index, which would otherwise be
        // signalled as a new choice.
        const QSignalBlocker block(box);
        int at = 0;
        // Picture 1 covers custom and stroke fonts, so the stroke test is needed to recognise the
        // end of the custom group.
        while (at < box->count() && box->itemData(at).toInt() == 1 && !IsStrokeFont(box->itemText(at)))
            ++at; // custom fonts first
        // Keeps the second group in alphabetical order: "Arial" goes in front of "DejaVu Sans",
        // after the last custom font.
        while (at < box->count() && box->itemText(at).compare(Face, Qt::CaseInsensitive) < 0)
            ++at;
        box->insertItem(at, FontTypeIcon(stroke ? 1 : 0), Face, stroke ? 1 : 0);
    }
    // Looked up again because the insertion point is found for each box separately and Box may be
    // either of them.
    return Box->findText(Face, Qt::MatchFixedString);
}

void TfrmMain::RichEditGlyphLabelSelectionChange() {
    // The old value is restored instead of plain false, so a caller that has already set the flag
    // while filling the panel still finds it set afterwards.
    const bool filling = DisableGlyphPropertiesChangeEvent;
    DisableGlyphPropertiesChangeEvent = true;
    QString face;
    int style = -1;
    RichEditSelectionFormat(RichEditGlyphLabel, face, style);
    // For a mixed selection the face is empty and the style -1, so the boxes show no choice
    // instead of a wrong one.
    ComboBoxExGlyphLabelFontName->setCurrentIndex(FontBoxIndex(ComboBoxExGlyphLabelFontName, face));
    ComboBoxGlyphLabelFontStyle->setCurrentIndex(style);
    DisableGlyphPropertiesChangeEvent = filling;
}

// Makes the editor's text look as the label will be engraved. It acts only on a label made of
// exactly one segment and changes nothing if the text already has that face and style throughout.
void TfrmMain::ShowEngravedLabelFace(const TGlyphRichString& Label) {
    if (Label.RichString.Count() != 1)
        return;
    // The label is engraved in the face and style of its first character (a symbol inserted at
    // the start brings its font to the whole label): the editor shows all of it so, and the font
    // box follows.
    const TRichSegment engraved = Label.RichString.GetRichSegment(0);
    const int style = (engraved.Style & fsItalic ? 1 : 0) + (engraved.Style & fsBold ? 2 : 0);
    QTextDocument* doc = RichEditGlyphLabel->document();
    const QFont base = doc->defaultFont();
    bool uniform = true;
    // Compares every fragment of every paragraph and stops at the first that differs. An empty
    // document has no fragments, so it counts as uniform and is left alone.
    for (QTextBlock b = doc->begin(); b.isValid() && uniform; b = b.next())
        for (auto it = b.begin(); !it.atEnd() && uniform; ++it)
            uniform = FaceOf(it.fragment().charFormat(), base) == engraved.Font &&
                      StyleIndexOf(it.fragment().charFormat(), base) == style;
    if (uniform)
        return;
    QTextCharFormat format;
    format.setFontFamilies({engraved.Font});
    format.setFontWeight(engraved.Style & fsBold ? QFont::Bold : QFont::Normal);
    format.setFontItalic(engraved.Style & fsItalic);
    {
        // The reformatting only brings the display in line with the label, so the editor's signals
        // are blocked.
        const QSignalBlocker block(RichEditGlyphLabel);
        // A separate cursor does the formatting, which leaves the operator's own cursor and
        // selection where they were. Merging keeps the properties that format does not set.
        QTextCursor all(doc);
        all.select(QTextCursor::Document);
        all.mergeCharFormat(format);
        // Typing goes on in that face too.
        RichEditGlyphLabel->mergeCurrentCharFormat(format);
    }
    // Called directly because the signals that normally lead here were blocked during the change.
    RichEditGlyphLabelSelectionChange();
}

void TfrmMain::GlyphRichFontChange() {
    if (DisableGlyphPropertiesChangeEvent)
        return;
    const QString face = ComboBoxExGlyphLabelFontName->currentText();
    if (face.isEmpty())
        return;
    // Picking from the box took the focus away; giving it back lets the operator go on typing at
    // once.
    RichEditGlyphLabel->setFocus();
    QTextCharFormat format;
    format.setFontFamilies({face});
    // Without a selection the face is the one typing continues in.
    const bool selection = RichEditGlyphLabel->textCursor().hasSelection();
    RichEditGlyphLabel->mergeCurrentCharFormat(format);
    // With a selection the label's text has changed and is reported as an edit. Without one no
    // existing character changed, so the face is passed to SetNewLabelFace instead.
    if (selection)
        GlyphPropertiesChange(ComboBoxExGlyphLabelFontName);
    else
        SetNewLabelFace(face);
    // Remembered in both cases; LoadFonts selects this face when it refills the label's font box.
    DefaultRichEditFont = face;
}

void TfrmMain::GlyphRichStyleChange() {
    if (DisableGlyphPropertiesChangeEvent)
        return;
    const int index = ComboBoxGlyphLabelFontStyle->currentIndex();
    // The index is -1 when a mixed selection has emptied the box, and there is no style to apply
    // then.
    if (index < 0)
        return;
    RichEditGlyphLabel->setFocus();
    const TFontStyles style = IndexToFontStyle(index);
    QTextCharFormat format;
    if (RichEditGlyphLabel->textCursor().hasSelection()) {
        // On a selection both effects are set outright, on or off: Italic applied to bold text
        // gives plain italic. At an insertion point, below, the same choice while bold is on gives
        // bold italic.
        format.setFontWeight(style & fsBold ? QFont::Bold : QFont::Normal);
        format.setFontItalic(style & fsItalic);
        RichEditGlyphLabel->mergeCurrentCharFormat(format);
        GlyphPropertiesChange(ComboBoxGlyphLabelFontStyle);
    } else {
        // Effects already on stay on at the insertion point.
        if (style & fsBold)
            format.setFontWeight(QFont::Bold);
        if (style & fsItalic)
            format.setFontItalic(true);
        RichEditGlyphLabel->mergeCurrentCharFormat(format);
    }
    DefaultRichEditStyle = index;
}

TfrmSymbols* TfrmMain::Symbols() {
    // A picker set in frmSymbols from elsewhere is used first. If frmSymbols is the form's own
    // picker, the code below returns that same object.
    if (frmSymbols && frmSymbols != m_symbols)
        return frmSymbols;
    if (!m_symbols)
        m_symbols = new TfrmSymbols(this);
    return m_symbols;
}

namespace {

// Runs the picker in list mode on the form's symbol list; true on OK.
bool PickSymbols(TfrmSymbols* picker, QString& symbols, QFont& font) {
    picker->SymbolString = symbols;
    picker->SymbolFont = font.family();
    picker->SymbolStyle = IndexToFontStyle(FontStyleIndex(font));
    // The same picker also serves BitBtnRichCharMapClick, which switches it to rich text, so the
    // mode has to be set before each run.
    picker->UseRichEdit = false;
    // On cancel the caller's symbols and font are left untouched; both are written only after OK.
    if (!picker->Execute())
        return false;
    symbols = picker->SymbolString;
    // The font is rebuilt from its family alone, so the style has to be set again after it. Any
    // size is dropped, but DrawSymbolList chooses its own.
    font = QFont(picker->SymbolFont);
    SetFontStyleIndex(font, FontStyleToIndex(picker->SymbolStyle));
    return true;
}

} // namespace

// Edits the form's working list and font in place through PickSymbols, and reports a change only
// after OK.
void TfrmMain::BitBtnEditSymbolListClick() {
    if (PickSymbols(Symbols(), DefaultSymbolList, SymbolImageFont))
        GlyphPropertiesChange(BitBtnEditSymbolList);
}

void TfrmMain::BitBtnAddSymbolClick() {
    if (!PickSymbols(Symbols(), DefaultSymbolList, SymbolImageFont))
        return;
    // The node is added only after OK, so cancelling leaves the tree as it was.
    TTaskTreeItem* n = AppendTaskNode(TreeViewGlyphs, "Symbol List");
    new TGlyphWideString(n, DefaultSymbolList, SymbolImageFont.family(),
                         IndexToFontStyle(FontStyleIndex(SymbolImageFont)),
                         FieldFraction(EditGlyphSymbolsHeight, 0.8), FieldFraction(EditGlyphSymbolsOffset, 0),
                         FieldFraction(EditGlyphSymbolsSpacing, 0));
    // Selected last, when the glyph for the node has been built, because selecting it can make the
    // form look that glyph up.
    TreeViewGlyphs->setCurrentItem(n);
}

void TfrmMain::DrawSymbolList() {
    QPixmap picture(ImageSymbols->size());
    picture.fill(ImageSymbols->parentWidget()->palette().color(QPalette::Window));
    // Works on a copy, so that the pixel size set for this picture does not end up in
    // SymbolImageFont.
    QFont font = SymbolImageFont;
    // 80 percent of the picture's height: 32 pixels for the 40-pixel label. The lower limit of 1
    // is there because setPixelSize needs a size above zero.
    font.setPixelSize(std::max(1, int(std::lround(0.8 * picture.height()))));
    QPainter p(&picture);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(picture.rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, DefaultSymbolList);
    p.end();
    ImageSymbols->setPixmap(picture);
}

void TfrmMain::BitBtnRichCharMapClick() {
    TfrmSymbols* picker = Symbols();
    picker->UseRichEdit = true;
    // The picker edits a clone, so cancelling leaves the label's document as it was. The clone
    // gets the picker's editor as its parent and is therefore deleted with it.
    picker->RichEdit->setDocument(RichEditGlyphLabel->document()->clone(picker->RichEdit));
    if (!picker->Execute())
        return;
    // Cloned back, so the two editors never share a document. The connections made in
    // connectPropertyPanels are to the editor, not to its document, so they survive the exchange.
    RichEditGlyphLabel->setDocument(picker->RichEdit->document()->clone(RichEditGlyphLabel));
    // The edit is reported before the label's first segment is read below, so that the label can
    // take over the new text first.
    GlyphPropertiesChange(BitBtnRichCharMap);
    // A symbol inserted at the start brings its font to the whole label.
    QTreeWidgetItem* sel = TreeViewGlyphs->currentItem();
    if (auto* label = GlyphOfKind<TGlyphRichString>(sel ? GlyphOfNode(sel) : nullptr))
        ShowEngravedLabelFace(*label);
}

// Sets which entries can be used: cut, copy and delete need a selection, select all needs some
// text, and paste depends on what the clipboard offers.
void TfrmMain::PopupMenuEditPopup() {
    const bool selection = RichEditGlyphLabel->textCursor().hasSelection();
    mnuItemEditCut->setEnabled(selection);
    mnuItemEditCopy->setEnabled(selection);
    mnuItemEditDelete->setEnabled(selection);
    mnuItemEditSelectAll->setEnabled(!RichEditGlyphLabel->document()->isEmpty());
    mnuItemEditPaste->setEnabled(RichEditGlyphLabel->canPaste());
}

void TfrmMain::RadioGroupAGCClick() {
    if (!uEye || !uEyePresent)
        return;
    // Brightness and contrast go back to 0 before the gain mode is switched, whichever mode was
    // picked.
    TrackBarBrightness->setValue(0);
    TrackBarContrast->setValue(0);
    // The first item turns automatic gain on; any other index turns it off.
    uEye->SwitchAutoGain(RadioGroupAGC->ItemIndex() == 0);
}

void TfrmMain::SpeedButtonRollDownClick() {
    PanelRollDown->setVisible(SpeedButtonRollDown->isChecked());
}

void TfrmMain::showCharacter(TGlyphChar* ch) {
    // A character that belongs to a run shows the run's font and style; its own are used only when
    // it has no run.
    const TGlyphWideString* run = ch->GlyphWideString;
    const QString face = run ? run->FontName : ch->FontName;
    const TFontStyles style = run ? run->FontStyle : ch->FontStyle;
    EditCharFontName->setText(face);
    EditCharFontStyle->setText(FontStyleName(style));
    // At least four hexadecimal digits, padded with zeros and in capitals: 0x3C9 is shown as
    // "03C9".
    EditCharUniCode->setText(QString("%1").arg(ch->UniCode, 4, 16, QChar('0')).toUpper());
    QPixmap picture(imageOutline->size());
    picture.fill(GroupBoxNodeChar->palette().color(QPalette::Window));
    QFont font(face);
    SetFontStyleIndex(font, FontStyleToIndex(style));
    // For the 64-pixel picture this is 0.8 * 64 = 51.2, rounded to 51 pixels.
    font.setPixelSize(std::max(1, int(std::lround(0.8 * picture.height()))));
    QPainter p(&picture);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(picture.rect(), Qt::AlignCenter, QString(QChar(ch->UniCode)));
    p.end();
    imageOutline->setPixmap(picture);
    // Setting the index from code does not raise Click, so showing a character is not reported as
    // an edit of it.
    RadioGroupCharProcessed->SetItemIndex(ch->Processed ? 1 : 0);
}

// Saves the selected character's outline to a file the operator names. Nothing happens if another
// kind of object is selected or the dialog is cancelled.
void TfrmMain::ButtonSaveAsLogoClick() {
    QTreeWidgetItem* sel = TreeViewGlyphs->currentItem();
    auto* ch = sel ? GlyphOfKind<TGlyphChar>(GlyphOfNode(sel)) : nullptr;
    if (!ch || !AskOutlineFile)
        return;
    const QString file = AskOutlineFile();
    if (file.isEmpty())
        return;
    try {
        // Saving reports failure by an exception; it is caught here and its text shown, so that it
        // does not travel on into Qt's event handling.
        ch->SaveToFile(file);
    } catch (const std::exception& e) {
        if (ShowError)
            ShowError(QString::fromLocal8Bit(e.what()));
    }
}

void TfrmMain::UpdateMillimetreDisplays() {
    // Three decimals, with the decimal separator of the default locale.
    const auto show = [](QLineEdit* display, double mm) { display->setText(QLocale().toString(mm, 'f', 3)); };
    // The displays follow the fields' accepted values; a refused text changes none. A height (a
    // space's width) is a share of the girdle height, an offset a share of the height.
    for (const TGlyphKindRow& kind : GlyphKinds()) {
        if (!kind.Height.Millimetres)
            continue;
        // NaN is passed as the fallback so that a refused text can be told apart from every real
        // value, zero included.
        const double h = FieldFraction(this->*kind.Height.Field, qQNaN());
        // The offset is skipped along with the height, since its millimetres cannot be worked out
        // without it.
        if (std::isnan(h))
            continue;
        // With a girdle height of 0.1 mm, a height of 80 percent gives 0.08 mm, and an offset of
        // 10 percent is then 0.1 * 0.08 = 0.008 mm.
        const double heightMm = h * GirdleHeight;
        show(this->*kind.Height.Millimetres, heightMm);
        if (!kind.Offset.Millimetres)
            continue;
        if (const double o = FieldFraction(this->*kind.Offset.Field, qQNaN()); !std::isnan(o))
            show(this->*kind.Offset.Millimetres, o * heightMm);
    }
}
