/*
 * Builds a panel that writes PID gains to one axis, steps the axis to show the effect, and runs a
 * tuning program on the controller. The constructor probes the controller and creates only the
 * controls it supports, so the slots check for missing ones first. User actions go through
 * sliderMovedByUserSlot, while the timer reads the gains back and watches for the end of a tuning.
 * The gains saved when a tuning starts are restored if it is aborted or rejected, and dropped once
 * its result is accepted.
 */
#include "Tuner.h"

#include "commlib/ErrorMessage.h"
#include "commlib/Movra.h"
#include "platform/FileName.h"
#include "tool/common/Attempt.h"
#include "tool/common/ControllerText.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

const char* const sliderStyle = "\nQSlider {\nbackground: rgba(255, 255, 0, 50%)\n}";
const char* const boxStyle = "background: rgb(255, 255, 150)";

// Takes the whole reply as a number if it is one; otherwise atof takes the leading number, and
// text without one counts as 0. A reply that spells NaN passes through as NaN, so callers have to
// cope with it.
double replyNumber(const QString& reply) {
    bool ok = false;
    double v = reply.trimmed().toDouble(&ok);
    if (!ok)
        v = std::atof(toController(reply).c_str());
    return v;
}

// The crossover, rad/s, the autotune program starts from ("CF = 100"): one it ends below means its
// first gains already failed their test.
constexpr double kStartingCrossover = 100;

QString joinLines(const QStringList& lines) {
    QString text;
    for (const QString& line : lines)
        text += line + '\r';
    return text;
}

} // namespace

Tuner::Tuner(const ViewContext& viewContext, const QString& projectText, QWidget* parent)
    : QWidget(parent), context(viewContext) {
    Q_UNUSED(projectText);
    timer.setInterval(100);

    // Each early return leaves a panel without controls: axisSelector stays null and the timer is
    // not connected, so polling does nothing even though showEvent starts it.
    if (!controller())
        return;
    try {
        if (controller()->sources().empty())
            return;
    } catch (...) {
        return;
    }

    int axes = 0;
    try {
        axes = send("MG_BV{Z10}").toInt();
    } catch (...) {
        try {
            // Fallback for a controller that rejects the first query: the sixth character of this
            // reply is taken as the number of axes, so a '4' there gives four. The test against
            // 128 keeps out digits of other scripts, which isDigit() also accepts.
            const QString model = send(QString(QChar(18)) + QChar(22));
            axes = model.size() >= 6 && model[5].isDigit() && model[5].unicode() < 128 ? model[5].digitValue()
                                                                                       : 0;
        } catch (...) {
            axes = 0;
        }
    }
    if (axes <= 0)
        return;

    // Found by trial: the flag stays true only if the controller accepts this command. It selects
    // the KI slider's range here and the scaling and KI limit in autotuneProgram.
    smallIntegratorRange = true;
    try {
        send("MG_NO");
    } catch (...) {
        smallIntegratorRange = false;
    }

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel("Axis"), 1, 1);
    axisSelector = new QComboBox;
    axisSelector->setObjectName("axisSelector");
    // Axis names are single letters, so the list ends at Z.
    for (int i = 0; i < axes && i < 26; ++i)
        axisSelector->addItem(QString(QChar('A' + i)));
    axisSelector->setToolTip("Which motor to Autotune, step, and whose PID values are adjusted");
    grid->addWidget(axisSelector, 1, 2);

    // Another trial command. If it fails, the step and autotune widgets are not created and their
    // pointers stay null, so code that uses them must test stepDisabled or the pointer first.
    try {
        send("MG_MOA");
        stepDisabled = false;
    } catch (...) {
        stepDisabled = true;
    }
    if (!stepDisabled) {
        grid->addWidget(new QLabel("Step Amplitude"), 2, 1);
        stepAmplitude = new QSpinBox;
        stepAmplitude->setObjectName("stepAmplitude");
        stepAmplitude->setRange(0, 2000000000);
        stepAmplitude->setValue(100);
        stepAmplitude->setSingleStep(1);
        stepAmplitude->setSuffix(" counts");
        // A typed value acts once, when it is committed (Return, focus out, arrows): "1000" typed over
        // "100" must not start a step of 1 count at the first keystroke.
        stepAmplitude->setKeyboardTracking(false);
        stepAmplitude->setStyleSheet(boxStyle);
        stepAmplitude->setToolTip("The distance the Axis is moved back and forth\n"
                                  "Steps the Axis unless this is zero\n"
                                  "FINE: mouse wheel or arrow keys\n"
                                  "COARSE: Ctrl + mouse wheel or page up/down keys");
        grid->addWidget(stepAmplitude, 2, 2);

        grid->addWidget(new QLabel("Step Time"), 3, 1);
        stepTime = new QSpinBox;
        stepTime->setObjectName("stepTime");
        stepTime->setRange(0, 1000);
        stepTime->setValue(100);
        stepTime->setSingleStep(1);
        stepTime->setSuffix(" ms");
        stepTime->setKeyboardTracking(false);
        stepTime->setStyleSheet(boxStyle);
        stepTime->setToolTip("Time between the step's rising and falling edges\n"
                             "Steps the Axis unless Step Amplitude is zero\n"
                             "FINE: mouse wheel or arrow keys\n"
                             "COARSE: Ctrl + mouse wheel or page up/down keys");
        grid->addWidget(stepTime, 3, 2);

        autotuneButton = new QPushButton("Autotune");
        autotuneButton->setObjectName("autotuneButton");
        autotuneButton->setCheckable(true);
        autotuneButton->setStyleSheet("background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 rgba(255, "
                                      "255, 0, 0), stop:1 rgba(255, 255, 0, 50%))");
        autotuneButton->setToolTip("Automatically selects PID values for the Axis\n"
                                   "Will move the motor and may cause it to vibrate momentarily\n"
                                   "Click a PID slider to cause a step response\n"
                                   "Click while tuning to abort");
        grid->addWidget(autotuneButton, 4, 2);

        connect(stepAmplitude, &QSpinBox::valueChanged, this, &Tuner::sliderMovedByUserSlot);
        connect(stepTime, &QSpinBox::valueChanged, this, &Tuner::sliderMovedByUserSlot);
        // Connected to clicked, not toggled: TimerSlot unchecks the button when a tuning ends, and
        // that must not run the abort branch of the slot.
        connect(autotuneButton, &QPushButton::clicked, this, &Tuner::autotuneButtonToggledSlot);
    }

    grid->setColumnMinimumWidth(3, 20);
    grid->setColumnMinimumWidth(5, 100);

    kdSlider = addSlider(grid, 1, "KD", 4095, 100);
    kpSlider = addSlider(grid, 2, "KP", 1023, 25);
    kiSlider = addSlider(grid, 3, "KI", smallIntegratorRange ? 255 : 2047, smallIntegratorRange ? 5 : 50);

    grid->setColumnStretch(5, 1);
    setLayout(grid);
    connect(&timer, &QTimer::timeout, this, &Tuner::TimerSlot);
}

