/*
 * Reads a text written as a script's object literal (comments, unquoted keys, single quotes,
 * trailing commas) into a tree of values, and writes texts back as quoted literals. The
 * ObjectLiteral constructor runs one LiteralReader over the whole text. The reader's methods share
 * a cursor, a line count and a value count; each one starts on the first character of its part,
 * leaves the cursor behind what it took, and returns false once a problem is noted. A failed read
 * leaves an empty tree with a reason and a line. Lookups in the tree answer a missing entry with a
 * shared empty value, so they can be chained without checks.
 */
#include "ObjectLiteral.h"

#include <QLocale>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

// One shared object, because get() and at() return references and need something that outlives the
// call when there is no entry.
const LiteralValue& missingValue() {
    static const LiteralValue missing;
    return missing;
}

// Comments end at all four of these, but a quoted text may hold the last two as they are; string()
// counts them itself.
bool isLineEnd(char16_t c) {
    return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029;
}

// ASCII digits alone: number() narrows what passes here to char, which the digits of other scripts
// would not survive.
bool isDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// The -1 for any other character doubles as the end-of-digits mark in the loops of number() and
// unicodeEscape().
int hexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// Looks at one UTF-16 unit, so a letter written as a surrogate pair does not start a name.
bool isNameStart(QChar c) {
    return c.isLetter() || c == u'_' || c == u'$';
}

bool isNamePart(QChar c) {
    return isNameStart(c) || c.isDigit() || c.isMark() || c.category() == QChar::Punctuation_Connector;
}

// Also gives a number used as a key its one spelling, so that 1.50 and 1.5 name the same entry.
QString numberText(double v) {
    if (v == 0)
        return "0"; // -0 too, as a script writes it
    // The fewest digits that read back as the same double: 0.1 stays "0.1".
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

} // namespace

// One pass over the text, recursive by nesting (bounded by maxDepth). The first problem ends it.
class LiteralReader {
public:
    // Keeps pointers into the text's own buffer, so the text must outlive the reader and stay
    // unchanged meanwhile.
    explicit LiteralReader(const QString& text)
        : p(reinterpret_cast<const char16_t*>(text.constData())), end(p + text.size()) {}

    // True if the whole text was used up. After false, out may hold a half-built tree, which the
    // caller has to drop.
    bool read(LiteralValue& out) {
        if (!space())
            return false;
        if (p == end)
            return fail("the text holds no value");
        // value() looks at *p without a check, hence the test for the end before it.
        if (!value(out, 0) || !space())
            return false;
        // "o = TEXT;" was how the files were read: a closing semicolon is harmless.
        if (p < end && *p == u';') {
            // One semicolon is taken; a second one is reported as unexpected.
            ++p;
            if (!space())
                return false;
        }
        return p == end || fail(QString("unexpected %1 after the value").arg(shown()));
    }

    // Meaningful after read() has returned false; the line counts from 1.
    QString why;
    int whyLine = 0;

private:
    // No terminator is relied on: p is compared with end before a character is read, by the method
    // itself or by its caller.
    const char16_t* p;
    const char16_t* const end;
    int line = 1;
    // Counts over the whole text, lists, objects and holes included, so many small lists cannot
    // get round the limit on one list.
    int values = 0;

    // Returns false so that a caller can report and leave in one statement. A later call keeps the
    // first reason and its line.
    bool fail(const QString& reason) {
        if (why.isEmpty()) {
            why = reason;
            whyLine = line;
        }
        return false;
    }

    // The character at p as a message shows it.
    QString shown() const {
        if (p >= end)
            return "end of text";
        const QChar c(*p);
        if (c.isPrint() && !c.isSpace())
            return QString("\"%1\"").arg(c);
        // A character that would not show is given by its code: a unit of 7 becomes "7", padded to
        // U+0007.
        return QString("character U+%1").arg(QString::number(uint(*p), 16).toUpper().rightJustified(4, u'0'));
    }

