// TLaser: the one object through which the operator program drives the machine. It turns machine
// operations given in millimetres into command texts of the controller: set-up and homing, motion
// parameters and moves, the laser outputs with their delays, pulses, vector streaming with flow
// control, the photo pulse mode and the focus cam.
#pragma once

#include "TickTimer.h"

#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

class TZRC;

// A value that has no place in a controller command: not a finite number, or a count beyond the
// controller's signed 32-bit range. The operation that meets it sends nothing of itself.
class ECountsRange : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TLaser {
public:
    TLaser();
    virtual ~TLaser();

    TLaser(const TLaser&) = delete;
    TLaser& operator=(const TLaser&) = delete;

    // --- set-up, parameters, simple commands
    QString ZRCCmd(const QString& St);
    void Initialize();
    // Whatever runs is stopped, the gate closed and the enable switched off first, then the motors,
    // the low-current mode and the system output. Sends nothing more once the controller is gone
    // or silent.
    void ShutDown();
    // The program ends without its main form's close (its display went away): the pass under way
    // is given up without a word and the machine shut down. For the GUI thread between two
    // exchanges (the exit handlers run there, from the event loop).
    void ShutDownAtExit();
    // ShutDown ran and nothing was set up since.
    bool IsShutDown = false;
    void Reset();
    void SetMotionParams();
    void ApplyLowCurrentMode();
    void ServoHere();
    void MotorsOff();
    void Stop();

    // --- queries. GetPosition and GetEncoder return false when the controller gave no valid
    // answer; the last known counts are kept and returned then.
    bool GetPosition(double& X, double& Y, double& Z, double& W);
    bool GetEncoder(double& X, double& Y, double& Z, double& W);
    void DistanceToTarget(double& X, double& Y, double& Z);
    bool IsMoving();
    bool X_IsMoving();
    bool Y_IsMoving();
    bool Z_IsMoving();
    bool N_IsMoving();
    // False when the motion was not seen to end: Esc, the bound, or a controller that no longer
    // answers (never read as stopped).
    bool WaitOnMotionComplete();

    // --- moves. A move whose counts do not fit the controller is refused as a whole (error box,
    // nothing sent, the marking pass stops) and returns false.
    bool MoveTo(double X, double Y, double Z, double W);
    bool MoveTo(double X, double Y, double Z);
    bool MoveTo(double X, double Y);
    bool MoveZFastTo(double X, double Y, double Z, int SpeedUpMove);
    // The stage back to a point after a pass, also after a stop: waits until the axes have stopped
    // (within the bound of the move back), then moves X, Y and Z there and waits for the move.
    // True when the stage stands there; otherwise `why` tells what kept it away (the controller
    // refused the move, the axes did not stop, the move did not end within its bound).
    bool ReturnTo(double X, double Y, double Z, QString* why = nullptr);
    // Z away from the stone by the lift (F10) and back to the height it left (F11); neither
    // aims outside Z's limits. True when the move was sent (or nothing was to move: Z is there
    // already, or there is no controller); otherwise `why` tells what kept it (a setting that
    // prevents it, no position from the controller, a move refused for its counts).
    bool MoveToAfterMarkingPosition(QString* why = nullptr);
    bool MoveToBeforeMarkingPosition(QString* why = nullptr);
    // Why the lift of F10 and F11 cannot move with the settings as they stand (the speed-up
    // Positioning/BeforeAndAfterMarkingSpeedUp is not a whole number of at least 1); empty when
    // it can.
    static QString LiftSettingProblem();
    static double ZInWorkArea(double Z);
    void JogX(double Speed);
    void JogY(double Speed);
    void JogZ(double Speed);
    void IncrementX(double Increment);
    void IncrementY(double Increment);
    void IncrementZ(double Increment);

