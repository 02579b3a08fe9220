/*
 * Drives the motion controller by text commands and, through its outputs, the gate, the enable
 * signal and the system signal. Commands go through ZRCCmd and number queries through queryCounts
 * or flagOf; each of them clears HardwareFound when the connection is lost, after which ZRCCmd
 * sends nothing. Moves convert millimetres to counts before anything is sent, then record the
 * targets and an expected duration, from which the waiting loop takes its time limit. Between
 * BeginPass and EndPass the first failed command or wait is kept as the fault of the pass and
 * raises MarkingAborted. Initialize brings the axes to a known position and sets Initialized last.
 */
#include "Laser.h"

#include "EngineServices.h"
#include "LaserSource.h"
#include "Logging.h"
#include "MovraZRC.h"
#include "Settings.h"

#include "platform/IniStore.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <climits>
#include <cmath>

TLaser* Laser = nullptr;

namespace {
// What the laser does while the scope lasts (told when the controller goes then).
struct Doing {
    TLaser::TUnderWay& at;
    // Put back at the end of the scope, so that nested scopes unwind to what was under way before
    // them.
    TLaser::TUnderWay before;
    Doing(TLaser::TUnderWay& a, TLaser::TUnderWay now) : at(a), before(a) { at = now; }
    ~Doing() { at = before; }
    Doing(const Doing&) = delete;
    Doing& operator=(const Doing&) = delete;
};
void emissionOn() {
    if (LaserSource)
        LaserSource->EmissionOn();
}
void emissionOff() {
    if (LaserSource)
        LaserSource->EmissionOff();
}
QString num(long long v) {
    return QString::number(v);
}
// failPass compares causes with these two texts to tell a loss from a refusal, so each of them has
// to be passed on unchanged.
const QString lostCause = QStringLiteral("the motion controller closed the connection");
const QString silentCause = QStringLiteral("the motion controller stopped answering");
// The controller's own reason for a refused command, as its error query told it, else the
// library's text.
QString refusalReason(const QString& errorText) {
    static const QRegularExpression told(QStringLiteral("TC1 returned \"([^\"]*)\""));
    const QRegularExpressionMatch m = told.match(errorText);
    // For a text holding TC1 returned "abc" the result is abc; a text without that pattern is
    // given whole. Both are trimmed, so the result may be empty, which callers check.
    return (m.hasMatch() ? m.captured(1) : errorText).trimmed();
}
// Reads a registry value that must hold a whole number; false when it does not.
bool registryWholeNumber(const char* section, const char* name, const char* def, int& out) {
    // Read as text so that an entry such as 2.5 is told apart from a number. Without a registry
    // the default is parsed instead.
    const QString text = AppRegistry ? AppRegistry->readString(section, name, def) : QString(def);
    bool ok = false;
    out = text.trimmed().toInt(&ok);
    return ok;
}
} // namespace

// Limits instead of refusing: values beyond int would be undefined in the cast, so they stop at
// its ends, and NaN gives 0. Ties go to the even number: 2.5 gives 2 and 3.5 gives 4.
int TLaser::Round(double v) {
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return INT_MAX;
    if (v <= -2147483648.0)
        return INT_MIN;
    return int(std::nearbyint(v)); // the default rounding mode rounds ties to even
}

// Unlike Round, this throws for a value out of range, because a clipped coordinate would send an
// axis to the wrong place. The range is symmetric, so axisCounts can change the sign of any result
// without overflow.
int TLaser::Counts(double v, const QString& what) {
    if (!std::isfinite(v))
        throw ECountsRange((what + " is not a finite number").toStdString());
    const double r = std::nearbyint(v);
    if (std::fabs(r) > MaxCounts)
        throw ECountsRange((what + " is " + QString::number(r, 'g', 15) +
                            " counts, beyond the controller's range of -2147483647 to 2147483647")
                               .toStdString());
    return int(r);
}

int TLaser::axisCounts(const char* axis, double mm, int perMM, bool reversed) const {
    // At 1000 counts per mm, 12.5 mm gives 12500, or -12500 on a reversed axis. The axis and the
    // value go along only for the error text.
    const int c = Counts(mm * perMM, QString(axis) + " of " + FloatText(mm) + " mm");
    return reversed ? -c : c;
}

int TLaser::XCounts(double mm) const {
    return axisCounts("X", mm, XY_CountsPerMM, X_Reversed);
}

int TLaser::YCounts(double mm) const {
    return axisCounts("Y", mm, XY_CountsPerMM, Y_Reversed);
}

int TLaser::ZCounts(double mm) const {
    return axisCounts("Z", mm, Z_CountsPerMM, Z_Reversed);
}

// A trial conversion: the counts are thrown away and nothing is sent or aborted. The reason is
// written only when the caller passes a place for it.
bool TLaser::XYInRange(double X, double Y, QString* why) const {
    try {
        XCounts(X);
        YCounts(Y);
        return true;
    } catch (const ECountsRange& e) {
        if (why)
            *why = QString::fromStdString(e.what());
        return false;
    }
}

// The callers convert all values of an operation before they send its first command; that is what
// makes the words "nothing was sent" true.
void TLaser::refuse(const QString& operation, const ECountsRange& e) {
    const QString text = operation + " refused, nothing was sent: " + QString::fromStdString(e.what()) + ".";
    LogDebug(text);
    MarkingAborted = true;
    ShowEngineError(text);
}

QString TLaser::FloatText(double v) {
    // Fixed notation reaches down to 0.00001, one decade further than printf's %g.
    const double a = std::fabs(v);
    if (a >= 1e-5 && a < 1e-4) {
        // Here 0.00002 comes out as 0.00002, where the general format below would write 2e-05. The
        // trailing zeros of the fixed form are cut off.
        QString s = QString::number(v, 'f', 19); // 15 significant digits in this decade
        while (s.endsWith('0'))
            s.chop(1);
        if (s.endsWith('.'))
            s.chop(1);
        return s;
    }
    return QString::number(v, 'g', 15);
}

int TLaser::readRegistryInt(const char* section, const char* name, int def) const {
    if (!AppRegistry)
        return def;
    // Other programs write some of these values (EX5BlowerStatus): read the file anew each time.
    AppRegistry->reload();
    return AppRegistry->readInteger(section, name, def);
}

