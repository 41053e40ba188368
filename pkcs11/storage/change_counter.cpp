/*
 * Keeps a 4-byte counter in one token file and a copy of it in memory. An increase reads the file
 * first, so it builds on the token's number and not on the copy, then caches and writes the sum.
 * The check for a change compares the file with the copy and adopts a differing number, so one
 * change is reported once.
 */
#include "pkcs11/storage/change_counter.h"

#include <vector>

#include "pkcs11/storage/token_files.h"
#include "pkcs11/token/core_calls.h"

namespace pkcs11 {
namespace {

constexpr ULONG kCounterSize = 4;
constexpr ULONG kAnyone = 0xFF;

}  // namespace

ULONG change_counter::read(HAPPLICATION application, uint32_t* value) const {
    std::vector<uint8_t> data;
    ULONG rc = read_file(application, kFileName, 0, kCounterSize, &data);
    if (rc != SAR_OK) return rc;
    // A read can succeed with fewer bytes than asked, and the decoding below indexes four.
    if (data.size() < kCounterSize) return SAR_INDATALENERR;
    *value = uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 | uint32_t{data[3]} << 24;
    return SAR_OK;
}

void change_counter::synchronise(HAPPLICATION application) {
    uint32_t value = 0;
    ULONG rc = read(application, &value);
    if (rc == SAR_OK)
        cached_ = value;
    else if (rc == SAR_FILE_NOT_EXIST)
        create(application);
}

ULONG change_counter::create(HAPPLICATION application) {
    cached_ = 0;
    ULONG rc = SKF_CreateFile(application, const_cast<char*>(kFileName), kCounterSize, kAnyone, kAnyone);
    increase(application);
    return rc;
}

ULONG change_counter::increase(HAPPLICATION application) {
    uint32_t value = 0;
    ULONG rc = read(application, &value);
    if (rc != SAR_OK) return rc;
    cached_ = value + 1;
    // Low byte first, as read() decodes it: 258 is written as 2, 1, 0, 0.
    const uint8_t bytes[kCounterSize] = {static_cast<uint8_t>(cached_), static_cast<uint8_t>(cached_ >> 8),
                                         static_cast<uint8_t>(cached_ >> 16), static_cast<uint8_t>(cached_ >> 24)};
    rc = write_file(application, kFileName, 0, bytes, kCounterSize);
    if (rc == SAR_FILE_NOT_EXIST) return create(application);
    return rc;
}

bool change_counter::changed(HAPPLICATION application) {
    uint32_t value = 0;
    // A failed read counts as no change and keeps the cached number.
    if (read(application, &value) != SAR_OK || value == cached_) return false;
    cached_ = value;
    return true;
}

}  // namespace pkcs11
