/*
 * Gives the shared exchange values their storage and their values at load.
 */
#include "skf/frame/status_word.h"

namespace skf {

uint32_t last_status_word = kSwOk;
int32_t command_chunk_size = 1024;

}  // namespace skf
