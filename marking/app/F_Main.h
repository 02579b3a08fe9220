// The main form of Orvendal: its creation, first show, activation, close and destruction, the values
// it keeps in the store between runs, its timers and the couplings with other programs through the
// store (bar code, blower).
#pragma once

#include "Keys.h"
#include "TeachFocus.h"
#include "VideoOverlay.h"
#include "Workflow.h"
#include "marking/engine/Laser.h"

#include <QElapsedTimer>
#include <QFont>
#include <QGroupBox>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

class IniStore;
class QCheckBox;
class QComboBox;
class QFrame;
class QButtonGroup;
class QBoxLayout;
class QResizeEvent;
class QMenu;
class QAction;
class TfrmSymbols;
class QLabel;
class QKeyEvent;
class QLineEdit;
class QPushButton;
class QSlider;
class QSpinBox;
class QTextEdit;
class QTimer;
class QTreeWidget;
class TLedsRGB;
class TuEye;
class QRadioButton;
class QTreeWidgetItem;
class QGridLayout;
class QScrollArea;
class TTrackBar;
class TGlyphLogo;
class TfrmPreviewBitmap;
class TfrmVovorUVU;
class TGlyphPhoto;
class TGlyphChar;
class TGlyph;
class TGlyphRichString;
class TTemplateList;
class TDataModule1;
class TFTemplatesManager;

// The command-line switches, compared case-blind as whole arguments.
struct TSwitches {
    bool DebugMode = false;
    bool NoHoming = false;
    bool NoVideo = false;
};
TSwitches ParseSwitches(const QStringList& arguments);

// The symbol list as stored: "$" and four hexadecimal digits per character.
QString EncodeSymbolList(const QString& symbols);
// Groups that are not "$" and four hexadecimal digits are skipped.
QString DecodeSymbolList(const QString& text);

// The main form's values in the store (sections Diamond, Layout, PathNames and RollDown), as texts
// for the fields that validate them, with the defaults of a first start.
struct TMainFormValues {
    QString Diameter = "5.0";
    QString Girdle = "0.15";
    QString RichLabel;
    QString RichLabelFont = "Arial";
    int RichLabelStyle = 0;
    QString RichLabelHeight = "80.0", RichLabelOffset = "0.0", RichLabelSpacing = "0.0";
    QString TextLabel;
    QString TextLabelFont = "Arial";
    int TextLabelStyle = 0;
    QString TextLabelHeight = "80.0", TextLabelOffset = "0.0", TextLabelSpacing = "0.0";
    QString SymbolList; // decoded
    QString SymbolListFont = "Arial";
    int SymbolListStyle = 0;
    QString SymbolListHeight = "80.0", SymbolListOffset = "0.0", SymbolListSpacing = "0.0";
    QString LogoName;
    QString LogoHeight = "80.0", LogoOffset = "0.0";
    QString PhotoHeight = "80.0", PhotoOffset = "0.0";
    QString SpaceWidth = "50.0";
    QString PhotoDir;
    int PulseTrainCount = 10;
    int PulseTrainRate = 100;
    QString Grid = "0.500";
    bool ShowGrid = true;

    void Read(const IniStore& store);
    // RichLabel is always written empty. Every value is written; false when the store refused one
    // (a text the file cannot hold), with the store's reasons in *error.
    bool Write(IniStore& store, QString* error = nullptr) const;
};

// Style index of a font: 0 regular, 1 italic, 2 bold, 3 bold italic.
int FontStyleIndex(const QFont& font);
// The face and style index of a rich edit's selection (of the insertion point without one): the
// face empty and the index -1 where the selection mixes them.
void RichEditSelectionFormat(const QTextEdit* edit, QString& face, int& styleIndex);
void SetFontStyleIndex(QFont& font, int index);

// A group of radio buttons with an item index (-1: none chosen).
class TRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent);
    int ItemIndex() const;
    // Without a click.
    void SetItemIndex(int index);
    QButtonGroup* Buttons;

