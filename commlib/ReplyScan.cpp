/*
 * Finds where the reply to a command line ends, and whether it ended acknowledged, refused, at the
 * monitor's prompt or in bytes that do not fit. A scan made by the constructor gathers the text
 * and judges it by its first and last bytes and a count of acknowledgements. One made by forLine
 * turns each command into a run of places its answer may print, and take then follows, byte by
 * byte, the positions in that form that still agree with the text. A position is one int, place *
 * 2 + sub, with sub 1 once a repeating place has taken a byte (for a text, while inside a line).
 */
#include "ReplyScan.h"
#include "TextUtil.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

using movratext::isSpace;
using movratext::trimmed;

ReplyScan::ReplyScan(std::string ack, bool listing, size_t commands)
    : m_ack(std::move(ack)), m_listing(listing), m_commands(commands) {}

namespace {

bool isLineEnd(char c) {
    return c == '\r' || c == '\n';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isHexLetter(char c) {
    return c >= 'A' && c <= 'F';
}

// A byte of a printed number: digits, sign, point, blank and "$" for hexadecimal; a letter only
// behind a digit or "$" (hexadecimal digits, an exponent), so that a word never reads as a number.
bool isNumberByte(char c, char before) {
    // In "$1F" the F stands behind a digit and fits; the F that would start "FAULT" right after a
    // ":" has nothing numeric before it and is refused.
    if (isDigit(c) || c == ' ' || c == '.' || c == '-' || c == '+' || c == '$')
        return true;
    const bool behindNumber = isDigit(before) || before == '$' || isHexLetter(before);
    return behindNumber && (isHexLetter(c) || c == 'e');
}

// Commands whose answer is lines of text: listings, reports, the model and error texts, and the
// control-character commands.
bool answersText(const std::string& c) {
    // The cast matters where char is signed: a byte from 0x80 up would be negative there and pass
    // for a control character.
    if (!c.empty() && static_cast<unsigned char>(c[0]) < 0x20)
        return true;
    static const char* const text[] = {"LS", "LA", "LL", "LV", "ID", "WH", "TC", "TH",
                                       "TZ", "QP", "QH", "HX", "TR", "ED", "UL", "QR"};
    for (const char* t : text)
        if (c.compare(0, 2, t) == 0)
            return true;
    return false;
}

// An assignment to a variable whose name begins with the command's letters ("MGX=1", "LSA = 2").
bool isAssignment(const std::string& c) {
    size_t i = 0;
    while (i < c.size() && (std::isalnum(static_cast<unsigned char>(c[i])) || c[i] == '_'))
        ++i;
    while (i < c.size() && isSpace(c[i]))
        ++i;
    // "MG=1" is an assignment; "MGA==1" is a comparison and "MG A" has no "=" behind its first
    // name, so neither is.
    return i < c.size() && c[i] == '=' && (i + 1 == c.size() || c[i + 1] != '=');
}

} // namespace

// Appends one command's places to the form, so the commands of a line follow each other in it. The
// run ends in an Ack and is therefore not empty even for an empty command, which lets its first
// place be marked as an answer's start. MG "POS",X{F4.0} gives the literals P, O, S, then Value,
// carriage return, line feed, LineEnds and Ack.
void ReplyScan::formOf(const std::string& command, std::vector<Place>& form) {
    const size_t firstPlace = form.size();
    auto place = [&form](Place::Kind k, char c = 0) { form.push_back(Place{k, c, false}); };
    const std::string c = trimmed(command);
    const bool mg = c.compare(0, 2, "MG") == 0 && !isAssignment(c);
    if (mg) {
        // Items: quoted texts printed as they are, values, and formats in braces.
        bool lineEnd = true;
        bool value = false; // the item being read holds an expression
        // Puts down the pending value once, however many characters its expression had; without
        // one it adds nothing.
        auto endItem = [&] {
            if (value)
                place(Place::Value);
            value = false;
        };
        for (size_t i = 2; i < c.size(); ++i) {
            const char x = c[i];
            if (x == '"') {
                endItem();
                const size_t close = c.find('"', i + 1);
                const size_t stop = close == std::string::npos ? c.size() : close;
                for (size_t k = i + 1; k < stop; ++k)
                    place(Place::Literal, c[k]);
                // Steps to the closing quote, so commas and braces inside the text are not read as
                // syntax; an unclosed quote takes the rest of the command.
                i = stop;
            } else if (x == '{') {
                const size_t close = c.find('}', i + 1);
                const std::string f =
                    c.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
                i = close == std::string::npos ? c.size() : close;
                if (f == "N") {
                    endItem();
                    lineEnd = false;
                } else if (!f.empty() && f[0] == '^') {
                    endItem();
                    // {^13} prints a known byte and becomes a literal. Code 0, a code from 128 up,
                    // or something atoi reads as 0 becomes a String, which takes whatever comes up
                    // to a line end.
                    const int code = std::atoi(f.c_str() + 1);
                    if (code > 0 && code < 128)
                        place(Place::Literal, char(code));
                    else
                        place(Place::String);
                } else if (!f.empty() && f[0] == 'S') {
                    // The expression before the brace is what gets printed as text, so its pending
                    // value is dropped: X{S4} gives one String and no Value.
                    value = false;
                    place(Place::String); // a string variable: any text
                }
                // other formats shape the value before them
            } else if (x == ',') {
                endItem();
            } else if (!isSpace(x)) {
                value = true;
            }
        }
        endItem();
        if (lineEnd) {
            place(Place::Literal, '\r');
            place(Place::Literal, '\n');
            place(Place::LineEnds); // a controller that ends the line twice
        }
    } else if (answersText(c) && !isAssignment(c)) {
        place(c.compare(0, 2, "LS") == 0 || c.compare(0, 2, "UL") == 0 ? Place::Listing : Place::Text);
    } else {
        place(Place::Numbers);
    }
    place(Place::Ack);
    form[firstPlace].first = true;
}

// The form must stand before closure runs, as that looks up the kind of each place. The start
// states are kept so that an answer found to be foreign can be scanned again from its beginning.
ReplyScan ReplyScan::forLine(const std::string& line, bool inMonitor) {
    ReplyScan scan(":", false, 0);
    scan.m_formed = true;
    scan.m_inMonitor = inMonitor;
    for (const std::string& c : commandsOf(line))
        formOf(c, scan.m_form);
    scan.m_states = {0};
    scan.closure(scan.m_states);
    scan.m_startStates = scan.m_states;
    return scan;
}

// Lengthens the form for a further line while the text read so far stays. The old end position,
// form size * 2, is now the start of the first new place: after a form of 2 places, position 4
// means place 2 with sub 0. Closure has to run again because that place may print nothing.
void ReplyScan::append(const std::string& line) {
    for (const std::string& c : commandsOf(line))
        formOf(c, m_form);
    closure(m_states);
    closure(m_startStates);
    m_end = End::Open;
}

// Adds the states reached without a byte: past a place that may take nothing more.
void ReplyScan::closure(std::vector<int>& states) const {
    // Goes by index because the list grows while it is walked, and added states are looked at in
    // turn. With Numbers at place 0 and Ack at place 1, {0} becomes {0, 2}: the answer may be
    // empty. Value passes only with sub 1, as it needs a byte, and a text only with sub 0, at a
    // line's start.
    for (size_t i = 0; i < states.size(); ++i) {
        const int p = states[i] / 2, sub = states[i] % 2;
        if (size_t(p) >= m_form.size())
            continue;
        const Place::Kind k = m_form[size_t(p)].kind;
        const bool passes = k == Place::Numbers || k == Place::String || k == Place::LineEnds ||
                            (k == Place::Value && sub == 1) ||
                            ((k == Place::Text || k == Place::Listing) && sub == 0);
        if (passes && std::find(states.begin(), states.end(), (p + 1) * 2) == states.end())
            states.push_back((p + 1) * 2);
    }
}

// Returns how many bytes were used. A formed scan can stop early, and the bytes behind that point
// are left to the caller; the plain scan takes the whole block before judging it.
size_t ReplyScan::take(const char* data, size_t size) {
    if (m_formed)
        return takeFormed(data, size);
    const size_t a = m_ack.size();
    for (size_t i = 0; i < size; ++i) {
        m_text += data[i];
        // Counted left to right without overlap.
        if (a > 0 && m_text.size() >= m_lastAckEnd + a && m_text.compare(m_text.size() - a, a, m_ack) == 0) {
            ++m_acks;
            m_lastAckEnd = m_text.size();
        }
    }
    judge();
    return size;
}

// Whether the form prints this byte as a literal of its own next (an "MG" string that starts with it).
bool ReplyScan::literalNext(char b) const {
    for (const int st : m_states) {
        const size_t p = size_t(st / 2);
        if (st % 2 == 0 && p < m_form.size() && m_form[p].kind == Place::Literal && m_form[p].c == b)
            return true;
    }
    return false;
}

size_t ReplyScan::takeFormed(const char* data, size_t size) {
    const int done = int(m_form.size()) * 2;
    for (size_t i = 0; i < size; ++i) {
        const char b = data[i];
        // A program's line is gathered in members, so it may be split over several calls. The
        // states are untouched meanwhile, and the answer goes on after the line feed where it was
        // interrupted.
        if (m_inProgram) {
            m_line += b;
            if (b != '\n')
                continue;
            m_inProgram = false;
            if (!m_foreign.empty() && m_line.find(m_foreign) != std::string::npos) {
                m_dropped += m_line;
                m_skipAck = true;
            } else {
                m_program += m_line;
            }
            m_line.clear();
            continue;
        }
        if (m_skipAck) {
            // Cleared before the test, so only a ":" directly behind the dropped line goes with
            // it; any other byte is read as usual.
            m_skipAck = false;
            if (b == ':') {
                m_dropped += b;
                continue;
            }
        }
        // An empty text counts as following a ":", so no letter can open a number there.
        const char before = m_text.empty() ? ':' : m_text.back();
        if (b == '>' && m_inMonitor && (m_text.empty() || isLineEnd(m_text.back()))) {
            // The monitor's prompt where a line starts.
            m_text += b;
            m_end = End::Monitor;
            return i + 1;
        }
        if (b == '>' && m_text.empty() && !literalNext(b)) {
            // The monitor's prompt as the reply's first byte, where no answer of the line prints
            // a ">" of its own (a text answer could take it as text).
            m_text += b;
            m_end = End::Monitor;
            return i + 1;
        }
        std::vector<int>& next = m_next;
        next.clear();
        bool atAnswerStart = false;
        bool acked = false;
        // Each state moves on its own and those that do not fit the byte fall away; several may
        // survive where the form is ambiguous.
        for (const int st : m_states) {
            const int p = st / 2, sub = st % 2;
            if (st == done)
                continue;
            const Place& pl = m_form[size_t(p)];
            atAnswerStart = atAnswerStart || (pl.first && sub == 0);
            int to = -1;
            switch (pl.kind) {
            case Place::Literal:
                to = b == pl.c ? (p + 1) * 2 : -1;
                break;
            case Place::Ack:
                to = b == ':' ? (p + 1) * 2 : -1;
                acked = acked || to >= 0;
                break;
            case Place::Value:
                to = isNumberByte(b, before) ? p * 2 + 1 : -1;
                break;
            case Place::Numbers:
                to = isNumberByte(b, before) || b == ',' || isLineEnd(b) ? p * 2 + 1 : -1;
                break;
            case Place::String:
                to = isLineEnd(b) ? -1 : p * 2 + 1;
                break;
            case Place::LineEnds:
                to = isLineEnd(b) ? p * 2 + 1 : -1;
                break;
            case Place::Text:
            case Place::Listing:
                if (isLineEnd(b))
                    to = p * 2;
                else if (sub == 1 || !(b == ':' || (pl.kind == Place::Text && b == '?')))
                    to = p * 2 + 1;
                break;
            }
            if (to >= 0 && std::find(next.begin(), next.end(), to) == next.end())
                next.push_back(to);
        }
        if (next.empty()) {
            // Tested before the program's text, so a "?" that fits no place reads as an error even
            // at an answer's start.
            if (b == '?') {
                m_text += b;
                m_end = End::Error;
                return i + 1;
            }
            if (b == '>' && (m_text.empty() || m_inMonitor)) {
                m_text += b;
                m_end = End::Monitor;
                return i + 1;
            }
            if (atAnswerStart && b != ':') {
                // A line that no answer here can begin: a program's text.
                m_inProgram = true;
                m_line.assign(1, b);
                // A lone line feed is already a whole line; waiting for another would swallow the
                // line that follows.
                if (b == '\n') {
                    m_inProgram = false;
                    m_program += m_line;
                    m_line.clear();
                }
                continue;
            }
            m_text += b;
            m_end = End::Unfit;
            return i + 1;
        }
        m_text += b;
        closure(next);
        m_states.swap(next);
        if (acked) {
            // Searches from the start of the current answer only, so answers already accepted stay
            // in the text.
            if (!m_foreign.empty() && m_text.find(m_foreign, m_answerStart) != std::string::npos) {
                // Not this line's answer: dropped, and the line's answers go on where it started.
                m_dropped += m_text.substr(m_answerStart);
                m_text.erase(m_answerStart);
                m_states = m_startStates;
                continue;
            }
            m_answerStart = m_text.size();
            m_startStates = m_states;
        }
        if (std::find(m_states.begin(), m_states.end(), done) != m_states.end()) {
            // Ended, unless the bytes also fit a longer reply: then they tell nothing.
            m_end = m_states.size() == 1 ? End::Done : End::Unfit;
            return i + 1;
        }
    }
    m_end = End::Open;
    return size;
}

// MG "a;b";LS gives two parts, as the first ";" is quoted. Empty parts are kept, and each one
// still expects its own acknowledgement.
std::vector<std::string> ReplyScan::commandsOf(const std::string& line) {
    std::vector<std::string> parts(1);
    bool quoted = false;
    for (const char c : line) {
        if (c == '"')
            quoted = !quoted;
        if (c == ';' && !quoted)
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

// The order decides: an error comes before the prompt, and both before the acknowledgement. A
// listing may end in "?" or ">" as text, so there only a leading "?" is an error. With ":" and two
// commands, "1:" stays open and "1:2:" is done; with an empty acknowledgement any other text is
// done at once.
void ReplyScan::judge() {
    if (m_text.empty()) {
        m_end = m_ack.empty() ? End::Done : End::Open;
    } else if ((m_text.back() == '?' && !m_listing) || m_text.front() == '?') {
        m_end = End::Error;
    } else if (m_text.back() == '>' && m_ack != ">" && !m_listing) {
        m_end = End::Monitor;
    } else {
        const bool endsWithAck = m_text.size() >= m_ack.size() &&
                                 m_text.compare(m_text.size() - m_ack.size(), m_ack.size(), m_ack) == 0;
        m_end = endsWithAck && (m_ack.empty() || m_acks >= m_commands) ? End::Done : End::Open;
    }
}
