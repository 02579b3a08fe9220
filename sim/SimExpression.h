// The arithmetic of the controller's command language, one evaluator for the command line, programs
// and the machine. The controller reads an expression the way it is written: the operators + - * / &
// | one after another from left to right, without ranking * above +, so "2+3*4" is 20; parentheses
// group; a comparison (< > = <= >= <>) compares the values on its two sides and gives 1 or 0.
// Operands are numbers ("12.5", "$1F" hexadecimal), names ("REZZ", "_TPA", "TIME"), array elements
// and indexed operands ("A[2]", "@IN[3]") and functions ("@SIN[30]", "@ABS[X]", angles in degrees).
// Also the text helpers every command parser needs: fields, axis letters, value formats.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace movrasim::lang {

// Resolves a name, optionally with an index ("@IN" with 3, "A" with 2). Nothing when the name is
// unknown.
using OperandLookup = std::function<std::optional<double>(const std::string& name, const double* index)>;

// Thrown for a name the lookup does not know.
struct UnknownName : std::runtime_error {
    explicit UnknownName(const std::string& name) : std::runtime_error(name), name(name) {}
    std::string name;
};

// Thrown for text that is not an expression, and for a division by zero.
struct BadExpression : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// How values are kept between the steps of an expression: as plain doubles, or as a program in the
// controller keeps them (controllerNumber after every step).
enum class Numbers { Double, FixedPoint };

// Throws UnknownName or BadExpression.
double evaluate(const std::string& text, const OperandLookup& lookup, Numbers numbers = Numbers::Double);

// A value as the controller keeps it: rounded to 1/65536 and held within its 32-bit range.
double controllerNumber(double value);

// A name the controller accepts as a variable: a letter, then letters and digits, up to 8 in all.
bool isVariableName(const std::string& name);

// Axis letter to index: A to H, and X, Y, Z, W for A to D; -1 for any other character.
int axisIndex(char c);

// Formats a value the way "MG" does: default " 1.0000"; with "{Zn}" or "{Zn.m}" without padding and
// with m decimals; with "{Fn.m}" fixed m decimals.
std::string formatValue(double value, const std::string& format);

// Splits at `sep` outside double quotes, brackets and parentheses.
std::vector<std::string> splitTopLevel(const std::string& text, char sep);

std::string trim(const std::string& s);

} // namespace movrasim::lang
