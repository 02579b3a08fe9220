#include "F_SettingsDialog.h"

#include "PulseCounters.h"
#include "marking/engine/SettingsTable.h"

#include "Orvendal.h"
#include "OutsidePrograms.h"
#include "marking/engine/EngineServices.h"
#include "marking/engine/F_TestMotion.h"
#include "marking/engine/Laser.h"
#include "marking/engine/LaserSource.h"
#include "marking/engine/LedsRGB.h"
#include "marking/engine/XYTransform.h"
#include "platform/IniStore.h"

#include "commlib/Discovery.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSerialPortInfo>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cmath>

using namespace Settings;

TXYTransform* VideoTransform = nullptr;
TXYTransform* VideoTwoTransform = nullptr;
int CrossHairEffectiveX = 0, CrossHairEffectiveY = 0;
bool HalfSizeVideo = false;
int VideoBufferWidth = 1008;
int VideoBufferHeight = 820;
TfrmSettings* frmSettings = nullptr;

namespace {

// Rounds half to even, as the store's integer settings were always rounded; false out of range.
bool RoundToInt(double v, int& out) {
    const double r = std::nearbyint(v);
    if (r < double(INT_MIN) || r > double(INT_MAX))
        return false;
    out = int(r);
    return true;
}

void SetRed(QLineEdit* box, bool red) {
    QPalette p = box->palette();
    p.setColor(QPalette::Text, red ? QColor(Qt::red) : QApplication::palette().color(QPalette::Text));
    box->setPalette(p);
}

QColor ToQColor(TColor c) {
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}
TColor FromQColor(const QColor& c) {
    return TColor(c.red()) | (TColor(c.green()) << 8) | (TColor(c.blue()) << 16);
}

void Transform(TXYTransform* t, int scale, int aspect, int crossX, int crossY, int& effX, int& effY) {
    int s = scale;
    effX = crossX;
    effY = crossY;
    if (HalfSizeVideo) {
        s = scale / 2;
        const int cx = VideoBufferWidth / 2, cy = VideoBufferHeight / 2;
        effX = cx + (crossX - cx) / 2;
        effY = cy + (crossY - cy) / 2;
    }
    if (t) {
        t->Clear();
        t->SetScale(s, -double(s * aspect) / 100.0);
        t->SetOutTranslation(effX, effY);
    }
    WheelTick1_X = WheelTick1_Y = WheelTick1_A = WheelTickForScale(s);
}

// Settings shown by check boxes that the dialog takes at once (the rest are read on OK).
struct CheckDef {
    const char* key;
    const char* caption;
};

// The value in memory of the setting "Section/Name" (SettingsTable.h).
template <class T> T* ValueOf(const QString& key) {
    const Setting* setting = FindSetting(key);
    T* const* value = setting ? std::get_if<T*>(&setting->var) : nullptr;
    if (!value)
        qFatal("%s is no setting of this kind", qPrintable(key));
    return *value;
}

} // namespace

std::optional<double> ParseNumberBox(const QString& text) {
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::RejectGroupSeparator | QLocale::OmitGroupSeparator);
    bool ok = false;
    const double v = c.toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

