#include "pkcs11/storage/token_files.h"

#include "pkcs11/token/core_calls.h"

namespace pkcs11 {
namespace {

char* name_of(const std::string& name) { return const_cast<char*>(name.c_str()); }

}  // namespace

ULONG list_files(HAPPLICATION application, std::vector<char>* listing) {
    ULONG length = 0;
    ULONG rc = SKF_EnumFiles(application, nullptr, &length);
    listing->clear();
    if (rc != SAR_OK || length == 0) return rc;
    listing->assign(length, '\0');
    rc = SKF_EnumFiles(application, listing->data(), &length);
    if (rc != SAR_OK) {
        listing->clear();
        return rc;
    }
    if (length < listing->size()) listing->resize(length);
    return SAR_OK;
}

ULONG read_file(HAPPLICATION application, const std::string& name, ULONG offset, ULONG length,
                std::vector<uint8_t>* data) {
    data->assign(length, 0);
    ULONG got = length;
    ULONG rc = SKF_ReadFile(application, name_of(name), offset, length, data->data(), &got);
    data->resize(rc != SAR_OK ? 0 : (got < length ? got : length));
    return rc;
}

ULONG write_file(HAPPLICATION application, const std::string& name, ULONG offset, const uint8_t* data, ULONG length) {
    return SKF_WriteFile(application, name_of(name), offset, const_cast<uint8_t*>(data), length);
}

ULONG file_size(HAPPLICATION application, const std::string& name, ULONG* size) {
    FILEATTRIBUTE attribute{};
    ULONG rc = SKF_GetFileInfo(application, name_of(name), &attribute);
    if (rc == SAR_OK) *size = attribute.FileSize;
    return rc;
}

}  // namespace pkcs11
