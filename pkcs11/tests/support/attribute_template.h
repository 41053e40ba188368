// A PKCS#11 template built entry by entry, owning its values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pkcs11/frame/ck.h"

namespace p11test {

// Each add copies the value into store and appends an entry at the same index with a null pValue.
// Only data() fills in the pointers, so call it after the last add, and again on a copy, whose
// entries otherwise still point into the source's values.
struct Tmpl {
    std::vector<CK_ATTRIBUTE> entries;
    std::vector<std::vector<uint8_t>> store;

    Tmpl& add(CK_ATTRIBUTE_TYPE type, const void* value, size_t length) {
        const uint8_t* bytes = static_cast<const uint8_t*>(value);
        store.emplace_back(bytes, bytes + length);
        entries.push_back({type, nullptr, length});
        return *this;
    }
    Tmpl& ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG v) { return add(type, &v, sizeof(v)); }
    Tmpl& flag(CK_ATTRIBUTE_TYPE type, bool v) {
        const CK_BBOOL b = v ? CK_TRUE : CK_FALSE;
        return add(type, &b, 1);
    }
    Tmpl& text(CK_ATTRIBUTE_TYPE type, const std::string& t) { return add(type, t.data(), t.size()); }
    // Entries pointing into this copy's values.
    CK_ATTRIBUTE* data() {
        // An empty value gets a null pointer beside its zero length.
        for (size_t i = 0; i < entries.size(); ++i) entries[i].pValue = store[i].empty() ? nullptr : store[i].data();
        return entries.empty() ? nullptr : entries.data();
    }
    CK_ULONG count() const { return entries.size(); }
};

}  // namespace p11test
