// What the dialog tests share. Every dialog test program runs inside a network namespace of its
// own (the program re-executes itself under "unshare -rn"), where only the loopback interface
// exists: discovery's multicast and the BOOTP broadcasts never reach a real network.
#pragma once

#include "platform/testing/WaitUntil.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace dialogtest {

// True inside the private namespace with loopback, multicast and broadcast ready.
bool ownNetwork();

// Folder of the per-user settings file (settings kept in a temporary folder of the test's own).
QString settingsFolder();

// Runs `action`; every modal message box that opens meanwhile is recorded as "title|text" and
// closed.
QStringList closingMessageBoxes(const std::function<void()>& action);

} // namespace dialogtest

#define REQUIRE_OWN_NETWORK()                                                                                \
    if (!dialogtest::ownNetwork())                                                                           \
    GTEST_SKIP() << "needs a network namespace of its own (unshare -rn)"
