// Where MovraTools finds the controller's command reference (the double-Tab dictionary and the local
// help pages).
#pragma once

#include <QString>

// The installed reference folder, found from the program's own place (an installation keeps programs
// and data apart), when it exists; otherwise "<program folder>/../doc" (the build folder).
QString commandReferenceFolder();
