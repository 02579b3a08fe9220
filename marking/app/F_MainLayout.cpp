// The main form's controls and where they sit: 1284 x 989 client pixels. On the left the groups
// "Objects to Engrave", "Diamond settings", "Position" and "Actions"; on the right, above, the
// properties panel of the selected object, "Tools", the application logo with the version, "Templates"
// and "Exit"; below, the video panel with the picture, the "Video" roll-down beside it and the debug
// panel. The whole sits in a scroll area, so that on a smaller screen every control stays reachable.
#include "F_Main.h"
#include "GlyphKinds.h"
#include "TaskTree.h"
#include "marking/engine/EngineServices.h"
#include "marking/engine/Glyphs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// 989 client pixels: margins 2 + 2, the strip, 2 between, the picture's 820.
constexpr int TopStripHeight = 989 - 4 - 2 - 820;

// The button belongs to the parent it is given and is deleted with it. The object name is what
// findChild and style sheets go by, so it is set on each button made here. An empty hint sets no
// tool tip at all.
QPushButton* Button(QWidget* parent, const char* name, const QString& caption,
                    const QString& hint = QString()) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    if (!hint.isEmpty())
        b->setToolTip(hint);
    return b;
}

// Without a text the field starts empty; the value is filled in elsewhere.
QLineEdit* Field(QWidget* parent, const char* name, const QString& text = QString()) {
    auto* e = new QLineEdit(text, parent);
    e->setObjectName(name);
    return e;
}

// A label for a value that changes while the program runs. The default "0.000" stands until the
// first real value is written, so the label has a sensible width from the start.
QLabel* Readout(QWidget* parent, const char* name, const QString& text = "0.000") {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    return l;
}

QGroupBox* Group(QWidget* parent, const char* name, const QString& caption) {
    auto* g = new QGroupBox(caption, parent);
    g->setObjectName(name);
    return g;
}

// Takes any layout type and returns that same type, so that a caller can build the layout and keep
// a QGridLayout* or QHBoxLayout* in one expression. A plain QLayout* would lose the addWidget
// overloads with row and column.
template <class L> L* Tight(L* layout, int spacing = 3) {
    layout->setContentsMargins(4, 2, 4, 3);
    layout->setSpacing(spacing);
    return layout;
}

// A position panel: caption ("X="), value and unit on a dark ground.
QFrame* JogPanel(QWidget* parent, const char* name, const QString& caption, QLabel* value,
                 const QString& unit) {
    auto* f = new QFrame(parent);
    f->setObjectName(name);
    f->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    f->setLineWidth(2);
    // A child widget does not paint its own ground by default; without this the black set in the
    // palette below would not show.
    f->setAutoFillBackground(true);
    QPalette p = f->palette();
    p.setColor(QPalette::Window, Qt::black);
    f->setPalette(p);
    // buildPositionGroup makes the value label as a child of the group. Here it moves into the
    // frame, which owns it from now on and shows, hides and deletes it together with the caption
    // and the unit.
    value->setParent(f);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A copy of the label's own font, changed in weight only, so the value differs from its
    // caption by nothing but being bold.
    QFont big = value->font();
    big.setBold(true);
    value->setFont(big);
    auto* l = new QHBoxLayout(f);
    l->setContentsMargins(4, 1, 4, 1);
    l->setSpacing(3);
    auto* c = new QLabel(caption, f);
    c->setObjectName(QString(name) + "Caption");
    auto* u = new QLabel(unit, f);
    u->setObjectName(QString(name) + "Unit");
    l->addWidget(c);
    // The value takes all the width that the caption and the unit leave. As it is right-aligned,
    // its last digit stays beside the unit while the number of digits changes.
    l->addWidget(value, 1);
    l->addWidget(u);
    return f;
}

// The application logo: a cut stone with the program's name.
QPixmap AppLogo() {
    QPixmap pm(112, 64);
    // A new pixmap has undefined contents, so it has to be cleared before anything is painted.
    // Transparent lets the form's own ground show around the stone.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath stone;
    // The outline is symmetrical about x = 56, half of the 112 pixels: the top edge runs from 40
    // to 72 at y = 4, the widest line from 28 to 84 at y = 16, and the point lies at (56, 44). The
    // lower 20 pixels are left for the name.
    stone.moveTo(40, 4);
    stone.lineTo(72, 4);
    stone.lineTo(84, 16);
    stone.lineTo(56, 44);
    stone.lineTo(28, 16);
    stone.closeSubpath();
    QLinearGradient fill(28, 4, 84, 44);
    fill.setColorAt(0, QColor(190, 225, 255));
    fill.setColorAt(1, QColor(40, 90, 170));
    p.setPen(QPen(QColor(20, 50, 110), 1.5));
    p.setBrush(fill);
    p.drawPath(stone);
    // The inner edges are drawn after the filled outline, since the fill would cover them. They
    // meet the outline at its own corners, so moving a corner means moving these lines too.
    p.drawLine(QPointF(28, 16), QPointF(84, 16));
    p.drawLine(QPointF(48, 16), QPointF(56, 44));
    p.drawLine(QPointF(64, 16), QPointF(56, 44));
    p.drawLine(QPointF(40, 4), QPointF(48, 16));
    p.drawLine(QPointF(72, 4), QPointF(64, 16));
    QFont f("Sans Serif");
    // A size in pixels, not points, because the name has to fit the 20 pixel high band under the
    // stone whatever the screen's resolution is.
    f.setPixelSize(15);
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(20, 50, 110));
    p.drawText(QRect(0, 44, 112, 20), Qt::AlignCenter, "Orvendal");
    return pm;
}

// The form's scroll area. The operator's Tab brings the control it reaches into view; focus that
// moves on only because its control was disabled (a button that disables itself while its dialog
// is open, the controls a pass disables) leaves the view where it is, instead of jumping sideways.
class TFormScrollBox : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

protected:
    // Qt calls this both for the Tab key and when the control with the focus gets disabled; in the
    // second case the control is already disabled on arrival, which is how the two are told apart.
    // QWidget's version only moves the focus, QScrollArea's also scrolls to the new control. With
    // no focused control at all the ordinary way is taken.
    bool focusNextPrevChild(bool next) override {
        const QWidget* leaving = window()->focusWidget();
        if (leaving && !leaving->isEnabled())
            return QWidget::focusNextPrevChild(next);
        return QScrollArea::focusNextPrevChild(next);
    }
};

} // namespace

