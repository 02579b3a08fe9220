// The mouse wheel over a panel of controls that scrolls: it scrolls the panel, and changes only the
// control that has the keyboard focus (clicked or tabbed to first). Combo boxes and spin boxes
// otherwise take every wheel turn that passes over them, so scrolling the panel would change
// whatever control happened to come under the mouse.
#pragma once

#include <QObject>

class QWidget;

class WheelGuard : public QObject {
    Q_OBJECT
public:
    // Guards the combo boxes and spin boxes under `panel` (those there now); the guard is a child
    // of the panel.
    static void install(QWidget* panel);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
};