bool ApplyNumberBox(NumberRule rule, const QString& text, double* d, int* i) {
    const std::optional<double> parsed = ParseNumberBox(text);
    if (!parsed)
        return false;
    const double v = *parsed;
    if (rule != NumberRule::Position && rule != NumberRule::Delay && v < 0.001)
        return false;
    if (rule != NumberRule::Delay && v < 0)
        return false;
    int n = 0;
    switch (rule) {
    case NumberRule::ReadOnly:
        return true;
    case NumberRule::CountsXY:
    case NumberRule::Counts:
    case NumberRule::Frequency:
        if (!RoundToInt(v, n))
            return false;
        if (i)
            *i = n;
        return true;
    case NumberRule::MaxReprate:
        if (!RoundToInt(v, n))
            return false;
        if (i)
            *i = std::max(n, 10);
        return true;
    case NumberRule::PulseTrainRate:
        if (!RoundToInt(v, n))
            return false;
        if (i)
            *i = std::min(std::max(n, 1), MaxReprate);
        return true;
    case NumberRule::MarkingSpeed:
    case NumberRule::PhotoSpeed:
        if (d)
            *d = std::min({v, X_Speed, Y_Speed});
        return true;
    case NumberRule::LinearAccel:
        if (d)
            *d = std::min({v, X_Accel, Y_Accel});
        return true;
    case NumberRule::LinearDecel:
        if (d)
            *d = std::min({v, X_Decel, Y_Decel});
        return true;
    case NumberRule::RadialAccel:
        if (d)
            *d = std::min({v, LinearAccel, LinearDecel});
        return true;
    case NumberRule::PhotoPitch:
        if (v < 0.1 || v > 1000)
            return false;
        if (d)
            *d = v;
        return true;
    case NumberRule::Plain:
    case NumberRule::Position:
    case NumberRule::Delay:
        if (d)
            *d = v;
        return true;
    }
    return true;
}

bool MarkingSpeedTooHigh() {
    return MarkingSpeed > (MaxReprate + 0.1) * PulseDistance * 0.001;
}

bool PhotoSpeedTooHigh() {
    return PhotoSpeed > (MaxReprate + 0.1) * PhotoResolution * 0.001;
}

QString FrequencyErrorText() {
    const QLocale l;
    const auto f3 = [&l](double v) { return l.toString(v, 'f', 3); };
    const double rate = MaxReprate > 0 ? MaxReprate : 1;
    if (MarkingSpeedTooHigh())
        return "Pulse frequency is too high.  Reduce marking speed to " + f3(PulseDistance * 0.001 * rate) +
               " mm/s, or increase pulse distance to " + f3(MarkingSpeed * 1000 / rate) + " µm.";
    if (PhotoSpeedTooHigh())
        return "Photo engraving frequency is too high.  Reduce photo engraving speed to " +
               f3(PhotoResolution * 0.001 * rate) + " mm/s, or increase photo engraving resolution to " +
               f3(PhotoSpeed * 1000 / rate) + " µm.";
    return QString();
}

QString LedPortName(const QString& text) {
    const QString t = text.trimmed();
    bool number = false;
    const int n = t.toInt(&number);
    return number && n >= 0 ? QString("COM%1").arg(n) : t;
}

QStringList LedPortChoices(const QString& stored) {
    QStringList out;
    if (!stored.isEmpty())
        out << stored;
    for (const std::string& name : discovery::serialPorts())
        out << QString::fromStdString(name);
    for (const QSerialPortInfo& port : QSerialPortInfo::availablePorts())
        out << port.systemLocation();
    out.removeDuplicates();
    return out;
}

QString FormatThousands(int64_t Value) {
    QString digits = QString::number(Value < 0 ? -(Value + 1) + uint64_t(1) : uint64_t(Value));
    for (int at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, ',');
    return Value < 0 ? "-" + digits : digits;
}

void SetupVideoTransform() {
    Transform(VideoTransform, VideoScale, VideoAspect, CrossHairX, CrossHairY, CrossHairEffectiveX,
              CrossHairEffectiveY);
    if (frmSettings) {
        const QLocale l;
        for (const char* key :
             {"MouseWheel/WheelTick1_X", "MouseWheel/WheelTick1_Y", "MouseWheel/WheelTick1_A"})
            if (QLineEdit* box = frmSettings->edit(key))
                box->setText(l.toString(WheelTick1_X, 'f', 1));
    }
    SetupVideoTwoTransform();
}

void SetupVideoTwoTransform() {
    // The second transform feeds nothing else; the wheel steps stay those of the first.
    const double x = WheelTick1_X;
    int ex = 0, ey = 0;
    Transform(VideoTwoTransform, VideoTwo_VideoScale, VideoTwo_VideoAspect, VideoTwo_CrossHairX,
              VideoTwo_CrossHairY, ex, ey);
    WheelTick1_X = WheelTick1_Y = WheelTick1_A = x;
}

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

