// SIGTERM, SIGINT and SIGHUP (a shutdown, the session's end) end a program in order. The signal
// handler only writes the signal's number into one end of a socket pair; the GUI thread reads it
// through a QSocketNotifier and runs the given handler, which closes the program's main window as
// its user would, so that every window saves on its way out what it saves at a normal end.
#pragma once

#include <functional>

// Installs the handlers of SIGTERM, SIGINT and SIGHUP; onSignal runs on the calling (GUI) thread
// with the signal's number. Returns false when the socket pair or the notifier cannot be made.
bool InstallEndSignals(std::function<void(int)> onSignal);
// Gives SIGTERM, SIGINT and SIGHUP back their default actions and closes the socket pair.
void RemoveEndSignals();
