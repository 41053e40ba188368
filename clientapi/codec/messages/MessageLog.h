// Error records of the message builders and parsers, through the client log port.
#pragma once

namespace MessageLog {

// One error-level record with the tag "NO_TAG", source "QivoSocketXML" and the given function text.
void Error(const char* function, int line, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

}  // namespace MessageLog