    // --- laser outputs, delays and pulses
    void OpenGate();
    void CloseGate();
    bool EnableOn();
    void EnableOffImmediate();
    void EnableOff();
    void SystemOn();
    void SystemOff();
    void CheckTimers();
    bool Wait(TTickTimer& TickTimer);
    void EmitPulse(int Time);
    void EmitPulseTrain(int Shots, int Freq);
    void EnablePulses();
    void DisablePulses();
    // Starts the controller's pulse count (W) again from 0, handing the count it reached to the
    // PulseCountBeforeReset hook first.
    void ResetPulseCount();
    void SetVariable(const QString& VariableName, double Val);
    double Getvariable(const QString& VariableName);

    // --- vector streaming and pulse mode
    void StartLIXYMode();
    void AddLIXYVertex(double AX, double AY, double ASpeed);
    // True when the controller confirmed the sequence whole: its motion was seen to end, and it
    // was not stopped, refused, lost or aborted on the way.
    bool FinishLIXYMode();
    void StopLIXYMode();
    void StartLIXY_Pulse_Mode();
    void AddLIXY_Pulse(double AX, double AY, bool EndPoint);

    // --- focus cam
    void XZ_ECAM_Start(double X_Start, double X_Interval);
    void XZ_ECAM_Stop();

    // --- the marking pass and the controller's confirmation of it
    // Opens a pass (with a controller): until EndPass, any failure of the controller (a closed
    // connection, no answer, a refused command, a wait that did not end) ends the pass at once:
    // its cause is kept in PassFault, the abort flag is raised so that every marking loop returns,
    // and the stream and the gate are stopped where the controller still answers. The engine does
    // not show these failures itself then: the pass's owner tells them with the stone concerned.
    void BeginPass();
    // Closes the pass and returns PassFault: empty when the controller confirmed every step.
    QString EndPass();
    bool PassUnderWay = false;
    // Why the pass under way (or the last one) is not done, completing "... during the pass";
    // empty while nothing failed.
    QString PassFault;
    // The pass ended because the controller went (closed the connection or stopped answering):
    // how far it got with what it had been given is not known.
    bool PassFaultIsLoss = false;
    // A controller was connected and is not any more: it closed the connection, or connecting to
    // it again failed.
    bool ControllerLost() const;
    // The last exchange with the controller got no answer in time.
    bool ControllerSilent() const;
    // What the machine was doing when the controller was found gone (lost or silent); Nothing
    // until then, and again after a new connection. EnableOff and Return: the laser enable switched
    // off and the stage's return to a point (after a pass).
    enum class TUnderWay { Nothing, Pass, Homing, Move, EnableOff, Return };
    TUnderWay LostDuring = TUnderWay::Nothing;
    // Why the controller counts as gone, completing a sentence ("the motion controller closed the
    // connection", "... stopped answering"); the same words for every message of it.
    QString GoneCause() const;
    // The controller went while the machine worked and has since answered the stop it was owed
    // (abort, gate closed, laser enable off): the operator is to be told. Cleared by the reader.
    bool StoppedAfterLoss = false;
    // The command line of that stop.
    QString StopLine() const;
    // Reads the position: true when the controller answered (the position is fresh then).
    bool Answers();
    // Opens the connection anew (after it was lost or went silent). True when a controller
    // answers; the machine then counts as not set up, and Initialize must run before it is used.
    bool Reconnect();

    // --- unit conversions (round half to even; reversed axes negated after rounding)
    // Rounds to the nearest integer, ties to even; NaN gives 0 and values beyond int saturate.
    // Not for counts: those go through Counts, which refuses what the controller cannot take.
    static int Round(double v);
    // Largest count magnitude the controller takes (positions, speeds, table values).
    static constexpr double MaxCounts = 2147483647.0;
    // Round(v) as a count; throws ECountsRange naming `what` when v is not finite or its count
    // lies beyond +-MaxCounts.
    static int Counts(double v, const QString& what);
    // Counts of a length in mm of one axis; throw ECountsRange as Counts does.
    int XCounts(double mm) const;
    int YCounts(double mm) const;
    int ZCounts(double mm) const;
    // Whether a point in mm converts to X and Y counts; `why` gets the reason when it does not.
    bool XYInRange(double X, double Y, QString* why = nullptr) const;
    // Floating-point value as written into commands and log lines: up to 15 significant digits,
    // always with a point.
    static QString FloatText(double v);

