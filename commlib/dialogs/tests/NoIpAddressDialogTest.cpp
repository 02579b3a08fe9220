// The IP-assignment tab against a test client and the simulator, inside the test's own network
// namespace (support/): requests are broadcast to the server port, answers to the client port.
#include "sim/MovraSim.h"

#include "commlib/dialogs/AddressProbe.h"
#include "commlib/dialogs/NoIpAddressDialog.h"
#include "commlib/dialogs/tests/support/DialogTestMain.h"

#include <QLineEdit>
#include <QNetworkDatagram>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <gtest/gtest.h>

namespace {

constexpr quint16 ServerPort = 1067, ClientPort = 1068;

QByteArray request(unsigned char family, unsigned short serial, unsigned char firstOption, int size = 300,
                   unsigned char at242 = 0, unsigned char mark = 0x4C) {
    QByteArray d(size, '\0');
    d[0] = 1;
    d[1] = 1;
    d[2] = 6;
    d[4] = char(mark);
    d[5] = char(family);
    d[6] = char(serial >> 8);
    d[7] = char(serial & 0xFF);
    const char mac[6] = {0x00, 0x50, 0x4C, char(family), char(serial >> 8), char(serial)};
    for (int i = 0; i < 6; ++i)
        d[28 + i] = mac[i];
    d[236] = char(99), d[237] = char(130), d[238] = char(83), d[239] = char(99);
    if (size > 242) {
        d[240] = char(firstOption);
        d[241] = char(firstOption == 53 ? 1 : 0);
        d[242] = char(at242);
    }
    return d;
}

// An unconfigured controller as far as the wire goes: broadcasts requests, takes answers. With
// only loopback here, a broadcast leaves from loopback's address; answers come on any address.
struct TestClient {
    TestClient() {
        socket.bind(QHostAddress::AnyIPv4, ClientPort,
                    QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint);
        sender.bind(QHostAddress::LocalHost, 0);
    }
    void send(const QByteArray& d) { sender.writeDatagram(d, QHostAddress::Broadcast, ServerPort); }
    QUdpSocket socket, sender;
};

// Answers the taken question from a fixed set, and remembers what was asked.
struct FixedProbe : AddressProbe {
    FixedProbe() { AddressProbe::setCurrent(this); }
    ~FixedProbe() override { AddressProbe::setCurrent(nullptr); }
    bool isTaken(const QString& address) override {
        asked << address;
        return taken.contains(address);
    }
    QStringList taken, asked;
};

struct Widget {
    Widget() : dialog(ServerPort, ClientPort) {
        table = dialog.findChild<QTableWidget*>("requestTable");
        line = dialog.findChild<QLineEdit*>("addressLine");
        button = dialog.findChild<QPushButton*>("assignButton");
    }
    QStringList row(int r) const {
        QStringList cells;
        for (int c = 0; c < 4; ++c)
            cells << (table->item(r, c) ? table->item(r, c)->text() : "<none>");
        return cells;
    }
    NoIpAddressDialog dialog;
    QTableWidget* table;
    QLineEdit* line;
    QPushButton* button;
};

TEST(NoIpAddressDialog, ListsMarkedRequestsOnceAndIgnoresTheRest) {
    REQUIRE_OWN_NETWORK();
    Widget w;
    ASSERT_TRUE(w.dialog.isBound());
    EXPECT_FALSE(w.button->isEnabled());
    EXPECT_FALSE(w.line->isEnabled());
    TestClient client;
    const QByteArray first = request(0, 0x1234, 0x80);
    client.send(request(0, 1, 0x80, 299));               // short
    client.send(request(8, 2, 53, 300, 3));              // DHCP, not a discover
    client.send(request(16, 3, 0x80, 300, 0, 0x00));     // no maker's mark
    client.send(first);                                  // listed
    client.send(request(0, 0x1234, 0x80, 300, 0, 0x00)); // refreshes the row above
    client.send(request(8, 42, 53, 576, 1));             // DHCP discover, listed
    client.send(request(12, 5, 0));                      // unknown family, listed
    // Loopback keeps the order: once the last one is listed, all have been read.
    ASSERT_TRUE(waitUntil([&] { return w.table->rowCount() >= 3; }));

    ASSERT_EQ(w.table->rowCount(), 3);
    EXPECT_EQ(w.row(0), (QStringList{"127.0.0.1", "ZRC-KLxx", "4660", "BOOTP"}));
    EXPECT_EQ(w.row(1), (QStringList{"127.0.0.1", "ZRC-FYxE", "42", "DHCP"}));
    EXPECT_EQ(w.row(2), (QStringList{"127.0.0.1", "UNKNOWN", "5", "BOOTP"}));
    EXPECT_EQ(w.table->item(0, 0)->data(Qt::UserRole).toByteArray(), first);
    // Loopback's address is the first of the two local ones (127.0.0.1, ::1).
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(w.table->item(2, c)->foreground().color(), QColor(128, 0, 128, 255));
    EXPECT_TRUE(w.table->item(0, 1)->data(Qt::UserRole).toBool());
}

TEST(NoIpAddressDialog, CellActivationDoesNotAssignWithoutACompleteAddressAndARow) {
    REQUIRE_OWN_NETWORK();
    FixedProbe probe;
    Widget w;
    QSignalSpy assigned(&w.dialog, &NoIpAddressDialog::assignButtonClickedSignal);
    TestClient client;
    client.send(request(32, 9, 0x80));
    ASSERT_TRUE(waitUntil([&] { return w.table->rowCount() == 1; }));

    // No row chosen yet.
    w.line->setText("127.0.0.9");
    emit w.table->cellActivated(0, 0);
    // A row chosen, but the address incomplete.
    w.table->setCurrentCell(0, 0);
    w.line->setText("127.0.0.");
    EXPECT_FALSE(w.button->isEnabled());
    emit w.table->cellActivated(0, 0);

    EXPECT_EQ(assigned.count(), 0);
    EXPECT_EQ(w.table->rowCount(), 1);
    EXPECT_FALSE(probe.asked.contains("127.0.0.9"));
    EXPECT_FALSE(client.socket.hasPendingDatagrams());
}

TEST(NoIpAddressDialog, ChoosingARowSuggestsTheNextFreeAddress) {
    REQUIRE_OWN_NETWORK();
    FixedProbe probe;
    probe.taken = {"127.0.0.2", "127.0.0.3"};
    Widget w;
    TestClient client;
    client.send(request(48, 1, 0x80));
    ASSERT_TRUE(waitUntil([&] { return w.table->rowCount() == 1; }));
    w.dialog.noIpAddressTableCellClickedSlot(0);
    EXPECT_EQ(w.line->text(), "127.0.0.4");
    EXPECT_TRUE(w.button->isEnabled());
    EXPECT_TRUE(w.line->isEnabled());
}

TEST(NoIpAddressDialog, EveryAddressAnsweringPingLeavesNoSuggestion) {
    REQUIRE_OWN_NETWORK();
    // The system's own probe: on loopback every 127.0.0.x answers, so one pass over the last
    // number finds nothing and the search ends.
    Widget w;
    TestClient client;
    client.send(request(56, 2, 0x80));
    ASSERT_TRUE(waitUntil([&] { return w.table->rowCount() == 1; }));
    w.dialog.noIpAddressTableCellClickedSlot(0);
    EXPECT_EQ(w.line->text(), "");
    EXPECT_FALSE(w.button->isEnabled());
}

TEST(NoIpAddressDialog, TakenAddressIsRefusedAndNothingSent) {
    REQUIRE_OWN_NETWORK();
    FixedProbe probe;
    probe.taken = {"127.0.0.1"};
    Widget w;
    QSignalSpy assigned(&w.dialog, &NoIpAddressDialog::assignButtonClickedSignal);
    TestClient client;
    client.send(request(64, 3, 0x80));
    ASSERT_TRUE(waitUntil([&] { return w.table->rowCount() == 1; }));
    w.table->setCurrentCell(0, 0);
    w.line->setText("127.0.0.1");
    const QStringList boxes = dialogtest::closingMessageBoxes([&] { w.button->click(); });
    EXPECT_EQ(boxes, QStringList{"MovraTools|The IP address 127.0.0.1 is taken"});
    EXPECT_EQ(assigned.count(), 0);
    EXPECT_EQ(w.table->rowCount(), 1);
    EXPECT_FALSE(client.socket.hasPendingDatagrams());
}

// An address that "ping" could not be asked about is never free: a missing ping is an error, in
// the suggestion and in the assignment, and nothing is sent.
TEST(NoIpAddressDialog, MissingPingIsAnErrorNeverAFreeAddress) {
    REQUIRE_OWN_NETWORK();
    QTemporaryDir noPrograms;
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", noPrograms.path().toLocal8Bit());
    Widget w;
    QSignalSpy assigned(&w.dialog, &NoIpAddressDialog::assignButtonClickedSignal);
    TestClient client;
    client.send(request(40, 4, 0x80));
    ASSERT_TRUE(waitUntil([&] { return w.table->rowCount() == 1; }));
    QStringList boxes = dialogtest::closingMessageBoxes([&] { w.table->setCurrentCell(0, 0); });
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(
        boxes[0].startsWith("MovraTools|No free address can be suggested: \"ping\" could not be started"))
        << boxes[0].toStdString();
    EXPECT_EQ(w.line->text(), "");
    EXPECT_FALSE(w.button->isEnabled());

    w.line->setText("10.1.2.3");
    boxes = dialogtest::closingMessageBoxes([&] { w.dialog.assignButtonClickedSlot(); });
    qputenv("PATH", path);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith("MovraTools|The IP address 10.1.2.3 could not be checked: \"ping\""))
        << boxes[0].toStdString();
    EXPECT_EQ(assigned.count(), 0);
    EXPECT_EQ(w.table->rowCount(), 1);
    EXPECT_FALSE(client.socket.hasPendingDatagrams());
}

