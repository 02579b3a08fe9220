// The settings dialog itself: its start-up and end, what its controls show for the store, the
// settings loaded into and taken from the controls, the service state, OK and Cancel, and the
// laser page's machine buttons. The pages, the number rules, the video transforms, the ring light
// and the backup are in the F_Settings*.cpp files beside it.
#include "F_SettingsDialog.h"

#include "PulseCounters.h"
#include "ServicePassword.h"
#include "marking/engine/SettingsTable.h"

#include "Orvendal.h"
#include "marking/engine/F_TestMotion.h"
#include "marking/engine/Laser.h"
#include "marking/engine/LaserSource.h"
#include "marking/engine/LedsRGB.h"
#include "marking/engine/XYTransform.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTimer>
#include <cmath>

using namespace Settings;

TfrmSettings* frmSettings = nullptr;

namespace {

void SetRed(QLineEdit* box, bool red) {
    QPalette p = box->palette();
    p.setColor(QPalette::Text, red ? QColor(Qt::red) : QApplication::palette().color(QPalette::Text));
    box->setPalette(p);
}

} // namespace

// ---------------------------------------------------------------------------------------------

TfrmSettings::TfrmSettings(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    frmSettings = this;
    setObjectName("frmSettings");
    setWindowTitle("Settings");

    PickColor = [this](const QColor& c) -> std::optional<QColor> {
        const QColor chosen = QColorDialog::getColor(c, this);
        return chosen.isValid() ? std::optional<QColor>(chosen) : std::nullopt;
    };
    PickFolder = [this](const QString& caption) { return QFileDialog::getExistingDirectory(this, caption); };
    PickFile = [this](const QString& title, const QString& filter) {
        return QFileDialog::getOpenFileName(this, title, QString(), filter);
    };
    AskYesCancel = [this](const QString& q) {
        QMessageBox box(QMessageBox::NoIcon, "Orvendal", q, QMessageBox::Yes | QMessageBox::Cancel, this);
        return box.exec() == QMessageBox::Yes;
    };
    ShowError = [this](const QString& text) { QMessageBox::critical(this, "Orvendal", text); };

    build();
    PageControlSettings->setCurrentIndex(0);
    fitToPages();
}

void TfrmSettings::LoadAtStartUp() {
    // The controls hold their design values, which are the store's own defaults.
    m_designDefaults = true;
    LoadSettingsFromRegistery();
    m_designDefaults = false;
    // The first W count read is the baseline: what the controller counted before this start (a
    // run that ended, a pulse test) is not fired now.
    PulseCount::ForgetLastCount();
    LoadPulseCounters();
    ST_Service = DebugMode;
    ApplyServiceState();
}

void TfrmSettings::CreateLaserSource() {
    if (!LaserSource) {
        LaserSource = new TLaserSource();
        LaserSource->LoadLaserSourcePackage();
        m_ownsLaserSource = true;
    }
    ComboBoxSource->blockSignals(true);
    ComboBoxSource->clear();
    ComboBoxSource->addItems(LaserSource->Entries);
    ComboBoxSource->setCurrentIndex(-1);
    ComboBoxSource->blockSignals(false);
}

void StartSettingsDialog(TfrmSettings& dialog) {
    CreateVideoTransforms();
    dialog.LoadAtStartUp();
    dialog.CreateLaserSource();
    dialog.ApplySettingsToControls();
    dialog.LightLED = TLedsRGB::GetInstance();
}

TfrmSettings::~TfrmSettings() {
    if (m_ownsLaserSource) {
        delete LaserSource;
        LaserSource = nullptr;
    }
    delete VideoTransform;
    VideoTransform = nullptr;
    PulseCount::SaveNow();
    if (frmTestMotion && frmTestMotion->parentWidget() == this)
        frmTestMotion->setParent(nullptr, frmTestMotion->windowFlags());
    if (frmSettings == this)
        frmSettings = nullptr;
}