void CreateVideoTransforms() {
    if (!VideoTransform)
        VideoTransform = new TXYTransform();
    if (!VideoTwoTransform)
        VideoTwoTransform = new TXYTransform();
}

void TfrmSettings::LoadAtStartUp() {
    // The controls hold their design values, which are the store's own defaults.
    m_designDefaults = true;
    LoadSettingsFromRegistery();
    m_designDefaults = false;
    PulseCount::SetLastCount(0);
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
// Building the pages

QLineEdit* TfrmSettings::numberBox(const QString& key, NumberRule rule) {
    // The box edits the setting's value, a read-only one none.
    double* d = nullptr;
    int* i = nullptr;
    if (rule != NumberRule::ReadOnly) {
        const Setting* setting = FindSetting(key);
        if (setting && std::holds_alternative<int*>(setting->var))
            i = ValueOf<int>(key);
        else
            d = ValueOf<double>(key);
    }
    auto* box = new QLineEdit();
    box->setObjectName("Edit_" + key.section('/', 1));
    box->setMaximumWidth(80);
    m_controls.insert(key, box);
    m_numbers.insert(box, {rule, d, i});
    if (rule == NumberRule::ReadOnly)
        box->setReadOnly(true);
    connect(box, &QLineEdit::textChanged, this, [this, box] { EditFloatChange(box); });
    return box;
}

QSpinBox* TfrmSettings::spinBox(const QString& key, int step) {
    // The range and the value are the setting's own; ContourResolution (degrees, radians in memory)
    // is taken by SpinEditChange itself.
    const Setting* setting = FindSetting(key);
    if (!setting || !setting->ranged)
        qFatal("%s is no setting with a range", qPrintable(key));
    int* value = setting->kind == Kind::Degrees ? nullptr : std::get<int*>(setting->var);
    auto* box = new QSpinBox();
    box->setObjectName("SpinEdit_" + key.section('/', 1));
    box->setRange(setting->min, setting->max);
    box->setSingleStep(step);
    m_controls.insert(key, box);
    m_spins.insert(box, value);
    connect(box, &QSpinBox::valueChanged, this, [this, box] { SpinEditChange(box); });
    return box;
}

void TfrmSettings::build() {
    auto* layout = new QVBoxLayout(this);
    PageControlSettings = new QTabWidget(this);
    PageControlSettings->setObjectName("PageControlSettings");
    layout->addWidget(PageControlSettings);
    PageControlSettings->addTab(buildMarkingPage(), "Marking");
    PageControlSettings->addTab(buildPositionsPage(), "Positions");
    PageControlSettings->addTab(buildColorsPage(), "Colors");
    PageControlSettings->addTab(buildMousePage(), "Mouse");
    TabSheetMotion = buildMotionPage();
    PageControlSettings->addTab(TabSheetMotion, "Motion");
    PageControlSettings->addTab(buildVideoPage(), "Video");
    PageControlSettings->addTab(buildHardwarePage(), "Hardware");
    TabSheetLaser = buildLaserPage();
    PageControlSettings->addTab(TabSheetLaser, "Laser");
    TabSheetPulse = buildPulsePage();
    PageControlSettings->addTab(TabSheetPulse, "Pulse");
    PageControlSettings->addTab(buildAdministrationPage(), "Administration");
    PageControlSettings->addTab(buildMiscPage(), "Misc");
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
    TimerLaserInfo->setInterval(500);
    connect(TimerLaserInfo, &QTimer::timeout, this, &TfrmSettings::TimerLaserInfoTimer);
}

namespace {
QWidget* Page(QWidget*& inner) {
    inner = new QWidget();
    return inner;
}
QGroupBox* Group(const QString& title, QLayout* layout) {
    auto* g = new QGroupBox(title);
    g->setLayout(layout);
    return g;
}
void Row(QGridLayout* g, int row, const QString& label, const QList<QWidget*>& widgets,
         const QString& unit = {}) {
    g->addWidget(new QLabel(label), row, 0);
    int col = 1;
    for (QWidget* w : widgets) {
        if (w)
            g->addWidget(w, row, col);
        ++col;
    }
    if (!unit.isEmpty())
        g->addWidget(new QLabel(unit), row, col);
}
} // namespace

QWidget* TfrmSettings::buildMarkingPage() {
    QWidget* page;
    Page(page);
    auto* v = new QVBoxLayout(page);
    auto* g1 = new QGridLayout();
    Row(g1, 0, "Pulse distance:", {numberBox("Marking/PulseDistance", NumberRule::Plain)}, "µm");
    Row(g1, 1, "Marking Speed:", {numberBox("Marking/MarkingSpeed", NumberRule::MarkingSpeed)}, "mm/s");
    Row(g1, 2, "Corner Speed:", {numberBox("Marking/CornerSpeed", NumberRule::Plain)}, "mm/s");
    Row(g1, 3, "Linear Acceleration:", {numberBox("Marking/LinearAccel", NumberRule::LinearAccel)}, "mm/s²");
    Row(g1, 4, "Linear Deceleration:", {numberBox("Marking/LinearDecel", NumberRule::LinearDecel)}, "mm/s²");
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
    Row(g3, 0, "Engraving resolution:", {numberBox("Marking/PhotoResolution", NumberRule::PhotoPitch)}, "µm");
    Row(g3, 1, "Engraving Speed:", {numberBox("Marking/PhotoSpeed", NumberRule::PhotoSpeed)}, "mm/s");
    v->addWidget(Group("Photographic engraving", g3));
    v->addStretch();
    m_service << edit("Marking/CornerSpeed") << edit("Marking/LinearAccel") << edit("Marking/LinearDecel")
              << edit("Marking/RadialAccel") << res << spin("Marking/ContourBuffering");
    return page;
}

QWidget* TfrmSettings::buildPositionsPage() {
    QWidget* page;
    Page(page);
    auto* g = new QGridLayout(page);
    const char* axes[] = {"X-axis", "Y-axis", "Z-axis", "A-axis"};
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
        const QString p = QString("Positioning/") + rows[r].prefix;
        QLineEdit* a = numberBox(p + "_A", NumberRule::Position);
        a->setEnabled(false);
        m_positionsZ << numberBox(p + "_Z", NumberRule::Position);
        auto* get = new QPushButton("Get");
        get->setObjectName(QString("ButtonGet") + rows[r].prefix);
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
        TColor* value = ValueOf<TColor>(key);
        auto* panel = new QFrame();
        panel->setObjectName("Panel" + key.section('/', 1));
        panel->setFrameShape(QFrame::Box);
        panel->setFixedSize(40, 20);
        panel->setAutoFillBackground(true);
        panel->setProperty("tcolor", uint(*value));
        m_controls.insert(key, panel);
        m_colors.insert(panel, value);
        auto* change = new QPushButton("Change");
        change->setObjectName("ButtonChange" + key.section('/', 1));
        connect(change, &QPushButton::clicked, this, [this, key] { pickColor(key); });
        QLabel* label = new QLabel(caption);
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
    if (!panel || !value || !PickColor)
        return;
    const std::optional<QColor> chosen = PickColor(ToQColor(*value));
    if (!chosen)
        return;
    *value = FromQColor(*chosen);
    showColor(panel);
}

void TfrmSettings::showColor(QWidget* panel) {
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
    QLineEdit* x1 = numberBox("MouseWheel/WheelTick1_X", NumberRule::ReadOnly);
    QLineEdit* y1 = numberBox("MouseWheel/WheelTick1_Y", NumberRule::ReadOnly);
    QLineEdit* z1 = numberBox("MouseWheel/WheelTick1_Z", NumberRule::Plain);
    QLineEdit* a1 = numberBox("MouseWheel/WheelTick1_A", NumberRule::ReadOnly);
    Row(g, 1, "no accelerator keys:", {x1, y1, z1, a1});
    const char* ax[] = {"X", "Y", "Z", "A"};
    QList<QWidget*> r2, r3;
    for (int a = 0; a < 4; ++a) {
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
    hg->setVisible(false);
    v->addWidget(hg);
    v->addStretch();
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
    QLineEdit* resX = numberBox("Motion/XY_CountsPerMM", NumberRule::CountsXY);
    QLineEdit* resY = numberBox("Motion/Y_CountsPerMM", NumberRule::ReadOnly);
    QLineEdit* resZ = numberBox("Motion/Z_CountsPerMM", NumberRule::Counts);
    QLineEdit* resA = numberBox("Motion/A_CountsPerDeg", NumberRule::Counts);
    Row(g, 1, "Resolution:", {resX, resY, resZ, resA}, "Counts/mm");
    QList<QWidget*> dirs;
    const char* axes = "XYZA";
    for (int a = 0; a < 4; ++a) {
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
            connect(b, &QPushButton::clicked, this, [this] {
                bool* rev[] = {&X_Reversed, &Y_Reversed, &Z_Reversed, &A_Reversed};
                for (int i = 0; i < 4; ++i)
                    *rev[i] = m_minus[i]->isChecked();
            });
        }
        m_minus[a] = minus;
        m_plus[a] = plus;
        m_controls.insert(QString("Motion/%1_Reversed").arg(axes[a]), minus);
        dirs << box;
    }
    Row(g, 2, "Direction:", dirs);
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
        m_checks.insert(box, ValueOf<bool>(c.key));
        sys->addWidget(box);
    }
    QCheckBox* z = check("Hardware/UseZaxis");
    QCheckBox* a = check("Hardware/UseAaxis");
    a->setEnabled(false);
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
    for (const char* p : polarity)
        connect(check(QString("Hardware/") + p), &QCheckBox::clicked, this, [this, polarity] {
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
        connect(list, &QComboBox::currentIndexChanged, this, [this, currents] {
            for (int k = 0; k < 4; ++k)
                *currents[k] = m_currents[k]->currentIndex();
        });
        auto* low = new QCheckBox("Low Current Mode");
        low->setObjectName(QString("CheckBox%1LowCurrentMode").arg(axes[i]));
        if (i < 3) {
            m_controls.insert(QString("Hardware/%1AxesLowCurrentMode").arg(axes[i]), low);
        } else {
            low->setChecked(true);
            low->setEnabled(false);
        }
        cur->addWidget(new QLabel(QString(axes[i])), i, 0);
        cur->addWidget(list, i, 1);
        cur->addWidget(low, i, 2);
        if (i < 2)
            m_service << list << low;
        else if (i == 2)
            m_serviceZ << list << low;
        else
            m_serviceA << list;
    }
    v->addWidget(Group("Motor currents", cur));
    auto* del = new QGridLayout();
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
    connect(ComboBoxSource, &QComboBox::activated, this, &TfrmSettings::ComboBoxSourceSelect);
    connect(buttonShowPanel, &QPushButton::clicked, this, [this] {
        if (LaserSource)
            LaserSource->ShowPanelClick(ST_Service);
    });
    m_service << ComboBoxSource;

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
        m_laserGetRows << QList<QWidget*>{actualCaption, actual};
        m_laserSetRows << QList<QWidget*>{commandCaption, command, button};
        connect(button, &QPushButton::clicked, this, set);
        QGroupBox* box = Group(title, g);
        box->setObjectName("GroupBox" + title);
        return box;
    };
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
    QLineEdit* rate = numberBox("Marking/MaxReprate", NumberRule::MaxReprate);
    Row(las, 0, "Max. pulse frequency", {rate}, "Hz");
    GroupBoxLaser = Group("Laser", las);
    GroupBoxLaser->setObjectName("GroupBoxLaser");
    v->addWidget(GroupBoxLaser, 3, 1);
    m_service << rate;

    auto* tp = new QGridLayout();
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
    ButtonEnter->setEnabled(false);
    ButtonExit->setEnabled(false);
    pw->addWidget(EditPassword);
    pw->addWidget(ButtonEnter);
    pw->addWidget(ButtonExit);
    v->addWidget(Group("Service Password", pw));
    connect(EditPassword, &QLineEdit::textChanged, this, &TfrmSettings::PasswordChange);
    connect(ButtonEnter, &QPushButton::clicked, this, &TfrmSettings::ButtonEnterClick);
    connect(ButtonExit, &QPushButton::clicked, this, &TfrmSettings::ButtonExitClick);

    auto* b = new QGridLayout();
    CheckBox_auto_backup = new QCheckBox("Automatic");
    CheckBox_auto_backup->setObjectName("CheckBox_auto_backup");
    m_controls.insert("Backup/Auto_Backup", CheckBox_auto_backup);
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
    v->addWidget(GroupBoxIllumination, 0, 1, 4, 1);
    v->setRowStretch(4, 1);
    return page;
}

