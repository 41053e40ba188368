// The process-wide certificate and public-key caches in front of the container reads. They are
// keyed by the container handle value; the exports that change what a container holds empty them.
#pragma once

#include <cstdint>

namespace skf {

class container_cache {
public:
    static constexpr uint32_t kCertSlotSize = 8192;
    static constexpr uint32_t kKeySlotSize = 512;

    static container_cache& certificates();
    static container_cache& public_keys();

    explicit container_cache(uint32_t slot_size);
    ~container_cache();
    container_cache(const container_cache&) = delete;
    container_cache& operator=(const container_cache&) = delete;

    // Slot of the signature flag (0 or 1) when the cache holds it for this handle, else null.
    const uint8_t* hit(uint32_t handle, uint32_t flag, uint32_t* length) const;
    // Before a token read: a different handle empties the cache; the same handle keeps it.
    void prepare(uint32_t handle);
    // After a successful token read (length at most the slot size).
    void store(uint32_t handle, uint32_t flag, const uint8_t* data, uint32_t length);
    void clear();

    uint32_t handle() const { return handle_; }
    uint32_t type() const { return type_; }
    void set_type(uint32_t type) { type_ = type; }

private:
    uint32_t slot_size_;
    uint32_t handle_ = 0;
    uint32_t type_ = 0;
    uint8_t* slots_[2];
    uint32_t lengths_[2] = {0, 0};
};

// Empties both caches. Every export that changes a container's keys or certificates calls it as
// its first step; it takes the export lock itself.
void clear_container_caches();

}  // namespace skf
