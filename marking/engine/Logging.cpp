#include "Logging.h"

#include "platform/RegularFile.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <atomic>
#include <cstdio>
#include <exception>
#include <functional>
#include <log4cxx/helpers/bytearrayinputstream.h>
// Qt's "emit" is a word of the library's logging class.
#pragma push_macro("emit")
#undef emit
#include <log4cxx/helpers/loglog.h>
#pragma pop_macro("emit")
#include <log4cxx/helpers/optionconverter.h>
#include <log4cxx/helpers/properties.h>
#include <log4cxx/helpers/transcoder.h>
#include <log4cxx/logger.h>
#include <log4cxx/propertyconfigurator.h>

namespace {
std::atomic<bool> g_enabled = false;

std::function<void(const QString&)>& capture() {
    static std::function<void(const QString&)> c;
    return c;
}

log4cxx::LoggerPtr logger() {
    static log4cxx::LoggerPtr l = [] {
        log4cxx::LoggerPtr p = log4cxx::Logger::getLogger("Orvendal");
        p->setLevel(log4cxx::Level::getDebug());
        return p;
    }();
    return l;
}

// Literal text of a file name as a piece of a regular expression.
QString Literal(const QString& text) {
    return QRegularExpression::escape(text);
}

// A rolling file-name pattern ("orv.%d{yyyy-MM-dd}.log", "old.%i.log.gz") as a regular expression
// over the names it can give: each conversion (%d, %i, with their options) any text, "%%" a percent.
QString PatternExpression(const QString& pattern) {
    QString re;
    qsizetype literalFrom = 0;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%')
            continue;
        re += Literal(pattern.mid(literalFrom, i - literalFrom));
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            re += Literal("%");
            literalFrom = ++i + 1;
            continue;
        }
        qsizetype j = i + 1;
        while (j < pattern.size() && (pattern[j] == '-' || pattern[j] == '.' || pattern[j].isDigit()))
            ++j;
        while (j < pattern.size() && pattern[j].isLetter())
            ++j;
        if (j < pattern.size() && pattern[j] == '{') {
            const qsizetype close = pattern.indexOf('}', j);
            j = close < 0 ? pattern.size() : close + 1;
        }
        re += ".*";
        literalFrom = j;
        i = j - 1;
    }
    return re + Literal(pattern.mid(literalFrom));
}

// A date pattern of the daily appender ("'.'yyyy-MM-dd") as a regular expression: quoted text as it
// is, a run of letters any text.
QString DatePatternExpression(const QString& pattern) {
    QString re;
    bool quoted = false, inLetters = false;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c == '\'') {
            if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
                re += Literal("'");
                ++i;
            } else {
                quoted = !quoted;
            }
            inLetters = false;
        } else if (!quoted && c.isLetter() && c.unicode() < 128) {
            if (!inLetters)
                re += ".*";
            inLetters = true;
        } else {
            re += Literal(QString(c));
            inLetters = false;
        }
    }
    return re;
}

// The first entry that `expression` matches whole (names as the pattern gives them, under the
// folder of `head`, the pattern's text before its first conversion) and that is no regular file;
// empty when there is none. The walk is bounded: a pattern over a large tree is looked at in part,
// never waited on.
QString NonRegularMatch(const QString& head, const QString& expression) {
    const QRegularExpression whole(QRegularExpression::anchoredPattern(expression));
    const qsizetype slash = head.lastIndexOf('/');
    const QString root = slash < 0 ? QStringLiteral(".") : head.left(slash + 1);
    const QString prefix = slash < 0 ? QString() : root;
    int visited = 0;
    std::function<QString(const QString&, const QString&, int)> walk =
        [&](const QString& folder, const QString& shown, int depth) -> QString {
        const QFileInfoList entries =
            QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo& e : entries) {
            if (++visited > 20000)
                return QString();
            const QString name = shown + e.fileName();
            if (whole.match(name).hasMatch() && e.exists() && !e.isFile())
                return e.filePath();
            if (e.isDir() && depth < 8 &&
                whole.match(name + '/', 0, QRegularExpression::PartialPreferFirstMatch).hasPartialMatch())
                if (QString found = walk(e.filePath(), name + '/', depth + 1); !found.isEmpty())
                    return found;
        }
        return QString();
    };
    return walk(root, prefix, 0);
}

