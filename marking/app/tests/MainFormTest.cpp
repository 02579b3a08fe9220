// The simulator's headers come before Qt's, which defines "slots" as a keyword.
#include "sim/MovraSim.h"
#include "sim/machine/SimMachine.h"

#include "marking/app/F_BreakPoint.h"
#include "marking/app/F_Clipboard.h"
#include "marking/app/F_Main.h"
#include "marking/app/F_Message.h"
#include "marking/app/F_Settings.h"
#include "marking/app/F_SettingsDialog.h"
#include "marking/app/F_Symbols.h"
#include "marking/app/Orvendal.h"
#include "marking/app/PulseCounters.h"
#include "marking/app/U_No2ndInstance.h"
#include "marking/engine/F_PreviewBitmap.h"
#include "marking/engine/F_TestMotion.h"
#include "marking/engine/F_VovorUVU.h"
#include "marking/engine/F_Wait.h"
#include "marking/engine/F_laser.h"
#include "marking/engine/Laser.h"
#include "marking/engine/LaserSource.h"
#include "platform/IniStore.h"
#include "platform/testing/TestTime.h"

#include "TestApplication.h"
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

// The match further down is on a whole entry of the error list, so this text has to equal the
// program's message to the letter; a changed blank or full stop fails the test.
const char* const kNoHardware =
    "No hardware detected! please make sure the power is on and restart Orvendal.";

// A switch counts only when the entire argument equals it apart from case. "/DEBUGX", "DEBUG",
// "-debug" and " /DEBUG" with its leading blank set no flag. An argument that is no switch does
// not end the scan: "/noVideo" after "file.xml" is still found.
TEST(Switches, WholeArgumentsCaseBlindInAnyOrder) {
    struct Case {
        QStringList args;
        bool debug, noHoming, noVideo;
    };
    const Case cases[] = {
        {{}, false, false, false},
        {{"/debug"}, true, false, false},
        {{"/Debug", "/nohoming"}, true, true, false},
        {{"/NOVIDEO", "/NOHOMING"}, false, true, true},
        {{"/DEBUGX", "DEBUG", "-debug", "/NO HOMING", " /DEBUG"}, false, false, false},
        {{"file.xml", "/noVideo"}, false, false, true},
    };
    for (const Case& c : cases) {
        // The three flags are compared for each row, so a switch that also sets a neighbouring
        // flag is noticed.
        const TSwitches s = ParseSwitches(c.args);
        EXPECT_EQ(s.DebugMode, c.debug) << c.args.join(' ').toStdString();
        EXPECT_EQ(s.NoHoming, c.noHoming) << c.args.join(' ').toStdString();
        EXPECT_EQ(s.NoVideo, c.noVideo) << c.args.join(' ').toStdString();
    }
}

// Five characters make one symbol: "$0041$00C4" is ten characters for two symbols. Decoding gives
// up a bad group, not the list: "$00G1$0042" loses its first group and still yields "B", and
// "$0041$00" loses the incomplete tail and yields "A".
TEST(SymbolList, EncodedAsDollarAndFourHexDigits) {
    struct Case {
        QString text, symbols;
        // False for texts that encoding would not give back. "$00c4" decodes to the same letter as
        // "$00C4", but the encoder writes upper case digits, and a malformed group is gone once
        // decoded.
        bool roundTrip;
    };
    const Case cases[] = {
        {"$0041$00C4", QString::fromUtf8("AÄ"), true},
        {"", "", true},
        {"$263A", QString(QChar(0x263A)), true},
        {"$00c4", QString::fromUtf8("Ä"), false},
        {"$00G1$0042", "B", false},
        {"$0041$00", "A", false},
        {"x0041$0042", "B", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecodeSymbolList(c.text), c.symbols) << c.text.toStdString();
        if (c.roundTrip) {
            EXPECT_EQ(EncodeSymbolList(c.symbols), c.text) << c.text.toStdString();
        }
    }
}

