// Vector streaming, photo pulse mode and the focus cam of TLaser.
#include "Laser.h"

#include "EngineServices.h"
#include "LaserSource.h"
#include "Logging.h"
#include "MovraZRC.h"
#include "Settings.h"

#include "platform/IniStore.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {
QString num(long long v) {
    return QString::number(v);
}

// A path speed or acceleration as counts per second: the controller refuses anything below 1.
int rate(double v, const QString& what) {
    const int c = TLaser::Counts(v, what);
    if (c < 1)
        throw ECountsRange(
            (what + " is " + num(c) + " counts per second, below the controller's least of 1").toStdString());
    return c;
}

const QString lostCause = QStringLiteral("the motion controller closed the connection");
const QString silentCause = QStringLiteral("the motion controller stopped answering");
} // namespace

void TLaser::startLIXYMotion() {
    if (LaserSource)
        LaserSource->EmissionOn();
    OpenGate();
    ZRCCmd("BGS");
    LIXYIsRunning = true;
}

// Ends the sequence when the controller refuses a segment, stops answering or closes the
// connection: the motion stops, the gate closes, the marking loops see the abort flag, and the
// operator is told (by the pass's owner while a pass is under way).
void TLaser::abandonPass(const QString& cause) {
    LIXYFailed = true;
    LIXYError = cause;
    LogDebug("Marking stopped: " + cause);
    if (!LIXYIsStopped)
        StopLIXYMode();
    MarkingAborted = true;
    if (PassUnderWay) {
        failPass(cause);
        return;
    }
    ShowEngineError("Marking stopped: " + cause + "." +
                    (ControllerLost()
                         ? " Check the controller and its cable; the next action connects to it again."
                         : ""));
}

// Waits until the controller's segment buffer has room for `needed` segments. False when the
// pass must not queue anything more (aborted, or the controller no longer answers).
bool TLaser::waitForFreeSlots(int needed) {
    int silentRounds = 0;
    for (;;) {
        QString reply = ZRC->CommandReply("LM?");
        if (ZRC->ConnectionLost) {
            HardwareFound = false;
            abandonPass(lostCause);
            return false;
        }
        bool ok = ZRC->LastErrorCode == 0 && !reply.trimmed().isEmpty();
        const int free = ok ? Round(TZRC::SeparateValue(reply)) : 0;
        if (!ok) {
            if (++silentRounds >= NoAnswerLimit) {
                abandonPass(silentCause);
                return false;
            }
        } else {
            silentRounds = 0;
            if (free >= BufferSize - 1)
                ShowMarkingProblem(); // the buffer ran empty while the path goes on
        }
        if (ok && free >= needed) {
            if (free < BufferSize - 10) {
                gauge(BufferSize - free);
                ProcessMessages();
                SleepMs(10);
            }
            return !LIXYIsStopped;
        }
        if (MarkingAborted || LIXYIsStopped) {
            if (!LIXYIsStopped)
                StopLIXYMode();
            return false;
        }
        if (ok)
            gauge(BufferSize - free);
        ProcessMessages();
        SleepMs(10);
    }
}

bool TLaser::queueSegment(const QString& cmd) {
    ZRCCmd(cmd);
    if (ZRC->ConnectionLost) {
        abandonPass(lostCause);
        return false;
    }
    if (ZRC->LastErrorCode != 0) {
        // A segment that got no answer in time was not refused: the controller went silent.
        abandonPass(ZRC->TimedOut() ? silentCause
                                    : "the motion controller refused the vector segment \"" + cmd + "\"");
        return false;
    }
    ++LIXYSegmentSent;
    return true;
}

// Nothing of the sequence goes out, and its segments are dropped as after a stop.
void TLaser::refuseSequence(const char* what, const ECountsRange& e) {
    LIXYIsRunning = LIXY_LE_Sent = false;
    LIXYIsStopped = LIXYFailed = true;
    LIXYSegmentSent = 0;
    refuse(what, e);
    LIXYError = QString::fromStdString(e.what());
}

