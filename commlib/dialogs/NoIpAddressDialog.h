// The "No IP Address" tab: a minimal BOOTP server that lists unconfigured controllers, suggests a
// free address on the subnet where a request arrived, answers the request with it and has the
// controller store it ("BN").
#pragma once

#include <QAbstractSocket>
#include <QHostAddress>
#include <QList>
#include <QWidget>

class QLabel;
class QLineEdit;
class QNetworkDatagram;
class QPushButton;
class QTableWidget;
class QTimer;
class QUdpSocket;

class NoIpAddressDialog : public QWidget {
    Q_OBJECT
public:
    NoIpAddressDialog(int bootpServerPort, int bootpClientPort, QWidget* parent = nullptr);
    ~NoIpAddressDialog() override;

    // True when the BOOTP server port could be bound; otherwise nothing listens.
    bool isBound() const { return bound; }
    // Why the port could not be bound, for the user; empty when it was.
    QString unboundReason() const { return reason; }
    static QString unboundReason(int port, QAbstractSocket::SocketError error);

signals:
    void assignButtonClickedSignal(QString IpAddress);

public slots:
    void noIpAddressTableCellClickedSlot(int row);
    void processBootpRequestsSlot();
    void assignButtonClickedSlot();
    void TimerSlot();
    void lineEditTextChangedSlot(QString text);

private:
    bool isAddressTaken(const QString& address);
    // The IPv4 address of the interface a request came in on, and its position among all local
    // addresses (for the row colour).
    QString arrivalAddress(const QNetworkDatagram& datagram, int* position, int* count) const;
    void sweep();
    void followCursor();
    void setAssignEnabled(bool on);

    QTableWidget* table;
    QLabel* reasonLine;
    QString reason;
    QUdpSocket* listenSocket;
    QUdpSocket* replySocket;
    QLineEdit* addressLine;
    QPushButton* assignButton;
    QTimer* timer;
    int cursor = -1;
    bool bound = false;
    bool throughHelper = false; // the listening socket comes from the BOOTP port helper
    QString listenError;        // why the helper could open no interface's port at the last move
    int serverPort;
    int clientPort;
    QList<QHostAddress> cursorAddresses; // the address list of the last tick
};
