#include "SimExpression.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace movrasim::lang {

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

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

class Parser {
public:
    Parser(const std::string& t, const OperandLookup& l) : text(t), lookup(l) {}

    double parse() {
        double v = sum();
        skip();
        if (pos != text.size())
            throw std::invalid_argument("trailing text");
        return v;
    }

private:
    void skip() {
        while (pos < text.size() && text[pos] == ' ')
            ++pos;
    }
    bool accept(char c) {
        skip();
        if (pos < text.size() && text[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    }
    double sum() {
        double v = product();
        for (;;) {
            if (accept('+'))
                v += product();
            else if (accept('-'))
                v -= product();
            else
                return v;
        }
    }
    double product() {
        double v = unary();
        for (;;) {
            if (accept('*'))
                v *= unary();
            else if (accept('/')) {
                double r = unary();
                if (r == 0)
                    throw std::invalid_argument("division by zero");
                v /= r;
            } else
                return v;
        }
    }
    double unary() {
        if (accept('-'))
            return -unary();
        if (accept('+'))
            return unary();
        return primary();
    }
    double primary() {
        skip();
        if (pos >= text.size())
            throw std::invalid_argument("missing operand");
        if (accept('(')) {
            double v = sum();
            if (!accept(')'))
                throw std::invalid_argument("missing )");
            return v;
        }
        const char c = text[pos];
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
            const char* start = text.c_str() + pos;
            char* end = nullptr;
            double v = std::strtod(start, &end);
            if (end == start)
                throw std::invalid_argument("bad number");
            pos += size_t(end - start);
            return v;
        }
        if (c == '$') { // hexadecimal constant
            size_t e = pos + 1;
            while (e < text.size() && std::isxdigit(static_cast<unsigned char>(text[e])))
                ++e;
            if (e == pos + 1)
                throw std::invalid_argument("bad hex");
            double v = double(std::strtoll(text.substr(pos + 1, e - pos - 1).c_str(), nullptr, 16));
            pos = e;
            return v;
        }
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '@') {
            size_t e = pos + 1;
            while (e < text.size() && (std::isalnum(static_cast<unsigned char>(text[e])) || text[e] == '_'))
                ++e;
            std::string name = text.substr(pos, e - pos);
            pos = e;
            std::optional<double> v;
            if (pos < text.size() && text[pos] == '[') {
                ++pos;
                double idx = sum();
                if (!accept(']'))
                    throw std::invalid_argument("missing ]");
                v = lookup(name, &idx);
            } else {
                v = lookup(name, nullptr);
            }
            if (!v)
                throw UnknownOperand{name};
            return *v;
        }
        throw std::invalid_argument("bad operand");
    }

    const std::string& text;
    const OperandLookup& lookup;
    size_t pos = 0;
};

} // namespace

double evaluate(const std::string& text, const OperandLookup& lookup) {
    return Parser(text, lookup).parse();
}

std::string formatValue(double value, const std::string& format) {
    char buf[64];
    if (format.size() >= 2 && (format[0] == 'Z' || format[0] == 'F')) {
        int decimals = format[0] == 'Z' ? 0 : 4;
        auto dot = format.find('.');
        if (dot != std::string::npos)
            decimals = std::atoi(format.c_str() + dot + 1);
        double v = value;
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
