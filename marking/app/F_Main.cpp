#include "F_Main.h"

#include "F_Clipboard.h"
#include "F_Settings.h"
#include "F_SettingsDialog.h"
#include "F_Symbols.h"
#include "GlyphKinds.h"
#include "LoggingProxy.h"
#include "Orvendal.h"
#include "OrvendalDB.h"
#include "OutsidePrograms.h"
#include "PulseCounters.h"
#include "TemplateList.h"
#include "marking/engine/EngineServices.h"
#include "marking/engine/F_laser.h"
#include "marking/engine/GlyphPhoto.h"
#include "marking/engine/Laser.h"
#include "marking/engine/LaserSource.h"
#include "marking/engine/LedsRGB.h"
#include "marking/engine/Logging.h"
#include "marking/engine/U_uEye.h"
#include "platform/IniStore.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QDialog>
#include <QFile>
#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>

TfrmMain* frmMain = nullptr;

TSwitches ParseSwitches(const QStringList& arguments) {
    TSwitches s;
    for (const QString& a : arguments) {
        const QString u = a.toUpper();
        if (u == "/DEBUG")
            s.DebugMode = true;
        else if (u == "/NOHOMING")
            s.NoHoming = true;
        else if (u == "/NOVIDEO")
            s.NoVideo = true;
    }
    return s;
}

QString EncodeSymbolList(const QString& symbols) {
    QString out;
    for (const QChar c : symbols)
        out += "$" + QString("%1").arg(c.unicode(), 4, 16, QChar('0')).toUpper();
    return out;
}

QString DecodeSymbolList(const QString& text) {
    QString out;
    for (int i = 0; i + 5 <= text.size(); i += 5) {
        if (text[i] != '$')
            continue;
        bool ok = false;
        const uint code = text.mid(i + 1, 4).toUInt(&ok, 16);
        if (ok)
            out += QChar(char16_t(code));
    }
    return out;
}

int FontStyleIndex(const QFont& font) {
    return (font.italic() ? 1 : 0) + (font.bold() ? 2 : 0);
}

void SetFontStyleIndex(QFont& font, int index) {
    font.setItalic(index & 1);
    font.setBold(index & 2);
}

void TMainFormValues::Read(const IniStore& r) {
    const TMainFormValues d;
    Diameter = r.readString("Diamond", "Diameter", d.Diameter);
    Girdle = r.readString("Diamond", "Girdle", d.Girdle);
    RichLabel = r.readString("Layout", "RichLabel", d.RichLabel);
    RichLabelFont = r.readString("Layout", "RichLabelFont", d.RichLabelFont);
    RichLabelStyle = r.readInteger("Layout", "RichLabelStyle", d.RichLabelStyle);
    RichLabelHeight = r.readString("Layout", "RichLabelHeight", d.RichLabelHeight);
    RichLabelOffset = r.readString("Layout", "RichLabelOffset", d.RichLabelOffset);
    RichLabelSpacing = r.readString("Layout", "RichLabelSpacing", d.RichLabelSpacing);
    TextLabel = r.readString("Layout", "TextLabel", d.TextLabel);
    TextLabelFont = r.readString("Layout", "TextLabelFont", d.TextLabelFont);
    TextLabelStyle = r.readInteger("Layout", "TextLabelStyle", d.TextLabelStyle);
    TextLabelHeight = r.readString("Layout", "TextLabelHeight", d.TextLabelHeight);
    TextLabelOffset = r.readString("Layout", "TextLabelOffset", d.TextLabelOffset);
    TextLabelSpacing = r.readString("Layout", "TextLabelSpacing", d.TextLabelSpacing);
    SymbolList = DecodeSymbolList(r.readString("Layout", "SymbolList", QString()));
    SymbolListFont = r.readString("Layout", "SymbolListFont", d.SymbolListFont);
    SymbolListStyle = r.readInteger("Layout", "SymbolListStyle", d.SymbolListStyle);
    SymbolListHeight = r.readString("Layout", "SymbolListHeight", d.SymbolListHeight);
    SymbolListOffset = r.readString("Layout", "SymbolListOffset", d.SymbolListOffset);
    SymbolListSpacing = r.readString("Layout", "SymbolListSpacing", d.SymbolListSpacing);
    LogoName = r.readString("Layout", "LogoName", d.LogoName);
    LogoHeight = r.readString("Layout", "LogoHeight", d.LogoHeight);
    LogoOffset = r.readString("Layout", "LogoOffset", d.LogoOffset);
    PhotoHeight = r.readString("Layout", "PhotoHeight", d.PhotoHeight);
    PhotoOffset = r.readString("Layout", "PhotoOffset", d.PhotoOffset);
    SpaceWidth = r.readString("Layout", "SpaceWidth", d.SpaceWidth);
    PhotoDir = r.readString("PathNames", "PhotoDir", d.PhotoDir);
    PulseTrainCount = r.readInteger("RollDown", "PulseTrainCount", d.PulseTrainCount);
    PulseTrainRate = r.readInteger("RollDown", "PulseTrainRate", d.PulseTrainRate);
    Grid = r.readString("RollDown", "Grid", d.Grid);
    ShowGrid = r.readBool("RollDown", "ShowGrid", d.ShowGrid);
}