// Used in three places: as the least size of PanelForm, as the limit below which resizeEvent pins
// the actions, and as the starting size in placeForm. The height 989 is written out again in
// TopStripHeight, so the two must be changed together.
const QSize TfrmMain::DesignClientSize(1284, 989);

// Builds the groups first, as the layouts take the members that the build methods fill in, then
// joins them into two columns and puts the result into the scroll area. It has to have run to its
// end before the form gets its first resize event: resizeEvent calls PinActions, which uses
// PanelPinnedActions, GroupBoxActions, BitBtnExit and both remembered columns without checking
// them.
void TfrmMain::buildControls() {
    setObjectName("frmMain");
    // Pixel-sized text, so that the form lays out alike on every screen.
    QFont formFont = font();
    formFont.setPixelSize(12);
    setFont(formFont);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    ScrollBoxForm = new TFormScrollBox(this);
    ScrollBoxForm->setObjectName("ScrollBoxForm");
    ScrollBoxForm->setFrameShape(QFrame::NoFrame);
    // The scroll area stretches PanelForm to its own size when there is room. The minimum size set
    // on PanelForm further down stops it from shrinking with a smaller window, and that is when
    // the scroll bars appear.
    ScrollBoxForm->setWidgetResizable(true);
    outer->addWidget(ScrollBoxForm);
    // Made without a parent; setWidget below hands it to the scroll area, which then owns it and
    // everything on it.
    PanelForm = new QWidget;
    PanelForm->setObjectName("PanelForm");
    QWidget* form = PanelForm;

    // Left: the objects, the diamond, the position and the actions, one above the other.
    buildObjectsGroup(form);
    buildDiamondGroup(form);
    buildPositionGroup(form);
    buildActionsGroup(form);
    auto* left = new QVBoxLayout;
    // Kept because PinActions takes GroupBoxActions out of this column and puts it back later.
    m_leftColumn = left;
    left->setSpacing(2);
    // The objects group alone stretches, so spare height goes to the task tree inside it while the
    // three groups below keep their own heights.
    left->addWidget(GroupBoxObjects, 1);
    left->addWidget(GroupBoxDiamond);
    left->addWidget(GroupBoxPosition);
    // The actions have to stay the last entry of the column: PinActions returns them with a plain
    // addWidget, which appends at the end.
    left->addWidget(GroupBoxActions);

    // Right: the strip of panels above the picture, the picture below.
    QWidget* topStrip = buildTopStrip(form);
    buildVideoPanel(form);
    auto* right = new QVBoxLayout;
    right->setSpacing(2);
    right->addWidget(topStrip);
    right->addWidget(PanelVideo, 1);

    // Of the 1284 pixels, the margins take 3 + 3, the left column 270 and the gap 4, which leaves
    // 1004 for the right column. The upper and lower margins of 2 are the 4 that TopStripHeight
    // subtracts.
    auto* whole = new QHBoxLayout(form);
    whole->setContentsMargins(3, 2, 3, 2);
    whole->setSpacing(4);
    whole->addLayout(left);
    whole->addLayout(right, 1);
    // The left column and the picture keep the widths they are laid out with.
    GroupBoxObjects->setFixedWidth(270);
    // The casts give the braced list one element type. The fixed width belongs to the group
    // itself, so GroupBoxActions keeps its 270 pixels in the pinned bar as well.
    for (QWidget* w : {static_cast<QWidget*>(GroupBoxDiamond), static_cast<QWidget*>(GroupBoxPosition),
                       static_cast<QWidget*>(GroupBoxActions)})
        w->setFixedWidth(270);

    // Hidden: the field that takes the keyboard focus off-screen, so that keys and the wheel reach
    // the form.
    EditCaptureFocus = Field(form, "EditCaptureFocus");

    // Buttons as narrow as their captions allow (the style's own least width is wider), so that
    // the left column keeps its width.
    for (QPushButton* b : PanelForm->findChildren<QPushButton*>())
        if (b->maximumWidth() > 100 && !b->text().isEmpty()) {
            // The widest line of the caption counts: "Go to Start\r\npos. (F11)" is measured as
            // "Go to Start" and "pos. (F11)", and 14 pixels are added to the wider one. The width
            // test above passes over the arrow buttons from SpinButtons, which are fixed at 18
            // pixels and would otherwise be forced wider. Only buttons that exist by now are
            // reached, so this has to come after the groups are built.
            int text = 0;
            // Captions may break with "\r\n" or with "\n"; the optional "\r" takes both, so no
            // stray character is measured.
            for (const QString& line : b->text().split(QRegularExpression("\\r?\\n")))
                text = std::max(text, b->fontMetrics().horizontalAdvance(line));
            b->setMinimumWidth(text + 14);
        }

    // Done after the layout is set on PanelForm, as QScrollArea requires: a widget that gets its
    // layout later would not become visible.
    ScrollBoxForm->setWidget(PanelForm);
    // The form never gets smaller than its design size; a window below that shows a part of it and
    // scrolls.
    PanelForm->setMinimumSize(DesignClientSize);

    // The bar is a child of the form itself, below the scroll area and not inside it, so what
    // stands on it does not scroll away.
    PanelPinnedActions = new QWidget(this);
    PanelPinnedActions->setObjectName("PanelPinnedActions");
    auto* pinned = new QHBoxLayout(PanelPinnedActions);
    pinned->setContentsMargins(3, 2, 3, 2);
    pinned->setSpacing(4);
    // The stretch stays in the bar for good. PinActions inserts the actions in front of it and
    // adds Exit behind it, which puts one at the left edge and the other at the right.
    pinned->addStretch();
    outer->addWidget(PanelPinnedActions);
    PanelPinnedActions->hide();

    // The timers come last, when the controls exist; buildTimers starts none of them.
    buildTimers();
}

