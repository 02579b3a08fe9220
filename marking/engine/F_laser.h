// The laser console "Laser system": makes the one TLaser at start-up (ConnectController), runs the 500 ms
// timer of the laser delays, and lets a service technician type controller commands and watch the vector
// buffer.
#pragma once

#include <QWidget>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class TLaser;

class TfrmLaser : public QWidget {
    Q_OBJECT
public:
    // Builds the controls and starts the delay timer only.
    explicit TfrmLaser(QWidget* parent = nullptr);
    ~TfrmLaser() override;

    // The console's start-up: makes the one TLaser unless there is one (it connects to the
    // controller) and shows its echo and vector-buffer gauge here.
    void ConnectController();

    QGroupBox* GroupBoxDebug;
    QLineEdit* EditCmd;
    QPlainTextEdit* MemoReply;
    QPushButton* butInit;
    QPushButton* butServoOn;
    QPushButton* butservoOff;
    QPushButton* butPulse;
    QProgressBar* GaugeLI;
    QCheckBox* CheckBoxShowZRCCommands;
    QTimer* TimerLaser;

    void EditCmdReturn();
    void butInitClick();
    void butServoOnClick();
    void butservoOffClick();
    void butPulseClick();
    void CheckBoxShowZRCCommandsClick();
    void TimerLaserTimer();

private:
    TLaser* m_laser = nullptr;
};

extern TfrmLaser* frmLaser;
