// The RSA, SM2, session-key, cipher, digest and MAC exports, for the exports that call one another
// and for tests: their prototypes are those of the public header.
#pragma once

#include "platform/export.h"
#include "skf/frame/skf_types.h"
