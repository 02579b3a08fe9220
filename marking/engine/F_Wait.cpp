/*
 * Holds the caller in a modal box until a laser delay has run out or the operator presses Abort.
 * ShowWaitBox copies the timer's start, end and name into the one shared box, starts its 100 ms
 * poll and blocks in exec; TimerProgressTimer moves the bar and closes the box with mrOk at the
 * end tick. InstallWaitBox puts ShowWaitBox behind the engine's WaitVisibly hook, so it has to run
 * before the engine can wait through the box.
 */
#include "F_Wait.h"

#include "EngineServices.h"
#include "TickTimer.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

TfrmWait* frmWait = nullptr;

TfrmWait* WaitBox() {
    if (!frmWait)
        frmWait = new TfrmWait();
    return frmWait;
}

TfrmWait::TfrmWait(QWidget* parent) : QDialog(parent) {
    setObjectName("frmWait");
    setWindowTitle("Waiting....");
    // CustomizeWindowHint drops the default title bar buttons, so the box has a title but no close
    // button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(487, 129);

    auto* picture = new QLabel(this);
    picture->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(48, 48));
    auto* please = new QLabel("Please wait!", this);
    QFont bold = please->font();
    bold.setBold(true);
    please->setFont(bold);
    LabelTimerName = new QLabel("Waiting for process to finish", this);
    LabelTimerName->setObjectName("LabelTimerName");
    LabelTimerName->setFont(bold);
    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName("ProgressBar");
    ProgressBar->setFixedWidth(371);
    ProgressBar->setTextVisible(false);
    BitBtnAbort = new QPushButton("Abort", this);
    BitBtnAbort->setObjectName("BitBtnAbort");
    connect(BitBtnAbort, &QPushButton::clicked, this, [this] { done(mrAbort); });

    auto* text = new QVBoxLayout;
    text->addWidget(please);
    text->addWidget(LabelTimerName);
    text->addWidget(ProgressBar);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    buttonRow->addWidget(BitBtnAbort);
    text->addLayout(buttonRow);
    auto* top = new QHBoxLayout(this);
    top->addWidget(picture, 0, Qt::AlignTop);
    top->addLayout(text, 1);

    TimerProgress = new QTimer(this);
    TimerProgress->setInterval(100);
    connect(TimerProgress, &QTimer::timeout, this, &TfrmWait::TimerProgressTimer);
}

void TfrmWait::TimerProgressTimer() {
    if (!isVisible())
        return;
    const uint64_t now = TickCount();
    // The ticks are unsigned: without the test, a start tick ahead of now would wrap to a huge
    // number. One bar step is 100 ticks, so 1250 elapsed ticks show as 12.
    ProgressBar->setValue(now > StartTickCount ? int((now - StartTickCount) / 100) : 0);
    if (now >= EndTickCount)
        done(mrOk);
}

bool ShowWaitBox(const TTickTimer& Timer) {
    const uint64_t now = TickCount();
    if (now >= Timer.EndTick)
        return true;
    TfrmWait* box = WaitBox();
    box->StartTickCount = Timer.StartTick;
    box->EndTickCount = Timer.EndTick;
    box->LabelTimerName->setText(Timer.Name);
    box->ProgressBar->setMinimum(0);
    box->ProgressBar->setMaximum(int(Timer.Delay / 100));
    box->ProgressBar->setValue(now > Timer.StartTick ? int((now - Timer.StartTick) / 100) : 0);
    box->TimerProgress->start();
    const int result = box->exec();
    box->TimerProgress->stop();
    // Esc ends exec through reject with 0 and the Abort button with 3; neither is mrOk, so both
    // count as aborted.
    return result == TfrmWait::mrOk;
}

void InstallWaitBox() {
    Hooks().WaitVisibly = ShowWaitBox;
}
