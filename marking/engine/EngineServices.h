// What the marking engine needs of the operator application. The application fills these at
// start-up; every hook has a harmless default so that the engine runs alone in tests and tools.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class IniStore;
class TTickTimer;

// The registry store of the application ("Orvendal"). Null until the main form opens it; the
// engine then reads defaults and writes nothing.
extern IniStore* AppRegistry;

// Set by the main form's Abort (Esc), cleared when a marking pass starts; every marking loop tests it.
extern bool MarkingAborted;
// Switches of the command line: /DEBUG and /NOHOMING.
extern bool DebugMode;
extern bool NoHoming;
// Folder of the executable with its trailing separator.
extern QString AppDir;

// Set when the engine asks the program to end (no controller at start-up). The application's main
// checks it after creating its forms, since QCoreApplication::quit() before exec() does nothing.
extern bool ApplicationTerminated;

struct EngineHooks {
    // Shows the non-modal "Marking problem" form (buffer underrun); brings it to the front again.
    std::function<void()> ShowMarkingProblem;
    // The clipboard form's memo (debug trail of outline marking).
    std::function<void()> ClipboardClear;
    std::function<void(const QString&)> ClipboardAddLine;
    // The controller's pulse count (W) just before the engine starts it again from 0, so that the
    // pulse counters take the pulses fired since they last read it.
    std::function<void(int count)> PulseCountBeforeReset;
    // A Yes/No question ("Do Homing?"); the default answers Yes.
    std::function<bool(const QString&)> AskYesNo;
    // A modal error box with one OK button ("No hardware detected! ...").
    std::function<void(const QString&)> ShowError;
    // Asks the application to end; the default only sets ApplicationTerminated.
    std::function<void()> Terminate;
    // Waits out the rest of a running timer where the operator sees it and may abort it; false
    // when aborted. Without it TTickTimer::Wait waits with the event loop running, never aborted.
    std::function<bool(const TTickTimer&)> WaitVisibly;
    // Lets the operator pick the ring light's port from the list, starting at the current one;
    // an empty result means none was chosen (the default).
    std::function<QString(const QStringList& ports, const QString& current)> ChooseLightPort;
};

// The one set of hooks; replace members at start-up.
EngineHooks& Hooks();

// Convenience wrappers that tolerate empty hooks.
void ShowMarkingProblem();
void ClipboardClear();
void ClipboardAddLine(const QString& line);
bool AskYesNo(const QString& question);
void ShowEngineError(const QString& text);
void TerminateApplication();

// The stand-ins of the Windows message loop used by the engine's polling loops.
void ProcessMessages();
void SleepMs(int ms);
