#include "Orvendal.h"

#include "F_BreakPoint.h"
#include "F_Clipboard.h"
#include "F_Main.h"
#include "F_Message.h"
#include "F_Settings.h"
#include "F_SettingsDialog.h"
#include "F_Symbols.h"
#include "LoggingProxy.h"
#include "PulseCounters.h"
#include "U_No2ndInstance.h"
#include "marking/engine/EngineServices.h"
#include "marking/engine/F_FontMetrix.h"
#include "marking/engine/F_PreviewBitmap.h"
#include "marking/engine/F_TestMotion.h"
#include "marking/engine/F_VovorUVU.h"
#include "marking/engine/F_Wait.h"
#include "marking/engine/F_laser.h"
#include "marking/engine/Laser.h"
#include "marking/engine/LaserSource.h"
#include "marking/engine/LedsRGB.h"
#include "marking/engine/Logging.h"
#include "platform/EndSignals.h"
#include "platform/IniStore.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QSessionManager>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

bool EventLoopEntered = false;
TfrmTestMotion* frmTestMotion = nullptr;
TfrmVovorUVU* frmVovorUVU = nullptr;
TfrmPreviewBitmap* frmPreviewBitmap = nullptr;

namespace {

// Never destroyed by the exit handlers: DestroyForms() empties it on the way out of OrvendalMain. When
// the display goes away, Qt ends the process with exit() from within the event loop, and forms
// destroyed then would call into a window system that is gone.
std::vector<std::unique_ptr<QWidget>>& Forms() {
    static auto* const forms = new std::vector<std::unique_ptr<QWidget>>;
    return *forms;
}

// Message boxes stand above the window the operator works in: an open dialog, else the main form.
QWidget* DialogParent() {
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    if (QWidget* active = QApplication::activeWindow())
        return active;
    return frmMain;
}

// The forms opened from the main form are its own windows, so that they stand above the borderless
// main form and take the keyboard (also without a window manager).
template <class Form> Form* OwnedByMain(Form* form) {
    if (frmMain && form && form->parentWidget() != frmMain)
        form->setParent(frmMain, form->windowFlags());
    return form;
}

} // namespace

void InstallDialogHooks() {
    Hooks().ShowError = [](const QString& text) {
        // Inside a pass a box would hold the pass up in its own loop and take the Esc: what the
        // engine tells then waits for the end of the pass (the main form shows it).
        if (frmMain && frmMain->AIMState == aimsMarking) {
            frmMain->PassMessages << text;
            return;
        }
        // Closing after a stopped road: the close is not held up by a box.
        if (frmMain && frmMain->CloseAfterRoadPending()) {
            qWarning("%s", qPrintable(text));
            return;
        }
        QMessageBox::critical(DialogParent(), "Orvendal", text);
    };
    // A setting written on its own (a key bind, an LED template, a folder) that could not be saved
    // is told once; the box opens after the write, outside the store's lock.
    IniStore::setAutoSaveFailureHandler([](const QString& error) {
        qWarning("%s", qPrintable(error));
        if (QCoreApplication::instance())
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [error] { ShowEngineError("A setting could not be saved: " + error); }, Qt::QueuedConnection);
    });
    Hooks().AskYesNo = [](const QString& question) {
        return QMessageBox::question(DialogParent(), "Orvendal", question,
                                     QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    Hooks().ChooseLightPort = [](const QStringList& ports, const QString& current) {
        bool ok = false;
        const QString chosen = QInputDialog::getItem(nullptr, "Light COM Port", "Port:", ports,
                                                     std::max<int>(0, ports.indexOf(current)), true, &ok);
        return ok ? chosen : QString();
    };
}

namespace {

// The main form, then its start-up: the registry store, the switches, the camera wrapper, the
// queue application and the marking-records database.
void CreateMainForm() {
    auto* form = new TfrmMain();
    Forms().emplace_back(form);
    form->FormCreate();
}

// The settings dialog, then the settings' start-up: the video transforms, all settings loaded into
// the settings values, the one laser source with its packages, the LED light. The values shown in
// spin boxes are brought into the boxes' ranges.
void CreateSettingsDialog() {
    auto* dialog = OwnedByMain(new TfrmSettings());
    Forms().emplace_back(dialog);
    StartSettingsDialog(*dialog);
    ClampSpinEditSettings();
    frmMain->ShowSettingsDialog = [] {
        if (frmSettings)
            frmSettings->exec();
    };
}

// The laser console, then the one TLaser, which connects to the controller; without a controller
// it asks for the end of the program.
void CreateLaserConsole() {
    auto* console = OwnedByMain(new TfrmLaser());
    Forms().emplace_back(console);
    console->ConnectController();
}

// The "Marking problem" notice, the clipboard and the break-point forms (made by the hooks'
// installation), and the engine's hooks on them.
void CreateNoticeForms() {
    InstallSmallFormHooks();
    OwnedByMain(frmMessage);
    OwnedByMain(frmClipboard);
    OwnedByMain(frmBreakPoint);
}

// The engine's forms that the main form shows.
void CreateEngineForms() {
    Forms().emplace_back(OwnedByMain(new TfrmSymbols()));
    frmTestMotion = OwnedByMain(new TfrmTestMotion());
    Forms().emplace_back(frmTestMotion);
    frmVovorUVU = OwnedByMain(new TfrmVovorUVU());
    Forms().emplace_back(frmVovorUVU);
    Forms().emplace_back(OwnedByMain(WaitBox()));
    InstallWaitBox();
    frmPreviewBitmap = OwnedByMain(new TfrmPreviewBitmap());
    Forms().emplace_back(frmPreviewBitmap);
}

// The program's end without the main form's close: Qt ends it with exit() from within its event
// loop when the X server goes away (right after its warning), and any other exit() ends it the
// same way. What runs is stopped and the machine shut down first, once.
void StopMachineAtExit() {
    static bool stopped = false;
    if (stopped)
        return;
    stopped = true;
    if (Laser && !Laser->IsShutDown)
        Laser->ShutDownAtExit();
    // No form is destroyed on this way out: the counts are taken and saved here.
    TakeLastPulseCount();
}

// Set while the event loop runs: an exit() from within it never comes back to the program's own
// way out, which shuts the machine down itself.
bool exitInsideEventLoop = false;

void StopMachineAtExitFromLoop() {
    if (exitInsideEventLoop)
        StopMachineAtExit();
}

QtMessageHandler previousMessageHandler = nullptr;

void WatchForLostDisplay(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // Everything is still alive here; the exit handlers run later, after some of it has gone.
    if (type == QtWarningMsg && message.startsWith("The X11 connection broke"))
        StopMachineAtExit();
    if (previousMessageHandler)
        previousMessageHandler(type, context, message);
}

void InstallStopAtExit() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    previousMessageHandler = qInstallMessageHandler(WatchForLostDisplay);
    // Registered once the laser exists: what was made before it is still there when it runs.
    std::atexit(StopMachineAtExitFromLoop);
}

} // namespace

