// The main form as it is laid out: every control in its group with its caption and hint, the whole
// at 1284 x 989 without anything clipped, every control reachable on a smaller screen, the state
// table and the axis options on the form's own controls.
#include "marking/app/F_Main.h"
#include "marking/app/F_Settings.h"

#include "MainFormFixture.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

class MainFormLayout : public MainFormFixture {
protected:
    // The controls the operator works with: every named control shown on the form, without the
    // inner parts of composite controls.
    QList<QWidget*> shownControls() const {
        QList<QWidget*> list;
        for (QWidget* w : form->PanelForm->findChildren<QWidget*>()) {
            const bool captioned =
                qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w) || qobject_cast<QGroupBox*>(w);
            if ((w->objectName().isEmpty() && !captioned) || w->objectName().startsWith("qt_") ||
                !w->isVisibleTo(form.get()))
                continue;
            if (w == form->EditCaptureFocus) // deliberately off-screen
                continue;
            bool inner = false;
            for (QWidget* p = w->parentWidget(); p && p != form->PanelForm; p = p->parentWidget())
                if (qobject_cast<QAbstractScrollArea*>(p) || qobject_cast<QComboBox*>(p))
                    inner = true;
            if (!inner)
                list << w;
        }
        return list;
    }
    static std::string name(const QWidget* w) {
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
        const QFontMetrics fm = w->fontMetrics();
        auto text = [&](const QString& caption) {
            const QStringList lines = caption.split(QRegularExpression("\\r?\\n"));
            int width = 0;
            for (const QString& line : lines)
                width = std::max(width, fm.horizontalAdvance(line));
            return QSize(width, int(lines.size()) * fm.height());
        };
        if (auto* b = qobject_cast<const QPushButton*>(w))
            return b->text().isEmpty() ? QSize(0, 0) : text(b->text()) + QSize(8, 4);
        if (auto* g = qobject_cast<const QGroupBox*>(w))
            return QSize(text(g->title()).width() + 4, fm.height());
        if (qobject_cast<const QAbstractScrollArea*>(w))
            return QSize(0, 0);
        const QSize least = w->minimumSizeHint();
        return least.isValid() ? least : QSize(0, 0);
    }
};

