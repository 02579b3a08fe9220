/*
 * Evaluates an expression in one pass by recursive descent, computing values while it reads.
 * comparison calls additive, which leads through multiplicative and unary to primary, so deeper
 * levels bind tighter; brackets lead back to comparison. The methods share pos_, which only moves
 * forward, and an empty optional from one level ends the whole parse. Names go to the caller's
 * resolver as they are met, even when later text turns out malformed.
 */
#include "MachineExpression.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace movrasim {

namespace {

constexpr double kDegree = 3.14159265358979323846 / 180.0;

class Parser {
public:
    Parser(const std::string& text, const NameResolver& resolve) : s_(text), resolve_(resolve) {}

    std::optional<double> parseAll() {
        auto v = comparison();
        skip();
        // Text left over is an error: "2 3" reads 2, stops at the 3 and yields nullopt.
        if (!v || pos_ != s_.size())
            return std::nullopt;
        return v;
    }

private:
    void skip() {
        while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_])))
            ++pos_;
    }
    bool eat(char c) {
        skip();
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    char peek() {
        skip();
        // The '\0' stands for the end of the text; no branch in primary accepts it, so a missing
        // operand fails there.
        return pos_ < s_.size() ? s_[pos_] : '\0';
    }

    // Comparisons give 1 or 0 and chain from the left: 3>2>1 becomes 1>1, which is 0.
    std::optional<double> comparison() {
        auto l = additive();
        while (l) {
            skip();
            std::string op;
            // Two-character operators are tried first; otherwise "<=" would be taken as "<" and
            // the operand after it would fail on "=".
            if (s_.compare(pos_, 2, "<=") == 0 || s_.compare(pos_, 2, ">=") == 0 ||
                s_.compare(pos_, 2, "<>") == 0)
                op = s_.substr(pos_, 2);
            else if (peek() == '<' || peek() == '>' || peek() == '=')
                op = s_.substr(pos_, 1);
            else
                break;
            pos_ += op.size();
            auto r = additive();
            if (!r)
                return std::nullopt;
            bool b = op == "<"    ? *l < *r
                     : op == ">"  ? *l > *r
                     : op == "="  ? *l == *r
                     : op == "<=" ? *l <= *r
                     : op == ">=" ? *l >= *r
                                  : *l != *r;
            l = b ? 1.0 : 0.0;
        }
        return l;
    }

    // The loop groups from the left, so 10-4-3 is 3.
    std::optional<double> additive() {
        auto l = multiplicative();
        while (l) {
            if (eat('+')) {
                auto r = multiplicative();
                if (!r)
                    return std::nullopt;
                *l += *r;
            } else if (eat('-')) {
                auto r = multiplicative();
                if (!r)
                    return std::nullopt;
                *l -= *r;
            } else {
                break;
            }
        }
        return l;
    }

    std::optional<double> multiplicative() {
        auto l = unary();
        while (l) {
            if (eat('*')) {
                auto r = unary();
                if (!r)
                    return std::nullopt;
                *l *= *r;
            } else if (eat('/')) {
                auto r = unary();
                // Division by zero makes the expression invalid rather than infinite.
                if (!r || *r == 0)
                    return std::nullopt;
                *l /= *r;
            } else {
                break;
            }
        }
        return l;
    }

    std::optional<double> unary() {
        // a line from the network must not exhaust the stack
        if (++depth_ > kMaxDepth)
            return std::nullopt;
        // Leave lowers the count on each later return, so depth_ measures nesting, not length: a
        // long sum stays shallow. The early return above skips it, which does not matter because
        // that parse is over.
        struct Leave {
            int& d;
            ~Leave() { --d; }
        } leave{depth_};
        if (eat('-')) {
            auto v = unary();
            return v ? std::optional<double>(-*v) : std::nullopt;
        }
        if (eat('+'))
            return unary();
        return primary();
    }

    // Does not skip spaces, so a name must follow "$" or "@" directly.
    std::string word() {
        std::string w;
        while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_'))
            w += s_[pos_++];
        return w;
    }

    std::optional<double> primary() {
        const char c = peek();
        if (c == '(') {
            ++pos_;
            auto v = comparison();
            if (!v || !eat(')'))
                return std::nullopt;
            return v;
        }
        if (c == '$') {
            ++pos_;
            const std::string w = word();
            if (w.empty())
                return std::nullopt;
            char* end = nullptr;
            const long long v = std::strtoll(w.c_str(), &end, 16);
            // The whole word must be hexadecimal: "$1F" is 31, "$1G" fails.
            if (*end != '\0')
                return std::nullopt;
            return static_cast<double>(v);
        }
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
            const char* begin = s_.c_str() + pos_;
            char* end = nullptr;
            const double v = std::strtod(begin, &end);
            if (end == begin)
                return std::nullopt;
            pos_ += static_cast<size_t>(end - begin);
            return v;
        }
        if (c == '@') {
            ++pos_;
            const std::string fn = word();
            if (!eat('['))
                return std::nullopt;
            auto arg = comparison();
            if (!arg || !eat(']'))
                return std::nullopt;
            const double x = *arg;
            if (fn == "ABS")
                return std::fabs(x);
            if (fn == "SIN")
                return std::sin(x * kDegree);
            if (fn == "COS")
                return std::cos(x * kDegree);
            if (fn == "SQR")
                return x < 0 ? std::nullopt : std::optional<double>(std::sqrt(x));
            // INT rounds down and FRAC keeps the sign: -2.25 gives -3 and -0.25.
            if (fn == "INT")
                return std::floor(x);
            if (fn == "FRAC")
                return x - std::trunc(x);
            // Halves go away from zero: 2.5 gives 3, -2.5 gives -3.
            if (fn == "RND")
                return std::round(x);
            // Other names go to the resolver with the index truncated to an integer, so "@IN[1+2]"
            // is looked up as "@IN[3]".
            return resolve_("@" + fn + "[" + std::to_string(static_cast<long long>(x)) + "]");
        }
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            const std::string w = word();
            return resolve_(w);
        }
        return std::nullopt;
    }

    // Held by reference, so text and resolver must outlive the parser; evaluateExpression uses it
    // within one statement.
    const std::string& s_;
    const NameResolver& resolve_;
    size_t pos_ = 0;
    int depth_ = 0;
    static constexpr int kMaxDepth = 200;
};

} // namespace

std::optional<double> evaluateExpression(const std::string& text, const NameResolver& resolve) {
    return Parser(text, resolve).parseAll();
}

bool isVariableName(const std::string& name) {
    // Stricter than word(): an underscore is refused, so "_TPX" can be read but is not a variable.
    if (name.empty() || name.size() > 8 || !std::isalpha(static_cast<unsigned char>(name[0])))
        return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            return false;
    return true;
}

} // namespace movrasim