    // Steps over one line end at p (CR LF as one), counting it.
    void lineEnd() {
        // Steps over the CR here and the LF below, so the pair counts as one line.
        if (*p == u'\r' && p + 1 < end && p[1] == u'\n')
            ++p;
        ++p;
        ++line;
    }

    // Blanks, line ends and comments.
    bool space() {
        // Fails for an unclosed block comment and nothing else. A "/" that opens no comment is
        // left for the caller to report.
        while (p < end) {
            const char16_t c = *p;
            if (isLineEnd(c)) {
                // The byte order mark in the test below is named by itself because Qt does not
                // class it as a space.
                lineEnd();
            } else if (c == u' ' || c == u'\t' || c == u'\v' || c == u'\f' || c == 0xFEFF ||
                       QChar(c).isSpace()) {
                ++p;
            } else if (c == u'/' && p + 1 < end && p[1] == u'/') {
                // Stops in front of the line end, so that the next round counts the line.
                while (p < end && !isLineEnd(*p))
                    ++p;
            } else if (c == u'/' && p + 1 < end && p[1] == u'*') {
                const int start = line;
                for (p += 2;;) {
                    if (p + 1 >= end) {
                        // The message points to where the comment was opened, not to the end of
                        // the text.
                        line = start;
                        return fail("a comment is not closed");
                    }
                    if (*p == u'*' && p[1] == u'/') {
                        p += 2;
                        break;
                    }
                    if (isLineEnd(*p))
                        lineEnd();
                    else
                        ++p;
                }
            } else {
                break;
            }
        }
        return true;
    }

    // The first character alone decides the kind. The cursor must be on a character, with blanks
    // already skipped; depth is the number of lists and objects open around this value.
    bool value(LiteralValue& out, int depth) {
        if (++values > ObjectLiteral::maxValues)
            return fail(QString("the text holds more than %1 values").arg(ObjectLiteral::maxValues));
        const char16_t c = *p;
        if (c == u'{' || c == u'[') {
            // Each level is another recursive call, so this limit also bounds the stack. The
            // outermost list has depth 0, so exactly maxDepth levels are accepted.
            if (depth >= ObjectLiteral::maxDepth)
                return fail(
                    QString("lists and objects are nested deeper than %1").arg(ObjectLiteral::maxDepth));
            return c == u'{' ? object(out, depth + 1) : array(out, depth + 1);
        }
        if (c == u'"' || c == u'\'') {
            out.kind = LiteralValue::Type::String;
            return string(out.text_);
        }
        // A sign leads here whatever follows it, so -Infinity is refused by number() as an
        // unexpected "I" after a sign.
        if (isDigit(c) || c == u'.' || c == u'-' || c == u'+') {
            out.kind = LiteralValue::Type::Number;
            return number(out.value);
        }
        if (isNameStart(QChar(c))) {
            // Takes the whole name before comparing, so "trueish" is an unknown word and not true
            // with something left over.
            const QString name = word();
            if (name == "true" || name == "false") {
                out.kind = LiteralValue::Type::Bool;
                out.flag = name == "true";
                return true;
            }
            if (name == "null") {
                out.kind = LiteralValue::Type::Null;
                return true;
            }
            if (name == "Infinity" || name == "NaN")
                return fail(QString("%1 is no finite number").arg(name));
            return fail(QString("unknown word \"%1\": only texts, numbers, true, false, null, lists and "
                                "objects are read")
                            .arg(name.left(40)));
        }
        return fail(QString("unexpected %1").arg(shown()));
    }

    QString word() {
        const char16_t* start = p;
        while (p < end && isNamePart(QChar(*p)))
            ++p;
        return QString::fromUtf16(start, p - start);
    }

