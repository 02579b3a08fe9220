// The BOOTP port helper (movra-bootp) and its use by the IP-assignment tab, inside the test's own
// network namespace (support/): the helper binds UDP port 67 and hands the socket over; a program
// without the right to bind the port gets its listening socket that way.
#include "commlib/dialogs/BootpPort.h"
#include "commlib/dialogs/NoIpAddressDialog.h"
#include "commlib/dialogs/tests/support/DialogTestMain.h"

#include <QNetworkDatagram>
#include <QProcess>
#include <QTableWidget>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <arpa/inet.h>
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

TEST(BootpHelper, HandsOverUdpSocketsOnPort67ThatReceive) {
    REQUIRE_OWN_NETWORK();
    // The listener on any address and a sender on one interface's address hold the port together.
    QString error;
    const int any = bootp::bindThroughHelper(QHostAddress::AnyIPv4, &error);
    ASSERT_GE(any, 0) << error.toStdString();
    const int local = bootp::bindThroughHelper(QHostAddress::LocalHost, &error);
    ASSERT_GE(local, 0) << error.toStdString();
    EXPECT_EQ(boundTo(any), "udp 0.0.0.0:67");
    EXPECT_EQ(boundTo(local), "udp 127.0.0.1:67");
    ::close(local);

    QUdpSocket listener;
    ASSERT_TRUE(listener.setSocketDescriptor(any, QAbstractSocket::BoundState));
    QUdpSocket sender;
    ASSERT_TRUE(sender.bind(QHostAddress::LocalHost, 0));
    sender.writeDatagram("request", QHostAddress::Broadcast, 67);
    ASSERT_TRUE(waitUntil([&listener] { return listener.hasPendingDatagrams(); }, 10000));
    EXPECT_EQ(listener.receiveDatagram().data(), "request");
}

// What the helper will not do: an address that is no local IPv4 address comes back as the
// system's reason, and a helper started by hand (no local socket to hand to) does nothing.
TEST(BootpHelper, RefusalsComeBackWithTheirReason) {
    REQUIRE_OWN_NETWORK();
    QString error;
    EXPECT_EQ(bootp::bindThroughHelper(QHostAddress("192.0.2.1"), &error), -1);
    EXPECT_TRUE(error.contains("port 67") && error.contains("assign requested address"))
        << error.toStdString();
    EXPECT_EQ(bootp::bindThroughHelper(QHostAddress::LocalHostIPv6, &error), -1);
    EXPECT_TRUE(error.contains("IPv4")) << error.toStdString();

    QProcess byHand;
    byHand.start(bootp::helperPath(), {"0.0.0.0"});
    ASSERT_TRUE(byHand.waitForFinished(10000));
    EXPECT_EQ(byHand.exitCode(), 2);
    EXPECT_TRUE(byHand.readAllStandardError().contains("standard input must be a local socket"));

    const QString saved = bootp::helperPath();
    bootp::setHelperPath("/nonexistent/movra-bootp");
    EXPECT_EQ(bootp::bindThroughHelper(QHostAddress::AnyIPv4, &error), -1);
    EXPECT_TRUE(error.contains("not installed")) << error.toStdString();
    bootp::setHelperPath(QString());
    EXPECT_EQ(bootp::helperPath(), saved);
}

// A program without the right: its own bind of port 67 is refused, the helper binds it, and the
// tab lists a controller's request.
TEST(BootpHelper, TabWithoutTheRightListsControllersThroughTheHelper) {
    REQUIRE_OWN_NETWORK();
    WithoutBindRight normalUser;
    ASSERT_TRUE(normalUser.ok);
    {
        QUdpSocket own;
        ASSERT_FALSE(own.bind(QHostAddress::AnyIPv4, 67));
        ASSERT_EQ(own.error(), QAbstractSocket::SocketAccessError);
    }
    NoIpAddressDialog dialog(67, 68);
    ASSERT_TRUE(dialog.isBound()) << dialog.unboundReason().toStdString();

    QByteArray request(300, '\0');
    request[0] = 1;
    request[4] = char(0x4C);
    request[5] = char(16); // "JWV-TAFE"
    request[6] = char(0x12);
    request[7] = char(0x34);
    QUdpSocket controller;
    ASSERT_TRUE(controller.bind(QHostAddress::LocalHost, 0));
    auto* table = dialog.findChild<QTableWidget*>("requestTable");
    controller.writeDatagram(request, QHostAddress::Broadcast, 67);
    ASSERT_TRUE(waitUntil([table] { return table->rowCount() == 1; }, 10000));
    EXPECT_EQ(table->item(0, 1)->text(), "JWV-TAFE");
    EXPECT_EQ(table->item(0, 2)->text(), QString::number(0x1234));
}

} // namespace