signals:
    void Click();
};

// What the operator is told once a controller that went while the machine worked has answered the
// stop it was owed.
inline constexpr const char* kStoppedAfterLoss =
    "The motion controller answers again: before anything else it was stopped (motion aborted, gate "
    "closed, laser enable off).";

class TfrmMain : public QWidget {
    Q_OBJECT
public:
    // Builds the controls and their bindings only; FormCreate does the form's part of the start-up.
    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;

    // The form's start-up, once after its construction: opens the registry store, reads the
    // command-line switches, makes the camera wrapper, starts the queue application and opens the
    // marking-records database.
    void FormCreate();
    // Handlers of the form's life cycle (also called directly by tests).
    void FormShow();
    void FormActivate();
    // "Emit Pulse Train" and "Timed Pulse" as the laser source shows them.
    void ShowLaserGroups();
    // Raises the form, then its own open windows above it; the keyboard goes to an open dialog,
    // else to the form.
    void BringToFront();
    // True when the form may close; then the machine is shut down and the values are written.
    bool FormCloseQuery();
    // Writes the layout fields back to the store in one save; a failure is told (logged at a signal's end).
    bool SaveLayout();
    // Ends the program as closing the main form does, without asking (SIGTERM, SIGINT).
    void CloseWithoutAsking();

    // Timers' handlers.
    void TimerVideoTimer();
    void TimerLaserTimer();
    void FormControlTimerTimer();
    void TimerTemplatesTimer();
    void InitBlowerTimer();
    void BlowerEnableDisableMarking();

    void GrabBarCodeFromRegistry();
    void RemoveBarCodeFromRegistry();
    void BitBtnSettingsClick();
    void ButtonLaserClick();
    void ButtonClipBoardClick();
    void ShowTemplateControls();
    void SetAIMSState(TAIMState state);