    bool HardwareFound = false;
    // Counts the machine's coordinate frames: it goes up whenever the positions may no longer mean
    // what they meant (the controller reset and homed, or a controller connected anew), so that
    // a position taken before is known to be of another frame.
    int MachineFrame = 0;
    bool InAfterMarkingPosition = false;
    // The height Z left at the last MoveToAfterMarkingPosition.
    double LiftedFrom_Z = 0;
    bool Initialized = false;
    bool ShowZRCCmd = false;

    int XY_CountsPerMM = 10000;
    bool X_Reversed = false;
    double X_Speed = 0, X_Accel = 0, X_Decel = 0, X_RefPos = 0, X_MinPos = 0, X_MaxPos = 0;
    int X_Current = 0;
    bool Y_Reversed = false;
    double Y_Speed = 0, Y_Accel = 0, Y_Decel = 0, Y_RefPos = 0, Y_MinPos = 0, Y_MaxPos = 0;
    int Y_Current = 0;
    int Z_CountsPerMM = 10000;
    bool Z_Reversed = false;
    double Z_Speed = 0, Z_Accel = 0, Z_Decel = 0, Z_RefPos = 0, Z_MinPos = 0, Z_MaxPos = 0;
    int Z_Current = 0;
    int A_CountsPerDeg = 50000;
    bool A_Reversed = false;
    double A_Speed = 0, A_Accel = 0, A_Decel = 0, A_RefPos = 0;
    int A_Current = 0;

    double VectorHiSpeed = 0.2;
    double VectorPhotoSpeed = 0;
    double VectorLoSpeed = 0.01;
    double VectorAccel = 10;
    double VectorDecel = 10;
    double PulseDistance = 0.5;

    bool InvertLimits = false, InvertHoming = false, InvertTrigger = false;
    bool InvertGate = false, InvertShutter = false, InvertSystem = false;
    bool GateIsOpen = false, EnableIsOn = false, SystemIsOn = false;
    double EnableOnDelay = 0, EnableOffDelay = 0, SystemOnDelay = 0;

    bool LIXYIsRunning = false, LIXYIsStopped = false, LIXY_LE_Sent = false;
    int LIXYSegmentSent = 0;
    // Set when a pass ended because a segment was refused or the controller stopped answering.
    bool LIXYFailed = false;
    QString LIXYError;

    std::array<double, 51> Z_ECAMTable{};

    std::unique_ptr<TZRC> ZRC;

    int CountX = 0, CountY = 0, CountZ = 0, CountW = 0;
    int TargetX = 0, TargetY = 0, TargetZ = 0, TargetW = 0;
    int EncoderCountX = 0, EncoderCountY = 0, EncoderCountZ = 0, EncoderCountW = 0;
    QString RawSpeedSt, RawAccelSt, RawDecelSt;
    double GearRatio = 0;
    // The longest the motion last started may take, in seconds. Every wait for motion or a flag
    // ends after a bound derived from it (or when the abort flag is raised while it waits).
    double MotionSeconds = 0;

    TTickTimer TimerEnableOn{"Enabling laser system", 0};
    TTickTimer TimerEnableOff{"Disabling laser system", 0};
    TTickTimer TimerSystemOn{"Starting up laser system", 0};

    // The laser console's reply memo (echo of ZRCCmd) and its vector-buffer gauge.
    std::function<void(const QString&)> OnEcho;
    std::function<void(int)> OnGauge;