void TLaser::gauge(int v) {
    if (OnGauge)
        OnGauge(v);
}

// ---------------------------------------------------------------- creation

TLaser::TLaser() {
    ZRC = std::make_unique<TZRC>();
    watchConnection();
    HardwareFound = ZRC->Connected;
    // Kept for BeginPass, which has to tell a controller that has gone from a trial that never had
    // one.
    m_hadController = HardwareFound;
    ShowZRCCmd = false;
    if (!HardwareFound) {
        ShowEngineError("No hardware detected! please make sure the power is on and restart Orvendal.");
        TerminateApplication();
    }
    EnableOnDelay = readRegistryInt("Hardware", "EnableOnDelay", 8);
    EnableOffDelay = 0;
    SystemOnDelay = 0;
}

TLaser::~TLaser() {
    // Shut down at the close already: a controller that did not answer then is not waited for again.
    if (!IsShutDown)
        ShutDown();
    if (Laser == this)
        Laser = nullptr;
}

// Sends one command and returns the reply, which is empty when nothing can be sent. During a pass
// every failed exchange ends in failPass, so callers need not check each reply.
QString TLaser::ZRCCmd(const QString& St) {
    if (!HardwareFound) {
        // A command of a pass that cannot reach the machine: the pass is not done.
        if (PassUnderWay)
            failPass(lostCause);
        return QString();
    }
    if (ShowZRCCmd && OnEcho)
        OnEcho(St);
    const QString reply = ZRC->CommandReply(St);
    if (ZRC->ConnectionLost)
        HardwareFound = false; // nothing reaches the machine any more
    if (ShowZRCCmd && OnEcho)
        OnEcho(reply);
    // failPass may send stop commands, so the fault text, which reads the error state of this
    // exchange, is built before they go out.
    if (PassUnderWay && ZRC->LastErrorCode != 0)
        failPass(exchangeFault(St));
    return reply;
}

// Reads the state of the last exchange, so it has to be called before another one. Loss and
// silence are tested before refusal because only a controller that answered can have refused.
QString TLaser::exchangeFault(const QString& cmd) const {
    if (!HardwareFound || ZRC->ConnectionLost)
        return lostCause;
    if (ZRC->TimedOut())
        return silentCause;
    const QString reason = refusalReason(ZRC->LastErrorText);
    return "the motion controller refused \"" + cmd + "\"" + (reason.isEmpty() ? "" : " (" + reason + ")");
}

// ---------------------------------------------------------------- the pass

void TLaser::BeginPass() {
    // Without any controller (a trial without a machine) nothing is claimed of a pass; one that
    // is gone fails the pass before its first command.
    PassUnderWay = HardwareFound || m_hadController;
    // Has to be emptied for each pass, since failPass ignores every cause while an old one is
    // kept.
    PassFault.clear();
    PassFaultIsLoss = false;
    // Comes after PassUnderWay is set, as failPass does nothing outside a pass. In a trial without
    // a machine PassUnderWay is false, so no fault arises.
    if (!HardwareFound)
        failPass(lostCause);
}

// An empty result means that no fault was recorded. Queries clear HardwareFound without failing
// the pass themselves, so a loss they found is picked up here.
QString TLaser::EndPass() {
    // A connection found closed by a query between two commands of the pass.
    if (PassUnderWay && !HardwareFound)
        failPass(lostCause);
    PassUnderWay = false;
    return PassFault;
}

void TLaser::failPass(const QString& cause) {
    if (!PassUnderWay || !PassFault.isEmpty())
        return;
    // Stored before the stop commands below: they go through ZRCCmd, which calls back here on
    // failure, and the filled PassFault ends that call at once. It also keeps the first cause
    // rather than a later one that follows from it.
    PassFault = cause;
    PassFaultIsLoss = cause == lostCause || cause == silentCause;
    LogDebug("The pass is not done: " + cause);
    MarkingAborted = true;
    // The stream stops and the gate closes where the controller still answers; a failure of these
    // commands is the same pass's and changes nothing more.
    if (HardwareFound) {
        // A running stream is ended by its own stop; otherwise closing the gate and setting the
        // gear ratio to 0 is enough.
        if (LIXYIsRunning && !LIXYIsStopped)
            StopLIXYMode();
        else
            DisablePulses();
    }
}

// ---------------------------------------------------------------- set-up

