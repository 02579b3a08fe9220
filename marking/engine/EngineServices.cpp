/*
 * Holds the engine's process-wide switches and passes its requests to the application through one
 * set of hooks. An empty hook is skipped, and a question without one is answered yes.
 */
#include "EngineServices.h"

#include <QCoreApplication>
#include <QThread>

IniStore* AppRegistry = nullptr;
bool MarkingAborted = false;
bool DebugMode = false;
bool NoHoming = false;
QString AppDir;
bool ApplicationTerminated = false;

EngineHooks& Hooks() {
    // Built at the first call, so hooks can be set even during static initialisation.
    static EngineHooks hooks;
    return hooks;
}

void ShowMarkingProblem() {
    if (Hooks().ShowMarkingProblem)
        Hooks().ShowMarkingProblem();
}

void ClipboardClear() {
    if (Hooks().ClipboardClear)
        Hooks().ClipboardClear();
}

void ClipboardAddLine(const QString& line) {
    if (Hooks().ClipboardAddLine)
        Hooks().ClipboardAddLine(line);
}

bool AskYesNo(const QString& question) {
    return Hooks().AskYesNo ? Hooks().AskYesNo(question) : true;
}

void ShowEngineError(const QString& text) {
    if (Hooks().ShowError)
        Hooks().ShowError(text);
}

void TerminateApplication() {
    // Set before the hook runs, so the request is on record even when no hook is installed.
    ApplicationTerminated = true;
    if (Hooks().Terminate)
        Hooks().Terminate();
}

void ProcessMessages() {
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

void SleepMs(int ms) {
    if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
}