// "Objects to Engrave": the object buttons, the templates box above the task tree, moving and
// deleting objects.
void TfrmMain::buildObjectsGroup(QWidget* form) {
    GroupBoxObjects = Group(form, "GroupBoxObjects", "Objects to Engrave");
    QWidget* g = GroupBoxObjects;
    // One add button per kind of object the operator places, two to a row.
    auto* objects = Tight(new QGridLayout(g));
    // Counts only the kinds that have an add button. Kinds without one are skipped before the
    // count, so they leave no gap in the grid.
    int added = 0;
    for (const TGlyphKindRow& kind : GlyphKinds()) {
        if (!kind.AddButton)
            continue;
        // The table row holds a pointer to a member of the form, and the new button is stored in
        // that member. A new kind of object thus gets its button from its table row, with no
        // change here.
        this->*kind.AddButton = Button(g, kind.AddButtonName, kind.AddCaption);
        // Row and column come from the running number: the third button has added = 2 and lands in
        // row 1, column 0.
        objects->addWidget(this->*kind.AddButton, added / 2, added % 2);
        ++added;
    }
    // The first free row under the buttons, rounded up for an odd count: five buttons fill rows 0
    // to 2 and give 3, four fill rows 0 and 1 and give 2. The rows of the tree, the move buttons
    // and the delete button are counted from here.
    const int below = (added + 1) / 2;
    PanelTree = new QWidget(g);
    PanelTree->setObjectName("PanelTree");
    ComboBoxTemplates = new QComboBox(PanelTree);
    ComboBoxTemplates->setObjectName("ComboBoxTemplates");
    QFont bold = ComboBoxTemplates->font();
    bold.setBold(true);
    ComboBoxTemplates->setFont(bold);
    TreeViewGlyphs = new TGlyphTree(PanelTree);
    TreeViewGlyphs->setObjectName("TreeViewGlyphs");
    TreeViewGlyphs->setHeaderHidden(true);
    // Keeps several lines of the tree in view even when the other groups leave little height.
    TreeViewGlyphs->setMinimumHeight(96);
    auto* treeLayout = new QVBoxLayout(PanelTree);
    treeLayout->setContentsMargins(0, 0, 0, 0);
    treeLayout->setSpacing(2);
    treeLayout->addWidget(ComboBoxTemplates);
    treeLayout->addWidget(TreeViewGlyphs, 1);
    BitBtnTaskUp = Button(g, "BitBtnTaskUp", "Move Object Up");
    BitBtnTaskDown = Button(g, "BitBtnTaskDown", "Move Object Down");
    BitBtnDelTask = Button(g, "BitBtnDelTask", "Delete Object");
    objects->addWidget(PanelTree, below, 0, 1, 2);
    // Only the tree's row grows, so the buttons above and below keep their height.
    objects->setRowStretch(below, 1);
    objects->addWidget(BitBtnTaskUp, below + 1, 0);
    objects->addWidget(BitBtnTaskDown, below + 1, 1);
    objects->addWidget(BitBtnDelTask, below + 2, 0, 1, 2);
}

// "Diamond settings": the shape, girdle height, slant angle and diameter.
void TfrmMain::buildDiamondGroup(QWidget* form) {
    GroupBoxDiamond = Group(form, "GroupBoxDiamond", "Diamond settings");
    QWidget* g = GroupBoxDiamond;
    RadioButtonFancy = new QRadioButton("Fancy shape", g);
    RadioButtonFancy->setObjectName("RadioButtonFancy");
    RadioButtonRound = new QRadioButton("Round shape", g);
    RadioButtonRound->setObjectName("RadioButtonRound");
    RadioButtonFancy->setChecked(true);
    // A button group is exclusive by default, so choosing one shape clears the other. It belongs
    // to the group box and is deleted with it.
    auto* shapes = new QButtonGroup(g);
    shapes->addButton(RadioButtonFancy);
    shapes->addButton(RadioButtonRound);
    GroupBoxGirdle = Group(g, "GroupBoxGirdle", "Girdle height (mm)");
    EditGirdle = Field(GroupBoxGirdle, "EditGirdle");
    // The lambdas read SpinButtonGirdle when an arrow is clicked, not now, so it does no harm that
    // the member is assigned only when this statement ends. The same two handlers also serve the
    // grid's arrows; the argument tells them which pair was clicked.
    SpinButtonGirdle = SpinButtons(
        GroupBoxGirdle, "SpinButtonGirdle", [this] { SpinButtonSizeUpClick(SpinButtonGirdle); },
        [this] { SpinButtonSizeDownClick(SpinButtonGirdle); });
    auto* girdle = Tight(new QHBoxLayout(GroupBoxGirdle), 1);
    girdle->addWidget(EditGirdle);
    girdle->addWidget(SpinButtonGirdle);
    GroupBoxSlant = Group(g, "GroupBoxSlant", "Slant Angle (\u00B0)");
    EditSlant = Field(GroupBoxSlant, "EditSlant", "0.0");
    SpinButtonSlant = SpinButtons(
        GroupBoxSlant, "SpinButtonSlant", [this] { SpinButtonSlantUpClick(); },
        [this] { SpinButtonSlantDownClick(); });
    auto* slant = Tight(new QHBoxLayout(GroupBoxSlant), 1);
    slant->addWidget(EditSlant);
    slant->addWidget(SpinButtonSlant);
    EditDiam = Field(g, "EditDiam");
    auto* diamond = Tight(new QGridLayout(g));
    diamond->addWidget(RadioButtonFancy, 0, 0);
    diamond->addWidget(RadioButtonRound, 0, 1);
    diamond->addWidget(GroupBoxGirdle, 1, 0);
    diamond->addWidget(GroupBoxSlant, 1, 1);
    diamond->addWidget(new QLabel("Diameter (mm)", g), 2, 0);
    diamond->addWidget(EditDiam, 2, 1);
}

