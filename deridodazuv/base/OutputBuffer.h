// The C interface's output buffer rule.
#pragma once

#include <string>

namespace deridodazuv {

// Copies text with its terminator into out only when out is not null, text is not empty and outBytes
// exceeds the bytes needed by at least one; false (nothing written) otherwise.
bool CopyTextOut(const std::u16string& text, char16_t* out, unsigned int outBytes);

}  // namespace deridodazuv
