/*
 * Defines the process-wide values and the start values they have before main.
 */
#include "Globals.h"

#include <QDir>

Movra* currentController = nullptr;

QString defaultFolder = QDir::homePath() + "/Movra";

const QString statementStartPattern = QStringLiteral("(^|;)\\s*");

FileDialogFunction fileDialog = askWithFileDialog;
