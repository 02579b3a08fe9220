#include "DialogTestMain.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {
const char* const NamespaceFlag = "MOVRA_DIALOGS_NETNS";
bool g_ownNetwork = false;

std::string selfPath() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}
} // namespace

namespace dialogtest {

bool ownNetwork() {
    return g_ownNetwork;
}

QString settingsFolder() {
    return QFileInfo(QSettings().fileName()).absolutePath();
}

QStringList closingMessageBoxes(const std::function<void()>& action) {
    QStringList seen;
    QTimer watcher;
    watcher.setInterval(20);
    QObject::connect(&watcher, &QTimer::timeout, [&seen] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            seen << box->windowTitle() + "|" + box->text();
            box->done(QMessageBox::Ok);
        }
    });
    watcher.start();
    action();
    return seen;
}

bool waitFor(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 5000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

} // namespace dialogtest

int main(int argc, char** argv) {
    if (std::getenv(NamespaceFlag)) {
        g_ownNetwork = std::system("ip link set lo up && ip link set lo multicast on && "
                                   "ip route add 224.0.0.0/4 dev lo") == 0;
    } else if (std::system("unshare -rn true >/dev/null 2>&1") == 0) {
        const std::string self = selfPath();
        std::vector<char*> args{const_cast<char*>("unshare"), const_cast<char*>("-rn"),
                                const_cast<char*>(self.c_str())};
        for (int i = 1; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        setenv(NamespaceFlag, "1", 1);
        ::execvp("unshare", args.data());
        unsetenv(NamespaceFlag);
    }

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir settingsDir;
    qputenv("XDG_CONFIG_HOME", settingsDir.path().toLocal8Bit());
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Movra");
    QCoreApplication::setApplicationName("MovraTools");
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QDir().mkpath(dialogtest::settingsFolder());
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