    // Each round reads one entry. The closing brace is looked for at the top of the round, which
    // is why {a:1,} is accepted, while {,} fails in key().
    bool object(LiteralValue& out, int depth) {
        out.kind = LiteralValue::Type::Object;
        ++p;
        for (;;) {
            if (!space())
                return false;
            if (p == end)
                return fail("an object is not closed");
            if (*p == u'}') {
                ++p;
                return true;
            }
            // Tested after the closing brace, so an object with exactly the maximum can still be
            // closed.
            if (out.children.size() >= size_t(ObjectLiteral::maxObjectEntries))
                return fail(
                    QString("an object holds more than %1 entries").arg(ObjectLiteral::maxObjectEntries));
            // The reference stays good while the entry is read: nested calls add to the children
            // of m.value, not to this list. A repeated key gets an entry of its own, and get()
            // picks the last one.
            LiteralValue::Member& m = out.children.emplace_back();
            if (!key(m.key) || !space())
                return false;
            if (p == end || *p != u':')
                return fail(QString("unexpected %1 after the key \"%2\"").arg(shown(), m.key.left(40)));
            ++p;
            if (!space())
                return false;
            if (p == end)
                return fail("an object is not closed");
            if (!value(m.value, depth) || !space())
                return false;
            // Without a comma, only a brace or the end of the text passes; the end is then
            // reported at the top of the loop.
            if (p < end && *p == u',') {
                ++p;
            } else if (p < end && *p != u'}') {
                return fail(QString("unexpected %1 in an object").arg(shown()));
            }
        }
    }

    // Any word may be a key, true and null included. A signed number may not.
    bool key(QString& out) {
        const char16_t c = *p;
        if (c == u'"' || c == u'\'')
            return string(out);
        if (isDigit(c) || c == u'.') {
            double v = 0;
            if (!number(v))
                return false;
            // Stored as the number's text, not as it was spelled: the key 0x10 is found as "16".
            out = numberText(v);
            return true;
        }
        if (isNameStart(QChar(c))) {
            out = word();
            return true;
        }
        return fail(QString("unexpected %1 where a key belongs").arg(shown()));
    }

    bool array(LiteralValue& out, int depth) {
        out.kind = LiteralValue::Type::Array;
        ++p;
        for (;;) {
            if (!space())
                return false;
            if (p == end)
                return fail("a list is not closed");
            // A comma before the bracket adds no entry: [1,] holds one, [1,,] holds two (the 1 and
            // a hole) and [,] holds one hole.
            if (*p == u']') {
                ++p;
                return true;
            }
            if (out.children.size() >= size_t(ObjectLiteral::maxArrayEntries))
                return fail(QString("a list holds more than %1 entries").arg(ObjectLiteral::maxArrayEntries));
            // A hole (two commas in a row) is an entry that holds nothing, as a script reads it.
            if (*p == u',') {
                // A hole does not pass through value(), so it is counted here.
                if (++values > ObjectLiteral::maxValues)
                    return fail(QString("the text holds more than %1 values").arg(ObjectLiteral::maxValues));
                out.children.emplace_back();
                ++p;
                continue;
            }
            if (!value(out.children.emplace_back().value, depth) || !space())
                return false;
            if (p < end && *p == u',') {
                ++p;
            } else if (p < end && *p != u']') {
                return fail(QString("unexpected %1 in a list").arg(shown()));
            }
        }
    }

    // Copies whole runs up to the next quote, backslash or line end instead of single characters.
    // The text must be empty on entry, as the length limit is measured on it.
    bool string(QString& out) {
        const char16_t quote = *p++;
        const int start = line;
        // Despite its name, the result is true while the text still fits and false once the
        // problem is noted.
        auto tooLong = [&] {
            return out.size() > ObjectLiteral::maxTextLength
                       ? fail(
                             QString("a text is longer than %1 characters").arg(ObjectLiteral::maxTextLength))
                       : true;
        };
        for (;;) {
            const char16_t* run = p;
            while (p < end && *p != quote && *p != u'\\' && *p != u'\n' && *p != u'\r')
                ++p;
            // Checked before copying. The difference cannot be negative, since the length is
            // checked again after each escape.
            if (p - run > ObjectLiteral::maxTextLength - out.size())
                return fail(QString("a text is longer than %1 characters").arg(ObjectLiteral::maxTextLength));
            out.append(QStringView(run, p - run));
            // The run does not stop at these two separators, so their lines are counted afterwards
            // to keep later messages right.
            for (const char16_t* q = run; q < p; ++q)
                if (*q == 0x2028 || *q == 0x2029)
                    ++line;
            if (p == end || *p == u'\n' || *p == u'\r') {
                // Continued lines may have moved the count on; the message names the line of the
                // opening quote.
                line = start;
                return fail("a text is not closed");
            }
            if (*p == quote) {
                ++p;
                return true;
            }
            if (!escape(out) || !tooLong())
                return false;
        }
    }

