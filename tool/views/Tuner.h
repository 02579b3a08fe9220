// PID gains of one axis: three sliders written to the controller, an optional step response and an
// autotune program run on the controller, and a poll that reads the gains back.
#pragma once

#include "ViewContext.h"

#include <QString>
#include <QTimer>
#include <QWidget>

#include <optional>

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

    // The step's amplitude and time, kept by the window for the Tuner it builds next (a reconnect
    // builds a new one); setting them steps nothing.
    struct StepValues {
        int amplitude = 100, time = 100;
    };
    // nothing when this Tuner has no step (offline, or a controller without one)
    std::optional<StepValues> stepValues() const;
    void setStepValues(const StepValues& values);

    // Why the gains an autotune leaves cannot hold the axis, empty when they can: the plant gain it
    // measured (a), the crossover it ended on (cf) and the gains themselves (kd, kp, ki).
    static QString tuningFault(double a, double cf, double kd, double kp, double ki);
    // Why the autotune program stopped before it finished: from the torque readings it had counted
    // (variable I; -1 when unknown) and the offset it would need (V2).
    static QString stopFault(double readings, double offset);
    // A gain read back, as its slider shows it: whole counts cut toward zero, but a fraction the
    // controller holds is never shown (and written back) as zero.
    static int gainValue(const QString& reply);

    bool smallIntegratorRange = false;
    bool stepDisabled = true;

signals:
    // The status for the dock's title: empty, "Timeout Error" or "Error " and the code.
    void windowTitleUpdate(QString info);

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
    void readGains(const QString& axis);
    void finishTuning();
    // Why the autotune program stopped before it finished, from the variables it left.
    QString stopReason();
    // Puts back the gains the autotune started from and says in a box why its own are not kept
    // (axis by value: it may name the saved gains' axis, which this clears).
    void rejectTuning(const QString axis, const QString& reason);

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
