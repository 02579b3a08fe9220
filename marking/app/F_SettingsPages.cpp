// The settings dialog's pages: the number, spin and check boxes bound to the settings (SettingsTable.h)
// and the pages made of them.
#include "F_SettingsDialog.h"
#include "F_SettingsPageParts.h"

#include "OutsidePrograms.h"
#include "marking/engine/EngineServices.h"
#include "marking/engine/F_TestMotion.h"
#include "marking/engine/Laser.h"
#include "marking/engine/LaserSource.h"
#include "marking/engine/SettingsTable.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QVBoxLayout>

using namespace Settings;
using namespace SettingsPageParts;

namespace {

// Red is the lowest byte of a TColor, then green, then blue; higher bits are dropped. 33023 is
// 0x0080FF and gives red 255, green 128, blue 0.
QColor ToQColor(TColor c) {
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}
// The inverse of ToQColor for the three colour bytes. A chosen colour's alpha is lost, as a TColor
// built here has no place for it.
TColor FromQColor(const QColor& c) {
    return TColor(c.red()) | (TColor(c.green()) << 8) | (TColor(c.blue()) << 16);
}

// Settings shown by check boxes that the dialog takes at once (the rest are read on OK).
struct CheckDef {
    // "Section/Name" of a bool setting; ValueOf<bool> stops the program for anything else. The
    // part after the slash also names the widget: "Hardware/UseZaxis" gives "CheckBox_UseZaxis".
    const char* key;
    const char* caption;
};

// The value in memory of the setting "Section/Name" (SettingsTable.h).
template <class T> T* ValueOf(const QString& key) {
    const Setting* setting = FindSetting(key);
    // The result stays null both for an unknown key and for a setting of another type. Either ends
    // in qFatal, so a wrong key shows as soon as the page is built and not when the user first
    // edits the box.
    T* const* value = setting ? std::get_if<T*>(&setting->var) : nullptr;
    if (!value)
        qFatal("%s is no setting of this kind", qPrintable(key));
    return *value;
}

} // namespace

// Enters the new box in two tables: m_controls finds it by its key, m_numbers gives the rule and
// the variable that belong to it. At most one of d and i is set, and both stay null for a
// read-only box. The box has no parent until the caller puts it in a layout.
QLineEdit* TfrmSettings::numberBox(const QString& key, NumberRule rule) {
    // The box edits the setting's value, a read-only one none.
    double* d = nullptr;
    int* i = nullptr;
    if (rule != NumberRule::ReadOnly) {
        const Setting* setting = FindSetting(key);
        // The rule must fit the setting's type. ApplyNumberBox stores the rounded rules (CountsXY,
        // Counts, Frequency, MaxReprate, PulseTrainRate) through i only and the others through d
        // only, so a mismatch would accept the text and store nothing. An unknown key goes to
        // ValueOf<double>, which stops the program.
        if (setting && std::holds_alternative<int*>(setting->var))
            i = ValueOf<int>(key);
        else
            d = ValueOf<double>(key);
    }
    auto* box = new QLineEdit();
    // Takes the part after the slash: "Marking/PulseDistance" names the box "Edit_PulseDistance".
    box->setObjectName("Edit_" + key.section('/', 1));
    box->setMaximumWidth(80);
    m_controls.insert(key, box);
    m_numbers.insert(box, {rule, d, i});
    if (rule == NumberRule::ReadOnly)
        box->setReadOnly(true);
    // textChanged fires for text set from code as well as for typing, so values shown by the
    // program take the same path as entered ones. The box is already in m_numbers by then.
    connect(box, &QLineEdit::textChanged, this, [this, box] { EditFloatChange(box); });
    return box;
}

QSpinBox* TfrmSettings::spinBox(const QString& key, int step) {
    // The range and the value are the setting's own; ContourResolution (degrees, radians in memory)
    // is taken by SpinEditChange itself.
    const Setting* setting = FindSetting(key);
    if (!setting || !setting->ranged)
        qFatal("%s is no setting with a range", qPrintable(key));
    // std::get throws when the setting is not an int, so a ranged setting must be an int or of
    // kind Degrees. For Degrees the table holds a null pointer, which users of m_spins have to
    // expect.
    int* value = setting->kind == Kind::Degrees ? nullptr : std::get<int*>(setting->var);
    auto* box = new QSpinBox();
    box->setObjectName("SpinEdit_" + key.section('/', 1));
    // The range is set before the signal is connected. A range that excludes the initial 0 moves
    // the value to its nearest end and emits valueChanged, which would call SpinEditChange while
    // the pages are still being built.
    box->setRange(setting->min, setting->max);
    box->setSingleStep(step);
    m_controls.insert(key, box);
    m_spins.insert(box, value);
    connect(box, &QSpinBox::valueChanged, this, [this, box] { SpinEditChange(box); });
    return box;
}

