// The token side of a digest start, chosen by the token's firmware when an SM3 digest carries a
// public key: earlier firmware gets the Z value made from the host's Z input, later firmware the
// key and the ID themselves.
#pragma once

#include <cstdint>

#include "skf/frame/skf_types.h"

namespace skf {

uint32_t token_digest_init(DEVHANDLE hDev, ULONG alg, ECCPUBLICKEYBLOB* key, const BYTE* id, ULONG id_length,
                           HANDLE* phHash);

}  // namespace skf
