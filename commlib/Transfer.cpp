/*
 * Converts programs and arrays between file or editor text and the text exchanged with a
 * controller. A program passes through prepareProgram, which settles line ends and blank lines;
 * programFits then measures it, and compressProgram packs statements onto fewer lines. Arrays go
 * from a comma-separated file into columns and on into a download command, or from values back
 * into such a file, and two parsers read array listings. The functions keep no state between
 * calls, and text they refuse is reported by throwing a message.
 */
#include "Transfer.h"
#include "ErrorMessage.h"
#include "TextUtil.h"
#include "platform/RegularFile.h"

#include <cctype>
#include <charconv>
#include <cmath>

namespace transfer {

const char* const unidentifiedError = movraerr::unidentified;
const char* const movingError = movraerr::moving;

std::string systemReason(const QString& reason) {
    return reason.isEmpty() ? std::string("unknown reason") : reason.toLocal8Bit().toStdString();
}

// Either returns the whole content or throws. The caller supplies both message builders: refused
// words a file that exists but is not acceptable, openFailed one that could not be read. The size
// limit is handed to the read itself.
std::string readRegularFileOrThrow(const std::string& file,
                                   std::string (*openFailed)(const std::string&, const std::string&),
                                   std::string (*refused)(const std::string&, const std::string&)) {
    QByteArray bytes;
    QString reason;
    switch (RegularFile::read(QByteArray::fromStdString(file), qint64(maxInputFileSize), &bytes, &reason)) {
    case RegularFile::Status::Ok:
        return bytes.toStdString();
    case RegularFile::Status::NotRegular:
        throw refused(file, ": not a regular file");
    case RegularFile::Status::TooLarge:
        throw refused(file, ": larger than " + std::to_string(maxInputFileSize) + " bytes");
    case RegularFile::Status::Missing:
    case RegularFile::Status::Failed:
        break;
    }
    throw openFailed(file, systemReason(reason));
}

namespace {

// Inserted text is not searched again, because pos moves past each hit. The searched text must not
// be empty, or pos would stop advancing.
std::string replaceAll(const std::string& text, const std::string& from, const std::string& to) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    for (;;) {
        size_t hit = text.find(from, pos);
        if (hit == std::string::npos)
            break;
        out.append(text, pos, hit - pos);
        out += to;
        pos = hit + from.size();
    }
    out.append(text, pos, std::string::npos);
    return out;
}

// With keepEmpty, n separators give n + 1 parts: "A" and a CR give "A" and an empty part, and an
// empty text gives one empty part. The line counts below depend on this.
std::vector<std::string> split(const std::string& text, char sep, bool keepEmpty) {
    std::vector<std::string> parts;
    size_t pos = 0;
    for (;;) {
        size_t hit = text.find(sep, pos);
        std::string part = text.substr(pos, hit == std::string::npos ? std::string::npos : hit - pos);
        if (keepEmpty || !part.empty())
            parts.push_back(part);
        if (hit == std::string::npos)
            break;
        pos = hit + 1;
    }
    return parts;
}

using movratext::isSpace;
using movratext::trimmed;

std::string withoutQuotes(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != '"')
            out += c;
    return out;
}

std::string compactLine(const std::string& line) {
    // Quoted message text keeps its inner blanks.
    if (line.find('"') != std::string::npos)
        return trimmed(line);
    // Only spaces are dropped here; prepareProgram has already turned tabs into spaces.
    std::string out;
    for (char c : line)
        if (c != ' ')
            out += c;
    return out;
}

// The text preparation and compression below scan each text once, left to right, taking
// matches as a regular-expression replacement would (leftmost, not overlapping) but without the
// recursion per character that a regex engine needs: a program line may be very long.

