// The operator's main road under a real X server, driven with real input events: Orvendal starts as
// scripts/run.sh starts it (the controller simulator and the ring light on loopback, a private
// settings and runtime folder, the default settings), is activated and homes, gets a label typed
// into it, engraves it with F9 and jogs Y with one Up press. Keys and clicks are X events from
// xdotool at the widgets' places on the screen, so they take the road a keyboard and a mouse take.
// Screenshots go to the build folder (ORVENDAL_E2E_ARTIFACTS).
#include "F_Main.h"
#include "F_Settings.h"
#include "Glyphs.h"
#include "IniStore.h"
#include "Laser.h"
#include "Orvendal.h"
#include "Workflow.h"
#include "testing/EndWithParent.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include <cmath>
#include <functional>

namespace {

// A helper process that lives as long as the test.
struct Helper {
    QProcess p;
    Helper() { EndWithParent(p); }
    ~Helper() {
        if (p.state() != QProcess::NotRunning) {
            p.terminate();
            if (!p.waitForFinished(5000))
                p.kill();
            p.waitForFinished(5000);
        }
    }
};

QString Tool(const QString& name) {
    return QStandardPaths::findExecutable(name);
}

// A display of our own: the first free number from 70 on.
bool StartXvfb(Helper& xvfb, QString& display) {
    for (int n = 70; n < 100; ++n) {
        if (QFile::exists(QString("/tmp/.X%1-lock").arg(n)))
            continue;
        xvfb.p.start(Tool("Xvfb"),
                     {QString(":%1").arg(n), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"});
        if (!xvfb.p.waitForStarted(5000))
            return false;
        const QString socket = QString("/tmp/.X11-unix/X%1").arg(n);
        for (int i = 0; i < 100 && xvfb.p.state() == QProcess::Running; ++i) {
            if (QFile::exists(socket)) {
                display = QString(":%1").arg(n);
                return true;
            }
            QThread::msleep(50);
        }
        xvfb.p.kill();
        xvfb.p.waitForFinished(2000);
    }
    return false;
}

bool Xdo(const QStringList& args) {
    return QProcess::execute(Tool("xdotool"), args) == 0;
}

// A left click at the middle of a widget, as the mouse makes it.
bool Click(QWidget* w) {
    const QPoint c = w->mapToGlobal(w->rect().center());
    return Xdo({"mousemove", QString::number(c.x()), QString::number(c.y()), "click", "1"});
}

bool WaitFor(const std::function<bool()>& condition, int ms) {
    return QTest::qWaitFor(condition, ms);
}

// What the X server shows of a widget.
QImage Shown(QWidget* w) {
    const QPoint at = w->mapToGlobal(QPoint(0, 0));
    return QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), w->width(), w->height()).toImage();
}

int DifferentPixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size())
        return -1;
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