bool TMainFormValues::Write(IniStore& w, QString* error) const {
    // A refused value is not left out in silence: the others are still written, and the
    // reasons go back to the caller.
    QStringList refused;
    auto take = [&](bool written) {
        if (!written)
            refused << w.saveError();
    };
    take(w.writeString("Diamond", "Diameter", Diameter));
    take(w.writeString("Diamond", "Girdle", Girdle));
    take(w.writeString("Layout", "RichLabel", QString()));
    take(w.writeString("Layout", "RichLabelFont", RichLabelFont));
    take(w.writeInteger("Layout", "RichLabelStyle", RichLabelStyle));
    take(w.writeString("Layout", "RichLabelHeight", RichLabelHeight));
    take(w.writeString("Layout", "RichLabelOffset", RichLabelOffset));
    take(w.writeString("Layout", "RichLabelSpacing", RichLabelSpacing));
    take(w.writeString("Layout", "TextLabel", TextLabel));
    take(w.writeString("Layout", "TextLabelFont", TextLabelFont));
    take(w.writeInteger("Layout", "TextLabelStyle", TextLabelStyle));
    take(w.writeString("Layout", "TextLabelHeight", TextLabelHeight));
    take(w.writeString("Layout", "TextLabelOffset", TextLabelOffset));
    take(w.writeString("Layout", "TextLabelSpacing", TextLabelSpacing));
    take(w.writeString("Layout", "SymbolList", EncodeSymbolList(SymbolList)));
    take(w.writeString("Layout", "SymbolListFont", SymbolListFont));
    take(w.writeInteger("Layout", "SymbolListStyle", SymbolListStyle));
    take(w.writeString("Layout", "SymbolListHeight", SymbolListHeight));
    take(w.writeString("Layout", "SymbolListOffset", SymbolListOffset));
    take(w.writeString("Layout", "SymbolListSpacing", SymbolListSpacing));
    take(w.writeString("Layout", "LogoName", LogoName));
    take(w.writeString("Layout", "LogoHeight", LogoHeight));
    take(w.writeString("Layout", "LogoOffset", LogoOffset));
    take(w.writeString("Layout", "PhotoHeight", PhotoHeight));
    take(w.writeString("Layout", "PhotoOffset", PhotoOffset));
    take(w.writeString("Layout", "SpaceWidth", SpaceWidth));
    take(w.writeString("PathNames", "PhotoDir", PhotoDir));
    take(w.writeInteger("RollDown", "PulseTrainCount", PulseTrainCount));
    take(w.writeInteger("RollDown", "PulseTrainRate", PulseTrainRate));
    take(w.writeString("RollDown", "Grid", Grid));
    take(w.writeBool("RollDown", "ShowGrid", ShowGrid));
    if (error)
        *error = refused.join("; ");
    return refused.isEmpty();
}

