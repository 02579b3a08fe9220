#include "marking/app/U_No2ndInstance.h"
#include "platform/testing/ChildWithOutput.h"
#include "platform/testing/WaitUntil.h"

#include "TestApplication.h"
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QWidget>
#include <cstdlib>

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Started again by the tests as a separate process: holds the guard named by ORVENDAL_GUARD_CHILD,
// reports on stdout, and stays until it is killed.
struct ChildMode {
    ChildMode() {
        if (qEnvironmentVariableIsEmpty("ORVENDAL_GUARD_CHILD"))
            return;
        int argc = 1;
        char name[] = "guard-child";
        char* argv[] = {name, nullptr};
        QApplication app(argc, argv);
        QWidget window;
        window.showMinimized();
        TSingleInstance guard(qEnvironmentVariable("ORVENDAL_GUARD_CHILD"));
        const bool mustEnd = guard.Check([&window] { return &window; });
        std::printf("%s\n", mustEnd ? "gave-way" : "held");
        std::fflush(stdout);
        QObject::connect(&guard, &TSingleInstance::activationRequested, [&window] {
            std::printf("activated %s\n", window.isMinimized() ? "minimised" : "restored");
            std::fflush(stdout);
        });
        if (!mustEnd) {
            QDeadlineTimer limit(30000);
            while (!limit.hasExpired())
                app.processEvents(QEventLoop::WaitForMoreEvents, 100);
        }
        std::_Exit(0);
    }
} childMode;

class SingleInstance : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureApplication(); }
    void SetUp() override {
        ASSERT_TRUE(runtime.isValid());
        QFile::setPermissions(runtime.path(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
        // The guard folder is the user's, shared with every test and any running Orvendal: each
        // test has a guard of its own name.
        static int count = 0;
        name = QString("OrvendalGuardTest-%1-%2").arg(::getpid()).arg(++count);
    }

    // Starts a second process with the test's guard; returns its first line.
    QString startChild(ChildWithOutput& child) {
        if (!child.Start(QFileInfo("/proc/self/exe").canonicalFilePath(), {},
                         {"ORVENDAL_GUARD_CHILD=" + name, "QT_QPA_PLATFORM=offscreen"}, {},
                         ChildWithOutput::Errors::Apart))
            return QString();
        return child.Line(0);
    }

    QTemporaryDir runtime;
    QString name;
};

TEST_F(SingleInstance, SecondStartGivesWayAndBringsTheFirstWindowBack) {
    QWidget window;
    window.showMinimized();
    TSingleInstance first(name);
    ASSERT_FALSE(first.Check([&window] { return &window; }));
    EXPECT_TRUE(first.RegisteredInstance());
    bool activated = false;
    QObject::connect(&first, &TSingleInstance::activationRequested, [&activated] { activated = true; });

    TSingleInstance second(name);
    EXPECT_TRUE(second.Check([] { return nullptr; }));
    EXPECT_FALSE(second.RegisteredInstance());
    EXPECT_TRUE(second.errorString().isEmpty());

    EXPECT_TRUE(waitUntil([&activated] { return activated; }));
    EXPECT_FALSE(window.isMinimized());
}

TEST_F(SingleInstance, RequestWhileTheWindowIsNotShownYetLeavesItAlone) {
    QWidget window; // still being built: never shown
    TSingleInstance first(name);
    ASSERT_FALSE(first.Check([&window] { return &window; }));
    bool activated = false;
    QObject::connect(&first, &TSingleInstance::activationRequested, [&activated] { activated = true; });
    TSingleInstance second(name);
    EXPECT_TRUE(second.Check({}));
    EXPECT_TRUE(waitUntil([&activated] { return activated; }));
    EXPECT_FALSE(window.isVisible());
}

TEST_F(SingleInstance, ReleasedOrKilledHolderBlocksNoLaterStart) {
    {
        TSingleInstance once(name);
        ASSERT_FALSE(once.Check({}));
    }
    ChildWithOutput child;
    ASSERT_EQ(startChild(child), "held");

    // Against a running process: this start gives way and the other comes to the front.
    TSingleInstance second(name);
    EXPECT_TRUE(second.Check({}));
    EXPECT_EQ(child.Line(1), "activated restored");

    // Killed without a chance to clean up: lock and socket file stay behind, yet the next start runs
    // and serves the next one.
    child.Kill();
    TSingleInstance next(name);
    EXPECT_FALSE(next.Check({}));
    ChildWithOutput late;
    EXPECT_EQ(startChild(late), "gave-way");
    late.WaitEnd(10000);
}

TEST_F(SingleInstance, GuardThatCannotBeMadeEndsTheStartWithTheReason) {
    TSingleInstance guard(name);
    ASSERT_TRUE(QDir().mkpath(guard.lockPath(0)));
    EXPECT_TRUE(guard.Check({}));
    EXPECT_FALSE(guard.errorString().isEmpty());
    QDir().rmdir(guard.lockPath(0));
}

// The guard lives where only its user can make anything: the session's runtime folder when it is
// the user's own private folder, else the home folder. A runtime folder that is not private (one
// that another user could write, or owns) is passed over, and a start that finds a guard folder it
// cannot trust ends with the reason instead of using it.
TEST_F(SingleInstance, GuardFolderIsTheUsersRuntimeFolderElseHome) {
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR"), savedHome = qgetenv("HOME");
    QTemporaryDir home, open;
    ASSERT_TRUE(home.isValid() && open.isValid());
    qputenv("HOME", home.path().toLocal8Bit());
    QFile::setPermissions(open.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                           QFileDevice::WriteOther | QFileDevice::ExeOther);
    const QString inHome = QDir(home.path()).filePath(".local/state/orvendal");
    const struct {
        const char* what;
        QByteArray runtime;
        QString expected;
    } cases[] = {
        {"private runtime folder", runtime.path().toLocal8Bit(), runtime.path() + "/orvendal"},
        {"no runtime folder", QByteArray(), inHome},
        {"runtime folder others may write", open.path().toLocal8Bit(), inHome},
        {"relative runtime folder", "run", inHome},
    };
    for (const auto& c : cases) {
        if (c.runtime.isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", c.runtime);
        EXPECT_EQ(TSingleInstance::folder(), c.expected) << c.what;
        TSingleInstance guard(name);
        EXPECT_FALSE(guard.Check({})) << c.what << ": " << guard.errorString().toStdString();
        EXPECT_TRUE(guard.lockPath(0).startsWith(c.expected + "/")) << c.what;
    }

    // A guard folder that is not the user's own private folder is never used.
    qunsetenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(QFile::setPermissions(inHome, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner | QFileDevice::WriteOther |
                                                  QFileDevice::ExeOther));
    TSingleInstance guard(name);
    EXPECT_TRUE(guard.Check({}));
    EXPECT_TRUE(guard.errorString().contains(inHome)) << guard.errorString().toStdString();

    qputenv("XDG_RUNTIME_DIR", savedRuntime);
    qputenv("HOME", savedHome);
}

} // namespace
