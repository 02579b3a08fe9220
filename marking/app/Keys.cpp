/*
 * Turns key codes, modifier states and wheel notches into decisions that the caller carries out:
 * an action, a list of axis steps in mm, or a wheel result. Nothing is moved here and nothing is
 * remembered between calls, so the functions can be called in any order. Function keys are looked
 * up in one constant table, while modifier combinations and jogs are worked out from the TKeyboard
 * passed in. Step sizes are read from Settings at each call, so a changed setting counts from the
 * next key or notch.
 */
#include "Keys.h"

#include "F_Settings.h"

#include <Qt>
#include <cmath>
#include <cstdlib>

namespace {

using F = TFunctionAction;
using O = TOtherWindows;

const TFunctionKey Functions[] = {
    {Qt::Key_Escape, F::Abort, true, O::TakenToAbort}, {Qt::Key_F2, F::Overlay, true, O::Left},
    {Qt::Key_F3, F::HalfVideo, true, O::Left},         {Qt::Key_F4, F::Grid, true, O::Left},
    {Qt::Key_F9, F::Engrave, true, O::Taken},          {Qt::Key_F10, F::Reset, false, O::Taken},
    {Qt::Key_F11, F::GoToStart, false, O::Taken},      {Qt::Key_F12, F::ReAlign, false, O::Left},
};

} // namespace

// No default: an action added to the enumeration stops the build here until it says whether it
// moves the machine.
bool StartsRoad(TFunctionAction Action) {
    switch (Action) {
    case F::Abort: // stops the road that runs; it must act during one
    case F::Overlay:
    case F::HalfVideo:
    case F::Grid:
        return false;
    case F::Engrave:
    case F::Reset:
    case F::GoToStart:
    case F::ReAlign:
        return true;
    }
    return true; // not an enumerator: treated as a road, the safe side
}

std::span<const TFunctionKey> FunctionKeys() {
    return Functions;
}

const TFunctionKey* FunctionKeyOf(int key) {
    // The result points into the static table, so it stays valid and the caller must not free it.
    for (const TFunctionKey& f : Functions)
        if (f.Key == key)
            return &f;
    return nullptr;
}

bool IsTemplateDigit(int key, bool keypad) {
    return !keypad && key >= Qt::Key_1 && key <= Qt::Key_9;
}

QString KeyCodeText(int key) {
    return QString::number(key);
}

TKeyAction ModifierAction(const TKeyboard& kb, int key) {
    // The pressed key counts whether or not it is already in Held. A Home held from before also
    // counts when another key is pressed.
    const bool home = kb.Held.contains(Qt::Key_Home) || key == Qt::Key_Home;
    const bool end = kb.Held.contains(Qt::Key_End) || key == Qt::Key_End;
    const bool digit = IsTemplateDigit(key, kb.Keypad);
    // Tested before Ctrl alone, which would otherwise take these combinations and return the
    // girdle actions or the temporary bind.
    if (kb.Ctrl && kb.Alt) {
        if (home)
            return TKeyAction::SlantUp;
        if (end)
            return TKeyAction::SlantDown;
        return digit ? TKeyAction::BindPermanent : TKeyAction::None;
    }
    // Other keypad keys fall through to the plain Ctrl branch, where a keypad digit gives None.
    if (kb.Ctrl && kb.Held.contains(Qt::Key_R) && kb.Keypad) {
        if (key == Qt::Key_Asterisk)
            return TKeyAction::LedsRotateMinus;
        if (key == Qt::Key_Minus)
            return TKeyAction::LedsRotatePlus;
    }
    if (kb.Ctrl) {
        if (home)
            return TKeyAction::GirdleUp;
        if (end)
            return TKeyAction::GirdleDown;
        return digit ? TKeyAction::BindTemporary : TKeyAction::None;
    }
    if (kb.Alt && digit)
        return TKeyAction::LoadBound;
    return TKeyAction::None;
}

bool IsJogKey(int key) {
    switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        return true;
    default:
        return false;
    }
}

