/*
 * Checks how a window is kept on the screen, first with plain rectangles and then with real
 * windows. The first two tests give fittedFrame and placedClient tables of saved places and the
 * exact rectangles expected. The last two save a window's settings into the project's companion
 * file, destroy the window and open the same project again. The second window must then show the
 * state, size or fit that follows from what the first one stored.
 */
#include "tool/shell/ScreenFit.h"

#include "platform/SettingsFile.h"
#include "platform/testing/MessageBoxCloser.h"
#include "tool/shell/MovraTools.h"

#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QScreen>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A frame that is too large is cut to the screen first, and then moved by no more than it needs.
// For the wide row the width 1100 becomes 1024, which leaves x = 0 as the only place, while y
// stays 100. For the row beyond the corner the size stays, x becomes 1024 - 400 = 624 and y
// becomes 728 - 300 = 428.
TEST(ScreenFitTest, FrameIsMovedAndShrunkIntoTheScreen) {
    const QRect screen(0, 0, 1024, 768 - 40);
    const struct {
        const char* name;
        QRect frame, fitted;
    } cases[] = {
        {"fits already", QRect(10, 20, 800, 600), QRect(10, 20, 800, 600)},
        {"saved on a larger screen", QRect(0, 0, 1600, 1200), QRect(0, 0, 1024, 728)},
        {"wide, near the right edge", QRect(900, 100, 1100, 300), QRect(0, 100, 1024, 300)},
        {"beyond the right and bottom", QRect(1500, 1000, 400, 300), QRect(624, 428, 400, 300)},
        {"above and left of it", QRect(-300, -50, 400, 300), QRect(0, 0, 400, 300)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fittedFrame(c.frame, screen), c.fitted) << c.name;
    // On a second screen to the right, the frame stays on that screen.
    EXPECT_EQ(fittedFrame(QRect(1100, 0, 1600, 1200), QRect(1024, 0, 1280, 1024)),
              QRect(1024, 0, 1280, 1024));
}

// The whole frame, title bar and borders included, is placed on the screen: the client area comes
// back inside it.
TEST(ScreenFitTest, PlacedClientKeepsTheWholeFrameOnTheScreen) {
    const QRect screen(0, 0, 1024, 768 - 28); // a panel at the bottom
    const QMargins frame(1, 20, 1, 1);        // a title bar of 20, borders of 1
    const struct {
        const char* name;
        QPoint framePosition;
        QSize client;
        QMargins frame;
        // The client rectangle, without the frame. Near the bottom the frame is 20 + 500 + 1 = 521
        // high, so its top can be at most 740 - 521 = 219, and the client starts 20 lower, at 239.
        // A client of 1590x1150 is cut to 1024 - 2 = 1022 by 740 - 21 = 719.
        QRect placed;
    } cases[] = {
        {"fits", QPoint(100, 50), QSize(700, 500), frame, QRect(101, 70, 700, 500)},
        {"saved near the bottom", QPoint(100, 600), QSize(700, 500), frame, QRect(101, 239, 700, 500)},
        {"saved at 1590x1150", QPoint(0, 0), QSize(1590, 1150), frame, QRect(1, 20, 1022, 719)},
        {"saved above and left", QPoint(-50, -40), QSize(700, 500), frame, QRect(1, 20, 700, 500)},
        {"beyond the right edge", QPoint(900, 10), QSize(300, 200), frame, QRect(723, 30, 300, 200)},
        {"no frame (none drawn)", QPoint(100, 600), QSize(700, 500), QMargins(), QRect(100, 240, 700, 500)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect placed = placedClient(c.framePosition, c.client, c.frame, screen);
        EXPECT_EQ(placed, c.placed);
        // Holds for each row apart from its expected numbers: the client grown by its margins must
        // lie within the screen.
        EXPECT_TRUE(screen.contains(placed.marginsAdded(c.frame)));
    }
}

// A window left maximised comes back maximised, and keeps the size it had before for when it is
// restored.
TEST(ScreenFitTest, AMaximisedWindowComesBackMaximised) {
    MessageBoxCloser boxes;
    QTemporaryDir folder;
    const QString project = folder.filePath("max.project");
    {
        QFile file(project);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{}");
    }
    const QSize normal(600, 400);
    // Both rounds use one project, so the second also shows that a stored maximised state gives
    // way to a normal one.
    for (const bool maximized : {true, false}) {
        SCOPED_TRACE(maximized ? "maximised" : "normal");
        {
            MovraTools window(project);
            window.showNormal();
            window.resize(normal);
            // The resize has to take effect before the window is maximised, as 600x400 is the size
            // expected back at the end.
            QApplication::processEvents();
            if (maximized)
                window.showMaximized();
            QApplication::processEvents();
            SettingsFile companion(MovraTools::companionPath(project));
            window.writeWindowSettings(&companion);
        }
        MovraTools window(project);
        QApplication::processEvents();
        EXPECT_EQ(window.isMaximized(), maximized);
        window.showNormal();
        QApplication::processEvents();
        EXPECT_EQ(window.size(), normal);
    }
}

// A project whose window was saved on a screen twice as large opens within this one, and the docks
// at its right and bottom edges are on the screen with it.
TEST(ScreenFitTest, RestoredWindowFitsTheScreenWithItsDocks) {
    MessageBoxCloser boxes;
    QTemporaryDir folder;
    const QString project = folder.filePath("large.project");
    {
        QFile file(project);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{}");
    }
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Twice the width and twice the height, so the saved window cannot fit wherever it is placed.
    const QSize large(screen.width() * 2, screen.height() * 2);
    {
        MovraTools window(project);
        for (const char* name : {"Terminal", "Scope"})
            window.findChild<QDockWidget*>(name)->show();
        window.resize(large);
        window.move(screen.topLeft());
        QApplication::processEvents();
        // Without this check a window already held to the screen size would let the rest pass
        // without testing anything.
        ASSERT_EQ(window.size(), large);
        SettingsFile companion(MovraTools::companionPath(project));
        window.writeWindowSettings(&companion);
    }

    MovraTools window(project);
    // Layout and placement can post further events, so one round may not be enough for the window
    // and its docks to settle.
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    EXPECT_TRUE(screen.contains(window.frameGeometry()))
        << window.frameGeometry().x() << "," << window.frameGeometry().y() << " "
        << window.frameGeometry().width() << "x" << window.frameGeometry().height();
    for (const char* name : {"Terminal", "Scope"}) {
        auto* dock = window.findChild<QDockWidget*>(name);
        ASSERT_TRUE(dock->isVisible()) << name;
        // A docked widget's own position is relative to its parent, so its corner is mapped to
        // global coordinates before it is compared with the screen.
        const QRect onScreen(dock->mapToGlobal(QPoint(0, 0)), dock->size());
        EXPECT_TRUE(screen.contains(onScreen)) << name << " at " << onScreen.x() << "," << onScreen.y() << " "
                                               << onScreen.width() << "x" << onScreen.height();
    }
}

} // namespace