// "Position": the standby buttons, the jog panels with the axes' positions, the engraving ends and
// the centering tool.
void TfrmMain::buildPositionGroup(QWidget* form) {
    GroupBoxPosition = Group(form, "GroupBoxPosition", "Position");
    QWidget* g = GroupBoxPosition;
    BitBtnGoto1 = Button(g, "BitBtnGoto1", "Standby 1", "Goto Standby 1");
    BitBtnGoto2 = Button(g, "BitBtnGoto2", "Standby 2", "Goto Standby 2");
    BitBtnGoto3 = Button(g, "BitBtnGoto3", "Standby 3", "Goto Standby 3");
    Label_ActualPosition_X = Readout(g, "Label_ActualPosition_X");
    Label_ActualPosition_Y = Readout(g, "Label_ActualPosition_Y");
    Label_ActualPosition_Z = Readout(g, "Label_ActualPosition_Z");
    Label_ActualPosition_A = Readout(g, "Label_ActualPosition_A");
    PanelJogX = JogPanel(g, "PanelJogX", "X=", Label_ActualPosition_X, "mm");
    PanelJogY = JogPanel(g, "PanelJogY", "Y=", Label_ActualPosition_Y, "mm");
    PanelJogZ = JogPanel(g, "PanelJogZ", "Z=", Label_ActualPosition_Z, "mm");
    PanelJogA = JogPanel(g, "PanelJogA", "A=", Label_ActualPosition_A, "\u00B0");
    GroupBoxGotoEnds = Group(g, "GroupBoxGotoEnds", "Goto engraving ends or center");
    BitBtnFocusLeft = Button(GroupBoxGotoEnds, "BitBtnFocusLeft", "Left", "Goto Left Focus");
    BitBtnFocusCenter = Button(GroupBoxGotoEnds, "BitBtnFocusCenter", "Center", "Goto Center Focus");
    BitBtnFocusRight = Button(GroupBoxGotoEnds, "BitBtnFocusRight", "Right", "Goto Right Focus");
    auto* ends = Tight(new QHBoxLayout(GroupBoxGotoEnds));
    ends->addWidget(BitBtnFocusLeft);
    ends->addWidget(BitBtnFocusCenter);
    ends->addWidget(BitBtnFocusRight);

    GroupBoxCentering = Group(g, "GroupBoxCentering", "Centering tool");
    QWidget* c = GroupBoxCentering;
    RadioButton_CircleLeft = new QRadioButton("Left", c);
    RadioButton_CircleLeft->setObjectName("RadioButton_CircleLeft");
    RadioButton_CircleRight = new QRadioButton("Right", c);
    RadioButton_CircleRight->setObjectName("RadioButton_CircleRight");
    RadioButton_CircleTop = new QRadioButton("Top", c);
    RadioButton_CircleTop->setObjectName("RadioButton_CircleTop");
    RadioButton_CircleBottom = new QRadioButton("Bottom", c);
    RadioButton_CircleBottom->setObjectName("RadioButton_CircleBottom");
    RadioButton_CircleCenter = new QRadioButton("Center", c);
    RadioButton_CircleCenter->setObjectName("RadioButton_CircleCenter");
    Label_CircleLeft = Readout(c, "Label_CircleLeft", "not set");
    Label_CircleRight = Readout(c, "Label_CircleRight", "not set");
    Label_CircleTop = Readout(c, "Label_CircleTop", "not set");
    Label_CircleBottom = Readout(c, "Label_CircleBottom", "not set");
    LabeledEdit_Center_X = Field(c, "LabeledEdit_Center_X");
    LabeledEdit_Center_Y = Field(c, "LabeledEdit_Center_Y");
    // Read-only and not disabled: the operator cannot type a center here but can still select and
    // copy the numbers.
    LabeledEdit_Center_X->setReadOnly(true);
    LabeledEdit_Center_Y->setReadOnly(true);
    ButtonSetCenter = Button(c, "ButtonSetCenter", "Set");
    BitBtn_CircleGoto = Button(c, "BitBtn_CircleGoto", "Goto");
    BitBtn_CircleClear = Button(c, "BitBtn_CircleClear", "Clear", "Reset centering");
    auto* centering = Tight(new QGridLayout(c), 2);
    // The running row of the centering grid. The loop fills rows 0 to 3, the center line takes row
    // 4 and the buttons row 5.
    int r = 0;
    for (auto [radio, label] : {std::pair{RadioButton_CircleLeft, Label_CircleLeft},
                                std::pair{RadioButton_CircleRight, Label_CircleRight},
                                std::pair{RadioButton_CircleTop, Label_CircleTop},
                                std::pair{RadioButton_CircleBottom, Label_CircleBottom}}) {
        centering->addWidget(radio, r, 0);
        // The row moves on here, after both cells of the pair are placed. The label spans columns
        // 1 to 4, which the center line below needs separately for X, its field, Y and its field.
        centering->addWidget(label, r++, 1, 1, 4);
    }
    centering->addWidget(RadioButton_CircleCenter, r, 0);
    centering->addWidget(new QLabel("X", c), r, 1);
    centering->addWidget(LabeledEdit_Center_X, r, 2);
    centering->addWidget(new QLabel("Y", c), r, 3);
    centering->addWidget(LabeledEdit_Center_Y, r++, 4);
    auto* centerButtons = new QHBoxLayout;
    centerButtons->setSpacing(3);
    centerButtons->addWidget(ButtonSetCenter);
    centerButtons->addWidget(BitBtn_CircleGoto);
    centerButtons->addWidget(BitBtn_CircleClear);
    // The three buttons have a layout of their own across all five columns, so their widths do not
    // follow the columns of the fields above.
    centering->addLayout(centerButtons, r, 0, 1, 5);
    // Columns 2 and 4 hold the two center fields; equal stretch shares the spare width evenly
    // between them.
    centering->setColumnStretch(2, 1);
    centering->setColumnStretch(4, 1);

    auto* position = Tight(new QGridLayout(g));
    auto* standby = new QHBoxLayout;
    standby->setSpacing(3);
    standby->addWidget(BitBtnGoto1);
    standby->addWidget(BitBtnGoto2);
    standby->addWidget(BitBtnGoto3);
    position->addLayout(standby, 0, 0, 1, 2);
    position->addWidget(PanelJogX, 1, 0);
    position->addWidget(PanelJogY, 1, 1);
    position->addWidget(PanelJogZ, 2, 0);
    position->addWidget(PanelJogA, 2, 1);
    position->addWidget(GroupBoxGotoEnds, 3, 0, 1, 2);
    position->addWidget(GroupBoxCentering, 4, 0, 1, 2);
}

