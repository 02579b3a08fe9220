// Arithmetic of the controller's command language: numbers, variables, operands such as "_TPX",
// "@IN[3]" and functions such as "@COS[30]", with + - * / and comparisons.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace movrasim {

// Looks up a name ("REZZ", "_BGX", "TIME", "@IN[3]"); nullopt when the name is unknown.
using NameResolver = std::function<std::optional<double>(const std::string& name)>;

// The value of the whole text, or nullopt when it is not a well-formed expression or names
// something unknown.
std::optional<double> evaluateExpression(const std::string& text, const NameResolver& resolve);

// A name the controller accepts as a variable: a letter, then letters and digits, up to 8 in all.
bool isVariableName(const std::string& name);

} // namespace movrasim
