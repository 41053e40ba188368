// MAC object (kind 3): a MAC started with a session key of a container.
#pragma once

#include <cstdint>

#include "skf/objects/gm_handle.h"

namespace skf {

class gm_sc_mac : public gm_handle {
public:
    gm_sc_mac(uint32_t key_id, uint32_t alg_id, uint32_t cont_id);
    ~gm_sc_mac() override;

    uint32_t mac_length() const { return 16; }

    uint32_t key_id;
    uint32_t alg_id;
    uint32_t cont_id;
};

}  // namespace skf