TEST(NoIpAddressDialog, AssignAnswersTheRequestAndBurnsTheAddress) {
    REQUIRE_OWN_NETWORK();
    FixedProbe probe; // every address on loopback answers ping; this one is to be free
    movrasim::MovraSim sim;
    movrasim::SimOptions options;
    options.bindAddress = "127.0.0.1";
    options.commandPort = 23;
    sim.start("full36", options);

    Widget w;
    QSignalSpy assigned(&w.dialog, &NoIpAddressDialog::assignButtonClickedSignal);
    TestClient client; // sees the answer as well
    sim.sendAddressRequest("127.0.0.1", ServerPort, 8, 0x1234, 0x80, "0.0.0.0", ClientPort);
    ASSERT_TRUE(waitUntil([&] { return w.table->rowCount() == 1; }));
    const QByteArray sent = w.table->item(0, 0)->data(Qt::UserRole).toByteArray();
    EXPECT_EQ(w.row(0), (QStringList{"127.0.0.1", "ZRC-FYxE", "4660", "BOOTP"}));

    w.table->setCurrentCell(0, 0);
    w.line->setText("127.0.0.1");
    ASSERT_TRUE(w.button->isEnabled());
    const QStringList boxes = dialogtest::closingMessageBoxes([&] { w.button->click(); });
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join("\n").toStdString();

    ASSERT_TRUE(waitUntil([&] { return client.socket.hasPendingDatagrams(); }));
    const QByteArray answer = client.socket.receiveDatagram().data();
    ASSERT_EQ(answer.size(), sent.size());
    EXPECT_EQ(uchar(answer[0]), 2);
    EXPECT_EQ(answer.mid(1, 15), sent.mid(1, 15));
    EXPECT_EQ(answer.mid(16, 4), QByteArray("\x7F\x00\x00\x01", 4));
    EXPECT_EQ(answer.mid(20, 220), sent.mid(20, 220));
    EXPECT_EQ(answer.mid(240), QByteArray(sent.size() - 240, '\0'));
    EXPECT_TRUE(waitUntil([&] { return sim.assignedAddress() == "127.0.0.1"; }));

    EXPECT_EQ(sim.commandTexts(), std::vector<std::string>{"BN"});
    ASSERT_EQ(assigned.count(), 1);
    EXPECT_EQ(assigned.at(0).at(0).toString(), "127.0.0.1");
    EXPECT_EQ(w.table->rowCount(), 0);
    EXPECT_FALSE(w.button->isEnabled());
    EXPECT_FALSE(w.line->isEnabled());
}

