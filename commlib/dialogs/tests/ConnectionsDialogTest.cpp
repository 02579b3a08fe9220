// The connection chooser inside the test's own network namespace (support/): discovery finds the
// simulator on loopback, which is then probed over its command port 23.
#include "sim/MovraSim.h"

#include "commlib/ConnectionSettings.h"
#include "commlib/MovraProgress.h"
#include "commlib/dialogs/ConnectionsDialog.h"
#include "commlib/dialogs/NoIpAddressDialog.h"
#include "commlib/dialogs/tests/support/DialogTestMain.h"
#include "platform/testing/PtyPair.h"
#include "platform/testing/TestChild.h"
#include "platform/testing/TestTime.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProgressDialog>
#include <QPushButton>
#include <QSet>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <thread>

namespace {

void writeFile(const QString& path, const QByteArray& content) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class ConnectionsDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!dialogtest::ownNetwork())
            GTEST_SKIP() << "needs a network namespace of its own (unshare -rn)";
        folder = dialogtest::settingsFolder();
        QDir dir(folder);
        for (const QString& f : dir.entryList({"*.con", "connection.last", "connect.last"}, QDir::Files))
            dir.remove(f);
        // No serial port or PCI card of this machine shows; tests add their own.
        for (int n = 0; n <= 255; ++n)
            setenv(("MOVRA_SERIAL_COM" + std::to_string(n)).c_str(), "/nonexistent/tty", 1);
        setenv("MOVRA_PCI_DIR", pciDir.path().toLocal8Bit().constData(), 1);
    }
    void TearDown() override {
        for (int n = 0; n <= 255; ++n)
            unsetenv(("MOVRA_SERIAL_COM" + std::to_string(n)).c_str());
        unsetenv("MOVRA_PCI_DIR");
    }

    // A controller that answers discovery on the group and commands on port 23 (or elsewhere).
    movrasim::MovraSim& controller(bool monitor = false, uint16_t commandPort = 23) {
        sim = std::make_unique<movrasim::MovraSim>();
        movrasim::SimOptions options;
        options.bindAddress = "127.0.0.1";
        options.commandPort = commandPort;
        options.bootMonitor = monitor;
        sim->start("full36", options);
        sim->startDiscovery("0.0.0.0", 23, "239.255.19.56", "127.0.0.1");
        return *sim;
    }

    std::unique_ptr<ConnectionsDialog> open() {
        auto d = std::make_unique<ConnectionsDialog>(1067, 1068);
        table = d->findChild<QTableWidget*>("availableTable");
        tabs = d->findChild<QTabWidget*>("tabs");
        return d;
    }
    QStringList row(int r) const {
        QStringList cells;
        for (int c = 0; c < 3; ++c)
            cells << (table->item(r, c) ? table->item(r, c)->text() : "<none>");
        return cells;
    }
    QColor colour(int r) const { return table->item(r, 0)->foreground().color(); }

    QString folder;
    QTemporaryDir pciDir;
    std::unique_ptr<movrasim::MovraSim> sim;
    QTableWidget* table = nullptr;
    QTabWidget* tabs = nullptr;
};

TEST_F(ConnectionsDialogTest, ControllersAreProbedSortedAndOfflineComesLast) {
    PtyPair ptys;
    ASSERT_TRUE(ptys.ok());
    setenv("MOVRA_SERIAL_COM3", ptys.endA().toLocal8Bit().constData(), 1);
    auto& sim = controller();
    const std::string model = sim.profile().modelText;

    auto dialog = open();

    ASSERT_EQ(table->rowCount(), 4);
    EXPECT_EQ(row(0), (QStringList{"127.0.0.1", QString::fromStdString(model), row(0)[2]}));
    EXPECT_EQ(row(0)[2].trimmed().toInt(), int(sim.profile().serialNumber));
    EXPECT_GE(row(0)[2].size(), 5);
    EXPECT_TRUE(table->item(0, 2)->textAlignment() & Qt::AlignRight);
    // Serial ports: two rates each, never probed, no model; then OFFLINE.
    EXPECT_EQ(row(1), (QStringList{"COM3 115200", "<none>", "<none>"}));
    EXPECT_EQ(row(2), (QStringList{"COM3 19200", "<none>", "<none>"}));
    EXPECT_EQ(row(3), (QStringList{"OFFLINE", "<none>", "<none>"}));
    EXPECT_EQ(colour(1), QColor(Qt::blue));
    EXPECT_EQ(colour(2), QColor(Qt::blue));
    EXPECT_EQ(colour(3), QColor(Qt::red));
    // Loopback is the only interface here: index 0 of 1 gives no red or blue at all.
    EXPECT_EQ(colour(0), QColor(0, 0, 0, 255));

    // The probe: silent open, model and serial number.
    std::vector<std::string> probe;
    for (const auto& c : sim.commandLog())
        if (c.kind == movrasim::ClientKind::Tcp)
            probe.push_back(c.text);
    EXPECT_EQ(probe, (std::vector<std::string>{"\x12\x16", "MG_BN{Z5}"}));

    // Nothing saved: the Available tab, prefilled with the first row.
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(dialog->addressLine()->text(), "127.0.0.1");
    EXPECT_EQ(dialog->windowTitle(), "Connections");
}