    // Free slots of the controller's segment buffer.
    static constexpr int BufferSize = 512;
    // Rounds of "LM?" without an answer before a pass gives up.
    int NoAnswerLimit = 50;
    // A wait for motion or a flag gives up on a controller that has answered none of its queries
    // for this long (ms), whatever its bound.
    int SilentWaitLimitMs = 3000;

private:
    bool queryCounts(const char* query, int n, int* out);
    // The lift (F10, `lift` true) and the return to the height it left (F11): the same checks
    // (the lift setting, the motion ended, the position read), different targets.
    bool MoveZForMarking(bool lift, QString* why);
    // A four-axis query ("RP", "TP"): a fresh reply goes into the counters given; the positions
    // (mm, W in counts) come from what the counters hold.
    bool readAxes(const char* query, int& CX, int& CY, int& CZ, int& CW, double& X, double& Y, double& Z,
                  double& W);
    // A flag query's reading; a reply that is not the flag's value (0 or 1) counts as no answer.
    enum class Flag { Clear, Set, NoAnswer };
    Flag flagOf(const char* query);
    // Set when any axis or the vector motion moves, Clear when none does. The round of queries
    // stops at the first flag that is set or gives no answer, and when `stop` (asked after each
    // query but the last) says so; it then reads NoAnswer.
    Flag motionFlag(const std::function<bool()>& stop = nullptr);
    // A wait's reading of its flag: the query round, given what it asks after each query.
    using FlagRound = std::function<Flag(const std::function<bool()>& stop)>;
    // Waits while `flag` does not read Clear (each round runs `round` when given). After every
    // query it processes window messages and then looks at the abort flag and the bound of
    // MotionSeconds, so that Esc or the bound ends it within one query. Ends when the abort flag is
    // raised during the wait, or after the bound; true only when the flag read Clear.
    bool waitUntilClear(const FlagRound& flag, const char* what,
                        const std::function<void()>& round = nullptr);
    // MotionSeconds for a point-to-point move between two sets of counts (speeds scaled by k).
    void expectMove(int fromX, int fromY, int fromZ, int toX, int toY, int toZ, double kz = 1,
                    double kxy = 1);
    // Length (mm) and segments of the vector sequence queued so far.
    double LIXYPathMM = 0;
    int LIXYPathSegments = 0;
    double LIXYSpeed = 0, LIXYAccel = 0; // mm/s and mm/s² of the sequence
    void addPath(int dx, int dy);
    void moveXYZ(bool withZ);
    bool moveTo(double X, double Y, const double* Z, const double* W);
    QString speedCommand(double kx, double ky, double kz) const;
    QString countsTriple(const char* head, const char* what, double x, double y, double z) const;
    void startLIXYMotion();
    bool waitForFreeSlots(int needed);
    // A vector sequence that cannot go on: stopped, marked failed, and its cause told (kept for
    // the pass's owner while a pass is under way).
    void abandonPass(const QString& cause);
    // Ends the pass under way as not done, for its first cause only (see BeginPass).
    void failPass(const QString& cause);
    // The cause of the last exchange's failure, for the command sent.
    QString exchangeFault(const QString& cmd) const;
    // Reports an operation refused for its counts: log, error box, and the marking pass stops.
    void refuse(const QString& operation, const ECountsRange& e);
    // A vector sequence refused before its start: it is stopped and failed with the reason.
    void refuseSequence(const char* what, const ECountsRange& e);
    int axisCounts(const char* axis, double mm, int perMM, bool reversed) const;
    bool queueSegment(const QString& cmd);
    bool segmentCounts(double AX, double AY, int& x, int& y);
    int readRegistryInt(const char* section, const char* name, int def) const;
    void gauge(int v);
    bool m_hadController = false;           // a controller answered since the start
    bool m_homing = false;                  // Initialize runs
    bool m_motionPending = false;           // a motion was started and not yet seen to end
    TUnderWay m_doing = TUnderWay::Nothing; // the enable-off or the return while it runs
    // What is under way now, for LostDuring.
    TUnderWay underWay() const;
    void watchConnection();
};

// The one laser object, made by the laser console at start-up.
extern TLaser* Laser;
