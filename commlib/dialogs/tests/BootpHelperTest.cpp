// The BOOTP port helper (movra-bootp) and its use by the IP-assignment tab, inside the test's own
// network namespace (support/): the helper binds UDP port 67 on an interface's own address, never
// shared, and hands the socket over; a program without the right to bind the port gets its
// listening socket that way.
#include "commlib/dialogs/AddressProbe.h"
#include "commlib/dialogs/BootpPort.h"
#include "commlib/dialogs/NoIpAddressDialog.h"
#include "commlib/dialogs/tests/support/DialogTestMain.h"
#include "platform/testing/ChildVerdict.h"
#include "platform/testing/ChildWithOutput.h"

#include <QLabel>
#include <QLineEdit>
#include <QNetworkDatagram>
#include <QPushButton>
#include <QTableWidget>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <linux/capability.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// This thread without CAP_NET_BIND_SERVICE in its effective set, as a normal user's program runs:
// binding port 67 is refused. Put back at the end.
class WithoutBindRight {
public:
    WithoutBindRight() { ok = change(false); }
    ~WithoutBindRight() { change(true); }
    bool ok = false;

private:
    static bool change(bool on) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (::syscall(SYS_capget, &header, data) != 0)
            return false;
        const unsigned bit = 1u << CAP_NET_BIND_SERVICE;
        data[0].effective = on ? (data[0].effective | (data[0].permitted & bit)) : (data[0].effective & ~bit);
        return ::syscall(SYS_capset, &header, data) == 0;
    }
};

// Every address is free (no "ping" is asked).
struct FreeAddresses : AddressProbe {
    FreeAddresses() { AddressProbe::setCurrent(this); }
    ~FreeAddresses() override { AddressProbe::setCurrent(nullptr); }
    bool isTaken(const QString&) override { return false; }
};

QString boundTo(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET)
        return QString();
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    int type = 0;
    len = sizeof type;
    ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len);
    return QString("%1 %2:%3").arg(type == SOCK_DGRAM ? "udp" : "other").arg(text).arg(ntohs(a.sin_port));
}

// An interface of the test's own network with an address of its own (one end of a virtual
// Ethernet pair; loopback's 127.0.0.1 is passed over by the tab), or empty when it cannot be made.
QString ownInterfaceAddress() {
    static const QString address = [] {
        const bool made =
            TestChild::RunEach({{"ip", "link", "add", "movra0", "type", "veth", "peer", "name", "movra1"},
                                {"ip", "addr", "add", "10.67.0.1/24", "brd", "+", "dev", "movra0"},
                                {"ip", "link", "set", "movra1", "up"},
                                {"ip", "link", "set", "movra0", "up"}});
        return made ? QString("10.67.0.1") : QString();
    }();
    return address;
}

// The helpers the library starts write to this process's error output (only their standard input
// is their own), and a helper built with a sanitizer reports only there: each test takes that
// output into a file of its own, writes it out again afterwards and fails on a sanitizer's report
// in it.
class BootpHelper : public ::testing::Test {
protected:
    void SetUp() override {
        std::fflush(stderr);
        caught = std::tmpfile();
        saved = ::dup(2);
        ASSERT_TRUE(caught && saved >= 0 && ::dup2(::fileno(caught), 2) == 2);
    }

    void TearDown() override {
        if (saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        QByteArray text;
        if (caught) {
            std::rewind(caught);
            char chunk[4096];
            for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, caught)) > 0;)
                text.append(chunk, qsizetype(n));
            std::fclose(caught);
        }
        std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
        EXPECT_EQ(SanitizerReport(text).toStdString(), "");
    }

private:
    std::FILE* caught = nullptr;
    int saved = -1;
};

TEST_F(BootpHelper, HandsOverAnUnsharedSocketOnAnInterfaceAddressThatReceives) {
    REQUIRE_OWN_NETWORK();
    QString error;
    const int local = bootp::bindThroughHelper(QHostAddress::LocalHost, &error);
    ASSERT_GE(local, 0) << error.toStdString();
    EXPECT_EQ(boundTo(local), "udp 127.0.0.1:67");

    // The port is not shared: a second socket on the address, or one on any address, is refused,
    // and the helper takes no port a server already holds (even one that shares it).
    int reuse = 0;
    socklen_t len = sizeof reuse;
    ASSERT_EQ(::getsockopt(local, SOL_SOCKET, SO_REUSEADDR, &reuse, &len), 0);
    EXPECT_EQ(reuse, 0);
    EXPECT_EQ(bootp::bindThroughHelper(QHostAddress::LocalHost, &error), -1);
    EXPECT_TRUE(error.contains("in use")) << error.toStdString();
    {
        QUdpSocket server;
        EXPECT_FALSE(
            server.bind(QHostAddress::AnyIPv4, 67, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint));
    }

    QUdpSocket listener;
    ASSERT_TRUE(listener.setSocketDescriptor(local, QAbstractSocket::BoundState));
    QUdpSocket sender;
    ASSERT_TRUE(sender.bind(QHostAddress::LocalHost, 0));
    sender.writeDatagram("request", QHostAddress::LocalHost, 67);
    ASSERT_TRUE(waitUntil([&listener] { return listener.hasPendingDatagrams(); }));
    EXPECT_EQ(listener.receiveDatagram().data(), "request");
    listener.close();

    QUdpSocket dhcpServer;
    ASSERT_TRUE(
        dhcpServer.bind(QHostAddress::AnyIPv4, 67, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint));
    EXPECT_EQ(bootp::bindThroughHelper(QHostAddress::LocalHost, &error), -1);
    EXPECT_TRUE(error.contains("in use")) << error.toStdString();
}

