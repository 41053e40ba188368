// One call of a script: a method name and its arguments, from the command line or a script file line.
#pragma once

#include <string>
#include <vector>

#include "platform/oleauto.h"

namespace scripthost {

// An argument as the page passes it: text (a BSTR), a long (#n) or a null BSTR (null).
struct CallArgument {
  enum class Kind { kText, kLong, kNull } kind;
  std::u16string text;
  LONG number;
};

struct CallLine {
  std::string method;  // UTF-8
  std::vector<CallArgument> arguments;
};

// Reads one command-line word: "#n" a long, "null" a null BSTR, a leading backslash is dropped and the
// rest taken as text, anything else text. False (with *error) for a malformed number.
bool ParseArgument(const std::string& word, CallArgument* argument, std::string* error);

// Splits a script line into words: blanks separate, "..." quotes (with \" \\ \n \t escapes) make one
// text word. A line that is blank or whose first word starts with "#" holds no call (false, no error).
bool ParseScriptLine(const std::string& line, CallLine* call, std::string* error);

// Fills a VARIANT (VT_BSTR or VT_I4) that the caller clears.
void ToVariant(const CallArgument& argument, VARIANT* value);

}  // namespace scripthost
