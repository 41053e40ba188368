// A function-local static that lives until the library unloads: the process's exit handlers do not
// destroy it, so the host's threads still in the exports while the process exits keep finding it.
//     static UntilUnload<const std::vector<Row>> rows([] { return std::vector<Row>{...}; });
//     return rows.Get();
// Its destructor is trivial: the object is destroyed only by the unload (UntilUnloadList).
#pragma once

#include <new>
#include <type_traits>

#include "clientapi/codec/UntilUnloadList.h"

template <typename T>
class UntilUnload : private UntilUnloadList::Entry {
public:
    UntilUnload() : Entry{&Destroy, nullptr}
    {
        new (storage_) T();
        UntilUnloadList::Add(this);
    }
    // The object is make()'s result.
    template <typename Make>
    explicit UntilUnload(Make make) : Entry{&Destroy, nullptr}
    {
        new (storage_) T(make());
        UntilUnloadList::Add(this);
    }
    UntilUnload(const UntilUnload&) = delete;
    UntilUnload& operator=(const UntilUnload&) = delete;

    T& Get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

private:
    static void Destroy(UntilUnloadList::Entry* self) { static_cast<UntilUnload*>(self)->Get().~T(); }

    alignas(T) unsigned char storage_[sizeof(T)];
};
static_assert(std::is_trivially_destructible<UntilUnload<int>>::value, "exit handlers must leave it alone");
