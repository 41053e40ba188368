// The process-wide list of device objects, and handle lookups by value and kind.
#pragma once

#include <cstdint>

#include "skf/objects/gm_sc_dev.h"
#include "skf/objects/vl_node_list.h"

namespace skf {

class gm_sc_dev_list : public vl_node_list {
public:
    static gm_sc_dev_list& instance();

    gm_sc_dev_list() = default;
    // Destroys every device with everything it owns.
    ~gm_sc_dev_list() override;

    gm_sc_dev* find_device(uint32_t value);
    gm_sc_app* find_application(uint32_t value, gm_sc_dev** dev = nullptr);
    gm_sc_cont* find_container(uint32_t value, gm_sc_dev** dev = nullptr, gm_sc_app** app = nullptr);
    gm_sc_key* find_session_key(uint32_t value, gm_sc_dev** dev = nullptr, gm_sc_app** app = nullptr,
                                gm_sc_cont** cont = nullptr);
    gm_sc_mac* find_mac(uint32_t value, gm_sc_dev** dev = nullptr, gm_sc_app** app = nullptr,
                        gm_sc_cont** cont = nullptr);
    gm_sc_digest* find_digest(uint32_t value, gm_sc_dev** dev = nullptr);

    // Destroys the device object with everything it owns and unlinks it. Returns 0.
    int remove_device(gm_sc_dev* device);
    void destroy_all();

    // In a fork child: the parent's device handles are dropped unused, so a child's call with one
    // finds no object; the child connects its own. A child made without fork handlers calls it
    // itself.
    static void forget_parent_devices();
};

// Handle values travel in the pointer-sized GM/T 0016 handle types. A handle names an object by its
// whole value: one with bits above the low 32 is no handle of ours and maps to 0, which none has.
inline uint32_t handle_value(const void* handle) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    return value > UINT32_MAX ? 0 : static_cast<uint32_t>(value);
}
inline void* handle_of(uint32_t value) { return reinterpret_cast<void*>(static_cast<uintptr_t>(value)); }

}  // namespace skf
