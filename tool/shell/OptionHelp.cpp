#include "OptionHelp.h"

#include "Globals.h"
#include "commlib/ConnectionSettings.h"
#include "commlib/Movra.h"

#include <QRegularExpression>

namespace OptionHelp {

QString joinArguments(const QStringList& arguments) {
    return arguments.join(' ');
}

bool isHelpRequest(const QString& arguments) {
    static const QRegularExpression help("^[-/][vh?]$", QRegularExpression::CaseInsensitiveOption);
    return help.match(arguments).hasMatch();
}

namespace {
const QString ethernet = "<font color=magenta>Ethernet</font>";
const QString rs232 = "<font color=blue>RS-232</font>";
const QString pci = "<font color=green>PCI</font>";

QString row(const QString& option, const QString& syntax, const QString& fallback, const QString& bus) {
    return "<tr><td>" + option + "</td><td>" + syntax + "</td><td>" + fallback + "</td><td>" + bus +
           "</td></tr>";
}

QString spacer() {
    return row(QString(), QString(), QString(), QString());
}

QString link(const char* address, const QString& caption) {
    return QString("<p><a href=\"%1\">").arg(address) + caption + "</a>";
}
} // namespace

QString text() {
    const QString all = ethernet + " " + rs232 + " " + pci;
    // the defaults are the library's own, so that the help cannot drift from what a connection uses
    const ConnectionSettings defaults;
    QString help;
    help += link(MovraToolsLinks::productPage,
                 QString(MovraToolsVersion::program) + " " + MovraToolsVersion::buildStamp + " MovraTools");
    help += link(MovraToolsLinks::libraryManualPage, fromController(Movra::libraryVersion()));
    help += link(MovraToolsLinks::qtMakerSite, QString(qVersion()) + " Qt");
    help += "<hr><table>";
    help += "<tr><th>Option</th><th>Syntax</th><th>Default</th><th>Bus</th></tr>";
    help += row("show this dialog", "-?", QString(), QString());
    help += spacer();
    help += row("baud rate", "   n", QString::number(defaults.baud), rs232);
    help += row("silent connect", "-s", "chatty connect", all);
    help += row("debug (1 stdout, 2 stderr)", "-d file", "no debug output", all);
    help += spacer();
    help += row("timeout_ms", "-t n", "-t " + QString::number(defaults.timeout_ms), all);
    help += row("BP BV RS ^R^S DL QD timeout", "-l n", "-l " + QString::number(defaults.longTimeout_ms), all);
    help += spacer();
    help += row("command port", "-p1 n", "-p1 " + QString::number(defaults.commandPort), ethernet);
    help += row("UDP commands", "-udp", " TCP commands", ethernet);
    help += spacer();
    help += row("EI UI DR MG port", "-p2 n", "-p2 60007", ethernet);
    help += row("no interrupts EI UI", "-ei 0", " send EI,,h", ethernet);
    help += row("no records DR", "-dr 0", " send DR,h", ethernet);
    help += row("no messages MG", "-mg 0", " send CFh", ethernet + " " + rs232);
    help += "</table>";
    return help;
}

} // namespace OptionHelp
