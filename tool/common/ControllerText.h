// Controller text crosses the library boundary as 8-bit text.
#pragma once

#include <QString>

#include <string>

QString fromController(const std::string& text);
std::string toController(const QString& text);
