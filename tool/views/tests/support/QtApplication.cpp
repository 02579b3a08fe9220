// Every view test runs inside one QApplication (offscreen), named as the tool names itself.
#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {
class QtApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // The platform is chosen while QApplication is built, so this has to come first.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // QApplication keeps referring to argc and argv, so they must live as long as it does;
        // hence static.
        static int argc = 1;
        static char name[] = "movratools-views-test";
        static char* argv[] = {name, nullptr};
        settingsDir = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CONFIG_HOME", settingsDir->path().toLocal8Bit());
        application = std::make_unique<QApplication>(argc, argv);
        QCoreApplication::setOrganizationName("Movra");
        QCoreApplication::setApplicationName("MovraTools");
        QSettings::setDefaultFormat(QSettings::IniFormat);
    }
    // The application goes first, while the settings directory still exists.
    void TearDown() override { application.reset(); }

private:
    std::unique_ptr<QTemporaryDir> settingsDir;
    std::unique_ptr<QApplication> application;
};

// GoogleTest takes ownership and runs SetUp before the first test.
const auto* environment = ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);
} // namespace
