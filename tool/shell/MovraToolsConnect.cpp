// Connecting to a controller, going offline and refreshing the connection: the one open
// controller is replaced, and the terminal and tools follow.
#include "MovraTools.h"

#include "Globals.h"
#include "commlib/ErrorMessage.h"
#include "commlib/Movra.h"
#include "platform/FileName.h"
#include "tool/common/Attempt.h"
#include "tool/shell/terminal/TerminalWidget.h"
#include "tool/views/Scope.h"

#include <QAction>
#include <QDockWidget>
#include <QStatusBar>
#include <QTimer>

// Swaps the one global currentController for another, or for none, while the window stays open. A
// new connection is opened before the old one is given up, so a failed attempt leaves the old
// controller in use. Connecting and going offline both take the short project text first, hide the
// Scope, stop the terminal's interrupts and delete the old controller, then rebuild the tools from
// that text. Refreshing goes offline and connects again to the same address.
void MovraTools::connectSlot(QString address) {
    connectTo(address, QString());
}

void MovraTools::connectTo(const QString& address, const QString& document) {
    const std::optional<QString> error = attempt([&] {
        // The part of the connection text before the first comma is compared; when it matches, the
        // controller and the tools stay as they are.
        if (currentController &&
            address == FileName::fromLibraryText(currentController->connection()).section(',', 0, 0))
            return;
        const QString oldText = controllerText();

        QString prefix;
        // Only ports other than 67 and 68 go before the address: client port 1068 alone gives "
        // -bootpc 1068", whose leading space is then trimmed.
        if (bootpServerPort != 67)
            prefix += "-bootps " + QString::number(bootpServerPort);
        if (bootpClientPort != 68)
            prefix += " -bootpc " + QString::number(bootpClientPort);
        prefix = prefix.trimmed();
        const QString full = prefix.isEmpty() ? address : prefix + " " + address;

        Movra* fresh = nullptr;
        QString newText = "OFFLINE";
        try {
            fresh = document.isEmpty() ? new Movra(FileName::toNative(full))
                                       : new Movra(FileName::toNative(full), FileName::toNative(document));
            newText = FileName::fromLibraryText(fresh->connection());
            statusBar()->showMessage("Connected");
            // Told once the window has settled (its start clears the terminal).
            if (const QString note = FileName::fromLibraryText(fresh->trailNote()); !note.isEmpty())
                QTimer::singleShot(0, this, [this, note] { terminalWidget->processMVTMessage(note, 1); });
        } catch (const ErrorMessage& e) {
            // The offline error counts as a result: fresh stays null and the swap below goes
            // ahead. Any other error leaves here before the old controller is touched.
            if (e != movraerr::offline)
                throw;
            statusBar()->clearMessage();
        }

        // Taken while the old tools still exist, since applyProject() deletes them. The short text
        // holds no address, so applying it does not connect again.
        const QString shortText = projectText(false);
        const bool scopeShown = scopeDock->isVisible();
        scopeDock->hide();
        terminalWidget->stopInterrupts();
        delete currentController;
        currentController = fresh;
        if (scopeShown)
            scopeDock->show();
        if (terminalWidget->isVisible())
            terminalWidget->startInterrupts();
        applyProject(shortText);
        if (newText != oldText)
            terminalWidget->initializeTerminal(true);

        if (currentController) {
            const QString connection = FileName::fromLibraryText(currentController->connection());
            const bool noRecords = newText.contains("-dr 0");
            if (!connection.contains("ZRCHJEF")) {
                tunerAction->setEnabled(true);
                watchAction->setEnabled(true);
                // Without data records the Scope has nothing to show.
                scopeAction->setEnabled(!noRecords);
            } else {
                // Comes after the Scope dock may have been shown again above, so it ends up
                // hidden.
                watchDock->hide();
                tunerDock->hide();
                scopeDock->hide();
                watchAction->setEnabled(false);
                tunerAction->setEnabled(false);
                scopeAction->setEnabled(false);
            }
        }
    });
    if (error && *error != fromController(movraerr::cancelled))
        terminalWidget->processMVTMessage(*error, 1);
}

void MovraTools::offlineSlot() {
    if (!currentController)
        return;
    try {
        const QString shortText = projectText(false);
        const bool scopeShown = scopeDock->isVisible();
        scopeDock->hide();
        terminalWidget->stopInterrupts();
        delete currentController;
        currentController = nullptr;
        if (scopeShown)
            scopeDock->show();
        if (terminalWidget->isVisible())
            terminalWidget->startInterrupts();
        applyProject(shortText);
        terminalWidget->initializeTerminal(true);
        // The connection just dropped may have left these disabled.
        tunerAction->setEnabled(true);
        scopeAction->setEnabled(true);
        watchAction->setEnabled(true);
    } catch (...) {
        // Going offline reports nothing; what is left is dropped with the controller.
    }
}

void MovraTools::refreshSlot() {
    if (!currentController)
        return;
    auto* scope = qobject_cast<Scope*>(scopeDock->widget());
    const bool scopeRunning = scope && scope->isRunning();
    // Must be copied before offlineSlot() deletes the controller.
    const QString address =
        FileName::fromLibraryText(currentController->connection()).section(',', 0, 0).trimmed();
    // Without this, connectTo() would return at once, the address being the one in use.
    offlineSlot();
    connectSlot(address);
    // Going offline rebuilt the tools, so the earlier scope pointer is dead and the dock is asked
    // again.
    if (scopeRunning)
        if (auto* fresh = qobject_cast<Scope*>(scopeDock->widget()))
            fresh->start();
}
