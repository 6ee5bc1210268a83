#pragma once

#include <QString>

namespace arena {

// Text from the C library's printf: its rounding (halves to even) and "." for decimals, which
// the labels promise; Qt's own formatting rounds differently.
QString cFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace arena
