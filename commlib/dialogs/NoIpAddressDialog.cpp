/*
 * Lists controllers that ask for an IP address and gives the selected one an address. Datagrams on
 * the listening socket become table rows, which also carry the raw request and a mark that the
 * controller was heard lately. A timer walks a cursor over the local addresses and, at each wrap,
 * drops rows whose mark was not renewed. Selecting a row searches for a free address; assigning it
 * broadcasts the answer, opens the controller at its new address to store it there, and signals
 * the owner. When the port has to be opened through the helper, the listening socket moves along
 * with the cursor.
 */
#include "NoIpAddressDialog.h"

#include "AddressProbe.h"
#include "BootpPort.h"
#include "BootpRequest.h"
#include "commlib/Movra.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTableWidget>
#include <QTimer>
#include <QUdpSocket>
#include <QVBoxLayout>

namespace {
// Two columns carry hidden data under Qt::UserRole: the interface cell holds the raw request, the
// model cell whether the controller was heard since the last sweep.
constexpr int InterfaceColumn = 0, ModelColumn = 1, SerialColumn = 2, ProtocolColumn = 3;
} // namespace

NoIpAddressDialog::NoIpAddressDialog(int bootpServerPort, int bootpClientPort, QWidget* parent)
    : QWidget(parent), serverPort(bootpServerPort), clientPort(bootpClientPort) {
    table = new QTableWidget(0, 4, this);
    table->setObjectName("requestTable");
    table->setHorizontalHeaderLabels({"Interface", "Model", "Serial number", "Protocol"});
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setFocusPolicy(Qt::NoFocus);
    table->setToolTip("Click on a controller to suggest an IP address");

    addressLine = new QLineEdit(this);
    addressLine->setObjectName("addressLine");
    // The validator lets unfinished text such as "10.0." stand while it is typed, so the button is
    // governed separately by isCompleteAddress.
    addressLine->setValidator(new QRegularExpressionValidator(
        QRegularExpression(
            "((([01]?\\d{1,2})|(2[0-4]\\d)|(25[0-5]))\\.){3}(([01]?\\d{1,2})|(2[0-4]\\d)|(25[0-5]))"),
        addressLine));
    addressLine->setToolTip("Suggested IP address.  An alternate IP address may be entered manually");
    assignButton = new QPushButton("Assign && Burn", this);
    assignButton->setObjectName("assignButton");
    assignButton->setToolTip("Assigns the IP address at left to the selected controller above");

    auto* row = new QHBoxLayout;
    row->addWidget(addressLine);
    row->addWidget(assignButton);
    reasonLine = new QLabel(this);
    reasonLine->setObjectName("reasonLine");
    reasonLine->setWordWrap(true);
    reasonLine->hide();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(reasonLine);
    layout->addWidget(table);
    layout->addLayout(row);
    setAssignEnabled(false);

    listenSocket = new QUdpSocket(this);
    replySocket = new QUdpSocket(this);
    timer = new QTimer(this);
    // One cursor step every five seconds. With two usable addresses the cursor wraps, and so
    // sweeps, every ten seconds.
    timer->setInterval(5000);

    connect(table, &QTableWidget::currentCellChanged, this,
            [this](int currentRow, int, int, int) { noIpAddressTableCellClickedSlot(currentRow); });
    // Pressing the row that is already current changes no current cell; this connection makes such
    // a press search for an address again.
    connect(table, &QTableWidget::cellPressed, this,
            [this](int r, int) { noIpAddressTableCellClickedSlot(r); });
    connect(table, &QTableWidget::cellActivated, this, [this](int, int) { assignButtonClickedSlot(); });
    connect(assignButton, &QPushButton::clicked, this, &NoIpAddressDialog::assignButtonClickedSlot);
    connect(addressLine, &QLineEdit::textChanged, this, &NoIpAddressDialog::lineEditTextChangedSlot);

    // Requests arrive as broadcasts, which a socket bound to one interface address never sees on
    // this system: one socket on any address listens, and each datagram names its interface.
    if (!bootp::bindShared(*listenSocket, QHostAddress::AnyIPv4, serverPort)) {
        // Read at once: the attempt through the helper below uses the same socket and may replace
        // its error.
        const QAbstractSocket::SocketError refused = listenSocket->error();
        // Port 67 is for privileged programs: the BOOTP port helper opens it when this program may
        // not, on one interface address at a time (it never binds any address), following the
        // cursor. Only requests sent to that address are heard then.
        QString helperError;
        if (refused == QAbstractSocket::SocketAccessError && serverPort == bootp::HelperPort) {
            // Must be set before TimerSlot, which moves the listening socket to an interface
            // address only in this mode.
            throughHelper = true;
            TimerSlot();
            helperError = listenError;
        }
        // Returning from this branch leaves the timer unstarted, so an unbound tab neither sweeps
        // nor tries the port again.
        if (!throughHelper || listenSocket->state() != QAbstractSocket::BoundState) {
            // Nothing can be assigned from here: the tab says why instead of staying mute.
            throughHelper = false;
            reason = unboundReason(serverPort, refused);
            if (!helperError.isEmpty())
                reason += "\n" + helperError;
            reasonLine->setText(reason);
            reasonLine->show();
            table->setEnabled(false);
            setToolTip(reason);
            return;
        }
    }
    bound = true;
    connect(timer, &QTimer::timeout, this, &NoIpAddressDialog::TimerSlot);
    timer->start();
    if (throughHelper) {
        // The listening socket follows the cursor (TimerSlot ran above).
        reasonLine->setText("Listening through the BOOTP port helper, on one interface address at a time: "
                            "requests sent to this computer's address are listed; requests broadcast by "
                            "a controller are heard only while MovraTools may open port 67 itself.");
        reasonLine->show();
        return;
    }
    // Not connected in helper mode, where followCursor makes this connection itself; a second one
    // would run the slot twice for each signal.
    connect(listenSocket, &QUdpSocket::readyRead, this, &NoIpAddressDialog::processBootpRequestsSlot);
    // Run now, not after five seconds, so that the cursor and its address list are set before the
    // first request is read.
    TimerSlot();
}

