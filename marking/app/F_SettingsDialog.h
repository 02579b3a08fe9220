// The settings dialog: edits the settings values of F_Settings, loads them at its creation, stores
// them on OK and reloads them on Cancel; hosts the laser-source page, the test-motion form, the
// LED light and the backup buttons. The rules of its number boxes live apart from the widgets.
#pragma once

#include "F_Settings.h"
#include "VideoGeometry.h"

#include <QDialog>
#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QCheckBox;
class QColor;
class QComboBox;
class QDateEdit;
class QFrame;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTimeEdit;
namespace ServicePassword {
class Check;
}
class QTimer;
class TLedsRGB;
class TXYTransform;
class TfrmTestMotion;

// What a number box does with a valid value.
enum class NumberRule {
    Plain,          // the value
    Position,       // the value; 0 and above
    Delay,          // the value; any sign
    CountsXY,       // rounded; the Y box repeats the text
    Counts,         // rounded
    MarkingSpeed,   // at most X_Speed and Y_Speed
    PhotoSpeed,     // at most X_Speed and Y_Speed
    LinearAccel,    // at most X_Accel and Y_Accel
    LinearDecel,    // at most X_Decel and Y_Decel
    RadialAccel,    // at most LinearAccel and LinearDecel
    MaxReprate,     // rounded, at least 10
    PulseTrainRate, // rounded, 1 .. MaxReprate
    Frequency,      // rounded
    PhotoPitch,     // the photo resolution: 0.1 .. 1000 um a dot row, no finer
    ReadOnly,       // nothing is taken
};

// A number box's text with "." as the decimal point; nothing for an incomplete number.
std::optional<double> ParseNumberBox(const QString& text);
// Checks a box's text and, when valid, stores it by the rule into *d or *i. False: invalid (red).
bool ApplyNumberBox(NumberRule rule, const QString& text, double* d, int* i);
// The two frequency checks: the marking or photo speed needs more pulses than MaxReprate allows.
bool MarkingSpeedTooHigh();
bool PhotoSpeedTooHigh();
// The OK button's error text, empty when both checks pass.
QString FrequencyErrorText();
// The LED light's port as typed: a bare number n is "COM<n>", anything else (a device path) as it is.
QString LedPortName(const QString& text);
// The ports the LED page offers: the stored one, the library's serial port names and the
// system's serial devices, each once.
QStringList LedPortChoices(const QString& stored);
// 1234567 gives "1,234,567".
QString FormatThousands(int64_t Value);

// The video transforms (millimetres relative to the laser spot to video pixels) and the effective
// cross-hair, set up by the one video geometry (VideoGeometry.h) in the main form's video state.
extern TXYTransform* VideoTransform;
extern TXYTransform* VideoTwoTransform;
extern int CrossHairEffectiveX, CrossHairEffectiveY;
void SetupVideoTransform();
void SetupVideoTwoTransform();
// Makes the two video transforms unless they exist.
void CreateVideoTransforms();

class TfrmSettings : public QDialog, public SettingsControls {
    Q_OBJECT
public:
    // Builds the pages only; StartSettingsDialog does the dialog's part of the start-up.
    explicit TfrmSettings(QWidget* parent = nullptr);
    ~TfrmSettings() override;

    // Loads every setting from the store into the settings values (a missing one takes what its
    // control shows at design), then the pulse counters, and enables the controls by the service
    // state (on in debug mode).
    void LoadAtStartUp();
    // Makes the one laser source (scanning the laser-source packages) unless there is one, and
    // lists its entries, none chosen; the dialog frees a source it made.
    void CreateLaserSource();

    // SettingsControls: what a control shows, for the store's defaults and its save.
    std::optional<QString> controlText(const QString& section, const QString& name) const override;

    void LoadSettingsFromRegistery();
    void SaveSettingsToRegistery();
    void ApplySettingsToControls();
    void ApplyMotionSettings();
    void ApplyLaserSettings();
    // The pulse counter (F_SettingsPulse.cpp): the W count from the main form's axes timer and
    // the workflow buttons, "Reset", and the "Pulse" page's source box and "Set".
    void UpdatePulseCount(int Count);
    void ButtonCountResetClick();
    void selectPulseSourceComboBoxSelect();
    void pulseSourceSetButtonClick();
    void AutoBackup();
    void RunBackup();
    // Enables the controls by the service state, UseZaxis and UseAaxis.
    void ApplyServiceState();

    // Handlers.
    void OKClick();
    void CancelClick();
    void EditFloatChange(QLineEdit* box);
    void SpinEditChange(QSpinBox* box);
    void ComboBoxSourceSelect();
    void PasswordChange();
    void ButtonEnterClick();
    void ButtonExitClick();
    void ButtonTestClick();
    void ButtonInitializeClick();
    void ButtonGetClick(int row);
    void ButtonPulseTrainShootClick();
    void ButtonTimedPulseShootClick();
    void ButtonManualBackupClick();
    void ButtonBackupFolderClick();
    void ButtonVaultrelLinkClick();
    void TimerLaserInfoTimer();
    void PageControlSettingsChange();
    void UpdateLedButtons();
    void ShowLedColors();

    bool ST_Service = false;
    TLedsRGB* LightLED = nullptr;

    // Dialogs the tests replace: colour choice, folder and file choice, questions, errors.
    std::function<std::optional<QColor>(const QColor&)> PickColor;
    std::function<QString(const QString& caption)> PickFolder;
    std::function<QString(const QString& title, const QString& filter)> PickFile;
    std::function<bool(const QString&)> AskYesCancel;
    std::function<void(const QString&)> ShowError;
    // Called after the laser source's groups changed (the main form's pulse groups follow).
    std::function<void()> LaserGroupsChanged;

