// The modal wait box shown while the operator waits out a laser delay.
#pragma once

#include <QDialog>
#include <cstdint>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class TTickTimer;

class TfrmWait : public QDialog {
    Q_OBJECT
public:
    explicit TfrmWait(QWidget* parent = nullptr);

    uint64_t StartTickCount = 0;
    uint64_t EndTickCount = 0;

    QLabel* LabelTimerName;
    QProgressBar* ProgressBar;
    QPushButton* BitBtnAbort;
    QTimer* TimerProgress;

    // Modal results as the box reports them.
    enum { mrOk = QDialog::Accepted, mrAbort = 3 };

private:
    void TimerProgressTimer();
};

// The one wait box, created at start-up (or on first use).
extern TfrmWait* frmWait;
TfrmWait* WaitBox();

// Waits out the rest of the timer in the wait box; false when the operator aborted.
bool ShowWaitBox(const TTickTimer& Timer);
// Makes the wait box the engine's visible wait (TTickTimer::Wait).
void InstallWaitBox();
