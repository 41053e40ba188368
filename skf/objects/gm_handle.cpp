/*
 * Draws handle values from a plain counter: the first object gets 0x3000, the next 0x3001, and
 * after 0xFFFFFFFF numbering restarts at 0x3000.
 */
#include "skf/objects/gm_handle.h"

namespace skf {
namespace {
uint32_t g_counter = kFirstHandleValue;
}

uint32_t handle_counter() { return g_counter; }
void set_handle_counter(uint32_t value) { g_counter = value; }

gm_handle::~gm_handle() = default;

void gm_handle::finish(int32_t kind_code) {
    kind = kind_code;
    if (g_counter == 0) g_counter = kFirstHandleValue;  // 0 never names an object
    value = g_counter++;
}

}  // namespace skf