// Builds the pages in tab order, and that order matters: the last page looks up check boxes made
// by the Hardware and Administration pages. The pages are created without a parent and get one
// from addTab.
void TfrmSettings::build() {
    auto* layout = new QVBoxLayout(this);
    PageControlSettings = new QTabWidget(this);
    PageControlSettings->setObjectName("PageControlSettings");
    layout->addWidget(PageControlSettings);
    PageControlSettings->addTab(buildMarkingPage(), "Marking");
    PageControlSettings->addTab(buildPositionsPage(), "Positions");
    PageControlSettings->addTab(buildColorsPage(), "Colors");
    PageControlSettings->addTab(buildMousePage(), "Mouse");
    // Motion, Laser and Pulse are kept in members so that other methods can refer to these pages;
    // the other pages are reachable only through the tab widget.
    TabSheetMotion = buildMotionPage();
    PageControlSettings->addTab(TabSheetMotion, "Motion");
    PageControlSettings->addTab(buildVideoPage(), "Video");
    PageControlSettings->addTab(buildHardwarePage(), "Hardware");
    TabSheetLaser = buildLaserPage();
    PageControlSettings->addTab(TabSheetLaser, "Laser");
    TabSheetPulse = buildPulsePage();
    PageControlSettings->addTab(TabSheetPulse, "Pulse");
    PageControlSettings->addTab(buildAdministrationPage(), "Administration");
    // Must stay after Hardware and Administration: buildMarkingOptions binds the low current boxes
    // of the one and CheckBox_auto_backup of the other.
    PageControlSettings->addTab(buildMiscPage(), "Misc");
    // Connected after the last addTab, because adding the first page to an empty tab widget
    // already emits currentChanged, and the handler would then run on a half-built dialog.
    connect(PageControlSettings, &QTabWidget::currentChanged, this, &TfrmSettings::PageControlSettingsChange);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    BitBtnOK = new QPushButton("OK", this);
    BitBtnOK->setObjectName("BitBtnOK");
    BitBtnCancel = new QPushButton("Cancel", this);
    BitBtnCancel->setObjectName("BitBtnCancel");
    buttons->addWidget(BitBtnOK);
    buttons->addWidget(BitBtnCancel);
    layout->addLayout(buttons);
    connect(BitBtnOK, &QPushButton::clicked, this, &TfrmSettings::OKClick);
    connect(BitBtnCancel, &QPushButton::clicked, this, &TfrmSettings::CancelClick);

    TimerLaserInfo = new QTimer(this);
    // Ticks twice a second once started; building the dialog does not start it.
    TimerLaserInfo->setInterval(500);
    connect(TimerLaserInfo, &QTimer::timeout, this, &TfrmSettings::TimerLaserInfoTimer);
}

QWidget* TfrmSettings::buildMarkingPage() {
    QWidget* page;
    Page(page);
    auto* v = new QVBoxLayout(page);
    auto* g1 = new QGridLayout();
    Row(g1, 0, "Pulse distance:", {numberBox("Marking/PulseDistance", NumberRule::Plain)}, "µm");
    // The speed is capped by X_Speed and Y_Speed, which are edited on the Motion page. The cap is
    // applied when this box changes, with the limits in memory at that time.
    Row(g1, 1, "Marking Speed:", {numberBox("Marking/MarkingSpeed", NumberRule::MarkingSpeed)}, "mm/s");
    Row(g1, 2, "Corner Speed:", {numberBox("Marking/CornerSpeed", NumberRule::Plain)}, "mm/s");
    Row(g1, 3, "Linear Acceleration:", {numberBox("Marking/LinearAccel", NumberRule::LinearAccel)}, "mm/s²");
    Row(g1, 4, "Linear Deceleration:", {numberBox("Marking/LinearDecel", NumberRule::LinearDecel)}, "mm/s²");
    // Capped by LinearAccel and LinearDecel, the two values above: with 2000 and 1500 there, an
    // entry of 1800 stores 1500.
    Row(g1, 5, "Radial Acceleration:", {numberBox("Marking/RadialAccel", NumberRule::RadialAccel)}, "mm/s²");
    v->addWidget(Group("Contouring", g1));
    auto* g2 = new QGridLayout();
    QSpinBox* res = spinBox("Marking/ContourResolution", 1);
    res->setToolTip("Higher values increases marking performance but reduces contour accuracy");
    Row(g2, 0, "Angular resolution", {res}, "°");
    Row(g2, 1, "Contour Buffering", {spinBox("Marking/ContourBuffering", 1)});
    Row(g2, 2, "Min. segment length:", {numberBox("Marking/MinSegmentLength", NumberRule::Plain)}, "µm");
    v->addWidget(Group("Contour linearization", g2));
    auto* g3 = new QGridLayout();
    // Unlike the speeds, a pitch outside 0.1 to 1000 µm is refused and not moved to the nearest
    // limit, so the old value stays.
    Row(g3, 0, "Engraving resolution:", {numberBox("Marking/PhotoResolution", NumberRule::PhotoPitch)}, "µm");
    Row(g3, 1, "Engraving Speed:", {numberBox("Marking/PhotoSpeed", NumberRule::PhotoSpeed)}, "mm/s");
    v->addWidget(Group("Photographic engraving", g3));
    v->addStretch();
    // edit() and spin() look the boxes up by key, so this must follow the rows that create them.
    // Pulse distance, marking speed, segment length and the two photographic boxes are left out,
    // so the service list does not govern them.
    m_service << edit("Marking/CornerSpeed") << edit("Marking/LinearAccel") << edit("Marking/LinearDecel")
              << edit("Marking/RadialAccel") << res << spin("Marking/ContourBuffering");
    return page;
}

QWidget* TfrmSettings::buildPositionsPage() {
    QWidget* page;
    Page(page);
    auto* g = new QGridLayout(page);
    const char* axes[] = {"X-axis", "Y-axis", "Z-axis", "A-axis"};
    // Row puts its first widget in column 1, so the heading of axis a goes to column a + 1.
    for (int a = 0; a < 4; ++a)
        g->addWidget(new QLabel(axes[a]), 0, a + 1);
    struct R {
        const char* caption;
        const char* prefix;
    } rows[] = {
        {"Start-up position:", "StartUp"},
        {"Standby position 1:", "Goto1"},
        {"Standby position 2:", "Goto2"},
        {"Standby position 3:", "Goto3"},
    };
    for (int r = 0; r < 4; ++r) {
        // Yields keys such as "Positioning/Goto1_X". Each prefix needs settings for _X, _Y, _Z and
        // _A, or numberBox stops the program.
        const QString p = QString("Positioning/") + rows[r].prefix;
        QLineEdit* a = numberBox(p + "_A", NumberRule::Position);
        // The A box stands disabled and is put in none of the enable lists; it still shows and
        // holds its setting.
        a->setEnabled(false);
        // The Z boxes have a list of their own, apart from m_serviceZ, so they can be switched by
        // another condition than the service fields.
        m_positionsZ << numberBox(p + "_Z", NumberRule::Position);
        auto* get = new QPushButton("Get");
        get->setObjectName(QString("ButtonGet") + rows[r].prefix);
        // The row number is captured by value, since r changes with the loop: 0 is the start-up
        // position, 1 to 3 are the standby positions.
        connect(get, &QPushButton::clicked, this, [this, r] { ButtonGetClick(r); });
        Row(g, r + 1, rows[r].caption,
            {numberBox(p + "_X", NumberRule::Position), numberBox(p + "_Y", NumberRule::Position),
             m_positionsZ.last(), a, get});
    }
    g->setRowStretch(5, 1);
    return page;
}