namespace {

QString Fixed3(double v) {
    return QLocale().toString(v, 'f', 3);
}

} // namespace

TfrmMain::TfrmMain(QWidget* parent) : QWidget(parent, Qt::Window) {
    if (!frmMain)
        frmMain = this;
    AskOkCancel = [this](const QString& question) {
        return QMessageBox::question(this, windowTitle(), question, QMessageBox::Ok | QMessageBox::Cancel) ==
               QMessageBox::Ok;
    };
    buildControls();
    connectFormControls();
}

TfrmMain::~TfrmMain() {
    if (m_symbols && frmSymbols == m_symbols)
        frmSymbols = nullptr;
    BlowerTimer.reset();
    delete uEye;
    uEye = nullptr;
    ImageBuffer = QImage();
    CloseAppRegistry();
    if (frmMain == this)
        frmMain = nullptr;
}

void TfrmMain::connectFormControls() {
    connect(TimerVideo, &QTimer::timeout, this, &TfrmMain::TimerVideoTimer);
    connect(TimerLaser, &QTimer::timeout, this, &TfrmMain::TimerLaserTimer);
    connect(FormControlTimer, &QTimer::timeout, this, &TfrmMain::FormControlTimerTimer);
    connect(TimerTemplates, &QTimer::timeout, this, &TfrmMain::TimerTemplatesTimer);
    FormControlTimer->start();

    connect(BitBtnSettings, &QPushButton::clicked, this, &TfrmMain::BitBtnSettingsClick);
    connect(BitBtnExit, &QPushButton::clicked, this, &TfrmMain::BitBtnExitClick);
    connect(ButtonLaser, &QPushButton::clicked, this, &TfrmMain::ButtonLaserClick);
    connect(ButtonClipBoard, &QPushButton::clicked, this, &TfrmMain::ButtonClipBoardClick);
    connect(RadioGroupAGC, &TRadioGroup::Click, this, &TfrmMain::RadioGroupAGCClick);
    connectWorkflowControls();
    // The fields' values of a first start, through their change handlers.
    SetLayoutValues(TMainFormValues());
    // The position panels' colours and hints before the first activation.
    CheckAxisActivation();
}

