// The BOOTP server port for a program without the right to bind ports below 1024: the small
// helper program movra-bootp (installed in the installation's libexec folder, holding only that
// right, runnable by the members of one group) binds it on one interface address and hands the
// socket over. The dialog asks it only after its own bind was refused.
#pragma once

#include <QHostAddress>
#include <QString>

class QUdpSocket;

namespace bootp {

// The one port the helper binds.
constexpr int HelperPort = 67;

// The helper's path: where the installation keeps it, found from the program's folder.
QString helperPath();
// Points the dialog at another helper (empty: the default place again).
void setHelperPath(const QString& path);

// Binds `socket` to address:port shared and address-reusing, as the dialog always did. False with
// QAbstractSocket's error text in *error otherwise.
bool bindShared(QUdpSocket& socket, const QHostAddress& address, int port, QString* error = nullptr);

// As bindShared; when the system refuses the port for want of the right and the port is the
// helper's, the helper binds it: then only on a unicast address of a local interface, and never
// shared (*throughHelper tells). False with the reason (the system's, then the helper's) otherwise.
bool bindOwnOrThroughHelper(QUdpSocket& socket, const QHostAddress& address, int port, bool* throughHelper,
                            QString* error = nullptr);

// Asks the helper for a socket bound to address:67. Returns the descriptor, or -1 with the reason
// (for a user outside the helper's group: how to be let in).
int bindThroughHelper(const QHostAddress& address, QString* error);

} // namespace bootp
