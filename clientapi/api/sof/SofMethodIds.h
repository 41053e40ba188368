// GM/T 0006 identifiers of the signature and symmetric-cipher methods, as data.
#pragma once

#include <string>

namespace sofids {

struct SignMethod {
    int id;
    const char* keyAlg;   // lower case
    const char* digest;   // lower case
};

struct EncryptMethod {
    int id;
    const char* alg;    // as stored
    const char* mode;   // lower case
};

// The identifier's row, or null.
const SignMethod* FindSignMethod(int id);
const EncryptMethod* FindEncryptMethod(int id);
// The identifier text the members name, or "" when no row matches (prefix tests, all-lower or all-upper).
std::string SignMethodOf(const std::string& keyAlg, const std::string& digest);
std::string EncryptMethodOf(const std::string& alg, const std::string& mode);

}  // namespace sofids
