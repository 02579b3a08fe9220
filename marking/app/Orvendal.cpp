#include "Orvendal.h"

#include "EngineServices.h"
#include "F_Clipboard.h"
#include "F_FontMetrix.h"
#include "F_Main.h"
#include "F_PreviewBitmap.h"
#include "F_Settings.h"
#include "F_Symbols.h"
#include "F_TestMotion.h"
#include "F_VovorUVU.h"
#include "F_Wait.h"
#include "F_laser.h"
#include "LaserSource.h"
#include "Logging.h"
#include "U_No2ndInstance.h"

#include <QApplication>
#include <QMessageBox>
#include <memory>
#include <vector>

bool EventLoopEntered = false;
TfrmTestMotion* frmTestMotion = nullptr;
TfrmVovorUVU* frmVovorUVU = nullptr;
TfrmPreviewBitmap* frmPreviewBitmap = nullptr;

namespace {

std::vector<std::unique_ptr<QWidget>>& Forms() {
    static std::vector<std::unique_ptr<QWidget>> forms;
    return forms;
}

QWidget* DialogParent() {
    return QApplication::activeWindow();
}

// What the settings dialog's creation does for the whole program: the values loaded before the
// controller is connected, and the one laser source.
void CreateSettings() {
    LoadStartupSettings();
    if (!LaserSource) {
        LaserSource = new TLaserSource();
        LaserSource->LoadLaserSourcePackage();
    }
}

void DestroySettings() {
    delete LaserSource;
    LaserSource = nullptr;
    SavePulseCounters();
}

} // namespace

void InstallDialogHooks() {
    Hooks().ShowError = [](const QString& text) { QMessageBox::critical(DialogParent(), "Orvendal", text); };
    Hooks().AskYesNo = [](const QString& question) {
        return QMessageBox::question(DialogParent(), "Orvendal", question,
                                     QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
}

bool CreateForms() {
    ApplicationTerminated = false;
    Forms().emplace_back(new TfrmMain());
    CreateSettings();
    frmFontMetrix();
    Forms().emplace_back(new TfrmLaser());
    Forms().emplace_back(new TfrmSymbols());
    frmTestMotion = new TfrmTestMotion();
    Forms().emplace_back(frmTestMotion);
    frmVovorUVU = new TfrmVovorUVU();
    Forms().emplace_back(frmVovorUVU);
    frmClipboard = new TfrmClipboard();
    Forms().emplace_back(frmClipboard);
    Forms().emplace_back(WaitBox());
    frmPreviewBitmap = new TfrmPreviewBitmap();
    Forms().emplace_back(frmPreviewBitmap);
    return !ApplicationTerminated;
}

void DestroyForms() {
    // In the reverse order of creation; the settings go right before the main form.
    while (!Forms().empty()) {
        if (Forms().size() == 1)
            DestroySettings();
        QWidget* form = Forms().back().get();
        if (form == frmWait)
            frmWait = nullptr;
        if (form == frmSymbols)
            frmSymbols = nullptr;
        if (form == frmClipboard)
            frmClipboard = nullptr;
        if (form == frmTestMotion)
            frmTestMotion = nullptr;
        if (form == frmVovorUVU)
            frmVovorUVU = nullptr;
        if (form == frmPreviewBitmap)
            frmPreviewBitmap = nullptr;
        Forms().pop_back();
    }
}

int OrvendalMain(QApplication& app) {
    EventLoopEntered = false;
    // Until the forms exist, a later start's request finds no window to raise.
    static bool formsReady = false;
    formsReady = false;
    if (CheckSingleInstance([] { return formsReady ? static_cast<QWidget*>(frmMain) : nullptr; }, 1)) {
        const QString error = SingleInstance()->errorString();
        ReleaseSingleInstance();
        if (error.isEmpty())
            return 0;
        ShowEngineError(error);
        return 1;
    }
    ConfigureLogging("log4app.properties");

    const bool started = CreateForms();
    formsReady = started;
    int rc = 1;
    if (started) {
        frmMain->show();
        EventLoopEntered = true;
        rc = app.exec();
    }
    formsReady = false;
    DestroyForms();
    ReleaseSingleInstance();
    return rc;
}
