// Arithmetic of the command language as far as the simulator needs it: numbers, variables, operands
// ("_TPA", "@IN[3]"), array elements, + - * /, parentheses and unary minus.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace movrasim::lang {

// Resolves a name, optionally with an index ("@IN" with 3, "A" with 2). Returns nothing when the name
// is unknown.
using OperandLookup = std::function<std::optional<double>(const std::string& name, const double* index)>;

// Throws UnknownOperand for a name the lookup does not know, std::invalid_argument for bad syntax.
double evaluate(const std::string& text, const OperandLookup& lookup);

struct UnknownOperand {
    std::string name;
};

// Formats a value the way "MG" does: default " 1.0000"; with "{Zn}" or "{Zn.m}" without padding and
// with m decimals; with "{Fn.m}" fixed m decimals.
std::string formatValue(double value, const std::string& format);

// Splits at `sep` outside double quotes, brackets and parentheses.
std::vector<std::string> splitTopLevel(const std::string& text, char sep);

std::string trim(const std::string& s);

} // namespace movrasim::lang
