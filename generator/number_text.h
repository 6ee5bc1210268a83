#pragma once

#include <string>

namespace arena {

// Appends value as printf's %.17g writes it in the "C" locale, whatever the process locale is:
// the shorter of fixed and exponent notation, trailing zeros removed, "." as separator.
void appendNumber(std::string& out, double value);

// The same as a new string.
std::string numberText(double value);

} // namespace arena
