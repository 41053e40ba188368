// Process settings of the formatting exports: the default device-authentication key that
// SKF_FormatDev writes. The library reads no configuration file; the environment variable
// TOKENSUITE_SKF_FORMAT_KEY, read once, replaces the compiled-in default.
#pragma once

#include <cstdint>

namespace skf {

constexpr uint32_t kDevAuthKeyField = 32;
constexpr const char kFormatKeyVariable[] = "TOKENSUITE_SKF_FORMAT_KEY";

// The key field: the key text (at most 32 characters), zero-padded to 32 bytes.
void default_dev_auth_key(uint8_t field[kDevAuthKeyField]);
// Replaces the key for this process (null restores the environment or compiled-in value).
void set_default_dev_auth_key(const char* key);

}  // namespace skf
