// Keys, jog steps and wheel notches of the main form.
#include "marking/app/Keys.h"
#include "marking/app/F_Settings.h"

#include <gtest/gtest.h>

namespace {

// Settings are process-wide values, so they are reset both before and after each test; a value one
// test changes, such as WheelTick2_X, never reaches the next. The first wheel ticks are set here
// because the X and Y ones depend on the scale passed to WheelTickForScale.
class KeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        Settings::ResetAppDefaults();
        Settings::WheelTick1_X = Settings::WheelTick1_Y = WheelTickForScale(100);
        Settings::WheelTick1_Z = 5;
    }
    void TearDown() override { Settings::ResetAppDefaults(); }
};

TEST_F(KeysTest, ModifierBranches) {
    struct Row {
        const char* name;
        TKeyboard kb;
        int key;
        TKeyAction action;
    };
    // Home, End and R are looked up among the held keys, while digits and keypad signs come from
    // the key argument. In the first row Key_A is pressed, yet the held Home still gives SlantUp,
    // and with Home and End both held Home wins. The fourth flag marks the keypad, whose digits
    // bind and load nothing.
    const Row rows[] = {
        {"Ctrl+Alt+Home", {true, true, false, false, {Qt::Key_Home}}, Qt::Key_A, TKeyAction::SlantUp},
        {"Ctrl+Alt+End", {true, true, false, false, {Qt::Key_End}}, Qt::Key_End, TKeyAction::SlantDown},
        {"Ctrl+Alt+Home+End",
         {true, true, false, false, {Qt::Key_Home, Qt::Key_End}},
         0,
         TKeyAction::SlantUp},
        {"Ctrl+Alt+5", {true, true, false, false, {}}, Qt::Key_5, TKeyAction::BindPermanent},
        {"Ctrl+Alt+0", {true, true, false, false, {}}, Qt::Key_0, TKeyAction::None},
        {"Ctrl+R keypad *",
         {true, false, false, true, {Qt::Key_R}},
         Qt::Key_Asterisk,
         TKeyAction::LedsRotateMinus},
        {"Ctrl+R keypad -",
         {true, false, false, true, {Qt::Key_R}},
         Qt::Key_Minus,
         TKeyAction::LedsRotatePlus},
        {"Ctrl+Home", {true, false, false, false, {Qt::Key_Home}}, Qt::Key_Home, TKeyAction::GirdleUp},
        {"Ctrl+End", {true, false, false, false, {Qt::Key_End}}, Qt::Key_End, TKeyAction::GirdleDown},
        {"Ctrl+9", {true, false, false, false, {}}, Qt::Key_9, TKeyAction::BindTemporary},
        {"Ctrl+keypad 9", {true, false, false, true, {}}, Qt::Key_9, TKeyAction::None},
        {"Alt+1", {false, true, false, false, {}}, Qt::Key_1, TKeyAction::LoadBound},
        {"Alt+keypad 1", {false, true, false, true, {}}, Qt::Key_1, TKeyAction::None},
        {"plain 1", {}, Qt::Key_1, TKeyAction::None},
    };
    for (const Row& r : rows)
        EXPECT_EQ(ModifierAction(r.kb, r.key), r.action) << r.name;
    // The text is the decimal key code, not the character: Qt::Key_5 is 0x35, which is 53.
    EXPECT_EQ(KeyCodeText(Qt::Key_5), "53");
}

TEST_F(KeysTest, ArrowStepsScaleWithCtrlAndShift) {
    struct Row {
        bool ctrl, shift;
        double mm;
    };
    // Ctrl doubles the base step of 0.010 mm and Shift doubles it again, but only together with
    // Ctrl; Shift alone leaves 0.010.
    const Row rows[] = {
        {false, false, 0.010}, {true, false, 0.020}, {true, true, 0.040}, {false, true, 0.010}};
    for (const Row& r : rows) {
        TKeyboard kb;
        kb.Ctrl = r.ctrl;
        kb.Shift = r.shift;
        // Held is empty here, so the one step comes from the key argument alone.
        const QList<TJogStep> s = KeyJogSteps(kb, Qt::Key_Right, aimsAligning);
        ASSERT_EQ(s.size(), 1);
        EXPECT_EQ(s[0].Axis, jaX);
        EXPECT_NEAR(s[0].MM, r.mm, 1e-12) << r.ctrl << r.shift;
    }
}

