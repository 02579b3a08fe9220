/*
 * Builds a service console around the process-wide TLaser: typed commands and button presses go
 * out to it, and its echo lines and gauge values come back through two callbacks. The constructor
 * makes only the controls and a running timer; ConnectController then creates or adopts the global
 * Laser and hooks up the callbacks. It has to run before the buttons, the check box or the command
 * line are used, since their handlers go straight to m_laser. The destructor takes the callbacks
 * off again.
 */
#include "F_laser.h"

#include "Laser.h"
#include "MovraZRC.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

TfrmLaser* frmLaser = nullptr;

// On top, with the system menu and close box only (no minimise or maximise).
TfrmLaser::TfrmLaser(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint) {
    setObjectName("frmLaser");
    setWindowTitle("Laser system");
    resize(518, 207);

    GroupBoxDebug = new QGroupBox("ZRC Controller", this);
    GroupBoxDebug->setFixedWidth(241);
    EditCmd = new QLineEdit(GroupBoxDebug);
    EditCmd->setObjectName("EditCmd");
    MemoReply = new QPlainTextEdit(GroupBoxDebug);
    MemoReply->setObjectName("MemoReply");
    MemoReply->setLineWrapMode(QPlainTextEdit::NoWrap);
    MemoReply->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MemoReply->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* debug = new QGridLayout(GroupBoxDebug);
    debug->addWidget(new QLabel("Command", GroupBoxDebug), 0, 0);
    debug->addWidget(EditCmd, 0, 1);
    debug->addWidget(new QLabel("Reply", GroupBoxDebug), 1, 0, Qt::AlignTop);
    debug->addWidget(MemoReply, 1, 1);

    butInit = new QPushButton("Initilize", this);
    butServoOn = new QPushButton("Servo on", this);
    butservoOff = new QPushButton("Servo off", this);
    auto* GroupBox1 = new QGroupBox("Gated Laser Puls", this);
    butPulse = new QPushButton("Single Pulse", GroupBox1);
    (new QVBoxLayout(GroupBox1))->addWidget(butPulse);
    auto* GroupBox3 = new QGroupBox("LI Buffer", this);
    GaugeLI = new QProgressBar(GroupBox3);
    GaugeLI->setObjectName("GaugeLI");
    // QProgressBar ignores a setValue outside its range, so the gauge moves only for values from 0
    // to 512.
    GaugeLI->setRange(0, 512);
    GaugeLI->setValue(0);
    (new QVBoxLayout(GroupBox3))->addWidget(GaugeLI);
    auto* GroupBox2 = new QGroupBox("Motion Controller status", this);
    CheckBoxShowZRCCommands = new QCheckBox("Show application ZRC commands", GroupBox2);
    (new QVBoxLayout(GroupBox2))->addWidget(CheckBoxShowZRCCommands);

    auto* right = new QVBoxLayout;
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(butInit);
    buttons->addWidget(butServoOn);
    buttons->addWidget(butservoOff);
    right->addLayout(buttons);
    right->addWidget(GroupBox1);
    right->addWidget(GroupBox3);
    right->addWidget(GroupBox2);
    auto* top = new QHBoxLayout(this);
    top->addWidget(GroupBoxDebug);
    top->addLayout(right);

    connect(EditCmd, &QLineEdit::returnPressed, this, &TfrmLaser::EditCmdReturn);
    connect(butInit, &QPushButton::clicked, this, &TfrmLaser::butInitClick);
    connect(butServoOn, &QPushButton::clicked, this, &TfrmLaser::butServoOnClick);
    connect(butservoOff, &QPushButton::clicked, this, &TfrmLaser::butservoOffClick);
    connect(butPulse, &QPushButton::clicked, this, &TfrmLaser::butPulseClick);
    connect(CheckBoxShowZRCCommands, &QCheckBox::clicked, this, &TfrmLaser::CheckBoxShowZRCCommandsClick);

    TimerLaser = new QTimer(this);
    TimerLaser->setInterval(500);
    connect(TimerLaser, &QTimer::timeout, this, &TfrmLaser::TimerLaserTimer);
    // The timer runs from construction on, so ticks can come before ConnectController;
    // TimerLaserTimer passes over them while m_laser is null.
    TimerLaser->start();

    // The first console made becomes the global one; a later one leaves it alone.
    if (!frmLaser)
        frmLaser = this;
}

TfrmLaser::~TfrmLaser() {
    // The callbacks capture this, so they must be off before the widgets go, or the laser would
    // write into a dead console. The comparison avoids touching a laser that is no longer the
    // process's current one.
    if (m_laser && m_laser == Laser) {
        m_laser->OnEcho = nullptr;
        m_laser->OnGauge = nullptr;
    }
    if (frmLaser == this)
        frmLaser = nullptr;
}

void TfrmLaser::ConnectController() {
    // The one TLaser of the process; it connects to the controller and lives until the end.
    if (!Laser)
        Laser = new TLaser();
    m_laser = Laser;
    // Both assignments replace earlier callbacks, so the laser reports to one console, the last
    // one connected.
    m_laser->OnEcho = [this](const QString& line) { MemoReply->appendPlainText(line); };
    m_laser->OnGauge = [this](int v) { GaugeLI->setValue(v); };
}

void TfrmLaser::EditCmdReturn() {
    // The reply comes back as the return value, so the next two lines run only once the command
    // has been answered or given up.
    const QString reply = m_laser->ZRC->CommandReply(EditCmd->text());
    MemoReply->appendPlainText(reply);
    EditCmd->clear();
}

void TfrmLaser::butInitClick() {
    m_laser->Initialize();
}

void TfrmLaser::butServoOnClick() {
    m_laser->ServoHere();
}

void TfrmLaser::butservoOffClick() {
    m_laser->MotorsOff();
}

void TfrmLaser::butPulseClick() {
    m_laser->EmitPulseTrain(1, 100);
}

void TfrmLaser::CheckBoxShowZRCCommandsClick() {
    // Qt emits clicked for the user's clicks and not for setChecked, so ticking the box from code
    // leaves ShowZRCCmd as it was.
    m_laser->ShowZRCCmd = CheckBoxShowZRCCommands->isChecked();
}

void TfrmLaser::TimerLaserTimer() {
    if (m_laser)
        m_laser->CheckTimers();
}
