// The text code of files people edit by hand on either system: each line is read as UTF-8 when it
// is valid UTF-8, otherwise as Windows-1252 (the text of files written on Windows, where 0x80-0x9F
// are characters such as the euro sign and quotes), so a UTF-8 file with one hand-edited Windows
// byte keeps its UTF-8 lines. Each line is written back in the code it came in (and with the line
// end it had), so a file mixing the two codes keeps both; a line of no known code goes in
// Windows-1252 when the file's text was Windows-1252 and that code holds the line (and its bytes
// cannot be taken for UTF-8), otherwise in UTF-8. A load and a save give back the bytes read.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace TextCode {

enum class Line { Ascii, Utf8, Windows1252 };

// How one line was written in its file: its code, and whether it ended in CR LF.
struct LineForm {
    Line code = Line::Ascii;
    bool crlf = false;
};

// How each line of a text was written when it was read, for writing the lines back so. The lines
// of the new text are matched to the lines read (the longest common run of unchanged lines, so
// that lines below an inserted or removed one keep their own forms): a kept line takes its own
// form, a changed line that of the line it replaced, and an inserted line that of a line of the
// same text read elsewhere, else the file's: Windows-1252 when no line was UTF-8 outside ASCII and
// some line needed Windows-1252, CR LF when every line that had an end had CR LF. A UTF-8
// byte-order mark in front of the file stays in front of it (and is no part of the text).
struct Lines {
    QList<LineForm> lines;
    QStringList texts;               // the text of each line read
    QHash<QString, LineForm> byText; // lines outside ASCII or with CR LF, by their text
    bool windows = false;
    bool crlf = false;
    bool bom = false; // the file began with a UTF-8 byte-order mark

    // The form of each line of a new text (split at "\n").
    QList<LineForm> formsFor(const QStringList& newTexts) const;
    // The form a line inserted into the file takes.
    LineForm insertedForm(const QString& text) const;
};

// A file's text, line by line, with the form of each line ("\n" ends the lines of the text).
QString decode(const QByteArray& bytes, Lines* lines);
// A text, line by line, in the forms of the lines it was read from.
QByteArray encode(const QString& text, const Lines& lines);
// One line's bytes (no line end) in a code: Windows-1252 when that code holds it unambiguously,
// otherwise UTF-8.
QByteArray encodeLine(const QString& line, Line code);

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