QWidget* TfrmSettings::buildColorsPage() {
    QWidget* page;
    Page(page);
    auto* v = new QVBoxLayout(page);
    auto colorRow = [this](QGridLayout* g, int row, const QString& caption, const QString& key) {
        // Points at the setting's own variable. m_colors keeps the pointer, so pickColor can write
        // the colour and showColor can read it with only the panel in hand.
        TColor* value = ValueOf<TColor>(key);
        auto* panel = new QFrame();
        panel->setObjectName("Panel" + key.section('/', 1));
        panel->setFrameShape(QFrame::Box);
        panel->setFixedSize(40, 20);
        // Without this the panel would not paint the Window colour that showColor puts in its
        // palette.
        panel->setAutoFillBackground(true);
        // Holds the raw TColor number next to the visible colour; showColor keeps the two in step.
        // The palette itself is not set here, so the panel shows its colour only after showColor
        // has run.
        panel->setProperty("tcolor", uint(*value));
        m_controls.insert(key, panel);
        m_colors.insert(panel, value);
        auto* change = new QPushButton("Change");
        change->setObjectName("ButtonChange" + key.section('/', 1));
        // The key is copied into the handler, as the parameter is gone when the button is clicked.
        connect(change, &QPushButton::clicked, this, [this, key] { pickColor(key); });
        QLabel* label = new QLabel(caption);
        // Keeps QLabel from guessing whether the caption is rich text.
        label->setTextFormat(Qt::PlainText);
        g->addWidget(label, row, 0);
        g->addWidget(panel, row, 1);
        g->addWidget(change, row, 2);
    };
    auto* g1 = new QGridLayout();
    colorRow(g1, 0, "Cross hair:", "Colors/CrossHair");
    colorRow(g1, 1, "Girdle:", "Colors/Girdle");
    colorRow(g1, 2, "Grid:", "Colors/Grid");
    v->addWidget(Group("General", g1));
    auto* g2 = new QGridLayout();
    colorRow(g2, 0, "Outline:", "Colors/Outline");
    colorRow(g2, 1, "Processed outline:", "Colors/Processed");
    colorRow(g2, 2, "Selected outline:", "Colors/Selected");
    colorRow(g2, 3, "Selected & processed outline:", "Colors/SelectedProcessed");
    v->addWidget(Group("Outline", g2));
    v->addStretch();
    return page;
}

void TfrmSettings::pickColor(const QString& key) {
    QWidget* panel = m_controls.value(key);
    TColor* value = m_colors.value(panel);
    // An unknown key gives a null panel, and a control that shows no colour gives a null value.
    // Without a PickColor function there is nobody to ask. In each case the setting stays as it
    // is.
    if (!panel || !value || !PickColor)
        return;
    // An empty result means the user chose nothing. A chosen colour goes into the setting at once,
    // before OK; Cancel gets the old one back by reloading the settings.
    const std::optional<QColor> chosen = PickColor(ToQColor(*value));
    if (!chosen)
        return;
    *value = FromQColor(*chosen);
    showColor(panel);
}

void TfrmSettings::showColor(QWidget* panel) {
    // The panel must be one that colorRow entered in m_colors; for another widget the lookup gives
    // null and this would dereference it.
    const TColor c = *m_colors.value(panel);
    panel->setProperty("tcolor", uint(c));
    QPalette p = panel->palette();
    p.setColor(QPalette::Window, ToQColor(c));
    panel->setPalette(p);
}

QWidget* TfrmSettings::buildMousePage() {
    QWidget* page;
    Page(page);
    auto* v = new QVBoxLayout(page);
    auto* g = new QGridLayout();
    const char* heads[] = {"X (µm)", "Y (µm)", "Z (µm)", "A (°/1000)"};
    for (int a = 0; a < 4; ++a)
        g->addWidget(new QLabel(heads[a]), 0, a + 1);
    // X, Y and A without a key only show their value; Z is the one increment of this row that can
    // be edited.
    QLineEdit* x1 = numberBox("MouseWheel/WheelTick1_X", NumberRule::ReadOnly);
    QLineEdit* y1 = numberBox("MouseWheel/WheelTick1_Y", NumberRule::ReadOnly);
    QLineEdit* z1 = numberBox("MouseWheel/WheelTick1_Z", NumberRule::Plain);
    QLineEdit* a1 = numberBox("MouseWheel/WheelTick1_A", NumberRule::ReadOnly);
    Row(g, 1, "no accelerator keys:", {x1, y1, z1, a1});
    const char* ax[] = {"X", "Y", "Z", "A"};
    QList<QWidget*> r2, r3;
    for (int a = 0; a < 4; ++a) {
        // Both lists are filled in the order X, Y, Z, A. The indexes used for the service lists at
        // the end depend on it: 0 and 1 are X and Y, 2 is Z, 3 is A.
        r2 << numberBox(QString("MouseWheel/WheelTick2_") + ax[a], NumberRule::Plain);
        r3 << numberBox(QString("MouseWheel/WheelTick3_") + ax[a], NumberRule::Plain);
    }
    Row(g, 2, "Shift or Ctrl key:", r2);
    Row(g, 3, "Shift + Ctrl key:", r3);
    QSpinBox* buffer = spinBox("MouseWheel/WheelBuffer", 5);
    g->addWidget(new QLabel("Buffered mouse wheel ticks"), 4, 0);
    g->addWidget(buffer, 4, 1);
    v->addWidget(Group("Axis increments on mouse wheel tick", g));
    auto* hidden = new QGridLayout();
    QSpinBox* inc = spinBox("MouseWheel/Increments", 1);
    QSpinBox* ev = spinBox("MouseWheel/Events", 1);
    Row(hidden, 0, "Mouse Wheel increment", {inc}, "counts");
    Row(hidden, 1, "Mouse Wheel events", {ev}, "times");
    QGroupBox* hg = Group("One Mouse Wheel Tick generates:", hidden);
    // A widget hidden explicitly stays hidden when its page is shown. Its two spin boxes are still
    // made and registered, so their settings keep a control that can be found by key.
    hg->setVisible(false);
    v->addWidget(hg);
    v->addStretch();
    // Sorted by axis, so that a machine without a motorized Z-axis or A-axis can keep those fields
    // disabled while the X and Y fields follow the service state alone.
    m_service << r2[0] << r2[1] << r3[0] << r3[1] << buffer << inc << ev;
    m_serviceZ << z1 << r2[2] << r3[2];
    m_serviceA << r2[3] << r3[3];
    return page;
}

