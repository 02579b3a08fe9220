#include "MovraDialogs.h"

#include "ConnectionSettings.h"
#include "ConnectionsDialog.h"

#include <QApplication>
#include <QLineEdit>
#include <QThread>

namespace {

// Runs the chooser modally; only a widget application's own thread can show it.
bool runChooser(int bootpServerPort, int bootpClientPort, std::string& chosen) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app || QThread::currentThread() != app->thread())
        return false;
    ConnectionsDialog dialog(bootpServerPort, bootpClientPort);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    chosen = dialog.addressLine()->text().toLatin1().toStdString();
    return true;
}

const bool installed = (installMovraDialogs(), true);

} // namespace

void installMovraDialogs() {
    if (ConnectionSettings::chooserHook() != &runChooser)
        ConnectionSettings::setChooserHook(&runChooser);
}
