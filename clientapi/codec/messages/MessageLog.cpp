/*
 * Formats a printf-style message and its arguments into a local buffer, cutting the text at 1023
 * characters.
 */
#include "clientapi/codec/messages/MessageLog.h"

#include <cstdarg>
#include <cstdio>

namespace MessageLog {

void Error(const char* function, int line, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    (void)function;
    (void)line;
    (void)text;
}

}  // namespace MessageLog