void TfrmSettings::fitToPages() {
    // Every page shows its controls whole: all tabs in one row (none behind scroll arrows), the
    // layout's minimum as the dialog's minimum (it follows the pages as groups show and hide), and
    // the dialog opens at its preferred size, within the screen.
    PageControlSettings->setUsesScrollButtons(false);
    layout()->activate();
    QSize size = sizeHint().expandedTo(minimumSizeHint()).expandedTo(QSize(473, 341));
    if (const QScreen* s = screen())
        size = size.boundedTo(s->availableGeometry().size());
    resize(size);
}

QLineEdit* TfrmSettings::edit(const QString& key) const {
    return qobject_cast<QLineEdit*>(m_controls.value(key));
}
QSpinBox* TfrmSettings::spin(const QString& key) const {
    return qobject_cast<QSpinBox*>(m_controls.value(key));
}
QCheckBox* TfrmSettings::check(const QString& key) const {
    return qobject_cast<QCheckBox*>(m_controls.value(key));
}

std::optional<QString> TfrmSettings::controlText(const QString& section, const QString& name) const {
    QWidget* w = m_controls.value(section + "/" + name);
    if (!w || m_designDefaults)
        return std::nullopt;
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text();
    if (auto* s = qobject_cast<QSpinBox*>(w))
        return QString::number(s->value());
    if (auto* c = qobject_cast<QCheckBox*>(w))
        return QString(c->isChecked() ? "1" : "0");
    if (auto* b = qobject_cast<QPushButton*>(w))
        return QString(b->isChecked() ? "1" : "0");
    if (auto* c = qobject_cast<QComboBox*>(w))
        return QString::number(c->currentIndex());
    if (auto* t = qobject_cast<QTimeEdit*>(w))
        return regional::TimeToStr(t->time());
    if (w->property("tcolor").isValid())
        return QString::number(w->property("tcolor").toUInt());
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Settings and controls

void TfrmSettings::LoadSettingsFromRegistery() {
    ::LoadSettingsFromRegistery(this);
    Label_backup_Path->setText(BackupPathText);
    lastbackupdate->setText(BackupDateText);
    SetupVideoTransform();
}

void TfrmSettings::SaveSettingsToRegistery() {
    ::SaveSettingsToRegistery(this);
}

void TfrmSettings::ApplySettingsToControls() {
    const QLocale l;
    for (auto it = m_numbers.constBegin(); it != m_numbers.constEnd(); ++it) {
        QLineEdit* box = it.key();
        const NumberBox& nb = it.value();
        if (nb.rule == NumberRule::ReadOnly)
            continue;
        box->setText(nb.i ? QString::number(*nb.i) : regional::FloatToStr(*nb.d));
    }
    edit("Motion/Y_CountsPerMM")->setText(edit("Motion/XY_CountsPerMM")->text());
    for (const char* key : {"MouseWheel/WheelTick1_X", "MouseWheel/WheelTick1_Y", "MouseWheel/WheelTick1_A"})
        edit(key)->setText(l.toString(WheelTick1_X, 'f', 1));
    // A spin box clamps the value it shows; the clamped value goes back into the setting.
    for (auto it = m_spins.constBegin(); it != m_spins.constEnd(); ++it) {
        QSpinBox* box = it.key();
        const int value = it.value() ? *it.value() : int(std::lround(ContourResolution / kDegToRad));
        box->blockSignals(true);
        box->setValue(value);
        box->blockSignals(false);
        SpinEditChange(box);
    }
    bool* rev[] = {&X_Reversed, &Y_Reversed, &Z_Reversed, &A_Reversed};
    int* currents[] = {&X_Current, &Y_Current, &Z_Current, &A_Current};
    for (int a = 0; a < 4; ++a) {
        m_minus[a]->setChecked(*rev[a]);
        m_plus[a]->setChecked(!*rev[a]);
        // Set all four lists before their handler stores the four indices.
        m_currents[a]->blockSignals(true);
        m_currents[a]->setCurrentIndex(std::clamp(*currents[a], 0, 3));
        m_currents[a]->blockSignals(false);
    }
    for (int a = 0; a < 4; ++a)
        *currents[a] = m_currents[a]->currentIndex();
    for (auto it = m_colors.constBegin(); it != m_colors.constEnd(); ++it)
        showColor(it.key());
    for (auto it = m_checks.constBegin(); it != m_checks.constEnd(); ++it)
        it.key()->setChecked(*it.value());
    for (auto it = m_okChecks.constBegin(); it != m_okChecks.constEnd(); ++it)
        it.key()->setChecked(*it.value());
    for (auto it = m_times.constBegin(); it != m_times.constEnd(); ++it)
        it.key()->setTime(*it.value());
    LabelTotalPulseCount->setText(FormatThousands(Settings::TotalPulseCount));
    LabelPulseCount->setText(FormatThousands(Settings::PulseCount));
    ApplyServiceState();

    // The stored laser source takes effect as a fresh choice.
    if (LaserSource && ComboBoxSource->currentText() != LaserName) {
        const int i = LaserSource->Entries.indexOf(LaserName);
        LaserName.clear();
        ComboBoxSource->setCurrentIndex(i < 0 ? 0 : i);
        ComboBoxSourceSelect();
    }
}

void TfrmSettings::ApplyMotionSettings() {
    if (Laser)
        ::ApplyMotionSettings(*Laser);
}

void TfrmSettings::ApplyLaserSettings() {
    if (!LaserSource)
        return;
    if (ComboBoxSource->currentText() != LaserName) {
        const int i = LaserSource->Entries.indexOf(LaserName);
        LaserName.clear();
        ComboBoxSource->setCurrentIndex(i < 0 ? 0 : i);
        ComboBoxSourceSelect();
    }
    LaserSource->ApplyLaserSettings();
}

void TfrmSettings::ComboBoxSourceSelect() {
    if (!LaserSource)
        return;
    const int before = MaxReprate;
    const TLaserSource::PageState& st = LaserSource->Select(ComboBoxSource->currentIndex());
    buttonShowPanel->setEnabled(st.ShowPanelEnabled);
    GroupBoxLaser->setVisible(st.GroupLaser);
    GroupBoxPulseCounter->setVisible(st.GroupPulseCounter);
    GroupBoxPulseTrain->setVisible(st.GroupPulseTrain);
    GroupBoxTimedPulse->setVisible(st.GroupTimedPulse);
    GroupBoxCurrent->setVisible(st.GroupCurrent);
    GroupBoxPower->setVisible(st.GroupPower);
    GroupBoxFrequency->setVisible(st.GroupFrequency);
    GroupBoxReport->setVisible(st.GroupReport);
    // The read-back row where the package reads the value, the command row where it sets it
    // (current, power, frequency, in the order the groups were built).
    const bool get[3] = {st.CurrentGet, st.PowerGet, st.FrequencyGet};
    const bool set[3] = {st.CurrentSet, st.PowerSet, st.FrequencySet};
    for (int k = 0; k < 3 && k < m_laserGetRows.size() && k < m_laserSetRows.size(); ++k) {
        for (QWidget* w : m_laserGetRows[k])
            w->setVisible(get[k]);
        for (QWidget* w : m_laserSetRows[k])
            w->setVisible(set[k]);
    }
    if (!st.Caption.isEmpty())
        setWindowTitle(st.Caption);
    if (MaxReprate != before)
        edit("Marking/MaxReprate")->setText(QString::number(MaxReprate));
    // The main form's "Emit Pulse Train" and "Timed Pulse" take the groups' visibility.
    ShowMainLaserGroups();
    if (LaserGroupsChanged)
        LaserGroupsChanged();
}

void TfrmSettings::ApplyServiceState() {
    const bool s = ST_Service, z = UseZaxis, a = UseAaxis;
    for (QWidget* w : m_service)
        w->setEnabled(s);
    for (QWidget* w : m_serviceZ)
        w->setEnabled(s && z);
    for (QWidget* w : m_serviceA)
        w->setEnabled(s && a);
    for (QWidget* w : m_positionsZ)
        w->setEnabled(z);
    ButtonExit->setEnabled(s);
    check("Hardware/UseAaxis")->setEnabled(false);
    Button_Vaultrel_link->setVisible(s);
}

void TfrmSettings::EditFloatChange(QLineEdit* box) {
    const auto it = m_numbers.constFind(box);
    if (it == m_numbers.constEnd())
        return;
    const bool valid = ApplyNumberBox(it->rule, box->text(), it->d, it->i);
    SetRed(box, !valid);
    if (valid && it->rule == NumberRule::CountsXY)
        edit("Motion/Y_CountsPerMM")->setText(box->text());
    checkFrequencies(box, valid);
}

void TfrmSettings::checkFrequencies(QLineEdit* changed, bool changedValid) {
    QLineEdit* marking = edit("Marking/MarkingSpeed");
    QLineEdit* photo = edit("Marking/PhotoSpeed");
    if (marking)
        SetRed(marking, MarkingSpeedTooHigh() || (changed == marking && !changedValid));
    if (photo)
        SetRed(photo, PhotoSpeedTooHigh() || (changed == photo && !changedValid));
}

void TfrmSettings::SpinEditChange(QSpinBox* box) {
    if (box->text().isEmpty())
        return;
    const int value = box->value();
    const QString key = m_controls.key(box);
    if (key == "Marking/ContourResolution") {
        ContourResolution = value * kDegToRad;
        return;
    }
    if (int* target = m_spins.value(box))
        *target = value;
    if (key == "Video/CrossHairX" || key == "Video/CrossHairY" || key == "Video/VideoScale" ||
        key == "Video/VideoAspect")
        SetupVideoTransform();
}

void TfrmSettings::PasswordChange() {
    // Deriving the key takes a tenth of a second and more: it runs off the window's thread, and
    // "Enter" waits for the result for the text the box holds when it comes.
    ButtonEnter->setEnabled(false);
    if (!m_passwordCheck) {
        m_passwordCheck = new ServicePassword::Check(this);
        connect(m_passwordCheck, &ServicePassword::Check::checked, ButtonEnter, &QPushButton::setEnabled);
    }
    // The site's password is read anew at each change, so the site's change reaches a running
    // program; a user's own is checked against the site's too, to find a copy of it.
    m_passwordCheck->request(EffectiveServicePassword(), EditPassword->text(),
                             Password.isEmpty() ? QString() : SiteServicePassword());
}

void TfrmSettings::ButtonEnterClick() {
    if (m_passwordCheck && m_passwordCheck->alsoMatched())
        ForgetUsersCopyOfSitePassword();
    EditPassword->clear();
    ST_Service = true;
    ApplyServiceState();
}

void TfrmSettings::ButtonExitClick() {
    EditPassword->clear();
    ST_Service = false;
    ApplyServiceState();
}

void TfrmSettings::OKClick() {
    const QString error = FrequencyErrorText();
    if (!error.isEmpty()) {
        if (ShowError)
            ShowError(error);
        return;
    }
    for (auto it = m_okChecks.constBegin(); it != m_okChecks.constEnd(); ++it)
        *it.value() = it.key()->isChecked();
    try {
        SaveSettingsToRegistery();
    } catch (const RegistryWriteError& e) {
        if (ShowError)
            ShowError(QString::fromStdString(e.what()));
        return;
    }
    StoreLightPort();
    ApplyMotionSettings();
    ApplyLaserSettings();
    accept();
}

void TfrmSettings::CancelClick() {
    reject();
}

void TfrmSettings::reject() {
    LoadSettingsFromRegistery();
    RestoreLight();
    QDialog::reject();
}

void TfrmSettings::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    ApplySettingsToControls();
    // The pulse page's entry starts at the moment the dialog is opened (it was made at start-up).
    const QDateTime now = QDateTime::currentDateTime();
    pulseSourceDateTimePicker->setDate(now.date());
    pulseSourceDateTimePicker2->setTime(now.time());
    GroupBoxIllumination->setEnabled(true);
    if (LightLED) {
        const QString stored = LightLED->getCOMP();
        ComboBoxPort->clear();
        ComboBoxPort->addItems(LedPortChoices(stored));
        ComboBoxPort->setCurrentText(stored);
        m_ledAtShow = {LightLED->IsConnected(), LightLED->PortInUse(), stored, LightLED->GetLedsColor()};
    }
    UpdateLedButtons();
    ShowLedColors();
    if (LightLED && LightLED->IsConnected()) {
        LightLED->LoadLedsColor();
        ShowLedColors();
    }
    PageControlSettingsChange();
}