    // Engraving workflow.
    void SpeedButtonAIMClick(QPushButton* Sender);
    bool IsThereAnythingToMark();
    double TotalLabelWidth();
    void MarkOutLines();
    void BitBtnResetClick();
    void BitBtnGoToStartClick();
    void ReAlign();
    void BitBtnAbortClick();
    void DelMarking();
    void BitBtnIncLabelClick();
    void CheckBox_AutoIncClick();
    void BitBtnExitClick();
    void ButtonDebugExitClick();
    void ButtonHomeClick();
    void ButtonStopClick();
    // Teach and focus.
    void BitBtnFocusClick();
    void SetFocusCurvature();
    double GetFocusHeight(double X) const;
    void BitBtnGotoLabelLeftCenterOrRightClick(TFocusTarget Target);
    void ButtonEcamStopClick();
    // Task tree and panels.
    void BitBtnAddRichEditClick();
    void BitBtnAddSpaceClick();
    void BitBtnAddLogoClick();
    void BitBtnAddPhotoClick();
    void BitBtnDelTaskClick();
    void BitBtnTaskUpClick();
    void BitBtnTaskDownClick();
    void TreeViewGlyphsChange(QTreeWidgetItem* Node);
    // The property panels, one per kind of object, each named by its kind's row (GlyphKinds.h):
    // built into the panels' column (F_MainPanels.cpp), filled from an object of the kind and
    // applied to it when one of the panel's controls (Sender) changes (F_MainTaskTree.cpp).
    void buildLabelPanel(QWidget* host);
    void fillLabelPanel(TGlyph* g);
    void applyLabelPanel(TGlyph* g, QObject* Sender);
    void buildTextPanel(QWidget* host);
    void fillTextPanel(TGlyph* g);
    void applyTextPanel(TGlyph* g, QObject* Sender);
    void buildSymbolsPanel(QWidget* host);
    void fillSymbolsPanel(TGlyph* g);
    void applySymbolsPanel(TGlyph* g, QObject* Sender);
    void buildCharacterPanel(QWidget* host);
    void fillCharacterPanel(TGlyph* g);
    void applyCharacterPanel(TGlyph* g, QObject* Sender);
    void buildSpacePanel(QWidget* host);
    void fillSpacePanel(TGlyph* g);
    void applySpacePanel(TGlyph* g, QObject* Sender);
    void buildLogoPanel(QWidget* host);
    void fillLogoPanel(TGlyph* g);
    void applyLogoPanel(TGlyph* g, QObject* Sender);
    void buildPhotoPanel(QWidget* host);
    void fillPhotoPanel(TGlyph* g);
    void applyPhotoPanel(TGlyph* g, QObject* Sender);
    // Sender: the control that changed (null when none in particular).
    // The label editor's text rule (first line only, digits only for a custom font).
    void FormatRichLabelText();
    void GlyphPropertiesChange(QObject* Sender = nullptr);
    // Label and text fonts.
    void LoadFonts();
    // The font boxes' index of a face, adding it to both boxes when it is not listed but resolves
    // (a face asked for by name, as "Arial", is shown under that name); -1 when it does not.
    int FontBoxIndex(QComboBox* Box, const QString& Face);
    // The text style box's items, in style index order.
    void FillTextStyleBox();
    void RichEditGlyphLabelSelectionChange();
    void SetNewLabelFace(const QString& Face);
    // The font a label is typed in: the face and style given, at the size the label editor shows a
    // label filled in again, so that text keeps its size when a label is incremented or selected.
    QFont LabelTypingFont(const QString& Face, int Style) const;
    void GlyphRichFontChange();
    void GlyphRichStyleChange();
    void BitBtnAddTextClick();
    void BitBtnAddSymbolClick();
    // Saves the selected character's outline.
    void ButtonSaveAsLogoClick();
    // Where "Save As Logo" writes; empty cancels. Replaced by tests.
    std::function<QString()> AskOutlineFile;
    void BitBtnEditSymbolListClick();
    void DrawSymbolList();
    // Keymap editing of the label in the symbol picker.
    void BitBtnRichCharMapClick();
    void PopupMenuEditPopup();
    void RadioGroupAGCClick();
    void SpeedButtonRollDownClick();
    // The symbol picker: the program's own when it exists, else made on first use.
    TfrmSymbols* Symbols();
    // Logos and photos.
    void LoadLogoList();
    void DrawLogoOnImageLogo(TGlyphLogo* Logo);
    void BitBtnLogosClick();
    void BitBtnLoadPhotoClick();
    void BitBtnPreviewBitMapClick();
    void TrackBarGammaChange();
    // The picture to load into a photo; empty cancels. Replaced by tests.
    std::function<QString()> AskPictureFile;
    // The photo preview and the logo editor, made on first use and shown modally.
    TfrmPreviewBitmap* PreviewBitmap();
    TfrmVovorUVU* LogoEditor();
    void EditFloatChange(QLineEdit* Sender);
    // Heights, widths and offsets in millimetres from the percent fields and the girdle height.
    void UpdateMillimetreDisplays();
    void SelectFirstRichLabel();
    void SelectTemplateLabel();
    // Templates.
    QString Tree2XML();
    void XML2Tree(const QString& DocumentLink);
    void FillTemplatesCombo();
    // "Close" follows the templates box's entry (enabled above "Default", never while marking).
    void UpdateCloseTemplateButton();
    void ComboBoxTemplatesChange();
    void BitBtn1Click();
    void BitBtn2Click();
    void BitBtn4Click();
    QString AskTemplateName();
    void ImportTemplates(const QStringList& List);
    void ImportLinkedTemplates();
    // Keys, jog and wheel.
    // True when the pressed key belongs to the program, not to the control with the focus: it
    // jogged an axis, or it is one of the modifier combinations (a template's bind or load, the
    // girdle, the slant, the light), which types nothing into a field even where it does nothing
    // (while a road runs).
    bool FormKeyDown(int Key, Qt::KeyboardModifiers Modifiers, bool Keypad);
    void FormKeyPress(int Key);
    bool FormMouseWheel(int Direction, Qt::KeyboardModifiers Modifiers);
    // A road of the workflow is under way: a pass, or a move of Align, Reset, Go to start,
    // ReAlign or a standby button. Its waits process the events, so keys and clicks come in the
    // middle of it; none of them starts another road then.
    bool RoadRunning() const { return AIMState == aimsMarking || m_roads > 0; }
    // Runs a road that a key or a button starts; false, doing nothing, while another runs, once the
    // form is to close, or when the controller is not ready for it (ControllerReady; a road that
    // needs no controller, such as the debug Exit, is run without that check).
    bool RunRoad(const std::function<void()>& Road, bool NeedsController = true);
    // The buttons whose click starts a road (each runs inside RunRoad).
    QList<QPushButton*> RoadButtons;
    // The form was closed while a road ran: the road was stopped, and the form closes without a
    // question once it has ended.
    bool CloseAfterRoadPending() const { return m_closeAfterRoad; }
    // Before a road: a controller that closed the connection or stopped answering is connected
    // again, and the machine set up and homed as at the first activation. False when the road
    // must not run (the operator is told why: no controller, or the machine was homed anew and
    // the stone must be aligned again).
    bool ControllerReady();
    // The status and position panels show a controller that closed the connection or stopped
    // answering as lost.
    void ShowControllerState();
    // The Align / Inspect / Engrave group shows the button of the state the form is in.
    void PressStateButton();
    // Every box the program has open is closed unanswered (a question as cancelled).
    static void CloseOpenBoxes();
    // The controller-lost line over the top left of the picture, its text wrapped to fit.
    void PlaceControllerLostLine();
    void BitBtnGotoClick(int N);
    void CheckAxisActivation();
    // Video.
    void PaintOnOverlay();
    void SetVideoHalfSize(bool Half);
    void UpdateCircleLabels();
    void ButtonSetCenterClick();
    void BitBtn_CircleGotoClick();
    void BitBtn_CircleClearClick();
    // Spin buttons: girdle by two video pixels, slant by 0.075 degrees, grid by a video-scale step.
    void SpinButtonSizeUpClick(QWidget* Sender);
    void SpinButtonSizeDownClick(QWidget* Sender);
    void SpinButtonSlantUpClick();
    void SpinButtonSlantDownClick();
    void ButtonSinglePulseClick();
    void ButtonShootPulseTrainClick();
    void BitBtnPhotoClick();
    void PaintBoxMouseMove(int X, int Y, Qt::MouseButtons Buttons, Qt::KeyboardModifiers Modifiers);
    // The control under the mouse cursor, as the axes timer sees it; replaced by tests.
    std::function<QWidget*()> WidgetUnderMouse;
    // Where a snapshot goes (the dialog opens in PhotoDir); empty cancels. Replaced by tests.
    std::function<QString()> AskSnapshotFile;

