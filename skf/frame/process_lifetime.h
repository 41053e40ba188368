// Process-wide objects of a library that live until the library is unloaded. An unload before the
// process exits destroys them, newest first; at process exit they are never destroyed, so an exit
// handler that a host registered before it loaded the library can still call the library.
#pragma once

namespace skf {

// True once the process has begun to exit.
bool process_exiting();

// Calls destroy(object) when the library is unloaded before the process exits.
void at_unload(void (*destroy)(void*), void* object);

// Takes a new object into the library's lifetime: it is deleted at an unload before exit.
template <class T>
T* until_unload(T* object) {
    at_unload([](void* o) { delete static_cast<T*>(o); }, object);
    return object;
}

}  // namespace skf
