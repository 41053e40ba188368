/*
 * Stores the ids of a MAC object, then completes its handle as kKindMac.
 */
#include "skf/objects/gm_sc_mac.h"

namespace skf {

gm_sc_mac::gm_sc_mac(uint32_t key_id_, uint32_t alg_id_, uint32_t cont_id_)
    : key_id(key_id_), alg_id(alg_id_), cont_id(cont_id_) {
    finish(kKindMac);
}

gm_sc_mac::~gm_sc_mac() = default;

}  // namespace skf