void TfrmMain::FormCreate() {
    if (!AppRegistry)
        OpenAppRegistry();
    // A settings file that cannot be read is kept as it is: this session runs on defaults and
    // saves nothing into it (the store refuses), and the operator learns why at once.
    if (AppRegistry && !AppRegistry->loadError().isEmpty()) {
        const QString error =
            AppRegistry->loadError() +
            "\nThe settings are not loaded, and nothing is saved to this file in this session.";
        qWarning("%s", qPrintable(error));
        if (ShowError)
            ShowError(error);
    }
    setWindowTitle("Orvendal");
    const QString version = TOVVersion::Sto_GetFmtFileVersion("", "%d.%d.%d.%d");
    LabelVersion->setText("Version " + version);
    // The build number is the commit time: on the logo's narrow panel "Version" goes above the
    // number, and the number's font shrinks until it fits whole.
    LabelVersion->setWordWrap(true);
    QFont small = LabelVersion->font();
    small.setPointSizeF(QFontInfo(small).pointSizeF()); // a font given in pixels has no point size
    const int room = LabelVersion->parentWidget()->maximumWidth() - 8;
    while (small.pointSizeF() > 6 && QFontMetrics(small).horizontalAdvance(version) > room)
        small.setPointSizeF(small.pointSizeF() - 0.5);
    LabelVersion->setFont(small);
    // Logos: in the user's data folder once installed, beside the program in its build folder.
    AppDir = UserDataFolder.isEmpty() ? QCoreApplication::applicationDirPath() + "/" : UserDataFolder;

    SetAIMSState(aimsHoming);
    DisableGlyphPropertiesChangeEvent = false;
    DefaultSymbolList.clear();
    WinControlUnderMouse = nullptr;

    const TSwitches s = ParseSwitches(QCoreApplication::arguments().mid(1));
    DebugMode = s.DebugMode;
    NoHoming = s.NoHoming;
    Settings::NoVideo = s.NoVideo;

    if (!DebugMode) {
        setWindowFlag(Qt::FramelessWindowHint, true);
        PanelDebug->hide();
    }
    placeForm();

    AxisPosition_X = AxisPosition_Y = AxisPosition_Z = AxisPosition_W = AxisPosition_A = 0;
    MarkingReference_X = MarkingReference_Y = MarkingReference_Z = MarkingReference_A = 0;
    VideoOffsetX = VideoOffsetY = 0;
    EditCaptureFocus->move(-100, EditCaptureFocus->y());

    ImageBuffer = QImage(1008, 820, QImage::Format_RGB32);
    ImageBuffer.fill(Qt::gray);
    // A camera that cannot be opened is a service event.
    if (!TuEye::CameraNotAvailable)
        TuEye::CameraNotAvailable = [](const QString& data, const QString& newValue) {
            TLoggingProxy::GetInstance()->InsertCameraNotAvailable(data, newValue);
        };
    // Video/Camera names the camera, from the user's settings or else the installation's defaults
    // (ORVENDAL_CAMERA overrides both): empty for the first GenICam camera found, "simulated" for
    // the simulated one, or a camera's GenICam id or address.
    QString cameraChoice = ReadSharedString("Video", "Camera", QString());
    if (cameraChoice.isEmpty() && QFile::exists(InstallationDefaultsPath()))
        cameraChoice = IniStore(InstallationDefaultsPath(), false).readString("Video", "Camera");
    uEye = new TuEye(CameraDevice::create(cameraChoice));
    uEyePresent = uEye->IsPresent();
    if (uEyePresent) {
        TrackBarBrightness->setValue(qRound(uEye->ReadBrightness()));
        TrackBarContrast->setValue(qRound(uEye->ReadContrast()));
    }
    VideoBufferWidth = ImageBuffer.width();
    VideoBufferHeight = ImageBuffer.height();

    CheckBox_Overlay->setChecked(true);
    HalfVideo = false;
    CheckBox_HalfVideo->setChecked(false);

    InitBlowerTimer();
    RemoveBarCodeFromRegistry();
    TStartOD().StartODApplication(this);

    LogDebug("Start.");
    LogDebug("OV version: " + LabelVersion->text());

    GlyphPropertiesChange();
    // The marking records; a failed connection is reported by the module itself.
    DataBase = std::make_unique<TDataModule1>();
    DataBase->Open();
    LightLED = TLedsRGB::GetInstance();
    m_created = true;
}

void TfrmMain::FormShow() {
    TMainFormValues v;
    if (AppRegistry)
        v.Read(*AppRegistry);
    SetLayoutValues(v);
    // Only a layout the fields took from the store goes back to it at the end: an end before
    // this (SIGTERM while a start-up message is open) would store the first start's defaults.
    m_layoutShown = true;
    LoadFonts();
    ShowTemplateControls();
    FillTextStyleBox();
    // Sites that record each engraving by report number enter it beside the workflow buttons.
    const bool byReport = TDataModule1::IsKTZ();
    LabelReportNumber->setVisible(byReport);
    reportNumber->setVisible(byReport);
    Templates = TTemplateList::GetInstance();
    if (Templates->Count() > 0)
        Templates->SetTemplate(0, Tree2XML());
    ImportLinkedTemplates();
    FillTemplatesCombo();

    if (Laser)
        ApplyMotionSettings(*Laser);
    if (LaserSource) {
        LaserSource->ApplyLaserSettings();
        ShowLaserGroups();
    }

    // Until the first activation homes the machine, the form tells what it waits for.
    LabelWaitingForActivation->setVisible(Laser && !Laser->Initialized && !isActiveWindow());

    TimerVideo->setInterval(50);
    TimerVideo->start();
    TimerLaser->start();

    if (LightLED) {
        // The light's creation (with this form's) has just tried the port: a light that opened
        // is set up anew; one that failed has told the operator once and is not tried again.
        if (LightLED->IsConnected())
            LightLED->InitLedsLight();
        LightLED->LoadLedsTemplate("holderfree");
    }
    if (frmSettings)
        frmSettings->AutoBackup();
}