TEST_F(KeysTest, HeldKeysMoveTogetherAndAltLettersStepOnce) {
    // A Y factor of 3 tells the axes apart: Y moves 0.010 * 3 = 0.030 mm, while Z takes half the
    // base step, 0.005 mm.
    Settings::YMovementSpeedUp = 3;
    TKeyboard kb;
    kb.Held = {Qt::Key_Left, Qt::Key_Up, Qt::Key_PageDown};
    // PageDown is both held and passed as the key, yet it must count once: three steps, not four.
    QList<TJogStep> s = KeyJogSteps(kb, Qt::Key_PageDown, aimsInspecting);
    ASSERT_EQ(s.size(), 3);
    EXPECT_EQ(s[0].Axis, jaX);
    EXPECT_NEAR(s[0].MM, -0.010, 1e-12);
    EXPECT_EQ(s[1].Axis, jaY);
    EXPECT_NEAR(s[1].MM, 0.030, 1e-12);
    EXPECT_EQ(s[2].Axis, jaZ);
    EXPECT_NEAR(s[2].MM, -0.005, 1e-12);

    // The sign column also carries the axis factor, so K expects 3 * 0.010 = 0.030 mm and M 0.5 *
    // 0.010 = 0.005 mm.
    struct {
        int key;
        TJogAxis axis;
        double sign;
    } letters[] = {{Qt::Key_I, jaX, 1},  {Qt::Key_J, jaX, -1},  {Qt::Key_K, jaY, 3},
                   {Qt::Key_L, jaY, -3}, {Qt::Key_M, jaZ, 0.5}, {Qt::Key_N, jaZ, -0.5}};
    TKeyboard alt;
    alt.Alt = true;
    for (const auto& l : letters) {
        s = KeyJogSteps(alt, l.key, aimsAligning);
        ASSERT_EQ(s.size(), 1);
        EXPECT_EQ(s[0].Axis, l.axis);
        EXPECT_NEAR(s[0].MM, l.sign * 0.010, 1e-12);
    }
    EXPECT_TRUE(KeyJogSteps(kb, Qt::Key_Left, aimsMarking).isEmpty());
    EXPECT_TRUE(KeyJogSteps(kb, Qt::Key_Left, aimsHoming).isEmpty());
    EXPECT_TRUE(KeyJogSteps(TKeyboard{}, Qt::Key_I, aimsAligning).isEmpty());
}

TEST_F(KeysTest, WheelNotchesOverThePanels) {
    Settings::WheelTick2_X = 40;
    Settings::WheelTick3_Y = 70;
    Settings::WheelBuffer = 20;
    struct Row {
        const char* name;
        TJogAxis panel;
        int a;
        bool markDown;
        double distance;
        bool handled, move;
        double mm;
    };
    // MM is reported even when Move is false. At 0.040 mm a notch and a buffer of 20, a pending
    // distance of 21 * 0.040 = 0.84 mm still moves, while 1.0 mm, 25 notches' worth, is handled
    // without a move.
    const Row rows[] = {
        {"X shift up", jaX, WheelMagnitude(true, false), false, 0, true, true, 0.040},
        {"X, 1 mm pending", jaX, 2, false, 1.0, true, false, 0.040},
        {"X, just within the buffer", jaX, 2, false, 21 * 0.040, true, true, 0.040},
        {"Y down, shift+ctrl", jaY, -WheelMagnitude(true, true), false, 0, true, true, -0.070},
        {"A panel", jaNone, 1, false, 0, false, false, 0},
        {"while engraving", jaX, 1, true, 0, false, false, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const TWheelJog j = WheelJog(r.panel, r.a, r.markDown, r.distance);
        EXPECT_EQ(j.Handled, r.handled);
        EXPECT_EQ(j.Move, r.move);
        EXPECT_NEAR(j.MM, r.mm, 1e-12);
    }
}

} // namespace