    // Questions and boxes; replaced by tests.
    std::function<void(const QString&)> ShowError;
    std::function<TEngraveChoice(const QString& continueRefused)> AskContinueRestart;
    // "Replace Template ..." with Yes, "Save As..." (No) and Cancel: 1, 0, -1.
    std::function<int(const QString&)> AskReplaceTemplate;
    // Prompt with a suggestion; false on Cancel.
    std::function<bool(const QString& caption, const QString& prompt, QString& value)> AskText;

    std::unique_ptr<TWorkflow> Workflow;
    TTeachFocus& Focus() { return Workflow->Focus; }
    TCenteringTool Centering;
    TTemplateList* Templates = nullptr;
    // The marking records; made at the first engraving.
    std::unique_ptr<TDataModule1> DataBase;
    TFTemplatesManager* TemplatesManager = nullptr;
    TGlyph* GlyphAutoInc = nullptr;
    double Slant = 0;
    double Diameter = 5;
    bool OverlayHidden = false;
    bool& HalfVideo = HalfSizeVideo; // the one half-size state of the video geometry
    bool GridShown = true;
    double GridSpacing = 0.5;
    // Held keys, as the keyboard state of the key handler: keys pressed in this window and not
    // released since, forgotten when the window loses the keyboard.
    QSet<int> HeldKeys;
    // The last value each numeric field accepted; a refused text leaves it as it was.
    QHash<const QLineEdit*, double> FieldValues;
    // A field's last accepted value as a fraction (percent / 100), or Default.
    double FieldFraction(const QLineEdit* Field, double Default) const;
    // Fields where values below 0.001 are valid (the slant angle and the panels' fields whose row
    // allows them: offsets, spacings, the space width).
    bool FieldAllowsSmall(const QLineEdit* Field) const;

