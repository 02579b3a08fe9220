/*
 * Checks the split of a test move into speeding up, constant speed and slowing down, and the form
 * that shows this split and runs the move. The form takes speed and acceleration from Settings,
 * its distance from an edit field that is checked at each change, and sends its moves through the
 * global Laser. Moves are run by calling the button handlers directly, with the rig recording what
 * would go to the controller.
 */
#include "marking/engine/F_TestMotion.h"
#include "marking/engine/Settings.h"
#include "marking/engine/tests/support/EngineRig.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <cmath>
#include <gtest/gtest.h>

TEST(TestMotionProfile, Table) {
    // The expected figures are lengths, v * v / (2 * a), though the form's fields speak of time:
    // 10 * 10 / (2 * 100) = 0.5. What is left of s is the constant part, as in 3.0 - 0.5 - 1.0 =
    // 1.5.
    struct Case {
        double v, a, d, s;
        bool valid;
        double accel, constant, decel;
        bool notReached;
    } cases[] = {
        {10, 100, 100, 1.0, true, 0.5, 0.0, 0.5, false}, // the sum equals the distance
        {10, 100, 100, 0.5, true, 0.25, 0.0, 0.25, true},   {10, 100, 50, 3.0, true, 0.5, 1.5, 1.0, false},
        {10, 100, 300, 0.5, true, 0.375, 0.0, 0.125, true}, // shares taken from the sum before changes
        {10, 0, 100, 1.0, false, 0, 0, 0, false},           // zero acceleration: no figures
        {10, 100, 0, 1.0, false, 0, 0, 0, false},           {0, 100, 100, 1.0, false, 0, 0, 0, false},
    };
    // If the two ramps are longer than s, they shrink in proportion. For a = 100, d = 300 and s =
    // 0.5 they are 0.5 and 0.1667, together 0.6667; the factor 0.75 gives 0.375 and 0.125. A sum
    // equal to s still reaches the speed.
    for (const Case& c : cases) {
        const TMotionProfile p = MotionProfile(c.v, c.a, c.d, c.s);
        EXPECT_EQ(p.Valid, c.valid) << c.a << " " << c.d << " " << c.s;
        EXPECT_NEAR(p.Accel, c.accel, 1e-12);
        EXPECT_NEAR(p.Constant, c.constant, 1e-12);
        EXPECT_NEAR(p.Decel, c.decel, 1e-12);
        EXPECT_EQ(p.SpeedNotReached, c.notReached);
        // A zero speed, acceleration or deceleration must give zeros and Valid = false, not the
        // infinity or NaN of a division.
        EXPECT_TRUE(std::isfinite(p.Accel) && std::isfinite(p.Decel));
    }
}

class TestMotionForm : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt needs its application object before the first widget is made. The Laser and the
        // settings come before the form too, since FormActivate already shows figures made from
        // them.
        EnsureApp();
        Laser = &rig.make();
        Settings::X_Speed = 10;
        Settings::X_Accel = 100;
        Settings::X_Decel = 100;
        form = std::make_unique<TfrmTestMotion>();
        form->FormActivate();
    }
    void TearDown() override { Laser = nullptr; }
    EngineRig rig;
    // Declared after the rig and so destroyed before it.
    std::unique_ptr<TfrmTestMotion> form;
};

