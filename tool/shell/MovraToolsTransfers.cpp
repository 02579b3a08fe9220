// Transfers with the controller: programs up and down (and executed), arrays to and from csv
// files, and firmware.
#include "MovraTools.h"

#include "Editor.h"
#include "Globals.h"
#include "ReverseCaseTextEdit.h"
#include "commlib/ErrorMessage.h"
#include "commlib/Movra.h"
#include "platform/FileName.h"
#include "tool/common/Attempt.h"
#include "tool/shell/terminal/TerminalWidget.h"

#include <QDir>
#include <QDockWidget>
#include <QEventLoop>
#include <QFileInfo>

#include <chrono>
#include <thread>

namespace {

// Whether the controller answers a command again after a failed firmware download. It may still be
// taking in what it read as the image, and ends that only after a silence: every byte sent meanwhile
// (the library's query for the owed reply included) would go into the image and put its end off. So
// the controller is first left alone for a while, then asked; a question that came too soon (the
// controller read the image's last bytes later than they were sent, on a busy host) only put the
// end off by one more silence, and it is asked again after that. The model query is answered in
// every state but the boot monitor, whose prompt does not go away by waiting.
bool answersAgain(Movra* controller) {
    constexpr int quietMs = 3000;
    constexpr int asks = 3;
    for (int ask = 0; ask < asks; ++ask) {
        std::this_thread::sleep_for(std::chrono::milliseconds(quietMs));
        try {
            controller->command("\x12\x16", "\r", ":", true);
            return true;
        } catch (const std::string& e) {
            if (movraerr::isCommandError(e))
                return true; // it answered, if only with "?"
            if (movraerr::isMonitorError(e))
                return false;
        }
    }
    return false;
}

} // namespace

void MovraTools::controllerError(const QString& text) const {
    terminalWidget->processMVTMessage(text, 1);
}

void MovraTools::uploadSlot() {
    if (!currentController)
        return;
    newProgramSlot(QString());
    Editor* editor = activeEditor();
    if (!editor)
        return;
    const std::optional<QString> error = attempt([&] {
        const QString listing = programFromController(currentController->programUpload());
        // A listing is bounded as a program file is: the editor stays empty rather than fill memory.
        if (const QString unfit = Editor::unfitText(listing); !unfit.isEmpty())
            throw "The listing uploaded is not shown: " + unfit;
        editor->textEdit->setPlainText(listing);
        editor->textEdit->document()->setModified(true);
    });
    if (error)
        return controllerError(*error);
    terminalWidget->processMVTMessage("Uploaded program to " + QDir::toNativeSeparators(editor->curFile), 0);
}

bool MovraTools::programBytes(Editor* editor, std::string& bytes) {
    QString refusal;
    if (programToController(editor->textEdit->toPlainText(), bytes, refusal))
        return true;
    controllerError(refusal);
    return false;
}

void MovraTools::downloadSlot() {
    Editor* editor = activeEditor();
    std::string program;
    if (!currentController || !editor || !programBytes(editor, program))
        return;
    const std::optional<QString> error = attempt([&] { currentController->programDownload(program); });
    if (error)
        return controllerError(*error);
    terminalWidget->processMVTMessage("Downloaded program from " + QDir::toNativeSeparators(editor->curFile),
                                      0);
}

void MovraTools::executeSlot() {
    Editor* editor = activeEditor();
    std::string program;
    if (!currentController || !editor || !programBytes(editor, program))
        return;
    std::optional<QString> error = attempt([&] { currentController->programDownload(program); });
    if (error) {
        controllerError(*error);
        if (!movraerr::isWarning(toController(*error)))
            return;
    }
    error = attempt([&] { currentController->command("XQ", "\r", ":", true); });
    if (error)
        return controllerError(*error);
    terminalWidget->processMVTMessage("Executed program from " + QDir::toNativeSeparators(editor->curFile),
                                      0);
}

void MovraTools::uploadArraysSlot() {
    if (!currentController)
        return;
    QString name = fileDialog(this, true, "Upload Arrays", defaultFolder, "*.csv").name;
    if (name.isEmpty())
        return;
    if (!name.endsWith(".csv", Qt::CaseInsensitive))
        name += ".csv";
    defaultFolder = QFileInfo(name).absolutePath();
    const std::optional<QString> error =
        attempt([&] { currentController->arrayUploadFile(FileName::toNative(name), ""); });
    if (error)
        return controllerError(*error);
    terminalWidget->processMVTMessage("Uploaded arrays to " + QDir::toNativeSeparators(name), 0);
}

void MovraTools::downloadArraysSlot() {
    if (!currentController)
        return;
    const QString name = fileDialog(this, false, "Download Arrays", defaultFolder, "*.csv").name;
    if (name.isEmpty())
        return;
    defaultFolder = QFileInfo(name).absolutePath();
    size_t notNumbers = 0;
    const std::optional<QString> error =
        attempt([&] { notNumbers = currentController->arrayDownloadFile(FileName::toNative(name)); });
    if (error)
        return controllerError(*error);
    terminalWidget->processMVTMessage("Downloaded arrays from " + QDir::toNativeSeparators(name) + "\n", 0);
    // A cell that is no number went down as 0: the engineer is told how many there were.
    if (notNumbers > 0)
        controllerError(QString::number(notNumbers) +
                        (notNumbers == 1 ? " cell was not a number and was downloaded as 0\n"
                                         : " cells were not numbers and were downloaded as 0\n"));
}

void MovraTools::downloadFirmwareSlot() {
    if (!currentController)
        return;
    const QString name = fileDialog(this, false, "Download Firmware", firmwarePath, "*.hex").name;
    if (name.isEmpty())
        return;
    firmwarePath = name;
    const QString shortText = projectText(false);
    setEnabled(false);
    for (QDockWidget* dock : {terminalDock, watchDock, tunerDock, scopeDock, findDock})
        dock->hide();
    // The download pauses for a second and the long timeout before the image goes out: on a worker,
    // so that the window keeps painting and the library's progress dialog moves. The window is
    // disabled meanwhile and nothing else uses the controller (the docks that would are hidden).
    std::optional<QString> error;
    bool answers = true;
    {
        Movra* controller = currentController;
        const std::string file = FileName::toNative(name);
        downloadingFirmware = true;
        QEventLoop loop;
        std::thread worker([&] {
            try {
                error = attempt([&] { controller->firmwareDownloadFile(file); });
                // After a failed download the controller may still be taking in what it read as the
                // image, and the reply to it is owed: the tools are built once it answers again.
                if (error)
                    answers = answersAgain(controller);
            } catch (...) {
                error = QString("Firmware download failed");
            }
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        loop.exec();
        worker.join();
        downloadingFirmware = false;
    }
    if (!error)
        error = attempt([&] {
            terminalWidget->processMVTMessage("Downloaded firmware from " + QDir::toNativeSeparators(name),
                                              0);
            terminalWidget->processMVTInput("^R^V");
        });
    if (error)
        controllerError(*error);
    if (!answers)
        controllerError("The controller does not answer commands since the firmware download failed: the "
                        "Watch, Tuner and Scope stay empty until it does. Refresh (F5) builds them again "
                        "once it answers; a controller left in its boot monitor needs a good firmware "
                        "download first.\n");
    applyProject(shortText);
    terminalWidget->initializeTerminal(true);
    setEnabled(true);
    terminalDock->show();
    // The program was asked to end while the image went out.
    if (withoutQuestions)
        closeWithoutQuestions();
}
