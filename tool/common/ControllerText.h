// Controller text crosses the library boundary as 8-bit text.
#pragma once

#include <QString>

#include <string>

QString fromController(const std::string& text);
std::string toController(const QString& text);

// An uploaded listing as text: ASCII, as the controller keeps programs; a stray upper byte is read
// as Windows-1252 (Latin-1 with the euro sign, quotes and dashes at 0x80-0x9F).
QString programFromController(const std::string& bytes);
// The program's bytes for the controller (ASCII: its program text is 7-bit); false, with the words
// saying which character on which line (numbered as the editor's margin numbers) the controller cannot
// hold, when there is one.
bool programToController(const QString& text, std::string& bytes, QString& refusal);