void ShowMainLaserGroups() {
    if (frmMain)
        frmMain->ShowLaserGroups();
}

bool MainWindowHidden() {
    return frmMain && !frmMain->isVisible();
}

void TfrmMain::ShowLaserGroups() {
    if (!LaserSource)
        return;
    GroupBoxPulseTrain->setVisible(LaserSource->State.GroupPulseTrain);
    GroupBoxTimedPulse->setVisible(LaserSource->State.GroupTimedPulse);
}

void TfrmMain::FormActivate() {
    if (m_activating)
        return;
    m_activating = true;
    CheckAxisActivation();
    LabelWaitingForActivation->hide();
    // Homing is a road of its own: no key or button starts another inside its waits.
    if (Laser && !Laser->Initialized)
        RunRoad([this] {
            BitBtnSettings->hide();
            SetAIMSState(aimsHoming);
            Laser->Initialize();
            SetAIMSState(aimsAligning);
            BitBtnSettings->show();
        });
    BringToFront();
    m_activating = false;
}

void TfrmMain::BringToFront() {
    raise();
    // The form's own windows that are open stay above it, and an open dialog keeps the keyboard.
    QWidget* modal = QApplication::activeModalWidget();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != this && w->isVisible() && w->parentWidget() && w->parentWidget()->window() == this)
            w->raise();
    if (modal && modal != this) {
        modal->raise();
        modal->activateWindow();
    } else {
        activateWindow();
    }
}

bool TfrmMain::FormCloseQuery() {
    if (m_askOnClose && !DebugMode && Laser && Laser->Initialized && !AskOkCancel("Exit Orvendal?"))
        return false;
    if (Laser)
        Laser->ShutDown();
    // The pulses fired since the last reading are counted before the program goes.
    TakeLastPulseCount();
    if (AppRegistry && m_layoutShown)
        SaveLayout();
    TimerVideo->stop();
    TimerLaser->stop();
    return true;
}

bool TfrmMain::SaveLayout() {
    // All values in one atomic save: a failure leaves the whole old file. A value the file cannot
    // hold is refused alone: the others are saved, and the refusal is told.
    bool saved;
    QString refused;
    {
        const IniStore::Batch batch(*AppRegistry);
        const bool written = LayoutValues().Write(*AppRegistry, &refused);
        saved = AppRegistry->save();
        if (saved && written)
            return true;
    }
    const QString error = saved ? "A layout value could not be saved: " + refused
                                : "The layout could not be saved: " + AppRegistry->saveError();
    qWarning("%s", qPrintable(error));
    // An end by a signal must not wait for a message box.
    if (m_askOnClose && ShowError)
        ShowError(error);
    return false;
}

void TfrmMain::CloseWithoutAsking() {
    m_askOnClose = false;
    // Nobody may be there to answer (a signal, the session's end): the boxes go first, so that
    // the road waiting on one (the box at the end of a pass) ends and the form closes.
    CloseOpenBoxes();
    if (!close())
        m_askOnClose = true;
}

void TfrmMain::CloseOpenBoxes() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QDialog*>(w);
            box && box->isVisible() && (box->isModal() || box->windowModality() != Qt::NonModal)) {
            LogDebug("Closing the open box \"" + box->windowTitle() + "\" on the way out.");
            box->done(QDialog::Rejected);
        }
}

void TfrmMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous() && m_created)
        FormShow();
}

void TfrmMain::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Keys released while another window has the keyboard never come here: forget them all.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow())
        HeldKeys.clear();
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        FormActivate();
}

