// Bookkeeping of session-key slots shared by the key-making exports and SKF_CloseHandle.
#pragma once

#include <cstdint>

#include "skf/objects/gm_sc_dev.h"

namespace skf {

// Drops every key and MAC object of the device that names this token key slot.
void forget_key_slot(gm_sc_dev* dev, uint32_t app_id, uint32_t cont_id, uint32_t key_id);
// True while a session-key object of the container names the slot.
bool key_slot_in_use(gm_sc_cont* cont, uint32_t key_id);

}  // namespace skf
