// The main form's keys, jog and wheel: the modifier combinations, the function keys, keys pressed
// in the program's other windows, the wheel over the panels and the standby go-to buttons. The
// decisions live in Keys.
#include "F_Main.h"
#include "F_Settings.h"
#include "TemplateList.h"
#include "marking/engine/Laser.h"
#include "marking/engine/LedsRGB.h"
#include "marking/engine/Logging.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>

// ---------------------------------------------------------------- keys, jog and wheel

bool TfrmMain::FormKeyDown(int Key, Qt::KeyboardModifiers Modifiers, bool Keypad) {
    TKeyboard kb;
    kb.Ctrl = Modifiers & Qt::ControlModifier;
    kb.Alt = Modifiers & Qt::AltModifier;
    kb.Shift = Modifiers & Qt::ShiftModifier;
    kb.Keypad = Keypad;
    kb.Held = HeldKeys;
    auto refill = [this](int index) {
        FillTemplatesCombo();
        ComboBoxTemplates->setCurrentIndex(index);
    };
    TKeyAction action = ModifierAction(kb, Key);
    const bool combination = action != TKeyAction::None;
    // While a road runs the job stays as it is: no template is loaded or bound, the girdle and
    // the slant keep their values (the light may still be turned).
    if (RoadRunning() && action != TKeyAction::LedsRotateMinus && action != TKeyAction::LedsRotatePlus)
        action = TKeyAction::None;
    switch (action) {
    case TKeyAction::SlantUp:
        SpinButtonSlantUpClick();
        break;
    case TKeyAction::SlantDown:
        SpinButtonSlantDownClick();
        break;
    case TKeyAction::BindPermanent:
        if (Templates) {
            const int index = ComboBoxTemplates->currentIndex();
            Templates->SetItemRegBind(index, KeyCodeText(Key));
            refill(index);
        }
        break;
    case TKeyAction::LedsRotateMinus:
        if (LightLED)
            LightLED->DirectRotateMoins();
        break;
    case TKeyAction::LedsRotatePlus:
        if (LightLED)
            LightLED->DirectRotatePlus();
        break;
    case TKeyAction::GirdleUp:
        SpinButtonSizeUpClick(SpinButtonGirdle);
        break;
    case TKeyAction::GirdleDown:
        SpinButtonSizeDownClick(SpinButtonGirdle);
        break;
    case TKeyAction::BindTemporary:
        if (Templates) {
            const int index = ComboBoxTemplates->currentIndex();
            Templates->SetItemTempBind(index, KeyCodeText(Key));
            refill(index);
        }
        break;
    case TKeyAction::LoadBound:
        if (Templates) {
            const int index = Templates->GetItemTempBind(KeyCodeText(Key));
            if (index >= 0)
                ComboBoxTemplates->setCurrentIndex(index);
            ComboBoxTemplatesChange();
        }
        break;
    case TKeyAction::None:
        break;
    }

    // The jog keys move the machine only while no road runs (a pass, Align's wait, a move of F11 or
    // a test shot); a jog key pressed then still belongs to the machine, not to a control.
    const bool road = RoadRunning();
    bool jogged = road && PressedKeyJogs(kb, Key);
    for (const TJogStep& s : KeyJogSteps(kb, Key, AIMState)) {
        if (!Laser || road)
            break;
        jogged = PressedKeyJogs(kb, Key);
        if (s.Axis == jaX)
            Laser->IncrementX(s.MM);
        else if (s.Axis == jaY)
            Laser->IncrementY(s.MM);
        else if (s.Axis == jaZ)
            Laser->IncrementZ(s.MM);
    }

    if (const TFunctionKey* f = FunctionKeyOf(Key))
        RunFunctionKey(*f);
    return jogged || combination;
}

bool TfrmMain::RunRoad(const std::function<void()>& Road, bool NeedsController) {
    // Once the form is to close, no road starts any more: the one that ran was stopped for it.
    if (RoadRunning() || m_closeAfterRoad)
        return false;
    bool ran = false;
    {
        struct Under {
            int& roads;
            ~Under() { --roads; }
        } under{++m_roads};
        // Nothing starts against a controller that is gone.
        if (!NeedsController || ControllerReady()) {
            Road();
            ran = true;
        }
    }
    // The form was closed while the road ran: the road was stopped then, and the form closes now
    // that it has ended (from the event loop, once the road's caller has returned).
    if (m_closeAfterRoad)
        QMetaObject::invokeMethod(
            this, [this] { CloseAfterRoad(); }, Qt::QueuedConnection);
    return ran;
}

void TfrmMain::RunFunctionKey(const TFunctionKey& Key) {
    // A road key acts inside the one road guard: pressed while a road runs (its waits take the
    // keys), it does nothing.
    if (StartsRoad(Key.Action))
        RunRoad([this, action = Key.Action] { FunctionKeyAction(action); });
    else
        FunctionKeyAction(Key.Action);
}

