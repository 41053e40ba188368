// The token core's functions this library calls: the SKF_ and VLF_ bodies of the core's earlier
// build, linked into this library and not exported from it.
#pragma once

#include "skf/device/device_exports.h"
#include "skf/device/login_counts.h"
#include "skf/exports/token_api.h"
#include "skf/frame/enum_strings.h"
#include "skf/frame/skf_types.h"
#include "skf/frame/status_word.h"
