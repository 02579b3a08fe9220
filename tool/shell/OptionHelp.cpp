#include "OptionHelp.h"

#include "Globals.h"
#include "commlib/ConnectionSettings.h"
#include "commlib/Movra.h"
#include "commlib/MovraBus.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <vector>

namespace OptionHelp {

QString joinArguments(const QStringList& arguments) {
    // A path the shell passed whole with its blanks (the trail after "-d", a program or project
    // file) stays one word: the library takes a double-quoted run whole. Any other argument is
    // words of the address text, as one argument holding the whole address is.
    static const QRegularExpression blank("\\s");
    static const QRegularExpression file("\\.(zrc|project)$", QRegularExpression::CaseInsensitiveOption);
    QStringList words;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        const bool path = (i > 0 && arguments[i - 1] == "-d") || file.match(a).hasMatch();
        words << (path && a.contains(blank) && !a.contains('"') ? '"' + a + '"' : a);
    }
    return words.join(' ');
}

bool isHelpRequest(const QString& arguments) {
    static const QRegularExpression help("^[-/][vh?]$", QRegularExpression::CaseInsensitiveOption);
    return help.match(arguments).hasMatch();
}

namespace {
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

// The buses of a mask, each in its colour, in the library's order.
QString busCell(unsigned buses) {
    QStringList names;
    for (const MovraBusKind& kind : movraBusKinds())
        if (buses & (1u << unsigned(kind.bus)))
            names << QString("<font color=%1>%2</font>").arg(kind.colour, kind.name);
    return names.join(' ');
}

// The default an option's row shows: its own text, or the word and the value a connection gets
// without the option (the defaults are the library's own, so that the help cannot drift from them).
QString defaultCell(const ConnectionOption& o) {
    if (o.helpDefault)
        return o.helpDefault;
    const ConnectionSettings defaults;
    const QString value = o.number ? QString::number(defaults.*o.number) : QString();
    return *o.word ? QString(o.word) + " " + value : value;
}
} // namespace

QString text() {
    QString help;
    help += link(MovraToolsLinks::productPage,
                 QString(MovraToolsVersion::program) + " " + MovraToolsVersion::buildStamp + " MovraTools");
    help += link(MovraToolsLinks::libraryManualPage, fromController(Movra::libraryVersion()));
    help += link(MovraToolsLinks::qtMakerSite, QString(qVersion()) + " Qt");
    help += "<hr><table>";
    help += "<tr><th>Option</th><th>Syntax</th><th>Default</th><th>Bus</th></tr>";
    help += row("show this dialog", "-?", QString(), QString());
    // The connection options as the library declares them, in their rows' order, a blank row
    // between groups (and after the help's own row).
    std::vector<const ConnectionOption*> shown;
    for (const ConnectionOption& o : connectionOptions())
        if (o.helpRow > 0)
            shown.push_back(&o);
    std::stable_sort(shown.begin(), shown.end(), [](const ConnectionOption* a, const ConnectionOption* b) {
        return a->helpRow < b->helpRow;
    });
    int group = -1;
    for (const ConnectionOption* o : shown) {
        if (o->helpRow / 10 != group)
            help += spacer();
        group = o->helpRow / 10;
        help += row(o->helpName, o->helpSyntax, defaultCell(*o), busCell(o->buses()));
    }
    help += "</table>";
    return help;
}

} // namespace OptionHelp
