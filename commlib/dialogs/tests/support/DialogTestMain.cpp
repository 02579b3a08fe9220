/*
 * Starts every dialog test program: it moves the process into a private network, points Qt at an
 * offscreen platform and a temporary settings folder, and then runs the tests. The helpers rest on
 * what main has set up, so they must not be called from static initialisers.
 */
#include "DialogTestMain.h"
#include "commlib/dialogs/BootpPort.h"
#include "platform/testing/MessageBoxCloser.h"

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

#include "platform/testing/PrivateNetwork.h"
#include <vector>

namespace {
const char* const NamespaceFlag = "MOVRA_DIALOGS_NETNS";
bool g_ownNetwork = false;

} // namespace

namespace dialogtest {

bool ownNetwork() {
    return g_ownNetwork;
}

QString settingsFolder() {
    return QFileInfo(QSettings().fileName()).absolutePath();
}

QStringList closingMessageBoxes(const std::function<void()>& action) {
    MessageBoxCloser closer;
    action();
    return closer.seen;
}

} // namespace dialogtest

int main(int argc, char** argv) {
    g_ownNetwork = testing_network::EnterPrivateNetwork(argc, argv, NamespaceFlag);

    // Qt picks its platform while QApplication is being built, so this has to be set earlier.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Declared before the application, so the folder outlives it and goes when main returns.
    QTemporaryDir settingsDir;
    qputenv("XDG_CONFIG_HOME", settingsDir.path().toLocal8Bit());
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Movra");
    QCoreApplication::setApplicationName("MovraTools");
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QDir().mkpath(dialogtest::settingsFolder());
    bootp::setHelperPath(MOVRA_BOOTP_HELPER_BUILT);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
