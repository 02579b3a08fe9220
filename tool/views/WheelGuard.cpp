#include "WheelGuard.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QEvent>
#include <QWidget>

void WheelGuard::install(QWidget* panel) {
    auto* guard = new WheelGuard(panel);
    QList<QWidget*> controls;
    for (QComboBox* box : panel->findChildren<QComboBox*>())
        controls << box;
    for (QAbstractSpinBox* box : panel->findChildren<QAbstractSpinBox*>())
        controls << box;
    for (QWidget* control : controls) {
        // A wheel turn no longer gives the focus (Qt's default for these): a click or Tab does.
        control->setFocusPolicy(Qt::StrongFocus);
        control->installEventFilter(guard);
    }
}

bool WheelGuard::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Wheel)
        return false;
    auto* control = static_cast<QWidget*>(watched);
    if (control->hasFocus())
        return false;
    // Not for this control: ignored, the turn goes on to its parents and scrolls the panel.
    event->ignore();
    return true;
}