TEST_F(MainFormLayout, ControlsSitInTheirGroupsWithTheirCaptionsAndHints) {
    TfrmMain& f = *form;
    const struct {
        QWidget* control;
        QWidget* group;
        const char* caption;
        const char* hint;
    } cases[] = {
        {f.BitBtnAddRichEdit, f.GroupBoxObjects, "Add Label", ""},
        {f.BitBtnAddSpace, f.GroupBoxObjects, "Add Space", ""},
        {f.BitBtnAddLogo, f.GroupBoxObjects, "Add Logo", ""},
        {f.BitBtnAddPhoto, f.GroupBoxObjects, "Add Picture", ""},
        {f.ComboBoxTemplates, f.GroupBoxObjects, nullptr, ""},
        {f.TreeViewGlyphs, f.GroupBoxObjects, nullptr, ""},
        {f.BitBtnTaskUp, f.GroupBoxObjects, "Move Object Up", ""},
        {f.BitBtnTaskDown, f.GroupBoxObjects, "Move Object Down", ""},
        {f.BitBtnDelTask, f.GroupBoxObjects, "Delete Object", ""},
        {f.RadioButtonFancy, f.GroupBoxDiamond, "Fancy shape", ""},
        {f.RadioButtonRound, f.GroupBoxDiamond, "Round shape", ""},
        {f.EditGirdle, f.GroupBoxGirdle, nullptr, ""},
        {f.SpinButtonGirdle, f.GroupBoxGirdle, nullptr, ""},
        {f.EditSlant, f.GroupBoxSlant, nullptr, ""},
        {f.SpinButtonSlant, f.GroupBoxSlant, nullptr, ""},
        {f.GroupBoxGirdle, f.GroupBoxDiamond, "Girdle height (mm)", ""},
        {f.GroupBoxSlant, f.GroupBoxDiamond, "Slant Angle (\u00B0)", ""},
        {f.EditDiam, f.GroupBoxDiamond, nullptr, ""},
        {f.BitBtnGoto1, f.GroupBoxPosition, nullptr, "Goto Standby 1"},
        {f.BitBtnGoto2, f.GroupBoxPosition, nullptr, "Goto Standby 2"},
        {f.BitBtnGoto3, f.GroupBoxPosition, nullptr, "Goto Standby 3"},
        {f.PanelJogX, f.GroupBoxPosition, nullptr, "Mousewheel moves X-axis"},
        {f.PanelJogY, f.GroupBoxPosition, nullptr, "Mousewheel moves Y-axis"},
        {f.Label_ActualPosition_X, f.PanelJogX, nullptr, ""},
        {f.Label_ActualPosition_A, f.PanelJogA, nullptr, ""},
        {f.GroupBoxGotoEnds, f.GroupBoxPosition, "Goto engraving ends or center", ""},
        {f.BitBtnFocusLeft, f.GroupBoxGotoEnds, "Left", "Goto Left Focus"},
        {f.BitBtnFocusCenter, f.GroupBoxGotoEnds, "Center", "Goto Center Focus"},
        {f.BitBtnFocusRight, f.GroupBoxGotoEnds, "Right", "Goto Right Focus"},
        {f.GroupBoxCentering, f.GroupBoxPosition, "Centering tool", ""},
        {f.RadioButton_CircleLeft, f.GroupBoxCentering, "Left", ""},
        {f.RadioButton_CircleCenter, f.GroupBoxCentering, "Center", ""},
        {f.Label_CircleBottom, f.GroupBoxCentering, nullptr, ""},
        {f.LabeledEdit_Center_Y, f.GroupBoxCentering, nullptr, ""},
        {f.ButtonSetCenter, f.GroupBoxCentering, "Set", ""},
        {f.BitBtn_CircleGoto, f.GroupBoxCentering, "Goto", ""},
        {f.BitBtn_CircleClear, f.GroupBoxCentering, "Clear", "Reset centering"},
        {f.SpeedButtonAlign, f.GroupBoxActions, "Aling", ""},
        {f.SpeedButtonInspect, f.GroupBoxActions, "Inspect", ""},
        {f.SpeedButtonMark, f.GroupBoxActions, "Engrave (F9)", ""},
        {f.BitBtnReset, f.GroupBoxActions, "Reset and Free\r\nHolder (F10)", ""},
        {f.BitBtn3, f.GroupBoxActions, "Go to Start\r\npos. (F11)", ""},
        {f.BitBtnFocus, f.GroupBoxActions, "Set Focus", ""},
        {f.BitBtnAbort, f.GroupBoxActions, "Abort (Esc)", ""},
        {f.GroupBoxNodeRichText, f.PanelProperties, "Label properties", ""},
        {f.BitBtnRichCharMap, f.GroupBoxNodeRichText, "keymap editing", ""},
        {f.CheckBox_AutoInc, f.GroupBoxNodeRichText, "On Reset", ""},
        {f.BitBtnIncLabel, f.GroupBoxNodeRichText, "ABC++", "Increment label"},
        {f.SpeedButtonRollDown, f.GroupBoxTools, "Video", ""},
        {f.BitBtnLogos, f.GroupBoxTools, "Logo editor", ""},
        {f.BitBtnPhoto, f.GroupBoxTools, "Snapshot", ""},
        {f.BitBtnSettings, f.GroupBoxTools, "Settings", ""},
        {f.BitBtn1, f.GroupBoxTemplates, "Save", ""},
        {f.BitBtn2, f.GroupBoxTemplates, "Load", ""},
        {f.BitBtnCloseTemplate, f.GroupBoxTemplates, "Close", ""},
        {f.BitBtnExit, f.PanelForm, "Exit", ""},
        {f.ImageAppLogo, f.PanelForm, nullptr, ""},
        {f.LabelVersion, f.PanelForm, nullptr, ""},
        {f.PaintBox, f.PanelVideo, nullptr, ""},
        {f.PanelRollDown, f.PanelVideo, nullptr, ""},
        {f.PanelDebug, f.PanelVideo, nullptr, ""},
        {f.CheckBox_Overlay, f.PanelRollDown, "Overlay (F2)", ""},
        {f.CheckBox_HalfVideo, f.PanelRollDown, "Zoom out (F3)", ""},
        {f.CheckBox_Grid, f.PanelRollDown, "Enable (F4)", ""},
        {f.RadioGroupAGC, f.PanelRollDown, "AGC", "Automatic Gain Control"},
        {f.SpinEdit_PulseDuration, f.GroupBoxTimedPulse, nullptr, ""},
        {f.ButtonSinglePulse, f.GroupBoxTimedPulse, "Shoot", ""},
        {f.SpinEdit_PulseTrainCount, f.GroupBoxPulseTrain, nullptr, ""},
        {f.Edit_PulseTrainRate, f.GroupBoxPulseTrain, nullptr, ""},
        {f.ButtonShootPulseTrain, f.GroupBoxPulseTrain, "Shoot", ""},
        {f.ButtonEcamStop, f.PanelDebug, "EcamStop", ""},
    };
    for (const auto& c : cases) {
        ASSERT_NE(c.control, nullptr);
        EXPECT_TRUE(c.group->isAncestorOf(c.control)) << name(c.control) << " in " << name(c.group);
        if (c.caption) {
            QString text;
            if (auto* b = qobject_cast<QAbstractButton*>(c.control))
                text = b->text();
            else if (auto* g = qobject_cast<QGroupBox*>(c.control))
                text = g->title();
            EXPECT_EQ(text, QString::fromUtf8(c.caption)) << name(c.control);
        }
        EXPECT_EQ(c.control->toolTip(), QString::fromUtf8(c.hint)) << name(c.control);
    }
    const struct {
        QGroupBox* group;
        const char* title;
    } groups[] = {{f.GroupBoxObjects, "Objects to Engrave"}, {f.GroupBoxDiamond, "Diamond settings"},
                  {f.GroupBoxPosition, "Position"},          {f.GroupBoxActions, "Actions"},
                  {f.GroupBoxTools, "Tools"},                {f.GroupBoxTemplates, "Templates"}};
    for (const auto& g : groups)
        EXPECT_EQ(g.group->title(), g.title);
    for (QLabel* caption : {f.PanelJogX->findChild<QLabel*>("PanelJogXCaption"),
                            f.PanelJogY->findChild<QLabel*>("PanelJogYCaption")})
        ASSERT_NE(caption, nullptr);
    EXPECT_EQ(f.PanelJogX->findChild<QLabel*>("PanelJogXCaption")->text(), "X=");
    EXPECT_EQ(f.PanelJogY->findChild<QLabel*>("PanelJogYCaption")->text(), "Y=");
    // The left column above the right; Reset and Go to start in one place.
    EXPECT_LT(f.GroupBoxObjects->mapTo(f.PanelForm, QPoint()).x(), f.PanelProperties->mapTo(f.PanelForm, QPoint()).x());
    EXPECT_LT(f.PanelProperties->mapTo(f.PanelForm, QPoint()).y(), f.PanelVideo->mapTo(f.PanelForm, QPoint()).y());
    EXPECT_EQ(f.BitBtnReset->parentWidget(), f.BitBtn3->parentWidget());
}

