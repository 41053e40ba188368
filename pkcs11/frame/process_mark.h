// A mark of this process that every fork child reads as another value, also a child made without
// fork handlers (_Fork, clone): it lives in memory the kernel wipes in a child (MADV_WIPEONFORK).
#pragma once

#include <cstdint>

namespace pkcs11 {

// Never 0; a descendant's mark is never the mark its ancestor had at the fork.
uint64_t process_mark();

}  // namespace pkcs11
