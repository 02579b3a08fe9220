// The operator's keys and the settings dialog under a real X server, with real input events: each
// jog key acts once, on the machine or on the control with the focus; inside the modal settings
// dialog every page shows its controls whole, Test Motion takes clicks and keys and moves the
// simulated machine, and the LED page's Connect and Cancel leave the settings file and the light as
// they were.
#include "OrvendalOnX.h"

#include "marking/app/F_SettingsDialog.h"
#include "marking/app/tests/WholeControls.h"
#include "marking/engine/F_TestMotion.h"
#include "marking/engine/Glyphs.h"
#include "marking/engine/Laser.h"
#include "marking/engine/LedsRGB.h"
#include "marking/engine/Settings.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextEdit>
#include <QTreeWidget>
#include <QWindow>

#include <cmath>

namespace {

using namespace e2e;

QByteArray Contents(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class SettingsRoad : public OrvendalOnX {
protected:
    int moves(int from) const {
        return Commands(Lines(commandLog).mid(from)).filter(QRegularExpression("^IP ")).size();
    }

    // One key in front of a control: the axis moves by `steps` Y steps with as many move commands,
    // and `unchanged` still holds afterwards.
    void KeyCase(const char* name, QWidget* focus, const QString& key, int steps,
                 const std::function<bool()>& unchanged) {
        TfrmMain& f = *frmMain;
        SCOPED_TRACE(name);
        if (focus && !focus->hasFocus())
            focus->setFocus();
        // The key lands where the case says: the form has the keyboard, the control the focus.
        QWidget* const target = focus ? focus : QApplication::focusWidget();
        ASSERT_TRUE(WaitFor([&] { return f.isActiveWindow() && target && target->hasFocus(); }));
        const double y0 = f.AxisPosition_Y;
        const int logged = Lines(commandLog).size();
        QElapsedTimer keyToEffect;
        keyToEffect.start();
        ASSERT_TRUE(Xdo({"key", key}));
        // The key's effect: the move, or (a key that moves nothing) what it does to the control.
        if (steps != 0)
            EXPECT_TRUE(WaitFor([&] { return std::abs(f.AxisPosition_Y - (y0 + steps * step)) < 1e-6; }));
        else
            EXPECT_TRUE(WaitFor(unchanged));
        QTest::qWait(testtime::quietWindow(800, keyToEffect.elapsed())); // a second action would come now
        EXPECT_NEAR(f.AxisPosition_Y - y0, steps * step, 1e-6);
        EXPECT_EQ(moves(logged), std::abs(steps));
        EXPECT_TRUE(unchanged());
    }

    void Keys() {
        TfrmMain& f = *frmMain;
        // A label in the job, so that emptying it would show.
        ASSERT_TRUE(Click(f.BitBtnAddRichEdit));
        ASSERT_TRUE(WaitFor([&] { return f.RichEditGlyphLabel->hasFocus(); }));
        ASSERT_TRUE(Xdo({"type", "--delay", "40", "A1"}));
        ASSERT_TRUE(WaitFor([&] { return f.RichEditGlyphLabel->toPlainText() == "A1"; }));
        const int templateIndex = f.ComboBoxTemplates->currentIndex();
        auto jobKept = [&] {
            return f.TreeViewGlyphs->topLevelItemCount() == 1 &&
                   f.ComboBoxTemplates->currentIndex() == templateIndex;
        };
        ASSERT_TRUE(f.SpinEdit_PulseTrainCount->isVisible()) << "the default source shows the pulse train";
        const int count = f.SpinEdit_PulseTrainCount->value();

        KeyCase("Up in the label", f.RichEditGlyphLabel, "Up", 1,
                [&] { return f.RichEditGlyphLabel->toPlainText() == "A1" && jobKept(); });
        KeyCase("Up in the Count box", f.SpinEdit_PulseTrainCount, "Up", 1,
                [&] { return f.SpinEdit_PulseTrainCount->value() == count && jobKept(); });
        KeyCase("Down in the Count box", nullptr, "Down", -1,
                [&] { return f.SpinEdit_PulseTrainCount->value() == count && jobKept(); });
        KeyCase("a digit in the Count box", nullptr, "ctrl+a", 0, [] { return true; });
        KeyCase("a digit in the Count box", nullptr, "7", 0,
                [&] { return f.SpinEdit_PulseTrainCount->text() == "7" && jobKept(); });

        // The templates box with its list opened and closed with Esc.
        ASSERT_TRUE(Click(f.ComboBoxTemplates));
        ASSERT_TRUE(WaitFor([] { return QApplication::activePopupWidget() != nullptr; }));
        ASSERT_TRUE(Xdo({"key", "Escape"}));
        ASSERT_TRUE(WaitFor([] { return QApplication::activePopupWidget() == nullptr; }));
        ASSERT_TRUE(f.ComboBoxTemplates->hasFocus());
        KeyCase("Up in the templates box", nullptr, "Up", 1, jobKept);
        KeyCase("Down in the templates box", nullptr, "Down", -1, jobKept);
        shot("settings-1-keys");
    }

    // Runs inside the settings dialog's own modal loop.
    void InsideSettings() {
        TfrmSettings& d = *frmSettings;
        TfrmMain& f = *frmMain;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d, 30000));
        const QString ini = run.filePath("Orvendal.ini");
        const QByteArray stored = Contents(ini);

        // Every page at the opening size: all tabs shown, every control whole.
        const QSize opening = d.size();
        EXPECT_TRUE(wholecontrols::HiddenTabs(d.PageControlSettings).isEmpty())
            << wholecontrols::HiddenTabs(d.PageControlSettings).join("\n").toStdString();
        for (int i = 0; i < d.PageControlSettings->count(); ++i) {
            d.PageControlSettings->setCurrentIndex(i); // shown and laid out before it returns
            EXPECT_EQ(d.size(), opening);
            const QStringList faults = wholecontrols::Faults(d.PageControlSettings->widget(i));
            EXPECT_TRUE(faults.isEmpty()) << d.PageControlSettings->tabText(i).toStdString() << ":\n"
                                          << faults.join("\n").toStdString();
            shot(QString("settings-2-page-%1-%2").arg(i).arg(d.PageControlSettings->tabText(i)));
        }

        // The service password opens the machine settings, "Test..." among them.
        d.PageControlSettings->setCurrentIndex(d.PageControlSettings->count() - 2); // Administration
        ASSERT_TRUE(d.EditPassword->isVisible());
        ASSERT_TRUE(Click(d.EditPassword));
        ASSERT_TRUE(WaitFor([&] { return d.EditPassword->hasFocus(); }));
        ASSERT_TRUE(Xdo({"type", "--delay", "30", "KANDOLB"}));
        ASSERT_TRUE(WaitFor([&] { return d.ButtonEnter->isEnabled(); }));
        ASSERT_TRUE(Click(d.ButtonEnter));
        ASSERT_TRUE(WaitFor([&] { return d.ST_Service; }));

        // Test Motion over the modal dialog: a distance typed, Move clicked, the machine moves.
        d.PageControlSettings->setCurrentWidget(d.TabSheetMotion);
        ASSERT_TRUE(d.ButtonTest->isVisible() && d.ButtonTest->isEnabled());
        ASSERT_TRUE(Click(d.ButtonTest));
        ASSERT_TRUE(WaitFor([] { return frmTestMotion && frmTestMotion->isVisible(); }));
        TfrmTestMotion& t = *frmTestMotion;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&t, 30000));
        ASSERT_TRUE(QApplication::screens().first()->geometry().contains(t.frameGeometry()))
            << "Test Motion lies off the screen";
        ASSERT_TRUE(Click(t.EditDist));
        ASSERT_TRUE(WaitFor([&] { return t.EditDist->hasFocus(); }));
        ASSERT_TRUE(Xdo({"key", "ctrl+a"}));
        ASSERT_TRUE(Xdo({"type", "--delay", "30", "0.5"}));
        ASSERT_TRUE(WaitFor([&] { return t.EditDist->text() == "0.5"; })) << t.EditDist->text().toStdString();
        const double x0 = f.AxisPosition_X;
        const int logged = Lines(commandLog).size();
        ASSERT_TRUE(WaitFor([&] { return t.BitBtnMovePos->isEnabled(); }));
        ASSERT_TRUE(Click(t.BitBtnMovePos));
        EXPECT_TRUE(WaitFor([&] { return std::abs(f.AxisPosition_X - (x0 + 0.5)) < 1e-3; }))
            << "X moved by " << f.AxisPosition_X - x0;
        // The simulator writes its log a tenth of a second behind.
        WaitFor([&] { return moves(logged) >= 1; });
        EXPECT_GE(moves(logged), 1) << Commands(Lines(commandLog).mid(logged)).join(" | ").toStdString();
        shot("settings-3-test-motion");

        // The LED page: the stored device shown as it is; Disconnect and a Connect to the same
        // light under another name store nothing.
        TLedsRGB* light = TLedsRGB::GetInstance();
        const QString lightPort = run.filePath("ringlight-port");
        d.PageControlSettings->setCurrentIndex(d.PageControlSettings->count() - 1); // Misc
        EXPECT_FALSE(t.isVisible()) << "Test Motion closes with its page";
        EXPECT_EQ(d.ComboBoxPort->currentText(), lightPort);
        ASSERT_TRUE(light->IsConnected());
        ASSERT_TRUE(Click(d.ButtonDisconnect));
        ASSERT_TRUE(WaitFor([&] { return !light->IsConnected(); }));
        const QString device = QFile::symLinkTarget(lightPort);
        ASSERT_FALSE(device.isEmpty());
        ASSERT_TRUE(Click(d.ComboBoxPort->lineEdit()));
        ASSERT_TRUE(WaitFor([&] {
            QWidget* focused = QApplication::focusWidget();
            return focused && (focused == d.ComboBoxPort || d.ComboBoxPort->isAncestorOf(focused));
        }));
        ASSERT_TRUE(Xdo({"key", "ctrl+a"}));
        ASSERT_TRUE(Xdo({"type", "--delay", "20", device}));
        ASSERT_TRUE(WaitFor([&] { return d.ComboBoxPort->currentText() == device; }));
        ASSERT_TRUE(Click(d.ButtonConnect));
        EXPECT_TRUE(WaitFor([&] { return light->IsConnected() && d.LabelLedStatus->text() == "Connected"; }));
        EXPECT_EQ(light->PortInUse(), device);
        EXPECT_EQ(Contents(ini), stored) << "stored before OK";
        shot("settings-4-led");

        // Cancel: the file as it was, the light back on its stored port.
        ASSERT_TRUE(Click(d.BitBtnCancel));
        ASSERT_TRUE(WaitFor([&] { return !d.isVisible(); }));
        EXPECT_EQ(Contents(ini), stored);
        EXPECT_TRUE(light->IsConnected());
        EXPECT_EQ(light->PortInUse(), lightPort);
    }

    void Drive() {
        ASSERT_TRUE(WaitFor([] { return frmMain && frmMain->isVisible(); }, 60000));
        TfrmMain& f = *frmMain;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f, 60000));
        // Without a window manager nothing activates the window: the form says it waits for that.
        EXPECT_TRUE(WaitFor([&] { return f.isActiveWindow() || f.LabelWaitingForActivation->isVisible(); }));
        shot("settings-0-waiting");
        ASSERT_TRUE(Xdo({"windowfocus", "--sync", QString::number(f.winId())}));
        ASSERT_TRUE(
            WaitFor([&] { return f.AIMState == aimsAligning && Laser && Laser->Initialized; }, 120000))
            << "state " << int(f.AIMState);
        EXPECT_FALSE(f.LabelWaitingForActivation->isVisible());
        step = std::abs(Laser->YCounts(Settings::WheelTick1_Y * Settings::YMovementSpeedUp * 0.001)) /
               double(Laser->XY_CountsPerMM);
        ASSERT_GT(step, 0);

        Keys();

        // The dialog runs its own loop: the road goes on inside it, started by a watch on it.
        bool inside = false, done = false;
        QTimer watch;
        watch.setInterval(100);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            // Shown and mapped: its show handler, which talks to the light and processes events
            // meanwhile, is over.
            if (inside || !frmSettings || !frmSettings->isVisible() || !frmSettings->windowHandle() ||
                !frmSettings->windowHandle()->isExposed())
                return;
            inside = true;
            InsideSettings();
            if (frmSettings->isVisible()) // a failed step must not leave the loop running
                frmSettings->BitBtnCancel->click();
            done = true;
        });
        watch.start();
        ASSERT_TRUE(Click(f.BitBtnSettings));
        EXPECT_TRUE(WaitFor([&] { return done && !frmSettings->isVisible(); }, 180000));
        watch.stop();
        EXPECT_FALSE(frmTestMotion && frmTestMotion->isVisible());
    }

    double step = 0;
};

TEST_F(SettingsRoad, KeysActOnceAndTheSettingsDialogWorksWhole) {
    endShot = "settings-5-end";
    RunProgram([this] { Drive(); });
}

} // namespace
