// Orvendal on a real X server of its own (Xvfb), started as scripts/run.sh starts it: the
// controller simulator and the ring light on loopback, a private settings and runtime folder, the
// default settings. Keys and clicks are X events from xdotool at the widgets' places on the screen,
// so they take the road a keyboard and a mouse take. A test derives from OrvendalOnX and hands its
// road to RunProgram. Screenshots go to the build folder (ORVENDAL_E2E_ARTIFACTS).
#pragma once

#include "marking/app/F_Main.h"
#include "marking/app/Orvendal.h"
#include "marking/engine/Settings.h"
#include "platform/IniStore.h"
#include "platform/testing/ChildVerdict.h"
#include "platform/testing/EndWithParent.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace e2e {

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
    // Ends it as a user does (SIGTERM) and says what went wrong in it (ChildVerdict): empty when
    // nothing did. `readBefore`: what the test read of its output already.
    QString End(const QString& name, const QByteArray& readBefore = {}) {
        bool ended = true;
        if (p.state() != QProcess::NotRunning) {
            p.terminate();
            // a sanitizer build's leak check at the end takes a while
            if (!p.waitForFinished(30000)) {
                p.kill();
                p.waitForFinished(5000);
                ended = false;
            }
        }
        const QByteArray said = readBefore + p.readAllStandardOutput() + p.readAllStandardError();
        if (!ended)
            return name + " did not end within 30 s of SIGTERM\n" + QString::fromLocal8Bit(said);
        return ChildVerdict(name, said, true, p.exitStatus() == QProcess::NormalExit, p.exitCode());
    }
};

inline QString Tool(const QString& name) {
    return QStandardPaths::findExecutable(name);
}

// A display of our own. Xvfb itself takes the first free number and reports it (-displayfd), so
// that tests starting at the same moment (ctest -j, or another checkout's tests) never share one.
inline bool StartXvfb(Helper& xvfb, QString& display) {
    xvfb.p.start(Tool("Xvfb"), {"-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"});
    if (!xvfb.p.waitForStarted(5000))
        return false;
    // The number comes once the server accepts connections.
    QByteArray said;
    QElapsedTimer clock;
    clock.start();
    while (!said.contains('\n') && xvfb.p.state() == QProcess::Running && clock.elapsed() < 10000) {
        xvfb.p.waitForReadyRead(100);
        said += xvfb.p.readAllStandardOutput();
    }
    bool ok = false;
    const int n = said.trimmed().toInt(&ok);
    if (!said.contains('\n') || !ok)
        return false;
    display = QString(":%1").arg(n);
    return true;
}

inline bool Xdo(const QStringList& args) {
    return QProcess::execute(Tool("xdotool"), args) == 0;
}

// A left click at the middle of a widget, as the mouse makes it.
inline bool Click(QWidget* w) {
    const QPoint c = w->mapToGlobal(w->rect().center());
    return Xdo({"mousemove", QString::number(c.x()), QString::number(c.y()), "click", "1"});
}

inline bool WaitFor(const std::function<bool()>& condition, int ms) {
    return QTest::qWaitFor(condition, ms);
}

// What the X server shows of a widget.
inline QImage Shown(QWidget* w) {
    const QPoint at = w->mapToGlobal(QPoint(0, 0));
    return QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), w->width(), w->height()).toImage();
}

inline int DifferentPixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size())
        return -1;
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

inline QStringList Lines(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

// The commands of the simulator's log as texts, without the client number.
inline QStringList Commands(const QStringList& lines) {
    QStringList out;
    for (const QString& l : lines)
        out << l.section(' ', 1);
    return out;
}

class OrvendalOnX : public ::testing::Test {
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

    // The simulator and the ring light are programs of the tree, instrumented in a sanitizer build
    // as the test is: a report they make, or an end other than a clean one, fails the test.
    void TearDown() override {
        EXPECT_EQ(sim.End("movrasim", simOutput.toLatin1()).toStdString(), "");
        EXPECT_EQ(ringLight.End("movrasim-ringlight").toStdString(), "");
    }

    void shot(const QString& name) {
        QGuiApplication::primaryScreen()->grabWindow(0).save(artifacts + "/" + name + ".png");
    }

    // Runs the program as main() runs it; `drive` runs once its event loop runs, and the program
    // ends after it.
    void RunProgram(const std::function<void()>& drive) {
        static int argc = 1;
        static char name[] = "orvendal";
        static char* argv[] = {name, nullptr};
        QApplication app(argc, argv);
        QApplication::setApplicationName("Orvendal");
        QApplication::setApplicationVersion("1.0.0.0");
        InstallDialogHooks();
        // The drive starts once the program's event loop runs (start-up may process events before).
        std::function<void()> start = [this, &start, &drive] {
            if (!EventLoopEntered) {
                QTimer::singleShot(100, qApp, start);
                return;
            }
            drive();
            if (frmMain) {
                QTest::qWait(200); // the last state painted
                shot(endShot);
            }
            QCoreApplication::exit(0);
        };
        QTimer::singleShot(0, &app, start);
        // The program's own start: single-instance guard, forms, show, event loop.
        EXPECT_EQ(OrvendalMain(app), 0);
    }

    QTemporaryDir run, runtime;
    QString artifacts, display, commandLog, simOutput;
    QString endShot = "7-end"; // the name of the last screenshot
    Helper xvfb, sim, socat, ringLight;
};

} // namespace e2e