QWidget* TfrmSettings::buildMotionPage() {
    QWidget* page;
    Page(page);
    auto* v = new QVBoxLayout(page);
    auto* g = new QGridLayout();
    const char* heads[] = {"X", "Y", "Z", "A"};
    for (int a = 0; a < 4; ++a)
        g->addWidget(new QLabel(heads[a]), 0, a + 1);
    // X and Y share one resolution. Only the X box has a variable to write to, and the Y box is
    // read-only and repeats its text.
    QLineEdit* resX = numberBox("Motion/XY_CountsPerMM", NumberRule::CountsXY);
    QLineEdit* resY = numberBox("Motion/Y_CountsPerMM", NumberRule::ReadOnly);
    QLineEdit* resZ = numberBox("Motion/Z_CountsPerMM", NumberRule::Counts);
    QLineEdit* resA = numberBox("Motion/A_CountsPerDeg", NumberRule::Counts);
    Row(g, 1, "Resolution:", {resX, resY, resZ, resA}, "Counts/mm");
    QList<QWidget*> dirs;
    const char* axes = "XYZA";
    for (int a = 0; a < 4; ++a) {
        // Each axis gets a widget of its own around its two buttons. Auto-exclusive buttons
        // exclude each other within one parent, so with a shared parent only one of the eight
        // could be down.
        auto* box = new QWidget();
        auto* h = new QHBoxLayout(box);
        h->setContentsMargins(0, 0, 0, 0);
        auto* minus = new QPushButton("-");
        auto* plus = new QPushButton("+");
        minus->setObjectName(QString("SpeedButton%1Minus").arg(axes[a]));
        plus->setObjectName(QString("SpeedButton%1Plus").arg(axes[a]));
        for (QPushButton* b : {minus, plus}) {
            b->setCheckable(true);
            b->setAutoExclusive(true);
            b->setMaximumWidth(28);
            h->addWidget(b);
            // clicked comes from the user, not from setChecked, so showing a stored direction does
            // not write it back.
            connect(b, &QPushButton::clicked, this, [this] {
                // One handler serves all eight buttons: it reads the four minus buttons again and
                // stores the four flags. A pressed "-" means reversed.
                bool* rev[] = {&X_Reversed, &Y_Reversed, &Z_Reversed, &A_Reversed};
                for (int i = 0; i < 4; ++i)
                    *rev[i] = m_minus[i]->isChecked();
            });
        }
        m_minus[a] = minus;
        m_plus[a] = plus;
        // The minus button stands for the setting, because its checked state equals the reversed
        // flag; the plus button is its opposite and is not registered.
        m_controls.insert(QString("Motion/%1_Reversed").arg(axes[a]), minus);
        dirs << box;
    }
    Row(g, 2, "Direction:", dirs);
    // Collects the widgets of each axis as the rows are built, so that a whole column can be
    // handed to a service list at the end.
    QList<QWidget*> column[4];
    column[0] << resX << resY << dirs[0];
    column[1] << dirs[1];
    column[2] << resZ << dirs[2];
    column[3] << resA << dirs[3];
    // An axis without the setting (the A-axis' work area) has no box.
    auto row = [&](int r, const QString& caption, const char* suffix, NumberRule rule, const QString& unit) {
        QList<QWidget*> ws;
        for (int a = 0; a < 4; ++a) {
            const QString key = QString("Motion/%1_%2").arg(axes[a]).arg(suffix);
            // A missing setting yields null and not a stop in numberBox. The null stays in ws, so
            // Row leaves the cell empty and the next axis keeps its column, but it is not added to
            // column[a], where the enabling code would meet it.
            QWidget* w = FindSetting(key) ? numberBox(key, rule) : nullptr;
            ws << w;
            if (w)
                column[a] << w;
        }
        Row(g, r, caption, ws, unit);
    };
    row(3, "Max. Speed:", "Speed", NumberRule::Plain, "mm/s");
    row(4, "Acceleration:", "Accel", NumberRule::Plain, "mm/s²");
    row(5, "Deceleration:", "Decel", NumberRule::Plain, "mm/s²");
    // The positions use the Position rule because 0 is a normal value for them; speeds and
    // accelerations are Plain and must be at least 0.001.
    row(6, "Reference pos.:", "RefPos", NumberRule::Position, "mm");
    row(7, "Min. workarea:", "MinPos", NumberRule::Position, "mm");
    row(8, "Max. workarea:", "MaxPos", NumberRule::Position, "mm");
    v->addLayout(g);
    auto* buttons = new QHBoxLayout();
    ButtonInitialize = new QPushButton("Initialize");
    ButtonInitialize->setObjectName("ButtonInitialize");
    ButtonTest = new QPushButton("Test...");
    ButtonTest->setObjectName("ButtonTest");
    buttons->addWidget(ButtonInitialize);
    buttons->addWidget(ButtonTest);
    buttons->addStretch();
    v->addLayout(buttons);
    v->addStretch();
    connect(ButtonInitialize, &QPushButton::clicked, this, &TfrmSettings::ButtonInitializeClick);
    connect(ButtonTest, &QPushButton::clicked, this, &TfrmSettings::ButtonTestClick);
    // Has to come after all the rows, since appending copies the columns as they are now.
    // ButtonInitialize is put in none of the lists.
    m_service << column[0] << column[1] << ButtonTest;
    m_serviceZ << column[2];
    m_serviceA << column[3];
    return page;
}