// What the helper will not bind: the wildcard, a broadcast, a multicast address, or an address
// that is no local interface's; each comes back with its reason. A helper started by hand (no
// local socket to hand to) does nothing.
TEST_F(BootpHelper, RefusesAllButAnInterfacesOwnAddress) {
    REQUIRE_OWN_NETWORK();
    const QString own = ownInterfaceAddress();
    const struct {
        const char* address;
        const char* says;
    } refused[] = {
        {"0.0.0.0", "any address"},
        {"255.255.255.255", "broadcast"},
        {"10.67.0.255", "broadcast"}, // the virtual interface's broadcast address
        {"224.0.0.1", "multicast"},
        {"239.255.255.250", "multicast"},
        {"192.0.2.1", "not an address of this computer"},
    };
    for (const auto& r : refused) {
        if (own.isEmpty() && QString(r.address).startsWith("10.67."))
            continue;
        QString error;
        EXPECT_EQ(bootp::bindThroughHelper(QHostAddress(r.address), &error), -1) << r.address;
        EXPECT_TRUE(error.contains("port 67") && error.contains(r.says))
            << r.address << ": " << error.toStdString();
    }
    QString error;
    EXPECT_EQ(bootp::bindThroughHelper(QHostAddress::LocalHostIPv6, &error), -1);
    EXPECT_TRUE(error.contains("IPv4")) << error.toStdString();

    ChildWithOutput byHand;
    ASSERT_TRUE(byHand.Start(bootp::helperPath(), {"127.0.0.1"}));
    ASSERT_TRUE(byHand.WaitEnd(30000));
    const QByteArray byHandErrors = byHand.Output();
    EXPECT_TRUE(byHand.ExitedNormally()) << byHandErrors.toStdString();
    EXPECT_EQ(byHand.ExitCode(), 2) << byHandErrors.toStdString();
    EXPECT_EQ(SanitizerReport(byHandErrors).toStdString(), "");
    EXPECT_TRUE(byHandErrors.contains("standard input must be a local socket"));

    const QString saved = bootp::helperPath();
    bootp::setHelperPath("/nonexistent/movra-bootp");
    EXPECT_EQ(bootp::bindThroughHelper(QHostAddress::LocalHost, &error), -1);
    EXPECT_TRUE(error.contains("not installed")) << error.toStdString();
    bootp::setHelperPath(QString());
    EXPECT_NE(bootp::helperPath(), saved); // the installed place, found from the program's folder
    EXPECT_TRUE(bootp::helperPath().endsWith("/libexec/movratools/movra-bootp"))
        << bootp::helperPath().toStdString();
    bootp::setHelperPath(saved);
}

// A program without the right: its own bind of port 67 is refused, the helper binds it on the
// interface's address, the tab lists a controller's request sent there, says that it listens
// through the helper, and answers through the helper's socket.
TEST_F(BootpHelper, TabWithoutTheRightListsControllersThroughTheHelper) {
    REQUIRE_OWN_NETWORK();
    const QString own = ownInterfaceAddress();
    if (own.isEmpty())
        GTEST_SKIP() << "no virtual interface can be made in the test's network";
    QUdpSocket client; // the controller's end for the answer, bound while the right is still held
    ASSERT_TRUE(
        client.bind(QHostAddress::AnyIPv4, 68, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint));
    WithoutBindRight normalUser;
    ASSERT_TRUE(normalUser.ok);
    {
        QUdpSocket self;
        ASSERT_FALSE(self.bind(QHostAddress::AnyIPv4, 67));
        ASSERT_EQ(self.error(), QAbstractSocket::SocketAccessError);
    }
    NoIpAddressDialog dialog(67, 68);
    ASSERT_TRUE(dialog.isBound()) << dialog.unboundReason().toStdString();
    auto* note = dialog.findChild<QLabel*>("reasonLine");
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->text().contains("through the BOOTP port helper")) << note->text().toStdString();

    QByteArray request(300, '\0');
    request[0] = 1;
    request[4] = char(0x4C);
    request[5] = char(16); // "JWV-TAFE"
    request[6] = char(0x12);
    request[7] = char(0x34);
    QUdpSocket controller;
    ASSERT_TRUE(controller.bind(QHostAddress::LocalHost, 0));
    auto* table = dialog.findChild<QTableWidget*>("requestTable");
    controller.writeDatagram(request, QHostAddress(own), 67);
    ASSERT_TRUE(waitUntil([table] { return table->rowCount() == 1; }));
    EXPECT_EQ(table->item(0, 0)->text(), own);
    EXPECT_EQ(table->item(0, 1)->text(), "JWV-TAFE");
    EXPECT_EQ(table->item(0, 2)->text(), QString::number(0x1234));

    // The answer leaves through the helper's socket, which holds the interface's port alone (the
    // controller at the new address is not there: that error box is expected).
    FreeAddresses free;
    table->setCurrentCell(0, 0);
    auto* line = dialog.findChild<QLineEdit*>("addressLine");
    line->setText("127.0.0.1");
    const QStringList boxes = dialogtest::closingMessageBoxes(
        [&dialog] { dialog.findChild<QPushButton*>("assignButton")->click(); });
    for (const QString& box : boxes)
        EXPECT_FALSE(box.startsWith("Network Failure")) << box.toStdString();
    ASSERT_TRUE(waitUntil([&client] { return client.hasPendingDatagrams(); }));
    const QByteArray answer = client.receiveDatagram().data();
    ASSERT_EQ(answer.size(), request.size());
    EXPECT_EQ(uchar(answer[0]), 2);
    EXPECT_EQ(answer.mid(16, 4), QByteArray("\x7F\x00\x00\x01", 4));
}

} // namespace
