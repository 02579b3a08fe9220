// The settings dialog's LED ring light: the "Advanced Illumination" group, its port names, the
// buttons that follow the connection, the colour marks, and the light restored by Cancel.
#include "F_SettingsDialog.h"
#include "F_SettingsPageParts.h"

#include "marking/engine/LedsRGB.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <cmath>

using namespace SettingsPageParts;

// Drives the LED ring light from the dialog and takes back what was tried when the dialog is
// cancelled. Port text is normalised first: " 3 " becomes "COM3", while a path or a negative
// number is only trimmed. The buttons act on LightLED at once, then UpdateLedButtons follows the
// connection and ShowLedColors repaints the marks from the colour list LightLED holds. m_ledAtShow
// keeps the light's earlier state; RestoreLight goes back to it and StoreLightPort keeps the
// chosen port instead. Both clear it, so whichever runs first settles the outcome and the other
// then does nothing.
QString LedPortName(const QString& text) {
    const QString t = text.trimmed();
    bool number = false;
    const int n = t.toInt(&number);
    return number && n >= 0 ? QString("COM%1").arg(n) : t;
}

// The stored port stays first even when the library lists it too, since removeDuplicates keeps the
// first occurrence. An empty stored name adds no blank entry.
QStringList LedPortChoices(const QString& stored) {
    QStringList out;
    if (!stored.isEmpty())
        out << stored;
    out << TLedsRGB::PortNames();
    out.removeDuplicates();
    return out;
}