// Forms, controller, hooks, settings and switches are process-wide, so the fixture resets or
// destroys them around each test. Tests write their settings into a private store, start the
// simulator if they need a controller, and only then create the forms, which read both.
class MainForm : public ::testing::Test {
protected:
    // Qt needs an application object before the first widget is made, so it is ensured ahead of
    // the suite's first test.
    static void SetUpTestSuite() { EnsureApplication(); }
    void SetUp() override {
        ASSERT_TRUE(config.isValid());
        ASSERT_TRUE(runtime.isValid());
        // The XDG rules want the runtime directory open to its owner alone, so the mode becomes
        // 0700 before the path goes into the environment.
        QFile::setPermissions(runtime.path(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // The directory is the one storePath() builds on, so the program and the tests read and
        // write the same Orvendal.ini.
        qputenv("ORVENDAL_CONFIG_DIR", config.path().toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
        SetInstallationDefaultsPath(ORVENDAL_DEFAULTS_FILE);
        // Settings are static and outlive a test. Without the resets a stored X_Speed of 4 or a
        // pulse total of 5000 from one test would be the starting value of the next.
        Settings::ResetToDefaults();
        Settings::ResetAppDefaults();
        errors.clear();
        // Errors are collected instead of shown, because a message box would wait for a click that
        // nobody makes here; yes/no questions are answered with yes for the same reason.
        Hooks().ShowError = [this](const QString& text) { errors << text; };
        Hooks().AskYesNo = [](const QString&) { return true; };
        NoHoming = DebugMode = false;
    }
    // The order follows who uses whom: the forms go while the controller object still exists, and
    // the controller object goes while the simulator at the other end still runs.
    void TearDown() override {
        DestroyForms();
        delete Laser;
        // The error hook holds a pointer to this fixture, so it has to be replaced before the
        // fixture is destroyed.
        Hooks() = EngineHooks();
        sim.stop();
    }

    QString storePath() const { return config.filePath("Orvendal.ini"); }
    void store(const char* section, const char* name, const QString& value) {
        IniStore(storePath()).writeString(section, name, value);
    }
    // The default text tells a key that was not written from one written as empty: a girdle that
    // was not saved reads "<missing>", a cleared bar code reads "".
    QString stored(const char* section, const char* name) const {
        return IniStore(storePath(), false).readString(section, name, "<missing>");
    }
    // Call this before CreateForms(). The command port is known only after the start and reaches
    // the program through the stored MovraIP line, which the forms' creation uses to connect.
    void startSimulator() {
        movrasim::MachineOptions options;
        options.timeScale = 20;
        // The shared pointer takes over the machine that createMachine() returns, so nothing here
        // has to free it.
        sim.addExtension(std::shared_ptr<movrasim::SimExtension>(movrasim::createMachine(options)));
        const movrasim::SimPorts ports = sim.start("full36");
        store("Hardware", "MovraIP", QString("127.0.0.1 -t 10000 -p1 %1").arg(ports.command));
    }
    // Compares whole commands, so "ST" is not found in "STXYZ". It searches the log since the last
    // clearLog() without regard to order or number; a test that asks about one step clears the log
    // just before it.
    bool sent(const std::string& command) const {
        for (const std::string& c : sim.commandTexts())
            if (c == command)
                return true;
        return false;
    }

    // Both directories are removed with their contents when the fixture goes. The simulator is
    // declared last and therefore destroyed first.
    QTemporaryDir config;
    QTemporaryDir runtime;
    QStringList errors;
    movrasim::MovraSim sim;
};

// The failed start has to be visible in three ways: exit code 1, the reported message, and no main
// form left behind.
TEST_F(MainForm, WithoutControllerTheProgramEndsBeforeItsEventLoop) {
    int closedPort = 0;
    {
        // Listening without a port number lets the system pick a free one. The block's end closes
        // the listener, which leaves a port number that was free a moment ago and that nobody
        // answers on.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        closedPort = probe.serverPort();
    }
    store("Hardware", "MovraIP", QString("127.0.0.1 -p1 %1").arg(closedPort));
    EXPECT_EQ(OrvendalMain(*qApp), 1);
    EXPECT_FALSE(EventLoopEntered);
    EXPECT_TRUE(errors.contains(kNoHardware)) << errors.join('|').toStdString();
    EXPECT_EQ(frmMain, nullptr);
}

// Qt's own rule ends the loop when the last visible window closes. The console stays visible here,
// so a loop that ends shows that the main form's close ends it by itself.
TEST_F(MainForm, ClosingTheMainFormEndsTheLoopWhileTheConsoleIsOpen) {
    startSimulator();
    CreateForms();
    frmMain->show();
    frmLaser->show();
    // A zero timer fires once the loop runs, so the close happens inside exec() and not before it.
    QTimer::singleShot(0, frmMain, [] { frmMain->close(); });
    QTimer::singleShot(testtime::scaled(30000), qApp,
                       [] { qApp->exit(2); }); // keeps a fault from hanging the suite
    // Zero stands for the normal end; the emergency timer would give 2, which keeps the two apart.
    EXPECT_EQ(qApp->exec(), 0);
    EXPECT_FALSE(frmMain->isVisible());
}

// The guard object in this test plays the first instance. Finding it is no failure: the second
// start returns 0, reports nothing and creates no main form.
TEST_F(MainForm, StartAgainstARunningInstanceEndsAtOnce) {
    TSingleInstance running(ProgramGuardName());
    // False means that no other instance was found, and from here on this object holds the guard
    // that OrvendalMain() runs into.
    ASSERT_FALSE(running.Check({}));
    EXPECT_EQ(OrvendalMain(*qApp), 0);
    EXPECT_FALSE(EventLoopEntered);
    EXPECT_EQ(frmMain, nullptr);
    EXPECT_TRUE(errors.isEmpty());
}

// The first show and the first activation against the simulator, with and without homing.
class FirstStart : public MainForm, public ::testing::WithParamInterface<bool> {};

TEST_P(FirstStart, ShowAppliesTheSettingsAndActivationInitialisesTheMachine) {
    const bool noHoming = GetParam();
    startSimulator();
    // Written before CreateForms(), which loads the settings; written later, the value of 4 would
    // not be in Settings::X_Speed when it is checked.
    store("Motion", "X_Speed", "4");
    store("LaserSource", "LaserName", "Simulated Fibre Laser 20W");
    Settings::LaserPackageFolder = SIM_LASER_PACKAGE_DIR;
    ASSERT_TRUE(CreateForms()) << errors.join('|').toStdString();
    ASSERT_NE(Laser, nullptr);
    EXPECT_DOUBLE_EQ(Settings::X_Speed, 4); // loaded before the controller was connected
    for (QWidget* form : std::initializer_list<QWidget*>{frmMain, frmLaser, frmSymbols, frmTestMotion,
                                                         frmVovorUVU, frmWait, frmPreviewBitmap})
        EXPECT_NE(form, nullptr);
    // The laser's delays are waited out in the wait box, where the operator can abort them.
    EXPECT_TRUE(Hooks().WaitVisibly);
    // Set before the first activation, which decides there whether to send HM.
    NoHoming = noHoming;

    // Connecting sends commands too, so the log is emptied to make sure that STXYZ comes from the
    // show.
    sim.clearLog();
    frmMain->show();
    EXPECT_TRUE(sent("STXYZ")) << "motion settings not applied at show";
    EXPECT_DOUBLE_EQ(Laser->X_Speed, 4);
    EXPECT_TRUE(frmMain->TimerVideo->isActive());
    EXPECT_TRUE(frmMain->TimerLaser->isActive());
    // The stored laser source's package is loaded and the main form's pulse groups follow it.
    ASSERT_NE(LaserSource, nullptr);
    EXPECT_TRUE(LaserSource->IsLoaded());
    EXPECT_EQ(LaserSource->Text(), "Simulated Fibre Laser 20W");
    // The loaded source decides which of the two pulse groups is shown, and the next check makes
    // sure that they are not both shown or both hidden. isVisibleTo() asks about the group's own
    // state relative to the form.
    EXPECT_EQ(frmMain->GroupBoxPulseTrain->isVisibleTo(frmMain), LaserSource->State.GroupPulseTrain);
    EXPECT_NE(frmMain->GroupBoxPulseTrain->isVisibleTo(frmMain),
              frmMain->GroupBoxTimedPulse->isVisibleTo(frmMain));
    // A first start shows the documented defaults.
    EXPECT_EQ(frmMain->EditGirdle->text(), "0.15");
    EXPECT_EQ(frmMain->EditDiam->text(), "5.0");
    EXPECT_EQ(frmMain->EditGlyphLabelHeight->text(), "80.0");
    EXPECT_EQ(frmMain->EditGlyphSpaceWidth->text(), "50.0");
    EXPECT_EQ(frmMain->EditGrid->text(), "0.500");
    EXPECT_TRUE(frmMain->CheckBox_Grid->isChecked());
    EXPECT_EQ(frmMain->SpinEdit_PulseTrainCount->value(), 10);
    EXPECT_EQ(frmMain->Edit_PulseTrainRate->text(), "100");

    // Called directly, because activation by a window manager would come at an uncertain moment or
    // not at all.
    frmMain->FormActivate();
    EXPECT_TRUE(Laser->Initialized);
    EXPECT_EQ(frmMain->AIMState, aimsAligning);
    EXPECT_TRUE(frmMain->BitBtnSettings->isVisibleTo(frmMain));
    // HM has to be in the log exactly when homing is not switched off, while RS is sent in both
    // runs.
    EXPECT_EQ(sent("HM"), !noHoming);
    EXPECT_TRUE(sent("RS"));

    // Activation once initialised does nothing more.
    sim.clearLog();
    frmMain->FormActivate();
    EXPECT_FALSE(sent("RS"));

    // The axes timer reads the positions: the machine stands at its start-up position.
    frmMain->TimerLaserTimer();
    EXPECT_NEAR(frmMain->AxisPosition_X, Settings::StartUp_X, 1e-3);
    // The label is written in the user's locale with three decimals, so the expected text is built
    // the same way and not typed in with a fixed decimal point.
    EXPECT_EQ(frmMain->Label_ActualPosition_X->text(), QLocale().toString(Settings::StartUp_X, 'f', 3));
    EXPECT_DOUBLE_EQ(frmMain->MarkingReference_X, frmMain->AxisPosition_X);
    EXPECT_TRUE(frmMain->TimerLaser->isActive());

    // Under /DEBUG the close asks nothing, even once initialised.
    DebugMode = true;
    int questions = 0;
    frmMain->AskOkCancel = [&questions](const QString&) {
        ++questions;
        return false;
    };
    EXPECT_TRUE(frmMain->FormCloseQuery());
    EXPECT_EQ(questions, 0);
}

// The value is noHoming: false expects HM among the commands, true expects none.
INSTANTIATE_TEST_SUITE_P(Homing, FirstStart, ::testing::Values(false, true));

// Homing runs inside the first activation, and its waits take the keys and clicks: ReAlign (F12),
// Reset (F10) and Reset's button start nothing inside it, so nothing stops the axes mid-way.
TEST_F(MainForm, NothingStartsInsideTheHoming) {
    startSimulator();
    ASSERT_TRUE(CreateForms()) << errors.join('|').toStdString();
    frmMain->show();
    // Minus one means that the keys were not pressed yet. Later it holds the number of commands
    // sent before the press, which is where the search for a stop begins.
    qsizetype pressedAt = -1;
    QList<TAIMState> states;
    QTimer during;
    // This runs while FormActivate() is still on the stack, which works because the homing's waits
    // process events. It returns at each tick until the state is homing and HM is out, and again
    // after the one press.
    QObject::connect(&during, &QTimer::timeout, [&] {
        if (pressedAt >= 0 || frmMain->AIMState != aimsHoming || !sent("HM"))
            return;
        // Taken before the first key, so a command caused by a key lies at or behind this index.
        // It also bars a second press if a key handler processes events.
        pressedAt = qsizetype(sim.commandTexts().size());
        frmMain->FormKeyDown(Qt::Key_F12, Qt::NoModifier, false);
        frmMain->FormKeyDown(Qt::Key_F10, Qt::NoModifier, false);
        frmMain->BitBtnReset->click();
        states << frmMain->AIMState;
    });
    during.start(5);
    frmMain->FormActivate();
    during.stop();
    ASSERT_GE(pressedAt, 0) << "no homing ran";
    EXPECT_TRUE(Laser->Initialized);
    EXPECT_EQ(frmMain->AIMState, aimsAligning);
    const std::vector<std::string> commands = sim.commandTexts();
    // rfind() with position 0 tests the beginning of the text, so "ST" and "STXYZ" both count as a
    // stop.
    for (size_t i = size_t(pressedAt); i < commands.size(); ++i)
        EXPECT_NE(commands[i].rfind("ST", 0), 0u) << commands[i];
    EXPECT_EQ(states, QList<TAIMState>{aimsHoming});
    EXPECT_TRUE(frmMain->BitBtnReset->isVisibleTo(frmMain)); // the holder was not freed
}

// The count the controller holds from before this start (a run that ended, a pulse test) is no
// pulse of this run: through the start-up and the first readings the totals stay as stored.
TEST_F(MainForm, LeftoverPulseCountOnTheControllerAddsNothingAtStart) {
    startSimulator();
    NoHoming = true;
    store("Hardware", "TotalPulseCount", "5000");
    store("Hardware", "PulseCount", "70");
    {
        // A second client leaves the count behind and disconnects at the end of the block, before
        // the program connects.
        QTcpSocket other;
        other.connectToHost(QHostAddress::LocalHost, sim.ports().command);
        ASSERT_TRUE(other.waitForConnected(10000));
        other.write("DPW=403\r");
        QByteArray reply;
        // Reading stops at ':' or '?', so a refusal ends the loop without the ten-second wait;
        // only ':' lets the test go on.
        while (!reply.contains(':') && !reply.contains('?') && other.waitForReadyRead(10000))
            reply += other.readAll();
        ASSERT_TRUE(reply.contains(':')) << reply.toStdString();
    }
    ASSERT_TRUE(CreateForms()) << errors.join('|').toStdString();
    frmMain->show();
    frmMain->TimerLaserTimer();
    // Proves that the leftover count was really read. Otherwise the totals could stay unchanged
    // simply because no count arrived.
    EXPECT_DOUBLE_EQ(frmMain->AxisPosition_W, 403);
    frmMain->FormActivate();
    ASSERT_TRUE(Laser->Initialized);
    frmMain->TimerLaserTimer();
    // Had 403 been taken as new pulses, the totals would read 5403 and 473.
    EXPECT_EQ(Settings::TotalPulseCount, 5000);
    EXPECT_EQ(Settings::PulseCount, 70);
    ASSERT_NE(frmSettings, nullptr);
    EXPECT_EQ(frmSettings->LabelTotalPulseCount->text(), PulseCount::Text(5000));
}

TEST_F(MainForm, CloseAsksOnceInitialisedThenShutsDownAndWritesTheLayout) {
    startSimulator();
    NoHoming = true;
    ASSERT_TRUE(CreateForms());
    frmMain->show();
    frmMain->FormActivate();
    ASSERT_TRUE(Laser->Initialized);

    QStringList asked;
    bool answer = false;
    // The answer is captured by reference, so the same hook first refuses and later agrees.
    frmMain->AskOkCancel = [&](const QString& q) {
        asked << q;
        return answer;
    };
    // Typed with a comma on purpose: the text is stored as entered and comes back as "0,2".
    frmMain->EditGirdle->setText("0,2");
    frmMain->DefaultSymbolList = QString::fromUtf8("AÄ");
    frmMain->RichEditGlyphLabel->setPlainText("R12345");
    frmMain->EditGlyphTextLabel->setText("Text");
    QFont bold("DejaVu Sans");
    bold.setBold(true);
    frmMain->EditGlyphTextLabel->setFont(bold);
    frmMain->CheckBox_Grid->setChecked(false);
    frmMain->SpinEdit_PulseTrainCount->setValue(25);

    sim.clearLog();
    // A refused close must have no effect: no MO goes out and nothing is written to the store.
    EXPECT_FALSE(frmMain->close());
    EXPECT_EQ(asked, QStringList{"Exit Orvendal?"});
    EXPECT_FALSE(sent("MO"));
    EXPECT_EQ(stored("Diamond", "Girdle"), "<missing>");

    answer = true;
    EXPECT_TRUE(frmMain->close());
    EXPECT_TRUE(sent("AB"));
    EXPECT_TRUE(sent("MO"));
    EXPECT_FALSE(frmMain->TimerVideo->isActive());
    EXPECT_FALSE(frmMain->TimerLaser->isActive());
    struct Value {
        const char *section, *name, *text;
    };
    // Changed fields stand beside untouched ones, such as the diameter with its default "5.0".
    // RichLabel is stored empty although the editor holds "R12345", the symbol list is stored in
    // its encoded form, and style 2 stands for bold.
    const Value values[] = {
        {"Diamond", "Girdle", "0,2"},          {"Diamond", "Diameter", "5.0"},
        {"Layout", "RichLabel", ""},           {"Layout", "SymbolList", "$0041$00C4"},
        {"Layout", "TextLabel", "Text"},       {"Layout", "TextLabelFont", "DejaVu Sans"},
        {"Layout", "TextLabelStyle", "2"},     {"Layout", "RichLabelFont", "Arial"},
        {"Layout", "SpaceWidth", "50.0"},      {"PathNames", "PhotoDir", ""},
        {"RollDown", "ShowGrid", "0"},         {"RollDown", "PulseTrainCount", "25"},
        {"RollDown", "PulseTrainRate", "100"}, {"RollDown", "Grid", "0.500"},
    };
    for (const Value& v : values)
        EXPECT_EQ(stored(v.section, v.name), v.text) << v.section << "/" << v.name;
    // The close writes its 24 Layout values; the templates store keeps its key binds beside them.
    const QStringList layout = IniStore(storePath(), false).names("Layout");
    EXPECT_EQ(layout.size() - layout.filter(QRegularExpression("^BindKey\\d+$")).size(), 24);

    // The next start reads them back.
    TMainFormValues back;
    back.Read(IniStore(storePath(), false));
    EXPECT_EQ(back.SymbolList, QString::fromUtf8("AÄ"));
    EXPECT_EQ(back.Girdle, "0,2");
    EXPECT_FALSE(back.ShowGrid);
}

// The question depends on initialisation, the writing of the layout on having been shown. This
// form is never initialised, so the question count stays 0, while LogoHeight appears in the store
// after FormShow().
TEST_F(MainForm, CloseAsksNothingUnderDebugOrBeforeInitialisation) {
    TfrmMain form; // no controller: never initialised
    form.FormCreate();
    int questions = 0;
    form.AskOkCancel = [&](const QString&) {
        ++questions;
        return false;
    };
    EXPECT_TRUE(form.FormCloseQuery());
    EXPECT_EQ(questions, 0);
    // Never shown: its fields never held the stored layout, so it writes none.
    EXPECT_EQ(stored("Layout", "LogoHeight"), "<missing>");
    form.FormShow();
    EXPECT_TRUE(form.FormCloseQuery());
    EXPECT_EQ(stored("Layout", "LogoHeight"), "80.0");
}

TEST_F(MainForm, BlowerAndBarCodeFollowWhatOtherProgramsWrite) {
    // Stored before the form is created, so that the clearing at creation has something to remove.
    store("BarCode", "ScannedCode", "stale");
    TfrmMain form;
    form.FormCreate();
    EXPECT_EQ(stored("BarCode", "ScannedCode"), ""); // cleared at creation
    EXPECT_TRUE(form.BlowerTimer->isActive());
    EXPECT_EQ(form.BlowerTimer->interval(), 100);

    // A second store object on the same file plays the other program, so the form has to notice a
    // change it did not make.
    IniStore other(storePath());
    // Only "3" hides the mark button; "2" and the unreadable "x" show it. The values alternate so
    // that each row after the first has to change the state.
    for (const auto& [status, visible] : {std::pair{"3", false}, {"2", true}, {"3", false}, {"x", true}}) {
        other.writeString("LaserSource", "EX5BlowerStatus", status);
        form.BlowerEnableDisableMarking();
        EXPECT_EQ(form.SpeedButtonMark->isVisibleTo(&form), visible) << status;
    }

    other.writeString("BarCode", "ScannedCode", "R0042");
    // Taking a code over also empties it in the store, so the next look does not take the same
    // code again.
    form.GrabBarCodeFromRegistry();
    EXPECT_EQ(form.RichEditGlyphLabel->toPlainText(), "R0042");
    EXPECT_EQ(stored("BarCode", "ScannedCode"), "");

    // With "On Reset" ticked the scanned code is left for later.
    form.CheckBox_AutoInc->setChecked(true);
    other.writeString("BarCode", "ScannedCode", "R0043");
    form.GrabBarCodeFromRegistry();
    EXPECT_EQ(form.RichEditGlyphLabel->toPlainText(), "R0042");
    EXPECT_EQ(stored("BarCode", "ScannedCode"), "R0043");
}

// The forms opened from the main form are its own windows: they stand above the borderless main
// form, and an open dialog keeps the keyboard when the main form is activated again.
TEST_F(MainForm, DialogsStandAboveTheMainFormAndKeepTheKeyboard) {
    startSimulator();
    NoHoming = true;
    ASSERT_TRUE(CreateForms()) << errors.join('|').toStdString();
    frmMain->show();
    QApplication::processEvents();
    for (QWidget* form : std::initializer_list<QWidget*>{frmSettings, frmLaser, frmSymbols, frmTestMotion,
                                                         frmVovorUVU, frmWait, frmPreviewBitmap, frmMessage,
                                                         frmClipboard, frmBreakPoint}) {
        // Both conditions matter: the parent ties the form to the main form, and being a window
        // keeps it from being drawn inside it.
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form->parentWidget(), frmMain) << form->objectName().toStdString();
        EXPECT_TRUE(form->isWindow()) << form->objectName().toStdString();
    }
    struct Opened {
        QWidget* modal = nullptr;
        QWidget* active = nullptr;
        QWindow* transientParent = nullptr;
    };
    // Opens a dialog through its button and, while it is open, activates the main form as a click
    // on it would; then closes the dialog.
    auto open = [](QPushButton* button) {
        Opened seen;
        // Has to be queued before the click, because the click returns only after the dialog has
        // closed. For the same reason the reference to the local result stays valid.
        QTimer::singleShot(0, [&seen] {
            seen.modal = QApplication::activeModalWidget();
            frmMain->FormActivate();
            QApplication::processEvents();
            seen.active = QApplication::activeWindow();
            // A widget without a native window has no handle, hence the test before asking for the
            // transient parent.
            if (seen.modal && seen.modal->windowHandle())
                seen.transientParent = seen.modal->windowHandle()->transientParent();
            // Without this the dialog would stay open and the click below would not return.
            if (auto* dialog = qobject_cast<QDialog*>(seen.modal))
                dialog->reject();
        });
        button->click();
        return seen;
    };
    const struct {
        QPushButton* button;
        QWidget* dialog;
    } cases[] = {{frmMain->BitBtnSettings, frmSettings}, {frmMain->BitBtnLogos, frmVovorUVU}};
    for (const auto& c : cases) {
        const Opened seen = open(c.button);
        EXPECT_EQ(seen.modal, c.dialog) << c.dialog->objectName().toStdString();
        EXPECT_EQ(seen.active, c.dialog) << c.dialog->objectName().toStdString();
        // The transient parent is what the window system goes by when it keeps a dialog above its
        // main window.
        EXPECT_EQ(seen.transientParent, frmMain->windowHandle()) << c.dialog->objectName().toStdString();
    }
}

} // namespace
