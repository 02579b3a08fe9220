// Controller text crosses the library boundary as 8-bit text.
#pragma once

#include <QString>

#include <string>

QString fromController(const std::string& text);
std::string toController(const QString& text);

// A program travels in the controller's own 8-bit code, Windows-1252 (Latin-1 with the euro sign,
// quotes and dashes at 0x80-0x9F).
QString programFromController(const std::string& bytes);
// The program's bytes for the controller; false, with the words saying which character on which
// line the controller cannot hold, when there is one.
bool programToController(const QString& text, std::string& bytes, QString& refusal);
