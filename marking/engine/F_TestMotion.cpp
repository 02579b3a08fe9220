/*
 * Computes how a move of the entered distance splits into speeding up, constant speed and slowing
 * down, and runs such moves on the laser's axes. A timer keeps copying the chosen axis's figures
 * from Settings into the TestMotion variables, which feed both the displayed profile and the move.
 * A move stops that timer, lends the figures to Laser, waits for each increment, then puts Laser's
 * own values back and restarts the timer. The timer's state therefore also tells
 * UpdateMotionProfile whether the buttons may be enabled.
 */
#include "F_TestMotion.h"

#include "Laser.h"
#include "Settings.h"

#include <QButtonGroup>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace TestMotion {
double Distance = 0;
int CountsPerUnit = 0;
double Speed = 0, Accel = 0, Decel = 0;
} // namespace TestMotion

// Speeding up to v takes v / a seconds at an average of v / 2, and slowing down is figured the
// same way. With v = 100, a = d = 1000 and s = 20 both ramps are 5 and 10 remain at constant
// speed. The negated tests also turn away NaN, and the result then keeps Valid at false.
TMotionProfile MotionProfile(double v, double a, double d, double s) {
    TMotionProfile p;
    // A zero acceleration or deceleration would give no finite figures and a move that never ends.
    if (!(v > 0) || !(a > 0) || !(d > 0))
        return p;
    p.Valid = true;
    double sa = v * (v / a) / 2;
    double sd = v * (v / d) / 2;
    if (sa + sd > s) {
        // The ramps do not fit, so both shrink by the same factor, which keeps their ratio and
        // makes them add up to s. Two ramps of 5 in a move of 4 become 2 and 2, with no constant
        // part. Ramps that fill s exactly do not come here: the speed is just reached.
        const double sum = sa + sd;
        sa = sa * s / sum;
        sd = sd * s / sum;
        p.Constant = 0;
        p.SpeedNotReached = true;
    } else {
        p.Constant = s - sa - sd;
    }
    p.Accel = sa;
    p.Decel = sd;
    return p;
}

TfrmTestMotion::TfrmTestMotion(QWidget* parent) : QDialog(parent) {
    setObjectName("frmTestMotion");
    setWindowTitle("Test Motion");
    resize(434, 137);

    RadioGroupAxis = new QGroupBox("Axis", this);
    AxisButtons = new QButtonGroup(this);
    auto* axisLayout = new QVBoxLayout(RadioGroupAxis);
    const char* items[] = {"X-axis", "Y-axis", "Z-axis", "A-axis"};
    for (int i = 0; i < 4; ++i) {
        auto* b = new QRadioButton(items[i], RadioGroupAxis);
        AxisButtons->addButton(b, i);
        axisLayout->addWidget(b);
    }
    AxisButtons->button(0)->setChecked(true);

    auto* motion = new QGroupBox("Motion", this);
    auto* grid = new QGridLayout(motion);
    auto row = [&](int r, const char* label, QLineEdit*& edit, bool readOnly) {
        grid->addWidget(new QLabel(label, motion), r, 0);
        edit = new QLineEdit(motion);
        edit->setReadOnly(readOnly);
        grid->addWidget(edit, r, 1);
        grid->addWidget(new QLabel("mm", motion), r, 2);
    };
    row(0, "Distance:", EditDist, false);
    row(1, "Acceleration distance:", EditAccelTime, true);
    row(2, "Constant speed distance:", EditSpeedTime, true);
    row(3, "Deceleration distance:", EditDecelTime, true);
    EditDist->setText("1.0");
    LabelSpeedNotReached = new QLabel("maximum speed not reached", motion);
    LabelSpeedNotReached->setStyleSheet("color: red");
    LabelSpeedNotReached->hide();
    grid->addWidget(LabelSpeedNotReached, 4, 0, 1, 3);

    BitBtnMoveNeg = new QPushButton("<-  Move", this);
    BitBtnMovePos = new QPushButton("Move   ->", this);
    BitBtnLoop = new QPushButton("Loop", this);
    BitBtnBreak = new QPushButton("Stop", this);
    BitBtnBreak->setEnabled(false);
    // The Tag property is the stop request: 1 after a click on Stop, 0 again when the next move
    // starts.
    BitBtnBreak->setProperty("Tag", 0);
    auto* buttons = new QVBoxLayout;
    for (QPushButton* b : {BitBtnMoveNeg, BitBtnMovePos, BitBtnLoop, BitBtnBreak})
        buttons->addWidget(b);

    auto* layout = new QHBoxLayout(this);
    layout->addWidget(RadioGroupAxis);
    layout->addWidget(motion, 1);
    layout->addLayout(buttons);

    // Polling every 50 ms makes changed settings show up here without any signal from where they
    // are edited.
    Timer = new QTimer(this);
    Timer->setInterval(50);
    connect(Timer, &QTimer::timeout, this, &TfrmTestMotion::UpdateMotionProfile);
    Timer->start();

    // The start text was set before this connection, so it reaches TestMotion::Distance only when
    // FormActivate calls EditDistChange.
    connect(EditDist, &QLineEdit::textChanged, this, &TfrmTestMotion::EditDistChange);
    for (QPushButton* b : {BitBtnMoveNeg, BitBtnMovePos, BitBtnLoop})
        connect(b, &QPushButton::clicked, this, [this, b] { BitBtnMoveClick(b); });
    connect(BitBtnBreak, &QPushButton::clicked, this, &TfrmTestMotion::BitBtnBreakClick);
    connect(AxisButtons, &QButtonGroup::idClicked, this, [this] { UpdateMotionProfile(); });
}