// "Actions": Reset and Go to start share one place; one of them is shown.
void TfrmMain::buildActionsGroup(QWidget* form) {
    GroupBoxActions = Group(form, "GroupBoxActions", "Actions");
    QWidget* g = GroupBoxActions;
    // A second pointer to the same group, not another widget.
    m_workflowBox = g;
    SpeedButtonAlign = Button(g, "SpeedButtonAlign", "Aling");
    SpeedButtonInspect = Button(g, "SpeedButtonInspect", "Inspect");
    SpeedButtonMark = Button(g, "SpeedButtonMark", "Engrave (F9)");
    for (QPushButton* b : {SpeedButtonAlign, SpeedButtonInspect, SpeedButtonMark})
        b->setCheckable(true);
    // The three checkable buttons act as one choice: pressing one releases the others, and
    // pressing the one that is down leaves it down. None is checked here, so the first choice is
    // made elsewhere.
    auto* aims = new QButtonGroup(g);
    aims->setExclusive(true);
    aims->addButton(SpeedButtonAlign);
    aims->addButton(SpeedButtonInspect);
    aims->addButton(SpeedButtonMark);
    BitBtnReset = Button(g, "BitBtnReset", "Reset (F10)", "Reset");
    BitBtn3 = Button(g, "BitBtn3", "Go to Start\r\npos. (F11)");
    // Hidden before it is first shown because it shares its cell with BitBtnReset. Code that shows
    // one of the two has to hide the other, or they would lie on top of each other.
    BitBtn3->hide();
    BitBtnFocus = Button(g, "BitBtnFocus", "Set Focus");
    BitBtnAbort = Button(g, "BitBtnAbort", "Abort (Esc)");
    QFont actionFont = SpeedButtonMark->font();
    actionFont.setBold(true);
    for (QPushButton* b : {SpeedButtonAlign, SpeedButtonInspect, SpeedButtonMark, BitBtnReset, BitBtn3,
                           BitBtnFocus, BitBtnAbort}) {
        b->setFont(actionFont);
        // The three choice buttons are 30 pixels high, the four buttons that act at once 40.
        b->setMinimumHeight(b == SpeedButtonAlign || b == SpeedButtonInspect || b == SpeedButtonMark ? 30
                                                                                                     : 40);
    }
    auto* actions = Tight(new QGridLayout(g));
    actions->addWidget(SpeedButtonAlign, 0, 0);
    actions->addWidget(SpeedButtonInspect, 0, 1);
    actions->addWidget(SpeedButtonMark, 0, 2);
    actions->addWidget(BitBtnReset, 1, 0, 1, 2);
    // The same cell and span as BitBtnReset above. A hidden widget takes no room in the layout, so
    // swapping the two moves nothing else as long as one is shown.
    actions->addWidget(BitBtn3, 1, 0, 1, 2);
    actions->addWidget(BitBtnFocus, 1, 2);
    actions->addWidget(BitBtnAbort, 2, 0, 1, 3);
    // The report number, shown only where the records are kept by it (FormShow).
    LabelReportNumber = new QLabel("Report number:", g);
    LabelReportNumber->setObjectName("LabelReportNumber");
    reportNumber = Field(g, "reportNumber");
    reportNumber->setToolTip("Please enter report number here");
    LabelReportNumber->setBuddy(reportNumber);
    actions->addWidget(LabelReportNumber, 3, 0);
    actions->addWidget(reportNumber, 3, 1, 1, 2);
    // The label and its field are hidden as a pair; with both hidden, row 3 takes up no height.
    LabelReportNumber->hide();
    reportNumber->hide();
    // Homing starts when the window is first activated; without a window manager that takes a
    // click, and until then the form says so (FormShow, FormActivate).
    LabelWaitingForActivation = new QLabel("Click this window to home the machine.", g);
    LabelWaitingForActivation->setObjectName("LabelWaitingForActivation");
    LabelWaitingForActivation->setStyleSheet("color: #b00000; font-weight: bold;");
    // Wrapped, so that the sentence fits the 270 pixel wide group instead of being cut off.
    LabelWaitingForActivation->setWordWrap(true);
    actions->addWidget(LabelWaitingForActivation, 4, 0, 1, 3);
    LabelWaitingForActivation->hide();
}

