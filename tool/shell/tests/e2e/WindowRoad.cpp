// MovraTools on a real X server of its own (Xvfb) under a reparenting window manager (openbox),
// started as the engineer starts it, with a project whose companion settings hold the window's
// place, and ended as a desktop session ends it (SIGTERM, SIGHUP). The window comes back where it
// was left, frame and all, start after start, with its title bar on the screen; each end writes the
// exit saves and ends with 0.
#include "platform/testing/ChildWithOutput.h"
#include "platform/testing/WaitUntil.h"
#include "platform/testing/XServer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>

namespace {

bool writeFile(const QString& name, const QByteArray& bytes) {
    QFile file(name);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& name) {
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The saved frame position, "@Point(x y)" in the companion file.
QString savedPosition(const QString& companion) {
    const QRegularExpressionMatch m =
        QRegularExpression("(?m)^WindowPosition=@Point\\((-?\\d+) (-?\\d+)\\)").match(readFile(companion));
    return m.hasMatch() ? m.captured(1) + "," + m.captured(2) : QString("<none>");
}

class WindowRoad : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "openbox"})
            if (xserver::tool(tool).isEmpty())
                GTEST_SKIP() << tool << " is not installed";
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(xserver::startXvfb(xvfb, display, screenSize())) << "no display";
        ASSERT_TRUE(wm.Start(xserver::tool("openbox"), {"--sm-disable"},
                             {"DISPLAY=" + display, "HOME=" + home.path(), "XDG_CONFIG_HOME=" + config()}));
        // The window manager is there once it answers for its desktops.
        ASSERT_TRUE(waitUntil([&] { return xserver::xdotool(display, {"get_num_desktops"}); }))
            << wm.Output().toStdString();
        ASSERT_TRUE(QDir().mkpath(config() + "/Movra"));
        // Nothing asked of the network or the engineer: no update notice.
        ASSERT_TRUE(writeFile(config() + "/Movra/MovraTools.ini", "[MovraTools]\nShowUpdates=false\n"));
    }
    void TearDown() override {
        wm.End();
        xvfb.End();
    }
    QString config() const { return home.filePath("config"); }
    virtual QString screenSize() const { return "1600x1000x24"; }

    // Starts MovraTools with the project and waits until its window is framed with the frame's
    // top-left corner at frame: the client area below and right of it by the title bar and border.
    // *client is where the client area then is on the screen.
    ::testing::AssertionResult start(ChildWithOutput& tool, const QString& project, const QPoint& frame,
                                     QPoint* client) {
        if (!tool.Start(MOVRATOOLS_PROGRAM, {project},
                        {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", "HOME=" + home.path(),
                         "XDG_CONFIG_HOME=" + config(), "XDG_RUNTIME_DIR=" + home.path(),
                         "MOVRATOOLS_NO_UPDATES=1"},
                        home.path()))
            return ::testing::AssertionFailure() << "movratools did not start";
        QByteArray said;
        const QRegularExpression at("Position: (-?\\d+),(-?\\d+)");
        const bool placed = waitUntil([&] {
            const QString window = xserver::shownWindow(display, "^MovraTools");
            if (window.isEmpty() || !xserver::xdotool(display, {"getwindowgeometry", window}, &said))
                return false;
            const QRegularExpressionMatch m = at.match(QString::fromLatin1(said));
            if (!m.hasMatch())
                return false;
            *client = QPoint(m.captured(1).toInt(), m.captured(2).toInt());
            const QPoint border = *client - frame;
            // openbox: a title bar of about 20 pixels, a border of 1
            return border.y() > 5 && border.y() < 60 && border.x() >= 0 && border.x() < 10;
        });
        if (!placed)
            return ::testing::AssertionFailure()
                   << "the window's client area is not inside a frame at " << frame.x() << "," << frame.y()
                   << ": " << said.toStdString() << "\n"
                   << tool.Output().toStdString();
        return ::testing::AssertionSuccess();
    }

    QTemporaryDir home;
    ChildWithOutput xvfb, wm;
    QString display;
};