// Drops every line that starts with "REM", with the LF before it ("\nREM[^\n]*"), then a first
// line that starts with "REM", with its LF ("^REM[^\n]*\n?").
std::string withoutRemLines(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        // The position i + 1 is at most the text size, which compare accepts, so an LF at the very
        // end is no special case.
        if (text[i] == '\n' && text.compare(i + 1, 3, "REM") == 0) {
            const size_t lf = text.find('\n', i + 1);
            // Stopping on the next LF, not after it, lets that LF open a match for a following REM
            // line. With CR LF line ends, the CR before the dropped part then meets the LF after
            // it, and the pair stays whole.
            i = lf == std::string::npos ? text.size() : lf;
            continue;
        }
        out += text[i++];
    }
    // The first line has no LF before it, so the loop cannot match it. Later REM lines are already
    // gone: "REM a", "REM b", "MG" has become "REM a", "MG", and one erase is enough.
    if (out.rfind("REM", 0) == 0) {
        const size_t lf = out.find('\n');
        out.erase(0, lf == std::string::npos ? out.size() : lf + 1);
    }
    return out;
}

size_t blanksFrom(const std::string& text, size_t i) {
    while (i < text.size() && text[i] == ' ')
        ++i;
    return i;
}

// Blanks before a label at the start of a line go: "\r +#" becomes CR "#", "^ +#" becomes "#".
std::string withoutLabelIndent(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    // No CR comes before the first line, so its indent is handled apart. Blanks are skipped only
    // when a label follows; other indents stay.
    if (const size_t j = blanksFrom(text, 0); j > 0 && j < text.size() && text[j] == '#')
        i = j;
    while (i < text.size()) {
        if (text[i] == '\r') {
            const size_t j = blanksFrom(text, i + 1);
            if (j > i + 1 && j < text.size() && text[j] == '#') {
                out += "\r#";
                i = j + 1;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

// An empty or blank first line becomes "NO" ("^ *\r"), a line of blanks between two line ends
// becomes empty ("\r +\r" by two CRs).
std::string blankLinesEmptied(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 2);
    size_t i = 0;
    if (const size_t j = blanksFrom(text, 0); j < text.size() && text[j] == '\r') {
        out += "NO";
        i = j; // its CR may begin a line of blanks that follows
    }
    while (i < text.size()) {
        if (text[i] == '\r') {
            const size_t j = blanksFrom(text, i + 1);
            if (j > i + 1 && j < text.size() && text[j] == '\r') {
                out += "\r\r";
                i = j + 1;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

bool isRegexSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Drops every apostrophe comment with the ";" or CR before it and the white space between
// ("(^|;|\r)\s*'[^;\r]*").
std::string withoutComments(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // End of the white-space run that starts at or before a position, kept so that a long run
    // of CRs is walked once, not once per CR.
    size_t runStart = std::string::npos, runEnd = 0;
    auto spaceEnd = [&](size_t from) {
        // Every position inside a run, and the one just after it, shares the same end, so the
        // stored end answers them all.
        if (runStart != std::string::npos && from >= runStart && from <= runEnd)
            return runEnd;
        size_t j = from;
        while (j < text.size() && isRegexSpace(text[j]))
            ++j;
        runStart = from;
        runEnd = j;
        return j;
    };
    auto commentEnd = [&](size_t quote) {
        size_t j = quote + 1;
        while (j < text.size() && text[j] != ';' && text[j] != '\r')
            ++j;
        return j;
    };
    size_t i = 0;
    while (i < text.size()) {
        size_t q = std::string::npos;
        // The start of the text counts as a separator, so a leading comment goes too. When the
        // text is all white space, the index equals its size, where a const string yields a null
        // character.
        if (i == 0 && text[spaceEnd(0)] == '\'')
            q = spaceEnd(0);
        else if (text[i] == ';' || text[i] == '\r') {
            const size_t j = spaceEnd(i + 1);
            if (j < text.size() && text[j] == '\'')
                q = j;
        }
        if (q != std::string::npos) {
            // The ";" or CR that ends the comment is kept and still separates what follows:
            // "A;'x", CR, "B" becomes "A", CR, "B".
            i = commentEnd(q);
            continue;
        }
        out += text[i++];
    }
    return out;
}

} // namespace

std::string prepareProgram(const std::string& program, bool fillWithComment, bool& compressionDisabled) {
    // Read from the raw text, since the next step removes this line. It counts only at the very
    // start of the program.
    compressionDisabled = program.rfind("REM DISABLE COMPRESSION", 0) == 0;

    // REM lines are found by their LF, so this must run before line ends become CR. It also comes
    // before the backslash test, so a backslash inside a REM line is accepted.
    std::string t = withoutRemLines(program);
    if (t.find('\\') != std::string::npos)
        throw movraerr::programBackslash;

    // CR LF pairs go first; replacing single LFs first would make two CRs of each pair and add an
    // empty line.
    t = replaceAll(t, "\r\n", "\r");
    t = replaceAll(t, "\n", "\r");
    t = withoutLabelIndent(t);
    // Tabs must be spaces before the next step, which looks for spaces only, so that a line of
    // tabs also counts as blank.
    t = replaceAll(t, "\t", "  ");
    t = blankLinesEmptied(t);

    // Fill empty lines so the controller's line numbers match the editor's.
    const std::string filler = fillWithComment ? "'\r" : "NO\r";
    std::string filled;
    filled.reserve(t.size());
    for (size_t i = 0; i < t.size(); ++i) {
        filled += t[i];
        if (t[i] != '\r')
            continue;
        // Each further CR in a run is replaced by the filler, which ends in its own CR, so the
        // line count is unchanged: "A", three CRs, "B" becomes "A", CR, "NO", CR, "NO", CR, "B".
        while (i + 1 < t.size() && t[i + 1] == '\r') {
            filled += filler;
            ++i;
        }
    }
    return filled;
}

// A final CR counts as starting one more, empty line, so "A", CR, "B", CR is three lines. A line
// must be shorter than columnLimit: with a limit of 80, 79 characters pass and 80 do not.
bool programFits(const std::string& text, int lineLimit, int columnLimit) {
    const std::vector<std::string> lines = split(text, '\r', true);
    if (static_cast<long>(lines.size()) > lineLimit)
        return false;
    for (const std::string& line : lines)
        if (static_cast<long>(line.size()) >= columnLimit)
            return false;
    return true;
}

// Packs greedily: each output line takes source lines, joined by ";", until the next would reach
// the column limit. With a limit of 10, "AB", "CDE" and "FGHI" give "AB;CDE" and "FGHI", since 6 +
// 1 + 4 is 11. Comments and empty lines are dropped first.
std::string compressProgram(const std::string& text, int lineLimit, int columnLimit) {
    const std::string stripped = withoutComments(text);
    const std::vector<std::string> source = split(stripped, '\r', false);

    std::string out;
    size_t next = 0;
    while (next < source.size()) {
        std::string line;
        int count = 0;
        while (next < source.size()) {
            const std::string part = compactLine(source[next]);
            // A part too long for a line of its own could never be placed. Past this test the
            // first part is always taken, so each outer pass makes progress.
            if (static_cast<long>(part.size()) >= columnLimit)
                throw movraerr::programLineTooLong(part, columnLimit);
            // A label must begin its line, so it closes the current one even when there is room;
            // statements after it may still join it. The 1 is the ";" to be added.
            if (count > 0 &&
                (static_cast<long>(1 + part.size() + line.size()) >= columnLimit || part.rfind('#', 0) == 0))
                break;
            if (count > 0)
                line += ';';
            line += part;
            ++count;
            ++next;
        }
        out += line;
        out += '\r';
    }

    // The closing CR adds an empty part to the count, just as in programFits, so both apply the
    // same measure.
    if (static_cast<long>(split(out, '\r', true).size()) > lineLimit)
        throw movraerr::compressedProgramTooLong(lineLimit, columnLimit);
    return out;
}

// The backslash that closes the download must follow a CR. An unfinished last line, or an empty
// text, gets that CR here.
std::string downloadTerminator(const std::string& text) {
    return (!text.empty() && text.back() == '\r') ? "\\" : "\r\\";
}

std::string compressionDisabledError(int lines, int columns) {
    return movraerr::programTooLongUncompressed(lines, columns);
}

std::string compressionWarning(int lines, int columns) {
    return movraerr::compressionWarning(lines, columns);
}

// Writes up to 14 significant digits, whatever the locale, without trailing zeros: 0.1 + 0.2 comes
// out as "0.3". to_chars adds no terminating null, so the end comes from res.ptr.
std::string formatValue(double value) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 14);
    return std::string(buf, res.ptr);
}

// Reads numbers separated by white space and stops quietly at the first thing that is not one,
// keeping those before it: "1.5 2 ? 3" gives 1.5 and 2. A comma also ends the reading.
std::vector<double> parseValues(const std::string& reply) {
    std::vector<double> values;
    const char* p = reply.data();
    const char* end = p + reply.size();
    for (;;) {
        while (p < end && isSpace(*p))
            ++p;
        if (p == end)
            break;
        if (*p == '+') // from_chars takes no plus sign
            ++p;
        double v = 0;
        auto res = std::from_chars(p, end, v);
        // "nan" and "inf" are no values a controller holds.
        if (res.ec != std::errc() || !std::isfinite(v))
            break;
        values.push_back(v);
        p = res.ptr;
    }
    return values;
}

// Unlike parseValues, the whole cell must be a number: "12x" gives 0 and reports false, as does an
// empty cell. isNumber may be null when the caller does not need to know.
double parseCell(const std::string& cell, bool* isNumber) {
    std::string s = trimmed(cell);
    if (!s.empty() && s[0] == '+')
        s.erase(0, 1);
    double v = 0;
    auto res = std::from_chars(s.data(), s.data() + s.size(), v);
    const bool number = res.ec == std::errc() && res.ptr == s.data() + s.size() && std::isfinite(v);
    if (isNumber)
        *isNumber = number;
    return number ? v : 0.0;
}

// Accepts a letter followed by letters, digits or underscores, and throws otherwise, also for an
// empty name. arrayDownloadCommand puts the name into its command as it stands, where a CR or
// bracket would change the command.
void checkArrayName(const std::string& name, const char* operation) {
    // The cast matters because isalpha is undefined for negative char values.
    bool ok = !name.empty() && std::isalpha(static_cast<unsigned char>(name[0]));
    for (char c : name)
        ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
    if (!ok) {
        // Show the name on one line whatever it holds.
        throw movraerr::arrayNameRefused(operation, movraerr::shownBytes(name, true));
    }
}

// The values 1 and 2.5 for A give "QD A[]", CR, "1,2.5,": every value is followed by a comma, the
// last included. No terminator is added here.
std::string arrayDownloadCommand(const std::string& name, const std::vector<double>& values) {
    std::string cmd = "QD " + name + "[]\r";
    cmd.reserve(cmd.size() + values.size() * 8);
    for (double v : values) {
        cmd += formatValue(v);
        cmd += ',';
    }
    return cmd;
}

// The first line names the columns and later lines add to them by position. Quotes are removed
// everywhere, so a quoted comma still splits. Header "A,B" with rows "1,2" and ",3" gives A one
// value and B two. Cells beyond the header are ignored.
std::vector<ArrayColumn> parseArrayFile(const std::string& text) {
    std::vector<std::string> lines = split(text, '\n', true);
    for (std::string& l : lines)
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
    // A lone empty line is kept, so an empty text still gives one column, with an empty name.
    if (!lines.empty() && lines.back().empty() && lines.size() > 1)
        lines.pop_back(); // the final line end

    std::vector<ArrayColumn> columns;
    const std::string header = lines.empty() ? std::string() : lines[0];
    for (const std::string& name : split(withoutQuotes(header), ',', true))
        columns.push_back({name, {}});

    for (size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> cells = split(withoutQuotes(lines[i]), ',', true);
        for (size_t k = 0; k < cells.size() && k < columns.size(); ++k) {
            // Blank cells add nothing; formatArrayFile writes them where a column is shorter than
            // the others.
            if (trimmed(cells[k]).empty())
                continue;
            bool number = true;
            columns[k].values.push_back(parseCell(cells[k], &number));
            // A cell that is not a number is stored as 0, keeping its place, and counted here so
            // the caller can tell it from a real 0.
            columns[k].notNumbers += number ? 0 : 1;
        }
    }
    return columns;
}

// The inverse of parseArrayFile: names and arrays correspond by index, and the longest array sets
// the row count. Shorter arrays leave blank cells but keep their commas, so later columns stay in
// position.
std::string formatArrayFile(const std::vector<std::string>& names,
                            const std::vector<std::vector<double>>& arrays) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i)
            out += ',';
        out += names[i];
    }
    out += '\n';
    size_t rows = 0;
    for (const auto& a : arrays)
        rows = std::max(rows, a.size());
    for (size_t r = 0; r < rows; ++r) {
        for (size_t k = 0; k < arrays.size(); ++k) {
            if (r < arrays[k].size())
                out += formatValue(arrays[k][r]);
            if (k + 1 < arrays.size())
                out += ',';
        }
        out += '\n';
    }
    return out;
}

std::vector<ArrayListing> parseArrayListing(const std::string& reply) {
    std::vector<ArrayListing> entries;
    std::string collapsed;
    bool space = false;
    for (char c : reply) {
        if (isSpace(c)) {
            space = true;
            continue;
        }
        // A blank is written only once another character follows, so runs shrink to one and
        // trailing blanks vanish. The split below then yields no empty entries.
        if (space && !collapsed.empty())
            collapsed += ' ';
        space = false;
        collapsed += c;
    }
    if (collapsed.empty())
        return entries;
    for (const std::string& entry : split(collapsed, ' ', true)) {
        ArrayListing a;
        const size_t open = entry.find('[');
        // Without a bracket, open is npos and substr takes the whole entry as the name.
        a.name = entry.substr(0, open);
        if (open != std::string::npos) {
            const size_t close = entry.find(']');
            if (close != std::string::npos && close > open) {
                const std::string size = entry.substr(open + 1, close - open - 1);
                unsigned long v = 0;
                auto res = std::from_chars(size.data(), size.data() + size.size(), v);
                // The text between the brackets must be digits throughout; anything else, or a
                // number too large for the type, gives size 0.
                a.size = (res.ec == std::errc() && res.ptr == size.data() + size.size()) ? v : 0;
            }
        }
        entries.push_back(a);
    }
    return entries;
}

std::vector<std::string> arrayNamesOfListing(const std::string& reply) {
    // The bracketed sizes and any colon go ("\[\d+\]|:").
    std::string names;
    names.reserve(reply.size());
    for (size_t i = 0; i < reply.size();) {
        if (reply[i] == ':') {
            ++i;
            continue;
        }
        if (reply[i] == '[') {
            size_t j = i + 1;
            while (j < reply.size() && reply[j] >= '0' && reply[j] <= '9')
                ++j;
            // Only brackets holding at least one digit are removed; "A[x]" stays part of the word.
            // Nothing is put in their place, so names are separated by white space alone.
            if (j > i + 1 && j < reply.size() && reply[j] == ']') {
                i = j + 1;
                continue;
            }
        }
        names += reply[i++];
    }
    std::vector<std::string> out;
    std::string word;
    // The added blank flushes the last word, which would otherwise be lost when the reply does not
    // end in white space.
    for (char c : names + " ") {
        if (isSpace(c)) {
            if (!word.empty())
                out.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return out;
}

} // namespace transfer