bool CreateForms() {
    ApplicationTerminated = false;
    CreateMainForm();
    CreateSettingsDialog();
    frmFontMetrix();
    CreateLaserConsole();
    CreateNoticeForms();
    CreateEngineForms();
    return !ApplicationTerminated;
}

void DestroyForms() {
    // In the reverse order of creation.
    while (!Forms().empty()) {
        QWidget* form = Forms().back().get();
        if (form == frmWait)
            frmWait = nullptr;
        if (form == frmSymbols)
            frmSymbols = nullptr;
        if (form == frmTestMotion)
            frmTestMotion = nullptr;
        if (form == frmVovorUVU)
            frmVovorUVU = nullptr;
        if (form == frmPreviewBitmap)
            frmPreviewBitmap = nullptr;
        if (form == frmLaser)
            DestroySmallForms();
        Forms().pop_back();
    }
    Hooks().ShowMarkingProblem = nullptr;
    Hooks().ClipboardClear = nullptr;
    Hooks().ClipboardAddLine = nullptr;
    Hooks().WaitVisibly = nullptr;
}

int OrvendalMain(QApplication& app) {
    EventLoopEntered = false;
    // Until the forms exist, a later start's request finds no window to raise.
    static bool formsReady = false;
    formsReady = false;
    if (CheckSingleInstance([] { return formsReady ? static_cast<QWidget*>(frmMain) : nullptr; }, 1)) {
        const QString error = SingleInstance()->errorString();
        ReleaseSingleInstance();
        if (error.isEmpty()) {
            // Started from a terminal or a script, the second start would otherwise end silently.
            std::fputs("Orvendal is already running: its window was brought to the front.\n", stderr);
            return 0;
        }
        ShowEngineError(error);
        return 1;
    }
    // The working folder's "log4app.properties" only when it is the user's own (LoggingProxy.h).
    if (const QString properties = LoggingPropertiesFile(); !properties.isEmpty())
        ConfigureLogging(properties);

    // SIGTERM, SIGINT and SIGHUP (the session's end) close the main form as the operator would,
    // without its question (a road that runs is stopped first). During start-up they end its
    // message boxes (every later one too) and the program ends once the forms exist, without
    // entering the event loop.
    static bool endRequested = false;
    endRequested = false;
    InstallEndSignals([](int) {
        endRequested = true;
        if (EventLoopEntered && frmMain)
            frmMain->CloseWithoutAsking();
        else
            QCoreApplication::exit(0);
    });
    const bool started = CreateForms();
    formsReady = started;
    InstallStopAtExit();
    // The session ends (a logout) while a road runs: the road is stopped as Esc stops a pass and
    // the program closes once it has ended, as for SIGTERM.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app, [](QSessionManager&) {
        if (frmMain && (frmMain->RoadRunning() || QApplication::activeModalWidget()))
            frmMain->CloseWithoutAsking();
    });
    int rc = 1;
    if (started && endRequested) {
        frmMain->CloseWithoutAsking();
        rc = 0;
    } else if (started) {
        frmMain->show();
        if (!endRequested) {
            EventLoopEntered = true;
            exitInsideEventLoop = true;
            rc = app.exec();
            exitInsideEventLoop = false;
        } else {
            frmMain->CloseWithoutAsking();
            rc = 0;
        }
    }
    formsReady = false;
    // The ring light's port is closed, so that the next start finds it free (the light object
    // lives as long as the process).
    if (frmMain && frmMain->LightLED)
        frmMain->LightLED->disconnect();
    DestroyForms();
    // Service events still on their way to the database get a bounded time.
    TLoggingProxy::Finish(15000);
    RemoveEndSignals();
    ReleaseSingleInstance();
    return rc;
}