    // The escape at p (a backslash), appended to out.
    bool escape(QString& out) {
        ++p;
        if (p == end)
            return fail("a text is not closed");
        const char16_t c = *p;
        // Adds nothing to the text: a backslash before a line end joins the two lines.
        if (isLineEnd(c)) { // a line continued
            lineEnd();
            return true;
        }
        ++p;
        switch (c) {
        case u'n':
            out += QChar(u'\n');
            return true;
        case u'r':
            out += QChar(u'\r');
            return true;
        case u't':
            out += QChar(u'\t');
            return true;
        case u'b':
            out += QChar(u'\b');
            return true;
        case u'f':
            out += QChar(u'\f');
            return true;
        case u'v':
            out += QChar(u'\v');
            return true;
        case u'x': {
            // Both digits are read only if two characters are left. In \x41 they are 4 and 1,
            // giving 4 * 16 + 1 = 65, an "A".
            const int hi = p + 1 < end ? hexDigit(p[0]) : -1, lo = p + 1 < end ? hexDigit(p[1]) : -1;
            if (hi < 0 || lo < 0)
                return fail("a \\x escape needs two hexadecimal digits");
            p += 2;
            out += QChar(char16_t(hi * 16 + lo));
            return true;
        }
        case u'u':
            return unicodeEscape(out);
        default:
            break;
        }
        if (c >= u'0' && c <= u'7') {
            // Octal, as scripts read it: up to three digits, at most 0377.
            int v = c - u'0';
            // A first digit above 3 allows just one more, which keeps the value within a byte:
            // \101 is 65, but \477 is \47 (39) followed by a plain "7".
            const int digits = c <= u'3' ? 2 : 1;
            for (int i = 0; i < digits && p < end && *p >= u'0' && *p <= u'7'; ++i)
                v = v * 8 + (*p++ - u'0');
            out += QChar(char16_t(v));
            return true;
        }
        // Covers the quotes, the backslash and the slash, and also \8 and \9, which are not octal.
        out += QChar(c); // any other character stands for itself
        return true;
    }

    bool unicodeEscape(QString& out) {
        char32_t v = 0;
        if (p < end && *p == u'{') {
            ++p;
            int digits = 0;
            for (; p < end && hexDigit(*p) >= 0; ++p, ++digits) {
                v = v * 16 + char32_t(hexDigit(*p));
                // Tested at each digit, so v cannot overflow however many digits are written;
                // leading zeros do no harm.
                if (v > 0x10FFFF)
                    return fail("a \\u escape names no character");
            }
            if (digits == 0 || p == end || *p != u'}')
                return fail("a \\u{...} escape is not closed");
            ++p;
        } else {
            for (int i = 0; i < 4; ++i, ++p) {
                if (p == end || hexDigit(*p) < 0)
                    return fail("a \\u escape needs four hexadecimal digits");
                v = v * 16 + char32_t(hexDigit(*p));
            }
        }
        // A code above 0xFFFF becomes two UTF-16 units, so one escape can lengthen the text by
        // two.
        out += QString::fromUcs4(&v, 1);
        return true;
    }

