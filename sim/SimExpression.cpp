/*
 * Evaluates an expression while reading it, without building a tree: comparison() calls chain(),
 * chain() calls operand(), and operand() goes back to comparison() for parentheses and brackets.
 * These methods share one cursor, pos_, and each leaves it just past what it consumed. evaluate()
 * makes a fresh Parser per call and runs all(), which insists that the whole text is used. Names
 * are resolved through the caller's lookup, and bad input leaves as an exception. The other
 * functions are independent text and number helpers without shared state.
 */
#include "SimExpression.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace movrasim::lang {

// Blank text gives an empty string: b reaches e, so the second loop never runs. The casts matter
// because isspace is undefined for negative char values.
std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

// The result has at least one field, so callers may read element 0 unchecked: "" gives one empty
// field and "a," gives two. Fields keep their quotes and surrounding spaces.
std::vector<std::string> splitTopLevel(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false;
    int depth = 0;
    for (char c : text) {
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && (c == '[' || c == '(' || c == '{'))
            ++depth;
        else if (!quoted && (c == ']' || c == ')' || c == '}'))
            --depth;
        // A stray closing bracket makes depth negative, and separators still split after it:
        // "a],b" gives "a]" and "b". An unclosed bracket keeps the rest in one field.
        if (c == sep && !quoted && depth <= 0) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

namespace {

constexpr double kDegree = 3.14159265358979323846 / 180.0;
constexpr double kLargest = 2147483647.9999;
// a line from the network must not exhaust the stack
constexpr int kMaxDepth = 200;

bool isNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

class Parser {
public:
    // Text and lookup are held by reference, so both must outlive the parser.
    Parser(const std::string& text, const OperandLookup& lookup, Numbers numbers)
        : s_(text), lookup_(lookup), fixed_(numbers == Numbers::FixedPoint) {}

    double all() {
        const double v = comparison();
        skip();
        if (pos_ != s_.size())
            throw BadExpression("unexpected \"" + s_.substr(pos_) + "\"");
        return v;
    }

private:
    double keep(double v) const { return fixed_ ? controllerNumber(v) : v; }

    void skip() {
        while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_])))
            ++pos_;
    }
    // Moves the cursor past spaces too. The '\0' at the end matches no operator and no operand
    // start, so callers need no separate end test.
    char peek() {
        skip();
        return pos_ < s_.size() ? s_[pos_] : '\0';
    }
    bool eat(char c) {
        if (peek() != c)
            return false;
        ++pos_;
        return true;
    }
    void expect(char c) {
        if (!eat(c))
            throw BadExpression(std::string("missing \"") + c + "\"");
    }

    // chain [comparison chain]: a comparison binds less tightly than arithmetic.
    double comparison() {
        // Comparisons also run left to right: "5>3>1" becomes 1>1 and gives 0.
        double l = chain();
        for (;;) {
            skip();
            std::string op;
            // Two-character operators go first; otherwise "<=" would be taken as "<" and the "="
            // left over as a bad operand.
            if (s_.compare(pos_, 2, "<=") == 0 || s_.compare(pos_, 2, ">=") == 0 ||
                s_.compare(pos_, 2, "<>") == 0)
                op = s_.substr(pos_, 2);
            else if (peek() == '<' || peek() == '>' || peek() == '=')
                op = s_.substr(pos_, 1);
            else
                return l;
            pos_ += op.size();
            const double r = chain();
            // Equality is exact. "0.1+0.2=0.3" gives 0 with plain doubles but 1 in fixed point,
            // where 6554 + 13107 = 19661 steps of 1/65536 on both sides.
            const bool b = op == "<"    ? l < r
                           : op == ">"  ? l > r
                           : op == "="  ? l == r
                           : op == "<=" ? l <= r
                           : op == ">=" ? l >= r
                                        : l != r;
            l = b ? 1.0 : 0.0;
        }
    }

    // Operands joined by + - * / & |, taken strictly from left to right.
    double chain() {
        double v = operand();
        for (;;) {
            const char op = peek();
            if (op != '+' && op != '-' && op != '*' && op != '/' && op != '&' && op != '|')
                return v;
            ++pos_;
            const double r = operand();
            switch (op) {
            case '+':
                v += r;
                break;
            case '-':
                v -= r;
                break;
            case '*':
                v *= r;
                break;
            case '/':
                // Tested before dividing, because controllerNumber() would turn an infinite
                // quotient into the largest value. In fixed point a divisor like 0.000001 has
                // already been rounded to 0 and is refused too.
                if (r == 0)
                    throw BadExpression("division by zero");
                v /= r;
                break;
            case '&':
                // Bit operators drop the fractions first: 6.9&3 is 6&3, which gives 2.
                v = double(int64_t(v) & int64_t(r));
                break;
            default:
                v = double(int64_t(v) | int64_t(r));
                break;
            }
            // Limiting happens before the next operator, so in fixed point 100000*100000/100000
            // gives about 21474.8, not 100000.
            v = keep(v);
        }
    }

    // All recursion passes through here, whether by sign, parenthesis or bracket, so this one
    // counter bounds the stack use.
    double operand() {
        if (++depth_ > kMaxDepth)
            throw BadExpression("too deeply nested");
        // Lowers the count on every return and on exceptions. Without it a flat sum of more than
        // 200 terms would count as nested too deeply.
        struct Leave {
            int& d;
            ~Leave() { --d; }
        } leave{depth_};
        const char c = peek();
        if (c == '-') {
            ++pos_;
            return -operand();
        }
        if (c == '+') {
            ++pos_;
            return operand();
        }
        if (c == '(') {
            ++pos_;
            const double v = comparison();
            expect(')');
            return v;
        }
        if (c == '$')
            return hexNumber();
        // Must come before the name test, since isNameChar() accepts digits as well.
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '.')
            return number();
        if (c == '@')
            return function();
        if (isNameChar(c))
            return name();
        throw BadExpression(c ? std::string("unexpected \"") + c + "\"" : "missing operand");
    }

    // strtod decides where the number ends, so "1e3" is read whole as 1000. A lone "." converts
    // nothing and is refused.
    double number() {
        const char* begin = s_.c_str() + pos_;
        char* end = nullptr;
        const double v = std::strtod(begin, &end);
        if (end == begin)
            throw BadExpression("bad number");
        pos_ += size_t(end - begin);
        return keep(v);
    }

    // Digits accumulate in a double, so long input cannot overflow an integer: "$1F" is 1, then
    // 1*16+15 = 31.
    double hexNumber() {
        ++pos_;
        size_t n = 0;
        double v = 0;
        while (pos_ < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[pos_]))) {
            v = v * 16 + std::stoi(std::string(1, s_[pos_]), nullptr, 16);
            ++pos_;
            ++n;
        }
        if (n == 0)
            throw BadExpression("bad hexadecimal number");
        return keep(v);
    }

    std::string word() {
        const size_t start = pos_;
        while (pos_ < s_.size() && isNameChar(s_[pos_]))
            ++pos_;
        return s_.substr(start, pos_ - start);
    }

    // "[expression]" right after a name, when there is one.
    std::optional<double> index() {
        // Spaces are not skipped here: in "A [2]" the name stands without an index, and the
        // bracket is then rejected as unexpected text.
        if (pos_ >= s_.size() || s_[pos_] != '[')
            return std::nullopt;
        ++pos_;
        const double v = comparison();
        expect(']');
        return v;
    }

    double name() {
        const std::string n = word();
        // The null pointer lets the lookup tell "A" from "A[0]", which would both arrive as 0
        // otherwise.
        const auto i = index();
        const double at = i.value_or(0);
        auto v = lookup_(n, i ? &at : nullptr);
        if (!v)
            throw UnknownName(i ? n + "[]" : n);
        return *v;
    }

    double function() {
        ++pos_; // '@'
        const std::string f = word();
        const auto arg = index();
        if (!arg)
            throw BadExpression("@" + f + " without its argument");
        const double x = *arg;
        if (f == "SIN")
            return keep(std::sin(x * kDegree));
        if (f == "COS")
            return keep(std::cos(x * kDegree));
        if (f == "TAN")
            return keep(std::tan(x * kDegree));
        // Clamped because asin gives NaN outside -1 to 1; an argument of 2 yields 90 degrees.
        if (f == "ASIN")
            return keep(std::asin(std::clamp(x, -1.0, 1.0)) / kDegree);
        if (f == "ACOS")
            return keep(std::acos(std::clamp(x, -1.0, 1.0)) / kDegree);
        if (f == "ATAN" || f == "ATN")
            return keep(std::atan(x) / kDegree);
        if (f == "ABS")
            return std::fabs(x);
        if (f == "SQR") {
            if (x < 0)
                throw BadExpression("square root of a negative number");
            return keep(std::sqrt(x));
        }
        // Rounds down while FRAC cuts toward zero, so for -2.5 INT gives -3 and FRAC gives -0.5.
        if (f == "INT")
            return std::floor(x);
        if (f == "FRAC")
            return keep(x - std::trunc(x));
        if (f == "RND")
            return std::round(x);
        // Inverts the low 32 bits of the whole part: 5 gives -6.
        if (f == "COM")
            return double(~int32_t(int64_t(x)));
        // everything else (@IN, @OUT, @AN, ...) is the controller's state
        auto v = lookup_("@" + f, &x);
        if (!v)
            throw UnknownName("@" + f + "[]");
        return *v;
    }

    const std::string& s_;
    const OperandLookup& lookup_;
    const bool fixed_;
    size_t pos_ = 0;
    int depth_ = 0;
};

} // namespace