TEST_F(TestMotionForm, FieldsFollowTheSettingsAndTheDistance) {
    EXPECT_DOUBLE_EQ(TestMotion::Distance, 1.0);
    EXPECT_EQ(form->EditAccelTime->text(), "0.500");
    EXPECT_EQ(form->EditSpeedTime->text(), "0.000");
    // The form is not shown here, so isVisible would be false in either case; isHidden tells what
    // was set on the label itself.
    EXPECT_TRUE(form->LabelSpeedNotReached->isHidden());

    form->EditDist->setText("0.5");
    form->UpdateMotionProfile();
    EXPECT_EQ(form->EditDecelTime->text(), "0.250");
    EXPECT_FALSE(form->LabelSpeedNotReached->isHidden());

    // A distance that is refused turns the field red and leaves the last good one in force; the
    // next good text takes the colour away again.
    form->EditDist->setText("0.0005");
    EXPECT_EQ(form->EditDist->styleSheet(), "color: red");
    EXPECT_DOUBLE_EQ(TestMotion::Distance, 0.5);
    form->EditDist->setText("abc");
    EXPECT_DOUBLE_EQ(TestMotion::Distance, 0.5);
    form->EditDist->setText("2");
    EXPECT_TRUE(form->EditDist->styleSheet().isEmpty());
    EXPECT_DOUBLE_EQ(TestMotion::Distance, 2.0);
}

TEST_F(TestMotionForm, DistanceTakesOnlyAPlainFiniteNumber) {
    form->EditDist->setText("0.25");
    ASSERT_DOUBLE_EQ(TestMotion::Distance, 0.25);
    // A grouped number would move a thousand times too far; no infinite or undefined move either.
    for (const char* text : {"1,000", "1,5", "inf", "nan", "-inf"}) {
        form->EditDist->setText(text);
        EXPECT_EQ(form->EditDist->styleSheet(), "color: red") << text;
        EXPECT_DOUBLE_EQ(TestMotion::Distance, 0.25) << text;
    }
    // Blanks around the number and an exponent are accepted.
    form->EditDist->setText(" 1.5e0 ");
    EXPECT_DOUBLE_EQ(TestMotion::Distance, 1.5);
}

TEST_F(TestMotionForm, AxesThatCannotMoveHaveNoMoveButtons) {
    EXPECT_TRUE(form->BitBtnLoop->isEnabled());
    form->SetAxis(3); // A is not moved by this form
    EXPECT_FALSE(form->BitBtnLoop->isEnabled());
    EXPECT_FALSE(form->BitBtnMovePos->isEnabled());
    // Back on an axis that can move, so that the zero acceleration alone is what disables the
    // buttons.
    form->SetAxis(0);
    Settings::X_Accel = 0;
    form->UpdateMotionProfile();
    EXPECT_FALSE(form->BitBtnLoop->isEnabled());
    EXPECT_TRUE(form->EditAccelTime->text().isEmpty());
    // The handler is called past the disabled button, so it has to refuse by itself.
    form->BitBtnMoveClick(form->BitBtnLoop); // refused: returns at once
    EXPECT_TRUE(rig.sent().filter(QRegularExpression("^IP")).isEmpty());
}

TEST_F(TestMotionForm, LoopRunsPairsUntilStopAndRestoresTheSettings) {
    Laser->X_Speed = 3;
    int increments = 0;
    rig.replies([&](const QString& c) -> QString {
        if (c.startsWith("IP")) {
            // The handler does not return before the loop ends, so Stop is pressed from within an
            // answer. The third increment is the way out of the second pair; the fourth brings the
            // axis back.
            if (++increments == 3)
                form->BitBtnBreakClick(); // Stop during the second pair
        }
        return c.startsWith("MG ") ? "0" : c.startsWith("RP") || c.startsWith("TP") ? "0, 0, 0, 0" : "";
    });
    form->BitBtnMoveClick(form->BitBtnLoop);
    const QStringList ips = rig.sent().filter(QRegularExpression("^IP"));
    ASSERT_EQ(ips.size(), 4); // a loop always ends back at its start
    EXPECT_EQ(ips[0], "IP 10000");
    EXPECT_EQ(ips[1], "IP -10000");
    // The move runs with the form's settings; the laser's own speed has to be back afterwards.
    EXPECT_DOUBLE_EQ(Laser->X_Speed, 3.0);
    EXPECT_TRUE(form->BitBtnLoop->isEnabled());
    EXPECT_FALSE(form->BitBtnBreak->isEnabled());
    EXPECT_TRUE(form->Timer->isActive());
}