// Right, above: properties panel, "Tools", logo and version, "Templates" and "Exit".
QWidget* TfrmMain::buildTopStrip(QWidget* form) {
    GroupBoxTools = Group(form, "GroupBoxTools", "Tools");
    QWidget* g = GroupBoxTools;
    SpeedButtonRollDown = Button(g, "SpeedButtonRollDown", "Video");
    SpeedButtonRollDown->setCheckable(true);
    // Starts checked because PanelRollDown starts out shown; button and panel have to agree.
    SpeedButtonRollDown->setChecked(true);
    BitBtnLogos = Button(g, "BitBtnLogos", "Logo editor");
    BitBtnPhoto = Button(g, "BitBtnPhoto", "Snapshot");
    BitBtnSettings = Button(g, "BitBtnSettings", "Settings");
    auto* tools = Tight(new QGridLayout(g));
    tools->addWidget(SpeedButtonRollDown, 0, 0);
    tools->addWidget(BitBtnLogos, 0, 1);
    tools->addWidget(BitBtnPhoto, 1, 0);
    tools->addWidget(BitBtnSettings, 1, 1);

    PanelProperties = buildPropertyPanels(form);
    PanelProperties->setObjectName("PanelProperties");

    auto* logo = new QWidget(form);
    logo->setObjectName("PanelLogo");
    ImageAppLogo = new QLabel(logo);
    ImageAppLogo->setObjectName("ImageAppLogo");
    ImageAppLogo->setPixmap(AppLogo());
    ImageAppLogo->setAlignment(Qt::AlignCenter);
    // Made empty here; the version text is written elsewhere.
    LabelVersion = new QLabel(logo);
    LabelVersion->setObjectName("LabelVersion");
    LabelVersion->setAlignment(Qt::AlignCenter);
    auto* logoLayout = new QVBoxLayout(logo);
    logoLayout->setContentsMargins(2, 2, 2, 2);
    logoLayout->setSpacing(1);
    logoLayout->addWidget(ImageAppLogo);
    logoLayout->addWidget(LabelVersion);
    // Keeps the logo and the version together at the top when the strip is higher than the two.
    logoLayout->addStretch();

    GroupBoxTemplates = Group(form, "GroupBoxTemplates", "Templates");
    BitBtn1 = Button(GroupBoxTemplates, "BitBtn1", "Save");
    BitBtn2 = Button(GroupBoxTemplates, "BitBtn2", "Load");
    BitBtn4 = Button(GroupBoxTemplates, "BitBtn4", "Close");
    auto* templates = Tight(new QHBoxLayout(GroupBoxTemplates));
    templates->addWidget(BitBtn1);
    templates->addWidget(BitBtn2);
    templates->addWidget(BitBtn4);
    BitBtnExit = Button(form, "BitBtnExit", "Exit");
    BitBtnExit->setMinimumHeight(40);
    auto* templatesAndExit = new QVBoxLayout;
    // Kept for PinActions, which takes Exit out of this column and puts it back at index 1. That
    // index relies on the order below: the templates at 0, Exit at 1, the stretch after them.
    m_exitColumn = templatesAndExit;
    templatesAndExit->setSpacing(4);
    templatesAndExit->addWidget(GroupBoxTemplates);
    templatesAndExit->addWidget(BitBtnExit);
    templatesAndExit->addStretch();

    // The strip above the picture is as high as the form leaves beside the picture's 820 pixels.
    auto* topStrip = new QWidget(form);
    topStrip->setObjectName("PanelTop");
    // TopStripHeight comes to 989 - 4 - 2 - 820 = 163 pixels. The height is fixed, so extra window
    // height goes to the video panel, the stretching entry of the right column.
    topStrip->setFixedHeight(TopStripHeight);
    // Tools, logo and templates keep their widths; the properties panel takes the rest.
    GroupBoxTools->setFixedWidth(164);
    // The logo's 112 pixels plus the margins of 2 on each side. With 164 for the tools, 176 for
    // the templates and three gaps of 4, this leaves 1004 - 468 = 536 pixels for the properties
    // panel at the design width.
    logo->setFixedWidth(116);
    GroupBoxTemplates->setFixedWidth(176);
    BitBtnExit->setFixedWidth(176);
    auto* top = new QHBoxLayout(topStrip);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(4);
    top->addWidget(PanelProperties, 1);
    // Aligned to the top, the tools keep their own height instead of being stretched over the
    // whole strip.
    top->addWidget(GroupBoxTools, 0, Qt::AlignTop);
    top->addWidget(logo);
    top->addLayout(templatesAndExit);
    return topStrip;
}

// Right, below: the picture with the roll-down beside it; the debug panel under both.
void TfrmMain::buildVideoPanel(QWidget* form) {
    // Made first, as buildRollDown and buildDebugPanel create their panels as its children.
    PanelVideo = new QFrame(form);
    PanelVideo->setObjectName("PanelVideo");
    PaintBox = new QLabel(PanelVideo);
    PaintBox->setObjectName("PaintBox");
    PaintBox->setMinimumSize(320, 240);
    // A label asks for the size of the pixmap it shows. Ignoring that hint keeps a new picture
    // from pushing the form apart; the layout alone decides the size, down to the 320 x 240 set
    // above.
    PaintBox->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    // The picture starts at the label's upper left corner, so a mouse position on the label needs
    // no offset for a picture smaller than the label.
    PaintBox->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Without tracking, the label would get mouse moves only while a button is held down.
    PaintBox->setMouseTracking(true);
    // The controller-lost line lies over the top of the picture, in no layout: its coming moves no
    // control, and the clicks on the picture below it reach the picture.
    LabelControllerLost = new QLabel(PaintBox);
    LabelControllerLost->setObjectName("LabelControllerLost");
    LabelControllerLost->setStyleSheet(
        "color: #b00000; font-weight: bold; background: rgba(255, 255, 255, 225); padding: 4px;");
    LabelControllerLost->setWordWrap(true);
    LabelControllerLost->setAttribute(Qt::WA_TransparentForMouseEvents);
    LabelControllerLost->hide();

    // Both panels have to exist before the grid below can place them.
    buildRollDown();
    buildDebugPanel();

    auto* video = new QGridLayout(PanelVideo);
    video->setContentsMargins(0, 0, 0, 0);
    video->setSpacing(2);
    video->addWidget(PaintBox, 0, 0);
    video->addWidget(PanelRollDown, 0, 1);
    video->addWidget(PanelDebug, 1, 0, 1, 2);
    // The picture takes the width and height that the roll-down and the debug panel leave. At the
    // design width with the roll-down open that is 1004 - 170 - 2 = 832 pixels across.
    video->setColumnStretch(0, 1);
    video->setRowStretch(0, 1);
}