QString NoIpAddressDialog::unboundReason(int port, QAbstractSocket::SocketError error) {
    if (error == QAbstractSocket::SocketAccessError)
        return QString("Controllers without an IP address cannot be listed: the BOOTP port %1 is reserved "
                       "for privileged programs, and the BOOTP port helper could not open it. The "
                       "administrator can allow it: see \"BOOTP port 67\" in movratools(1) or "
                       "/usr/share/doc/movratools/README.md.")
            .arg(port);
    if (error == QAbstractSocket::AddressInUseError)
        return QString("Controllers without an IP address cannot be listed: the BOOTP port %1 is in use by "
                       "another program (a BOOTP or DHCP server). Stop it to assign addresses here.")
            .arg(port);
    return QString("Controllers without an IP address cannot be listed: the BOOTP port %1 cannot be opened.")
        .arg(port);
}

NoIpAddressDialog::~NoIpAddressDialog() {
    // The sockets and the timer are children and outlive this body, so their signals are cut off
    // before the sockets are closed.
    timer->stop();
    disconnect(listenSocket, nullptr, this, nullptr);
    disconnect(timer, nullptr, this, nullptr);
    listenSocket->close();
    replySocket->close();
}

void NoIpAddressDialog::setAssignEnabled(bool on) {
    assignButton->setEnabled(on);
    addressLine->setEnabled(on);
}

void NoIpAddressDialog::sweep() {
    // From the bottom up, so that removing a row does not shift the ones still to be visited.
    for (int r = table->rowCount() - 1; r >= 0; --r) {
        QTableWidgetItem* model = table->item(r, ModelColumn);
        if (model && model->data(Qt::UserRole).toBool()) {
            // A row heard since the last sweep loses its mark and stays. Unless a new request sets
            // the mark again, the next sweep removes it.
            model->setData(Qt::UserRole, false);
            continue;
        }
        // Done before the removal, which can make a neighbouring row current and so turn the
        // controls on again for it; the other way round they would end up off for that row.
        if (r == table->currentRow())
            setAssignEnabled(false);
        table->removeRow(r);
    }
}

// Counts the cursor over the local addresses; each pass over them sweeps out the controllers
// that sent nothing since the pass before.
void NoIpAddressDialog::TimerSlot() {
    // Read afresh at each step, so interfaces that come or go are noticed. The cursor is a mere
    // index, kept in range by the modulo below.
    cursorAddresses = QNetworkInterface::allAddresses();
    const int n = int(cursorAddresses.size());
    int passes = 0;
    for (;;) {
        cursor = n > 0 ? (cursor + 1) % n : 0;
        if (cursor == 0) {
            ++passes;
            sweep();
        }
        // Loopback and IPv6 addresses are passed over within one step. If no address qualifies,
        // the second wrap ends the loop; the first sweep has then cleared the marks and the second
        // has emptied the table.
        if (n == 0 || passes >= 2)
            break;
        const QHostAddress& a = cursorAddresses.at(cursor);
        if (a == QHostAddress(QHostAddress::LocalHost))
            continue;
        bool ipv4 = false;
        if (a.toIPv4Address(&ipv4) != 0 && ipv4)
            break;
    }
    if (throughHelper)
        followCursor();
}

