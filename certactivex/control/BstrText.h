// Text at the control's COM boundary: BSTR arguments to narrow ANSI, UTF-8 answers to new BSTRs.
#pragma once

#include <string>

#include "platform/oleauto.h"

namespace certactivex {

// A null BSTR reads as "".
std::string AnsiOfBstr(BSTR text);
// False when the ANSI code page cannot carry every character of the text.
bool AnsiCarries(BSTR text);
// Stores a new BSTR of the UTF-8 text in *result (unless result is null).
void AnswerUtf8(const std::string& text, BSTR* result);
void AnswerWide(const std::u16string& text, BSTR* result);

}  // namespace certactivex
