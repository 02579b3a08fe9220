// "Test Motion": tries the motion values being edited in the settings dialog on one axis,
// showing the acceleration, constant-speed and deceleration distances of a move, and runs single
// moves or a back-and-forth loop with them.
#pragma once

#include <QDialog>

class QButtonGroup;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimer;

// The distances of a trapezoidal move of s at speed v with acceleration a and deceleration d.
struct TMotionProfile {
    bool Valid = false; // false when speed, acceleration or deceleration is not positive
    double Accel = 0, Constant = 0, Decel = 0;
    bool SpeedNotReached = false;
};
TMotionProfile MotionProfile(double v, double a, double d, double s);

// Values of the unit: the test distance and the chosen axis's figures.
namespace TestMotion {
extern double Distance;
extern int CountsPerUnit;
extern double Speed, Accel, Decel;
} // namespace TestMotion

class TfrmTestMotion : public QDialog {
    Q_OBJECT
public:
    explicit TfrmTestMotion(QWidget* parent = nullptr);

    QGroupBox* RadioGroupAxis;
    QButtonGroup* AxisButtons;
    QLineEdit* EditDist;
    QLineEdit* EditAccelTime;
    QLineEdit* EditSpeedTime;
    QLineEdit* EditDecelTime;
    QLabel* LabelSpeedNotReached;
    QPushButton* BitBtnMoveNeg;
    QPushButton* BitBtnMovePos;
    QPushButton* BitBtnLoop;
    QPushButton* BitBtnBreak;
    QTimer* Timer;

    int Axis() const; // 0 X, 1 Y, 2 Z, 3 A
    void SetAxis(int index);
    void UpdateMotionProfile();
    void FormActivate();
    bool StopRequested() const;

public slots:
    void EditDistChange();
    void BitBtnMoveClick(QPushButton* Sender);
    void BitBtnBreakClick();

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void SetIdle(bool idle);
    bool m_canMove = true;
};