    // The sign is taken off first and applied at the end, for both the prefixed and the decimal
    // form. A leading zero without a base letter changes nothing: 010 reads as ten.
    bool number(double& out) {
        const char16_t* start = p;
        bool negative = false;
        if (*p == u'-' || *p == u'+') {
            negative = *p == u'-';
            ++p;
        }
        const int bases[][2] = {{u'x', 16}, {u'X', 16}, {u'o', 8}, {u'O', 8}, {u'b', 2}, {u'B', 2}};
        if (p + 1 < end && *p == u'0') {
            for (const auto& b : bases) {
                if (p[1] != b[0])
                    continue;
                p += 2;
                // Summed as a double, so a long row of digits loses precision or reaches infinity,
                // which finite() refuses, instead of wrapping. 0x1F goes 1, then 1 * 16 + 15 = 31.
                double v = 0;
                const char16_t* digits = p;
                // Stops at the first digit the base does not have: 0b12 reads 1, and
                // nameAfterNumber() then refuses the "2".
                for (int d; p < end && (d = hexDigit(*p)) >= 0 && d < b[1]; ++p)
                    v = v * b[1] + d;
                if (p == digits)
                    return fail("a number has no digits");
                out = negative ? -v : v;
                return finite(out) && nameAfterNumber();
            }
        }
        std::string digits;
        const char16_t* body = p;
        // A sign belongs to the number just after an exponent letter: 1e+5 is taken whole, 1+5
        // stops before the plus. p[-1] stays inside the text, because a sign met at body has the
        // number's own sign in front of it.
        while (p < end && (isDigit(*p) || *p == u'.' || *p == u'e' || *p == u'E' ||
                           ((*p == u'+' || *p == u'-') && (p[-1] == u'e' || p[-1] == u'E')))) {
            // Copying stops at 400 characters but the cursor goes on, so the length check below
            // sees the full length and no shortened number is parsed.
            if (digits.size() < 400)
                digits += char(*p);
            ++p;
        }
        if (p == body)
            return fail(QString("unexpected %1 after a sign").arg(shown()));
        if (p - body > 400)
            return fail("a number is longer than 400 characters");
        // A mantissa needs a digit: "." and ".e5" are no numbers.
        const size_t exponent = digits.find_first_of("eE");
        if (digits.substr(0, exponent).find_first_of("0123456789") == std::string::npos)
            return fail(QString("\"%1\" is no number").arg(QString::fromUtf16(start, p - start).left(40)));
        std::string text = digits;
        // from_chars takes neither "5." nor ".5" alone in every spelling a script does: make them whole.
        if (!text.empty() && text.front() == '.')
            text.insert(0, "0");
        // Searched anew because the inserted zero moves the exponent: in ".5e3" the "e" is at 2,
        // in "0.5e3" at 3.
        const size_t e = text.find_first_of("eE");
        const size_t mantissaEnd = e == std::string::npos ? text.size() : e;
        if (mantissaEnd > 0 && text[mantissaEnd - 1] == '.')
            text.insert(mantissaEnd, "0");
        double v = 0;
        // Does not depend on the locale. Parsing stops at the first character that does not fit,
        // so "1e" or "1.2.3" leaves ptr short of the end and is refused.
        const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        if (ptr != text.data() + text.size() || text.find('.') != text.rfind('.') ||
            (ec != std::errc() && ec != std::errc::result_out_of_range)) {
            return fail(QString("\"%1\" is no number").arg(QString::fromUtf16(start, p - start).left(40)));
        }
        // Out of range: too small reads as 0, as a script reads it; too large is refused.
        if (ec == std::errc::result_out_of_range) {
            if (e == std::string::npos || text.compare(e + 1, 1, "-") != 0)
                return fail("a number is too large");
            v = 0;
        }
        out = negative ? -v : v;
        return finite(out) && nameAfterNumber();
    }

    bool finite(double v) { return std::isfinite(v) || fail("a number is too large"); }

    // "3in" is no number; a name must not follow one directly.
    bool nameAfterNumber() {
        return p == end || !isNamePart(QChar(*p)) ||
               fail(QString("unexpected %1 after a number").arg(shown()));
    }
};

// No conversion: the text "5" gives NaN here, while toNumber() gives 5.
double LiteralValue::number() const {
    return kind == Type::Number ? value : std::numeric_limits<double>::quiet_NaN();
}

const LiteralValue& LiteralValue::get(QStringView key) const {
    // Searched from the back so that the last of several equal keys wins: {a:1,a:2} gives 2. The
    // reference lasts as long as this tree is left unchanged.
    if (kind == Type::Object)
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            if (it->key == key)
                return it->value;
    return missingValue();
}

