// The engine's debug log: one logger at Debug level, configured from "log4app.properties" in the
// working folder. Without that file logging stays off and nothing fails.
#pragma once

#include <QString>
#include <functional>

// The largest properties file read: a configuration holds a few lines.
constexpr qint64 MaxLoggingPropertiesSize = 1 << 20;

// Reads the properties file (default "log4app.properties"); returns false when it is missing, or
// is no regular file or larger than MaxLoggingPropertiesSize (said on standard error).
bool ConfigureLogging(const QString& propertiesFile = QStringLiteral("log4app.properties"));
// True once a configuration was read.
bool LoggingEnabled();

// Writes one line at Debug level.
void LogDebug(const QString& text);

// Captures every line written (tests); an empty function stops the capture.
void SetLogCapture(std::function<void(const QString&)> capture);

// True when a controller command is one of the frequent polling queries that stay out of the trail.
bool IsPollingCommand(const QString& command);