TEST_F(WindowRoad, WindowComesBackWhereItWasLeftAndEndsOnSignalsWithItsSaves) {
    int argc = 1;
    char name[] = "window-road";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);

    const QString project = home.filePath(QString::fromUtf8("Prüfung/Рабочая.project"));
    const QString companion = home.filePath(QString::fromUtf8("Prüfung/Рабочая.ini"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(project).path()));
    ASSERT_TRUE(writeFile(project, "{\n   MovraTools:\n   {\n      address: \"OFFLINE\",\n   }\n}\n"));

    const struct {
        const char* name;
        QByteArray position; // written into the companion before the start, or empty to keep the last
        int signal;          // what ends it
        QString saved;       // the frame position saved at the end
    } starts[] = {
        {"first start", "@Point(200 150)", SIGTERM, "200,150"},
        {"second start", "", SIGTERM, "200,150"},
        {"third start", "", SIGHUP, "200,150"},
        {"fourth start", "", SIGTERM, "200,150"},
        {"saved at the top of the screen", "@Point(300 0)", SIGTERM, "300,0"},
        {"saved above the screen", "@Point(300 -40)", SIGHUP, "300,0"},
    };
    for (const auto& s : starts) {
        SCOPED_TRACE(s.name);
        if (!s.position.isEmpty()) {
            ASSERT_TRUE(writeFile(companion, "[MovraTools]\nAutoConnect=false\nWindowPosition=" + s.position +
                                                 "\nWindowSize=@Size(700 500)\n"));
        }
        QFile::remove(config() + "/Movra/MovraTools.json");
        ChildWithOutput tool;
        const QPoint frame(s.saved.section(',', 0, 0).toInt(), s.saved.section(',', 1, 1).toInt());
        QPoint client;
        EXPECT_TRUE(start(tool, project, frame, &client));
        ASSERT_TRUE(tool.Signal(s.signal, 30000)) << "did not end";
        const QString verdict =
            ChildVerdict("movratools", tool.Output(), true, tool.ExitedNormally(), tool.ExitCode());
        EXPECT_TRUE(verdict.isEmpty()) << verdict.toStdString();
        // The exit saves: the window's settings beside the project, the per-user settings file.
        EXPECT_EQ(savedPosition(companion).toStdString(), s.saved.toStdString());
        EXPECT_TRUE(QFileInfo::exists(config() + "/Movra/MovraTools.json"));
    }
}

// A small screen: a window saved larger than it, or near its bottom, comes back with its frame and
// title bar on it; one left maximised comes back maximised.
class SmallScreenRoad : public WindowRoad {
protected:
    QString screenSize() const override { return "1024x768x24"; }
};

TEST_F(SmallScreenRoad, TheWholeWindowComesBackOnTheScreen) {
    int argc = 1;
    char name[] = "window-road";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);

    const QString project = home.filePath("small.project");
    const QString companion = home.filePath("small.ini");
    ASSERT_TRUE(writeFile(project, "{\n   MovraTools:\n   {\n      address: \"OFFLINE\",\n   }\n}\n"));
    const QRegularExpression size("Geometry: (\\d+)x(\\d+)");
    for (const char* tool : {"xwininfo"})
        if (xserver::tool(tool).isEmpty())
            GTEST_SKIP() << tool << " is not installed";
    const struct {
        const char* name;
        QByteArray settings;
        bool maximized;
    } starts[] = {
        {"saved near the bottom", "WindowPosition=@Point(100 600)\nWindowSize=@Size(700 500)\n", false},
        {"saved at 1590x1150", "WindowPosition=@Point(0 0)\nWindowSize=@Size(1590 1150)\n", false},
        {"saved maximised",
         "WindowPosition=@Point(100 100)\nWindowSize=@Size(600 400)\nWindowMaximized=true\n", true},
    };
    for (const auto& s : starts) {
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(writeFile(companion, "[MovraTools]\nAutoConnect=false\n" + s.settings));
        ChildWithOutput tool;
        ASSERT_TRUE(tool.Start(MOVRATOOLS_PROGRAM, {project},
                               {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", "HOME=" + home.path(),
                                "XDG_CONFIG_HOME=" + config(), "XDG_RUNTIME_DIR=" + home.path(),
                                "MOVRATOOLS_NO_UPDATES=1"},
                               home.path()));
        // The whole frame on the screen, the title bar drawn (openbox draws one of about 20 pixels);
        // maximised, the screen's width.
        QByteArray said;
        const bool placed = waitUntil([&] {
            const QString window = xserver::shownWindow(display, "^MovraTools");
            QRect frame;
            QByteArray client;
            if (window.isEmpty() || !xserver::framedGeometry(display, window, &frame, &said) ||
                !xserver::xdotool(display, {"getwindowgeometry", window}, &client))
                return false;
            const QRegularExpressionMatch g = size.match(QString::fromLatin1(client));
            if (!g.hasMatch())
                return false;
            const int titleAndBorders = frame.height() - g.captured(2).toInt();
            if (s.maximized)
                return frame.width() >= 1020 && frame.height() >= 600;
            return titleAndBorders > 5 && QRect(0, 0, 1024, 768).contains(frame);
        });
        EXPECT_TRUE(placed) << said.toStdString() << "\n" << tool.Output().toStdString();
        ASSERT_TRUE(tool.Signal(SIGTERM, 30000)) << "did not end";
        const QString verdict =
            ChildVerdict("movratools", tool.Output(), true, tool.ExitedNormally(), tool.ExitCode());
        EXPECT_TRUE(verdict.isEmpty()) << verdict.toStdString();
        EXPECT_EQ(readFile(companion).contains("WindowMaximized=true"), s.maximized)
            << readFile(companion).toStdString();
    }
}

} // namespace