int TfrmTestMotion::Axis() const {
    return AxisButtons->checkedId();
}

// Checking a button from code does not emit idClicked, so the profile is refreshed here. An index
// without a button leaves the choice as it was.
void TfrmTestMotion::SetAxis(int index) {
    if (auto* b = AxisButtons->button(index))
        b->setChecked(true);
    UpdateMotionProfile();
}

bool TfrmTestMotion::StopRequested() const {
    return BitBtnBreak->property("Tag").toInt() == 1;
}

// Text that is empty, malformed or below 0.001 turns red and leaves TestMotion::Distance at the
// last accepted value, which the profile and the moves go on using.
void TfrmTestMotion::EditDistChange() {
    // A point is the only separator: "1,000" is no distance, nor are "inf" and "nan".
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double v = c.toDouble(EditDist->text().trimmed(), &ok);
    if (!ok || !std::isfinite(v) || v < 0.001) {
        EditDist->setStyleSheet("color: red");
        return;
    }
    EditDist->setStyleSheet(QString());
    TestMotion::Distance = v;
}

// X and Y share one counts figure but have their own speed and ramps; the default branch serves X.
// Without a valid profile the three distance fields are emptied.
void TfrmTestMotion::UpdateMotionProfile() {
    using namespace Settings;
    switch (Axis()) {
    case 1:
        TestMotion::CountsPerUnit = XY_CountsPerMM;
        TestMotion::Speed = Y_Speed, TestMotion::Accel = Y_Accel, TestMotion::Decel = Y_Decel;
        break;
    case 2:
        TestMotion::CountsPerUnit = Z_CountsPerMM;
        TestMotion::Speed = Z_Speed, TestMotion::Accel = Z_Accel, TestMotion::Decel = Z_Decel;
        break;
    case 3:
        TestMotion::CountsPerUnit = A_CountsPerDeg;
        TestMotion::Speed = A_Speed, TestMotion::Accel = A_Accel, TestMotion::Decel = A_Decel;
        break;
    default:
        TestMotion::CountsPerUnit = XY_CountsPerMM;
        TestMotion::Speed = X_Speed, TestMotion::Accel = X_Accel, TestMotion::Decel = X_Decel;
        break;
    }
    const TMotionProfile p =
        MotionProfile(TestMotion::Speed, TestMotion::Accel, TestMotion::Decel, TestMotion::Distance);
    auto fixed3 = [](double v) { return QString::number(v, 'f', 3); };
    EditAccelTime->setText(p.Valid ? fixed3(p.Accel) : QString());
    EditSpeedTime->setText(p.Valid ? fixed3(p.Constant) : QString());
    EditDecelTime->setText(p.Valid ? fixed3(p.Decel) : QString());
    LabelSpeedNotReached->setVisible(p.SpeedNotReached);
    // The A axis is not moved here, and a profile without figures would never end: such a move
    // cannot be started, so the loop cannot wait forever for a Stop it cannot receive.
    m_canMove = p.Valid && Axis() != 3;
    // A stopped timer means that a move is running; enabling the buttons then would let a second
    // move start inside the first.
    if (Timer->isActive())
        SetIdle(true);
}