void TfrmMain::StopRoadToClose() {
    m_closeAfterRoad = true;
    LogDebug("Closing while a road runs: the road is stopped first.");
    if (AIMState == aimsMarking) {
        // As Esc: the stream stops, the gate closes, the enable goes off; nothing is recorded.
        BitBtnAbortClick();
    } else if (Laser) {
        // Homing, a move or a test shot: the machine is shut down now (motion aborted, gate
        // closed, enable off) and, as with Exit during homing, nothing more is sent to it: the
        // road's waits end and its further steps move nothing.
        Laser->ShutDown();
        Laser->HardwareFound = false;
    }
}

void TfrmMain::CloseAfterRoad() {
    if (!m_closeAfterRoad || RoadRunning())
        return;
    // The operator (or the session) asked already: no question now.
    m_askOnClose = false;
    close();
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    // A close during a road (Alt+F4, the window manager's close, a signal, a logout): no question
    // inside the road; the road is stopped, and the form closes once it has ended.
    if (RoadRunning()) {
        event->ignore();
        if (!m_closeAfterRoad)
            StopRoadToClose();
        return;
    }
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    event->accept();
    // The program ends with its main form, also while the laser console is open.
    if (frmMain == this)
        QCoreApplication::quit();
}

TMainFormValues TfrmMain::LayoutValues() const {
    TMainFormValues v;
    v.Diameter = EditDiam->text();
    v.Girdle = EditGirdle->text();
    v.RichLabelFont = DefaultRichEditFont;
    v.RichLabelStyle = DefaultRichEditStyle;
    v.TextLabel = EditGlyphTextLabel->text();
    v.TextLabelFont = EditGlyphTextLabel->font().family();
    v.TextLabelStyle = FontStyleIndex(EditGlyphTextLabel->font());
    v.SymbolList = DefaultSymbolList;
    v.SymbolListFont = SymbolImageFont.family();
    v.SymbolListStyle = FontStyleIndex(SymbolImageFont);
    v.LogoName = DefaultLogoName;
    // The panels' number fields, as their kinds' rows name them.
    for (const TGlyphKindRow& kind : GlyphKinds())
        for (const TPanelField& f : {kind.Height, kind.Offset, kind.Spacing})
            if (f.Field && f.Remembered)
                v.*f.Remembered = (this->*f.Field)->text();
    v.PhotoDir = PhotoDir;
    v.PulseTrainCount = SpinEdit_PulseTrainCount->value();
    bool ok = false;
    const double rate = QLocale().toDouble(Edit_PulseTrainRate->text().trimmed(), &ok);
    v.PulseTrainRate = ok ? qRound(rate) : TMainFormValues().PulseTrainRate;
    v.Grid = EditGrid->text();
    v.ShowGrid = CheckBox_Grid->isChecked();
    return v;
}

void TfrmMain::SetLayoutValues(const TMainFormValues& v) {
    EditDiam->setText(v.Diameter);
    EditGirdle->setText(v.Girdle);
    DefaultRichEditFont = v.RichLabelFont;
    DefaultRichEditStyle = v.RichLabelStyle;
    RichEditGlyphLabel->setCurrentFont(LabelTypingFont(v.RichLabelFont, v.RichLabelStyle));
    RichEditGlyphLabel->setPlainText(v.RichLabel);
    QFont text(v.TextLabelFont);
    SetFontStyleIndex(text, v.TextLabelStyle);
    EditGlyphTextLabel->setFont(text);
    EditGlyphTextLabel->setText(v.TextLabel);
    DefaultSymbolList = v.SymbolList;
    SymbolImageFont = QFont(v.SymbolListFont);
    SetFontStyleIndex(SymbolImageFont, v.SymbolListStyle);
    DefaultLogoName = v.LogoName;
    for (const TGlyphKindRow& kind : GlyphKinds())
        for (const TPanelField& f : {kind.Height, kind.Offset, kind.Spacing})
            if (f.Field && f.Remembered)
                (this->*f.Field)->setText(v.*f.Remembered);
    PhotoDir = v.PhotoDir;
    SpinEdit_PulseTrainCount->setValue(v.PulseTrainCount);
    Edit_PulseTrainRate->setText(QString::number(v.PulseTrainRate));
    EditGrid->setText(v.Grid);
    CheckBox_Grid->setChecked(v.ShowGrid);
}

