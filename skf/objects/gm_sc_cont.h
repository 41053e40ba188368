// Container object (kind 5): owns its session keys and MACs.
#pragma once

#include <cstdint>

#include "skf/objects/gm_handle.h"
#include "skf/objects/gm_sc_key.h"
#include "skf/objects/gm_sc_mac.h"
#include "skf/objects/vl_node_list.h"

namespace skf {

class gm_sc_cont : public gm_handle {
public:
    // The name is copied with at most 127 characters.
    gm_sc_cont(uint32_t cont_id, const char* name);
    ~gm_sc_cont() override;

    gm_sc_key* add_key(uint32_t key_id, uint32_t alg_id);
    gm_sc_mac* add_mac(uint32_t key_id, uint32_t alg_id);
    uint32_t close_key(uint32_t value) { return keys.remove_by_value(value); }
    uint32_t close_mac(uint32_t value) { return macs.remove_by_value(value); }

    char name[128];
    uint32_t cont_id;
    vl_node_list keys;
    vl_node_list macs;
};

}  // namespace skf
