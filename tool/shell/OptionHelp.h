// The option help of MovraTools: shown for a lone help switch on the command line.
#pragma once

#include <QString>
#include <QStringList>

namespace OptionHelp {

// The command-line arguments (without the program path) joined with single blanks.
QString joinArguments(const QStringList& arguments);

// True when the joined arguments are exactly one of -v -h -? /v /h /? in either case.
bool isHelpRequest(const QString& arguments);

// The rich text of the help box.
QString text();

} // namespace OptionHelp