// Rounds to the nearest step, so 0.1 becomes 6554/65536, about 0.100006. NaN fails the sign test
// and ends at the positive limit.
double controllerNumber(double value) {
    if (!std::isfinite(value))
        return value < 0 ? -kLargest : kLargest;
    return std::clamp(std::round(value * 65536.0) / 65536.0, -kLargest, kLargest);
}

double evaluate(const std::string& text, const OperandLookup& lookup, Numbers numbers) {
    return Parser(text, lookup, numbers).all();
}

// Stricter than the parser, which also reads names with underscores such as "_TPA".
bool isVariableName(const std::string& name) {
    if (name.empty() || name.size() > 8 || !std::isalpha(static_cast<unsigned char>(name[0])))
        return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            return false;
    return true;
}

int axisIndex(char c) {
    if (c >= 'A' && c <= 'H')
        return c - 'A';
    switch (c) {
    case 'X':
        return 0;
    case 'Y':
        return 1;
    case 'Z':
        return 2;
    case 'W':
        return 3;
    default:
        return -1;
    }
}

// Expects the format without its braces. Digits before the dot are ignored: "F8.2" gives two
// decimals, "F8" falls back to four and "Z8" to none.
std::string formatValue(double value, const std::string& format) {
    char buf[64];
    if (format.size() >= 2 && (format[0] == 'Z' || format[0] == 'F')) {
        int decimals = format[0] == 'Z' ? 0 : 4;
        auto dot = format.find('.');
        if (dot != std::string::npos)
            decimals = std::atoi(format.c_str() + dot + 1);
        double v = value;
        // printf would round 2.7 to "3"; truncating first gives "2". It also turns -0.4 into
        // negative zero, hence the "-0" replacement below.
        if (format[0] == 'Z' && decimals == 0)
            v = std::trunc(v);
        std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
        std::string s = buf;
        if (s == "-0")
            s = "0";
        return s;
    }
    std::snprintf(buf, sizeof buf, "%s%.4f", value < 0 ? "" : " ", value);
    return buf;
}

} // namespace movrasim::lang
