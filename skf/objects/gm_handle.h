// Base of every handle object: a kind code and a 32-bit value drawn from one process-wide counter.
#pragma once

#include <cstdint>

namespace skf {

enum gm_kind : int32_t {
    kKindBuilding = -1,
    kKindDigest = 0,
    kKindSessionKey = 1,
    kKindMac = 3,
    kKindDevice = 4,
    kKindContainer = 5,
    kKindApplication = 6,
};

constexpr uint32_t kFirstHandleValue = 0x3000;

// Next value to hand out; values are never reused. The counter skips 0 when it wraps.
uint32_t handle_counter();
void set_handle_counter(uint32_t value);  // tests only

class gm_handle {
public:
    virtual ~gm_handle();
    gm_handle(const gm_handle&) = delete;
    gm_handle& operator=(const gm_handle&) = delete;

    int32_t kind = kKindBuilding;
    void* context = nullptr;  // a digest computed on the host keeps its SM3 context here
    uint32_t value = 0;

protected:
    gm_handle() = default;
    // Last step of every constructor: store the kind and draw the value.
    void finish(int32_t kind_code);
};

}  // namespace skf
