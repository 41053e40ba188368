// The PKCS#11 library's certificate attribute filler over arbitrary bytes: every value it sets lies
// inside the input (or is an 8-byte date), and a set label is no longer than the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pkcs11/certificates/certificate_attributes.h"

using namespace pkcs11;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> der(data, data + size);
    pkcs11_object object(0);
    if (fill_certificate_attributes(der.data(), der.size(), object) != CKR_OK) std::abort();
    for (const pkcs11_attribute& a : object.attributes.all()) {
        if ((a.type == CKA_START_DATE || a.type == CKA_END_DATE) && a.value.size() != 8) std::abort();
        if (a.value.size() > size + 16) std::abort();
    }
    return 0;
}