QSlider* Tuner::addSlider(QGridLayout* grid, int row, const QString& name, int maximum, int pageStep) {
    grid->addWidget(new QLabel(name), row, 4);
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setObjectName(name.toLower() + "Slider");
    slider->setStyleSheet(sliderStyle);
    slider->setRange(0, maximum);
    slider->setValue(0);
    slider->setSingleStep(1);
    slider->setPageStep(pageStep);
    slider->setToolTip("Steps the Axis unless Step Amplitude is zero\n"
                       "FINE: mouse wheel or arrow keys\n"
                       "COARSE: Ctrl + mouse wheel or page up/down, home/end keys");
    grid->addWidget(slider, row, 5);
    // These two signals come from user actions, not from setValue(). Connecting valueChanged to
    // the slot instead would make each gain read back by the poll be written again and step the
    // axis.
    connect(slider, &QSlider::actionTriggered, this, &Tuner::sliderMovedByUserSlot);
    connect(slider, &QSlider::sliderPressed, this, &Tuner::sliderMovedByUserSlot);

    auto* label = new QLabel(QString::number(slider->value()));
    label->setObjectName(name.toLower() + "Value");
    // Room for four digits, so that the sliders do not shift as the numbers grow and shrink.
    label->setMinimumWidth(QFontMetrics(font()).horizontalAdvance(" 9999 "));
    connect(slider, &QSlider::valueChanged, label, qOverload<int>(&QLabel::setNum));
    grid->addWidget(label, row, 6);
    return slider;
}

// A failing command leaves here as an exception, so callers run it inside attempt() or a try
// block, and the commands after it in that block are skipped.
QString Tuner::send(const QString& command) {
    return fromController(controller()->command(toController(command), "\r", ":", true));
}

