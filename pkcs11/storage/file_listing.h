// An application's file listing: NUL-separated names ending with an empty name, and the numbering
// of new data object files.
#pragma once

#include <string>
#include <vector>

namespace pkcs11 {

// The names of a listing, read within its length and up to the first empty name; names the
// token cannot carry (32 characters or more) are left out.
std::vector<std::string> listing_names(const char* listing, size_t length);

// prefix + n, prefix + (n + 1), ...: the first that no listed name contains, where n is one less
// than the number of NULs in the listing.
std::string numbered_name(const char* listing, size_t length, const std::string& prefix);

}  // namespace pkcs11
