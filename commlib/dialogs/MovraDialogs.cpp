#include "MovraDialogs.h"

#include "ConnectionsDialog.h"
#include "commlib/ConnectionSettings.h"
#include "commlib/MovraPrivate.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QProgressDialog>
#include <QThread>

#include <algorithm>
#include <climits>

namespace {

bool onGuiThread() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    return app && QThread::currentThread() == app->thread();
}

// Runs the chooser modally; only a widget application's own thread can show it.
bool runChooser(int bootpServerPort, int bootpClientPort, std::string& chosen) {
    if (!onGuiThread())
        return false;
    ConnectionsDialog dialog(bootpServerPort, bootpClientPort);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    chosen = dialog.addressLine()->text().toLatin1().toStdString();
    return true;
}

// The window-modal progress of a firmware download. Widgets live on the GUI thread only, so a
// controller used from another thread gets no visible progress.
class ProgressDialog : public MovraProgress {
public:
    ProgressDialog() : dialog(new QProgressDialog(QApplication::activeWindow())) {
        dialog->setWindowModality(Qt::WindowModal);
        dialog->setCancelButton(nullptr);
        // Without this it would show itself after a while although no download runs.
        dialog->reset();
    }
    ~ProgressDialog() override {
        if (dialog)
            dialog->deleteLater();
    }
    void setLabelText(const std::string& text) override {
        if (usable())
            dialog->setLabelText(QString::fromLatin1(text.data(), qsizetype(text.size())));
    }
    void setMaximum(long maximum) override {
        if (usable())
            dialog->setMaximum(int(std::clamp(maximum, 0L, long(INT_MAX))));
    }
    void setValue(long value) override {
        if (usable())
            dialog->setValue(int(std::clamp(value, 0L, long(INT_MAX))));
    }
    long value() const override { return dialog ? dialog->value() : 0; }
    void reset() override {
        if (usable())
            dialog->reset();
    }

private:
    bool usable() const { return dialog && onGuiThread(); }
    QPointer<QProgressDialog> dialog;
};

MovraProgress* makeProgress() {
    return onGuiThread() ? new ProgressDialog : nullptr;
}

const bool installed = (installMovraDialogs(), true);

} // namespace

void installMovraDialogs() {
    if (ConnectionSettings::chooserHook() != &runChooser)
        ConnectionSettings::setChooserHook(&runChooser);
    MovraProgress::setFactory(&makeProgress);
}
