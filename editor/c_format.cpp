/*
 * Formats printf-style into a 256-byte buffer, read as UTF-8; longer results are cut to 255 bytes.
 */
#include "editor/c_format.h"

#include <cstdarg>
#include <cstdio>

namespace arena {

QString cFormat(const char* format, ...) {
    char text[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return QString::fromUtf8(text);
}

} // namespace arena