void TfrmSettings::hideEvent(QHideEvent* e) {
    closeTestMotion();
    TimerLaserInfo->stop();
    QDialog::hideEvent(e);
}

void TfrmSettings::closeTestMotion() {
    if (!frmTestMotion)
        return;
    frmTestMotion->close();
    // Back to the main form, which owns it when the dialog is not open.
    if (frmTestMotion->parentWidget() == this)
        frmTestMotion->setParent(parentWidget(), frmTestMotion->windowFlags());
}

void TfrmSettings::PageControlSettingsChange() {
    QWidget* current = PageControlSettings->currentWidget();
    if (current != TabSheetMotion)
        closeTestMotion();
    if (current == TabSheetLaser && isVisible())
        TimerLaserInfo->start();
    else
        TimerLaserInfo->stop();
}

void TfrmSettings::TimerLaserInfoTimer() {
    // Nothing is read while the main window is hidden (minimised, or not shown yet).
    if (!LaserSource || MainWindowHidden())
        return;
    const TLaserSource::Info info = LaserSource->ReadInfo();
    const QLocale l;
    if (info.HasFrequency)
        LabelActualFrequency->setText(QString::number(info.Frequency));
    if (info.HasPower)
        LabelActualPower->setText(l.toString(info.Power, 'g', 15));
    if (info.HasCurrent)
        LabelActualCurrent->setText(l.toString(info.Current, 'g', 15));
    if (info.HasReport)
        MemoReport->setPlainText(info.Report);
}

