#include "Logging.h"

#include "platform/RegularFile.h"

#include <QFileInfo>
#include <atomic>
#include <cstdio>
#include <exception>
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

// Why a file an appender of the configuration would write is refused, or empty: the library opens
// it for writing as it is, and a FIFO would hold the program in that open (no reader comes), a
// device such as /dev/full fail every line.
QString LogFileRefusal(log4cxx::helpers::Properties& properties) {
    for (const log4cxx::LogString& key : properties.propertyNames()) {
        std::string name;
        log4cxx::helpers::Transcoder::encode(key, name);
        const QString lower = QString::fromStdString(name).toLower();
        if (!(lower.startsWith("log4j.appender.") || lower.startsWith("log4cxx.appender.")) ||
            !lower.endsWith(".file"))
            continue;
        std::string value;
        log4cxx::helpers::Transcoder::encode(
            log4cxx::helpers::OptionConverter::substVars(properties.getProperty(key), properties), value);
        const QString path = QString::fromStdString(value).trimmed();
        const QFileInfo file(path);
        if (file.exists() && !file.isFile())
            return QStringLiteral("Cannot write the debug log \"%1\": it is not a regular file").arg(path);
    }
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
