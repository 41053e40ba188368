// The files of the minidriver view of the token: the container map "cmapfile" and the cache
// freshness file "cardcf".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "skf/frame/skf_types.h"

namespace pkcs11 {

constexpr size_t kMapRecordSize = 86;
constexpr size_t kMapRecords = 8;
constexpr size_t kMapFileSize = kMapRecordSize * kMapRecords;
constexpr size_t kCardCacheSize = 88;

// One container map record: the name widened byte by byte (sign-extended) to 16-bit units, left
// zero when it has more than 39 characters; flags; the two key sizes little-endian.
void encode_map_record(const std::string& name, uint8_t flags, uint16_t sign_bits, uint16_t exchange_bits,
                       uint8_t record[kMapRecordSize]);

// The next cache freshness file: version 1, PIN freshness and both counters one up (wrapping).
void advance_card_cache(uint8_t cache[kCardCacheSize]);

// Rewrites "cmapfile" from the token's containers (the named one, else the first, is the default)
// and then advances "cardcf"; the first failing core call's result.
ULONG write_container_map(HAPPLICATION application, const std::string& default_name);
ULONG write_card_cache(HAPPLICATION application);

}  // namespace pkcs11