void TfrmSettings::ButtonTestClick() {
    if (!frmTestMotion)
        return;
    // The dialog is modal: a window of another owner would get no click and no key.
    if (frmTestMotion->parentWidget() != this)
        frmTestMotion->setParent(this, frmTestMotion->windowFlags());
    const QRect g = frameGeometry();
    frmTestMotion->resize(g.width(), frmTestMotion->height());
    int top = g.top() + g.height();
    // Below a tall dialog it would leave the screen, out of the mouse's reach: it stays on it.
    if (const QScreen* s = screen()) {
        const QRect avail = s->availableGeometry();
        top = std::max(avail.top(),
                       std::min(top, avail.bottom() + 1 - frmTestMotion->frameGeometry().height()));
    }
    frmTestMotion->move(g.left(), top);
    frmTestMotion->show();
}

void TfrmSettings::ButtonInitializeClick() {
    if (Laser)
        Laser->Initialize();
}

void TfrmSettings::ButtonGetClick(int row) {
    if (!Laser)
        return;
    double x = 0, y = 0, z = 0, w = 0;
    Laser->GetPosition(x, y, z, w);
    const char* prefixes[] = {"StartUp", "Goto1", "Goto2", "Goto3"};
    const QString p = QString("Positioning/") + prefixes[row];
    edit(p + "_X")->setText(regional::FloatToStr(x));
    edit(p + "_Y")->setText(regional::FloatToStr(y));
    edit(p + "_Z")->setText(regional::FloatToStr(z));
}

void TfrmSettings::ButtonPulseTrainShootClick() {
    edit("LaserSource/PulseTrainRate")->setText(QString::number(PulseTrainRate));
    if (Laser)
        Laser->EmitPulseTrain(PulseTrainCount, PulseTrainRate);
}

void TfrmSettings::ButtonTimedPulseShootClick() {
    if (Laser)
        Laser->EmitPulse(TimedPulseWidth);
}
