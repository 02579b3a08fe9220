// Installs the library's dialogs behind the controller library: the connection chooser that an
// empty address opens. Loading this library installs it already; programs may call this to be sure.
#pragma once

void installMovraDialogs();