bool PressedKeyJogs(const TKeyboard& kb, int key) {
    if (IsJogKey(key))
        return true;
    // These letters must match the switch in KeyJogSteps.
    return kb.Alt && (key == Qt::Key_I || key == Qt::Key_J || key == Qt::Key_K || key == Qt::Key_L ||
                      key == Qt::Key_M || key == Qt::Key_N);
}

QList<TJogStep> KeyJogSteps(const TKeyboard& kb, int key, TAIMState state) {
    QList<TJogStep> steps;
    if (state == aimsHoming || state == aimsMarking)
        return steps;
    // Shift alone changes nothing: the factor is 1, 2 with Ctrl, 4 with both. With a tick of 10
    // and a speed-up of 5, Ctrl gives 2 * 10 * 5 * 0.001 = 0.1 mm.
    const double f = kb.Shift && kb.Ctrl ? 4 : kb.Ctrl ? 2 : 1;
    const double x = f * Settings::WheelTick1_X * Settings::XMovementSpeedUp * 0.001;
    const double y = f * Settings::WheelTick1_Y * Settings::YMovementSpeedUp * 0.001;
    const double z = f * Settings::WheelTick1_Z * Settings::ZMovementSpeedUp * 0.001;
    auto held = [&](int k) { return kb.Held.contains(k) || key == k; };
    // Opposite keys held together each add a step, and the two cancel out in sum.
    if (held(Qt::Key_Left))
        steps << TJogStep{jaX, -x};
    if (held(Qt::Key_Right))
        steps << TJogStep{jaX, x};
    if (held(Qt::Key_Down))
        steps << TJogStep{jaY, -y};
    if (held(Qt::Key_Up))
        steps << TJogStep{jaY, y};
    if (held(Qt::Key_PageDown))
        steps << TJogStep{jaZ, -z};
    if (held(Qt::Key_PageUp))
        steps << TJogStep{jaZ, z};
    // Only the pressed letter counts, not held ones; its step is added to those of held arrows.
    if (kb.Alt) {
        switch (key) {
        case Qt::Key_I:
            steps << TJogStep{jaX, x};
            break;
        case Qt::Key_J:
            steps << TJogStep{jaX, -x};
            break;
        case Qt::Key_K:
            steps << TJogStep{jaY, y};
            break;
        case Qt::Key_L:
            steps << TJogStep{jaY, -y};
            break;
        case Qt::Key_M:
            steps << TJogStep{jaZ, z};
            break;
        case Qt::Key_N:
            steps << TJogStep{jaZ, -z};
            break;
        default:
            break;
        }
    }
    return steps;
}

int WheelMagnitude(bool shift, bool ctrl) {
    return 1 + (shift ? 1 : 0) + (ctrl ? 1 : 0);
}

TWheelJog WheelJog(TJogAxis panelAxis, int a, bool markButtonDown, double distanceToTarget) {
    TWheelJog r;
    if (markButtonDown || panelAxis == jaNone || a == 0)
        return r;
    r.Handled = true;
    r.Axis = panelAxis;
    // Larger notches use the third tick: a = -5 gives m = 3, and the sign returns in MM.
    const int m = std::min(3, std::abs(a));
    // Rows follow TJogAxis, with jaNone already turned away above. Pointers keep this once-built
    // table reading the current settings.
    static const double* const ticks[3][3] = {
        {&Settings::WheelTick1_X, &Settings::WheelTick2_X, &Settings::WheelTick3_X},
        {&Settings::WheelTick1_Y, &Settings::WheelTick2_Y, &Settings::WheelTick3_Y},
        {&Settings::WheelTick1_Z, &Settings::WheelTick2_Z, &Settings::WheelTick3_Z},
    };
    const double step = *ticks[panelAxis][m - 1] * 0.001;
    r.MM = a > 0 ? step : -step;
    // With WheelBuffer 2 and a step of 0.05 mm, a notch moves while at most 0.15 mm remains. A
    // dropped notch still returns Handled.
    r.Move = std::fabs(distanceToTarget) <= (Settings::WheelBuffer + 1) * step;
    return r;
}