QStringList Lines(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

// The commands of the simulator's log as texts, without the client number.
QStringList Commands(const QStringList& lines) {
    QStringList out;
    for (const QString& l : lines)
        out << l.section(' ', 1);
    return out;
}

class OperatorRoad : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "socat"})
            if (Tool(tool).isEmpty())
                GTEST_SKIP() << tool << " is not installed";
        ASSERT_TRUE(run.isValid() && runtime.isValid());
        QFile::setPermissions(runtime.path(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        artifacts = ORVENDAL_E2E_ARTIFACTS;
        QDir().mkpath(artifacts);
        ASSERT_TRUE(StartXvfb(xvfb, display)) << "no display";

        // The simulator with its machine, logging every command it receives.
        commandLog = run.filePath("movrasim-commands.log");
        sim.p.setProcessChannelMode(QProcess::MergedChannels);
        // Ports of its own: the fixed spare data ports stay free for whatever else runs meanwhile.
        sim.p.start(MOVRASIM_PROGRAM, {"--port", "0", "--data-port", "0", "--command-log", commandLog});
        ASSERT_TRUE(sim.p.waitForStarted(5000));
        QString port, dataPort;
        ASSERT_TRUE(WaitFor(
            [&] {
                sim.p.waitForReadyRead(100);
                simOutput += QString::fromLatin1(sim.p.readAll());
                const QRegularExpressionMatch m =
                    QRegularExpression("movrasim listening on \\S+ port (\\d+)\\s+movrasim data port (\\d+)")
                        .match(simOutput);
                port = m.hasMatch() ? m.captured(1) : QString();
                dataPort = m.hasMatch() ? m.captured(2) : QString();
                return !port.isEmpty();
            },
            10000))
            << simOutput.toStdString();

        IniStore ini(run.filePath("Orvendal.ini"));
        ini.writeString("Hardware", "MovraIP", "127.0.0.1 -p1 " + port + " -p2 " + dataPort);
        // The LED ring light's board on one end of a pseudo-terminal pair, Orvendal on the other.
        const QString board = run.filePath("ringlight-board"), light = run.filePath("ringlight-port");
        socat.p.start(Tool("socat"), {"pty,raw,echo=0,link=" + board, "pty,raw,echo=0,link=" + light});
        ASSERT_TRUE(WaitFor([&] { return QFile::exists(board) && QFile::exists(light); }, 5000));
        ringLight.p.start(RINGLIGHT_PROGRAM, {board});
        ASSERT_TRUE(ringLight.p.waitForStarted(5000));
        ini.writeString("Hardware", "TumiboCOMnb", light);
        Settings::LaserPackageFolder = SIM_LASER_PACKAGE_DIR;

        // A still camera picture, so that what changes on the video is the preview alone.
        QImage still(640, 480, QImage::Format_RGB32);
        still.fill(QColor(70, 70, 70));
        ASSERT_TRUE(QDir(run.path()).mkdir("camera") && still.save(run.filePath("camera/still.png")));

        qputenv("DISPLAY", display.toLatin1());
        qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv("ORVENDAL_CONFIG_DIR", run.path().toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
        // No session bus belongs to the private display: without this, D-Bus would try to start
        // one for it (X11 autolaunch) and leave its half-read reply behind.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
        qputenv("ORVENDAL_CAMERA", "simulated");
        qputenv("ORVENDAL_CAMERA_IMAGES", run.filePath("camera").toLocal8Bit());
        QDir::setCurrent(run.path());
    }

    void shot(const QString& name) {
        QGuiApplication::primaryScreen()->grabWindow(0).save(artifacts + "/" + name + ".png");
    }

    // The road itself, run from the program's own event loop.
    void Drive() {
        ASSERT_TRUE(WaitFor([] { return frmMain && frmMain->isVisible(); }, 60000));
        TfrmMain& f = *frmMain;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f, 20000));

        // First activation: the window gets the keyboard, the machine is set up and homes.
        ASSERT_TRUE(Xdo({"windowfocus", "--sync", QString::number(f.winId())}));
        ASSERT_TRUE(
            WaitFor([&] { return f.AIMState == aimsAligning && Laser && Laser->Initialized; }, 120000))
            << "state " << int(f.AIMState);
        shot("1-homed");

        // Add Label and type: the label's preview appears on the video at once.
        const QImage before = Shown(f.PaintBox);
        ASSERT_TRUE(Click(f.BitBtnAddRichEdit));
        ASSERT_TRUE(WaitFor([&] { return f.TreeViewGlyphs->topLevelItemCount() == 1; }, 10000));
        ASSERT_TRUE(WaitFor([&] { return f.RichEditGlyphLabel->hasFocus(); }, 10000));
        ASSERT_TRUE(Xdo({"type", "--delay", "40", "GIA 2141438"}));
        ASSERT_TRUE(WaitFor([&] { return f.RichEditGlyphLabel->toPlainText() == "GIA 2141438"; }, 10000))
            << f.RichEditGlyphLabel->toPlainText().toStdString();
        EXPECT_EQ(f.TreeViewGlyphs->topLevelItem(0)->text(0), "Label \"GIA 2141438\"");
        // The font box shows the face the label is written in.
        EXPECT_FALSE(f.ComboBoxExGlyphLabelFontName->currentText().isEmpty());
        QTest::qWait(600); // a few video frames
        const QImage after = Shown(f.PaintBox);
        before.save(artifacts + "/2-video-before.png");
        after.save(artifacts + "/3-video-with-label.png");
        shot("4-label-on-video");
        EXPECT_GT(DifferentPixels(before, after), 200) << "the label's preview does not show on the video";

        // F9: the label's outlines stream to the controller with the gate open, then closed.
        const int logged = Lines(commandLog).size();
        ASSERT_TRUE(Xdo({"key", "F9"}));
        // The pass runs inside this wait (its own waits process the events), back in Inspect after it.
        auto allProcessed = [&f] {
            for (QTreeWidgetItem* n : NodesInOrder(f.TreeViewGlyphs))
                if (TGlyph* g = GlyphOfNode(n); g && !g->Processed)
                    return false;
            return true;
        };
        ASSERT_TRUE(WaitFor([&] { return f.AIMState == aimsInspecting && allProcessed(); }, 180000))
            << "state " << int(f.AIMState);
        QTest::qWait(300); // the log file follows within a tenth of a second
        shot("5-engraved");
        const QStringList pass = Commands(Lines(commandLog).mid(logged));
        QFile passLog(artifacts + "/engrave-commands.txt");
        if (passLog.open(QIODevice::WriteOnly))
            passLog.write(pass.join('\n').toLatin1());
        const int firstSegment = int(pass.indexOf(QRegularExpression("LI .*")));
        const int lastSegment = int(pass.lastIndexOf(QRegularExpression("LI .*")));
        ASSERT_GE(firstSegment, 0) << "no vector segments, see engrave-commands.txt";
        EXPECT_GT(pass.filter(QRegularExpression("LI .*")).size(), 100); // eleven characters' outlines
        EXPECT_TRUE(pass.contains("LM XY"));
        const int gateOpen = int(pass.indexOf("SB1")), started = int(pass.indexOf("BGS"));
        EXPECT_GE(gateOpen, 0);
        EXPECT_GT(started, gateOpen);
        EXPECT_GT(int(pass.lastIndexOf("CB1")), lastSegment) << "the gate is not closed after the segments";

        // One Up press: Y moves by exactly one step, with one move command.
        QTest::qWait(500); // the stage is back at the reference; the readout follows
        const double y0 = f.AxisPosition_Y;
        // One step is one video pixel, in whole counts of the axis.
        const double step =
            std::abs(Laser->YCounts(Settings::WheelTick1_Y * Settings::YMovementSpeedUp * 0.001)) /
            double(Laser->XY_CountsPerMM);
        ASSERT_GT(step, 0);
        const int beforeUp = Lines(commandLog).size();
        ASSERT_TRUE(Xdo({"key", "Up"}));
        EXPECT_TRUE(WaitFor([&] { return std::abs(f.AxisPosition_Y - (y0 + step)) < 1e-6; }, 10000))
            << "Y moved by " << f.AxisPosition_Y - y0 << " mm, one step is " << step << " mm";
        QTest::qWait(1000); // a second or third move would come now
        EXPECT_NEAR(f.AxisPosition_Y - y0, step, 1e-6);
        const QStringList jog = Commands(Lines(commandLog).mid(beforeUp));
        EXPECT_EQ(jog.filter(QRegularExpression("IP ,.*")).size(), 1) << jog.join(" | ").toStdString();
        shot("6-after-up");
    }

    QTemporaryDir run, runtime;
    QString artifacts, display, commandLog, simOutput;
    Helper xvfb, sim, socat, ringLight;
};

TEST_F(OperatorRoad, LabelShowsEngravesAndOneKeyIsOneStep) {
    static int argc = 1;
    static char name[] = "orvendal";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QApplication::setApplicationName("Orvendal");
    QApplication::setApplicationVersion("1.0.0.0");
    InstallDialogHooks();
    // The drive starts once the program's event loop runs (start-up may process events before).
    std::function<void()> start = [this, &start] {
        if (!EventLoopEntered) {
            QTimer::singleShot(100, qApp, start);
            return;
        }
        Drive();
        if (frmMain) {
            QTest::qWait(200); // the last state painted
            shot("7-end");
        }
        QCoreApplication::exit(0);
    };
    QTimer::singleShot(0, &app, start);
    // The program's own start: single-instance guard, forms, show, event loop.
    EXPECT_EQ(OrvendalMain(app), 0);
}

} // namespace
