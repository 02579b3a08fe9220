// The settings dialog's pulse counting: the "Pulse Counter" group of the "Laser" page (counts that
// follow the controller's W axis, and "Reset") and the "Pulse" page, which enters laser units into
// the service counter files and shows the files.
#include "F_SettingsDialog.h"
#include "PulseCounters.h"

#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <exception>

// Builds the page that enters laser units into the service counter files, and runs the pulse
// counters of the laser group. The position chosen in the source list is the key to everything on
// the page: it goes to TPulseCounters as a plain number, both to show a file and to store an
// entry, so the order of the four names must match what TPulseCounters expects. The read-only
// overview is filled from the text TPulseCounters returns. The counters work apart from this page:
// PulseCount does the counting, and the labels are filled from the values in Settings.
QWidget* TfrmSettings::buildPulsePage() {
    auto* page = new QWidget();
    page->setObjectName("TabSheetPulse");
    auto* v = new QVBoxLayout(page);

    selectPulseSourceComboBox = new QComboBox(page);
    selectPulseSourceComboBox->setObjectName("selectPulseSourceComboBox");
    selectPulseSourceComboBox->addItems({"Laser", "Thyratron", "Optic Cleaning", "Optic Exchange"});
    // No source is chosen at first, so the index is -1 until the user picks one; both handlers
    // below check for that before they fill the overview.
    selectPulseSourceComboBox->setCurrentIndex(-1);
    auto* source = new QHBoxLayout;
    source->addWidget(new QLabel("Pulse source:", page));
    source->addWidget(selectPulseSourceComboBox, 1);
    v->addLayout(source);

    auto* entry = new QGroupBox("Data Entry", page);
    entry->setObjectName("GroupBoxDataEntry");
    // Date and time are read once, when the page is built, and don't follow the clock afterwards.
    pulseSourceDateTimePicker = new QDateEdit(QDate::currentDate(), entry);
    pulseSourceDateTimePicker->setObjectName("pulseSourceDateTimePicker");
    pulseSourceDateTimePicker->setCalendarPopup(true);
    pulseSourceDateTimePicker2 = new QTimeEdit(QTime::currentTime(), entry);
    pulseSourceDateTimePicker2->setObjectName("pulseSourceDateTimePicker2");
    pulseSourceDateTimePicker2->setDisplayFormat("HH:mm:ss");
    pulseSourcePartNumberEdit = new QLineEdit(entry);
    pulseSourcePartNumberEdit->setObjectName("pulseSourcePartNumberEdit");
    pulseSourceSetButton = new QPushButton("Set", entry);
    pulseSourceSetButton->setObjectName("pulseSourceSetButton");
    auto* e = new QGridLayout(entry);
    e->addWidget(new QLabel("Date:", entry), 0, 0);
    e->addWidget(pulseSourceDateTimePicker, 0, 1);
    e->addWidget(new QLabel("Time:", entry), 1, 0);
    e->addWidget(pulseSourceDateTimePicker2, 1, 1);
    e->addWidget(new QLabel("Part number:", entry), 2, 0);
    e->addWidget(pulseSourcePartNumberEdit, 2, 1);
    e->addWidget(pulseSourceSetButton, 3, 1, Qt::AlignRight);
    v->addWidget(entry);

    auto* overview = new QGroupBox("Data Overview", page);
    overview->setObjectName("GroupBoxDataOverview");
    pulseSourceDataOverviewEdit = new QPlainTextEdit(overview);
    pulseSourceDataOverviewEdit->setObjectName("pulseSourceDataOverviewEdit");
    pulseSourceDataOverviewEdit->setReadOnly(true);
    (new QVBoxLayout(overview))->addWidget(pulseSourceDataOverviewEdit);
    v->addWidget(overview, 1);

    // The activated signal comes only from the user's choice, and also when the same source is
    // picked again, which reads its overview afresh.
    connect(selectPulseSourceComboBox, &QComboBox::activated, this,
            &TfrmSettings::selectPulseSourceComboBoxSelect);
    connect(pulseSourceSetButton, &QPushButton::clicked, this, &TfrmSettings::pulseSourceSetButtonClick);
    return page;
}

void TfrmSettings::UpdatePulseCount(int Count) {
    // The update comes before the labels are filled, because they show what Settings holds after
    // it.
    PulseCount::Update(Count);
    LabelTotalPulseCount->setText(PulseCount::Text(Settings::TotalPulseCount));
    LabelPulseCount->setText(PulseCount::Text(Settings::PulseCount));
}

void TfrmSettings::ButtonCountResetClick() {
    // Closing the question without an answer counts as No, so only an explicit Yes resets.
    if (QMessageBox::question(this, "Orvendal", "Are you sure to reset the counter?",
                              QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    PulseCount::Reset();
    // Only this label is set to zero; the label of the total keeps its text.
    LabelPulseCount->setText("0");
}

void TfrmSettings::selectPulseSourceComboBoxSelect() {
    const int item = selectPulseSourceComboBox->currentIndex();
    if (item < 0)
        return;
    pulseSourceDataOverviewEdit->setPlainText(TPulseCounters::GetInstance()->Overview(item));
}

void TfrmSettings::pulseSourceSetButtonClick() {
    const int item = selectPulseSourceComboBox->currentIndex();
    try {
        // Stores a laser unit when a part number is given; every item shows its file again.
        const QString text = TPulseCounters::GetInstance()->SetFromDataEntry(
            item, pulseSourcePartNumberEdit->text(), pulseSourceDateTimePicker->date(),
            pulseSourceDateTimePicker2->time());
        if (item >= 0)
            pulseSourceDataOverviewEdit->setPlainText(text);
    } catch (const std::exception& error) {
        if (ShowError)
            ShowError(QString::fromUtf8(error.what()));
    }
}
