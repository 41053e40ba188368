/*
 * Creates a digest object and releases its host context, which must be null or an sm3_context
 * because the destructor deletes it as that type.
 */
#include "skf/objects/gm_sc_digest.h"

#include "skf/crypto/sm3.h"
#include "skf/objects/alg_ids.h"

namespace skf {

gm_sc_digest::gm_sc_digest(uint32_t alg_id_) : alg_id(alg_id_) { finish(kKindDigest); }

gm_sc_digest::~gm_sc_digest() {
    delete static_cast<sm3_context*>(context);
    context = nullptr;
}

uint32_t gm_sc_digest::digest_length() const { return hash_digest_length(alg_id); }

}  // namespace skf