void TLaser::StartLIXYMode() {
    QString vs, va, vd;
    try {
        vs = "VS " + num(rate(XY_CountsPerMM * VectorHiSpeed, "The vector speed"));
        va = "VA " + num(rate(XY_CountsPerMM * VectorAccel, "The vector acceleration"));
        vd = "VD " + num(rate(XY_CountsPerMM * VectorDecel, "The vector deceleration"));
    } catch (const ECountsRange& e) {
        refuseSequence("The vector sequence was", e);
        return;
    }
    WaitOnMotionComplete();
    EnablePulses();
    LIXYIsRunning = LIXYIsStopped = LIXY_LE_Sent = LIXYFailed = false;
    LIXYError.clear();
    LIXYSegmentSent = 0;
    LIXYPathMM = 0;
    LIXYPathSegments = 0;
    LIXYSpeed = VectorHiSpeed;
    LIXYAccel = std::min(VectorAccel, VectorDecel);
    ZRCCmd("CS");
    ZRCCmd("LM XY");
    ZRCCmd(vs);
    ZRCCmd(va);
    ZRCCmd(vd);
}

// Counts of a streamed point; false (the pass stopped and the operator told) when they do not fit.
bool TLaser::segmentCounts(double AX, double AY, int& x, int& y) {
    try {
        x = XCounts(AX);
        y = YCounts(AY);
        // The segment is relative: its steps must fit as well.
        Counts(double(x) - TargetX, "The X step of the segment");
        Counts(double(y) - TargetY, "The Y step of the segment");
        return true;
    } catch (const ECountsRange& e) {
        if (HardwareFound && !LIXYIsStopped)
            StopLIXYMode();
        LIXYFailed = true;
        LIXYError = QString::fromStdString(e.what());
        refuse("The vector segment was", e);
        return false;
    }
}

void TLaser::AddLIXYVertex(double AX, double AY, double ASpeed) {
    int x, y;
    if (!segmentCounts(AX, AY, x, y))
        return;
    if (x == TargetX && y == TargetY)
        return;
    if (!HardwareFound || LIXYIsStopped)
        return; // a stopped sequence is dropped by the next "CS"
    int hi, end;
    try {
        hi = rate(XY_CountsPerMM * VectorHiSpeed, "The vector speed");
        end = Counts(XY_CountsPerMM * ASpeed, "The end speed of the segment");
        if (end < 0)
            throw ECountsRange(
                ("The end speed of the segment is " + num(end) + " counts per second").toStdString());
    } catch (const ECountsRange& e) {
        StopLIXYMode();
        LIXYFailed = true;
        LIXYError = QString::fromStdString(e.what());
        refuse("The vector segment was", e);
        return;
    }
    if (LIXYIsRunning && !waitForFreeSlots(1))
        return;
    if (!LIXYIsRunning && LIXYSegmentSent >= ContourBuffering)
        startLIXYMotion();
    if (!queueSegment("LI " + num(x - TargetX) + "," + num(y - TargetY) + " <" + num(hi) + " >" + num(end)))
        return;
    addPath(x - TargetX, y - TargetY);
    TargetX = x;
    TargetY = y;
}

bool TLaser::FinishLIXYMode() {
    ZRCCmd("LE");
    LIXY_LE_Sent = true;
    if (!LIXYIsRunning && !LIXYIsStopped)
        startLIXYMotion();
    // The whole queued path at its speed, with a start and a stop for every segment at most.
    const double speed = LIXYSpeed > 0 ? LIXYSpeed : VectorHiSpeed;
    MotionSeconds = (speed > 0 ? LIXYPathMM / speed : 60) +
                    LIXYPathSegments * (0.001 + (LIXYAccel > 0 ? 2 * speed / LIXYAccel : 0));
    const bool abortedBefore = MarkingAborted;
    const bool ended = waitUntilClear([this](const std::function<bool()>& stop) { return motionFlag(stop); },
                                      "Waiting for the vector sequence to end",
                                      [this] {
                                          QString reply = ZRC->CommandReply("LM?");
                                          if (ZRC->LastErrorCode == 0 && !reply.trimmed().isEmpty())
                                              gauge(BufferSize - Round(TZRC::SeparateValue(reply)));
                                      });
    // A path not seen to end was not engraved to its end: never taken for a finished one. Esc
    // ends the wait on purpose; a sequence that failed before has been told already.
    if (!ended && !LIXYFailed && !(MarkingAborted && !abortedBefore))
        abandonPass(PassUnderWay && !PassFault.isEmpty() ? PassFault
                    : !HardwareFound                     ? lostCause
                    : ControllerSilent()                 ? silentCause
                                         : QStringLiteral("the vector path did not end in time"));
    // Confirmed: the controller ran the whole sequence to its end, with nothing stopped, refused,
    // lost or aborted on the way. What comes after (the gate closed, a later Esc or loss) takes
    // nothing from that.
    const bool confirmed =
        ended && !LIXYIsStopped && !LIXYFailed && !MarkingAborted && (!PassUnderWay || PassFault.isEmpty());
    DisablePulses();
    gauge(0);
    return confirmed;
}

