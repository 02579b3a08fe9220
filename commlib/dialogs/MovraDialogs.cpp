#include "MovraDialogs.h"

#include "ConnectionsDialog.h"
#include "commlib/ConnectionSettings.h"
#include "commlib/MovraProgress.h"
#include "platform/FileName.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QProgressDialog>
#include <QThread>

#include <algorithm>
#include <atomic>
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

// The window-modal progress of a firmware download. The dialog lives on the GUI thread; a download
// run on another thread (so that the window keeps painting through its pauses) hands each change
// to the GUI thread, in order.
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
    // The label is set as a download begins: shown at once, as the pauses before the image are
    // long and set no value the dialog could time its appearance by.
    void setLabelText(const std::string& text) override {
        const QString label = FileName::fromLibraryText(text);
        onDialog([label](QProgressDialog* d) {
            d->setLabelText(label);
            d->show();
        });
    }
    void setMaximum(long maximum) override {
        const int m = int(std::clamp(maximum, 0L, long(INT_MAX)));
        onDialog([m](QProgressDialog* d) { d->setMaximum(m); });
    }
    void setValue(long value) override {
        const int v = int(std::clamp(value, 0L, long(INT_MAX)));
        last = v;
        onDialog([v](QProgressDialog* d) { d->setValue(v); });
    }
    long value() const override { return last; }
    void reset() override {
        onDialog([](QProgressDialog* d) { d->reset(); });
    }

private:
    template <typename F> void onDialog(F change) {
        if (onGuiThread()) {
            if (dialog)
                change(dialog.data());
            return;
        }
        auto* app = QCoreApplication::instance();
        if (!app)
            return;
        QMetaObject::invokeMethod(
            app,
            [target = dialog, change] {
                if (target)
                    change(target.data());
            },
            Qt::QueuedConnection);
    }
    QPointer<QProgressDialog> dialog;
    std::atomic<long> last{0};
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
