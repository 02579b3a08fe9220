// The BOOTP server port for a program without the right to bind ports below 1024: the small
// helper program movra-bootp (installed beside the library's programs, holding only that right)
// binds it and hands the socket over. The dialog asks it only after its own bind was refused.
#pragma once

#include <QHostAddress>
#include <QString>

class QUdpSocket;

namespace bootp {

// The one port the helper binds.
constexpr int HelperPort = 67;

// The helper's path: the installed one, or the one built beside the program in its build folder.
QString helperPath();
// Points the dialog at another helper (empty: the default place again).
void setHelperPath(const QString& path);

// Binds `socket` to address:port shared and address-reusing, as the dialog always did; when the
// system refuses the port for want of the right and the port is the helper's, the helper binds it.
// False with the reason in *error (QAbstractSocket's error text, or the helper's) otherwise.
bool bindShared(QUdpSocket& socket, const QHostAddress& address, int port, QString* error = nullptr);

// Asks the helper for a socket bound to address:67. Returns the descriptor, or -1 with the reason.
int bindThroughHelper(const QHostAddress& address, QString* error);

} // namespace bootp
