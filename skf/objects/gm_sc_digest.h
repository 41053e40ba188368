// Digest object (kind 0): a hash started on a device, on the token or (SM3) on the host.
#pragma once

#include <cstdint>

#include "skf/objects/gm_handle.h"

namespace skf {

class gm_sc_digest : public gm_handle {
public:
    static constexpr int32_t kPlaceHost = 0;
    static constexpr int32_t kPlaceToken = 1;

    explicit gm_sc_digest(uint32_t alg_id);
    // Frees a host SM3 context kept in the context field (allocated with new sm3_context).
    ~gm_sc_digest() override;

    uint32_t digest_length() const;
    void set_place_host() { place = kPlaceHost; }

    uint32_t alg_id;  // in the token's numbering (SHA-256 as 3)
    int32_t place = kPlaceToken;
};

}  // namespace skf