void TLaser::Initialize() {
    ZRC->CommandReply("MG _BGX");
    if (!HardwareFound)
        return;
    // Holds m_homing from here until the method is left, at whichever return that happens.
    struct Homing {
        bool& flag;
        explicit Homing(bool& f) : flag(f) { flag = true; }
        ~Homing() { flag = false; }
    } homing(m_homing);
    // The reset and the homing give the positions a new frame.
    ++MachineFrame;
    IsShutDown = false;
    ZRCCmd("RS");
    CloseGate();
    ZRCCmd(InvertShutter ? "SB2;SB4;SB5" : "CB2;CB4;CB5");
    ZRCCmd(InvertSystem ? "SB3;SB6;SB7" : "CB3;CB6;CB7");
    SystemOn();
    ZRCCmd("MT -2,-2,-2,-2");
    ApplyLowCurrentMode();
    ZRCCmd("CE 3");
    SetMotionParams();
    ServoHere();
    if (!NoHoming && (!DebugMode || AskYesNo("Do Homing?"))) {
        // Homing runs with its own deceleration; RawDecelSt puts the configured one back before
        // the start-up move.
        ZRCCmd("DC 67107840,67107840,67107840");
        ZRCCmd("HM");
        ZRCCmd(Settings::UseZaxis ? "BGXYZ" : "BGXY");
        // Homing runs to the switch and back to the index: the whole travel, twice.
        expectMove(TargetX, TargetY, TargetZ, TargetX, TargetY, TargetZ);
        MotionSeconds *= 2;
        if (!WaitOnMotionComplete()) {
            LogDebug("Homing did not end: the machine is not set up.");
            return;
        }
    }
    if (!HardwareFound) // the operator may leave during homing
        return;
    // All nine values are converted before any is sent, so the controller never gets a reference
    // position without matching limits.
    int x, y, z, blx, bly, blz, flx, fly, flz;
    try {
        x = XCounts(Settings::X_RefPos);
        y = YCounts(Settings::Y_RefPos);
        z = ZCounts(Settings::Z_RefPos);
        // Reversal changes the sign of the counts and so swaps the ends: with travel from 0 to 100
        // mm at 1000 counts per mm, a reversed axis has its lower limit at -100000, from the
        // maximum, and its upper limit at 0.
        blx = X_Reversed ? XCounts(Settings::X_MaxPos) : XCounts(Settings::X_MinPos);
        bly = Y_Reversed ? YCounts(Settings::Y_MaxPos) : YCounts(Settings::Y_MinPos);
        blz = Z_Reversed ? ZCounts(Settings::Z_MaxPos) : ZCounts(Settings::Z_MinPos);
        flx = X_Reversed ? XCounts(Settings::X_MinPos) : XCounts(Settings::X_MaxPos);
        fly = Y_Reversed ? YCounts(Settings::Y_MinPos) : YCounts(Settings::Y_MaxPos);
        flz = Z_Reversed ? ZCounts(Settings::Z_MinPos) : ZCounts(Settings::Z_MaxPos);
    } catch (const ECountsRange& e) {
        refuse("The reference position and travel limits were", e);
        return;
    }
    ZRCCmd(RawDecelSt);
    TargetX = x;
    TargetY = y;
    TargetZ = z;
    // Declares the place where the axes stand to be the reference position. The targets were set
    // to the same counts, so the next move is reckoned from there.
    ZRCCmd("DP " + num(x) + "," + num(y) + "," + num(z));
    ZRCCmd("DE " + num(x));
    ZRCCmd("BL " + num(blx) + "," + num(bly) + "," + num(blz));
    ZRCCmd("FL " + num(flx) + "," + num(fly) + "," + num(flz));
    MoveTo(Settings::StartUp_X, Settings::StartUp_Y, Settings::StartUp_Z, Settings::StartUp_A);
    if (!WaitOnMotionComplete()) {
        LogDebug("The move to the start-up position did not end: the machine is not set up.");
        return;
    }
    // Set only after the start-up move has ended; each earlier return leaves it untouched.
    Initialized = true;
}

// Speeds and accelerations are magnitudes, so reversal plays no part. A speed of 100 mm/s at 1000
// counts per mm becomes 100000. A value out of range throws with the axis named.
QString TLaser::countsTriple(const char* head, const char* what, double x, double y, double z) const {
    return QString(head) + num(Counts(XY_CountsPerMM * x, QString("X ") + what)) + "," +
           num(Counts(XY_CountsPerMM * y, QString("Y ") + what)) + "," +
           num(Counts(Z_CountsPerMM * z, QString("Z ") + what));
}

void TLaser::SetMotionParams() {
    if (!HardwareFound)
        return;
    // All three commands are built first: parameters the controller cannot take change nothing.
    QString speed, accel, decel;
    try {
        speed = countsTriple("SP ", "speed", X_Speed, Y_Speed, Z_Speed);
        accel = countsTriple("AC ", "acceleration", X_Accel, Y_Accel, Z_Accel);
        decel = countsTriple("DC ", "deceleration", X_Decel, Y_Decel, Z_Decel);
    } catch (const ECountsRange& e) {
        refuse("The motion parameters were", e);
        return;
    }
    ZRCCmd("STXYZ");
    ApplyLowCurrentMode();
    ZRCCmd("AG " + num(X_Current) + "," + num(Y_Current) + "," + num(Z_Current) + ",0");
    ZRCCmd(InvertLimits ? "CN -1" : "CN 1");
    ZRCCmd(InvertHoming ? "CN ,-1" : "CN ,1");
    ZRCCmd(InvertTrigger ? "MT ,,,2" : "MT ,,,-2");
    // Kept as finished commands because moves send them again: homing changes the deceleration and
    // MoveZFastTo changes the speed.
    RawSpeedSt = speed;
    RawAccelSt = accel;
    RawDecelSt = decel;
    ZRCCmd(RawAccelSt);
    ZRCCmd(RawDecelSt);
    ZRCCmd(RawSpeedSt);
    ZRCCmd("GAW=S");
    ZRCCmd("GMW=1");
    // With 1000 counts per mm and a PulseDistance of 20 this gives 1000 / 20000 = 0.05.
    GearRatio = 1000.0 / (double(XY_CountsPerMM) * PulseDistance);
    // The negated test also catches NaN, which a plain "greater than 127" would let through; a
    // division by zero gives infinity and ends at 127 too.
    if (!(GearRatio <= 127)) // also a zero pulse distance
        GearRatio = 127;
}

void TLaser::ApplyLowCurrentMode() {
    auto flag = [](const char* name) {
        // A missing registry or entry counts as switched on.
        return (AppRegistry ? AppRegistry->readBool("Hardware", name, true) : true) ? "1" : "0";
    };
    ZRCCmd(QString("LC ") + flag("XAxesLowCurrentMode") + "," + flag("YAxesLowCurrentMode") + "," +
           flag("ZAxesLowCurrentMode") + ",1");
}

void TLaser::ServoHere() {
    if (!HardwareFound)
        return;
    ZRCCmd("SH");
    ZRCCmd("WT50");
    int c[3];
    // The targets become the places where the axes really stand, so that the next move's duration
    // is reckoned from there. Without an answer the old targets stay.
    if (queryCounts("RPXYZ", 3, c)) {
        TargetX = c[0];
        TargetY = c[1];
        TargetZ = c[2];
    }
}

void TLaser::MotorsOff() {
    ZRCCmd("MO");
}

void TLaser::Reset() {
    if (HardwareFound)
        ZRCCmd("RS");
}

void TLaser::Stop() {
    if (HardwareFound)
        ZRCCmd("ST SXYZW");
}

// ---------------------------------------------------------------- queries

