// Vector streaming, photo pulse mode and the focus cam of TLaser.
#include "Laser.h"

#include "EngineServices.h"
#include "LaserSource.h"
#include "Logging.h"
#include "MovraZRC.h"
#include "Settings.h"

#include <IniStore.h>

#include <cmath>

namespace {
QString num(long long v) {
    return QString::number(v);
}
} // namespace

void TLaser::startLIXYMotion() {
    if (LaserSource)
        LaserSource->EmissionOn();
    OpenGate();
    ZRCCmd("BGS");
    LIXYIsRunning = true;
}

// Ends the pass when the controller refuses a segment or stops answering: the motion stops, the
// gate closes, the marking loops see the abort flag and the operator is told.
void TLaser::abandonPass(const QString& why) {
    LIXYFailed = true;
    LIXYError = why;
    LogDebug(why);
    StopLIXYMode();
    MarkingAborted = true;
    ShowEngineError(why);
}

// Waits until the controller's segment buffer has room for `needed` segments. False when the
// pass must not queue anything more (aborted, or the controller no longer answers).
bool TLaser::waitForFreeSlots(int needed) {
    int silentRounds = 0;
    for (;;) {
        QString reply = ZRC->CommandReply("LM?");
        bool ok = ZRC->LastErrorCode == 0 && !reply.trimmed().isEmpty();
        const int free = ok ? Round(TZRC::SeparateValue(reply)) : 0;
        if (!ok) {
            if (++silentRounds >= NoAnswerLimit) {
                abandonPass("Marking stopped: the motion controller does not answer.");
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
    if (ZRC->LastErrorCode != 0) {
        abandonPass("Marking stopped: the motion controller refused the vector segment \"" + cmd + "\".");
        return false;
    }
    ++LIXYSegmentSent;
    return true;
}

void TLaser::StartLIXYMode() {
    WaitOnMotionComplete();
    EnablePulses();
    LIXYIsRunning = LIXYIsStopped = LIXY_LE_Sent = LIXYFailed = false;
    LIXYError.clear();
    LIXYSegmentSent = 0;
    ZRCCmd("CS");
    ZRCCmd("LM XY");
    ZRCCmd("VS " + num(Round(XY_CountsPerMM * VectorHiSpeed)));
    ZRCCmd("VA " + num(Round(XY_CountsPerMM * VectorAccel)));
    ZRCCmd("VD " + num(Round(XY_CountsPerMM * VectorDecel)));
}

void TLaser::AddLIXYVertex(double AX, double AY, double ASpeed) {
    const int x = XCounts(AX), y = YCounts(AY);
    if (x == TargetX && y == TargetY)
        return;
    if (!HardwareFound || LIXYIsStopped)
        return; // a stopped sequence is dropped by the next "CS"
    if (LIXYIsRunning && !waitForFreeSlots(1))
        return;
    if (!LIXYIsRunning && LIXYSegmentSent >= ContourBuffering)
        startLIXYMotion();
    if (!queueSegment("LI " + num(x - TargetX) + "," + num(y - TargetY) + " <" +
                      num(Round(XY_CountsPerMM * VectorHiSpeed)) + " >" +
                      num(Round(XY_CountsPerMM * ASpeed))))
        return;
    TargetX = x;
    TargetY = y;
}

void TLaser::FinishLIXYMode() {
    ZRCCmd("LE");
    LIXY_LE_Sent = true;
    if (!LIXYIsRunning && !LIXYIsStopped)
        startLIXYMotion();
    while (IsMoving()) {
        QString reply = ZRC->CommandReply("LM?");
        if (ZRC->LastErrorCode == 0 && !reply.trimmed().isEmpty())
            gauge(BufferSize - Round(TZRC::SeparateValue(reply)));
        SleepMs(10);
        ProcessMessages();
    }
    DisablePulses();
    gauge(0);
}

void TLaser::StopLIXYMode() {
    DisablePulses();
    if (LIXYIsRunning)
        ZRCCmd("STS");
    LIXYIsStopped = true;
}

void TLaser::StartLIXY_Pulse_Mode() {
    WaitOnMotionComplete();
    LIXYIsRunning = LIXYIsStopped = LIXY_LE_Sent = LIXYFailed = false;
    LIXYError.clear();
    LIXYSegmentSent = 0;
    ZRCCmd("GAW=N");
    ZRCCmd("GRW=1");
    ZRCCmd("CS");
    ZRCCmd("LM XYW");
    ZRCCmd("VS " + num(Round(XY_CountsPerMM * VectorPhotoSpeed)));
    ZRCCmd("VA " + num(Round(XY_CountsPerMM * std::min(X_Accel, Y_Accel))));
    ZRCCmd("VD " + num(Round(XY_CountsPerMM * std::min(X_Decel, Y_Decel))));
}

void TLaser::AddLIXY_Pulse(double AX, double AY, bool EndPoint) {
    const int x = XCounts(AX), y = YCounts(AY);
    if (x == TargetX && y == TargetY)
        return;
    if (!HardwareFound || LIXYIsStopped)
        return;
    // A pixel is two segments: the move and the one-count step of W that fires the pulse.
    if (LIXYIsRunning && !waitForFreeSlots(EndPoint ? 1 : 2))
        return;
    if (!LIXYIsRunning && LIXYSegmentSent >= ContourBuffering)
        startLIXYMotion();
    const QString move = "LI " + num(x - TargetX) + "," + num(y - TargetY) + ",," + num(0);
    if (EndPoint) {
        if (!queueSegment(move + ">1"))
            return;
    } else {
        if (!queueSegment(move) || !queueSegment("LI 0,0,,1"))
            return;
    }
    TargetX = x;
    TargetY = y;
}

// ---------------------------------------------------------------- focus cam

void TLaser::XZ_ECAM_Start(double X_Start, double X_Interval) {
    if (!Settings::UseZaxis)
        return;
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

    const int I = Round(X_Interval * XY_CountsPerMM);
    LogDebug("X_Interval : " + FloatText(X_Interval));
    LogDebug("XY_CountsPerMM : " + num(XY_CountsPerMM));
    LogDebug("X_Interval_Counts : " + num(I));
    if (I < 1)
        return;
    const int C = 50 * I;
    const double Zc = std::fabs(Z_ECAMTable[50] - Z_ECAMTable[0]);
    LogDebug("X_Change_Counts : " + num(C));
    LogDebug("Z_Change : " + FloatText(Zc));
    const int S = X_Reversed ? Round(-X_Start * XY_CountsPerMM - C) : Round(XY_CountsPerMM * X_Start);
    const int L = X_Reversed ? C - 1 : 0;
    const int P = X_Reversed ? S + C : S;
    if (!X_Reversed) {
        LogDebug("X is not reversed");
        LogDebug("X start counts: " + num(S));
        LogDebug("X middle counts : " + num(S + Round(C / 2.0)));
    } else {
        LogDebug("X is reversed");
        LogDebug("X start counts : " + num(S));
        LogDebug("X middle counts (correct?): " + num(S + Round(C / 2.0)));
    }
    LogDebug("MarkingLeftPositionX : " + num(L));
    LogDebug("Position left : " + num(P));
    LogDebug("EcamTableStartMarkingIndex : 0");
    LogDebug("Construction ECAM table started.");
    for (int i = 0; i <= 50; ++i) {
        const double v = X_Reversed ? Z_ECAMTable[50 - i] : Z_ECAMTable[i];
        ZRCCmd("ET[" + num(i) + "]=,," + num(ZCounts(v)));
    }
    LogDebug("Finished construction of ECAM table.");
    QString table = "ECAM: ";
    for (double v : Z_ECAMTable)
        table += FloatText(v) + " ";
    LogDebug(table);

    const int z0 = ZCounts(Z_ECAMTable[0]);
    auto send = [&](const QString& cmd, bool pause = true) {
        ZRCCmd(cmd);
        if (pause)
            SleepMs(d);
    };
    send("EB0");
    send("EAX");
    send("EM " + num(C) + "," + num(Round(Z_CountsPerMM * Zc)));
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
    send("SP " + num(Round(k * X_Speed * XY_CountsPerMM)) + "," + num(Round(k * Y_Speed * XY_CountsPerMM)) +
         "," + num(Round(k * Z_Speed * Z_CountsPerMM)));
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
