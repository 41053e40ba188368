// The mechanisms a token offers: a copy of the library's mechanism table per token.
#pragma once

#include <vector>

#include "pkcs11/frame/ck.h"

namespace pkcs11 {

struct pkcs11_mechanism {
    CK_MECHANISM_TYPE type;
    CK_ULONG min_key_size;
    CK_ULONG max_key_size;
    CK_FLAGS flags;
};

class pkcs11_mechanism_mgr {
public:
    pkcs11_mechanism_mgr();  // the table's rows in table order

    size_t count() const { return rows_.size(); }
    const std::vector<pkcs11_mechanism>& rows() const { return rows_; }
    // The row of a type, or null.
    const pkcs11_mechanism* find(CK_MECHANISM_TYPE type) const;

private:
    std::vector<pkcs11_mechanism> rows_;
};

}  // namespace pkcs11
