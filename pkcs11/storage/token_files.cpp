/*
 * Wraps the token core's file calls for callers that hold names as strings and data as vectors.
 * Core result codes are passed on unchanged.
 */
#include "pkcs11/storage/token_files.h"

#include "pkcs11/token/core_calls.h"
#include "pkcs11/token/name_listing.h"

namespace pkcs11 {
namespace {

// The core's calls take a non-const char pointer, hence the cast.
char* name_of(const std::string& name) { return const_cast<char*>(name.c_str()); }

}  // namespace

ULONG list_files(HAPPLICATION application, std::vector<char>* listing) {
    return read_name_list(SKF_EnumFiles, application, listing);
}

ULONG read_file(HAPPLICATION application, const std::string& name, ULONG offset, ULONG length,
                std::vector<uint8_t>* data) {
    data->assign(length, 0);
    ULONG got = length;
    ULONG rc = SKF_ReadFile(application, name_of(name), offset, length, data->data(), &got);
    // The buffer is cut to what arrived: 10 bytes for a request of 52 leave 10. A count above the
    // request is capped, and a failure leaves the vector empty.
    data->resize(rc != SAR_OK ? 0 : (got < length ? got : length));
    return rc;
}

ULONG write_file(HAPPLICATION application, const std::string& name, ULONG offset, const uint8_t* data, ULONG length) {
    return SKF_WriteFile(application, name_of(name), offset, const_cast<uint8_t*>(data), length);
}

ULONG file_size(HAPPLICATION application, const std::string& name, ULONG* size) {
    FILEATTRIBUTE attribute{};
    ULONG rc = SKF_GetFileInfo(application, name_of(name), &attribute);
    // On failure the caller's size keeps its earlier value.
    if (rc == SAR_OK) *size = attribute.FileSize;
    return rc;
}

}  // namespace pkcs11