TEST_F(MainFormLayout, WholeFormFitsItsSizeWithNothingClipped) {
    TfrmMain& f = *form;
    const QSize design = TfrmMain::DesignClientSize;
    EXPECT_EQ(design, QSize(1284, 989));
    const QSize laidOut = f.PanelForm->layout()->minimumSize();
    EXPECT_LE(laidOut.width(), design.width());
    EXPECT_LE(laidOut.height(), design.height());

    f.show();
    f.resize(design);
    QApplication::processEvents();
    EXPECT_EQ(f.ScrollBoxForm->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(f.ScrollBoxForm->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(f.PanelForm->size(), design);
    const QRect client = f.PanelForm->rect();
    // Each property panel in turn, as selecting an object of its kind shows it.
    const QList<QGroupBox*> panels = {f.GroupBoxNodeRichText, f.GroupBoxNodeText, f.GroupBoxNodeSymbols,
                                      f.GroupBoxNodeChar,     f.GroupBoxNodeLogo, f.GroupBoxNodePhoto,
                                      f.GroupBoxNodeSpace};
    for (QGroupBox* shown : panels) {
        for (QGroupBox* p : panels)
            p->setVisible(p == shown);
        QApplication::processEvents();
        for (QWidget* w : shownControls()) {
            const QRect r(w->mapTo(f.PanelForm, QPoint(0, 0)), w->size());
            EXPECT_TRUE(client.contains(r)) << name(w) << " with " << name(shown);
            EXPECT_TRUE(w->parentWidget()->rect().contains(w->geometry())) << name(w) << " with " << name(shown);
            const QSize least = needed(w);
            EXPECT_GE(w->width(), least.width()) << name(w) << " with " << name(shown);
            EXPECT_GE(w->height(), least.height()) << name(w) << " with " << name(shown);
        }
    }
    // No two controls of the left column share pixels.
    const QList<QWidget*> groups = {f.GroupBoxObjects, f.GroupBoxDiamond, f.GroupBoxPosition, f.GroupBoxActions};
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
    for (const QSize screen : {QSize(1024, 768), QSize(800, 600)}) {
        SCOPED_TRACE(screen.width());
        f.resize(screen);
        QApplication::processEvents();
        EXPECT_GT(f.ScrollBoxForm->horizontalScrollBar()->maximum(), 0);
        EXPECT_GT(f.ScrollBoxForm->verticalScrollBar()->maximum(), 0);
        for (QWidget* w : {static_cast<QWidget*>(f.SpeedButtonMark), static_cast<QWidget*>(f.BitBtnAbort),
                           static_cast<QWidget*>(f.BitBtnExit), static_cast<QWidget*>(f.BitBtnReset)}) {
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
            f.ScrollBoxForm->ensureWidgetVisible(w, 0, 0);
            const QRect r(w->mapTo(viewport, QPoint(0, 0)), w->size());
            EXPECT_TRUE(viewport->rect().contains(r)) << name(w);
        }
    }
    f.resize(TfrmMain::DesignClientSize);
    QApplication::processEvents();
    EXPECT_FALSE(f.PanelPinnedActions->isVisible());
    EXPECT_TRUE(f.PanelForm->isAncestorOf(f.GroupBoxActions));
    EXPECT_TRUE(f.PanelForm->isAncestorOf(f.BitBtnExit));
    EXPECT_EQ(f.ScrollBoxForm->verticalScrollBar()->maximum(), 0);
}

TEST_F(MainFormLayout, StateTableDrivesTheFormsControls) {
    TfrmMain& f = *form;
    // Two spaces, the first selected: Up has no previous sibling, Down and Delete have work.
    f.BitBtnAddSpaceClick();
    f.BitBtnAddSpaceClick();
    f.TreeViewGlyphs->setCurrentItem(f.TreeViewGlyphs->topLevelItem(0));
    f.ComboBoxTemplates->addItem("[1] Ring");
    f.RadioButton_CircleLeft->setChecked(true);
    const TAIMState states[] = {aimsHoming, aimsToAlign, aimsAligning, aimsInspecting, aimsMarking};
    for (bool useA : {false, true})
        for (int templateIndex : {0, 1})
            for (TAIMState s : states) {
                Settings::UseAaxis = useA;
                f.ComboBoxTemplates->setCurrentIndex(templateIndex);
                f.SetAIMSState(s);
                const bool marking = s == aimsMarking, homing = s == aimsHoming;
                const struct {
                    std::initializer_list<QWidget*> controls;
                    bool enabled;
                } rows[] = {
                    {{f.BitBtnAddRichEdit, f.BitBtnAddText, f.BitBtnAddSymbol, f.BitBtnAddLogo, f.BitBtnAddPhoto,
                      f.BitBtnAddSpace},
                     !marking},
                    {{f.ComboBoxTemplates, f.SpeedButtonInspect, f.SpeedButtonMark, f.BitBtn1, f.BitBtn2},
                     !marking && !homing},
                    {{f.BitBtnTaskUp}, false},
                    {{f.BitBtnTaskDown, f.BitBtnDelTask}, !marking},
                    {{f.GroupBoxNodeRichText, f.GroupBoxNodeText, f.GroupBoxNodeChar, f.GroupBoxNodeLogo,
                      f.GroupBoxNodePhoto, f.GroupBoxNodeSpace},
                     !marking},
                    {{f.GroupBoxGirdle, f.EditGirdle, f.GroupBoxSlant, f.EditSlant, f.RadioButtonFancy}, !marking},
                    {{f.RadioButtonRound, f.EditDiam}, !marking && useA},
                    {{f.BitBtnGoto1, f.BitBtnGoto2, f.BitBtnGoto3}, s == aimsAligning},
                    {{f.BitBtnFocusLeft, f.BitBtnFocusCenter, f.BitBtnFocusRight}, s == aimsInspecting},
                    {{f.SpeedButtonAlign, f.BitBtnReset, f.BitBtnSettings, f.BitBtnExit, f.BitBtnEditSymbolList,
                      f.BitBtnLogos},
                     !marking},
                    {{f.BitBtnCloseTemplate}, !marking && templateIndex > 0},
                    {{f.BitBtnAbort}, marking},
                    {{f.ButtonSetCenter}, !marking && !homing},
                };
                for (const auto& row : rows)
                    for (QWidget* w : row.controls)
                        EXPECT_EQ(w->isEnabled(), row.enabled)
                            << name(w) << " state " << int(s) << " A " << useA << " template " << templateIndex;
            }
    Settings::UseAaxis = false;
}

TEST_F(MainFormLayout, AxisOptionsColourThePositionPanels) {
    TfrmMain& f = *form;
    const QColor silver(192, 192, 192), lime(0, 255, 0), gray(Qt::gray);
    auto colour = [](QFrame* panel, const char* part) {
        QLabel* l = panel->findChild<QLabel*>(panel->objectName() + part);
        return l ? l->palette().color(QPalette::WindowText) : QColor();
    };
    for (bool on : {true, false}) {
        Settings::UseZaxis = Settings::UseAaxis = on;
        f.CheckAxisActivation();
        for (QFrame* panel : {f.PanelJogZ, f.PanelJogA}) {
            EXPECT_EQ(panel->isEnabled(), on) << name(panel);
            EXPECT_EQ(colour(panel, "Caption"), on ? silver : gray) << name(panel);
            EXPECT_EQ(colour(panel, "Unit"), on ? silver : gray) << name(panel);
            QLabel* value = panel == f.PanelJogZ ? f.Label_ActualPosition_Z : f.Label_ActualPosition_A;
            EXPECT_EQ(value->palette().color(QPalette::WindowText), on ? lime : gray) << name(panel);
            EXPECT_EQ(panel->toolTip().isEmpty(), !on) << name(panel);
        }
        EXPECT_EQ(f.RadioButtonRound->isEnabled(), on);
        EXPECT_EQ(f.EditDiam->isEnabled(), on);
    }
    EXPECT_EQ(f.PanelJogZ->toolTip(), "");
    Settings::UseZaxis = Settings::UseAaxis = true;
    f.CheckAxisActivation();
    EXPECT_EQ(f.PanelJogZ->toolTip(), "Mousewheel moves Z-axis");
    EXPECT_EQ(f.PanelJogA->toolTip(), "Mousewheel moves A-axis");
    Settings::UseAaxis = false;
}

TEST_F(MainFormLayout, WheelOverTheGirdleAndSlantGroupsChangesThem) {
    TfrmMain& f = *form;
    Settings::VideoScale = 100;
    Settings::VideoAspect = 100;
    f.EditGirdle->setText("0.150");
    f.EditSlant->setText("0.0");
    f.WinControlUnderMouse = f.GroupBoxGirdle;
    EXPECT_TRUE(f.FormMouseWheel(1, Qt::NoModifier));
    EXPECT_EQ(f.EditGirdle->text(), "0.170");
    f.WinControlUnderMouse = f.GroupBoxSlant;
    EXPECT_TRUE(f.FormMouseWheel(-1, Qt::NoModifier));
    EXPECT_EQ(f.EditSlant->text(), "-0.075");
    // Elsewhere in the diamond group the wheel does not change the girdle.
    f.WinControlUnderMouse = f.RadioButtonFancy;
    f.FormMouseWheel(1, Qt::NoModifier);
    EXPECT_EQ(f.EditGirdle->text(), "0.170");
}

// The fields take their first values through their own change handlers, so the millimetre
// displays are filled from the first show on.
TEST_F(MainFormLayout, FirstShowFillsTheMillimetreDisplays) {
    const QLocale l;
    EXPECT_EQ(form->EditGlyphLabelHeightmm->text(), l.toString(0.12, 'f', 3));
    EXPECT_EQ(form->EditGlyphLabelOffsetmm->text(), l.toString(0.0, 'f', 3));
    EXPECT_EQ(form->EditGlyphSpaceWidthmm->text(), l.toString(0.075, 'f', 3));
    EXPECT_EQ(form->EditGlyphPhotoHeightmm->text(), l.toString(0.12, 'f', 3));
    // A field that is disabled (the diameter without the A axis) keeps the disabled look.
    ASSERT_FALSE(form->EditDiam->isEnabled());
    EXPECT_EQ(form->EditDiam->palette().color(QPalette::Disabled, QPalette::Text),
              QApplication::palette(form->EditDiam).color(QPalette::Disabled, QPalette::Text));
}

} // namespace
