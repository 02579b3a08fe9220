// The bus-free side of program and array transfer: program text preparation and compression,
// the array value format and the array file. Movra's transfer operations are built on these.
#pragma once

#include "Movra.h"

#include <QString>

#include <string>
#include <vector>

namespace transfer {

// Reads a file the engineer picked, whole, only once it has shown itself a regular file of at
// most maxInputFileSize bytes (a device, a FIFO or a disk image picked by mistake would otherwise
// be read until memory runs out). file is the file system's bytes for the path (FileName.h).
// Throws openFailed(file, the system's reason), or refused(file, why) with why
// ": not a regular file" or ": larger than N bytes".
MOVRA_EXPORT std::string
readRegularFileOrThrow(const std::string& file,
                       std::string (*openFailed)(const std::string& file, const std::string& reason),
                       std::string (*refused)(const std::string& file, const std::string& why));

// The system's text for a failure to open or write a file, as the library's file texts end with it.
MOVRA_EXPORT std::string systemReason(const QString& reason);

// Far above any file the library reads (firmware images, array files, project files).
inline constexpr size_t maxInputFileSize = 16 * 1024 * 1024;

// Cleans a program for the controller: drops REM lines, turns line ends into CR, unindents
// labels, expands tabs and fills empty lines ("'" when fillWithComment, else "NO").
// compressionDisabled is set when the text starts with "REM DISABLE COMPRESSION".
// Throws 7060 for a backslash outside REM lines.
MOVRA_EXPORT std::string prepareProgram(const std::string& program, bool fillWithComment,
                                        bool& compressionDisabled);

// Whether the prepared text (CR-separated) fits lineLimit lines of fewer than columnLimit columns.
MOVRA_EXPORT bool programFits(const std::string& text, int lineLimit, int columnLimit);

// Drops comments and blanks and joins lines with ";" to fit the limits. Throws 7061 for a
// line that cannot fit, 7062 when the result still has too many lines.
MOVRA_EXPORT std::string compressProgram(const std::string& text, int lineLimit, int columnLimit);

// The terminator that follows "DL" CR and the text.
MOVRA_EXPORT std::string downloadTerminator(const std::string& text);

// Upper bound of the line probe: a controller that accepts every size stops it here.
constexpr int maxProbedLines = 20000;

// Error texts.
MOVRA_EXPORT std::string compressionDisabledError(int lines, int columns); // 7063
MOVRA_EXPORT std::string compressionWarning(int lines, int columns);       // 8060
MOVRA_EXPORT extern const char* const unidentifiedError;                   // 7062, thrown as QString
MOVRA_EXPORT extern const char* const movingError;                         // 7064

// 14 significant digits, shortest general form, "." as decimal point whatever the locale.
MOVRA_EXPORT std::string formatValue(double value);

// Numbers separated by white space, up to the first piece that is not a number.
MOVRA_EXPORT std::vector<double> parseValues(const std::string& reply);

// A cell of an array file: the number with blanks around it, 0 when it is not a number (and then
// *isNumber, when given, is false).
MOVRA_EXPORT double parseCell(const std::string& cell, bool* isNumber = nullptr);

// Array names go into controller commands: only plain identifiers (a letter, then letters,
// digits or underscores) are accepted. Throws 7122 naming the operation otherwise.
MOVRA_EXPORT void checkArrayName(const std::string& name, const char* operation);

// The "QD" command text for one array (without the backslash terminator).
MOVRA_EXPORT std::string arrayDownloadCommand(const std::string& name, const std::vector<double>& values);

struct ArrayColumn {
    std::string name;           // as in line 1, quotes removed, not trimmed
    std::vector<double> values; // its non-empty cells, top to bottom
    size_t notNumbers = 0;      // how many of them were not numbers (their values are 0)
};

// Reads an array file's text (LF or CR LF line ends).
MOVRA_EXPORT std::vector<ArrayColumn> parseArrayFile(const std::string& text);

// Writes an array file's text: names on line 1, one row per index, empty cells where an
// array is shorter; every line ends with "\n".
MOVRA_EXPORT std::string formatArrayFile(const std::vector<std::string>& names,
                                         const std::vector<std::vector<double>>& arrays);

// Entries of an "LA" reply: name and size ("A[3] B[1]").
struct ArrayListing {
    std::string name;
    unsigned long size = 0;
};
MOVRA_EXPORT std::vector<ArrayListing> parseArrayListing(const std::string& reply);

// Array names of an "LA" reply, for uploading every array.
MOVRA_EXPORT std::vector<std::string> arrayNamesOfListing(const std::string& reply);

} // namespace transfer