void TfrmTestMotion::FormActivate() {
    EditDistChange();
    UpdateMotionProfile();
}

void TfrmTestMotion::changeEvent(QEvent* e) {
    if (e->type() == QEvent::ActivationChange && isActiveWindow())
        FormActivate();
    QDialog::changeEvent(e);
}

// Motion still under way is stopped and waited for before the dialog appears, so that a test
// starts from a standstill. Laser may be null, and the profile is then still shown.
void TfrmTestMotion::showEvent(QShowEvent* e) {
    if (Laser) {
        Laser->Stop();
        Laser->WaitOnMotionComplete();
    }
    QDialog::showEvent(e);
    FormActivate();
}

void TfrmTestMotion::hideEvent(QHideEvent* e) {
    if (Laser) {
        Laser->Stop();
        Laser->WaitOnMotionComplete();
    }
    QDialog::hideEvent(e);
}

void TfrmTestMotion::SetIdle(bool idle) {
    EditDist->setEnabled(idle);
    BitBtnMoveNeg->setEnabled(idle && m_canMove);
    BitBtnMovePos->setEnabled(idle && m_canMove);
    BitBtnLoop->setEnabled(idle && m_canMove);
    RadioGroupAxis->setEnabled(idle);
    BitBtnBreak->setEnabled(!idle);
}

// Only leaves a request. The loop reads it after a full pair of moves, so a stop lets the way back
// finish and the axis ends where it began.
void TfrmTestMotion::BitBtnBreakClick() {
    BitBtnBreak->setProperty("Tag", 1);
    BitBtnBreak->setEnabled(false);
}

void TfrmTestMotion::BitBtnMoveClick(QPushButton* Sender) {
    if (!Laser || !m_canMove)
        return;
    // An old request has to be cleared first, or a new loop would end after one pair.
    BitBtnBreak->setProperty("Tag", 0);
    Timer->stop();
    SetIdle(false);

    // The axis is read once, so the pointers below and the increments refer to the same axis
    // throughout. Through the pointers one piece of code can save, replace and restore the fields
    // of whichever axis is chosen.
    const int axis = Axis();
    int* counts = axis == 2   ? &Laser->Z_CountsPerMM
                  : axis == 3 ? &Laser->A_CountsPerDeg
                              : &Laser->XY_CountsPerMM;
    double* speed = axis == 1   ? &Laser->Y_Speed
                    : axis == 2 ? &Laser->Z_Speed
                    : axis == 3 ? &Laser->A_Speed
                                : &Laser->X_Speed;
    double* accel = axis == 1   ? &Laser->Y_Accel
                    : axis == 2 ? &Laser->Z_Accel
                    : axis == 3 ? &Laser->A_Accel
                                : &Laser->X_Accel;
    double* decel = axis == 1   ? &Laser->Y_Decel
                    : axis == 2 ? &Laser->Z_Decel
                    : axis == 3 ? &Laser->A_Decel
                                : &Laser->X_Decel;
    const int savedCounts = *counts;
    const double savedSpeed = *speed, savedAccel = *accel, savedDecel = *decel;
    *counts = TestMotion::CountsPerUnit;
    *speed = TestMotion::Speed;
    *accel = TestMotion::Accel;
    *decel = TestMotion::Decel;
    // The fields were only assigned so far; this call comes after all four and is repeated once
    // they are restored.
    Laser->SetMotionParams();

    // Returns only after the wait, so the way back in the loop is not commanded while the way out
    // is still running.
    auto increment = [&](double d) {
        switch (axis) {
        case 0:
            Laser->IncrementX(d);
            break;
        case 1:
            Laser->IncrementY(d);
            break;
        case 2:
            Laser->IncrementZ(d);
            break;
        default:
            break;
        }
        Laser->WaitOnMotionComplete();
    };
    // Both directions of the loop use this copy, so they cancel out even if TestMotion::Distance
    // changes meanwhile.
    const double s = TestMotion::Distance;
    if (Sender == BitBtnMoveNeg) {
        increment(-s);
    } else if (Sender == BitBtnMovePos) {
        increment(s);
    } else if (Sender == BitBtnLoop) {
        do {
            increment(s);
            increment(-s);
        } while (!StopRequested());
    }

    *counts = savedCounts;
    *speed = savedSpeed;
    *accel = savedAccel;
    *decel = savedDecel;
    Laser->SetMotionParams();

    SetIdle(true);
    Timer->start();
}