TEST(NoIpAddressDialog, FailedBurnIsShownAndStillReported) {
    REQUIRE_OWN_NETWORK();
    FixedProbe probe;
    Widget w;
    QSignalSpy assigned(&w.dialog, &NoIpAddressDialog::assignButtonClickedSignal);
    TestClient client;
    client.send(request(0, 77, 0));
    ASSERT_TRUE(waitUntil([&] { return w.table->rowCount() == 1; }));
    w.table->setCurrentCell(0, 0);
    w.line->setText("127.0.0.1"); // nothing listens on the command port
    const QStringList boxes = dialogtest::closingMessageBoxes([&] { w.button->click(); });
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith(
        "MovraTools|5004 OPEN ERROR.  Movra::Movra() failed to open Ethernet host 127.0.0.1"))
        << boxes[0].toStdString();
    EXPECT_EQ(assigned.count(), 1);
}

TEST(NoIpAddressDialog, PortInUseLeavesTheWidgetUnbound) {
    REQUIRE_OWN_NETWORK();
    QUdpSocket other;
    ASSERT_TRUE(other.bind(QHostAddress::AnyIPv4, ServerPort, QUdpSocket::DontShareAddress));
    Widget w;
    EXPECT_FALSE(w.dialog.isBound());
    EXPECT_EQ(w.dialog.unboundReason(),
              NoIpAddressDialog::unboundReason(ServerPort, QAbstractSocket::AddressInUseError));
}

