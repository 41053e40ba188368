// Whether the process is a protected-mode browser process; the answer is cached once known.
#pragma once

#include "platform/types.h"

namespace skf {

// Writes the cached answer (or leaves *protected_mode as given while unknown); answers the last
// result of the query: E_NOTIMPL while the query function does not exist.
HRESULT is_protected_mode_process(BOOL* protected_mode);

}  // namespace skf
