// The main form as it is laid out: every control in its group with its caption and hint, the whole
// at 1284 x 989 without anything clipped, every control reachable on a smaller screen, the state
// table and the axis options on the form's own controls.
#include "marking/app/F_Main.h"
#include "marking/app/F_Settings.h"
#include "marking/app/GlyphKinds.h"
#include "marking/app/Keys.h"

#include "MainFormFixture.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHash>
#include <QKeySequence>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// These tests build a real main form offscreen and compare its widget tree with expectations
// written out in the tests. The helpers at the top pick the controls worth measuring, give each a
// readable name for failure messages and work out the least size it needs, and the geometry tests
// share them. Positions are mapped into one common ancestor before they are compared, and pending
// events are processed after a resize so that the layouts have settled. The later tests change
// static settings, call the form's own methods and read back enabled states, colours and texts.
// Each test gets a fresh form from the fixture, already in the aligning state.
class MainFormLayout : public MainFormFixture {
protected:
    // The controls the operator works with: every named control shown on the form, without the
    // inner parts of composite controls.
    QList<QWidget*> shownControls() const {
        QList<QWidget*> list;
        for (QWidget* w : form->PanelForm->findChildren<QWidget*>()) {
            // A widget without an object name still counts if it is a label, a button or a group
            // box, since those carry a caption that could be cut off. Other unnamed widgets are
            // passed over.
            const bool captioned =
                qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w) || qobject_cast<QGroupBox*>(w);
            // Qt gives its own inner children names that begin with "qt_". isVisibleTo asks
            // whether the widget would show if the form did, so a control inside a hidden property
            // panel drops out together with its panel.
            if ((w->objectName().isEmpty() && !captioned) || w->objectName().startsWith("qt_") ||
                !w->isVisibleTo(form.get()))
                continue;
            if (w == form->EditCaptureFocus) // deliberately off-screen
                continue;
            bool inner = false;
            // The walk starts at the parent, so a scroll area or combo box is itself listed while
            // whatever lies inside it is not. Such inner parts may rightly extend past the visible
            // area and would fail the geometry checks.
            for (QWidget* p = w->parentWidget(); p && p != form->PanelForm; p = p->parentWidget())
                if (qobject_cast<QAbstractScrollArea*>(p) || qobject_cast<QComboBox*>(p))
                    inner = true;
            if (!inner)
                list << w;
        }
        return list;
    }
    static std::string name(const QWidget* w) {
        // Used in failure messages. A control without a name is shown by its quoted caption, which
        // is how an unnamed label can be found again.
        if (!w->objectName().isEmpty())
            return w->objectName().toStdString();
        if (auto* l = qobject_cast<const QLabel*>(w))
            return "'" + l->text().toStdString() + "'";
        if (auto* b = qobject_cast<const QAbstractButton*>(w))
            return "'" + b->text().toStdString() + "'";
        return "unnamed";
    }
    // The least size at which a control shows its caption whole: a push button its lines of text
    // with a little room, a group box its title; other controls their own least size.
    static QSize needed(const QWidget* w) {
        // The metrics come from the widget's own font, so a control with a larger or bolder font
        // is measured with that font.
        const QFontMetrics fm = w->fontMetrics();
        auto text = [&](const QString& caption) {
            // Captions may break lines with CR LF or with LF alone. "Reset and Free\r\nHolder
            // (F10)" gives two lines, so the width is that of the longer line and the height is
            // twice the font height.
            const QStringList lines = caption.split(QRegularExpression("\\r?\\n"));
            int width = 0;
            for (const QString& line : lines)
                width = std::max(width, fm.horizontalAdvance(line));
            return QSize(width, int(lines.size()) * fm.height());
        };
        // A button without text needs no room for a caption, so it sets no least size here.
        // Otherwise 8 pixels of width and 4 of height are added around the text.
        if (auto* b = qobject_cast<const QPushButton*>(w))
            return b->text().isEmpty() ? QSize(0, 0) : text(b->text()) + QSize(8, 4);
        // Only the title line is measured for a group box. The controls inside are listed and
        // measured on their own.
        if (auto* g = qobject_cast<const QGroupBox*>(w))
            return QSize(text(g->title()).width() + 4, fm.height());
        // The contents of a scroll area can be scrolled, so a small one cuts nothing off for good
        // and no least size is asked.
        if (qobject_cast<const QAbstractScrollArea*>(w))
            return QSize(0, 0);
        // Qt returns an invalid size, with negative sides, for a widget that recommends no
        // minimum. That becomes 0 x 0, which any control satisfies.
        const QSize least = w->minimumSizeHint();
        return least.isValid() ? least : QSize(0, 0);
    }
};

