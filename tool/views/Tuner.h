// PID gains of one axis: three sliders written to the controller, an optional step response and an
// autotune program run on the controller, and a poll that reads the gains back.
#pragma once

#include "ViewContext.h"

#include <QString>
#include <QTimer>
#include <QWidget>

class QComboBox;
class QGridLayout;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;

class Tuner : public QWidget {
    Q_OBJECT
public:
    Tuner(const ViewContext& context, const QString& projectText, QWidget* parent = nullptr);

    // The controller programs, lines ending with a carriage return.
    static QString stepProgram(const QString& axis, int amplitude, int time);
    static QString autotuneProgram(const QString& axis, bool smallIntegratorRange);

    QTimer* pollTimer() { return &timer; }

    bool smallIntegratorRange = false;
    bool stepDisabled = true;

public slots:
    void TimerSlot();
    void sliderMovedByUserSlot();
    void autotuneButtonToggledSlot(bool checked);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    QSlider* addSlider(QGridLayout* grid, int row, const QString& name, int maximum, int pageStep);
    Movra* controller() const { return context.movra(); }
    QString send(const QString& command);
    void showError(const QString& text);
    void restoreGains();

    ViewContext context;
    QTimer timer;
    QComboBox* axisSelector = nullptr;
    QSpinBox* stepAmplitude = nullptr;
    QSpinBox* stepTime = nullptr;
    QPushButton* autotuneButton = nullptr;
    QSlider* kdSlider = nullptr;
    QSlider* kpSlider = nullptr;
    QSlider* kiSlider = nullptr;
    // The gains as the controller reported them before an autotune started (axis empty: none).
    struct SavedGains {
        QString axis, kd, kp, ki;
    };
    SavedGains gainsBeforeTuning;
};
