#include "ConnectionSettings.h"

#include "ErrorMessage.h"
#include "platform/RegularFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cstdlib>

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

} // namespace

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
        const QString name = qtext.trimmed();
        // A file may name another; one that leads back to itself would never end.
        const std::string path = QFileInfo(name).absoluteFilePath().toLatin1().toStdString();
        const std::string canonical = QFileInfo(name).canonicalFilePath().toLatin1().toStdString();
        const std::string key = canonical.empty() ? path : canonical;
        if (std::find(files.begin(), files.end(), key) != files.end() || files.size() >= MaxFileDepth) {
            std::string chain;
            for (const std::string& f : files)
                chain += f + " -> ";
            chain += key;
            throw movraerr::connectionFileRefused(
                name.toLatin1().toStdString(),
                (files.size() >= MaxFileDepth && std::find(files.begin(), files.end(), key) == files.end()
                     ? ": connection files nest deeper than " + std::to_string(MaxFileDepth)
                     : ": connection files name each other in a loop") +
                    " (" + chain + ")");
        }
        // A connection file is one short line of text: a device, a FIFO or a huge file is none.
        QByteArray content;
        switch (RegularFile::read(name, MaxFileSize, &content)) {
        case RegularFile::Status::Ok:
            break;
        case RegularFile::Status::NotRegular:
        case RegularFile::Status::TooLarge:
            throw movraerr::connectionFileRefused(name.toLatin1().toStdString(),
                                                  ": not a regular file of at most " + std::to_string(MaxFileSize) +
                                                      " bytes");
        default:
            throw movraerr::fileOpen(name.toLatin1().toStdString());
        }
        content = content.replace("\r\n", "\n").trimmed();
        files.push_back(key);
        parse(content.toStdString(), files, true);
        return;
    }

    QStringList tokens = qtext.split(QRegularExpression("\\s"), Qt::SkipEmptyParts);
    tokens.append(QString()); // sentinel: every option has a following token
    for (int i = 0; i + 1 < tokens.size(); ++i) {
        const QString& t = tokens[i];
        const QString& next = tokens[i + 1];
        int number = 0;
        if (toInt(t, number) && number >= 1) {
            baud = number;
            continue;
        }
        auto is = [&](const char* word) { return t.compare(QLatin1String(word), Qt::CaseInsensitive) == 0; };
        if (is("-s")) {
            silent = true;
        } else if (is("-d")) {
            // A NUL would cut the name wherever it is used as a C string (the trail's file,
            // the option string); such a name was never meant.
            if (next.contains(QChar(0)))
                throw movraerr::debugFileNul(
                    QString(next).replace(QChar(0), QLatin1String("\\0")).toLatin1().toStdString());
            (document ? documentTrail : debugTarget) = next.toLatin1().toStdString();
            ++i;
        } else if (is("-t")) {
            timeout_ms = intOrZero(next);
            ++i;
        } else if (is("-l")) {
            longTimeout_ms = intOrZero(next);
            ++i;
        } else if (is("-p1")) {
            commandPort = intOrZero(next);
            ++i;
        } else if (is("-udp")) {
            udpCommands = true;
        } else if (is("-bootp") || is("-bootps")) {
            bootpServerPort = intOrZero(next);
            ++i;
        } else if (is("-bootpc")) {
            bootpClientPort = intOrZero(next);
            ++i;
        } else if (is("-p2")) {
            dataPort = intOrZero(next);
            ++i;
        } else if (is("-ei")) {
            if (next == "0")
                interrupts = false;
            ++i;
        } else if (is("-mg")) {
            if (next == "0")
                messages = false;
            ++i;
        } else if (is("-dr")) {
            if (next == "0")
                records = false;
            ++i;
        } else if (is("OFFLINE")) {
            throw movraerr::offline;
        } else if (address.empty()) {
            // As with the debug target: a NUL would cut the address wherever it is used as a C string.
            if (t.contains(QChar(0)))
                throw movraerr::addressNul(
                    QString(t).replace(QChar(0), QLatin1String("\\0")).toLatin1().toStdString());
            address = t.toLatin1().toStdString();
        }
    }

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
    if (baud != def.baud)
        s += QString(" %1").arg(baud);
    if (silent)
        s += " -s";
    if (debugTarget != def.debugTarget)
        s += " -d " + QString::fromLatin1(debugTarget.c_str());
    if (timeout_ms != def.timeout_ms)
        s += QString(" -t %1").arg(timeout_ms);
    if (longTimeout_ms != def.longTimeout_ms)
        s += QString(" -l %1").arg(longTimeout_ms);
    if (commandPort != def.commandPort)
        s += QString(" -p1 %1").arg(commandPort);
    if (udpCommands)
        s += " -udp";
    if (dataPort != def.dataPort)
        s += QString(" -p2 %1").arg(dataPort);
    if (interrupts != def.interrupts)
        s += QString(" -ei %1").arg(int(interrupts));
    if (messages != def.messages)
        s += QString(" -mg %1").arg(int(messages));
    if (records != def.records)
        s += QString(" -dr %1").arg(int(records));
    return s.toLatin1().toStdString();
}