// The test walks a table of groups and gathers the controls it meets in a set, then checks the
// hint of each control in that set. A control added to the form is covered only once it is entered
// in the table or has a row with an add button in GlyphKinds().
TEST_F(MainFormLayout, ControlsSitInTheirGroupsWithTheirCaptionsAndHints) {
    TfrmMain& f = *form;
    auto captionOf = [](QWidget* w) {
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            return b->text();
        if (auto* g = qobject_cast<QGroupBox*>(w))
            return g->title();
        return QString();
    };
    // Where the controls sit: one row per group, with the group's title where it has one.
    const struct {
        QWidget* group;
        const char* title;
        std::initializer_list<QWidget*> controls;
    } groups[] = {
        {f.GroupBoxObjects,
         "Objects to Engrave",
         {f.ComboBoxTemplates, f.TreeViewGlyphs, f.BitBtnTaskUp, f.BitBtnTaskDown, f.BitBtnDelTask}},
        {f.GroupBoxDiamond,
         "Diamond settings",
         {f.RadioButtonFancy, f.RadioButtonRound, f.GroupBoxGirdle, f.GroupBoxSlant, f.EditDiam}},
        {f.GroupBoxGirdle, "Girdle height (mm)", {f.EditGirdle, f.SpinButtonGirdle}},
        {f.GroupBoxSlant, "Slant Angle (\u00B0)", {f.EditSlant, f.SpinButtonSlant}},
        {f.GroupBoxPosition,
         "Position",
         {f.BitBtnGoto1, f.BitBtnGoto2, f.BitBtnGoto3, f.PanelJogX, f.PanelJogY, f.GroupBoxGotoEnds,
          f.GroupBoxCentering}},
        {f.PanelJogX, nullptr, {f.Label_ActualPosition_X}},
        {f.PanelJogA, nullptr, {f.Label_ActualPosition_A}},
        {f.GroupBoxGotoEnds,
         "Goto engraving ends or center",
         {f.BitBtnFocusLeft, f.BitBtnFocusCenter, f.BitBtnFocusRight}},
        {f.GroupBoxCentering,
         "Centering tool",
         {f.RadioButton_CircleLeft, f.RadioButton_CircleCenter, f.Label_CircleBottom, f.LabeledEdit_Center_Y,
          f.ButtonSetCenter, f.BitBtn_CircleGoto, f.BitBtn_CircleClear}},
        {f.GroupBoxActions,
         "Actions",
         {f.SpeedButtonAlign, f.SpeedButtonInspect, f.SpeedButtonMark, f.BitBtnReset, f.BitBtn3,
          f.BitBtnFocus, f.BitBtnAbort}},
        {f.PanelProperties, nullptr, {f.GroupBoxNodeRichText}},
        {f.GroupBoxNodeRichText,
         "Label properties",
         {f.BitBtnRichCharMap, f.CheckBox_AutoInc, f.BitBtnIncLabel}},
        {f.GroupBoxTools, "Tools", {f.SpeedButtonRollDown, f.BitBtnLogos, f.BitBtnPhoto, f.BitBtnSettings}},
        {f.GroupBoxTemplates, "Templates", {f.BitBtn1, f.BitBtn2, f.BitBtn4}},
        {f.PanelForm, nullptr, {f.BitBtnExit, f.ImageAppLogo, f.LabelVersion}},
        {f.PanelVideo, nullptr, {f.PaintBox, f.PanelRollDown, f.PanelDebug}},
        {f.PanelRollDown,
         nullptr,
         {f.CheckBox_Overlay, f.CheckBox_HalfVideo, f.CheckBox_Grid, f.RadioGroupAGC}},
        {f.GroupBoxTimedPulse, nullptr, {f.SpinEdit_PulseDuration, f.ButtonSinglePulse}},
        {f.GroupBoxPulseTrain,
         nullptr,
         {f.SpinEdit_PulseTrainCount, f.Edit_PulseTrainRate, f.ButtonShootPulseTrain}},
        {f.PanelDebug, nullptr, {f.ButtonEcamStop}},
    };
    // Both the table and the add buttons feed this set, and the hint check further down runs over
    // it. A hint entered for a control that is not in the set would never be compared.
    QSet<QWidget*> placed;
    for (const auto& g : groups) {
        // Plain panels have no title, and their rows hold a null pointer that must not reach
        // fromUtf8 as an expected caption.
        if (g.title) {
            EXPECT_EQ(captionOf(g.group), QString::fromUtf8(g.title));
        }
        for (QWidget* c : g.controls) {
            // This must stop the test on a null control, because the next line passes the pointer
            // to name(), which reads through it.
            ASSERT_NE(c, nullptr);
            // isAncestorOf holds at any depth, so a control may sit in a nested panel. The
            // girdle's edit field, for instance, is inside both its own group and the diamond
            // group.
            EXPECT_TRUE(g.group->isAncestorOf(c)) << name(c) << " in " << name(g.group);
            placed << c;
        }
    }

    // An add button per kind of object the operator places: "Add" and the kind's name.
    const QHash<QString, QString> oddAddCaptions = {{"Photo", "Add Picture"}};
    for (const TGlyphKindRow& kind : GlyphKinds()) {
        // Kinds without an add button hold a null member pointer, and applying that to the form
        // would be undefined.
        if (!kind.AddButton)
            continue;
        // AddButton is a pointer to a member of the form class, so the shared table of kinds
        // yields this form's own button.
        QPushButton* button = f.*kind.AddButton;
        ASSERT_NE(button, nullptr) << kind.Name;
        EXPECT_TRUE(f.GroupBoxObjects->isAncestorOf(button)) << kind.Name;
        EXPECT_EQ(button->objectName(), kind.AddButtonName);
        // The caption is "Add " and the kind's name unless the kind is listed as an exception, so
        // "Photo" gives "Add Picture".
        EXPECT_EQ(button->text(), oddAddCaptions.value(kind.Name, QString("Add ") + kind.Name));
        placed << button;
    }
    // A control for a function key names its key at the end of its caption.
    const QHash<TFunctionAction, QWidget*> keyControls = {{TFunctionAction::Abort, f.BitBtnAbort},
                                                          {TFunctionAction::Overlay, f.CheckBox_Overlay},
                                                          {TFunctionAction::HalfVideo, f.CheckBox_HalfVideo},
                                                          {TFunctionAction::Grid, f.CheckBox_Grid},
                                                          {TFunctionAction::Engrave, f.SpeedButtonMark},
                                                          {TFunctionAction::Reset, f.BitBtnReset},
                                                          {TFunctionAction::GoToStart, f.BitBtn3}};
    // An action that has no entry in keyControls gives a null pointer from value() and is skipped.
    for (const TFunctionKey& k : FunctionKeys())
        if (QWidget* c = keyControls.value(k.Action)) {
            // The expected ending is built from the key table, so moving an action to another key
            // without changing its caption fails here. For F10 the caption has to end in " (F10)",
            // with the space.
            EXPECT_TRUE(captionOf(c).endsWith(" (" + QKeySequence(k.Key).toString() + ")")) << name(c);
        }
    // The hints that follow a number, an axis or a caption.
    QHash<QWidget*, QString> hints = {{f.RadioGroupAGC, "Automatic Gain Control"},
                                      {f.BitBtn_CircleClear, "Reset centering"},
                                      {f.BitBtnIncLabel, "Increment label"}};
    for (const auto& [button, n] : {std::pair{f.BitBtnGoto1, 1}, {f.BitBtnGoto2, 2}, {f.BitBtnGoto3, 3}})
        hints.insert(button, QString("Goto Standby %1").arg(n));
    for (const auto& [panel, axis] : {std::pair{f.PanelJogX, "X"}, {f.PanelJogY, "Y"}})
        hints.insert(panel, QString("Mousewheel moves %1-axis").arg(axis));
    // These hints are built from the button's current caption, so caption and hint have to be
    // changed together.
    for (QPushButton* b : {f.BitBtnFocusLeft, f.BitBtnFocusCenter, f.BitBtnFocusRight})
        hints.insert(b, "Goto " + b->text() + " Focus");
    // For a control without an entry, value() gives an empty string. The check therefore also
    // fails when a control has a hint that is not listed above.
    for (QWidget* c : placed)
        EXPECT_EQ(c->toolTip(), hints.value(c)) << name(c);
    // The odd spellings and line breaks, kept as operators and stored files know them.
    const std::pair<QWidget*, const char*> odd[] = {
        {f.SpeedButtonAlign, "Aling"},
        {f.BitBtnReset, "Reset and Free\r\nHolder (F10)"},
        {f.BitBtn3, "Go to Start\r\npos. (F11)"},
        {f.BitBtnIncLabel, "ABC++"},
        {f.BitBtnRichCharMap, "keymap editing"},
        {f.CheckBox_AutoInc, "On Reset"},
        {f.CheckBox_HalfVideo, "Zoom out (F3)"},
        {f.CheckBox_Grid, "Enable (F4)"},
        {f.ButtonEcamStop, "EcamStop"},
    };
    for (const auto& [control, text] : odd)
        EXPECT_EQ(captionOf(control), QString::fromUtf8(text)) << name(control);
    // Both captions are looked up by object name, and the lines below read through the results, so
    // a renamed or missing label ends the test here.
    for (QLabel* caption : {f.PanelJogX->findChild<QLabel*>("PanelJogXCaption"),
                            f.PanelJogY->findChild<QLabel*>("PanelJogYCaption")})
        ASSERT_NE(caption, nullptr);
    EXPECT_EQ(f.PanelJogX->findChild<QLabel*>("PanelJogXCaption")->text(), "X=");
    EXPECT_EQ(f.PanelJogY->findChild<QLabel*>("PanelJogYCaption")->text(), "Y=");
    // The left column above the right; Reset and Go to start in one place.
    EXPECT_LT(f.GroupBoxObjects->mapTo(f.PanelForm, QPoint()).x(),
              f.PanelProperties->mapTo(f.PanelForm, QPoint()).x());
    EXPECT_LT(f.PanelProperties->mapTo(f.PanelForm, QPoint()).y(),
              f.PanelVideo->mapTo(f.PanelForm, QPoint()).y());
    // Sharing one parent means that the two buttons move together when the form rearranges its
    // controls.
    EXPECT_EQ(f.BitBtnReset->parentWidget(), f.BitBtn3->parentWidget());
}

