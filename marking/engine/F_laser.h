// The laser console "Laser system": makes the one TLaser at start-up, runs the 500 ms timer of the
// laser delays, and lets a service technician type controller commands and watch the vector buffer.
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
    explicit TfrmLaser(QWidget* parent = nullptr);
    ~TfrmLaser() override;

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
    void FormCreate();
    TLaser* m_laser = nullptr;
};

extern TfrmLaser* frmLaser;