    // The layout values as the fields show them now, and back.
    TMainFormValues LayoutValues() const;
    void SetLayoutValues(const TMainFormValues& v);

    // Confirmation of the close ("Exit Orvendal?"); replaced by tests.
    std::function<bool(const QString&)> AskOkCancel;
    // The settings dialog, shown modally by "Settings"; none until that dialog exists.
    std::function<void()> ShowSettingsDialog;

    // Fields.
    TAIMState AIMState = aimsHoming;
    bool DisableGlyphPropertiesChangeEvent = false;
    QString DefaultSymbolList;
    QString DefaultRichEditFont = "Arial";
    int DefaultRichEditStyle = 0;
    QString DefaultLogoName;
    QStringList CurrentCustomFonts;
    QFont SymbolImageFont;
    QString PhotoDir;
    QImage ImageBuffer;
    // What the engine told while a pass ran: shown once the pass is over (a box inside the pass
    // would hold it up in the box's own loop, and take the Esc that stops the laser).
    QStringList PassMessages;
    // What the picture says besides the overlay (no camera answers); empty while a camera shows it.
    QString VideoNotice;
    TuEye* uEye = nullptr;
    bool uEyePresent = false;
    int VideoOffsetX = 0, VideoOffsetY = 0;
    QWidget* WinControlUnderMouse = nullptr;
    TLedsRGB* LightLED = nullptr;
    double AxisPosition_X = 0, AxisPosition_Y = 0, AxisPosition_Z = 0, AxisPosition_W = 0, AxisPosition_A = 0;
    double AxisEncoder_X = 0, AxisEncoder_Y = 0, AxisEncoder_Z = 0, AxisEncoder_W = 0;
    double MarkingReference_X = 0, MarkingReference_Y = 0, MarkingReference_Z = 0, MarkingReference_A = 0;

    // The client size the form is laid out for.
    static const QSize DesignClientSize;
    // The form's controls sit on PanelForm inside ScrollBoxForm.
    QScrollArea* ScrollBoxForm;
    QWidget* PanelForm;
    // Below the scrolled form while the window is smaller than the form: the "Actions" group and
    // "Exit" move here, so that Engrave, Abort and Exit stay in view.
    QWidget* PanelPinnedActions;
    QGroupBox* GroupBoxObjects;   // "Objects to Engrave"
    QGroupBox* GroupBoxPosition;  // "Position"
    QGroupBox* GroupBoxGotoEnds;  // "Goto engraving ends or center"
    QGroupBox* GroupBoxCentering; // "Centering tool"
    QGroupBox* GroupBoxActions;   // "Actions"
    QGroupBox* GroupBoxTools;     // "Tools"
    QWidget* PanelProperties;     // the property panels, one shown at a time
    QLabel* ImageAppLogo;
    QRadioButton* RadioButtonFancy;
    QRadioButton* RadioButtonRound;
    QGroupBox* GroupBoxGirdle;
    QGroupBox* GroupBoxSlant;