// The roll-down beside the picture: overlay, zoom, brightness, contrast, gain, grid and the laser
// pulse groups.
void TfrmMain::buildRollDown() {
    auto* rollDown = Group(PanelVideo, "PanelRollDown", "Video");
    PanelRollDown = rollDown;
    CheckBox_Overlay = new QCheckBox("Overlay (F2)", rollDown);
    CheckBox_Overlay->setObjectName("CheckBox_Overlay");
    CheckBox_HalfVideo = new QCheckBox("Zoom out (F3)", rollDown);
    CheckBox_HalfVideo->setObjectName("CheckBox_HalfVideo");
    TrackBarBrightness = new QSlider(Qt::Horizontal, rollDown);
    TrackBarBrightness->setObjectName("TrackBarBrightness");
    // A slider's value is 0 to begin with, which this range puts in the middle of the track.
    TrackBarBrightness->setRange(-50, 50);
    TrackBarContrast = new QSlider(Qt::Horizontal, rollDown);
    TrackBarContrast->setObjectName("TrackBarContrast");
    TrackBarContrast->setRange(-50, 50);
    RadioGroupAGC = new TRadioGroup("AGC", {"On", "Off"}, rollDown);
    RadioGroupAGC->setObjectName("RadioGroupAGC");
    RadioGroupAGC->setToolTip("Automatic Gain Control");
    auto* gridBox = Group(rollDown, "GroupBoxGrid", "Grid");
    CheckBox_Grid = new QCheckBox("Enable (F4)", gridBox);
    CheckBox_Grid->setObjectName("CheckBox_Grid");
    EditGrid = Field(gridBox, "EditGrid");
    // Works like the girdle's arrows in buildDiamondGroup: the same handlers, told apart by the
    // control passed to them.
    SpinButtonGrid = SpinButtons(
        gridBox, "SpinButtonGrid", [this] { SpinButtonSizeUpClick(SpinButtonGrid); },
        [this] { SpinButtonSizeDownClick(SpinButtonGrid); });
    auto* gridLayout = Tight(new QGridLayout(gridBox), 1);
    gridLayout->addWidget(CheckBox_Grid, 0, 0, 1, 3);
    gridLayout->addWidget(EditGrid, 1, 0);
    gridLayout->addWidget(SpinButtonGrid, 1, 1);
    gridLayout->addWidget(new QLabel("mm", gridBox), 1, 2);

    GroupBoxTimedPulse = Group(rollDown, "GroupBoxTimedPulse", "Timed Pulse");
    SpinEdit_PulseDuration = new QSpinBox(GroupBoxTimedPulse);
    SpinEdit_PulseDuration->setObjectName("SpinEdit_PulseDuration");
    // The range is set before the value, because setValue limits what it is given to the range in
    // force. The arrows step by 5, but a number typed in between, such as 52, is accepted as well.
    SpinEdit_PulseDuration->setRange(5, 500);
    SpinEdit_PulseDuration->setSingleStep(5);
    SpinEdit_PulseDuration->setValue(50);
    ButtonSinglePulse = Button(GroupBoxTimedPulse, "ButtonSinglePulse", "Shoot");
    auto* timed = Tight(new QGridLayout(GroupBoxTimedPulse));
    timed->addWidget(new QLabel("Pulse duration:", GroupBoxTimedPulse), 0, 0, 1, 2);
    timed->addWidget(SpinEdit_PulseDuration, 1, 0);
    timed->addWidget(new QLabel("ms", GroupBoxTimedPulse), 1, 1);
    timed->addWidget(ButtonSinglePulse, 2, 0, 1, 2);

    GroupBoxPulseTrain = Group(rollDown, "GroupBoxPulseTrain", "Emit Pulse Train");
    SpinEdit_PulseTrainCount = new QSpinBox(GroupBoxPulseTrain);
    SpinEdit_PulseTrainCount->setObjectName("SpinEdit_PulseTrainCount");
    // The spin box would start at 0; the lower limit lifts that to 1, so a train of no pulses
    // cannot be chosen.
    SpinEdit_PulseTrainCount->setRange(1, 999);
    Edit_PulseTrainRate = Field(GroupBoxPulseTrain, "Edit_PulseTrainRate");
    ButtonShootPulseTrain = Button(GroupBoxPulseTrain, "ButtonShootPulseTrain", "Shoot");
    auto* train = Tight(new QGridLayout(GroupBoxPulseTrain));
    train->addWidget(new QLabel("Count:", GroupBoxPulseTrain), 0, 0);
    train->addWidget(SpinEdit_PulseTrainCount, 0, 1);
    train->addWidget(new QLabel("Frequency:", GroupBoxPulseTrain), 1, 0);
    train->addWidget(Edit_PulseTrainRate, 1, 1);
    train->addWidget(new QLabel("Hz", GroupBoxPulseTrain), 1, 2);
    train->addWidget(ButtonShootPulseTrain, 2, 0, 1, 3);

    auto* roll = Tight(new QVBoxLayout(rollDown));
    roll->addWidget(CheckBox_Overlay);
    roll->addWidget(CheckBox_HalfVideo);
    roll->addWidget(new QLabel("Brightness", rollDown));
    roll->addWidget(TrackBarBrightness);
    roll->addWidget(new QLabel("Contrast", rollDown));
    roll->addWidget(TrackBarContrast);
    roll->addWidget(RadioGroupAGC);
    roll->addWidget(gridBox);
    roll->addWidget(GroupBoxTimedPulse);
    roll->addWidget(GroupBoxPulseTrain);
    roll->addStretch();
    // The width is fixed so that the panel's contents never change the width left for the picture;
    // closing the panel gives its room to the picture.
    rollDown->setFixedWidth(170);
}

// The debug panel under the picture (shown in debug mode only).
void TfrmMain::buildDebugPanel() {
    PanelDebug = new QWidget(PanelVideo);
    PanelDebug->setObjectName("PanelDebug");
    LabelWhereMouse = Readout(PanelDebug, "LabelWhereMouse", QString());
    // The text starts empty and varies in length. The least width keeps the readouts to its right
    // from shifting with it.
    LabelWhereMouse->setMinimumWidth(140);
    Label_ActualPosition_W = Readout(PanelDebug, "Label_ActualPosition_W", "0");
    Label_X_Encoder = Readout(PanelDebug, "Label_X_Encoder");
    Label_Z_Focus = Readout(PanelDebug, "Label_Z_Focus");
    ButtonDebugExit = Button(PanelDebug, "ButtonDebugExit", "Exit");
    ButtonHome = Button(PanelDebug, "ButtonHome", "Home");
    ButtonStop = Button(PanelDebug, "ButtonStop", "Stop");
    ButtonEcamStop = Button(PanelDebug, "ButtonEcamStop", "EcamStop");
    ButtonLaser = Button(PanelDebug, "ButtonLaser", "ZRC");
    ButtonClipBoard = Button(PanelDebug, "ButtonClipBoard", "ClipBoard");
    // Kept in no member and put into no layout: it can be reached only by its object name, and
    // showing it would not place it in the row.
    auto* test = Button(PanelDebug, "ButtonTest", "TEST");
    test->hide();
    auto* debug = Tight(new QHBoxLayout(PanelDebug));
    debug->addWidget(LabelWhereMouse);
    debug->addWidget(new QLabel("W=", PanelDebug));
    debug->addWidget(Label_ActualPosition_W);
    debug->addWidget(new QLabel("XEnc=", PanelDebug));
    debug->addWidget(Label_X_Encoder);
    debug->addWidget(new QLabel("Zfocus=", PanelDebug));
    debug->addWidget(Label_Z_Focus);
    // Pushes the buttons added after it to the right end, apart from the readouts.
    debug->addStretch();
    for (QPushButton* b :
         {ButtonDebugExit, ButtonHome, ButtonStop, ButtonEcamStop, ButtonLaser, ButtonClipBoard})
        debug->addWidget(b);
}

