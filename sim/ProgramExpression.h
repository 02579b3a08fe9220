// Expressions of programs running in the simulated controller. The controller works them out the way
// it reads them: the operators + - * / & | one after another from left to right, without ranking *
// above +, so "2+3*4" is 20; parentheses group; a comparison (< > = <= >= <>) compares the values
// on its two sides and gives 1 or 0. Functions ("@SIN[30]", "@ABS[X]") take degrees where angles go
// in or out. Numbers are fixed point: 32 bits before the point, 16 after it.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace movrasim::program {

// Resolves a variable or operand ("REZZ", "_TPA", "TIME"), or with an index an array element or an
// indexed operand ("A" with 2, "@IN" with 3). Nothing when the name is unknown.
using Resolver = std::function<std::optional<double>(const std::string& name, const double* index)>;

// Thrown for a name the resolver does not know.
struct UnknownName : std::runtime_error {
    explicit UnknownName(const std::string& name) : std::runtime_error(name), name(name) {}
    std::string name;
};

// Thrown for text that is not an expression, and for a division by zero.
struct BadExpression : std::runtime_error {
    using std::runtime_error::runtime_error;
};

double evaluate(const std::string& text, const Resolver& resolve);

// A value as the controller keeps it: rounded to 1/65536 and held within its 32-bit range.
double controllerNumber(double value);

} // namespace movrasim::program