    // Controls this form's life cycle and timers use.
    QLabel* LabelVersion;
    QGroupBox* GroupBoxDiamond;
    QLineEdit* EditDiam;
    QLineEdit* EditGirdle;
    QTreeWidget* TreeViewGlyphs;
    QTextEdit* RichEditGlyphLabel;
    QLineEdit* EditGlyphLabelHeight;
    QLineEdit* EditGlyphLabelOffset;
    QLineEdit* EditGlyphLabelSpacing;
    QLineEdit* EditGlyphTextLabel;
    QLineEdit* EditGlyphTextHeight;
    QLineEdit* EditGlyphTextOffset;
    QLineEdit* EditGlyphTextSpacing;
    QLineEdit* EditGlyphSymbolsHeight;
    QLineEdit* EditGlyphSymbolsOffset;
    QLineEdit* EditGlyphSymbolsSpacing;
    QLineEdit* EditGlyphLogoHeight;
    QLineEdit* EditGlyphLogoOffset;
    QLineEdit* EditGlyphPhotoHeight;
    QLineEdit* EditGlyphPhotoOffset;
    QLineEdit* EditGlyphSpaceWidth;
    QGroupBox* GroupBoxPulseTrain; // "Emit Pulse Train"
    QGroupBox* GroupBoxTimedPulse; // "Timed Pulse"
    QSpinBox* SpinEdit_PulseTrainCount;
    QLineEdit* Edit_PulseTrainRate;
    QLineEdit* EditGrid;
    QCheckBox* CheckBox_Grid;
    QCheckBox* CheckBox_Overlay;
    QCheckBox* CheckBox_HalfVideo;
    QSlider* TrackBarBrightness;
    QSlider* TrackBarContrast;
    QCheckBox* CheckBox_AutoInc;
    QLineEdit* EditCaptureFocus;
    QFrame* PanelJogX;
    QFrame* PanelJogY;
    QFrame* PanelJogZ;
    QFrame* PanelJogA;
    QLabel* Label_ActualPosition_X;
    QLabel* Label_ActualPosition_Y;
    QLabel* Label_ActualPosition_Z;
    QLabel* Label_ActualPosition_A;
    QLabel* Label_ActualPosition_W;
    QLabel* Label_X_Encoder;
    QLabel* Label_Z_Focus;
    QLabel* LabelWhereMouse;
    QPushButton* SpeedButtonMark;
    QPushButton* SpeedButtonAlign;
    QPushButton* SpeedButtonInspect;
    QPushButton* BitBtnReset;
    QPushButton* BitBtn3; // "Go to Start"
    QPushButton* BitBtnAbort;
    QPushButton* BitBtnIncLabel;
    QPushButton* BitBtnFocus;
    QPushButton* BitBtnFocusLeft;
    QPushButton* BitBtnFocusCenter;
    QPushButton* BitBtnFocusRight;
    QPushButton* BitBtnGoto1;
    QPushButton* BitBtnGoto2;
    QPushButton* BitBtnGoto3;
    QPushButton* BitBtnAddRichEdit;
    QPushButton* BitBtnAddSpace;
    QPushButton* BitBtnAddLogo;
    QPushButton* BitBtnAddPhoto;
    QPushButton* BitBtnDelTask;
    QPushButton* BitBtnTaskUp;
    QPushButton* BitBtnTaskDown;
    QLineEdit* EditSlant;
    QLineEdit* reportNumber;
    QLabel* LabelReportNumber;
    QLabel* LabelWaitingForActivation;
    QLabel* LabelControllerLost; // shown while the controller is lost
    QRadioButton* RadioButton_CircleLeft;
    QRadioButton* RadioButton_CircleRight;
    QRadioButton* RadioButton_CircleTop;
    QRadioButton* RadioButton_CircleBottom;
    QRadioButton* RadioButton_CircleCenter;
    QLabel* Label_CircleLeft;
    QLabel* Label_CircleRight;
    QLabel* Label_CircleTop;
    QLabel* Label_CircleBottom;
    QLineEdit* LabeledEdit_Center_X;
    QLineEdit* LabeledEdit_Center_Y;
    QPushButton* ButtonSetCenter;
    QWidget* PanelVideo;
    QWidget* SpinButtonGirdle;
    QWidget* SpinButtonSlant;
    QWidget* SpinButtonGrid;
    QLabel* PaintBox;
    QSpinBox* SpinEdit_PulseDuration;
    QPushButton* ButtonSinglePulse;
    QPushButton* ButtonShootPulseTrain;
    QPushButton* BitBtnPhoto;
    QPushButton* ButtonDebugExit;
    QPushButton* ButtonHome;
    QPushButton* ButtonStop;
    QPushButton* ButtonEcamStop;
    int PrevMouseMoveX = 0, PrevMouseMoveY = 0;
    QPushButton* BitBtn_CircleGoto;
    QPushButton* BitBtn_CircleClear;
    QPushButton* BitBtnSettings;
    QPushButton* BitBtnExit;
    QGroupBox* GroupBoxTemplates;
    QComboBox* ComboBoxTemplates;
    QPushButton* BitBtn1; // "Save"
    QPushButton* BitBtn2; // "Load"
    QPushButton* BitBtn4; // "Close"
    QWidget* PanelTree;
    QWidget* PanelDebug;
    QPushButton* ButtonLaser;
    QPushButton* ButtonClipBoard;
    // Property panels, one shown at a time.
    QGroupBox* GroupBoxNodeRichText;
    QGroupBox* GroupBoxNodeText;
    QGroupBox* GroupBoxNodeSymbols;
    QGroupBox* GroupBoxNodeChar;
    QGroupBox* GroupBoxNodeLogo;
    QGroupBox* GroupBoxNodePhoto;
    QGroupBox* GroupBoxNodeSpace;
    // Read-only millimetre displays of the percent fields.
    QLineEdit* EditGlyphLabelHeightmm;
    QLineEdit* EditGlyphLabelOffsetmm;
    QLineEdit* EditGlyphTextHeightmm;
    QLineEdit* EditGlyphTextOffsetmm;
    QLineEdit* EditGlyphSymbolsHeightmm;
    QLineEdit* EditGlyphSymbolsOffsetmm;
    QLineEdit* EditGlyphLogoHeightmm;
    QLineEdit* EditGlyphLogoOffsetmm;
    QLineEdit* EditGlyphPhotoHeightmm;
    QLineEdit* EditGlyphPhotoOffsetmm;
    QLineEdit* EditGlyphSpaceWidthmm;
    QLineEdit* EditGlyphSymbolsFontName;
    QLineEdit* EditGlyphSymbolsFontStyle;
    QLabel* ImageSymbols;
    QPushButton* BitBtnEditSymbolList;
    QPushButton* BitBtnAddSymbol;  // hidden
    QPushButton* ButtonSaveAsLogo; // hidden
    QPushButton* BitBtnRichCharMap;
    QLineEdit* EditCharFontName;
    QLineEdit* EditCharFontStyle;
    QLineEdit* EditCharUniCode;
    QLabel* imageOutline;
    TRadioGroup* RadioGroupCharProcessed;
    TRadioGroup* RadioGroupLogoProcessed;
    TRadioGroup* RadioGroupPhotoProcessed;
    TRadioGroup* RadioGroupAGC;
    QPushButton* SpeedButtonRollDown; // "Video"
    QWidget* PanelRollDown;
    QMenu* PopupMenuEdit;
    QAction* mnuItemEditCut;
    QAction* mnuItemEditCopy;
    QAction* mnuItemEditPaste;
    QAction* mnuItemEditDelete;
    QAction* mnuItemEditSelectAll;
    QComboBox* ComboBoxExGlyphLabelFontName;
    QComboBox* ComboBoxGlyphLabelFontStyle;
    QComboBox* ComboBoxExGlyphTextFontName;
    QComboBox* ComboBoxGlyphTextFontStyle;
    QPushButton* BitBtnAddText; // hidden
    QComboBox* ComboBoxLogo;    // sorted logo names
    QLabel* ImageLogo;
    QPushButton* BitBtnLogos;
    QLabel* ImagePhoto;
    QLabel* ImageDither;
    TTrackBar* TrackBarGamma; // gamma x 10
    QPushButton* BitBtnLoadPhoto;
    QPushButton* BitBtnPreviewBitMap;
    // The picture of a new photo.
    QImage ImageDefaultBitmap;