// A normal user may not bind the BOOTP port 67: the message says so and where to read how to allow it.
TEST(NoIpAddressDialog, UnboundReasonNamesThePortAndTheCause) {
    const struct {
        QAbstractSocket::SocketError error;
        const char* says;
    } cases[] = {{QAbstractSocket::SocketAccessError, "port 67 is reserved for privileged programs"},
                 {QAbstractSocket::AddressInUseError, "port 67 is in use by another program"},
                 {QAbstractSocket::UnknownSocketError, "port 67 cannot be opened"}};
    for (const auto& c : cases)
        EXPECT_TRUE(NoIpAddressDialog::unboundReason(67, c.error).contains(c.says)) << c.says;
    EXPECT_TRUE(NoIpAddressDialog::unboundReason(67, QAbstractSocket::SocketAccessError).contains("README"));
}

} // namespace

namespace {

TEST(NoIpAddressDialog, QuietControllerIsSweptOutAndItsSelectionWithIt) {
    REQUIRE_OWN_NETWORK();
    FixedProbe probe;
    Widget w;
    TestClient client;
    client.send(request(24, 8, 0x80));
    ASSERT_TRUE(waitUntil([&] { return w.table->rowCount() == 1; }));
    w.table->setCurrentCell(0, 0);
    ASSERT_TRUE(w.button->isEnabled());
    // Here the only IPv4 address is loopback's, which is never listened on, so every tick runs
    // through the list twice: the first sweep clears the seen mark, the second removes the row.
    w.dialog.TimerSlot();
    EXPECT_EQ(w.table->rowCount(), 0);
    EXPECT_FALSE(w.button->isEnabled());
    EXPECT_FALSE(w.line->isEnabled());
}

} // namespace