TEST_F(MainFormLayout, WholeFormFitsItsSizeWithNothingClipped) {
    TfrmMain& f = *form;
    const QSize design = TfrmMain::DesignClientSize;
    EXPECT_EQ(design, QSize(1284, 989));
    // The layout's own minimum is checked before the form is shown. If it were larger than the
    // design size, the form could not fit without scrolling, whatever the window did.
    const QSize laidOut = f.PanelForm->layout()->minimumSize();
    EXPECT_LE(laidOut.width(), design.width());
    EXPECT_LE(laidOut.height(), design.height());

    f.show();
    f.resize(design);
    // Resizing only queues some of the layout work. Without this the scroll ranges and sizes below
    // could still be the old ones.
    QApplication::processEvents();
    // A maximum of 0 means there is nowhere to scroll to, so the whole panel is in view at the
    // design size.
    EXPECT_EQ(f.ScrollBoxForm->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(f.ScrollBoxForm->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(f.PanelForm->size(), design);
    const QRect client = f.PanelForm->rect();
    // Each property panel in turn, as selecting an object of its kind shows it.
    const QList<QGroupBox*> panels = {f.GroupBoxNodeRichText, f.GroupBoxNodeText, f.GroupBoxNodeSymbols,
                                      f.GroupBoxNodeChar,     f.GroupBoxNodeLogo, f.GroupBoxNodePhoto,
                                      f.GroupBoxNodeSpace};
    for (QGroupBox* shown : panels) {
        // Just one property panel is visible at a time. The panels differ in what they hold, so
        // the layout is measured again for each of the seven.
        for (QGroupBox* p : panels)
            p->setVisible(p == shown);
        QApplication::processEvents();
        // The list is made anew for each panel, since shownControls leaves out the contents of the
        // panels that are hidden at that moment.
        for (QWidget* w : shownControls()) {
            const QRect r(w->mapTo(f.PanelForm, QPoint(0, 0)), w->size());
            EXPECT_TRUE(client.contains(r)) << name(w) << " with " << name(shown);
            // Qt clips a child at its parent's edge. A control can lie well inside the form and
            // still be cut off by its group, which the check against the form alone would miss.
            EXPECT_TRUE(w->parentWidget()->rect().contains(w->geometry()))
                << name(w) << " with " << name(shown);
            const QSize least = needed(w);
            EXPECT_GE(w->width(), least.width()) << name(w) << " with " << name(shown);
            EXPECT_GE(w->height(), least.height()) << name(w) << " with " << name(shown);
        }
    }
    // No two controls of the left column share pixels.
    const QList<QWidget*> groups = {f.GroupBoxObjects, f.GroupBoxDiamond, f.GroupBoxPosition,
                                    f.GroupBoxActions};
    for (int i = 0; i + 1 < groups.size(); ++i)
        EXPECT_LE(groups[i]->geometry().bottom(), groups[i + 1]->geometry().top()) << name(groups[i]);
    // The picture keeps the video's width.
    EXPECT_GE(f.PaintBox->width() + f.PanelRollDown->width(), 1000);
}

// A smaller screen scrolls the form; Engrave, Abort and Exit stay in view below it without
// scrolling, and go back to their places when the window is large enough again.
TEST_F(MainFormLayout, SmallerScreenScrollsToEveryControlAndKeepsTheActionsInView) {
    TfrmMain& f = *form;
    f.show();
    // Both sizes are below 1284 x 989 in width and in height, so both scroll bars must have a
    // range.
    for (const QSize screen : {QSize(1024, 768), QSize(800, 600)}) {
        SCOPED_TRACE(screen.width());
        f.resize(screen);
        QApplication::processEvents();
        EXPECT_GT(f.ScrollBoxForm->horizontalScrollBar()->maximum(), 0);
        EXPECT_GT(f.ScrollBoxForm->verticalScrollBar()->maximum(), 0);
        // The casts give the list a single element type, because the buttons are of different
        // classes and the type of the list could not be deduced otherwise.
        for (QWidget* w : {static_cast<QWidget*>(f.SpeedButtonMark), static_cast<QWidget*>(f.BitBtnAbort),
                           static_cast<QWidget*>(f.BitBtnExit), static_cast<QWidget*>(f.BitBtnReset)}) {
            // On a small window these buttons must hang outside the scroll box, otherwise they
            // would scroll away with the rest. Their places are therefore mapped to the form
            // itself.
            EXPECT_FALSE(f.ScrollBoxForm->isAncestorOf(w)) << name(w);
            const QRect r(w->mapTo(&f, QPoint(0, 0)), w->size());
            EXPECT_TRUE(f.rect().contains(r)) << name(w);
            EXPECT_TRUE(w->isVisible()) << name(w);
            const QSize least = needed(w);
            EXPECT_GE(w->width(), least.width()) << name(w);
        }
        QWidget* viewport = f.ScrollBoxForm->viewport();
        for (QWidget* w :
             {static_cast<QWidget*>(f.ButtonShootPulseTrain), static_cast<QWidget*>(f.BitBtn_CircleClear),
              static_cast<QWidget*>(f.BitBtnAddRichEdit), static_cast<QWidget*>(f.BitBtnSettings)}) {
            // The margins of 0 ask for just enough scrolling to show the control. These controls
            // stay inside the scroll box, which mapping them to its viewport depends on.
            f.ScrollBoxForm->ensureWidgetVisible(w, 0, 0);
            const QRect r(w->mapTo(viewport, QPoint(0, 0)), w->size());
            EXPECT_TRUE(viewport->rect().contains(r)) << name(w);
        }
    }
    // Growing back to the design size must undo the rearrangement: the pinned panel hides and the
    // buttons have the scrolled panel as an ancestor again.
    f.resize(TfrmMain::DesignClientSize);
    QApplication::processEvents();
    EXPECT_FALSE(f.PanelPinnedActions->isVisible());
    EXPECT_TRUE(f.PanelForm->isAncestorOf(f.GroupBoxActions));
    EXPECT_TRUE(f.PanelForm->isAncestorOf(f.BitBtnExit));
    EXPECT_EQ(f.ScrollBoxForm->verticalScrollBar()->maximum(), 0);
}

// The controller-lost line, whatever it says, is read whole inside the window on a 1024 x 768 and
// on a 1600 x 1200 screen, and its coming and going moves no control.
TEST_F(MainFormLayout, ControllerLostLineFitsAndMovesNoControl) {
    TfrmMain& f = *form;
    f.show();
    // Three causes and six things under way give 18 texts, and each is tried at both window sizes.
    QStringList texts;
    for (const char* cause :
         {"the motion controller closed the connection", "the motion controller stopped answering",
          "the motion controller does not answer"})
        for (TLaser::TUnderWay during :
             {TLaser::TUnderWay::Nothing, TLaser::TUnderWay::Pass, TLaser::TUnderWay::Homing,
              TLaser::TUnderWay::Move, TLaser::TUnderWay::EnableOff, TLaser::TUnderWay::Return})
            texts << ControllerLostText(cause, during);
    for (const QSize screen : {QSize(1024, 768), QSize(1600, 1200)}) {
        SCOPED_TRACE(screen.width());
        // The window never grows past the design size: 1024 x 768 stays as it is, while 1600 x
        // 1200 is cut to 1284 x 989.
        f.resize(TfrmMain::DesignClientSize.boundedTo(screen));
        QApplication::processEvents();
        // Takes a snapshot of where each visible widget lies in window coordinates, leaving out
        // the line itself, since its own coming and going is expected.
        auto places = [&] {
            QMap<QWidget*, QRect> at;
            for (QWidget* w : f.findChildren<QWidget*>())
                if (w->isVisibleTo(&f) && w != f.LabelControllerLost)
                    at[w] = QRect(w->mapTo(&f, QPoint(0, 0)), w->size());
            return at;
        };
        // The reference snapshot is taken with the line empty and hidden, once per window size,
        // because a resize moves controls by itself.
        f.LabelControllerLost->clear();
        f.LabelControllerLost->hide();
        QApplication::processEvents();
        const QMap<QWidget*, QRect> without = places();
        for (const QString& text : texts) {
            SCOPED_TRACE(text.toStdString());
            f.LabelControllerLost->setText(text);
            // The line is placed after its text is set and before it is shown, as the room it
            // needs depends on how that text wraps.
            f.PlaceControllerLostLine();
            f.LabelControllerLost->show();
            QApplication::processEvents();
            QLabel* l = f.LabelControllerLost;
            // Whole, in the part of the form the window shows, and no click stops on it.
            QWidget* viewport = f.ScrollBoxForm->viewport();
            // The viewport is mapped into window coordinates, so a line that reached below the
            // scrolled part, for example over the pinned buttons, would fail.
            const QRect shown(viewport->mapTo(&f, QPoint(0, 0)), viewport->size());
            const QRect r(l->mapTo(&f, QPoint(0, 0)), l->size());
            EXPECT_TRUE(shown.contains(r)) << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
            // heightForWidth gives the height the wrapped text needs at the present width. If that
            // were more than the label's height, the last lines would be cut off.
            EXPECT_LE(l->heightForWidth(l->width()), l->height());
            // With this attribute a click on the line goes to the control beneath it, so the line
            // cannot block a button it covers.
            EXPECT_TRUE(l->testAttribute(Qt::WA_TransparentForMouseEvents));
            const QMap<QWidget*, QRect> with = places();
            // Equal counts show that no widget has appeared, and the loop then finds any that
            // moved or vanished, because a missing key yields an empty rectangle.
            EXPECT_EQ(with.size(), without.size());
            for (auto it = without.begin(); it != without.end(); ++it) {
                EXPECT_EQ(with.value(it.key()), it.value()) << name(it.key());
            }
        }
    }
}

// The test goes through 20 cases: A axis off and on, two template positions and five states. The
// table gives the enabled state expected in each case, so a new rule is added as a row and not as
// another loop.
TEST_F(MainFormLayout, StateTableDrivesTheFormsControls) {
    TfrmMain& f = *form;
    // Two spaces, the first selected: Up has no previous sibling, Down and Delete have work.
    f.BitBtnAddSpaceClick();
    f.BitBtnAddSpaceClick();
    f.TreeViewGlyphs->setCurrentItem(f.TreeViewGlyphs->topLevelItem(0));
    // Gives the loop a template to select at position 1, since BitBtn4 is expected to be enabled
    // only above position 0.
    f.ComboBoxTemplates->addItem("[1] Ring");
    f.RadioButton_CircleLeft->setChecked(true);
    const TAIMState states[] = {aimsHoming, aimsToAlign, aimsAligning, aimsInspecting, aimsMarking};
    for (bool useA : {false, true})
        for (int templateIndex : {0, 1})
            for (TAIMState s : states) {
                // The option and the template are set before the state, so that SetAIMSState works
                // from the values of this case.
                Settings::UseAaxis = useA;
                f.ComboBoxTemplates->setCurrentIndex(templateIndex);
                f.SetAIMSState(s);
                const bool marking = s == aimsMarking, homing = s == aimsHoming;
                // Controls that share a rule share a row. While marking, BitBtnAbort is the only
                // control in the table expected to be enabled. With the A axis on and template 1
                // in the aligning state, the diameter field, BitBtn4 and the three standby buttons
                // are enabled but the focus buttons are not.
                const struct {
                    std::initializer_list<QWidget*> controls;
                    bool enabled;
                } rows[] = {
                    {{f.BitBtnAddRichEdit, f.BitBtnAddText, f.BitBtnAddSymbol, f.BitBtnAddLogo,
                      f.BitBtnAddPhoto, f.BitBtnAddSpace},
                     !marking},
                    {{f.ComboBoxTemplates, f.SpeedButtonInspect, f.SpeedButtonMark, f.BitBtn1, f.BitBtn2},
                     !marking && !homing},
                    {{f.BitBtnTaskUp}, false},
                    {{f.BitBtnTaskDown, f.BitBtnDelTask}, !marking},
                    {{f.GroupBoxNodeRichText, f.GroupBoxNodeText, f.GroupBoxNodeChar, f.GroupBoxNodeLogo,
                      f.GroupBoxNodePhoto, f.GroupBoxNodeSpace},
                     !marking},
                    {{f.GroupBoxGirdle, f.EditGirdle, f.GroupBoxSlant, f.EditSlant, f.RadioButtonFancy},
                     !marking},
                    {{f.RadioButtonRound, f.EditDiam}, !marking && useA},
                    {{f.BitBtnGoto1, f.BitBtnGoto2, f.BitBtnGoto3}, s == aimsAligning},
                    {{f.BitBtnFocusLeft, f.BitBtnFocusCenter, f.BitBtnFocusRight}, s == aimsInspecting},
                    {{f.SpeedButtonAlign, f.BitBtnReset, f.BitBtnSettings, f.BitBtnExit,
                      f.BitBtnEditSymbolList, f.BitBtnLogos},
                     !marking},
                    {{f.BitBtn4}, !marking && templateIndex > 0},
                    {{f.BitBtnAbort}, marking},
                    {{f.ButtonSetCenter}, !marking && !homing},
                };
                // isEnabled is also false when an ancestor is disabled, so a field passes whether
                // it or its group was switched off.
                for (const auto& row : rows)
                    for (QWidget* w : row.controls)
                        EXPECT_EQ(w->isEnabled(), row.enabled) << name(w) << " state " << int(s) << " A "
                                                               << useA << " template " << templateIndex;
            }
    // The setting is static and outlives the form, so it is put back for whatever runs next.
    Settings::UseAaxis = false;
}

TEST_F(MainFormLayout, AxisOptionsColourThePositionPanels) {
    TfrmMain& f = *form;
    // Qt::gray is (160, 160, 164), darker than the silver here, so the enabled and disabled
    // colours cannot be confused.
    const QColor silver(192, 192, 192), lime(0, 255, 0), gray(Qt::gray);
    // The label is found by the panel's object name plus a suffix, such as "PanelJogZCaption". A
    // missing label gives an invalid colour, which equals none of the expected ones, so the check
    // fails without a crash.
    auto colour = [](QFrame* panel, const char* part) {
        QLabel* l = panel->findChild<QLabel*>(panel->objectName() + part);
        return l ? l->palette().color(QPalette::WindowText) : QColor();
    };
    for (bool on : {true, false}) {
        Settings::UseZaxis = Settings::UseAaxis = on;
        // The form is asked to take up the changed options. The on case runs first, so the off
        // case also shows that colours and hints already set are taken back.
        f.CheckAxisActivation();
        for (QFrame* panel : {f.PanelJogZ, f.PanelJogA}) {
            EXPECT_EQ(panel->isEnabled(), on) << name(panel);
            EXPECT_EQ(colour(panel, "Caption"), on ? silver : gray) << name(panel);
            EXPECT_EQ(colour(panel, "Unit"), on ? silver : gray) << name(panel);
            // The position readout is lime when its axis is in use, whereas the caption and unit
            // around it are silver.
            QLabel* value = panel == f.PanelJogZ ? f.Label_ActualPosition_Z : f.Label_ActualPosition_A;
            EXPECT_EQ(value->palette().color(QPalette::WindowText), on ? lime : gray) << name(panel);
            EXPECT_EQ(panel->toolTip().isEmpty(), !on) << name(panel);
        }
        EXPECT_EQ(f.RadioButtonRound->isEnabled(), on);
        EXPECT_EQ(f.EditDiam->isEnabled(), on);
    }
    EXPECT_EQ(f.PanelJogZ->toolTip(), "");
    // The loop ends with the axes off and the hints empty, so switching them on again shows that
    // the hint texts come back in full.
    Settings::UseZaxis = Settings::UseAaxis = true;
    f.CheckAxisActivation();
    EXPECT_EQ(f.PanelJogZ->toolTip(), "Mousewheel moves Z-axis");
    EXPECT_EQ(f.PanelJogA->toolTip(), "Mousewheel moves A-axis");
    Settings::UseAaxis = false;
}

TEST_F(MainFormLayout, WheelOverTheGirdleAndSlantGroupsChangesThem) {
    TfrmMain& f = *form;
    // Scale and aspect are fixed here so that the expected steps do not depend on the defaults.
    Settings::VideoScale = 100;
    Settings::VideoAspect = 100;
    f.EditGirdle->setText("0.150");
    f.EditSlant->setText("0.0");
    // The control under the pointer is set by hand, so no real mouse movement is needed to choose
    // what the wheel acts on.
    f.WinControlUnderMouse = f.GroupBoxGirdle;
    EXPECT_TRUE(f.FormMouseWheel(1, Qt::NoModifier));
    // One notch up adds 0.020, from 0.150 to 0.170, and the three decimals are kept.
    EXPECT_EQ(f.EditGirdle->text(), "0.170");
    f.WinControlUnderMouse = f.GroupBoxSlant;
    EXPECT_TRUE(f.FormMouseWheel(-1, Qt::NoModifier));
    // One notch down takes 0.075 off, from 0.0 to -0.075, so the slant may go below zero.
    EXPECT_EQ(f.EditSlant->text(), "-0.075");
    // Elsewhere in the diamond group the wheel does not change the girdle.
    f.WinControlUnderMouse = f.RadioButtonFancy;
    // The return value is left open here, since what matters is that the girdle keeps the 0.170
    // from the first notch.
    f.FormMouseWheel(1, Qt::NoModifier);
    EXPECT_EQ(f.EditGirdle->text(), "0.170");
}

// The fields take their first values through their own change handlers, so the millimetre
// displays are filled from the first show on.
TEST_F(MainFormLayout, FirstShowFillsTheMillimetreDisplays) {
    // The expected texts are formatted with the default locale, so the test also holds where the
    // decimal sign is a comma. With three decimals 0.12 becomes "0.120".
    const QLocale l;
    EXPECT_EQ(form->EditGlyphLabelHeightmm->text(), l.toString(0.12, 'f', 3));
    EXPECT_EQ(form->EditGlyphLabelOffsetmm->text(), l.toString(0.0, 'f', 3));
    EXPECT_EQ(form->EditGlyphSpaceWidthmm->text(), l.toString(0.075, 'f', 3));
    EXPECT_EQ(form->EditGlyphPhotoHeightmm->text(), l.toString(0.12, 'f', 3));
    // A field that is disabled (the diameter without the A axis) keeps the disabled look.
    ASSERT_FALSE(form->EditDiam->isEnabled());
    // In Qt, setting a palette colour without naming a group changes the disabled group too.
    // Comparing with the application's palette shows that no such colour was left on the field.
    EXPECT_EQ(form->EditDiam->palette().color(QPalette::Disabled, QPalette::Text),
              QApplication::palette(form->EditDiam).color(QPalette::Disabled, QPalette::Text));
}

} // namespace
