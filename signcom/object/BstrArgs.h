// The signing object's text at its COM boundary: BSTR arguments to ANSI strings and numbers, ANSI
// answers to new BSTRs.
#pragma once

#include <string>

#include "platform/oleauto.h"

namespace signcom {

// The ANSI text of a BSTR; a null BSTR reads as "".
std::string AnsiArg(BSTR text);
// The number a text stands for, as atoi reads it: leading white space, an optional sign, the decimal
// digits up to the first other character; 0 when there are none. Beyond the range of int: its limit.
int NumberArg(BSTR text);
// Stores a new BSTR of the ANSI text in *out (unless out is null).
void AnswerAnsi(const std::string& text, BSTR* out);

}  // namespace signcom