// Reads n numbers of a query. A reply that does not hold n numbers (a failed exchange reads as
// empty) counts as no answer, so that callers keep what they knew instead of reading zeros.
bool TLaser::queryCounts(const char* query, int n, int* out) {
    // Goes straight to ZRC and not through ZRCCmd, so a failed query is not echoed and does not by
    // itself fail a pass.
    QString reply = ZRC->CommandReply(query);
    if (ZRC->ConnectionLost)
        HardwareFound = false;
    if (ZRC->LastErrorCode != 0 || reply.trimmed().isEmpty())
        return false;
    const int cr = reply.indexOf('\r');
    // Only the text before the first carriage return holds numbers; what follows it is dropped.
    // More than n fields are accepted and the rest ignored.
    const QStringList fields = (cr >= 0 ? reply.left(cr) : reply).split(',');
    if (fields.size() < n)
        return false;
    for (int i = 0; i < n; ++i) {
        bool ok = false;
        const double v = fields[i].trimmed().toDouble(&ok);
        // Written as a negated test so that NaN is rejected as well.
        if (!ok || !(std::fabs(v) <= MaxCounts))
            return false;
        // A later field may still fail, leaving the output half filled. Callers therefore pass a
        // local array and use it only when the result is true.
        out[i] = Round(v);
    }
    return true;
}

// The stored counts change only on a full answer, but the outputs are always written. On false
// they hold the last known position, so a caller that needs the present one has to check the
// result.
bool TLaser::readAxes(const char* query, int& CX, int& CY, int& CZ, int& CW, double& X, double& Y, double& Z,
                      double& W) {
    bool fresh = false;
    if (HardwareFound) {
        int c[4];
        if ((fresh = queryCounts(query, 4, c))) {
            CX = c[0];
            CY = c[1];
            CZ = c[2];
            CW = c[3];
        }
    }
    // Undoes axisCounts: -12500 counts on a reversed axis at 1000 counts per mm give 12.5 mm. W
    // stays in counts.
    X = CX * (X_Reversed ? -1.0 : 1.0) / XY_CountsPerMM;
    Y = CY * (Y_Reversed ? -1.0 : 1.0) / XY_CountsPerMM;
    Z = CZ * (Z_Reversed ? -1.0 : 1.0) / Z_CountsPerMM;
    W = CW;
    return fresh;
}

bool TLaser::GetPosition(double& X, double& Y, double& Z, double& W) {
    return readAxes("RPXYZW", CountX, CountY, CountZ, CountW, X, Y, Z, W);
}

bool TLaser::GetEncoder(double& X, double& Y, double& Z, double& W) {
    return readAxes("TPXYZW", EncoderCountX, EncoderCountY, EncoderCountZ, EncoderCountW, X, Y, Z, W);
}

void TLaser::DistanceToTarget(double& X, double& Y, double& Z) {
    if (!HardwareFound)
        return;
    int t[3] = {0, 0, 0}, r[3] = {0, 0, 0};
    if (!queryCounts("PA ?,?,?", 3, t) || !queryCounts("RPXYZ", 3, r))
        return; // no answer: leave the outputs as they are
    // Target minus present position: 5000 and 2000 counts at 1000 counts per mm leave 3 mm, with
    // the sign turned on a reversed axis.
    X = (t[0] - r[0]) * (X_Reversed ? -1.0 : 1.0) / XY_CountsPerMM;
    Y = (t[1] - r[1]) * (Y_Reversed ? -1.0 : 1.0) / XY_CountsPerMM;
    Z = (t[2] - r[2]) * (Z_Reversed ? -1.0 : 1.0) / Z_CountsPerMM;
}

TLaser::Flag TLaser::flagOf(const char* query) {
    const QString reply = ZRC->CommandReply(query);
    if (ZRC->ConnectionLost)
        HardwareFound = false;
    if (ZRC->LastErrorCode != 0)
        return Flag::NoAnswer;
    const int cr = reply.indexOf('\r');
    // Only exactly 0 or 1 is taken as a flag. Any other number could belong to another query, and
    // reading it as clear would report a moving axis as stopped.
    bool ok = false;
    const double v = (cr >= 0 ? reply.left(cr) : reply).trimmed().toDouble(&ok);
    if (ok && v == 0)
        return Flag::Clear;
    if (ok && v == 1)
        return Flag::Set;
    return Flag::NoAnswer; // another command's answer, or none
}

TLaser::Flag TLaser::motionFlag(const std::function<bool()>& stop) {
    static const char* const queries[] = {"MG _BGS", "MG _BGX", "MG _BGY", "MG _BGZ", "MG _BGD", "MG _BGE"};
    for (const char* q : queries) {
        // A closed connection is no answer, never a stop.
        if (!HardwareFound)
            return Flag::NoAnswer;
        // The first query is made without asking stop, so each round learns something. Between the
        // later ones stop is asked, so that Esc need not wait for the whole round.
        if (q != queries[0] && stop && stop())
            return Flag::NoAnswer;
        // A flag that is set, or gives no answer (a controller that stopped answering costs a
        // timeout per query), ends the round.
        const Flag f = flagOf(q);
        if (f != Flag::Clear)
            return f;
    }
    return Flag::Clear;
}

// Moving unless every flag read clear: an axis whose flag gives no answer may still move.
bool TLaser::IsMoving() {
    return HardwareFound && motionFlag() != Flag::Clear;
}

// No answer counts as moving here too, and likewise in the three methods below.
bool TLaser::X_IsMoving() {
    return flagOf("MG _BGX") != Flag::Clear;
}
bool TLaser::Y_IsMoving() {
    return flagOf("MG _BGY") != Flag::Clear;
}
bool TLaser::Z_IsMoving() {
    return flagOf("MG _BGZ") != Flag::Clear;
}
bool TLaser::N_IsMoving() {
    return flagOf("MG _BGN") != Flag::Clear;
}

