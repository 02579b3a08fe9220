#include "Orvendal.h"

#include "EngineServices.h"
#include "F_FontMetrix.h"
#include "F_Main.h"
#include "F_Settings.h"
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
    WaitBox();
    return !ApplicationTerminated;
}

void DestroyForms() {
    delete frmWait;
    frmWait = nullptr;
    while (Forms().size() > 1) {
        Forms().pop_back();
        if (Forms().size() == 1)
            DestroySettings();
    }
    Forms().clear();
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