QWidget* TfrmSettings::buildVideoPage() {
    QWidget* page;
    Page(page);
    auto* v = new QVBoxLayout(page);
    auto* g1 = new QGridLayout();
    Row(g1, 0, "X-axis:", {spinBox("Video/VideoScale", 1)}, "pixels/mm");
    QSpinBox* aspect = spinBox("Video/VideoAspect", 1);
    Row(g1, 1, "Aspect ratio:", {aspect}, "%");
    v->addWidget(Group("Image scale", g1));
    auto* g2 = new QGridLayout();
    QSpinBox* refresh = spinBox("Video/VideoRefresh", 5);
    Row(g2, 0, "Interval time", {refresh}, "ms");
    v->addWidget(Group("Video Refresh Rate", g2));
    auto* g3 = new QGridLayout();
    Row(g3, 0, "X:", {spinBox("Video/CrossHairX", 1)}, "pixels");
    Row(g3, 1, "Y:", {spinBox("Video/CrossHairY", 1)}, "pixels");
    v->addWidget(Group("Cross hair position 1", g3));
    v->addStretch();
    // Only the aspect ratio and the refresh interval depend on the service state; the scale and
    // the cross hair can be set by every user.
    m_service << aspect << refresh;
    return page;
}

QWidget* TfrmSettings::buildHardwarePage() {
    QWidget* page;
    Page(page);
    auto* v = new QVBoxLayout(page);
    auto* sys = new QVBoxLayout();
    const CheckDef checks[] = {
        {"Hardware/UseZaxis", "Motorized Z-axis available"},
        {"Hardware/UseAaxis", "Motorized A-axis available"},
        {"Hardware/InvertLimits", "Reverse polarity of Limit Switches"},
        {"Hardware/InvertHoming", "Reverse polarity of Home sensor"},
        {"Hardware/InvertTrigger", "Reverse polarity of Laser pulse trigger output"},
        {"Hardware/InvertGate", "Reverse polarity of Laser Gate output"},
        {"Hardware/InvertShutter", "Reverse polarity of Laser Enable output"},
        {"Hardware/InvertSystem", "Reverse polarity of Laser System output"},
    };
    for (const CheckDef& c : checks) {
        auto* box = new QCheckBox(c.caption);
        box->setObjectName(QString("CheckBox_") + QString(c.key).section('/', 1));
        m_controls.insert(c.key, box);
        // m_checks ties each box to its flag. The handlers below do the writing, as the box itself
        // is not connected here.
        m_checks.insert(box, ValueOf<bool>(c.key));
        sys->addWidget(box);
    }
    // check() finds the boxes through m_controls, so the loop above must have run.
    QCheckBox* z = check("Hardware/UseZaxis");
    QCheckBox* a = check("Hardware/UseAaxis");
    a->setEnabled(false);
    // Stores the flag before ApplyServiceState, which reads UseZaxis to decide about the Z fields;
    // in the other order the fields would lag one click behind.
    connect(z, &QCheckBox::clicked, this, [this, z] {
        UseZaxis = z->isChecked();
        ApplyServiceState();
    });
    connect(a, &QCheckBox::clicked, this, [this, a] {
        UseAaxis = a->isChecked();
        ApplyServiceState();
    });
    const char* polarity[] = {"InvertLimits", "InvertHoming",  "InvertTrigger",
                              "InvertGate",   "InvertShutter", "InvertSystem"};
    // Each of the six boxes gets the same handler, and that handler stores all six flags from what
    // the boxes show. The array of names is copied into the handler, as the local one ends with
    // this method.
    for (const char* p : polarity)
        connect(check(QString("Hardware/") + p), &QCheckBox::clicked, this, [this, polarity] {
            // Stores nothing while the dialog is hidden, so a click made by the program then
            // cannot change a polarity.
            if (!isVisible())
                return;
            for (const char* q : polarity) {
                QCheckBox* b = check(QString("Hardware/") + q);
                *m_checks.value(b) = b->isChecked();
            }
        });
    v->addWidget(Group("System Configuration", sys));
    m_service << z << check("Hardware/InvertLimits") << check("Hardware/InvertHoming")
              << check("Hardware/InvertTrigger");

    auto* cur = new QGridLayout();
    const char* axes = "XYZA";
    int* currents[] = {&X_Current, &Y_Current, &Z_Current, &A_Current};
    for (int i = 0; i < 4; ++i) {
        auto* list = new QComboBox();
        list->setObjectName(QString("ComboBox%1Current").arg(axes[i]));
        list->addItems({"0.5 A", "1.0 A", "2.0 A", "3.0 A"});
        m_controls.insert(QString("Hardware/%1_Current").arg(axes[i]), list);
        m_currents[i] = list;
        // Connected after addItems, which selects the first entry and emits the signal; the
        // handler would then read lists of later axes that do not exist yet. It stores all four
        // list positions, not amperes: "2.0 A" is stored as 2 and "0.5 A" as 0.
        connect(list, &QComboBox::currentIndexChanged, this, [this, currents] {
            for (int k = 0; k < 4; ++k)
                *currents[k] = m_currents[k]->currentIndex();
        });
        auto* low = new QCheckBox("Low Current Mode");
        low->setObjectName(QString("CheckBox%1LowCurrentMode").arg(axes[i]));
        // Only X, Y and Z have a low current setting. The A box is fixed as checked and disabled,
        // and is not registered under any key. The three others are bound later, in
        // buildMarkingOptions, and so are taken on OK.
        if (i < 3) {
            m_controls.insert(QString("Hardware/%1AxesLowCurrentMode").arg(axes[i]), low);
        } else {
            low->setChecked(true);
            low->setEnabled(false);
        }
        cur->addWidget(new QLabel(QString(axes[i])), i, 0);
        cur->addWidget(list, i, 1);
        cur->addWidget(low, i, 2);
        // X and Y go to the general service list, Z and A to the lists that also depend on the
        // axis being in use. The A-axis adds its list only, so its fixed box stays disabled.
        if (i < 2)
            m_service << list << low;
        else if (i == 2)
            m_serviceZ << list << low;
        else
            m_serviceA << list;
    }
    v->addWidget(Group("Motor currents", cur));
    auto* del = new QGridLayout();
    // A delay may have any sign, so -0.5 is accepted here while the other rules refuse it.
    Row(del, 0, "Enable On", {numberBox("Hardware/EnableOnDelay", NumberRule::Delay)}, "sec");
    Row(del, 1, "Enable Off", {numberBox("Hardware/EnableOffDelay", NumberRule::Delay)}, "sec");
    Row(del, 2, "System On:", {numberBox("Hardware/SystemOnDelay", NumberRule::Delay)}, "sec");
    v->addWidget(Group("Laser Signal Delays", del));
    v->addStretch();
    return page;
}