void Tuner::showError(const QString& text) {
    // Only the first word of the error goes into the dock's title; the box shows the whole text.
    const QString first = text.trimmed().split(' ').value(0);
    emit windowTitleUpdate(movraerr::isTimeout(toController(text)) ? QString("Timeout Error")
                                                                   : "Error " + first);
    const QString title =
        "Tuner, " + (controller() ? FileName::fromLibraryText(controller()->connection()) : "");
    QMessageBox::critical(this, title, text, QMessageBox::Ok);
}

// Runs for each slider action and each committed step value, and also after an accepted tuning.
// All three gains are written first, whichever control changed; the returns further down skip only
// the step.
void Tuner::sliderMovedByUserSlot() {
    if (!controller() || !axisSelector)
        return;
    const QString axis = axisSelector->currentText();
    const std::optional<QString> error = attempt([&] {
        // During a slider action the position is already the new one; the value still lags.
        send("KD" + axis + "=" + QString::number(kdSlider->sliderPosition()));
        send("KP" + axis + "=" + QString::number(kpSlider->sliderPosition()));
        send("KI" + axis + "=" + QString::number(kiSlider->sliderPosition()));
        if (stepDisabled || stepAmplitude->value() == 0)
            return;
        if (send("MG_XQ").toDouble() != -1)
            return; // a program runs in the main thread
        // A 0 means that the axis is not in motion, so a step program is downloaded and started.
        // Otherwise the motion is stopped and this action causes no step.
        if (send("MG_BG" + axis).toDouble() == 0) {
            send("TR0");
            controller()->programDownload(
                toController(stepProgram(axis, stepAmplitude->value(), stepTime->value())));
            send("XQ");
        } else {
            send("ST");
        }
    });
    if (error)
        showError(*error);
}

// One poll: shows the current gains, then, while the autotune button is checked, looks for the end
// of the tuning program. REZZ turning 1 means that it ran to its end; a stopped program without it
// means that it gave up.
void Tuner::TimerSlot() {
    if (!controller() || !axisSelector)
        return;
    QElapsedTimer stopwatch;
    stopwatch.start();
    const QString axis = axisSelector->currentText();
    const std::optional<QString> error = attempt([&] {
        readGains(axis);
        if (!stepDisabled && autotuneButton->isChecked()) {
            if (send("REZZ={Z10}").toInt() == 1) {
                // Unchecked before finishTuning so that the test below, which also looks at the
                // button, does not handle the same tuning a second time or reject it as given up.
                autotuneButton->setChecked(false);
                finishTuning();
            }
            if (send("MG_XQ{Z10}").toInt() == -1) {
                // The program has ended; it may have finished its tuning after REZZ was asked.
                const bool tuned = autotuneButton->isChecked() && send("REZZ={Z10}").toInt() == 1;
                // Has to be read before the button is unchecked, since it tells a tuning that
                // stopped early from a poll with no tuning to report.
                const bool running = autotuneButton->isChecked();
                autotuneButton->setChecked(false);
                if (tuned) {
                    finishTuning();
                } else if (running) {
                    // The program gave up half-way: its gains are neither the old nor tuned ones.
                    rejectTuning(gainsBeforeTuning.axis.isEmpty() ? axis : gainsBeforeTuning.axis,
                                 stopReason());
                }
            }
        }
        // Leaves the connection idle for longer than the poll took: a poll of 50 ms sets an
        // interval of 200 ms.
        timer.setInterval(int(2 * stopwatch.elapsed() + 100));
    });
    if (error) {
        // Polling ends here rather than showing a box on each tick; showEvent starts it again and
        // enables the panel.
        timer.stop();
        setEnabled(false);
        showError(*error);
    }
}

void Tuner::autotuneButtonToggledSlot(bool checked) {
    if (!controller() || !axisSelector)
        return;
    const std::optional<QString> error = attempt([&] {
        if (!checked) {
            // The empty program is downloaded before the gains go back; in the other order the
            // tuning program could still write its own gains over the restored ones.
            controller()->programDownload("");
            restoreGains();
            return;
        }
        const QString axis = axisSelector->currentText();
        // Saved before the download because the program overwrites KD, KP and KI near its start.
        // The replies are kept as text, so a fraction that the sliders cannot show is restored as
        // it was reported.
        gainsBeforeTuning = {axis, send("KD" + axis + "=?"), send("KP" + axis + "=?"),
                             send("KI" + axis + "=?")};
        send("TR0");
        controller()->programDownload(
            toController(autotuneProgram(axisSelector->currentText(), smallIntegratorRange)));
        send("XQ");
    });
    if (error)
        showError(*error);
}