// The first column of "Misc": what marking deletes and selects after it, loading templates, and
// the hidden logging intervals; the check boxes are taken on OK.
void TfrmSettings::buildMarkingOptions(QGridLayout* v) {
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
    m_okChecks.insert(CheckBox_auto_backup, ValueOf<bool>("Backup/Auto_Backup"));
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
        connect(te, &QTimeEdit::timeChanged, this, [value](const QTime& t) { *value = t; });
        times->addWidget(
            new QLabel(k % 2 == 0 ? (k == 0 ? "Interval one from" : "Interval two from") : "until"), k / 2,
            (k % 2) * 2);
        times->addWidget(te, k / 2, (k % 2) * 2 + 1);
    }
    QGroupBox* logging = Group("Marking Logging 1", times);
    logging->setVisible(false);
    v->addWidget(logging, 3, 0);
}

// "Advanced Illumination": the LED ring light's port, its brightness and rotation, the colours of
// the ticked LEDs and the illumination templates.
QGroupBox* TfrmSettings::buildIlluminationGroup() {
    auto* led = new QGridLayout();
    // Any serial device: the library's port names, the system's devices, or a path typed in.
    ComboBoxPort = new QComboBox();
    ComboBoxPort->setObjectName("ComboBoxPort");
    ComboBoxPort->setEditable(true);
    ComboBoxPort->setInsertPolicy(QComboBox::NoInsert);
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
    ring->setFixedSize(2 * centre, 2 * centre);
    const char* boxNames[16] = {"CheckBox11", "CheckBox12", "CheckBox13", "CheckBox14",
                                "CheckBox15", "CheckBox16", "CheckBox21", "CheckBox19",
                                "CheckBox20", "CheckBox18", "CheckBox17", "CheckBox22",
                                "CheckBox23", "CheckBox24", "CheckBox9",  "CheckBox10"};
    for (int i = 0; i < 16; ++i) {
        // LED 0 at the top, clockwise.
        const double angle = i * 2 * M_PI / 16;
        const int x = centre + int(std::lround(radius * std::sin(angle)));
        const int y = centre - int(std::lround(radius * std::cos(angle)));
        LedBoxes[i] = new QCheckBox(ring);
        LedBoxes[i]->setObjectName(boxNames[i]);
        LedBoxes[i]->resize(LedBoxes[i]->sizeHint());
        Labelled[i] = new QLabel("@", ring);
        Labelled[i]->setObjectName(QString("Labelled%1").arg(i));
        Labelled[i]->resize(Labelled[i]->sizeHint());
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
        if (!c)
            return;
        for (int i = 0; i < 16; ++i)
            if (LedBoxes[i]->isChecked())
                LightLED->ChangeLedColor(i, c->red(), c->green(), c->blue());
        LightLED->ApplyLedsColor();
        ShowLedColors();
    });
    connect(CheckBoxAll, &QCheckBox::clicked, this, [this] {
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
    ButtonEnter->setEnabled(ServicePasswordMatches(EditPassword->text()));
}

void TfrmSettings::ButtonEnterClick() {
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

void TfrmSettings::RestoreLight() {
    if (!LightLED || !m_ledAtShow)
        return;
    const LedState was = *m_ledAtShow;
    m_ledAtShow.reset();
    const bool samePort = LightLED->IsConnected() == was.Connected && LightLED->PortInUse() == was.Port;
    if (!samePort) {
        if (was.Connected)
            LightLED->connectTo(was.Port);
        else
            LightLED->disconnect();
    }
    if (LightLED->GetLedsColor() != was.Colors || !samePort) {
        LightLED->GetLedsColor() = was.Colors;
        if (LightLED->IsConnected() && !was.Colors.isEmpty())
            LightLED->ApplyLedsColor();
    }
}

void TfrmSettings::StoreLightPort() {
    if (!LightLED || !m_ledAtShow)
        return;
    const QString chosen = LedPortName(ComboBoxPort->currentText());
    if (chosen != m_ledAtShow->Stored)
        LightLED->StorePort(chosen);
    m_ledAtShow.reset();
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

// ---------------------------------------------------------------------------------------------
// Backup

void TfrmSettings::RunBackup() {
    const QString recorded = Backup::Run();
    if (!recorded.isEmpty())
        lastbackupdate->setText(recorded);
}

void TfrmSettings::AutoBackup() {
    const QString last =
        AppRegistry ? AppRegistry->readString("Backup", "Backupdate", "N/A") : QString("N/A");
    if (Backup::Due(Auto_Backup, last, QDate::currentDate()))
        RunBackup();
}

void TfrmSettings::ButtonManualBackupClick() {
    Button_Manual_Backup->setEnabled(false);
    RunBackup();
    Button_Manual_Backup->setEnabled(true);
}

void TfrmSettings::ButtonBackupFolderClick() {
    if (!PickFolder || !AppRegistry)
        return;
    const QString folder = PickFolder("Please select a directory for Auto Backups");
    if (folder.isEmpty())
        return;
    if (!IniStore::isStorable(folder)) {
        ShowError("The folder name holds a control character and cannot be used for backups.");
        return;
    }
    AppRegistry->writeString("Backup", "BackupPath", QDir::toNativeSeparators(folder));
    Label_backup_Path->setText(AppRegistry->readString("Backup", "BackupPath", Backup::DefaultBackupPath));
}

void TfrmSettings::ButtonVaultrelLinkClick() {
    if (!AppRegistry)
        return;
    const QString link = AppRegistry->readString("Backup", "VaultrelLink", Backup::DefaultVaultrelLink);
    if (!AskYesCancel ||
        !AskYesCancel("Current Vaultrel link is " + link + "\r\n" + "Do you want to change it ?"))
        return;
    if (!PickFile)
        return;
    const QString file = PickFile("Please select Vaultrel", "Vaultrel (Vaultrel Vaultrel.exe)");
    if (file.isEmpty())
        return;
    if (!IniStore::isStorable(file)) {
        ShowError("The file name holds a control character and cannot be used as the Vaultrel link.");
        return;
    }
    AppRegistry->writeString("Backup", "VaultrelLink", QDir::toNativeSeparators(file));
}

// ---------------------------------------------------------------------------------------------
// LED light

void TfrmSettings::UpdateLedButtons() {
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
        if (parts.size() != 4)
            continue;
        bool ok[4];
        int n[4];
        for (int k = 0; k < 4; ++k)
            n[k] = parts[k].trimmed().toInt(&ok[k]);
        if (!(ok[0] && ok[1] && ok[2] && ok[3]) || n[0] < 0 || n[0] > 15)
            continue;
        QPalette p = Labelled[n[0]]->palette();
        p.setColor(QPalette::WindowText,
                   QColor(std::clamp(n[1], 0, 255), std::clamp(n[2], 0, 255), std::clamp(n[3], 0, 255)));
        Labelled[n[0]]->setPalette(p);
    }
}