const LiteralValue& LiteralValue::at(qsizetype index) const {
    // The sign is tested before the cast, which would turn a negative index into a huge one.
    if (kind == Type::Array && index >= 0 && size_t(index) < children.size())
        return children[size_t(index)].value;
    return missingValue();
}

// Texts come without quotes, so null and the text "null" look alike here. Lists, objects and
// missing values give an empty text.
QString LiteralValue::text() const {
    switch (kind) {
    case Type::Null:
        return "null";
    case Type::Bool:
        return flag ? "true" : "false";
    case Type::Number:
        return numberText(value);
    case Type::String:
        return text_;
    case Type::Missing:
    case Type::Array:
    case Type::Object:
        break;
    }
    return QString();
}

// Null counts as 0, but a missing value is NaN, so the two can still be told apart.
double LiteralValue::toNumber() const {
    switch (kind) {
    case Type::Null:
        return 0;
    case Type::Bool:
        return flag ? 1 : 0;
    case Type::Number:
        return value;
    case Type::String: {
        // Blanks around the number are ignored and a blank text is 0. The C locale keeps the
        // decimal point a point whatever the user's settings are.
        const QString t = text_.trimmed();
        if (t.isEmpty())
            return 0;
        bool ok = false;
        const double v = QLocale::c().toDouble(t, &ok);
        return ok ? v : std::numeric_limits<double>::quiet_NaN();
    }
    case Type::Missing:
    case Type::Array:
    case Type::Object:
        break;
    }
    return std::numeric_limits<double>::quiet_NaN();
}

int LiteralValue::toInt() const {
    // Cut towards zero before the range test: -2.9 gives -2, and 2147483647.9 still fits.
    // Converting a double outside the range of int is undefined, so NaN and values such as
    // 3000000000 give 0 instead.
    const double v = std::trunc(toNumber());
    if (!std::isfinite(v) || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return 0;
    return int(v);
}

QStringList LiteralValue::strings(int limit) const {
    QStringList out;
    if (kind != Type::Array)
        return out;
    for (const Member& m : children) {
        // The limit counts the texts collected, not the entries looked at: with 2, ["a",1,"b","c"]
        // gives a and b. Zero or less gives an empty list.
        if (out.size() >= limit)
            break;
        if (m.value.isString())
            out << m.value.text_;
    }
    return out;
}

ObjectLiteral::ObjectLiteral(const QString& text) {
    LiteralReader reader(text);
    if (reader.read(top))
        return;
    problem = reader.why;
    line = reader.whyLine;
    // Drops the entries read before the problem, so that callers do not work with half a text.
    top = LiteralValue();
}

namespace {
// The escape for one code unit of a string literal, or an empty text when it goes as it is.
std::string escapeOf(unsigned unit) {
    switch (unit) {
    case '"':
        return "\\\"";
    case '\\':
        return "\\\\";
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\t':
        return "\\t";
    default:
        if (unit < 0x20 || unit == 0x7F) {
            // Room enough: a backslash, "u", four digits and the closing zero make 7.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", unit);
            return buf;
        }
        return std::string();
    }
}
} // namespace

// LiteralReader::string() undoes each of these escapes. A single quote needs none, as the text is
// put in double quotes.
QString quoted(const QString& value) {
    QString out = "\"";
    for (const QChar c : value) {
        const std::string escape = escapeOf(c.unicode());
        if (escape.empty())
            out += c;
        else
            out += QLatin1String(escape.data(), qsizetype(escape.size()));
    }
    return out + "\"";
}

std::string quotedBytes(const std::string& value) {
    std::string out = "\"";
    // Works byte by byte: values from 0x80 up go through unchanged, so UTF-8 sequences stay whole.
    for (const unsigned char c : value) {
        const std::string escape = escapeOf(c);
        if (escape.empty())
            out += char(c);
        else
            out += escape;
    }
    return out + "\"";
}