void TfrmMain::FunctionKeyAction(TFunctionAction Action) {
    switch (Action) {
    case TFunctionAction::Abort:
        FormKeyPress(Qt::Key_Escape);
        break;
    case TFunctionAction::Overlay:
        OverlayHidden = !OverlayHidden;
        CheckBox_Overlay->setChecked(!OverlayHidden);
        break;
    case TFunctionAction::HalfVideo:
        SetVideoHalfSize(!HalfVideo);
        break;
    case TFunctionAction::Grid:
        CheckBox_Grid->setChecked(!GridShown);
        break;
    case TFunctionAction::Engrave:
        LogDebug("F9 clicked start");
        if (SpeedButtonMark->isEnabled() && SpeedButtonMark->isVisibleTo(this)) {
            LogDebug("F9 clicked speed button aim click start");
            SpeedButtonMark->setChecked(true);
            SpeedButtonAIMClick(SpeedButtonMark);
            LogDebug("F9 clicked speed button aim click end");
        }
        LogDebug("F9 clicked end");
        break;
    case TFunctionAction::Reset:
        if (BitBtnReset->isEnabled()) {
            LogDebug("F10 clicked start");
            BitBtnResetClick();
            LogDebug("F10 clicked end");
        }
        break;
    case TFunctionAction::GoToStart:
        LogDebug("F11 clicked start");
        if (ResetAndFreeEnable() == 1)
            BitBtnGoToStartClick();
        LogDebug("F11 clicked end");
        break;
    case TFunctionAction::ReAlign:
        if (BitBtnReset->isEnabled()) {
            LogDebug("F12 clicked start");
            ReAlign();
            LogDebug("F12 clicked end");
        }
        break;
    }
}

void TfrmMain::FormKeyPress(int Key) {
    if (Key == Qt::Key_Escape && BitBtnAbort->isEnabled())
        BitBtnAbortClick();
}

bool TfrmMain::FormMouseWheel(int Direction, Qt::KeyboardModifiers Modifiers) {
    auto within = [this](std::initializer_list<QWidget*> ws) {
        for (QWidget* w : ws)
            if (WinControlUnderMouse && (WinControlUnderMouse == w || w->isAncestorOf(WinControlUnderMouse)))
                return true;
        return false;
    };
    // While a road runs the girdle and the slant keep their values, as with the keys.
    if (within({SpinButtonGirdle, EditGirdle, GroupBoxGirdle})) {
        if (!RoadRunning())
            Direction > 0 ? SpinButtonSizeUpClick(SpinButtonGirdle)
                          : SpinButtonSizeDownClick(SpinButtonGirdle);
        return true;
    }
    if (within({SpinButtonSlant, EditSlant, GroupBoxSlant})) {
        if (!RoadRunning())
            Direction > 0 ? SpinButtonSlantUpClick() : SpinButtonSlantDownClick();
        return true;
    }
    const int m = WheelMagnitude(Modifiers & Qt::ShiftModifier, Modifiers & Qt::ControlModifier);
    const TJogAxis axis = within({PanelJogX})   ? jaX
                          : within({PanelJogY}) ? jaY
                          : within({PanelJogZ}) ? jaZ
                                                : jaNone;
    // While a road runs the wheel over a position panel is the panel's and moves nothing: not
    // even the query of the distance still to go goes to the controller inside the road.
    if (axis != jaNone && RoadRunning())
        return true;
    double dx = 0, dy = 0, dz = 0;
    if (Laser && axis != jaNone)
        Laser->DistanceToTarget(dx, dy, dz);
    const TWheelJog j = WheelJog(axis, Direction * m, SpeedButtonMark->isChecked(),
                                 axis == jaX   ? dx
                                 : axis == jaY ? dy
                                               : dz);
    if (j.Move && Laser) {
        if (j.Axis == jaX)
            Laser->IncrementX(j.MM);
        else if (j.Axis == jaY)
            Laser->IncrementY(j.MM);
        else
            Laser->IncrementZ(j.MM);
    }
    if (j.Handled)
        return true;
    if ((Modifiers & Qt::ControlModifier) && within({PanelVideo})) {
        SetVideoHalfSize(Direction > 0);
        return true;
    }
    return false;
}

void TfrmMain::BitBtnGotoClick(int N) {
    if (!Laser)
        return;
    const double pos[3][4] = {{Settings::Goto1_X, Settings::Goto1_Y, Settings::Goto1_Z, Settings::Goto1_A},
                              {Settings::Goto2_X, Settings::Goto2_Y, Settings::Goto2_Z, Settings::Goto2_A},
                              {Settings::Goto3_X, Settings::Goto3_Y, Settings::Goto3_Z, Settings::Goto3_A}};
    const double* p = pos[std::clamp(N, 1, 3) - 1];
    Laser->Stop();
    Laser->WaitOnMotionComplete();
    Laser->MoveTo(p[0], p[1], p[2], p[3]);
}

