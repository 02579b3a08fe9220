// The text code of files people edit by hand on either system: each line is read as UTF-8 when it
// is valid UTF-8, otherwise as Windows-1252 (the text of files written on Windows, where 0x80-0x9F
// are characters such as the euro sign and quotes), so a UTF-8 file with one hand-edited Windows
// byte keeps its UTF-8 lines. Lines written anew go in Windows-1252 when the file's text was
// Windows-1252 and that code holds the line (and its bytes cannot be taken for UTF-8), otherwise
// in UTF-8; so a load and a save give back the bytes that were read.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace TextCode {

enum class Line { Ascii, Utf8, Windows1252 };

// One line's bytes (no line feed) as text, and which code it was read in.
QString decodeLine(const QByteArray& bytes, Line* code = nullptr);

// A file's text, line by line; *windows (when given) says whether its text is Windows-1252: some
// line needed it and no line was UTF-8 outside ASCII.
QString decode(const QByteArray& bytes, bool* windows = nullptr);

// One line's bytes: Windows-1252 when windows is true and that code holds it unambiguously,
// otherwise UTF-8.
QByteArray encodeLine(const QString& line, bool windows);

// A whole text, line by line, by encodeLine.
QByteArray encode(const QString& text, bool windows);

bool isAscii(const QByteArray& bytes);
bool isUtf8(const QByteArray& bytes);
QString fromWindows1252(const QByteArray& bytes);
// The Windows-1252 bytes of a text, or nothing when the code cannot hold one of its characters.
std::optional<QByteArray> toWindows1252(const QString& text);

} // namespace TextCode