// The abort flag ends the wait only when it is raised while waiting: a flag left set by an earlier
// abort must not cut short the clean-up moves after it, which the bound ends all the same.
bool TLaser::waitUntilClear(const FlagRound& flag, const char* what, const std::function<void()>& round) {
    const bool abortedBefore = MarkingAborted;
    // One second plus three times the expected duration, which is itself limited to an hour in
    // total: a MotionSeconds of 4 gives 13000 ms. The caller has to set MotionSeconds first, or
    // the limit of an earlier move applies.
    const qint64 bound = 1000 + qint64(std::min(3600.0, 3 * std::max(0.0, MotionSeconds)) * 1000);
    QElapsedTimer clock, silentSince;
    clock.start();
    Flag last = Flag::NoAnswer;
    // After each query: Esc arrives as a window message, so messages go first.
    auto ended = [&] {
        ProcessMessages();
        if (!HardwareFound)
            return true;
        // Only a change during this wait counts, so the value from the start is compared.
        if (MarkingAborted && !abortedBefore) {
            LogDebug(QString(what) + ": aborted");
            return true;
        }
        if (ControllerSilent() && silentSince.isValid() && silentSince.elapsed() > SilentWaitLimitMs) {
            LogDebug(QString(what) + ": the controller has not answered for " + num(silentSince.elapsed()) +
                     " ms");
            return true;
        }
        if (clock.elapsed() > bound) {
            LogDebug(QString(what) + ": gave up after " + num(bound) + " ms, " +
                     (last == Flag::Set ? "the motion has not ended" : "the controller gives no answer"));
            return true;
        }
        return false;
    };
    bool stopped = false;
    // Remembers a true result: the reason is logged once, and later calls in the same round agree
    // without asking again.
    auto stop = [&] { return stopped = stopped || ended(); };
    // Not seen to end: unless Esc ended the wait, the pass under way is not done.
    auto notClear = [&] {
        if (!(MarkingAborted && !abortedBefore))
            failPass(!HardwareFound      ? lostCause
                     : last == Flag::Set ? "the motion did not end within " + num((bound + 999) / 1000) + " s"
                                         : silentCause);
        return false;
    };
    for (;;) {
        if (!HardwareFound)
            return notClear();
        // The flag gets stop as well, so that a round of several queries can end early. It then
        // returns no answer, and the test below ends the loop.
        last = flag(stop);
        if (last == Flag::Clear)
            return true;
        // Any answer resets the clock, so the limit applies to unbroken silence and not to its sum
        // over the wait.
        if (!ControllerSilent())
            silentSince.invalidate();
        else if (!silentSince.isValid())
            silentSince.start();
        if (stop())
            return notClear();
        if (round) {
            round();
            // Asked again because the caller's own work may have taken time or lost the
            // connection.
            if (stop())
                return notClear();
        }
        SleepMs(10);
    }
}

bool TLaser::WaitOnMotionComplete() {
    const bool ended = waitUntilClear([this](const std::function<bool()>& stop) { return motionFlag(stop); },
                                      "Waiting for the motion to end");
    // After a failed wait the motion stays marked as pending, since the axes may still be moving.
    if (ended)
        m_motionPending = false;
    return ended;
}

namespace {
// Seconds one axis takes for d mm at speed v with accelerations a and dec (mm/s, mm/s²).
double axisSeconds(double d, double v, double a, double dec) {
    // Without a usable speed, NaN included, a flat minute is assumed instead of dividing by zero.
    if (!(v > 0))
        return 60;
    // Both full ramps are added on top, which makes the estimate generous: 100 mm at 50 mm/s with
    // 500 mm/s² each way is 2 + 0.1 + 0.1 = 2.2 s.
    return d / v + (a > 0 ? v / a : 0) + (dec > 0 ? v / dec : 0);
}
} // namespace

// A point-to-point move: the longest axis, its distance taken as the move's plus the axis's travel
// (where the axes really stand may differ from the last target after a jog or homing).
void TLaser::expectMove(int fromX, int fromY, int fromZ, int toX, int toY, int toZ, double kz, double kxy) {
    auto span = [](double lo, double hi) { return std::max(0.0, hi - lo); };
    // At least 1, so that an unset scale cannot divide by zero.
    const double xy = std::max(1, XY_CountsPerMM), z = std::max(1, Z_CountsPerMM);
    // A 10 mm move on an axis with 200 mm of travel is reckoned as 210 mm. The factors kz and kxy
    // have to match the speed really sent, or the limit of the wait does not fit the move.
    MotionSeconds = std::max(
        {axisSeconds(std::fabs(double(toX) - fromX) / xy + span(Settings::X_MinPos, Settings::X_MaxPos),
                     X_Speed * kxy, X_Accel, X_Decel),
         axisSeconds(std::fabs(double(toY) - fromY) / xy + span(Settings::Y_MinPos, Settings::Y_MaxPos),
                     Y_Speed * kxy, Y_Accel, Y_Decel),
         axisSeconds(std::fabs(double(toZ) - fromZ) / z + span(Settings::Z_MinPos, Settings::Z_MaxPos),
                     Z_Speed * kz, Z_Accel, Z_Decel)});
}

void TLaser::addPath(int dx, int dy) {
    // Steps of 3000 and 4000 counts at 1000 counts per mm add 5 mm. The conversion to double keeps
    // the squares from overflowing.
    LIXYPathMM += std::hypot(double(dx), double(dy)) / std::max(1, XY_CountsPerMM);
    ++LIXYPathSegments;
}

// ---------------------------------------------------------------- moves

void TLaser::moveXYZ(bool withZ) {
    if (!HardwareFound)
        return;
    // Set before the commands go out, so that the motion counts as pending even when one of them
    // fails.
    m_motionPending = true;
    if (withZ)
        ZRCCmd("PA " + num(TargetX) + "," + num(TargetY) + "," + num(TargetZ));
    else
        ZRCCmd("PA " + num(TargetX) + "," + num(TargetY));
    // Z is started only when the move includes it and the machine uses a Z axis; otherwise its
    // target may be sent but the axis is not begun.
    ZRCCmd(!withZ || !Settings::UseZaxis ? "BGXY" : "BGXYZ");
}

// Converts every coordinate given before anything moves: a refused one stops the move whole.
bool TLaser::moveTo(double X, double Y, const double* Z, const double* W) {
    // A coordinate that is not given keeps its present target.
    int x, y, z = TargetZ, w = TargetW;
    try {
        x = XCounts(X);
        y = YCounts(Y);
        if (Z)
            z = ZCounts(*Z);
        if (W)
            w = Counts(A_CountsPerDeg * *W, "W of " + FloatText(*W) + " degrees");
    } catch (const ECountsRange& e) {
        refuse("The move was", e);
        return false;
    }
    // Needs the old targets as the starting point, so it comes before they are overwritten.
    expectMove(TargetX, TargetY, TargetZ, x, y, z);
    TargetX = x;
    TargetY = y;
    TargetZ = z;
    TargetW = w;
    // Sent with each move because MoveZFastTo may have left a higher Z speed in the controller.
    ZRCCmd(RawSpeedSt);
    moveXYZ(Z != nullptr);
    return true;
}

bool TLaser::MoveTo(double X, double Y, double Z, double W) {
    return moveTo(X, Y, &Z, &W);
}