void Tuner::readGains(const QString& axis) {
    kdSlider->setValue(gainValue(send("KD" + axis + "=?")));
    kpSlider->setValue(gainValue(send("KP" + axis + "=?")));
    kiSlider->setValue(gainValue(send("KI" + axis + "=?")));
}

// The tuning program has finished. What it leaves on the axis stays only when it can hold the axis:
// its gains are then written once more as the sliders show them (and a step may follow). Otherwise
// the gains it started from go back before a box says why.
void Tuner::finishTuning() {
    // The axis that was tuned, which need not be the selected one: the selector stays usable while
    // the program runs.
    const QString axis =
        gainsBeforeTuning.axis.isEmpty() ? axisSelector->currentText() : gainsBeforeTuning.axis;
    const double a = replyNumber(send("A=?"));
    const double cf = replyNumber(send("CF=?"));
    const double kd = replyNumber(send("KD" + axis + "=?"));
    const double kp = replyNumber(send("KP" + axis + "=?"));
    const double ki = replyNumber(send("KI" + axis + "=?"));
    const QString fault = tuningFault(a, cf, kd, kp, ki);
    if (fault.isEmpty()) {
        // The new gains are accepted from here on, so the saved ones are dropped and a later
        // restoreGains() has nothing to put back.
        gainsBeforeTuning = {};
        readGains(axis);
        sliderMovedByUserSlot();
        return;
    }
    rejectTuning(axis, fault);
}

void Tuner::rejectTuning(const QString axis, const QString& reason) {
    // A copy, since restoreGains() clears the member and the text below still needs the values.
    // The gains go back before the box opens, so the axis does not wait on rejected gains for the
    // user to answer.
    const SavedGains saved = gainsBeforeTuning;
    restoreGains();
    readGains(axisSelector->currentText());
    QString text = "Autotune of axis " + axis + " is not kept: " + reason;
    if (!saved.axis.isEmpty())
        text += "\nThe gains it started from are back: KD " + saved.kd.trimmed() + ", KP " +
                saved.kp.trimmed() + ", KI " + saved.ki.trimmed() + ".";
    QMessageBox::warning(this, "Tuner, " + FileName::fromLibraryText(controller()->connection()), text,
                         QMessageBox::Ok);
}

// The program counts its torque readings in I (set to 0 before it waits for the axis to move, 100
// once it has averaged them) and keeps the offset it will need in V2; both go to #V2ERR, which aborts.
QString Tuner::stopReason() {
    double readings = -1, offset = 0;
    const std::optional<QString> unread = attempt([&] {
        readings = replyNumber(send("I=?"));
        // V2 is set only after all 100 readings are averaged; with fewer, its value would not
        // belong to this run.
        if (readings >= 100)
            offset = replyNumber(send("V2=?"));
    });
    // If the variables cannot be read, -1 matches neither specific case and gives the general
    // reason.
    return unread ? stopFault(-1, 0) : stopFault(readings, offset);
}

// Mirrors the two jumps to #V2ERR in autotuneProgram. No readings means that the wait for 100
// counts of motion timed out. With all 100 taken, an offset above 9.9 is the cause: a mean torque
// of 7.2 plus the 3 V of the test gives 10.2. A count from 1 to 99 fits neither jump and gives the
// general reason.
QString Tuner::stopFault(double readings, double offset) {
    if (readings == 0)
        return "the axis did not move 100 counts within 1 s at the tuning's first gains (a brake, a "
               "disabled amplifier, a limit switch or friction holds it).";
    if (readings >= 100 && offset > 9.9)
        return "the offset it needed to move the axis, " + QString::number(offset, 'g', 4) +
               " V, exceeded the limit of 9.9 V (the axis needs too much torque to move: friction or a "
               "load holds it).";
    return "its program stopped before it finished (halted, aborted or a program error).";
}