// "Advanced Illumination": the LED ring light's port, its brightness and rotation, the colours of
// the ticked LEDs and the illumination templates.
QGroupBox* TfrmSettings::buildIlluminationGroup() {
    auto* led = new QGridLayout();
    // Any serial device: the library's port names, the system's devices, or a path typed in.
    ComboBoxPort = new QComboBox();
    ComboBoxPort->setObjectName("ComboBoxPort");
    ComboBoxPort->setEditable(true);
    // A typed path is used through currentText without being added to the list.
    ComboBoxPort->setInsertPolicy(QComboBox::NoInsert);
    // The width follows the 16 characters set below rather than the longest device path, which
    // could otherwise stretch the group.
    ComboBoxPort->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    ComboBoxPort->setMinimumContentsLength(16);
    ButtonConnect = new QPushButton("Connect");
    ButtonConnect->setObjectName("ButtonConnect");
    ButtonDisconnect = new QPushButton("Disconnect");
    ButtonDisconnect->setObjectName("ButtonDisconnect");
    m_lightMinus = new QPushButton("Light -");
    m_lightPlus = new QPushButton("Light +");
    m_rotMinus = new QPushButton("Rot -");
    m_rotPlus = new QPushButton("Rot +");
    m_ledColors = new QPushButton("Colors");
    m_ledColors->setObjectName("ButtonLedColors");
    LabelLedStatus = new QLabel("Disconnected");
    LabelLedStatus->setObjectName("LabelLedStatus");
    led->addWidget(new QLabel("Port:"), 0, 0);
    led->addWidget(ComboBoxPort, 0, 1, 1, 4);
    led->addWidget(ButtonConnect, 1, 0);
    led->addWidget(ButtonDisconnect, 1, 1);
    led->addWidget(LabelLedStatus, 1, 2, 1, 3);
    led->addWidget(m_lightMinus, 2, 0);
    led->addWidget(m_lightPlus, 2, 1);
    led->addWidget(m_rotMinus, 2, 2);
    led->addWidget(m_rotPlus, 2, 3);
    led->addWidget(m_ledColors, 2, 4);
    // Each LED's tick box with its mark beside it, centred on a circle wide enough that
    // neighbours stay clear of each other all round.
    constexpr int radius = 112, centre = 140;
    auto* ring = new QWidget();
    // The boxes are placed by hand without a layout, so the widget needs a fixed size: 280 by 280,
    // leaving 28 pixels between the circle and each edge.
    ring->setFixedSize(2 * centre, 2 * centre);
    // The position in this array is the LED number, and the number in the name is not: LED 0 is
    // CheckBox11 and LED 6 is CheckBox21. Code that needs an LED should go by the index in
    // LedBoxes.
    const char* boxNames[16] = {"CheckBox11", "CheckBox12", "CheckBox13", "CheckBox14",
                                "CheckBox15", "CheckBox16", "CheckBox21", "CheckBox19",
                                "CheckBox20", "CheckBox18", "CheckBox17", "CheckBox22",
                                "CheckBox23", "CheckBox24", "CheckBox9",  "CheckBox10"};
    for (int i = 0; i < 16; ++i) {
        // LED 0 at the top, clockwise.
        const double angle = i * 2 * M_PI / 16;
        // Sine gives x and cosine is subtracted for y, because y grows downwards on screen. LED 1,
        // at 22.5 degrees, lands at 183, 37 and LED 4, at 90 degrees, at 252, 140.
        const int x = centre + int(std::lround(radius * std::sin(angle)));
        const int y = centre - int(std::lround(radius * std::cos(angle)));
        LedBoxes[i] = new QCheckBox(ring);
        LedBoxes[i]->setObjectName(boxNames[i]);
        // With no layout to size them, box and mark take their size hints first; the widths and
        // heights read below depend on it.
        LedBoxes[i]->resize(LedBoxes[i]->sizeHint());
        Labelled[i] = new QLabel("@", ring);
        Labelled[i]->setObjectName(QString("Labelled%1").arg(i));
        Labelled[i]->resize(Labelled[i]->sizeHint());
        // Box and mark are centred on the point as one pair, so half of their joint width goes to
        // the left of x.
        const int w = LedBoxes[i]->width() + Labelled[i]->width();
        const int h = std::max(LedBoxes[i]->height(), Labelled[i]->height());
        LedBoxes[i]->move(x - w / 2, y - LedBoxes[i]->height() / 2);
        Labelled[i]->move(x - w / 2 + LedBoxes[i]->width(), y - h / 2);
    }
    CheckBoxAll = new QCheckBox("All", ring);
    CheckBoxAll->setObjectName("CheckBoxAll");
    CheckBoxAll->resize(CheckBoxAll->sizeHint());
    CheckBoxAll->move(centre - CheckBoxAll->width() / 2, centre - CheckBoxAll->height() / 2);
    led->addWidget(ring, 3, 0, 1, 5);
    auto* tl = new QHBoxLayout();
    RadioInspection = new QRadioButton("Light Inspection");
    RadioInspection->setObjectName("RadioInspection");
    RadioHolderFree = new QRadioButton("Light Holder Free");
    RadioHolderFree->setObjectName("RadioHolderFree");
    tl->addWidget(RadioInspection);
    tl->addWidget(RadioHolderFree);
    led->addWidget(Group("Illumination Template For:", tl), 4, 0, 1, 4);
    ButtonSaveTemplate = new QPushButton("Save");
    ButtonSaveTemplate->setObjectName("ButtonSaveTemplate");
    led->addWidget(ButtonSaveTemplate, 4, 4);
    auto* group = Group("Advanced Illumination", led);

    connect(ButtonConnect, &QPushButton::clicked, this, [this] {
        // Connect is disabled during the attempt; UpdateLedButtons enables it again if the
        // connection fails.
        ButtonConnect->setEnabled(false);
        if (LightLED) {
            // Tried only: the port is stored by OK, and Cancel returns to the light as it was.
            LightLED->connectTo(LedPortName(ComboBoxPort->currentText()));
            if (LightLED->IsConnected())
                LightLED->LoadLedsColor();
        }
        UpdateLedButtons();
    });
    connect(ButtonDisconnect, &QPushButton::clicked, this, [this] {
        if (LightLED)
            LightLED->disconnect();
        UpdateLedButtons();
    });
    connect(m_ledColors, &QPushButton::clicked, this, [this] {
        if (!LightLED || !PickColor)
            return;
        const std::optional<QColor> c = PickColor(Qt::white);
        // An empty result means no colour was picked, and the LEDs stay as they are.
        if (!c)
            return;
        for (int i = 0; i < 16; ++i)
            if (LedBoxes[i]->isChecked())
                LightLED->ChangeLedColor(i, c->red(), c->green(), c->blue());
        // One call after the loop applies the changes of all ticked LEDs together, rather than one
        // call per LED.
        LightLED->ApplyLedsColor();
        ShowLedColors();
    });
    connect(CheckBoxAll, &QCheckBox::clicked, this, [this] {
        // This works one way: unticking a single LED later leaves "All" as it is. Ticks only
        // select LEDs for "Colors" and change no light themselves.
        for (QCheckBox* b : LedBoxes)
            b->setChecked(CheckBoxAll->isChecked());
    });
    connect(m_rotPlus, &QPushButton::clicked, this, [this] {
        if (LightLED)
            LightLED->RotatePlus();
        ShowLedColors();
    });
    connect(m_rotMinus, &QPushButton::clicked, this, [this] {
        if (LightLED)
            LightLED->RotateMoins();
        ShowLedColors();
    });
    // The clicked signal also comes when the button is already chosen, so clicking it again
    // reloads the template.
    connect(RadioInspection, &QRadioButton::clicked, this, [this] {
        if (LightLED)
            LightLED->LoadLedsTemplate("inspection");
        ShowLedColors();
    });
    connect(RadioHolderFree, &QRadioButton::clicked, this, [this] {
        if (LightLED)
            LightLED->LoadLedsTemplate("holderfree");
        ShowLedColors();
    });
    connect(ButtonSaveTemplate, &QPushButton::clicked, this, [this] {
        // The buttons that load a template also name the target to save, so choosing a target runs
        // its load first. The error appears only when neither is chosen; without a LightLED,
        // nothing is saved and nothing is reported.
        if (RadioInspection->isChecked()) {
            if (LightLED)
                LightLED->SaveLedsTemplate("inspection");
        } else if (RadioHolderFree->isChecked()) {
            if (LightLED)
                LightLED->SaveLedsTemplate("holderfree");
        } else if (ShowError) {
            ShowError("No target to save!");
        }
    });
    return group;
}