bool TLaser::MoveTo(double X, double Y, double Z) {
    return moveTo(X, Y, &Z, nullptr);
}

bool TLaser::MoveTo(double X, double Y) {
    return moveTo(X, Y, nullptr, nullptr);
}

// Waits for rest, sends the move, waits again and then compares the position reached. It checks
// each step itself, so it gives a reason for failure outside a pass too. False means that the
// stage is not known to stand at the point.
bool TLaser::ReturnTo(double X, double Y, double Z, QString* why) {
    const Doing doing(m_doing, TUnderWay::Return);
    auto fail = [&](const QString& reason) {
        LogDebug("Return to " + FloatText(X) + " " + FloatText(Y) + " " + FloatText(Z) + ": " + reason);
        if (why)
            *why = reason;
        return false;
    };
    const auto silent = [this] { return GoneCause(); };
    // A controller that stopped answering is asked once, not waited for through every bound.
    if (!HardwareFound || (ControllerSilent() && !Answers()))
        return fail(silent());
    int x, y, z;
    try {
        x = XCounts(X);
        y = YCounts(Y);
        z = ZCounts(Z);
    } catch (const ECountsRange& e) {
        refuse("The move was", e);
        return fail(QString::fromStdString(e.what()));
    }
    // Esc pressed during a wait of the return ends that wait; the return goes on all the same
    // (the laser is off, there is nothing else to stop), and so does its wait, once more.
    auto waitForRest = [this](const char* what) {
        const auto moving = [this](const std::function<bool()>& stop) { return motionFlag(stop); };
        const bool abortedBefore = MarkingAborted;
        if (waitUntilClear(moving, what))
            return true;
        // The second wait starts with the flag already raised, so it is not ended by it again. It
        // is made only when an abort during the first wait ended it.
        return HardwareFound && MarkingAborted && !abortedBefore && waitUntilClear(moving, what);
    };
    // A move sent while a stop still brakes is refused: the stop ends first, within the bound of
    // the move back.
    expectMove(TargetX, TargetY, TargetZ, x, y, z);
    if (!waitForRest("Waiting for the axes to stop before the return"))
        return fail(!HardwareFound       ? lostCause
                    : ControllerSilent() ? silent()
                                         : QStringLiteral("the axes did not stop"));
    expectMove(TargetX, TargetY, TargetZ, x, y, z);
    TargetX = x;
    TargetY = y;
    TargetZ = z;
    const bool withZ = Settings::UseZaxis;
    m_motionPending = true;
    // Stops at the first command that fails, so that a start is never sent after a refused
    // position. Silence is tested before refusal because it needs another reason.
    for (const QString& cmd :
         {RawSpeedSt, "PA " + num(x) + "," + num(y) + "," + num(z), QString(withZ ? "BGXYZ" : "BGXY")}) {
        ZRCCmd(cmd);
        if (!HardwareFound || ZRC->TimedOut())
            return fail(silent());
        if (ZRC->LastErrorCode != 0) {
            const QString reason = refusalReason(ZRC->LastErrorText);
            return fail("the controller refused \"" + cmd + "\"" +
                        (reason.isEmpty() ? "" : " (" + reason + ")"));
        }
    }
    if (!waitForRest("Waiting for the return"))
        return fail(!HardwareFound       ? lostCause
                    : ControllerSilent() ? silent()
                                         : QStringLiteral("the move did not end in time"));
    m_motionPending = false;
    double px, py, pz, pw;
    if (!GetPosition(px, py, pz, pw))
        return fail(silent());
    // Compares in counts and allows one count of difference. Z is compared only when it was
    // started.
    if (std::abs(CountX - x) > 1 || std::abs(CountY - y) > 1 || (withZ && std::abs(CountZ - z) > 1))
        return fail("the stage stands at X " + FloatText(px) + ", Y " + FloatText(py) + ", Z " +
                    FloatText(pz));
    return true;
}

QString TLaser::speedCommand(double kx, double ky, double kz) const {
    return countsTriple("SP ", "speed", X_Speed * kx, Y_Speed * ky, Z_Speed * kz);
}

bool TLaser::MoveZFastTo(double X, double Y, double Z, int SpeedUpMove) {
    int x, y, z;
    QString speed;
    try {
        x = XCounts(X);
        y = YCounts(Y);
        z = ZCounts(Z);
        speed = speedCommand(1, 1, SpeedUpMove);
    } catch (const ECountsRange& e) {
        refuse("The move was", e);
        return false;
    }
    // The duration uses the same factor as the speed command, but at least 1, so that a factor of
    // 0 does not count as no speed.
    expectMove(TargetX, TargetY, TargetZ, x, y, z, std::max(1, SpeedUpMove));
    TargetX = x;
    TargetY = y;
    TargetZ = z;
    // X and Y run at their normal speed; a factor of 3 turns a Z speed of 10 mm/s into 30. The
    // speed stays in the controller until RawSpeedSt is sent again.
    ZRCCmd(speed);
    moveXYZ(true);
    return true;
}

QString TLaser::LiftSettingProblem() {
    int speedUp = 1;
    // An empty result means that the setting can be used. Both 0 and 2.5 give a problem text,
    // which quotes the entry as it was read.
    if (registryWholeNumber("Positioning", "BeforeAndAfterMarkingSpeedUp", "1", speedUp) && speedUp >= 1)
        return QString();
    const QString text = AppRegistry
                             ? AppRegistry->readString("Positioning", "BeforeAndAfterMarkingSpeedUp", "1")
                             : QString("1");
    return "The setting Positioning/BeforeAndAfterMarkingSpeedUp holds \"" + text +
           "\", not a whole number of at least 1: Z is not moved";
}

bool TLaser::MoveToAfterMarkingPosition(QString* why) {
    return MoveZForMarking(true, why);
}

bool TLaser::MoveToBeforeMarkingPosition(QString* why) {
    return MoveZForMarking(false, why);
}

