/*
 * Splits a token's file listing into names and picks an unused numbered name for a new file. Both
 * functions take the raw bytes with their length and accept a null listing.
 */
#include "pkcs11/storage/file_listing.h"

#include <cstring>

namespace pkcs11 {
namespace {

constexpr size_t kNameLimit = 32;

}  // namespace

std::vector<std::string> listing_names(const char* listing, size_t length) {
    std::vector<std::string> names;
    size_t at = 0;
    while (listing && at < length) {
        const size_t n = strnlen(listing + at, length - at);
        if (n == 0) break;
        if (n < kNameLimit) names.emplace_back(listing + at, n);
        at += n + 1;
    }
    return names;
}

std::string numbered_name(const char* listing, size_t length, const std::string& prefix) {
    std::string joined(listing ? listing : "", listing ? length : 0);
    size_t nuls = 0;
    for (char& c : joined) {
        if (c == '\0') {
            // With the NULs replaced, one search covers the whole listing.
            c = '-';
            ++nuls;
        }
    }
    // Every candidate longer than the listing is free, so the search ends.
    for (size_t n = nuls ? nuls - 1 : 0;; ++n) {
        std::string candidate = prefix + std::to_string(n);
        // The match is by substring: a listed PUBOBJ10 also rules out PUBOBJ1.
        if (joined.find(candidate) == std::string::npos) return candidate;
    }
}

}  // namespace pkcs11