TEST_F(ConnectionsDialogTest, EthernetRowsTakeTheColourOfTheirInterfaceAndAssignmentRefreshes) {
    // Two more interfaces after loopback: its row is the first of three.
    ASSERT_EQ(TestChild::Run({"ip", "link", "add", "v0", "type", "veth", "peer", "name", "v1"}), 0);
    auto& sim = controller();
    auto dialog = open();
    TestChild::Run({"ip", "link", "del", "v0"});
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(colour(0), QColor(170, 0, 170, 255));
    EXPECT_EQ(table->item(0, 2)->foreground().color(), QColor(170, 0, 170, 255));

    // An address just assigned becomes the address, and the table is filled again.
    sim.clearLog();
    emit dialog->findChild<NoIpAddressDialog*>()->assignButtonClickedSignal("127.0.0.1");
    EXPECT_EQ(dialog->addressLine()->text(), "127.0.0.1");
    EXPECT_EQ(sim.commandTexts(), (std::vector<std::string>{"\x12\x16", "MG_BN{Z5}"}));
}

TEST_F(ConnectionsDialogTest, ControllerInItsMonitorShowsTheMonitorText) {
    auto& sim = controller(true);
    auto dialog = open();
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(row(0),
              (QStringList{"127.0.0.1", QString::fromStdString(sim.profile().monitorText), "<none>"}));
    EXPECT_NE(colour(0), QColor(Qt::gray));
    EXPECT_EQ(row(1)[0], "OFFLINE");
}

TEST_F(ConnectionsDialogTest, UnreachableControllerIsGrayAndNothingFoundLeavesOffline) {
    {
        auto dialog = open();
        ASSERT_EQ(table->rowCount(), 1);
        EXPECT_EQ(row(0)[0], "OFFLINE");
        EXPECT_EQ(dialog->addressLine()->text(), "OFFLINE");
    }
    controller(false, 0); // answers discovery, but its command port is elsewhere
    auto dialog = open();
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(row(0), (QStringList{"127.0.0.1", "<none>", "<none>"}));
    EXPECT_EQ(colour(0), QColor(Qt::gray));
    EXPECT_EQ(row(1)[0], "OFFLINE");
}

TEST_F(ConnectionsDialogTest, PrefillComesFromConnectionLastThenSavedFilesAndAcceptWritesIt) {
    writeFile(folder + "/b.con", "10.0.0.6");
    writeFile(folder + "/a.con", "10.0.0.5 -t 900");
    {
        auto dialog = open();
        EXPECT_EQ(tabs->currentIndex(), 1);
        EXPECT_EQ(dialog->addressLine()->text(), "10.0.0.5 -t 900");
        EXPECT_EQ(QSettings().value("MovraTools/LastConnectionFile").toString(), "/connection.last");
    }
    // What earlier versions wrote is still read.
    writeFile(folder + "/connect.last", "COM4 19200");
    {
        auto dialog = open();
        EXPECT_EQ(tabs->currentIndex(), 1);
        EXPECT_EQ(dialog->addressLine()->text(), "COM4 19200");
        dialog->addressLine()->setText("10.0.0.7");
        dialog->accept();
    }
    EXPECT_EQ(readFile(folder + "/connection.last"), "10.0.0.7");
    // The accepted address is offered the next time.
    auto dialog = open();
    EXPECT_EQ(dialog->addressLine()->text(), "10.0.0.7");
}