QWidget* TfrmSettings::buildLaserPage() {
    QWidget* page;
    Page(page);
    auto* v = new QGridLayout(page);
    auto* src = new QHBoxLayout();
    ComboBoxSource = new QComboBox();
    ComboBoxSource->setObjectName("ComboBoxSource");
    buttonShowPanel = new QPushButton("Show...");
    buttonShowPanel->setObjectName("buttonShowPanel");
    src->addWidget(ComboBoxSource, 1);
    src->addWidget(buttonShowPanel);
    v->addWidget(Group("Selected Laser Source", src), 0, 0, 1, 2);
    // activated comes only from a choice by the user, so filling the list or changing its index
    // from code does not select a laser source.
    connect(ComboBoxSource, &QComboBox::activated, this, &TfrmSettings::ComboBoxSourceSelect);
    connect(buttonShowPanel, &QPushButton::clicked, this, [this] {
        // Tested at the click and not while building, because the laser source is created after
        // the pages. ST_Service is also read at that moment, so the panel opens by the current
        // service state.
        if (LaserSource)
            LaserSource->ShowPanelClick(ST_Service);
    });
    m_service << ComboBoxSource;

    // Builds one group with an actual value, a command box and a "Set" button. actual is a
    // reference to the member pointer, which is filled here. The title also names the widgets, so
    // "Power" gives "ButtonSetPower" and "GroupBoxPower".
    auto valueGroup = [&](const QString& title, QLabel*& actual, QLineEdit* command,
                          std::function<void()> set) {
        auto* g = new QGridLayout();
        actual = new QLabel("-");
        auto* button = new QPushButton("Set");
        button->setObjectName("ButtonSet" + title);
        auto* actualCaption = new QLabel("Actual:");
        auto* commandCaption = new QLabel("Command:");
        g->addWidget(actualCaption, 0, 0);
        g->addWidget(actual, 0, 1);
        g->addWidget(commandCaption, 1, 0);
        g->addWidget(command, 1, 1);
        g->addWidget(button, 1, 2);
        // Each call adds one row to both lists, so the order of the three calls below fixes the
        // indexes: 0 current, 1 power, 2 frequency. The rows are kept apart so that reading and
        // setting can be shown separately.
        m_laserGetRows << QList<QWidget*>{actualCaption, actual};
        m_laserSetRows << QList<QWidget*>{commandCaption, command, button};
        connect(button, &QPushButton::clicked, this, set);
        QGroupBox* box = Group(title, g);
        box->setObjectName("GroupBox" + title);
        return box;
    };
    // The handler passes no value. The box has already stored a valid entry in LaserCurrent when
    // its text changed, so the button only tells the source to act.
    GroupBoxCurrent = valueGroup("Current", LabelActualCurrent,
                                 numberBox("LaserSource/LaserCurrent", NumberRule::Plain), [] {
                                     if (LaserSource)
                                         LaserSource->SetCurrentClick();
                                 });
    GroupBoxPower =
        valueGroup("Power", LabelActualPower, numberBox("LaserSource/LaserPower", NumberRule::Plain), [] {
            if (LaserSource)
                LaserSource->SetPowerClick();
        });
    GroupBoxFrequency = valueGroup("Frequency", LabelActualFrequency,
                                   numberBox("LaserSource/LaserFrequency", NumberRule::Frequency), [] {
                                       if (LaserSource)
                                           LaserSource->SetFrequencyClick();
                                   });
    v->addWidget(GroupBoxCurrent, 1, 0);
    v->addWidget(GroupBoxPower, 1, 1);
    v->addWidget(GroupBoxFrequency, 2, 0);
    auto* rep = new QVBoxLayout();
    MemoReport = new QPlainTextEdit();
    MemoReport->setObjectName("MemoReport");
    MemoReport->setReadOnly(true);
    rep->addWidget(MemoReport);
    GroupBoxReport = Group("Report", rep);
    GroupBoxReport->setObjectName("GroupBoxReport");
    v->addWidget(GroupBoxReport, 2, 1);

    auto* pc = new QGridLayout();
    // A placeholder for the counter's text until a count is shown; so is the one below.
    LabelTotalPulseCount = new QLabel("000.000.000.000");
    LabelTotalPulseCount->setObjectName("LabelTotalPulseCount");
    LabelPulseCount = new QLabel("000.000.000.000");
    LabelPulseCount->setObjectName("LabelPulseCount");
    pc->addWidget(new QLabel("Total:"), 0, 0);
    pc->addWidget(LabelTotalPulseCount, 0, 1);
    pc->addWidget(new QLabel("Count:"), 1, 0);
    pc->addWidget(LabelPulseCount, 1, 1);
    ButtonCountReset = new QPushButton("Reset");
    ButtonCountReset->setObjectName("ButtonCountReset");
    pc->addWidget(ButtonCountReset, 1, 2);
    connect(ButtonCountReset, &QPushButton::clicked, this, &TfrmSettings::ButtonCountResetClick);
    GroupBoxPulseCounter = Group("Pulse Counter", pc);
    GroupBoxPulseCounter->setObjectName("GroupBoxPulseCounter");
    v->addWidget(GroupBoxPulseCounter, 3, 0);

    auto* las = new QGridLayout();
    // The setting belongs to the "Marking" section though its box stands here. It limits the pulse
    // train rate and enters both frequency checks of OK. Entries below 10 are stored as 10.
    QLineEdit* rate = numberBox("Marking/MaxReprate", NumberRule::MaxReprate);
    Row(las, 0, "Max. pulse frequency", {rate}, "Hz");
    GroupBoxLaser = Group("Laser", las);
    GroupBoxLaser->setObjectName("GroupBoxLaser");
    v->addWidget(GroupBoxLaser, 3, 1);
    m_service << rate;

    auto* tp = new QGridLayout();
    // The spin box takes its limits from the settings table; only the step of 5 ms is chosen here.
    Row(tp, 0, "Pulse duration:", {spinBox("LaserSource/TimedPulseWidth", 5)}, "ms");
    ButtonTimedPulseShoot = new QPushButton("Shoot");
    ButtonTimedPulseShoot->setObjectName("ButtonTimedPulseShoot");
    tp->addWidget(ButtonTimedPulseShoot, 1, 1);
    GroupBoxTimedPulse = Group("Timed Pulse", tp);
    GroupBoxTimedPulse->setObjectName("GroupBoxTimedPulse");
    v->addWidget(GroupBoxTimedPulse, 4, 0);
    connect(ButtonTimedPulseShoot, &QPushButton::clicked, this, &TfrmSettings::ButtonTimedPulseShootClick);

    auto* pt = new QGridLayout();
    Row(pt, 0, "Count:", {spinBox("LaserSource/PulseTrainCount", 1)});
    // Stored between 1 and MaxReprate: with a maximum of 20000, an entry of 50000 is valid and
    // stores 20000, while the text in the box is not changed by the rule.
    Row(pt, 1, "Frequency:", {numberBox("LaserSource/PulseTrainRate", NumberRule::PulseTrainRate)}, "Hz");
    ButtonPulseTrainShoot = new QPushButton("Shoot");
    ButtonPulseTrainShoot->setObjectName("ButtonPulseTrainShoot");
    pt->addWidget(ButtonPulseTrainShoot, 2, 1);
    GroupBoxPulseTrain = Group("Emit Pulse Train", pt);
    GroupBoxPulseTrain->setObjectName("GroupBoxPulseTrain");
    v->addWidget(GroupBoxPulseTrain, 4, 1);
    connect(ButtonPulseTrainShoot, &QPushButton::clicked, this, &TfrmSettings::ButtonPulseTrainShootClick);
    v->setRowStretch(5, 1);
    return page;
}

