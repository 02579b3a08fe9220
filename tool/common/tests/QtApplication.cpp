// Every shell and view test runs inside one QApplication (offscreen platform), named as the tool names itself
// and with its settings kept in a folder of the test's own.
#include <QApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
class QtApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "movratools-test";
        static char* argv[] = {name, nullptr};
        settingsDir = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CONFIG_HOME", settingsDir->path().toLocal8Bit());
        application = std::make_unique<QApplication>(argc, argv);
        QCoreApplication::setOrganizationName("Movra");
        QCoreApplication::setApplicationName("MovraTools");
        QSettings::setDefaultFormat(QSettings::IniFormat);
        // No test asks the maker's site for its start-up notice.
        QSettings().setValue("MovraTools/ShowUpdates", false);
    }
    void TearDown() override { application.reset(); }

private:
    std::unique_ptr<QTemporaryDir> settingsDir;
    std::unique_ptr<QApplication> application;
};

const auto* environment = ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);
} // namespace