// Through the helper the listening socket sits on one interface address: it moves to the cursor's
// (the next one that can be bound, the cursor following).
void NoIpAddressDialog::followCursor() {
    const int n = int(cursorAddresses.size());
    listenError.clear();
    for (int tried = 0; tried < n; ++tried) {
        // Starts at the cursor and wraps: with three addresses and the cursor at 2 the order is 2,
        // 0, 1. The max covers a cursor that is still negative.
        const int at = (std::max(cursor, 0) + tried) % n;
        const QHostAddress& a = cursorAddresses.at(at);
        bool ipv4 = false;
        if (a == QHostAddress(QHostAddress::LocalHost) || a.toIPv4Address(&ipv4) == 0 || !ipv4)
            continue;
        // Staying on the address keeps datagrams already waiting in the socket and spares another
        // call to the helper.
        if (listenSocket->state() == QAbstractSocket::BoundState && listenSocket->localAddress() == a) {
            cursor = at; // already there
            return;
        }
        // Cut before closing and made again after a successful bind, so that repeated moves do not
        // pile up connections.
        disconnect(listenSocket, &QUdpSocket::readyRead, this, &NoIpAddressDialog::processBootpRequestsSlot);
        listenSocket->close();
        QString error;
        if (bootp::bindOwnOrThroughHelper(*listenSocket, a, serverPort, nullptr, &error)) {
            cursor = at;
            connect(listenSocket, &QUdpSocket::readyRead, this, &NoIpAddressDialog::processBootpRequestsSlot);
            return;
        }
        // The last failure is kept while the search goes on. The constructor shows it only if the
        // socket ends up unbound; later, the next timer step tries again.
        listenError = error;
    }
    if (listenError.isEmpty())
        listenError = "No interface of this computer has an IPv4 address the BOOTP port helper could open.";
}

QString NoIpAddressDialog::arrivalAddress(const QNetworkDatagram& datagram, int* position, int* count) const {
    const QList<QHostAddress> all = QNetworkInterface::allAddresses();
    *count = int(all.size());
    QString text;
    // An unknown interface index gives an interface without addresses, and the cursor's address is
    // used instead.
    const QNetworkInterface iface = QNetworkInterface::interfaceFromIndex(datagram.interfaceIndex());
    for (const QNetworkAddressEntry& e : iface.addressEntries())
        if (e.ip().protocol() == QAbstractSocket::IPv4Protocol) {
            text = e.ip().toString();
            break;
        }
    if (text.isEmpty() && cursor >= 0 && cursor < cursorAddresses.size())
        text = cursorAddresses.at(cursor).toString();
    *position = int(all.indexOf(QHostAddress(text)));
    if (*position < 0)
        *position = std::max(cursor, 0);
    return text;
}

void NoIpAddressDialog::processBootpRequestsSlot() {
    // Everything waiting is read in one go, as readyRead is not repeated for datagrams left in the
    // socket.
    while (listenSocket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = listenSocket->receiveDatagram();
        const QByteArray data = datagram.data();
        const bootp::Request request = bootp::read(data);
        if (!request.readable)
            continue;
        int position = 0, count = 0;
        const QString interfaceText = arrivalAddress(datagram, &position, &count);

        bool known = false;
        for (int r = 0; r < table->rowCount() && !known; ++r) {
            QTableWidgetItem* model = table->item(r, ModelColumn);
            QTableWidgetItem* serial = table->item(r, SerialColumn);
            // Model and serial number together identify a controller, so its repeated requests do
            // not add rows.
            if (model && serial && model->text() == request.model &&
                serial->text().toInt() == request.serial) {
                // A request that could not be listed still renews the mark of a known row, because
                // this comes before the test of `listable`.
                model->setData(Qt::UserRole, true);
                table->item(r, InterfaceColumn)->setText(interfaceText);
                known = true;
            }
        }
        if (known || !request.listable)
            continue;

        // Darker with the position: the second of four addresses gives 255 - 127 = 128, the last
        // gives 0, which is black.
        const int shade = count > 0 ? 255 - (position + 1) * 255 / count : 0;
        const QColor colour(shade, 0, shade, 255);
        const int r = table->rowCount();
        table->insertRow(r);
        const QString cells[4] = {interfaceText, request.model, QString::number(request.serial),
                                  request.protocol};
        for (int c = 0; c < 4; ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            item->setForeground(colour);
            table->setItem(r, c, item);
        }
        // The whole datagram is kept because the answer is later made from it.
        table->item(r, InterfaceColumn)->setData(Qt::UserRole, data);
        // Marked from the start, so the row survives the next sweep even if no further request
        // comes.
        table->item(r, ModelColumn)->setData(Qt::UserRole, true);
    }
}

bool NoIpAddressDialog::isAddressTaken(const QString& address) {
    // Callers read the probe's error text afterwards to tell a failed check from an address in
    // use.
    return AddressProbe::current().isTaken(address);
}