QString Tuner::tuningFault(double a, double cf, double kd, double kp, double ki) {
    Q_UNUSED(ki); // an integrator of 0 still leaves the axis servoed
    const auto number = [](double v) { return QString::number(v, 'g', 6); };
    // Written as a negated comparison so that NaN is a fault too; the crossover and gain tests
    // below do the same.
    if (!(a > 0))
        return "the plant gain it measured (A = " + number(a) +
               ") is not positive: the axis moved on its own while it was measured.";
    // After a failed check the program halves CF and raises it by 1.2 once more. A failure at the
    // first value, 120, thus leaves 60 and then 72, which is rejected here; one at 172.8 leaves
    // 103.68, which passes.
    if (!(cf >= kStartingCrossover))
        return "its crossover collapsed to " + number(cf) + " rad/s (it starts from " +
               number(kStartingCrossover) +
               "): the gains failed their vibration test from the start, as encoder noise or a resonance "
               "makes "
               "them.";
    // a slider moves in steps of 1
    for (const auto& [name, gain] : {std::pair{"KP", kp}, std::pair{"KD", kd}})
        if (!(std::round(gain) >= 1))
            return QString("it left %1 = %2, which rounds below the slider's step of 1: the axis would have "
                           "no servo.")
                .arg(name, number(gain));
    return {};
}

int Tuner::gainValue(const QString& reply) {
    double v = replyNumber(reply);
    if (std::isnan(v))
        return 0;
    const double whole = std::trunc(v);
    // 12.9 becomes 12, 0.4 becomes 1 and -0.3 becomes -1; only a true zero stays 0.
    v = whole == 0 && v != 0 ? std::copysign(1.0, v) : whole;
    // Converting a double outside the range of int is undefined behaviour, so it is limited first;
    // infinities end at the limits as well.
    v = std::clamp(v, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max()));
    return int(v);
}

// Puts back the gains an autotune started from, once.
void Tuner::restoreGains() {
    if (gainsBeforeTuning.axis.isEmpty())
        return;
    const SavedGains saved = gainsBeforeTuning;
    // Cleared before the sends, so if one fails, a later call does not write these gains over
    // newer ones.
    gainsBeforeTuning = {};
    send("KD" + saved.axis + "=" + saved.kd.trimmed());
    send("KP" + saved.axis + "=" + saved.kp.trimmed());
    send("KI" + saved.axis + "=" + saved.ki.trimmed());
}

std::optional<Tuner::StepValues> Tuner::stepValues() const {
    if (!stepAmplitude)
        return std::nullopt;
    return StepValues{stepAmplitude->value(), stepTime->value()};
}

void Tuner::setStepValues(const StepValues& values) {
    // Both step boxes are created together, so testing one covers the other.
    if (!stepAmplitude)
        return;
    // Without the blockers, valueChanged would reach sliderMovedByUserSlot, which writes the gains
    // and may move the motor.
    const QSignalBlocker quietAmplitude(stepAmplitude), quietTime(stepTime);
    stepAmplitude->setValue(values.amplitude);
    stepTime->setValue(values.time);
}

void Tuner::showEvent(QShowEvent* event) {
    emit windowTitleUpdate(QString());
    timer.start();
    // Undoes the disabling done by a failed poll, so hiding and showing the panel retries the
    // connection.
    setEnabled(true);
    QWidget::showEvent(event);
}

void Tuner::hideEvent(QHideEvent* event) {
    // A tuning program already started is not stopped by this; its end is noticed at the first
    // poll after the panel is shown again.
    timer.stop();
    QWidget::hideEvent(event);
}

void Tuner::focusInEvent(QFocusEvent* event) {
    if (axisSelector)
        axisSelector->setFocus(Qt::OtherFocusReason);
    QWidget::focusInEvent(event);
}

// Builds a program that makes one move out and one back, then ends. SH is skipped if the motor is
// already on, and DP if the reference position is already 0. A jog at speed 0 is begun first so
// that the IP increments act on a running motion: amplitude 100 and time 50 give +100, a wait of
// 50 ms, -100 and another wait.
QString Tuner::stepProgram(const QString& axis, int amplitude, int time) {
    const QString a = axis, amp = QString::number(amplitude), t = QString::number(time);
    return joinLines({
        "WT100",
        "JP#l,_MO" + a + "=0",
        "SH" + a,
        "#l",
        "JP#m,_RP" + a + "=0",
        "DP" + a + "=0",
        "#m",
        "JG" + a + "=0;BG" + a,
        "IP" + a + "=" + amp + ";WT" + t,
        "IP" + a + "=-" + amp + ";WT" + t,
        "ST" + a,
        "SP" + a + "=25000",
        "EN",
    });
}

