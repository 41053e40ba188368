/*
 * Moves text between BSTRs and narrow strings, with both answer functions ending in one
 * allocation.
 */
#include "certactivex/control/BstrText.h"

#include "platform/codepage.h"

namespace certactivex {

namespace {

// The length comes from the BSTR itself, so embedded zeros stay in the text.
std::u16string_view View(BSTR text) {
  return text ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view();
}

}  // namespace

std::string AnsiOfBstr(BSTR text) { return platform::WideToMultiByte(CP_ACP, View(text)); }

bool AnsiCarries(BSTR text) {
  std::u16string_view wide = View(text);
  // A character lost in the code page makes the round trip differ.
  return platform::MultiByteToWide(CP_ACP, platform::WideToMultiByte(CP_ACP, wide)) == wide;
}

void AnswerWide(const std::u16string& text, BSTR* result) {
  if (!result) return;
  *result = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

void AnswerUtf8(const std::string& text, BSTR* result) { AnswerWide(platform::MultiByteToWide(CP_UTF8, text), result); }

}  // namespace certactivex