void NoIpAddressDialog::noIpAddressTableCellClickedSlot(int row) {
    // The row is -1 when the table has lost its current cell, for instance with its last row.
    if (row < 0 || !table->item(row, InterfaceColumn))
        return;
    setAssignEnabled(true);
    // An address that cannot be checked is never suggested: the first failed check ends the search.
    QString checkError;
    const QString candidate = bootp::suggestAddress(table->item(row, InterfaceColumn)->text(),
                                                    [this, &checkError](const QString& a) {
                                                        // After a failed check the remaining candidates are
                                                        // reported as taken without being probed, so
                                                        // suggestAddress runs out quickly.
                                                        if (!checkError.isEmpty())
                                                            return true;
                                                        const bool taken = isAddressTaken(a);
                                                        checkError = AddressProbe::current().error();
                                                        return taken;
                                                    });
    // Tested before the candidate is used: the address whose check failed may itself have been
    // returned as free.
    if (!checkError.isEmpty()) {
        addressLine->clear();
        // Set here as well, because clearing a line that is already empty emits no textChanged.
        assignButton->setEnabled(false);
        QMessageBox::critical(this, "MovraTools", "No free address can be suggested: " + checkError,
                              QMessageBox::Ok);
        return;
    }
    addressLine->setText(candidate);
    // Likewise, setting the text the line already holds emits nothing. An empty candidate, when
    // none is free, leaves the button off but the line open for typing.
    assignButton->setEnabled(bootp::isCompleteAddress(candidate));
    table->setFocus();
}

void NoIpAddressDialog::lineEditTextChangedSlot(QString text) {
    assignButton->setEnabled(bootp::isCompleteAddress(text));
}

void NoIpAddressDialog::assignButtonClickedSlot() {
    const QString address = addressLine->text();
    // Activating a cell arrives here too, whatever the button's state.
    const int row = table->currentRow();
    if (!bootp::isCompleteAddress(address) || row < 0 || !table->item(row, InterfaceColumn))
        return;
    // Checked again, since the address may have been typed by hand or come into use after it was
    // suggested.
    if (isAddressTaken(address)) {
        const QString checkError = AddressProbe::current().error();
        QMessageBox::critical(this, "MovraTools",
                              checkError.isEmpty()
                                  ? "The IP address " + address + " is taken"
                                  : "The IP address " + address + " could not be checked: " + checkError,
                              QMessageBox::Ok);
        return;
    }

    // Copied out now, because removing the row below deletes its items.
    const QByteArray request = table->item(row, InterfaceColumn)->data(Qt::UserRole).toByteArray();
    const QString interfaceText = table->item(row, InterfaceColumn)->text();
    const QByteArray answer = bootp::reply(request, address);
    // Bound to the interface's address, the broadcast leaves on the interface the request came
    // in on. The socket is closed again so that it takes no requests meant for the listener.
    replySocket->close();
    if (throughHelper && listenSocket->state() == QAbstractSocket::BoundState &&
        listenSocket->localAddress() == QHostAddress(interfaceText)) {
        // The helper's socket holds the interface's port alone: the answer leaves through it.
        listenSocket->writeDatagram(answer, QHostAddress::Broadcast, quint16(clientPort));
    } else {
        QString bindError;
        if (!bootp::bindOwnOrThroughHelper(*replySocket, QHostAddress(interfaceText), serverPort, nullptr,
                                           &bindError))
            QMessageBox::critical(this, "Network Failure", bindError, QMessageBox::Ok);
        replySocket->writeDatagram(answer, QHostAddress::Broadcast, quint16(clientPort));
        replySocket->close();
    }

    // Removing the row may make another one current. Its slot would search for a new address and
    // overwrite the line, whose text is still needed for the signal at the end.
    disconnect(table, &QTableWidget::currentCellChanged, this, nullptr);
    table->removeRow(row);
    connect(table, &QTableWidget::currentCellChanged, this,
            [this](int currentRow, int, int, int) { noIpAddressTableCellClickedSlot(currentRow); });
    table->clearSelection();
    setAssignEnabled(false);

    try {
        // The string carries ports that differ from 67 and 68, so the controller is opened with
        // the same ones the request was answered on.
        Movra controller(bootp::controllerAddress(address, serverPort, clientPort).toStdString());
        controller.command("BN", "\r", ":", true);
    } catch (const std::string& error) {
        QMessageBox::critical(this, "MovraTools", QString::fromStdString(error), QMessageBox::Ok);
    } catch (const QString& error) {
        QMessageBox::critical(this, "MovraTools", error, QMessageBox::Ok);
    }
    // Also sent after an error message above. ConnectionsDialog puts the address into its own line
    // and then fills its table of available controllers again.
    emit assignButtonClickedSignal(addressLine->text());
}