// Changes only the height and keeps X and Y where they are. True means that the move was started
// or was not needed; it does not mean that the axis has arrived.
bool TLaser::MoveZForMarking(bool lift, QString* why) {
    if (InAfterMarkingPosition == lift)
        return true;
    const QString name = lift ? "AfterMarking_Z" : "BeforeMarking_Z";
    auto fail = [why, &name](const QString& reason) {
        LogDebug(name + ": " + reason);
        if (why)
            *why = reason;
        return false;
    };
    if (const QString problem = LiftSettingProblem(); !problem.isEmpty())
        return fail(problem);
    WaitOnMotionComplete();
    double x, y, z, w;
    // While connected, a missing answer stops the change, since the height would be an old one.
    // Without a controller the last known counts are used.
    if (!GetPosition(x, y, z, w) && HardwareFound)
        return fail("the motion controller gave no position: Z is not moved");
    LogDebug(name + FloatText(lift ? Settings::AfterMarking_Z : Settings::BeforeMarking_Z));
    int speedUp = 1;
    registryWholeNumber("Positioning", "BeforeAndAfterMarkingSpeedUp", "1", speedUp);
    // The return goes back to the height the stone left, not to "here plus the lift": a lift
    // that the work area cut short would otherwise bring the stone back above its focus.
    const double target = lift ? z - Settings::AfterMarking_Z : LiftedFrom_Z;
    if (!MoveZFastTo(x, y, ZInWorkArea(target), speedUp))
        return fail("the move was refused: Z is not moved");
    // Recorded only after the move was accepted, so that a refused one can be tried again. The old
    // height is stored on the lift alone, because the return needs it.
    InAfterMarkingPosition = lift;
    if (lift)
        LiftedFrom_Z = z;
    return true;
}

// A height inside Z's limits: a move beyond them would be stopped by the controller at the limit.
double TLaser::ZInWorkArea(double Z) {
    // The limits are sorted first because std::clamp requires the lower one not to exceed the
    // upper.
    const double lo = std::min(Settings::Z_MinPos, Settings::Z_MaxPos);
    const double hi = std::max(Settings::Z_MinPos, Settings::Z_MaxPos);
    return std::clamp(Z, lo, hi);
}

void TLaser::JogX(double Speed) {
    try {
        // The speed is converted like a distance, so its sign gives the direction and a reversed
        // axis turns it round. The jog runs until something stops it.
        const int v = XCounts(Speed);
        // A jog has no end point, so equal start and end leave just the travel of the axes as the
        // basis for a later wait.
        expectMove(0, 0, 0, 0, 0, 0);
        m_motionPending = true;
        ZRCCmd("JG " + num(v));
        ZRCCmd("BGX");
    } catch (const ECountsRange& e) {
        refuse("The jog was", e);
    }
}

void TLaser::JogY(double Speed) {
    try {
        const int v = YCounts(Speed);
        expectMove(0, 0, 0, 0, 0, 0);
        m_motionPending = true;
        // The leading comma skips X, so that only the Y speed is set.
        ZRCCmd("JG ," + num(v));
        ZRCCmd("BGY");
    } catch (const ECountsRange& e) {
        refuse("The jog was", e);
    }
}

void TLaser::JogZ(double Speed) {
    if (!Settings::UseZaxis)
        return;
    try {
        const int v = ZCounts(Speed);
        expectMove(0, 0, 0, 0, 0, 0);
        m_motionPending = true;
        ZRCCmd("JG ,," + num(v));
        ZRCCmd("BGZ");
    } catch (const ECountsRange& e) {
        refuse("The jog was", e);
    }
}

void TLaser::IncrementX(double Increment) {
    try {
        const int c = XCounts(Increment);
        // A relative step is measured from 0, as only its length matters. The stored targets are
        // not changed by it.
        expectMove(0, 0, 0, c, 0, 0);
        ZRCCmd(RawSpeedSt);
        m_motionPending = true;
        ZRCCmd("IP " + num(c));
    } catch (const ECountsRange& e) {
        refuse("The move was", e);
    }
}

void TLaser::IncrementY(double Increment) {
    try {
        // As for X: converted first, so that a refused step leaves speed and motion untouched.
        const int c = YCounts(Increment);
        expectMove(0, 0, 0, 0, c, 0);
        ZRCCmd(RawSpeedSt);
        m_motionPending = true;
        ZRCCmd("IP ," + num(c));
    } catch (const ECountsRange& e) {
        refuse("The move was", e);
    }
}

void TLaser::IncrementZ(double Increment) {
    // Without a Z axis nothing is sent, and the wait limit of an earlier move is kept.
    if (!Settings::UseZaxis)
        return;
    try {
        const int c = ZCounts(Increment);
        expectMove(0, 0, 0, 0, 0, c);
        ZRCCmd(RawSpeedSt);
        m_motionPending = true;
        ZRCCmd("IP ,," + num(c));
    } catch (const ECountsRange& e) {
        refuse("The move was", e);
    }
}

// ---------------------------------------------------------------- laser outputs

void TLaser::OpenGate() {
    // Inverted wiring swaps setting and clearing the output. GateIsOpen records what was asked
    // for, not what the controller confirmed.
    ZRCCmd(InvertGate ? "CB1" : "SB1");
    GateIsOpen = true;
}

void TLaser::CloseGate() {
    ZRCCmd(InvertGate ? "SB1" : "CB1");
    GateIsOpen = false;
}

void TLaser::EnableOffImmediate() {
    // Stopped even when the signal is already off, so that a delayed switch-off cannot fire later.
    TimerEnableOff.Stop();
    if (!EnableIsOn)
        return;
    ZRCCmd(InvertShutter ? "SB2" : "CB2");
    // The signal has a level on output 2 and a 20 ms pulse on output 5; with inverted wiring both
    // are turned round.
    ZRCCmd(InvertShutter ? "CB5;WT20;SB5" : "SB5;WT20;CB5");
    EnableIsOn = false;
}

void TLaser::SystemOn() {
    ZRCCmd(InvertSystem ? "CB3" : "SB3");
    ZRCCmd(InvertSystem ? "CB6;WT20;SB6" : "SB6;WT20;CB6");
    // The delay is in seconds and the timer in milliseconds; negative values become 0. SystemIsOn
    // is not set here but in CheckTimers, once the time is up.
    TimerSystemOn.Start(uint64_t(std::max(0, Round(1000 * SystemOnDelay))));
}

void TLaser::SystemOff() {
    ZRCCmd(InvertSystem ? "SB3" : "CB3");
    ZRCCmd(InvertSystem ? "CB7;WT20;SB7" : "SB7;WT20;CB7");
    SystemIsOn = false;
}