void TLaser::StopLIXYMode() {
    DisablePulses();
    if (LIXYIsRunning)
        ZRCCmd("STS");
    LIXYIsStopped = true;
}

void TLaser::StartLIXY_Pulse_Mode() {
    QString vs, va, vd;
    try {
        vs = "VS " + num(rate(XY_CountsPerMM * VectorPhotoSpeed, "The photo speed"));
        va = "VA " + num(rate(XY_CountsPerMM * std::min(X_Accel, Y_Accel), "The photo acceleration"));
        vd = "VD " + num(rate(XY_CountsPerMM * std::min(X_Decel, Y_Decel), "The photo deceleration"));
    } catch (const ECountsRange& e) {
        refuseSequence("The photo row was", e);
        return;
    }
    WaitOnMotionComplete();
    LIXYIsRunning = LIXYIsStopped = LIXY_LE_Sent = LIXYFailed = false;
    LIXYError.clear();
    LIXYSegmentSent = 0;
    LIXYPathMM = 0;
    LIXYPathSegments = 0;
    LIXYSpeed = VectorPhotoSpeed;
    LIXYAccel = std::min({X_Accel, Y_Accel, X_Decel, Y_Decel});
    ZRCCmd("GAW=N");
    ZRCCmd("GRW=1");
    ZRCCmd("CS");
    ZRCCmd("LM XYW");
    ZRCCmd(vs);
    ZRCCmd(va);
    ZRCCmd(vd);
}

void TLaser::AddLIXY_Pulse(double AX, double AY, bool EndPoint) {
    int x, y;
    if (!segmentCounts(AX, AY, x, y))
        return;
    // A pixel on the point already reached (a run-in under half a count, dots closer than a
    // count) still fires its pulse; only the move to it is left out.
    const bool moves = x != TargetX || y != TargetY;
    if (EndPoint && !moves)
        return;
    if (!HardwareFound || LIXYIsStopped)
        return;
    // A pixel is two segments: the move and the one-count step of W that fires the pulse.
    const int segments = EndPoint || !moves ? 1 : 2;
    if (LIXYIsRunning && !waitForFreeSlots(segments))
        return;
    if (!LIXYIsRunning && LIXYSegmentSent >= ContourBuffering)
        startLIXYMotion();
    const QString move = "LI " + num(x - TargetX) + "," + num(y - TargetY) + ",," + num(0);
    if (EndPoint) {
        if (!queueSegment(move + ">1"))
            return;
    } else {
        if ((moves && !queueSegment(move)) || !queueSegment("LI 0,0,,1"))
            return;
        addPath(0, 0); // the pulse's step
    }
    addPath(x - TargetX, y - TargetY);
    TargetX = x;
    TargetY = y;
}

// ---------------------------------------------------------------- focus cam

namespace {
// Every count of one focus-cam set-up, worked out before anything is sent.
struct TCamCounts {
    int I = 0, C = 0, S = 0, L = 0, P = 0, z0 = 0, ZChange = 0;
    long long Middle = 0;
    std::array<int, 51> Table{};
};
} // namespace

