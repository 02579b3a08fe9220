// Keyboard and wheel decisions of the main form without widgets: the function keys, the modifier
// combinations, the jog steps of held keys and the wheel's step over the position panels.
#pragma once

#include "Workflow.h"

#include <QList>
#include <QSet>
#include <QString>
#include <span>

// The function keys: what each does, whether the control with the focus gets it as well, and
// whether the form takes it when it is pressed in another window of the program (a notice, the
// clipboard, the laser console), so that no window swallows the Esc that stops the laser. Whether
// a key starts a road follows from its action (StartsRoad).
enum class TFunctionAction {
    Abort,     // Abort, when it is enabled
    Overlay,   // overlay shown or hidden
    HalfVideo, // half-size video on or off
    Grid,      // grid on or off
    Engrave,   // Engrave, when its button is enabled and shown
    Reset,     // Reset, when enabled
    GoToStart, // Go to start, in the holder mode (AxesHandling/ResetAndFreeEnable = 1)
    ReAlign    // ReAlign, when Reset is enabled
};
enum class TOtherWindows {
    Left,        // the other window keeps the key
    Taken,       // the form takes it
    TakenToAbort // the form takes it while Abort is enabled; else the window keeps it (Esc closes a notice)
};
// The action is a road of the machine (a pass, a move, homing): the form runs it inside its one
// road guard, so that it does nothing while another road runs. Asked of the action, never written
// in a key's row, so that a new action is decided here when it is added.
bool StartsRoad(TFunctionAction Action);

struct TFunctionKey {
    int Key; // Qt key code
    TFunctionAction Action;
    bool Consumed; // the control with the focus does not get the key as well
    TOtherWindows OtherWindows;
};
std::span<const TFunctionKey> FunctionKeys();
// The function key's row; null for any other key.
const TFunctionKey* FunctionKeyOf(int key);

enum class TKeyAction {
    None,
    SlantUp,
    SlantDown,
    BindPermanent, // Ctrl+Alt+digit
    LedsRotateMinus,
    LedsRotatePlus,
    GirdleUp,
    GirdleDown,
    BindTemporary, // Ctrl+digit
    LoadBound      // Alt+digit
};

// Modifiers and the held keys the form tests besides the pressed one.
struct TKeyboard {
    bool Ctrl = false, Alt = false, Shift = false;
    bool Keypad = false; // the pressed key is on the keypad
    QSet<int> Held;      // Qt key codes held now
};

// A digit of the main block (1 ... 9); keypad digits are not.
bool IsTemplateDigit(int key, bool keypad);
// The key code text a bind is stored under ("49" ... "57").
QString KeyCodeText(int key);
// The first modifier branch that matches the pressed key.
TKeyAction ModifierAction(const TKeyboard& kb, int key);

enum TJogAxis { jaX, jaY, jaZ, jaNone };
struct TJogStep {
    TJogAxis Axis;
    double MM;
};
// The jog steps of one key event: every held arrow and page key, and with Alt the pressed letter.
// None while homing or marking.
QList<TJogStep> KeyJogSteps(const TKeyboard& kb, int key, TAIMState state);

// Arrow and page keys: the keys that jog X, Y and Z.
bool IsJogKey(int key);
// The pressed key is itself a jog key (an arrow or page key, or Alt with I, J, K, L, M, N), so
// that a key event whose steps move the machine belongs to the machine and to no control.
bool PressedKeyJogs(const TKeyboard& kb, int key);

// Notch magnitude: 1, plus one each for Shift and Ctrl.
int WheelMagnitude(bool shift, bool ctrl);
struct TWheelJog {
    bool Handled = false; // the wheel was over a jog panel
    bool Move = false;
    TJogAxis Axis = jaNone;
    double MM = 0;
};
// One wheel notch of magnitude a over a panel; distance is the axis's remaining distance to its
// target in mm. A notch is dropped while too much is still pending.
TWheelJog WheelJog(TJogAxis panelAxis, int a, bool markButtonDown, double distanceToTarget);