// The form's timers, stopped; connectFormControls starts the form control timer.
void TfrmMain::buildTimers() {
    // The intervals are in milliseconds, and the form owns the timers. None is made single-shot
    // here, so a timer that is started goes on firing until it is stopped; TimerTemplates would
    // then fire about every millisecond.
    TimerVideo = new QTimer(this);
    TimerVideo->setInterval(50);
    TimerLaser = new QTimer(this);
    TimerLaser->setInterval(50);
    FormControlTimer = new QTimer(this);
    FormControlTimer->setInterval(500);
    TimerTemplates = new QTimer(this);
    TimerTemplates->setInterval(1);
}

// Makes a plain widget with an up arrow above a down arrow. It holds no number and knows no field:
// a click only runs the function passed in, which has to read, change and write the value itself.
// The returned widget is what handlers shared by several pairs compare against.
QWidget* TfrmMain::SpinButtons(QWidget* parent, const char* name, std::function<void()> up,
                               std::function<void()> down) {
    auto* w = new QWidget(parent);
    w->setObjectName(name);
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    for (auto [text, f] : {std::pair{"\u25B2", up}, std::pair{"\u25BC", down}}) {
        auto* b = new QPushButton(QString::fromUtf8(text), w);
        // Two buttons of 13 pixels make a pair 26 high, to stand beside an edit field. The fixed
        // width also keeps buildControls from widening them to fit their captions.
        b->setFixedSize(18, 13);
        QFont small = b->font();
        small.setPixelSize(7);
        b->setFont(small);
        // The connection keeps its own copy of the function, so it outlives this call. With the
        // form as context, the connection ends when the form is destroyed and the function cannot
        // run on a form that is gone.
        connect(b, &QPushButton::clicked, this, f);
        l->addWidget(b);
    }
    return w;
}

// Moves the actions group and Exit between the scrolling form and the bar below it. They are the
// same widgets in both places, so their state, their connections and the pointers to them stay
// valid.
void TfrmMain::PinActions(bool Pin) {
    auto* bar = static_cast<QHBoxLayout*>(PanelPinnedActions->layout());
    // The bar's own visibility serves as the record of the present state, so repeated resizes
    // without a change end here. isVisibleTo asks whether the bar would show together with the
    // form; isVisible would answer no for as long as the form itself is not yet shown.
    if (Pin == PanelPinnedActions->isVisibleTo(this))
        return;
    // Taken out of one layout before they join the other.
    if (Pin) {
        m_leftColumn->removeWidget(GroupBoxActions);
        m_exitColumn->removeWidget(BitBtnExit);
        // Index 0 puts the group in front of the bar's stretch. Joining the bar's layout also
        // makes the bar the parent of the group, which takes it out of the scroll area.
        bar->insertWidget(0, GroupBoxActions, 0, Qt::AlignBottom);
        bar->addWidget(BitBtnExit, 0, Qt::AlignBottom);
    } else {
        bar->removeWidget(GroupBoxActions);
        bar->removeWidget(BitBtnExit);
        // Back to PanelForm as parent, so that they scroll with the form again and do not vanish
        // with the bar.
        GroupBoxActions->setParent(PanelForm);
        BitBtnExit->setParent(PanelForm);
        m_leftColumn->addWidget(GroupBoxActions);
        // Between the templates at 0 and the stretch, where buildTopStrip put it; a plain
        // addWidget would place Exit below the stretch, at the bottom of the strip.
        m_exitColumn->insertWidget(1, BitBtnExit);
    }
    // setParent leaves a widget hidden, so both have to be shown again explicitly after the move.
    GroupBoxActions->show();
    BitBtnExit->show();
    PanelPinnedActions->setVisible(Pin);
}

void TfrmMain::resizeEvent(QResizeEvent* event) {
    // Either dimension is enough to pin: 1284 x 900 pins, 1284 x 989 does not. The form's own size
    // is compared, not that of the scroll area, which shrinks when the bar appears; otherwise
    // pinning could set off itself again.
    QWidget::resizeEvent(event);
    // A window smaller than the form scrolls; the actions and Exit stay in view below it.
    PinActions(width() < DesignClientSize.width() || height() < DesignClientSize.height());
}

void TfrmMain::placeForm() {
    // Where the screen is smaller than the form, the form takes the screen and scrolls.
    QSize size = DesignClientSize;
    // The screen the form is on, or else the primary one. With no screen at all the form keeps its
    // design size and is not moved.
    if (QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen()) {
        // The available area leaves out what the desktop reserves, such as a task bar.
        const QRect avail = s->availableGeometry();
        // Width and height are limited separately: an area of 1280 x 1024 gives 1280 x 989, and
        // one of 1920 x 1040 leaves 1284 x 989.
        size = size.boundedTo(avail.size());
        // In debug mode the form is sized in the same way but stays where it is.
        if (!DebugMode)
            move(avail.topLeft());
    }
    // The resize event that this brings about lets resizeEvent decide on pinning; 1280 pixels of
    // width, for example, pin the actions.
    resize(size);
}

// The line is in no layout, so nothing places it by itself: this has to be called again whenever
// its text or the size of the picture changes.
void TfrmMain::PlaceControllerLostLine() {
    QLabel* l = LabelControllerLost;
    // The picture's width less 8 pixels on each side, at most 560 and at least 120: a picture 832
    // wide gives 560, one 400 wide gives 384. The lower limit also keeps the width positive while
    // the picture has no proper size yet.
    const int width = std::max(120, std::min(PaintBox->width() - 16, 560));
    // The height follows from the width, as the text wraps. This relies on the word wrap set in
    // buildVideoPanel; a label without it gives no height for a width.
    const QRect place(8, 8, width, l->heightForWidth(width));
    // Geometry is set only on a real change, so calling this often costs no needless moves and
    // repaints.
    if (l->geometry() != place)
        l->setGeometry(place);
    l->raise();
}
