#include "Logging.h"

#include <QFileInfo>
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
    log4cxx::PropertyConfigurator::configure(log4cxx::File(propertiesFile.toStdString()));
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
