// The controller connection of TLaser: what is under way when the controller goes, the stop it is
// owed until it answers again, a new connection, and the shut-down, which says on the error output
// what did not reach the controller.
#include "Laser.h"

#include "EngineServices.h"
#include "Logging.h"
#include "MovraZRC.h"

#include <QStringList>

#include <functional>

namespace {
const QString lostCause = QStringLiteral("the motion controller closed the connection");
const QString silentCause = QStringLiteral("the motion controller stopped answering");
} // namespace

TLaser::TUnderWay TLaser::underWay() const {
    if (PassUnderWay)
        return TUnderWay::Pass;
    if (m_doing != TUnderWay::Nothing)
        return m_doing;
    if (m_homing)
        return TUnderWay::Homing;
    return m_motionPending ? TUnderWay::Move : TUnderWay::Nothing;
}

QString TLaser::StopLine() const {
    return QString("AB;") + (InvertGate ? "SB1" : "CB1") + ";" + (InvertShutter ? "SB2" : "CB2") + ";" +
           (InvertShutter ? "CB5;WT20;SB5" : "SB5;WT20;CB5");
}

void TLaser::watchConnection() {
    ZRC->OnGone = [this] {
        const TUnderWay now = underWay();
        if (LostDuring == TUnderWay::Nothing)
            LostDuring = now;
        // Whatever it was given it may still run once it answers again: it is stopped first.
        if (now != TUnderWay::Nothing || GateIsOpen || EnableIsOn || LIXYIsRunning)
            ZRC->PendingStop = StopLine();
    };
    ZRC->OnStopSent = [this] {
        LogDebug("The motion controller answers again: the machine was stopped first.");
        // A pass or a sequence that was going on is over (the stop ended it), and not done; only
        // flags change here: this runs inside an exchange.
        if (PassUnderWay && PassFault.isEmpty()) {
            PassFault = silentCause;
            PassFaultIsLoss = true;
            LogDebug("The pass is not done: " + silentCause);
        }
        if (LIXYIsRunning && !LIXYIsStopped) {
            LIXYFailed = true;
            LIXYError = silentCause;
            if (!PassUnderWay)
                ShowEngineError("Marking stopped: " + silentCause + ".");
        }
        if (PassUnderWay || LIXYIsRunning)
            MarkingAborted = true;
        GateIsOpen = EnableIsOn = false;
        TimerEnableOff.Stop();
        LIXYIsStopped = true;
        m_motionPending = false;
        StoppedAfterLoss = true;
    };
}

QString TLaser::GoneCause() const {
    if (ZRC && ZRC->ConnectionLost)
        return lostCause;
    return ControllerLost() ? QStringLiteral("the motion controller does not answer") : silentCause;
}

bool TLaser::ControllerLost() const {
    return m_hadController && (!HardwareFound || (ZRC && ZRC->ConnectionLost));
}

bool TLaser::ControllerSilent() const {
    return ZRC && ZRC->SilentExchanges > 0;
}

bool TLaser::Answers() {
    double x, y, z, w;
    return HardwareFound && GetPosition(x, y, z, w);
}

bool TLaser::Reconnect() {
    LogDebug("Connecting to the motion controller again.");
    // A stop still owed goes to the new connection first.
    const QString owed = ZRC ? ZRC->PendingStop : QString();
    ZRC.reset(); // the old connection closes before the new one opens
    ZRC = std::make_unique<TZRC>();
    ZRC->PendingStop = owed;
    watchConnection();
    HardwareFound = ZRC->Connected;
    ++MachineFrame;
    const TUnderWay lostDuring = LostDuring;
    LostDuring = TUnderWay::Nothing;
    m_motionPending = m_homing = false;
    // What the controller holds after it went away is not known: set up and homed anew, with the
    // outputs and the vector sequence as after a start.
    Initialized = false;
    InAfterMarkingPosition = false;
    GateIsOpen = EnableIsOn = false;
    TimerEnableOff.Stop();
    LIXYIsRunning = LIXY_LE_Sent = false;
    LIXYIsStopped = true;
    if (HardwareFound && !Answers())
        HardwareFound = false;
    // What the controller may still run from before (a vector sequence left without its end, a
    // move) stops before anything else is sent.
    if (HardwareFound)
        ZRCCmd("AB");
    // Not back: what was under way when it went is still what the operator is told.
    if (!HardwareFound)
        LostDuring = lostDuring;
    m_hadController = m_hadController || HardwareFound;
    return HardwareFound;
}

void TLaser::ShutDown() {
    TimerEnableOff.Stop();
    // The gate and the enable go off right after the abort, before anything that may not reach
    // the controller any more. A controller silent before is asked once (a stop it is owed goes
    // first); one that stops answering during the shut-down is not waited for through every
    // further step. What did not reach it is said on the error output: nobody may be left to read
    // a box.
    bool first = true;
    const auto reachable = [this, &first] {
        const bool ask = HardwareFound && (first || !ControllerSilent());
        first = false;
        return ask;
    };
    const struct {
        const char* what;
        std::function<void()> run;
    } steps[] = {
        {"abort (AB)", [this] { ZRCCmd("AB"); }},
        {"gate closed", [this] { CloseGate(); }},
        // Whatever the flag says: a switch-off the controller may have missed is sent again.
        {"laser enable off",
         [this] {
             EnableIsOn = true;
             EnableOffImmediate();
         }},
        {"motors off (MO)", [this] { ZRCCmd("MO"); }},
        {"low-current mode", [this] { ApplyLowCurrentMode(); }},
        {"system output off", [this] { SystemOff(); }},
    };
    QStringList missed;
    // Silent before: the exchanges would wait for late replies that do not come and send nothing.
    const bool silentBefore = ControllerSilent();
    for (const auto& step : steps) {
        if (silentBefore || !missed.isEmpty() || !reachable()) {
            missed << step.what;
            continue;
        }
        step.run();
        if (ZRC && (ZRC->SilentExchanges > 0 || ZRC->ConnectionLost))
            missed << step.what;
    }
    // Silent: the stop goes out once more without waiting for the stream, so that the controller
    // runs it whenever it comes back, also once the program has gone.
    QString unconfirmed;
    if (!missed.isEmpty() && HardwareFound && ControllerSilent() && !IsShutDown &&
        ZRC->SendUnconfirmed(StopLine()))
        unconfirmed = " The stop (" + StopLine() + ") was sent without an answer.";
    if (!missed.isEmpty() && m_hadController && !IsShutDown) {
        const QString text = "Orvendal could not shut the machine down: " + GoneCause() +
                             ". Not confirmed by the controller: " + missed.join(", ") + "." + unconfirmed;
        LogDebug(text);
        qWarning("%s", qPrintable(text));
    }
    GateIsOpen = EnableIsOn = false;
    IsShutDown = true;
}

void TLaser::ShutDownAtExit() {
    // The pass under way ends with the program: nothing of it is told any more.
    PassUnderWay = false;
    ShutDown();
}
