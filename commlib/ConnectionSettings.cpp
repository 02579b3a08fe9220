#include "ConnectionSettings.h"

#include "ErrorMessage.h"
#include "MovraBus.h"
#include "platform/FileName.h"
#include "platform/RegularFile.h"

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <utility>

namespace {

std::atomic<ConnectionSettings::ChooserHook> g_chooser{nullptr};

// Connection files followed from one address string at most.
constexpr size_t MaxFileDepth = 8;
constexpr qint64 MaxFileSize = 64 * 1024;

// Whole decimal integer, or nothing; malformed option values read as 0 through this.
bool toInt(const QString& s, int& value) {
    bool ok = false;
    value = s.toInt(&ok, 10);
    return ok;
}

int intOrZero(const QString& s) {
    int v = 0;
    return toInt(s, v) ? v : 0;
}

// A display is needed for the chooser; without one an empty address ends as a cancel.
bool haveDisplay() {
    const char* qpa = std::getenv("QT_QPA_PLATFORM");
    if (qpa &&
        (QString::fromLatin1(qpa).startsWith("offscreen") || QString::fromLatin1(qpa).startsWith("minimal")))
        return false;
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

using C = ConnectionSettings;
using T = ConnectionOption::Takes;

const std::vector<ConnectionOption>& optionTable() {
    static const std::vector<ConnectionOption> rows = [] {
        using namespace movrabus;
        return std::vector<ConnectionOption>{
            {.takes = T::Baud,
             .number = &C::baud,
             .written = true,
             .helpRow = 10,
             .helpName = "baud rate",
             .helpSyntax = "   n",
             .appliesTo = TakesBaud},
            {.word = "-s",
             .takes = T::Flag,
             .flag = &C::silent,
             .written = true,
             .helpRow = 11,
             .helpName = "silent connect",
             .helpSyntax = "-s",
             .helpDefault = "chatty connect",
             .appliesTo = 0},
            {.word = "-d",
             .takes = T::Text,
             .text = &C::debugTarget,
             .written = true,
             .helpRow = 12,
             .helpName = "debug (1 stdout, 2 stderr)",
             .helpSyntax = "-d file",
             .helpDefault = "no debug output",
             .appliesTo = 0},
            {.word = "-t",
             .takes = T::Number,
             .number = &C::timeout_ms,
             .written = true,
             .helpRow = 20,
             .helpName = "timeout_ms",
             .helpSyntax = "-t n",
             .appliesTo = 0},
            {.word = "-l",
             .takes = T::Number,
             .number = &C::longTimeout_ms,
             .written = true,
             .helpRow = 21,
             .helpName = "BP BV RS ^R^S DL QD timeout",
             .helpSyntax = "-l n",
             .appliesTo = 0},
            {.word = "-p1",
             .takes = T::Number,
             .number = &C::commandPort,
             .written = true,
             .helpRow = 30,
             .helpName = "command port",
             .helpSyntax = "-p1 n",
             .appliesTo = NetworkHost},
            {.word = "-udp",
             .takes = T::Flag,
             .flag = &C::udpCommands,
             .written = true,
             .helpRow = 31,
             .helpName = "UDP commands",
             .helpSyntax = "-udp",
             .helpDefault = " TCP commands",
             .appliesTo = NetworkHost},
            {.word = "-bootp",
             .takes = T::Number,
             .number = &C::bootpServerPort,
             .notInHelp = "the connection chooser's BOOTP ports are no connection option"},
            {.word = "-bootps",
             .takes = T::Number,
             .number = &C::bootpServerPort,
             .notInHelp = "the connection chooser's BOOTP ports are no connection option"},
            {.word = "-bootpc",
             .takes = T::Number,
             .number = &C::bootpClientPort,
             .notInHelp = "the connection chooser's BOOTP ports are no connection option"},
            {.word = "-p2",
             .takes = T::Number,
             .number = &C::dataPort,
             .written = true,
             .helpRow = 40,
             .helpName = "EI UI DR MG port",
             .helpSyntax = "-p2 n",
             .helpDefault = "-p2 60007",
             .appliesTo = NetworkHost},
            {.word = "-ei",
             .takes = T::OffSwitch,
             .flag = &C::interrupts,
             .written = true,
             .helpRow = 41,
             .helpName = "no interrupts EI UI",
             .helpSyntax = "-ei 0",
             .helpDefault = " send EI,,h",
             .appliesTo = NetworkHost},
            {.word = "-mg",
             .takes = T::OffSwitch,
             .flag = &C::messages,
             .written = true,
             .helpRow = 43,
             .helpName = "no messages MG",
             .helpSyntax = "-mg 0",
             .helpDefault = " send CFh",
             .appliesTo = MessageSwitch},
            {.word = "-dr",
             .takes = T::OffSwitch,
             .flag = &C::records,
             .written = true,
             .helpRow = 42,
             .helpName = "no records DR",
             .helpSyntax = "-dr 0",
             .helpDefault = " send DR,h",
             .appliesTo = NetworkHost},
            {.word = "OFFLINE", .takes = T::Refusal, .notInHelp = "refuses the address: no option"},
        };
    }();
    return rows;
}

// White space of the address string: ASCII only, since the text carries a path's bytes as Latin-1
// (the UTF-8 of "Р" holds the byte 0xA0, which Latin-1 reads as a no-break space).
bool isBlank(QChar c) {
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

struct Token {
    QString text;
    bool quoted = false;
};

// The words of an address string, split at white space; a double-quoted run is one word with its
// blanks (a path such as "/home/me/Рабочая папка/trail.log"), the quotes dropped.
std::vector<Token> tokensOf(const QString& text) {
    std::vector<Token> tokens;
    Token current;
    bool inWord = false, inQuotes = false;
    for (const QChar c : text) {
        if (c == u'"') {
            inQuotes = !inQuotes;
            current.quoted = inWord = true;
        } else if (isBlank(c) && !inQuotes) {
            if (inWord)
                tokens.push_back(std::exchange(current, Token{}));
            inWord = false;
        } else {
            current.text += c;
            inWord = true;
        }
    }
    if (inWord)
        tokens.push_back(current);
    return tokens;
}

// A trail typed with a blank in its path and no quotes leaves the rest of the path as words of their
// own: the trail would go to a file named after the part before the blank, outside the folder
// meant. Words that nothing took right after the trail's value, or one taken as the address that
// holds a "/" (no controller address does), are refused with the trail before anything is made.
void refuseSplitTrail(const std::string& debugTarget, const QStringList& tokens,
                      const std::vector<bool>& taken, int trailAt, int addressAt) {
    if (trailAt < 0 || debugTarget.empty() || debugTarget == "1" || debugTarget == "2")
        return;
    const std::span<const ConnectionOption> options = connectionOptions();
    QStringList rest;
    bool stray = false;
    for (int i = trailAt + 1; i + 1 < tokens.size(); ++i) {
        const QString& t = tokens[i];
        int number = 0;
        const bool optionWord =
            std::any_of(options.begin(), options.end(),
                        [&](const ConnectionOption& o) {
                            return o.takes != ConnectionOption::Takes::Baud &&
                                   t.compare(QLatin1String(o.word), Qt::CaseInsensitive) == 0;
                        }) ||
            (toInt(t, number) && number >= 1);
        if (optionWord)
            break;
        stray = stray || !taken[size_t(i)] || (i == addressAt && t.contains(u'/'));
        rest << t;
    }
    if (!stray)
        return;
    throw movraerr::debugFileSplit(debugTarget, rest.join(u' ').toLatin1().toStdString());
}

} // namespace

unsigned ConnectionOption::buses() const {
    return movraBusesWith(appliesTo);
}

std::span<const ConnectionOption> connectionOptions() {
    return optionTable();
}

ConnectionSettings::ConnectionSettings() = default;

void ConnectionSettings::setChooserHook(ChooserHook hook) {
    g_chooser = hook;
}
ConnectionSettings::ChooserHook ConnectionSettings::chooserHook() {
    return g_chooser;
}

void ConnectionSettings::parse(const std::string& text, bool document) {
    std::vector<std::string> files;
    parse(text, files, document);
}

void ConnectionSettings::parse(const std::string& text, std::vector<std::string>& files, bool document) {
    const QString qtext = QString::fromLatin1(text.data(), qsizetype(text.size()));
    if (qtext.endsWith(".con", Qt::CaseInsensitive)) {
        // The file's name is the file system's bytes (FileName.h), carried through the Latin-1 text.
        const std::string nameBytes = qtext.trimmed().toLatin1().toStdString();
        const QString name = FileName::fromNative(nameBytes);
        // A file may name another; one that leads back to itself would never end.
        const std::string path = FileName::toNative(QFileInfo(name).absoluteFilePath());
        const std::string canonical = FileName::toNative(QFileInfo(name).canonicalFilePath());
        const std::string key = canonical.empty() ? path : canonical;
        if (std::find(files.begin(), files.end(), key) != files.end() || files.size() >= MaxFileDepth) {
            std::string chain;
            for (const std::string& f : files)
                chain += f + " -> ";
            chain += key;
            throw movraerr::connectionFileRefused(
                nameBytes,
                (files.size() >= MaxFileDepth && std::find(files.begin(), files.end(), key) == files.end()
                     ? ": connection files nest deeper than " + std::to_string(MaxFileDepth)
                     : ": connection files name each other in a loop") +
                    " (" + chain + ")");
        }
        // A connection file is one short line of text: a device, a FIFO or a huge file is none.
        QByteArray content;
        QString reason;
        switch (RegularFile::read(QByteArray::fromStdString(nameBytes), MaxFileSize, &content, &reason)) {
        case RegularFile::Status::Ok:
            break;
        case RegularFile::Status::NotRegular:
        case RegularFile::Status::TooLarge:
            throw movraerr::connectionFileRefused(nameBytes, ": not a regular file of at most " +
                                                                 std::to_string(MaxFileSize) + " bytes");
        case RegularFile::Status::Missing:
        case RegularFile::Status::Failed:
            throw movraerr::fileOpen(nameBytes, reason.toLocal8Bit().toStdString());
        }
        content = content.replace("\r\n", "\n").trimmed();
        files.push_back(key);
        parse(content.toStdString(), files, true);
        return;
    }

    const std::vector<Token> words = tokensOf(qtext);
    QStringList tokens;
    for (const Token& w : words)
        tokens << w.text;
    tokens.append(QString()); // sentinel: every option has a following token
    // Which tokens no option, value, baud rate or address took, and where the trail's value is.
    std::vector<bool> taken(size_t(tokens.size()), true);
    int trailAt = -1, addressAt = -1;
    const std::span<const ConnectionOption> options = connectionOptions();
    const auto baudRow = std::find_if(options.begin(), options.end(), [](const ConnectionOption& o) {
        return o.takes == ConnectionOption::Takes::Baud;
    });
    for (int i = 0; i + 1 < tokens.size(); ++i) {
        const QString& t = tokens[i];
        const QString& next = tokens[i + 1];
        int number = 0;
        if (words[size_t(i)].quoted) {
            // A quoted word is no option and no baud rate.
        } else if (baudRow != options.end() && toInt(t, number) && number >= 1) {
            this->*baudRow->number = number;
            continue;
        }
        const auto option =
            words[size_t(i)].quoted
                ? options.end()
                : std::find_if(options.begin(), options.end(), [&](const ConnectionOption& o) {
                      return o.takes != ConnectionOption::Takes::Baud &&
                             t.compare(QLatin1String(o.word), Qt::CaseInsensitive) == 0;
                  });
        if (option == options.end()) {
            taken[size_t(i)] = address.empty();
            if (address.empty()) {
                addressAt = i;
                // As with the debug target: a NUL would cut the address wherever it is used as a C string.
                if (t.contains(QChar(0)))
                    throw movraerr::addressNul(
                        QString(t).replace(QChar(0), QLatin1String("\\0")).toLatin1().toStdString());
                address = t.toLatin1().toStdString();
            }
            continue;
        }
        switch (option->takes) {
        case ConnectionOption::Takes::Baud:
            break;
        case ConnectionOption::Takes::Flag:
            this->*option->flag = true;
            break;
        case ConnectionOption::Takes::Number:
            this->*option->number = intOrZero(next);
            ++i;
            break;
        case ConnectionOption::Takes::Text:
            // A NUL would cut the name wherever it is used as a C string (the trail's file,
            // the option string); such a name was never meant.
            if (next.contains(QChar(0)))
                throw movraerr::debugFileNul(
                    QString(next).replace(QChar(0), QLatin1String("\\0")).toLatin1().toStdString());
            // A trail named by a document or a connection file is only told, never opened.
            (document && option->text == &C::debugTarget ? documentTrail : this->*option->text) =
                next.toLatin1().toStdString();
            if (!document && option->text == &C::debugTarget)
                trailAt = i + 1;
            ++i;
            break;
        case ConnectionOption::Takes::OffSwitch:
            if (next == "0")
                this->*option->flag = false;
            ++i;
            break;
        case ConnectionOption::Takes::Refusal:
            throw movraerr::offline;
        }
    }

    refuseSplitTrail(debugTarget, tokens, taken, trailAt, addressAt);

    if (address.empty()) {
        std::string chosen;
        const ChooserHook hook = g_chooser;
        if (!hook || !haveDisplay() || !hook(bootpServerPort, bootpClientPort, chosen))
            throw movraerr::cancelled;
        // What the engineer accepts in the chooser is typed, whatever led to it.
        parse(chosen, files, false);
    }
}

std::string ConnectionSettings::optionString() const {
    const ConnectionSettings def;
    QString s = QString::fromLatin1(address.c_str());
    for (const ConnectionOption& o : connectionOptions()) {
        if (!o.written)
            continue;
        const QString word = QString(" ") + o.word;
        switch (o.takes) {
        case ConnectionOption::Takes::Baud:
            if (this->*o.number != def.*o.number)
                s += QString(" %1").arg(this->*o.number);
            break;
        case ConnectionOption::Takes::Number:
            if (this->*o.number != def.*o.number)
                s += word + QString(" %1").arg(this->*o.number);
            break;
        case ConnectionOption::Takes::Flag:
            if (this->*o.flag != def.*o.flag)
                s += word;
            break;
        case ConnectionOption::Takes::OffSwitch:
            if (this->*o.flag != def.*o.flag)
                s += word + QString(" %1").arg(int(this->*o.flag));
            break;
        case ConnectionOption::Takes::Text:
            if (this->*o.text != def.*o.text) {
                // A path with blanks is written quoted, so that it reads back whole.
                const QString text = QString::fromLatin1((this->*o.text).c_str());
                const bool blanks = std::any_of(text.begin(), text.end(), isBlank);
                s += word + " " + (blanks ? "\"" + text + "\"" : text);
            }
            break;
        case ConnectionOption::Takes::Refusal:
            break;
        }
    }
    return s.toLatin1().toStdString();
}
