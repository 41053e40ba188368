// Process-wide objects of a library that live until the library is unloaded: they are destroyed,
// newest first, by the library's destructor function at dlclose. At process exit they are never
// destroyed: not by the exit handlers of function-local statics, so an exit handler that a host
// registered before it loaded the library can still call it, and not by the destructor function,
// which then runs while the host's other threads may still be inside the exports.
#pragma once

namespace skf {

// Calls destroy(object) when the library is unloaded.
void at_unload(void (*destroy)(void*), void* object);

// Takes a new object into the library's lifetime: it is deleted when the library is unloaded.
template <class T>
T* until_unload(T* object) {
    at_unload([](void* o) { delete static_cast<T*>(o); }, object);
    return object;
}

}  // namespace skf