void TfrmMain::ShowTemplateControls() {
    ComboBoxTemplates->setEnabled(true);
    ComboBoxTemplates->setVisible(true);
    BitBtn1->setEnabled(true);
    BitBtn1->setVisible(true);
    BitBtn2->setEnabled(true);
    BitBtn2->setVisible(true);
    BitBtn4->setVisible(true);
    BitBtn4->setEnabled(false);
    GroupBoxTemplates->setEnabled(true);
    GroupBoxTemplates->setVisible(true);
    // The task tree fills its panel below the templates box (the panel's layout keeps it so).
    // The settings dialog's templates group and its option.
    if (frmSettings)
        for (QGroupBox* g : frmSettings->findChildren<QGroupBox*>())
            if (g->title() == "Templates") {
                g->setEnabled(true);
                for (QCheckBox* c : g->findChildren<QCheckBox*>())
                    c->setEnabled(true);
            }
}

void TfrmMain::TimerVideoTimer() {
    TimerVideo->stop();
    // A camera that did not answer at start is used as soon as it does.
    if (uEye && !uEyePresent && uEye->LookAgain()) {
        uEyePresent = true;
        TrackBarBrightness->setValue(qRound(uEye->ReadBrightness()));
        TrackBarContrast->setValue(qRound(uEye->ReadContrast()));
    }
    bool drawn = true;
    const bool camera = uEye && uEyePresent;
    if (camera)
        drawn = uEye->Draw(ImageBuffer, HalfVideo);
    else
        ImageBuffer.fill(QColor(56, 56, 56));
    if (drawn && !OverlayHidden)
        PaintOnOverlay();
    // Whenever no frame comes (no camera at start, a camera lost while running, or none of its
    // frames yet) the grey picture says so.
    VideoNotice = camera && uEye->HasPicture() ? QString() : QString(kNoCameraPicture);
    if (drawn && PaintBox) {
        VideoOffsetX = (ImageBuffer.width() - PaintBox->width()) / 2;
        VideoOffsetY = (ImageBuffer.height() - PaintBox->height()) / 2;
        PaintNotice(ImageBuffer, QRect(VideoOffsetX, VideoOffsetY, PaintBox->width(), PaintBox->height()),
                    VideoNotice);
        PaintBox->setPixmap(QPixmap::fromImage(
            ImageBuffer.copy(VideoOffsetX, VideoOffsetY, PaintBox->width(), PaintBox->height())));
    }
    TimerVideo->setInterval(std::max(1, Settings::VideoRefresh));
    TimerVideo->start();
}