void TfrmMain::CheckAxisActivation() {
    RadioButtonRound->setEnabled(Settings::UseAaxis);
    EditDiam->setEnabled(Settings::UseAaxis);
    // Caption and unit silver, value lime while the axis is in use; all gray and no hints otherwise.
    auto panel = [](QFrame* f, bool on, const QString& hint) {
        f->setEnabled(on);
        f->setToolTip(on ? hint : QString());
        for (QLabel* l : f->findChildren<QLabel*>()) {
            const bool value = l->objectName().startsWith("Label_ActualPosition_");
            const QColor colour = !on ? QColor(Qt::gray) : value ? QColor(0, 255, 0) : QColor(192, 192, 192);
            QPalette p = l->palette();
            for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
                p.setColor(g, QPalette::WindowText, colour);
            l->setPalette(p);
        }
    };
    panel(PanelJogX, true, "Mousewheel moves X-axis");
    panel(PanelJogY, true, "Mousewheel moves Y-axis");
    panel(PanelJogA, Settings::UseAaxis, "Mousewheel moves A-axis");
    panel(PanelJogZ, Settings::UseZaxis, "Mousewheel moves Z-axis");
}

bool TfrmMain::FormKeyEvent(QKeyEvent* k) {
    // A popup (an open list) or a modal box in front keeps its keys.
    if (!isEnabled() || QApplication::activePopupWidget() || QApplication::activeModalWidget())
        return false;
    const int key = k->key();
    if (k->type() == QEvent::KeyRelease) {
        if (!k->isAutoRepeat())
            HeldKeys.remove(key);
        return false;
    }
    HeldKeys.insert(key);
    const TFunctionKey* function = FunctionKeyOf(key);
    // Esc is a key press of its own: no modifier combination, no jog.
    if (function && function->Action == TFunctionAction::Abort) {
        FormKeyPress(key);
        return true;
    }
    const bool taken = FormKeyDown(key, k->modifiers(), k->modifiers() & Qt::KeypadModifier);
    // A key that moved the machine, or a combination of the program's own (Alt+1 loads a
    // template), does nothing more: the control with the focus (a spin box, a list, the label
    // editor, the report number) does not take it as well.
    if (taken)
        return true;
    // Arrow and page keys never change the template box: a template chosen there replaces the job.
    if (focusWidget() == ComboBoxTemplates && IsJogKey(key))
        return true;
    if (function && function->Consumed)
        return true;
    if (focusWidget() == RichEditGlyphLabel && (key == Qt::Key_Return || key == Qt::Key_Enter))
        return true;
    return false;
}

bool TfrmMain::WorkflowKeyFromOtherWindow(QKeyEvent* k) {
    // The workflow keys are the form's wherever the keyboard is: a notice that came up during a
    // pass, the clipboard or the laser console must not swallow the Esc that stops the laser. A
    // modal box or an open list keeps its keys, as on the form; Esc that stops nothing is left to
    // the window (it closes a notice).
    if (!isEnabled() || QApplication::activePopupWidget() || QApplication::activeModalWidget())
        return false;
    const TFunctionKey* function = FunctionKeyOf(k->key());
    if (!function)
        return false;
    switch (function->OtherWindows) {
    case TOtherWindows::Left:
        return false;
    case TOtherWindows::TakenToAbort:
        if (!BitBtnAbort->isEnabled())
            return false;
        FormKeyPress(k->key());
        return true;
    case TOtherWindows::Taken:
        FormKeyDown(k->key(), k->modifiers(), false);
        return true;
    }
    return false;
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
    // Keys are previewed where the window receives them from the window system, before Qt hands
    // them to the focus widget: once per press, whichever control has the focus. (Watched at the
    // widgets, an unused key would come again at every parent it is passed on to.)
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        if (watched == static_cast<QObject*>(windowHandle()))
            return FormKeyEvent(static_cast<QKeyEvent*>(event));
        if (event->type() == QEvent::KeyPress && watched->isWindowType())
            return WorkflowKeyFromOtherWindow(static_cast<QKeyEvent*>(event));
    }
    // A modal box takes the keyboard: its key releases never reach this window.
    if (watched == this && event->type() == QEvent::WindowBlocked)
        HeldKeys.clear();
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w || w->window() != this || !isEnabled())
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseMove:
        if (w == PaintBox) {
            auto* m = static_cast<QMouseEvent*>(event);
            PaintBoxMouseMove(int(m->position().x()), int(m->position().y()), m->buttons(), m->modifiers());
        }
        break;
    case QEvent::Wheel: {
        auto* e = static_cast<QWheelEvent*>(event);
        const int dy = e->angleDelta().y();
        if (dy == 0)
            break;
        WinControlUnderMouse = w;
        if (FormMouseWheel(dy > 0 ? 1 : -1, e->modifiers()))
            return true;
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}