    QTabWidget* PageControlSettings;
    QWidget* TabSheetMotion;
    QWidget* TabSheetLaser;
    QWidget* TabSheetPulse;
    QComboBox* selectPulseSourceComboBox;
    QDateEdit* pulseSourceDateTimePicker;
    QTimeEdit* pulseSourceDateTimePicker2;
    QLineEdit* pulseSourcePartNumberEdit;
    QPushButton* pulseSourceSetButton;
    QPlainTextEdit* pulseSourceDataOverviewEdit;
    QPushButton* BitBtnOK;
    QPushButton* BitBtnCancel;

    // A control by the section/name of the setting it shows ("Marking/MarkingSpeed"), or by its
    // own name for controls without a setting.
    QWidget* control(const QString& key) const { return m_controls.value(key); }
    QLineEdit* edit(const QString& key) const;
    QSpinBox* spin(const QString& key) const;
    QCheckBox* check(const QString& key) const;

    QLineEdit* EditPassword;
    QPushButton* ButtonEnter;
    QPushButton* ButtonExit;
    QPushButton* ButtonTest;
    QPushButton* ButtonInitialize;
    QComboBox* ComboBoxSource;
    QPushButton* buttonShowPanel;
    QGroupBox* GroupBoxLaser;
    QGroupBox* GroupBoxPulseCounter;
    QGroupBox* GroupBoxPulseTrain;
    QGroupBox* GroupBoxTimedPulse;
    QGroupBox* GroupBoxCurrent;
    QGroupBox* GroupBoxPower;
    QGroupBox* GroupBoxFrequency;
    QGroupBox* GroupBoxReport;
    QLabel* LabelActualCurrent;
    QLabel* LabelActualPower;
    QLabel* LabelActualFrequency;
    QPlainTextEdit* MemoReport;
    QLabel* LabelTotalPulseCount;
    QLabel* LabelPulseCount;
    QPushButton* ButtonCountReset;
    QPushButton* ButtonPulseTrainShoot;
    QPushButton* ButtonTimedPulseShoot;
    QTimer* TimerLaserInfo;
    QCheckBox* CheckBox_auto_backup;
    QLabel* lastbackupdate;
    QLabel* Label_backup_Path;
    QPushButton* Button_edit;
    QPushButton* Button_Manual_Backup;
    QPushButton* Button_Vaultrel_link;
    QGroupBox* GroupBoxIllumination;
    QComboBox* ComboBoxPort;
    QPushButton* ButtonConnect;
    QPushButton* ButtonDisconnect;
    QLabel* LabelLedStatus;
    QLabel* Labelled[16];
    QCheckBox* LedBoxes[16];
    QCheckBox* CheckBoxAll;
    QRadioButton* RadioInspection;
    QRadioButton* RadioHolderFree;
    QPushButton* ButtonSaveTemplate;

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void reject() override;

private:
    // The light as the dialog found it, restored by Cancel; OK stores the chosen port.
    struct LedState {
        bool Connected = false;
        QString Port, Stored;
        QStringList Colors;
    };
    void RestoreLight();
    void StoreLightPort();
    std::optional<LedState> m_ledAtShow;
    void build();
    QWidget* buildMarkingPage();
    QWidget* buildPositionsPage();
    QWidget* buildColorsPage();
    QWidget* buildMousePage();
    QWidget* buildMotionPage();
    QWidget* buildVideoPage();
    QWidget* buildHardwarePage();
    QWidget* buildLaserPage();
    QWidget* buildPulsePage();
    QWidget* buildAdministrationPage();
    QWidget* buildMiscPage();
    void buildMarkingOptions(QGridLayout* v);
    QGroupBox* buildIlluminationGroup();
    // A number box for a setting (SettingsTable.h), or a read-only one that edits nothing.
    QLineEdit* numberBox(const QString& key, NumberRule rule);
    // A spin box for a ranged setting (SettingsTable.h), in steps of step.
    QSpinBox* spinBox(const QString& key, int step);
    void checkFrequencies(QLineEdit* changed, bool changedValid);
    void closeTestMotion();
    void fitToPages();
    void pickColor(const QString& key);
    void showColor(QWidget* panel);

    struct NumberBox {
        NumberRule rule;
        double* d;
        int* i;
    };
    QHash<QString, QWidget*> m_controls;
    QHash<QLineEdit*, NumberBox> m_numbers;
    QHash<QSpinBox*, int*> m_spins;
    QHash<QCheckBox*, bool*> m_checks;   // taken at once
    QHash<QCheckBox*, bool*> m_okChecks; // taken on OK
    QHash<QWidget*, TColor*> m_colors;
    QHash<QTimeEdit*, QTime*> m_times;
    QComboBox* m_currents[4] = {};
    QPushButton* m_minus[4] = {};
    QPushButton* m_plus[4] = {};
    QList<QWidget*> m_service, m_serviceZ, m_serviceA, m_positionsZ;
    QPushButton *m_lightMinus = nullptr, *m_lightPlus = nullptr, *m_rotMinus = nullptr, *m_rotPlus = nullptr,
                *m_ledColors = nullptr;
    QList<QList<QWidget*>> m_laserGetRows, m_laserSetRows; // current, power, frequency
    bool m_ownsLaserSource = false;
    // Checks the service password box off the window's thread (made at the first change).
    ServicePassword::Check* m_passwordCheck = nullptr;
    bool m_designDefaults = false; // the first load takes the design values as defaults
    int m_lastPage = 0;
};

// The one dialog (set by its creation).
extern TfrmSettings* frmSettings;

// The settings' start-up, once after the dialog's construction, in this order: the video
// transforms, the settings and pulse counters loaded, the laser source and its packages, the
// values shown in the controls, the LED light.
void StartSettingsDialog(TfrmSettings& dialog);