// Why a file an appender of the configuration would open is refused, or empty: the library opens
// it for writing as it is, and a FIFO would hold the program in that open (no reader comes), a
// device such as /dev/full fail every line. The names are a File (or FileName) option, a rolling
// policy's FileNamePattern (its active file too, the name without a .gz or .zip ending) and a
// daily appender's File with its DatePattern; a pattern is held against every name it matches now.
QString LogFileRefusal(log4cxx::helpers::Properties& properties) {
    auto text = [&properties](const log4cxx::LogString& key) {
        std::string value;
        log4cxx::helpers::Transcoder::encode(
            log4cxx::helpers::OptionConverter::substVars(properties.getProperty(key), properties), value);
        return QString::fromStdString(value).trimmed();
    };
    QMap<QString, QString> files;                    // appender -> File
    QList<std::pair<QString, QString>> datePatterns; // appender, date pattern
    QList<std::pair<QString, QString>> expressions;  // the text before the first conversion, expression
    for (const log4cxx::LogString& key : properties.propertyNames()) {
        std::string name;
        log4cxx::helpers::Transcoder::encode(key, name);
        const QString lower = QString::fromStdString(name).toLower();
        static const QRegularExpression appenderKey(
            R"(^log4(?:j|cxx)\.appender\.([^.]+)\.(?:.*\.)?([^.]+)$)");
        const QRegularExpressionMatch m = appenderKey.match(lower);
        if (!m.hasMatch())
            continue;
        const QString option = m.captured(2), value = text(key);
        if (value.isEmpty())
            continue;
        if (option == "file" || option == "filename" || option == "activefilename") {
            files.insert(m.captured(1), value);
            const QFileInfo file(value);
            if (file.exists() && !file.isFile())
                return QStringLiteral("Cannot write the debug log \"%1\": it is not a regular file")
                    .arg(value);
        } else if (option == "filenamepattern") {
            static const QRegularExpression packed(R"(\.(gz|zip)$)",
                                                   QRegularExpression::CaseInsensitiveOption);
            for (const QString& pattern : {value, QString(value).remove(packed)})
                expressions.append({pattern.left(pattern.indexOf('%')), PatternExpression(pattern)});
        } else if (option == "datepattern" || option == "filedatepattern") {
            datePatterns.append({m.captured(1), value});
        }
    }
    for (const auto& [appender, datePattern] : datePatterns)
        if (files.contains(appender))
            expressions.append(
                {files.value(appender), Literal(files.value(appender)) + DatePatternExpression(datePattern)});
    for (const auto& [head, expression] : expressions)
        if (const QString found = NonRegularMatch(head, expression); !found.isEmpty())
            return QStringLiteral("Cannot write the debug log \"%1\": it is not a regular file").arg(found);
    return QString();
}

// A line the log cannot take (a full disk, a file system gone) turns the log off, said once: the
// program goes on without it.
void TurnOff(const char* why) {
    if (!g_enabled.exchange(false))
        return;
    std::fprintf(stderr, "The debug log could not be written (%s); it is off.\n", why);
    try {
        // The library's own complaints about closing the failed file would be more of the same.
        log4cxx::helpers::LogLog::setQuietMode(true);
        logger()->removeAllAppenders();
        log4cxx::Logger::getRootLogger()->removeAllAppenders();
    } catch (...) {
        // closing what failed may fail again; the log is off either way
    }
}
} // namespace

bool ConfigureLogging(const QString& propertiesFile) {
    if (!QFileInfo::exists(propertiesFile))
        return false;
    // The library would read whatever the name leads to, a FIFO or a file of gigabytes before the
    // first window: the file is read here, as a regular file within its bound, and the library
    // gets its bytes.
    QByteArray bytes;
    QString error;
    if (RegularFile::read(propertiesFile, MaxLoggingPropertiesSize, &bytes, &error) !=
        RegularFile::Status::Ok) {
        std::fprintf(stderr, "%s; the debug log stays off.\n", qPrintable(error));
        return false;
    }
    log4cxx::helpers::Properties properties;
    properties.load(std::make_shared<log4cxx::helpers::ByteArrayInputStream>(
        log4cxx::helpers::ByteList(bytes.cbegin(), bytes.cend())));
    if (const QString refusal = LogFileRefusal(properties); !refusal.isEmpty()) {
        std::fprintf(stderr, "%s; the debug log stays off.\n", qPrintable(refusal));
        return false;
    }
    try {
        log4cxx::PropertyConfigurator::configure(properties);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "The debug log could not be set up (%s); it stays off.\n", e.what());
        return false;
    }
    logger()->setLevel(log4cxx::Level::getDebug());
    g_enabled = true;
    return true;
}

bool LoggingEnabled() {
    return g_enabled;
}

void LogDebug(const QString& text) {
    if (capture())
        capture()(text);
    if (!g_enabled)
        return;
    try {
        LOG4CXX_DEBUG(logger(), text.toStdString());
    } catch (const std::exception& e) {
        TurnOff(e.what());
    } catch (...) {
        TurnOff("unknown error");
    }
}

void SetLogCapture(std::function<void(const QString&)> c) {
    capture() = std::move(c);
}

bool IsPollingCommand(const QString& command) {
    static const char* const polling[] = {"TPXYZW",  "RPXYZW",  "MG _BGS", "MG _BGX", "MG _BGY",
                                          "MG _BGE", "MG _BGD", "MG _BGZ", "LM?",     "RPXYZ",
                                          "SP ",     "IP ,,",   "PA ?,?,?"};
    for (const char* p : polling)
        if (command.contains(QLatin1String(p), Qt::CaseSensitive))
            return true;
    return false;
}
