/*
 * Builds session keys and MACs under a container and owns them until they are closed or the
 * container is destroyed.
 */
#include "skf/objects/gm_sc_cont.h"

#include "skf/objects/name_copy.h"

namespace skf {

gm_sc_cont::gm_sc_cont(uint32_t cont_id_, const char* name_) : cont_id(cont_id_) {
    copy_name(name, sizeof(name), name_);
    finish(kKindContainer);
}

gm_sc_cont::~gm_sc_cont() {
    keys.destroy_all();
    macs.destroy_all();
}

gm_sc_key* gm_sc_cont::add_key(uint32_t key_id, uint32_t alg_id) {
    // The child keeps a copy of cont_id, not a pointer back to this container.
    gm_sc_key* key = new gm_sc_key(key_id, alg_id, cont_id);
    keys.append(key);
    return key;
}

gm_sc_mac* gm_sc_cont::add_mac(uint32_t key_id, uint32_t alg_id) {
    gm_sc_mac* mac = new gm_sc_mac(key_id, alg_id, cont_id);
    macs.append(mac);
    return mac;
}

}  // namespace skf