QWidget* TfrmSettings::buildAdministrationPage() {
    QWidget* page;
    Page(page);
    auto* v = new QVBoxLayout(page);
    auto* pw = new QHBoxLayout();
    EditPassword = new QLineEdit();
    EditPassword->setObjectName("EditPassword");
    EditPassword->setEchoMode(QLineEdit::Password);
    ButtonEnter = new QPushButton("Enter");
    ButtonEnter->setObjectName("ButtonEnter");
    ButtonExit = new QPushButton("Exit");
    ButtonExit->setObjectName("ButtonExit");
    // Both buttons start disabled, so neither can be clicked before the dialog has decided on the
    // service state.
    ButtonEnter->setEnabled(false);
    ButtonExit->setEnabled(false);
    pw->addWidget(EditPassword);
    pw->addWidget(ButtonEnter);
    pw->addWidget(ButtonExit);
    v->addWidget(Group("Service Password", pw));
    // Runs on every change of the text, also when code clears the box.
    connect(EditPassword, &QLineEdit::textChanged, this, &TfrmSettings::PasswordChange);
    connect(ButtonEnter, &QPushButton::clicked, this, &TfrmSettings::ButtonEnterClick);
    connect(ButtonExit, &QPushButton::clicked, this, &TfrmSettings::ButtonExitClick);

    auto* b = new QGridLayout();
    CheckBox_auto_backup = new QCheckBox("Automatic");
    CheckBox_auto_backup->setObjectName("CheckBox_auto_backup");
    // Registered by key here but not yet tied to its flag; buildMarkingOptions does that, so the
    // choice counts only on OK.
    m_controls.insert("Backup/Auto_Backup", CheckBox_auto_backup);
    // A placeholder that stays until the date of a backup is shown.
    lastbackupdate = new QLabel("MM/dd/YYYY HH:mm:ss");
    lastbackupdate->setObjectName("lastbackupdate");
    Button_edit = new QPushButton("Backup Folder:");
    Button_edit->setObjectName("Button_edit");
    Label_backup_Path = new QLabel();
    Label_backup_Path->setObjectName("Label_backup_Path");
    Button_Manual_Backup = new QPushButton("Manual Backup");
    Button_Manual_Backup->setObjectName("Button_Manual_Backup");
    Button_Vaultrel_link = new QPushButton("Vaultrel link");
    Button_Vaultrel_link->setObjectName("Button_Vaultrel_link");
    b->addWidget(CheckBox_auto_backup, 0, 0);
    b->addWidget(new QLabel("Lastest Backup:"), 1, 0);
    b->addWidget(lastbackupdate, 1, 1);
    b->addWidget(Button_edit, 2, 0);
    b->addWidget(Label_backup_Path, 2, 1);
    b->addWidget(Button_Manual_Backup, 3, 0);
    b->addWidget(Button_Vaultrel_link, 3, 1);
    v->addWidget(Group("Backup", b));
    v->addStretch();
    connect(Button_Manual_Backup, &QPushButton::clicked, this, &TfrmSettings::ButtonManualBackupClick);
    connect(Button_edit, &QPushButton::clicked, this, &TfrmSettings::ButtonBackupFolderClick);
    connect(Button_Vaultrel_link, &QPushButton::clicked, this, &TfrmSettings::ButtonVaultrelLinkClick);
    return page;
}