void TfrmMain::TimerLaserTimer() {
    TimerLaser->stop();

    WinControlUnderMouse = WidgetUnderMouse ? WidgetUnderMouse() : QApplication::widgetAt(QCursor::pos());
    if (WinControlUnderMouse) {
        LabelWhereMouse->setText(WinControlUnderMouse->objectName());
        // The wheel over these controls is the form's (girdle, slant, jog).
        QWidget* w = WinControlUnderMouse;
        for (QWidget* target : {SpinButtonGirdle, SpinButtonSlant, static_cast<QWidget*>(PanelJogX),
                                static_cast<QWidget*>(PanelJogY), static_cast<QWidget*>(PanelJogZ),
                                static_cast<QWidget*>(PanelJogA)})
            if (target && (w == target || target->isAncestorOf(w)))
                EditCaptureFocus->setFocus();
    }
    for (QFrame* jog : {PanelJogX, PanelJogY, PanelJogZ, PanelJogA}) {
        const bool under =
            WinControlUnderMouse && (WinControlUnderMouse == jog || jog->isAncestorOf(WinControlUnderMouse));
        const QFrame::Shadow shadow = jog->isEnabled() && under ? QFrame::Plain : QFrame::Sunken;
        if (jog->frameShadow() != shadow)
            jog->setFrameShadow(shadow);
    }

    // A controller that stopped answering costs a timeout per query: it is asked every 2 s only.
    const bool silent = Laser && Laser->ControllerSilent();
    if (Laser && Laser->HardwareFound &&
        (!silent || !m_silentProbe.isValid() || m_silentProbe.hasExpired(2000))) {
        m_silentProbe.start();
        Laser->GetPosition(AxisPosition_X, AxisPosition_Y, AxisPosition_Z, AxisPosition_W);
        AxisPosition_A = 0;
        Label_ActualPosition_X->setText(Fixed3(AxisPosition_X));
        Label_ActualPosition_Y->setText(Fixed3(AxisPosition_Y));
        Label_ActualPosition_Z->setText(Fixed3(AxisPosition_Z));
        Label_ActualPosition_A->setText(Fixed3(AxisPosition_A));
        Label_ActualPosition_W->setText(QString::number(qRound64(AxisPosition_W)));
        // Every tick passes the pulse count on, so the counters follow the pulses as they are fired.
        if (frmSettings)
            frmSettings->UpdatePulseCount(int(std::lround(AxisPosition_W)));
        if (AIMState == aimsHoming || AIMState == aimsAligning) {
            MarkingReference_X = AxisPosition_X;
            MarkingReference_Y = AxisPosition_Y;
            MarkingReference_Z = AxisPosition_Z;
            MarkingReference_A = AxisPosition_A;
        }
        if (!Laser->ControllerSilent())
            Laser->GetEncoder(AxisEncoder_X, AxisEncoder_Y, AxisEncoder_Z, AxisEncoder_W);
        Label_X_Encoder->setText(Fixed3(AxisEncoder_X));
    }
    ShowControllerState();
    BitBtnFocus->setEnabled(TTeachFocus::SetFocusEnabled(AIMState == aimsInspecting, Settings::UseZaxis,
                                                         AxisPosition_X, MarkingReference_X, GirdleHeight));
    Label_Z_Focus->setText(Fixed3(GetFocusHeight(AxisPosition_X)));

    TimerLaser->start();
}

void TfrmMain::FormControlTimerTimer() {
    const bool enabled = !Settings::DeleteLabelAfterF10;
    if (CheckBox_AutoInc->isEnabled() != enabled)
        CheckBox_AutoInc->setEnabled(enabled);
}

void TfrmMain::InitBlowerTimer() {
    BlowerTimer = std::make_unique<QTimer>();
    BlowerTimer->setInterval(100);
    QObject::connect(BlowerTimer.get(), &QTimer::timeout, this, &TfrmMain::BlowerEnableDisableMarking);
    BlowerTimer->start();
}

void TfrmMain::BlowerEnableDisableMarking() {
    SpeedButtonMark->setVisible(ReadSharedInteger("LaserSource", "EX5BlowerStatus", 0) != 3);
}

void TfrmMain::GrabBarCodeFromRegistry() {
    if (CheckBox_AutoInc->isChecked())
        return;
    RichEditGlyphLabel->setVisible(true);
    const QString code = ReadSharedString("BarCode", "ScannedCode", QString());
    if (!code.isEmpty()) {
        RichEditGlyphLabel->setPlainText(code);
        RemoveBarCodeFromRegistry();
    }
}

void TfrmMain::RemoveBarCodeFromRegistry() {
    if (AppRegistry)
        AppRegistry->writeString("BarCode", "ScannedCode", QString());
}

void TfrmMain::BitBtnSettingsClick() {
    BitBtnSettings->setEnabled(false);
    if (ShowSettingsDialog)
        ShowSettingsDialog();
    // The dialog may have switched the Z or A axis on or off.
    CheckAxisActivation();
    BitBtnSettings->setEnabled(true);
}

void TfrmMain::ButtonLaserClick() {
    if (frmLaser)
        frmLaser->show();
}

void TfrmMain::ButtonClipBoardClick() {
    if (frmClipboard)
        frmClipboard->show();
}
