// Where MovraTools finds the controller's command reference (the double-Tab dictionary and the local
// help pages).
#pragma once

#include <QString>

// "<program folder>/../doc" when it exists (the build folder); otherwise the installed reference
// folder, found from the program's own place (an installation keeps programs and data apart).
QString commandReferenceFolder();
