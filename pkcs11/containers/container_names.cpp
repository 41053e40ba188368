/*
 * Reads the token's container names into a list, draws random hexadecimal text for new ones, and
 * derives the CKA_ID of a container's objects from its name.
 */
#include "pkcs11/containers/container_names.h"

#include <openssl/rand.h>

#include <stdexcept>

#include "pkcs11/token/core_calls.h"
#include "pkcs11/token/name_listing.h"

namespace pkcs11 {

ULONG enum_container_names(HAPPLICATION application, std::vector<std::string>* names) {
    names->clear();
    std::vector<char> listing;
    ULONG rv = read_name_list(SKF_EnumContainer, application, &listing);
    if (rv != SAR_OK) return rv;
    const size_t size = listing.size();
    // Bounds the string read below even when the listing lacks its last zero; size was taken
    // before, so this zero is not scanned as a name.
    listing.push_back('\0');
    for (size_t at = 0; at < size;) {
        std::string name(listing.data() + at);
        if (name.empty()) break;
        at += name.size() + 1;
        names->push_back(name);
    }
    return SAR_OK;
}

std::string random_hex(size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    // An odd n rounds up: n = 5 draws 3 bytes, gives 6 digits and is cut to 5.
    std::vector<unsigned char> bytes((n + 1) / 2);
    if (!bytes.empty() && RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw std::runtime_error("no random bytes");
    std::string out;
    for (unsigned char b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    out.resize(n);
    return out;
}

std::vector<uint8_t> container_object_id(const std::string& name, bool signature_half) {
    std::vector<uint8_t> id(name.begin(), name.end());
    id.push_back(0);
    if (signature_half) id.push_back('S');
    return id;
}

}  // namespace pkcs11