void TLaser::XZ_ECAM_Start(double X_Start, double X_Interval) {
    if (!Settings::UseZaxis)
        return;
    // A table or start position the controller cannot take is refused as a whole, before the
    // busy flag, the stop or any cam command.
    TCamCounts cc;
    const double Zc = std::fabs(Z_ECAMTable[50] - Z_ECAMTable[0]);
    try {
        cc.I = Counts(X_Interval * XY_CountsPerMM, "The cam interval of " + FloatText(X_Interval) + " mm");
        if (cc.I >= 1) {
            cc.C = Counts(50.0 * cc.I, "The cam cycle");
            cc.S = X_Reversed ? Counts(-X_Start * XY_CountsPerMM - cc.C, "The cam start")
                              : Counts(XY_CountsPerMM * X_Start, "The cam start");
            cc.L = X_Reversed ? cc.C - 1 : 0;
            cc.P = X_Reversed ? Counts(double(cc.S) + cc.C, "The cam start position") : cc.S;
            cc.Middle = (long long)cc.S + Round(cc.C / 2.0);
            for (int i = 0; i <= 50; ++i) {
                const double v = X_Reversed ? Z_ECAMTable[size_t(50 - i)] : Z_ECAMTable[size_t(i)];
                cc.Table[size_t(i)] =
                    axisCounts(qPrintable("Focus table entry " + num(X_Reversed ? 50 - i : i) + ", Z"), v,
                               Z_CountsPerMM, Z_Reversed);
            }
            cc.z0 = ZCounts(Z_ECAMTable[0]);
            cc.ZChange = Counts(Z_CountsPerMM * Zc, "The Z change of the focus table");
            // The speed-up factor is read again where it is used; a whole number is checked here.
            const QString text = AppRegistry
                                     ? AppRegistry->readString("Ecam", "SpeedUpMoveToStartPosition", "1")
                                     : QStringLiteral("1");
            bool ok = false;
            const int k = text.trimmed().toInt(&ok);
            if (ok)
                speedCommand(k, k, k);
        }
    } catch (const ECountsRange& e) {
        refuse("The focus cam was", e);
        return;
    }

    auto writeBusy = [](const char* v) {
        if (AppRegistry)
            AppRegistry->writeString("LaserSource", "MovraIsBusy", v);
    };
    writeBusy("1");
    LogDebug("Wrote 1 to Orvendal\\LaserSource\\MovraIsBusy");
    // Other programs wait while the value is "1": put it back on every way out.
    struct BusyGuard {
        std::function<void()> release;
        ~BusyGuard() { release(); }
    } guard{[&] {
        writeBusy("0");
        LogDebug("Wrote 0 to Orvendal\\LaserSource\\MovraIsBusy");
    }};

    const int d = AppRegistry ? AppRegistry->readInteger("Hardware", "sleep", 0) : 0;
    LogDebug("Sleeptime: " + num(d));
    Stop();
    LogDebug("All movement is stopped");
    WaitOnMotionComplete();

    const int I = cc.I;
    LogDebug("X_Interval : " + FloatText(X_Interval));
    LogDebug("XY_CountsPerMM : " + num(XY_CountsPerMM));
    LogDebug("X_Interval_Counts : " + num(I));
    if (I < 1)
        return;
    const int C = cc.C, S = cc.S, L = cc.L, P = cc.P;
    LogDebug("X_Change_Counts : " + num(C));
    LogDebug("Z_Change : " + FloatText(Zc));
    if (!X_Reversed) {
        LogDebug("X is not reversed");
        LogDebug("X start counts: " + num(S));
        LogDebug("X middle counts : " + num(cc.Middle));
    } else {
        LogDebug("X is reversed");
        LogDebug("X start counts : " + num(S));
        LogDebug("X middle counts (correct?): " + num(cc.Middle));
    }
    LogDebug("MarkingLeftPositionX : " + num(L));
    LogDebug("Position left : " + num(P));
    LogDebug("EcamTableStartMarkingIndex : 0");
    LogDebug("Construction ECAM table started.");
    for (int i = 0; i <= 50; ++i)
        ZRCCmd("ET[" + num(i) + "]=,," + num(cc.Table[size_t(i)]));
    LogDebug("Finished construction of ECAM table.");
    QString table = "ECAM: ";
    for (double v : Z_ECAMTable)
        table += FloatText(v) + " ";
    LogDebug(table);

    const int z0 = cc.z0;
    auto send = [&](const QString& cmd, bool pause = true) {
        ZRCCmd(cmd);
        if (pause)
            SleepMs(d);
    };
    send("EB0");
    send("EAX");
    send("EM " + num(C) + "," + num(cc.ZChange));
    send("EP " + num(Round(C / 50.0)) + ",0");
    send("SHXZ");
    send("LC ,,1", false);
    send("PA " + num(P) + ",," + num(z0));
    int k = 1;
    {
        const QString text = AppRegistry ? AppRegistry->readString("Ecam", "SpeedUpMoveToStartPosition", "1")
                                         : QStringLiteral("1");
        bool ok = false;
        k = text.trimmed().toInt(&ok);
        if (!ok) {
            LogDebug("Ecam\\SpeedUpMoveToStartPosition is not a whole number: " + text);
            return;
        }
    }
    QString speed;
    try {
        speed = speedCommand(k, k, k);
    } catch (const ECountsRange& e) {
        // Only when the factor changed since the check above; the cam stays off.
        LogDebug(QString::fromStdString(e.what()));
        return;
    }
    send(speed);
    send("BGXZ");
    send("MCXZ", false);
    send(RawSpeedSt);
    send("DE " + num(L) + ",," + num(z0));
    send("DP ,," + num(z0));
    send("EB1");
    send("WT300");
    send("EG,," + num(L));
}

void TLaser::XZ_ECAM_Stop() {
    ZRCCmd("EB0");
    ZRCCmd("LC ,,1");
}