bool TLaser::EnableOn() {
    // Cancels a pending delayed switch-off first, which could otherwise fall into the work that is
    // about to start.
    TimerEnableOff.Stop();
    // Being on already is not enough to return: unless the status reads 2, the whole sequence with
    // its delay runs again.
    if (EnableIsOn && readRegistryInt("LaserSource", "EX5BlowerStatus", 0) == 2)
        return true;
    if (!Wait(TimerSystemOn))
        return false;
    ZRCCmd(InvertShutter ? "CB2" : "SB2");
    ZRCCmd(InvertShutter ? "CB4;WT20;SB4" : "SB4;WT20;CB4");
    EnableIsOn = true;
    // Read again after switching on, since the status may have changed during the wait. With 2
    // there is no delay; otherwise the configured one applies, 8 seconds by default.
    if (readRegistryInt("LaserSource", "EX5BlowerStatus", 0) == 2)
        EnableOnDelay = 0;
    else
        EnableOnDelay = readRegistryInt("Hardware", "EnableOnDelay", 8);
    TimerEnableOn.Start(uint64_t(std::max(0, Round(1000 * EnableOnDelay))));
    if (!Wait(TimerEnableOn)) {
        // A wait that was cut short switches the signal off again, so false never leaves it on.
        EnableOffImmediate();
        return false;
    }
    return true;
}

void TLaser::EnableOff() {
    if (!EnableIsOn)
        return;
    const Doing doing(m_doing, TUnderWay::EnableOff);
    const int d = std::max(0, Round(1000 * EnableOffDelay));
    // A long delay runs on the timer and is finished by CheckTimers, so the program is not held
    // up. A short one is waited for in the controller: 0.3 s sends WT300.
    if (d > 500) {
        TimerEnableOff.Start(uint64_t(d));
        return;
    }
    ZRCCmd("WT" + num(d));
    EnableOffImmediate();
}

// Has to be called repeatedly, because the end of a timer takes effect only here.
void TLaser::CheckTimers() {
    if (TimerSystemOn.Finished())
        SystemIsOn = true;
    if (TimerEnableOff.Finished())
        EnableOffImmediate();
}

bool TLaser::Wait(TTickTimer& TickTimer) {
    const uint64_t left = TickTimer.Remaining();
    // Up to 500 ms is passed to the controller, which holds back the commands that follow. Longer
    // waits stay in the program and can end with false; so do waits without a controller.
    if (!HardwareFound || left > 500)
        return TickTimer.Wait();
    ZRCCmd("WT" + num(qint64(left)));
    return true;
}

void TLaser::EmitPulse(int Time) {
    if (!HardwareFound)
        return;
    emissionOn();
    if (EnableOn())
        ZRCCmd(InvertGate ? "CB1;WT" + num(Time) + ";SB1" : "SB1;WT" + num(Time) + ";CB1");
    // Runs also when switching on failed, so that each path ends with the signal and the emission
    // going off.
    EnableOff();
    emissionOff();
}

void TLaser::EmitPulseTrain(int Shots, int Freq) {
    if (!HardwareFound)
        return;
    emissionOn();
    if (EnableOn()) {
        OpenGate();
        ZRCCmd("GAW=N");
        ZRCCmd("GRW=0.1");
        ZRCCmd("ACN=67107840");
        ZRCCmd("DCN=67107840");
        // Ten counts of N make one shot, matching the gear ratio of 0.1: 500 shots at 1000 Hz run
        // 5000 counts at 10000 per second, which is 0.5 s. The long long factor keeps the product
        // from overflowing int.
        ZRCCmd("SPN=" + num(10LL * Freq));
        ZRCCmd("PRN=" + num(10LL * Shots));
        ZRCCmd("BGN");
        // Gives the wait its limit: 0.5 s of shots allows 2500 ms. A frequency of 0 or less falls
        // back to a minute.
        MotionSeconds = Freq > 0 ? double(Shots) / Freq : 60;
        const bool abortedBefore = MarkingAborted;
        const bool ended = waitUntilClear([this](const std::function<bool()>&) { return flagOf("MG _BGN"); },
                                          "Waiting for the pulse train to end");
        // Closed whether or not the train was seen to end, and before any message is shown, so
        // that the gate does not stay open behind it.
        CloseGate();
        // A train not seen to end is told (Esc ends it on purpose).
        if (!ended && !(MarkingAborted && !abortedBefore))
            ShowEngineError("The pulse train was not seen to end: " +
                            (!HardwareFound ? lostCause
                             : ControllerSilent()
                                 ? silentCause
                                 : QStringLiteral("the controller still reports it running")) +
                            ".");
    }
    EnableOff();
    emissionOff();
}

void TLaser::EnablePulses() {
    if (!HardwareFound)
        return;
    // W follows N while its count is set to zero and goes back to S only then, so that stage
    // motion does not add counts in between. GearRatio comes from SetMotionParams, which has to
    // run first.
    ZRCCmd("GAW=N");
    ResetPulseCount();
    ZRCCmd("GAW=S");
    ZRCCmd("GRW=" + FloatText(GearRatio));
}

void TLaser::ResetPulseCount() {
    if (Hooks().PulseCountBeforeReset) {
        double x, y, z, w;
        // The hook gets the count only when the controller really answered, never an old value,
        // and has to run before the count is cleared.
        if (GetPosition(x, y, z, w))
            Hooks().PulseCountBeforeReset(Round(w));
    }
    ZRCCmd("DPW=0");
}

void TLaser::DisablePulses() {
    if (!HardwareFound)
        return;
    // The gate closes first, so that no light passes while the pulses are still being switched
    // off.
    CloseGate();
    ZRCCmd("GRW=0");
    emissionOff();
}

void TLaser::SetVariable(const QString& VariableName, double Val) {
    // FloatText keeps up to 15 significant digits and avoids an exponent down to 0.00001.
    ZRCCmd(VariableName.trimmed() + "=" + FloatText(Val));
}

double TLaser::Getvariable(const QString& VariableName) {
    // A name followed by an equals sign and no value asks for the variable. The reply is empty
    // when nothing could be sent.
    QString reply = ZRCCmd(VariableName.trimmed() + "=");
    return TZRC::SeparateValue(reply);
}