QWidget* TfrmSettings::buildMiscPage() {
    QWidget* page;
    Page(page);
    auto* v = new QGridLayout(page);
    buildMarkingOptions(v);
    GroupBoxIllumination = buildIlluminationGroup();
    // Spans the four rows that buildMarkingOptions fills in column 0, so the light's group stands
    // beside all of them; row 4 takes the spare height.
    v->addWidget(GroupBoxIllumination, 0, 1, 4, 1);
    v->setRowStretch(4, 1);
    return page;
}

// The first column of "Misc": what marking deletes and selects after it, loading templates, and
// the hidden logging intervals; the check boxes are taken on OK.
void TfrmSettings::buildMarkingOptions(QGridLayout* v) {
    // Makes one column of check boxes and enters each in m_okChecks. No signal is connected, so a
    // click changes only the box, and the setting keeps its value until OK reads the table. The
    // caller's Group takes over the returned layout.
    auto checks = [this](const QList<CheckDef>& defs) {
        auto* l = new QVBoxLayout();
        for (const CheckDef& c : defs) {
            auto* box = new QCheckBox(c.caption);
            box->setObjectName(QString("CheckBox_") + QString(c.key).section('/', 1));
            m_controls.insert(c.key, box);
            m_okChecks.insert(box, ValueOf<bool>(c.key));
            l->addWidget(box);
        }
        return l;
    };
    v->addWidget(
        Group("Delete Behavior", checks({{"Marking/DeleteLabelAfterF10", "Delete label after marking"},
                                         {"Marking/DeletePictureAfterF10", "Delete picture after marking"},
                                         {"Marking/DeleteSpaceAfterF10", "Delete space after marking"},
                                         {"Marking/DeleteLogoAfterF10", "Delete logo after  marking"}})),
        0, 0);
    v->addWidget(
        Group("Advanced",
              checks({{"Marking/TargetLabelAfterF10", "Select label after marking"},
                      {"Marking/FormatLabelText", "Only see scanned barcode in label field"},
                      {"Marking/DeleteZAZBZCAfterF12", "Remove left and right focus when free axes (F12)"}})),
        1, 0);
    v->addWidget(Group("Templates", checks({{"Marking/AutoTemplateName", "Load templates on starting "}})), 2,
                 0);
    // The box was made by the Administration page; a null pointer would be entered here if that
    // page were built later.
    m_okChecks.insert(CheckBox_auto_backup, ValueOf<bool>("Backup/Auto_Backup"));
    // The boxes come from the Hardware page and are found by key, for example
    // "Hardware/XAxesLowCurrentMode". There is no A, which has no such setting.
    for (const char* low : {"X", "Y", "Z"}) {
        const QString key = QString("Hardware/%1AxesLowCurrentMode").arg(low);
        m_okChecks.insert(check(key), ValueOf<bool>(key));
    }

    auto* times = new QGridLayout();
    const char* tkeys[] = {"Marking/IntervalOneStartTime", "Marking/IntervalOneStopTime",
                           "Marking/IntervalTwoStartTime", "Marking/IntervalTwoStopTime"};
    for (int k = 0; k < 4; ++k) {
        auto* te = new QTimeEdit();
        te->setDisplayFormat("HH:mm:ss");
        te->setObjectName(QString(tkeys[k]).section('/', 1));
        m_controls.insert(tkeys[k], te);
        QTime* value = ValueOf<QTime>(tkeys[k]);
        m_times.insert(te, value);
        // Unlike the check boxes of this page, a time goes into its setting at once. The handler
        // holds the setting's own address, so it stays valid after this method returns.
        connect(te, &QTimeEdit::timeChanged, this, [value](const QTime& t) { *value = t; });
        // Two times share a row, each with its label to the left. For k = 3 the row is 1, the
        // label "until" is in column 2 and the box in column 3.
        times->addWidget(
            new QLabel(k % 2 == 0 ? (k == 0 ? "Interval one from" : "Interval two from") : "until"), k / 2,
            (k % 2) * 2);
        times->addWidget(te, k / 2, (k % 2) * 2 + 1);
    }
    QGroupBox* logging = Group("Marking Logging 1", times);
    // Hidden for the user, but its time boxes are registered and bound like the visible controls,
    // so the four settings can still be shown and found by key.
    logging->setVisible(false);
    v->addWidget(logging, 3, 0);
}
