// The PKCS#11 library's readers of token file bytes: a file listing (names and the numbering of a
// new data object file), a data object header, and the attribute record format.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "pkcs11/objects/pkcs11_object.h"
#include "pkcs11/storage/data_object_header.h"
#include "pkcs11/storage/file_listing.h"

using namespace pkcs11;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The listing as its own allocation, so that a read past its length is caught.
    std::vector<char> listing(data, data + size);
    for (const std::string& name : listing_names(listing.data(), listing.size()))
        if (name.empty() || name.size() >= 32) std::abort();
    std::string joined(listing.begin(), listing.end());
    for (char& c : joined)
        if (c == '\0') c = '-';
    const std::string fresh = numbered_name(listing.data(), listing.size(), "PUBOBJ");
    if (joined.find(fresh) != std::string::npos) std::abort();

    if (size >= data_object_header::kSize) {
        std::vector<uint8_t> header(data, data + data_object_header::kSize);
        pkcs11_attribute_mgr attributes;
        data_object_header::to(header.data(), attributes);
        // Texts end inside their field and keep a NUL; the ID is always 8 bytes.
        if (attributes.length(CKA_LABEL) > 17 || attributes.length(CKA_APPLICATION) > 17) std::abort();
        if (attributes.length(CKA_OBJECT_ID) != 8) std::abort();
        auto again = data_object_header::from(attributes);
        if (data_object_header::value_length(again.data()) != data_object_header::value_length(header.data()))
            std::abort();
    }

    pkcs11_object object(0);
    if (object.parse(data, size) == CKR_OK) {
        CK_ULONG length = 0;
        object.serialise(nullptr, &length);
        std::vector<uint8_t> out(length);
        if (length > 0 && object.serialise(out.data(), &length) != CKR_OK) std::abort();
    }
    return 0;
}