    QTimer* TimerVideo;
    QTimer* TimerLaser;
    QTimer* FormControlTimer;
    QTimer* TimerTemplates;
    std::unique_ptr<QTimer> BlowerTimer;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // One key press or release as the window receives it; true when the form consumed it.
    bool FormKeyEvent(QKeyEvent* k);
    // The label editor and its font box show the face the rich label is engraved in.
    void ShowEngravedLabelFace(const TGlyphRichString& Label);
    // A function key that the form takes from another window of the program (FunctionKeys).
    bool WorkflowKeyFromOtherWindow(QKeyEvent* k);
    // A function key: its action, inside the road guard when its row starts a road.
    void RunFunctionKey(const TFunctionKey& Key);
    void FunctionKeyAction(TFunctionAction Action);
    // Binds a button that starts a road (Refused: what a click does while another road runs).
    void connectRoad(QPushButton* Button, std::function<void()> Road,
                     std::function<void()> Refused = nullptr);
    // A close that came while a road ran: the road is stopped as Esc stops a pass.
    void StopRoadToClose();
    void CloseAfterRoad();
    // Makes the controls and lays them out (F_MainLayout.cpp), group by group; then their bindings.
    void buildControls();
    void buildObjectsGroup(QWidget* form);
    void buildDiamondGroup(QWidget* form);
    void buildPositionGroup(QWidget* form);
    void buildActionsGroup(QWidget* form);
    QWidget* buildTopStrip(QWidget* form);
    void buildVideoPanel(QWidget* form);
    void buildRollDown();
    void buildDebugPanel();
    void buildTimers();
    // The property panels (F_MainPanels.cpp), one per kind of object (built from the kinds' rows),
    // and their bindings.
    QWidget* buildPropertyPanels(QWidget* parent);
    void connectPropertyPanels();
    // An up and a down button above each other, beside a field.
    QWidget* SpinButtons(QWidget* parent, const char* name, std::function<void()> up,
                         std::function<void()> down);
    void connectFormControls();
    void connectWorkflowControls();
    // The form at its laid-out size, or the screen's where that is smaller.
    void placeForm();
    // Moves the actions and Exit below the scrolled form (Pin) or back to their places.
    void PinActions(bool Pin);
    void showPanelFor(const TGlyph* g);
    void showCharacter(TGlyphChar* ch);
    TfrmSymbols* m_symbols = nullptr;
    void showPhoto(TGlyphPhoto* photo);
    TfrmPreviewBitmap* m_preview = nullptr;
    TfrmVovorUVU* m_logoEditor = nullptr;
    void syncIn();
    void syncOut();
    void refreshSelected(QTreeWidgetItem* node);
    QWidget* m_workflowBox = nullptr;
    QBoxLayout* m_leftColumn = nullptr; // holds GroupBoxActions last
    QBoxLayout* m_exitColumn = nullptr; // holds BitBtnExit second
    int m_roads = 0;                    // roads started by a key or a button and not yet ended
    bool m_homeBeforeNextRoad = false;  // connected again, not homed yet
    QElapsedTimer m_silentProbe;        // last position query sent to a silent controller
    bool m_created = false;
    bool m_activating = false;
    bool m_askOnClose = true;
    bool m_closeAfterRoad = false;
    bool m_layoutShown = false; // the fields hold the stored layout (FormShow has run)
};

extern TfrmMain* frmMain;