void TfrmSettings::RestoreLight() {
    if (!LightLED || !m_ledAtShow)
        return;
    // Copied before the reset below, which destroys the stored state.
    const LedState was = *m_ledAtShow;
    m_ledAtShow.reset();
    // Both the connection and the port must match. If COM3 was in use and COM5 was tried, the
    // light is connected to COM3 again; if it was disconnected before, it is disconnected again.
    const bool samePort = LightLED->IsConnected() == was.Connected && LightLED->PortInUse() == was.Port;
    if (!samePort) {
        if (was.Connected)
            LightLED->connectTo(was.Port);
        else
            LightLED->disconnect();
    }
    // After a change of port the colours are sent even when the list is equal, because the list
    // alone doesn't show what the reconnected light displays.
    if (LightLED->GetLedsColor() != was.Colors || !samePort) {
        LightLED->GetLedsColor() = was.Colors;
        // The list is restored even while disconnected, but applied only with a connection and at
        // least one entry.
        if (LightLED->IsConnected() && !was.Colors.isEmpty())
            LightLED->ApplyLedsColor();
    }
}

void TfrmSettings::StoreLightPort() {
    if (!LightLED || !m_ledAtShow)
        return;
    const QString chosen = LedPortName(ComboBoxPort->currentText());
    // The normalised name is compared, so typing "4" over a stored "COM4" writes nothing.
    if (chosen != m_ledAtShow->Stored)
        LightLED->StorePort(chosen);
    // Ends the trial: a later RestoreLight finds no state and leaves the light alone.
    m_ledAtShow.reset();
}

void TfrmSettings::UpdateLedButtons() {
    // A missing LightLED counts as disconnected, so the buttons can be updated without one.
    const bool on = LightLED && LightLED->IsConnected();
    ButtonConnect->setEnabled(!on);
    for (QPushButton* b : {ButtonDisconnect, m_rotPlus, m_rotMinus, m_ledColors, m_lightPlus, m_lightMinus})
        b->setEnabled(on);
    LabelLedStatus->setText(on ? "Connected" : "Disconnected");
}

void TfrmSettings::ShowLedColors() {
    if (!LightLED)
        return;
    for (const QString& entry : LightLED->GetLedsColor()) {
        // Entries end in "#": the empty tail is no part.
        const QStringList parts = entry.split('#', Qt::SkipEmptyParts);
        // An entry holds the LED number, red, green and blue: "3#255#128#0#" colours the mark of
        // LED 3 orange. A malformed entry is skipped and its mark keeps its former colour.
        if (parts.size() != 4)
            continue;
        bool ok[4];
        int n[4];
        for (int k = 0; k < 4; ++k)
            n[k] = parts[k].trimmed().toInt(&ok[k]);
        // The LED number indexes Labelled, so one outside 0 to 15 is dropped, whereas a colour
        // value outside its range is clamped below, 300 becoming 255.
        if (!(ok[0] && ok[1] && ok[2] && ok[3]) || n[0] < 0 || n[0] > 15)
            continue;
        // The palette is a copy, so it has to be set back on the label to take effect. Setting the
        // role without a group covers the disabled state too.
        QPalette p = Labelled[n[0]]->palette();
        p.setColor(QPalette::WindowText,
                   QColor(std::clamp(n[1], 0, 255), std::clamp(n[2], 0, 255), std::clamp(n[3], 0, 255)));
        Labelled[n[0]]->setPalette(p);
    }
}