// Builds the tuning program. It jogs the axis to average the torque that motion needs, turns the
// gains off, applies a short offset pulse and derives the plant gain A from the distance moved.
// Then #L1 raises CF by 1.2 per round, computes gains from it and tests them with moves of 100
// counts out and back. The first failed check jumps to #E, which halves CF and sets F, so the next
// gains that pass the limits are kept. REZZ, I, V2, A and CF are read by TimerSlot, finishTuning
// and stopReason, so their names must match there.
QString Tuner::autotuneProgram(const QString& axis, bool smallIntegratorRange) {
    const QString a = axis;
    // Scales the gains for the controller's range: the starting KD is 50 with a factor of 1 and
    // 200 with 2, the starting KP 5 and 20, while K3 is divided by the cube of the factor.
    const QString pf = smallIntegratorRange ? "2" : "1";
    // The gain limits in the program match the slider ranges set in the constructor, apart from
    // fractions: 1023 for KP, 4095 for KD and 255 or 2047 for KI. Change them together.
    const QString k3Limit = smallIntegratorRange ? "255" : "2047.8";
    // T1 comes to 0.02 s whatever _TM is, because NT divides T and later multiplies it. With V =
    // 3, a distance D of 6 counts gives A = 12 / 0.0012 = 10000; a D of 0 or less gives an A that
    // tuningFault rejects. At NT = 1 the check B > 85 ends the climb once CF passes about 833: the
    // steps of 1.2 reach 743, then 892, which is halved and raised to 535 if no other check fails
    // earlier.
    return joinLines({
        "#A",
        "  REZZ = 0",
        "  F    = 0",
        "  CF   = 100",
        "  V    = 3",
        "  T    = 20",
        "  NT   = _TM / 1000",
        "  T    = T / NT",
        "  PF   = " + pf,
        "  AC" + a + "=10000",
        "  DC" + a + "=10000",
        "  KD" + a + "=50*PF*PF",
        "  KP" + a + "=5*PF*PF",
        "  KI" + a + "=0",
        "  SH" + a,
        "  DP" + a + "=0",
        "  JG" + a + "=1000",
        "  BG" + a,
        "  I = 0",
        "  SUM = 0",
        "  time = TIME",
        "  #WF",
        "    JS#V2ERR, TIME - time > 1000",
        "  JP#WF, _TP" + a + " < 100",
        "  SP" + a + "=2000",
        "  #L",
        "    SUM = SUM + _TT" + a,
        "    I = I + 1",
        "  JP #L, I < 100",
        "  FR = SUM / 100",
        "  ST" + a,
        "  AM" + a,
        "  V2 = V + FR",
        "  JS#V2ERR, V2 > 9.9",
        "  SH" + a,
        "  KD" + a + "=0",
        "  KP" + a + "=0",
        "  KI" + a + "=0",
        "  WT 100",
        "  DP" + a + "=0",
        "  OF" + a + "=V2",
        "  WTT",
        "  OF" + a + "=0",
        "  D = _TP" + a,
        "  T1 = T / 1000 * NT",
        "  A = 2 * D / (V * T1 * T1)",
        "  KD" + a + "=50*PF*PF",
        "  KP" + a + "=5*PF*PF",
        "  WT500",
        "  #L1",
        "    CF = CF * 1.2",
        "    B = CF * .03 * NT+60",
        "    JP#E, B > 85",
        "    K1 = PF*PF*@COS[B]*820*CF*CF/A",
        "    K2 = PF*PF*@SIN[B]*820*CF/(A*.001)",
        "    K3 = .09 * K1 * CF * .008/PF/PF/PF",
        "    K2 = K2 / NT",
        "    K3 = K3 * NT",
        "    JP#E, K1 < 0",
        "    JP#E, K2 < 0",
        "    JP#E, K3 < 0",
        "    JP#E, K1 > 1023.8",
        "    JP#E, K2 > 4095.8",
        "    JP#E, K3 > " + k3Limit,
        "    KP" + a + "=K1",
        "    KD" + a + "=K2",
        "    KI" + a + "=K3",
        "    JP#F, F = 1",
        "    PR" + a + "=100",
        "    BG" + a,
        "    AM" + a,
        "    PR" + a + "=-100",
        "    BG" + a,
        "    AM" + a,
        "    WT100",
        "    M = 0",
        "    PE = _TE" + a,
        "    #L2",
        "      M = M + 1",
        "      NE = _TE" + a + "=",
        "      DE = NE - PE",
        "      JP#E, DE * DE > 4",
        "      PE = NE",
        "    JP#L2, M < 20",
        "  JP#L1",
        "  #E",
        "  F = 1",
        "  CF = CF * .5",
        "  JP#L1",
        "  #F",
        "  WT500",
        "  REZZ = 1",
        "EN",
        "#V2ERR",
        "  AB",
    });
}
