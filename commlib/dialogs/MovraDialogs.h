// Installs the library's dialogs behind the controller library: the connection chooser that an
// empty address opens, and the progress dialog of firmware downloads. Loading this library
// installs them already; programs may call this to be sure.
#pragma once

void installMovraDialogs();
