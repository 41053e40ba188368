// A process-wide object made at its first use and freed when the library unloads. The pointer and its
// lock are trivially destructible and constant-initialised, so calls made while the process exits
// still find the object until the unload takes it; a call after that makes a new one.
#pragma once

#include <atomic>
#include <mutex>
#include <type_traits>

static_assert(std::is_trivially_destructible<std::mutex>::value, "the creation lock must outlive exit handlers");

template <typename T>
class UnloadableInstance {
public:
    constexpr UnloadableInstance() = default;

    // The object, made by make() (which returns a new T) when there is none.
    template <typename Make>
    T& Get(Make make)
    {
        T* object = object_.load(std::memory_order_acquire);
        if (object)
            return *object;
        std::lock_guard<std::mutex> lock(creation_);
        object = object_.load(std::memory_order_relaxed);
        if (!object) {
            object = make();
            object_.store(object, std::memory_order_release);
        }
        return *object;
    }

    // The object, if one was made, without making one.
    T* Peek() const { return object_.load(std::memory_order_acquire); }

    // Takes the object away (null when none was made); the caller frees it.
    T* Take()
    {
        std::lock_guard<std::mutex> lock(creation_);
        return object_.exchange(nullptr, std::memory_order_acq_rel);
    }

private:
    std::atomic<T*> object_{nullptr};
    std::mutex creation_;
};

static_assert(std::is_trivially_destructible<UnloadableInstance<int>>::value,
              "an instance must outlive exit handlers");