TEST_F(ConnectionsDialogTest, SavedListTabsSaveAndDelete) {
    writeFile(folder + "/a.con", "10.0.0.5");
    writeFile(folder + "/b.con", "10.0.0.6 -udp");
    auto dialog = open();
    auto* list = dialog->findChild<QListView*>("savedList");
    auto* model = qobject_cast<QFileSystemModel*>(list->model());
    ASSERT_TRUE(waitUntil([&] { return model->rowCount(list->rootIndex()) == 2; }));

    const QModelIndex b = model->index(folder + "/b.con");
    list->setCurrentIndex(b);
    EXPECT_EQ(dialog->addressLine()->text(), "10.0.0.6 -udp");

    // The assignment tab has no use for the address line.
    tabs->setCurrentIndex(2);
    auto enabledButtons = [&] {
        QStringList texts;
        for (auto* button : dialog->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly))
            if (button->isEnabled())
                texts << button->text();
        return texts;
    };
    EXPECT_EQ(enabledButtons(), QStringList{"Cancel"});
    EXPECT_FALSE(dialog->addressLine()->isEnabled());
    tabs->setCurrentIndex(0);
    EXPECT_EQ(enabledButtons(), (QStringList{"Save", "Connect", "Cancel"}));
    EXPECT_TRUE(dialog->addressLine()->isEnabled());

    // Save: the name gets ".con", the file holds the address line as it is.
    dialog->addressLine()->setText("10.0.0.9 -p1 5023");
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [this] {
        if (auto* files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            // a name typed in the connection folder, where the dialog starts
            if (auto* name = files->findChild<QLineEdit*>("fileNameEdit"))
                name->setText("new");
            static_cast<QDialog*>(files)->done(QDialog::Accepted);
        }
    });
    answer.start(20);
    dialog->saveButtonClickedSlot();
    answer.stop();
    EXPECT_EQ(readFile(folder + "/new.con"), "10.0.0.9 -p1 5023");
    EXPECT_EQ(tabs->currentIndex(), 1);

    // Delete removes the current file from disk and leaves the Saved tab current.
    list = dialog->findChild<QListView*>("savedList");
    model = qobject_cast<QFileSystemModel*>(list->model());
    ASSERT_TRUE(waitUntil([&] { return model->rowCount(list->rootIndex()) == 3; }));
    list->setCurrentIndex(model->index(folder + "/a.con"));
    dialog->deleteConnectionSlot();
    EXPECT_FALSE(QFile::exists(folder + "/a.con"));
    EXPECT_TRUE(QFile::exists(folder + "/b.con"));
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_EQ(tabs->tabText(1), "&Saved");
}

// A taken port leaves nothing to assign with; the tab says why, in its tool tip and on the page.
TEST_F(ConnectionsDialogTest, TakenBootpPortIsExplainedInTheAssignmentTab) {
    QUdpSocket other;
    ASSERT_TRUE(other.bind(QHostAddress::AnyIPv4, 1067, QUdpSocket::DontShareAddress));
    auto dialog = open();
    EXPECT_EQ(tabs->tabText(2), "&No IP Address");
    EXPECT_TRUE(tabs->tabToolTip(2).contains("port 1067 is in use")) << tabs->tabToolTip(2).toStdString();
    auto* line = dialog->findChild<QLabel*>("reasonLine");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(), tabs->tabToolTip(2));
    EXPECT_FALSE(dialog->findChild<QTableWidget*>("requestTable")->isEnabled());
}

TEST(ConnectionChooser, IsInstalledBehindTheEmptyAddress) {
    EXPECT_NE(ConnectionSettings::chooserHook(), nullptr);
}

} // namespace

namespace {

TEST(FirmwareProgress, IsAWindowModalDialogThatShowsOnlyWhileInUse) {
    auto dialogs = [] {
        QSet<QProgressDialog*> found;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* p = qobject_cast<QProgressDialog*>(w))
                found << p;
        return found;
    };
    const QSet<QProgressDialog*> before = dialogs();
    std::unique_ptr<MovraProgress> progress(MovraProgress::create());
    const QSet<QProgressDialog*> made = dialogs() - before;
    ASSERT_EQ(made.size(), 1);
    QProgressDialog* dialog = *made.begin();
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    // longer than such a dialog waits before it shows itself
    waitUntil([] { return false; }, dialog->minimumDuration() + testtime::quietWindow(1000));
    EXPECT_FALSE(dialog->isVisible());

    progress->setLabelText("Downloading firmware from a.hex to 10.0.0.5");
    progress->setMaximum(300);
    progress->setValue(1);
    progress->setValue(progress->value() + 150);
    EXPECT_EQ(dialog->labelText(), "Downloading firmware from a.hex to 10.0.0.5");
    EXPECT_EQ(progress->value(), 151);
    progress->setValue(300);
    EXPECT_FALSE(dialog->isVisible()); // closes by itself at its maximum

    // A download run on a worker (the window keeps painting through its pauses): the dialog shows
    // as the download begins and follows the worker's values, on the GUI thread.
    std::thread worker([&] {
        progress->setLabelText("Downloading firmware from b.hex to 10.0.0.5");
        progress->setMaximum(500);
        progress->setValue(1);
    });
    worker.join();
    EXPECT_TRUE(waitUntil([&] { return dialog->isVisible() && dialog->value() == 1; }));
    EXPECT_EQ(dialog->labelText(), "Downloading firmware from b.hex to 10.0.0.5");
    EXPECT_EQ(dialog->maximum(), 500);
    worker = std::thread([&] { progress->setValue(500); });
    worker.join();
    EXPECT_TRUE(waitUntil([&] { return !dialog->isVisible(); }));
}

} // namespace
