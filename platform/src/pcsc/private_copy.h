// A second, private instance of a shared library already loaded: its file's bytes loaded again under
// another name (an anonymous memory file), so that its code and data, its locks included, are its
// own, while it shares the process's C library. It is refused when the file binds a name it defines
// itself through the process's scope, where the first instance would answer and share its state.
#pragma once

namespace platform {

// The dlopen handle of a new instance of the library that holds `address`; nullptr when none can be
// made. The instance stays loaded.
void* LoadPrivateCopy(const void* address);

}  // namespace platform
