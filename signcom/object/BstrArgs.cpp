/*
 * Converts text at the COM boundary by explicit length, not by terminator, so a BSTR with embedded
 * nulls keeps its full length on the way in.
 */
#include "signcom/object/BstrArgs.h"

#include <climits>
#include <cstdlib>

#include "signcom/text/TextUtil.h"

namespace signcom {

std::string AnsiArg(BSTR text) {
  if (!text) return std::string();
  return WideToAnsi(std::u16string(text, SysStringLen(text)));
}

int NumberArg(BSTR text) {
  // Parsed as 64 bits so that out-of-range text can be clamped below: "3000000000" gives
  // 2147483647, and "80x" gives 80.
  long long value = std::strtoll(AnsiArg(text).c_str(), nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

void AnswerAnsi(const std::string& text, BSTR* out) {
  if (!out) return;
  std::u16string wide = AnsiToWide(text);
  *out = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

}  // namespace signcom
