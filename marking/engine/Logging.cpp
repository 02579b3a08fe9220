#include "Logging.h"

#include "platform/RegularFile.h"

#include <QFileInfo>
#include <cstdio>
#include <log4cxx/helpers/bytearrayinputstream.h>
#include <log4cxx/helpers/properties.h>
#include <log4cxx/logger.h>
#include <log4cxx/propertyconfigurator.h>

namespace {
bool g_enabled = false;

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
    log4cxx::PropertyConfigurator::configure(properties);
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
    if (g_enabled)
        LOG4CXX_DEBUG(logger(), text.toStdString());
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
