// Whether the process is ending: exit() has begun (the main thread's end, or the exit handlers that
// were registered after the platform first loaded). A library's destructor function that runs then
// is the process's end, not an unload, and the host's other threads may still be inside the
// library's exports: it frees, closes and unloads nothing (DllMain's "process is terminating" case).
// An unload from an exit handler is such an end too: what the library holds stays with the process.
#pragma once

namespace platform {

bool ProcessIsEnding();

// Keeps the module that holds `address` mapped for the rest of the process.
void KeepModuleLoaded(const void* address);

}  // namespace platform
