// An identity of the calling process that no fork child shares: 64 random bits, never 0, drawn on
// first use in each process, a child made without fork handlers (_Fork, clone) included.
#pragma once

#include <cstdint>

namespace platform {

uint64_t CurrentProcessIdentity();

}  // namespace platform
