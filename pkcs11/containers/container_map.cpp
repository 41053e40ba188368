/*
 * Writes two files on the token: cmapfile, with one fixed-size record per container that holds a
 * key pair, and cardcf, a small block of counters. write_container_map collects the names, reads
 * each container's key sizes, builds the whole map in memory and writes it in one call. It then
 * ends with write_card_cache, which advances the counters, so they change only after the new map
 * is stored. The first failing token call ends the work and its code is returned.
 */
#include "pkcs11/containers/container_map.h"

#include <cstring>
#include <vector>

#include "pkcs11/containers/container_names.h"
#include "pkcs11/token/core_calls.h"

namespace pkcs11 {
namespace {

constexpr uint8_t kValid = 1;
// Contains the kValid bit plus one more, so a default record is also a valid one.
constexpr uint8_t kValidDefault = 3;

void put_le16(uint8_t* out, uint16_t value) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
}

// Any result but SAR_OK from the lookup leads to an attempt to create the file, whose own result
// is returned. The created flag is set before that attempt, so it means something only when the
// function returns SAR_OK.
ULONG ensure_file(HAPPLICATION application, const char* name, size_t size, ULONG write_rights, bool* created) {
    FILEATTRIBUTE info;
    std::memset(&info, 0, sizeof(info));
    *created = false;
    if (SKF_GetFileInfo(application, const_cast<LPSTR>(name), &info) == SAR_OK) return SAR_OK;
    *created = true;
    return SKF_CreateFile(application, const_cast<LPSTR>(name), static_cast<ULONG>(size), 0xFF, write_rights);
}

// Key sizes of one container; type 0 (empty) when it holds no key pair.
ULONG read_container_sizes(HAPPLICATION application, const std::string& name, BYTE* type, ULONG* sign_bits,
                           ULONG* exchange_bits) {
    HCONTAINER container = nullptr;
    ULONG rv = SKF_OpenContainer(application, const_cast<LPSTR>(name.c_str()), &container);
    if (rv != SAR_OK) return rv;
    BYTE sign_cert = 0, exchange_cert = 0;
    rv = SKF_GetContainerInfo(container, type, sign_bits, exchange_bits, &sign_cert, &exchange_cert);
    // The container is closed even if reading its information failed; that earlier error then
    // takes precedence over the result of closing.
    ULONG closed = SKF_CloseContainer(container);
    return rv != SAR_OK ? rv : closed;
}

}  // namespace

// The name takes bytes 0 to 79 as 16-bit units, low byte first. At most 39 characters fit, using
// 78 bytes and leaving a zero unit at the end; for a longer name the field stays all zero.
void encode_map_record(const std::string& name, uint8_t flags, uint16_t sign_bits, uint16_t exchange_bits,
                       uint8_t record[kMapRecordSize]) {
    std::memset(record, 0, kMapRecordSize);
    if (name.size() <= 39) {
        for (size_t i = 0; i < name.size(); ++i)
            put_le16(record + 2 * i, static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(name[i]))));
    }
    record[80] = flags;
    put_le16(record + 82, sign_bits);
    put_le16(record + 84, exchange_bits);
}

void advance_card_cache(uint8_t cache[kCardCacheSize]) {
    cache[0] = 1;
    cache[1] = static_cast<uint8_t>(cache[1] + 1);
    // Both counters are 16 bits, low byte first, and wrap to 0: FF 00 becomes 00 01, and FF FF
    // becomes 00 00.
    for (size_t at : {size_t{2}, size_t{4}}) {
        uint16_t counter = static_cast<uint16_t>(cache[at] | (cache[at + 1] << 8));
        put_le16(cache + at, static_cast<uint16_t>(counter + 1));
    }
}

ULONG write_container_map(HAPPLICATION application, const std::string& default_name) {
    bool created = false;
    ULONG rv = ensure_file(application, "cmapfile", kMapFileSize, 0xFF, &created);
    if (rv != SAR_OK) return rv;
    std::vector<std::string> names;
    rv = enum_container_names(application, &names);
    if (rv != SAR_OK) return rv;
    uint8_t map[kMapFileSize] = {};
    size_t records = 0;
    bool have_default = false;
    for (const std::string& name : names) {
        // Keeps the records within the map buffer; containers beyond the limit are left out.
        if (records == kMapRecords) break;
        BYTE type = 0;
        ULONG sign_bits = 0, exchange_bits = 0;
        rv = read_container_sizes(application, name, &type, &sign_bits, &exchange_bits);
        if (rv != SAR_OK) return rv;
        // A container without a key pair uses no record, so the records stay contiguous.
        if (type == 0) continue;
        bool is_default = !default_name.empty() && default_name == name;
        have_default = have_default || is_default;
        encode_map_record(name, is_default ? kValidDefault : kValid, static_cast<uint16_t>(sign_bits),
                          static_cast<uint16_t>(exchange_bits), map + records * kMapRecordSize);
        ++records;
    }
    // Without a matching default among the written records, the first one becomes the default; 80
    // is the offset of its flags byte.
    if (!have_default && records > 0) map[80] = kValidDefault;
    // The full size is written even for few records, so zeros replace whatever older records
    // followed them.
    rv = SKF_WriteFile(application, const_cast<LPSTR>("cmapfile"), 0, map, static_cast<ULONG>(kMapFileSize));
    if (rv != SAR_OK) return rv;
    return write_card_cache(application);
}

ULONG write_card_cache(HAPPLICATION application) {
    bool created = false;
    ULONG rv = ensure_file(application, "cardcf", kCardCacheSize, 0x10, &created);
    if (rv != SAR_OK) return rv;
    uint8_t cache[kCardCacheSize] = {};
    // A new file starts with 1 followed by zeros; an existing one is read and advanced, so its
    // counters continue from the stored values.
    if (created) {
        cache[0] = 1;
    } else {
        ULONG read = kCardCacheSize;
        rv = SKF_ReadFile(application, const_cast<LPSTR>("cardcf"), 0, kCardCacheSize, cache, &read);
        if (rv != SAR_OK) return rv;
        // Bytes that a short read did not deliver count as zero.
        if (read < kCardCacheSize) std::memset(cache + read, 0, kCardCacheSize - read);
        advance_card_cache(cache);
    }
    return SKF_WriteFile(application, const_cast<LPSTR>("cardcf"), 0, cache, static_cast<ULONG>(kCardCacheSize));
}

}  // namespace pkcs11
